#include "platform/print/TextLayout.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/text/CodePage.h"

namespace tulka::print {

int TextMetrics::textWidth(std::string_view utf8) const {
  std::vector<int> carets = caretPositions(utf8);
  return carets.empty() ? 0 : carets.back();
}

namespace {

int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Full-width characters, between which GDI breaks lines as it does at spaces:
// CJK ideographs, kana, hangul, bopomofo, CJK punctuation and full-width forms.
bool isFullWidth(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

// One CR/LF-delimited piece of the text with its prefixes resolved and measured.
struct PreparedText::Paragraph {
  std::u32string chars;        // as drawn
  std::vector<bool> underlined;  // per character
  std::string utf8;
  std::vector<size_t> offsets;   // byte offset of each character, and the end
  std::vector<int> pen;          // pen position before each character, and the end
};

namespace {

using Paragraph = PreparedText::Paragraph;

Paragraph makeParagraph(std::u32string_view raw, const TextMetrics& metrics) {
  Paragraph p;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != U'&') {
      p.chars.push_back(raw[i]);
      p.underlined.push_back(false);
    } else if (i + 1 < raw.size()) {
      ++i;
      p.chars.push_back(raw[i]);
      p.underlined.push_back(raw[i] != U'&');
    }
  }
  p.offsets.reserve(p.chars.size() + 1);
  for (char32_t c : p.chars) {
    p.offsets.push_back(p.utf8.size());
    text::appendUtf8(p.utf8, c);
  }
  p.offsets.push_back(p.utf8.size());

  std::vector<int> carets = p.chars.empty() ? std::vector<int>() : metrics.caretPositions(p.utf8);
  p.pen.assign(p.chars.size() + 1, 0);
  for (size_t i = 0; i < p.chars.size(); ++i) {
    const int at = i < carets.size() ? carets[i] : (carets.empty() ? 0 : carets.back());
    p.pen[i + 1] = std::max(at, p.pen[i]);
  }
  return p;
}

struct LineSpan {
  size_t paragraph = 0;
  size_t begin = 0, end = 0;  // characters drawn
};

// Where the line starting at `s` ends (`end`, exclusive) and where the next one
// starts (`next`, after the spaces of a break).
struct Break {
  size_t end = 0, next = 0;
};

size_t skipSpaces(const std::u32string& c, size_t i) {
  while (i < c.size() && c[i] == U' ') ++i;
  return i;
}

Break breakLine(const Paragraph& p, size_t s, int64_t width, bool breakInsideWords) {
  const std::u32string& c = p.chars;
  const size_t n = c.size();
  auto advance = [&](size_t e) { return int64_t{p.pen[e]} - p.pen[s]; };
  if (advance(n) <= width) return {n, n};

  // The break points after `s` in text order; the last one that fits wins.
  // The scan stops where the line is full, once it has what it needs there:
  // going on to the paragraph's end for every line would cost the square of
  // a long run without break points.
  std::optional<Break> fits, first;
  for (size_t i = s + 1; i < n; ++i) {
    if (advance(i) > width && (fits || first || breakInsideWords)) break;
    Break b;
    if (c[i] == U' ' && c[i - 1] != U' ') {
      b = {i, skipSpaces(c, i)};
    } else if (c[i] != U' ' && c[i - 1] != U' ' && (isFullWidth(c[i - 1]) || isFullWidth(c[i]))) {
      b = {i, i};
    } else {
      continue;
    }
    if (!first) first = b;
    if (advance(b.end) > width) break;
    fits = b;
  }
  if (fits) return *fits;
  if (breakInsideWords) {
    // As many characters as fit, and at least one, so that every line moves on.
    size_t e = s + 1;
    while (e < n && advance(e + 1) <= width) ++e;
    return {e, e};
  }
  return first ? *first : Break{n, n};
}

}  // namespace

PreparedText::PreparedText(std::string_view utf8, unsigned flags, const TextMetrics& metrics)
    : singleLine_(flags & DT_SINGLELINE), lineHeight_(metrics.lineHeight()), ascent_(metrics.ascent()) {
  const std::u32string text = tulka::text::toUtf32(utf8);
  std::vector<Paragraph>& paragraphs = paragraphs_;
  if (singleLine_) {
    paragraphs.push_back(makeParagraph(text, metrics));
  } else {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = start;
      while (end < text.size() && text[end] != U'\r' && text[end] != U'\n') ++end;
      paragraphs.push_back(makeParagraph(std::u32string_view(text).substr(start, end - start), metrics));
      // A CR LF pair is one break.
      if (end + 1 < text.size() && text[end] == U'\r' && text[end + 1] == U'\n') ++end;
      start = end + 1;
    }
  }
}

