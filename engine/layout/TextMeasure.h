// Measuring text for the layout, and breaking it into lines with the rules of
// Chinese and Japanese text: a break may fall between any two ideographs and
// at blanks between words; a line never starts with closing punctuation
// ("，。）」…") nor ends with opening punctuation ("（「“"), and a combining
// mark or variation selector stays with its character. The layout draws
// each line as a single line, so the printer breaks nothing itself and what
// is measured is what is printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Utf8.h"

namespace tulka::engine {

// A font as SetTextStyle and SetFontStyle take it: `size` in pixels (the
// character height is one more).
struct FontSpec {
  std::string face = "宋体";
  double size = 0;
  bool bold = false, italic = false, underline = false;
  bool operator==(const FontSpec&) const = default;
};

// One font's metrics in device pixels.
class FontMetrics {
 public:
  virtual ~FontMetrics() = default;
  virtual int lineHeight() const = 0;
  virtual int advance(char32_t codePoint) const = 0;
  int width(std::string_view utf8) const;
};

// Hands out font metrics (the printing service's, or a fake with fixed
// advances in tests). A metrics object lives as long as its measurer.
class Measurer {
 public:
  virtual ~Measurer() = default;
  virtual const FontMetrics& metrics(const FontSpec& font) = 0;
};

// The lines of `text` in boxes `width` pixels wide. Line breaks in the text
// ("\n", "\r\n") always break; blanks at a break are dropped; a word wider
// than the box breaks between characters. An empty text is one empty line.
std::vector<std::string> wrapLines(const FontMetrics& font, std::string_view text, int width);

}  // namespace tulka::engine
