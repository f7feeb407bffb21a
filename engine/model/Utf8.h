// UTF-8 read and written one code point at a time, for the template's JSON
// texts and the layout's line breaking alike; writing is the platform's.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/CodePage.h"

namespace tulka::engine {

// The next code point of `s` at `pos` (moved past it); malformed bytes give
// U+FFFD one byte at a time.
char32_t nextCodePoint(std::string_view s, size_t& pos);

using tulka::text::appendUtf8;

}  // namespace tulka::engine
