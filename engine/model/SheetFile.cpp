#include "engine/model/SheetFile.h"

#include <freexl.h>
#include <glib.h>
#include <libxml/xmlreader.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/model/PictureInfo.h"

// Built with AddressSanitizer (tools/test-sanitized)?
#if defined(__SANITIZE_ADDRESS__)
#define TULKA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULKA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TULKA_ADDRESS_SANITIZER
#define TULKA_ADDRESS_SANITIZER 0
#endif
#if TULKA_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace tulka::engine {

namespace {

constexpr size_t kMaxCellBytes = 1 << 20;
// A sheet has at most this many columns (XFD) and rows.
constexpr size_t kMaxColumns = 16384;
constexpr size_t kMaxRows = 1048576;
// What one sheet may bring into the data set: cells with a value, and their
// text. Beyond, the file is refused before it takes the memory.
constexpr size_t kMaxValueCells = 10'000'000;
constexpr size_t kMaxTextBytes = size_t{256} << 20;
// The table holds each row up to its last value: the empty cells before it
// may be at most this many times the cells with a value (once the table is
// past kSparseFloor cells), so that a few far-off cells cannot cost memory
// the file does not hold.
constexpr size_t kSparseFactor = 8;
constexpr size_t kSparseFloor = size_t{1} << 20;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("文件“" + path + "”" + why);
}

std::string lowerEnding(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ending = path.substr(dot);
  for (char& c : ending) c = static_cast<char>(g_ascii_tolower(c));
  return ending;
}

std::string cellName(size_t row, size_t column) {
  return "第 " + std::to_string(row + 1) + " 行第 " + std::to_string(column + 1) + " 列";
}

void checkCell(const std::string& path, size_t row, size_t column, size_t bytes, const char* doing = "读取") {
  if (bytes > kMaxCellBytes) fail(path, cellName(row, column) + "的单元格超过 1 MB，不能" + doing);
}

// Numbers as a spreadsheet shows them: 15 significant digits, no exponent
// for everyday magnitudes.
std::string numberText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// A row as read: only the cells that hold something, each with its column.
struct SheetCell {
  size_t column;
  std::string text;
};
using SheetRow = std::vector<SheetCell>;

// Counts what a sheet brings, and refuses past the limits.
class Budget {
 public:
  explicit Budget(const std::string& path) : path_(path) {}
  void cell() {
    if (++cells_ > kMaxValueCells) fail(path_, "的单元格超过 1000 万个，不能读取");
  }
  void text(size_t bytes) {
    bytes_ += bytes;
    if (bytes_ > kMaxTextBytes) fail(path_, "的文本超过 256 MB，不能读取");
  }
  void add(size_t bytes) {
    cell();
    text(bytes);
  }

 private:
  const std::string& path_;
  size_t cells_ = 0, bytes_ = 0;
};

// The sheet's rows as read, in order, to the table: the first row names the
// columns. Rows with no text at all are left out (a spreadsheet's blank
// lines), and so are columns with neither a name nor a value; a column
// without a name gets "列N" (N its place in the sheet, from 1), so that no
// value is lost. Of two cells of one column in a row, the later one holds.
SheetData tableOf(const std::string& path, std::vector<SheetRow> rows) {
  size_t present = 0;
  std::vector<char> used(kMaxColumns, 0);
  for (SheetRow& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const SheetCell& a, const SheetCell& b) { return a.column < b.column; });
    SheetRow kept;
    for (size_t i = 0; i < row.size(); ++i)
      if (!row[i].text.empty() && (i + 1 == row.size() || row[i + 1].column != row[i].column)) {
        used[row[i].column] = 1;
        kept.push_back(std::move(row[i]));
      }
    row = std::move(kept);
    present += row.size();
  }
  std::erase_if(rows, [](const SheetRow& row) { return row.empty(); });
  SheetData data;
  if (rows.empty()) return data;
  std::vector<size_t> place(kMaxColumns, 0);  // a sheet column's place in the table
  size_t width = 0;
  for (size_t c = 0; c < kMaxColumns; ++c)
    if (used[c]) place[c] = width++;
  size_t cells = width;
  for (size_t r = 1; r < rows.size(); ++r) cells += place[rows[r].back().column] + 1;
  if (cells > std::max(kSparseFloor, kSparseFactor * present))
    fail(path, "的单元格太分散：" + std::to_string(present) + " 个有值的单元格要占表格的 " + std::to_string(cells) +
                   " 个单元格，超过了 " + std::to_string(kSparseFactor) + " 倍");
  data.header.resize(width);
  for (size_t c = 0; c < kMaxColumns; ++c)
    if (used[c]) data.header[place[c]] = "列" + std::to_string(c + 1);
  for (SheetCell& cell : rows.front()) data.header[place[cell.column]] = std::move(cell.text);
  data.rows.reserve(rows.size() - 1);
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> row(place[rows[r].back().column] + 1);
    for (SheetCell& cell : rows[r]) row[place[cell.column]] = std::move(cell.text);
    data.rows.push_back(std::move(row));
    SheetRow().swap(rows[r]);  // the sparse row goes as the table's comes
  }
  return data;
}

