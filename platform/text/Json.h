// JSON text quoting, for every writer of JSON in the system.
#pragma once

#include <string>
#include <string_view>

namespace tulka::text {

// Appends `text` as a JSON string: quotes, and the escapes JSON requires.
void appendJsonQuoted(std::string& out, std::string_view text);

}  // namespace tulka::text
