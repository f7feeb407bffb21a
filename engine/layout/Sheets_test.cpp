/*
 * Runs small templates through the whole layout and checks the operations on the resulting pages:
 * labels on sheets, roll pages, watermarks and drawn shapes. The helpers build a template and
 * master rows, lay hands them to layoutReport with a fixed measurer, and find and count search a
 * page's operations. Expected pixels can be read off the template, as its millimetres times ten.
 */
#include "engine/layout/Sheets.h"

#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"
#include "engine/layout/Layout.h"

using namespace tulka::engine;

namespace {

// At 254 dpi a millimetre is 10 pixels.
LayoutOptions options(std::vector<std::string>* notes = nullptr) {
  LayoutOptions o;
  o.dpiX = o.dpiY = 254;
  o.reportName = "标签";
  // The callback keeps the pointer, so the vector must live until the layout has run.
  if (notes) o.warn = [notes](const std::string& s) { notes->push_back(s); };
  return o;
}

ReportDocument lay(const Template& t, const DataSet& d, LayoutOptions o = options()) {
  fixtures::FixedMeasurer m;
  return layoutReport(t, d, m, o);
}

TemplateText text(double x, double y, int kind, std::string field, Band band = Band::Auto) {
  TemplateText t;
  t.x = x, t.y = y, t.width = 30, t.height = 5;
  t.kind = kind, t.field = std::move(field), t.band = band;
  return t;
}

Template onePage(std::vector<TemplateElement> elements) {
  Template t;
  // A square sheet of 100 mm with 10 mm margins: 1000 pixels across, content from 100 to 900,
  // centre at 500.
  t.paperWidth = t.paperHeight = 100;
  t.marginLeft = t.marginTop = t.marginRight = t.marginBottom = 10;
  TemplatePage p;
  p.elements = std::move(elements);
  t.pages.push_back(std::move(p));
  return t;
}

DataSet master(int rows) {
  DataSet d;
  DataTable m;
  m.name = "主表";
  m.columns = {{"名称", ColumnType::Text}};
  // Each row gets its own name, N0, N1 and so on, so that a test can find one label by its text.
  for (int i = 0; i < rows; ++i) m.addRow({"N" + std::to_string(i)});
  d.tables.push_back(std::move(m));
  return d;
}

// The first text equal to s, or null. The pointer leads into the page's operations, so the page
// must outlive it.
const PageText* find(const ReportPage& p, const std::string& s) {
  for (const PageOp& op : p.ops)
    if (const auto* t = std::get_if<PageText>(&op); t && t->text == s) return t;
  return nullptr;
}

template <class T>
int count(const ReportPage& p) {
  int n = 0;
  for (const PageOp& op : p.ops) n += std::holds_alternative<T>(op);
  return n;
}

}  // namespace

TEST(LabelSheets, FillTheSheetRowByRowFromTheStartPosition) {
  // 2 x 2 labels of 40 x 30 mm, 5 mm apart, from the margins (10, 10); the
  // first sheet starts at its second label: 5 labels take 2 sheets.
  Template t = onePage({text(2, 3, kMasterField, "名称")});
  // In order: columns, rows, width, height, the gaps across and down, and the start position.
  t.labels = {2, 2, 40, 30, 5, 5, 2};
  ReportDocument doc = lay(t, master(5));
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.paperWidth, 1000);
  // The second column starts at 10 + 40 + 5 = 55 mm, the second row at 10 + 30 + 5 = 45 mm.
  const int cornerX[] = {100, 550}, cornerY[] = {100, 450};
  for (int i = 0; i < 5; ++i) {
    // Label 0 takes place 1 because the start is the second label. Labels 0 to 2 fill the first
    // sheet; label 3 has place 4, which is sheet 1, cell 0.
    const int place = i + 1, sheet = place / 4, cell = place % 4;
    const PageText* at = find(doc.pages[static_cast<size_t>(sheet)], "N" + std::to_string(i));
    ASSERT_TRUE(at) << i;
    // The text's box from the label's corner, its line inside the padding.
    EXPECT_EQ(at->x, cornerX[cell % 2] + 20 + 10) << i;
    // The text's box starts 30 pixels below the label's corner and is 50 high. The line must start
    // inside it, but its exact height there is left open.
    EXPECT_GE(at->y, cornerY[cell / 2] + 30) << i;
    EXPECT_LT(at->y, cornerY[cell / 2] + 30 + 50) << i;
  }
  // Labels count no sheets: the texts are the names alone.
  EXPECT_EQ(count<PageText>(doc.pages[0]) + count<PageText>(doc.pages[1]), 5);
}

