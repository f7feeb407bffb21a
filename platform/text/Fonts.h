// The shipped font aliases: the system's Chinese face names ("宋体", "SimSun",
// "黑体", ...) resolve to the CJK fonts installed from Debian's packages.
#pragma once

#include <string>

namespace tulka::text {

// fonts/tulka-fonts.conf beside libtulka-platform.so.
std::string shippedFontConfigFile();
// Adds the shipped aliases to the process's fontconfig configuration (once;
// call before the first text is laid out). False when the file is missing or
// does not parse: faces then fall back to the system's own rules.
bool useShippedFontAliases();

}  // namespace tulka::text