// Refuses a file that does not begin as its kind of file does.
void checkSignature(const std::string& path, const void* magic, size_t length, const std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "无法打开");
  std::string head(length, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(length)) || std::memcmp(head.data(), magic, length) != 0)
    fail(path, why);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "无法打开");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > kMaxTextBytes)
    fail(path, "超过 256 MB，不能读取");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(path, "读取失败");
  return bytes;
}

// .xlsx -----------------------------------------------------------------------

// A ZIP archive read entry by entry, each entry parsed as a stream of XML.
class XlsxArchive {
 public:
  explicit XlsxArchive(const std::string& path) : path_(path) {
    checkSignature(path, "PK\x03\x04", 4, "不是 .xlsx 文件（内容不是 ZIP 压缩包）");
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip_) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      std::string why = zip_error_strerror(&e);
      zip_error_fini(&e);
      fail(path, "不是有效的 .xlsx 文件：" + why);
    }
  }
  ~XlsxArchive() { zip_discard(zip_); }
  XlsxArchive(const XlsxArchive&) = delete;
  XlsxArchive& operator=(const XlsxArchive&) = delete;

  bool has(const std::string& entry) const { return zip_name_locate(zip_, entry.c_str(), 0) >= 0; }

  // Calls `visit` for every node of the entry; false when there is no such entry.
  bool parse(const std::string& entry, const std::function<void(xmlTextReaderPtr)>& visit) {
    zip_file_t* file = zip_fopen(zip_, entry.c_str(), 0);
    if (!file) return false;
    // Entities are not expanded and nothing is fetched from the network.
    xmlTextReaderPtr reader = xmlReaderForIO(
        [](void* f, char* buf, int len) { return static_cast<int>(zip_fread(static_cast<zip_file_t*>(f), buf, len)); },
        [](void* f) { return zip_fclose(static_cast<zip_file_t*>(f)) == 0 ? 0 : -1; }, file, entry.c_str(), nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!reader) fail(path_, "的 " + entry + " 无法读取");  // the reader closed the entry
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> owner(reader, xmlFreeTextReader);
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) visit(reader);
    if (status < 0) fail(path_, "不是有效的 .xlsx 文件（" + entry + " 无法解析）");
    return true;
  }

 private:
  std::string path_;
  zip_t* zip_ = nullptr;
};

// The current node's name, valid while the reader stays on the node.
std::string_view localName(xmlTextReaderPtr r) {
  const xmlChar* name = xmlTextReaderConstLocalName(r);
  return name ? reinterpret_cast<const char*>(name) : "";
}

std::string attribute(xmlTextReaderPtr r, const char* name, const char* ns = nullptr) {
  xmlChar* value = ns ? xmlTextReaderGetAttributeNs(r, BAD_CAST name, BAD_CAST ns)
                      : xmlTextReaderGetAttribute(r, BAD_CAST name);
  if (!value) return {};
  std::string out = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return out;
}

bool isStart(xmlTextReaderPtr r) { return xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT; }
bool isEnd(xmlTextReaderPtr r) {
  return xmlTextReaderNodeType(r) == XML_READER_TYPE_END_ELEMENT ||
         (isStart(r) && xmlTextReaderIsEmptyElement(r));
}
bool isText(xmlTextReaderPtr r) {
  const int type = xmlTextReaderNodeType(r);
  return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
         type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
}
std::string nodeText(xmlTextReaderPtr r) {
  const xmlChar* v = xmlTextReaderConstValue(r);
  return v ? reinterpret_cast<const char*>(v) : "";
}

// Collects the text of <t> elements inside a string item (a shared string or
// an inline one), leaving out phonetic runs (<rPh>).
struct RunText {
  std::string text;
  bool inT = false;
  int inPhonetic = 0;
  // Returns false when the node was none of its business.
  bool take(xmlTextReaderPtr r) {
    const std::string_view name = isStart(r) || isEnd(r) ? localName(r) : "";
    if (name == "rPh") {
      if (isStart(r) && !xmlTextReaderIsEmptyElement(r)) ++inPhonetic;
      else if (!isStart(r)) --inPhonetic;
      return true;
    }
    if (name == "t") {
      inT = isStart(r) && !xmlTextReaderIsEmptyElement(r);
      return true;
    }
    if (inT && !inPhonetic && isText(r)) {
      text += nodeText(r);
      return true;
    }
    return false;
  }
};

