// Font metrics from Pango, and the drawing of laid-out lines with the same font,
// so that what DrawText measures is what it draws.
//
// Sizes are device pixels of the target, so the device's resolution never
// enters: metrics are unhinted and scale exactly with the pixel height, on a
// 600 dpi printer as on a 96 dpi screen. Faces resolve through fontconfig for
// Simplified Chinese (the GB2312 character set the system's fonts ask for): a
// face fontconfig does not know becomes its Chinese default.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/print/TextLayout.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoGlyphItem PangoGlyphItem;

namespace tulka::print {

// The characters that no font of the machine has, met while shaping since
// the last call, each once in the process: the printing service's log names
// them (a missing-glyph box is all that prints of them).
std::vector<char32_t> takeUnshownCharacters();

// One thread uses an object at a time, as the contexts it measures for.
class PangoTextMetrics : public TextMetrics {
 public:
  struct Font {
    std::string face;     // empty: fontconfig's default
    int pixelHeight = 0;  // character height without internal leading (the em,
                          // GDI's -lfHeight); held within 1 ... kMaxPixelHeight
    bool bold = false;
    bool italic = false;
    bool underline = false;
  };
  // Far beyond any printed character (27 inches at 600 dpi), and small enough
  // that a glyph stays a bounded bitmap when it is rasterised.
  static constexpr int kMaxPixelHeight = 16384;

  explicit PangoTextMetrics(const Font& font);
  ~PangoTextMetrics() override;
  PangoTextMetrics(const PangoTextMetrics&) = delete;
  PangoTextMetrics& operator=(const PangoTextMetrics&) = delete;

  // GDI's tmAscent and tmAscent + tmDescent: the font's Windows ascent and
  // descent (its OS/2 clipping metrics) where it has them, else Pango's.
  int lineHeight() const override { return ascent_ + descent_; }
  int ascent() const override { return ascent_; }
  // Control characters, tabs included, count as spaces: nothing is expanded.
  std::vector<int> caretPositions(std::string_view utf8) const override;

  // Draws the glyphs of `line` in the current source of `cr`, on its baseline,
  // underlined where the font or an "&" prefix says. It fills no background and
  // sets no clip: those are the caller's.
  void drawLine(cairo_t* cr, const TextLine& line) const;

  const Font& font() const { return font_; }
  // The face fontconfig chose, as Pango describes it ("WenQuanYi Zen Hei Medium").
  std::string resolvedFace() const;

 private:
  // A one-line layout of `utf8` in the font, underlined where the font or
  // `prefixes` say.
  PangoLayout* newLayout(std::string_view utf8, const std::vector<PrefixUnderline>& prefixes) const;

  // A text shaped once serves its measuring and its drawing: DrawText measures
  // a text before it lays it out, and reports repeat their cells' texts. Short
  // texts are kept, up to a bound; then those kept become the older ones,
  // which stay while the next as many come, and those of them met again meanwhile
  // are kept on: a report's units, captions and sizes outlive its unique texts.
  //
  // Left-to-right text is itemized and shaped run by run, without the line
  // breaking and the rest of what a layout does for a paragraph; text with a
  // right-to-left run is shaped in a layout, which orders its runs for display.
  struct Shaped {
    std::string text;                  // as shaped: control characters as spaces
    std::vector<PangoGlyphItem*> runs;  // in order, when there is no layout
    PangoLayout* layout = nullptr;
    std::vector<int> carets;
    Shaped() = default;
    Shaped(const Shaped&) = delete;
    Shaped& operator=(const Shaped&) = delete;
    ~Shaped();
  };
  static constexpr size_t kCachedTextBytes = 1024;
  static constexpr size_t kCachedTexts = 512;
  std::shared_ptr<const Shaped> shape(std::string_view utf8) const;
  void keep(std::string text, std::shared_ptr<const Shaped> shaped) const;

  Font font_;
  PangoContext* context_ = nullptr;
  PangoFontDescription* description_ = nullptr;
  int ascent_ = 0;
  int descent_ = 0;
  // Looked up by the text as it is given, without a copy of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using ShapedTexts = std::unordered_map<std::string, std::shared_ptr<const Shaped>, TextHash, std::equal_to<>>;
  mutable ShapedTexts shaped_;
  mutable ShapedTexts older_;
};

}  // namespace tulka::print
