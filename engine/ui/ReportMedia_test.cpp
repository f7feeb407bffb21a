// The preview's and the PDF export's side of barcodes, rolls and watermarks:
// the laid-out pages drawn with Cairo and read back.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engine/EngineTestSupport.h"
#include "engine/ViewTestSupport.h"
#include "engine/layout/Layout.h"
#include "engine/ui/ReportView.h"

using namespace tulka::engine;
using test::commandOutput;

namespace {

// The value to encode goes in through `field`; x is the same for each code, so callers keep codes
// apart by y.
TemplateShape barcode(const std::string& symbology, const std::string& value, double y, double width, double height) {
  TemplateShape s;
  s.type = ShapeKind::Barcode;
  s.symbology = symbology, s.field = value;
  s.x = 10, s.y = y, s.width = width, s.height = height;
  s.band = Band::Page;
  return s;
}

ReportDocument lay(const Template& t, const DataSet& d) {
  fixtures::FixedMeasurer m;
  LayoutOptions o;
  return layoutReport(t, d, m, o);
}

// Exported as ExportData exports: laid out as a stream of pages.
void exportReport(const Template& t, const DataSet& d, const std::string& pdf) {
  fixtures::FixedMeasurer m;
  LayoutOptions o;
  exportPdf(StreamedReport(t, d, m, o), pdf);
}

// A one-page template; whatever a test does not set afterwards keeps its default.
Template page(std::vector<TemplateElement> elements) {
  Template t;
  TemplatePage p;
  p.elements = std::move(elements);
  t.pages.push_back(std::move(p));
  return t;
}

}  // namespace

TEST(ExportPdf, BarcodesAreVectorsThatAReaderReadsBack) {
  const tulka::test::TempFolder dir("engine");
  const std::string pdf = dir.path() + "/codes.pdf";
  exportReport(page({barcode("code128", "TK-0042-a", 0, 80, 20), barcode("ean13", "4006381333931", 30, 60, 25),
                     barcode("qr", "https://例子.cn/单?id=7", 70, 40, 40), barcode("datamatrix", "DM-42", 120, 20, 20)}),
               DataSet{}, pdf);
  // pdfimages prints two heading lines, which tail skips; an empty rest means the PDF holds no
  // raster image, so the bars were drawn as paths.
  EXPECT_EQ(commandOutput("pdfimages -list '" + pdf + "' | tail -n +3"), "");
  // With -singlefile the name gets no page number, so the result is codes.png, which zbarimg reads
  // next.
  commandOutput("pdftoppm -r 300 -gray -png -singlefile '" + pdf + "' '" + dir.path() + "/codes'");
  // Sorted, because the order in which the reader finds the codes is not part of the test.
  std::istringstream read(commandOutput("zbarimg -q '" + dir.path() + "/codes.png' | sort"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(read, line);) lines.push_back(line);
  // Three lines for four codes: zbar does not read Data Matrix, so that code is covered only by
  // the check for images above.
  EXPECT_EQ(lines, (std::vector<std::string>{"CODE-128:TK-0042-a", "EAN-13:4006381333931", "QR-Code:https://例子.cn/单?id=7"}));
}

TEST(ExportPdf, ARollsPagesAreEachAsLongAsTheirContent) {
  const tulka::test::TempFolder dir("engine");
  TemplateText line;
  line.kind = kMasterField, line.field = "行", line.band = Band::Page;
  line.y = 0, line.width = 60, line.height = 40;
  Template t = page({line});
  // A paper height of 0 makes this a roll, whose page length follows from the content.
  t.paperWidth = 58, t.paperHeight = 0;
  t.marginLeft = t.marginRight = 2, t.marginTop = 3, t.marginBottom = 5;
  DataSet d;
  DataTable m;
  m.name = "主表";
  m.columns = {{"键", ColumnType::Text}, {"行", ColumnType::Text}};
  m.addRow({"1", "一"});
  m.addRow({"2", "二"});
  d.tables.push_back(m);
  d.masterKey = "键";
  t.pages[0].elements.push_back(line);  // a second text below the first: 88 mm
  // The length adds up as top margin 3, two texts of 40 and bottom margin 5: 88 mm, or 88 / 25.4 *
  // 72 = 249.449 points.
  std::get<TemplateText>(t.pages[0].elements[1]).y = 40;
  const std::string pdf = dir.path() + "/roll.pdf";
  exportReport(t, d, pdf);
  const std::string info = commandOutput("pdfinfo -f 1 -l 2 '" + pdf + "'");
  // 58 x 88 mm: 164.41 x 249.45 points.
  EXPECT_NE(info.find("Page    1 size:  164.409 x 249.449 pts"), std::string::npos) << info;
  // The second master row gives the second page, with the same two texts and so the same length.
  EXPECT_NE(info.find("Page    2 size:  164.409 x 249.449 pts"), std::string::npos) << info;
}

TEST(DrawPage, AWatermarkShowsUnderOrOverWhatThePageFills) {
  // A black box in the middle of the page; a red watermark across it.
  TemplateShape box;
  box.type = ShapeKind::Rectangle;
  box.x = 40, box.y = 90, box.width = 100, box.height = 80, box.fill = 0, box.band = Band::Page;
  for (bool over : {false, true}) {
    Template t = page({box});
    t.watermark.text = "样本样本";
    t.watermark.over = over;
    t.watermark.angle = 0;
    // Fully opaque, so that the red reaches the pixel test below unmixed.
    t.watermark.opacity = 1;
    t.watermark.fontSize = 80;
    t.watermark.color = 0x0000FF;  // red
    const ReportDocument doc = lay(t, DataSet{});
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 210, 297);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawPage(cr, doc, 0, 210, 297);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before the pixels are read directly.
    cairo_surface_flush(s);
    int redInBox = 0, redOutside = 0;
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < 297; ++y)
      for (int x = 0; x < 210; ++x) {
        const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
        // In RGB24 red sits in bits 16 to 23 and green in 8 to 15. White fails on green and black
        // on red, so only the watermark counts.
        const bool red = (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) < 80;
        // Smaller than the box, 94 by 74 pixels against 100 by 80, to stay clear of its edges.
        const bool inBox = x >= 58 && x < 152 && y >= 108 && y < 182;
        (inBox ? redInBox : redOutside) += red;
      }
    cairo_surface_destroy(s);
    // Checked in both cases: it proves the watermark was drawn, so no red inside the box means
    // covered, not absent.
    EXPECT_GT(redOutside, 20) << over;
    if (over) EXPECT_GT(redInBox, 20);
    else EXPECT_EQ(redInBox, 0);
  }
}
