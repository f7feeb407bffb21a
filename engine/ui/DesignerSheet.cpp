#include "engine/ui/DesignerSheet.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/layout/Layout.h"

namespace tulka::engine {

namespace {

constexpr double kTableGap = 3;  // between tables, as the layout leaves it

// A row without a height of its own shows one line of its largest font with
// a little room, about what the layout gives it.
double rowHeight(const TemplateRow& row) {
  if (row.height > 0) return row.height;
  double points = 10;
  for (const TemplateCell& c : row.cells) points = std::max(points, c.style.fontSize);
  return points * 25.4 / 72 * 1.25 + 1.6;
}

bool inside(const SheetBox& b, double x, double y, double slack) {
  return x >= b.x - slack && x <= b.x + b.width + slack && y >= b.y - slack && y <= b.y + b.height + slack;
}

// A merged area is one box, the size of the cells it covers, drawn as its
// top left cell (as the layout prints it).
void mergeBoxes(Sheet& s, const TemplateTable& table, size_t firstBox) {
  auto find = [&](int row, int cell) -> SheetBox* {
    for (size_t i = firstBox; i < s.boxes.size(); ++i)
      if (s.boxes[i].row == row && s.boxes[i].cell == cell) return &s.boxes[i];
    return nullptr;
  };
  std::vector<bool> covered(s.boxes.size(), false);
  for (const Merge& m : table.merges) {
    SheetBox* corner = find(m.top, m.left);
    SheetBox* last = find(m.bottom, m.right);
    if (!corner || !last) continue;
    corner->width = last->x + last->width - corner->x;
    corner->height = last->y + last->height - corner->y;
    for (size_t i = firstBox; i < s.boxes.size(); ++i) {
      const SheetBox& b = s.boxes[i];
      if (b.row >= m.top && b.row <= m.bottom && b.cell >= m.left && b.cell <= m.right && &b != corner) covered[i] = true;
    }
  }
  for (size_t i = s.boxes.size(); i-- > firstBox;)
    if (covered[i]) s.boxes.erase(s.boxes.begin() + static_cast<long>(i));
}

}  // namespace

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

int Sheet::textBox(size_t element) const {
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].element == element && !boxes[i].isCell()) return static_cast<int>(i);
  return -1;
}

double textOrigin(const Sheet& sheet, const TemplateText& text, const TemplatePage& page) {
  switch (bandOf(text, page, sheet.contentHeight)) {
    case Band::Footer:
      // An automatic footer text counts from the page's top, as if the band
      // stood at the bottom of the sheet.
      return text.band == Band::Auto ? sheet.footerTop - (sheet.contentHeight - page.footerHeight) : sheet.footerTop;
    default: return 0;
  }
}

Sheet sheetOf(const Template& t, size_t pageIndex) {
  Sheet s;
  s.paperWidth = t.landscape ? t.paperHeight : t.paperWidth;
  s.paperHeight = t.landscape ? t.paperWidth : t.paperHeight;
  s.marginLeft = t.marginLeft;
  s.marginTop = t.marginTop;
  s.contentWidth = std::max(1.0, s.paperWidth - t.marginLeft - t.marginRight);
  s.contentHeight = std::max(1.0, s.paperHeight - t.marginTop - t.marginBottom);
  if (pageIndex >= t.pages.size()) return s;
  const TemplatePage& p = t.pages[pageIndex];
  double y = 0;
  if (p.headerVisible) {
    s.bands.push_back({SheetBandKind::ReportHeader, 0, p.headerHeight});
    y = p.headerHeight;
  }
  bool first = true;
  for (size_t e = 0; e < p.elements.size(); ++e) {
    const auto* table = std::get_if<TemplateTable>(&p.elements[e]);
    if (!table) continue;
    if (!first) y += kTableGap;
    first = false;
    const std::vector<int> kinds = resolvedRowKinds(*table);
    const size_t firstBox = s.boxes.size();
    for (size_t r = 0; r < table->rows.size(); ++r) {
      const double h = rowHeight(table->rows[r]);
      s.bands.push_back({SheetBandKind::TableRow, y, h, static_cast<int>(e), static_cast<int>(r), kinds[r]});
      double x = 0;
      for (size_t c = 0; c < table->rows[r].cells.size(); ++c) {
        const double w = table->rows[r].cells[c].width;
        s.boxes.push_back({e, static_cast<int>(r), static_cast<int>(c), x, y, w, h});
        x += w;
      }
      y += h;
    }
    mergeBoxes(s, *table, firstBox);
  }
  s.footerTop = y;
  if (p.footerVisible) s.bands.push_back({SheetBandKind::ReportFooter, y, p.footerHeight});
  // Every kind of element with a box of its own is placed, selected and moved alike.
  for (size_t e = 0; e < p.elements.size(); ++e)
    std::visit(
        [&](const auto& element) {
          if constexpr (requires { element.x, element.y, element.width, element.height; }) {
            double top = 0;
            if constexpr (std::is_same_v<std::decay_t<decltype(element)>, TemplateText>) top = textOrigin(s, element, p);
            s.boxes.push_back({e, -1, -1, element.x, top + element.y, element.width, element.height});
          }
        },
        p.elements[e]);
  return s;
}

