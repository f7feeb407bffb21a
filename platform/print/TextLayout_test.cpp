#include "platform/print/TextLayout.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tulka::print;

namespace {

// Every full-width character is 12 pixels wide, every other one 6; lines are 14
// pixels high. "中" is full-width; "a", " ", "\t" and "&" are not.
class FixedMetrics : public TextMetrics {
 public:
  int lineHeight() const override { return 14; }
  int ascent() const override { return 11; }
  std::vector<int> caretPositions(std::string_view utf8) const override {
    std::vector<int> out;
    int x = 0;
    for (size_t i = 0; i < utf8.size();) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      x += len >= 3 ? 12 : 6;  // every test character of three bytes is full-width
      out.push_back(x);
      i += len;
    }
    return out;
  }
};

struct Placed {
  std::string text;
  int x, y;
  bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << "{\"" << p.text << "\", " << p.x << ", " << p.y << "}";
}

std::vector<Placed> placed(const TextLayout& layout) {
  std::vector<Placed> out;
  for (const TextLine& l : layout.lines) out.push_back({l.text, l.x, l.y});
  return out;
}

const FixedMetrics kFont;
constexpr unsigned kWrap = DT_WORDBREAK | DT_EDITCONTROL;

TEST(TextLayout, PlacesLines) {
  struct Case {
    const char* what;
    std::string text;
    TextRect box;
    unsigned flags;
    std::vector<Placed> lines;
  } cases[] = {
      {"breaks between words", "the quick brown fox", {0, 0, 60, 100}, kWrap,
       {{"the quick", 0, 0}, {"brown fox", 0, 14}}},
      {"drops the spaces of a break", "ab   cd", {0, 0, 24, 100}, kWrap, {{"ab", 0, 0}, {"cd", 0, 14}}},
      {"keeps spaces that fit at the end of a paragraph", "ab  ", {0, 0, 24, 100}, kWrap, {{"ab  ", 0, 0}}},
      {"drops trailing spaces that pass the edge", "abc   ", {0, 0, 24, 100}, kWrap, {{"abc", 0, 0}}},
      {"keeps leading spaces of a paragraph", "  ab cd", {0, 0, 30, 100}, kWrap,
       {{"  ab", 0, 0}, {"cd", 0, 14}}},
      {"breaks a long word inside it with DT_EDITCONTROL", "abcdefghijklmnop", {0, 0, 30, 100}, kWrap,
       {{"abcde", 0, 0}, {"fghij", 0, 14}, {"klmno", 0, 28}, {"p", 0, 42}}},
      {"moves a long word to its own line before breaking it", "ab cdefghij", {0, 0, 30, 100}, kWrap,
       {{"ab", 0, 0}, {"cdefg", 0, 14}, {"hij", 0, 28}}},
      {"lets a long word run past the edge without DT_EDITCONTROL", "ab abcdefghij cd", {0, 0, 30, 100},
       DT_WORDBREAK, {{"ab", 0, 0}, {"abcdefghij", 0, 14}, {"cd", 0, 28}}},
      {"one character a line in a box without width", "abc", {0, 0, 0, 100}, kWrap,
       {{"a", 0, 0}, {"b", 0, 14}, {"c", 0, 28}}},
      {"breaks CJK text between characters", "中文字符测试", {0, 0, 40, 100}, kWrap,
       {{"中文字", 0, 0}, {"符测试", 0, 14}}},
      {"breaks between CJK and Latin, never inside a Latin word", "abc中文def ghi", {0, 0, 48, 100}, kWrap,
       {{"abc中文", 0, 0}, {"def ghi", 0, 14}}},
      {"a Latin word after CJK goes whole to the next line", "中ab", {0, 0, 18, 100}, kWrap,
       {{"中", 0, 0}, {"ab", 0, 14}}},
      {"no breaking without DT_WORDBREAK", "the quick brown fox", {0, 0, 30, 100}, DT_EDITCONTROL,
       {{"the quick brown fox", 0, 0}}},
      {"CR, LF and CR LF each start a line", "a\r\nb\rc\nd", {0, 0, 60, 100}, 0,
       {{"a", 0, 0}, {"b", 0, 14}, {"c", 0, 28}, {"d", 0, 42}}},
      {"LF CR is two breaks", "a\n\rb", {0, 0, 60, 100}, 0, {{"a", 0, 0}, {"", 0, 14}, {"b", 0, 28}}},
      {"a break at the end starts no line", "a\r\n", {0, 0, 60, 100}, 0, {{"a", 0, 0}}},
      {"empty lines between breaks", "\r\n\r\nb", {0, 0, 60, 100}, 0, {{"", 0, 0}, {"", 0, 14}, {"b", 0, 28}}},
      {"line breaks and word breaks together", "ab cd\r\nef", {0, 0, 18, 100}, kWrap,
       {{"ab", 0, 0}, {"cd", 0, 14}, {"ef", 0, 28}}},
      {"empty text has no line", "", {0, 0, 60, 100}, kWrap, {}},
      {"DT_SINGLELINE keeps CR LF as characters", "a\r\nb", {0, 0, 60, 100}, DT_SINGLELINE,
       {{"a\r\nb", 0, 0}}},
      {"DT_SINGLELINE does not word-break", "the quick brown fox", {0, 0, 30, 40},
       DT_SINGLELINE | DT_WORDBREAK | DT_EDITCONTROL, {{"the quick brown fox", 0, 0}}},
      {"DT_SINGLELINE empty text is one empty line", "", {0, 0, 60, 40}, DT_SINGLELINE, {{"", 0, 0}}},
      {"DT_VCENTER centres a single line", "ab", {0, 0, 60, 40}, DT_SINGLELINE | DT_VCENTER, {{"ab", 0, 13}}},
      {"DT_VCENTER rounds towards the top", "ab", {0, 10, 60, 51}, DT_SINGLELINE | DT_VCENTER,
       {{"ab", 0, 23}}},
      {"DT_VCENTER in a box lower than the line", "ab", {0, 0, 60, 10}, DT_SINGLELINE | DT_VCENTER,
       {{"ab", 0, -2}}},
      {"DT_BOTTOM puts a single line on the bottom", "ab", {0, 0, 60, 40}, DT_SINGLELINE | DT_BOTTOM,
       {{"ab", 0, 26}}},
      {"DT_VCENTER wins over DT_BOTTOM", "ab", {0, 0, 60, 40}, DT_SINGLELINE | DT_VCENTER | DT_BOTTOM,
       {{"ab", 0, 13}}},
      {"DT_VCENTER and DT_BOTTOM do nothing on several lines", "a\nb", {0, 0, 60, 40},
       DT_VCENTER | DT_BOTTOM, {{"a", 0, 0}, {"b", 0, 14}}},
      {"DT_EDITCONTROL leaves out a partly visible last line", "a\nb\nc\nd", {0, 0, 60, 40}, kWrap,
       {{"a", 0, 0}, {"b", 0, 14}}},
      {"DT_EDITCONTROL keeps a last line that ends on the bottom", "a\nb\nc\nd", {0, 0, 60, 42}, kWrap,
       {{"a", 0, 0}, {"b", 0, 14}, {"c", 0, 28}}},
      {"without DT_EDITCONTROL a partly visible line is drawn, clipped", "a\nb\nc\nd", {0, 0, 60, 40},
       DT_WORDBREAK, {{"a", 0, 0}, {"b", 0, 14}, {"c", 0, 28}}},
      {"the first line is drawn even in a box lower than a line", "a\nb", {0, 0, 60, 5}, kWrap,
       {{"a", 0, 0}}},
      {"DT_CENTER centres each line", "abcd\nab", {0, 0, 60, 100}, DT_CENTER,
       {{"abcd", 18, 0}, {"ab", 24, 14}}},
      {"DT_CENTER rounds towards the left", "ab", {0, 0, 61, 100}, DT_CENTER, {{"ab", 24, 0}}},
      {"DT_CENTER lets a wide line pass both edges", "abcdefghij", {10, 0, 40, 100}, DT_CENTER,
       {{"abcdefghij", -5, 0}}},
      {"DT_RIGHT aligns each line on the right", "abcd\nab", {10, 0, 70, 100}, DT_RIGHT,
       {{"abcd", 46, 0}, {"ab", 58, 14}}},
      {"DT_CENTER wins over DT_RIGHT", "ab", {0, 0, 60, 100}, DT_CENTER | DT_RIGHT, {{"ab", 24, 0}}},
      {"the box's corner moves every line", "ab cd", {100, 200, 118, 300}, kWrap,
       {{"ab", 100, 200}, {"cd", 100, 214}}},
      {"prefixes are resolved before measuring", "&a&b&c", {0, 0, 18, 100}, kWrap, {{"abc", 0, 0}}},
      {"\"&&\" is one \"&\" and a lone \"&\" at a line's end is dropped", "a&&b&\nc&", {0, 0, 60, 100}, 0,
       {{"a&b", 0, 0}, {"c", 0, 14}}},
      {"tabs are not expanded", "a\tb", {0, 0, 60, 100}, kWrap, {{"a\tb", 0, 0}}},
      {"malformed UTF-8 becomes U+FFFD", "a\xFF\xC0\x80z", {0, 0, 60, 100}, 0,
       {{"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", 0, 0}}},
  };
  for (const Case& c : cases) {
    TextLayout layout = layOutText(c.text, c.box, c.flags, kFont);
    EXPECT_EQ(placed(layout), c.lines) << c.what;
    for (const TextLine& l : layout.lines) {
      EXPECT_EQ(l.width, kFont.textWidth(l.text)) << c.what;
      EXPECT_EQ(l.height, 14) << c.what;
      EXPECT_EQ(l.baseline, l.y + 11) << c.what;
    }
  }
}

