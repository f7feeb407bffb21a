#include "MainLoop.h"

#include <execinfo.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/Exception.h"

namespace tulka::ui {
namespace {

// Installed as libraries load, read by the handler on the thread that failed.
struct Hooks {
  std::mutex mutex;
  std::map<int, CrashHook> byId;  // ids grow: the last entry is the newest hook
  int next = 1;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct Callback {
  std::function<bool()> f;
};

gboolean dispatch(gpointer data) {
  auto* cb = static_cast<Callback*>(data);
  bool keep = false;
  runGuarded([&] { keep = cb->f(); });
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void destroyCallback(gpointer data) { delete static_cast<Callback*>(data); }

[[noreturn]] void onTerminate() {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    if (std::exception_ptr e = std::current_exception())
      handleUnhandled(e);
    else
      writeStderr("terminate called without an active exception\n" + stackReport(1));
  }
  std::abort();
}

}  // namespace

int installCrashHook(CrashHook hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  int id = h.next++;
  h.byId[id] = std::move(hook);
  return id;
}

void removeCrashHook(int id) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.byId.erase(id);
}

void handleUnhandled(std::exception_ptr e) noexcept {
  try {
    CrashRecord record;
    record.exception = e;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      record.object = &ex;  // kept alive by `e`
    } catch (...) {
      // No object to point at: the hook and the report still have `e`.
    }
    record.report = stackReport(1);
    CrashHook hook;
    {
      Hooks& h = hooks();
      std::lock_guard<std::mutex> lock(h.mutex);
      if (!h.byId.empty()) hook = h.byId.rbegin()->second;
    }
    bool execute = true;
    if (hook) hook(record, CrashAction::BeforeShowing, execute);
    if (execute) writeStderr("Unhandled exception: " + com::exceptionText(e) + "\n" + record.report);
  } catch (...) {
    com::reportSwallowed("The exception handler failed");
  }
}

unsigned addIdle(std::function<bool()> callback) {
  return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, dispatch, new Callback{std::move(callback)}, destroyCallback);
}

unsigned addTimeout(unsigned milliseconds, std::function<bool()> callback) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, dispatch, new Callback{std::move(callback)},
                            destroyCallback);
}

void removeSource(unsigned id) {
  if (id) g_source_remove(id);
}

int runPendingEvents(int most) {
  int ran = 0;
  while (ran < most && g_main_context_iteration(nullptr, FALSE)) ++ran;
  return ran;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  bool late = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(bound.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

namespace {
std::map<uintptr_t, MessageHandler>& messageHandlers() {
  static std::map<uintptr_t, MessageHandler> handlers;  // the UI thread's only
  return handlers;
}
}  // namespace

void setMessageHandler(uintptr_t window, MessageHandler handler) {
  if (handler)
    messageHandlers()[window] = std::move(handler);
  else
    messageHandlers().erase(window);
}

void postMessage(uintptr_t window, uint32_t message) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      dispatch,
      new Callback{[window, message] {
        auto it = messageHandlers().find(window);
        if (it != messageHandlers().end()) {
          MessageHandler handler = it->second;  // it may remove itself
          handler(message);
        }
        return false;
      }},
      destroyCallback);
}

void installTerminateHandler() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(onTerminate); });
}

std::string stackReport(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> names(backtrace_symbols(frames, n), std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1 + skip; i < n; ++i) {
    out += names ? names.get()[i] : "?";
    out += '\n';
  }
  return out;
}

}  // namespace tulka::ui
