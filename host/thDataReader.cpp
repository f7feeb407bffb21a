#include "thDataReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/printf.h>

#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

namespace {

// The evaluator's texts are code-page bytes. The code page is a superset of
// ASCII, so the texts row numbers mostly consist of need no conversion.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
std::string ToCodePage(std::string_view utf8) {
  return IsAscii(utf8) ? std::string(utf8) : tulka::text::toCodePage(utf8);
}
std::string FromCodePage(std::string bytes) { return IsAscii(bytes) ? bytes : tulka::text::fromCodePage(bytes); }

// VarToFloatDef of a JSON value: lists and objects are no numbers.
double FloatOf(const TthValue& value) {
  using tulka::com::Variant;
  switch (value.Kind) {
    case TthValue::TKind::Null: return VarToFloatDef(Variant::null(), 0);
    case TthValue::TKind::Boolean: return VarToFloatDef(Variant(value.Boolean), 0);
    case TthValue::TKind::Number: return VarToFloatDef(Variant(value.Number), 0);
    case TthValue::TKind::Text: return VarToFloatDef(Variant(std::string(value.Text)), 0);
    default: RaiseFmt("值“%s”不能转为Float类型", ValueText(value));
  }
}

// RoundToDigit(-digits, x), skipped where x has no digits that far behind the
// point: from 2^53 on the scaled value is whole already, and the rounding
// helper's 64-bit integer would overflow further up.
double RoundedTo(int32_t digits, double x) {
  if (std::fabs(x) * std::pow(10.0, digits) >= 9007199254740992.0) return x;
  return RoundToDigit(-digits, x);
}

// The platform's fixed notation shows at most 18 decimals.
const int32_t kMaxFixedDecimals = 18;

int32_t Int32Of(double number) {
  if (!(number > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(number < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(number);
}

// "d.dddE-n" written out as "0.000ddd"; every other text unchanged.
std::string ExpandNegativeExponent(const std::string& text) {
  size_t e = text.find('E');
  if (e == std::string::npos || e + 1 >= text.size() || text[e + 1] != '-') return text;
  int zeros = std::atoi(text.c_str() + e + 2) - 1;
  std::string sign, digits;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] == '-')
      sign = "-";
    else if (text[i] != '.')
      digits += text[i];
  }
  return sign + "0." + std::string(static_cast<size_t>(std::max(zeros, 0)), '0') + digits;
}

}  // namespace

TthValue TthValue::OfBoolean(bool value) {
  TthValue v;
  v.Kind = TKind::Boolean;
  v.Boolean = value;
  return v;
}

TthValue TthValue::OfNumber(double value) {
  TthValue v;
  v.Kind = TKind::Number;
  v.Number = value;
  return v;
}

TthValue TthValue::OfText(std::string_view value) {
  TthValue v;
  v.Kind = TKind::Text;
  v.Text = value;
  return v;
}

const char* JsonTypeName(TthValue::TKind kind) {
  static const char* const names[] = {"jsNull", "jsBoolean", "jsNumber", "jsString", "jsList", "jsObject"};
  return names[static_cast<int>(kind)];
}

std::string ValueText(const TthValue& value) {
  switch (value.Kind) {
    case TthValue::TKind::Null: return {};
    case TthValue::TKind::Boolean: return value.Boolean ? "True" : "False";
    case TthValue::TKind::Number: return tulka::text::formatGeneral(value.Number);
    default: return std::string(value.Text);
  }
}

bool TypedMember(const TthJsonObject& object, std::string_view name, TthValue::TKind kind, bool required,
                 TthValue& value) {
  if (!object.Member(name, value)) {
    if (required) RaiseFmt("数据中没有“%s”", name);
    return false;
  }
  if (value.Kind != kind)
    RaiseFmt("数据字段“%s”的类型应该是“%s”，而现在是“%s”", name, JsonTypeName(kind), JsonTypeName(value.Kind));
  return true;
}

std::string_view TextMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  return TypedMember(object, name, TthValue::TKind::Text, false, value) ? value.Text : std::string_view();
}

double NumberMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  return TypedMember(object, name, TthValue::TKind::Number, false, value) ? value.Number : -1;
}

std::shared_ptr<const TthJsonObject> ObjectMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  TypedMember(object, name, TthValue::TKind::Object, true, value);
  return value.Object;
}

// --- Formatters ----------------------------------------------------------------

std::unique_ptr<TthDataFormatter> TthReplaceTextFormatter::Clone() const {
  return std::make_unique<TthReplaceTextFormatter>(Text);
}

