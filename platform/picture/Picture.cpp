#include "platform/picture/Picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tulka::picture {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// What of a picture will be shown, within its bounds; its size is at least a
// pixel and at most the part's own pixels (all zero: nothing).
struct Shown {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width = 0, height = 0;
  bool none() const { return width == 0; }
};

Shown shownOf(const ChooseView& choose, int fullWidth, int fullHeight) {
  if (!choose) return {0, 0, fullWidth, fullHeight, fullWidth, fullHeight};
  const PictureView v = choose(fullWidth, fullHeight);
  Shown s{std::clamp(v.left, 0, fullWidth), std::clamp(v.top, 0, fullHeight), std::clamp(v.right, 0, fullWidth),
          std::clamp(v.bottom, 0, fullHeight)};
  if (s.left >= s.right || s.top >= s.bottom) return {};
  s.width = v.width > 0 ? std::min(v.width, s.right - s.left) : s.right - s.left;
  s.height = v.height > 0 ? std::min(v.height, s.bottom - s.top) : s.bottom - s.top;
  return s;
}

// More scans than any encoder writes; a hostile progressive JPEG can otherwise
// keep the decoder busy for minutes (libjpeg-turbo's advice on untrusted input).
constexpr int kMaxJpegScans = 500;

Status tooLarge(uint64_t width, uint64_t height, uint64_t maxPixels) {
  return Status::error("图片过大（" + std::to_string(width) + "×" + std::to_string(height) + "像素），超过上限" +
                           std::to_string(maxPixels) + "像素",
                       kPictureTooLarge);
}

// Checks the size a header claims.
Status checkSize(uint64_t width, uint64_t height, uint64_t maxPixels) {
  if (width == 0 || height == 0) return Status::error("the picture has no pixels", kNotAPicture);
  if (width > INT32_MAX / 4 || height > INT32_MAX || width * height > maxPixels) {
    return tooLarge(width, height, maxPixels);
  }
  return {};
}

// Makes room for width × height pixels (within a size already checked).
Status makeRoom(Picture& picture, uint64_t width, uint64_t height) {
  try {
    picture.pixels.resize(width * height);
  } catch (const std::bad_alloc&) {
    return Status::error("out of memory for a picture of " + std::to_string(width * height) + " pixels",
                         kPictureTooLarge);
  }
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  return {};
}

// Averages the rows of a picture, handed over top to bottom in straight
// alpha, into the shown part at the shown size, premultiplied as Cairo works:
// each pixel is the mean of the block of whole pixels it stands for (blocks
// differ by a pixel where the sizes do not divide, placed as the page places
// them when it reduces a picture). It holds one row of sums.
class Reducer {
 public:
  Status start(Picture& picture, const Shown& shown, int fullWidth, int fullHeight) {
    if (Status s = makeRoom(picture, uint64_t(shown.width), uint64_t(shown.height)); !s) return s;
    picture.fullWidth = fullWidth;
    picture.fullHeight = fullHeight;
    picture.left = shown.left, picture.top = shown.top, picture.right = shown.right, picture.bottom = shown.bottom;
    picture_ = &picture;
    shown_ = shown;
    const int span = shown.right - shown.left;
    ownPixels_ = shown.width == span && shown.height == shown.bottom - shown.top;
    if (ownPixels_) return {};
    columnOf_.resize(size_t(span));
    columnSize_.assign(size_t(shown.width), 0);
    for (int x = 0; x < span; ++x) {
      columnOf_[size_t(x)] = uint32_t(int64_t(x) * shown.width / span);
      ++columnSize_[columnOf_[size_t(x)]];
    }
    sums_.assign(size_t(shown.width) * 4, 0);
    row_ = 0;
    rowEnd_ = shown.top + blockEnd(0, shown.bottom - shown.top, shown.height);
    rowsIn_ = 0;
    return {};
  }

