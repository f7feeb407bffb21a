/*
 * Checks line breaking and width measuring against fixed advances, so that expected lines can be
 * worked out by hand. A table of cases feeds wrapLines and compares whole lists of lines; a second
 * test covers a byte that is not valid UTF-8. With Latin letters 5 wide and ideographs 10, a box
 * of 20 holds "ab中" (5 + 5 + 10) and no more.
 */
#include "engine/layout/TextMeasure.h"

#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"

using namespace tulka::engine;

TEST(WrapLines, BreaksByTheRulesOfChineseAndLatinText) {
  const fixtures::FixedMetrics font;
  struct Case {
    const char* what;
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"fits on one line", "商品名称", 40, {"商品名称"}},
      {"ideographs break anywhere", "一二三四五六七", 30, {"一二三", "四五六", "七"}},
      {"words break at blanks, blanks dropped", "the quick brown fox", 50, {"the quick", "brown fox"}},
      {"a long word breaks between characters", "abcdefghij", 20, {"abcd", "efgh", "ij"}},
      {"closing punctuation stays with what it closes", "一二三，四五", 30, {"一二", "三，四", "五"}},
      {"opening punctuation goes with what it opens", "一二（三四", 30, {"一二", "（三四"}},
      {"line breaks always break", "甲\n乙\r\n丙", 100, {"甲", "乙", "丙"}},
      {"an empty text is one empty line", "", 100, {""}},
      {"a blank line stays", "甲\n\n乙", 100, {"甲", "", "乙"}},
      {"mixed text breaks before an ideograph", "ab中文cd", 20, {"ab中", "文cd"}},
      {"an ideograph wider than the box stands alone", "中文", 5, {"中", "文"}},
      {"a variation selector stays with its ideograph", "一二葛\U000E0100三", 30, {"一二", "葛\U000E0100三"}},
      {"a long word keeps an accent with its letter", "cafe\u0301s", 20, {"caf", "e\u0301s"}},
      {"an emoji sequence stays whole", "ab\U0001F468\u200D\U0001F469cd", 20, {"ab", "\U0001F468\u200D\U0001F469", "cd"}},
  };
  // A failed EXPECT does not end the loop, so later cases still run.
  for (const Case& c : cases) EXPECT_EQ(wrapLines(font, c.text, c.width), c.lines) << c.what;
}

TEST(WrapLines, ReadsMalformedBytesAsReplacementCharacters) {
  // The literal is in two parts because a hex escape takes in every hex digit after it, and b is
  // one.
  std::string bad = "a\xff" "b";
  size_t pos = 1;
  EXPECT_EQ(nextCodePoint(bad, pos), U'\xFFFD');
  EXPECT_EQ(pos, 2u);
  const fixtures::FixedMetrics font;
  EXPECT_EQ(font.width(bad), 5 + 10 + 5);
}
