// The desktop portal (xdg-desktop-portal) on the session bus: the one door a
// Wayland desktop opens to the screen and to global keys. Requests follow the
// portal's pattern: a call names a request object, whose Response signal
// carries the answer; every wait is bounded and lets the main loop run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/Waits.h"
#include "platform/picture/Picture.h"

namespace tulka::ui::portal {

inline constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
inline constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The version of `interface` that the desktop's portal offers; fails, saying
// what is missing, without a session bus, without a portal service or when
// the portal lacks the interface.
Result<unsigned> interfaceVersion(const char* interface);

// The whole screen through the Screenshot portal. A request the user
// cancelled or the portal refused fails with kGrabCancelled or kGrabRefused
// (ScreenGrab.h), which the capture takes as an empty picture; no answer
// within `bound` fails.
Result<picture::Picture> screenshot(std::chrono::milliseconds bound = waits::scaled(waits::kPortalAnswer));

// A global key as the GlobalShortcuts portal binds it: its identifier, what
// it does, and the trigger asked for ("CTRL+ALT+k", the XDG shortcuts form).
struct Shortcut {
  std::string id;
  std::string description;
  std::string trigger;
};

// Binds the process's whole set of global keys anew, in a session of its
// own (desktops bind a session's keys once: a new set is a new session; the
// triggers a person chose for an identifier are remembered by the desktop).
// `activated` hears the identifier of each key pressed, from the main loop.
// An empty set ends the session. Fails, saying why, when the portal lacks
// GlobalShortcuts, the person declines, or a key of the set is not bound.
Status bindShortcuts(const std::vector<Shortcut>& shortcuts, std::function<void(const std::string& id)> activated,
                     std::chrono::milliseconds bound = waits::scaled(waits::kPortalBind));

}  // namespace tulka::ui::portal
