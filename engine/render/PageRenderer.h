// Draws laid-out report pages with Cairo and Pango: the same operations the
// printing service replays, so a preview or a PDF shows what a printer prints.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/layout/ReportPages.h"

typedef struct _PangoContext PangoContext;

namespace tulka::engine {

// The page's size in its own device pixels.
double pagePixelWidth(const ReportDocument& document);
double pagePixelHeight(const ReportDocument& document);
double pagePixelHeight(const ReportDocument& document, const ReportPage& page);  // a roll's pages differ

// Pictures decoded once per renderer: a report repeats its logo on every page,
// and a PDF then embeds it once.
class PageRenderer {
 public:
  explicit PageRenderer(const ReportDocument& document);
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  // Draws the page from the origin of `cr`'s user space, scaled so that it
  // fills width x height: one of the document's, or one of its size and
  // resolution given by itself.
  void draw(cairo_t* cr, size_t pageIndex, double width, double height);
  void draw(cairo_t* cr, const ReportPage& page, double width, double height);

 private:
  void drawLine(cairo_t* cr, const PageLine& line);
  void drawFill(cairo_t* cr, const PageFill& fill);
  void drawText(cairo_t* cr, const PageText& text);
  void drawImage(cairo_t* cr, const PageImage& image);
  // Asked with a picture's own size, the size in the target's pixels it is
  // drawn at.
  using DrawnSize = std::function<std::pair<double, double>(int width, int height)>;
  struct Picture {
    cairo_surface_t* surface = nullptr;  // nullptr when the bytes are no picture
    int width = 0, height = 0;           // its own size, whatever it was decoded at
  };
  // The picture decoded at the size it is drawn at (never more than its own
  // pixels nor than the bound of pixels).
  Picture picture(const std::string& base64, const DrawnSize& drawn);

  const ReportDocument& document_;
  void forgetPictures();
  // A picture's own size and its surfaces, one for each size it is drawn at.
  struct Decoded {
    int width = 0, height = 0;
    bool bad = false;
    std::map<std::pair<int, int>, cairo_surface_t*> sizes;
  };
  std::map<std::string, Decoded> pictures_;
  size_t pictureBytes_ = 0;
  size_t pictureIds_ = 0;
  PangoContext* text_ = nullptr;  // made for the first text drawn
};

}  // namespace tulka::engine
