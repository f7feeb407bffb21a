#include "modules/common/PosDataset.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "modules/common/PosCommon.h"

namespace tulka::pos {
namespace {

class Reader {
 public:
  Reader(std::string_view bytes, const std::string& what) : b_(bytes), what_(what) {}
  [[noreturn]] void damaged(const char* why) const { fail("数据文件<%s>已损坏：%s（位置%d）", what_, why, int(pos_)); }
  std::string_view take(size_t n) {
    if (n > b_.size() - pos_) damaged("内容不完整");
    std::string_view s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  uint32_t le(size_t n) {
    std::string_view s = take(n);
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[i]);
    return v;
  }
  std::string text() { return std::string(take(le(4))); }
  bool atEnd() const { return pos_ == b_.size(); }

 private:
  std::string_view b_;
  const std::string& what_;
  size_t pos_ = 0;
};

// A TDateTime (days since 1899-12-30, the fraction the time of day) as text.
std::string dateTimeText(double days) {
  // The whole part counts days (down before 1899-12-30), the fraction the time of day.
  const double whole = std::trunc(days);
  long long seconds = std::llround(std::fabs(days - whole) * 86400.0);
  long long day = static_cast<long long>(whole) - 25569;  // to the Unix epoch
  if (seconds == 86400) seconds = 0, ++day;
  std::time_t t = static_cast<std::time_t>(day * 86400 + seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int DataTable::column(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i].name;
    if (f.size() == name.size() &&
        std::equal(f.begin(), f.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return static_cast<int>(i);
  }
  return -1;
}

std::string DataTable::text(size_t row, std::string_view name) const {
  int c = column(name);
  if (c < 0 || row >= rows.size() || !rows[row][static_cast<size_t>(c)]) return {};
  return *rows[row][static_cast<size_t>(c)];
}

DataTable textTable(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  DataTable t;
  for (const std::string& n : names) t.fields.push_back({n, 100, ftString});
  for (const auto& r : rows) t.rows.emplace_back(r.begin(), r.end());
  return t;
}

DataTable readDataset(std::string_view bytes, const std::string& what) {
  Reader r(bytes, what);
  if (bytes.size() < 14 || r.take(13) != "BinBufDataSet") fail("数据文件<%s>不是数据集文件", what);
  if (r.le(1) != 20) r.damaged("版本不是2.0");
  DataTable table;
  const uint32_t count = r.le(2);
  for (uint32_t i = 0; i < count; ++i) {
    DataField f;
    f.name = decode(r.text());
    r.text();  // display name
    f.size = static_cast<uint16_t>(r.le(2));
    f.type = static_cast<uint16_t>(r.le(2));
    r.le(1);  // read-only
    if (f.type != ftString && f.type != ftDateTime && f.type != ftBlob) r.damaged("不支持的字段类型");
    table.fields.push_back(std::move(f));
  }
  r.le(4);  // the next auto-increment value
  const size_t nullBytes = (count + 7) / 8;
  while (!r.atEnd()) {
    if (r.le(1) != 0xFE) r.damaged("记录标记不对");
    if (r.le(1) != 0) r.le(4);  // a changed row's update order
    std::string_view nulls = r.take(nullBytes);
    auto& row = table.rows.emplace_back();
    for (uint32_t i = 0; i < count; ++i) {
      if (static_cast<unsigned char>(nulls[i / 8]) & (1u << (i % 8))) {
        row.emplace_back();
        continue;
      }
      switch (table.fields[i].type) {
        case ftString: row.emplace_back(decode(r.text())); break;
        case ftBlob: row.emplace_back(r.text()); break;
        default: {
          std::string_view raw = r.take(8);
          double days;
          std::memcpy(&days, raw.data(), 8);
          if (!std::isfinite(days) || std::fabs(days) > 3e6) r.damaged("日期超出范围");
          row.emplace_back(dateTimeText(days));
        }
      }
    }
  }
  return table;
}

DataTable readDatasetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("找不到数据文件<%s>", path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return readDataset(bytes, path);
}

}  // namespace tulka::pos
