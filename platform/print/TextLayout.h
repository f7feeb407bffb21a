// Text in a box, laid out by the rules of the Windows DrawText function, so that
// reports designed against GDI break, clip and align their text the same way
// here. The engine measures through TextMetrics and draws nothing: it hands
// back the lines to draw, where, and what to underline.
//
// Text is Unicode (UTF-8) throughout: callers never narrow it to the ANSI code
// page first, so characters outside the code page are laid out and drawn as
// themselves instead of as "?". Malformed UTF-8 bytes become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tulka::print {

// DrawText format flags, with GDI's values. Bits not listed here are ignored.
constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_WORDBREAK = 0x10;
constexpr unsigned DT_SINGLELINE = 0x20;
constexpr unsigned DT_CALCRECT = 0x400;
constexpr unsigned DT_EDITCONTROL = 0x2000;

// The longest text that callers lay out, measure or draw: 1 MiB of UTF-8. Its
// layout with a real font costs some 80 bytes a byte, so a caller's text must
// not reach here unbounded.
constexpr size_t kMaxLayoutText = size_t{1} << 20;

// A rectangle as GDI's RECT: right and bottom edges are outside it.
struct TextRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const TextRect&) const = default;
};

// Font metrics in device pixels of the context the text is drawn on.
class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // Height of one line: ascent plus descent (GDI's tmHeight; DrawText adds no
  // external leading).
  virtual int lineHeight() const = 0;
  // From a line's top to its baseline.
  virtual int ascent() const = 0;
  // Pen positions along `utf8` (valid UTF-8) set on one line: one entry per
  // code point, the advance from the start of the text to the end of that
  // code point. Never decreasing.
  virtual std::vector<int> caretPositions(std::string_view utf8) const = 0;

  // Advance of `utf8` on one line (GDI's GetTextExtentPoint32 width).
  int textWidth(std::string_view utf8) const;
};

// A character drawn underlined because an "&" stood before it.
struct PrefixUnderline {
  size_t begin = 0, end = 0;  // its bytes in the line's text
  int x = 0, width = 0;       // its cell, in device pixels
  bool operator==(const PrefixUnderline&) const = default;
};

// One line to draw. Its cell (x, y, width, height) is what an opaque background
// fills; the glyphs sit on `baseline`.
struct TextLine {
  std::string text;  // as drawn: "&" prefixes resolved; CR and LF only with DT_SINGLELINE
  int x = 0, y = 0;
  int width = 0, height = 0;
  int baseline = 0;
  std::vector<PrefixUnderline> underlines;
};

struct TextLayout {
  std::vector<TextLine> lines;  // empty with DT_CALCRECT, which draws nothing
  // Drawing is clipped to this: the box, normalised so that it is never inverted
  // (an inverted box clips everything away).
  TextRect clip;
  // What DT_CALCRECT gives: left and top of the box, the widest line's width
  // and the height of every line the text lays out into, whether drawn or not.
  TextRect bounds;
};

// Lays `utf8` out in `box` by `flags`:
// - CR, LF and a CR LF pair each end a line (not with DT_SINGLELINE); a break at
//   the very end starts no further line. Empty text has no line, or one empty
//   line with DT_SINGLELINE.
// - DT_WORDBREAK breaks before a word that would pass the right edge; the spaces
//   at the break are dropped. Text breaks between characters where one of the
//   two is a CJK character. A word wider than the line breaks inside it with
//   DT_EDITCONTROL, and runs past the right edge without it.
// - DT_SINGLELINE makes the text one line (no word breaks either); only then do
//   DT_VCENTER and DT_BOTTOM place it, and DT_VCENTER wins.
// - The first line is always drawn; a later one is left out when it would be
//   only partly visible (DT_EDITCONTROL) or not visible at all.
// - DT_CENTER and DT_RIGHT align each line in the box.
// - "&x" draws x underlined, "&&" draws one "&", a lone "&" at the end of a line
//   draws nothing. Tabs are characters like any other, never expanded.
// Coordinates that would pass the range of int are held at its ends.
TextLayout layOutText(std::string_view utf8, const TextRect& box, unsigned flags,
                      const TextMetrics& metrics);

// A text split into paragraphs, its "&" prefixes resolved and its characters
// measured, once: laid out in several boxes (measured, then drawn where the
// measure puts it) it is measured no more. Only DT_SINGLELINE of `flags`
// matters here; the layouts take the rest.
class PreparedText {
 public:
  PreparedText(std::string_view utf8, unsigned flags, const TextMetrics& metrics);
  ~PreparedText();
  PreparedText(PreparedText&&) noexcept;
  PreparedText& operator=(PreparedText&&) noexcept;

  struct Paragraph;  // the layout's own

 private:
  friend TextLayout layOutText(const PreparedText& text, const TextRect& box, unsigned flags);
  std::vector<Paragraph> paragraphs_;
  bool singleLine_;
  int lineHeight_, ascent_;
};

// layOutText of the prepared text, whose DT_SINGLELINE `flags` keeps.
TextLayout layOutText(const PreparedText& text, const TextRect& box, unsigned flags);

}  // namespace tulka::print
