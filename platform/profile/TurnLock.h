// Internal to the platform layer: only platform/ includes this header.
// A lock that writers of one file take in turn, first come first served, on a
// lock file of its own (which no rename of the guarded file replaces).
//
// Open file description locks (F_OFD_SETLK) on bytes of the lock file, which
// the kernel drops when their holder dies, so a killed holder or waiter never
// blocks the others:
//   byte 0       the counter lock, held for a moment while a ticket is drawn
//                from the counter stored in the file's first eight bytes;
//   byte 1       the main lock, held by the one writer whose turn it is;
//   byte 16 + N  ticket N, held by its writer from drawing it to unlocking.
// A writer with ticket N waits until no earlier ticket is held (every earlier
// writer has finished, given up or died), then takes the main lock. Waiting is
// bounded; a writer that gives up drops its ticket, so the next ones move on.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Status.h"

namespace tulka::profile {

class TurnLock {
 public:
  // Waits for this caller's turn on the lock file `lockFile` of the folder
  // open at `folder` (created when missing, never through a link), for at
  // most `wait`; EBUSY when the turn does not come in time. `queued` runs once
  // the caller holds its place in the line, before it waits.
  static Result<TurnLock> take(int folder, const std::string& lockFile, std::chrono::milliseconds wait,
                               const std::function<void()>& queued = {});

  TurnLock(TurnLock&& other) noexcept;
  TurnLock& operator=(TurnLock&&) = delete;
  ~TurnLock();  // closing the file drops every lock this writer holds

 private:
  explicit TurnLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tulka::profile
