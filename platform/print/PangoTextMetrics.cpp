#include "platform/print/PangoTextMetrics.h"

#include <hb-ot.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace tulka::print {

namespace {

// The language fontconfig chooses faces for: the system's fonts ask for the
// GB2312 character set.
PangoLanguage* chinese() { return pango_language_from_string("zh-cn"); }

// Unhinted metrics: advances then scale with the pixel height and agree with
// the glyphs a PDF surface places.
void setTextOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_language(context, chinese());
}

// Valid UTF-8 with every control character a space, byte for byte, so that
// Pango neither expands tabs nor breaks lines, and byte offsets stay put.
std::string pangoText(std::string_view utf8) {
  std::string text;
  if (g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    text.assign(utf8);
  } else {
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    text = valid;
    g_free(valid);
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

PangoAttribute* underlineOver(size_t begin, size_t end) {
  PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
  a->start_index = static_cast<guint>(begin);
  a->end_index = static_cast<guint>(end);
  return a;
}

// Met by every device context of the process, each on its own object's thread.
struct Unshown {
  std::mutex lock;
  std::set<char32_t> met;       // each character once in the process
  std::vector<char32_t> fresh;  // not yet taken
};
Unshown& unshown() {
  static Unshown u;
  return u;
}

// Pango gives a character no font has the unknown glyph of its code point.
void noteUnshown(const PangoGlyphString* glyphs) {
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyph g = glyphs->glyphs[i].glyph;
    if (!(g & PANGO_GLYPH_UNKNOWN_FLAG) || g == PANGO_GLYPH_EMPTY) continue;
    const char32_t c = g & ~PANGO_GLYPH_UNKNOWN_FLAG;
    if (c < 0x20 || c == 0x7F) continue;  // control characters show nothing anyway
    Unshown& u = unshown();
    std::lock_guard<std::mutex> hold(u.lock);
    if (u.met.insert(c).second) u.fresh.push_back(c);
  }
}

}  // namespace

std::vector<char32_t> takeUnshownCharacters() {
  Unshown& u = unshown();
  std::lock_guard<std::mutex> hold(u.lock);
  return std::exchange(u.fresh, {});
}

PangoTextMetrics::PangoTextMetrics(const Font& font) : font_(font) {
  font_.pixelHeight = std::clamp(font_.pixelHeight, 1, kMaxPixelHeight);
  context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
  setTextOptions(context_);

  description_ = pango_font_description_new();
  if (!font_.face.empty()) pango_font_description_set_family(description_, font_.face.c_str());
  pango_font_description_set_absolute_size(description_, double(font_.pixelHeight) * PANGO_SCALE);
  pango_font_description_set_weight(description_, font_.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description_, font_.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_context_set_font_description(context_, description_);  // what itemizing asks for

  // GDI takes a line's height from the Windows metrics of the one font it
  // selected, whatever fonts the characters fall back to.
  PangoFont* loaded = pango_context_load_font(context_, description_);
  hb_font_t* hb = loaded ? pango_font_get_hb_font(loaded) : nullptr;
  hb_position_t a = 0, d = 0;
  if (hb && hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &a) &&
      hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &d)) {
    ascent_ = PANGO_PIXELS(std::abs(a));
    descent_ = PANGO_PIXELS(std::abs(d));
  } else {
    PangoFontMetrics* m = loaded ? pango_font_get_metrics(loaded, chinese())
                                 : pango_context_get_metrics(context_, description_, chinese());
    ascent_ = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
    descent_ = PANGO_PIXELS(pango_font_metrics_get_descent(m));
    pango_font_metrics_unref(m);
  }
  if (loaded) g_object_unref(loaded);
}

PangoTextMetrics::~PangoTextMetrics() {
  shaped_.clear();
  older_.clear();
  pango_font_description_free(description_);
  g_object_unref(context_);
}

std::string PangoTextMetrics::resolvedFace() const {
  PangoFont* loaded = pango_context_load_font(context_, description_);
  if (!loaded) return {};
  PangoFontDescription* d = pango_font_describe(loaded);
  std::string face = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  pango_font_description_free(d);
  g_object_unref(loaded);
  return face;
}

PangoLayout* PangoTextMetrics::newLayout(std::string_view utf8, const std::vector<PrefixUnderline>& prefixes) const {
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_font_description(layout, description_);
  const std::string text = pangoText(utf8);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (font_.underline || !prefixes.empty()) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font_.underline) pango_attr_list_insert(attrs, underlineOver(0, text.size()));
    for (const PrefixUnderline& u : prefixes) pango_attr_list_insert(attrs, underlineOver(u.begin, u.end));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

