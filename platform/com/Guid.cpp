#include "Guid.h"

#include <cstdio>
#include <cstdlib>

namespace tulka::com {

std::optional<Guid> Guid::parse(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  Guid g;
  size_t b = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    g.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return g;
}

Guid Guid::of(std::string_view text) {
  auto g = parse(text);
  if (!g) {
    std::fprintf(stderr, "invalid identifier literal %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return *g;
}

std::string Guid::toString() const {
  char buf[39];
  const uint8_t* b = bytes.data();
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

}  // namespace tulka::com
