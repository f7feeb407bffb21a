#include "tests/TestSupport.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/print/FixtureSpooler.h"
#include "platform/registry/Registry.h"

namespace tulka::test {

std::string KeptFolder(std::string_view name) {
  std::string folder = "/tmp/tulka-" + std::string(name) + "-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error(folder + ": " + std::strerror(errno));
  return folder;
}

TempFolder::TempFolder(std::string_view name) : path_(KeptFolder(name)) {}

TempFolder::~TempFolder() {
  std::error_code ignored;  // a test that made a folder unreadable must not end the run
  std::filesystem::remove_all(path_, ignored);
}

TempRegistry::TempRegistry(std::string_view name) : folder_(name), hives_(folder_ / "hives") {
  registry::setRegistryDir(hives_);
}

TempRegistry::~TempRegistry() { registry::setRegistryDir({}); }

print::FixtureSpooler& UseFixtureSpooler(const std::string& json) {
  auto made = print::FixtureSpooler::fromText(json);
  if (!made) throw std::runtime_error(made.status().message());
  print::FixtureSpooler* f = made->get();
  print::setSpooler(std::move(*made));
  return *f;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

}  // namespace tulka::test
