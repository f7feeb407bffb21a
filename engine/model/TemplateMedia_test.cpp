/*
 * Checks that drawn elements, the watermark, roll paper and label sheets survive a read from JSON
 * and a write back, and that templates which cannot print are refused with an exact message. The
 * JSON cases are built by file(), which wraps top-level members and page elements in a one-page
 * template, so a fault comes from the piece under test. Label geometry is also tested without
 * JSON, by filling a Template and asking labelGridFault.
 */
#include <gtest/gtest.h>

#include "engine/model/JsonText.h"
#include "engine/model/Template.h"

using namespace tulka::engine;

namespace {

// A 1 x 1 PNG.
const char* const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The top-level members are spliced in straight after the version, so a non-empty `top` must begin
// with a comma. Several elements go in as one comma-joined string; an empty one gives a page
// without elements.
std::string file(const std::string& top, const std::string& elements) {
  return "{\"format\": \"tulka-report-template\", \"version\": 1" + top + ", \"pages\": [{\"elements\": [" + elements +
         "]}]}";
}

}  // namespace

TEST(TemplateMedia, ReadsAndWritesBackTheDrawnElementsWatermarkRollAndLabels) {
  const std::string hand = file(
      ", \"paper\": {\"width\": 80, \"height\": 0}, \"watermark\": {\"text\": \"样本\", \"over\": true, "
      "\"font\": {\"name\": \"楷体\", \"size\": 40, \"bold\": true}, \"color\": \"red\", \"angle\": 30, \"opacity\": 0.5}",
      "{\"type\": \"line\", \"x\": 0, \"y\": 10, \"width\": 70, \"height\": -2, \"band\": \"footer\", "
      "\"line\": {\"kind\": 1, \"width\": 2, \"color\": \"blue\"}},"
      "{\"type\": \"rectangle\", \"x\": 1, \"y\": 2, \"width\": 30, \"height\": 20, \"fill\": \"#EEEEEE\", "
      "\"line\": {\"visible\": false}},"
      "{\"type\": \"picture\", \"x\": 1, \"y\": 2, \"data\": \"" + std::string(kPng) + "\", \"fit\": 0},"
      "{\"type\": \"picture\", \"kind\": 1, \"field\": \"标志\"},"
      "{\"type\": \"barcode\", \"symbology\": \"qr\", \"kind\": 1, \"field\": \"单号\", \"showText\": false, "
      "\"color\": \"navy\"}");
  const Template t = readTemplate(hand);
  EXPECT_TRUE(t.roll());
  EXPECT_EQ(t.watermark.text, "样本");
  EXPECT_TRUE(t.watermark.over);
  EXPECT_EQ(t.watermark.font, "楷体");
  EXPECT_EQ(t.watermark.angle, 30);
  ASSERT_EQ(t.pages[0].elements.size(), 5u);
  const auto& line = std::get<TemplateShape>(t.pages[0].elements[0]);
  EXPECT_EQ(line.type, ShapeKind::Line);
  // A negative height must come back as written, neither refused nor clamped to 0.
  EXPECT_EQ(line.height, -2);
  EXPECT_EQ(line.band, Band::Footer);
  // The JSON gives no "visible" for this line, so the expected true is the default.
  EXPECT_EQ(line.line, (Border{true, 1, 2, parseColor("blue")}));
  const auto& box = std::get<TemplateShape>(t.pages[0].elements[1]);
  EXPECT_FALSE(box.line.visible);
  EXPECT_EQ(box.fill, parseColor("#EEEEEE"));
  const auto& fixed = std::get<TemplateShape>(t.pages[0].elements[2]);
  // A picture with "data" and no "kind" reads as fixed content. Its Base64 text lands in field,
  // the same member that names the master field when kind is 1.
  EXPECT_EQ(fixed.kind, kFixedText);
  EXPECT_EQ(fixed.field, kPng);
  EXPECT_EQ(fixed.fit, 0);
  EXPECT_EQ(std::get<TemplateShape>(t.pages[0].elements[3]).kind, kMasterField);
  const auto& code = std::get<TemplateShape>(t.pages[0].elements[4]);
  EXPECT_EQ(code.symbology, "qr");
  EXPECT_FALSE(code.showText);
  EXPECT_EQ(code.color, parseColor("navy"));
  // What is written reads back as it was, and writes again the same.
  const std::string once = writeTemplate(t);
  EXPECT_EQ(writeTemplate(readTemplate(once)), once);

  Template sheet = readTemplate(file(", \"margins\": {\"left\": 7, \"top\": 15, \"right\": 7, \"bottom\": 15}, "
                                     "\"labels\": {\"columns\": 3, \"rows\": 8, \"width\": 63.5, \"height\": 33.9, "
                                     "\"gapX\": 2.5, \"start\": 4}", ""));
  // The gapY that the file leaves out reads as 0. The grid fits the default 210 x 297 paper: 7 + 3
  // x 63.5 + 2 x 2.5 = 202.5 across and 15 + 8 x 33.9 = 286.2 down.
  EXPECT_EQ(sheet.labels, (LabelSheet{3, 8, 63.5, 33.9, 2.5, 0, 4}));
  EXPECT_EQ(readTemplate(writeTemplate(sheet)).labels, sheet.labels);
  EXPECT_EQ(readTemplate(writeTemplate(readTemplate(file(", \"watermark\": {\"picture\": \"" + std::string(kPng) + "\"}", ""))))
                .watermark.picture, kPng);
}

