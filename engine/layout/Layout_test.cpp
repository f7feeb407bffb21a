#include "engine/layout/Layout.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/layout/AutoTemplate.h"
#include "engine/EngineTestSupport.h"

using namespace tulka::engine;
using fixtures::countText;
using fixtures::hasText;
using fixtures::pageTexts;

namespace {

// At 254 dpi a millimetre is 10 pixels. The paper is 100 x 100 mm with
// margins of 10 mm: the content is 800 x 800 pixels from (100, 100); cells
// have 10 pixels of padding across and 6 down, so a one-line row is 24 high.
LayoutOptions options() {
  LayoutOptions o;
  o.dpiX = o.dpiY = 254;
  o.reportName = "销售";
  o.printTime = "2024-03-05 14:07:09";
  return o;
}

TemplateCell cell(std::string text, int kind, double width = 40) {
  TemplateCell c;
  c.text = std::move(text);
  c.kind = kind;
  c.width = width;
  c.style = defaultCellStyle();
  return c;
}

TemplateRow row(int kind, std::vector<TemplateCell> cells) {
  TemplateRow r;
  r.kind = kind;
  r.cells = std::move(cells);
  return r;
}

Template smallPaper() {
  Template t;
  t.paperWidth = t.paperHeight = 100;
  t.marginLeft = t.marginTop = t.marginRight = t.marginBottom = 10;
  return t;
}

// Header, detail and totals of 名称 and 数量.
Template grid() {
  Template t = smallPaper();
  TemplateTable table;
  table.rows.push_back(row(kHeaderRow, {cell("名称", kFixedText), cell("数量", kFixedText)}));
  table.rows.push_back(row(kDetailRow, {cell("名称", kDetailField), cell("数量", kDetailField)}));
  table.rows.push_back(row(kReportFooter, {cell("合计", kFixedText), cell("数量", kSum)}));
  TemplatePage p;
  p.elements.emplace_back(std::move(table));
  t.pages.push_back(std::move(p));
  return t;
}

DataSet items(int rows) {
  DataSet d;
  DataTable t;
  t.name = "明细";
  t.columns = {{"名称", ColumnType::Text}, {"数量", ColumnType::Text}};
  for (int i = 0; i < rows; ++i) t.addRow({"item" + std::to_string(i + 1), std::to_string(i + 1)});
  d.tables.push_back(std::move(t));
  return d;
}

ReportDocument lay(const Template& t, const DataSet& d, LayoutOptions o = options()) {
  fixtures::FixedMeasurer m;
  return layoutReport(t, d, m, o);
}

std::vector<const PageText*> textsOf(const ReportPage& p, const std::string& text) {
  std::vector<const PageText*> out;
  for (const PageOp& op : p.ops)
    if (const auto* t = std::get_if<PageText>(&op); t && t->text == text) out.push_back(t);
  return out;
}

}  // namespace

