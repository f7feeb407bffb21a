// The process-wide handler of exceptions that nothing else caught.
//
// Code run from the main loop (idle and timer callbacks, window events) runs
// guarded: an exception escaping it goes to the crash hook in force, with a
// text report of the call stack, and the loop goes on. The terminate handler
// does the same for an exception that escapes everything, then aborts.
//
// Each library installs its own hook when it loads; the one installed last
// handles (one box, one log entry per exception, whichever library threw it).
// Libraries remove their hook when they unload.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace tulka::ui {

// The handler asks its hook before it shows an exception. It keeps no report
// file of its own, so there is nothing to veto around saving one.
enum class CrashAction { BeforeShowing = 0 };

struct CrashRecord {
  std::exception_ptr exception;
  // The exception object, or nullptr when what was thrown is no std::exception.
  const std::exception* object = nullptr;
  // The call stack where the exception was handled, one frame a line; for the
  // terminate handler that is where it was thrown.
  std::string report;
};

// `execute` starts true: when the hook leaves it set, the handler shows its own
// report (on standard error, as the container has no report window).
using CrashHook = std::function<void(const CrashRecord& record, CrashAction action, bool& execute)>;

int installCrashHook(CrashHook hook);  // returns an id for removeCrashHook
void removeCrashHook(int id);

// Hands an exception to the hook in force. Never raises: a hook that fails is
// reported on standard error.
void handleUnhandled(std::exception_ptr e) noexcept;

// Runs `f`; an exception escaping it goes to handleUnhandled.
template <class F>
void runGuarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    handleUnhandled(std::current_exception());
  }
}

// Main-loop callbacks, run guarded. The callback returns whether to keep the
// source; a callback that raises is removed. Returns the source id.
unsigned addIdle(std::function<bool()> callback);
unsigned addTimeout(unsigned milliseconds, std::function<bool()> callback);
void removeSource(unsigned id);

// Window messages: a message posted to a window reaches the handler the
// window set, from the main loop, in the order posted; a message for a
// window without a handler (or gone by then) is dropped.
using MessageHandler = std::function<void(uint32_t message)>;
void setMessageHandler(uintptr_t window, MessageHandler handler);  // an empty handler removes it
void postMessage(uintptr_t window, uint32_t message);

// Runs at most `most` iterations of the main loop without waiting, stopping
// as soon as nothing is pending; returns how many ran. One iteration handles
// the ready sources of the highest priority that has any.
int runPendingEvents(int most);

// Runs the main loop until `done` holds, waiting at most `bound`; returns
// whether it holds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

// Installs (once) the terminate handler: the exception goes to the hook, then
// the process aborts.
void installTerminateHandler();

// The current call stack, one frame a line, leaving out the `skip` innermost frames.
std::string stackReport(int skip = 0);

}  // namespace tulka::ui
