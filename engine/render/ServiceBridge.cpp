#include "engine/render/ServiceBridge.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/render/PageRenderer.h"
#include "platform/com/Exception.h"

namespace tulka::engine {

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
// What lies under or over everything (a watermark) keeps its place.
std::vector<const PageOp*> drawingOrder(const ReportPage& page) {
  std::vector<const PageOp*> order;
  order.reserve(page.ops.size());
  const size_t under = std::min(page.under, page.ops.size()), over = std::max(under, std::min(page.over, page.ops.size()));
  for (size_t i = 0; i < under; ++i) order.push_back(&page.ops[i]);
  const size_t middle = order.size();
  for (size_t kind : {1u, 3u, 2u, 0u})  // PageFill, PageImage, PageText, PageLine
    for (size_t i = under; i < over; ++i)
      if (page.ops[i].index() == kind) order.push_back(&page.ops[i]);
  auto key = [](const PageOp* op) {
    const auto& t = std::get<PageText>(*op);
    return std::tie(t.face, t.size, t.color, t.bold, t.italic, t.underline, t.hAlign, t.vAlign);
  };
  auto texts = std::find_if(order.begin() + static_cast<long>(middle), order.end(), [](const PageOp* op) { return op->index() == 2; });
  auto end = std::find_if(texts, order.end(), [](const PageOp* op) { return op->index() != 2; });
  std::stable_sort(texts, end, [&](const PageOp* a, const PageOp* b) { return key(a) < key(b); });
  for (size_t i = over; i < page.ops.size(); ++i) order.push_back(&page.ops[i]);
  return order;
}

int32_t blendWithWhite(int32_t color, double opacity) {
  const double a = std::clamp(opacity, 0.0, 1.0);
  int32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const int c = (color >> shift) & 0xFF;
    out |= static_cast<int32_t>(std::lround(c * a + 255 * (1 - a))) << shift;
  }
  return out;
}

// A turned or see-through text (a watermark), which DrawText cannot draw:
// its shape as runs of filled cells of about 1/150 inch, in its colour seen
// through on white paper.
class ShapedText {
 public:
  void draw(IDispatch* s, int p, const ReportDocument& doc, const PageText& text) {
    const int cell = std::max(1, doc.dpiX / 150);
    if (!(text.text == text_.text && text.x == text_.x && text.y == text_.y && text.size == text_.size &&
          text.angle == text_.angle && text.face == text_.face && text.bold == text_.bold && cell == cell_))
      shape(doc, text, cell);
    const int32_t color = blendWithWhite(text.color, text.opacity);
    for (const auto& [x, y, n] : runs_) call(s, "FillRect", {p, color, x * cell, y * cell, n * cell, cell});
  }

 private:
  void shape(const ReportDocument& doc, const PageText& text, int cell) {
    text_ = text, cell_ = cell;
    runs_.clear();
    ReportDocument one;
    one.paperWidth = doc.paperWidth, one.paperHeight = doc.paperHeight, one.dpiX = doc.dpiX, one.dpiY = doc.dpiY;
    one.pages.emplace_back();
    PageText solid = text;
    solid.opacity = 1, solid.color = 0;
    one.pages[0].ops.emplace_back(std::move(solid));
    const int w = static_cast<int>(pagePixelWidth(one) / cell) + 1, h = static_cast<int>(pagePixelHeight(one) / cell) + 1;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    PageRenderer(one).draw(cr, 0, pagePixelWidth(one) / cell, pagePixelHeight(one) / cell);
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    for (int y = 0; data && y < h; ++y)
      for (int x = 0; x < w;) {
        if (data[y * stride + x] < 128) {
          ++x;
          continue;
        }
        int n = 0;
        while (x + n < w && data[y * stride + x + n] >= 128) ++n;
        runs_.push_back({x, y, n});
        x += n;
      }
    cairo_surface_destroy(mask);
  }

