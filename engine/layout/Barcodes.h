// Barcodes and QR codes as rectangles (libzint's vector output), so that a
// PDF holds them as vectors and the printing service fills them as
// rectangles. Units are the symbol's own (its narrowest module is about 2);
// the layout scales them into the element's box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout/ReportPages.h"

namespace tulka::engine {

struct BarcodeBar {
  double x = 0, y = 0, width = 0, height = 0;
};

// A line of the human-readable text, centred on x with its baseline at y.
struct BarcodeCaption {
  double x = 0, y = 0, size = 0;
  std::string text;
};

struct BarcodeDrawing {
  double width = 0, height = 0;  // quiet zones and text included
  bool square = false;           // a matrix symbol: scaled alike both ways
  std::vector<BarcodeBar> bars;
  std::vector<BarcodeCaption> captions;
  std::string fault;             // why nothing is drawn: the value does not fit the symbology
};

// `symbology` is one of barcodeSymbologies() (engine/model/Template.h).
BarcodeDrawing drawBarcode(const std::string& symbology, const std::string& value, bool showText);

// The drawing scaled into the box (x, y, w, h) of a page, in `color`: linear
// symbols stretched over it, matrix symbols square and centred.
void placeBarcode(const BarcodeDrawing& d, int x, int y, int w, int h, int32_t color, std::vector<PageOp>& ops);

}  // namespace tulka::engine
