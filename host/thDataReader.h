// Report data of the host: the JSON values of report data documents, the
// column formatters that turn cell values into cell texts, the row numbers
// of detail tables, computed from the grid's row-number expression, and the
// reader that turns a report data document into the engine's data set.
//
// The JSON library stays behind TthValue, TthJsonObject and TthJsonList: the
// reader hands values over in that form. Texts are UTF-8 here; the expression
// evaluator works in code-page bytes and the conversion happens inside this unit.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/trExpressions.h"
#include "lib/tkClasses.h"
#include "platform/com/Unknown.h"

class TtrReportFacade;
class TtkHTTP;

class TthJsonObject;
class TthJsonList;

// One JSON value. Texts are views into the document, valid while it is.
struct TthValue {
  enum class TKind { Null, Boolean, Number, Text, List, Object };
  TKind Kind = TKind::Null;
  bool Boolean = false;
  double Number = 0;                            // every JSON number, whole or not
  std::string_view Text;                        // Text: the text; List and Object: their JSON text
  std::shared_ptr<const TthJsonObject> Object;  // Object: its members
  std::shared_ptr<const TthJsonList> List;      // List: its elements

  static TthValue OfBoolean(bool value);
  static TthValue OfNumber(double value);
  static TthValue OfText(std::string_view value);
};

// A JSON object of a document.
class TthJsonObject {
 public:
  virtual ~TthJsonObject() = default;
  // The member named exactly `name` (the first one when the name repeats);
  // false when there is none.
  virtual bool Member(std::string_view name, TthValue& value) const = 0;
};

// A JSON list of a document.
class TthJsonList {
 public:
  virtual ~TthJsonList() = default;
  virtual size_t Count() const = 0;
  // The element at `index` (below Count).
  virtual TthValue Item(size_t index) const = 0;
  // Visits the elements in order. An element handed to `visit`, and whatever
  // it refers to, is valid during that call only: long lists of a document are
  // read element by element and never held whole.
  virtual void ForEach(const std::function<void(size_t index, const TthValue& item)>& visit) const = 0;
};

// A JSON text read with simdjson (On Demand). Lists of more than a few dozen
// elements are kept as their place in the text and read from there when they
// are used, so that a document of many rows costs little more memory than its
// text. Whatever was not read by the end is checked by Validate: a fault
// anywhere in the text fails, at the latest there. Objects and lists held at
// once may have at most one value for every 16 bytes of text (and a million
// more): far more would take many times the text's size.
//
// Every failure raises an Exception whose message names the text (`what`,
// "报表数据") and, where there is one, the line and column of the fault:
// "报表数据不是有效的 JSON：第 3 行第 14 列，无效的数字". A root that is no
// object fails as "...应该是一个 JSON 对象，而第 1 行第 1 列开始的是“jsList”";
// nesting deeper than MaxDepth as "...嵌套太深：第 1 行第 65 列超过了 64 层".
// Reading recurses a level for each list and object (some 350 bytes of stack
// each), so the limit is low enough for any thread's stack; report data nests
// a few levels.
// A leading byte order mark is skipped.
class TthJsonDocument {
 public:
  static constexpr size_t MaxDepth = 64;

  TthJsonDocument(std::string text, std::string what);
  ~TthJsonDocument();
  TthJsonDocument(const TthJsonDocument&) = delete;
  TthJsonDocument& operator=(const TthJsonDocument&) = delete;

  // The root object; it keeps the document's storage alive.
  std::shared_ptr<const TthJsonObject> Root() const;
  // The text as given.
  std::string_view Text() const;
  // Reads every part of the text that was not read yet.
  void Validate();

 private:
  class TImpl;
  std::shared_ptr<TImpl> Impl;
};

// "jsNumber", "jsString", "jsBoolean", "jsNull", "jsList", "jsObject".
const char* JsonTypeName(TthValue::TKind kind);

// The text of a value: text unchanged, a number in general float text, a
// boolean "True" or "False", null empty, a list or object its JSON text.
std::string ValueText(const TthValue& value);

// Members of the documents' objects, looked up by exact name. A member of
// another JSON type than asked for fails with "数据字段“%s”的类型应该是“%s”，
// 而现在是“%s”"; a required member that is absent with "数据中没有“%s”".
// Returns whether the member is present.
bool TypedMember(const TthJsonObject& object, std::string_view name, TthValue::TKind kind, bool required,
                 TthValue& value);
std::string_view TextMember(const TthJsonObject& object, std::string_view name);  // optional; "" when absent
double NumberMember(const TthJsonObject& object, std::string_view name);          // optional; -1 when absent
std::shared_ptr<const TthJsonObject> ObjectMember(const TthJsonObject& object, std::string_view name);  // required

