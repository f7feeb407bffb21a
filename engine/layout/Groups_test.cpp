// Groups, running sums and the page bands, laid out from template files over
// a small data set: what each page shows, and where.
#include <gtest/gtest.h>

#include <map>

#include "engine/EngineTestSupport.h"
#include "engine/layout/Layout.h"

using namespace tulka::engine;

namespace {

// At 254 dpi a millimetre is 10 pixels: on a 100 x 100 mm paper with 10 mm
// margins the rows have 800 pixels from y 100; a one-line row is 24 high.
LayoutOptions options() {
  LayoutOptions o;
  o.dpiX = o.dpiY = 254;
  return o;
}

const char* kPaper = R"("paper": {"width": 100, "height": 100}, "margins": {"left": 10, "top": 10, "right": 10, "bottom": 10})";

// A template of one page: `table` holds the table's members, `more` the
// elements after it, `page` the page's members past "elements".
Template file(const std::string& table, const std::string& more = "", const std::string& page = "") {
  return readTemplate(R"({"format": "tulka-report-template", )" + std::string(kPaper) +
                      R"(, "pages": [{"elements": [{"type": "table", )" + table + "}" + more + "]" + page + "}]}");
}

// Rows of 区, 店, 名称 and 数量: `groups` like "AAB" gives 区 row by row; 店
// is 区 in lower case and the row's index halved, a shop for every two rows.
DataSet sales(const std::string& groups) {
  DataSet d;
  DataTable t;
  t.name = "明细";
  t.columns = {{"区", ColumnType::Text}, {"店", ColumnType::Text}, {"名称", ColumnType::Text}, {"数量", ColumnType::Text}};
  for (size_t i = 0; i < groups.size(); ++i)
    t.addRow({std::string(1, groups[i]), std::string(1, static_cast<char>(groups[i] + 32)) + std::to_string(i / 2),
              "item" + std::to_string(i + 1), std::to_string(i + 1)});
  d.tables.push_back(std::move(t));
  return d;
}

ReportDocument lay(const Template& t, const DataSet& d, LayoutOptions o = options()) {
  fixtures::FixedMeasurer m;
  return layoutReport(t, d, m, o);
}

// A page's texts line by line: those at one height joined by blanks, top down.
std::vector<std::string> lines(const ReportPage& p) {
  std::map<int, std::string> at;
  for (const PageOp& op : p.ops)
    if (const auto* t = std::get_if<PageText>(&op); t && t->text.find("页 / 共") == std::string::npos)
      at[t->y] += (at[t->y].empty() ? "" : " ") + t->text;
  std::vector<std::string> out;
  for (const auto& [y, text] : at) out.push_back(text);
  return out;
}

int yOf(const ReportPage& p, const std::string& text) {
  for (const PageOp& op : p.ops)
    if (const auto* t = std::get_if<PageText>(&op); t && t->text == text) return t->y;
  return -1;
}

// Cells of 30 mm from (kind, text) pairs.
std::string cells(std::initializer_list<std::pair<int, const char*>> c) {
  std::string s = "[";
  for (const auto& [kind, text] : c)
    s += std::string(s.size() > 1 ? ", " : "") + R"({"kind": )" + std::to_string(kind) + R"(, "text": ")" + text + R"(", "width": 30})";
  return s + "]";
}

}  // namespace

TEST(Groups, NestsHeadersAndFootersWithEachLevelsAggregates) {
  Template t = file(R"("groups": [{"field": "区"}, {"field": "店"}], "rows": [
      {"kind": 2, "cells": )" + cells({{0, "名称"}, {0, "数量"}}) + R"(},
      {"kind": 7, "level": 0, "cells": )" + cells({{0, "区"}, {2, "区"}, {8, "数量"}}) + R"(},
      {"kind": 7, "level": 1, "cells": )" + cells({{0, "店"}, {2, "店"}}) + R"(},
      {"kind": 3, "cells": )" + cells({{2, "名称"}, {2, "数量"}}) + R"(},
      {"kind": 4, "level": 1, "cells": )" + cells({{0, "店计"}, {8, "数量"}, {9, ""}}) + R"(},
      {"kind": 4, "level": 0, "cells": )" + cells({{0, "区计"}, {8, "数量"}, {11, "数量"}, {12, "数量"}, {13, "数量"}}) + R"(},
      {"kind": 5, "cells": )" + cells({{0, "合计"}, {8, "数量"}, {9, ""}}) + "}]");
  ReportDocument doc = lay(t, sales("AAAB"));
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(lines(doc.pages[0]), (std::vector<std::string>{
      "名称 数量", "区 A 6", "店 a0", "item1 1", "item2 2", "店计 3 2", "店 a1", "item3 3", "店计 3 1",
      "区计 6 2.00 3 1", "区 B 4", "店 b1", "item4 4", "店计 4 1", "区计 4 4.00 4 4", "合计 10 4"}));
  // Each row under the one before: the second is the first group's header.
  EXPECT_EQ(yOf(doc.pages[0], "A"), 100 + 24 + 6);
  EXPECT_EQ(yOf(doc.pages[0], "合计"), 100 + 15 * 24 + 6);
}

