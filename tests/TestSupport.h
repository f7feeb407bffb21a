// What the unit tests of every folder share: temporary folders, a registry of
// a test's own, environment settings of a test's own, a fixture spooler in
// force, the message of a failure, and files read whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tulka::print {
class FixtureSpooler;
}

namespace tulka::test {

// A new empty folder "/tmp/tulka-NAME-XXXXXX" of one test's own, removed with
// everything in it when the object goes. Raises when none can be made.
class TempFolder {
 public:
  explicit TempFolder(std::string_view name = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, with no separator at the end.
  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The process's registry in a folder of its own while the object lives
// (hives() does not exist until the first write), the default one after.
class TempRegistry {
 public:
  explicit TempRegistry(std::string_view name = "registry");
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  // The folder of the hive files.
  const std::string& hives() const { return hives_; }
  // The folder that holds hives() and room for a test's other files.
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::string hives_;
};

// The environment variable `name` set to `value` (removed when `value` is
// null) while the object lives; what it was before comes back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// Every bound of platform/Waits.h shortened to `factor` of itself while the
// object lives, for tests that watch a wait run out.
class ShortWaits {
 public:
  explicit ShortWaits(double factor);

 private:
  ScopedEnv scale_;
};

// A new empty folder "/tmp/tulka-NAME-XXXXXX" that stays after the test: for
// what a person looks at when it fails (screenshots). Raises when none can be
// made.
std::string KeptFolder(std::string_view name);

// The printers `json` describes (FixtureSpooler.h) become the process's
// spooler, in place of the last one. Raises when the text does not read.
print::FixtureSpooler& UseFixtureSpooler(const std::string& json);

// What `f` raises: the exception's what(), or "(no error)" when it returns.
std::string ErrorOf(const std::function<void()>& f);

// Runs `child(n)` for n = 0 .. count-1 at once, each in a process of its own
// (writers of one file from several processes); how many of them did not
// return true. One that raises counts, and what it raised goes to standard
// error.
int FailedChildren(int count, const std::function<bool(int)>& child);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tulka::test