// Whether a number format shows a date or time, and which parts.
enum class DateKind { None, Date, Time, DateTime };

DateKind builtInDateKind(int id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return id == 22 ? DateKind::DateTime : DateKind::Date;
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) return DateKind::Time;
  return DateKind::None;
}

DateKind formatCodeDateKind(const std::string& code) {
  bool date = false, time = false;
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = static_cast<char>(g_ascii_tolower(code[i]));
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal
    } else if (c == '[') {
      const size_t close = code.find(']', i);
      const std::string inside = code.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
      if (!inside.empty() && std::strchr("hms", g_ascii_tolower(inside[0]))) time = true;  // elapsed [h]:mm
      if (close == std::string::npos) break;
      i = close;
    } else if (c == 'y' || c == 'd') {
      date = true;
    } else if (c == 'h' || c == 's') {
      time = true;
    } else if (c == 'm' && !time) {
      date = true;  // months unless it follows an hour, where it is minutes
    }
  }
  if (date && time) return DateKind::DateTime;
  return date ? DateKind::Date : time ? DateKind::Time : DateKind::None;
}

// A serial date of the 1900 system (days since 1899-12-30, after Excel's
// phantom 1900-02-29) as "yyyy-mm-dd", "hh:mm:ss" or both, as the .xls
// reader gives them.
std::string serialDateText(double serial, DateKind kind) {
  if (!(serial >= 0 && serial < 2958466)) return numberText(serial);  // beyond 9999-12-31
  long long seconds = std::llround(serial * 86400.0);
  long long days = seconds / 86400;
  seconds %= 86400;
  if (days < 61) ++days;  // before 1900-03-01 the serial counts a day that never was
  GDate* date = g_date_new_dmy(30, G_DATE_DECEMBER, 1899);
  g_date_add_days(date, static_cast<guint>(days));
  char buf[64];
  const int y = g_date_get_year(date), m = g_date_get_month(date), d = g_date_get_day(date);
  g_date_free(date);
  const int hh = static_cast<int>(seconds / 3600), mm = static_cast<int>(seconds / 60 % 60), ss = static_cast<int>(seconds % 60);
  if (kind == DateKind::Time) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mm, ss);
  else if (kind == DateKind::Date) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mm, ss);
  return buf;
}

// The column of a cell reference ("AB12" is 27), or npos when it has none.
size_t columnOfReference(const std::string& ref) {
  size_t column = 0, i = 0;
  for (; i < ref.size() && g_ascii_isalpha(ref[i]); ++i) {
    column = column * 26 + static_cast<size_t>(g_ascii_toupper(ref[i]) - 'A' + 1);
    if (column > kMaxColumns) return std::string::npos;
  }
  return i == 0 ? std::string::npos : column - 1;
}

// The target of the workbook's first sheet, from the workbook and its relations.
std::string firstSheetEntry(XlsxArchive& zip, const std::string& path) {
  static const char* kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string id;
  if (!zip.parse("xl/workbook.xml", [&](xmlTextReaderPtr r) {
        if (id.empty() && isStart(r) && localName(r) == "sheet") id = attribute(r, "id", kRelationships);
      }))
    fail(path, "不是 .xlsx 文件（没有 xl/workbook.xml）");
  std::string target;
  zip.parse("xl/_rels/workbook.xml.rels", [&](xmlTextReaderPtr r) {
    if (target.empty() && isStart(r) && localName(r) == "Relationship" && attribute(r, "Id") == id)
      target = attribute(r, "Target");
  });
  if (target.empty()) return "xl/worksheets/sheet1.xml";
  return target.front() == '/' ? target.substr(1) : "xl/" + target;
}

// The shared strings the sheet's cells use (`wanted`, ascending and
// distinct), in that order; one the file does not have reads empty. Strings
// no cell uses cost nothing, however many the file lists.
std::vector<std::string> sharedStrings(XlsxArchive& zip, const std::string& path, const std::vector<size_t>& wanted) {
  std::vector<std::string> strings(wanted.size());
  if (wanted.empty()) return strings;
  struct Enough {};
  RunText item;
  bool inItem = false;
  size_t index = 0, next = 0;  // the item being read; the first wanted one not yet reached
  try {
    zip.parse("xl/sharedStrings.xml", [&](xmlTextReaderPtr r) {
      if ((isStart(r) || isEnd(r)) && localName(r) == "si") {
        if (isStart(r) && !xmlTextReaderIsEmptyElement(r)) {
          inItem = true;
          item = {};
          return;
        }
        inItem = false;
        if (wanted[next] == index) strings[next++] = std::move(item.text);
        item = {};
        ++index;
        if (next == wanted.size()) throw Enough{};
        return;
      }
      if (inItem && wanted[next] == index && item.take(r) && item.text.size() > kMaxCellBytes)
        fail(path, "的共享文本超过 1 MB，不能读取");
    });
  } catch (const Enough&) {
  }
  return strings;
}

