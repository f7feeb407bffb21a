/*
 * Tells the session kind from environment variables alone, read afresh at each call, and words it
 * for people. Only the summary under Wayland goes further and asks the portal what it offers.
 */
#include "Session.h"

#include <cstdlib>
#include <string_view>

#include "platform/ui/Portal.h"

namespace tulka::ui {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  // Unset and empty look the same to callers. The view points into the environment, so it must be
  // used before the variable changes.
  return v ? v : "";
}

}  // namespace

SessionKind sessionKind() {
  // Wayland is tested first because DISPLAY may be set there too, for XWayland; the other order
  // would report X11.
  if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland") return SessionKind::Wayland;
  if (!env("DISPLAY").empty()) return SessionKind::X11;
  return SessionKind::NoSession;
}

std::string sessionSummary() {
  switch (sessionKind()) {
    case SessionKind::Wayland: {
      std::string s = "Wayland (WAYLAND_DISPLAY=" + std::string(env("WAYLAND_DISPLAY")) +
                      ", XDG_SESSION_TYPE=" + std::string(env("XDG_SESSION_TYPE")) + "): capture ";
      Result<unsigned> shot = portal::interfaceVersion(portal::kScreenshot);
      s += shot ? "through the desktop portal" : "unavailable (" + shot.status().message() + ")";
      Result<unsigned> keys = portal::interfaceVersion(portal::kGlobalShortcuts);
      s += keys ? "; hot keys through the desktop portal" : "; no hot keys (" + keys.status().message() + ")";
      return s;
    }
    case SessionKind::X11:
      return "X11 (DISPLAY=" + std::string(env("DISPLAY")) + "): capture and hot keys on the X server";
    case SessionKind::NoSession:
      break;
  }
  return "no desktop session (neither WAYLAND_DISPLAY nor DISPLAY is set): no capture, no hot keys";
}

}  // namespace tulka::ui
