#include "platform/print/Gdi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text/Fonts.h"

namespace tulka::print {

DrawingState& DeviceContext::drawing() {
  if (!drawing_) drawing_ = std::make_shared<DrawingState>();
  return *drawing_;
}

namespace {

// The standard Windows scheme, as 0x00BBGGRR, by COLOR_* index.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
constexpr uint32_t kSystemColors[] = {
    rgb(200, 200, 200),  //  0 scroll bar
    rgb(0, 0, 0),        //  1 desktop
    rgb(153, 180, 209),  //  2 active caption
    rgb(191, 205, 219),  //  3 inactive caption
    rgb(240, 240, 240),  //  4 menu
    rgb(255, 255, 255),  //  5 window
    rgb(100, 100, 100),  //  6 window frame
    rgb(0, 0, 0),        //  7 menu text
    rgb(0, 0, 0),        //  8 window text
    rgb(0, 0, 0),        //  9 caption text
    rgb(180, 180, 180),  // 10 active border
    rgb(244, 247, 252),  // 11 inactive border
    rgb(171, 171, 171),  // 12 application workspace
    rgb(0, 120, 215),    // 13 highlight
    rgb(255, 255, 255),  // 14 highlight text
    rgb(240, 240, 240),  // 15 button face
    rgb(160, 160, 160),  // 16 button shadow
    rgb(109, 109, 109),  // 17 grey text
    rgb(0, 0, 0),        // 18 button text
    rgb(0, 0, 0),        // 19 inactive caption text
    rgb(255, 255, 255),  // 20 button highlight
    rgb(105, 105, 105),  // 21 3D dark shadow
    rgb(227, 227, 227),  // 22 3D light
    rgb(0, 0, 0),        // 23 tooltip text
    rgb(255, 255, 225),  // 24 tooltip background
    rgb(0, 0, 0),        // 25 (none)
    rgb(0, 102, 204),    // 26 hot-tracked item
    rgb(185, 209, 234),  // 27 active caption gradient
    rgb(215, 228, 242),  // 28 inactive caption gradient
    rgb(0, 120, 215),    // 29 menu highlight
    rgb(240, 240, 240),  // 30 menu bar
};

// Pixels of the largest picture whose reduction a context keeps (4 MB).
constexpr size_t kKeptPicturePixels = size_t{1} << 20;

// Lines held back at most before they are stroked: a path stays small.
constexpr size_t kHeldLinesAtMost = 1024;

double clampCoordinate(double v) { return std::clamp(v, double(-kCoordinateLimit), double(kCoordinateLimit)); }
int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kCoordinateLimit, kCoordinateLimit)); }

void setColor(cairo_t* cr, uint32_t bgr) {
  cairo_set_source_rgb(cr, (bgr & 0xFF) / 255.0, ((bgr >> 8) & 0xFF) / 255.0, ((bgr >> 16) & 0xFF) / 255.0);
}

struct Box {
  double left, top, right, bottom;
  bool empty() const { return !(left < right && top < bottom); }
};

Box normalised(const TextRect& r) {
  return {clampCoordinate(std::min(r.left, r.right)), clampCoordinate(std::min(r.top, r.bottom)),
          clampCoordinate(std::max(r.left, r.right)), clampCoordinate(std::max(r.top, r.bottom))};
}

// Metrics are costly to make and reports switch between few fonts, cell after
// cell: each thread keeps the last ones it made, shared by the contexts it
// draws on. Metrics are for one thread at a time, so threads share none; a
// context that two threads use is the printer's, whose lock they hold.
std::shared_ptr<const PangoTextMetrics> metricsOf(const PangoTextMetrics::Font& font) {
  thread_local std::map<std::tuple<std::string, int, bool, bool, bool>, std::shared_ptr<const PangoTextMetrics>> made;
  constexpr size_t kKept = 64;
  auto key = std::make_tuple(font.face, font.pixelHeight, font.bold, font.italic, font.underline);
  if (auto it = made.find(key); it != made.end()) return it->second;
  tulka::text::useShippedFontAliases();
  if (made.size() >= kKept) made.clear();
  auto metrics = std::make_shared<const PangoTextMetrics>(font);
  made.emplace(std::move(key), metrics);
  return metrics;
}

// Twelve points at the context's resolution, as the stock font of a fresh context.
int defaultCharacterHeight(DeviceContext& dc) {
  const int dpi = std::max(1, dc.deviceCaps(DeviceCap::LogPixelsY));
  return static_cast<int>(std::lround(12.0 * dpi / 72.0));
}