// The date kind of each cell style (its index in cellXfs). A workbook has at
// most 65,490 of them; more are read as no date.
constexpr size_t kMaxStyles = 65536;
std::vector<DateKind> styleDateKinds(XlsxArchive& zip) {
  std::map<int, DateKind> custom;
  std::vector<DateKind> kinds;
  bool inCellXfs = false;
  zip.parse("xl/styles.xml", [&](xmlTextReaderPtr r) {
    if (!isStart(r) && !isEnd(r)) return;
    const std::string_view name = localName(r);
    if (name == "cellXfs") inCellXfs = isStart(r) && !xmlTextReaderIsEmptyElement(r);
    if (!isStart(r)) return;
    if (name == "numFmt" && custom.size() < kMaxStyles)
      custom[std::atoi(attribute(r, "numFmtId").c_str())] = formatCodeDateKind(attribute(r, "formatCode"));
    if (name == "xf" && inCellXfs && kinds.size() < kMaxStyles) {
      const int id = std::atoi(attribute(r, "numFmtId").c_str());
      auto hit = custom.find(id);
      kinds.push_back(hit != custom.end() ? hit->second : builtInDateKind(id));
    }
  });
  return kinds;
}

std::vector<SheetRow> readXlsxRows(const std::string& path) {
  XlsxArchive zip(path);
  const std::string sheet = firstSheetEntry(zip, path);
  const std::vector<DateKind> styles = styleDateKinds(zip);
  Budget budget(path);

  std::vector<SheetRow> rows;
  // Cells of shared strings, filled once the sheet is read: row, place in
  // the row, string index.
  struct Shared {
    size_t row, cell, index;
  };
  std::vector<Shared> shared;
  struct Cell {
    size_t column = 0;
    std::string type, value;
    int style = 0;
    bool inValue = false;
    RunText inline_;
  } cell;
  bool inCell = false;
  size_t nextColumn = 0;
  const auto store = [&] {
    std::string text;
    if (cell.type == "s") {
      char* end = nullptr;
      const unsigned long long index = std::strtoull(cell.value.c_str(), &end, 10);
      if (!cell.value.empty() && *end == '\0' && cell.value[0] != '-') {
        budget.cell();
        shared.push_back({rows.size() - 1, rows.back().size(), static_cast<size_t>(index)});
        rows.back().push_back({cell.column, {}});
      }
      return;
    }
    if (cell.type == "inlineStr") {
      text = std::move(cell.inline_.text);
    } else if (cell.type == "b") {
      // As the file holds it, and as an .xls gives it.
      text = cell.value == "1" ? "1" : cell.value.empty() ? "" : "0";
    } else if ((cell.type.empty() || cell.type == "n") && !cell.value.empty()) {
      char* end = nullptr;
      const double number = std::strtod(cell.value.c_str(), &end);
      const DateKind kind = cell.style >= 0 && static_cast<size_t>(cell.style) < styles.size()
                                ? styles[static_cast<size_t>(cell.style)]
                                : DateKind::None;
      if (end && *end == '\0') text = kind == DateKind::None ? numberText(number) : serialDateText(number, kind);
      else text = cell.value;
    } else {
      text = std::move(cell.value);  // formula strings, errors, ISO dates
    }
    if (text.empty()) return;
    budget.add(text.size());
    rows.back().push_back({cell.column, std::move(text)});
  };
  zip.parse(sheet, [&](xmlTextReaderPtr r) {
    const bool start = isStart(r), end = isEnd(r);
    const std::string_view name = start || end ? localName(r) : "";
    if (name == "row") {
      if (start) {
        if (rows.size() >= kMaxRows) fail(path, "的行数超过 .xlsx 的上限");
        rows.emplace_back();
        nextColumn = 0;
      }
      return;
    }
    if (rows.empty()) return;  // before sheetData
    if (name == "c") {
      if (start) {
        const std::string ref = attribute(r, "r");
        cell = {};
        cell.column = ref.empty() ? nextColumn : columnOfReference(ref);
        if (cell.column >= kMaxColumns) fail(path, "不是有效的 .xlsx 文件（单元格 " + ref + " 超出范围）");
        cell.type = attribute(r, "t");
        cell.style = std::atoi(attribute(r, "s").c_str());
        nextColumn = cell.column + 1;
        inCell = true;
      }
      if (end) {
        store();
        inCell = false;
      }
      return;
    }
    if (!inCell) return;
    if (name == "v") {
      cell.inValue = start && !xmlTextReaderIsEmptyElement(r);
    } else if (cell.inValue && isText(r)) {
      cell.value += nodeText(r);
    } else {
      cell.inline_.take(r);
    }
    checkCell(path, rows.size() - 1, cell.column, std::max(cell.value.size(), cell.inline_.text.size()));
  });

  std::vector<size_t> wanted;
  wanted.reserve(shared.size());
  for (const Shared& s : shared) wanted.push_back(s.index);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const std::vector<std::string> strings = sharedStrings(zip, path, wanted);
  for (const Shared& s : shared) {
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), s.index) - wanted.begin();
    const std::string& value = strings[static_cast<size_t>(at)];
    budget.text(value.size());
    rows[s.row][s.cell].text = value;
  }
  return rows;
}

