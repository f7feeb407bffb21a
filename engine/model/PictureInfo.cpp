/*
 * Turns Base64 text into bytes and reads a picture's pixel size from its header, without decoding
 * pixels. inspectPicture runs decodeBase64 first, picks the format by the leading bytes, then
 * takes the size from fixed offsets or, for JPEG, by walking the segments. Failures return early
 * with the reason in why; ok is set only once both sizes are positive.
 */
#include "engine/model/PictureInfo.h"

#include <array>

namespace tulka::engine {

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = static_cast<int8_t>(i);
    return t;
  }();
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, pad = 0, count = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      ++count;
      continue;
    }
    if (pad || table[c] < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(table[c]);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      // The cast drops bits already sent: "TW" gives 19 << 6 | 22 = 1238, and 1238 >> 4 = 77, 'M',
      // with 4 bits left over.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // Padding counts towards the multiple of four, so "TQ==" passes and "TQ" fails, though out then
  // still holds its byte.
  return count % 4 == 0 && pad <= 2;
}

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint32_t le32(const uint8_t* p) { return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]; }

}  // namespace

PictureInfo inspectPicture(std::string_view base64) {
  PictureInfo info;
  std::vector<uint8_t> b;
  if (base64.empty()) {
    info.why = "empty";
    return info;
  }
  if (!decodeBase64(base64, b)) {
    info.why = "not Base64";
    return info;
  }
  const size_t n = b.size();
  if (n >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
    info.width = static_cast<int>(be32(&b[16]));
    info.height = static_cast<int>(be32(&b[20]));
  } else if (n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
    info.width = b[6] | (b[7] << 8);
    info.height = b[8] | (b[9] << 8);
  } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    info.width = static_cast<int>(le32(&b[18]));
    info.height = static_cast<int>(le32(&b[22]));
    // A negative BMP height marks rows stored top to bottom.
    if (info.height < 0) info.height = -info.height;
  } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    // The size is in the first start-of-frame segment.
    size_t i = 2;
    while (i + 9 < n) {
      if (b[i] != 0xFF) break;
      uint8_t marker = b[i + 1];
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      size_t len = (size_t{b[i + 2]} << 8) | b[i + 3];
      // C4, C8 and CC lie in this range but are no frame headers.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        info.height = (b[i + 5] << 8) | b[i + 6];
        info.width = (b[i + 7] << 8) | b[i + 8];
        break;
      }
      // The length counts its own two bytes but not the marker's two.
      i += 2 + len;
    }
  } else {
    info.why = "no PNG, JPEG, GIF or BMP picture";
    return info;
  }
  // A JPEG whose walk found no frame still has 0 by 0 and ends here.
  if (info.width <= 0 || info.height <= 0) {
    info.why = "a damaged picture";
    return info;
  }
  info.ok = true;
  return info;
}

}  // namespace tulka::engine
