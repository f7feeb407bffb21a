#include "engine/render/ServiceBridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/com/Exception.h"

namespace engine {

using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;
using tulka::com::invokeByName;

namespace {

Variant call(IDispatch* s, std::string_view member, std::vector<Variant> args) {
  return invokeByName(s, member, InvokeKind::Method, args);
}

std::string fontKey(const FontSpec& f) {
  return f.face + "|" + std::to_string(f.size) + (f.bold ? "b" : "") + (f.italic ? "i" : "") + (f.underline ? "u" : "");
}

class EstimateMetrics : public FontMetrics {
 public:
  explicit EstimateMetrics(double size) : size_(static_cast<int>(std::lround(size)) + 1) {}
  int lineHeight() const override { return size_ + size_ / 6 + 1; }
  int advance(char32_t c) const override { return c < 0x2E80 ? (size_ + 1) / 2 : size_; }

 private:
  int size_;
};

}  // namespace

class ServiceMeasurer::Metrics : public FontMetrics {
 public:
  Metrics(ServiceMeasurer& owner, FontSpec font) : owner_(owner), font_(std::move(font)), estimate_(font_.size) {
    ascii_.fill(-1);
    owner_.select(font_);
    line_ = call(owner_.service_, "MeasureTextHeight", {owner_.printer_, std::string("国Ag"), 1000000, false}).toInt();
    if (line_ <= 0) estimated_ = true, line_ = estimate_.lineHeight();
  }
  int lineHeight() const override { return line_; }
  int advance(char32_t c) const override {
    if (estimated_) return estimate_.advance(c);
    if (c < 128) {
      int& a = ascii_[c];
      if (a < 0) a = measure(c);
      return a;
    }
    auto it = others_.find(c);
    if (it != others_.end()) return it->second;
    return others_[c] = measure(c);
  }
  const FontSpec& font() const { return font_; }

 private:
  int measure(char32_t c) const {
    if (c == '\n' || c == '\r') return 0;
    std::string s;
    appendUtf8(s, c);
    owner_.select(font_);
    return call(owner_.service_, "MeasureTextWidth", {owner_.printer_, s}).toInt();
  }