// .xls ------------------------------------------------------------------------

// FreeXL reads a damaged file past its buffers, and allocates what the
// file's DIMENSIONS record claims before it reads a cell. So it runs in a
// child process of its own, with bounded memory and time, and sends the cells
// with a value back through a pipe: a crash or an allocation that fails there
// refuses the file, and the caller's process holds only what was sent.
//
// A record: row (4 bytes), column (2), text length (4), text; a row of
// 0xFFFFFFFF ends the cells, its length field then FreeXL's result (or
// kNoSheet) and no text following.
constexpr uint32_t kXlsEnd = 0xFFFFFFFF;
constexpr int kNoSheet = -1000;
constexpr int kXlsSilenceMs = 30000;

class PipeWriter {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}
  void put(const void* data, size_t n) {
    buffer_.append(static_cast<const char*>(data), n);
    if (buffer_.size() >= 65536) flush();
  }
  void record(uint32_t row, uint16_t column, uint32_t length, const char* text) {
    put(&row, 4);
    put(&column, 2);
    put(&length, 4);
    if (text) put(text, length);
  }
  void flush() {
    for (size_t at = 0; at < buffer_.size();) {
      const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);  // the reader has gone
      at += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

 private:
  int fd_;
  std::string buffer_;
};

int readXlsInChild(const std::string& path, size_t fileBytes, int out) {
  // The child's address space may grow by 128 MB and 32 times the file
  // beyond what it had at the fork (under AddressSanitizer, whose shadow is
  // reserved by then, too): FreeXL keeps a cell record of 16 bytes for every
  // cell the sheet's dimensions span, where the file has 10 bytes or more
  // per real cell; 128 MB is a span of 8 million cells.
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t space = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t{128} << 20) + 32 * static_cast<rlim_t>(fileBytes);
  const rlimit memory{space, space};
  setrlimit(RLIMIT_AS, &memory);
#if TULKA_ADDRESS_SANITIZER
  // FreeXL's faults on a damaged file end this process, which is what it is
  // for: no report of them, and nothing for a fuzzer that forked it to keep.
  __sanitizer_set_death_callback(nullptr);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(::open("/dev/null", O_WRONLY | O_CLOEXEC))));
#endif
  const rlimit seconds{60, 60}, noCore{0, 0};
  setrlimit(RLIMIT_CPU, &seconds);
  setrlimit(RLIMIT_CORE, &noCore);
  PipeWriter writer(out);
  const void* handle = nullptr;
  int result = freexl_open(path.c_str(), &handle);
  if (result == FREEXL_OK && !handle) result = FREEXL_INSUFFICIENT_MEMORY;  // what it says when out of memory
  unsigned int rowCount = 0;
  unsigned short columnCount = 0;
  if (result == FREEXL_OK) {
    // The sheet's cells are allocated when it is selected.
    result = freexl_select_active_worksheet(handle, 0);
    if (result != FREEXL_INSUFFICIENT_MEMORY &&
        (result != FREEXL_OK || freexl_worksheet_dimensions(handle, &rowCount, &columnCount) != FREEXL_OK))
      result = kNoSheet;
  }
  for (unsigned int r = 0; result == FREEXL_OK && r < rowCount; ++r) {
    for (unsigned short c = 0; c < columnCount; ++c) {
      FreeXL_CellValue value;
      if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) continue;
      std::string text;
      switch (value.type) {
        case FREEXL_CELL_INT: text = std::to_string(value.value.int_value); break;
        case FREEXL_CELL_DOUBLE: text = numberText(value.value.double_value); break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          if (value.value.text_value) text.assign(value.value.text_value, ::strnlen(value.value.text_value, kMaxCellBytes + 1));
          break;
        default: break;
      }
      if (!text.empty()) writer.record(r, c, static_cast<uint32_t>(text.size()), text.data());
    }
  }
  if (handle) freexl_close(handle);
  writer.record(kXlsEnd, 0, static_cast<uint32_t>(result), nullptr);
  writer.flush();
  return 0;
}

