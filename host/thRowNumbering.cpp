#include "host/thRowNumbering.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/printf.h>

#include "host/thDataFormatter.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"

namespace tulka::host {

namespace {

// The evaluator's texts are code-page bytes. The code page is a superset of
// ASCII, so the texts row numbers mostly consist of need no conversion.
bool isAscii(std::string_view text) {
  unsigned char bits = 0;  // no early exit: short texts are read in one go
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}
std::string toCodePage(std::string_view utf8) {
  return isAscii(utf8) ? std::string(utf8) : tulka::text::toCodePage(utf8);
}

// Equal bytes, compared in place: field names are a few bytes long, far
// shorter than what a call of memcmp pays for.
bool sameBytes(const std::string& a, const std::string& b) {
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

void RowNumbering::setExpression(std::string_view expression) {
  expressionText_ = expression;
  places_.clear();
  prepared_ = expression.empty() ? nullptr : std::make_unique<TwdPreparedExpression>(toCodePage(expression));
}

std::string RowNumbering::RowNumberText(int rowIndex) {
  char digits[24];
  std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, int64_t{rowIndex} + 1).ptr - digits);
  if (!prepared_) return std::string(number);
  try {
    const TwdExpression* e = prepared_->Bind(number, identifiers_);
    if (!e) return std::string(number);
    std::string text;
    e->AppendString(text);
    if (!isAscii(text)) text = tulka::text::fromCodePage(text);
    return text;
  } catch (const std::exception& failure) {
    RaiseFmt("第 %s 行行号表达式“%s”计算失败，%s", number, expressionText_, ExceptionMessage(failure));
  }
}

bool RowNumbering::FieldPlace::holds(const std::vector<std::string>& rowNames, uint64_t rowVersion) const {
  if (rowVersion != 0 && rowVersion == version) return true;
  size_t count = position == std::string::npos ? names.size() : position + 1;
  if (rowNames.size() < count || (position == std::string::npos && rowNames.size() != count)) return false;
  for (size_t i = 0; i < count; ++i)
    if (!sameBytes(rowNames[i], names[i])) return false;
  return true;
}

RowNumbering::FieldPlace& RowNumbering::placeOf(const std::string& identifier) const {
  for (FieldPlace& place : places_)
    if (sameBytes(place.identifier, identifier)) return place;
  FieldPlace& place = places_.emplace_back();
  place.identifier = identifier;
  // Most field names are ASCII: no conversion.
  place.name = isAscii(identifier) ? identifier : tulka::text::fromCodePage(identifier);
  place.position = std::string::npos;
  return place;
}

std::unique_ptr<TwdExpression> RowNumbering::IdentifierValue(const std::string& identifier,
                                                                std::unique_ptr<TwdParameterList> parameters) const {
  FieldPlace& place = placeOf(identifier);
  const std::string& name = place.name;
  if (parameters) throw EExpression(fmt::sprintf("字段名“%s”后面不能跟参数", name));
  TthValue value;
  bool found = false;
  if (const std::vector<std::string>* names = rows_.fieldNames()) {
    uint64_t version = rows_.fieldNamesVersion();
    if (!place.holds(*names, version)) {
      // The first field of that name in any letter case.
      auto at = std::find_if(names->begin(), names->end(),
                             [&](const std::string& known) { return tulka::text::equalsIgnoreCase(known, name); });
      place.position = at == names->end() ? std::string::npos : static_cast<size_t>(at - names->begin());
      place.names.assign(names->begin(), at == names->end() ? at : at + 1);
    }
    place.version = version;
    if (place.position != std::string::npos) {
      found = true;
      if (!rows_.fieldValue(place.position, value)) value = TthValue();  // the row is too short
    }
  } else if (const TthJsonObject* row = rows_.rowObject()) {
    found = row->Member(tulka::text::asciiLower(name), value) || row->Member(name, value);
  }
  if (!found) throw EExpression(fmt::sprintf("不能使用不存在的字段“%s”", name));
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return std::make_unique<TwdBooleanLiteral>(value.Boolean);
    case TthValue::TKind::Number: return std::make_unique<TwdFloatLiteral>(value.Number);
    default: return std::make_unique<TwdStringLiteral>(toCodePage(FormatCell(value, nullptr, 0)));
  }
}

}  // namespace tulka::host
