#include "platform/text/Json.h"

#include <cstdio>

namespace tulka::text {

void appendJsonQuoted(std::string& out, std::string_view text) {
  // Room for the text as it is, made once: growing step by step would hold
  // up to twice a long text's size.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace tulka::text