  // Row y of the full picture, `channels` (3 or 4) bytes a pixel: R G B (A).
  void add(int y, const uint8_t* pixels, int channels) {
    if (y < shown_.top || y >= shown_.bottom) return;
    const uint8_t* p = pixels + size_t(shown_.left) * channels;
    if (ownPixels_) {  // each pixel a block of its own, as most pictures are shown
      uint32_t* out = &picture_->pixels[size_t(y - shown_.top) * size_t(shown_.width)];
      for (int x = 0; x < shown_.width; ++x, p += channels) {
        const uint32_t a = channels == 4 ? p[3] : 255;
        auto scale = [a](uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
        out[x] = a << 24 | scale(p[0]) << 16 | scale(p[1]) << 8 | scale(p[2]);
      }
      return;
    }
    for (uint32_t column : columnOf_) {
      uint64_t* sum = &sums_[size_t(column) * 4];
      const uint32_t a = channels == 4 ? p[3] : 255;
      sum[0] += a;
      if (a == 255) {
        sum[1] += p[0], sum[2] += p[1], sum[3] += p[2];
      } else {
        sum[1] += (p[0] * a + 127) / 255, sum[2] += (p[1] * a + 127) / 255, sum[3] += (p[2] * a + 127) / 255;
      }
      p += channels;
    }
    ++rowsIn_;
    if (y + 1 < rowEnd_) return;
    uint32_t* out = &picture_->pixels[size_t(row_) * size_t(shown_.width)];
    for (int x = 0; x < shown_.width; ++x) {
      const uint64_t n = uint64_t(rowsIn_) * columnSize_[size_t(x)];
      uint64_t* sum = &sums_[size_t(x) * 4];
      auto mean = [n](uint64_t v) { return uint32_t((v + n / 2) / n); };
      out[x] = mean(sum[0]) << 24 | mean(sum[1]) << 16 | mean(sum[2]) << 8 | mean(sum[3]);
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    ++row_;
    rowEnd_ = shown_.top + blockEnd(row_, shown_.bottom - shown_.top, shown_.height);
    rowsIn_ = 0;
  }

 private:
  // Where row block `i` of `count` over `span` rows ends.
  static int blockEnd(int i, int span, int count) { return int(int64_t(i + 1) * span / count); }

  Picture* picture_ = nullptr;
  Shown shown_;
  std::vector<uint32_t> columnOf_;    // the block of each column of the part
  std::vector<uint32_t> columnSize_;  // the columns in each block
  std::vector<uint64_t> sums_;        // alpha, red, green, blue of each block
  int row_ = 0, rowEnd_ = 0, rowsIn_ = 0;
  bool ownPixels_ = false;
};

// PNG through libpng's row interface. Errors longjmp to `jump`; whatever has
// to be freed then lives in a PngDecoding, outside the frame of the setjmp.
struct PngErrors {
  jmp_buf jump;
  char message[256] = {};
};

[[noreturn]] void pngFail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

void pngQuiet(png_structp, png_const_charp) {}

// One pass through the bytes, its rows in 8-bit R G B A, straight alpha, sRGB.
struct PngReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;

  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }

  static void read(png_structp png, png_bytep out, size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > self->bytes.size() - self->at) png_error(png, "the PNG is cut short");
    std::memcpy(out, self->bytes.data() + self->at, n);
    self->at += n;
  }

  // Reads up to the pixel data; false when there is no memory for the reader.
  bool open(std::span<const uint8_t> data, PngErrors& errors) {
    bytes = data;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, pngFail, pngQuiet);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info) return false;
    png_set_read_fn(png, this, read);
    png_read_info(png, info);
    return true;
  }

  // Palettes, grey, fewer or more than 8 bits and transparency by libpng's
  // transforms; a file's gamma to sRGB, as viewers show it (16-bit files
  // without one are taken to be sRGB too, as browsers take them).
  void toRgba() {
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8)
      png_error(png, "no 8-bit RGBA rows from this PNG");
  }
};

