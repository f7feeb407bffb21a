// System-wide hot keys, as the system registers them for a window: a key
// combination given by the system's modifier flags and virtual key code,
// reported to its owner with the identifier it was registered under.
//
// Here they are key grabs on the X server's root window, through a connection
// of the process's own (so they work with either desktop), once for each
// combination of Num Lock and Caps Lock so that those do not get in the way.
// The connection is read by the default main context: owners hear of their
// keys on the thread that runs it, when it runs, guarded (MainLoop.h). The
// registrations are touched only on that thread (by the keys and by their
// owners' calls), so they take no lock.
// In a Wayland session (where an X server sees only its own windows' keys)
// they are the desktop portal's global shortcuts instead: registering asks
// the desktop, which may ask the person once. Without either every
// registration fails and says why.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Status.h"

namespace tulka::ui {

// The system's modifier flags.
inline constexpr unsigned MOD_ALT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
inline constexpr unsigned MOD_SHIFT = 0x4;
inline constexpr unsigned MOD_WIN = 0x8;
inline constexpr unsigned MOD_NOREPEAT = 0x4000;  // a held key reports once, not at every repeat

// Status codes of a refused registration.
enum HotKeyError : int {
  kNoXServer = 1,     // no X display to grab keys on
  kUnknownKey = 2,    // a virtual key code or modifier flag without an X counterpart
  kKeyTaken = 3,      // another program, or another registration here, has the combination
  kNoDesktopKeys = 4, // a Wayland desktop that gives no global keys, or would not bind these
};

using HotKeyOwner = uintptr_t;  // 0: none

// An owner of hot keys (the window they are registered for); `onHotKey` gets
// the identifier of each key pressed. Never fails: registration does.
HotKeyOwner createHotKeyOwner(std::function<void(int id)> onHotKey);
// Releases every key of the owner; it hears of none after this.
void destroyHotKeyOwner(HotKeyOwner owner);

// Registers the combination for the owner under `id`; a registration of the
// owner with the same `id` is replaced.
Status registerHotKey(HotKeyOwner owner, int id, unsigned modifiers, unsigned virtualKey);
// False when the owner has no key of that id.
bool unregisterHotKey(HotKeyOwner owner, int id);

// The X key symbol of a virtual key code (letters, digits, F1 to F24, the
// numeric pad and the usual named keys); 0 when there is none.
unsigned long keySymOfVirtualKey(unsigned virtualKey);

}  // namespace tulka::ui
