/*
 * Lays a template page out as a sheet of bands and boxes in millimetres, and answers questions
 * about it: what lies under a point, where a drop goes, and what to draw. sheetOf stacks the bands
 * from top to bottom, adds a box for each table cell, joins merged cells and then places the free
 * elements. hitTest, dropPlace and sheetDocument read that result, so it must come from the same
 * template and page as they are given. Coordinates count from the corner of the content area; the
 * margins are added only when drawing. Boxes are kept in drawing order, cells first, which hitTest
 * relies on.
 */
#include "engine/ui/DesignerSheet.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/layout/Barcodes.h"
#include "engine/layout/Layout.h"

namespace tulka::engine {

namespace {

constexpr double kTableGap = 3;  // between tables, as the layout leaves it

// A row without a height of its own shows one line of its largest font with
// a little room, about what the layout gives it.
double rowHeight(const TemplateRow& row) {
  if (row.height > 0) return row.height;
  // Fonts below 10 points do not make the row lower, as the search for the largest starts here.
  double points = 10;
  for (const TemplateCell& c : row.cells) points = std::max(points, c.style.fontSize);
  // Points to millimetres, a quarter more for line spacing, and 1.6 mm of room: 10 points give
  // 3.53, then 4.41, then about 6.01 mm.
  return points * 25.4 / 72 * 1.25 + 1.6;
}

// The edges count as inside, so a point on a common edge lies in both boxes and the caller's
// search order decides.
bool inside(const SheetBox& b, double x, double y, double slack) {
  return x >= b.x - slack && x <= b.x + b.width + slack && y >= b.y - slack && y <= b.y + b.height + slack;
}

// A merged area is one box, the size of the cells it covers, drawn as its
// top left cell (as the layout prints it).
void mergeBoxes(Sheet& s, const TemplateTable& table, size_t firstBox) {
  // Starts at firstBox because row and cell numbers repeat from table to table; an earlier table's
  // boxes must not be found.
  auto find = [&](int row, int cell) -> SheetBox* {
    for (size_t i = firstBox; i < s.boxes.size(); ++i)
      if (s.boxes[i].row == row && s.boxes[i].cell == cell) return &s.boxes[i];
    return nullptr;
  };
  // Boxes are only marked while merges are worked through. Erasing at once would shift the
  // positions that the marks and later searches depend on.
  std::vector<bool> covered(s.boxes.size(), false);
  for (const Merge& m : table.merges) {
    SheetBox* corner = find(m.top, m.left);
    SheetBox* last = find(m.bottom, m.right);
    // A merge that names a cell the table does not have is passed over, and its cells stay
    // separate.
    if (!corner || !last) continue;
    // From the corner's left edge to the last cell's right edge: a corner at 0 and a last cell at
    // 20 that is 30 wide give 50.
    corner->width = last->x + last->width - corner->x;
    corner->height = last->y + last->height - corner->y;
    for (size_t i = firstBox; i < s.boxes.size(); ++i) {
      const SheetBox& b = s.boxes[i];
      if (b.row >= m.top && b.row <= m.bottom && b.cell >= m.left && b.cell <= m.right && &b != corner) covered[i] = true;
    }
  }
  // Backwards, so an erased box moves only those already dealt with and covered[i] still matches
  // boxes[i].
  for (size_t i = s.boxes.size(); i-- > firstBox;)
    if (covered[i]) s.boxes.erase(s.boxes.begin() + static_cast<long>(i));
}

// A barcode as it prints: its own text, or for a field the first sample
// value its symbology takes (the field's name, else digits of the lengths
// the digit symbologies take).
BarcodeDrawing sampleBarcode(const TemplateShape& s) {
  // A fixed text gets no substitute, so a fault in it is shown and not hidden behind sample
  // digits.
  if (s.kind == kFixedText) return drawBarcode(s.symbology, s.field, s.showText);
  BarcodeDrawing d;
  for (const char* digits : {"", "123456789012", "1234567", "12345678901", "1234567890123"}) {
    d = drawBarcode(s.symbology, *digits ? digits : s.field, s.showText);
    // If every try is refused, the last drawing is returned with its fault, which sheetDocument
    // shows in the box.
    if (d.fault.empty()) break;
  }
  return d;
}

}  // namespace

// Finds the smallest rectangle around the selected cells: cells at row 1, column 2 and row 3,
// column 0 give rows 1 to 3 and columns 0 to 2, whether or not those between are selected. Fails
// for an empty selection, a target that is no cell, or cells of different tables. The outputs may
// already be changed on failure, so use them only on true.
bool selectedArea(const std::vector<Target>& selection, int& element, Merge& area) {
  if (selection.empty()) return false;
  const Target& first = selection.front();
  area = {first.row, first.cell, first.row, first.cell};
  element = first.element;
  for (const Target& t : selection) {
    if (t.kind != Target::Kind::Cell || t.page != first.page || t.element != first.element) return false;
    area.top = std::min(area.top, t.row), area.bottom = std::max(area.bottom, t.row);
    area.left = std::min(area.left, t.cell), area.right = std::max(area.right, t.cell);
  }
  return true;
}

// Finds the box of any free element, not only a text. A table has only cell boxes, so its index
// gives -1.
int Sheet::textBox(size_t element) const {
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].element == element && !boxes[i].isCell()) return static_cast<int>(i);
  return -1;
}

