#include "X11Windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace tulka::ui {
namespace {

std::string windowName(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && type == utf8) {
    name.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
      name = n;
      XFree(n);
    }
  }
  if (data) XFree(data);
  return name;
}

bool matches(Display* dpy, Window w, const std::string& className, const std::string& caption) {
  XClassHint hint{nullptr, nullptr};
  bool ok = false;
  if (XGetClassHint(dpy, w, &hint)) {
    ok = hint.res_class && className == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return ok && (caption.empty() || windowName(dpy, w) == caption);
}

}  // namespace

WindowHandle findX11Window(const std::string& className, const std::string& caption) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  WindowHandle found = 0;
  // Top-level clients sit below the root, or one level deeper in a window
  // manager's frame.
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      if (matches(dpy, children[i], className, caption)) {
        found = children[i];
        break;
      }
      Window r2, p2, *inner = nullptr;
      unsigned int m = 0;
      if (XQueryTree(dpy, children[i], &r2, &p2, &inner, &m)) {
        for (unsigned k = 0; k < m && !found; ++k)
          if (matches(dpy, inner[k], className, caption)) found = inner[k];
        if (inner) XFree(inner);
      }
    }
    if (children) XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

}  // namespace tulka::ui