std::vector<SheetRow> readXlsRows(const std::string& path) {
  static const unsigned char kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  checkSignature(path, kCompoundFile, sizeof kCompoundFile, "不是 .xls 文件（不是 Excel 97-2003 工作簿）");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(path, "无法打开");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(path, std::string("无法读取：") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    fail(path, std::string("无法读取：") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(fds[0]);
    _exit(readXlsInChild(path, static_cast<size_t>(st.st_size), fds[1]));
  }
  ::close(fds[1]);
  struct Reaper {
    int fd;
    pid_t pid;
    int status = -1;
    int finish() {
      if (fd >= 0) ::close(fd);
      fd = -1;
      if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
      }
      return status;
    }
    ~Reaper() {
      if (pid > 0) ::kill(pid, SIGKILL);
      finish();
    }
  } reaper{fds[0], child};

  std::string in;
  size_t at = 0;
  bool eof = false;
  // At least `n` bytes from `at` on, or false at the end of the pipe.
  const auto need = [&](size_t n) {
    while (in.size() - at < n && !eof) {
      if (at > 0) {
        in.erase(0, at);
        at = 0;
      }
      // A child that sends nothing for this long is stuck where its CPU
      // time does not run (a lock a thread of ours held at the fork): ended.
      pollfd ready{reaper.fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, kXlsSilenceMs);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) fail(path, "读取超时：它的读取进程 " + std::to_string(kXlsSilenceMs / 1000) + " 秒没有回应");
      char buf[65536];
      const ssize_t got = ::read(reaper.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) eof = true;
      else in.append(buf, static_cast<size_t>(got));
    }
    return in.size() - at >= n;
  };
  const std::string damaged = "不是有效的 .xls 文件（无法读取其内容）";
  Budget budget(path);
  std::vector<SheetRow> rows;
  int result = FREEXL_OK;
  bool ended = false;
  while (need(10)) {
    uint32_t row, length;
    uint16_t column;
    std::memcpy(&row, in.data() + at, 4);
    std::memcpy(&column, in.data() + at + 4, 2);
    std::memcpy(&length, in.data() + at + 6, 4);
    at += 10;
    if (row == kXlsEnd) {
      result = static_cast<int>(length);
      ended = true;
      break;
    }
    if (row >= kMaxRows || column >= kMaxColumns || length == 0) fail(path, damaged);
    checkCell(path, row, column, length);
    if (!need(length)) fail(path, damaged);
    budget.add(length);
    if (rows.size() <= row) rows.resize(static_cast<size_t>(row) + 1);
    rows[row].push_back({column, in.substr(at, length)});
    at += length;
  }
  const int status = reaper.finish();
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(path, damaged);
  if (result == kNoSheet) fail(path, "没有可读的工作表");
  if (result == FREEXL_INSUFFICIENT_MEMORY)
    fail(path, "不是有效的 .xls 文件（它声明的大小所需的内存超过上限）");
  if (result != FREEXL_OK) fail(path, "不是有效的 .xls 文件（FreeXL 错误 " + std::to_string(result) + "）");
  return rows;
}

// .csv ------------------------------------------------------------------------

// The text of a .csv file as UTF-8. Spreadsheet programs write UTF-8 (with a
// byte order mark, or without) or, on Chinese systems, the ANSI code page
// GBK. The bytes decide: what is valid UTF-8 is taken as UTF-8 (plain ASCII
// included); anything else is read as GB18030, the superset of GBK, and a file
// that is neither is refused. A GBK text that is also valid UTF-8 is so rare
// for real Chinese text that the order is safe.
std::string csvText(const std::string& path, std::string bytes) {
  if (bytes.find('\0') != std::string::npos) fail(path, "不是 .csv 文件（含有二进制内容）");
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "GB18030", nullptr,
                               &written, &error);
  if (!converted) {
    g_error_free(error);
    fail(path, "的编码既不是 UTF-8 也不是 GBK");
  }
  std::string text(converted, written);
  g_free(converted);
  return text;
}

// RFC 4180: fields separated by commas, records by CRLF (a lone LF or CR is
// taken too); a field in double quotes holds commas, line breaks and doubled
// quotes. Leniently, as spreadsheet programs read them: a quote inside an
// unquoted field is a character, and text after a closing quote joins the
// field.
std::vector<SheetRow> parseCsv(const std::string& path, const std::string& text) {
  std::vector<SheetRow> rows;
  SheetRow row;
  std::string field;
  bool quoted = false, any = false;
  size_t line = 1, quoteLine = 0, column = 0;
  Budget budget(path);
  const auto endField = [&] {
    checkCell(path, rows.size(), column, field.size());
    if (column >= kMaxColumns) fail(path, "第 " + std::to_string(line) + " 行的列数超过上限");
    if (!field.empty()) {
      budget.add(field.size());
      row.push_back({column, std::move(field)});
      field.clear();
    }
    ++column;
  };
  const auto endRow = [&] {
    endField();
    if (rows.size() >= kMaxRows) fail(path, "的行数超过上限 1048576 行");
    rows.push_back(std::move(row));
    row.clear();
    column = 0;
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      if (field.size() > kMaxCellBytes) checkCell(path, rows.size(), column, field.size());
      continue;
    }
    if (c == '"' && field.empty()) {
      quoted = true;
      any = true;
      quoteLine = line;
    } else if (c == ',') {
      endField();
      any = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      ++line;
    } else {
      field += c;
      any = true;
      if (field.size() > kMaxCellBytes) checkCell(path, rows.size(), column, field.size());
    }
  }
  if (quoted) fail(path, "第 " + std::to_string(quoteLine) + " 行开始的引号没有结束");
  if (any) endRow();
  return rows;
}