double bandOrigin(const Sheet& sheet, Band declared, double y, const TemplatePage& page) {
  // An element placed by "auto" counts from the content's top, as if each
  // band stood where it prints.
  const bool placed = declared == Band::Auto;
  // The result is added to an element's y. For a declared band it is the band's top on the sheet;
  // for an automatic one the band's printed position is taken off first. With a content height of
  // 270, a page footer of 10 and pageFooterTop at 80, the origin is 80 - 260 = -180, so y 265
  // lands at 85, 5 below the band's top.
  switch (bandOf(declared, y, page, sheet.contentHeight)) {
    case Band::Header: return sheet.headerTop - (placed ? page.pageHeaderHeight : 0);
    case Band::Footer:
      return sheet.footerTop - (placed ? sheet.contentHeight - page.pageFooterHeight - page.footerHeight : 0);
    case Band::PageFooter: return sheet.pageFooterTop - (placed ? sheet.contentHeight - page.pageFooterHeight : 0);
    default: return 0;
  }
}

Sheet sheetOf(const Template& t, size_t pageIndex) {
  Sheet s;
  s.paperWidth = t.landscape ? t.paperHeight : t.paperWidth;
  s.paperHeight = t.landscape ? t.paperWidth : t.paperHeight;
  s.marginLeft = t.marginLeft;
  s.marginTop = t.marginTop;
  // At least 1 mm, so margins wider than the paper do not give a zero or negative size.
  s.contentWidth = std::max(1.0, s.paperWidth - t.marginLeft - t.marginRight);
  s.contentHeight = std::max(1.0, s.paperHeight - t.marginTop - t.marginBottom);
  // For a page that does not exist the sheet has its measures but no bands or boxes.
  if (pageIndex >= t.pages.size()) return s;
  const TemplatePage& p = t.pages[pageIndex];
  double y = 0;
  // An invisible band takes no room, so what follows moves up.
  auto band = [&](bool visible, SheetBandKind kind, double height) {
    if (!visible) return;
    s.bands.push_back({kind, y, height});
    y += height;
  };
  // A page band of no height takes no room on any sheet; its edge would lie
  // on the next band's and catch the presses meant for it. The panel gives
  // it a height.
  band(p.pageHeaderVisible && p.pageHeaderHeight > 0, SheetBandKind::PageHeader, p.pageHeaderHeight);
  // Noted even when the band is hidden, because elements may still belong to it and bandOrigin
  // needs a place for them. The same holds for the two footers.
  s.headerTop = y;
  band(p.headerVisible, SheetBandKind::ReportHeader, p.headerHeight);
  bool first = true;
  for (size_t e = 0; e < p.elements.size(); ++e) {
    const auto* table = std::get_if<TemplateTable>(&p.elements[e]);
    if (!table) continue;
    if (!first) y += kTableGap;
    first = false;
    // One kind for each row, read by the same index as the rows.
    const std::vector<int> kinds = resolvedRowKinds(*table);
    const size_t firstBox = s.boxes.size();
    for (size_t r = 0; r < table->rows.size(); ++r) {
      const double h = rowHeight(table->rows[r]);
      s.bands.push_back(
          {SheetBandKind::TableRow, y, h, static_cast<int>(e), static_cast<int>(r), kinds[r], table->rows[r].level});
      double x = 0;
      for (size_t c = 0; c < table->rows[r].cells.size(); ++c) {
        const double w = table->rows[r].cells[c].width;
        s.boxes.push_back({e, static_cast<int>(r), static_cast<int>(c), x, y, w, h});
        x += w;
      }
      y += h;
    }
    // Only after all the table's rows are in, since a merge may reach down to the last one.
    mergeBoxes(s, *table, firstBox);
  }
  s.footerTop = y;
  band(p.footerVisible, SheetBandKind::ReportFooter, p.footerHeight);
  s.pageFooterTop = y;
  band(p.pageFooterVisible && p.pageFooterHeight > 0, SheetBandKind::PageFooter, p.pageFooterHeight);
  // Every kind of element with a box of its own is placed, selected and moved
  // alike; a line's box is the one it spans.
  for (size_t e = 0; e < p.elements.size(); ++e)
    std::visit(
        [&](const auto& element) {
          // Tables lack these members and are skipped; their cells already have boxes.
          if constexpr (requires { element.x, element.y, element.width, element.height, element.band; }) {
            const double top = bandOrigin(s, element.band, element.y, p);
            // A line may run left or up with a negative size: x 50 and width -30 give a box from
            // 20 that is 30 wide. The direction is lost here, and sheetDocument takes it from the
            // shape again.
            const double x = std::min(element.x, element.x + element.width);
            const double y0 = std::min(element.y, element.y + element.height);
            s.boxes.push_back({e, -1, -1, x, top + y0, std::fabs(element.width), std::fabs(element.height)});
          }
        },
        p.elements[e]);
  return s;
}

