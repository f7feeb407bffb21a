// Report data of the host: the JSON values of report data documents, the
// column formatters that turn cell values into cell texts, and the row numbers
// of detail tables, computed from the grid's row-number expression.
//
// The JSON library stays behind TthValue and TthJsonObject: the reader hands
// values over in that form. Texts are UTF-8 here; the expression evaluator
// works in code-page bytes and the conversion happens inside this unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/trExpressions.h"
#include "lib/tkClasses.h"

class TthJsonObject;

// One JSON value. Texts are views into the document, valid while it is.
struct TthValue {
  enum class TKind { Null, Boolean, Number, Text, List, Object };
  TKind Kind = TKind::Null;
  bool Boolean = false;
  double Number = 0;                            // every JSON number, whole or not
  std::string_view Text;                        // Text: the text; List and Object: their JSON text
  std::shared_ptr<const TthJsonObject> Object;  // Object: its members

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
  TwdIdentifierFunction Identifiers = [this](const std::string& identifier,
                                             std::unique_ptr<TwdParameterList> parameters) {
    return IdentifierValue(identifier, std::move(parameters));
  };
};
