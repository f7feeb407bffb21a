// What the unit tests of every folder share: temporary folders and files.
#pragma once

#include <string>
#include <string_view>

namespace tulka::test {

// A new empty folder "/tmp/tulka-NAME-XXXXXX"; raises when none can be made.
std::string TempFolder(std::string_view name);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tulka::test