TEST(Layout, PaginatesTheGridWithItsHeaderOnEveryPageAndTheTotalsOnTheLast) {
  // 32 rows of 24 pixels fit under the header on a page: 100 rows take 4 pages.
  ReportDocument doc = lay(grid(), items(100));
  ASSERT_EQ(doc.pages.size(), 4u);
  for (size_t p = 0; p < doc.pages.size(); ++p) {
    EXPECT_TRUE(hasText(doc.pages[p], "名称")) << p;
    EXPECT_TRUE(hasText(doc.pages[p], "第 " + std::to_string(p + 1) + " 页 / 共 4 页")) << p;
  }
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(countText(doc, "item" + std::to_string(i)), 1) << i;
  EXPECT_TRUE(hasText(doc.pages[0], "item32"));
  EXPECT_TRUE(hasText(doc.pages[1], "item33"));
  EXPECT_EQ(countText(doc, "合计"), 1);
  EXPECT_TRUE(hasText(doc.pages[3], "合计"));
  EXPECT_TRUE(hasText(doc.pages[3], "5050"));
  // The first row sits under the header, its text inside the padding.
  auto first = textsOf(doc.pages[0], "item1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->x, 110);
  EXPECT_EQ(first[0]->y, 100 + 24 + 6);
  EXPECT_EQ(first[0]->width, 380);
}

TEST(Layout, JoinsTheGridLinesOfAPage) {
  ReportDocument doc = lay(grid(), items(3));
  ASSERT_EQ(doc.pages.size(), 1u);
  std::vector<PageLine> vertical, horizontal;
  for (const PageOp& op : doc.pages[0].ops)
    if (const auto* l = std::get_if<PageLine>(&op)) (l->x1 == l->x2 ? vertical : horizontal).push_back(*l);
  // Three vertical lines from the header's top to the totals' bottom; a line
  // under each of the five rows and one above the first.
  ASSERT_EQ(vertical.size(), 3u);
  for (const PageLine& l : vertical) {
    EXPECT_EQ(l.y1, 100);
    EXPECT_EQ(l.y2, 100 + 5 * 24);
  }
  EXPECT_EQ(vertical[0].x1, 100);
  EXPECT_EQ(vertical[1].x1, 500);
  EXPECT_EQ(vertical[2].x1, 900);
  EXPECT_EQ(horizontal.size(), 6u);
  for (const PageLine& l : horizontal) EXPECT_EQ(l.x2 - l.x1, 800);
}

TEST(Layout, KeepsARowWholeUnlessItIsTallerThanAPage) {
  DataSet d = items(40);
  // Row 30 wraps into ten lines: it does not fit under row 29 and moves whole.
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "line" + std::to_string(i) + (i < 9 ? "\n" : "");
  d.tables[0].setCell(29, 0, tenLines);
  ReportDocument doc = lay(grid(), d);
  ASSERT_EQ(doc.pages.size(), 2u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(hasText(doc.pages[1], "line" + std::to_string(i))) << i;
  EXPECT_TRUE(hasText(doc.pages[0], "item29"));

  // A row of 100 lines is taller than a page: it goes on in pieces, each
  // page with the header again, every line once.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "L" + std::to_string(i) + (i < 99 ? "\n" : "");
  DataSet tall = items(2);
  tall.tables[0].setCell(1, 0, hundred);
  doc = lay(grid(), tall);
  ASSERT_EQ(doc.pages.size(), 3u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(countText(doc, "L" + std::to_string(i)), 1) << i;
  for (const ReportPage& p : doc.pages) EXPECT_TRUE(hasText(p, "名称"));
  for (const ReportPage& p : doc.pages) {
    for (const PageOp& op : p.ops) {
      const auto* t = std::get_if<PageText>(&op);
      if (t && t->text[0] == 'L') {
        EXPECT_LE(t->y + t->height, 900) << t->text;
      }
    }
  }
}

TEST(Layout, MergesCellsAcrossAndDown) {
  Template t = grid();
  auto& table = std::get<TemplateTable>(t.pages[0].elements[0]);
  table.rows.insert(table.rows.begin(), row(kTitleRow, {cell("月报", kFixedText), cell("", kFixedText)}));
  table.merges.push_back({0, 0, 0, 1});
  ReportDocument doc = lay(t, items(1));
  auto title = textsOf(doc.pages[0], "月报");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0]->width, 780);
  for (const PageOp& op : doc.pages[0].ops) {
    const auto* l = std::get_if<PageLine>(&op);
    if (l && l->x1 == 500 && l->x2 == 500) {
      EXPECT_EQ(l->y1, 124);
    }
  }

  // Down: the name cell of a two-row detail band spans both rows.
  Template down = smallPaper();
  TemplateTable two;
  two.rows.push_back(row(kDetailRow, {cell("名称", kDetailField), cell("数量", kDetailField)}));
  two.rows.push_back(row(kDetailRow, {cell("", kFixedText), cell("备注", kFixedText)}));
  two.merges.push_back({0, 0, 1, 0});
  TemplatePage p;
  p.elements.emplace_back(std::move(two));
  down.pages.push_back(std::move(p));
  doc = lay(down, items(2));
  auto name = textsOf(doc.pages[0], "item2");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0]->y, 100 + 48 + (48 - 12) / 2);
}