TEST(TemplateMedia, RefusesWhatCannotPrintNamingTheMember) {
  // Messages are compared whole, numbers included. The grid that is too wide starts at the default
  // margins of 15 and needs 15 + 3 x 70 + 2 x 1 = 227 across and 15 + 8 x 37 = 311 down. A 2 x 2
  // grid has starts 1 to 4, so 5 is refused.
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"an unknown element type", file("", "{\"type\": \"ellipse\"}"),
       "type 应为 \"text\"、\"table\"、\"line\"、\"rectangle\"、\"picture\" 或 \"barcode\""},
      {"an unknown symbology", file("", "{\"type\": \"barcode\", \"symbology\": \"code93\"}"),
       "不认识的条码种类“code93”（可用：code128、ean13、ean8、upca、code39、itf14、qr、datamatrix、pdf417）"},
      {"a barcode of the page number", file("", "{\"type\": \"barcode\", \"kind\": 3}"), "条码不能是页码（kind 3、4、5）"},
      {"a picture that is none", file("", "{\"type\": \"picture\", \"data\": \"aGVsbG8=\"}"),
       "图片的“data”不是图片（no PNG, JPEG, GIF or BMP picture）"},
      {"a picture of nothing", file("", "{\"type\": \"picture\", \"kind\": 0}"),
       "图片缺少“data”（Base64）或主表字段（“kind”: 1, “field”）"},
      {"a member a line does not have", file("", "{\"type\": \"line\", \"fill\": \"red\"}"), "不认识的成员“fill”"},
      {"a label grid wider than the sheet",
       file(", \"labels\": {\"columns\": 3, \"rows\": 8, \"width\": 70, \"height\": 37, \"gapX\": 1}", ""),
       "标签 3 列 × 8 行（每张 70 × 37 毫米，间距 1 × 0，从页边 15、15 起）需要 227 × 311 毫米，放不下 210 × 297 毫米的纸张"},
      {"a start beyond the sheet's labels",
       file(", \"labels\": {\"columns\": 2, \"rows\": 2, \"width\": 50, \"height\": 50, \"start\": 5}", ""),
       "“start”的值 5 不在 1 到 4 之间"},
      {"labels on a roll", file(", \"paper\": {\"width\": 80, \"height\": 0}, \"labels\": {\"width\": 50, \"height\": 30}", ""),
       "卷纸（纸高 0）上不能排标签"},
      {"a roll turned", file(", \"paper\": {\"width\": 80, \"height\": 0}, \"orientation\": \"landscape\"", ""),
       "卷纸（纸高 0）不能横放"},
      {"a watermark of text and picture", file(", \"watermark\": {\"text\": \"a\", \"picture\": \"" + std::string(kPng) + "\"}", ""),
       "水印应有“text”或“picture”，只能有其中一个"},
      {"a watermark seen through more than wholly", file(", \"watermark\": {\"text\": \"a\", \"opacity\": 2}", ""),
       "“opacity”应在 0 到 1 之间"},
  };
  for (const Case& c : cases) {
    try {
      readTemplate(c.text);
      ADD_FAILURE() << c.what << ": read";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
      // Each text is a single line with its opening brace at column 1, so a greater column shows
      // that the fault points at a part inside the file.
      EXPECT_GT(e.column(), 1) << c.what;
    }
  }
}

TEST(TemplateMedia, LabelGridsFitTheirSheetOrSayWhyNot) {
  // The grid is measured from the left and top margins. The address labels need 4.8 + 3 x 66.7 + 2
  // x 3.2 = 211.3 of 215.9 across and 12.7 + 10 x 25.4 = 266.7 of 279.4 down. The third grid fits
  // across with 210 but needs 8 x 37 = 296 down, so it fails on height alone.
  struct Case {
    const char* what;
    double paperWidth, paperHeight, left, top;
    LabelSheet labels;
    bool fits;
  } cases[] = {
      {"3 x 10 address labels on letter", 215.9, 279.4, 4.8, 12.7, {3, 10, 66.7, 25.4, 3.2, 0, 1}, true},
      {"3 x 7 labels on A4", 210, 297, 7.2, 15.1, {3, 7, 63.5, 38.1, 2.5, 0, 1}, true},
      {"3 x 8 A4 labels on letter", 215.9, 279.4, 0, 0, {3, 8, 70, 37, 0, 0, 1}, false},
      {"a row without height", 210, 297, 0, 0, {3, 8, 70, 0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    Template t;
    t.paperWidth = c.paperWidth, t.paperHeight = c.paperHeight, t.marginLeft = c.left, t.marginTop = c.top;
    t.labels = c.labels;
    // An empty text from labelGridFault means that the grid fits.
    EXPECT_EQ(labelGridFault(t).empty(), c.fits) << c.what << ": " << labelGridFault(t);
  }
}
