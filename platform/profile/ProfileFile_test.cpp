#include "platform/profile/ProfileFile.h"
#include "platform/profile/TurnLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/file/Beneath.h"
#include "tests/TestSupport.h"

using namespace tulka::profile;
using tulka::Status;

namespace {

// "f.ini" in a folder of its own, holding `content` unless that is empty;
// names are read and written beneath the folder.
struct TempIni {
  explicit TempIni(const std::string& content) {
    if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
  }
  std::optional<std::string> read(const std::string& name, std::string_view section, std::string_view key) const {
    return readString(root.get(), name, section, key);
  }
  Status write(const std::string& name, std::string_view section, std::string_view key, std::string_view value) const {
    return writeString(root.get(), name, section, key, value);
  }
  tulka::test::TempFolder folder{"ini"};
  std::string path = folder / "f.ini";
  tulka::file::Descriptor root = std::move(tulka::file::openFolder(folder.path()).value());
};

}  // namespace

TEST(ProfileFile, Lookup) {
  const std::string content =
      "; comment=1\r\n"
      "[Pos]\r\n"
      "  Port = COM1  \r\n"
      "port=second\r\n"
      "Title=\"quoted \"\r\n"
      ";Hidden=1\r\n"
      "[pos]\r\n"
      "Other=x\r\n"
      "[Tail]\n"
      "Last=end";
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"pos", "PORT", "COM1"},       // names without case, value trimmed, first match wins
      {"Pos", "Title", "quoted "},   // one pair of quotes taken off
      {"Pos", "Hidden", std::nullopt},
      {"Pos", "Other", std::nullopt},  // only the first matching section is searched
      {"Tail", "Last", "end"},
      {"None", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findValue(content, c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(ProfileFile, WritesKeepUntouchedLines) {
  struct Case {
    std::string before;
    const char *section, *key, *value;
    std::string after;
  } cases[] = {
      {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"[S]\nk=old\n; note\n", "s", "K", "new", "[S]\nK=new\n; note\n"},
      {"[S]\r\na=1\r\n\r\n[T]\r\nb=2", "S", "c", "3", "[S]\r\na=1\r\nc=3\r\n\r\n[T]\r\nb=2"},
      {"[T]\r\nb=2", "S", "c", "3", "[T]\r\nb=2\r\n[S]\r\nc=3\r\n"},
      {"[S]", "S", "k", "v", "[S]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withValue(c.before, c.section, c.key, c.value), c.after) << c.before;
}

TEST(ProfileFile, FileRoundTripAndFailures) {
  const TempIni ini("");
  const std::string& path = ini.path;
  EXPECT_FALSE(ini.read("f.ini", "S", "k"));  // no file yet
  ASSERT_TRUE(ini.write("f.ini", "S", "k", "v1").ok());
  ASSERT_TRUE(ini.write("f.ini", "S", "k", "v2").ok());
  EXPECT_EQ(ini.read("f.ini", "s", "K"), "v2");
  EXPECT_EQ(tulka::test::ReadFile(path), "[S]\r\nk=v2\r\n");
  // No leftover temporary files beside it: only its lock file.
  std::string dir = path.substr(0, path.rfind('/'));
  EXPECT_EQ(std::system(("test \"$(LC_ALL=C ls -A " + dir + " | tr '\\n' ' ')\" = '.f.ini.lock f.ini '").c_str()), 0);
  EXPECT_FALSE(ini.write("missing/f.ini", "S", "k", "v").ok());
}

TEST(ProfileFile, ConcurrentWritersLoseNoKey) {
  const TempIni ini("");
  constexpr int kWriters = 4, kEach = 150;
  EXPECT_EQ(tulka::test::FailedChildren(kWriters,
                                        [&](int w) {
                                          for (int i = 0; i < kEach; ++i)
                                            if (!ini.write("f.ini", "S", "k" + std::to_string(w) + "_" + std::to_string(i), "v"))
                                              return false;
                                          return true;
                                        }),
            0);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(ini.read("f.ini", "S", "k" + std::to_string(w) + "_" + std::to_string(i)), "v");
}

TEST(ProfileFile, DoubleByteNamesMatchByCharacter) {
  // GBK: 癆 is B0 41 and 癮 B0 61 (trail bytes "A" and "a"); 癩 is B0 5D (trail byte "]").
  const std::string lao = "\xB0\x41", yin = "\xB0\x61", shopName = "\xB5\xEA\xB0\x5D\xC3\xFB";
  const TempIni ini("");
  const std::string& path = ini.path;
  ASSERT_TRUE(ini.write("f.ini", "S", lao, "1").ok());
  ASSERT_TRUE(ini.write("f.ini", "S", yin, "2").ok());
  EXPECT_EQ(ini.read("f.ini", "S", lao), "1");
  EXPECT_EQ(ini.read("f.ini", "S", yin), "2");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ini.write("f.ini", shopName, "k", std::to_string(i)).ok());
  EXPECT_EQ(ini.read("f.ini", shopName, "k"), "2");
  EXPECT_EQ(tulka::test::ReadFile(path), "[S]\r\n" + lao + "=1\r\n" + yin + "=2\r\n[" + shopName + "]\r\nk=2\r\n");
  EXPECT_FALSE(ini.read("f.ini", "\xB5\xEA\xB0", "k"));  // the section does not end inside 癩
}

TEST(ProfileFile, RefusesWhatCannotReadBack) {
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"S", "k", "line1\r\n[Inj]\r\nk=v"}, {"S", "k", "a\nb"},  {"S\n", "k", "v"}, {"S", "k\r", "v"},
      {" S", "k", "v"},  {"S", "k ", "v"},  {"S", "\tk", "v"},     {"a]b", "k", "v"},
      {"S", "a=b", "v"}, {"S", ";k", "v"},  {"S", "[k]", "v"},
      {"\xF5", "k", "v"}, {"\xB5\xEA\xB0", "k", "v"},  // a lead byte last would take the "]" as its trail
  };
  const TempIni ini("[S]\r\nk=old\r\n");
  const std::string& path = ini.path;
  for (const auto& c : cases) {
    Status s = ini.write("f.ini", c.section, c.key, c.value);
    EXPECT_FALSE(s.ok()) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(s.code(), EINVAL);
  }
  EXPECT_EQ(tulka::test::ReadFile(path), "[S]\r\nk=old\r\n");  // nothing written
  // What is allowed inside names still reads back.
  ASSERT_TRUE(ini.write("f.ini", "a b", "k;[", " = ").ok());
  EXPECT_EQ(ini.read("f.ini", "A B", "K;["), "=");
  ASSERT_TRUE(ini.write("f.ini", "\xB5\xEA", "k", "v").ok());  // 店, whole
  EXPECT_EQ(ini.read("f.ini", "\xB5\xEA", "k"), "v");
}

TEST(ProfileFile, KilledWritersLeaveNoTemporaries) {
  const TempIni ini("");
  const std::string& path = ini.path;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string big(1 << 20, 'x');
  // Writers killed at random points of their writes.
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    if (child == 0) {
      for (;;) (void)ini.write("f.ini", "S", "big", big);  // killed while it writes
    }
    usleep(2000 + round * 500);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::ofstream(dir + "/.other.ini.tulka-abcdef") << "";  // another file's temporary is not ours to remove
  // Earlier versions' temporaries, of any file of the folder: once they are old.
  std::ofstream(dir + "/.ini.OLD123") << "";
  std::ofstream(dir + "/.ini.new456") << "";
  struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes((dir + "/.ini.OLD123").c_str(), old), 0);
  ASSERT_TRUE(ini.write("f.ini", "S", "k", "v").ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".f.ini.lock", ".ini.new456", ".other.ini.tulka-abcdef", "f.ini"}));
  EXPECT_EQ(ini.read("f.ini", "S", "k"), "v");
}