// Three sections: A of 40 rows on two pages, B and C a page each; the
// customer, a master field, on every page.
DataSet threeSections() {
  DataSet d;
  DataTable master;
  master.name = "主表";
  master.columns = {{"样式名称", ColumnType::Text}, {"单号", ColumnType::Text}, {"客户", ColumnType::Text}};
  master.addRow({"发货单", "A", "甲"});
  master.addRow({"发货单", "B", "乙"});
  master.addRow({"发货单", "C", "丙"});
  DataTable detail;
  detail.name = "明细";
  detail.columns = {{"单号", ColumnType::Text}, {"名称", ColumnType::Text}, {"数量", ColumnType::Text}};
  for (int i = 0; i < 50; ++i) detail.addRow({i < 40 ? "A" : i < 45 ? "B" : "C", "n" + std::to_string(i), "1"});
  d.tables = {master, detail};
  d.masterKey = "单号";
  return d;
}

Template gridWithMasterField(const std::string& field) {
  Template t = grid();
  TemplateText text;
  text.kind = kMasterField;
  text.field = field;
  text.band = Band::Page;
  t.pages[0].elements.push_back(text);
  return t;
}

TEST(Layout, PrintsASectionPerMasterRowEachFromPageOne) {
  DataSet d = threeSections();
  Template t = gridWithMasterField("客户");
  ReportDocument doc = lay(t, d);
  // A: 40 rows on two pages; B and C a page each.
  ASSERT_EQ(doc.pages.size(), 4u);
  EXPECT_TRUE(hasText(doc.pages[1], "第 2 页 / 共 2 页"));
  EXPECT_TRUE(hasText(doc.pages[2], "第 1 页 / 共 1 页"));
  EXPECT_TRUE(hasText(doc.pages[3], "第 1 页 / 共 1 页"));
  EXPECT_TRUE(hasText(doc.pages[2], "乙"));
  EXPECT_TRUE(hasText(doc.pages[2], "n40"));
  EXPECT_FALSE(hasText(doc.pages[2], "n45"));
  EXPECT_TRUE(hasText(doc.pages[3], "5"));  // C's total of five
  d.masterKey = "没有";
  EXPECT_THROW(lay(t, d), std::runtime_error);
}

TEST(Layout, StreamsThePagesItWouldKeepAndSaysWhatItLacksOnce) {
  DataSet d = threeSections();
  // Sheets of paper, labels two to a sheet, a roll, a watermark over every page.
  std::vector<std::pair<std::string, Template>> cases(4, {"", gridWithMasterField("地址")});  // a field the master lacks
  cases[0].first = "sheets";
  cases[1].first = "labels";
  cases[1].second.labels.columns = 2, cases[1].second.labels.rows = 1;
  cases[1].second.labels.width = cases[1].second.labels.height = 40;
  cases[2].first = "roll";
  cases[2].second.paperHeight = 0;
  cases[3].first = "watermark";
  cases[3].second.watermark.text = "样本";
  cases[3].second.watermark.over = true;
  // Each kept whole (within the budget of kept drawing operations), and laid
  // out twice: over the budget from the first page, or from the second.
  std::vector<std::pair<std::string, size_t>> budgets = {{"kept", SIZE_MAX}, {"streamed", 0}, {"switched", 40}};
  for (const auto& c : cases)
    for (const auto& b : budgets) {
      const std::string name = c.first + ", " + b.first;  // not a structured binding: the lambda below names it
      const Template& t = c.second;
      std::vector<std::string> keptNotes, streamedNotes;
      LayoutOptions o = options();
      o.warn = [&](const std::string& w) { keptNotes.push_back(w); };
      const ReportDocument kept = lay(t, d, o);
      fixtures::FixedMeasurer m;
      o.warn = [&](const std::string& w) { streamedNotes.push_back(w); };
      o.keepOpsUpTo = b.second;
      StreamedReport streamed(t, d, m, o);
      EXPECT_EQ(streamed.pageCount(), kept.pages.size()) << name;
      EXPECT_EQ(streamed.header().paperHeight, kept.paperHeight) << name;
      // Labels are never kept: they go onto their sheets as they are counted.
      EXPECT_EQ(streamed.header().pages.empty(), b.second != SIZE_MAX || c.first == "labels") << name;
      for (int round = 0; round < 2; ++round) {  // a second copy prints the same
        size_t i = 0;
        streamed.forEachPage([&](const ReportPage& page) {
          ASSERT_LT(i, kept.pages.size()) << name;
          EXPECT_EQ(pageTexts(page), pageTexts(kept.pages[i])) << name << " page " << i;
          EXPECT_EQ(page.ops.size(), kept.pages[i].ops.size()) << name << " page " << i;
          EXPECT_EQ(page.height, kept.pages[i].height) << name << " page " << i;
          ++i;
        });
        EXPECT_EQ(i, kept.pages.size()) << name;
      }
      EXPECT_EQ(streamedNotes, keptNotes) << name;
      EXPECT_EQ(keptNotes.size(), 1u) << name;
    }
}