// Writing ---------------------------------------------------------------------

// A text that a spreadsheet shows as the same number: written as a number,
// so that it sums; anything else (codes with leading zeros, long
// identifiers, "1.50") stays text exactly as given.
bool isPlainNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 17 || !(g_ascii_isdigit(text[0]) || text[0] == '-')) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value) && numberText(value) == text;
}

std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = made;
  g_free(made);
  return out;
}

// An .xlsx cell holds at most this many characters.
constexpr size_t kMaxXlsxCellCharacters = 32767;

bool isPicture(const SheetData& data, size_t column) { return column < data.pictures.size() && data.pictures[column]; }

// What a picture cell shows where the picture cannot be.
constexpr const char* kPictureNote = "[图片]";

void checkWritable(const std::string& path, const SheetData& data, bool xlsx) {
  if (data.rows.size() + 1 > kMaxRows) fail(path, "：行数超过电子表格的上限 1048576 行");
  if (data.header.size() > kMaxColumns) fail(path, "：列数超过电子表格的上限 16384 列");
  const auto check = [&](size_t row, size_t column, const std::string& text) {
    checkCell(path, row, column, text.size(), "写入");
    // A character is a byte at least: only longer texts need counting.
    if (xlsx && text.size() > kMaxXlsxCellCharacters &&
        static_cast<size_t>(g_utf8_strlen(validUtf8(text).c_str(), -1)) > kMaxXlsxCellCharacters)
      fail(path, "：" + cellName(row, column) + "的文本超过 .xlsx 单元格的上限 32767 个字符，可以导出为 .csv 文件");
  };
  for (size_t c = 0; c < data.header.size(); ++c) check(0, c, data.header[c]);
  for (size_t r = 0; r < data.rows.size(); ++r)
    for (size_t c = 0; c < data.rows[r].size(); ++c)
      if (!isPicture(data, c)) check(r + 1, c, data.rows[r][c]);
}

// A sheet name Excel takes: at most 31 characters, none of []:*?/\.
std::string sheetNameOf(const std::string& name) {
  std::string valid = validUtf8(name), out;
  size_t characters = 0;
  for (const char* p = valid.c_str(); *p && characters < 31; p = g_utf8_next_char(p), ++characters) {
    const char* next = g_utf8_next_char(p);
    if (std::strchr("[]:*?/\\", *p)) out += '_';
    else out.append(p, next);
  }
  while (!out.empty() && out.front() == '\'') out.erase(0, 1);
  while (!out.empty() && out.back() == '\'') out.pop_back();
  return out.empty() ? "Sheet1" : out;
}

// Column widths in characters from the content (a CJK character counts two),
// within bounds a reader can work with.
double columnWidth(const SheetData& data, size_t column) {
  size_t widest = 0;
  const auto measure = [&](const std::string& text) {
    size_t width = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) width += g_unichar_iswide(g_utf8_get_char(p)) ? 2 : 1;
    widest = std::max(widest, width);
  };
  if (column < data.header.size()) measure(data.header[column]);
  if (isPicture(data, column)) return 16;
  for (size_t r = 0; r < data.rows.size() && r < 1000; ++r)
    if (column < data.rows[r].size()) measure(data.rows[r][column]);
  return std::clamp(static_cast<double>(widest) + 2, 8.0, 60.0);
}

