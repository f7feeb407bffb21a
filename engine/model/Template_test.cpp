/*
 * Tests the template file format from both sides: a Template built in code must survive writing
 * and reading, and so must the JSON examples in the authors' reference. Broken files must report
 * an exact line, column and message. The last tests cover the helpers for value formats and
 * colours, which need no template. Round trips are checked by writing twice and comparing the
 * texts, and by comparing values, since a member lost by the writer would leave the two texts
 * equal.
 */
#include "engine/model/Template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/model/JsonText.h"

using namespace tulka::engine;

// Fills members with values other than their defaults, because the writer leaves defaults out and
// a lost default would go unnoticed. The same page is stored twice, then only the second copy gets
// groups and page bands, so one file holds both forms.
TEST(TemplateFile, WritesWhatItReadsBack) {
  Template t;
  t.name = "发票";
  t.landscape = true;
  t.marginLeft = 12;
  TemplatePage p;
  p.headerHeight = 30;
  p.footerVisible = false;
  TemplateText text;
  text.kind = kMasterField;
  text.field = "客户";
  text.band = Band::Header;
  text.wrap = true;
  text.style.bold = true;
  text.style.fontSize = 14;
  text.style.color = parseColor("#FF0000");
  text.style.backColor = parseColor("silver");
  text.style.bottom = {true, 1, 2, parseColor("blue")};
  text.style.format = 22;
  StyleRule red;
  red.op = "<";
  red.value = "0";
  red.numberValue = true;
  red.color = parseColor("red");
  // This rule tests a named field, while the first names none. Its explicit false and its -1, the
  // value parseColor gives for no colour, must come back as set, which the comparison of whole
  // rules checks.
  StyleRule hide;
  hide.field = "状态";
  hide.value = "作废";
  hide.hidden = true;
  hide.bold = false;
  hide.backColor = -1;
  text.rules = {red, hide};
  p.elements.emplace_back(text);
  TemplateTable table;
  table.groupBy = "类";
  TemplateRow head;
  head.kind = kHeaderRow;
  head.height = 8;
  TemplateCell c;
  c.style = defaultCellStyle();
  c.text = "名称 \"甲\"\n乙";
  c.style.left.visible = false;
  c.style.hAlign = 2;
  head.cells = {c, c};
  head.cells[1].kind = kExpression;
  head.cells[1].rules = {hide};
  table.rows = {head, head};
  // The merge runs from row 0, cell 0 to row 1, cell 1, so it needs both rows with two cells each;
  // a merge beyond the table is refused on reading.
  table.merges = {{0, 0, 1, 1}};
  p.elements.emplace_back(table);
  t.pages = {p, p};
  t.pages[1].custom = true;
  t.pages[1].pageFooterHeight = 12;
  t.pages[1].pageHeaderVisible = false;
  // Taken by reference so that the edits below reach the page stored in t. The variable p was
  // copied into it and no longer matters.
  auto& grouped = std::get<TemplateTable>(t.pages[1].elements[1]);
  // A table may have groupBy or groups but not both, and the reader refuses a file with the two
  // together, so the copied groupBy has to go first.
  grouped.groupBy.clear();
  grouped.groups = {{"区", true, false}, {"店", false, true}};
  grouped.rows[1].kind = kGroupHeader;
  // Levels count from 0, so 1 is the second of the two groups. With a single group this level
  // would be refused.
  grouped.rows[1].level = 1;
  t.calculated = {{"金额", "数量 * 单价"}, {"含税", "金额 * 1.13"}};

  std::string once = writeTemplate(t);
  Template back = readTemplate(once);
  EXPECT_EQ(writeTemplate(back), once);
  EXPECT_EQ(back.pages.size(), 2u);
  EXPECT_TRUE(back.pages[1].custom);
  const auto& bt = std::get<TemplateText>(back.pages[0].elements[0]);
  EXPECT_EQ(bt.style, text.style);
  EXPECT_EQ(bt.band, Band::Header);
  EXPECT_EQ(bt.rules, text.rules);
  ASSERT_EQ(back.calculated.size(), 2u);
  EXPECT_EQ(back.calculated[1].expression, "金额 * 1.13");
  const auto& btable = std::get<TemplateTable>(back.pages[0].elements[1]);
  EXPECT_EQ(btable.rows[0].cells[1].text, c.text);
  EXPECT_EQ(btable.rows[0].cells[1].style, c.style);
  EXPECT_EQ(btable.rows[0].cells[1].rules, std::vector<StyleRule>{hide});
  EXPECT_EQ(btable.merges.size(), 1u);
  const auto& bgrouped = std::get<TemplateTable>(back.pages[1].elements[1]);
  EXPECT_EQ(bgrouped.groups, grouped.groups);
  EXPECT_EQ(bgrouped.rows[1].level, 1);
  EXPECT_EQ(back.pages[1].pageFooterHeight, 12);
  EXPECT_FALSE(back.pages[1].pageHeaderVisible);
  // A file without groups or page bands is written without them.
  EXPECT_EQ(once.find("\"pageHeader\""), once.rfind("\"pageHeader\""));
  EXPECT_EQ(once.find("\"level\""), once.rfind("\"level\""));
  // Only what differs from the defaults is written.
  EXPECT_EQ(once.find("\"italic\""), std::string::npos);
}