TEST(Layout, SubtotalsEachPageAndEachGroup) {
  Template t = grid();
  auto& table = std::get<TemplateTable>(t.pages[0].elements[0]);
  table.rows.push_back(row(kPageFooterRow, {cell("本页", kFixedText), cell("数量", kSum)}));
  DataSet d = items(40);
  ReportDocument doc = lay(t, d);
  ASSERT_EQ(doc.pages.size(), 2u);
  // 31 rows fit above the page's subtotal row: 1 + ... + 31 = 496.
  EXPECT_TRUE(hasText(doc.pages[0], "496"));
  EXPECT_TRUE(hasText(doc.pages[1], std::to_string(820 - 496)));

  Template g = grid();
  auto& gt = std::get<TemplateTable>(g.pages[0].elements[0]);
  gt.groupBy = "类";
  gt.rows.insert(gt.rows.begin() + 2, row(kGroupFooter, {cell("小计", kFixedText), cell("数量", kSum)}));
  DataSet grouped = items(6);
  grouped.tables[0].columns.push_back({"类", ColumnType::Text});
  for (size_t i = 0; i < 6; ++i) grouped.tables[0].setCell(i, 2, i < 2 ? "x" : "y");
  doc = lay(g, grouped);
  EXPECT_EQ(countText(doc, "小计"), 2);
  EXPECT_TRUE(hasText(doc.pages[0], "3"));
  EXPECT_TRUE(hasText(doc.pages[0], "18"));
  EXPECT_TRUE(hasText(doc.pages[0], "21"));
}

TEST(Layout, SumsHugeValuesToEveryDigit) {
  DataSet d = items(2);
  d.tables[0].setCell(0, 1, "5e69");
  d.tables[0].setCell(1, 1, "5e69");
  // 1e70 has 71 digits; the sum of values written with an exponent shows 2 decimals.
  int sums = 0;
  for (const std::string& t : pageTexts(lay(grid(), d).pages[0]))
    if (t.rfind("1000000000", 0) == 0) {
      EXPECT_EQ(t.size(), 71 + 3u) << t;
      ++sums;
    }
  EXPECT_EQ(sums, 1);
}

TEST(Layout, SumsDecimalNumbersOnly) {
  // "0x10" is a code, not 16: the sum is 1 + 3, and the automatic layout
  // sums a column of such texts not at all.
  DataSet d = items(3);
  d.tables[0].setCell(1, 1, "0x10");
  ReportDocument doc = lay(grid(), d);
  EXPECT_TRUE(hasText(doc.pages[0], "4"));
  for (size_t r = 0; r < d.tables[0].rowCount(); ++r) d.tables[0].setCell(r, 1, "0x1" + std::string(d.tables[0].cell(r, 0).substr(4)));
  fixtures::FixedMeasurer m;
  EXPECT_EQ(countText(layoutReport(automaticTemplate(d, m, AutoOptions()), d, m, options()), "合计"), 0);
}

TEST(Layout, RefusesATableWhoseHeaderFillsAPage) {
  // The content is 80 mm high; a header of 78 mm leaves no room for a row,
  // one of 70 mm leaves room for four.
  for (double height : {78.0, 120.0}) {
    Template t = grid();
    std::get<TemplateTable>(t.pages[0].elements[0]).rows[0].height = height;
    try {
      lay(t, items(3));
      ADD_FAILURE() << height << ": laid out";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "表格的表头和页脚行占满了一页：放不下明细行");
    }
  }
  Template t = grid();
  std::get<TemplateTable>(t.pages[0].elements[0]).rows[0].height = 70;
  ReportDocument doc = lay(t, items(9));
  EXPECT_EQ(doc.pages.size(), 3u);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(countText(doc, "item" + std::to_string(i)), 1) << i;
}

