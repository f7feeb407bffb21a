#include "platform/ui/MainLoop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

using namespace tulka::ui;

namespace {

struct Seen {
  std::vector<std::string> messages;
  std::string report;
  bool clearExecute = true;
};

int hookInto(Seen& seen) {
  return installCrashHook([&seen](const CrashRecord& r, CrashAction action, bool& execute) {
    EXPECT_EQ(action, CrashAction::BeforeShowing);
    EXPECT_TRUE(execute);
    seen.messages.push_back(r.object ? r.object->what() : "(no std::exception)");
    seen.report = r.report;
    if (seen.clearExecute) execute = false;
  });
}

void runLoopFor(int milliseconds) {
  gint64 end = g_get_monotonic_time() + milliseconds * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

[[noreturn]] void throwDeep(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  throwDeep(depth - 1);
}

}  // namespace

TEST(MainLoop, CallbacksThatRaiseGoToTheHookAndTheLoopGoesOn) {
  Seen seen;
  int id = hookInto(seen);
  int calls = 0, later = 0;
  addTimeout(1, [&]() -> bool {
    ++calls;
    throw std::runtime_error("定时器出错");
  });
  addTimeout(20, [&] {
    ++later;
    return false;
  });
  addIdle([&]() -> bool { throw 7; });
  runLoopFor(60);
  removeCrashHook(id);
  EXPECT_EQ(calls, 1) << "a callback that raised is removed";
  EXPECT_EQ(later, 1);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"(no std::exception)", "定时器出错"}));
  EXPECT_NE(seen.report.find('\n'), std::string::npos) << "a stack report, one frame a line";
}

TEST(MainLoop, TheNewestHookHandlesAndWhatItLeavesIsReported) {
  Seen first, second;
  second.clearExecute = false;
  int a = hookInto(first), b = hookInto(second);
  testing::internal::CaptureStderr();
  runGuarded([] { throw std::logic_error("二号"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first.messages.empty());
  EXPECT_EQ(second.messages, std::vector<std::string>{"二号"});
  EXPECT_EQ(err.rfind("Unhandled exception: 二号\n", 0), 0u) << err;

  removeCrashHook(b);
  testing::internal::CaptureStderr();
  runGuarded([] { throw std::logic_error("一号"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(first.messages, std::vector<std::string>{"一号"});

  // A hook that fails itself does not take the process down.
  int c = installCrashHook([](const CrashRecord&, CrashAction, bool&) { throw std::runtime_error("hook broke"); });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(runGuarded([] { throw std::logic_error("x"); }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("hook broke"), std::string::npos);
  removeCrashHook(c);
  removeCrashHook(a);
}

TEST(MainLoop, TerminateReportsWhereItWasThrownThenAborts) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    installCrashHook([&](const CrashRecord& r, CrashAction, bool& execute) {
      std::string text = std::string(r.object ? r.object->what() : "?") + "|" + r.report;
      ssize_t n = write(fds[1], text.data(), text.size());
      (void)n;
      execute = false;
    });
    installTerminateHandler();
    [&]() noexcept { throwDeep(3); }();
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  ASSERT_EQ(got.rfind("deep|", 0), 0u) << got;
  // Nothing was unwound: the frames of the throw are in the report.
  EXPECT_GE(std::count(got.begin(), got.end(), '\n'), 5) << got;
}

// 150 pending events, each of its own priority so that one iteration runs one:
// the first 100 run, 50 stay for later.
TEST(MainLoop, RunPendingEventsStopsAtItsCount) {
  int ran = 0;
  std::vector<guint> sources;
  for (int i = 0; i < 150; ++i)
    sources.push_back(g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE + i,
        [](gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_REMOVE;
        },
        &ran, nullptr));
  EXPECT_EQ(runPendingEvents(100), 100);
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(runPendingEvents(100), 50);
  EXPECT_EQ(ran, 150);
  EXPECT_EQ(runPendingEvents(100), 0);
}
