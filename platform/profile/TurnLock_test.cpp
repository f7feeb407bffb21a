#include "platform/profile/TurnLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file/Beneath.h"
#include "tests/TestSupport.h"

using tulka::profile::TurnLock;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

struct Folder {
  tulka::test::TempFolder temp{"turn"};
  std::string path = temp.path();
  tulka::file::Descriptor dir = std::move(tulka::file::openFolder(path).value());
  std::string lockFile() const { return path + "/.f.ini.lock"; }
  std::string journal() const { return path + "/journal"; }
};

void append(const std::string& file, const std::string& text) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

// A writer in a child process: it takes its turn, then journals "<name>" (or
// "overlap" when another writer is inside at the same time), stays inside for
// a moment and leaves. Returns once the child holds its place in the line.
pid_t startWriter(const Folder& folder, const std::string& name) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    auto lock = TurnLock::take(folder.dir.get(), ".f.ini.lock", kWait, [&] { (void)!write(ready[1], "q", 1); });
    if (!lock) _exit(2);
    const std::string inside = folder.path + "/inside";
    int marker = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    append(folder.journal(), marker >= 0 ? name + " " : "overlap ");
    usleep(20000);
    if (marker >= 0) {
      close(marker);
      unlink(inside.c_str());
    }
    _exit(0);
  }
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  return child;
}

// A writer in a child process that holds its turn until released or killed
// (a lock of the test process itself would be shared with every child forked
// while it is held).
struct Holder {
  pid_t pid = -1;
  int release = -1;
  explicit Holder(const Folder& folder) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      auto lock = TurnLock::take(folder.dir.get(), ".f.ini.lock", kWait);
      (void)!write(ready[1], lock ? "h" : "x", 1);
      char c;
      (void)!read(hold[0], &c, 1);  // until the test says so
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    release = hold[1];
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    if (c != 'h') pid = -1;
  }
  ~Holder() { Release(); }
  void Release() {
    // A byte, not the end of the pipe: writers forked meanwhile hold that end too.
    if (release >= 0) {
      (void)!write(release, "r", 1);
      close(release);
    }
    release = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  void Kill() {
    if (pid > 0) kill(pid, SIGKILL);
    // Nobody reads the pipe once the holder is gone: a byte written then
    // would end the test with SIGPIPE.
    if (release >= 0) close(release);
    release = -1;
    Release();
  }
};

bool exitedCleanly(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(TurnLock, ServesWaitersInTheOrderTheyCame) {
  Folder folder;
  Holder holder(folder);
  ASSERT_GT(holder.pid, 0);
  std::vector<pid_t> writers;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    writers.push_back(startWriter(folder, std::to_string(i)));
    expected += std::to_string(i) + " ";
  }
  holder.Release();  // every waiter is in line: let them in
  for (pid_t w : writers) EXPECT_TRUE(exitedCleanly(w));
  EXPECT_EQ(tulka::test::ReadFile(folder.journal()), expected);
}

TEST(TurnLock, KilledHolderAndWaiterDoNotStopTheLine) {
  Folder folder;
  Holder holder(folder);
  ASSERT_GT(holder.pid, 0);
  pid_t first = startWriter(folder, "first");
  pid_t second = startWriter(folder, "second");
  pid_t third = startWriter(folder, "third");
  kill(first, SIGKILL);  // a waiter dies, then the holder
  waitpid(first, nullptr, 0);
  holder.Kill();
  EXPECT_TRUE(exitedCleanly(second));
  EXPECT_TRUE(exitedCleanly(third));
  EXPECT_EQ(tulka::test::ReadFile(folder.journal()), "second third ");
}

TEST(TurnLock, AWaiterGivesUpInTimeAndLeavesTheLine) {
  Folder folder;
  {
    Holder holder(folder);
    ASSERT_GT(holder.pid, 0);
    auto late = TurnLock::take(folder.dir.get(), ".f.ini.lock", std::chrono::milliseconds(50));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.status().code(), EBUSY);
  }
  // The one that gave up holds no place: the next writer goes straight in.
  EXPECT_TRUE(TurnLock::take(folder.dir.get(), ".f.ini.lock", std::chrono::milliseconds(50)).ok());
  // The lock file stays one small file: nothing piles up beside it.
  EXPECT_EQ(std::filesystem::file_size(folder.lockFile()), 8u);
}