TEST(Layout, RefusesReportsOfTooManyPages) {
  LayoutOptions o = options();
  o.maxPages = 3;
  // 100 rows need 4 pages; 1,000,000 are refused before their pages are made;
  // a row of 1,000 lines runs over the limit while it is laid out.
  DataSet tall = items(1);
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "x\n";
  tall.tables[0].setCell(0, 0, lines);
  for (const DataSet& d : {items(100), items(1000000), tall}) {
    try {
      lay(grid(), d, o);
      ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "报表超过 3 页，不能打印");
    }
  }
  o.maxPages = 4;
  EXPECT_EQ(lay(grid(), items(100), o).pages.size(), 4u);
}

TEST(Layout, DrawsPicturesAndAnEmptyBoxForBytesThatAreNone) {
  // A 1 x 1 PNG.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
  DataSet d = items(2);
  d.tables[0].columns.push_back({"图", ColumnType::Binary});
  d.tables[0].setCell(0, 2, png);
  d.tables[0].setCell(1, 2, "bm90IGEgcGljdHVyZQ==");
  Template t = grid();
  std::get<TemplateTable>(t.pages[0].elements[0]).rows[1].cells.push_back(cell("图", kDetailField, 10));
  std::vector<std::string> warnings;
  LayoutOptions o = options();
  o.warn = [&](const std::string& w) { warnings.push_back(w); };
  ReportDocument doc = lay(t, d, o);
  int images = 0;
  for (const PageOp& op : doc.pages[0].ops) {
    if (const auto* i = std::get_if<PageImage>(&op)) {
      ++images;
      EXPECT_EQ(i->base64, png);
    }
  }
  EXPECT_EQ(images, 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("第 2 行“图”列的内容不是图片"), std::string::npos) << warnings[0];
}

TEST(Layout, LogsFieldsAndTablesTheDataDoesNotHave) {
  Template t = grid();
  auto& table = std::get<TemplateTable>(t.pages[0].elements[0]);
  table.rows[1].cells.push_back(cell("单价", kDetailField));
  table.rows[2].cells.push_back(cell("单价", kSum));
  TemplateTable other = table;
  other.dataTable = "退货";
  TemplateText customer;
  customer.kind = kMasterField;
  customer.field = "客户";
  t.pages[0].elements.emplace_back(customer);
  t.pages[0].elements.emplace_back(other);
  std::vector<std::string> warnings;
  LayoutOptions o = options();
  o.warn = [&](const std::string& w) { warnings.push_back(w); };
  ReportDocument doc = lay(t, items(40), o);
  ASSERT_EQ(doc.pages.size(), 2u);
  // Each once, though the fields are asked for on every page and row.
  EXPECT_EQ(warnings, (std::vector<std::string>{"主表没有字段“客户”", "明细表没有字段“单价”", "没有明细表“退货”"}));
}

TEST(Layout, FillsFieldsOfEveryKind) {
  Template t = smallPaper();
  TemplatePage p;
  p.headerHeight = 30;
  auto text = [&](int kind, std::string field, double y, int format = 0) {
    TemplateText x;
    x.kind = kind;
    x.field = std::move(field);
    x.y = y;
    x.width = 80;
    x.height = 3;
    x.style.format = format;
    p.elements.emplace_back(x);
  };
  text(kReportName, "", 0);
  text(kPrintDate, "", 3);
  text(kPrintDateTime, "", 6);
  text(kCount, "", 9);
  text(kAverage, "数量", 12);
  text(kMaximum, "数量", 15);
  text(kMinimum, "数量", 18);
  text(kSum, "数量", 21, 31);
  text(kPageCaption, "", 24);
  t.pages.push_back(std::move(p));
  ReportDocument doc = lay(t, items(4));
  std::vector<std::string> texts = pageTexts(doc.pages[0]);
  std::vector<std::string> expected = {"销售", "2024-03-05", "2024-03-05 14:07:09", "4", "2.50", "4", "1",
                                       "¥10.0", "第 1 页 / 共 1 页"};
  EXPECT_EQ(texts, expected);
}

