// Messages from every transport are handled from one queue in the main loop.
// Its source may run inside itself: a member that waits (a dialog, a
// download, a call into the page made off a request's fiber) runs the main
// loop, and the next messages are served meanwhile, as the libraries expect
// of a wait on their home platform. A request's own wait for its page
// suspends its fiber instead (Fiber.h).
#pragma once

#include <functional>

namespace tulka::agent {

// Queues `work` to run from the main loop after what is queued already.
void postWork(std::function<void()> work);
// Items queued and not yet started.
size_t pendingWork();

}  // namespace tulka::agent