// Handles run clockwise from the top left corner: 0, 2, 4 and 6 are corners, 1, 3, 5 and 7 the
// middles of sides. Handle 3 has the factors 1 and 0.5, the middle of the right side. The number
// must be 0 to 7.
void handlePoint(const SheetBox& b, int handle, double& x, double& y) {
  static constexpr double fx[] = {0, 0.5, 1, 1, 1, 0.5, 0, 0}, fy[] = {0, 0, 0, 0.5, 1, 1, 1, 0.5};
  x = b.x + b.width * fx[handle];
  y = b.y + b.height * fy[handle];
}

// The order of the tests is the priority: handles of selected elements, free elements, column
// borders, band edges, cells, then bare bands. Thin targets come before the cells around them,
// which would otherwise take each press near a border.
SheetHit hitTest(const Sheet& s, double x, double y, double tol, const std::vector<int>& selected) {
  SheetHit hit;
  for (int i : selected) {
    // Selected indexes may be out of date after the sheet is rebuilt, so those out of range are
    // skipped; cells have no handles.
    if (i < 0 || static_cast<size_t>(i) >= s.boxes.size() || s.boxes[i].isCell()) continue;
    for (int h = 0; h < 8; ++h) {
      double hx, hy;
      handlePoint(s.boxes[i], h, hx, hy);
      if (std::fabs(hx - x) <= tol && std::fabs(hy - y) <= tol) return {SheetHit::Handle, i, h};
    }
  }
  // Free texts lie over the tables: the last drawn is on top.
  for (size_t i = s.boxes.size(); i-- > 0;) {
    const SheetBox& b = s.boxes[i];
    // A line is as thin as its pen: it is hit near it.
    const double slack = std::min(b.width, b.height) < 2 * tol ? tol : 0;
    if (!b.isCell() && inside(b, x, y, slack)) return {SheetHit::Box, static_cast<int>(i)};
  }
  for (size_t i = 0; i < s.boxes.size(); ++i) {
    const SheetBox& b = s.boxes[i];
    // Only right edges are tested: the border between two columns belongs to the left one, and a
    // table's outer left edge is no column border.
    if (b.isCell() && y >= b.y && y <= b.y + b.height && std::fabs(b.x + b.width - x) <= tol)
      return {SheetHit::ColumnBorder, static_cast<int>(i)};
  }
  for (size_t i = 0; i < s.bands.size(); ++i)
    if (std::fabs(s.bands[i].bottom() - y) <= tol && x >= -tol && x <= s.contentWidth + tol)
      return {SheetHit::BandEdge, -1, -1, static_cast<int>(i)};
  for (size_t i = 0; i < s.boxes.size(); ++i)
    if (s.boxes[i].isCell() && inside(s.boxes[i], x, y, 0)) return {SheetHit::Box, static_cast<int>(i)};
  // The bottom is left out, so a point where two bands meet belongs to the lower one.
  for (size_t i = 0; i < s.bands.size(); ++i)
    if (y >= s.bands[i].top && y < s.bands[i].bottom()) return {SheetHit::Band, -1, -1, static_cast<int>(i)};
  return hit;
}

