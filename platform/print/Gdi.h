// Drawing on a device context the way GDI draws: the pen, brush and font
// selected into the context, its text colour, background mode and current
// position, and the operations the printing service draws with (MoveTo,
// LineTo, FillRect, Ellipse, DrawText, text extents, StretchDIBits).
//
// The objects live in the context they were selected into (DeviceContext::
// drawing()): a new context starts with the defaults below, whatever another
// context had. Coordinates are device pixels of the context; pixel (x, y) is
// the unit square whose top-left corner is (x, y), so a rectangle's right and
// bottom edges lie outside it, as GDI's RECT.
//
// An information context keeps the state and measures, but draws nothing.
// Coordinates and sizes from callers are never trusted: whatever lies beyond
// kCoordinateLimit pixels from the origin is off every sheet and is cut away
// before it reaches Cairo, whose fixed-point coordinates would wrap.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/DeviceContext.h"
#include "platform/print/PangoTextMetrics.h"
#include "platform/picture/Picture.h"
#include "platform/print/TextLayout.h"

namespace tulka::print {

// 4,194,304 pixels: about 177 metres at 600 dpi.
inline constexpr int kCoordinateLimit = 1 << 22;

// Colours are 0x00BBGGRR; a negative value names a system colour whose index
// is the low byte. Returns the 0x00BBGGRR value to draw with.
uint32_t colorToRgb(int32_t color);
// The system colour of `index` (COLOR_WINDOW 5, COLOR_WINDOWTEXT 8,
// COLOR_BTNFACE 15, ...) as the standard Windows scheme has it; 0 (black) for
// an index without one.
uint32_t systemColor(int index);

// Line kinds of a pen (GDI's pen styles).
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_DASHDOT = 3;
inline constexpr int PS_DASHDOTDOT = 4;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;  // solid; a closed figure's outline stays inside its box

struct Pen {
  int style = PS_SOLID;  // a kind outside 0 ... 6 draws solid
  int width = 0;         // pixels; 0 and 1 draw one pixel wide
  int32_t color = 0;
  bool operator==(const Pen&) const = default;
};

struct Brush {
  bool hollow = false;  // NULL_BRUSH: figures are not filled
  int32_t color = 0xFFFFFF;
  bool operator==(const Brush&) const = default;
};

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int GB2312_CHARSET = 134;

// A logical font as GDI's LOGFONT has it.
struct LogFont {
  std::string face;
  // Negative: the character height (the em) in pixels; positive: the cell
  // height (ascent and descent); 0: the context's default height.
  int height = 0;
  int weight = FW_NORMAL;  // FW_BOLD and above is bold
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;  // kept, as GDI keeps it; nothing draws it
  int charset = DEFAULT_CHARSET;
  bool operator==(const LogFont&) const = default;
};

enum class BackgroundMode { Transparent = 1, Opaque = 2 };

struct DevicePoint {
  int x = 0, y = 0;
  bool operator==(const DevicePoint&) const = default;
};

// The objects and modes of one context, with GDI's defaults: a black pen one
// pixel wide, a white brush, the context's default font (fontconfig's Chinese
// face, 12 points at the context's resolution), black text on a white
// background, opaque background mode, the position at the origin.
struct DrawingState {
  Pen pen;
  Brush brush;
  std::optional<LogFont> font;  // none: the default font
  uint32_t textColor = 0x000000;
  uint32_t backgroundColor = 0xFFFFFF;
  BackgroundMode backgroundMode = BackgroundMode::Opaque;
  DevicePoint position;
  // Solid lines drawn one after another with one pen, not yet stroked: a
  // page's rules go out as one path, where a stroke each costs a PDF
  // operation and a region of its own. Device pixels: x1, y1, x2, y2.
  struct HeldLines {
    Pen pen;
    std::vector<std::array<double, 4>> segments;
  } heldLines;
  // The last picture stretchPicture reduced, with what it was reduced from:
  // reports put the same logo on every page, and the page then gets the same
  // image again (stored once in the PDF) without reducing it anew.
  struct ReducedPicture {
    std::vector<uint32_t> source;  // the picture's pixels
    std::array<int, 8> key{};      // its sizes, and the part and size reduced
    std::shared_ptr<cairo_surface_t> image;
    uint64_t id = 0;
  } reducedPicture;
  // The metrics of the font in force, made on first use after a change.
  std::shared_ptr<const PangoTextMetrics> metrics;
};

// Selecting returns what was selected before, as SelectObject does.
Pen selectPen(DeviceContext& dc, const Pen& pen);
Brush selectBrush(DeviceContext& dc, const Brush& brush);
std::optional<LogFont> selectFont(DeviceContext& dc, const LogFont& font);
uint32_t setTextColor(DeviceContext& dc, int32_t color);
BackgroundMode setBackgroundMode(DeviceContext& dc, BackgroundMode mode);

// The metrics of the font selected into `dc`.
const PangoTextMetrics& fontMetrics(DeviceContext& dc);

// MoveToEx: the current position becomes (x, y).
void moveTo(DeviceContext& dc, int x, int y);
// LineTo: a line with the pen from the current position to (x, y), without the
// end point, as GDI draws it: a one-pixel horizontal line from (10, 5) to
// (20, 5) covers pixels 10 ... 19 of row 5. (x, y) becomes the position.
// Solid lines are held back and stroked together when something else is
// drawn, the pen changes or the page ends (DeviceContext::cairo()).
void lineTo(DeviceContext& dc, int x, int y);
// FillRect: the rectangle without its right and bottom edges, in `color`
// (no pen). An inverted rectangle is the one between the same corners.
void fillRect(DeviceContext& dc, const TextRect& rect, int32_t color);
// Ellipse: the ellipse inscribed in the box (right and bottom edges outside,
// so a one-pixel outline of (10, 10, 20, 30) touches columns 10 and 19 and
// rows 10 and 29), outlined with the pen and filled with the brush.
void ellipse(DeviceContext& dc, int left, int top, int right, int bottom);

// DrawText: lays `utf8` out in `rect` by `flags` (TextLayout.h) with the
// selected font and draws it in the text colour, clipped to the rectangle,
// each line's cell filled with the background colour first in opaque mode.
// DT_CALCRECT draws nothing and sets `rect` to what the text needs. Returns
// the height of the text.
int drawText(DeviceContext& dc, std::string_view utf8, TextRect& rect, unsigned flags);
// The text prepared with the selected font, to be measured and then drawn
// (drawText below, with the same font and DT_SINGLELINE) without being
// measured twice.
PreparedText prepareText(DeviceContext& dc, std::string_view utf8, unsigned flags);
int drawText(DeviceContext& dc, const PreparedText& text, TextRect& rect, unsigned flags);
// GetTextExtentPoint32: the width of `utf8` on one line in the selected font
// ("&" is a character like any other here).
int textExtent(DeviceContext& dc, std::string_view utf8);

// StretchDIBits: the pixels of `picture` in the source rectangle (picture
// pixels, clipped to the picture) stretched onto the destination rectangle
// (device pixels), as a plain copy. The picture's transparent parts show white,
// as on a bitmap cleared before the picture was drawn onto it. An empty or
// inverted rectangle draws nothing. Source coordinates are pixels of the
// picture's full size (a picture decoded smaller is scaled to it). The page
// keeps only the part that shows, at no more pixels than the device pixels it
// covers; a document holding more than kMaxDocumentPicturePixels fails.
// A picture decoded only in part (Picture::left, …) draws that part where it
// lies in the whole one, and nothing beside it.
Status stretchPicture(DeviceContext& dc, const TextRect& destination, const TextRect& source, const picture::Picture& picture);

// What stretchPicture keeps of a picture of fullWidth × fullHeight pixels: the
// part that shows on the page and within the clip, and the device pixels it
// covers (decodePicture's view; no pixels when nothing shows).
picture::PictureView pictureView(DeviceContext& dc, const TextRect& destination, const TextRect& source, int fullWidth,
                        int fullHeight);

}  // namespace tulka::print
