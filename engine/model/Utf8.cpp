/*
 * Decodes UTF-8 by the length its lead byte gives; callers keep pos below s.size(), as that byte
 * is read unchecked.
 */
#include "engine/model/Utf8.h"

namespace tulka::engine {

char32_t nextCodePoint(std::string_view s, size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    // E4 41 42 gives U+FFFD and moves one byte, so the next call still reads 41 as 'A'.
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += len;
  return cp;
}

}  // namespace tulka::engine
