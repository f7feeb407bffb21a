#include "platform/print/Gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/print/ScreenContext.h"
#include "platform/text/CodePage.h"

using namespace tulka::print;
using tulka::picture::Picture;
using tulka::picture::PictureView;

namespace {

// A context over an image surface, white at the start, so that tests read the
// pixels GDI would have set.
class ImageContext : public DeviceContext {
 public:
  explicit ImageContext(int dpi = 96, int width = 200, int height = 120) : dpi_(dpi) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cr_ = cairo_create(surface_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    format_.dpiX = format_.dpiY = dpi;
  }
  ~ImageContext() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  bool isInformation() const override { return false; }
  int deviceCaps(DeviceCap cap) const override {
    return cap == DeviceCap::LogPixelsX || cap == DeviceCap::LogPixelsY ? dpi_ : 0;
  }
  const PageFormat& format() const override { return format_; }
  tulka::Status startDoc(const DocInfo&) override { return {}; }
  tulka::Status startPage() override { return {}; }
  tulka::Status endPage() override { return {}; }
  tulka::Status endDoc() override { return {}; }
  void abortDoc() override {}
  bool printing() const override { return false; }
  int pageCount() const override { return 0; }
  tulka::Status reset(const DeviceMode&) override { return {}; }
  const DeviceMode& deviceMode() const override { return mode_; }
  cairo_t* target() override { return cr_; }

