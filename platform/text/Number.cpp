#include "Number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/CodePage.h"

namespace tulka::text {

std::string formatGeneral(double value) {
  if (value == 0 || !std::isfinite(value)) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    return "0";
  }
  // d.dddddddddddddde[+-]xx: 15 significant digits, independent of the locale.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
  *res.ptr = '\0';
  const char* p = buf;
  bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent < 15 && exponent >= -5) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
      }
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  }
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
