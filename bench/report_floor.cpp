// The floor of the 200-page report (bench/report_vs_chromium.py): the same
// pages drawn straight with Cairo and Pango onto a PDF surface, with no object
// model, no container and no printer in between.
//
//     report_floor CELLS.txt LOGO.png OUT.pdf
//
// CELLS.txt holds the cells' texts one a line, page after page, row after row;
// its first line is the number of pages, its second the rows a page and the
// cells a row. The geometry is the one the benchmark's calls give at 600 dpi.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kDpi = 600, kPageWidth = 4960, kPageHeight = 7016;  // A4
constexpr double kLeft = 300, kTop = 300, kLogoHeight = 300;
constexpr double kColumnWidth = 726, kRowHeight = 150;
constexpr double kFontPixels = 44;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: report_floor CELLS.txt LOGO.png OUT.pdf\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  int pages = 0, rows = 0, columns = 0;
  in >> pages >> rows >> columns;
  std::string line;
  std::getline(in, line);
  std::vector<std::string> cells;
  while (std::getline(in, line)) cells.push_back(line);
  if (cells.size() != static_cast<size_t>(pages) * rows * columns) {
    std::fprintf(stderr, "%s holds %zu cells, not %d\n", argv[1], cells.size(), pages * rows * columns);
    return 1;
  }

  cairo_surface_t* logo = cairo_image_surface_create_from_png(argv[2]);
  cairo_surface_t* pdf = cairo_pdf_surface_create(argv[3], kPageWidth * 72 / kDpi, kPageHeight * 72 / kDpi);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, 72 / kDpi, 72 / kDpi);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // The face "宋体" resolves to through fonts/tulka-fonts.conf.
  PangoFontDescription* font = pango_font_description_from_string("AR PL UMing CN");
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  PangoFontDescription* bold = pango_font_description_copy(font);
  pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
  pango_layout_set_width(layout, static_cast<int>((kColumnWidth - 40) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);

  const double tableTop = kTop + kLogoHeight, right = kLeft + columns * kColumnWidth;
  const double bottom = tableTop + rows * kRowHeight;
  size_t next = 0;
  for (int page = 0; page < pages; ++page) {
    // The logo, scaled into its box.
    cairo_save(cr);
    cairo_translate(cr, kLeft, kTop);
    cairo_scale(cr, 900.0 / cairo_image_surface_get_width(logo),
                (kLogoHeight - 40) / cairo_image_surface_get_height(logo));
    cairo_set_source_surface(cr, logo, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // The grid.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 3);
    for (int row = 0; row <= rows; ++row) {
      cairo_move_to(cr, kLeft, tableTop + row * kRowHeight);
      cairo_line_to(cr, right, tableTop + row * kRowHeight);
    }
    for (int column = 0; column <= columns; ++column) {
      cairo_move_to(cr, kLeft + column * kColumnWidth, tableTop);
      cairo_line_to(cr, kLeft + column * kColumnWidth, bottom);
    }
    cairo_stroke(cr);
    // The cells: the header row bold, numbers on the right.
    for (int row = 0; row < rows; ++row) {
      pango_layout_set_font_description(layout, row == 0 ? bold : font);
      for (int column = 0; column < columns; ++column) {
        const std::string& text = cells[next++];
        pango_layout_set_alignment(layout, column >= 3 && row > 0 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        int width, height;
        pango_layout_get_pixel_size(layout, &width, &height);
        cairo_move_to(cr, kLeft + column * kColumnWidth + 20, tableTop + row * kRowHeight + (kRowHeight - height) / 2);
        pango_cairo_show_layout(cr, layout);
      }
    }
    cairo_show_page(cr);
  }
  pango_font_description_free(bold);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  cairo_status_t status = cairo_surface_status(pdf);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(logo);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
