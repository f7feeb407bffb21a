#include "host/thDataFormatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "lib/tkUtils.h"
#include "platform/com/Variant.h"
#include "platform/text/Number.h"

namespace {

// VarToFloatDef of a JSON value: lists and objects are no numbers.
double FloatOf(const TthValue& value) {
  using tulka::com::Variant;
  switch (value.Kind) {
    case TthValue::TKind::Null: return VarToFloatDef(Variant::null(), 0);
    case TthValue::TKind::Boolean: return VarToFloatDef(Variant(value.Boolean), 0);
    case TthValue::TKind::Number: return value.Number;  // as VarToFloatDef gives it
    case TthValue::TKind::Text: return VarToFloatDef(Variant(std::string(value.Text)), 0);
    default: RaiseFmt("值“%s”不能转为Float类型", ValueText(value));
  }
}

// RoundToDigit(-digits, x), skipped where x has no digits that far behind the
// point: from 2^53 on the scaled value is whole already, and the rounding
// helper's 64-bit integer would overflow further up.
double RoundedTo(int32_t digits, double x) {
  double scale = PowerOfTen(digits);
  double scaled = x * scale;
  double magnitude = std::fabs(scaled);
  if (!(magnitude < 9007199254740992.0)) return std::isnan(x) ? RoundToDigit(-digits, x) : x;
  // The rounding helper's halves away from zero, written out for the cells'
  // sake: below 2^53 the whole part is the truncation, no call for floor.
  // A negative value that rounds to zero gives 0, not -0, as the helper's.
  auto whole = static_cast<int64_t>(magnitude);
  int64_t rounded = whole + (magnitude - static_cast<double>(whole) >= 0.5 ? 1 : 0);
  return static_cast<double>(scaled < 0 ? -rounded : rounded) / scale;
}

// The platform's fixed notation shows at most 18 decimals.
const int32_t kMaxFixedDecimals = 18;

// "%0.*f" of x. When x * 10^decimals is an integer n of at most 51 bits that
// divides back to x, x is within half a unit of its last binary place of
// n / 10^decimals, which is less than half a unit of the last decimal: the
// text is n's digits with the point put in. Rounded cell values are such.
// nearbyint of x >= 0 in the default rounding mode, without the library
// call it costs on the base instruction set: below 2^52, x + 2^52 lies where
// the doubles are the whole numbers, so the addition rounds x to the nearest
// one, halves to even, and taking 2^52 away again is exact.
double NearestWhole(double x) {
  const double big = 4503599627370496.0;
  return x < big ? (x + big) - big : std::nearbyint(x);
}

std::string FixedText(double x, int32_t decimals) {
  double magnitude = std::fabs(x);
  double scale = PowerOfTen(decimals);
  double scaled = NearestWhole(magnitude * scale);
  char text[64];
  if (scaled < 2251799813685248.0 && scaled / scale == magnitude) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(scaled)).ptr;
    int length = static_cast<int>(end - digits);
    char* p = text;
    if (std::signbit(x)) *p++ = '-';
    if (length <= decimals) {
      *p++ = '0';
      *p++ = '.';
      p = std::fill_n(p, decimals - length, '0');
      p = std::copy(digits, end, p);
    } else {
      p = std::copy(digits, end - decimals, p);
      *p++ = '.';
      p = std::copy(end - decimals, end, p);
    }
    return std::string(text, p);
  }
  // Exactly rounded, as "%0.*f" is.
  return std::string(text, std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, decimals).ptr);
}

