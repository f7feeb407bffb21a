// What a point on the designer's page hits and where a dropped field goes,
// without a display.
#include "engine/ui/DesignerSheet.h"

#include <gtest/gtest.h>

namespace tulka::engine {
namespace {

// A report header of 20 mm with a text, a table of a header and a detail row
// (60 and 30 mm wide, 6 mm high each), a report footer of 10 mm.
Template page() {
  return readTemplate(R"({"format": "tulka-report-template", "version": 1, "pages": [{
    "reportHeader": {"visible": true, "height": 20}, "reportFooter": {"visible": true, "height": 10},
    "elements": [
      {"type": "text", "band": "header", "x": 10, "y": 5, "width": 30, "height": 6, "field": "发货单"},
      {"type": "table", "rows": [
        {"kind": 2, "height": 6, "cells": [{"text": "品名", "width": 60}, {"text": "数量", "width": 30}]},
        {"kind": 3, "height": 6, "cells": [{"text": "品名", "kind": 2, "width": 60}, {"text": "数量", "kind": 2, "width": 30}]}]},
      {"type": "text", "band": "footer", "x": 0, "y": 2, "width": 40, "height": 6, "field": "签收"}]}]})");
}

TEST(DesignerSheet, PointsHitHandlesBoxesBordersEdgesAndBands) {
  const Template t = page();
  const Sheet s = sheetOf(t, 0);
  ASSERT_EQ(s.bands.size(), 4u) << "page bands of no height are not drawn";
  EXPECT_EQ(s.footerTop, 32);
  const int header = s.textBox(0), footer = s.textBox(2);
  EXPECT_EQ(s.boxes[static_cast<size_t>(footer)].y, 34) << "a footer text counts from the band's top";
  struct Case {
    double x, y;
    std::vector<int> selected;
    SheetHit::Kind kind;
    int box, band;  // box -2: the detail row's first cell
  } cases[] = {
      {20, 7, {}, SheetHit::Box, header, -1},
      {10.3, 5.2, {header}, SheetHit::Handle, header, -1},
      {10.3, 5.2, {}, SheetHit::Box, header, -1},
      {60.3, 28, {}, SheetHit::ColumnBorder, -2, -1},
      {30, 28, {}, SheetHit::Box, -2, -1},
      {30, 19.8, {}, SheetHit::BandEdge, -1, 0},
      {100, 10, {}, SheetHit::Band, -1, 0},
      {100, 200, {}, SheetHit::None, -1, -1},
  };
  for (const Case& c : cases) {
    const SheetHit hit = hitTest(s, c.x, c.y, 0.5, c.selected);
    EXPECT_EQ(hit.kind, c.kind) << c.x << ", " << c.y;
    EXPECT_EQ(hit.band, c.band) << c.x << ", " << c.y;
    if (c.box >= 0) {
      EXPECT_EQ(hit.box, c.box) << c.x << ", " << c.y;
    }
    if (c.box == -2) {
      ASSERT_GE(hit.box, 0);
      const SheetBox& b = s.boxes[static_cast<size_t>(hit.box)];
      EXPECT_EQ(b.row, 1);
      EXPECT_EQ(b.cell, 0);
    }
  }
}

TEST(DesignerSheet, ADropBecomesATextInItsBandOrAColumnOfTheTable) {
  const Template t = page();
  const Sheet s = sheetOf(t, 0);
  struct Case {
    double x, y;
    bool column;
    int at;
    Band band;
    double bandY;
  } cases[] = {
      {5, 10, false, 0, Band::Header, 10},
      {70, 28, true, 1, Band::Page, 0},   // left of the second column's middle
      {80, 22, true, 2, Band::Page, 0},   // a header row counts the detail row's columns
      {5, 35, false, 0, Band::Footer, 3},
      {5, 100, false, 0, Band::Page, 100},
  };
  for (const Case& c : cases) {
    const DropPlace d = dropPlace(s, t, 0, c.x, c.y);
    EXPECT_EQ(d.column, c.column) << c.x << ", " << c.y;
    if (c.column) {
      EXPECT_EQ(d.element, 1u);
      EXPECT_EQ(d.at, c.at) << c.x;
    } else {
      EXPECT_EQ(d.band, c.band) << c.y;
      EXPECT_EQ(d.y, c.bandY) << c.y;
    }
  }
}

