// Private profile files (Windows-style ini files): named sections of
// key=value lines. Section and key names match character by character of the
// code page, ASCII letters without regard to case; the first match wins,
// values are trimmed (and lose one pair of surrounding quotes), lines starting
// with ";" are comments, and a missing file reads as empty. Texts are the
// file's own bytes (the code page).
//
// A file is named inside a folder held open (its descriptor) and reached only
// beneath it (file::openBeneath): a name cannot lead out of the folder, by
// "..", by a link, or by folders swapped for links meanwhile.
//
// Every write replaces the file through a temporary file in the same folder and
// a rename, so a crash never leaves a half-written file. Writers of one file
// take turns in the order they came, on the lock file ".NAME.lock" beside it
// (the rename replaces the file, never its lock file), waiting up to 10
// seconds (TurnLock). A temporary file left by a killed
// writer (".NAME.tulka-XXXXXX") is removed by the next write. A symbolic link
// is written through to its target when that lies inside the folder too; a
// file with other hard links gets a new file under its name (what the other
// names hold stays). A read-only file stays as it is. Lines the write does not
// touch keep their bytes and line ends; a new file gets CR LF line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace tulka::profile {

// The value of `key` in `section` of the file `name` beneath the folder open
// at `root`; none when the file (an ordinary file), section or key is missing.
std::optional<std::string> readString(int root, const std::string& name, std::string_view section,
                                      std::string_view key);
// Sets `key` in `section`, creating the file, section and key as needed.
// Names and values the format cannot hold (see checkEntry) are refused with
// code EINVAL, and nothing is written.
Status writeString(int root, const std::string& name, std::string_view section, std::string_view key,
                   std::string_view value);

// Whether a write of these names and value would read back: names without
// blanks at either end, a section name without "]", a key name without "=" and
// not starting with ";" or "[", and no line break anywhere.
Status checkEntry(std::string_view section, std::string_view key, std::string_view value);

// The same rules over a file's content, for callers that hold the bytes.
std::optional<std::string> findValue(std::string_view content, std::string_view section, std::string_view key);
std::string withValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace tulka::profile