struct PngDecoding {
  PngDecoding(std::span<const uint8_t> b, uint64_t max, const ChooseView& c) : bytes(b), maxPixels(max), choose(c) {}
  std::span<const uint8_t> bytes;
  uint64_t maxPixels;
  const ChooseView& choose;
  PngErrors errors;
  // Adam7 stores a picture in seven passes, one after another, each a picture
  // of its own: rows in order need a reader at each pass, each reading (and
  // throwing away) the passes before its own; about twice the work, no more
  // memory than seven readers of a row. Reader 0 reads the header, and the
  // rows of a picture stored without passes.
  PngReader readers[7];
  std::vector<uint8_t> row, passRow;
  Reducer reducer;
  Picture picture;
};

bool passInUse(int pass, png_uint_32 width, png_uint_32 height) {
  return PNG_PASS_COLS(width, pass) > 0 && PNG_PASS_ROWS(height, pass) > 0;
}

Status noReader() { return Status::error("out of memory for a PNG reader", kNotAPicture); }

Status readPng(PngDecoding& d) {
  if (setjmp(d.errors.jump)) return Status::error(d.errors.message, kNotAPicture);
  PngReader& first = d.readers[0];
  if (!first.open(d.bytes, d.errors)) return noReader();
  const png_uint_32 width = png_get_image_width(first.png, first.info);
  const png_uint_32 height = png_get_image_height(first.png, first.info);
  if (Status s = checkSize(width, height, d.maxPixels); !s) return s;
  const Shown shown = shownOf(d.choose, int(width), int(height));
  d.picture.fullWidth = int(width);
  d.picture.fullHeight = int(height);
  if (shown.none()) return {};
  if (Status s = d.reducer.start(d.picture, shown, int(width), int(height)); !s) return s;
  first.toRgba();
  d.row.resize(size_t(width) * 4);

  if (png_get_interlace_type(first.png, first.info) == PNG_INTERLACE_NONE) {
    for (int y = 0; y < shown.bottom; ++y) {
      png_read_row(first.png, y >= shown.top ? d.row.data() : nullptr, nullptr);
      d.reducer.add(y, d.row.data(), 4);
    }
    return {};
  }
  d.passRow.resize(size_t(width) * 4);
  for (int y = 0; y < shown.bottom; ++y) {
    for (int pass = 0; pass < 7; ++pass) {
      if (!passInUse(pass, width, height) || !PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
      PngReader& reader = d.readers[pass];
      if (!reader.png) {
        if (!reader.open(d.bytes, d.errors)) return noReader();
        reader.toRgba();
        for (int before = 0; before < pass; ++before) {
          if (!passInUse(before, width, height)) continue;
          for (png_uint_32 r = 0; r < PNG_PASS_ROWS(height, before); ++r) png_read_row(reader.png, nullptr, nullptr);
        }
      }
      if (png_get_current_pass_number(reader.png) != pass) png_error(reader.png, "interlaced passes out of step");
      png_read_row(reader.png, d.passRow.data(), nullptr);
      if (y < shown.top) continue;
      for (png_uint_32 i = 0; i < PNG_PASS_COLS(width, pass); ++i) {
        std::memcpy(&d.row[size_t(PNG_COL_FROM_PASS_COL(i, pass)) * 4], &d.passRow[size_t(i) * 4], 4);
      }
    }
    d.reducer.add(y, d.row.data(), 4);
  }
  return {};
}

Result<Picture> decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels, const ChooseView& choose) {
  PngDecoding d(bytes, maxPixels, choose);
  if (Status s = readPng(d); !s) return s;
  return std::move(d.picture);
}

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool tooManyScans = false;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpegFail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (errors->tooManyScans) {
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
  } else {
    (*cinfo->err->format_message)(cinfo, errors->message);
  }
  std::longjmp(errors->jump, 1);
}

// Warnings (a truncated file, corrupt data) do not stop the decoder, which
// fills what is missing as libjpeg does; they print nothing.
void jpegQuiet(j_common_ptr, int) {}

void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    reinterpret_cast<JpegErrors*>(cinfo->err)->tooManyScans = true;
    (*cinfo->err->error_exit)(cinfo);
  }
}