PangoTextMetrics::Shaped::~Shaped() {
  for (PangoGlyphItem* run : runs) pango_glyph_item_free(run);
  if (layout) g_object_unref(layout);
}

std::shared_ptr<const PangoTextMetrics::Shaped> PangoTextMetrics::shape(std::string_view utf8) const {
  if (auto hit = shaped_.find(utf8); hit != shaped_.end()) return hit->second;
  if (auto old = older_.find(utf8); old != older_.end()) {
    std::shared_ptr<const Shaped> again = std::move(old->second);
    std::string text = old->first;
    older_.erase(old);
    keep(std::move(text), again);
    return again;
  }

  auto shaped = std::make_shared<Shaped>();
  shaped->text = pangoText(utf8);
  const char* text = shaped->text.c_str();
  const int length = static_cast<int>(shaped->text.size());
  PangoAttrList* attrs = pango_attr_list_new();
  GList* items = pango_itemize(context_, text, 0, length, attrs, nullptr);
  pango_attr_list_unref(attrs);
  bool rightToLeft = false;
  const PangoShapeFlags flags =
      pango_context_get_round_glyph_positions(context_) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<PangoItem*>(l->data);
    rightToLeft = rightToLeft || (item->analysis.level % 2) != 0;
    PangoGlyphItem* run = g_slice_new0(PangoGlyphItem);
    run->item = item;
    run->glyphs = pango_glyph_string_new();
    pango_shape_with_flags(text + item->offset, item->length, text, length, &item->analysis, run->glyphs, flags);
    noteUnshown(run->glyphs);
    shaped->runs.push_back(run);
  }
  g_list_free(items);
  if (rightToLeft) {
    for (PangoGlyphItem* run : shaped->runs) pango_glyph_item_free(run);
    shaped->runs.clear();
    shaped->layout = newLayout(utf8, {});
  }

  std::vector<PangoGlyphItem*> runs = shaped->runs;
  if (shaped->layout)
    for (GSList* r = pango_layout_get_line_readonly(shaped->layout, 0)->runs; r; r = r->next)
      runs.push_back(static_cast<PangoGlyphItem*>(r->data));
  std::vector<int> widths(static_cast<size_t>(g_utf8_strlen(text, -1)), 0);
  for (PangoGlyphItem* run : runs) {
    std::vector<int> logical(static_cast<size_t>(run->item->num_chars));
    pango_glyph_item_get_logical_widths(run, text, logical.data());
    const auto first = static_cast<size_t>(g_utf8_pointer_to_offset(text, text + run->item->offset));
    for (size_t k = 0; k < logical.size() && first + k < widths.size(); ++k) widths[first + k] += logical[k];
  }
  // Rounded from the exact running sum, so rounding never accumulates.
  shaped->carets.resize(widths.size());
  int64_t sum = 0;
  int previous = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    sum += widths[i];
    previous = std::max(previous, static_cast<int>((sum + PANGO_SCALE / 2) / PANGO_SCALE));
    shaped->carets[i] = previous;
  }

  if (utf8.size() <= kCachedTextBytes) keep(std::string(utf8), shaped);
  return shaped;
}

void PangoTextMetrics::keep(std::string text, std::shared_ptr<const Shaped> shaped) const {
  if (shaped_.size() >= kCachedTexts) {
    older_ = std::move(shaped_);
    shaped_.clear();
  }
  shaped_.emplace(std::move(text), std::move(shaped));
}

std::vector<int> PangoTextMetrics::caretPositions(std::string_view utf8) const { return shape(utf8)->carets; }

void PangoTextMetrics::drawLine(cairo_t* cr, const TextLine& line) const {
  // Glyphs are placed by unhinted metrics, which do not depend on the target:
  // what measured a line draws it.
  if (!font_.underline && line.underlines.empty()) {
    std::shared_ptr<const Shaped> shaped = shape(line.text);
    if (shaped->layout) {
      cairo_move_to(cr, line.x, line.baseline);
      pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(shaped->layout, 0));
      return;
    }
    double x = line.x;
    for (PangoGlyphItem* run : shaped->runs) {
      cairo_move_to(cr, x, line.baseline);
      pango_cairo_show_glyph_item(cr, shaped->text.c_str(), run);
      x += double(pango_glyph_string_get_width(run->glyphs)) / PANGO_SCALE;
    }
    return;
  }
  // Underlines are Pango's to draw, with the font's own position and thickness.
  PangoLayout* layout = newLayout(line.text, line.underlines);
  cairo_move_to(cr, line.x, line.baseline);
  pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, 0));
  g_object_unref(layout);
}

}  // namespace tulka::print