TEST(TextLayout, MeasuresWithCalcRect) {
  struct Case {
    const char* what;
    std::string text;
    TextRect box;
    unsigned flags;
    TextRect bounds;
  } cases[] = {
      // A measuring box of no height still measures every line.
      {"wrapped lines", "the quick brown fox", {0, 0, 60, 0}, DT_CALCRECT | kWrap, {0, 0, 54, 28}},
      {"line breaks count without DT_WORDBREAK", "ab\r\ncdef\nx", {0, 0, 60, 0}, DT_CALCRECT | DT_EDITCONTROL,
       {0, 0, 24, 42}},
      {"the widest line, narrower than the box", "ab", {5, 7, 200, 300}, DT_CALCRECT | kWrap, {5, 7, 17, 21}},
      {"a word wider than the box widens it without DT_EDITCONTROL", "ab abcdefghij", {0, 0, 30, 0},
       DT_CALCRECT | DT_WORDBREAK, {0, 0, 60, 28}},
      {"DT_SINGLELINE measures one line", "ab\r\ncd", {0, 0, 30, 0}, DT_CALCRECT | DT_SINGLELINE,
       {0, 0, 36, 14}},
      {"DT_SINGLELINE with DT_VCENTER keeps the top", "ab", {0, 10, 60, 50},
       DT_CALCRECT | DT_SINGLELINE | DT_VCENTER, {0, 10, 12, 24}},
      {"alignment does not move the measured box", "ab", {10, 0, 70, 0}, DT_CALCRECT | DT_RIGHT,
       {10, 0, 22, 14}},
      {"empty text measures nothing", "", {3, 4, 60, 0}, DT_CALCRECT | kWrap, {3, 4, 3, 4}},
      {"a lone break is one empty line", "\r\n", {0, 0, 60, 0}, DT_CALCRECT | kWrap, {0, 0, 0, 14}},
      {"CJK", "中文字符测试", {0, 0, 40, 0}, DT_CALCRECT | kWrap, {0, 0, 36, 28}},
  };
  for (const Case& c : cases) {
    TextLayout layout = layOutText(c.text, c.box, c.flags, kFont);
    EXPECT_EQ(layout.bounds, c.bounds) << c.what;
    EXPECT_TRUE(layout.lines.empty()) << c.what << ": DT_CALCRECT draws nothing";
  }
  // Drawing gives the same bounds, including the lines it leaves out.
  TextLayout drawn = layOutText("a\nb\nc\nd", {0, 0, 60, 20}, kWrap, kFont);
  EXPECT_EQ(drawn.lines.size(), 1u);
  EXPECT_EQ(drawn.bounds, (TextRect{0, 0, 6, 56}));
}