DropPlace dropPlace(const Sheet& s, const Template& t, size_t page, double x, double y) {
  DropPlace d;
  d.x = x;
  d.y = y;
  for (const SheetBand& b : s.bands) {
    if (y < b.top || y >= b.bottom()) continue;
    if (b.kind == SheetBandKind::TableRow) {
      // The page is indexed without a check, so it must be the one the sheet was made from.
      const auto& table = std::get<TemplateTable>(t.pages[page].elements[static_cast<size_t>(b.element)]);
      // Columns are counted as the detail row has them.
      const std::vector<int> kinds = resolvedRowKinds(table);
      // The row under the pointer serves only if the table has no detail row; otherwise the first
      // detail row replaces it, and setting r to the end stops the loop.
      size_t row = static_cast<size_t>(b.row);
      for (size_t r = 0; r < kinds.size(); ++r)
        if (kinds[r] == kDetailRow) row = r, r = kinds.size();
      d.column = true;
      d.element = static_cast<size_t>(b.element);
      double left = 0;
      for (const TemplateCell& c : table.rows[row].cells) {
        // A column is passed once the pointer is beyond its middle. With widths 20 and 30, x 25 is
        // past 10 but short of 35, so one column is counted and the drop goes between the two.
        if (x < left + c.width / 2) break;
        left += c.width;
        ++d.at;
      }
      return d;
    }
    d.band = b.kind == SheetBandKind::PageHeader     ? Band::PageHeader
             : b.kind == SheetBandKind::ReportHeader ? Band::Header
             : b.kind == SheetBandKind::ReportFooter ? Band::Footer
                                                     : Band::PageFooter;
    // Inside a band the height counts from the band's own top. Outside all bands the point is
    // returned as it came.
    d.y = y - b.top;
    return d;
  }
  return d;
}

