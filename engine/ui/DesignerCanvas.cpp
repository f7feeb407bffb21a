/*
 * Draws one page of a template as a sheet with bands, grid, rulers and selection, and turns mouse,
 * keys and drops into editor commands. rebuild() derives the sheet's geometry and a renderer from
 * the editor's content; drawing and hit testing both read that geometry, so it has to be rebuilt
 * after each change of the content. A gesture runs from press, which notes what was hit, through
 * motion, which applies the movement, to release, which closes it. Positions are kept in
 * millimetres from the margins' corner and become pixels through toPixels.
 */
#include "engine/ui/DesignerCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "engine/render/PageRenderer.h"
#include "engine/ui/DesignerCaptions.h"
#include "engine/ui/DesignerData.h"
#include "engine/ui/DesignerSheet.h"

namespace tulka::engine {

namespace {

constexpr double kRuler = 20;   // the rulers' breadth, screen pixels
constexpr double kGap = 12;     // grey between the rulers and the paper
constexpr double kGridStep = 1; // millimetres; lines every 5, stronger every 10
constexpr double kSlack = 4;    // screen pixels a handle or an edge is hit within
constexpr int kSheetDpi = 600;  // the elements are laid out as for a 600 dpi printer

// Takes the colour as 0xRRGGBB and scales each part to 0 to 1: 0x1E64DC has the parts 30, 100 and
// 220, which become about 0.12, 0.39 and 0.86.
void setRgb(cairo_t* cr, uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

// A band's tint: the report's bands warm, the table's rows cool.
uint32_t bandTint(const SheetBand& b) {
  switch (b.kind) {
    case SheetBandKind::ReportHeader: return 0xFFF4D6;
    case SheetBandKind::ReportFooter: return 0xE4F5E0;
    case SheetBandKind::PageHeader:
    case SheetBandKind::PageFooter: return 0xF3E6F5;
    default: return b.rowKind == kDetailRow ? 0xE3EEFF : 0xEEF0F6;
  }
}

}  // namespace

// The canvas's state and event handlers. The signal handlers hold a pointer to it, so it must
// outlive the widgets' signals.
struct DesignerCanvas::Impl {
  TemplateEditor& editor;
  int language;
  GtkWidget *scroller = nullptr, *area = nullptr;
  double zoom = 1;  // 0: fit the width
  bool grid = true;
  size_t page = 0;
  // The page's geometry in millimetres. The indices in its boxes and bands point into the editor's
  // content, so they hold until that content changes.
  Sheet sheet;
  ReportDocument document;
  std::unique_ptr<PageRenderer> renderer;
  // Points at the owner's onRefused member rather than copying it, so a callback assigned after
  // construction is still found.
  std::function<void(const std::string&)>* refused = nullptr;

  // A gesture in progress.
  enum class Drag { None, Move, Resize, Column, BandEdge, Rubber } drag = Drag::None;
  // Where the gesture began and where the pointer is now. Offsets are measured from the start, so
  // rounding does not add up from one motion event to the next.
  double startX = 0, startY = 0, nowX = 0, nowY = 0;  // millimetres
  SheetBox origin;     // the box (or the first moved one) as the gesture began
  // Handles run clockwise from the top left corner, as motion() uses them: 0, 2, 4 and 6 are
  // corners, 1, 3, 5 and 7 the middles of the top, right, bottom and left sides.
  int handle = -1;
  // How far a move has already been carried out. The editor moves by a difference, so motion()
  // sends just what is still missing.
  double appliedX = 0, appliedY = 0;
  Target target;       // what a resize or border drag changes
  int column = -1;
  Prop heightProp = Prop::HeaderHeight;
  // originLength is the column's width or the band's height when the drag began; originBand is the
  // top of the band that holds the box being resized.
  double originLength = 0, originBand = 0;
  bool additive = false;

  Impl(TemplateEditor& e, int l) : editor(e), language(l) {}
  const DesignerCaptions& captions() const { return designerCaptions(language); }

  double screenDpi() const {
    // GDK answers -1 when the screen has no resolution set; 96 dpi is used then.
    const double dpi = area ? gdk_screen_get_resolution(gtk_widget_get_screen(area)) : -1;
    return dpi > 0 ? dpi : 96;
  }
  // Screen pixels per millimetre.
  double scale() const {
    // At 100 % and 96 dpi a millimetre takes 96 / 25.4, about 3.78 pixels.
    if (zoom > 0) return zoom * screenDpi() / 25.4;
    const double width = scroller ? gtk_widget_get_allocated_width(scroller) : 800;
    // Fits the paper into the scroller's width, less the ruler and gap on both sides and 20 pixels
    // more: 800 pixels and a 210 mm page give (800 - 64 - 20) / 210, about 3.4. The lower limit
    // keeps the scale above zero in a very narrow window, which matters because toMm divides by
    // it.
    return std::max(0.5, (width - 2 * (kRuler + kGap) - 20) / sheet.paperWidth);
  }
  double paperX() const { return kRuler + kGap; }
  double paperY() const { return kRuler + kGap; }
  // Rounds to whole millimetres with the grid on and to tenths with it off: 12.37 becomes 12 or
  // 12.4.
  double snap(double mm) const { return grid ? std::round(mm / kGridStep) * kGridStep : std::round(mm * 10) / 10; }