TEST(TextLayout, UnderlinesPrefixedCharacters) {
  struct Case {
    const char* what;
    std::string text;
    unsigned flags;
    std::string drawn;
    std::vector<PrefixUnderline> underlines;
  } cases[] = {
      {"the character after \"&\"", "&File", 0, "File", {{0, 1, 0, 6}}},
      {"each prefixed character", "a&bc&d", 0, "abcd", {{1, 2, 6, 6}, {3, 4, 18, 6}}},
      {"\"&&\" underlines nothing", "a&&b", 0, "a&b", {}},
      {"\"&&&x\" is \"&\" and an underlined x", "&&&x", 0, "&x", {{1, 2, 6, 6}}},
      {"a CJK character, all its bytes", "合&计", 0, "合计", {{3, 6, 12, 12}}},
      {"moves with the line's alignment", "a&b", DT_RIGHT, "ab", {{1, 2, 54, 6}}},
      {"a prefixed space", "a& b", 0, "a b", {{1, 2, 6, 6}}},
  };
  for (const Case& c : cases) {
    TextLayout layout = layOutText(c.text, {0, 0, 60, 100}, c.flags, kFont);
    ASSERT_EQ(layout.lines.size(), 1u) << c.what;
    EXPECT_EQ(layout.lines[0].text, c.drawn) << c.what;
    EXPECT_EQ(layout.lines[0].underlines, c.underlines) << c.what;
  }
  // An underline stays with its character on a wrapped line.
  TextLayout wrapped = layOutText("ab &cd", {0, 0, 18, 100}, kWrap, kFont);
  ASSERT_EQ(wrapped.lines.size(), 2u);
  EXPECT_TRUE(wrapped.lines[0].underlines.empty());
  EXPECT_EQ(wrapped.lines[1].underlines, (std::vector<PrefixUnderline>{{0, 1, 0, 6}}));
}

