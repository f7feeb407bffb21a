#include "host/thRowNumbering.h"

#include <algorithm>

#include <fmt/printf.h>

#include "host/thDataFormatter.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"

namespace {

// The evaluator's texts are code-page bytes. The code page is a superset of
// ASCII, so the texts row numbers mostly consist of need no conversion.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
std::string ToCodePage(std::string_view utf8) {
  return IsAscii(utf8) ? std::string(utf8) : tulka::text::toCodePage(utf8);
}
std::string FromCodePage(std::string bytes) {
  if (IsAscii(bytes)) return bytes;  // moved, not copied
  return tulka::text::fromCodePage(bytes);
}

}  // namespace

// --- Row numbers -----------------------------------------------------------------

void TthRowNumbering::SetExpression(std::string_view expression) {
  ExpressionText = expression;
  FieldPositions.clear();
  Prepared = expression.empty() ? nullptr : std::make_unique<TwdPreparedExpression>(ToCodePage(expression));
}

std::string TthRowNumbering::RowNumberText(int rowIndex) {
  std::string number = std::to_string(static_cast<int64_t>(rowIndex) + 1);
  if (!Prepared) return number;
  try {
    const TwdExpression* e = Prepared->Bind(number, Identifiers);
    return e ? FromCodePage(e->AsString()) : number;
  } catch (const std::exception& failure) {
    RaiseFmt("第 %s 行行号表达式“%s”计算失败，%s", number, ExpressionText, ExceptionMessage(failure));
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
    size_t at = names->size();
    for (const auto& [known, position] : FieldPositions)
      if (known == identifier) at = position;
    if (at == names->size()) {
      for (size_t i = 0; i < names->size() && at == names->size(); ++i)
        if (tulka::text::equalsIgnoreCase((*names)[i], name)) at = i;
      if (at < names->size()) FieldPositions.emplace_back(identifier, at);
    }
    if (at < names->size()) {
      found = true;
      if (!Rows.FieldValue(at, value)) value = TthValue();  // the row is too short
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