std::shared_ptr<const PangoTextMetrics> makeMetrics(DeviceContext& dc, const std::optional<LogFont>& logFont) {
  PangoTextMetrics::Font font;
  if (!logFont || logFont->height == 0) {
    font.pixelHeight = defaultCharacterHeight(dc);
  } else if (logFont->height < 0) {
    font.pixelHeight = logFont->height == INT32_MIN ? INT32_MAX : -logFont->height;
  }
  if (logFont) {
    font.face = logFont->face;
    font.bold = logFont->weight >= FW_BOLD;
    font.italic = logFont->italic;
    font.underline = logFont->underline;
    if (logFont->height > 0) {
      // A cell height: the em that gives a cell of that height in this face.
      font.pixelHeight = std::min(logFont->height, PangoTextMetrics::kMaxPixelHeight);
      const int cell = metricsOf(font)->lineHeight();
      if (cell > 0)
        font.pixelHeight = std::max(1, static_cast<int>(std::lround(double(logFont->height) * logFont->height / cell)));
    }
  }
  font.pixelHeight = std::clamp(font.pixelHeight, 1, PangoTextMetrics::kMaxPixelHeight);
  return metricsOf(font);
}

// GDI's dash patterns of a one-pixel pen, in pixels: on, off, on, off ...
std::vector<double> dashPattern(int style) {
  switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

int penWidth(const Pen& pen) { return std::clamp(pen.width, 1, kCoordinateLimit); }

// The pen's colour, width, caps and dashes on `cr`. Dashes are as long as on a
// screen whatever the resolution, and grow with wide pens, so that a dotted
// line on a 600 dpi sheet still looks dotted. Returns false for PS_NULL.
bool applyPen(DeviceContext& dc, cairo_t* cr, const Pen& pen, double dashOffset = 0) {
  if (pen.style == PS_NULL) return false;
  const int width = penWidth(pen);
  setColor(cr, colorToRgb(pen.color));
  cairo_set_line_width(cr, width);
  std::vector<double> dashes = dashPattern(pen.style);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, width > 1 && dashes.empty() ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  if (!dashes.empty()) {
    const double unit = std::max<double>(width, dc.deviceCaps(DeviceCap::LogPixelsX) / 96.0);
    for (double& d : dashes) d *= unit;
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), dashOffset);
  }
  return true;
}

// Liang-Barsky: the part of the segment inside the square of kCoordinateLimit,
// as the parameters t0 <= t1 along it; false when nothing is inside.
bool clipSegment(double x1, double y1, double x2, double y2, double& t0, double& t1) {
  const double limit = kCoordinateLimit;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {x1 + limit, limit - x1, y1 + limit, limit - y1};
  t0 = 0;
  t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  return t0 < t1;
}

void ellipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

uint64_t fnv1a(const void* data, size_t size, uint64_t h = 14695981039346656037ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

uint32_t systemColor(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSystemColors))) return 0;
  return kSystemColors[index];
}

uint32_t colorToRgb(int32_t color) {
  if (color < 0) return systemColor(color & 0xFF);
  return static_cast<uint32_t>(color) & 0xFFFFFF;
}

Pen selectPen(DeviceContext& dc, const Pen& pen) { return std::exchange(dc.drawing().pen, pen); }

Brush selectBrush(DeviceContext& dc, const Brush& brush) { return std::exchange(dc.drawing().brush, brush); }

std::optional<LogFont> selectFont(DeviceContext& dc, const LogFont& font) {
  DrawingState& s = dc.drawing();
  if (s.font == font) return s.font;
  std::optional<LogFont> before = std::exchange(s.font, font);
  s.metrics.reset();
  return before;
}

uint32_t setTextColor(DeviceContext& dc, int32_t color) {
  return std::exchange(dc.drawing().textColor, colorToRgb(color));
}

BackgroundMode setBackgroundMode(DeviceContext& dc, BackgroundMode mode) {
  return std::exchange(dc.drawing().backgroundMode, mode);
}

const PangoTextMetrics& fontMetrics(DeviceContext& dc) {
  DrawingState& s = dc.drawing();
  if (!s.metrics) s.metrics = makeMetrics(dc, s.font);
  return *s.metrics;
}

void moveTo(DeviceContext& dc, int x, int y) { dc.drawing().position = {x, y}; }

