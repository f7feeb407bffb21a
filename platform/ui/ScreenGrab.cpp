#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

#include "platform/ui/Portal.h"
#include "platform/ui/Session.h"

// Xlib names its result type like ours.
#undef Status

namespace tulka::ui {

namespace {

Result<Display*> openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return Status::error("截屏需要X服务器，但没有X显示（DISPLAY未设置）");
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return Status::error(std::string("截屏需要X服务器，但无法打开显示“") + name + "”");
  return dpy;
}

}  // namespace

Status canGrabScreen() {
  if (sessionKind() == SessionKind::Wayland) {
    auto offered = portal::interfaceVersion(portal::kScreenshot);
    return offered ? Status{} : Status::error("截屏" + offered.status().message());
  }
  auto dpy = openDisplay();
  if (!dpy) return dpy.status();
  XCloseDisplay(*dpy);
  return {};
}

Result<picture::Picture> grabScreen() {
  if (sessionKind() == SessionKind::Wayland) return portal::screenshot();
  auto opened = openDisplay();
  if (!opened) return opened.status();
  Display* dpy = *opened;
  const int screen = DefaultScreen(dpy);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  XImage* image = XGetImage(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(dpy);
    return Status::error("无法读取屏幕内容");
  }
  picture::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height);
  // Masks tell where each colour sits; shifted to 8 bits each.
  auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      picture.pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | channel(p, image->red_mask) << 16 |
                                                           channel(p, image->green_mask) << 8 |
                                                           channel(p, image->blue_mask);
    }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return picture;
}

}  // namespace tulka::ui