TEST(LabelSheets, AGridLargerThanTheSheetIsRefusedNamingIt) {
  Template t = onePage({text(0, 0, kFixedText, "x")});
  t.labels = {3, 2, 30, 30, 2, 0, 1};  // 10 + 94 mm across a sheet of 100
  try {
    lay(t, master(1));
    // Without this the test would pass when the layout throws nothing.
    ADD_FAILURE() << "laid out";
  } catch (const std::runtime_error& e) {
    // Across: 10 + 3 × 30 + 2 × 2 = 104 mm. Down: 10 + 2 × 30 = 70 mm. The far margins are not
    // counted in what the grid needs.
    EXPECT_STREQ(e.what(), "标签 3 列 × 2 行（每张 30 × 30 毫米，间距 2 × 0，从页边 10、10 起）需要 104 × 70 毫米，"
                           "放不下 100 × 100 毫米的纸张");
  }
}

TEST(RollPaper, EachPageIsAsLongAsItsContentWithoutACaption) {
  // A section per master row; the second has more rows.
  Template t = onePage({});
  // A paper height of 0 makes the paper a roll.
  t.paperHeight = 0;
  TemplateTable table;
  TemplateRow row;
  row.kind = kDetailRow;
  row.height = 5;
  TemplateCell c;
  c.text = "品名", c.kind = kDetailField, c.width = 40;
  row.cells = {c};
  table.rows = {row};
  t.pages[0].elements.emplace_back(table);
  DataSet d;
  DataTable& m = d.tables.emplace_back();
  m.name = "主表";
  m.columns = {{"名称", ColumnType::Text}, {"键", ColumnType::Text}};
  m.addRow({"a", "1"});
  m.addRow({"b", "2"});
  DataTable detail;
  detail.name = "明细";
  detail.columns = {{"键", ColumnType::Text}, {"品名", ColumnType::Text}};
  // Rows 0 to 2 carry key 1 and rows 3 to 29 key 2, which gives the sections their 3 and 27 rows.
  for (int i = 0; i < 30; ++i) detail.addRow({i < 3 ? "1" : "2", "货" + std::to_string(i)});
  d.tables.push_back(detail);
  d.masterKey = "键";
  ReportDocument doc = lay(t, d);
  ASSERT_EQ(doc.pages.size(), 2u);
  // 10 mm margins above and below: 3 and 27 rows of 5 mm (one sheet each,
  // 155 mm is beyond a 100 mm sheet).
  EXPECT_EQ(doc.pages[0].height, (10 + 15 + 10) * 10);
  EXPECT_EQ(doc.pages[1].height, (10 + 135 + 10) * 10);
  // The document's paper height is that of its longest page, here 1550 tenths of a millimetre.
  EXPECT_EQ(doc.paperHeight, doc.pages[1].height);
  for (const ReportPage& p : doc.pages)
    for (const PageOp& op : p.ops)
      if (const auto* text = std::get_if<PageText>(&op)) {
        // 页 stands in for a page caption, which a roll must not carry.
        EXPECT_EQ(text->text.find("页"), std::string::npos);
      }
}

