#include "tests/TestSupport.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tulka::test {

std::string TempFolder(std::string_view name) {
  std::string folder = "/tmp/tulka-" + std::string(name) + "-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error(folder + ": " + std::strerror(errno));
  return folder;
}

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

}  // namespace tulka::test
