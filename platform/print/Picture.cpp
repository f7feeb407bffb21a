#include "platform/print/Picture.h"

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

namespace tulka::print {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The most of a picture that will be shown (0: all of it).
struct Fit {
  int width = 0, height = 0;
};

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

// Checks the size a header claims and makes room for it.
Status allocate(Picture& picture, uint64_t width, uint64_t height, uint64_t maxPixels) {
  if (Status s = checkSize(width, height, maxPixels); !s) return s;
  try {
    picture.pixels.resize(width * height);
  } catch (const std::bad_alloc&) {
    return Status::error("out of memory for a picture of " + std::to_string(width * height) + " pixels",
                         kPictureTooLarge);
  }
  picture.width = picture.fullWidth = static_cast<int>(width);
  picture.height = picture.fullHeight = static_cast<int>(height);
  return {};
}

// Straight alpha to the premultiplied colours Cairo works in.
void premultiply(Picture& picture) {
  for (uint32_t& p : picture.pixels) {
    const uint32_t a = p >> 24;
    if (a == 255) continue;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    p = (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
  }
}

Result<Picture> decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels, Fit) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return Status::error(image.message, kNotAPicture);
  }
  Picture picture;
  if (Status s = allocate(picture, image.width, image.height, maxPixels); !s) {
    png_image_free(&image);
    return s;
  }
  // Byte order B G R A (A R G B on big-endian machines) is one native ARGB value.
  image.format = kLittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), static_cast<png_int_32>(image.width * 4),
                             nullptr)) {
    png_image_free(&image);
    return Status::error(image.message, kNotAPicture);
  }
  premultiply(picture);
  return picture;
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
Status decodeJpegInto(std::span<const uint8_t> bytes, uint64_t maxPixels, Fit fit, Picture& picture) {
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
  cinfo.out_color_space = cmyk ? JCS_CMYK : kLittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  if (Status s = checkSize(cinfo.image_width, cinfo.image_height, maxPixels); !s) {
    jpeg_destroy_decompress(&cinfo);
    return s;
  }
  // The smallest scale of eighths that still gives the size shown.
  auto covers = [&](unsigned eighths) {
    return (uint64_t(cinfo.image_width) * eighths + 7) / 8 >= uint64_t(std::max(fit.width, 1)) &&
           (uint64_t(cinfo.image_height) * eighths + 7) / 8 >= uint64_t(std::max(fit.height, 1));
  };
  cinfo.scale_num = 8;
  cinfo.scale_denom = 8;
  if (fit.width > 0 && fit.height > 0)
    while (cinfo.scale_num > 1 && covers(cinfo.scale_num - 1)) --cinfo.scale_num;
  jpeg_calc_output_dimensions(&cinfo);
  if (Status s = allocate(picture, cinfo.output_width, cinfo.output_height, maxPixels); !s) {
    jpeg_destroy_decompress(&cinfo);
    return s;
  }
  picture.fullWidth = static_cast<int>(cinfo.image_width);
  picture.fullHeight = static_cast<int>(cinfo.image_height);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&picture.pixels[size_t{cinfo.output_scanline} * picture.width]);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  const bool inverted = cinfo.saw_Adobe_marker;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) cmykToArgb(picture, inverted);
  return {};
}

Result<Picture> decodeJpeg(std::span<const uint8_t> bytes, uint64_t maxPixels, Fit fit) {
  Picture picture;
  if (Status s = decodeJpegInto(bytes, maxPixels, fit, picture); !s) return s;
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
// everything up to the pixel data at the sizes the file header claims. So the
// headers are read here first: both must lie within the bytes there are. Rows
// may run bottom up or, with a negative height, top down; a width is never
// negative.
std::optional<Status> bmpHeaderRefused(std::span<const uint8_t> b, uint64_t maxPixels) {
  if (b.size() < 26) return std::nullopt;  // the loader judges what is cut short
  auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  if (u32(10) > b.size() || u32(14) > b.size() - 14)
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

Result<Picture> decodeOther(std::span<const uint8_t> bytes, uint64_t maxPixels, Fit fit) {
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
    Picture picture;
    const int w = std::max(gdk_pixbuf_get_width(pixbuf), 0), h = std::max(gdk_pixbuf_get_height(pixbuf), 0);
    // gdk-pixbuf decodes these whole; what is kept is no larger than shown,
    // each pixel the average of those it stands for.
    const bool fits = fit.width > 0 && fit.height > 0;
    const int ow = fits ? std::min(w, fit.width) : w, oh = fits ? std::min(h, fit.height) : h;
    if (Status s = allocate(picture, uint64_t(ow), uint64_t(oh), maxPixels); !s) {
      result = s;
    } else {
      picture.fullWidth = w;
      picture.fullHeight = h;
      const int channels = gdk_pixbuf_get_n_channels(pixbuf);
      const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
      std::vector<uint64_t> sums(size_t(ow) * 4);
      for (int oy = 0; oy < oh; ++oy) {
        const int64_t from = int64_t(oy) * h / oh, to = int64_t(oy + 1) * h / oh;
        std::fill(sums.begin(), sums.end(), 0);
        for (int64_t y = from; y < to; ++y) {
          const guint8* p = pixels + size_t(y) * stride;
          for (int x = 0; x < w; ++x, p += channels) {
            // Premultiplied, as Cairo works.
            const uint32_t a = alpha ? p[3] : 255;
            uint64_t* sum = &sums[size_t(int64_t(x) * ow / w) * 4];
            sum[0] += a;
            for (int c = 0; c < 3; ++c) sum[c + 1] += (p[c] * a + 127) / 255;
          }
        }
        uint32_t* out = &picture.pixels[size_t(oy) * ow];
        for (int ox = 0; ox < ow; ++ox) {
          const uint64_t n = uint64_t(to - from) * uint64_t((int64_t(ox + 1) * w + ow - 1) / ow - (int64_t(ox) * w + ow - 1) / ow);
          const uint64_t* sum = &sums[size_t(ox) * 4];
          auto mean = [n](uint64_t v) { return uint32_t((v + n / 2) / n); };
          out[ox] = mean(sum[0]) << 24 | mean(sum[1]) << 16 | mean(sum[2]) << 8 | mean(sum[3]);
        }
      }
      result = std::move(picture);
    }
  }
  g_object_unref(loader);
  return result;
}

}  // namespace

Result<Picture> decodePicture(std::span<const uint8_t> bytes, uint64_t maxPixels, int fitWidth, int fitHeight) {
  std::string reasons;
  using Decoder = Result<Picture> (*)(std::span<const uint8_t>, uint64_t, Fit);
  static constexpr std::pair<const char*, Decoder> kDecoders[] = {
      {"PNG", decodePng}, {"JPEG", decodeJpeg}, {"BMP/GIF/ICO", decodeOther}};
  for (const auto& [name, decode] : kDecoders) {
    Result<Picture> r = decode(bytes, maxPixels, {fitWidth, fitHeight});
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

}  // namespace tulka::print