int32_t Int32Of(double number) {
  if (!(number > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(number < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(number);
}

// "d.dddE-n" written out as "0.000ddd"; every other text unchanged.
std::string ExpandNegativeExponent(std::string text) {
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

// A number's JSON text read as a plain decimal: -?(0|[1-9][0-9]*)(.[0-9]+)?.
struct TDecimal {
  size_t WholeEnd = 0;      // where the whole part ends
  size_t Whole = 0;         // its digits
  size_t FractionFrom = 0;  // the first digit behind the point
  size_t Fraction = 0;      // digits behind the point, trailing zeros left out
  size_t Significant = 0;   // from the first digit that is not 0 on, trailing zeros left out
  size_t LeadingZeros = 0;  // behind the point, of a whole part 0
};

bool ReadDecimal(std::string_view token, TDecimal& d) {
  size_t i = 0, n = token.size();
  if (i < n && token[i] == '-') ++i;
  size_t from = i;
  while (i < n && token[i] >= '0' && token[i] <= '9') ++i;
  d.Whole = i - from;
  d.WholeEnd = i;
  if (d.Whole == 0 || (d.Whole > 1 && token[from] == '0')) return false;
  d.FractionFrom = i;
  d.Fraction = 0;
  if (i < n) {
    if (token[i] != '.') return false;
    d.FractionFrom = ++i;
    while (i < n && token[i] >= '0' && token[i] <= '9') ++i;
    if (i != n || i == d.FractionFrom) return false;
    d.Fraction = i - d.FractionFrom;
    while (d.Fraction > 0 && token[d.FractionFrom + d.Fraction - 1] == '0') --d.Fraction;
  }
  size_t zeros = 0;
  if (token[from] == '0') {
    d.Whole = 0;
    while (zeros < d.Fraction && token[d.FractionFrom + zeros] == '0') ++zeros;
  }
  d.Significant = d.Whole + d.Fraction - zeros;
  d.LeadingZeros = zeros;
  return true;
}

}  // namespace

bool PlainCellText(const TthValue& value, std::string_view& text) {
  switch (value.Kind) {
    case TthValue::TKind::Null: text = {}; return true;
    case TthValue::TKind::Boolean: text = value.Boolean ? "√" : "×"; return true;
    case TthValue::TKind::Number:
      if (!tulka::text::isGeneralText(value.Text)) return false;
      text = value.Text;
      return true;
    case TthValue::TKind::Text: text = value.Text; return true;
    default: return false;
  }
}

// --- Formatters ----------------------------------------------------------------

std::unique_ptr<TthDataFormatter> TthReplaceTextFormatter::Clone() const {
  return std::make_unique<TthReplaceTextFormatter>(Text);
}

std::string TthNumberFormatter::Format(const TthValue& value) const {
  // Most cells' numbers need no rounding: their text comes from the
  // document's as it would from the value. That holds for a plain decimal
  // of no more places than are kept, whose digits (padded to the places
  // shown) are at most 15, so that rounding and writing the value give those
  // digits back, and which lies far from the scientific form's start above
  // and from what counts as zero below.
  TDecimal d;
  if (value.Kind == TthValue::TKind::Number && ReadDecimal(value.Text, d) && d.Significant > 0 && d.Whole <= 12 &&
      d.LeadingZeros <= 4) {
    if (DecimalDigits > 0) {
      auto places = static_cast<size_t>(DecimalDigits);
      if (DecimalDigits <= kMaxFixedDecimals && d.Fraction <= places && d.Significant + (places - d.Fraction) <= 15) {
        char text[48];  // a sign, 12 whole digits, the point, at most 18 places
        char* p = std::copy_n(value.Text.data(), d.WholeEnd, text);
        *p++ = '.';
        p = std::copy_n(value.Text.data() + d.FractionFrom, d.Fraction, p);
        p = std::fill_n(p, places - d.Fraction, '0');
        return std::string(text, p);
      }
    } else if (tulka::text::isGeneralText(value.Text)) {
      size_t places = DecimalScale > 0 ? static_cast<size_t>(DecimalScale) : d.Fraction;
      if (d.Fraction <= places && d.Significant + (places - d.Fraction) <= 15) return std::string(value.Text);
    }
  }
  double x = FloatOf(value);
  if (IsZero(x)) return ValueText(value);
  if (x >= 9999999999999.0 || x <= -9999999999999.0) return tulka::text::formatScientific(x);
  if (DecimalDigits > 0)
    x = RoundedTo(DecimalDigits, x);
  else if (DecimalScale > 0)
    x = RoundedTo(DecimalScale, x);
  if (DecimalDigits > 0) return FixedText(x, std::min(DecimalDigits, kMaxFixedDecimals));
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
  if (std::string_view plain; PlainCellText(value, plain)) return std::string(plain);
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return value.Boolean ? "√" : "×";
    case TthValue::TKind::Number: return ExpandNegativeExponent(tulka::text::formatGeneral(value.Number));
    default: return ValueText(value);
  }
}

