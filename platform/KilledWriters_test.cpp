// Writers of ini files and registry hives killed with SIGKILL at random points,
// hundreds of times: after each kill the file must read, hold only values as
// they were written whole, and after the next write no temporary file of a
// killed writer may be left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/file/Beneath.h"
#include "platform/profile/ProfileFile.h"
#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;
using namespace tulka;

namespace {

constexpr int kKills = 300;
constexpr int kKeys = 4;

// The value of the n-th write: its number and a filler whose length and
// letter follow from it, long enough that a write takes a while.
std::string WholeValue(unsigned n) { return std::to_string(n) + ":" + std::string(200 + n % 3000, char('a' + n % 26)); }

bool IsWhole(const std::string& value) {
  size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  return value == WholeValue(static_cast<unsigned>(std::stoul(value.substr(0, colon))));
}

struct Writer {
  const char* what;
  // The file written, in `folder`.
  std::string (*file)(const std::string& folder);
  void (*prepare)(const std::string& folder);
  bool (*write)(const std::string& folder, int key, const std::string& value);
  // Every key's value, or nothing when the file does not read.
  std::optional<std::vector<std::optional<std::string>>> (*read)(const std::string& folder);
};

std::string Key(int key) { return "Key" + std::to_string(key); }

const Writer kWriters[] = {
    {"ini file", [](const std::string& folder) { return folder + "/pos.ini"; }, [](const std::string&) {},
     [](const std::string& folder, int key, const std::string& value) {
       return profile::writeString(tulka::file::openFolder(folder)->get(), "pos.ini", "Pos", Key(key), value).ok();
     },
     [](const std::string& folder) -> std::optional<std::vector<std::optional<std::string>>> {
       std::vector<std::optional<std::string>> values;
       auto root = tulka::file::openFolder(folder);
       for (int k = 0; k < kKeys; ++k) values.push_back(profile::readString(root->get(), "pos.ini", "Pos", Key(k)));
       return values;
     }},
    {"registry hive", [](const std::string& folder) { return folder + "/HKEY_CURRENT_USER.reg"; },
     [](const std::string& folder) { registry::setRegistryDir(folder); },
     [](const std::string&, int key, const std::string& value) {
       return registry::writeValue(registry::Hive::CurrentUser, "Software\\Wendo\\Tulka", Key(key), value).ok();
     },
     [](const std::string&) -> std::optional<std::vector<std::optional<std::string>>> {
       auto hive = registry::load(registry::Hive::CurrentUser);
       if (!hive) return std::nullopt;
       std::vector<std::optional<std::string>> values;
       for (int k = 0; k < kKeys; ++k) {
         auto v = hive->value("Software\\Wendo\\Tulka", Key(k));
         values.push_back(v ? std::optional<std::string>(std::get<std::string>(*v)) : std::nullopt);
       }
       return values;
     }},
};

// The files in `folder` besides the written file and its lock file (the
// registry's "NAME.lock", the ini files' hidden ".NAME.lock").
std::vector<std::string> Others(const std::string& folder, const std::string& file) {
  const std::string base = fs::path(file).filename().string();
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != base && name != base + ".lock" && name != "." + base + ".lock") others.push_back(name);
  }
  return others;
}

}  // namespace

TEST(KilledWriters, LeaveWholeValuesAndNoTemporaryFiles) {
  for (const Writer& w : kWriters) {
    const tulka::test::TempFolder temp("kill");
    const std::string& folder = temp.path();
    w.prepare(folder);
    const std::string file = w.file(folder);
    std::mt19937 random(20261224);
    unsigned next = 1;
    size_t left = 0;
    int killedMidWrite = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      const unsigned first = next;
      next += 100000;  // each child's numbers are its own
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (unsigned n = first;; ++n)
          if (!w.write(folder, static_cast<int>(n % kKeys), WholeValue(n))) _exit(3);
      }
      usleep(std::uniform_int_distribution<int>(200, 4000)(random));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << w.what << ": the writer failed, exit code " << WEXITSTATUS(status);
      if (size_t now = Others(folder, file).size(); now > left) {
        ++killedMidWrite;
        left = now;
      }

      auto values = w.read(folder);
      ASSERT_TRUE(values) << w.what << " does not read after kill " << kill;
      for (int k = 0; k < kKeys; ++k)
        if ((*values)[k]) {
          ASSERT_TRUE(IsWhole(*(*values)[k])) << w.what << ", " << Key(k) << " after kill " << kill;
        }
    }
    // One more write, as the next user of the file makes it.
    ASSERT_TRUE(w.write(folder, 0, WholeValue(next)));
    EXPECT_EQ(Others(folder, file), std::vector<std::string>{})
        << w.what << ": temporary files of killed writers are left (" << killedMidWrite << " of " << kKills
        << " kills left some)";
    auto values = w.read(folder);
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[0], WholeValue(next)) << w.what;
    registry::setRegistryDir({});
  }
}