  // The margins' corner is the origin, so a point inside the left or top margin has a negative
  // coordinate. With 4 pixels to the millimetre and a left margin of 10 mm, x = 5 lands at 32 + 15
  // * 4 = 92.
  void toPixels(double xm, double ym, double& x, double& y) const {
    x = paperX() + (sheet.marginLeft + xm) * scale();
    y = paperY() + (sheet.marginTop + ym) * scale();
  }
  // The inverse of toPixels: pixel 92 of that example gives 60 / 4 - 10 = 5 again.
  void toMm(double x, double y, double& xm, double& ym) const {
    xm = (x - paperX()) / scale() - sheet.marginLeft;
    ym = (y - paperY()) / scale() - sheet.marginTop;
  }

  // The text that stands in for a value while designing. Fixed text shows as it is, data fields
  // show their name in brackets, and other kinds show the caption of the kind, followed by the
  // field if there is one.
  std::string shown(int kind, const std::string& field) const {
    if (kind == kFixedText) return field;
    const char* name = captions().fieldKind(kind);
    if (kind == kMasterField || kind == kDetailField) return "[" + field + "]";
    return field.empty() ? "[" + std::string(name) + "]" : "[" + std::string(name) + " " + field + "]";
  }

  std::string bandName(const SheetBand& b) const {
    const DesignerCaptions& c = captions();
    switch (b.kind) {
      case SheetBandKind::PageHeader: return c.pageHeader;
      case SheetBandKind::ReportHeader: return c.reportHeader;
      case SheetBandKind::ReportFooter: return c.reportFooter;
      case SheetBandKind::PageFooter: return c.pageFooter;
      default: break;
    }
    // Group rows by their level, the outermost 1.
    if (b.rowKind == kGroupHeader || b.rowKind == kGroupFooter)
      return std::string(c.rowKind(b.rowKind)) + " " + std::to_string(b.level + 1);
    return c.rowKind(b.rowKind);
  }

  // Names a box in the editor's terms. The page shown is part of the target, so the same element
  // number on another page does not match.
  Target targetOf(const SheetBox& b) const {
    const int p = static_cast<int>(page), e = static_cast<int>(b.element);
    return b.isCell() ? Target::ofCell(p, e, b.row, b.cell) : Target::ofElement(p, e);
  }
  bool selected(const SheetBox& b) const {
    const auto& s = editor.selection();
    return std::find(s.begin(), s.end(), targetOf(b)) != s.end();
  }
  // Returns indices into sheet.boxes, which a rebuild makes stale; callers ask for them anew each
  // time.
  std::vector<int> selectedBoxes() const {
    std::vector<int> out;
    for (size_t i = 0; i < sheet.boxes.size(); ++i)
      if (selected(sheet.boxes[i])) out.push_back(static_cast<int>(i));
    return out;
  }

  void rebuild() {
    const Template& t = editor.content();
    // Pages may have been removed since the last call. With three pages left, a page number of 5
    // becomes 2; with none it becomes 0.
    if (page >= t.pages.size()) page = t.pages.empty() ? 0 : t.pages.size() - 1;
    sheet = sheetOf(t, page);
    // The old renderer goes before the document it was made from is replaced, and the new one is
    // made once the new document is in place.
    renderer.reset();
    document = sheetDocument(t, page, sheet, kSheetDpi, [this](int k, const std::string& f) { return shown(k, f); });
    renderer = std::make_unique<PageRenderer>(document);
    resize();
  }

  // Sets the drawing area's size from the paper and the scale, which decides how far the scroller
  // can scroll. 210 mm at 4 pixels each ask for 840 + 64 = 904 pixels.
  void resize() {
    if (!area) return;
    const double s = scale();
    const int w = static_cast<int>(sheet.paperWidth * s + 2 * (kRuler + kGap));
    const int h = static_cast<int>(sheet.paperHeight * s + 2 * (kRuler + kGap));
    int oldW = 0, oldH = 0;
    gtk_widget_get_size_request(area, &oldW, &oldH);
    // The scroller's size-allocate signal calls resize() as well, and a new request leads to
    // another layout; asking only when the size differs lets that settle.
    if (oldW != w || oldH != h) gtk_widget_set_size_request(area, w, h);
    gtk_widget_queue_draw(area);
  }

