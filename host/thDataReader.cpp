#include "host/thDataReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "host/thDataFormatter.h"
#include "host/thDualProgressor.h"
#include "host/tkHTTP.h"
#include "host/tkIni.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"

namespace {

TULKA_EXCEPTION_CLASS(EInvalidCast, Exception);

[[noreturn]] void InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

std::string& ProcessDataFolderName() {
  static std::string name;
  return name;
}

const int32_t kDefaultMaxDataSizeMB = 256;

// A JSON text in the code page for a request body. Characters the code page
// cannot hold (they stand inside strings) go as \u escapes rather than "?".
std::string JsonTextInCodePage(std::string_view utf8) {
  if (tulka::text::fitsCodePage(utf8)) return tulka::text::toCodePage(utf8);
  std::string out, run;
  for (char32_t c : tulka::text::toUtf32(utf8)) {
    std::string one;
    tulka::text::appendUtf8(one, c);
    if (c < 0x80 || tulka::text::fitsCodePage(one)) {
      run += one;
      continue;
    }
    out += tulka::text::toCodePage(run);
    run.clear();
    auto escape = [&](unsigned unit) { out += fmt::format("\\u{:04x}", unit); };
    if (c > 0xFFFF) {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
  }
  return out + tulka::text::toCodePage(run);
}

// A response body kept as text: the text the document is then read from, so
// that a long download is held once, not once more for the reading. A body
// whose length the answer gives is held in one block, with the JSON reader's
// padding behind it, from its first byte on: growing it step by step would
// copy it once more and touch twice its size.
class TTextStream : public TStream {
 public:
  explicit TTextStream(const TtkHTTP& http) : Http(http) {}
  int64_t Size() const override { return static_cast<int64_t>(Data.size()); }
  int64_t Position() const override { return Pos; }
  void SetPosition(int64_t pos) override { Pos = std::clamp<int64_t>(pos, 0, Size()); }
  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min(count, Data.size() - static_cast<size_t>(Pos));
    std::memcpy(buffer, Data.data() + Pos, n);
    Pos += static_cast<int64_t>(n);
    return n;
  }
  size_t Write(const void* buffer, size_t count) override {
    if (Data.empty() && Data.capacity() < count + kJsonPadding) Reserve();
    size_t end = static_cast<size_t>(Pos) + count;
    if (static_cast<size_t>(Pos) == Data.size()) {
      Data.append(static_cast<const char*>(buffer), count);
    } else {
      if (end > Data.size()) Data.resize(end);
      std::memcpy(Data.data() + Pos, buffer, count);
    }
    Pos = static_cast<int64_t>(end);
    return count;
  }
  std::string Data;

 private:
  static constexpr size_t kJsonPadding = 64;  // simdjson reads this far past the end

  void Reserve() {
    std::string length = Http.Response.RawHeaders.Values("Content-Length");
    uint64_t size = 0;
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), size);
    // Only within the limit, which the transfer holds the body to as well:
    // the length is the server's word, no promise.
    if (error == std::errc() && end == length.data() + length.size() && size > 0 && Http.MaxResponseSize > 0 &&
        size <= static_cast<uint64_t>(Http.MaxResponseSize))
      Data.reserve(static_cast<size_t>(size) + kJsonPadding);
  }

  const TtkHTTP& Http;
  int64_t Pos = 0;
};