  // 0x00RRGGBB
  uint32_t at(int x, int y) {
    cairo_surface_flush(cairo_get_target(cairo()));
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
  }
  // The red channel: black and blue ink darken it on white and on red alike.
  bool dark(int x, int y) { return ((at(x, y) >> 16) & 0xFF) < 128; }
  bool white(int x, int y) { return at(x, y) == 0xFFFFFF; }
  // Ink on white: some channel well below full, so that the faint fringe of an
  // antialiased curve does not count.
  bool ink(int x, int y) {
    const uint32_t p = at(x, y);
    return std::min({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF}) < 192;
  }
  // Columns of row y (or rows of column x) with ink, as a text such as "10-19"
  // for the run, for readable failures.
  std::string inkedColumns(int y, int from, int to) {
    std::string runs;
    int start = -1;
    for (int x = from; x <= to + 1; ++x) {
      bool on = x <= to && ink(x, y);
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        runs += (runs.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(x - 1);
        start = -1;
      }
    }
    return runs;
  }
  std::string inkedRows(int x, int from, int to) {
    std::string runs;
    int start = -1;
    for (int y = from; y <= to + 1; ++y) {
      bool on = y <= to && ink(x, y);
      if (on && start < 0) start = y;
      if (!on && start >= 0) {
        runs += (runs.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(y - 1);
        start = -1;
      }
    }
    return runs;
  }

 private:
  int dpi_;
  PageFormat format_;
  DeviceMode mode_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

struct LineCase {
  const char* what;
  Pen pen;
  DevicePoint from, to;
  bool horizontal;  // else vertical
  std::string inked;  // the runs of the line's row or column
};

TEST(Gdi, LinesCoverThePixelsGdiDraws) {
  const LineCase cases[] = {
      {"one pixel, rightwards: end point left out", {PS_SOLID, 1, 0}, {10, 5}, {20, 5}, true, "10-19"},
      {"width 0 is one pixel", {PS_SOLID, 0, 0}, {10, 5}, {20, 5}, true, "10-19"},
      {"leftwards: the start drawn, the end left out", {PS_SOLID, 1, 0}, {20, 5}, {10, 5}, true, "11-20"},
      {"downwards", {PS_SOLID, 1, 0}, {7, 10}, {7, 30}, false, "10-29"},
      {"upwards", {PS_SOLID, 1, 0}, {7, 40}, {7, 30}, false, "31-40"},
      {"inside frame draws a line solid", {PS_INSIDEFRAME, 1, 0}, {10, 5}, {20, 5}, true, "10-19"},
      {"an unknown kind draws solid", {42, 1, 0}, {10, 5}, {20, 5}, true, "10-19"},
      {"no line", {PS_NULL, 3, 0}, {10, 5}, {20, 5}, true, ""},
      {"dashes of 18 on, 6 off at 96 dpi", {PS_DASH, 1, 0}, {0, 5}, {50, 5}, true, "0-17,24-41,48-49"},
      {"dots of 3 on, 3 off", {PS_DOT, 1, 0}, {0, 5}, {14, 5}, true, "0-2,6-8,12-13"},
      {"dash dot", {PS_DASHDOT, 1, 0}, {0, 5}, {30, 5}, true, "0-8,15-17,24-29"},
      {"dash dot dot", {PS_DASHDOTDOT, 1, 0}, {0, 5}, {30, 5}, true, "0-8,12-14,18-20,24-29"},
      {"a zero-length line draws nothing", {PS_SOLID, 1, 0}, {10, 5}, {10, 5}, true, ""},
  };
  for (const LineCase& c : cases) {
    ImageContext dc;
    selectPen(dc, c.pen);
    moveTo(dc, c.from.x, c.from.y);
    lineTo(dc, c.to.x, c.to.y);
    if (c.horizontal) {
      EXPECT_EQ(dc.inkedColumns(c.from.y, 0, 199), c.inked) << c.what;
      EXPECT_EQ(dc.inkedColumns(c.from.y - 1, 0, 199), "") << c.what;
      EXPECT_EQ(dc.inkedColumns(c.from.y + 1, 0, 199), "") << c.what;
    } else {
      EXPECT_EQ(dc.inkedRows(c.from.x, 0, 119), c.inked) << c.what;
      EXPECT_EQ(dc.inkedRows(c.from.x - 1, 0, 119), "") << c.what;
    }
    EXPECT_EQ(dc.drawing().position, c.to) << c.what;
  }
}

TEST(Gdi, PenColourWidthAndResolution) {
  ImageContext dc;
  selectPen(dc, {PS_SOLID, 5, 0x0000FF});  // red
  moveTo(dc, 20, 50);
  lineTo(dc, 80, 50);
  EXPECT_EQ(dc.at(50, 50), 0xFF0000u);
  EXPECT_EQ(dc.inkedRows(50, 40, 60), "48-52");  // centred on the row
  EXPECT_TRUE(dc.white(50, 46));
  // Round ends reach past the end points by half the width.
  EXPECT_FALSE(dc.white(81, 50));
  EXPECT_TRUE(dc.white(84, 50));

  // A system colour: COLOR_BTNFACE.
  selectPen(dc, {PS_SOLID, 1, static_cast<int32_t>(0xFF00000F)});
  moveTo(dc, 0, 100);
  lineTo(dc, 10, 100);
  EXPECT_EQ(dc.at(5, 100), 0xF0F0F0u);

  // Dashes keep their length on paper: at 600 dpi a dash is 18 × 600 / 96 pixels.
  ImageContext fine(600, 400, 20);
  selectPen(fine, {PS_DASH, 1, 0});
  moveTo(fine, 0, 5);
  lineTo(fine, 400, 5);
  EXPECT_TRUE(fine.dark(111, 5));
  EXPECT_TRUE(fine.white(114, 5));
  EXPECT_TRUE(fine.white(148, 5));
  EXPECT_TRUE(fine.dark(151, 5));
}

// Solid lines are stroked together later: what is drawn after them must still
// lie over them, and a pen changed between lines must not recolour earlier ones.
TEST(Gdi, HeldLinesKeepTheirPlaceAmongWhatIsDrawn) {
  ImageContext dc;
  selectPen(dc, {PS_SOLID, 3, 0x0000FF});  // red
  moveTo(dc, 10, 20);
  lineTo(dc, 90, 20);
  fillRect(dc, {40, 10, 60, 30}, 0xFF0000);  // blue, over the red line's middle
  EXPECT_EQ(dc.at(20, 20), 0xFF0000u);
  EXPECT_EQ(dc.at(50, 20), 0x0000FFu);

  moveTo(dc, 10, 60);
  lineTo(dc, 90, 60);
  selectPen(dc, {PS_SOLID, 3, 0x00FF00});  // green, across the red one
  moveTo(dc, 50, 40);
  lineTo(dc, 50, 80);
  selectPen(dc, {PS_DOT, 1, 0});  // a dashed line goes at once, after the held ones
  moveTo(dc, 30, 59);  // a dot over the red line
  lineTo(dc, 30, 70);
  EXPECT_EQ(dc.at(20, 60), 0xFF0000u);
  EXPECT_EQ(dc.at(50, 60), 0x00FF00u);
  EXPECT_EQ(dc.at(30, 60), 0x000000u);
  EXPECT_EQ(dc.at(50, 45), 0x00FF00u);
}

TEST(Gdi, ColoursAndSystemColours) {
  struct {
    int32_t color;
    uint32_t rgb;
  } cases[] = {
      {0x000000FF, 0x0000FF},
      {0x00123456, 0x123456},
      {0x02123456, 0x123456},  // the palette byte is not a colour
      {static_cast<int32_t>(0xFF000005), 0xFFFFFF},  // COLOR_WINDOW
      {static_cast<int32_t>(0x80000008), 0x000000},  // COLOR_WINDOWTEXT, the low byte decides
      {static_cast<int32_t>(0xFF00000F), 0xF0F0F0},  // COLOR_BTNFACE
      {static_cast<int32_t>(0xFF000018), 0xE1FFFF},  // COLOR_INFOBK
      {static_cast<int32_t>(0xFF0000FF), 0x000000},  // no such system colour
      {-1, 0x000000},
  };
  for (const auto& c : cases) EXPECT_EQ(colorToRgb(c.color), c.rgb) << std::hex << c.color;
}

TEST(Gdi, FillRectLeavesOutTheRightAndBottomEdges) {
  struct {
    TextRect rect;
    int32_t color;
  } cases[] = {
      {{10, 20, 30, 60}, 0x00FF00},
      {{30, 60, 10, 20}, 0x00FF00},  // the same corners the other way round
  };
  for (const auto& c : cases) {
    ImageContext dc;
    fillRect(dc, c.rect, c.color);
    EXPECT_EQ(dc.inkedColumns(20, 0, 199), "10-29");
    EXPECT_EQ(dc.inkedRows(10, 0, 119), "20-59");
    EXPECT_EQ(dc.at(29, 59), 0x00FF00u);
    EXPECT_TRUE(dc.white(30, 59));
    EXPECT_TRUE(dc.white(29, 60));
  }
  ImageContext dc;
  fillRect(dc, {10, 10, 10, 50}, 0);  // empty
  EXPECT_EQ(dc.inkedRows(10, 0, 119), "");
}

TEST(Gdi, EllipseStaysInItsBox) {
  struct Case {
    const char* what;
    Pen pen;
    Brush brush;
    std::string row, column;  // ink on the middle row (y 40) and middle column (x 30)
  } cases[] = {
      {"one pixel, hollow", {PS_SOLID, 1, 0}, {true, 0}, "10-10,49-49", "20-20,59-59"},
      {"inside frame: a wide pen stays in the box", {PS_INSIDEFRAME, 6, 0}, {true, 0}, "10-15,44-49",
       "20-25,54-59"},
      {"a wide solid pen is centred on the outline", {PS_SOLID, 6, 0}, {true, 0}, "7-13,46-52", "17-23,56-62"},
      {"filled with the brush", {PS_SOLID, 1, 0}, {false, 0x00FF00}, "10-49", "20-59"},
      {"no pen, filled", {PS_NULL, 1, 0}, {false, 0x00FF00}, "10-49", "20-59"},
  };
  for (const Case& c : cases) {
    ImageContext dc;
    selectPen(dc, c.pen);
    selectBrush(dc, c.brush);
    ellipse(dc, 10, 20, 50, 60);
    EXPECT_EQ(dc.inkedColumns(40, 0, 199), c.row) << c.what;
    EXPECT_EQ(dc.inkedRows(30, 0, 119), c.column) << c.what;
  }
  // GDI's default brush is white: an ellipse hides what lies under it.
  ImageContext dc;
  fillRect(dc, {0, 0, 200, 120}, 0x0000FF);
  ellipse(dc, 10, 20, 50, 60);
  EXPECT_EQ(dc.at(30, 40), 0xFFFFFFu);
  EXPECT_EQ(dc.at(5, 5), 0xFF0000u);
  // Too small for a ring: the pen covers it.
  ImageContext tiny;
  ellipse(tiny, 10, 10, 11, 11);
  EXPECT_EQ(tiny.inkedColumns(10, 0, 199), "10-10");
}

TEST(Gdi, SelectedObjectsLiveInTheirContext) {
  ImageContext first, second;
  EXPECT_EQ(selectPen(first, {PS_DASH, 3, 0x123456}), Pen{});
  EXPECT_EQ(selectBrush(first, {true, 0}), Brush{});
  LogFont font{"WenQuanYi Zen Hei", -41, FW_BOLD, false, false, false, GB2312_CHARSET};
  EXPECT_FALSE(selectFont(first, font).has_value());
  EXPECT_EQ(setTextColor(first, 0x0000FF), 0u);
  EXPECT_EQ(setBackgroundMode(first, BackgroundMode::Transparent), BackgroundMode::Opaque);
  moveTo(first, 5, 6);

  EXPECT_EQ(first.drawing().pen, (Pen{PS_DASH, 3, 0x123456}));
  EXPECT_EQ(first.drawing().font, font);
  EXPECT_EQ(first.drawing().textColor, 0x0000FFu);
  // The other context has GDI's defaults.
  const DrawingState& fresh = second.drawing();
  EXPECT_EQ(fresh.pen, Pen{});
  EXPECT_EQ(fresh.brush, Brush{});
  EXPECT_FALSE(fresh.font.has_value());
  EXPECT_EQ(fresh.textColor, 0u);
  EXPECT_EQ(fresh.backgroundColor, 0xFFFFFFu);
  EXPECT_EQ(fresh.backgroundMode, BackgroundMode::Opaque);
  EXPECT_EQ(fresh.position, DevicePoint{});
  EXPECT_EQ(selectFont(first, {}), font);
}

TEST(Gdi, FontHeights) {
  ImageContext dc(600);
  // The default font is 12 points at the context's resolution.
  EXPECT_EQ(fontMetrics(dc).font().pixelHeight, 100);
  struct {
    int height;
    int em;  // 0: only the cell is checked
  } cases[] = {{-41, 41}, {-1, 1}, {INT_MIN, PangoTextMetrics::kMaxPixelHeight}, {0, 100}, {60, 0}};
  for (const auto& c : cases) {
    selectFont(dc, {"WenQuanYi Zen Hei", c.height});
    const PangoTextMetrics& m = fontMetrics(dc);
    if (c.em)
      EXPECT_EQ(m.font().pixelHeight, c.em) << c.height;
    else
      EXPECT_NEAR(m.lineHeight(), c.height, 2) << "a positive height is the cell's";
  }
  selectFont(dc, {"WenQuanYi Zen Hei", -30, FW_BOLD, true, true});
  EXPECT_TRUE(fontMetrics(dc).font().bold);
  EXPECT_TRUE(fontMetrics(dc).font().italic);
  EXPECT_TRUE(fontMetrics(dc).font().underline);
}

TEST(Gdi, TextIsClippedAndOpaqueCellsAreFilled) {
  for (BackgroundMode mode : {BackgroundMode::Opaque, BackgroundMode::Transparent}) {
    ImageContext dc;
    fillRect(dc, {0, 0, 200, 120}, 0x0000FF);
    selectFont(dc, {"WenQuanYi Zen Hei", -16});
    setTextColor(dc, 0x000000);
    setBackgroundMode(dc, mode);
    TextRect box{20, 10, 60, 70};
    const int height = drawText(dc, "WWWWWWWWWWWW", box, DT_SINGLELINE);
    EXPECT_EQ(height, fontMetrics(dc).lineHeight());
    // Outside the box nothing changed, although the line is longer.
    for (int x : {19, 60, 100}) EXPECT_EQ(dc.at(x, 12), 0xFF0000u) << x;
    EXPECT_EQ(dc.at(30, 10 + height), 0xFF0000u) << "below the line's cell";
    // The top row of the cell is above every glyph: the background shows there.
    EXPECT_EQ(dc.at(59, 10), mode == BackgroundMode::Opaque ? 0xFFFFFFu : 0xFF0000u);
    // And there is text in the cell.
    bool text = false;
    for (int x = 20; x < 60; ++x) text = text || dc.dark(x, 10 + fontMetrics(dc).ascent() - 3);
    EXPECT_TRUE(text);
  }
}

TEST(Gdi, MeasuringDrawsNothing) {
  ImageContext dc;
  selectFont(dc, {"WenQuanYi Zen Hei", -20});
  TextRect box{10, 10, 60, 10};
  const int height = drawText(dc, "合计 金额 数量 单价 折扣", box, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 10);
  EXPECT_EQ(height, box.height());
  EXPECT_EQ(height % fontMetrics(dc).lineHeight(), 0);
  EXPECT_GT(height, fontMetrics(dc).lineHeight());
  EXPECT_LE(box.width(), 50);
  EXPECT_EQ(dc.inkedColumns(20, 0, 199), "");
  EXPECT_EQ(textExtent(dc, "合计"), fontMetrics(dc).textWidth("合计"));
  EXPECT_EQ(textExtent(dc, "&&"), 2 * textExtent(dc, "&")) << "no prefixes in text extents";
}

TEST(Gdi, PicturesStretchOntoTheirBox) {
  // Quadrants of 4 × 4 pixels: red, green / blue, transparent.
  Picture p;
  p.width = p.height = 8;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      p.pixels.push_back(y < 4 ? (x < 4 ? 0xFFFF0000 : 0xFF00FF00) : (x < 4 ? 0xFF0000FF : 0x00000000));
  ImageContext dc;
  fillRect(dc, {0, 0, 200, 120}, 0x000000);
  EXPECT_TRUE(stretchPicture(dc, {10, 10, 50, 50}, {0, 0, 8, 8}, p));
  EXPECT_EQ(dc.at(15, 15), 0xFF0000u);
  EXPECT_EQ(dc.at(44, 15), 0x00FF00u);
  EXPECT_EQ(dc.at(15, 44), 0x0000FFu);
  EXPECT_EQ(dc.at(44, 44), 0xFFFFFFu) << "transparent shows white";
  EXPECT_EQ(dc.at(9, 15), 0u);
  EXPECT_EQ(dc.at(50, 44), 0u);

  // A source cut: only the right half; then a source reaching past the picture.
  EXPECT_TRUE(stretchPicture(dc, {100, 10, 120, 50}, {4, 0, 8, 8}, p));
  EXPECT_EQ(dc.at(110, 15), 0x00FF00u);
  EXPECT_EQ(dc.at(110, 44), 0xFFFFFFu);
  EXPECT_TRUE(stretchPicture(dc, {130, 10, 170, 50}, {4, 0, 12, 8}, p));
  EXPECT_EQ(dc.at(137, 15), 0x00FF00u);
  EXPECT_EQ(dc.at(160, 15), 0u) << "past the picture nothing is drawn";

  // The same box again with other pixels of the same size: the new ones show,
  // not the reduction kept from before.
  Picture other = p;
  std::fill(other.pixels.begin(), other.pixels.end(), 0xFF0000FF);
  EXPECT_TRUE(stretchPicture(dc, {10, 10, 50, 50}, {0, 0, 8, 8}, p));
  EXPECT_TRUE(stretchPicture(dc, {10, 10, 50, 50}, {0, 0, 8, 8}, other));
  EXPECT_EQ(dc.at(15, 15), 0x0000FFu);
  EXPECT_EQ(dc.at(44, 44), 0x0000FFu);

  // Decoded at half its size, the picture lands where the whole one would.
  Picture half;
  half.width = half.height = 4;
  half.fullWidth = half.fullHeight = 8;
  for (int y = 0; y < 8; y += 2)
    for (int x = 0; x < 8; x += 2) half.pixels.push_back(p.at(x, y));
  ImageContext scaled;
  EXPECT_TRUE(stretchPicture(scaled, {10, 10, 50, 50}, {4, 0, 8, 8}, half).ok());
  EXPECT_EQ(scaled.at(15, 15), 0x00FF00u);
  EXPECT_EQ(scaled.at(44, 44), 0xFFFFFFu);

  // Decoded in part, the right half at half its pixels: it lands where it lies
  // in the whole picture, and beside it nothing is drawn.
  Picture right;
  right.width = 2, right.height = 4;
  right.fullWidth = right.fullHeight = 8;
  right.left = 4, right.right = 8, right.bottom = 8;
  for (int y = 0; y < 8; y += 2)
    for (int x = 4; x < 8; x += 2) right.pixels.push_back(p.at(x, y));
  ImageContext part;
  EXPECT_TRUE(stretchPicture(part, {10, 10, 50, 50}, {0, 0, 8, 8}, right).ok());
  EXPECT_EQ(part.at(44, 15), 0x00FF00u);
  EXPECT_EQ(part.inkedColumns(15, 0, 199), "30-49");
  EXPECT_EQ(part.inkedColumns(44, 0, 199), "") << "transparent shows white";

  // What the page keeps of a picture: the part that shows, in picture pixels,
  // at no more than the device pixels it covers.
  struct ViewCase {
    const char* what;
    TextRect destination, source;
    PictureView view;
  } views[] = {
      {"stretched, 8 pixels over 40", {10, 10, 50, 50}, {0, 0, 8, 8}, {0, 0, 8, 8, 8, 8}},
      {"squeezed, 8 pixels into 4", {10, 10, 14, 14}, {0, 0, 8, 8}, {0, 0, 8, 8, 4, 4}},
      {"the right half of its source", {100, 10, 120, 50}, {4, 0, 8, 8}, {4, 0, 8, 8, 4, 8}},
      {"a source past the picture", {130, 10, 170, 50}, {4, 0, 12, 8}, {4, 0, 8, 8, 4, 8}},
      {"cut by the page's right edge", {180, 0, 260, 80}, {0, 0, 8, 8}, {0, 0, 2, 8, 2, 8}},
      {"off the page", {300, 10, 340, 50}, {0, 0, 8, 8}, {}},
  };
  for (const ViewCase& c : views) {
    const PictureView v = pictureView(dc, c.destination, c.source, 8, 8);
    EXPECT_EQ(std::tuple(v.left, v.top, v.right, v.bottom, v.width, v.height),
              std::tuple(c.view.left, c.view.top, c.view.right, c.view.bottom, c.view.width, c.view.height))
        << c.what;
  }

  // Empty and inverted boxes draw nothing.
  ImageContext blank;
  (void)stretchPicture(blank, {10, 10, 10, 50}, {0, 0, 8, 8}, p);
  (void)stretchPicture(blank, {50, 50, 10, 10}, {0, 0, 8, 8}, p);
  (void)stretchPicture(blank, {10, 10, 50, 50}, {0, 0, 0, 8}, p);
  EXPECT_EQ(blank.inkedColumns(30, 0, 199), "");
}

TEST(Gdi, HugeCoordinatesStayBounded) {
  ImageContext dc;
  selectPen(dc, {PS_DASH, INT_MAX, 0});
  moveTo(dc, INT_MIN, INT_MIN);
  lineTo(dc, INT_MAX, INT_MAX);
  selectPen(dc, {PS_SOLID, 1, 0});
  moveTo(dc, INT_MIN, 5);
  lineTo(dc, INT_MAX, 5);
  EXPECT_EQ(dc.inkedColumns(5, 0, 199), "0-199");
  ellipse(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  TextRect box{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  drawText(dc, "合计", box, DT_WORDBREAK | DT_CENTER);
  TextRect far{INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX};
  drawText(dc, "合计", far, DT_SINGLELINE | DT_VCENTER);
  Picture p;
  p.width = p.height = 1;
  p.pixels = {0xFF00FF00};
  EXPECT_TRUE(stretchPicture(dc, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 1, 1}, p));
  EXPECT_TRUE(stretchPicture(dc, {0, 0, 10, 10}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, p));
  fillRect(dc, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0x0000FF);
  // Cairo is still drawing: the last fill covered everything.
  EXPECT_EQ(cairo_status(dc.cairo()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(dc.at(0, 0), 0xFF0000u);
  EXPECT_EQ(dc.at(199, 119), 0xFF0000u);
}

TEST(ScreenContext, IsTheScreenAtItsResolution) {
  std::unique_ptr<DeviceContext> screen = makeScreenContext();
  const ScreenInfo& info = screenInfo();
  EXPECT_FALSE(screen->isInformation());
  EXPECT_EQ(screen->deviceCaps(DeviceCap::LogPixelsX), info.dpi);
  EXPECT_EQ(screen->deviceCaps(DeviceCap::LogPixelsY), info.dpi);
  EXPECT_EQ(screen->deviceCaps(DeviceCap::HorzRes), info.width);
  EXPECT_FALSE(screen->startDoc({}).ok());
  if (!std::getenv("DISPLAY")) {
    EXPECT_EQ(info.dpi, 96);
  }
  // It draws where it is told.
  selectPen(*screen, {PS_SOLID, 1, 0x0000FF});
  moveTo(*screen, 3, 4);
  lineTo(*screen, 9, 4);
  cairo_surface_t* s = cairo_get_target(screen->cairo());
  cairo_surface_flush(s);
  auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) +
                                              x * 4) &
           0xFFFFFF;
  };
  EXPECT_EQ(pixel(3, 4), 0xFF0000u);
  EXPECT_EQ(pixel(9, 4), 0xFFFFFFu);
}

TEST(ScreenContext, FontFamiliesIncludeTheInstalledAndTheAliasedFaces) {
  std::vector<std::string> names = fontFamilyNames();
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("WenQuanYi Zen Hei"));
  EXPECT_TRUE(has("文泉驿正黑"));
  EXPECT_TRUE(has("宋体"));
  EXPECT_TRUE(has("SimSun"));
  std::set<std::string> lower;
  for (const std::string& n : names) EXPECT_TRUE(lower.insert(tulka::text::asciiLower(n)).second) << n;
}

}  // namespace
