// Private profile files (Windows-style ini files): named sections of
// key=value lines. Section and key names match without regard to ASCII letter
// case, the first match wins, values are trimmed (and lose one pair of
// surrounding quotes), lines starting with ";" are comments, and a missing file
// reads as empty. Texts are the file's own bytes (the code page).
//
// Every write rewrites the file through a temporary file in the same folder and
// a rename, under an exclusive flock on the file, so a crash or a second writer
// never leaves a half-written or lost file. Lines the write does not touch keep
// their bytes and line ends; a new file gets CR LF line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace tulka::profile {

// The value of `key` in `section`; none when the file, section or key is missing.
std::optional<std::string> readString(const std::string& path, std::string_view section, std::string_view key);
// Sets `key` in `section`, creating the file, section and key as needed.
Status writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// The same rules over a file's content, for callers that hold the bytes.
std::optional<std::string> findValue(std::string_view content, std::string_view section, std::string_view key);
std::string withValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace tulka::profile
