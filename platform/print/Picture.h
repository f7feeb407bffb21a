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
#include <span>
#include <vector>

#include "platform/Status.h"

namespace tulka::print {

// A decoded picture in Cairo's ARGB32 layout: one 32-bit value a pixel in
// native byte order, alpha in the top byte, colours premultiplied by alpha,
// rows from the top, `width` pixels a row (the stride is width × 4 bytes).
struct Picture {
  int width = 0;
  int height = 0;
  // The size the picture's header claims; a decoder asked to fit a smaller
  // size may have decoded fewer pixels (0: the same as width and height).
  int fullWidth = 0;
  int fullHeight = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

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
// `fitWidth` × `fitHeight` (0: none) is the most that will be shown of it: a
// decoder that can scale while decoding (JPEG, by eighths) decodes no larger
// than needed for that size.
Result<Picture> decodePicture(std::span<const uint8_t> bytes, uint64_t maxPixels = kMaxPicturePixels,
                              int fitWidth = 0, int fitHeight = 0);

// An opaque picture as a baseline colour JPEG (libjpeg-turbo) of that quality (1 to 100).
Result<std::vector<uint8_t>> encodeJpeg(const Picture& picture, int quality);

}  // namespace tulka::print
