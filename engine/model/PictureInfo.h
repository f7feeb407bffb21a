// What a binary cell holds: a picture the printing service can draw (PNG,
// JPEG, GIF, BMP) and its size in pixels, or why not. The printing service
// fails a whole page on Base64 that does not decode and silently draws
// nothing for bytes that are no picture, so the layout asks first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tulka::engine {

struct PictureInfo {
  bool ok = false;
  int width = 0, height = 0;
  std::string why;  // when not ok
};

PictureInfo inspectPicture(std::string_view base64);

// Standard Base64 (RFC 4648, "=" padding; blanks and line breaks skipped);
// false for any other character or a bad length.
bool decodeBase64(std::string_view text, std::vector<uint8_t>& out);

}  // namespace tulka::engine
