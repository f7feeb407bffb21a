#include "host/thRowNumbering.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/printf.h>

#include "host/thDataFormatter.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"

namespace {

// The evaluator's texts are code-page bytes. The code page is a superset of
// ASCII, so the texts row numbers mostly consist of need no conversion.
bool IsAscii(std::string_view text) {
  unsigned char bits = 0;  // no early exit: short texts are read in one go
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}
std::string ToCodePage(std::string_view utf8) {
  return IsAscii(utf8) ? std::string(utf8) : tulka::text::toCodePage(utf8);
}

// Equal bytes, compared in place: field names are a few bytes long, far
// shorter than what a call of memcmp pays for.
bool SameBytes(const std::string& a, const std::string& b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

}  // namespace

// --- Row numbers -----------------------------------------------------------------

void TthRowNumbering::SetExpression(std::string_view expression) {
  ExpressionText = expression;
  Places.clear();
  Prepared = expression.empty() ? nullptr : std::make_unique<TwdPreparedExpression>(ToCodePage(expression));
}

std::string TthRowNumbering::RowNumberText(int rowIndex) {
  char digits[24];
  std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, int64_t{rowIndex} + 1).ptr - digits);
  if (!Prepared) return std::string(number);
  try {
    const TwdExpression* e = Prepared->Bind(number, Identifiers);
    if (!e) return std::string(number);
    std::string text;
    e->AppendString(text);
    if (!IsAscii(text)) text = tulka::text::fromCodePage(text);
    return text;
  } catch (const std::exception& failure) {
    RaiseFmt("第 %s 行行号表达式“%s”计算失败，%s", number, ExpressionText, ExceptionMessage(failure));
  }
}

bool TthRowNumbering::TFieldPlace::Holds(const std::vector<std::string>& names, uint64_t version) const {
  if (version != 0 && version == Version) return true;
  size_t count = Position == std::string::npos ? Names.size() : Position + 1;
  if (names.size() < count || (Position == std::string::npos && names.size() != count)) return false;
  for (size_t i = 0; i < count; ++i)
    if (!SameBytes(names[i], Names[i])) return false;
  return true;
}

TthRowNumbering::TFieldPlace& TthRowNumbering::PlaceOf(const std::string& identifier) const {
  for (TFieldPlace& place : Places)
    if (SameBytes(place.Identifier, identifier)) return place;
  TFieldPlace& place = Places.emplace_back();
  place.Identifier = identifier;
  // Most field names are ASCII: no conversion.
  place.Name = IsAscii(identifier) ? identifier : tulka::text::fromCodePage(identifier);
  place.Position = std::string::npos;
  return place;
}

std::unique_ptr<TwdExpression> TthRowNumbering::IdentifierValue(const std::string& identifier,
                                                                std::unique_ptr<TwdParameterList> parameters) const {
  TFieldPlace& place = PlaceOf(identifier);
  const std::string& name = place.Name;
  if (parameters) throw EExpression(fmt::sprintf("字段名“%s”后面不能跟参数", name));
  TthValue value;
  bool found = false;
  if (const std::vector<std::string>* names = Rows.FieldNames()) {
    uint64_t version = Rows.FieldNamesVersion();
    if (!place.Holds(*names, version)) {
      // The first field of that name in any letter case.
      auto at = std::find_if(names->begin(), names->end(),
                             [&](const std::string& known) { return tulka::text::equalsIgnoreCase(known, name); });
      place.Position = at == names->end() ? std::string::npos : static_cast<size_t>(at - names->begin());
      place.Names.assign(names->begin(), at == names->end() ? at : at + 1);
    }
    place.Version = version;
    if (place.Position != std::string::npos) {
      found = true;
      if (!Rows.FieldValue(place.Position, value)) value = TthValue();  // the row is too short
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