// Page bands of 8 and 10 mm: the page footer drawn below the report footer,
// each element at its band's top as it prints, drops going into those bands.
TEST(DesignerSheet, PageBandsAndDrawnElementsStandWhereTheyPrint) {
  Template t = page();
  TemplatePage& p = t.pages[0];
  p.pageHeaderHeight = 8, p.pageFooterHeight = 10;
  const double content = 297 - 30;
  TemplateShape barcode;
  barcode.type = ShapeKind::Barcode, barcode.band = Band::PageFooter, barcode.y = 2, barcode.field = "123";
  TemplateShape line;
  line.type = ShapeKind::Line, line.band = Band::Header, line.x = 50, line.y = 6, line.width = -20, line.height = 0;
  TemplateText automatic;  // by its y, in the page footer 5 mm above the content's foot
  automatic.y = content - 5;
  p.elements.insert(p.elements.end(), {barcode, line, automatic});
  const Sheet s = sheetOf(t, 0);
  ASSERT_EQ(s.bands.front().kind, SheetBandKind::PageHeader);
  ASSERT_EQ(s.bands.back().kind, SheetBandKind::PageFooter);
  EXPECT_EQ(s.headerTop, 8);
  EXPECT_EQ(s.pageFooterTop, s.footerTop + 10);
  struct Case {
    size_t element;
    double x, y, width, height;
  } cases[] = {
      {0, 10, 8 + 5, 30, 6},                  // a header text, below the page header
      {3, 0, s.pageFooterTop + 2, 40, 8},     // the barcode
      {4, 30, 8 + 6, 20, 0},                  // the line, its box the one it spans
      {5, 0, s.pageFooterTop + 5, 40, 8},     // the automatic text
  };
  for (const Case& c : cases) {
    const SheetBox& b = s.boxes[static_cast<size_t>(s.textBox(c.element))];
    EXPECT_EQ((std::vector<double>{b.x, b.y, b.width, b.height}), (std::vector<double>{c.x, c.y, c.width, c.height}))
        << c.element;
  }
  const SheetHit onLine = hitTest(s, 40, 8 + 6.3, 0.5, {});
  EXPECT_EQ(onLine.box, s.textBox(4)) << "a flat box is hit near it";
  const DropPlace d = dropPlace(s, t, 0, 5, s.pageFooterTop + 3);
  EXPECT_EQ(d.band, Band::PageFooter);
  EXPECT_EQ(d.y, 3);
  EXPECT_EQ(dropPlace(s, t, 0, 5, 4).band, Band::PageHeader);
  // The barcode is drawn as bars, as it prints.
  const ReportDocument doc = sheetDocument(t, 0, s, 600, [](int, const std::string& f) { return f; });
  size_t fills = 0;
  for (const PageOp& op : doc.pages[0].ops) fills += std::holds_alternative<PageFill>(op);
  EXPECT_GT(fills, 10u);
}

TEST(DesignerSheet, AMergedAreaIsOneBoxAsItPrints) {
  Template t = page();
  std::get<TemplateTable>(t.pages[0].elements[1]).merges.push_back({0, 0, 1, 0});
  const Sheet s = sheetOf(t, 0);
  int cells = 0;
  for (const SheetBox& b : s.boxes)
    if (b.isCell()) {
      ++cells;
      if (b.row == 0 && b.cell == 0) {
        EXPECT_EQ(b.height, 12);
      }
      EXPECT_FALSE(b.row == 1 && b.cell == 0) << "a covered cell has no box";
    }
  EXPECT_EQ(cells, 3);
  int element;
  Merge area;
  EXPECT_TRUE(selectedArea({Target::ofCell(0, 1, 1, 1), Target::ofCell(0, 1, 0, 0)}, element, area));
  EXPECT_EQ(element, 1);
  EXPECT_EQ((std::vector<int>{area.top, area.left, area.bottom, area.right}), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_FALSE(selectedArea({Target::ofCell(0, 1, 0, 0), Target::ofElement(0, 0)}, element, area));
}

}  // namespace
}  // namespace tulka::engine