  // Runs a command; one the editor refuses is told, and changes nothing.
  template <class F>
  void command(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      if (refused && *refused) (*refused)(e.what());
    }
  }

  void draw(cairo_t* cr);
  void drawRulers(cairo_t* cr);
  bool press(GdkEventButton* e);
  bool motion(GdkEventMotion* e);
  bool release(GdkEventButton* e);
  bool key(GdkEventKey* e);
  void drop(double x, double y, const std::string& text);
};

// Paints from back to front: background, shadow, paper, bands, grid, margins, elements, box
// outlines, selection, rubber band. The rulers come last, because they lie over whatever has
// scrolled beneath them.
void DesignerCanvas::Impl::draw(cairo_t* cr) {
  const double s = scale();
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_paint(cr);
  const double px = paperX(), py = paperY(), pw = sheet.paperWidth * s, ph = sheet.paperHeight * s;
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_rectangle(cr, px + 3, py + 3, pw, ph);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, px, py, pw, ph);
  cairo_fill(cr);

  double cx, cy;
  toPixels(0, 0, cx, cy);
  const double cw = sheet.contentWidth * s, ch = sheet.contentHeight * s;
  // Bands, under everything else.
  PangoLayout* label = pango_cairo_create_layout(cr);
  PangoFontDescription* small = pango_font_description_from_string("Sans 7");
  pango_layout_set_font_description(label, small);
  pango_font_description_free(small);
  for (const SheetBand& b : sheet.bands) {
    double x, y;
    toPixels(0, b.top, x, y);
    setRgb(cr, bandTint(b));
    cairo_rectangle(cr, x, y, cw, b.height * s);
    cairo_fill(cr);
    pango_layout_set_text(label, bandName(b).c_str(), -1);
    int tw, th;
    pango_layout_get_pixel_size(label, &tw, &th);
    setRgb(cr, 0x4060A0);
    // The name stands left of the band, in the margin, but never further left than the paper's
    // edge. With the band at 92, the paper at 32 and a name 60 wide, 28 is raised to 34, and the
    // name runs a little into the band.
    cairo_move_to(cr, std::max(px + 2, x - tw - 4), y + 1);
    pango_cairo_show_layout(cr, label);
    // Its lower edge, which the author drags.
    cairo_set_line_width(cr, 1);
    const double dash[] = {4, 3};
    cairo_set_dash(cr, dash, 2, 0);
    setRgb(cr, 0x7090C0);
    // A line one pixel wide is centred on its coordinate, so the added half keeps it within one
    // row of pixels instead of blurring over two. The other thin lines here do the same.
    cairo_move_to(cr, x - 8, std::round(y + b.height * s) + 0.5);
    cairo_line_to(cr, x + cw, std::round(y + b.height * s) + 0.5);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  g_object_unref(label);
  // Leaves the grid out when its lines would stand less than 6 pixels apart, that is below 1.2
  // pixels to the millimetre.
  if (grid && s * kGridStep * 5 >= 6) {
    cairo_save(cr);
    cairo_rectangle(cr, cx, cy, cw, ch);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1);
    // i counts millimetres, since kGridStep is 1; lines at 0, 10, 20 are drawn stronger than those
    // at 5, 15, 25.
    for (int i = 0; i * kGridStep <= sheet.contentWidth; i += 5) {
      setRgb(cr, 0x9AB0D0, i % 10 == 0 ? 0.45 : 0.25);
      cairo_move_to(cr, std::round(cx + i * kGridStep * s) + 0.5, cy);
      cairo_line_to(cr, std::round(cx + i * kGridStep * s) + 0.5, cy + ch);
      cairo_stroke(cr);
    }
    for (int i = 0; i * kGridStep <= sheet.contentHeight; i += 5) {
      setRgb(cr, 0x9AB0D0, i % 10 == 0 ? 0.45 : 0.25);
      cairo_move_to(cr, cx, std::round(cy + i * kGridStep * s) + 0.5);
      cairo_line_to(cr, cx + cw, std::round(cy + i * kGridStep * s) + 0.5);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
  // The margins.
  cairo_set_line_width(cr, 1);
  const double dots[] = {1, 2};
  cairo_set_dash(cr, dots, 2, 0);
  setRgb(cr, 0x8080A0);
  cairo_rectangle(cr, std::round(cx) + 0.5, std::round(cy) + 0.5, cw, ch);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  // The elements, drawn by the printer's own renderer.
  if (renderer) {
    cairo_save(cr);
    // The renderer works from the paper's corner, not from the margins, so the origin moves there;
    // the clip keeps an element that is too wide from running over the grey.
    cairo_translate(cr, px, py);
    cairo_rectangle(cr, 0, 0, pw, ph);
    cairo_clip(cr);
    renderer->draw(cr, 0, pw, ph);
    cairo_restore(cr);
  }
  // Boxes show faintly, but for a line and a framed rectangle, which draw their own.
  for (const SheetBox& b : sheet.boxes) {
    // A cell gets no faint outline of its own here; it shows one when it is selected.
    if (b.isCell()) continue;
    // A box is there only for an element of the page shown.
    if (const auto* shape = std::get_if<TemplateShape>(&editor.content().pages[page].elements[b.element]);
        shape && (shape->type == ShapeKind::Line ||
                  (shape->type == ShapeKind::Rectangle && shape->line.visible && shape->line.kind != 5)))
      continue;
    double x, y;
    toPixels(b.x, b.y, x, y);
    setRgb(cr, 0xA0A0A0, 0.8);
    cairo_set_dash(cr, dots, 2, 0);
    cairo_rectangle(cr, std::round(x) + 0.5, std::round(y) + 0.5, b.width * s, b.height * s);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  // The selection.
  for (int i : selectedBoxes()) {
    const SheetBox& b = sheet.boxes[static_cast<size_t>(i)];
    double x, y;
    toPixels(b.x, b.y, x, y);
    setRgb(cr, 0x1E64DC);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, x, y, b.width * s, b.height * s);
    cairo_stroke(cr);
    // Cells have no handles: their size comes from the column's width and the row's height, which
    // are changed by dragging the borders.
    if (b.isCell()) continue;
    for (int h = 0; h < 8; ++h) {
      double hx, hy;
      handlePoint(b, h, hx, hy);
      toPixels(hx, hy, x, y);
      cairo_rectangle(cr, x - 3, y - 3, 6, 6);
      setRgb(cr, 0xFFFFFF);
      cairo_fill_preserve(cr);
      setRgb(cr, 0x1E64DC);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  if (drag == Drag::Rubber) {
    double x1, y1, x2, y2;
    toPixels(startX, startY, x1, y1);
    toPixels(nowX, nowY, x2, y2);
    setRgb(cr, 0x1E64DC, 0.15);
    // The pointer may be on any side of the start, so the corner is the smaller of each pair and
    // the size is the distance between them.
    cairo_rectangle(cr, std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1));
    cairo_fill_preserve(cr);
    setRgb(cr, 0x1E64DC);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  drawRulers(cr);
}

void DesignerCanvas::Impl::drawRulers(cairo_t* cr) {
  // The rulers stay at the visible area's top and left edges.
  GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  // The scroll offsets are positions in the drawing area, so drawing from left and top keeps the
  // rulers in the same place of the window while the sheet moves under them.
  const double left = gtk_adjustment_get_value(h), top = gtk_adjustment_get_value(v);
  const double width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
  const double s = scale();
  double ox, oy;
  toPixels(0, 0, ox, oy);
  PangoLayout* label = pango_cairo_create_layout(cr);
  PangoFontDescription* small = pango_font_description_from_string("Sans 6");
  pango_layout_set_font_description(label, small);
  pango_font_description_free(small);
  const int every = s >= 2.5 ? 1 : 2;  // a tick a millimetre where there is room
  auto ruler = [&](bool across) {
    setRgb(cr, 0xF2F2F2);
    if (across) cairo_rectangle(cr, left, top, width, kRuler);
    else cairo_rectangle(cr, left, top, kRuler, height);
    cairo_fill(cr);
    setRgb(cr, 0x404040);
    cairo_set_line_width(cr, 1);
    const double length = across ? sheet.paperWidth : sheet.paperHeight;
    const double zero = across ? ox : oy, margin = across ? sheet.marginLeft : sheet.marginTop;
    // Zero lies at the margin, so the count starts below it: a 210 mm page with a 10 mm margin
    // runs from -10 to 200.
    for (int mm = -static_cast<int>(std::floor(margin)); mm <= length - margin; ++mm) {
      if (mm % every) continue;
      const double at = std::round(zero + mm * s) + 0.5;
      // Three tick lengths: 12 pixels at the tens, 7 at the fives and 4 elsewhere, from a ruler 20
      // pixels broad.
      const double tick = mm % 10 == 0 ? kRuler * 0.6 : mm % 5 == 0 ? kRuler * 0.35 : kRuler * 0.2;
      if (across) {
        cairo_move_to(cr, at, top + kRuler);
        cairo_line_to(cr, at, top + kRuler - tick);
      } else {
        cairo_move_to(cr, left + kRuler, at);
        cairo_line_to(cr, left + kRuler - tick, at);
      }
      cairo_stroke(cr);
      // Below 1.5 pixels to the millimetre every other number is left out, so that they do not run
      // into each other.
      if (mm % 10 == 0 && (s >= 1.5 || mm % 20 == 0)) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", mm);
        pango_layout_set_text(label, text, -1);
        if (across) cairo_move_to(cr, at + 2, top);
        else cairo_move_to(cr, left + 1, at + 1);
        pango_cairo_show_layout(cr, label);
      }
    }
  };
  ruler(true);
  ruler(false);
  // Covers the corner where the two rulers cross, which would otherwise show ticks and numbers of
  // both.
  setRgb(cr, 0xF2F2F2);
  cairo_rectangle(cr, left, top, kRuler, kRuler);
  cairo_fill(cr);
  g_object_unref(label);
}

// Decides by what lies under the pointer which gesture begins, and notes the starting values that
// motion() works from. Where a drag changes the template, editor.begin() is called here and
// release() calls the matching end().
bool DesignerCanvas::Impl::press(GdkEventButton* e) {
  gtk_widget_grab_focus(area);
  // GDK sends an extra event for a double click on top of the two ordinary presses. Passing it on
  // would call begin() a second time for a single release.
  if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return false;
  toMm(e->x, e->y, startX, startY);
  nowX = startX, nowY = startY;
  additive = e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK);
  // The reach is given in screen pixels and turned into millimetres, so it feels alike at each
  // zoom: 4 pixels are 1 mm at 4 pixels to the millimetre.
  const SheetHit hit = hitTest(sheet, startX, startY, kSlack / scale(), selectedBoxes());
  switch (hit.kind) {
    case SheetHit::Handle:
      origin = sheet.boxes[static_cast<size_t>(hit.box)];
      target = targetOf(origin);
      handle = hit.handle;
      // The box's own y counts from its band's top.
      if (const Value y = editor.get(target, Prop::Y); std::holds_alternative<double>(y))
        originBand = origin.y - std::get<double>(y);
      drag = Drag::Resize;
      editor.begin();
      return true;
    case SheetHit::Box: {
      // A copy: selecting rebuilds the sheet.
      const SheetBox b = sheet.boxes[static_cast<size_t>(hit.box)];
      const Target t = targetOf(b);
      std::vector<Target> chosen = editor.selection();
      const auto at = std::find(chosen.begin(), chosen.end(), t);
      // With Shift or Ctrl a click adds the box or takes it out. No drag begins, so the release
      // that follows has nothing to end.
      if (additive) {
        if (at == chosen.end()) chosen.push_back(t);
        else chosen.erase(at);
        editor.select(chosen);
        return true;
      }
      // A box that is already selected leaves the selection as it is, so that several can be
      // dragged together by any one of them.
      if (at == chosen.end()) editor.select({t});
      if (b.isCell()) return true;  // a table moves with the page's flow, not by hand
      target = t;
      origin = b;
      appliedX = appliedY = 0;
      drag = Drag::Move;
      editor.begin();
      return true;
    }
    case SheetHit::ColumnBorder: {
      const SheetBox& b = sheet.boxes[static_cast<size_t>(hit.box)];
      target = Target::ofElement(static_cast<int>(page), static_cast<int>(b.element));
      // The column whose right edge the border is (a merged box's last one).
      const auto& cells = std::get<TemplateTable>(editor.content().pages[page].elements[b.element])
                              .rows[static_cast<size_t>(b.row)]
                              .cells;
      double right = 0;
      // Adds up the cells' widths until the sum meets the border. With widths of 20, 30 and 40 and
      // a border at 50, column 1 is found, with a starting width of 30. The small tolerance allows
      // for rounding in the sums.
      column = -1;
      for (size_t c = 0; c < cells.size() && column < 0; ++c) {
        right += cells[c].width;
        if (std::fabs(right - (b.x + b.width)) < 0.01) column = static_cast<int>(c), originLength = cells[c].width;
      }
      // No column ends at this border: the press is used up, but no drag starts and begin() is not
      // called.
      if (column < 0) return true;
      drag = Drag::Column;
      editor.begin();
      return true;
    }
    case SheetHit::BandEdge: {
      const SheetBand& b = sheet.bands[static_cast<size_t>(hit.band)];
      // A table row has its own height property, addressed through the row; the other bands'
      // heights are properties of the page.
      if (b.kind == SheetBandKind::TableRow) {
        target = Target::ofRow(static_cast<int>(page), b.element, b.row);
        heightProp = Prop::RowHeight;
      } else {
        target = Target::ofPage(static_cast<int>(page));
        heightProp = b.kind == SheetBandKind::PageHeader     ? Prop::PageHeaderHeight
                     : b.kind == SheetBandKind::ReportHeader ? Prop::HeaderHeight
                     : b.kind == SheetBandKind::ReportFooter ? Prop::FooterHeight
                                                             : Prop::PageFooterHeight;
      }
      originLength = b.height;
      drag = Drag::BandEdge;
      editor.begin();
      return true;
    }
    default:
      // Empty ground: the rubber band starts. It changes the selection and not the template, so
      // there is no begin() here and no end() in release().
      if (!additive) editor.select({});
      drag = Drag::Rubber;
      return true;
  }
}

// Applies the gesture in progress, or picks the cursor when there is none. Values are worked out
// from the gesture's start each time, so moving the pointer back restores them.
bool DesignerCanvas::Impl::motion(GdkEventMotion* e) {
  toMm(e->x, e->y, nowX, nowY);
  const double dx = nowX - startX, dy = nowY - startY;
  switch (drag) {
    case Drag::Move: {
      // The first box's corner lands on the grid; the others keep their places to it.
      const double wantX = snap(origin.x + dx) - origin.x, wantY = snap(origin.y + dy) - origin.y;
      if (wantX != appliedX || wantY != appliedY) {
        // Example: a box at 12.4 pulled by 1.3 snaps to 14, a move of 1.6; pulled on to 2.3 it
        // snaps to 15, a move of 2.6, and just the missing 1.0 is sent.
        command([&] { editor.moveBy(wantX - appliedX, wantY - appliedY); });
        appliedX = wantX, appliedY = wantY;
      }
      return true;
    }
    case Drag::Resize: {
      double l = origin.x, t = origin.y, r = origin.x + origin.width, b = origin.y + origin.height;
      // A handle moves its own side or sides, and the opposite ones stay. The box keeps at least 1
      // mm: with the left at 10 and the right at 30, a pull of 25 to the right stops at 29.
      if (handle == 0 || handle == 6 || handle == 7) l = std::min(snap(l + dx), r - 1);
      if (handle >= 2 && handle <= 4) r = std::max(snap(r + dx), l + 1);
      if (handle <= 2) t = std::min(snap(t + dy), b - 1);
      if (handle >= 4 && handle <= 6) b = std::max(snap(b + dy), t + 1);
      const double band = originBand;
      command([&] {
        editor.set(target, Prop::X, l);
        // The sheet's y is turned back into the band's own: a top of 35 in a band that starts at
        // 20 is stored as 15.
        editor.set(target, Prop::Y, t - band);
        editor.set(target, Prop::Width, r - l);
        editor.set(target, Prop::Height, b - t);
      });
      return true;
    }
    case Drag::Column: {
      // A column stays at least 2 mm wide, so its border can still be found and pulled back. The
      // resulting width is snapped, not the pointer's position.
      const double width = std::max(2.0, snap(originLength + dx));
      command([&] { editor.setColumnWidth(target, column, width); });
      return true;
    }
    case Drag::BandEdge: {
      // A band, unlike a column, may be closed to nothing.
      const double height = std::max(0.0, snap(originLength + dy));
      command([&] { editor.set(target, heightProp, height); });
      return true;
    }
    case Drag::Rubber: gtk_widget_queue_draw(area); return true;
    default: break;
  }
  // The cursor says what a press would do.
  const SheetHit hit = hitTest(sheet, nowX, nowY, kSlack / scale(), selectedBoxes());
  const char* name = hit.kind == SheetHit::Handle         ? "crosshair"
                     : hit.kind == SheetHit::ColumnBorder ? "col-resize"
                     : hit.kind == SheetHit::BandEdge     ? "row-resize"
                     : hit.kind == SheetHit::Box && !sheet.boxes[static_cast<size_t>(hit.box)].isCell() ? "move"
                                                                                                         : nullptr;
  if (GdkWindow* w = gtk_widget_get_window(area)) {
    GdkCursor* cursor = name ? gdk_cursor_new_from_name(gtk_widget_get_display(area), name) : nullptr;
    // A null cursor gives back the one inherited from the parent window. The window holds its own
    // reference, so ours is released below.
    gdk_window_set_cursor(w, cursor);
    if (cursor) g_object_unref(cursor);
  }
  return false;
}

// Ends the gesture. The state is cleared first, so that a redraw caused by the calls below no
// longer shows the rubber band.
bool DesignerCanvas::Impl::release(GdkEventButton* e) {
  if (e->button != 1) return false;
  const Drag was = drag;
  drag = Drag::None;
  if (was == Drag::Rubber) {
    const double l = std::min(startX, nowX), r = std::max(startX, nowX), t = std::min(startY, nowY),
                 b = std::max(startY, nowY);
    std::vector<Target> chosen = additive ? editor.selection() : std::vector<Target>{};
    // Up to half a millimetre in both directions counts as a click and picks nothing. A box needs
    // to overlap the band, not to lie inside it, and cells are left out.
    if (r - l > 0.5 || b - t > 0.5)
      for (const SheetBox& box : sheet.boxes)
        if (!box.isCell() && box.x < r && box.x + box.width > l && box.y < b && box.y + box.height > t &&
            std::find(chosen.begin(), chosen.end(), targetOf(box)) == chosen.end())
          chosen.push_back(targetOf(box));
    editor.select(chosen);
    gtk_widget_queue_draw(area);
  } else if (was != Drag::None) {
    editor.end();
    // A click that moved nothing takes the one it was on out of a selection of several.
    if (was == Drag::Move && appliedX == 0 && appliedY == 0 && editor.selection().size() > 1) editor.select({target});
  }
  return true;
}

bool DesignerCanvas::Impl::key(GdkEventKey* e) {
  const bool shift = e->state & GDK_SHIFT_MASK, control = e->state & GDK_CONTROL_MASK;
  // Arrow keys move by half a millimetre, or 5 with Shift, and do not snap, so they reach places
  // between the grid lines.
  const double step = shift ? 5 : 0.5;
  const int p = static_cast<int>(page);
  switch (e->keyval) {
    case GDK_KEY_Left: command([&] { editor.moveBy(-step, 0); }); return true;
    case GDK_KEY_Right: command([&] { editor.moveBy(step, 0); }); return true;
    case GDK_KEY_Up: command([&] { editor.moveBy(0, -step); }); return true;
    case GDK_KEY_Down: command([&] { editor.moveBy(0, step); }); return true;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: command([&] { editor.remove(); }); return true;
    case GDK_KEY_Escape: editor.select({}); return true;
    default: break;
  }
  // False hands the key on to the parent widgets, where the designer takes Ctrl+S, Ctrl+Z and
  // Ctrl+Y.
  if (!control) return false;
  switch (gdk_keyval_to_lower(e->keyval)) {
    case GDK_KEY_c: command([&] { editor.copy(); }); return true;
    case GDK_KEY_x: command([&] { editor.cut(); }); return true;
    case GDK_KEY_v: command([&] { editor.paste(p, 5, 5); }); return true;
    case GDK_KEY_a: {
      // Every element with a box of its own: what arrows and alignment move.
      std::vector<Target> every;
      for (const SheetBox& b : sheet.boxes)
        if (!b.isCell()) every.push_back(targetOf(b));
      editor.select(every);
      return true;
    }
    default: return false;
  }
}

// Turns a dragged field or tool into a new column or element. The point is snapped before the
// place is looked up, so the band is chosen for the spot where the element will really lie.
void DesignerCanvas::Impl::drop(double px, double py, const std::string& text) {
  Dragged d;
  // Text that cannot be read as a drag is ignored without a message.
  if (!readDrag(text, d)) return;
  double x, y;
  toMm(px, py, x, y);
  x = snap(x), y = snap(y);
  const Template& t = editor.content();
  // Happens when the template has no pages: rebuild() then leaves page at 0, and there is nothing
  // to drop on.
  if (page >= t.pages.size()) return;
  const DropPlace place = dropPlace(sheet, t, page, x, y);
  const int p = static_cast<int>(page);
  // Only a field can become a table column; a tool dropped on a table makes an element like
  // anywhere else. The new column is 20 mm wide.
  if (!d.tool && place.column) {
    // A system field's column is captioned with its kind's name.
    const std::string caption = d.field.empty() ? captions().fieldKind(d.index) : d.field;
    command([&] {
      editor.addColumn(Target::ofElement(p, static_cast<int>(place.element)), place.at, caption, d.index, d.field, 20);
    });
    return;
  }
  TemplateElement element;
  if (d.tool) {
    // index has two meanings: for a tool it is the position in designerTools(), for a field it is
    // the field's kind.
    element = designerTools()[static_cast<size_t>(d.index)].make(language);
  } else {
    TemplateText field;
    field.kind = d.index;
    field.field = d.field;
    field.width = 30;
    field.height = 6;
    element = field;
  }
  // Whatever has a box is placed where it was dropped, in the band there.
  std::visit(
      [&](auto& e) {
        // Checked at compile time for each element type: one without x, y and band skips the block
        // and is added as it was made.
        if constexpr (requires { e.x, e.y, e.band; }) {
          e.x = place.x;
          e.y = place.y;
          e.band = place.band;
        }
      },
      element);
  command([&] { editor.addElement(p, std::move(element)); });
}

// Creates the widgets, connects their signals and ends with the first rebuild(), which needs the
// scroller for the scale and the area for the size.
DesignerCanvas::DesignerCanvas(TemplateEditor& editor, int language) : impl_(new Impl(editor, language)) {
  Impl* i = impl_;
  i->refused = &onRefused;
  i->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(i->scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  i->area = gtk_drawing_area_new();
  gtk_widget_set_name(i->area, "designer-canvas");
  // Without this the drawing area could not take the focus that press() asks for, and the keys
  // would not reach it.
  gtk_widget_set_can_focus(i->area, TRUE);
  // A drawing area does not receive mouse buttons or pointer movement until it asks for them.
  gtk_widget_add_events(i->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(i->scroller), i->area);
  g_signal_connect(i->area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) {
                     static_cast<Impl*>(d)->draw(cr);
                     return TRUE;
                   }),
                   i);
  g_signal_connect(i->area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) {
                     return static_cast<gboolean>(static_cast<Impl*>(d)->press(e));
                   }),
                   i);
  g_signal_connect(i->area, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer d) {
                     return static_cast<gboolean>(static_cast<Impl*>(d)->motion(e));
                   }),
                   i);
  g_signal_connect(i->area, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) {
                     return static_cast<gboolean>(static_cast<Impl*>(d)->release(e));
                   }),
                   i);
  g_signal_connect(i->area, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer d) {
                     return static_cast<gboolean>(static_cast<Impl*>(d)->key(e));
                   }),
                   i);
  // When the width is fitted, the scale depends on the scroller's size, so the sheet is measured
  // again whenever that changes.
  g_signal_connect(i->scroller, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer d) {
                     static_cast<Impl*>(d)->resize();
                   }),
                   i);
  // The rulers are drawn at the scroll position, so each scroll needs a whole new drawing;
  // otherwise they would move along with the sheet.
  for (GtkAdjustment* a : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(i->scroller)),
                           gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(i->scroller))})
    g_signal_connect_swapped(a, "value-changed", G_CALLBACK(gtk_widget_queue_draw), i->area);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kDragTarget), GTK_TARGET_SAME_APP, 0}};
  // With the default behaviour GTK highlights, accepts and finishes the drag by itself, so the
  // handler below just reads the data. The target accepts drags from within this application only.
  gtk_drag_dest_set(i->area, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(i->area, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                                  gpointer d) {
                     const guchar* bytes = gtk_selection_data_get_data(data);
                     // The length is passed on with the bytes, so the text does not have to end in
                     // a zero.
                     const int length = gtk_selection_data_get_length(data);
                     if (bytes && length > 0)
                       static_cast<Impl*>(d)->drop(x, y, std::string(reinterpret_cast<const char*>(bytes),
                                                                     static_cast<size_t>(length)));
                   }),
                   i);
  i->rebuild();
}