// CMYK (Adobe's files store it inverted) to native ARGB, in place.
void cmykToArgb(Picture& picture, bool inverted) {
  for (uint32_t& p : picture.pixels) {
    uint8_t b[4];
    std::memcpy(b, &p, 4);
    uint32_t c = b[0], m = b[1], y = b[2], k = b[3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    p = 0xFF000000u | ((c * k + 127) / 255) << 16 | ((m * k + 127) / 255) << 8 | (y * k + 127) / 255;
  }
}

// Between setjmp and the longjmp of an error nothing here needs a destructor:
// the picture belongs to the caller, the decoder's state is freed below.
Status decodeJpegInto(std::span<const uint8_t> bytes, uint64_t maxPixels, const ChooseView& choose,
                      Picture& picture) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  errors.manager.emit_message = jpegQuiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Status::error(errors.message, kNotAPicture);
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = jpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool inverted = cinfo.saw_Adobe_marker;
  cinfo.out_color_space = cmyk ? JCS_CMYK : kLittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  if (Status s = checkSize(cinfo.image_width, cinfo.image_height, maxPixels); !s) {
    jpeg_destroy_decompress(&cinfo);
    return s;
  }
  const uint64_t fullWidth = cinfo.image_width, fullHeight = cinfo.image_height;
  picture.fullWidth = static_cast<int>(fullWidth);
  picture.fullHeight = static_cast<int>(fullHeight);
  const Shown shown = shownOf(choose, picture.fullWidth, picture.fullHeight);
  if (shown.none()) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  // The smallest scale of eighths at which the part shown keeps the pixels it
  // is shown at.
  auto covers = [&](unsigned eighths) {
    return uint64_t(shown.right - shown.left) * eighths >= uint64_t(shown.width) * 8 &&
           uint64_t(shown.bottom - shown.top) * eighths >= uint64_t(shown.height) * 8;
  };
  cinfo.scale_num = 8;
  cinfo.scale_denom = 8;
  while (cinfo.scale_num > 1 && covers(cinfo.scale_num - 1)) --cinfo.scale_num;
  jpeg_calc_output_dimensions(&cinfo);
  // The part at that scale, in whole pixels. Rows above it are skipped, rows
  // below never decoded. Columns start where the decoder's blocks do, a block
  // on either side to spare: the decoder smooths colours at the edges of
  // what it decodes as at the picture's own.
  const uint64_t scaledWidth = cinfo.output_width, scaledHeight = cinfo.output_height;
  auto from = [](int at, uint64_t scaled, uint64_t full) { return JDIMENSION(uint64_t(at) * scaled / full); };
  auto to = [](int at, uint64_t scaled, uint64_t full, JDIMENSION start) {
    return std::max(JDIMENSION((uint64_t(at) * scaled + full - 1) / full), start + 1);
  };
  const JDIMENSION block = JDIMENSION(cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size);
  JDIMENSION x0 = from(shown.left, scaledWidth, fullWidth), y0 = from(shown.top, scaledHeight, fullHeight);
  const JDIMENSION x1 = std::min(to(shown.right, scaledWidth, fullWidth, x0) + block, JDIMENSION(scaledWidth));
  x0 = x0 > block ? x0 - block : 0;
  JDIMENSION columns = x1 - x0;
  const JDIMENSION y1 = to(shown.bottom, scaledHeight, fullHeight, y0);
  jpeg_start_decompress(&cinfo);
  if (columns < cinfo.output_width) jpeg_crop_scanline(&cinfo, &x0, &columns);
  if (Status s = makeRoom(picture, cinfo.output_width, y1 - y0); !s) {
    jpeg_destroy_decompress(&cinfo);
    return s;
  }
  picture.left = double(x0) * fullWidth / scaledWidth;
  picture.right = double(x0 + cinfo.output_width) * fullWidth / scaledWidth;
  picture.top = double(y0) * fullHeight / scaledHeight;
  picture.bottom = double(y1) * fullHeight / scaledHeight;
  if (y0 > 0) jpeg_skip_scanlines(&cinfo, y0);
  while (cinfo.output_scanline < y1) {
    JSAMPROW row =
        reinterpret_cast<JSAMPROW>(&picture.pixels[size_t{cinfo.output_scanline - y0} * picture.width]);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (y1 == cinfo.output_height) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) cmykToArgb(picture, inverted);
  return {};
}

