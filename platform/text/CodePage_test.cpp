#include "platform/text/CodePage.h"

#include <gtest/gtest.h>

using namespace tulka::text;

TEST(CodePage, RoundTripsAndMarksWhatDoesNotFit) {
  struct Case {
    std::string utf8, bytes;
  } cases[] = {
      {"abc", "abc"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"宋体9", "\xCB\xCE\xCC\xE5" "9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toCodePage(c.utf8), c.bytes) << c.utf8;
    EXPECT_EQ(fromCodePage(c.bytes), c.utf8) << c.utf8;
    EXPECT_TRUE(fitsCodePage(c.utf8));
  }
  // An emoji has no place in GBK: one "?" for the whole character, the rest kept.
  EXPECT_EQ(toCodePage("a\xF0\x9F\x98\x80" "b"), "a?b");
  EXPECT_FALSE(fitsCodePage("\xF0\x9F\x98\x80"));
  // Malformed UTF-8 and a lone GBK lead byte do not swallow their neighbours.
  EXPECT_EQ(toCodePage("a\xFFz"), "a?z");
  EXPECT_EQ(fromCodePage("a\xD6"), "a\xEF\xBF\xBD");
}

TEST(CodePage, Utf16Measures) {
  EXPECT_EQ(utf16Length("中文ab"), 4u);
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);  // a surrogate pair
  std::u16string wide = toUtf16("x中\xF0\x9F\x98\x80");
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(fromUtf16(wide), "x中\xF0\x9F\x98\x80");
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));  // overlong
  EXPECT_TRUE(isValidUtf8("中"));
}

TEST(CodePage, CaseAndTrim) {
  EXPECT_TRUE(equalsIgnoreCase("Software\\WENDO", "software\\wendo"));
  EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(asciiUpper("ab中"), "AB中");
}