TEST(ProfileFile, LinksKeepTheirTarget) {
  const TempIni ini("[S]\r\nk=0\r\n");
  const std::string& path = ini.path;
  std::string dir = path.substr(0, path.rfind('/'));
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../f.ini", (dir + "/sub/soft.ini").c_str()), 0);  // relative to the link's folder
  ASSERT_EQ(link(path.c_str(), (dir + "/hard.ini").c_str()), 0);
  ASSERT_EQ(symlink("new-target.ini", (dir + "/dangling.ini").c_str()), 0);
  ASSERT_TRUE(ini.write("sub/soft.ini", "S", "k", "soft").ok());
  EXPECT_EQ(ini.read("f.ini", "S", "k"), "soft");
  // A hard link's name gets a file of its own: the other name keeps its value.
  ASSERT_TRUE(ini.write("hard.ini", "S", "k", "hard").ok());
  EXPECT_EQ(ini.read("f.ini", "S", "k"), "soft");
  EXPECT_EQ(ini.read("hard.ini", "S", "k"), "hard");
  ASSERT_TRUE(ini.write("dangling.ini", "S", "k", "made").ok());
  EXPECT_EQ(ini.read("new-target.ini", "S", "k"), "made");
  struct stat st;
  for (const char* name : {"/sub/soft.ini", "/dangling.ini"}) {
    ASSERT_EQ(lstat((dir + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
}

TEST(ProfileFile, AWriterWaitsItsBoundForItsTurnThenSaysWhy) {
  tulka::test::ShortWaits shortWaits(0.05);  // half a second of the 10
  const TempIni ini("[S]\r\nk=old\r\n");
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t holder = fork();
  if (holder == 0) {  // another writer that keeps its turn until killed
    auto lock = tulka::profile::TurnLock::take(ini.root.get(), ".f.ini.lock", std::chrono::seconds(10));
    (void)!write(held[1], lock ? "h" : "x", 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');
  auto start = std::chrono::steady_clock::now();
  Status s = ini.write("f.ini", "S", "k", "new");
  auto waited = std::chrono::steady_clock::now() - start;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(s.code(), EBUSY);
  EXPECT_EQ(s.message(), "f.ini: other writers kept the file locked for 0.5 seconds");
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the shortened bound, not the product's 10 s";
  EXPECT_EQ(ini.read("f.ini", "S", "k"), "old");
  // Once it is gone, the next writer goes in.
  EXPECT_TRUE(ini.write("f.ini", "S", "k", "new").ok());
  EXPECT_EQ(ini.read("f.ini", "S", "k"), "new");
}
