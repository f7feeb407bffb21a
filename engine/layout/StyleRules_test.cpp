/*
 * Checks conditional styles by their effect on a laid-out page, not by calling the rules directly.
 * The small helpers build rules and cells, lay puts the same rules on a detail cell, its sum and a
 * free text, and textOf and fillUnder read back the text and the background behind it. One test
 * goes through a table of comparisons; the other checks what hiding leaves on the page.
 */
#include "engine/model/StyleRules.h"

#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"
#include "engine/layout/Layout.h"

using namespace tulka::engine;

namespace {

// Red is in the low byte, so 0x0000FF is red and 0xFF0000 blue.
constexpr int32_t kRed = 0x0000FF, kYellow = 0x00FFFF, kBlue = 0xFF0000;

// An empty field compares the value of the cell that carries the rule; otherwise the named field's
// value is compared.
StyleRule rule(std::string field, std::string op, std::string value) {
  StyleRule r;
  r.field = std::move(field);
  r.op = std::move(op);
  r.value = std::move(value);
  return r;
}
// This and the next three change their own copy and return it, so they can be nested, as in
// back(hide(rule(...)), kYellow).
StyleRule colour(StyleRule r, int32_t c) { return r.color = c, r; }
StyleRule back(StyleRule r, int32_t c) { return r.backColor = c, r; }
StyleRule bold(StyleRule r) { return r.bold = true, r; }
StyleRule hide(StyleRule r) { return r.hidden = true, r; }

TemplateCell cell(std::string text, int kind, std::vector<StyleRule> rules = {}) {
  TemplateCell c;
  c.text = std::move(text);
  c.kind = kind;
  c.style = defaultCellStyle();
  c.rules = std::move(rules);
  return c;
}

// A detail row of 品名, 状态 and 金额 (the rules on 金额), the sum of 金额
// below it with two decimals, and a free text of the master field 客户 with the same rules.
ReportDocument lay(const std::vector<StyleRule>& rules, const std::vector<std::string>& detail) {
  Template t;
  t.paperWidth = t.paperHeight = 100;
  t.marginLeft = t.marginTop = t.marginRight = t.marginBottom = 10;
  TemplatePage p;
  p.headerHeight = 10;
  TemplateText text;
  text.kind = kMasterField;
  text.field = "客户";
  text.rules = rules;
  p.elements.emplace_back(text);
  TemplateTable table;
  table.rows.push_back({kDetailRow, 0, 0, {cell("品名", kDetailField), cell("状态", kDetailField), cell("金额", kDetailField, rules)}});
  TemplateCell sum = cell("金额", kSum, rules);
  // The decimals also tell the two amounts apart: the detail shows -21 and the sum -21.00, so
  // textOf can pick either.
  sum.style.format = 12;
  table.rows.push_back({kReportFooter, 0, 0, {cell("合计", kFixedText), cell("", kFixedText), sum}});
  p.elements.emplace_back(std::move(table));
  t.pages.push_back(std::move(p));
  DataSet d;
  DataTable& master = d.tables.emplace_back();
  master.name = "主表";
  master.columns = {{"客户", ColumnType::Text}};
  master.addRow({"甲公司"});
  DataTable& rows = d.tables.emplace_back();
  rows.name = "明细";
  // The amounts are text columns too, so values such as 1,200.50 and -¥3 reach the rules as
  // written.
  rows.columns = {{"品名", ColumnType::Text}, {"状态", ColumnType::Text}, {"金额", ColumnType::Text}};
  // The row must hold its three values in the order of the columns above.
  rows.addRow(detail);
  LayoutOptions o;
  o.dpiX = o.dpiY = 254;
  fixtures::FixedMeasurer m;
  return layoutReport(t, d, m, o);
}

// The whole text must match, and the first match wins. The pointer is valid as long as doc is; a
// document without pages throws from at.
const PageText* textOf(const ReportDocument& doc, const std::string& text) {
  for (const PageOp& op : doc.pages.at(0).ops)
    if (const auto* t = std::get_if<PageText>(&op); t && t->text == text) return t;
  return nullptr;
}

// The fill under the text, or -1.
int32_t fillUnder(const ReportDocument& doc, const PageText& text) {
  // The fill must enclose the text's whole box, and the first such fill in drawing order is taken.
  for (const PageOp& op : doc.pages.at(0).ops)
    if (const auto* f = std::get_if<PageFill>(&op);
        f && f->x <= text.x && f->y <= text.y && f->x + f->width >= text.x + text.width && f->y + f->height >= text.y)
      return f->color;
  return -1;
}

}  // namespace

