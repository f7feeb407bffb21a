// Which desktop session the process runs in, and so which ways the screen
// and the keyboard can be reached: on X11 the X server answers for both; on
// Wayland only the desktop portal can (an X server there, XWayland, sees its
// own windows and keys alone).
#pragma once

#include <string>

namespace tulka::ui {

enum class SessionKind { NoSession, X11, Wayland };

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says so, else X11
// when DISPLAY is set, else none.
SessionKind sessionKind();

// One line for the log and `tulka paths`: the session, what told so, and the
// way capture and hot keys take in it.
std::string sessionSummary();

}  // namespace tulka::ui
