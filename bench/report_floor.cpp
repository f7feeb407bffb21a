// The physical floor of a report's pages (bench/report_vs_chromium.py,
// bench/engine_vs_chromium.py): every text shaped by Pango alone
// (pango_itemize and pango_shape, once for every time it is drawn, as a
// printer without a cache of shaped runs must) and its glyphs drawn by Cairo
// onto a PDF surface (cairo_show_glyphs), with the pictures and rules; no
// PangoLayout, no object model, no container, no printer in between.
//
//     report_floor PAGES.txt PICTURE.png OUT.pdf
//
// PAGES.txt says what to draw, one thing a line, in pixels at 600 dpi:
//
//     size W H                      the paper, first
//     page                          a new page
//     image X Y W H                 the picture scaled into the box
//     line X1 Y1 X2 Y2 WIDTH        a black rule
//     text X Y W H ALIGN BOLD SIZE  then a tab and the text: in the box,
//                                   centred upright, ALIGN l, c or r; SIZE
//                                   0 for the size whose line fills H
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kDpi = 600;

// One face at one size and weight: what shaping needs and where its baseline sits.
struct Face {
  PangoFontDescription* description;
  double ascent, height;  // pixels
};

class Drawer {
 public:
  explicit Drawer(cairo_t* cr) : cr_(cr) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    attributes_ = pango_attr_list_new();
  }
  ~Drawer() {
    for (auto& [key, face] : faces_) pango_font_description_free(face.description);
    pango_attr_list_unref(attributes_);
    g_object_unref(context_);
  }

  void text(double x, double y, double w, double h, char align, bool bold, double size, const std::string& text) {
    if (size <= 0) size = std::round(h * 100 / faceFor(bold, 100).height * 2) / 2;
    const Face& face = faceFor(bold, size);
    pango_context_set_font_description(context_, face.description);
    GList* items = pango_itemize(context_, text.data(), 0, int(text.size()), attributes_, nullptr);
    // Shaped runs of the line and its width.
    std::vector<std::pair<PangoItem*, PangoGlyphString*>> runs;
    int width = 0;
    for (GList* i = items; i; i = i->next) {
      auto* item = static_cast<PangoItem*>(i->data);
      PangoGlyphString* glyphs = pango_glyph_string_new();
      pango_shape_full(text.data() + item->offset, item->length, text.data(), int(text.size()), &item->analysis, glyphs);
      width += pango_glyph_string_get_width(glyphs);
      runs.emplace_back(item, glyphs);
    }
    double pen = x;
    if (align == 'r') pen = x + w - double(width) / PANGO_SCALE;
    if (align == 'c') pen = x + (w - double(width) / PANGO_SCALE) / 2;
    const double baseline = y + (h - face.height) / 2 + face.ascent;
    for (auto& [item, glyphs] : runs) {
      glyphs_.resize(size_t(glyphs->num_glyphs));
      for (int g = 0; g < glyphs->num_glyphs; ++g) {
        const PangoGlyphInfo& info = glyphs->glyphs[g];
        glyphs_[size_t(g)] = {info.glyph, pen + double(info.geometry.x_offset) / PANGO_SCALE,
                              baseline + double(info.geometry.y_offset) / PANGO_SCALE};
        pen += double(info.geometry.width) / PANGO_SCALE;
      }
      cairo_set_scaled_font(cr_, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font)));
      cairo_show_glyphs(cr_, glyphs_.data(), int(glyphs_.size()));
      pango_glyph_string_free(glyphs);
      pango_item_free(item);
    }
    g_list_free(items);
  }

 private:
  const Face& faceFor(bool bold, double size) {
    auto key = std::make_pair(bold, size);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    // The face "宋体" resolves to through fonts/tulka-fonts.conf.
    PangoFontDescription* d = pango_font_description_from_string("AR PL UMing CN");
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    PangoFontMetrics* metrics = pango_context_get_metrics(context_, d, nullptr);
    double ascent = double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    double descent = double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    return faces_[key] = Face{d, ascent, ascent + descent};
  }

  cairo_t* cr_;
  PangoContext* context_;
  PangoAttrList* attributes_;
  std::map<std::pair<bool, double>, Face> faces_;
  std::vector<cairo_glyph_t> glyphs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: report_floor PAGES.txt PICTURE.png OUT.pdf\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string line;
  double width = 0, height = 0;
  if (!std::getline(in, line) || std::sscanf(line.c_str(), "size %lf %lf", &width, &height) != 2) {
    std::fprintf(stderr, "%s does not start with the paper's size\n", argv[1]);
    return 1;
  }
  // Read whole before anything is drawn, as the other sides have theirs made.
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(std::move(line));

  cairo_surface_t* picture = cairo_image_surface_create_from_png(argv[2]);
  cairo_surface_t* pdf = cairo_pdf_surface_create(argv[3], width * 72 / kDpi, height * 72 / kDpi);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, 72 / kDpi, 72 / kDpi);
  int pages = 0;
  {
    Drawer drawer(cr);
    double ruleWidth = -1;
    bool rules = false;
    auto stroke = [&] {
      if (rules) cairo_stroke(cr);
      rules = false;
    };
    for (const std::string& l : lines) {
      std::istringstream op(l.substr(0, l.find('\t')));
      std::string kind;
      op >> kind;
      if (kind != "line") stroke();
      if (kind == "page") {
        if (pages++ > 0) cairo_show_page(cr);
      } else if (kind == "image") {
        double x, y, w, h;
        op >> x >> y >> w >> h;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / cairo_image_surface_get_width(picture), h / cairo_image_surface_get_height(picture));
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
      } else if (kind == "line") {
        double x1, y1, x2, y2, w;
        op >> x1 >> y1 >> x2 >> y2 >> w;
        // Rules of one width go out as one path, as the printer draws them.
        if (w != ruleWidth) stroke(), cairo_set_line_width(cr, ruleWidth = w);
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
        rules = true;
        continue;
      } else if (kind == "text") {
        double x, y, w, h, size;
        char align;
        int bold;
        op >> x >> y >> w >> h >> align >> bold >> size;
        size_t tab = l.find('\t');
        drawer.text(x, y, w, h, align, bold != 0, size, tab == std::string::npos ? "" : l.substr(tab + 1));
      }
    }
    stroke();
  }
  if (pages > 0) cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  cairo_status_t status = cairo_surface_status(pdf);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(picture);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
