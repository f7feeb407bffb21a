// Any bytes through the picture decoders (PNG, JPEG, then BMP, GIF and ICO):
// a picture comes out within the pixel limit, or the decoding fails with one
// of its codes. The limit is lower than the real one so that a run is not
// spent filling large pictures. Pixels are premultiplied by alpha.
//
// The length of the input chooses what is asked for, so that every input is
// tried one way and mutations reach them all: all of it, all of it at a third
// of its size, its middle third, or nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/picture/Picture.h"

namespace {

constexpr uint64_t kLimit = 1 << 22;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int way = int(size % 4);
  tulka::picture::PictureView asked;
  tulka::picture::ChooseView view;
  if (way > 0) {
    view = [&](int w, int h) {
      Check(w > 0 && h > 0 && uint64_t(w) * uint64_t(h) <= kLimit, "a view asked for a size past the limit");
      if (way == 1) asked = {0, 0, w, h, (w + 2) / 3, (h + 2) / 3};
      if (way == 2) asked = {w / 3, h / 3, w - w / 3, h - h / 3};
      if (way == 3) asked = {};
      return asked;
    };
  }
  auto picture = tulka::picture::decodePicture(std::span<const uint8_t>(data, size), kLimit, view);
  if (!picture) {
    int code = picture.status().code();
    Check(code == tulka::picture::kNotAPicture || code == tulka::picture::kPictureTooLarge, "a failure without its code");
    return 0;
  }
  const int fullWidth = picture->fullWidth, fullHeight = picture->fullHeight;
  Check(fullWidth > 0 && fullHeight > 0, "a picture without its size");
  uint64_t pixels = uint64_t(picture->width) * uint64_t(picture->height);
  Check(picture->pixels.size() == pixels, "a picture whose pixels do not fill it");
  if (way == 3) {
    Check(pixels == 0, "pixels of a picture asked for nothing");
    return 0;
  }
  Check(picture->width > 0 && picture->height > 0, "a picture without pixels");
  Check(picture->width <= fullWidth && picture->height <= fullHeight, "more pixels than the picture has");
  if (way == 0) {
    Check(picture->width == fullWidth && picture->height == fullHeight, "a whole picture decoded smaller");
  }
  // What the pixels stand for lies inside the picture, and covers what was asked.
  const double right = picture->right > 0 ? picture->right : fullWidth;
  const double bottom = picture->bottom > 0 ? picture->bottom : fullHeight;
  Check(0 <= picture->left && picture->left < right && right <= fullWidth, "a part outside the picture");
  Check(0 <= picture->top && picture->top < bottom && bottom <= fullHeight, "a part outside the picture");
  if (way > 0) {
    Check(picture->left <= asked.left && picture->top <= asked.top && right >= asked.right && bottom >= asked.bottom,
          "less than was asked for");
  }
  // Premultiplied: no colour above its alpha.
  for (uint32_t p : picture->pixels) {
    uint32_t a = p >> 24;
    Check(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a, "a colour above its alpha");
  }
  return 0;
}
