#include "platform/text/Number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

using namespace tulka::text;

// Each switch point of the general text on both sides, rounding into the next
// decade, trailing zeros and the extremes of the double range.
TEST(Number, GeneralTextAtItsBoundaries) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1234.5678, "-1234.5678"},
      {0.1 + 0.2, "0.3"},  // 15 digits hide the binary noise
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {3.141592653589793, "3.14159265358979"},
      {999999999999999.0, "999999999999999"},  // 15 integer digits: fixed
      {999999999999999.4, "999999999999999"},
      {999999999999999.5, "1E15"},  // rounds into the 16th integer digit
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1e20, "1E20"},
      {100000000000000.0, "100000000000000"},
      {9999999999999.0, "9999999999999"},
      {0.00001, "0.00001"},  // the smallest magnitude written fixed
      {0.000015, "0.000015"},
      {0.0000099999, "9.9999E-6"},
      {0.00000999999999999999999, "0.00001"},  // rounds up to the switch point
      {1.5e-7, "1.5E-7"},
      {-2e-6, "-2E-6"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatGeneral(c.value), c.text) << c.value;
}

TEST(Number, ScientificTextHasFifteenDigitsAndThreeExponentDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {9999999999999.0, "9.99999999999900E+012"},
      {-9999999999999.0, "-9.99999999999900E+012"},
      {1e20, "1.00000000000000E+020"},
      {123456789012345678.0, "1.23456789012346E+017"},
      {0.00125, "1.25000000000000E-003"},
      {1.7976931348623157e308, "1.79769313486232E+308"},
      {0, "0.00000000000000E+000"},
      {999999999999999.5, "1.00000000000000E+015"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatScientific(c.value), c.text) << c.value;
}

// The 15 digits come from the shortest text when it has at most 15 digits:
// across the whole double range they must be those of a correctly rounded
// 15-digit conversion.
TEST(Number, FifteenDigitsAgreeWithCorrectRoundingEverywhere) {
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double value;
    // Random bit patterns over all exponents, subnormal ones, and short
    // decimals as cells hold them.
    if (i % 3) {
      uint64_t pattern = i % 3 == 1 ? bits : bits & 0x800FFFFFFFFFFFFFu;
      std::memcpy(&value, &pattern, sizeof value);
    } else {
      value = static_cast<double>(bits % 100000000) / std::pow(10.0, static_cast<int>(bits >> 60));
    }
    if (!std::isfinite(value) || value == 0) continue;
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.14E", value);
    std::string text = expected;
    size_t e = text.find('E');
    int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    text = text.substr(0, e + 1) + (exponent < 0 ? "-" : "+") + digits;
    ASSERT_EQ(formatScientific(value), text) << std::hexfloat << value;
  }
}

// The general text against one made from a correctly rounded 15-digit
// conversion, for short decimals as cells hold them and for any doubles.
TEST(Number, GeneralTextAgreesWithCorrectRounding) {
  auto reference = [](double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string text = buf, digits;
    size_t e = text.find('e');
    for (size_t i = 0; i < e; ++i)
      if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = value < 0 ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
      out += digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "E" + std::to_string(exponent);
    } else if (exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
      out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
  };
  uint64_t bits = 0x243F6A8885A308D3u;
  for (int i = 0; i < 300000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double value;
    if (i % 3 == 0) {
      std::memcpy(&value, &bits, sizeof value);
    } else {
      // Up to 15 digits with up to 15 decimals, either sign.
      double whole = static_cast<double>(bits % 1000000000000000u >> (bits >> 59));
      value = (bits & 1 ? -whole : whole) / std::pow(10.0, static_cast<int>((bits >> 40) % 16));
    }
    if (!std::isfinite(value) || value == 0) continue;
    ASSERT_EQ(formatGeneral(value), reference(value)) << std::hexfloat << value;
  }
}

TEST(Number, TextsThatAreTheirGeneralTextAlready) {
  // A number text taken as it is must be the general text of its value.
  struct Case {
    const char* text;
    bool general;
  } cases[] = {
      {"0", true},          {"12", true},        {"-12", true},        {"568.85", true},   {"0.13", true},
      {"-0.5", true},       {"0.00001", true},   {"12.05", true},      {"999999999999999", true},
      {"12345678901234.5", true},               {"0.123456789012345", true},
      {"-0", false},        {"0.000001", false}, {"1.50", false},      {"1.0", false},     {"01", false},
      {"1e3", false},       {"1E20", false},     {"1000000000000000", false},            {"0.1234567890123456", false},
      {"1.", false},        {".5", false},       {"-", false},         {"", false},        {"+1", false},
      {"12 ", false},       {"1234567890123456", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tulka::text::isGeneralText(c.text), c.general);
    if (c.general) {
      EXPECT_EQ(tulka::text::formatGeneral(std::strtod(c.text, nullptr)), c.text);
    }
  }
  // Decimals of up to 15 digits with the point anywhere.
  uint64_t seed = 7;
  int general = 0;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    int digits = static_cast<int>(seed >> 60) + 1;  // 1 to 16
    std::string text = std::to_string((seed >> 8) % 10000000000000000ull).substr(0, static_cast<size_t>(digits));
    size_t point = (seed >> 20) % (text.size() + 6);
    if (point > 0 && point < text.size())
      text.insert(text.size() - point, ".");
    else if (point >= text.size())
      text = "0." + std::string(point - text.size(), '0') + text;
    if (seed & 1) text.insert(0, "-");
    if (!tulka::text::isGeneralText(text)) continue;
    ++general;
    ASSERT_EQ(tulka::text::formatGeneral(std::strtod(text.c_str(), nullptr)), text);
  }
  EXPECT_GT(general, 100000);
}