  struct Run {
    int x, y, n;
  };
  PageText text_;
  int cell_ = 0;
  std::vector<Run> runs_;
};

// A see-through picture (a watermark's): the printing service draws pictures
// as they are, so it gets the picture already seen through on white.
std::string blendedPicture(const std::string& base64, double opacity) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &length);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read = length > 0 && gdk_pixbuf_loader_write(loader, bytes, length, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  GdkPixbuf* picture = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string out = base64;
  if (picture) {
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    GdkPixbuf* white = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (white) {
      gdk_pixbuf_fill(white, 0xFFFFFFFF);
      gdk_pixbuf_composite(picture, white, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST,
                           static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
      gchar* png = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(white, &png, &size, "png", nullptr, nullptr)) {
        gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
        out = text;
        g_free(text);
        g_free(png);
      }
      g_object_unref(white);
    }
  }
  g_object_unref(loader);
  return out;
}

struct Watermarks {
  ShapedText text;
  std::map<std::pair<std::string, double>, std::string> pictures;
};

void drawOps(IDispatch* s, int p, const ReportDocument& doc, const ReportPage& page, Watermarks& marks) {
  const int dpi = doc.dpiX;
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
      if (t->angle != 0 || t->opacity < 1) {
        marks.text.draw(s, p, doc, *t);
        continue;
      }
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
        const std::string* picture = &i->base64;
        if (i->opacity < 1) {
          auto [at, made] = marks.pictures.try_emplace({i->base64, i->opacity});
          if (made) at->second = blendedPicture(i->base64, i->opacity);
          picture = &at->second;
        }
        call(s, "Image", {p, i->x, i->y, i->width, i->height, *picture, i->renderStyle});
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

// One document of the printing service: the paper set, BeginDoc, and
// EndDoc when it ends.
class ServiceDocument {
 public:
  ServiceDocument(IDispatch* s, int p, const ReportDocument& doc) : s_(s), p_(p), doc_(doc) {}

  // The printer takes one paper a document: a page of another length (a
  // roll's) ends the document and begins one of its own.
  void page(const ReportPage& page) {
    const double length = doc_.heightOf(page);
    if (open_ && length != length_) end();
    if (!open_) begin(length);
    call(s_, "BeginPage", {p_});
    // Paper-white under the whole page first: the PDF surface keeps the
    // union of what a page draws on, and with the page's own rectangle in
    // it first, each of the page's hundreds of texts adds nothing to it
    // (otherwise each one re-cuts a region of hundreds of rectangles).
    call(s_, "FillRect", {p_, 0xFFFFFF, 0, 0, static_cast<int>(doc_.paperWidth / 254.0 * doc_.dpiX) + 1,
                          static_cast<int>(length / 254.0 * doc_.dpiY) + 1});
    drawOps(s_, p_, doc_, page, marks_);
    call(s_, "EndPage", {p_});
  }

  void end() {
    if (open_) call(s_, "EndDoc", {p_});
    open_ = false;
  }

 private:
  void begin(double length) {
    const bool landscape = doc_.orientation == 2;
    // The printing service takes the paper upright and turns it itself.
    const double w = landscape ? length : doc_.paperWidth, h = landscape ? doc_.paperWidth : length;
    call(s_, "SetPrinterPaperSize", {p_, w, h});
    call(s_, "SetPrinterPaperOrientation", {p_, landscape ? 1 : 0});
    call(s_, "BeginDoc", {p_});
    open_ = true;
    length_ = length;
  }

  IDispatch* s_;
  int p_;
  const ReportDocument& doc_;
  Watermarks marks_;
  bool open_ = false;
  double length_ = 0;
};

}  // namespace

void printDocument(IDispatch* s, int p, const PageSource& pages, int copies) {
  ServiceDocument printing(s, p, pages.header());
  try {
    for (int c = 0; c < std::max(1, copies); ++c)
      pages.forEachPage([&](const ReportPage& page) { printing.page(page); });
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
  printing.end();
}

}  // namespace tulka::engine