std::string TthNumberFormatter::Format(const TthValue& value) const {
  double x = FloatOf(value);
  if (IsZero(x)) return ValueText(value);
  if (x >= 9999999999999.0 || x <= -9999999999999.0) return tulka::text::formatScientific(x);
  if (DecimalDigits > 0)
    x = RoundedTo(DecimalDigits, x);
  else if (DecimalScale > 0)
    x = RoundedTo(DecimalScale, x);
  if (DecimalDigits > 0) return fmt::sprintf("%0.*f", std::min(DecimalDigits, kMaxFixedDecimals), x);
  return tulka::text::formatGeneral(x);
}

std::unique_ptr<TthDataFormatter> TthNumberFormatter::Clone() const {
  return std::make_unique<TthNumberFormatter>(DecimalDigits, DecimalScale);
}

std::string TthPercentFormatter::Format(const TthValue& value) const {
  std::string text = TthNumberFormatter::Format(value);
  return text.empty() ? text : text + "%";
}

std::unique_ptr<TthDataFormatter> TthPercentFormatter::Clone() const {
  return std::make_unique<TthPercentFormatter>(DecimalDigits, DecimalScale);
}

std::string TthEnumFormatter::Format(const TthValue& value) const {
  std::string key = ValueText(value);
  TthValue item;
  if (ItemData && ItemData->Member(key, item)) return ValueText(item);
  return key;
}

std::unique_ptr<TthDataFormatter> TthEnumFormatter::Clone() const {
  return std::make_unique<TthEnumFormatter>(ItemData);
}

std::unique_ptr<TthDataFormatter> FormatterForField(const TthJsonObject& field) {
  std::string_view replaceText = TextMember(field, "replaceText");
  if (!replaceText.empty()) return std::make_unique<TthReplaceTextFormatter>(std::string(replaceText));
  std::string_view columnType = TextMember(field, "columnType");
  if (columnType == "Number" || columnType == "Percent") {
    int32_t digits = Int32Of(NumberMember(field, "decimalDigits"));
    int32_t scale = Int32Of(NumberMember(field, "decimalScale"));
    if (columnType == "Number") return std::make_unique<TthNumberFormatter>(digits, scale);
    return std::make_unique<TthPercentFormatter>(digits, scale);
  }
  if (columnType == "DropDown") return std::make_unique<TthEnumFormatter>(ObjectMember(field, "itemData"));
  return nullptr;
}

std::string FormatCell(const TthValue& value, const TtkObjectList* formatters, int index) {
  if (formatters && index >= 0 && index < formatters->Count())
    if (auto* formatter = dynamic_cast<const TthDataFormatter*>(formatters->Items(index)))
      return formatter->Format(value);
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return value.Boolean ? "√" : "×";
    case TthValue::TKind::Number: return ExpandNegativeExponent(tulka::text::formatGeneral(value.Number));
    default: return ValueText(value);
  }
}

// --- Row numbers -----------------------------------------------------------------

void TthRowNumbering::SetExpression(std::string_view expression) {
  ExpressionText = expression;
  Prepared = expression.empty() ? nullptr : std::make_unique<TwdPreparedExpression>(ToCodePage(expression));
}

std::string TthRowNumbering::RowNumberText(int rowIndex) {
  std::string number = std::to_string(static_cast<int64_t>(rowIndex) + 1);
  if (!Prepared) return number;
  try {
    const TwdExpression* e = Prepared->Bind(number, Identifiers);
    return e ? FromCodePage(e->AsString()) : number;
  } catch (const std::exception& failure) {
    RaiseFmt("第 %s 行行号表达式“%s”计算失败，%s", number, ExpressionText, failure.what());
  }
}

std::unique_ptr<TwdExpression> TthRowNumbering::IdentifierValue(const std::string& identifier,
                                                                std::unique_ptr<TwdParameterList> parameters) const {
  std::string converted;
  std::string_view name = identifier;  // most field names are ASCII: no conversion
  if (!IsAscii(identifier)) name = converted = tulka::text::fromCodePage(identifier);
  if (parameters) throw EExpression(fmt::sprintf("字段名“%s”后面不能跟参数", name));
  TthValue value;
  bool found = false;
  if (const std::vector<std::string>* names = Rows.FieldNames()) {
    for (size_t i = 0; i < names->size() && !found; ++i) {
      if (!tulka::text::equalsIgnoreCase((*names)[i], name)) continue;
      found = true;
      if (!Rows.FieldValue(i, value)) value = TthValue();  // the row is too short
    }
  } else if (const TthJsonObject* row = Rows.RowObject()) {
    found = row->Member(tulka::text::asciiLower(name), value) || row->Member(name, value);
  }
  if (!found) throw EExpression(fmt::sprintf("不能使用不存在的字段“%s”", name));
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return std::make_unique<TwdBooleanLiteral>(value.Boolean);
    case TthValue::TKind::Number: return std::make_unique<TwdFloatLiteral>(value.Number);
    default: return std::make_unique<TwdStringLiteral>(ToCodePage(FormatCell(value, nullptr, 0)));
  }
}