TEST(StyleRules, StyleTheCellsAndTextsWhoseValuesTheyHoldFor) {
  struct Case {
    const char* what;
    std::vector<StyleRule> rules;
    std::vector<std::string> row;  // 品名, 状态, 金额 (also the sum)
    const char* text;              // the text looked at
    int32_t color, backColor;
    bool bold;
  };
  // Each case puts its rules on all three places but looks at one text. 1,200.50 shows that
  // amounts compare as numbers: as plain text it would sort before 1000, since a comma comes
  // before 0, and the rule would not hold. The value 5 meets both rules of the overriding case, so
  // the colour must come from the second.
  const Case cases[] = {
      {"own value below 0", {colour(rule("", "<", "0"), kRed)}, {"垫片", "", "-21"}, "-21", kRed, -1, false},
      {"the sum too", {colour(rule("", "<", "0"), kRed)}, {"垫片", "", "-21"}, "-21.00", kRed, -1, false},
      {"own value not below 0", {colour(rule("", "<", "0"), kRed)}, {"螺丝", "", "10"}, "10", 0, -1, false},
      {"numbers as shown", {bold(rule("", ">=", "1000"))}, {"螺母", "", "1,200.50"}, "1,200.50", 0, -1, true},
      {"currency and minus", {bold(rule("", "<=", "-3"))}, {"螺母", "", "-¥3"}, "-¥3", 0, -1, true},
      {"texts compare as texts", {back(rule("状态", "=", "退货"), kYellow)}, {"垫片", "退货", "5"}, "5", 0, kYellow, false},
      {"another field's text", {back(rule("状态", "=", "退货"), kYellow)}, {"垫片", "正常", "5"}, "5", 0, -1, false},
      {"<> on texts", {colour(rule("品名", "<>", "螺丝"), kBlue)}, {"垫片", "", "5"}, "5", kBlue, -1, false},
      {"later rules win", {colour(rule("", ">", "1"), kRed), colour(rule("", ">", "2"), kBlue)}, {"a", "", "5"}, "5",
       kBlue, -1, false},
      {"a master field in a free text", {colour(rule("客户", "=", "甲公司"), kRed)}, {"a", "", "5"}, "甲公司", kRed, -1,
       false},
  };
  for (const Case& c : cases) {
    ReportDocument doc = lay(c.rules, c.row);
    const PageText* t = textOf(doc, c.text);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->color, c.color) << c.what;
    EXPECT_EQ(t->bold, c.bold) << c.what;
    // Cases without a background expect -1, which is also what fillUnder returns when it finds no
    // fill.
    EXPECT_EQ(fillUnder(doc, *t), c.backColor) << c.what;
  }
}

TEST(StyleRules, HideTheContentButKeepTheTablesLines) {
  // The rule hides and colours at once, to show that a hidden cell loses its background as well.
  std::vector<StyleRule> rules = {back(hide(rule("状态", "=", "作废")), kYellow)};
  // The two reports differ in 状态 alone, so any difference between the pages comes from the rule.
  ReportDocument shown = lay(rules, {"垫片", "正常", "-21"});
  ReportDocument hidden = lay(rules, {"垫片", "作废", "-21"});
  EXPECT_TRUE(textOf(shown, "-21"));
  EXPECT_FALSE(textOf(hidden, "-21"));
  // 垫片 stands in the same row but carries no rules, so it must stay.
  EXPECT_TRUE(textOf(hidden, "垫片"));
  auto count = [](const ReportDocument& d, auto pick) {
    int n = 0;
    for (const PageOp& op : d.pages.at(0).ops) n += pick(op);
    return n;
  };
  auto lines = [](const PageOp& op) { return std::holds_alternative<PageLine>(op) ? 1 : 0; };
  auto fills = [](const PageOp& op) { return std::holds_alternative<PageFill>(op) ? 1 : 0; };
  // Compared with the shown report instead of a fixed number, so the test does not depend on how
  // many lines the table draws.
  EXPECT_EQ(count(hidden, lines), count(shown, lines));
  EXPECT_EQ(count(hidden, fills), 0);
}
