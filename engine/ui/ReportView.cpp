/*
 * Turns laid-out report pages into Cairo drawing. The PDF export pulls pages from a PageSource one
 * at a time and sends them through a single PageRenderer to a PDF surface, then reports any Cairo
 * error as an exception. Drawing a single page goes through the same renderer class, on a context
 * the caller owns.
 */
#include "engine/ui/ReportView.h"

#include <cairo-pdf.h>

#include <memory>
#include <stdexcept>

#include "engine/render/PageRenderer.h"

namespace tulka::engine {

namespace {

// PDF surfaces measure in points, 72 to the inch, and an inch is 254 tenths of a millimetre: a
// width of 2100 becomes 595.276 points.
constexpr double kPointsPerTenthMillimetre = 72.0 / 254.0;

}  // namespace

void exportPdf(const PageSource& pages, const std::string& path) {
  const ReportDocument& document = pages.header();
  const double width = document.paperWidth * kPointsPerTenthMillimetre;
  const double height = document.paperHeight * kPointsPerTenthMillimetre;
  if (!(width > 0 && height > 0)) throw std::runtime_error("报表的纸张大小无效，无法导出 PDF");
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_pdf_surface_create(path.c_str(), width, height), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("无法创建 PDF 文件“" + path + "”：" + cairo_status_to_string(cairo_surface_status(surface.get())));
  if (!document.title.empty())
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, document.title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Tulka.Report");
  cairo_t* cr = cairo_create(surface.get());
  {
    PageRenderer renderer(document);
    pages.forEachPage([&](const ReportPage& page) {
      // A roll's page is as long as its content.
      const double pageHeight = document.heightOf(page) * kPointsPerTenthMillimetre;
      // Cairo wants the size set before anything is drawn on the current page.
      cairo_pdf_surface_set_size(surface.get(), width, pageHeight);
      renderer.draw(cr, page, width, pageHeight);
      cairo_show_page(cr);
    });
    // The renderer's pictures must reach the file before it is finished.
    cairo_surface_finish(surface.get());
  }
  // Cairo keeps the first error of a context, so one check after the loop covers the drawing of
  // every page; it must come before cairo_destroy.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("写入 PDF 文件“" + path + "”失败：" +
                             cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : written));
}

void drawPage(void* cairoContext, const ReportDocument& document, size_t pageIndex, double width, double height) {
  PageRenderer(document).draw(static_cast<cairo_t*>(cairoContext), pageIndex, width, height);
}

}  // namespace tulka::engine
