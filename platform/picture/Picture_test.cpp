/*
 * Runs decodePicture on encoded pictures built in memory: small ones of several formats, ones
 * whose headers claim a false size, ones cut short, and ones shown only in part or reduced. PNG
 * and JPEG fixtures are written through libpng and libjpeg, while BMP, GIF and ICO ones are laid
 * out byte by byte. The helpers that falsify or cut a fixture patch it at fixed byte offsets or at
 * a marker they search for, so a change to a builder's layout has to be carried into those
 * offsets. Colours go in as straight ARGB and are compared with the premultiplied pixels that come
 * out.
 */
#include "platform/picture/Picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <jpeglib.h>

using namespace tulka::picture;
using tulka::Result;

namespace {

using Bytes = std::vector<uint8_t>;

// Straight-alpha colours the fixtures are made of, 0xAARRGGBB.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
constexpr uint32_t kHalfRed = 0x80FF0000;  // premultiplied: 0x80800000

// Writes through libpng's simplified API in two calls: the first, with no buffer, only reports the
// size needed, and the second fills a buffer of that size. `argb` must hold w × h values, rows
// from the top, since the writer reads that many packed pixels.
Bytes png(int w, int h, const std::vector<uint32_t>& argb) {
  Bytes rgba;
  for (uint32_t p : argb) {
    // PNG_FORMAT_RGBA means bytes in the order R, G, B, A whatever the machine's byte order, so
    // the value is taken apart by shifts: 0x80FF0000 becomes FF 00 00 80.
    rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
  }
  png_image image;
  // The simplified API wants the structure zeroed and its version set before the first call; the
  // leftover fields then mean no colour map, no flags and no earlier error.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  return out;
}

// A PNG as libpng writes it from rows of raw samples (big-endian for 16
// bits), of any colour type, optionally interlaced (Adam7).
struct PngContent {
  int width, height;
  int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  // Bits a sample, not a pixel. Below 8, several pixels share a byte with the leftmost in the
  // highest bits, so at 2 bits 0b00011011 is the four pixels 0, 1, 2, 3.
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette = {};
  // May be shorter than the palette: entries it doesn't reach are opaque.
  std::vector<uint8_t> paletteAlpha = {};  // tRNS of a palette
  Bytes samples = {};                      // the rows, one after another
};

// Uses libpng's full write interface, because the simplified one used by png() offers no choice of
// interlacing, packed bit depths or a palette with its own tRNS. The samples are passed on as they
// are, so they must already be in the file's form for the colour type and depth.
Bytes pngOf(const PngContent& content) {
  png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(w);
  Bytes out;
  png_set_write_fn(
      w, &out,
      [](png_structp p, png_bytep data, size_t n) {
        // The pointer handed to png_set_write_fn comes back here; libpng calls this many times,
        // and each piece is appended to the one before.
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(w, info, content.width, content.height, content.bitDepth, content.colourType,
               content.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes the chunks that
  // come ahead of the pixel data.
  if (!content.palette.empty()) png_set_PLTE(w, info, content.palette.data(), int(content.palette.size()));
  if (!content.paletteAlpha.empty())
    png_set_tRNS(w, info, content.paletteAlpha.data(), int(content.paletteAlpha.size()), nullptr);
  png_write_info(w, info);
  // Rows are whole bytes: three pixels of 2 bits are 6 bits and take one byte, one pixel of 16-bit
  // RGBA takes 8 bytes.
  const size_t stride = png_get_rowbytes(w, info);
  // The row pointers below point straight into `samples`, so it must hold exactly `height` rows of
  // this stride.
  EXPECT_EQ(stride * content.height, content.samples.size());
  std::vector<png_bytep> rows;
  for (int y = 0; y < content.height; ++y) rows.push_back(const_cast<png_bytep>(&content.samples[stride * y]));
  // Hands over whole rows once; for an interlaced picture png_write_image goes over them in all
  // seven passes and picks each pass's pixels itself. Writing row by row would need that loop
  // here.
  png_write_image(w, rows.data());
  png_write_end(w, nullptr);
  png_destroy_write_struct(&w, &info);
  return out;
}

// Both flags false gives a baseline RGB-sourced JPEG. With `cmyk` the pixel function's value is
// read as 0xCCMMYYKK instead of ARGB.
struct JpegOptions {
  bool progressive = false;
  bool cmyk = false;
};

// A w × h JPEG (4:2:0) of pixel(x, y): straight ARGB, or a CMYK value stored
// the way Adobe's files store it (inverted).
Bytes jpegOf(int w, int h, const std::function<uint32_t(int, int)>& pixel, JpegOptions options = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager goes in before jpeg_create_compress, which may already report through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer, libjpeg allocates the output itself and grows it as needed. `mem`
  // and `size` are final only after jpeg_finish_compress, and the buffer is the caller's to free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = options.cmyk ? 4 : 3;
  c.in_color_space = options.cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality and progression adjust
  // what the defaults put in place and so come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (options.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row;
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and gives the y of the
  // row to build.
  while (c.next_scanline < c.image_height) {
    row.clear();
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixel(x, int(c.next_scanline));
      // The top byte is a sample only for CMYK, where it is the cyan. Inverted, 0xFF means no ink,
      // so 0xFF0000FF is no cyan, full magenta, full yellow and no black: red.
      if (options.cmyk) row.push_back(uint8_t(p >> 24));
      row.insert(row.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied out before the free, as the buffer came from libjpeg's own malloc.
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

// A w × h JPEG of one colour.
Bytes jpeg(int w, int h, uint32_t colour, JpegOptions options = {}) {
  return jpegOf(w, h, [colour](int, int) { return colour; }, options);
}

// Little-endian, as BMP, GIF and ICO store their numbers. The bytes must already exist: it
// overwrites and never grows `b`.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A 24-bit BMP, bottom-up unless `topDown`, rows padded to four bytes.
Bytes bmp(int w, int h, const std::vector<uint32_t>& argb, bool topDown = false) {
  // Rounds the row up to a multiple of four: a width of 3 is 9 bytes, stored as 12; a width of 16
  // is 48 and gets no padding.
  const int stride = (w * 3 + 3) & ~3;
  // 54 is the 14-byte file header and the 40-byte info header, so the pixels start right there;
  // the zero fill also supplies the padding and the header fields not set below.
  Bytes b(54 + size_t(stride) * h, 0);
  b[0] = 'B', b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, uint32_t(w));
  // A negative height is how the format says that the rows run from the top.
  put32(b, 22, uint32_t(topDown ? -h : h));
  put16(b, 26, 1);
  put16(b, 28, 24);
  for (int y = 0; y < h; ++y) {
    // Of two rows stored bottom-up, picture row 0 lands in file row 1.
    const int fileRow = topDown ? y : h - 1 - y;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = argb[size_t(y) * w + x];
      uint8_t* px = &b[54 + size_t(fileRow) * stride + x * 3];
      // The file keeps blue first; the alpha byte of `argb` is dropped, as 24 bits have no room
      // for it.
      px[0] = uint8_t(p), px[1] = uint8_t(p >> 8), px[2] = uint8_t(p >> 16);
    }
  }
  return b;
}

// A 2 × 1 GIF: a red pixel and a blue one. The LZW codes (3 bits each, least
// significant first) are clear (4), 0, 1, end (5): 0x44 0x0A.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,  // screen 2 × 1, 2 colours
                    0xFF, 0, 0, 0, 0, 0xFF,                                   // red, blue
                    0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,                          // image 2 × 1 at 0, 0
                    2, 2, 0x44, 0x0A, 0, 0x3B};

// A 2 × 1 GIF of two frames: red blue, then blue red (codes clear, 1, 0, end).
Bytes animatedGif() {
  // Leaves off the final 0x3B, the trailer that ends a GIF, so that a second image can follow; the
  // appended bytes bring a trailer of their own. The codes 4, 1, 0, 5 at three bits each, lowest
  // first, pack to 0x0C 0x0A.
  Bytes b(kGif.begin(), kGif.end() - 1);
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x0C, 0x0A, 0, 0x3B});
  return b;
}

// A square 32-bit image of an icon file, its pixels (straight ARGB) from the
// bottom row up.
struct IconImage {
  int size;
  std::vector<uint32_t> bottomUp;
};

// Lays out the 6-byte header, then a 16-byte directory entry for each image, then the images one
// after another. The directory is sized first, so each image's offset is simply the length of the
// file so far.
Bytes ico(const std::vector<IconImage>& images) {
  Bytes b(6 + 16 * images.size(), 0);
  put16(b, 2, 1);  // icon
  put16(b, 4, uint16_t(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const int n = images[i].size;
    // `at` is read before the resize below and so marks where this image begins. A mask row has
    // one bit a pixel rounded up to 32 bits: 4 bytes for any size from 1 to 32.
    const size_t entry = 6 + 16 * i, at = b.size(), maskRow = size_t((n + 31) / 32) * 4;
    b[entry] = uint8_t(n), b[entry + 1] = uint8_t(n);
    put16(b, entry + 4, 1);
    put16(b, entry + 6, 32);
    // Header, colour rows and mask rows together: for a size of 2 that is 40 + 16 + 8 = 64 bytes.
    put32(b, entry + 8, uint32_t(40 + 4 * n * n + maskRow * n));
    put32(b, entry + 12, uint32_t(at));
    b.resize(at + 40 + 4 * n * n + maskRow * n, 0);  // the mask rows all 0: opaque
    put32(b, at, 40);
    put32(b, at + 4, uint32_t(n));
    put32(b, at + 8, uint32_t(2 * n));  // the colour rows and the mask rows
    put16(b, at + 12, 1);
    put16(b, at + 14, 32);
    for (int k = 0; k < n * n; ++k) put32(b, at + 40 + 4 * k, images[i].bottomUp[k]);  // B G R A in the file
  }
  return b;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit from the lowest bit up, so that a
// patched header can be given a matching checksum.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero when it isn't, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Big-endian, as PNG stores its numbers; otherwise like put32.
void putBig32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The PNG with the size its header claims changed, the header's CRC kept valid.
Bytes pngClaiming(uint32_t w, uint32_t h) {
  Bytes b = png(1, 1, {kRed});
  putBig32(b, 16, w);
  putBig32(b, 20, h);
  // The header chunk's CRC covers its 4-byte type at offset 12 and its 13 bytes of data, 17 in
  // all, and is stored right after them at 29. With a stale CRC the file would be refused for the
  // checksum and the claimed size never tested.
  putBig32(b, 29, crc32(&b[12], 17));
  return b;
}

// Gives the offset of the 0xFF of the first such marker, or of the last one, and npos if there is
// none; callers look only for markers their fixture has. Inside scan data libjpeg writes a zero
// after every 0xFF, so compressed pixels can't pass for a marker.
size_t findMarker(const Bytes& b, uint8_t marker, bool last = false) {
  size_t found = std::string::npos;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == marker) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// The JPEG with the size its frame header claims changed.
Bytes jpegClaiming(uint16_t w, uint16_t h) {
  Bytes b = jpeg(8, 8, kRed);
  const size_t sof = findMarker(b, 0xC0);
  // After the two marker bytes come two of length and one of precision, so the height is at +5 and
  // the width at +7, both big-endian. 0xC0 is the baseline frame header; a progressive file has
  // another marker. There is no checksum to mend.
  b[sof + 5] = uint8_t(h >> 8), b[sof + 6] = uint8_t(h);
  b[sof + 7] = uint8_t(w >> 8), b[sof + 8] = uint8_t(w);
  return b;
}

// Signed on purpose: a negative height is a legal top-down picture, a negative width is not legal.
// The file still holds the data of 2 × 2 pixels whatever it claims.
Bytes bmpClaiming(int32_t w, int32_t h) {
  Bytes b = bmp(2, 2, {kRed, kRed, kRed, kRed});
  put32(b, 18, uint32_t(w));
  put32(b, 22, uint32_t(h));
  return b;
}

// Changes only the size of the screen; the frame inside keeps its own 2 × 1, which is stored
// separately at offsets 24 and 26.
Bytes gifClaiming(uint16_t w, uint16_t h) {
  Bytes b = kGif;
  put16(b, 6, w);
  put16(b, 8, h);
  return b;
}

// Only ever shortens: a `keep` beyond the end leaves the bytes as they are instead of padding them
// with zeros.
Bytes truncated(Bytes b, size_t keep) {
  b.resize(std::min(keep, b.size()));
  return b;
}

// Channels of a premultiplied native ARGB value, within `tolerance` of another.
bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    // Compared channel by channel, since the difference of two whole values would weigh a step in
    // alpha or red far above one in blue. A tolerance of 0 demands equality.
    if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

// All of a picture, shown at no more than w × h pixels.
ChooseView atMost(int w, int h) {
  return [w, h](int fullWidth, int fullHeight) { return PictureView{0, 0, fullWidth, fullHeight, w, h}; };
}

// Gives the same view whatever size the header claims, so a test can ask for a part that reaches
// past the picture, or, with an empty view, for nothing.
ChooseView only(PictureView view) {
  return [view](int, int) { return view; };
}

std::string hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", v);
  return s;
}

// Expected pixels are premultiplied: half-transparent red goes in as 0x80FF0000 and comes out as
// 0x80800000, and a fully transparent 0x00123456 loses its colour and comes out as 0. The ICO
// fixture lists its bottom row first, so its red and green are expected on top.
TEST(Picture, DecodesEachFormat) {
  struct Case {
    const char* what;
    Bytes bytes;
    int width, height;
    std::vector<uint32_t> pixels;  // premultiplied ARGB, rows from the top
    int tolerance;
  } cases[] = {
      {"PNG, alpha premultiplied", png(3, 2, {kRed, kGreen, kBlue, kWhite, kHalfRed, 0x00123456}), 3, 2,
       {kRed, kGreen, kBlue, kWhite, 0x80800000, 0}, 0},
      {"JPEG", jpeg(16, 8, 0xFF2040C0), 16, 8, std::vector<uint32_t>(128, 0xFF2040C0), 3},
      {"progressive JPEG", jpeg(16, 8, 0xFF2040C0, {.progressive = true}), 16, 8,
       std::vector<uint32_t>(128, 0xFF2040C0), 3},
      {"CMYK JPEG as Adobe stores it", jpeg(8, 8, 0xFF0000FF, {.cmyk = true}), 8, 8,
       std::vector<uint32_t>(64, kRed), 3},
      {"BMP, bottom-up with padded rows", bmp(3, 2, {kRed, kGreen, kBlue, kWhite, kRed, kGreen}), 3, 2,
       {kRed, kGreen, kBlue, kWhite, kRed, kGreen}, 0},
      {"BMP, top-down", bmp(3, 2, {kRed, kGreen, kBlue, kWhite, kRed, kGreen}, true), 3, 2,
       {kRed, kGreen, kBlue, kWhite, kRed, kGreen}, 0},
      {"GIF", kGif, 2, 1, {kRed, kBlue}, 0},
      {"animated GIF, its first frame", animatedGif(), 2, 1, {kRed, kBlue}, 0},
      {"ICO", ico({{2, {kBlue, 0x80FFFFFF, kRed, kGreen}}}), 2, 2, {kRed, kGreen, kBlue, 0x80808080}, 1},
      {"ICO of several images, its largest",
       ico({{1, {kRed}}, {3, std::vector<uint32_t>(9, kBlue)}, {2, std::vector<uint32_t>(4, kGreen)}}), 3, 3,
       std::vector<uint32_t>(9, kBlue), 0},
  };
  for (const Case& c : cases) {
    Result<Picture> r = decodePicture(c.bytes);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().message();
    EXPECT_EQ(r->width, c.width) << c.what;
    EXPECT_EQ(r->height, c.height) << c.what;
    // Stops the test on a wrong count, as the loop below indexes both lists by the expected
    // length.
    ASSERT_EQ(r->pixels.size(), c.pixels.size()) << c.what;
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      EXPECT_TRUE(near(r->pixels[i], c.pixels[i], c.tolerance))
          << c.what << ", pixel " << i << ": " << hex(r->pixels[i]) << " for " << hex(c.pixels[i]);
    }
  }

  // A JPEG cut in its scan data keeps its size and its first rows.
  const Bytes whole = jpeg(16, 512, kRed);
  // 0xDA starts the scan, so half of what follows it can be cut while the header stays whole. The
  // picture is tall and of one colour, so its first rows lie well before the cut and its last rows
  // well after it.
  const size_t scan = findMarker(whole, 0xDA);
  Result<Picture> cut = decodePicture(truncated(whole, scan + (whole.size() - scan) / 2));
  ASSERT_TRUE(cut.ok()) << cut.status().message();
  EXPECT_EQ(cut->width, 16);
  EXPECT_EQ(cut->height, 512);
  EXPECT_TRUE(near(cut->at(0, 0), kRed, 3)) << hex(cut->at(0, 0));
  EXPECT_TRUE(near(cut->at(15, 511), 0xFF808080, 3)) << hex(cut->at(15, 511));

  // A BMP cut after its first (bottom) row: the rows never read are zero
  // (black without alpha), not whatever memory held.
  cut = decodePicture(truncated(bmp(16, 16, std::vector<uint32_t>(256, kRed)), 54 + 48 + 10));
  ASSERT_TRUE(cut.ok()) << cut.status().message();
  for (int y = 0; y < 16; ++y) {
    // The cut leaves 54 header bytes, one whole row of 16 × 3 = 48 and 10 bytes of the next. Only
    // the whole row counts: it is the bottom one, y = 15, and the partial row stays black like
    // those above it.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(cut->at(x, y), y == 15 ? kRed : 0xFF000000) << x << ", " << y;
  }
}

// Each case pairs damaged or lying bytes with the error code expected and, where it matters which
// check stopped them, a piece of the message. The code separates a picture that is readable but
// too large from one that nothing reads.
TEST(Picture, RefusesWhatItCannotReadSafely) {
  Bytes manyScans = jpeg(8, 8, kRed, {.progressive = true});
  {
    // Repeating a scan is legal enough for the decoder to go on, scan after scan.
    const size_t sos = findMarker(manyScans, 0xDA, true), eoi = manyScans.size() - 2;
    // From the last scan's marker up to the two-byte end marker that closes the file: one complete
    // scan that can be repeated.
    const Bytes scan(manyScans.begin() + sos, manyScans.begin() + eoi);
    // Each copy goes in at the same offset, just before the end marker, so `eoi` stays valid as
    // the file grows and the marker stays last. 600 copies pass the limit of 500 with the file's
    // own scans not counted.
    for (int i = 0; i < 600; ++i) manyScans.insert(manyScans.begin() + eoi, scan.begin(), scan.end());
  }
  const Bytes goodPng = png(4, 4, std::vector<uint32_t>(16, kRed));
  struct Case {
    const char* what;
    Bytes bytes;
    int code;
    const char* inMessage;
  } cases[] = {
      {"no bytes", {}, kNotAPicture, ""},
      {"text", {'h', 'e', 'l', 'l', 'o'}, kNotAPicture, ""},
      {"a PNG signature only", truncated(goodPng, 8), kNotAPicture, ""},
      {"a PNG cut in its data", truncated(goodPng, goodPng.size() - 20), kNotAPicture, ""},
      {"a PNG with a broken header CRC", [&] { Bytes b = goodPng; b[20] ^= 1; return b; }(), kNotAPicture, ""},
      {"a PNG claiming 100000 × 100000", pngClaiming(100000, 100000), kPictureTooLarge, "100000×100000"},
      {"a PNG claiming 0 × 5", pngClaiming(0, 5), kNotAPicture, ""},
      {"a JPEG claiming 65000 × 65000", jpegClaiming(65000, 65000), kPictureTooLarge, "65000×65000"},
      {"a JPEG claiming no height", jpegClaiming(8, 0), kNotAPicture, ""},
      {"a JPEG of more than 500 scans", manyScans, kNotAPicture, "500 scans"},
      {"a JPEG cut in its header", truncated(jpeg(8, 8, kRed), 30), kNotAPicture, ""},
      {"a BMP claiming 100000 × 100000", bmpClaiming(100000, 100000), kPictureTooLarge, "100000×100000"},
      {"a BMP claiming a negative width", bmpClaiming(-2, 2), kNotAPicture, "negative width"},
      // gdk-pixbuf would make room for a row of 4 GB first.
      {"a BMP claiming a width of -50, top down", bmpClaiming(-50, -3), kNotAPicture, "negative width"},
      // Here it would make room for the 4 GB up to the pixel data, or for the info header.
      {"a BMP whose pixel data lies 4 GB on", [] { Bytes b = bmpClaiming(2, 2); put32(b, 10, 0xFFFFFFC9u); return b; }(),
       kNotAPicture, "more bytes than it has"},
      {"a BMP whose info header is 4 GB long", [] { Bytes b = bmpClaiming(2, 2); put32(b, 14, 0xFFFFFF00u); return b; }(),
       kNotAPicture, "more bytes than it has"},
      // And here for a palette of 2.3 GB.
      {"a BMP whose palette claims 3.8 billion colours",
       [] {
         Bytes b = bmpClaiming(2, 2);
         // Eight bits a pixel makes the picture use a palette, so that the colour count set next
         // at offset 46 matters.
         put16(b, 28, 8);
         // 0xE1FFFFFF is 3,791,650,815 colours; at four bytes each, that is 2,281,701,372 when
         // kept to 32 bits, the 2.3 GB above.
         put32(b, 46, 0xE1FFFFFFu);
         return b;
       }(),
       kNotAPicture, "more bytes than it has"},
      {"a BMP claiming no width", bmpClaiming(0, 2), kNotAPicture, ""},
      {"a BMP cut in its header", truncated(bmp(4, 4, std::vector<uint32_t>(16, kRed)), 40), kNotAPicture, ""},
      {"a GIF claiming 65535 × 65535", gifClaiming(65535, 65535), kPictureTooLarge, "65535×65535"},
      {"a GIF claiming no size", gifClaiming(0, 0), kNotAPicture, ""},
      {"a GIF frame claiming 16000 × 16000 on a small screen",
       [] {
         Bytes b = kGif;
         // Offsets 24 and 26 are the frame's width and height; the screen stays 2 × 1. 16000 ×
         // 16000 is 256 million pixels, over the default limit of 100 million, so the frame has to
         // be checked as well as the screen.
         put16(b, 24, 16000);
         put16(b, 26, 16000);
         return b;
       }(),
       kPictureTooLarge, "16000×16000"},
      {"a GIF cut in its image", truncated(kGif, 25), kNotAPicture, ""},
      {"an ICO header only", truncated(ico({{2, std::vector<uint32_t>(4, kRed)}}), 6), kNotAPicture, ""},
      {"a TIFF, which no decoder here reads", {'I', 'I', 42, 0, 8, 0, 0, 0}, kNotAPicture, ""},
  };
  for (const Case& c : cases) {
    Result<Picture> r = decodePicture(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.status().code(), c.code) << c.what << ": " << r.status().message();
    // An empty `inMessage` is found in any string, so those cases check the code alone.
    EXPECT_NE(r.status().message().find(c.inMessage), std::string::npos) << c.what << ": " << r.status().message();
  }
  // What every decoder said.
  const std::string said = decodePicture(Bytes{'h', 'i'}).status().message();
  EXPECT_NE(said.find("PNG: "), std::string::npos) << said;
  EXPECT_NE(said.find("JPEG: "), std::string::npos) << said;
  EXPECT_NE(said.find("BMP/GIF/ICO: "), std::string::npos) << said;
}

// Checks the edge itself: 16 pixels pass a limit of 16 and fail one of 15, so the limit is the
// largest count allowed.
TEST(Picture, HoldsToThePixelLimitOfEachDecoder) {
  struct Case {
    const char* what;
    Bytes bytes;  // 16 pixels each
  } cases[] = {
      {"PNG", png(4, 4, std::vector<uint32_t>(16, kRed))},
      {"JPEG", jpeg(4, 4, kRed)},
      {"BMP", bmp(4, 4, std::vector<uint32_t>(16, kRed))},
      {"GIF", [] {
         Bytes b = kGif;  // 2 × 1 as 8 × 2 says: the image stays where it is
         // A screen of 8 × 2 is 16 pixels although the frame covers only two of them, so it is the
         // screen that meets the limit here.
         put16(b, 6, 8);
         put16(b, 8, 2);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(decodePicture(c.bytes, 16).ok()) << c.what << ": " << decodePicture(c.bytes, 16).status().message();
    Result<Picture> r = decodePicture(c.bytes, 15);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.status().code(), kPictureTooLarge) << c.what << ": " << r.status().message();
  }
}

}  // namespace

// The scale is the smallest number of eighths that covers the view in both directions. For 3000 ×
// 100 the width needs 0.3 of 10000: two eighths give 2500, too few, so three eighths give 3750 ×
// 2250, though the height alone would do with one.
TEST(Picture, AJpegDecodesNoLargerThanItIsShown) {
  struct Case {
    int fitWidth, fitHeight;
    int width, height;  // decoded
  } cases[] = {
      {0, 0, 10000, 6000},      // no fit: all of it
      {100, 100, 1250, 750},    // an eighth is the least
      {3000, 100, 3750, 2250},  // the wider need decides
      {20000, 20000, 10000, 6000},
  };
  for (const auto& c : cases) {
    // Only the header is changed to 10000 × 6000; the scan data is still that of 8 × 8 pixels.
    // Decoding succeeds because a JPEG short of data is filled, which keeps the fixture tiny. Its
    // 60 million pixels are under the limit.
    auto p = decodePicture(jpegClaiming(10000, 6000), kMaxPicturePixels, atMost(c.fitWidth, c.fitHeight));
    ASSERT_TRUE(p.ok()) << p.status().message();
    EXPECT_EQ(std::pair(p->width, p->height), std::pair(c.width, c.height)) << c.fitWidth;
    EXPECT_EQ(std::pair(p->fullWidth, p->fullHeight), std::pair(10000, 6000));
    EXPECT_EQ(p->pixels.size(), size_t(c.width) * c.height);
  }
}

TEST(Picture, OtherFormatsKeepNoMoreThanIsShown) {
  // Left half red, right half a red and white mix; two rows alike.
  const Bytes picture = bmp(4, 2, {kRed, kRed, kRed, kWhite, kRed, kRed, kRed, kWhite}, true);
  auto whole = decodePicture(picture);
  ASSERT_TRUE(whole.ok()) << whole.status().message();
  EXPECT_EQ(std::pair(whole->width, whole->fullWidth), std::pair(4, 4));
  auto shown = decodePicture(picture, kMaxPicturePixels, atMost(2, 1));
  ASSERT_TRUE(shown.ok()) << shown.status().message();
  EXPECT_EQ(std::pair(shown->width, shown->height), std::pair(2, 1));
  EXPECT_EQ(std::pair(shown->fullWidth, shown->fullHeight), std::pair(4, 2));
  // Each pixel stands for a block of 2 × 2. The right one averages two red and two white pixels:
  // green and blue are 2 × 255 / 4 = 127.5, rounded up to 0x80.
  EXPECT_EQ(shown->pixels, (std::vector<uint32_t>{kRed, 0xFFFF8080}));
}

// Averages round to nearest, halves up: red, green, blue and white in one pixel give 510 / 4 =
// 127.5, so 0x80 in each colour, and half red beside full red gives (128 + 255) / 2 = 191.5, so
// 0xC0. Alpha is averaged after premultiplying, so a transparent neighbour weakens a colour
// without tinting it.
TEST(Picture, APngIsAveragedDownAsItIsRead) {
  const uint32_t R = kRed, G = kGreen, B = kBlue, W = kWhite, T = 0x00000000;
  // Quadrants of 2 × 2: red, green / blue, white.
  const std::vector<uint32_t> quadrants = {R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W};
  struct Case {
    const char* what;
    Bytes bytes;
    PictureView view;
    int width, height;
    std::vector<uint32_t> pixels;  // premultiplied
  } cases[] = {
      {"quadrants, each a pixel", png(4, 4, quadrants), {0, 0, 4, 4, 2, 2}, 2, 2, {R, G, B, W}},
      {"all of them in one pixel", png(4, 4, quadrants), {0, 0, 4, 4, 1, 1}, 1, 1, {0xFF808080}},
      {"an odd width: blocks of two and one", png(3, 1, {R, B, B}), {0, 0, 3, 1, 2, 1}, 2, 1, {0xFF800080, B}},
      {"an odd height and width: blocks of 2 × 1, 1 × 1, 2 × 2, 1 × 2",
       png(3, 3, {R, R, B, G, G, W, G, G, W}), {0, 0, 3, 3, 2, 2}, 2, 2, {R, B, G, W}},
      {"alpha, averaged premultiplied", png(2, 1, {R, T}), {0, 0, 2, 1, 1, 1}, 1, 1, {0x80800000}},
      {"half alpha beside full", png(2, 1, {kHalfRed, R}), {0, 0, 2, 1, 1, 1}, 1, 1, {0xC0C00000}},
      {"a part of the picture, at its own pixels", png(4, 4, quadrants), {1, 2, 3, 4}, 2, 2, {B, W, B, W}},
      {"a part reaching past the picture is cut to it", png(4, 4, quadrants), {2, -5, 9, 2, 1, 1}, 1, 1, {G}},
      {"a size larger than the part is the part's", png(4, 4, quadrants), {0, 0, 2, 2, 50, 50}, 2, 2, {R, R, R, R}},
  };
  for (const Case& c : cases) {
    Result<Picture> r = decodePicture(c.bytes, kMaxPicturePixels, only(c.view));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().message();
    EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.width, c.height)) << c.what;
    ASSERT_EQ(r->pixels.size(), c.pixels.size()) << c.what;
    for (size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(hex(r->pixels[i]), hex(c.pixels[i])) << c.what << ", pixel " << i;
  }

  // Where the pixels lie in the whole picture.
  Result<Picture> part = decodePicture(png(4, 4, quadrants), kMaxPicturePixels, only({1, 2, 3, 4, 1, 1}));
  ASSERT_TRUE(part.ok());
  // The four edges are in the full picture's pixels and don't shrink with the result: one decoded
  // pixel here stands for columns 1 to 3 and rows 2 to 4.
  EXPECT_EQ(std::tuple(part->fullWidth, part->fullHeight, part->left, part->top, part->right, part->bottom),
            std::tuple(4, 4, 1.0, 2.0, 3.0, 4.0));
  // Nothing shown: the header is read and checked, nothing is decoded.
  Result<Picture> none = decodePicture(png(4, 4, quadrants), kMaxPicturePixels, only({}));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(std::tuple(none->width, none->fullWidth, none->pixels.size()), std::tuple(0, 4, size_t(0)));
  // The pixel limit holds even when nothing will be shown, as the header is checked before the
  // view can make decoding needless.
  EXPECT_EQ(decodePicture(pngClaiming(100000, 100000), kMaxPicturePixels, only({})).status().code(),
            kPictureTooLarge);
  // Rows below the part are never read: a file cut there still gives it.
  // (Noise, so that half the file holds about half the rows; libpng reads
  // its data 8 KB at a time.)
  std::vector<uint32_t> noise(64 * 512);
  uint32_t seed = 1;
  // Steps a linear congruential generator and keeps its upper 24 bits as the colour, because the
  // low bits of such a generator repeat after short cycles and would compress. The alpha is forced
  // to opaque, so premultiplying changes nothing and the noise can be compared directly.
  for (uint32_t& p : noise) p = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  const Bytes tall = png(64, 512, noise);
  // The control: without a view the same cut file fails, so the success below comes from stopping
  // after the rows needed.
  EXPECT_FALSE(decodePicture(truncated(tall, tall.size() / 2)).ok());
  Result<Picture> top = decodePicture(truncated(tall, tall.size() / 2), kMaxPicturePixels, only({0, 0, 64, 2}));
  ASSERT_TRUE(top.ok()) << top.status().message();
  // Two rows of 64 pixels are the first 128 values of the noise.
  EXPECT_EQ(top->pixels, std::vector<uint32_t>(noise.begin(), noise.begin() + 128));
}

// Samples of fewer than 8 bits are stretched to the full range, so 2-bit grey 1 becomes 0x55, and
// 16-bit ones are rounded instead of cut: 0x00FF is 255 / 257, nearly 1, and comes out as 0x01
// where dropping the low byte would give 0. Grey becomes three equal colours and palette entries
// are looked up.
TEST(Picture, EveryKindOfPngComesOutPremultipliedArgb) {
  // PNG stores 16-bit samples high byte first, whatever the machine does.
  auto be16 = [](std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    return b;
  };
  // The third entry has three different channels, so a swap of red, green and blue would show; the
  // transparency list used with it covers only the first two entries, and the third has to stay
  // opaque.
  const std::vector<png_color> palette = {{0xFF, 0, 0}, {0, 0, 0xFF}, {0x10, 0x20, 0x30}};
  struct Case {
    const char* what;
    PngContent content;
    std::vector<uint32_t> pixels;  // premultiplied, at full size
  } cases[] = {
      {"8-bit grey", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {0x00, 0x40, 0xFF}},
       {0xFF000000, 0xFF404040, 0xFFFFFFFF}},
      {"2-bit grey", {4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {}, {}, {0b00011011}},
       {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      {"grey and alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {0xFF, 0x80, 0x40, 0x00}},
       {0x80808080, 0}},
      {"16-bit RGB, rounded to 8 bits", {2, 1, PNG_COLOR_TYPE_RGB, 16, false, {}, {}, be16({0x1234, 0x8080, 0xFFFF, 0, 0x00FF, 0xFE80})},
       {0xFF1280FF, 0xFF0001FE}},
      {"16-bit RGBA", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {}, {}, be16({0xFFFF, 0, 0, 0x8080})},
       {0x80800000}},
      {"16-bit grey", {1, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, be16({0x8080})}, {0xFF808080}},
      {"a palette, 2 bits", {3, 1, PNG_COLOR_TYPE_PALETTE, 2, false, palette, {}, {0b00011000}},
       {kRed, kBlue, 0xFF102030}},
      {"a palette with transparency", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, palette, {0x80, 0x00}, {0, 1, 2}},
       {0x80800000, 0, 0xFF102030}},
  };
  for (const Case& c : cases) {
    Result<Picture> r = decodePicture(pngOf(c.content));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().message();
    ASSERT_EQ(r->pixels.size(), c.pixels.size()) << c.what;
    for (size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(hex(r->pixels[i]), hex(c.pixels[i])) << c.what << ", pixel " << i;
  }
}

// Decodes the same samples from a plain and from an Adam7 file and wants identical pixels, at full
// size, reduced, and for a part. The plain file serves as the reference, so no expected pixels
// need writing out.
TEST(Picture, AnInterlacedPngDecodesAsThePlainOne) {
  // Every pixel different, so that a pixel from the wrong pass shows.
  auto pattern = [](int w, int h) {
    std::vector<uint32_t> argb;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) argb.push_back(0xFF000000u | uint32_t(x * 13) << 16 | uint32_t(y * 7) << 8 | 0x40);
    return argb;
  };
  auto rgb = [](const std::vector<uint32_t>& argb) {
    Bytes b;
    for (uint32_t p : argb) b.insert(b.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    return b;
  };
  struct Case {
    int w, h;
    PictureView view;
  } cases[] = {
      {1, 1, {}},  {1, 9, {}},   {9, 1, {}},  {3, 2, {}},  {17, 13, {}},  // passes left empty by narrow pictures
      {17, 13, {0, 0, 17, 13, 5, 4}},                                      // reduced
      {17, 13, {3, 5, 16, 12}},                                            // a part
      {17, 13, {3, 5, 16, 12, 2, 3}},                                      // a part, reduced
  };
  for (const Case& c : cases) {
    const Bytes samples = rgb(pattern(c.w, c.h));
    const Bytes plain = pngOf({c.w, c.h, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, samples});
    const Bytes adam7 = pngOf({c.w, c.h, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, samples});
    // A case without a view has `right` at 0 and must pass an empty function, which means the
    // whole picture; an empty PictureView passed on would mean nothing at all.
    const ChooseView view = c.view.right > 0 ? only(c.view) : ChooseView();
    Result<Picture> a = decodePicture(plain, kMaxPicturePixels, view), b = decodePicture(adam7, kMaxPicturePixels, view);
    ASSERT_TRUE(a.ok() && b.ok()) << c.w << " × " << c.h << ": " << b.status().message();
    EXPECT_EQ(std::pair(a->width, a->height), std::pair(b->width, b->height)) << c.w << " × " << c.h;
    EXPECT_EQ(a->pixels, b->pixels) << c.w << " × " << c.h << " in " << c.view.width << " × " << c.view.height;
  }
  // Damage in a later pass is found.
  const Bytes adam7 = pngOf({17, 13, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, rgb(pattern(17, 13))});
  // The 30 bytes cut are the 12 of the end chunk and the tail of the image data, which belongs to
  // the last pass, so the earlier passes still read well and the error has to come from the end.
  EXPECT_EQ(decodePicture(truncated(adam7, adam7.size() - 30)).status().code(), kNotAPicture);
}

// The decoded part may be larger than the one asked for. For columns 200 to 230, the left edge
// goes back to the block start at 192 and one block more, to 176, and the right edge goes on by 16
// to 246, while the rows are exactly 70 to 120. Reduced, the spare block shrinks too: 144 columns
// at an eighth are 18.
TEST(Picture, AJpegDecodesOnlyThePartShown) {
  // Red, green / blue, white.
  const Bytes quadrants =
      jpegOf(256, 128, [](int x, int y) { return y < 64 ? (x < 128 ? kRed : kGreen) : (x < 128 ? kBlue : kWhite); });
  struct Case {
    const char* what;
    PictureView view;
    int width, height;                  // decoded
    double left, top, right, bottom;    // where they lie in the whole
    uint32_t colour;                    // of the part asked for
  } cases[] = {
      // Columns start where the decoder's blocks (16 × 16 pixels here) start,
      // a block to spare on either side.
      {"the green quadrant, cropped and skipped to", {128, 0, 256, 64}, 144, 64, 112, 0, 256, 64, kGreen},
      {"a part of the white one", {200, 70, 230, 120}, 70, 50, 176, 70, 246, 120, kWhite},
      {"the blue one at an eighth", {0, 64, 128, 128, 16, 8}, 18, 8, 0, 64, 144, 128, kBlue},
      {"the blue one at a quarter", {0, 64, 128, 128, 32, 10}, 36, 16, 0, 64, 144, 128, kBlue},
  };
  for (const Case& c : cases) {
    Result<Picture> r = decodePicture(quadrants, kMaxPicturePixels, only(c.view));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().message();
    EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.width, c.height)) << c.what;
    EXPECT_EQ(std::tuple(r->left, r->top, r->right, r->bottom), std::tuple(c.left, c.top, c.right, c.bottom)) << c.what;
    EXPECT_EQ(std::pair(r->fullWidth, r->fullHeight), std::pair(256, 128)) << c.what;
    // The part asked for, away from the quadrants' edges, where the decoder
    // blurs colours.
    const double kx = r->width / (r->right - r->left), ky = r->height / (r->bottom - r->top);
    // Two decoded pixels are left out on each side: the blue quadrant at an eighth is compared in
    // columns 2 to 13 and rows 2 to 5.
    for (int y = int((c.view.top - r->top) * ky) + 2; y < int((c.view.bottom - r->top) * ky) - 2; ++y)
      for (int x = int((c.view.left - r->left) * kx) + 2; x < int((c.view.right - r->left) * kx) - 2; ++x)
        ASSERT_TRUE(near(r->at(x, y), c.colour, 8)) << c.what << " at " << x << ", " << y << ": " << hex(r->at(x, y));
  }
  // Cropped, the colours are those of the whole picture decoded, to the
  // part's edges (where the decoder would smooth colours as at the picture's
  // own edges, were there no block to spare).
  const Bytes photo = jpegOf(300, 100, [](int x, int y) {
    // Red rises with x, blue with y, and green jumps with their product, so a crop that is off by
    // a row or column gives other values. Red and blue stay below 256 at this size; green is
    // wrapped to fit.
    return 0xFF000000u | uint32_t(x * 255 / 300) << 16 | uint32_t((x * y) % 256) << 8 | uint32_t(y * 2);
  });
  Result<Picture> whole = decodePicture(photo);
  ASSERT_TRUE(whole.ok());
  // These views set no size, so they decode at full scale, where a decoded pixel is a picture
  // pixel and the edges are whole numbers that can be subtracted from x and y. They start and end
  // off block boundaries, and the last is a single row of five pixels.
  for (PictureView v : {PictureView{5, 0, 41, 50}, PictureView{74, 13, 185, 63}, PictureView{111, 50, 296, 100},
                        PictureView{148, 13, 153, 14}}) {
    Result<Picture> part = decodePicture(photo, kMaxPicturePixels, only(v));
    ASSERT_TRUE(part.ok());
    for (int y = v.top; y < v.bottom; ++y)
      for (int x = v.left; x < v.right; ++x)
        ASSERT_EQ(hex(part->at(x - int(part->left), y - int(part->top))), hex(whole->at(x, y)))
            << v.left << "-" << v.right << " at " << x << ", " << y;
  }
  // Nothing shown: nothing decoded.
  Result<Picture> none = decodePicture(quadrants, kMaxPicturePixels, only({}));
  ASSERT_TRUE(none.ok());
  // The full width is still reported, as it comes from the header, which is read before the view
  // is asked.
  EXPECT_EQ(std::tuple(none->width, none->fullWidth, none->pixels.size()), std::tuple(0, 256, size_t(0)));
}
