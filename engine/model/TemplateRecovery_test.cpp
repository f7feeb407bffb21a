/*
 * Opens one template with five planted faults and checks both what is reported and what is left.
 * The file is parsed once and faulty parts are cut from the parsed tree, so later faults still
 * carry the line and column of the original text. A clean file must read without faults, and text
 * that is no template must throw.
 */
#include "engine/model/TemplateRecovery.h"

#include <gtest/gtest.h>

using namespace tulka::engine;

TEST(TemplateRecovery, OpensWhatReadsAndNamesEachFault) {
  const std::string file = R"({
  "format": "tulka-report-template", "version": 1,
  "paper": {"width": 210, "height": 5},
  "pages": [
    {"elements": [
      {"type": "text", "field": "甲"},
      {"type": "text", "field": "乙", "colour": "red"},
      {"type": "table", "rows": [{"kind": 9}]},
      {"type": "text", "field": "丙"}]},
    {"reportHeader": {"height": -1}, "elements": [{"type": "text", "field": "丁"}]},
    7
  ]
})";
  PartialTemplate p = readTemplatePartly(file);
  ASSERT_EQ(p.faults.size(), 5u);
  // The fault is in the height, yet the whole "paper" member is dropped, so the width falls back
  // to its default too.
  EXPECT_EQ(p.faults[0].line(), 3);  // the paper's height: the default paper stands
  EXPECT_EQ(p.faults[1].line(), 7);
  EXPECT_EQ(p.faults[1].column(), 48);  // the unknown member's value
  EXPECT_EQ(p.faults[2].line(), 8);
  EXPECT_EQ(p.faults[3].line(), 10);
  EXPECT_EQ(p.faults[4].line(), 11);
  EXPECT_EQ(p.content.paperHeight, 297);
  // The bad reportHeader costs its page only that member, while the 7 is removed as a page.
  ASSERT_EQ(p.content.pages.size(), 2u);
  ASSERT_EQ(p.content.pages[0].elements.size(), 2u);
  EXPECT_EQ(std::get<TemplateText>(p.content.pages[0].elements[1]).field, "丙");
  EXPECT_EQ(std::get<TemplateText>(p.content.pages[1].elements[0]).field, "丁");

  // A whole file reads as it does strictly, with no faults.
  PartialTemplate whole = readTemplatePartly(writeTemplate(p.content));
  EXPECT_TRUE(whole.faults.empty());
  EXPECT_TRUE(whole.content == p.content);

  // What is not a template opens nothing.
  for (const char* text : {R"({"format": "tulka-report-template", "pages": [)", R"({"format": "other", "pages": []})",
                           R"({"version": 2})", "[]", R"({"pages": 3})"})
    EXPECT_THROW(readTemplatePartly(text), JsonError) << text;
}
