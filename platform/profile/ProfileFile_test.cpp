#include "platform/profile/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace tulka::profile;

namespace {

std::string tempFile(const std::string& content) {
  char t[] = "/tmp/tulka-ini-XXXXXX";
  std::string path = std::string(mkdtemp(t)) + "/f.ini";
  if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string slurp(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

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
  std::string path = tempFile("");
  EXPECT_FALSE(readString(path, "S", "k"));  // no file yet
  ASSERT_TRUE(writeString(path, "S", "k", "v1").ok());
  ASSERT_TRUE(writeString(path, "S", "k", "v2").ok());
  EXPECT_EQ(readString(path, "s", "K"), "v2");
  EXPECT_EQ(slurp(path), "[S]\r\nk=v2\r\n");
  // No leftover temporary files beside it.
  std::string dir = path.substr(0, path.rfind('/'));
  EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
  EXPECT_FALSE(writeString(dir + "/missing/f.ini", "S", "k", "v").ok());
}

TEST(ProfileFile, ConcurrentWritersLoseNoKey) {
  std::string path = tempFile("");
  constexpr int kWriters = 4, kEach = 20;
  for (int w = 0; w < kWriters; ++w) {
    if (fork() == 0) {
      for (int i = 0; i < kEach; ++i)
        if (!writeString(path, "S", "k" + std::to_string(w) + "_" + std::to_string(i), "v").ok()) _exit(1);
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(readString(path, "S", "k" + std::to_string(w) + "_" + std::to_string(i)), "v");
}
