#include "Desktop.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/ui/GtkDesktop.h"
#include "platform/ui/HeadlessDesktop.h"

namespace tulka::ui {
namespace {

std::mutex& desktopMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Desktop>& current() {
  static std::unique_ptr<Desktop> d;
  return d;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// GTK when there is a display and TULKA_HEADLESS is not 1; headless when the
// display cannot be opened either.
std::unique_ptr<Desktop> chooseDesktop() {
  const char* headless = std::getenv("TULKA_HEADLESS");
  bool wantHeadless = headless && std::string(headless) == "1";
  if (!wantHeadless && hasDisplay())
    if (auto gtk = GtkDesktop::open()) return gtk;
  return std::make_unique<HeadlessDesktop>();
}

}  // namespace

int defaultAnswer(unsigned flags) {
  switch (flags & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

Desktop& desktop() {
  std::lock_guard<std::mutex> lock(desktopMutex());
  if (!current()) current() = chooseDesktop();
  return *current();
}

namespace {
BoxObserver& boxObserver() {
  static BoxObserver observer;
  return observer;
}
}  // namespace

void setBoxObserver(BoxObserver observer) { boxObserver() = std::move(observer); }

void boxShown(const std::string& caption, const std::string& text, unsigned flags) {
  if (boxObserver()) boxObserver()(caption, text, flags);
}

void setDesktop(std::unique_ptr<Desktop> d) {
  std::lock_guard<std::mutex> lock(desktopMutex());
  current() = std::move(d);
}

}  // namespace tulka::ui
