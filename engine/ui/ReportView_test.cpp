/*
 * Tests drawPage by its pixels and exportPdf by what command-line PDF tools report about the file.
 * The drawing tests build a small one-page document, push drawing operations onto its page, render
 * it into a Raster and then probe single pixels or the box around the ink. The export tests write
 * a two-page document to a temporary folder and read back its page count, size, title, text and
 * images, and check the error for a path that cannot be written.
 */
#include "engine/ui/ReportView.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <vector>
#include <string>

#include "engine/ViewTestSupport.h"
#include "platform/text/Fonts.h"

namespace tulka::engine {
namespace {

using test::commandOutput;
using test::pictureBase64;

// Initialising this constant makes the call before the first test runs, so the font aliases are
// set when texts are drawn.
const bool fontsLoaded = tulka::text::useShippedFontAliases();

// A raster of drawPage at one image pixel per page pixel (or scaled).
struct Raster {
  int width, height;
  cairo_surface_t* surface;
  Raster(const ReportDocument& d, size_t page, int w, int h) : width(w), height(h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    // A new RGB24 surface is black; painting it white makes untouched pixels read 0xFFFFFF and
    // keeps them out of ink().
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawPage(cr, d, page, w, h);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before at() reads the pixel memory directly.
    cairo_surface_flush(surface);
  }
  ~Raster() { cairo_surface_destroy(surface); }
  uint32_t at(int x, int y) const {
    // The stride counts bytes and may exceed four times the width, so the row is found in bytes
    // before the cast. The top byte of an RGB24 pixel is unused and masked off.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;  // 0xRRGGBB
  }
  bool dark(int x, int y) const {
    const uint32_t c = at(x, y);
    // The three channels must average below 160, a sum under 480: black gives 0 and pure red 255,
    // both dark, while white gives 765.
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 160;
  }
  // The box around every dark pixel inside [x0, x1) x [y0, y1).
  struct Box {
    // Starting values that any dark pixel replaces; right stays -1 when nothing dark was found.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  };
  Box ink(int x0, int y0, int x1, int y1) const {
    Box b;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (dark(x, y)) {
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    return b;
  }
};

// One inch square at 200 dpi: page pixels are image pixels when drawn at 200 x 200.
ReportDocument inchPage() {
  ReportDocument d;
  d.paperWidth = d.paperHeight = 254;
  d.dpiX = d.dpiY = 200;
  d.pages.emplace_back();
  return d;
}

TEST(DrawPage, LinesFillsAndPicturesLandWhereThePageSays) {
  ReportDocument d = inchPage();
  auto& ops = d.pages[0].ops;
  ops.push_back(PageLine{10, 50, 190, 50, 1, 0, 0x000000});
  // Page colours hold red in the low byte, while Raster::at returns it in the high one: 0x0000FF
  // here reads back as 0xFF0000.
  ops.push_back(PageLine{100, 60, 100, 110, 3, 0, 0x0000FF});  // red, 3 pixels wide
  ops.push_back(PageLine{0, 180, 200, 180, 1, 1, 0x000000});   // dashes
  ops.push_back(PageLine{0, 190, 200, 190, 1, 5, 0x000000});   // no line at all
  ops.push_back(PageFill{20, 120, 30, 30, 0xFF0000});          // blue
  ops.push_back(PageImage{140, 120, 40, 40, pictureBase64(4, 4, 0x00FF00), 0, {}});
  // 8 x 4 grows five times to 40 x 20, leaving 10 pixels free above and below: it covers y 70 to
  // 90, so y 75 is green and y 65 stays white.
  ops.push_back(PageImage{140, 60, 40, 40, pictureBase64(8, 4, 0x00FF00), 2, {}});  // fitted: 40 x 20, centred
  ops.push_back(PageImage{10, 60, 40, 40, "bm90IGEgcGljdHVyZQ==", 0, {}});        // no picture: nothing

  Raster r(d, 0, 200, 200);
  EXPECT_TRUE(r.dark(100 - 60, 50));
  EXPECT_FALSE(r.dark(40, 48));
  EXPECT_FALSE(r.dark(40, 52));
  EXPECT_FALSE(r.dark(5, 50)) << "the line starts at x 10";
  // Three pixels centred on x 100 cover 99 to 101.
  for (int x : {99, 100, 101}) EXPECT_EQ(r.at(x, 80), 0xFF0000u) << x;
  EXPECT_NE(r.at(103, 80), 0xFF0000u);
  EXPECT_EQ(r.at(35, 135), 0x0000FFu);
  EXPECT_EQ(r.at(49, 149), 0x0000FFu);
  EXPECT_EQ(r.at(50, 135), 0xFFFFFFu) << "the right edge is excluded";
  // Dashes of 18 on, 6 off at 96 dpi are 37.5 on, 12.5 off at 200 dpi.
  EXPECT_TRUE(r.dark(20, 180));
  // The first dash ends at 37.5 and the second starts at 50, so x 43 falls in the gap and x 60 on
  // the second dash.
  EXPECT_FALSE(r.dark(43, 180));
  EXPECT_TRUE(r.dark(60, 180));
  EXPECT_FALSE(r.dark(20, 190));
  EXPECT_EQ(r.at(160, 140), 0x00FF00u);
  EXPECT_EQ(r.at(160, 75), 0x00FF00u);
  EXPECT_EQ(r.at(160, 65), 0xFFFFFFu) << "a fitted picture keeps its proportions";
  EXPECT_EQ(r.at(30, 80), 0xFFFFFFu);

  // At half the size everything moves with the scale, and a one-pixel line
  // stays at least one pixel of the target.
  Raster half(d, 0, 100, 100);
  EXPECT_TRUE(half.dark(50 - 30, 25));
  EXPECT_FALSE(half.dark(20, 23));
  // Pixel (20, 67) lies at about (40, 134) on the full-size page, inside the blue fill.
  EXPECT_EQ(half.at(20, 67), 0x0000FFu);
}

TEST(DrawPage, TextsFollowTheirAlignment) {
  // A box of 160 x 100 at (20, 50); wrapped texts honour the vertical
  // alignment, a single line is always centred vertically.
  struct Case {
    int hAlign, vAlign;
    bool wrap;
    const char* where;  // expected: horizontal l/c/r, vertical t/m/b
  };
  // The last three cases set wrap to false with vertical alignments 0, 2 and 0, yet all expect the
  // middle.
  const Case cases[] = {
      {0, 0, true, "lt"},  {1, 0, true, "ct"},  {2, 0, true, "rt"},  {0, 1, true, "lm"}, {1, 1, true, "cm"},
      {2, 1, true, "rm"},  {0, 2, true, "lb"},  {1, 2, true, "cb"},  {2, 2, true, "rb"}, {0, 0, false, "lm"},
      {1, 2, false, "cm"}, {2, 0, false, "rm"},
  };
  for (const Case& c : cases) {
    ReportDocument d = inchPage();
    PageText t;
    t.x = 20, t.y = 50, t.width = 160, t.height = 100;
    t.text = "国W";
    t.size = 19;
    t.hAlign = c.hAlign, t.vAlign = c.vAlign, t.wrap = c.wrap;
    d.pages[0].ops.push_back(t);
    Raster r(d, 0, 200, 200);
    // The whole page is searched, not just the box, so ink outside the box shows up in the limits
    // below.
    Raster::Box b = r.ink(0, 0, 200, 200);
    SCOPED_TRACE(std::string(c.where) + (c.wrap ? " wrapped" : " one line"));
    ASSERT_GE(b.right, 0) << "no text drawn";
    EXPECT_GE(b.left, 20);
    EXPECT_LE(b.right, 180);
    const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
    switch (c.where[0]) {
      // The box spans x 20 to 180 and y 50 to 150, with its centre at (100, 100). The limits leave
      // a few pixels for the blank space around the glyphs.
      case 'l': EXPECT_LT(b.left, 26); break;
      case 'c': EXPECT_NEAR(cx, 100, 4); break;
      case 'r': EXPECT_GT(b.right, 174); break;
    }
    switch (c.where[1]) {
      case 't': EXPECT_LT(b.top, 60); break;
      case 'm': EXPECT_NEAR(cy, 100, 5); break;
      case 'b': EXPECT_GT(b.bottom, 138); break;
    }
    // The character is one pixel taller than the size: about 20 pixels of ink.
    EXPECT_GT(b.bottom - b.top, 12);
    // Two lines of about 20 pixels each would exceed this, so the text must have stayed on one
    // line.
    EXPECT_LT(b.bottom - b.top, 24);
  }
}

TEST(DrawPage, WrappedTextBreaksBetweenCjkCharactersAndIsCutToItsBox) {
  ReportDocument d = inchPage();
  PageText t;
  t.x = 20, t.y = 20, t.width = 100, t.height = 50;
  // At five characters to a line this needs six lines, about 120 pixels, in a box 50 high.
  t.text = "国国国国国国国国国国国国国国国国国国国国国国国国国国国国国国";  // 30 characters of 20 pixels
  t.size = 19;
  t.wrap = true;
  d.pages[0].ops.push_back(t);
  Raster r(d, 0, 200, 200);
  Raster::Box b = r.ink(0, 0, 200, 200);
  EXPECT_LE(b.right, 120);
  // The fifth character of a line fills x 100 to 120, so ink past 100 shows that it was placed
  // there.
  EXPECT_GT(b.right, 100) << "five characters to a line";
  EXPECT_LE(b.bottom, 70) << "cut at the box's bottom";
  // A single line from y 20 would end near y 40.
  EXPECT_GT(b.bottom, 55) << "more than one line";

  t.wrap = false;  // one line, cut at the right edge
  d.pages[0].ops = {t};
  Raster one(d, 0, 200, 200);
  b = one.ink(0, 0, 200, 200);
  EXPECT_LE(b.right, 120);
  EXPECT_LT(b.bottom - b.top, 24);
}

TEST(ExportPdf, WritesEveryPageWithRealTextAndPictures) {
  const tulka::test::TempFolder dir("engine");
  ReportDocument d;
  d.title = "销售报表";
  // The paper size keeps the document's default, which the pdfinfo check below expects to be A4:
  // 2100 x 2970 tenths of a millimetre, or 595.276 x 841.89 points.
  d.dpiX = d.dpiY = 600;
  for (int p = 1; p <= 2; ++p) {
    ReportPage page;
    page.ops.push_back(PageFill{400, 400, 4000, 300, 0xEEEEEE});
    page.ops.push_back(PageLine{400, 700, 4400, 700, 2, 0, 0});
    const char* words[] = {"左上", "中上", "右上", "左中", "正中", "右中", "左下", "中下", "右下"};
    for (int i = 0; i < 9; ++i) {
      PageText t;
      // Nine cells in a 3 x 3 grid, each aligned as its word says: i = 5 is column 2, row 1, so x
      // 3200 and y 1200, aligned right and middle.
      t.x = 400 + (i % 3) * 1400, t.y = 800 + (i / 3) * 400, t.width = 1300, t.height = 350;
      t.text = std::string(words[i]) + "Cell" + std::to_string(p);
      t.size = 60;
      t.hAlign = i % 3, t.vAlign = i / 3, t.wrap = true;
      page.ops.push_back(t);
    }
    PageText footer;
    footer.x = 400, footer.y = 6500, footer.width = 4000, footer.height = 100;
    footer.text = "第 " + std::to_string(p) + " 页 / 共 2 页";
    footer.size = 50, footer.hAlign = 1;
    page.ops.push_back(footer);
    page.ops.push_back(PageImage{4000, 100, 300, 300, pictureBase64(16, 16, 0x3366CC), 2, {}});
    // Only page 2 has the JPEG, so the image list below holds three rows: the shared picture on
    // pages 1 and 2, then the JPEG.
    if (p == 2) page.ops.push_back(PageImage{400, 5000, 600, 300, pictureBase64(40, 20, 0x808000, "jpeg"), 0, {}});
    d.pages.push_back(page);
  }
  const std::string pdf = dir.path() + "/report.pdf";
  exportPdf(KeptPages(d), pdf);

  const std::string info = commandOutput("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("销售报表"), std::string::npos) << info;
  const std::string text = commandOutput("pdftotext -layout '" + pdf + "' -");
  for (const char* word : {"左上Cell1", "右下Cell1", "正中Cell2", "第 1 页 / 共 2 页", "第 2 页 / 共 2 页"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
  // The picture repeated on both pages is one image object of the file.
  std::istringstream images(commandOutput("pdfimages -list '" + pdf + "'"));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(images, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(fields), {}};
    // Columns of pdfimages -list: 0 page, 2 type, 3 width, 4 height, 8 encoding, 10 object number.
    // The type test drops the heading and any soft masks, and the size test makes column 10
    // present.
    if (row.size() > 10 && row[2] == "image") rows.push_back(row);
  }
  // An ASSERT, since the checks after it index three rows.
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][3] + "x" + rows[i][4], "16x16");
  }
  EXPECT_EQ(rows[0][10], rows[1][10]) << "object ids";
  // A JPEG is embedded as it came.
  EXPECT_EQ(rows[2][3] + "x" + rows[2][4] + " " + rows[2][8], "40x20 jpeg");
}

TEST(ExportPdf, FailsClearlyWhereItCannotWrite) {
  ReportDocument d = inchPage();
  try {
    // The folder does not exist, so Cairo cannot open the file, and the exception must name the
    // path.
    exportPdf(KeptPages(d), "/nonexistent-folder/report.pdf");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/report.pdf"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tulka::engine
