/*
 * Turns a value into barcode bars and captions, then scales them into a rectangle on the page. The
 * first step checks the value against a table of symbologies and lets zint encode it, giving a
 * drawing in zint's own units; a failure leaves a reason in its fault instead. The second step
 * needs a drawing made without a fault, since it divides by the drawing's width and height, and
 * appends page operations, bars before captions.
 */
#include "engine/layout/Barcodes.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tulka::engine {

namespace {

struct Symbology {
  const char* name;
  int zint;
  bool square;
  size_t digitsLo, digitsHi;  // a digits-only symbology's lengths (without and with its check digit); 0: any text
};

// zint's EAN reads the kind from the length (8 digits an EAN-8, 5 an add-on):
// the lengths here keep an "ean13" an EAN-13.
const Symbology kSymbologies[] = {
    {"code128", BARCODE_CODE128, false, 0, 0},   {"ean13", BARCODE_EANX, false, 12, 13},
    {"ean8", BARCODE_EANX, false, 7, 8},          {"upca", BARCODE_UPCA, false, 11, 12},
    {"code39", BARCODE_CODE39, false, 0, 0},      {"itf14", BARCODE_ITF14, false, 13, 14},
    {"qr", BARCODE_QRCODE, true, 0, 0},           {"datamatrix", BARCODE_DATAMATRIX, true, 0, 0},
    {"pdf417", BARCODE_PDF417, false, 0, 0},
};

}  // namespace

BarcodeDrawing drawBarcode(const std::string& symbology, const std::string& value, bool showText) {
  BarcodeDrawing d;
  const Symbology* s = nullptr;
  for (const Symbology& k : kSymbologies)
    if (symbology == k.name) s = &k;
  if (!s) {
    d.fault = "unknown symbology";
    return d;
  }
  if (value.empty()) {
    d.fault = "没有内容";
    return d;
  }
  if (s->digitsLo) {
    const bool digits = value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || (value.size() != s->digitsLo && value.size() != s->digitsHi)) {
      d.fault = "应为 " + std::to_string(s->digitsLo) + " 或 " + std::to_string(s->digitsHi) + " 位数字";
      return d;
    }
  }
  // The rectangles and strings read below belong to this symbol and are freed with it on return,
  // so the drawing takes their values first.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> z(ZBarcode_Create(), ZBarcode_Delete);
  if (!z) {
    d.fault = "out of memory";
    return d;
  }
  z->symbology = s->zint;
  z->input_mode = UNICODE_MODE;
  z->show_hrt = showText && !s->square && s->zint != BARCODE_PDF417 ? 1 : 0;
  // The symbology's quiet zones: a reader needs them whatever stands beside.
  z->output_options |= BARCODE_QUIET_ZONES;
  int err = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  // A result below ZINT_ERROR is at most a warning, and the symbol is still drawn.
  if (err < ZINT_ERROR) err = ZBarcode_Buffer_Vector(z.get(), 0);
  if (err >= ZINT_ERROR || !z->vector) {
    d.fault = z->errtxt[0] ? z->errtxt : "cannot be encoded";
    return d;
  }
  d.width = z->vector->width;
  d.height = z->vector->height;
  d.square = s->square;
  for (const zint_vector_rect* r = z->vector->rectangles; r; r = r->next)
    if (r->colour == -1 || r->colour == 7) d.bars.push_back({r->x, r->y, r->width, r->height});
  for (const zint_vector_string* t = z->vector->strings; t; t = t->next)
    d.captions.push_back({t->x, t->y, t->fsize, reinterpret_cast<const char*>(t->text)});
  return d;
}

void placeBarcode(const BarcodeDrawing& d, int x, int y, int w, int h, int32_t color, std::vector<PageOp>& ops) {
  double sx = w / d.width, sy = h / d.height, ox = x, oy = y;
  // One scale for both directions keeps the modules square: 25 by 25 units in a 300 by 200 box
  // scale by 8, not 12, and move 50 to the right.
  if (d.square) {
    sx = sy = std::min(sx, sy);
    ox += (w - d.width * sx) / 2, oy += (h - d.height * sy) / 2;
  }
  for (const BarcodeBar& b : d.bars) {
    // Both edges are rounded, not the width, so bars that touch still share an edge: at scale 1.5
    // from 0, units 1 to 2 become 2 to 3, and units 2 to 3 become 3 to 5.
    const int x0 = static_cast<int>(std::lround(ox + b.x * sx)), x1 = static_cast<int>(std::lround(ox + (b.x + b.width) * sx));
    const int y0 = static_cast<int>(std::lround(oy + b.y * sy)), y1 = static_cast<int>(std::lround(oy + (b.y + b.height) * sy));
    if (x1 > x0 && y1 > y0) ops.emplace_back(PageFill{x0, y0, x1 - x0, y1 - y0, color});
  }
  for (const BarcodeCaption& cap : d.captions) {
    PageText t;
    const double size = cap.size * std::min(sx, sy);
    t.size = std::max(1.0, std::round(size) - 1);
    // The text box is as wide as the whole symbol and centred on the caption's x.
    t.x = static_cast<int>(std::lround(ox + cap.x * sx)) - w / 2, t.width = w;
    t.y = static_cast<int>(std::lround(oy + cap.y * sy - size)), t.height = static_cast<int>(std::lround(size * 1.2));
    t.text = cap.text, t.color = color, t.hAlign = 1, t.vAlign = 1;
    ops.emplace_back(std::move(t));
  }
}

}  // namespace tulka::engine
