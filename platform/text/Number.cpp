#include "Number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/CodePage.h"

namespace tulka::text {

namespace {

// The value rounded to 15 significant digits: its sign, the digits and the
// decimal exponent of the first digit (d.dddddddddddddd times ten to it).
struct Decimal15 {
  bool negative = false;
  std::string digits;  // exactly 15
  int exponent = 0;
};

Decimal15 decimal15(double value) {
  // Independent of the locale: to_chars writes "d.dddddddddddddde[+-]xx".
  char buf[40];
  // The shortest text that reads back as the value is far cheaper to make.
  // When it has at most 15 digits it is also the value rounded to 15 digits:
  // the two differ by at most half a unit in the value's last binary place,
  // far less than half a unit in the 15th decimal digit.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  int shortest = 0;
  for (const char* p = buf; p < res.ptr && *p != 'e'; ++p) shortest += *p >= '0' && *p <= '9';
  if (shortest > 15 || !std::isnormal(value))  // a subnormal value has few binary places
    res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
  Decimal15 d;
  const char* p = buf;
  d.negative = *p == '-';
  if (d.negative) ++p;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits += *p;
  // "e", the sign, two or more digits.
  for (const char* q = p + 2; q < res.ptr; ++q) d.exponent = d.exponent * 10 + (*q - '0');
  if (p[1] == '-') d.exponent = -d.exponent;
  d.digits.resize(15, '0');
  return d;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The words the platform writes for values that are not finite.
const char* nonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value > 0 ? "INF" : "-INF";
}

}  // namespace

std::string formatGeneral(double value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (value == 0) return "0";
  // Whole numbers of up to 15 digits are their own shortest text; most cell
  // values and row data are such, and this skips the digit rounding.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, res.ptr);
  }
  // A short decimal (568.85, 0.13): the fewest decimals k whose integer
  // value * 10^k divided back gives the value itself. That decimal reads back
  // as the value and has at most 15 digits, so it is the value rounded to 15
  // digits as well; it saves the digit conversion for most cell values.
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e15) {
    static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    for (int k = 1; k <= 15; ++k) {
      double scaled = std::nearbyint(magnitude * powers[k]);
      if (scaled >= 1e15) break;
      if (scaled / powers[k] != magnitude) continue;
      char whole[24];
      char* end = std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(scaled)).ptr;
      int length = static_cast<int>(end - whole);
      char out[48];
      char* p = out;
      if (value < 0) *p++ = '-';
      if (length <= k) {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, k - length, '0');
        p = std::copy(whole, end, p);
      } else {
        p = std::copy(whole, end - k, p);
        *p++ = '.';
        p = std::copy(end - k, end, p);
      }
      while (p[-1] == '0') --p;  // the fewest decimals leave none, but be sure
      if (p[-1] == '.') --p;
      return std::string(out, p);
    }
  }

  Decimal15 d = decimal15(value);
  const char* digits = d.digits.data();
  size_t count = d.digits.size();
  while (count > 1 && digits[count - 1] == '0') --count;
  int exponent = d.exponent;

  // Cells are written by the million: the text is built in place.
  char out[48];
  char* p = out;
  if (d.negative) *p++ = '-';
  if (exponent < 15 && exponent >= -5) {
    if (exponent < 0) {
      *p++ = '0';
      *p++ = '.';
      p = std::fill_n(p, -exponent - 1, '0');
      p = std::copy_n(digits, count, p);
    } else {
      size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (count <= intDigits) {
        p = std::copy_n(digits, count, p);
        p = std::fill_n(p, intDigits - count, '0');
      } else {
        p = std::copy_n(digits, intDigits, p);
        *p++ = '.';
        p = std::copy_n(digits + intDigits, count - intDigits, p);
      }
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, count - 1, p);
    }
    *p++ = 'E';
    p = std::to_chars(p, out + sizeof out, exponent).ptr;
  }
  return std::string(out, p);
}

bool isGeneralText(std::string_view t) {
  // -?(0|[1-9][0-9]*)(.[0-9]*[1-9])? of at most 15 significant digits and,
  // below 1, at most four zeros behind the point: the one decimal of that
  // many digits that reads as its value, which the general text writes.
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i == n) return false;
  size_t significant = 0;
  bool zero = t[i] == '0';
  if (zero) {
    ++i;
  } else {
    if (!isDigit(t[i])) return false;
    while (i < n && isDigit(t[i])) ++i, ++significant;
  }
  if (i == n) return significant <= 15 && !(zero && t[0] == '-');  // "-0" is "0"
  if (t[i] != '.') return false;
  ++i;
  if (zero) {
    size_t zeros = 0;
    while (i < n && t[i] == '0') ++i, ++zeros;
    if (zeros > 4) return false;
  }
  size_t from = i;
  while (i < n && isDigit(t[i])) ++i, ++significant;
  return i == n && i > from && t[n - 1] != '0' && significant <= 15;
}

std::string formatScientific(double value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  Decimal15 d = value == 0 ? Decimal15{false, std::string(15, '0'), 0} : decimal15(value);
  std::string exponent = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (exponent.size() < 3) exponent.insert(0, 3 - exponent.size(), '0');
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1) + "." + d.digits.substr(1) + "E" + (d.exponent < 0 ? "-" : "+") + exponent;
  return out;
}

std::optional<double> parseFloat(std::string_view text) {
  std::string t(trim(text));
  if (t.empty()) return std::nullopt;
  // Only plain decimal forms: no hexadecimal floats, no "inf" or "nan" words.
  for (char c : t) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  }
  const char* b = t.c_str();
  const char* e = b + t.size();
  if (*b == '+') ++b;
  double v = 0;
  auto res = std::from_chars(b, e, v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

}  // namespace tulka::text