// Every example of the authors' reference (a whole file, top-level members,
// a page, elements, rows or cells) is read, written and read again to the
// same template: what an author writes by hand, saving never loses.
TEST(TemplateFile, SavingKeepsEveryMemberOfTheDocumentedExamples) {
  // The test needs the source tree, because its examples are read from the reference itself and
  // not from a copy kept here.
  const char* source = std::getenv("TULKA_SOURCE_DIR");
  ASSERT_TRUE(source) << "TULKA_SOURCE_DIR is not set";
  std::ifstream in(std::string(source) + "/engine/README.md");
  ASSERT_TRUE(in);
  std::stringstream readme;
  readme << in.rdbuf();
  const std::string text = readme.str();
  const std::string head = R"({"format": "tulka-report-template", "version": 1)";
  int examples = 0;
  for (size_t at = text.find("```json\n"); at != std::string::npos; at = text.find("```json\n", at)) {
    // Eight is the length of the opening fence with its line break. From here the block runs to
    // the closing fence, and the next search also starts here.
    at += 8;
    std::string block = text.substr(at, text.find("```", at) - at);
    size_t open = block.find('{');
    ASSERT_NE(open, std::string::npos) << block;
    // Dropping the opening brace lets a block of top-level members continue the object that head
    // began; the block's own closing brace then ends the file.
    const std::string body = block.substr(open + 1), pages = head + R"(, "pages": [)";
    // Each form wraps the block one level deeper: a whole file, top-level members with or without
    // their braces, a page, an element, a table row and a cell. They are tried in this order and
    // the first that reads is the one tested.
    const std::string forms[] = {block,
                                 head + ", " + body,
                                 head + ", " + block + R"(, "pages": [{"elements": []}]})",
                                 pages + block + "]}",
                                 pages + R"({"elements": [)" + block + "]}]}",
                                 pages + R"({"elements": [{"type": "table", "rows": [)" + block + "]}]}]}",
                                 pages + R"({"elements": [{"type": "table", "rows": [{"cells": [)" + block + "]}]}]}]}"};
    std::string fault;
    bool read = false;
    for (const std::string& form : forms) {
      try {
        Template t = readTemplate(form);
        std::string once = writeTemplate(t);
        Template back = readTemplate(once);
        EXPECT_TRUE(back == t) << block;
        EXPECT_EQ(writeTemplate(back), once);
        read = true;
        break;
      } catch (const JsonError& e) {
        // Only the first fault is kept, that of the block read as a whole file; later wrappings
        // would report faults of their own.
        if (fault.empty()) fault = e.what();
      }
    }
    EXPECT_TRUE(read) << fault << "\n" << block;
    ++examples;
  }
  // Guards against passing without a test: if the reference had no JSON blocks, the loop would
  // never run.
  EXPECT_GT(examples, 0);
}

