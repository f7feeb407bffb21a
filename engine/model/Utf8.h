// UTF-8 read and written one code point at a time, for the template's JSON
// texts and the layout's line breaking alike.
#pragma once

#include <string>
#include <string_view>

namespace tulka::engine {

// The next code point of `s` at `pos` (moved past it); malformed bytes give
// U+FFFD one byte at a time.
char32_t nextCodePoint(std::string_view s, size_t& pos);

// Appends the UTF-8 bytes of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace tulka::engine
