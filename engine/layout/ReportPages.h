// Laid-out report pages: what the layout produces and every renderer draws.
// The operations mirror the printing service's drawing members one for one,
// so printing is a replay through IReportService, and the preview and the PDF
// export draw the same operations with Cairo and Pango.
//
// Coordinates and sizes are device pixels of the printer the report was laid
// out for (dpiX, dpiY of the document); font sizes are pixels as
// SetTextStyle takes them (the character height is one more). Colours are
// red-green-blue with red in the low byte, as the printing service takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tulka::engine {

// A straight line drawn with a pen (SetLineStyle: width in pixels, line kind
// 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none; MoveTo, LineTo).
struct PageLine {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int width = 1;
  int kind = 0;
  int32_t color = 0;
};

// A filled rectangle (FillRect), right and bottom edges excluded.
struct PageFill {
  int x = 0, y = 0, width = 0, height = 0;
  int32_t color = 0xFFFFFF;
};

// Text in a box (SetTextStyle, SetFontStyle, SetTextAlign, DrawText): hAlign
// 0 left, 1 centre, 2 right; vAlign 0 top, 1 middle, 2 bottom. Without wrap
// the text is one line centred vertically, as DrawText draws it.
struct PageText {
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  std::string face = "宋体";
  double size = 0;
  bool bold = false, italic = false, underline = false;
  int32_t color = 0;
  int hAlign = 0, vAlign = 0;
  bool wrap = false;
  // A watermark's: turned counterclockwise about the box's centre, and seen
  // through. The printing service draws no such text: it gets the text's
  // shape as filled rectangles.
  double angle = 0;
  double opacity = 1;
};

// A picture stretched into a box (Image): the encoded picture as Base64;
// renderStyle as Image takes it.
struct PageImage {
  int x = 0, y = 0, width = 0, height = 0;
  std::string base64;
  int renderStyle = 0;
  // Where the picture comes from, as the printing service's log says when
  // the printer cannot draw it (the reason follows).
  std::string failNote;
  double opacity = 1;  // a watermark's; the printing service gets it blended with white
};

using PageOp = std::variant<PageLine, PageFill, PageText, PageImage>;

// A box of a table cell or a free text as the layout placed it, for exports
// that keep a report's cells (the .xlsx of the laid-out report; only where
// LayoutOptions::keepCells asks for them): its text is
// that of the PageText ops [firstOp, firstOp + opCount) of the page, a line
// each; renderers draw the ops and leave these alone.
struct PageCell {
  int x = 0, y = 0, width = 0, height = 0;
  size_t firstOp = 0, opCount = 0;
  std::string face;
  double points = 10;
  bool bold = false, italic = false, underline = false;
  int32_t color = 0, backColor = -1;
  int hAlign = 0, vAlign = 1;
  int format = 0;  // the template's format code of the value
  struct Side {
    bool visible = false;
    int kind = 0, width = 1;
    int32_t color = 0;
  } left, top, right, bottom;
};

struct ReportPage {
  std::vector<PageOp> ops;  // in drawing order
  // The first `under` ops lie under everything, the ops from `over` on over
  // everything (a watermark's): the printing service, which draws the rest
  // by kind, keeps these in place.
  size_t under = 0;
  size_t over = static_cast<size_t>(-1);
  double height = 0;  // tenths of a millimetre; 0: the document's (a roll's page is as long as its content)
  std::vector<PageCell> cells;
};

struct ReportDocument {
  std::string title;
  // The paper in tenths of a millimetre as laid out (after orientation) and
  // the orientation asked of the printer (1 portrait, 2 landscape).
  double paperWidth = 2100, paperHeight = 2970;  // a roll's: its longest page
  int orientation = 1;
  int dpiX = 600, dpiY = 600;
  std::vector<ReportPage> pages;
  double heightOf(const ReportPage& page) const { return page.height > 0 ? page.height : paperHeight; }
};

// Pages handed one after another to whoever draws them: a document that holds
// them all, or a report laid out as it is printed.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The paper, resolution and title; its pages may be left empty.
  virtual const ReportDocument& header() const = 0;
  virtual size_t pageCount() const = 0;
  virtual void forEachPage(const std::function<void(const ReportPage&)>& each) const = 0;
};

// A document's own pages as a source.
class KeptPages : public PageSource {
 public:
  explicit KeptPages(const ReportDocument& document) : document_(document) {}
  const ReportDocument& header() const override { return document_; }
  size_t pageCount() const override { return document_.pages.size(); }
  void forEachPage(const std::function<void(const ReportPage&)>& each) const override {
    for (const ReportPage& page : document_.pages) each(page);
  }

 private:
  const ReportDocument& document_;
};

}  // namespace tulka::engine
