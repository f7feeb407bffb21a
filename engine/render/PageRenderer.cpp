#include "engine/render/PageRenderer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/model/PictureInfo.h"
#include "platform/picture/Picture.h"

namespace tulka::engine {

namespace {

// Pictures are taken to be at the screen's resolution, as the printing service
// takes them.
constexpr double kPicturePixelsPerInch = 96;
// A picture's decoded size is bounded so that a small file cannot claim
// gigabytes; larger ones are decoded scaled down to this many pixels.
constexpr double kMaxPicturePixels = 40e6;
// Decoded pictures kept for reuse, in bytes.
constexpr size_t kKeptPictureBytes = 64 << 20;

void setColor(cairo_t* cr, int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// A vector target (PDF) keeps lines as thin as the printer draws them; a
// raster target (a screen, an image) snaps them to its pixels, at least one
// pixel wide, so that a hairline of a 600 dpi page stays visible on a screen.
bool rasterTarget(cairo_t* cr) {
  switch (cairo_surface_get_type(cairo_get_target(cr))) {
    case CAIRO_SURFACE_TYPE_PDF:
    case CAIRO_SURFACE_TYPE_PS:
    case CAIRO_SURFACE_TYPE_SVG:
    case CAIRO_SURFACE_TYPE_RECORDING:
      return false;
    default:
      return true;
  }
}

// The printing service's dash patterns of a one-pixel pen at 96 dpi.
std::vector<double> dashPattern(int kind) {
  switch (kind) {
    case 1: return {18, 6};
    case 2: return {3, 3};
    case 3: return {9, 6, 3, 6};
    case 4: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

// Valid UTF-8 for Pango; one line keeps no line breaks (control characters
// become spaces, as the service's single-line DrawText shows them), wrapped
// text keeps its line feeds.
std::string pangoText(const std::string& text, bool wrap) {
  std::string valid;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    valid = text;
  } else {
    gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    valid = made;
    g_free(made);
  }
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (wrap && c == '\r') {
      if (i + 1 < valid.size() && valid[i + 1] == '\n') continue;
      out += '\n';
    } else if (wrap && c == '\n') {
      out += '\n';
    } else {
      out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
  }
  return out;
}

// The size a picture of width × height is decoded at: the size it is drawn
// at, never more than its own pixels nor than the bound.
std::pair<int, int> decodedSize(int width, int height, const std::function<std::pair<double, double>(int, int)>& drawn) {
  auto [w, h] = drawn(width, height);
  w = w >= 1 ? std::min(std::ceil(w), double(width)) : 1;  // NaN too
  h = h >= 1 ? std::min(std::ceil(h), double(height)) : 1;
  if (w * h > kMaxPicturePixels) {
    const double f = std::sqrt(kMaxPicturePixels / (w * h));
    w = std::max(1.0, std::floor(w * f)), h = std::max(1.0, std::floor(h * f));
  }
  return {int(w), int(h)};
}

// An opaque picture as Cairo's RGB24 (a PDF then holds no mask for it); one
// with any see-through pixel as ARGB32. Both take the decoded pixels as
// they are: they are in Cairo's premultiplied layout already.
cairo_surface_t* surfaceOf(const tulka::picture::Picture& picture) {
  const bool opaque = std::all_of(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) { return p >> 24 == 0xFF; });
  cairo_surface_t* surface =
      cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  unsigned char* to = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(to + static_cast<size_t>(y) * stride, &picture.pixels[static_cast<size_t>(y) * picture.width],
                static_cast<size_t>(picture.width) * 4);
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The surface at `size`, when its decoder gave more (a JPEG decodes at the
// smallest eighth that covers the size asked).
cairo_surface_t* reducedTo(cairo_surface_t* surface, std::pair<int, int> size) {
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  if (w <= size.first && h <= size.second) return surface;
  cairo_surface_t* reduced = cairo_image_surface_create(cairo_image_surface_get_format(surface), size.first, size.second);
  cairo_t* cr = cairo_create(reduced);
  cairo_scale(cr, double(size.first) / w, double(size.second) / h);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (cairo_surface_status(reduced) == CAIRO_STATUS_SUCCESS) return reduced;
  cairo_surface_destroy(reduced);
  return nullptr;
}

bool isJpeg(const std::vector<uint8_t>& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

}  // namespace

double pagePixelWidth(const ReportDocument& document) { return document.paperWidth / 254.0 * document.dpiX; }
double pagePixelHeight(const ReportDocument& document) { return document.paperHeight / 254.0 * document.dpiY; }
double pagePixelHeight(const ReportDocument& document, const ReportPage& page) {
  return document.heightOf(page) / 254.0 * document.dpiY;
}

PageRenderer::PageRenderer(const ReportDocument& document) : document_(document) {}

PageRenderer::~PageRenderer() {
  if (text_) g_object_unref(text_);
  forgetPictures();
}

void PageRenderer::forgetPictures() {
  for (auto& [key, decoded] : pictures_)
    for (auto& [size, surface] : decoded.sizes) cairo_surface_destroy(surface);
  pictures_.clear();
  pictureBytes_ = 0;
}

void PageRenderer::draw(cairo_t* cr, size_t pageIndex, double width, double height) {
  if (pageIndex < document_.pages.size()) draw(cr, document_.pages[pageIndex], width, height);
}

void PageRenderer::draw(cairo_t* cr, const ReportPage& page, double width, double height) {
  const double pw = pagePixelWidth(document_), ph = pagePixelHeight(document_, page);
  if (!(pw > 0 && ph > 0)) return;
  cairo_save(cr);
  cairo_scale(cr, width / pw, height / ph);
  for (const PageOp& op : page.ops) {
    cairo_save(cr);
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, PageLine>) drawLine(cr, o);
          if constexpr (std::is_same_v<T, PageFill>) drawFill(cr, o);
          if constexpr (std::is_same_v<T, PageText>) drawText(cr, o);
          if constexpr (std::is_same_v<T, PageImage>) drawImage(cr, o);
        },
        op);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

void PageRenderer::drawLine(cairo_t* cr, const PageLine& line) {
  if (line.kind == 5) return;
  double width = std::max(1, line.width);
  std::vector<double> dashes = dashPattern(line.kind);
  // Dashes keep their length on paper and grow with wide pens.
  const double unit = std::max(width, document_.dpiX / 96.0);
  for (double& d : dashes) d *= unit;
  double x1 = line.x1, y1 = line.y1, x2 = line.x2, y2 = line.y2;
  if (rasterTarget(cr)) {
    // In the target's pixels: the pen covers whole pixels, as on a printer.
    cairo_user_to_device(cr, &x1, &y1);
    cairo_user_to_device(cr, &x2, &y2);
    double w = width, h = width;
    cairo_user_to_device_distance(cr, &w, &h);
    const double scale = std::abs(w) / width;
    for (double& d : dashes) d *= scale;
    width = std::max(1.0, std::round(std::abs(w)));
    const double offset = std::fmod(width, 2.0) == 1.0 ? 0.5 : 0.0;
    x1 = std::floor(x1) + offset, y1 = std::floor(y1) + offset;
    x2 = std::floor(x2) + offset, y2 = std::floor(y2) + offset;
    cairo_identity_matrix(cr);
  } else {
    x1 += 0.5, y1 += 0.5, x2 += 0.5, y2 += 0.5;
  }
  setColor(cr, line.color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  if (!dashes.empty()) cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

void PageRenderer::drawFill(cairo_t* cr, const PageFill& fill) {
  if (fill.width <= 0 || fill.height <= 0) return;
  setColor(cr, fill.color);
  cairo_rectangle(cr, fill.x, fill.y, fill.width, fill.height);
  cairo_fill(cr);
}

void PageRenderer::drawText(cairo_t* cr, const PageText& text) {
  if (text.width <= 0 || text.height <= 0 || text.text.empty()) return;

  // One context serves every text of the renderer: contexts are costly to
  // make, and it follows the target's transform.
  if (!text_) {
    text_ = pango_cairo_create_context(cr);
    // Unhinted metrics: a line breaks at the same place on a screen, an
    // image and a PDF, whatever the scale.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(text_, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(text_, pango_language_from_string("zh-cn"));
  } else {
    pango_cairo_update_context(cr, text_);
  }
  if (text.angle != 0) {
    // Turned about the box's centre; y grows downwards, so counterclockwise
    // is a negative angle here.
    cairo_translate(cr, text.x + text.width / 2.0, text.y + text.height / 2.0);
    cairo_rotate(cr, -text.angle * M_PI / 180);
    cairo_translate(cr, -(text.x + text.width / 2.0), -(text.y + text.height / 2.0));
    pango_cairo_update_context(cr, text_);
  }
  PangoLayout* layout = pango_layout_new(text_);

  PangoFontDescription* font = pango_font_description_new();
  if (!text.face.empty()) pango_font_description_set_family(font, text.face.c_str());
  // The character height is one pixel more than the size.
  const double pixels = std::clamp(std::round(text.size) + 1, 1.0, 16384.0);
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, text.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font, text.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  const std::string shown = pangoText(text.text, text.wrap);
  pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
  if (text.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  const PangoAlignment align = text.hAlign == 1 ? PANGO_ALIGN_CENTER
                               : text.hAlign == 2 ? PANGO_ALIGN_RIGHT
                                                  : PANGO_ALIGN_LEFT;
  if (text.wrap) {
    // Words break at spaces and between CJK characters; a word wider than
    // the box breaks between its characters.
    pango_layout_set_width(layout, text.width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, align);
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  }

  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  double x = text.x, y = text.y;
  if (!text.wrap) {
    if (text.hAlign == 1) x += (text.width - logical.width) / 2.0;
    if (text.hAlign == 2) x += text.width - logical.width;
    x -= logical.x;
    y += (text.height - logical.height) / 2.0;
  } else if (logical.height <= text.height) {
    // A wrapped text that fits is placed by the vertical alignment; one that
    // does not starts at the top and is cut at the bottom.
    if (text.vAlign == 1) y += (text.height - logical.height) / 2.0;
    if (text.vAlign == 2) y += text.height - logical.height;
  }
  // Cut to the box, where the text reaches beyond it (a clip for every text
  // would make a PDF a third larger and slower).
  if (x + ink.x < text.x || y + ink.y < text.y || x + ink.x + ink.width > text.x + text.width ||
      y + ink.y + ink.height > text.y + text.height) {
    cairo_rectangle(cr, text.x, text.y, text.width, text.height);
    cairo_clip(cr);
  }
  setColor(cr, text.color);
  if (text.opacity < 1) cairo_push_group(cr);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  if (text.opacity < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, std::max(0.0, text.opacity));
  }
  g_object_unref(layout);
}

PageRenderer::Picture PageRenderer::picture(const std::string& base64, const DrawnSize& drawn) {
  const auto known = pictures_.find(base64);
  if (known != pictures_.end()) {
    const Decoded& d = known->second;
    if (d.bad) return {};
    if (auto hit = d.sizes.find(decodedSize(d.width, d.height, drawn)); hit != d.sizes.end())
      return {hit->second, d.width, d.height};
  }
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0;  // its own
  std::pair<int, int> size;   // decoded
  std::vector<uint8_t> bytes;
  if (decodeBase64(base64, bytes)) {
    // Decoded at the size it is drawn at, a PNG row by row: a photo of
    // 8000 x 8000 pixels drawn small never holds its own pixels whole.
    auto decoded = tulka::picture::decodePicture(bytes, tulka::picture::kMaxPicturePixels, [&](int w, int h) {
      width = w, height = h;
      size = decodedSize(w, h, drawn);
      return tulka::picture::PictureView{0, 0, w, h, size.first, size.second};
    });
    if (decoded.ok()) {
      surface = surfaceOf(*decoded);
      if (surface) surface = reducedTo(surface, size);
    } else {
      g_message("a picture of the report is no picture (%s): its box stays empty",
                decoded.status().message().c_str());
    }
    if (surface) {
      // A JPEG decoded at its own size goes into a PDF as it came, not as
      // decoded pixels; the id lets the PDF hold a repeated picture once.
      if (isJpeg(bytes) && decoded->width == width && decoded->height == height) {
        auto* copy = static_cast<unsigned char*>(g_memdup2(bytes.data(), bytes.size()));
        cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), g_free, copy);
      }
      const std::string id = std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + std::to_string(++pictureIds_);
      auto* idCopy = static_cast<unsigned char*>(g_memdup2(id.c_str(), id.size()));
      cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID, idCopy, id.size(), g_free, idCopy);
    }
  }
  // A report of a picture per row keeps only so many decoded at a time.
  const size_t surfaceBytes =
      surface ? static_cast<size_t>(cairo_image_surface_get_stride(surface)) * cairo_image_surface_get_height(surface) : 0;
  size_t kept = (known == pictures_.end() ? base64.size() : 0) + surfaceBytes;
  if (pictureBytes_ + kept > kKeptPictureBytes) {
    forgetPictures();
    kept = base64.size() + surfaceBytes;
  }
  pictureBytes_ += kept;
  Decoded& d = pictures_[base64];
  d.width = width, d.height = height;
  if (surface)
    d.sizes.emplace(size, surface);
  else
    d.bad = true;
  return {surface, d.width, d.height};
}

void PageRenderer::drawImage(cairo_t* cr, const PageImage& image) {
  if (image.width <= 0 || image.height <= 0) return;
  // The target's pixels to a pixel of the page: a screen's or an image's
  // own; a PDF's are the page's, as a printer prints it.
  double sx = 1, sy = 1;
  if (rasterTarget(cr)) {
    double ux = 1, uy = 0, vx = 0, vy = 1;
    cairo_user_to_device_distance(cr, &ux, &uy);
    cairo_user_to_device_distance(cr, &vx, &vy);
    sx = std::hypot(ux, uy), sy = std::hypot(vx, vy);
  }
  const int style = image.renderStyle & 0xFF;
  const double ppiX = document_.dpiX / kPicturePixelsPerInch, ppiY = document_.dpiY / kPicturePixelsPerInch;
  const Picture pic = picture(image.base64, [&](int pw, int ph) -> std::pair<double, double> {
    const double bw = image.width * sx, bh = image.height * sy;
    switch (style) {
      case 1: return {pw * ppiX * sx, ph * ppiY * sy};
      case 2: {
        const double f = std::min(bw / pw, bh / ph);
        return {pw * f, ph * f};
      }
      default: return {bw, bh};
    }
  });
  if (!pic.surface || pic.width <= 0 || pic.height <= 0) return;
  const double pw = pic.width, ph = pic.height;
  double x = image.x, y = image.y, w = image.width, h = image.height;
  switch (style) {
    case 1: {  // centred at its own size, cut to the box
      const double ow = pw * ppiX, oh = ph * ppiY;
      x += (w - ow) / 2, y += (h - oh) / 2, w = ow, h = oh;
      break;
    }
    case 2: {  // fitted into the box, keeping its proportions
      const double f = std::min(w / pw, h / ph);
      x += (w - pw * f) / 2, y += (h - ph * f) / 2, w = pw * f, h = ph * f;
      break;
    }
    default:  // stretched over the box
      break;
  }
  cairo_rectangle(cr, image.x, image.y, image.width, image.height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / cairo_image_surface_get_width(pic.surface), h / cairo_image_surface_get_height(pic.surface));
  cairo_set_source_surface(cr, pic.surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  if (image.opacity < 1) cairo_paint_with_alpha(cr, std::max(0.0, image.opacity));
  else cairo_paint(cr);
}

}  // namespace tulka::engine