cairo_t* DeviceContext::cairo() {
  drawHeldLines();
  return target();
}

void DeviceContext::drawHeldLines() {
  if (!drawing_ || drawing_->heldLines.segments.empty()) return;
  DrawingState::HeldLines& held = drawing_->heldLines;
  cairo_t* cr = target();
  cairo_save(cr);
  applyPen(*this, cr, held.pen);
  cairo_new_path(cr);
  for (const auto& [x1, y1, x2, y2] : held.segments) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
  held.segments.clear();
}

void lineTo(DeviceContext& dc, int x, int y) {
  DrawingState& s = dc.drawing();
  const DevicePoint from = std::exchange(s.position, DevicePoint{x, y});
  if (dc.isInformation() || s.pen.style == PS_NULL || from == s.position) return;

  // Along pixel centres; a one-pixel line starts half a pixel before the first
  // centre and ends half a pixel before the last, so the end pixel stays out.
  double x1 = from.x + 0.5, y1 = from.y + 0.5, x2 = x + 0.5, y2 = y + 0.5;
  if (penWidth(s.pen) <= 1) {
    const double major = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    const double ux = (x2 - x1) / major * 0.5, uy = (y2 - y1) / major * 0.5;
    x1 -= ux, y1 -= uy, x2 -= ux, y2 -= uy;
  }
  double t0, t1;
  if (!clipSegment(x1, y1, x2, y2, t0, t1)) return;
  const std::array<double, 4> segment{x1 + t0 * (x2 - x1), y1 + t0 * (y2 - y1), x1 + t1 * (x2 - x1),
                                      y1 + t1 * (y2 - y1)};
  // Solid lines of one pen look the same stroked one by one or together (the
  // pen is opaque; each segment keeps its own caps); dashes start anew with
  // each line, at their own offset, so dashed lines go one by one.
  if (dashPattern(s.pen.style).empty()) {
    DrawingState::HeldLines& held = s.heldLines;
    if (!held.segments.empty() && !(held.pen == s.pen)) dc.drawHeldLines();
    held.pen = s.pen;
    held.segments.push_back(segment);
    if (held.segments.size() >= kHeldLinesAtMost) dc.drawHeldLines();
    return;
  }
  const double length = std::hypot(x2 - x1, y2 - y1);

  cairo_t* cr = dc.cairo();
  cairo_save(cr);
  applyPen(dc, cr, s.pen, t0 * length);
  cairo_new_path(cr);
  cairo_move_to(cr, segment[0], segment[1]);
  cairo_line_to(cr, segment[2], segment[3]);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void fillRect(DeviceContext& dc, const TextRect& rect, int32_t color) {
  const Box b = normalised(rect);
  if (b.empty() || dc.isInformation()) return;
  cairo_t* cr = dc.cairo();
  cairo_save(cr);
  setColor(cr, colorToRgb(color));
  cairo_new_path(cr);
  cairo_rectangle(cr, b.left, b.top, b.right - b.left, b.bottom - b.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

void ellipse(DeviceContext& dc, int left, int top, int right, int bottom) {
  // A figure that passes the limit is off every sheet; it is held at the limit
  // rather than drawn exactly.
  const Box b = normalised({left, top, right, bottom});
  if (b.empty() || dc.isInformation()) return;
  const DrawingState& s = dc.drawing();
  const double w = b.right - b.left, h = b.bottom - b.top;
  const double cx = b.left + w / 2, cy = b.top + h / 2;
  cairo_t* cr = dc.cairo();
  cairo_save(cr);
  cairo_new_path(cr);
  // The outline of a one-pixel pen runs through the centres of the box's
  // outermost pixels; a wide pen is centred on that line, or lies inside the
  // box with PS_INSIDEFRAME.
  const double rx = (w - 1) / 2, ry = (h - 1) / 2;
  if (!s.brush.hollow && rx > 0 && ry > 0) {
    setColor(cr, colorToRgb(s.brush.color));
    ellipsePath(cr, cx, cy, rx, ry);
    cairo_fill(cr);
  }
  const double width = penWidth(s.pen);
  const bool inside = s.pen.style == PS_INSIDEFRAME;
  const double px = inside ? (w - width) / 2 : rx, py = inside ? (h - width) / 2 : ry;
  if (applyPen(dc, cr, s.pen)) {
    if (px > 0 && py > 0) {
      ellipsePath(cr, cx, cy, px, py);
      cairo_stroke(cr);
    } else {
      // Too small for a ring: the pen covers the whole figure.
      cairo_set_dash(cr, nullptr, 0, 0);
      const double ex = inside ? w / 2 : std::max(w / 2, width / 2), ey = inside ? h / 2 : std::max(h / 2, width / 2);
      ellipsePath(cr, cx, cy, ex, ey);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

PreparedText prepareText(DeviceContext& dc, std::string_view utf8, unsigned flags) {
  return PreparedText(utf8, flags, fontMetrics(dc));
}

int drawText(DeviceContext& dc, std::string_view utf8, TextRect& rect, unsigned flags) {
  return drawText(dc, prepareText(dc, utf8, flags), rect, flags);
}

int drawText(DeviceContext& dc, const PreparedText& text, TextRect& rect, unsigned flags) {
  const PangoTextMetrics& metrics = fontMetrics(dc);
  TextLayout layout = layOutText(text, rect, flags);
  if (flags & DT_CALCRECT) {
    rect = layout.bounds;
    return layout.bounds.height();
  }
  const Box clip = normalised(layout.clip);
  if (dc.isInformation() || clip.empty() || layout.lines.empty()) return layout.bounds.height();

  const DrawingState& s = dc.drawing();
  cairo_t* cr = dc.cairo();
  auto cellOf = [](const TextLine& line) {
    return normalised({line.x, line.y, clampInt(int64_t{line.x} + line.width), clampInt(int64_t{line.y} + line.height)});
  };
  // A clip costs a PDF a clipping path per text (most of a table report's
  // drawing time): only text that reaches out of its box needs one. Glyphs
  // stay inside their line's cell, except the overhang of italics.
  bool overflows = s.font && s.font->italic;
  for (const TextLine& line : layout.lines) {
    const Box cell = cellOf(line);
    overflows = overflows || cell.left < clip.left || cell.right > clip.right || cell.top < clip.top ||
                cell.bottom > clip.bottom;
  }
  cairo_save(cr);
  cairo_new_path(cr);
  if (overflows) {
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
  }
  for (const TextLine& line : layout.lines) {
    const Box cell = cellOf(line);
    if (cell.right <= clip.left || cell.left >= clip.right || cell.bottom <= clip.top || cell.top >= clip.bottom)
      continue;
    if (s.backgroundMode == BackgroundMode::Opaque && !cell.empty()) {
      setColor(cr, s.backgroundColor);
      cairo_rectangle(cr, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top);
      cairo_fill(cr);
    }
    setColor(cr, s.textColor);
    metrics.drawLine(cr, line);
    cairo_new_path(cr);
  }
  cairo_restore(cr);
  return layout.bounds.height();
}

int textExtent(DeviceContext& dc, std::string_view utf8) { return fontMetrics(dc).textWidth(utf8); }

namespace {

// Pixels of `picture` in [x0, x1) × [y0, y1) averaged down to w × h pixels
// over white, in Cairo's RGB24: what the page keeps is never more than it shows.
cairo_surface_t* reducedOverWhite(const picture::Picture& picture, int x0, int y0, int x1, int y1, int w, int h) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int64_t spanX = x1 - x0, spanY = y1 - y0;
  std::vector<uint64_t> sums(static_cast<size_t>(w) * 3);
  std::vector<uint32_t> columnOf(static_cast<size_t>(spanX));
  for (int64_t x = 0; x < spanX; ++x) columnOf[x] = static_cast<uint32_t>(x * w / spanX);
  for (int oy = 0; oy < h; ++oy) {
    const int64_t from = y0 + oy * spanY / h, to = y0 + (oy + 1) * spanY / h;
    std::fill(sums.begin(), sums.end(), 0);
    for (int64_t y = from; y < to; ++y) {
      const uint32_t* row = &picture.pixels[static_cast<size_t>(y) * picture.width + x0];
      for (int64_t x = 0; x < spanX; ++x) {
        // Premultiplied colour over white: c + (255 - alpha).
        const uint32_t p = row[x], rest = 255 - (p >> 24);
        uint64_t* sum = &sums[columnOf[x] * 3];
        sum[0] += ((p >> 16) & 0xFF) + rest;
        sum[1] += ((p >> 8) & 0xFF) + rest;
        sum[2] += (p & 0xFF) + rest;
      }
    }
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(oy) * stride);
    for (int ox = 0; ox < w; ++ox) {
      const uint64_t n = uint64_t(to - from) * uint64_t(((ox + 1) * spanX + w - 1) / w - (ox * spanX + w - 1) / w);
      const uint64_t* sum = &sums[static_cast<size_t>(ox) * 3];
      out[ox] = n == 0 ? 0xFFFFFFu
                       : uint32_t((sum[0] + n / 2) / n) << 16 | uint32_t((sum[1] + n / 2) / n) << 8 |
                             uint32_t((sum[2] + n / 2) / n);
    }
  }
  cairo_surface_mark_dirty(image);
  return image;
}

// Where the part [left, right) × [top, bottom) of a picture lands when the
// picture's `source` (picture pixels) is drawn onto `destination` (device
// pixels): the source may reach past the part's edges, and what lies there
// draws nothing; nor does what lies off the page or outside the clip.
struct Placement {
  double sx, sy;                // device pixels a picture pixel
  double imageLeft, imageTop;   // where the full picture's corner lands
  Box area;                     // what shows, in device pixels
};

std::optional<Placement> place(DeviceContext& dc, const TextRect& destination, const TextRect& source, double left,
                               double top, double right, double bottom) {
  const int64_t destinationWidth = int64_t{destination.right} - destination.left;
  const int64_t destinationHeight = int64_t{destination.bottom} - destination.top;
  const int64_t sourceWidth = int64_t{source.right} - source.left;
  const int64_t sourceHeight = int64_t{source.bottom} - source.top;
  if (destinationWidth <= 0 || destinationHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return std::nullopt;
  if (!(left < right && top < bottom) || dc.isInformation()) return std::nullopt;
  Placement p;
  p.sx = double(destinationWidth) / double(sourceWidth);
  p.sy = double(destinationHeight) / double(sourceHeight);
  p.imageLeft = destination.left - source.left * p.sx, p.imageTop = destination.top - source.top * p.sy;
  double clipLeft, clipTop, clipRight, clipBottom;
  cairo_clip_extents(dc.cairo(), &clipLeft, &clipTop, &clipRight, &clipBottom);
  Box& area = p.area;
  area = normalised(destination);
  area.left = std::max({area.left, clampCoordinate(p.imageLeft + left * p.sx), std::floor(clipLeft)});
  area.top = std::max({area.top, clampCoordinate(p.imageTop + top * p.sy), std::floor(clipTop)});
  area.right = std::min({area.right, clampCoordinate(p.imageLeft + right * p.sx), std::ceil(clipRight)});
  area.bottom = std::min({area.bottom, clampCoordinate(p.imageTop + bottom * p.sy), std::ceil(clipBottom)});
  if (area.empty()) return std::nullopt;
  return p;
}

// The whole pixels of a picture of `size` pixels that [from, to) touches.
std::pair<int, int> pixelSpan(double from, double to, int size) {
  const int lo = static_cast<int>(std::clamp(std::floor(from), 0.0, double(size - 1)));
  return std::pair(lo, static_cast<int>(std::clamp(std::ceil(to), double(lo + 1), double(size))));
}

// How many pixels hold picture pixels [from, to) shown over device pixels
// [deviceFrom, deviceTo): no more than either.
int heldPixels(double deviceFrom, double deviceTo, int from, int to) {
  return std::clamp(static_cast<int>(std::ceil(deviceTo - deviceFrom)), 1, to - from);
}

}  // namespace

picture::PictureView pictureView(DeviceContext& dc, const TextRect& destination, const TextRect& source, int fullWidth,
                        int fullHeight) {
  const std::optional<Placement> p = place(dc, destination, source, 0, 0, fullWidth, fullHeight);
  if (!p) return {};
  const Box& a = p->area;
  const auto [x0, x1] = pixelSpan((a.left - p->imageLeft) / p->sx, (a.right - p->imageLeft) / p->sx, fullWidth);
  const auto [y0, y1] = pixelSpan((a.top - p->imageTop) / p->sy, (a.bottom - p->imageTop) / p->sy, fullHeight);
  return {x0, y0, x1, y1, heldPixels(a.left, a.right, x0, x1), heldPixels(a.top, a.bottom, y0, y1)};
}

Status stretchPicture(DeviceContext& dc, const TextRect& destination, const TextRect& source, const picture::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  const int fullWidth = picture.fullWidth > 0 ? picture.fullWidth : picture.width;
  const int fullHeight = picture.fullHeight > 0 ? picture.fullHeight : picture.height;
  // The part of the full picture that was decoded (smaller than its full size,
  // or only in part); of that, what shows is held at no more pixels than the
  // device pixels it covers.
  const double partLeft = picture.left, partTop = picture.top;
  const double partRight = picture.right > 0 ? picture.right : fullWidth;
  const double partBottom = picture.bottom > 0 ? picture.bottom : fullHeight;
  const std::optional<Placement> placed = place(dc, destination, source, partLeft, partTop, partRight, partBottom);
  if (!placed) return {};
  const auto& [sx, sy, imageLeft, imageTop, area] = *placed;
  cairo_t* cr = dc.cairo();
  const double kx = picture.width / (partRight - partLeft), ky = picture.height / (partBottom - partTop);
  const auto [x0, x1] = pixelSpan(((area.left - imageLeft) / sx - partLeft) * kx,
                                  ((area.right - imageLeft) / sx - partLeft) * kx, picture.width);
  const auto [y0, y1] = pixelSpan(((area.top - imageTop) / sy - partTop) * ky,
                                  ((area.bottom - imageTop) / sy - partTop) * ky, picture.height);
  const int w = heldPixels(area.left, area.right, x0, x1), h = heldPixels(area.top, area.bottom, y0, y1);
  DrawingState::ReducedPicture& last = dc.drawing().reducedPicture;
  const std::array<int, 8> key{picture.width, picture.height, x0, y0, x1, y1, w, h};
  if (!last.image || last.key != key || last.source != picture.pixels) {
    cairo_surface_t* image = reducedOverWhite(picture, x0, y0, x1, y1, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      return Status::error("out of memory for a picture of " + std::to_string(uint64_t(w) * h) + " pixels");
    }
    // The same picture on every page of a document is stored once in the PDF,
    // and counted once against what the document may hold.
    const unsigned char* data = cairo_image_surface_get_data(image);
    uint64_t id = fnv1a(&w, sizeof w);
    id = fnv1a(&h, sizeof h, id);
    id = fnv1a(data, static_cast<size_t>(cairo_image_surface_get_stride(image)) * h, id);
    std::string* uniqueId = new std::string("tulka-picture-" + std::to_string(id));
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_UNIQUE_ID,
                                reinterpret_cast<const unsigned char*>(uniqueId->data()), uniqueId->size(),
                                [](void* p) { delete static_cast<std::string*>(p); }, uniqueId);
    last = {};
    // Small pictures only are kept, with a copy of their pixels to know them by.
    if (picture.pixels.size() <= kKeptPicturePixels) last = {picture.pixels, key, {}, id};
    last.image.reset(image, cairo_surface_destroy);
    last.id = id;
  }
  if (!dc.holdPicture(last.id, uint64_t(w) * h)) {
    return Status::error("文档中的图片过多：超过上限" + std::to_string(kMaxDocumentPicturePixels) + "像素");
  }
  cairo_surface_t* image = last.image.get();

  // Device pixels to the held pixels: to the full picture's, to the decoded
  // part's, to the part held.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, double(w) / (x1 - x0), double(h) / (y1 - y0));
  cairo_matrix_translate(&m, -x0, -y0);
  cairo_matrix_scale(&m, kx, ky);
  cairo_matrix_translate(&m, -partLeft, -partTop);
  cairo_matrix_translate(&m, source.left, source.top);
  cairo_matrix_scale(&m, 1 / sx, 1 / sy);
  cairo_matrix_translate(&m, -double(destination.left), -double(destination.top));
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  // A part cut out of the picture continues at its cut edges; a whole one
  // ends at its own, and goes into the PDF at its own pixel size.
  if (x0 > 0 || y0 > 0 || x1 < picture.width || y1 < picture.height || partLeft > 0 || partTop > 0 ||
      partRight < fullWidth || partBottom < fullHeight)
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);

  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  if (last.source.empty()) last = {};  // not kept
  return {};
}

bool DeviceContext::holdPicture(uint64_t id, uint64_t pixels) {
  if (heldPictures_.contains(id)) return true;
  if (heldPicturePixels_ + pixels > kMaxDocumentPicturePixels) return false;
  heldPictures_.insert(id);
  heldPicturePixels_ += pixels;
  return true;
}

void DeviceContext::releasePictures() {
  heldPictures_.clear();
  heldPicturePixels_ = 0;
}

}  // namespace tulka::print