// Runs at the end of a scope: the reader's current row and field names go
// when a table is done, also when filling it failed.
template <class F>
struct TOnExit {
  F Run;
  ~TOnExit() { Run(); }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

std::string DataFolderName() { return ProcessDataFolderName(); }
void SetDataFolderName(const std::string& name) { ProcessDataFolderName() = name; }

std::string DebugFileName(std::time_t when) {
  std::string name = DataFolderName();
  if (name.empty()) name = "data";
  std::string folder = IncludeTrailingSeparator(name);
  if (folder.size() > 1 && (folder[0] == '/' || folder[0] == '\\'))
    RaiseFmt("数据目录名“%s”指向了库目录之外", name);
  std::string path = WritableModulePath();
  size_t from = 0;
  while (from < folder.size()) {
    size_t to = folder.find_first_of("/\\", from);
    std::string part = folder.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") RaiseFmt("数据目录名“%s”指向了库目录之外", name);
    path = FolderEntry(path, part) + "/";
  }
  std::tm t{};
  localtime_r(&when, &t);
  return path + fmt::format("{:04}_{:02}_{:02}-{:02}_{:02}_{:02}.txt", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec);
}

// --- Loading -----------------------------------------------------------------------

// A grid's detail table while it is filled.
struct TthJsonDataReader::TGrid {
  std::vector<std::shared_ptr<const TthJsonObject>> Fields;  // detail field objects, in column order
  std::vector<std::string> DataFields;
  TtkObjectList Formatters;  // one entry per column; an entry may be empty
  bool UseFormatters = true;
};

TthJsonDataReader::TthJsonDataReader(tulka::host::DataTarget& target) : Target(target) {}
TthJsonDataReader::~TthJsonDataReader() = default;

const std::vector<std::string>* TthJsonDataReader::fieldNames() const {
  return CurrentRowList ? &FieldNameList : nullptr;
}

bool TthJsonDataReader::fieldValue(size_t index, TthValue& value) const {
  if (!CurrentRowList || index >= CurrentRowList->Count()) return false;
  value = CurrentRowList->Item(index);
  return true;
}

const TthJsonObject* TthJsonDataReader::rowObject() const { return CurrentRowObject; }

void TthJsonDataReader::LoadFromText(std::string text) {
  TtkIni& ini = TtkIni::Instance();
  int32_t limitMB = ini.ReadInteger("Report", "MaxDataSizeMB", kDefaultMaxDataSizeMB);
  if (limitMB < 1) limitMB = kDefaultMaxDataSizeMB;
  MaxDataSize = static_cast<int64_t>(limitMB) << 20;
  Debug = ini.ReadBool("Report", "DebugLoadDataFromTulka3", false);
  DetailText.clear();

  Target.ClearDataSet();
  if (static_cast<int64_t>(text.size()) > MaxDataSize)
    RaiseFmt("报表数据太大（%d 字节），超过了 %d MB 的上限", static_cast<int64_t>(text.size()), limitMB);
  TthJsonDocument document(std::move(text), "报表数据");
  const TthJsonObject& root = *document.Root();
  try {
    LoadMaster(root);
    TthValue grids;
    if (TypedMember(root, "gridList", TthValue::TKind::List, false, grids)) {
      for (size_t i = 0; i < grids.List->Count(); ++i) {
        TthValue grid = grids.List->Item(i);
        if (grid.Kind != TthValue::TKind::Object) InvalidCast();
        LoadGrid(*grid.Object);
        if (Debug) DetailText += "\r\n\r\n";
      }
    } else {
      LoadGrid(root);
    }
    // A fault in a part of the text not read so far fails the load too.
    document.Validate();
  } catch (...) {
    WriteDebugFile(document.Text());
    throw;
  }
  WriteDebugFile(document.Text());
}

void TthJsonDataReader::LoadMaster(const TthJsonObject& root) {
  TthValue reportName;
  bool named = TypedMember(root, "reportName", TthValue::TKind::Text, false, reportName);
  if (named) Cookie = TextMember(root, "cookie");
  if (!named || reportName.Text.empty()) throw Exception("没有指定报表名称");
  const std::string name(reportName.Text);
  Target.TemplateName(name);
  TthValue folder;
  if (TypedMember(root, "dataDirName", TthValue::TKind::Text, false, folder))
    SetDataFolderName(std::string(folder.Text));

  int32_t table = Target.AddDataTable("主表");
  Target.AddDataColumn(table, "样式名称", 0);
  TthValue fields;
  TypedMember(root, "masterFields", TthValue::TKind::List, true, fields);
  std::vector<std::shared_ptr<const TthJsonObject>> objects;
  std::vector<bool> images;
  for (size_t i = 0; i < fields.List->Count(); ++i) {
    TthValue field = fields.List->Item(i);
    if (field.Kind != TthValue::TKind::Object) InvalidCast();
    TthValue caption, imageInfo;
    TypedMember(*field.Object, "name", TthValue::TKind::Text, true, caption);
    bool image = field.Object->Member("imageInfo", imageInfo) && imageInfo.Kind == TthValue::TKind::Object;
    Target.AddDataColumn(table, std::string(caption.Text), image ? 3 : 0);
    objects.push_back(field.Object);
    images.push_back(image);
  }
  int32_t row = Target.AddDataRow(table);
  Target.SetRowStr(table, row, 0, name);
  for (size_t i = 0; i < objects.size(); ++i) {
    TthValue value;
    if (!objects[i]->Member("value", value)) continue;  // the cell stays unset
    int32_t column = static_cast<int32_t>(i + 1);
    if (images[i])
      Target.SetRowBytes(table, row, column, ImageBase64(ValueText(value)));
    else
      Target.SetRowStr(table, row, column, ValueText(value));
  }
}

void TthJsonDataReader::LoadGrid(const TthJsonObject& gridObject) {
  TthValue fields, url;
  TypedMember(gridObject, "detailFields", TthValue::TKind::List, true, fields);
  TypedMember(gridObject, "detailDataUrl", TthValue::TKind::Text, true, url);
  const TthJsonList& list = *fields.List;
  if (list.Count() == 0 || url.Text.empty()) return;

  auto fieldAt = [&](size_t i) {
    TthValue field = list.Item(i);
    if (field.Kind != TthValue::TKind::Object) InvalidCast();
    return field.Object;
  };
  // The reader adds the row-number column itself.
  size_t first = 0;
  {
    TthValue caption;
    TypedMember(*fieldAt(0), "name", TthValue::TKind::Text, true, caption);
    if (caption.Text == "行号") first = 1;
  }
  std::string_view reportField = TextMember(gridObject, "reportField");
  int32_t table = Target.AddDataTable(reportField.empty() ? "明细" : std::string(reportField));
  Target.AddDataColumn(table, "行号", 0);
  TGrid grid;
  for (size_t i = first; i < list.Count(); ++i) {
    std::shared_ptr<const TthJsonObject> field = fieldAt(i);
    TthValue caption;
    TypedMember(*field, "name", TthValue::TKind::Text, true, caption);
    Target.AddDataColumn(table, std::string(caption.Text), 0);
    grid.DataFields.emplace_back(TextMember(*field, "dataField"));
    grid.Formatters.Add(FormatterForField(*field).release());
    grid.Fields.push_back(std::move(field));
  }
  Numbering.setExpression(TextMember(gridObject, "rowNoExpr"));

  TthValue embedded;
  if (TypedMember(gridObject, "detailData", TthValue::TKind::Object, false, embedded)) {
    // Embedded data is written as it stands.
    grid.Formatters.Clear(true);
    grid.UseFormatters = false;
    Fill(table, *embedded.Object, grid, false);
    return;
  }

  TthValue params;
  bool post = TypedMember(gridObject, "detailParams", TthValue::TKind::Object, false, params);
  std::string charset;
  std::string bytes = Download(std::string(url.Text), post ? &params : nullptr, charset);
  if (bytes.empty()) throw Exception("没有下载到明细数据");
  if (Debug) DetailText += bytes;
  // GB18030 is more than the code page holds: its four-byte characters
  // would come out garbled through GBK.
  std::string text = tulka::text::equalsIgnoreCase(charset, "utf-8")     ? std::move(bytes)
                     : tulka::text::equalsIgnoreCase(charset, "gb18030") ? tulka::text::fromGb18030(bytes)
                                                                         : tulka::text::fromCodePage(bytes);
  bytes = std::string();
  TthJsonDocument detail(std::move(text), "明细数据");
  TthValue fullDataMode;
  TypedMember(gridObject, "fullDataMode", TthValue::TKind::Boolean, false, fullDataMode);
  Fill(table, *detail.Root(), grid, fullDataMode.Boolean);
  detail.Validate();
}

void TthJsonDataReader::Fill(int32_t table, const TthJsonObject& document, TGrid& grid, bool fullDataMode) {
  TthValue items;
  if (!document.Member("itemList", items)) RaiseFmt("数据中没有“%s”", "itemList");
  double dataType = items.Kind == TthValue::TKind::Object ? NumberMember(*items.Object, "dataType") : 0;
  if (dataType == 1) return FillCompact(table, *items.Object, grid, document, fullDataMode);
  if (items.Kind != TthValue::TKind::List) InvalidCast();
  FillObjects(table, *items.List, grid);
}

template <class F>
void TthJsonDataReader::AddRow(int32_t table, F&& fill) {
  // The engine gets the row as it would a cell a call: a fault while its
  // cells are made leaves it with the cells made before.
  Cells.clear();
  try {
    fill();
  } catch (...) {
    Target.AddDataRowCells(table, Cells);
    throw;
  }
  Target.AddDataRowCells(table, Cells);
}

void TthJsonDataReader::FillCompact(int32_t table, const TthJsonObject& items, TGrid& grid,
                                    const TthJsonObject& document, bool fullDataMode) {
  TOnExit clear{[this] {
    FieldNameList.clear();
    ++NamesVersion;
    CurrentRowList = nullptr;
  }};
  TthValue fields;
  TypedMember(items, "fields", TthValue::TKind::List, true, fields);
  ++NamesVersion;
  for (size_t i = 0; i < fields.List->Count(); ++i) FieldNameList.push_back(ValueText(fields.List->Item(i)));
  std::vector<std::string> columns;
  if (fullDataMode) {
    TthValue sizes;
    TypedMember(items, "fieldSizes", TthValue::TKind::List, true, sizes);
    columns = BuildColumns(table, document, grid);
  } else {
    columns = grid.DataFields;
  }
  // Columns to field positions, by name in any letter case; -1 leaves the cells unset.
  std::vector<int64_t> positions;
  for (const std::string& column : columns) {
    int64_t position = -1;
    for (size_t i = 0; i < FieldNameList.size() && !column.empty(); ++i)
      if (tulka::text::equalsIgnoreCase(FieldNameList[i], column)) {
        position = static_cast<int64_t>(i);
        break;
      }
    positions.push_back(position);
  }
  // FormatCell of every cell, with each column's formatter looked up once.
  std::vector<const TthDataFormatter*> formatters(columns.size());
  for (size_t j = 0; j < columns.size() && grid.UseFormatters; ++j)
    if (static_cast<int>(j) < grid.Formatters.Count())
      formatters[j] = dynamic_cast<const TthDataFormatter*>(grid.Formatters.Items(static_cast<int>(j)));
  TthValue rows;
  TypedMember(items, "rows", TthValue::TKind::List, true, rows);
  rows.List->ForEach([&](size_t i, const TthValue& row) {
    if (row.Kind != TthValue::TKind::List) InvalidCast();
    CurrentRowList = row.List.get();
    AddRow(table, [&] {
      size_t count = row.List->Count();
      const TthValue* values = row.List->Values();
      TthValue item;
      for (size_t j = 0; j < positions.size(); ++j) {
        if (positions[j] < 0 || static_cast<size_t>(positions[j]) >= count) continue;
        auto at = static_cast<size_t>(positions[j]);
        const TthValue& value = values ? values[at] : (item = row.List->Item(at));
        auto column = static_cast<int32_t>(j + 1);
        if (std::string_view plain; !formatters[j] && PlainCellText(value, plain))
          Cells.add(column, plain);
        else
          Cells.add(column, formatters[j] ? formatters[j]->Format(value) : FormatCell(value, nullptr, 0));
      }
      Cells.add(0, Numbering.RowNumberText(static_cast<int>(i)));
    });
  });
}

void TthJsonDataReader::FillObjects(int32_t table, const TthJsonList& items, TGrid& grid) {
  TOnExit clear{[this] { CurrentRowObject = nullptr; }};
  const TtkObjectList* formatters = grid.UseFormatters ? &grid.Formatters : nullptr;
  items.ForEach([&](size_t i, const TthValue& row) {
    if (row.Kind != TthValue::TKind::Object) InvalidCast();
    CurrentRowObject = row.Object.get();
    AddRow(table, [&] {
      TthValue value;
      for (size_t j = 0; j < grid.DataFields.size(); ++j)
        if (!grid.DataFields[j].empty() && row.Object->Member(grid.DataFields[j], value))
          Cells.add(static_cast<int32_t>(j + 1), FormatCell(value, formatters, static_cast<int>(j)));
      // A row may bring its own number.
      Cells.add(0, row.Object->Member("行号", value) ? ValueText(value) : Numbering.RowNumberText(static_cast<int>(i)));
    });
  });
}

std::vector<std::string> TthJsonDataReader::BuildColumns(int32_t table, const TthJsonObject& document, TGrid& grid) {
  // The grid's formatters by detail field position; the list gets them back
  // as the columns are built.
  std::vector<std::unique_ptr<TthDataFormatter>> aside;
  std::vector<const TthDataFormatter*> original;
  for (int i = 0; i < grid.Formatters.Count(); ++i) {
    aside.emplace_back(static_cast<TthDataFormatter*>(grid.Formatters.Items(i)));
    original.push_back(aside.back().get());
  }
  grid.Formatters.Clear(false);

  Target.ClearDataTable(table);
  Target.AddDataColumn(table, "行号", 0);

  auto texts = [](const TthJsonObject& object, std::string_view name) {
    TthValue list;
    TypedMember(object, name, TthValue::TKind::List, true, list);
    std::vector<std::string> out;
    for (size_t i = 0; i < list.List->Count(); ++i) out.push_back(ValueText(list.List->Item(i)));
    return out;
  };
  TthValue expands;
  bool expand = TypedMember(document, "columnExpands", TthValue::TKind::List, false, expands) &&
                expands.List->Count() > 0;
  std::vector<std::string> dataFields, reportFields;
  size_t captions = 0;
  if (expand) {
    TthValue first = expands.List->Item(0);
    if (first.Kind != TthValue::TKind::Object) InvalidCast();
    dataFields = texts(*first.Object, "dataFields");
    TthValue list;
    TypedMember(*first.Object, "captions", TthValue::TKind::List, true, list);
    captions = list.List->Count();
    reportFields = texts(*first.Object, "reportFields");
  }
  auto captionOf = [&](size_t field) {
    TthValue caption;
    TypedMember(*grid.Fields[field], "name", TthValue::TKind::Text, true, caption);
    return std::string(caption.Text);
  };

  std::vector<std::string> columns;
  for (size_t i = 0; i < grid.Fields.size(); ++i) {
    TthValue dynamic;
    TypedMember(*grid.Fields[i], "isDynamic", TthValue::TKind::Boolean, false, dynamic);
    bool expanded = expand && std::any_of(dataFields.begin(), dataFields.end(), [&](const std::string& x) {
                      return tulka::text::equalsIgnoreCase(x, grid.DataFields[i]);
                    });
    if (dynamic.Boolean || expanded) continue;
    Target.AddDataColumn(table, captionOf(i), 0);
    grid.Formatters.Add(aside[i].release());
    columns.push_back(grid.DataFields[i]);
  }
  if (!expand) return columns;

  // The expanded columns come in groups, one a caption; the first group that
  // names detail fields lends their formatters to every group.
  auto fieldOf = [&](const std::string& dataField) -> int64_t {
    for (size_t i = 0; i < grid.DataFields.size(); ++i)
      if (grid.DataFields[i] == dataField) return static_cast<int64_t>(i);
    return -1;
  };
  size_t groupSize = captions ? dataFields.size() / captions : 0;
  std::vector<int64_t> groupFormatters;
  if (!dataFields.empty() && groupSize > 0) {
    for (size_t p = 0; p < dataFields.size(); ++p) {
      int64_t field = fieldOf(dataFields[p]);
      if (field < 0) continue;
      groupFormatters.push_back(field);
      for (size_t k = 1; k < groupSize; ++k)
        groupFormatters.push_back(p + k < dataFields.size() ? fieldOf(dataFields[p + k]) : -1);
      break;
    }
  }
  bool useReportFields = reportFields.size() == dataFields.size();
  for (size_t j = 0; j < dataFields.size(); ++j) {
    const std::string& dataName = dataFields[j];
    std::string caption;
    if (useReportFields) {
      caption = reportFields[j].empty() ? dataName : reportFields[j];
    } else {
      int64_t field = fieldOf(dataName);
      caption = field >= 0 ? captionOf(static_cast<size_t>(field)) : dataName;
    }
    TthDataFormatter* formatter = nullptr;
    std::unique_ptr<TthDataFormatter> owned;
    if (!groupFormatters.empty()) {
      int64_t field = groupFormatters[j % groupSize];
      if (field >= 0 && original[static_cast<size_t>(field)]) {
        if (j < groupSize) {
          formatter = const_cast<TthDataFormatter*>(original[static_cast<size_t>(field)]);
          owned = std::move(aside[static_cast<size_t>(field)]);  // empty when already given away
        } else {
          owned = original[static_cast<size_t>(field)]->Clone();
          formatter = owned.get();
        }
      }
    }
    Target.AddDataColumn(table, caption, 0);
    if (formatter && grid.Formatters.IndexOf(formatter) >= 0) RaiseFmt("%s 的DataFormatter已加过", dataName);
    grid.Formatters.Add(owned.release());
    columns.push_back(dataName);
  }
  return columns;
}

std::unique_ptr<TtkHTTP> TthJsonDataReader::NewClient() const {
  auto http = std::make_unique<TtkHTTP>();
  // The transfer shows the progress window until the client is freed.
  http->Progressor = tulka::com::ComPtr<ItkDualProgressor>(new TthDualProgressor);
  http->MaxResponseSize = MaxDataSize;
  return http;
}

void TthJsonDataReader::SetDetailHeaders(TtkHTTP& http) const {
  http.Request.ContentType = "application/json";
  http.Request.ContentEncoding = "gb2312";
  http.Request.CustomHeaders.SetValue("X-JSONFormat", "true");
  // Servers take the cookie in the code page, as the document's other texts;
  // one the code page cannot hold goes as it is rather than with "?".
  if (!Cookie.empty())
    http.Request.CustomHeaders.SetValue(
        "Cookie", tulka::text::fitsCodePage(Cookie) ? tulka::text::toCodePage(Cookie) : Cookie);
}

std::string TthJsonDataReader::Download(const std::string& url, const TthValue* params, std::string& charset) {
  std::unique_ptr<TtkHTTP> http = NewClient();
  TTextStream response(*http);
  if (params) {
    SetDetailHeaders(*http);
    std::string body = JsonTextInCodePage(params->Text);
    TMemoryStream source(std::vector<uint8_t>(body.begin(), body.end()));
    http->Post(url, source, response);
  } else {
    http->Get(url, response);
  }
  // A GET answer's charset counts as a POST answer's does: a body that says
  // it is UTF-8 would come out garbled if read in the code page.
  charset = http->Response.Charset();
  return std::move(response.Data);
}

std::string TthJsonDataReader::ImageBase64(const std::string& url) {
  if (url.empty()) return {};
  try {
    // A picture the document carries itself, as a data address
    // ("data:image/png;base64,..."), needs no download.
    if (StartsText(url, "data:")) {
      size_t comma = url.find(',');
      std::string_view head = std::string_view(url).substr(0, comma == std::string::npos ? 0 : comma);
      if (comma == std::string::npos || head.size() < 7 || !StartsText(head.substr(head.size() - 7), ";base64"))
        RaiseFmt("只支持 Base64 的数据地址");
      // As a browser reads it: line breaks and blanks (Base64 written 76
      // characters a line) are left out, and a missing padding is supplied.
      std::string payload;
      for (char c : std::string_view(url).substr(comma + 1))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') payload += c;
      if (payload.size() % 4 > 1) payload.append(4 - payload.size() % 4, '=');
      TBase64DecodeStream picture(payload);
      return BytesToBase64(picture.Bytes().data(), picture.Bytes().size());
    }
    std::unique_ptr<TtkHTTP> http = NewClient();
    SetDetailHeaders(*http);
    TMemoryStream response;
    http->Get(url, response);
    return BytesToBase64(response.Bytes().data(), response.Bytes().size());
  } catch (const std::exception& e) {
    // A picture that cannot be had leaves its cell empty; the load goes on.
    GlobalLog().ErrorFmt("下载 %s 失败，%s", url, ExceptionMessage(e));
    return {};
  }
}

void TthJsonDataReader::WriteDebugFile(std::string_view text) {
  if (!Debug) return;
  try {
    std::string name = DebugFileName(std::time(nullptr));
    // The document carries the session's cookie: the file is the user's alone.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) RaiseFmt("无法创建文件“%s”：%s", name, LastErrorText());
    auto write = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          std::string reason = LastErrorText();
          close(fd);
          RaiseFmt("无法写入文件“%s”：%s", name, reason);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    };
    write(text);
    if (!DetailText.empty()) {
      write("\r\n\r\n\r\n");
      write(DetailText);
    }
    if (close(fd) != 0) RaiseFmt("无法写入文件“%s”：%s", name, LastErrorText());
  } catch (const std::exception& e) {
    GlobalLog().LogException("调试信息保存失败", e);
  }
}