Result<Picture> decodeJpeg(std::span<const uint8_t> bytes, uint64_t maxPixels, const ChooseView& choose) {
  Picture picture;
  if (Status s = decodeJpegInto(bytes, maxPixels, choose, picture); !s) return s;
  return picture;
}

// The gdk-pixbuf loader for the formats handed to it, by their signatures;
// nothing else reaches its loaders (TIFF, XPM, SVG, ...).
const char* pixbufType(std::span<const uint8_t> b) {
  auto starts = [&](std::string_view sig) {
    return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
  };
  if (starts("BM")) return "bmp";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
  return nullptr;
}

// gdk-pixbuf checks a GIF's screen size with us, but makes room for each frame
// at the size the frame claims, however far past the screen. So the frames'
// sizes are read here first: the first one past the limit, if any.
std::optional<std::pair<uint64_t, uint64_t>> gifFramePastLimit(std::span<const uint8_t> b, uint64_t maxPixels) {
  auto u16 = [&](size_t at) { return uint64_t(b[at]) | uint64_t(b[at + 1]) << 8; };
  auto colourTable = [](uint8_t flags) { return (flags & 0x80) ? size_t(3) << ((flags & 7) + 1) : 0; };
  // Sub-blocks, each led by its length, up to an empty one.
  auto skipBlocks = [&](size_t at) {
    while (at < b.size() && b[at] != 0) at += size_t(b[at]) + 1;
    return at + 1;
  };
  if (b.size() < 13) return std::nullopt;
  size_t at = 13 + colourTable(b[10]);
  while (at < b.size()) {
    if (b[at] == 0x21 && at + 1 < b.size()) {  // an extension
      at = skipBlocks(at + 2);
    } else if (b[at] == 0x2C && at + 10 <= b.size()) {  // an image
      const uint64_t w = u16(at + 5), h = u16(at + 7);
      if (w * h > maxPixels) return std::pair(w, h);
      at = skipBlocks(at + 10 + colourTable(b[at + 9]) + 1);
    } else {
      break;  // the trailer, or bytes the decoder will judge
    }
  }
  return std::nullopt;
}

// gdk-pixbuf's BMP loader makes room for a row at the width the header claims
// before it asks us about the size, and takes a negative width for a vast one
// (4 GB for a width of -50); it also makes room for the info header and for
// everything up to the pixel data at the sizes the file header claims, and for
// the palette at the number of colours the info header claims (taken as a
// signed number, so that 3.8 billion passes its check; 2.3 GB). So the headers
// are read here first: all three must lie within the bytes there are. Rows
// may run bottom up or, with a negative height, top down; a width is never
// negative.
std::optional<Status> bmpHeaderRefused(std::span<const uint8_t> b, uint64_t maxPixels) {
  if (b.size() < 26) return std::nullopt;  // the loader judges what is cut short
  auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  const bool withColoursUsed = u32(14) >= 40 && b.size() >= 50;  // the count 32 bytes into the info header
  if (u32(10) > b.size() || u32(14) > b.size() - 14 ||
      (withColoursUsed && uint64_t(u32(46)) * 4 > b.size() - 14 - u32(14)))
    return Status::error("the BMP's headers claim more bytes than it has", kNotAPicture);
  int64_t width, height;
  if (u32(14) == 12) {  // the OS/2 header: 16-bit sizes
    width = b[18] | b[19] << 8;
    height = b[20] | b[21] << 8;
  } else {
    width = static_cast<int32_t>(u32(18));
    height = static_cast<int32_t>(u32(22));
  }
  if (width <= 0 || height == 0) return Status::error("the BMP header claims no pixels or a negative width", kNotAPicture);
  const uint64_t w = uint64_t(width), h = uint64_t(height < 0 ? -height : height);
  if (w * h > maxPixels) return tooLarge(w, h, maxPixels);
  return std::nullopt;
}