PreparedText::~PreparedText() = default;
PreparedText::PreparedText(PreparedText&&) noexcept = default;
PreparedText& PreparedText::operator=(PreparedText&&) noexcept = default;

TextLayout layOutText(std::string_view utf8, const TextRect& box, unsigned flags,
                      const TextMetrics& metrics) {
  return layOutText(PreparedText(utf8, flags, metrics), box, flags);
}

TextLayout layOutText(const PreparedText& text, const TextRect& box, unsigned flags) {
  const bool singleLine = text.singleLine_;
  const bool wordBreak = (flags & DT_WORDBREAK) && !singleLine;
  const bool editControl = flags & DT_EDITCONTROL;
  const std::vector<Paragraph>& paragraphs = text.paragraphs_;

  const int64_t boxWidth = int64_t{box.right} - box.left;
  std::vector<LineSpan> spans;
  for (size_t k = 0; k < paragraphs.size(); ++k) {
    const Paragraph& p = paragraphs[k];
    if (!wordBreak || p.chars.empty()) {
      spans.push_back({k, 0, p.chars.size()});
      continue;
    }
    for (size_t s = 0; s < p.chars.size();) {
      const Break b = breakLine(p, s, boxWidth, editControl);
      spans.push_back({k, s, b.end});
      s = b.next;
    }
  }

  const int lineHeight = text.lineHeight_;
  const int ascent = text.ascent_;
  TextLayout layout;
  layout.clip = {box.left, box.top, std::max(box.left, box.right), std::max(box.top, box.bottom)};

  int64_t widest = 0;
  for (const LineSpan& l : spans) {
    const Paragraph& p = paragraphs[l.paragraph];
    widest = std::max<int64_t>(widest, p.pen[l.end] - p.pen[l.begin]);
  }
  layout.bounds = {box.left, box.top, clampToInt(box.left + widest),
                   clampToInt(box.top + int64_t{lineHeight} * static_cast<int64_t>(spans.size()))};
  if (flags & DT_CALCRECT) return layout;

  int64_t top = box.top;
  if (singleLine && (flags & DT_VCENTER)) {
    top += (int64_t{box.bottom} - box.top - lineHeight) / 2;
  } else if (singleLine && (flags & DT_BOTTOM)) {
    top = int64_t{box.bottom} - lineHeight;
  }
  for (size_t i = 0; i < spans.size(); ++i) {
    const int64_t y = top + int64_t{lineHeight} * static_cast<int64_t>(i);
    const bool visible = editControl ? y + lineHeight <= box.bottom : y < box.bottom;
    if (i > 0 && !visible) break;

    const LineSpan& l = spans[i];
    const Paragraph& p = paragraphs[l.paragraph];
    const int64_t width = p.pen[l.end] - p.pen[l.begin];
    int64_t x = box.left;
    if (flags & DT_CENTER) {
      x += (boxWidth - width) / 2;
    } else if (flags & DT_RIGHT) {
      x = int64_t{box.right} - width;
    }

    TextLine line;
    const size_t byteBegin = p.offsets[l.begin];
    line.text = p.utf8.substr(byteBegin, p.offsets[l.end] - byteBegin);
    line.x = clampToInt(x);
    line.y = clampToInt(y);
    line.width = clampToInt(width);
    line.height = lineHeight;
    line.baseline = clampToInt(y + ascent);
    for (size_t c = l.begin; c < l.end; ++c) {
      if (!p.underlined[c]) continue;
      line.underlines.push_back({p.offsets[c] - byteBegin, p.offsets[c + 1] - byteBegin,
                                 clampToInt(x + p.pen[c] - p.pen[l.begin]), p.pen[c + 1] - p.pen[c]});
    }
    layout.lines.push_back(std::move(line));
  }
  return layout;
}

}  // namespace tulka::print
