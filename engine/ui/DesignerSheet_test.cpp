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
  ASSERT_EQ(s.bands.size(), 4u);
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