TEST(TextLayout, ClipsToTheBoxAndHoldsCoordinatesInRange) {
  EXPECT_EQ(layOutText("ab", {1, 2, 30, 40}, 0, kFont).clip, (TextRect{1, 2, 30, 40}));
  // An inverted box clips everything away rather than a mirrored area.
  EXPECT_EQ(layOutText("ab", {30, 40, 1, 2}, 0, kFont).clip, (TextRect{30, 40, 30, 40}));

  // Near the ends of int nothing wraps around.
  const TextRect far{INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX};
  TextLayout layout = layOutText("abcdefghij\nabcdefghij", far, DT_CALCRECT, kFont);
  EXPECT_EQ(layout.bounds, (TextRect{INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX}));
  layout = layOutText("abcdefghij", far, DT_SINGLELINE | DT_BOTTOM | DT_CENTER, kFont);
  ASSERT_EQ(layout.lines.size(), 1u);
  EXPECT_EQ(layout.lines[0].x, INT_MAX - 10 + (10 - 60) / 2);
  EXPECT_EQ(layout.lines[0].baseline, INT_MAX - 14 + 11);
  const TextRect wide{INT_MIN, 0, INT_MAX, 14};
  layout = layOutText("ab", wide, DT_RIGHT, kFont);
  ASSERT_EQ(layout.lines.size(), 1u);
  EXPECT_EQ(layout.lines[0].x, INT_MAX - 12);
}

}  // namespace

TEST(TextLayout, LongRunsWithoutBreakPoints) {
  // 60 000 "x" in a box of 10 characters: edit-control lines of 10, or one
  // word of its own; a word after the run still breaks after it.
  const std::string run(60000, 'x');
  const FixedMetrics m;
  TextLayout cut = layOutText(run + " yy", {0, 0, 60, 1 << 30}, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT, m);
  EXPECT_EQ(cut.bounds, (TextRect{0, 0, 60, 14 * 6001}));
  TextLayout whole = layOutText(run + " yy", {0, 0, 60, 100}, DT_WORDBREAK, m);
  ASSERT_EQ(whole.lines.size(), 2u);
  EXPECT_EQ(whole.lines[0].text, run);
  EXPECT_EQ(whole.lines[1].text, "yy");
}