TEST(Groups, KeepsOneLevelOfGroupByAsItWas) {
  // groupBy and a level of groups print alike; without either, a group footer ends the rows once.
  const std::string rows = R"("rows": [{"kind": 3, "cells": )" + cells({{2, "名称"}}) + R"(},
      {"kind": 4, "cells": )" + cells({{0, "小计"}, {8, "数量"}}) + "}]";
  const std::vector<std::string> grouped{"item1", "item2", "小计 3", "item3", "小计 3"};
  EXPECT_EQ(lines(lay(file(R"("groupBy": "区", )" + rows), sales("AAB")).pages[0]), grouped);
  EXPECT_EQ(lines(lay(file(R"("groups": [{"field": "区"}], )" + rows), sales("AAB")).pages[0]), grouped);
  EXPECT_EQ(lines(lay(file(rows), sales("AAB")).pages[0]), (std::vector<std::string>{"item1", "item2", "item3", "小计 6"}));
}

TEST(Groups, CarriesTheRunningSumFromPageToPage) {
  Template t = file(R"("rows": [
      {"kind": 2, "cells": )" + cells({{0, "名称"}, {0, "数量"}, {0, "累计"}}) + R"(},
      {"kind": 2, "cells": )" + cells({{0, "承前页"}, {16, "数量"}}) + R"(},
      {"kind": 3, "cells": )" + cells({{2, "名称"}, {2, "数量"}, {15, "数量"}}) + R"(},
      {"kind": 6, "cells": )" + cells({{0, "本页"}, {8, "数量"}}) + R"(},
      {"kind": 6, "cells": )" + cells({{0, "过次页"}, {17, "数量"}}) + "}]");
  ReportDocument doc = lay(t, sales(std::string(70, 'A')));
  // Under the header and above two footer rows, 30 rows fit on the first
  // page (1 + ... + 30 = 465), 29 under two header rows on the next (.. 59: 1770).
  ASSERT_EQ(doc.pages.size(), 3u);
  auto first = lines(doc.pages[0]), second = lines(doc.pages[1]), last = lines(doc.pages[2]);
  EXPECT_EQ(first.front(), "名称 数量 累计");
  EXPECT_EQ(first[1], "item1 1 1");
  EXPECT_EQ(first[30], "item30 30 465");
  EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()), (std::vector<std::string>{"本页 465", "过次页 465"}));
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 3),
            (std::vector<std::string>{"名称 数量 累计", "承前页 465", "item31 31 496"}));
  EXPECT_EQ(second.back(), "过次页 1770");
  EXPECT_EQ(yOf(doc.pages[1], "过次页"), 100 + 2 * 24 + 29 * 24 + 24 + 6);
  EXPECT_EQ(last[1], "承前页 1770");
  // The last page carries nothing on.
  EXPECT_EQ(last.back(), "本页 " + std::to_string(2485 - 1770));
}

TEST(Groups, StartsAGroupOnANewPageOrKeepsItTogether) {
  const std::string rows = R"(, "rows": [
      {"kind": 2, "cells": )" + cells({{0, "名称"}}) + R"(},
      {"kind": 3, "cells": )" + cells({{2, "名称"}}) + R"(},
      {"kind": 4, "cells": )" + cells({{0, "小计"}, {8, "数量"}}) + "}]";
  // 32 rows fit under the header: 20 of A and its footer leave room for 10 more.
  struct Case {
    const char* what;
    std::string groups, data;
    std::vector<std::string> firstOnPage;  // the first row under the header, page by page
  } cases[] = {
      {"a group is split where it does not fit", R"({"field": "区"})", std::string(20, 'A') + std::string(15, 'B'),
       {"item1", "item32"}},
      {"a group kept together moves whole", R"({"field": "区", "keepTogether": true})",
       std::string(20, 'A') + std::string(15, 'B'), {"item1", "item21"}},
      {"a group taller than a page is not moved", R"({"field": "区", "keepTogether": true})",
       std::string(20, 'A') + std::string(50, 'B'), {"item1", "item32", "item64"}},
      {"an inner group kept together", R"({"field": "区"}, {"field": "店", "keepTogether": true})",
       std::string(20, 'A') + std::string(15, 'B'), {"item1", "item31"}},
      {"each group on a new page", R"({"field": "区", "newPage": true})", "AABBBC", {"item1", "item3", "item6"}},
  };
  for (const Case& c : cases) {
    ReportDocument doc = lay(file(R"("groups": [)" + c.groups + "]" + rows), sales(c.data));
    std::vector<std::string> firsts;
    for (const ReportPage& p : doc.pages) firsts.push_back(lines(p).at(1));
    EXPECT_EQ(firsts, c.firstOnPage) << c.what;
  }
}

