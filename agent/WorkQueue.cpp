#include "WorkQueue.h"

#include <glib.h>

#include <deque>

#include "platform/ui/MainLoop.h"

namespace tulka::agent {

namespace {

std::deque<std::function<void()>>& queue() {
  static std::deque<std::function<void()>> q;
  return q;
}

gboolean prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return !queue().empty();
}
gboolean check(GSource*) { return !queue().empty(); }
// Runs what was queued when it started (not what those items queue, so the
// loop's other sources get their turn): one poll of every connection per
// batch, not per message.
gboolean dispatch(GSource*, GSourceFunc, gpointer) {
  for (size_t n = queue().size(); n > 0 && !queue().empty(); --n) {
    std::function<void()> work = std::move(queue().front());
    queue().pop_front();
    tulka::ui::runGuarded(work);
  }
  return G_SOURCE_CONTINUE;
}
GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

void attachOnce() {
  static GSource* source = [] {
    GSource* s = g_source_new(&funcs, sizeof(GSource));
    g_source_set_can_recurse(s, TRUE);
    g_source_set_name(s, "tulka messages");
    g_source_attach(s, nullptr);
    return s;
  }();
  (void)source;
}

}  // namespace

// Only the main loop's thread posts, and its loop asks the queue's source
// before every poll: waking the loop (a write and a read of its eventfd)
// would only cost two system calls a message.
void postWork(std::function<void()> work) {
  attachOnce();
  queue().push_back(std::move(work));
}

size_t pendingWork() { return queue().size(); }

}  // namespace tulka::agent