void handlePoint(const SheetBox& b, int handle, double& x, double& y) {
  static constexpr double fx[] = {0, 0.5, 1, 1, 1, 0.5, 0, 0}, fy[] = {0, 0, 0, 0.5, 1, 1, 1, 0.5};
  x = b.x + b.width * fx[handle];
  y = b.y + b.height * fy[handle];
}

SheetHit hitTest(const Sheet& s, double x, double y, double tol, const std::vector<int>& selected) {
  SheetHit hit;
  for (int i : selected) {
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
    if (!b.isCell() && inside(b, x, y, 0)) return {SheetHit::Box, static_cast<int>(i)};
  }
  for (size_t i = 0; i < s.boxes.size(); ++i) {
    const SheetBox& b = s.boxes[i];
    if (b.isCell() && y >= b.y && y <= b.y + b.height && std::fabs(b.x + b.width - x) <= tol)
      return {SheetHit::ColumnBorder, static_cast<int>(i)};
  }
  for (size_t i = 0; i < s.bands.size(); ++i)
    if (std::fabs(s.bands[i].bottom() - y) <= tol && x >= -tol && x <= s.contentWidth + tol)
      return {SheetHit::BandEdge, -1, -1, static_cast<int>(i)};
  for (size_t i = 0; i < s.boxes.size(); ++i)
    if (s.boxes[i].isCell() && inside(s.boxes[i], x, y, 0)) return {SheetHit::Box, static_cast<int>(i)};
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
      const auto& table = std::get<TemplateTable>(t.pages[page].elements[static_cast<size_t>(b.element)]);
      // Columns are counted as the detail row has them.
      const std::vector<int> kinds = resolvedRowKinds(table);
      size_t row = static_cast<size_t>(b.row);
      for (size_t r = 0; r < kinds.size(); ++r)
        if (kinds[r] == kDetailRow) row = r, r = kinds.size();
      d.column = true;
      d.element = static_cast<size_t>(b.element);
      double left = 0;
      for (const TemplateCell& c : table.rows[row].cells) {
        if (x < left + c.width / 2) break;
        left += c.width;
        ++d.at;
      }
      return d;
    }
    d.band = b.kind == SheetBandKind::ReportHeader ? Band::Header : Band::Footer;
    d.y = y - b.top;
    return d;
  }
  return d;
}

ReportDocument sheetDocument(const Template& t, size_t pageIndex, const Sheet& s, int dpi,
                             const std::function<std::string(int, const std::string&)>& shown) {
  ReportDocument doc;
  doc.dpiX = doc.dpiY = dpi;
  doc.paperWidth = s.paperWidth * 10;
  doc.paperHeight = s.paperHeight * 10;
  doc.pages.emplace_back();
  if (pageIndex >= t.pages.size()) return doc;
  const TemplatePage& p = t.pages[pageIndex];
  std::vector<PageOp>& ops = doc.pages.back().ops;
  auto px = [dpi](double mm) { return static_cast<int>(std::lround(mm * dpi / 25.4)); };
  auto pen = [dpi](int width) { return std::max(1, static_cast<int>(std::lround(width * dpi / 96.0))); };
  const double ox = s.marginLeft, oy = s.marginTop;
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
      continue;  // the canvas outlines it
    }
    const int x = px(ox + b.x), y = px(oy + b.y), w = px(b.width), h = px(b.height);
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
    auto line = [&](const Border& border, int x1, int y1, int x2, int y2) {
      if (border.visible && border.kind != 5) ops.emplace_back(PageLine{x1, y1, x2, y2, pen(border.width), border.kind, border.color});
    };
    line(style->top, x, y, x + w, y);
    line(style->bottom, x, y + h, x + w, y + h);
    line(style->left, x, y, x, y + h);
    line(style->right, x + w, y, x + w, y + h);
  }
  return doc;
}

}  // namespace tulka::engine
