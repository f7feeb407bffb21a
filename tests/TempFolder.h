// A folder of a test's own under /tmp, removed with everything in it at the
// end of its scope. `path` ends in "/".
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/tulka-test-XXXXXX";
    path = std::string(mkdtemp(name)) + "/";
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};
