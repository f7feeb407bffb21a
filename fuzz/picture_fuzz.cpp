// Any bytes through the picture decoders (PNG, JPEG, then BMP, GIF and ICO):
// a picture comes out whole, within the pixel limit, or the decoding fails
// with one of its codes. The limit is lower than the real one so that a run
// is not spent filling large pictures. Pixels are premultiplied by alpha.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/print/Picture.h"

namespace {

constexpr uint64_t kLimit = 1 << 22;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto picture = tulka::print::decodePicture(std::span<const uint8_t>(data, size), kLimit);
  if (!picture) {
    int code = picture.status().code();
    Check(code == tulka::print::kNotAPicture || code == tulka::print::kPictureTooLarge, "a failure without its code");
    return 0;
  }
  Check(picture->width > 0 && picture->height > 0, "a picture without pixels");
  uint64_t pixels = uint64_t(picture->width) * uint64_t(picture->height);
  Check(pixels <= kLimit, "a picture over the limit");
  Check(picture->pixels.size() == pixels, "a picture whose pixels do not fill it");
  // Premultiplied: no colour above its alpha.
  for (uint32_t p : picture->pixels) {
    uint32_t a = p >> 24;
    Check(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a, "a colour above its alpha");
  }
  return 0;
}
