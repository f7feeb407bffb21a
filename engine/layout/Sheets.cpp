/*
 * Sets finished labels out on shared sheets, measures how far down a page draws, and puts
 * watermarks on pages. Labels go through add one by one: each is shifted to its place in the grid
 * and its operations move into the sheet being filled. A full sheet comes back from add, and
 * finish must follow the last label to get a partly filled one. Both end in done, which adds the
 * watermark after the labels are placed.
 */
#include "engine/layout/Sheets.h"

#include <algorithm>
#include <cmath>

#include "engine/layout/Layout.h"

namespace tulka::engine {

namespace {

struct Bottom {
  // The pen's full width is added below the lower end: a line at y 100 with width 3 reaches 103.
  int operator()(const PageLine& l) const { return std::max(l.y1, l.y2) + l.width; }
  int operator()(const PageFill& f) const { return f.y + f.height; }
  int operator()(const PageText& t) const { return t.y + t.height; }
  int operator()(const PageImage& i) const { return i.y + i.height; }
};

struct Shift {
  int dx, dy;
  void operator()(PageLine& l) const { l.x1 += dx, l.x2 += dx, l.y1 += dy, l.y2 += dy; }
  void operator()(PageFill& f) const { f.x += dx, f.y += dy; }
  void operator()(PageText& t) const { t.x += dx, t.y += dy; }
  void operator()(PageImage& i) const { i.x += dx, i.y += dy; }
};

int px(double mm, int dpi) { return static_cast<int>(std::lround(mm * dpi / 25.4)); }

}  // namespace

int pageExtent(const ReportPage& page) {
  int bottom = 0;
  for (const PageOp& op : page.ops) bottom = std::max(bottom, std::visit(Bottom{}, op));
  return bottom;
}

// The start position counts from 1, and 0 or less is taken as 1.
LabelSheets::LabelSheets(const Template& t, const ReportDocument& sheets, int offsetX, int offsetY)
    : t_(t), sheets_(sheets), offsetX_(offsetX), offsetY_(offsetY),
      place_(static_cast<size_t>(std::max(1, t.labels.start) - 1)) {}

std::optional<ReportPage> LabelSheets::add(ReportPage label) {
  const LabelSheet& l = t_.labels;
  const size_t columns = static_cast<size_t>(l.columns), perSheet = columns * static_cast<size_t>(l.rows);
  // Place 5 in a grid of 3 columns is column 2, row 1, both from 0.
  const double col = static_cast<double>(place_ % columns), row = static_cast<double>(place_ / columns);
  // Each corner is rounded from its own millimetres, so rounding errors do not add up across the
  // grid.
  const Shift shift{px(t_.marginLeft + col * (l.width + l.gapX), sheets_.dpiX) - offsetX_,
                    px(t_.marginTop + row * (l.height + l.gapY), sheets_.dpiY) - offsetY_};
  for (PageOp& op : label.ops) {
    std::visit(shift, op);
    sheet_.ops.push_back(std::move(op));
  }
  started_ = true;
  if (++place_ < perSheet) return std::nullopt;
  place_ = 0;
  return done();
}

std::optional<ReportPage> LabelSheets::finish() {
  if (!started_) return std::nullopt;
  return done();
}

ReportPage LabelSheets::done() {
  ReportPage sheet = std::move(sheet_);
  // Besides the moved operations, this resets under and over, which belong to the sheet just
  // finished.
  sheet_ = ReportPage{};
  started_ = false;
  addWatermark(sheet, sheets_, t_.watermark, offsetX_, offsetY_);
  return sheet;
}

void addWatermark(ReportPage& page, const ReportDocument& doc, const Watermark& mark, int offsetX, int offsetY) {
  if (mark.text.empty() && mark.picture.empty()) return;
  // Paper sizes are tenths of a millimetre, 254 to the inch.
  const int width = static_cast<int>(std::lround(doc.paperWidth / 254.0 * doc.dpiX));
  const int height = static_cast<int>(std::lround(doc.heightOf(page) / 254.0 * doc.dpiY));
  PageOp op;
  if (!mark.text.empty()) {
    PageText t;
    t.size = fontPixels(mark.fontSize, doc.dpiY);
    t.height = static_cast<int>(t.size * 1.5);
    t.x = -offsetX, t.width = width;
    t.y = (height - t.height) / 2 - offsetY;
    t.text = mark.text, t.face = mark.font, t.bold = mark.bold, t.color = mark.color;
    t.hAlign = 1, t.vAlign = 1;
    t.angle = mark.angle, t.opacity = mark.opacity;
    op = std::move(t);
  } else {
    op = PageImage{-offsetX, -offsetY, width, height, mark.picture, 1, "水印图片无法打印：", mark.opacity};
  }
  if (mark.over) {
    // An earlier overlay keeps its start; the new mark joins the operations after it.
    page.over = std::min(page.over, page.ops.size());
    page.ops.push_back(std::move(op));
  } else {
    page.ops.insert(page.ops.begin(), std::move(op));
    ++page.under;
    // The insertion moved the overlay's first operation up by one. Adding to the unset value would
    // wrap it to 0 and make the whole page an overlay.
    if (page.over != static_cast<size_t>(-1)) ++page.over;
  }
}

}  // namespace tulka::engine
