// The desktop portal (xdg-desktop-portal) on the session bus: the one door a
// Wayland desktop opens to the screen and to global keys. Requests follow the
// portal's pattern: a call names a request object, whose Response signal
// carries the answer; every wait is bounded and lets the main loop run.
#pragma once

#include <chrono>

#include "platform/Status.h"
#include "platform/print/Picture.h"

namespace tulka::ui::portal {

inline constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
inline constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// How long a portal may take to answer a request before it fails.
inline constexpr std::chrono::seconds kAnswerBound{30};

// The version of `interface` that the desktop's portal offers; fails, saying
// what is missing, without a session bus, without a portal service or when
// the portal lacks the interface.
Result<unsigned> interfaceVersion(const char* interface);

// The whole screen through the Screenshot portal. A request the user
// cancelled, or the portal refused, is an empty picture (a refusal is said
// on standard error); no answer within `bound` fails.
Result<print::Picture> screenshot(std::chrono::milliseconds bound = kAnswerBound);

}  // namespace tulka::ui::portal