// Does not destroy the widgets, whose handlers still hold this Impl as their data. They have to go
// first, which is why the designer destroys its root widget before its members.
DesignerCanvas::~DesignerCanvas() { delete impl_; }

GtkWidget* DesignerCanvas::widget() const { return impl_->scroller; }
GtkWidget* DesignerCanvas::drawingArea() const { return impl_->area; }

// A factor of 0 fits the paper's width. The sheet is in millimetres and does not depend on the
// zoom, so a new size and drawing are enough.
void DesignerCanvas::setZoom(double factor) {
  impl_->zoom = factor;
  impl_->resize();
}

void DesignerCanvas::setGrid(bool on) {
  impl_->grid = on;
  gtk_widget_queue_draw(impl_->area);
}

// A number past the last page is brought back by rebuild(), so page() may answer with a smaller
// one than was set.
void DesignerCanvas::setPage(size_t page) {
  impl_->page = page;
  impl_->rebuild();
}

size_t DesignerCanvas::page() const { return impl_->page; }

// Must be called after the editor's content or selection changes; the canvas does not listen to
// the editor itself.
void DesignerCanvas::refresh() { impl_->rebuild(); }

void DesignerCanvas::toPixels(double xm, double ym, double& x, double& y) const { impl_->toPixels(xm, ym, x, y); }
void DesignerCanvas::toMillimetres(double x, double y, double& xm, double& ym) const { impl_->toMm(x, y, xm, ym); }

}  // namespace tulka::engine
