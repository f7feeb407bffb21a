/*
 * Stores table rows as length-prefixed byte strings in large blocks, and joins master rows to
 * detail rows by key. A read goes from the row's place into its block and steps over the cells
 * before the one wanted. A write encodes the whole row first, then replaces it at the end of the
 * last block or appends a new copy and counts the old one as dead. Row indexes stay the same
 * throughout; only places change. Sections are built from views into the blocks, so no cell may be
 * set meanwhile.
 */
#include "engine/model/DataSet.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace tulka::engine {

ColumnType columnTypeOf(int32_t code) {
  if (code == 2) return ColumnType::DateTime;
  if (code == 3) return ColumnType::Binary;
  return ColumnType::Text;
}

// Two passes, so an exact match further on wins over an earlier one that differs in case: with
// columns "ID" and "id", "id" gives 1 and "Id" gives 0.
int DataTable::find(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == column) return static_cast<int>(i);
  for (size_t i = 0; i < columns.size(); ++i)
    if (strcasecmp(columns[i].name.c_str(), column.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

namespace {

// A row's encoding: its cell count as four bytes, then each cell's length
// (seven bits a byte, the high bit set on all but the last) and its bytes.
constexpr size_t kBlockBytes = 1 << 20;

// Low bits go first: 200 is written as C8 01 (72 with the high bit set, then 1), and a length
// below 128 takes one byte.
void putLength(std::string& out, size_t n) {
  while (n >= 0x80) {
    out += static_cast<char>(0x80 | (n & 0x7F));
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Leaves p on the first byte after the length, which is where the cell's text begins.
size_t getLength(const char*& p) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return n;
  }
}

// Copied out rather than read through a pointer cast, since a row may start at any byte offset.
uint32_t countOf(const char* p) {
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

// The result owns its bytes, so the cells may be views into the very block that is changed next.
template <class Cells>
std::string encode(const Cells& cells) {
  std::string out(sizeof(uint32_t), '\0');
  const auto n = static_cast<uint32_t>(cells.size());
  std::memcpy(out.data(), &n, sizeof n);
  for (const auto& c : cells) {
    putLength(out, c.size());
    out.append(c.data(), c.size());
  }
  return out;
}

}  // namespace

size_t DataTable::rowBytes(Place place) const {
  const char* start = at(place);
  const char* p = start + sizeof(uint32_t);
  // Relies on the right side being evaluated first: getLength moves p past the length, then the
  // text's size is added to the moved p.
  for (uint32_t i = countOf(start); i > 0; --i) p += getLength(p);
  return static_cast<size_t>(p - start);
}

size_t DataTable::cellCount(size_t row) const { return row < rows_.size() ? countOf(at(rows_[row])) : 0; }

std::string_view DataTable::cell(size_t row, size_t column) const {
  if (row >= rows_.size()) return {};
  const char* p = at(rows_[row]);
  if (column >= countOf(p)) return {};
  p += sizeof(uint32_t);
  for (size_t i = 0; i < column; ++i) p += getLength(p);
  const size_t n = getLength(p);
  return {p, n};
}

// A row never spans two blocks. When the last block lacks room, its tail stays unused and a new
// block is opened, larger than usual if the row itself is.
DataTable::Place DataTable::store(const std::string& encoded) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < encoded.size()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockBytes, encoded.size()));
  }
  std::string& block = blocks_.back();
  Place place{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size())};
  block.append(encoded);  // within its capacity: the block's bytes never move
  liveBytes_ += encoded.size();
  return place;
}

template <class Cells>
size_t DataTable::append(const Cells& cells) {
  rows_.push_back(store(encode(cells)));
  return rows_.size() - 1;
}

size_t DataTable::addRow() { return append(std::vector<std::string_view>{}); }
size_t DataTable::addRow(const std::vector<std::string>& cells) { return append(cells); }
size_t DataTable::addRow(std::initializer_list<std::string_view> cells) { return append(cells); }

void DataTable::setCell(size_t row, size_t column, std::string_view text) {
  if (row >= rows_.size()) throw std::out_of_range("DataTable::setCell");
  const Place old = rows_[row];
  const size_t count = countOf(at(old));
  // Setting beyond the end fills the gap with empty cells: column 4 of a row of two cells makes
  // five, with 2 and 3 empty.
  std::vector<std::string_view> cells(std::max(count, column + 1));
  for (size_t c = 0; c < count; ++c) cells[c] = cell(row, c);
  cells[column] = text;
  // Must come before the block is cut below: the cells, and perhaps the text, are views into it.
  const std::string encoded = encode(cells);
  const size_t oldBytes = rowBytes(old);
  liveBytes_ -= oldBytes;
  std::string& block = blocks_[old.block];
  // In place only if the row ends the last block and its new form fits the reserved capacity;
  // growing past that would move the block's bytes.
  if (old.block + 1 == blocks_.size() && old.offset + oldBytes == block.size() &&
      old.offset + encoded.size() <= block.capacity()) {
    // The row written last: changed where it stands.
    block.resize(old.offset);
    block.append(encoded);
    liveBytes_ += encoded.size();
    return;
  }
  rows_[row] = store(encoded);
  deadBytes_ += oldBytes;
  // Waiting until dead bytes exceed both one block and the live bytes keeps small tables from
  // compacting, and means a compaction copies less than it frees.
  if (deadBytes_ > kBlockBytes && deadBytes_ > liveBytes_) compact();
}

// Copies the live rows in row order into fresh blocks. The old blocks are held until the end, so
// both copies are in memory for a while. The counters are zeroed first because store adds each row
// to the live bytes again.
void DataTable::compact() {
  std::vector<std::string> old;
  old.swap(blocks_);
  liveBytes_ = deadBytes_ = 0;
  for (Place& place : rows_) {
    const char* start = old[place.block].data() + place.offset;
    const char* p = start + sizeof(uint32_t);
    for (uint32_t i = countOf(start); i > 0; --i) p += getLength(p);
    place = store(std::string(start, static_cast<size_t>(p - start)));
  }
}

void DataTable::clearRows() {
  rows_.clear();
  blocks_.clear();
  liveBytes_ = deadBytes_ = 0;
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
    std::vector<size_t> rows(tables[table].rowCount());
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    return rows;
  };
  // A master table found by its name alone, without a key, is still left out of the details here,
  // so its rows are in no list.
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
  std::vector<std::unordered_map<std::string_view, std::vector<size_t>>> byKey(details.size());
  std::vector<int> dk(details.size());
  for (size_t i = 0; i < details.size(); ++i) {
    const DataTable& t = tables[details[i]];
    // An empty detail key means that the column has the same name on both sides.
    dk[i] = t.find(detailKey.empty() ? masterKey : detailKey);
    if (dk[i] < 0) continue;
    // Rows are added in ascending order, so a section keeps the table's order. The keys are views
    // and cost no copies.
    for (size_t r = 0; r < t.rowCount(); ++r) byKey[i][t.cell(r, static_cast<size_t>(dk[i]))].push_back(r);
  }
  for (size_t r = 0; r < m.rowCount(); ++r) {
    Section s;
    s.masterRow = r;
    // Keys compare byte for byte. Master rows with equal keys each get the same detail rows, and a
    // master row without that cell has the empty key, which matches details whose key is empty.
    const std::string_view key = m.cell(r, static_cast<size_t>(mk));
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
  // A master table without rows still gives one section, with an empty list for each detail table,
  // so detailRows can be indexed as usual.
  if (out.empty()) {
    Section s;
    s.detailRows.resize(details.size());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tulka::engine
