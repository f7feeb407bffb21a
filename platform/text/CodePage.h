// The ANSI code page of the system (GBK unless TULKA_CODEPAGE names another
// iconv code page) and UTF-16 measures. Program text is UTF-8; code-page bytes
// are used only where the bytes themselves are the behaviour.
#pragma once

#include <string>
#include <string_view>

namespace tulka::text {

// The iconv name of the code page in force.
const std::string& codePageName();

// UTF-8 to code-page bytes. A character the code page cannot hold becomes "?",
// as the system's own conversion does; malformed UTF-8 bytes become "?" too.
std::string toCodePage(std::string_view utf8);
// Code-page bytes to UTF-8. A byte sequence that is not valid in the code page
// becomes U+FFFD.
std::string fromCodePage(std::string_view bytes);
// GB18030 bytes to UTF-8: GBK's superset, whose four-byte sequences hold the
// rest of Unicode. Invalid sequences become U+FFFD.
std::string fromGb18030(std::string_view bytes);
// Whether every character of `utf8` survives the trip to the code page.
bool fitsCodePage(std::string_view utf8);

// Number of UTF-16 code units of a UTF-8 text (the length callers see).
size_t utf16Length(std::string_view utf8);
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);
bool isValidUtf8(std::string_view text);
// Code points of a UTF-8 text; a malformed or overlong sequence, a surrogate or
// a value past U+10FFFF costs one byte and becomes U+FFFD.
std::u32string toUtf32(std::string_view utf8);
void appendUtf8(std::string& out, char32_t codePoint);

// ASCII-only case folding, as the system's comparisons of names do.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Code-page bytes taken character by character: a lead byte and its trail byte
// stay together, so a trail byte that looks like a letter, "]" or "@" is never
// folded or split off. The byte length of the character at `i` (1 or 2).
size_t codePageCharLength(std::string_view bytes, size_t i);
// Code-page names compared by character, ASCII letters without regard to case.
bool equalsIgnoreCaseCodePage(std::string_view a, std::string_view b);
// Trims blanks and control characters (<= 0x20) at both ends.
std::string_view trim(std::string_view text);

}  // namespace tulka::text