TEST(Watermark, LiesUnderOrOverEveryPage) {
  for (bool over : {false, true}) {
    Template t = onePage({text(0, 0, kFixedText, "内容", Band::Page)});
    t.watermark.text = "样本";
    t.watermark.over = over;
    t.watermark.angle = 30;
    // The copy makes a template of two pages, so one master row gives two pages to check.
    TemplatePage second = t.pages[0];
    t.pages.push_back(second);
    ReportDocument doc = lay(t, master(1));
    ASSERT_EQ(doc.pages.size(), 2u);
    for (const ReportPage& p : doc.pages) {
      // A mark underneath is the page's first operation, a mark on top its last.
      const size_t at = over ? p.ops.size() - 1 : 0;
      const auto* mark = std::get_if<PageText>(&p.ops[at]);
      ASSERT_TRUE(mark && mark->text == "样本") << over;
      EXPECT_EQ(mark->angle, 30);
      // The test sets no opacity, so this is the template's default.
      EXPECT_EQ(mark->opacity, 0.3);
      EXPECT_EQ(p.under, over ? 0u : 1u);
      // Without an overlay, over keeps its unset value, the largest size_t.
      EXPECT_EQ(p.over, over ? p.ops.size() - 1 : static_cast<size_t>(-1));
      // Centred on the paper.
      EXPECT_EQ(mark->x + mark->width / 2, 500);
      // Halving whole pixels twice may lose one: a box 47 high starts at 476, and 476 + 23 is 499.
      EXPECT_NEAR(mark->y + mark->height / 2, 500, 1);
    }
  }
}

TEST(DrawnElements, LinesRectanglesAndBarcodesInTheirBands) {
  TemplateShape box;
  box.type = ShapeKind::Rectangle;
  box.x = 5, box.y = 2, box.width = 20, box.height = 10, box.fill = 0x00FF00;
  TemplateShape rule;
  rule.type = ShapeKind::Line;
  rule.x = 0, rule.y = 70, rule.width = 80, rule.height = 0, rule.band = Band::Page;
  TemplateShape qr;
  qr.type = ShapeKind::Barcode;
  qr.symbology = "qr", qr.kind = kMasterField, qr.field = "名称";
  qr.x = 40, qr.y = 0, qr.width = 30, qr.height = 20;
  // The copy keeps the field, so the EAN-13 gets the value N0 as well, which the note at the end
  // quotes.
  TemplateShape ean = qr;
  ean.symbology = "ean13", ean.y = 30;
  Template t = onePage({box, rule, qr, ean});
  // The rectangle (2 to 12 mm) and the QR code (0 to 20 mm) fit into this header; the EAN-13 at 30
  // mm starts below it.
  t.pages[0].headerHeight = 25;
  std::vector<std::string> notes;
  ReportDocument doc = lay(t, master(1), options(&notes));
  ASSERT_EQ(doc.pages.size(), 1u);
  const ReportPage& p = doc.pages[0];
  bool filled = false;
  // The minimums start far beyond the 1000-pixel paper and the maximums at 0, so the first bar
  // replaces them all.
  int bars = 0, left = 10000, right = 0, top = 10000, bottom = 0;
  for (const PageOp& op : p.ops)
    if (const auto* f = std::get_if<PageFill>(&op)) {
      if (f->color == 0x00FF00) {
        // 150 and 120 are the margin of 10 mm plus the rectangle's 5 and 2 mm.
        filled = f->x == 150 && f->y == 120 && f->width == 200 && f->height == 100;
        // The rectangle's fill must not count as a bar or widen the code's measured extent.
        continue;
      }
      ++bars;
      left = std::min(left, f->x), right = std::max(right, f->x + f->width);
      top = std::min(top, f->y), bottom = std::max(bottom, f->y + f->height);
    }
  EXPECT_TRUE(filled);
  // The QR code is square, centred in its 30 x 20 mm box.
  EXPECT_GT(bars, 50);
  EXPECT_EQ(bottom - top, right - left);
  EXPECT_NEAR((left + right) / 2, 100 + 400 + 150, 1);
  EXPECT_GE(top, 100);
  EXPECT_LE(bottom, 100 + 200);
  // The rectangle's frame and the rule across the page band.
  bool ruled = false;
  // The rule lies at 10 + 70 = 80 mm and runs from 10 to 90 mm.
  for (const PageOp& op : p.ops)
    if (const auto* l = std::get_if<PageLine>(&op)) ruled = ruled || (l->y1 == 800 && l->x1 == 100 && l->x2 == 900);
  EXPECT_TRUE(ruled);
  // Four sides of the rectangle and the rule.
  EXPECT_EQ(count<PageLine>(p), 5);
  // "N0" is no EAN-13: nothing drawn, and the author is told which and why.
  EXPECT_EQ(notes, std::vector<std::string>{"条码“名称”（ean13）没有打印：值“N0”不能编码（应为 12 或 13 位数字）"});
}