TEST(AutomaticTemplate, TitlesTheReportAndGridsTheDetailWithTotals) {
  DataSet d = items(3);
  DataTable master;
  master.name = "主表";
  master.columns = {{"样式名称", ColumnType::Text}, {"客户", ColumnType::Text}};
  master.addRow({"销售", "甲公司"});
  d.tables.insert(d.tables.begin(), master);
  fixtures::FixedMeasurer m;
  AutoOptions ao;
  ao.reportName = "销售";
  Template t = automaticTemplate(d, m, ao);
  ReportDocument doc = layoutReport(t, d, m, options());
  ASSERT_EQ(doc.pages.size(), 1u);
  for (const char* s : {"销售", "客户：", "甲公司", "名称", "数量", "item1", "item3", "合计", "6", "第 1 页 / 共 1 页"})
    EXPECT_TRUE(hasText(doc.pages[0], s)) << s;
  // The grid fills the width between the margins.
  const auto& table = std::get<TemplateTable>(t.pages[0].elements.back());
  double width = 0;
  for (const TemplateCell& c : table.rows[0].cells) width += c.width;
  EXPECT_NEAR(width, 210 - 24, 0.01);
}

TEST(AutomaticTemplate, WrapsAMasterValueTooLongForItsPair) {
  // Two pairs a line, each 93 mm wide; 150 ideographs of 1 mm do not fit one.
  std::string remark;
  for (int i = 0; i < 15; ++i) remark += "这是一段很长的备注，";
  DataSet d = items(1);
  DataTable master;
  master.name = "主表";
  master.columns = {{"客户", ColumnType::Text}, {"备注", ColumnType::Text}, {"单号", ColumnType::Text},
                    {"地址", ColumnType::Text}};
  master.addRow({"甲公司", remark, "A-1", "北京市\n朝阳区"});
  d.tables.insert(d.tables.begin(), master);
  fixtures::FixedMeasurer m;
  AutoOptions ao;
  ao.dpiX = ao.dpiY = options().dpiX;
  ReportDocument doc = layoutReport(automaticTemplate(d, m, ao), d, m, options());
  std::string shown;
  std::map<std::string, int> top;
  for (const PageOp& op : doc.pages[0].ops) {
    const auto* t = std::get_if<PageText>(&op);
    if (!t) continue;
    EXPECT_LE(m.metrics({}).width(t->text), t->width) << t->text;
    if (t->text.rfind("这是", 0) == 0 || (!shown.empty() && t->text.find("备注") != std::string::npos)) {
      if (shown.empty()) top["备注"] = t->y;
      shown += t->text;
    }
    top.emplace(t->text, t->y);
  }
  EXPECT_EQ(shown, remark);
  EXPECT_LT(top["甲公司"], top["备注"]);
  EXPECT_GT(top["A-1"], top["备注"]) << "the pair after the long value starts below it";
  // A value of two lines shows them one under the other.
  EXPECT_LT(top["北京市"], top["朝阳区"]);
}

TEST(Layout, PrintsACustomPageOncePerSectionAsItStands) {
  Template t = grid();
  t.pages[0].custom = true;
  TemplateText label;
  label.field = "标签";
  label.y = 70;  // where it stands, not in a band
  t.pages[0].elements.push_back(label);
  std::vector<std::string> warnings;
  LayoutOptions o = options();
  o.warn = [&](const std::string& w) { warnings.push_back(w); };
  ReportDocument doc = lay(t, items(100), o);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(hasText(doc.pages[0], "item32"));
  EXPECT_FALSE(hasText(doc.pages[0], "item33"));
  EXPECT_FALSE(hasText(doc.pages[0], "合计"));
  auto tag = textsOf(doc.pages[0], "标签");
  ASSERT_EQ(tag.size(), 1u);
  EXPECT_EQ(tag[0]->y, 100 + 700 + (80 - 12) / 2);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "自定义页放不下表格的全部行，其余的行没有打印");
}
