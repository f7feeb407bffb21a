#include "base/ReportDataset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/Base64DecodeStream.h"
#include "lib/tkClasses.h"
#include "lib/tkUtils.h"

namespace {

constexpr int32_t kTextSize = 100;
constexpr size_t kLongestText = 0xFFFF;  // a field size is 16 bits wide

void Put16(std::string& out, uint32_t v) { out += {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutText(std::string& out, const std::string& s) {
  Put32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<double> TextToDateTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  double days = 0;
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  const bool hasDate = std::strchr(p, '-') != nullptr;
  if (hasDate) {
    if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] + (mo == 2 && LeapYear(y))) return std::nullopt;
    days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + 25569);
    p += used;
    while (*p == ' ') ++p;
  }
  if (*p) {
    used = 0;
    int n = std::sscanf(p, "%2d:%2d%n:%2d%n.%3d%n", &h, &mi, &used, &s, &used, &ms, &used);
    if (n < 2 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 || ms < 0) return std::nullopt;
    p += used;
    while (*p == ' ') ++p;
    if (*p) return std::nullopt;
    const double time = ((h * 60.0 + mi) * 60.0 + s + ms / 1000.0) / 86400.0;
    // Before 1899-12-30 the whole part counts down while the time still counts up.
    days = days < 0 ? days - time : days + time;
  } else if (!hasDate) {
    return std::nullopt;
  }
  return days;
}

void TReportTable::AddColumn(const std::string& name, int32_t dataType) {
  TReportField f;
  f.Name = name;
  f.DataType = dataType == 2 ? ftDateTime : dataType == 3 ? ftBlob : ftString;
  f.Size = f.DataType == ftString ? kTextSize : 0;
  Fields.push_back(std::move(f));
}

void TReportTable::SetCell(int32_t row, int32_t column, std::string text, std::optional<size_t> utf16Length) {
  Cells[{row, column}] = std::move(text);
  if (column < 0 || static_cast<size_t>(column) >= Fields.size()) RaiseFmt("List index out of bounds (%d)", column);
  TReportField& f = Fields[static_cast<size_t>(column)];
  if (utf16Length && f.DataType == ftString && static_cast<size_t>(f.Size) < *utf16Length)
    f.Size = static_cast<int32_t>(std::min(*utf16Length, kLongestText));
}

void TReportTable::Build() {
  if (Data) return;
  if (Fields.empty()) RaiseFmt("表<%s>没有字段，无法创建数据集", Name);
  // Cells as the fields take them: none where a field stays empty.
  const size_t n = Fields.size();
  std::vector<std::vector<std::optional<std::string>>> rows(static_cast<size_t>(std::max(RowCount, 0)));
  std::vector<size_t> longest(n, 0);
  for (int32_t r = 0; r < RowCount; ++r) {
    auto& row = rows[static_cast<size_t>(r)];
    row.resize(n);
    for (size_t c = 0; c < n; ++c) {
      auto it = Cells.find({r, static_cast<int32_t>(c)});
      if (it == Cells.end() || it->second.empty()) continue;
      const std::string& text = it->second;
      switch (Fields[c].DataType) {
        case ftString:
          if (text.size() > kLongestText)
            RaiseFmt("表<%s>第%d行第%d列的文字有%d字节，超过了%d字节", Name, r, int(c), int(text.size()),
                     int(kLongestText));
          row[c] = text;
          longest[c] = std::max(longest[c], text.size());
          break;
        case ftDateTime:
          if (auto days = TextToDateTime(text)) {
            std::string raw(8, '\0');
            std::memcpy(raw.data(), &*days, 8);
            row[c] = std::move(raw);
          }
          break;
        case ftBlob:
          try {
            TBase64DecodeStream bytes(text);
            row[c] = std::string(bytes.Bytes().begin(), bytes.Bytes().end());
          } catch (const std::exception&) {
            LogSwallowed("TReportDataset blob cell");  // a cell its field cannot take leaves the field empty
          }
          break;
      }
    }
  }
  std::string out = "BinBufDataSet";
  out += char(20);
  Put16(out, static_cast<uint32_t>(n));
  for (size_t c = 0; c < n; ++c) {
    const TReportField& f = Fields[c];
    PutText(out, f.Name);
    PutText(out, f.Name);
    Put16(out, f.DataType == ftString ? static_cast<uint32_t>(std::max<size_t>(f.Size, longest[c])) : 0);
    Put16(out, f.DataType);
    out += '\0';
  }
  Put32(out, 1);  // the next auto-increment value: no such field
  for (const auto& row : rows) {
    out += {char(0xFE), '\0'};
    std::string nulls((n + 7) / 8, '\0');
    for (size_t c = 0; c < n; ++c)
      if (!row[c]) nulls[c / 8] = static_cast<char>(nulls[c / 8] | (1 << (c % 8)));
    out += nulls;
    for (size_t c = 0; c < n; ++c) {
      if (!row[c]) continue;
      if (Fields[c].DataType == ftDateTime)
        out += *row[c];
      else
        PutText(out, *row[c]);
    }
  }
  Data = std::move(out);
}

int32_t TReportDataset::AddTable(const std::string& name) {
  Tables.push_back(std::make_unique<TReportTable>(name));
  return static_cast<int32_t>(Tables.size() - 1);
}

TReportTable& TReportDataset::Table(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Tables.size()) RaiseFmt("List index out of bounds (%d)", index);
  return *Tables[static_cast<size_t>(index)];
}

void TReportDataset::Save(const std::string& folder) {
  for (auto& t : Tables) t->Build();
  auto write = [&](const char* file, int32_t table) {
    const std::string& bytes = Table(table).Bytes();
    const std::string path = folder + file;
    // A name of its own: two processes saving at once must not write into,
    // or rename away, each other's file.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd >= 0) fchmod(fd, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !f) close(fd);
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int err = errno;
    ok = (f && std::fclose(f) == 0) && ok;
    // The old file goes first: a rename over it would make the file system
    // flush the new data at once (ext4's replace rule), some milliseconds a
    // file, for files that are rewritten at every receipt anyway.
    if (ok) unlink(path.c_str());
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
      unlink(tmp.c_str());
      RaiseFmt("无法写入文件<%s>：%s", path, std::strerror(ok ? errno : err));
    }
  };
  write("billhead.cds", 0);
  write("billdetail.cds", 1);
  write("billtail.cds", 0);
  const size_t n = Tables.size();
  if (n == 3 || n == 4) {
    write("billhead2.cds", 0);
    write("billdetail2.cds", 2);
    write("billtail2.cds", 0);
  }
  if (n == 4) {
    write("billhead3.cds", 0);
    write("billdetail3.cds", 3);
    write("billtail3.cds", 0);
  }
}
