// Requests run on fibers: stacks of their own that the one thread switches
// between. A request that waits for a page's answer suspends its fiber, and
// the main loop goes on below it; the answer resumes it from the message
// queue, wherever the loop is then. Waits on one stack would nest: an outer
// one cannot return before every inner one has, so one page that does not
// answer would hold up every page whose wait began earlier.
//
// A fiber suspends only at its own level, where it was resumed: code that
// runs the main loop itself (a dialog, a progress window) keeps its stack,
// and a wait inside that, or off every fiber (a timer, a hot key), runs the
// main loop nested, as the libraries expect of a wait. Fibers resumed inside
// such a loop run until they end or suspend again, so a nested wait is held
// up only by the loops opened above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tulka::agent {

// Runs `work` on a fiber of its own; returns once it has ended or suspended.
// While it is suspended in a wait not yet over, `parked` (when given) counts it.
void runOnFiber(std::function<void()> work, int* parked = nullptr);
// Fibers started that have not ended.
size_t liveFibers();

// One wait of the running code for an event, announced by signal() from
// anywhere: a message, a timer, another fiber.
class FiberWait {
 public:
  FiberWait() = default;
  FiberWait(const FiberWait&) = delete;
  FiberWait& operator=(const FiberWait&) = delete;

  // Whether a wait started here suspends a fiber rather than nesting the loop.
  static bool suspends();
  // Main loops running nested in waits, all fibers together.
  static int nestedLoops();

  // Returns once signal() has been called (at once when it has been).
  void wait();
  void signal();
  bool signalled() const { return signalled_; }

 private:
  bool signalled_ = false;
  uint64_t fiber_ = 0;  // the fiber suspended in this wait
  int* parked_ = nullptr;
};

}  // namespace tulka::agent
