/*
 * Shared helpers that give a test its own folder, environment, registry or spooler, and run child
 * processes. The scoped classes change process-wide state in their constructors and put it back in
 * their destructors, so nested ones must end in reverse order. The spooler has no such guard and
 * stays installed until another replaces it.
 */
#include "tests/TestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/print/FixtureSpooler.h"
#include "platform/registry/Registry.h"

namespace tulka::test {

std::string KeptFolder(std::string_view name) {
  std::string folder = "/tmp/tulka-" + std::string(name) + "-XXXXXX";
  // mkdtemp writes the real name over the X's in place, so the string must be writable and is the
  // result afterwards.
  if (!mkdtemp(folder.data())) throw std::runtime_error(folder + ": " + std::strerror(errno));
  return folder;
}

TempFolder::TempFolder(std::string_view name) : path_(KeptFolder(name)) {}

TempFolder::~TempFolder() {
  std::error_code ignored;  // a test that made a folder unreadable must not end the run
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Copied, since setenv may invalidate the pointer. An unset variable leaves before_ empty, which
  // the destructor tells apart from one set to "".
  if (const char* was = std::getenv(name_.c_str())) before_ = was;
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (before_)
    setenv(name_.c_str(), before_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ShortWaits::ShortWaits(double factor) : scale_("TULKA_WAIT_SCALE", std::to_string(factor)) {}

TempRegistry::TempRegistry(std::string_view name) : folder_(name), hives_(folder_ / "hives") {
  registry::setRegistryDir(hives_);
}

// Runs before folder_ is destroyed, so the registry has left the folder by the time it is deleted.
TempRegistry::~TempRegistry() { registry::setRegistryDir({}); }

print::FixtureSpooler& UseFixtureSpooler(const std::string& json) {
  auto made = print::FixtureSpooler::fromText(json);
  if (!made) throw std::runtime_error(made.status().message());
  // Taken before the move empties the owner; the reference returned is good only while this
  // spooler exists.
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

int FailedChildren(int count, const std::function<bool(int)>& child) {
  std::vector<pid_t> children;
  for (int n = 0; n < count; ++n) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      bool ok = false;
      try {
        ok = child(n);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", n, e.what());
      }
      _exit(ok ? 0 : 1);  // never back into the test runner
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    // A child ended by a signal counts as failed too, as WIFEXITED is false for it. Waiting starts
    // only after the last fork, so the children overlap.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

}  // namespace tulka::test
