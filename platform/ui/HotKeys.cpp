#include "HotKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

// Xlib names its result type like ours.
#undef Status

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/MainLoop.h"
#include "platform/ui/Portal.h"
#include "platform/ui/Session.h"

namespace tulka::ui {
namespace {

constexpr unsigned kModifierFlags = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
constexpr unsigned kMatchedMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct Registration {
  HotKeyOwner owner;
  int id;
  KeyCode keycode;
  unsigned mask;
  bool noRepeat = false;  // MOD_NOREPEAT: a held key calls once
  bool down = false;      // pressed and not yet released
};

using Callback = std::shared_ptr<std::function<void(int)>>;

struct Connection {
  Display* dpy = nullptr;
  Window root = 0;
  unsigned numLock = 0;
  GSource* source = nullptr;
};

struct XSource {
  GSource base;
  Display* dpy;
  GPollFD fd;
};

Connection& connection() {
  static Connection c;
  return c;
}
std::map<HotKeyOwner, Callback>& owners() {
  static std::map<HotKeyOwner, Callback> o;
  return o;
}
std::vector<Registration>& registrations() {
  static std::vector<Registration> r;
  return r;
}

void onKeyPress(const XKeyEvent& key) {
  std::vector<std::pair<HotKeyOwner, int>> hits;
  for (Registration& r : registrations()) {
    if (r.keycode != key.keycode || (key.state & kMatchedMasks) != r.mask) continue;
    // The keyboard's repeats come as presses without a release between.
    const bool repeat = std::exchange(r.down, true);
    if (!(repeat && r.noRepeat)) hits.emplace_back(r.owner, r.id);
  }
  for (auto [owner, id] : hits) {
    // An earlier call may have ended this owner: it hears nothing then.
    auto o = owners().find(owner);
    if (o == owners().end()) continue;
    Callback callback = o->second;  // the owner may end inside its own call
    runGuarded([&, id = id] { (*callback)(id); });
  }
}

gboolean prepareX(GSource* s, gint* timeout) {
  *timeout = -1;
  return XPending(reinterpret_cast<XSource*>(s)->dpy) > 0;
}
gboolean checkX(GSource* s) {
  auto* x = reinterpret_cast<XSource*>(s);
  return (x->fd.revents & G_IO_IN) || XPending(x->dpy) > 0;
}
gboolean dispatchX(GSource* s, GSourceFunc, gpointer) {
  Display* dpy = reinterpret_cast<XSource*>(s)->dpy;
  while (XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == KeyPress) {
      onKeyPress(e.xkey);
    } else if (e.type == KeyRelease) {
      for (Registration& r : registrations())
        if (r.keycode == e.xkey.keycode) r.down = false;
    }
  }
  return G_SOURCE_CONTINUE;
}
GSourceFuncs xSourceFuncs = {prepareX, checkX, dispatchX, nullptr, nullptr, nullptr};

unsigned numLockMask(Display* dpy) {
  unsigned mask = 0;
  KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (numLock && map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

// The process's connection, opened on first use; none without an X server.
Result<Connection*> open() {
  Connection& c = connection();
  if (c.dpy) return &c;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return Status::error("热键需要X服务器，但没有X显示（DISPLAY未设置；Wayland下需要XWayland）", kNoXServer);
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return Status::error(std::string("热键需要X服务器，但无法打开显示“") + name + "”", kNoXServer);
  c.dpy = dpy;
  c.root = DefaultRootWindow(dpy);
  c.numLock = numLockMask(dpy);
  // Key repeats come as presses only, as the system reports repeated hot keys.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  GSource* s = g_source_new(&xSourceFuncs, sizeof(XSource));
  auto* x = reinterpret_cast<XSource*>(s);
  x->dpy = dpy;
  x->fd.fd = ConnectionNumber(dpy);
  x->fd.events = G_IO_IN;
  g_source_add_poll(s, &x->fd);
  g_source_attach(s, nullptr);
  c.source = s;
  return &c;
}

// On Wayland an X server (XWayland) sees only keys typed into its own
// windows: keys there are the desktop portal's, bound as one set.
struct PortalKey {
  HotKeyOwner owner;
  int id;
  std::string trigger;
};
std::vector<PortalKey>& portalKeys() {
  static std::vector<PortalKey> k;
  return k;
}
std::string shortcutIdOf(const PortalKey& k) { return "key" + std::to_string(k.owner) + "_" + std::to_string(k.id); }

void onPortalKey(const std::string& shortcut) {
  Callback callback;
  int id = 0;
  for (const PortalKey& k : portalKeys())
    if (shortcutIdOf(k) == shortcut) {
      auto o = owners().find(k.owner);
      if (o != owners().end()) callback = o->second, id = k.id;
    }
  if (callback) (*callback)(id);
}

Status bindPortalKeys() {
  std::vector<portal::Shortcut> set;
  for (const PortalKey& k : portalKeys()) set.push_back({shortcutIdOf(k), "热键" + std::to_string(k.id), k.trigger});
  Status s = portal::bindShortcuts(set, onPortalKey);
  return s ? s : Status::error(s.message(), kNoDesktopKeys);
}

// The XDG shortcuts form of a combination: "CTRL+ALT+k".
std::string triggerOf(unsigned modifiers, unsigned long sym) {
  std::string t;
  if (modifiers & MOD_CONTROL) t += "CTRL+";
  if (modifiers & MOD_ALT) t += "ALT+";
  if (modifiers & MOD_SHIFT) t += "SHIFT+";
  if (modifiers & MOD_WIN) t += "LOGO+";
  const char* name = XKeysymToString(sym);
  return t + (name ? name : "");
}

Status registerPortalKey(HotKeyOwner owner, int id, unsigned modifiers, unsigned long sym) {
  auto& keys = portalKeys();
  const std::vector<PortalKey> before = keys;
  std::erase_if(keys, [&](const PortalKey& k) { return k.owner == owner && k.id == id; });
  const std::string trigger = triggerOf(modifiers, sym);
  for (const PortalKey& k : keys)
    if (k.trigger == trigger) {
      keys = before;
      return Status::error("热键已被注册", kKeyTaken);
    }
  keys.push_back({owner, id, trigger});
  Status s = bindPortalKeys();
  if (!s) {
    // The keys bound before stay bound.
    keys = before;
    (void)bindPortalKeys();
  }
  return s;
}

// Removes the keys `which` picks; the rest are bound again.
template <class Which>
bool unregisterPortalKeys(Which which) {
  const size_t removed = std::erase_if(portalKeys(), which);
  if (removed) (void)bindPortalKeys();
  return removed > 0;
}

std::vector<unsigned> lockVariants(const Connection& c, unsigned mask) {
  std::vector<unsigned> v{mask, mask | LockMask};
  if (c.numLock) v.push_back(mask | c.numLock), v.push_back(mask | c.numLock | LockMask);
  return v;
}

int trappedError = 0;
int trapError(Display*, XErrorEvent* e) {
  if (!trappedError) trappedError = e->error_code;
  return 0;
}

void ungrab(const Connection& c, const Registration& r) {
  for (unsigned m : lockVariants(c, r.mask)) XUngrabKey(c.dpy, r.keycode, m, c.root);
  XFlush(c.dpy);
}

// Grabs every lock variant; none of them stays grabbed when one is refused.
bool grab(const Connection& c, KeyCode keycode, unsigned mask) {
  XSync(c.dpy, False);
  trappedError = 0;
  auto previous = XSetErrorHandler(trapError);
  for (unsigned m : lockVariants(c, mask)) XGrabKey(c.dpy, keycode, m, c.root, False, GrabModeAsync, GrabModeAsync);
  XSync(c.dpy, False);
  XSetErrorHandler(previous);
  if (!trappedError) return true;
  // Ungrabbing what another client holds does nothing; what this one got goes.
  ungrab(c, {0, 0, keycode, mask});
  XSync(c.dpy, False);
  return false;
}

}  // namespace

unsigned long keySymOfVirtualKey(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1 to F24
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return 0;
  }
}

HotKeyOwner createHotKeyOwner(std::function<void(int id)> onHotKey) {
  static HotKeyOwner next = 1;
  HotKeyOwner owner = next++;
  owners()[owner] = std::make_shared<std::function<void(int)>>(std::move(onHotKey));
  return owner;
}

void destroyHotKeyOwner(HotKeyOwner owner) {
  unregisterPortalKeys([&](const PortalKey& k) { return k.owner == owner; });
  auto& regs = registrations();
  for (auto it = regs.begin(); it != regs.end();) {
    if (it->owner == owner) {
      ungrab(connection(), *it);
      it = regs.erase(it);
    } else {
      ++it;
    }
  }
  owners().erase(owner);
}

Status registerHotKey(HotKeyOwner owner, int id, unsigned modifiers, unsigned virtualKey) {
  if (modifiers & ~(kModifierFlags | MOD_NOREPEAT))
    return Status::error("未知的热键修饰键：" + std::to_string(modifiers), kUnknownKey);
  const unsigned long sym = keySymOfVirtualKey(virtualKey);
  if (!sym) return Status::error("未知的虚拟键码：" + std::to_string(virtualKey), kUnknownKey);
  if (!owners().count(owner)) return Status::error("热键的所有者不存在", kUnknownKey);
  if (sessionKind() == SessionKind::Wayland) return registerPortalKey(owner, id, modifiers, sym);
  auto c = open();
  if (!c) return c.status();
  const KeyCode keycode = XKeysymToKeycode((*c)->dpy, sym);
  if (!keycode) return Status::error("键盘上没有虚拟键码" + std::to_string(virtualKey) + "对应的键", kUnknownKey);
  unsigned mask = 0;
  if (modifiers & MOD_ALT) mask |= Mod1Mask;
  if (modifiers & MOD_CONTROL) mask |= ControlMask;
  if (modifiers & MOD_SHIFT) mask |= ShiftMask;
  if (modifiers & MOD_WIN) mask |= Mod4Mask;
  unregisterHotKey(owner, id);
  for (const Registration& r : registrations())
    if (r.keycode == keycode && r.mask == mask) return Status::error("热键已被注册", kKeyTaken);
  if (!grab(**c, keycode, mask)) return Status::error("热键已被其他程序占用", kKeyTaken);
  registrations().push_back({owner, id, keycode, mask, (modifiers & MOD_NOREPEAT) != 0});
  return {};
}

bool unregisterHotKey(HotKeyOwner owner, int id) {
  if (unregisterPortalKeys([&](const PortalKey& k) { return k.owner == owner && k.id == id; })) return true;
  auto& regs = registrations();
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    if (it->owner == owner && it->id == id) {
      ungrab(connection(), *it);
      regs.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace tulka::ui
