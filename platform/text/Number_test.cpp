#include "platform/text/Number.h"

#include <gtest/gtest.h>

#include <cmath>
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