// Turns a cell value into the cell's text.
class TthDataFormatter : public TObject {
 public:
  virtual std::string Format(const TthValue& value) const = 0;
  // A formatter of the same class with the same settings.
  virtual std::unique_ptr<TthDataFormatter> Clone() const = 0;
};

// The same text in every cell of the column.
class TthReplaceTextFormatter : public TthDataFormatter {
 public:
  explicit TthReplaceTextFormatter(std::string text) : Text(std::move(text)) {}
  std::string Format(const TthValue&) const override { return Text; }
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const std::string Text;
};

// Numbers: DecimalDigits fixes the decimals shown, DecimalScale only rounds;
// -1 (or anything not above 0) leaves each unused. Values of 9999999999999
// and beyond in either direction show in scientific form.
class TthNumberFormatter : public TthDataFormatter {
 public:
  TthNumberFormatter(int32_t decimalDigits, int32_t decimalScale)
      : DecimalDigits(decimalDigits), DecimalScale(decimalScale) {}
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const int32_t DecimalDigits;
  const int32_t DecimalScale;
};

// The number text followed by "%" (the value is not multiplied by 100).
class TthPercentFormatter : public TthNumberFormatter {
 public:
  using TthNumberFormatter::TthNumberFormatter;
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;
};

// A drop-down column: the value's text names a member of ItemData, whose
// value's text is shown; unknown keys show themselves. ItemData belongs to the
// document, which outlives its formatters.
class TthEnumFormatter : public TthDataFormatter {
 public:
  explicit TthEnumFormatter(std::shared_ptr<const TthJsonObject> itemData) : ItemData(std::move(itemData)) {}
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const std::shared_ptr<const TthJsonObject> ItemData;
};

// The formatter a detail field object asks for through "replaceText",
// "columnType" ("Number", "Percent", "DropDown"), "decimalDigits",
// "decimalScale" and "itemData"; null when it asks for none.
std::unique_ptr<TthDataFormatter> FormatterForField(const TthJsonObject& field);

// The cell text of Value in column Index: its formatter's text when the list
// (which may be absent) holds one there; otherwise "√" or "×" for booleans,
// numbers in general float text with negative exponents written out
// ("0.00000015" rather than "1.5E-7"), and the value's text for the rest.
std::string FormatCell(const TthValue& value, const TtkObjectList* formatters, int index);

// The row being filled, as the row numbers see it. The reader implements it.
class TthRowSource {
 public:
  virtual ~TthRowSource() = default;
  // A compact row: the table's field names, in order; null when the current row is not compact.
  virtual const std::vector<std::string>* FieldNames() const = 0;
  // The compact row's value at a position; false when the row is too short to hold one.
  virtual bool FieldValue(size_t index, TthValue& value) const = 0;
  // An object row; null when the current row is not one.
  virtual const TthJsonObject* RowObject() const = 0;
};

// Row numbers of a detail table from the grid's row-number expression E: the
// text of row N is the expression "'N'" followed by E, so " + '.'" gives "3."
// and " + '-' + STRING(QTY)" gives "3-5"; with E empty it is N itself.
// Identifiers in E are the current row's fields.
class TthRowNumbering {
 public:
  explicit TthRowNumbering(const TthRowSource& rows) : Rows(rows) {}
  TthRowNumbering(const TthRowNumbering&) = delete;
  TthRowNumbering& operator=(const TthRowNumbering&) = delete;

  void SetExpression(std::string_view expression);  // the grid's "rowNoExpr"; may be empty
  const std::string& Expression() const { return ExpressionText; }

  // The row-number text of row RowIndex (0-based). Raises "第 %s 行行号表达式
  // “%s”计算失败，%s" with the row's number, E and the failure's message.
  // The expression behaves as if parsed anew for every row (the same
  // failures, each field looked up for each row); it is parsed once.
  std::string RowNumberText(int rowIndex);

  // Resolves an identifier (code-page bytes, upper-cased) to the current row's
  // field: a compact row's field by name in any letter case, an object row's
  // member named in lower case, else as given. Booleans give a boolean
  // literal, numbers a float literal, the rest a string literal of the cell
  // text (FormatCell without formatters).
  std::unique_ptr<TwdExpression> IdentifierValue(const std::string& identifier,
                                                 std::unique_ptr<TwdParameterList> parameters) const;

 private:
  const TthRowSource& Rows;
  std::string ExpressionText;
  std::unique_ptr<TwdPreparedExpression> Prepared;
  // Where a compact row's field was found for the last row: the names stay
  // the same for all rows of a grid, and each grid sets its expression.
  mutable std::vector<std::pair<std::string, size_t>> FieldPositions;
  TwdIdentifierFunction Identifiers = [this](const std::string& identifier,
                                             std::unique_ptr<TwdParameterList> parameters) {
    return IdentifierValue(identifier, std::move(parameters));
  };
};

// --- The reader ---------------------------------------------------------------