ReportDocument sheetDocument(const Template& t, size_t pageIndex, const Sheet& s, int dpi,
                             const std::function<std::string(int, const std::string&)>& shown) {
  ReportDocument doc;
  doc.dpiX = doc.dpiY = dpi;
  // Millimetres to tenths: 210 becomes 2100.
  doc.paperWidth = s.paperWidth * 10;
  doc.paperHeight = s.paperHeight * 10;
  doc.pages.emplace_back();
  if (pageIndex >= t.pages.size()) return doc;
  const TemplatePage& p = t.pages[pageIndex];
  std::vector<PageOp>& ops = doc.pages.back().ops;
  // At 96 dpi, 25.4 mm become 96 pixels.
  auto px = [dpi](double mm) { return static_cast<int>(std::lround(mm * dpi / 25.4)); };
  // Pen widths are in 96ths of an inch and never vanish: width 1 gives 3 pixels at 300 dpi, and
  // still 1 at low resolutions.
  auto pen = [dpi](int width) { return std::max(1, static_cast<int>(std::lround(width * dpi / 96.0))); };
  const double ox = s.marginLeft, oy = s.marginTop;
  auto line = [&](const Border& border, int x1, int y1, int x2, int y2) {
    // Kind 5 draws nothing, even when the line is marked visible.
    if (border.visible && border.kind != 5) ops.emplace_back(PageLine{x1, y1, x2, y2, pen(border.width), border.kind, border.color});
  };
  auto frame = [&](const Border& top, const Border& right, const Border& bottom, const Border& left, int x, int y, int w,
                   int h) {
    line(top, x, y, x + w, y);
    line(bottom, x, y + h, x + w, y + h);
    line(left, x, y, x, y + h);
    line(right, x + w, y, x + w, y + h);
  };
  auto caption = [&](const std::string& text, int x, int y, int w, int h, int32_t color) {
    PageText pt;
    pt.x = x, pt.y = y, pt.width = w, pt.height = h;
    pt.text = text;
    pt.size = fontPixels(9, dpi);
    pt.color = color;
    pt.hAlign = pt.vAlign = 1;
    pt.wrap = true;
    ops.emplace_back(std::move(pt));
  };
  // A drawn element in its box (a line's box is the one it spans).
  auto shapeOps = [&](const TemplateShape& shape, int x, int y, int w, int h) {
    switch (shape.type) {
      case ShapeKind::Line: {
        // From its start to its end, whichever way it runs.
        const int x1 = shape.width < 0 ? x + w : x, y1 = shape.height < 0 ? y + h : y;
        line(shape.line, x1, y1, x1 + px(shape.width), y1 + px(shape.height));
        break;
      }
      case ShapeKind::Rectangle:
        if (shape.fill >= 0) ops.emplace_back(PageFill{x, y, w, h, shape.fill});
        frame(shape.line, shape.line, shape.line, shape.line, x, y, w, h);
        break;
      case ShapeKind::Picture:
        // A picture from a field has no image to show here, so the field's name stands in its box;
        // with no field set, the box stays empty.
        if (shape.kind == kFixedText) ops.emplace_back(PageImage{x, y, w, h, shape.field, shape.fit, {}});
        else if (!shape.field.empty()) caption(shown(kMasterField, shape.field), x, y, w, h, 0x808080);
        break;
      case ShapeKind::Barcode: {
        const BarcodeDrawing d = sampleBarcode(shape);
        // What the printer would refuse shows its reason in the box.
        if (d.fault.empty() && d.width > 0 && d.height > 0) placeBarcode(d, x, y, w, h, shape.color, ops);
        else caption(shape.symbology + ": " + d.fault, x, y, w, h, 0x0000C0);
        break;
      }
    }
  };
  // Later operations cover earlier ones, so the order of the boxes puts the free elements over the
  // tables.
  for (const SheetBox& b : s.boxes) {
    const auto& element = p.elements[b.element];
    const Style* style;
    std::string text;
    bool wrap = true;
    if (b.isCell()) {
      const TemplateCell& c =
          std::get<TemplateTable>(element).rows[static_cast<size_t>(b.row)].cells[static_cast<size_t>(b.cell)];
      style = &c.style;
      text = shown(c.kind, c.text);
    } else if (const auto* tt = std::get_if<TemplateText>(&element)) {
      style = &tt->style;
      text = shown(tt->kind, tt->field);
      wrap = tt->wrap;
    } else {
      shapeOps(std::get<TemplateShape>(element), px(ox + b.x), px(oy + b.y), px(b.width), px(b.height));
      continue;
    }
    const int x = px(ox + b.x), y = px(oy + b.y), w = px(b.width), h = px(b.height);
    // Background, text, frame: the fill would hide the text if it came later, and the frame goes
    // last to stay whole. A negative colour means no background.
    if (style->backColor >= 0) ops.emplace_back(PageFill{x, y, w, h, style->backColor});
    PageText pt;
    pt.x = x, pt.y = y, pt.width = w, pt.height = h;
    pt.text = text;
    pt.face = style->font;
    pt.size = fontPixels(style->fontSize, dpi);
    pt.bold = style->bold, pt.italic = style->italic, pt.underline = style->underline;
    pt.color = style->color;
    pt.hAlign = style->hAlign, pt.vAlign = style->vAlign;
    pt.wrap = wrap;
    ops.emplace_back(std::move(pt));
    frame(style->top, style->right, style->bottom, style->left, x, y, w, h);
  }
  return doc;
}

}  // namespace tulka::engine
