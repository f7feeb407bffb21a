#include "engine/model/DataSet.h"

#include <stdexcept>
#include <strings.h>
#include <unordered_map>

namespace engine {

ColumnType columnTypeOf(int32_t code) {
  if (code == 2) return ColumnType::DateTime;
  if (code == 3) return ColumnType::Binary;
  return ColumnType::Text;
}

int DataTable::find(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == column) return static_cast<int>(i);
  for (size_t i = 0; i < columns.size(); ++i)
    if (strcasecmp(columns[i].name.c_str(), column.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

const std::string& DataTable::cell(size_t row, size_t column) const {
  static const std::string empty;
  if (row >= rows.size() || column >= rows[row].size()) return empty;
  return rows[row][column];
}

int DataSet::masterIndex() const {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i].name == "主表") return static_cast<int>(i);
  return !masterKey.empty() && tables.size() > 1 ? 0 : -1;
}

std::vector<size_t> DataSet::detailIndexes() const {
  std::vector<size_t> out;
  int master = masterIndex();
  for (size_t i = 0; i < tables.size(); ++i)
    if (static_cast<int>(i) != master) out.push_back(i);
  return out;
}

std::vector<Section> DataSet::sections(const std::string& noMasterField) const {
  std::vector<Section> out;
  int master = masterIndex();
  std::vector<size_t> details = detailIndexes();
  auto allRows = [&](size_t table) {
    std::vector<size_t> rows(tables[table].rows.size());
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    return rows;
  };
  if (masterKey.empty() || master < 0) {
    Section s;
    for (size_t d : details) s.detailRows.push_back(allRows(d));
    out.push_back(std::move(s));
    return out;
  }
  const DataTable& m = tables[static_cast<size_t>(master)];
  int mk = m.find(masterKey);
  if (mk < 0) throw std::runtime_error(noMasterField);
  // Detail rows by key, once per table: sections then cost their own rows only.
  std::vector<std::unordered_map<std::string, std::vector<size_t>>> byKey(details.size());
  std::vector<int> dk(details.size());
  for (size_t i = 0; i < details.size(); ++i) {
    const DataTable& t = tables[details[i]];
    dk[i] = t.find(detailKey.empty() ? masterKey : detailKey);
    if (dk[i] < 0) continue;
    for (size_t r = 0; r < t.rows.size(); ++r) byKey[i][t.cell(r, static_cast<size_t>(dk[i]))].push_back(r);
  }
  for (size_t r = 0; r < m.rows.size(); ++r) {
    Section s;
    s.masterRow = r;
    const std::string& key = m.cell(r, static_cast<size_t>(mk));
    for (size_t i = 0; i < details.size(); ++i) {
      if (dk[i] < 0) {
        s.detailRows.push_back(allRows(details[i]));
        continue;
      }
      auto it = byKey[i].find(key);
      s.detailRows.push_back(it == byKey[i].end() ? std::vector<size_t>{} : it->second);
    }
    out.push_back(std::move(s));
  }
  if (out.empty()) {
    Section s;
    s.detailRows.resize(details.size());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace engine