// The data set operations the reader needs: the report window forwards them
// to the engine's "Facade" members of the same names. Table, row and column
// indexes are the engine's; texts are Unicode.
class IthDataTarget {
 public:
  virtual ~IthDataTarget() = default;
  virtual void ClearDataSet() = 0;
  virtual void TemplateName(const std::string& value) = 0;
  virtual int32_t AddDataTable(const std::string& name) = 0;
  virtual int32_t AddDataColumn(int32_t table, const std::string& caption, int32_t kind) = 0;
  virtual int32_t AddDataRow(int32_t table) = 0;
  virtual void SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) = 0;
  virtual void SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) = 0;
  virtual void ClearDataTable(int32_t table) = 0;
};

// The target over an engine's dispatch object, through TtrReportFacade.
class TthFacadeDataTarget : public IthDataTarget {
 public:
  explicit TthFacadeDataTarget(tulka::com::ComPtr<tulka::com::IDispatch> engine);
  ~TthFacadeDataTarget() override;

  void ClearDataSet() override;
  void TemplateName(const std::string& value) override;
  int32_t AddDataTable(const std::string& name) override;
  int32_t AddDataColumn(int32_t table, const std::string& caption, int32_t kind) override;
  int32_t AddDataRow(int32_t table) override;
  void SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) override;
  void SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) override;
  void ClearDataTable(int32_t table) override;

 private:
  std::unique_ptr<TtrReportFacade> Facade;
};

// The data folder name of the process: set by a document's "dataDirName", kept
// for later loads until another document sets it; empty at first.
std::string DataFolderName();
void SetDataFolderName(const std::string& name);

// The debug file of a load at `when`: ModulePath, the data folder name (or
// "data") as a folder, and "yyyy_mm_dd-hh_nn_ss.txt" in local time. A data
// folder name that leads out of ModulePath (an absolute name, a ".." part)
// raises: the name comes from the document.
std::string DebugFileName(std::time_t when);

// Reads one report data document into the target: the master table "主表"
// with one row of header values, and a detail table for every grid, whose rows
// are embedded in the document or downloaded from its "detailDataUrl" (by
// POST when the grid has "detailParams", else by GET), with the pictures of
// image columns downloaded as well. A downloaded text is read as UTF-8 when
// the answer's charset (its content encoding, else the content type after its
// first "=") is "utf-8" in any letter case, else in the code page. Cells go
// through the column formatters (downloaded data only) and rows get their
// row-number texts.
//
// Settings of section "Report": "DebugLoadDataFromTulka3" (the document and
// the downloaded detail texts go to the debug file, also when the load then
// fails) and "MaxDataSizeMB" (the limit of a document and of each download,
// 256 unless set above 0).
class TthJsonDataReader : public TthRowSource {
 public:
  explicit TthJsonDataReader(IthDataTarget& target);
  ~TthJsonDataReader() override;
  TthJsonDataReader(const TthJsonDataReader&) = delete;
  TthJsonDataReader& operator=(const TthJsonDataReader&) = delete;

  // Loads one document; raises the first failure. What reached the target
  // before a failure stays there.
  void LoadFromText(std::string text);

  // The row being filled, for the row numbers.
  const std::vector<std::string>* FieldNames() const override;
  bool FieldValue(size_t index, TthValue& value) const override;
  const TthJsonObject* RowObject() const override;

 private:
  struct TGrid;
  void LoadMaster(const TthJsonObject& root);
  void LoadGrid(const TthJsonObject& grid);
  void Fill(int32_t table, const TthJsonObject& document, TGrid& grid, bool fullDataMode);
  void FillCompact(int32_t table, const TthJsonObject& items, TGrid& grid, const TthJsonObject& document,
                   bool fullDataMode);
  void FillObjects(int32_t table, const TthJsonList& items, TGrid& grid);
  // Full data mode: the table's columns anew, from the grid's detail fields
  // and the document's column expansion; returns their data field names.
  std::vector<std::string> BuildColumns(int32_t table, const TthJsonObject& document, TGrid& grid);
  std::unique_ptr<TtkHTTP> NewClient() const;
  void SetDetailHeaders(TtkHTTP& http) const;
  // The response body of the detail data: POST of `params` when given, else GET.
  std::string Download(const std::string& url, const TthValue* params, std::string& charset);
  std::string ImageBase64(const std::string& url);
  void WriteDebugFile(std::string_view text);

  IthDataTarget& Target;
  TthRowNumbering Numbering{*this};  // holds the grid's RowNumberExpression
  std::vector<std::string> FieldNameList;
  const TthJsonList* CurrentRowList = nullptr;
  const TthJsonObject* CurrentRowObject = nullptr;
  std::string Cookie;
  int64_t MaxDataSize = 0;
  bool Debug = false;       // "DebugLoadDataFromTulka3", read once per load
  std::string DetailText;  // the downloaded texts for the debug file
};
