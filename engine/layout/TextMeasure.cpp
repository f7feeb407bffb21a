#include "engine/layout/TextMeasure.h"

#include <glib.h>

namespace tulka::engine {

int FontMetrics::width(std::string_view utf8) const {
  int w = 0;
  for (size_t i = 0; i < utf8.size();) w += advance(nextCodePoint(utf8, i));
  return w;
}

namespace {

bool isWide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF) ||
         c == 0x2026 || c == 0x2014 || c == 0x201C || c == 0x201D || c == 0x2018 || c == 0x2019;
}

// Closing punctuation: never the first character of a line.
bool noStart(char32_t c) {
  static const std::u32string set =
      U"、。，．,.：:；;？?！!）)]｝}」』】〕〉》〗’”…‥々ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ%％‰℃·・";
  return set.find(c) != std::u32string::npos;
}

// Opening punctuation: never the last character of a line.
bool noEnd(char32_t c) {
  static const std::u32string set = U"（([｛{「『【〔〈《〖‘“¥￥$＄";
  return set.find(c) != std::u32string::npos;
}

// A character that belongs to the one before it and is never the first of a
// line: combining marks and variation selectors (the variant glyph of a name),
// emoji skin tones, and the two sides of a zero width joiner.
bool extendsPrevious(char32_t c, char32_t previous) {
  return g_unichar_ismark(c) || c == 0x200D || previous == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// A piece that is never broken inside: a word, one wide character, or a blank.
struct Unit {
  size_t begin, end;
  int width;
  bool blank;
  char32_t first, last;
};

void wrapParagraph(const FontMetrics& font, std::string_view p, int width, std::vector<std::string>& out) {
  std::vector<Unit> units;
  char32_t previous = 0;
  for (size_t i = 0; i < p.size();) {
    size_t at = i;
    char32_t c = nextCodePoint(p, i);
    int w = font.advance(c);
    bool blank = c == ' ' || c == '\t' || c == 0x3000;
    const bool extends = !units.empty() && units.back().end == at && extendsPrevious(c, previous);
    previous = c;
    if (extends) {
      units.back().end = i;
      units.back().width += w;
      continue;
    }
    if (!blank && !isWide(c) && !units.empty() && !units.back().blank && !isWide(units.back().last) &&
        units.back().end == at) {
      units.back().end = i;
      units.back().width += w;
      units.back().last = c;
      continue;
    }
    units.push_back({at, i, w, blank, c, c});
  }
  size_t u = 0;
  while (u < units.size()) {
    while (u < units.size() && units[u].blank) ++u;  // a line never starts with blanks
    if (u == units.size()) break;
    size_t first = u;
    int w = 0;
    while (u < units.size() && w + units[u].width <= width) w += units[u++].width;
    if (u == first) {
      // A piece alone wider than the box: a word breaks between characters,
      // as many as fit (at least one, with the marks that belong to it); a
      // wide character stands alone.
      const Unit& big = units[u];
      size_t end = big.begin, i = big.begin;
      int used = 0, usedToEnd = 0;
      while (i < big.end) {
        size_t next = i;
        const char32_t c = nextCodePoint(p, next);
        int a = font.advance(c);
        if (used + a > width && end > big.begin) break;
        used += a;
        i = next;
        size_t after = i;
        if (i >= big.end || !extendsPrevious(nextCodePoint(p, after), c)) end = i, usedToEnd = used;
      }
      out.emplace_back(p.substr(big.begin, end - big.begin));
      if (end < big.end) {
        units[u].begin = end;
        units[u].width -= usedToEnd;
      } else {
        ++u;
      }
      continue;
    }
    if (u < units.size() && !units[u].blank) {
      // Keep closing punctuation with what it closes and opening punctuation
      // with what it opens, when the line has something else to give.
      size_t back = u;
      while (back > first + 1 && !units[back - 1].blank && (noStart(units[back].first) || noEnd(units[back - 1].last)))
        --back;
      if (back > first && !(noStart(units[back].first) || noEnd(units[back - 1].last))) u = back;
    }
    size_t last = u;
    while (last > first && units[last - 1].blank) --last;
    out.emplace_back(p.substr(units[first].begin, units[last - 1].end - units[first].begin));
  }
}

}  // namespace

std::vector<std::string> wrapLines(const FontMetrics& font, std::string_view text, int width) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view p = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!p.empty() && p.back() == '\r') p.remove_suffix(1);
    size_t before = out.size();
    if (font.width(p) <= width) {
      out.emplace_back(p);
    } else {
      wrapParagraph(font, p, width, out);
    }
    if (out.size() == before) out.emplace_back();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace tulka::engine