TEST(TemplateFile, TellsTheLineAndColumnOfAFault) {
  struct Case {
    const char* what;
    std::string text;
    // Both count from 1, and columns count characters, not bytes: the x after the name "模板" is at
    // column 27, where UTF-8 bytes would give 31. An unknown member is reported at its value, as
    // with the column 24 of "elemnts". A missing member has no place of its own, so the object
    // that lacks it is named: the rule without a value starts at column 53.
    int line, column;
    std::string message;
  } cases[] = {
      {"a missing comma", "{\n  \"name\": \"a\"\n  \"pages\": []\n}", 3, 3, "应为“,”或“}”"},
      {"an unknown member", "{\"pages\": [{\"elemnts\": []}]}", 1, 24, "不认识的成员“elemnts”"},
      {"a kind out of range", "{\"pages\": [{\"elements\": [\n {\"type\": \"text\", \"kind\": 99}]}]}", 2, 27,
       "“kind”的值 99 不在 0 到 18 之间"},
      {"a rule's comparison", "{\"pages\": [{\"elements\": [{\"type\": \"text\", \"rules\": [{\"op\": \"!=\"}]}]}]}", 1,
       60, "规则的“op”应为 =、<>、<、<=、> 或 >="},
      {"a rule without a value", "{\"pages\": [{\"elements\": [{\"type\": \"text\", \"rules\": [{\"op\": \"<\"}]}]}]}", 1,
       53, "规则缺少“value”"},
      {"a rule's colour", "{\"pages\": [{\"elements\": [{\"type\": \"text\", \"rules\": [{\"value\": 0, \"color\": \"redd\"}]}]}]}",
       1, 75, "颜色“redd”写法不对"},
      {"a calculated field without a name", "{\"calculated\": [{\"expression\": \"1\"}]}", 1, 17, "计算字段缺少“name”"},
      {"a calculated field twice", "{\"calculated\": [{\"name\": \"a\", \"expression\": \"1\"}, {\"name\": \"a\", \"expression\": \"2\"}]}",
       1, 51, "计算字段“a”重复"},
      {"columns count characters", "{\"name\": \"模板\", \"version\": x}", 1, 27, "应为 JSON 值"},
      {"a text where a number belongs", "{\"paper\": {\"width\": \"A4\"}}", 1, 21, "应为数值"},
      {"a paper longer than the printing service takes", "{\"paper\": {\"width\": 210, \"height\": 10001}}", 1, 36,
       "“height”太大：纸张不能超过 10000 毫米"},
      {"an unfinished text", "{\"name\": \"abc", 1, 14, "文本缺少结尾的引号"},
      {"a newer version", "{\"version\": 2}", 1, 13, "不支持的模板版本 2"},
      {"a group without its field", "{\"pages\": [{\"elements\": [{\"type\": \"table\", \"groups\": [{\"newPage\": true}]}]}]}",
       1, 55, "分组缺少“field”：按哪个明细字段分组"},
      {"groupBy beside groups",
       "{\"pages\": [{\"elements\": [{\"type\": \"table\", \"groupBy\": \"区\", \"groups\": [{\"field\": \"店\"}]}]}]}", 1, 55,
       "“groupBy”与“groups”只能用其一：把它写成“groups”的一层"},
      {"a row of a level the table does not have",
       "{\"pages\": [{\"elements\": [{\"type\": \"table\", \"groups\": [{\"field\": \"店\"}],\n \"rows\": [{\"kind\": 4, \"level\": 1}]}]}]}",
       2, 32, "“level”的值 1 不在 0 到 0 之间"},
      {"a merge outside the table", "{\"pages\": [{\"elements\": [{\"type\": \"table\", \"rows\": [], \"merges\": [[0,0,0,0]]}]}]}",
       1, 67, "合并区域超出了表格的行或单元格"},
  };
  for (const Case& c : cases) {
    try {
      readTemplate(c.text);
      ADD_FAILURE() << c.what << ": read";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.line(), c.line) << c.what;
      EXPECT_EQ(e.column(), c.column) << c.what;
      EXPECT_EQ(e.what(), c.message) << c.what;
    }
  }
}