struct SizeCheck {
  uint64_t maxPixels;
  int width = 0, height = 0;
  bool refused = false;
};

// Called with the size from the header before the loader allocates the image:
// a size of 0 × 0 makes the loader stop without allocating it.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > check->maxPixels) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

Result<Picture> decodeOther(std::span<const uint8_t> bytes, uint64_t maxPixels, const ChooseView& choose) {
  const char* type = pixbufType(bytes);
  if (!type) return Status::error("not a BMP, GIF or ICO picture", kNotAPicture);
  if (std::strcmp(type, "gif") == 0) {
    if (auto frame = gifFramePastLimit(bytes, maxPixels)) return tooLarge(frame->first, frame->second, maxPixels);
  }
  if (std::strcmp(type, "bmp") == 0) {
    if (auto refused = bmpHeaderRefused(bytes, maxPixels)) return *refused;
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  if (!loader) {
    Status s = Status::error(std::string("no gdk-pixbuf loader for ") + type + ": " + error->message, kNotAPicture);
    g_error_free(error);
    return s;
  }
  SizeCheck check{maxPixels};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closing is due even after a failed write; its error is the first one only
  // when there was none before.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  std::string message = error ? error->message : "no picture";
  if (error) g_error_free(error);

  Result<Picture> result = Status::error(message, kNotAPicture);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (check.refused) {
    result = check.width > 0 && check.height > 0
                 ? tooLarge(uint64_t(check.width), uint64_t(check.height), maxPixels)
                 : Status::error("the picture has no pixels", kNotAPicture);
  } else if (ok && pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
             gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    // gdk-pixbuf decodes these whole; what is kept is no more than is shown.
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const Shown shown = shownOf(choose, w, h);
    Picture picture;
    picture.fullWidth = w;
    picture.fullHeight = h;
    Reducer reducer;
    Status started = shown.none() ? Status() : reducer.start(picture, shown, w, h);
    if (!started) {
      result = started;
    } else {
      const int channels = gdk_pixbuf_get_n_channels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
      for (int y = shown.top; y < shown.bottom; ++y) reducer.add(y, pixels + size_t(y) * stride, channels);
      result = std::move(picture);
    }
  }
  g_object_unref(loader);
  return result;
}

}  // namespace

Result<Picture> decodePicture(std::span<const uint8_t> bytes, uint64_t maxPixels, const ChooseView& view) {
  std::string reasons;
  using Decoder = Result<Picture> (*)(std::span<const uint8_t>, uint64_t, const ChooseView&);
  static constexpr std::pair<const char*, Decoder> kDecoders[] = {
      {"PNG", decodePng}, {"JPEG", decodeJpeg}, {"BMP/GIF/ICO", decodeOther}};
  for (const auto& [name, decode] : kDecoders) {
    Result<Picture> r = decode(bytes, maxPixels, view);
    // A header too large is an answer: the later decoders would not read it.
    if (r.ok() || r.status().code() == kPictureTooLarge) return r;
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(name) + ": " + r.status().message();
  }
  return Status::error(reasons, kNotAPicture);
}

Result<std::vector<uint8_t>> encodeJpeg(const Picture& picture, int quality) {
  if (picture.width <= 0 || picture.height <= 0) return Status::error("no pixels to encode", kNotAPicture);
  JpegErrors errors;
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return Status::error(std::string("JPEG encoding failed: ") + errors.message, kNotAPicture);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t* src = &picture.pixels[static_cast<size_t>(cinfo.next_scanline) * picture.width];
    for (int x = 0; x < picture.width; ++x) {
      row[x * 3] = static_cast<uint8_t>(src[x] >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(src[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

}  // namespace tulka::picture