TEST(Groups, ThePageBandsKeepTheRowsBetweenThem) {
  // A band of 20 mm: the rows stop 200 pixels above the bottom margin, 24 of
  // them under the header; the band's texts print on every page.
  const std::string table = R"("rows": [{"kind": 2, "cells": )" + cells({{0, "名称"}}) + R"(},
      {"kind": 3, "cells": )" + cells({{2, "名称"}}) + "}]";
  Template t = file(table, R"(, {"type": "text", "band": "pageFooter", "x": 0, "y": 5, "width": 40, "height": 8, "field": "签收"})",
                    R"(, "pageFooter": {"height": 20})");
  ReportDocument doc = lay(t, sales(std::string(30, 'A')));
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(lines(doc.pages[0])[24], "item24");
  EXPECT_EQ(lines(doc.pages[0]).back(), "签收");
  EXPECT_EQ(yOf(doc.pages[1], "签收"), 100 + 600 + 50 + 40 - 6);
  // A text placed by its height alone in the band's reach belongs to it, at its place.
  Template placed = file(table, R"(, {"type": "text", "x": 0, "y": 75, "width": 40, "height": 5, "field": "签收"})",
                         R"(, "pageFooter": {"height": 20})");
  doc = lay(placed, sales(std::string(30, 'A')));
  EXPECT_EQ(lines(doc.pages[0])[24], "item24");
  EXPECT_EQ(yOf(doc.pages[0], "签收"), 100 + 750 + 25 - 6);

  // A band without a height is as tall as the texts placed in it.
  Template grown = file(table, R"(, {"type": "text", "band": "pageFooter", "x": 0, "y": 2, "width": 40, "height": 8, "field": "签收"})");
  doc = lay(grown, sales(std::string(40, 'A')));
  EXPECT_EQ(yOf(doc.pages[0], "签收"), 100 + 700 + 20 + 40 - 6);
  EXPECT_EQ(lines(doc.pages[0])[28], "item28");
  EXPECT_EQ(lines(doc.pages[0])[29], "签收");

  // A page header of 10 mm on every sheet; the report header below it on the first.
  Template headed = file(table, R"(, {"type": "text", "band": "pageHeader", "x": 0, "y": 2, "width": 40, "height": 6, "field": "公司"},
      {"type": "text", "x": 0, "y": 12, "width": 40, "height": 6, "field": "标题"})",
                         R"(, "pageHeader": {"height": 10}, "reportHeader": {"height": 10})");
  doc = lay(headed, sales(std::string(40, 'A')));
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(yOf(doc.pages[0], "公司"), 100 + 20 + 30 - 6);
  EXPECT_EQ(yOf(doc.pages[0], "标题"), 100 + 100 + 20 + 30 - 6);
  EXPECT_EQ(yOf(doc.pages[0], "item1"), 100 + 200 + 24 + 6);
  EXPECT_EQ(yOf(doc.pages[1], "公司"), 100 + 20 + 30 - 6);
  EXPECT_EQ(yOf(doc.pages[1], "item25"), 100 + 100 + 24 + 6);
  // A report footer taller than the room below the page header prints on the one page.
  doc = lay(readTemplate(R"({"format": "tulka-report-template", )" + std::string(kPaper) +
                         R"(, "pages": [{"pageHeader": {"height": 10}, "reportFooter": {"height": 75}}]})"),
            sales("A"));
  EXPECT_EQ(doc.pages.size(), 1u);
}

TEST(Groups, AGroupOnAFieldTheDataLacksIsNamedAndItsRowsPrint) {
  std::vector<std::string> warnings;
  LayoutOptions o = options();
  o.warn = [&](const std::string& w) { warnings.push_back(w); };
  Template t = file(R"("groups": [{"field": "片区"}], "rows": [{"kind": 3, "cells": )" + cells({{2, "名称"}}) +
                    R"(}, {"kind": 4, "cells": )" + cells({{0, "小计"}, {8, "数量"}}) + "}]");
  ReportDocument doc = lay(t, sales("AAB"), o);
  EXPECT_EQ(lines(doc.pages[0]), (std::vector<std::string>{"item1", "item2", "item3", "小计 6"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"第 1 页第 1 个元素（表格）按“片区”分组，明细表“明细”没有这个字段：这一层不分组"}));
}
