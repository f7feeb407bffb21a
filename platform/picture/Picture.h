// Decoding an encoded picture into one bitmap, trying PNG first, then JPEG,
// then BMP, GIF and ICO, as the printing service loads the pictures a report
// hands it.
//
// The bytes come from outside (report data, downloads), so decoding never
// trusts them: the size a header claims is checked against a pixel limit before
// anything is allocated for it, and truncated or corrupt data ends in an error,
// never in a crash. A JPEG or BMP cut short in its pixel data is the exception:
// it keeps the rows it has, and the rest is filled (grey by libjpeg, zero by
// gdk-pixbuf, which clears its images), never left as whatever memory held.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/Status.h"

namespace tulka::picture {

// A decoded picture in Cairo's ARGB32 layout: one 32-bit value a pixel in
// native byte order, alpha in the top byte, colours premultiplied by alpha,
// rows from the top, `width` pixels a row (the stride is width × 4 bytes).
struct Picture {
  int width = 0;
  int height = 0;
  // The size the picture's header claims; a decoder asked for less of it may
  // have decoded fewer pixels (0: the same as width and height).
  int fullWidth = 0;
  int fullHeight = 0;
  // The part of the full picture the pixels stand for, in the full picture's
  // pixels: [left, right) × [top, bottom); all of it when right or bottom is 0.
  double left = 0, top = 0, right = 0, bottom = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What of a picture will be shown: the part [left, right) × [top, bottom) of
// its own pixels, at no more than width × height pixels (0: its own pixels).
struct PictureView {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width = 0, height = 0;
};

// Asked with the size a picture's header claims, what of it will be shown; a
// view of no pixels shows nothing.
using ChooseView = std::function<PictureView(int fullWidth, int fullHeight)>;

// Status codes of a failed decoding.
enum PictureError : int {
  kNotAPicture = 1,      // no decoder read the bytes
  kPictureTooLarge = 2,  // a decoder read a header whose size passes the limit
};

// 100 million pixels: a 10000 × 10000 picture, 400 MB decoded.
constexpr uint64_t kMaxPicturePixels = 100'000'000;

// Decodes `bytes` as PNG (libpng), else JPEG (libjpeg-turbo), else BMP, GIF or
// ICO (gdk-pixbuf; an animation gives its first frame, an icon file its largest
// image). A picture of more than `maxPixels` pixels, or of no pixels, fails
// without being decoded: kPictureTooLarge for the former, kNotAPicture for the
// latter and for bytes that no decoder reads (the message says what each
// decoder found).
//
// `view` (none: all of it, at its own pixels) chooses what will be shown once
// the header is read. What lies outside that part is not kept, and rows below
// it are not decoded (so damage there goes unseen); what is kept is no larger
// than the view's size: PNG, BMP, GIF and ICO give it at exactly that size,
// each pixel the average of those it stands for (PNG row by row, never holding
// more than a few rows of the full picture); JPEG gives the smallest scale of
// eighths that covers it. A view that shows nothing gives a picture of no
// pixels, its header read and checked.
Result<Picture> decodePicture(std::span<const uint8_t> bytes, uint64_t maxPixels = kMaxPicturePixels,
                              const ChooseView& view = {});

// An opaque picture as a baseline colour JPEG (libjpeg-turbo) of that quality (1 to 100).
Result<std::vector<uint8_t>> encodeJpeg(const Picture& picture, int quality);

}  // namespace tulka::picture