  ServiceMeasurer& owner_;
  FontSpec font_;
  EstimateMetrics estimate_;
  bool estimated_ = false;
  int line_ = 0;
  mutable std::array<int, 128> ascii_;
  mutable std::unordered_map<char32_t, int> others_;
};

ServiceMeasurer::ServiceMeasurer(IDispatch* service, int printer) : service_(service), printer_(printer) {}
ServiceMeasurer::~ServiceMeasurer() = default;

void ServiceMeasurer::select(const FontSpec& font) {
  if (selected_ && *selected_ == font) return;
  call(service_, "SetTextStyle", {printer_, font.face, font.size, 0});
  call(service_, "SetFontStyle", {printer_, font.bold, font.italic, font.underline});
  selected_ = nullptr;
  for (const auto& [key, m] : fonts_)
    if (m->font() == font) selected_ = &m->font();
}

const FontMetrics& ServiceMeasurer::metrics(const FontSpec& font) {
  std::string key = fontKey(font);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return *it->second;
  auto m = std::make_unique<Metrics>(*this, font);
  selected_ = &m->font();
  return *(fonts_[key] = std::move(m));
}

const FontMetrics& EstimateMeasurer::metrics(const FontSpec& font) {
  auto& m = fonts_[font.size];
  if (!m) m = std::make_unique<EstimateMetrics>(font.size);
  return *m;
}

namespace {

// The drawing state the printing service holds, so that a call is made only
// when what it sets changes. A page starts knowing nothing: styles live in
// the page's context.
struct PenState {
  bool known = false;
  int width = 0, kind = 0;
  int32_t color = 0;
};

struct TextState {
  bool styleKnown = false, fontKnown = false, alignKnown = false;
  std::string face;
  double size = 0;
  int32_t color = 0;
  bool bold = false, italic = false, underline = false;
  int hAlign = 0, vAlign = 0;
};

// The order the service draws a page in: fills under everything, then
// pictures, then texts grouped by their style (cells never overlap, so the
// order of their texts shows nowhere, while every change of style is a call),
// then the lines over all.
std::vector<const PageOp*> drawingOrder(const ReportPage& page) {
  std::vector<const PageOp*> order;
  order.reserve(page.ops.size());
  for (size_t kind : {1u, 3u, 2u, 0u})  // PageFill, PageImage, PageText, PageLine
    for (const PageOp& op : page.ops)
      if (op.index() == kind) order.push_back(&op);
  auto key = [](const PageOp* op) {
    const auto& t = std::get<PageText>(*op);
    return std::tie(t.face, t.size, t.color, t.bold, t.italic, t.underline, t.hAlign, t.vAlign);
  };
  auto texts = std::find_if(order.begin(), order.end(), [](const PageOp* op) { return op->index() == 2; });
  auto end = std::find_if(texts, order.end(), [](const PageOp* op) { return op->index() != 2; });
  std::stable_sort(texts, end, [&](const PageOp* a, const PageOp* b) { return key(a) < key(b); });
  return order;
}

void drawOps(IDispatch* s, int p, const ReportPage& page, int dpi) {
  PenState pen;
  TextState text;
  for (const PageOp* next : drawingOrder(page)) {
    const PageOp& op = *next;
    if (const auto* l = std::get_if<PageLine>(&op)) {
      if (l->kind == 5) continue;
      if (!pen.known || pen.width != l->width || pen.kind != l->kind || pen.color != l->color) {
        call(s, "SetLineStyle", {p, l->width, l->kind, l->color});
        pen = {true, l->width, l->kind, l->color};
      }
      call(s, "MoveTo", {p, l->x1, l->y1});
      call(s, "LineTo", {p, l->x2, l->y2});
    } else if (const auto* f = std::get_if<PageFill>(&op)) {
      call(s, "FillRect", {p, f->color, f->x, f->y, f->width, f->height});
    } else if (const auto* t = std::get_if<PageText>(&op)) {
      if (t->text.empty()) continue;
      if (!text.styleKnown || text.face != t->face || text.size != t->size || text.color != t->color) {
        call(s, "SetTextStyle", {p, t->face, t->size, t->color});
        text.styleKnown = true, text.face = t->face, text.size = t->size, text.color = t->color;
      }
      if (!text.fontKnown || text.bold != t->bold || text.italic != t->italic || text.underline != t->underline) {
        call(s, "SetFontStyle", {p, t->bold, t->italic, t->underline});
        text.fontKnown = true, text.bold = t->bold, text.italic = t->italic, text.underline = t->underline;
      }
      if (!text.alignKnown || text.hAlign != t->hAlign || text.vAlign != t->vAlign) {
        call(s, "SetTextAlign", {t->hAlign, t->vAlign});
        text.alignKnown = true, text.hAlign = t->hAlign, text.vAlign = t->vAlign;
      }
      call(s, "DrawText", {p, t->text, t->x, t->y, t->width, t->height, t->wrap});
    } else if (const auto* i = std::get_if<PageImage>(&op)) {
      try {
        call(s, "Image", {p, i->x, i->y, i->width, i->height, i->base64, i->renderStyle});
      } catch (const std::exception& e) {
        // A picture the printer cannot draw (a header that claims billions of
        // pixels) is left out as bytes that are no picture are: an empty box,
        // and the log says which and why. The report prints.
        call(s, "Log", {i->failNote + e.what()});
        const int width = std::max(1, dpi / 96);
        if (!pen.known || pen.width != width || pen.kind != 0 || pen.color != 0) {
          call(s, "SetLineStyle", {p, width, 0, 0});
          pen = {true, width, 0, 0};
        }
        const int x2 = i->x + i->width, y2 = i->y + i->height;
        const std::pair<int, int> corners[] = {{x2, i->y}, {x2, y2}, {i->x, y2}, {i->x, i->y}};
        call(s, "MoveTo", {p, i->x, i->y});
        for (const auto& [x, y] : corners) call(s, "LineTo", {p, x, y});
      }
    }
  }
}

}  // namespace

void printDocument(IDispatch* s, int p, const PageSource& pages, int copies) {
  const ReportDocument& doc = pages.header();
  bool landscape = doc.orientation == 2;
  // The printing service takes the paper upright and turns it itself.
  double w = landscape ? doc.paperHeight : doc.paperWidth, h = landscape ? doc.paperWidth : doc.paperHeight;
  call(s, "SetPrinterPaperSize", {p, w, h});
  call(s, "SetPrinterPaperOrientation", {p, landscape ? 1 : 0});
  call(s, "BeginDoc", {p});
  const int pageWidth = static_cast<int>(doc.paperWidth / 254.0 * doc.dpiX) + 1;
  const int pageHeight = static_cast<int>(doc.paperHeight / 254.0 * doc.dpiY) + 1;
  try {
    for (int c = 0; c < std::max(1, copies); ++c) {
      pages.forEachPage([&](const ReportPage& page) {
        call(s, "BeginPage", {p});
        // Paper-white under the whole page first: the PDF surface keeps the
        // union of what a page draws on, and with the page's own rectangle in
        // it first, each of the page's hundreds of texts adds nothing to it
        // (otherwise each one re-cuts a region of hundreds of rectangles).
        call(s, "FillRect", {p, 0xFFFFFF, 0, 0, pageWidth, pageHeight});
        drawOps(s, p, page, doc.dpiX);
        call(s, "EndPage", {p});
      });
    }
  } catch (...) {
    // A print that fails spools nothing: no blank or partial sheets. The
    // service's Close lets go of the printer with its document not ended,
    // which never reaches the printer; the printer is chosen again for the
    // next print.
    try {
      call(s, "Close", {});
      call(s, "GetPrinterDpiX", {p});
    } catch (...) {
      tulka::com::reportSwallowed("Close after a failed page");  // the page's failure is the one raised
    }
    throw;
  }
  call(s, "EndDoc", {p});
}

}  // namespace engine