TEST(TemplateFile, FormatsValues) {
  // In the numeric cases the last digit of the format is the number of decimals, and the tens
  // choose plain, grouped, currency or percent: 12 gives 1234.57 and 22 gives 1,234,567.50. The
  // 50s are dates and times. Halves round away from zero, and a value that rounds to zero loses
  // its minus. Text that is no decimal number, such as "abc" or "0x10", is shown unchanged.
  struct Case {
    std::string value;
    int format;
    std::string shown;
  } cases[] = {
      {"1234.5", 0, "1234.5"},          {"1234.5", 10, "1235"},      {"1234.567", 12, "1234.57"},
      {"1234567.5", 22, "1,234,567.50"}, {"-1234.5", 32, "-¥1,234.50"}, {"0.125", 41, "12.5%"},
      {"12.5%", 40, "13%"},             {"abc", 12, "abc"},          {"2024-3-5", 50, "2024-03-05"},
      {"2024/03/05 14:07", 51, "2024-03-05 14:07:00"}, {"2024-03-05 14:07:09", 52, "14:07:09"},
      {"2024-03-05", 53, "2024年3月5日"}, {"1,000", 10, "1000"},       {"-0.001", 12, "0.00"},
      {"2024-03-05T14:07:09", 51, "2024-03-05 14:07:09"}, {"2024-03-05T14:07:09.250Z", 52, "14:07:09"},
      {"2024-03-05T14:07+08:00", 51, "2024-03-05 14:07:00"}, {"2024-03-05T14:07:09", 50, "2024-03-05"},
      {"0x10", 12, "0x10"},             {"0x1p3", 20, "0x1p3"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatValue(c.value, c.format), c.shown) << c.value << " " << c.format;
  // Huge values keep every digit: 1e70 has 71, and 23 separators between them.
  EXPECT_EQ(formatValue("1e70", 10).size(), 71u);
  // One minus sign, 71 digits, 23 separators and three characters for the point and two decimals.
  EXPECT_EQ(formatValue("-1e70", 22).size(), 1 + 71 + 23 + 3u);
  EXPECT_TRUE(validFormat(26));
  EXPECT_FALSE(validFormat(27));
  EXPECT_FALSE(validFormat(54));
}

// Colours are stored with red in the lowest byte, so "#FF0000" becomes 0x0000FF. With eight digits
// the first pair is opacity: 80 is dropped and the rest gives 0x563412, while 00 means no colour,
// -1. Names ignore letter case, plain digits are taken as the stored number, and anything else
// throws.
TEST(TemplateFile, ReadsColours) {
  EXPECT_EQ(parseColor("#FF0000"), 0x0000FF);
  EXPECT_EQ(parseColor("#00f"), 0xFF0000);
  EXPECT_EQ(parseColor("#80123456"), 0x563412);
  EXPECT_EQ(parseColor("#00123456"), -1);
  EXPECT_EQ(parseColor("Red"), 0x0000FF);
  EXPECT_EQ(parseColor("255"), 255);
  EXPECT_EQ(parseColor(""), -1);
  EXPECT_THROW(parseColor("#12"), std::invalid_argument);
  EXPECT_THROW(parseColor("brick"), std::invalid_argument);
  EXPECT_EQ(colorText(0x0000FF), "#FF0000");
}
