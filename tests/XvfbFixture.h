// Test support: a real X server and the GTK desktop on it.
//
// xvfbDesktop() starts Xvfb on a free display (1024 x 768, 24 bits) the first
// time a test process needs it, points DISPLAY at it, opens the GTK desktop
// there; the server ends when the process does. A missing Xvfb is a test
// failure that says so, never a silent skip. grabScreen() reads what the
// server shows, as a person's screenshot would.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/GtkDesktop.h"

namespace tulka::ui::test {

inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(pos, colon - pos) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = colon + 1;
  }
  return {};
}

struct XvfbServer {
  pid_t pid = -1;
  std::string display;
  std::string failure;

  XvfbServer() {
    std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
      failure = "Xvfb is not installed: tools/setup installs the Debian package xvfb";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      failure = "pipe failed";
      return;
    }
    std::string log = "/tmp/tulka-xvfb-" + std::to_string(getpid()) + ".log";
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      // The server ends with the test process however that ends, and keeps
      // its chatter off the test's output (which a test runner waits on).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
        close(out);
      }
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      failure = "Xvfb did not start (" + xvfb + "), see " + log;
      return;
    }
    display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    // An X11 session, also when the tests run inside a Wayland desktop.
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_SESSION_TYPE", "x11", 1);
    unlink(log.c_str());  // only a server that fails to start has a log to read
  }
  // No destructor: the desktop may outlive this object at exit, and the
  // server must outlive the desktop; the server's parent-death signal ends it.
};

// The GTK desktop on the test process's X server, installed as the process's
// desktop (again, when a test put another one in its place); nullptr (with a
// recorded failure) when there is none.
inline GtkDesktop* xvfbDesktop() {
  static XvfbServer server;
  static GtkDesktop* current = nullptr;
  if (!server.failure.empty()) {
    ADD_FAILURE() << server.failure;
    return nullptr;
  }
  if (!current || &tulka::ui::desktop() != current) {
    std::unique_ptr<GtkDesktop> d = GtkDesktop::open();
    current = d.get();
    if (!d) {
      ADD_FAILURE() << "GTK cannot open the display " << server.display;
      return nullptr;
    }
    setDesktop(std::move(d));
  }
  return current;
}

// Runs the main loop until `done` holds or the time is up; returns `done()`.
template <class F>
bool pumpUntil(Desktop& d, F done, int milliseconds = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    d.processMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The GDK window of the visible top-level window with that title, once the
// display shows it; nullptr until then.
inline GdkWindow* shownWindowTitled(const std::string& title) {
  GdkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (t && title == t && gw && gdk_window_is_viewable(gw)) found = gw;
  }
  g_list_free(all);
  return found;
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Saves it as a PNG for a person to look at.
  bool save(const std::string& file) const {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 3;
        uint32_t c = at(x, y);
        px[0] = (c >> 16) & 0xFF;
        px[1] = (c >> 8) & 0xFF;
        px[2] = c & 0xFF;
      }
    bool ok = gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    return ok;
  }
};

// What the screen shows in `r` (screen coordinates).
inline Screenshot grabScreen(const Rect& r) {
  Screenshot s;
  gdk_display_sync(gdk_display_get_default());
  GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.width, r.height);
  if (!p) return s;
  s.width = gdk_pixbuf_get_width(p);
  s.height = gdk_pixbuf_get_height(p);
  int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  const guchar* data = gdk_pixbuf_get_pixels(p);
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const guchar* px = data + y * stride + x * channels;
      s.pixels[static_cast<size_t>(y) * s.width + x] = (px[0] << 16) | (px[1] << 8) | px[2];
    }
  g_object_unref(p);
  return s;
}

}  // namespace tulka::ui::test
