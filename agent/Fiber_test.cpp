#include "agent/Fiber.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/WorkQueue.h"

using namespace tulka::agent;

namespace {

void runUntilNoFibers() {
  while (liveFibers() > 0) g_main_context_iteration(nullptr, TRUE);
}

TEST(Fiber, AWaitSuspendsItsFiberUntilItsEvent) {
  FiberWait wait;
  int parked = 0;
  std::vector<std::string> order;
  runOnFiber(
      [&] {
        order.push_back("fiber starts");
        EXPECT_TRUE(FiberWait::suspends());
        wait.wait();
        order.push_back("fiber goes on");
      },
      &parked);
  order.push_back("caller goes on");
  EXPECT_EQ(parked, 1);
  EXPECT_EQ(liveFibers(), 1u);
  EXPECT_FALSE(FiberWait::suspends());  // off every fiber
  wait.signal();
  EXPECT_EQ(parked, 0);  // counted no more once its event came, before it runs again
  runUntilNoFibers();
  EXPECT_EQ(order, (std::vector<std::string>{"fiber starts", "caller goes on", "fiber goes on"}));
}

TEST(Fiber, ExceptionsBeingHandledStayEachFibersOwn) {
  // Each fiber waits inside a handler; they end in the other order.
  FiberWait waits[2];
  std::string seen[2];
  for (int i = 0; i < 2; ++i)
    runOnFiber([&wait = waits[i], &seen = seen[i], what = std::string(1, char('A' + i))] {
      try {
        throw std::runtime_error(what);
      } catch (...) {
        wait.wait();
        try {
          throw;
        } catch (const std::runtime_error& e) {
          seen = e.what();
        }
      }
    });
  EXPECT_FALSE(std::current_exception());  // the caller handles none
  waits[0].signal();
  while (seen[0].empty()) g_main_context_iteration(nullptr, TRUE);
  waits[1].signal();
  runUntilNoFibers();
  EXPECT_EQ(seen[0], "A");
  EXPECT_EQ(seen[1], "B");
  EXPECT_FALSE(std::current_exception());
}

TEST(Fiber, InsideAFibersOwnLoopWaitsNestAndOtherFibersRunToTheirEnd) {
  FiberWait first;
  bool firstEnded = false;
  runOnFiber([&] {
    first.wait();
    firstEnded = true;
  });
  bool nested = false, endedInside = false;
  runOnFiber([&] {
    // A dialog's loop: what it runs is deeper than the fiber's own level.
    bool closed = false;
    postWork([&] {
      nested = !FiberWait::suspends();
      FiberWait soon;
      postWork([&] { soon.signal(); });
      soon.wait();  // runs the loop here
      first.signal();
    });
    g_timeout_add(50, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &closed);
    while (!closed || !firstEnded) g_main_context_iteration(nullptr, TRUE);
    endedInside = firstEnded;
  });
  runUntilNoFibers();
  EXPECT_TRUE(nested);
  EXPECT_TRUE(endedInside);
  EXPECT_EQ(FiberWait::nestedLoops(), 0);
}

}  // namespace