void writeXlsx(const std::string& path, const std::string& sheetName, const SheetData& data) {
  // Rows go to a temporary file as they are written: a large table needs no
  // more memory than its own.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  if (!workbook) fail(path, "无法创建");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetNameOf(sheetName).c_str());
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);
  std::string failure;
  const auto check = [&](lxw_error e, size_t row, size_t column) {
    if (e != LXW_NO_ERROR && failure.empty()) failure = "：" + cellName(row, column) + "：" + lxw_strerror(e);
  };
  if (!sheet) failure = "：无法添加工作表";
  for (size_t c = 0; sheet && c < data.header.size(); ++c)
    check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), columnWidth(data, c), nullptr), 0, c);
  for (size_t c = 0; sheet && c < data.header.size(); ++c)
    check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), validUtf8(data.header[c]).c_str(), bold), 0, c);
  // A picture goes into its cell, scaled to fit a box of the column's width
  // and the row's height (made taller for it); bytes that are no picture
  // leave a note, as a .csv does.
  constexpr double kPictureRowPoints = 60, kPictureBoxWidth = 16 * 7 + 5, kPictureBoxHeight = kPictureRowPoints * 4 / 3;
  std::vector<uint8_t> bytes;
  for (size_t r = 0; sheet && r < data.rows.size() && failure.empty(); ++r) {
    const auto row = static_cast<lxw_row_t>(r + 1);
    bool pictureRow = false;
    for (size_t c = 0; c < data.rows[r].size(); ++c) pictureRow = pictureRow || (isPicture(data, c) && !data.rows[r][c].empty());
    if (pictureRow) check(worksheet_set_row(sheet, row, kPictureRowPoints, nullptr), r + 1, 0);
    for (size_t c = 0; c < data.rows[r].size(); ++c) {
      const std::string& text = data.rows[r][c];
      if (text.empty()) continue;
      double number = 0;
      const auto column = static_cast<lxw_col_t>(c);
      if (isPicture(data, c)) {
        const PictureInfo info = inspectPicture(text);
        lxw_image_options place{};
        if (info.ok && decodeBase64(text, bytes)) {
          place.x_scale = place.y_scale = std::min({1.0, kPictureBoxWidth / info.width, kPictureBoxHeight / info.height});
          place.x_offset = place.y_offset = 2;
          if (worksheet_insert_image_buffer_opt(sheet, row, column, bytes.data(), bytes.size(), &place) == LXW_NO_ERROR)
            continue;
        }
        check(worksheet_write_string(sheet, row, column, kPictureNote, nullptr), r + 1, c);
        continue;
      }
      check(isPlainNumber(text, number) ? worksheet_write_number(sheet, row, column, number, nullptr)
                                        : worksheet_write_string(sheet, row, column, validUtf8(text).c_str(), nullptr),
            r + 1, c);
    }
  }
  const lxw_error closed = workbook_close(workbook);
  if (failure.empty() && closed != LXW_NO_ERROR) failure = "：" + std::string(lxw_strerror(closed));
  if (!failure.empty()) {
    std::remove(path.c_str());
    fail(path, "写入失败" + failure);
  }
}

// A field as RFC 4180 writes it. A text that a spreadsheet program would run
// as a formula (=, +, -, @ first, not a number) gets an apostrophe in front,
// so that data from a page cannot become a formula on the user's desktop.
std::string csvField(const std::string& raw) {
  std::string text = validUtf8(raw);
  double number = 0;
  if (!text.empty() && std::strchr("=+-@\t\r", text[0]) && !isPlainNumber(text, number)) text.insert(0, 1, '\'');
  if (text.find_first_of(",\"\r\n") == std::string::npos && (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void writeCsv(const std::string& path, const SheetData& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail(path, "无法创建");
  // The byte order mark makes spreadsheet programs read the text as UTF-8.
  out << "\xEF\xBB\xBF";
  const auto writeRow = [&](const std::vector<std::string>& row) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) out << ',';
      out << csvField(row[c]);
    }
    out << "\r\n";
  };
  writeRow(data.header);
  for (auto row : data.rows) {
    for (size_t c = 0; c < row.size(); ++c)
      if (isPicture(data, c) && !row[c].empty()) row[c] = kPictureNote;
    writeRow(row);
  }
  out.close();
  if (!out) {
    std::remove(path.c_str());
    fail(path, "写入失败");
  }
}

}  // namespace

SheetData readSheet(const std::string& path) {
  const std::string ending = lowerEnding(path);
  if (ending == ".xlsx") return tableOf(path, readXlsxRows(path));
  if (ending == ".xls") return tableOf(path, readXlsRows(path));
  if (ending == ".csv") return tableOf(path, parseCsv(path, csvText(path, readWholeFile(path))));
  fail(path, "的类型不受支持：只能读取 .xlsx、.xls 和 .csv 文件");
}

void writeSheet(const std::string& path, const std::string& sheetName, const SheetData& data) {
  const std::string ending = lowerEnding(path);
  if (ending != ".xlsx" && ending != ".csv") fail(path, "的类型不受支持：只能写入 .xlsx 和 .csv 文件");
  checkWritable(path, data, ending == ".xlsx");
  if (ending == ".xlsx") writeXlsx(path, sheetName, data);
  else writeCsv(path, data);
}

std::string validSheetName(const std::string& name) { return sheetNameOf(name); }
std::string validSheetText(const std::string& text) { return validUtf8(text); }

}  // namespace tulka::engine
