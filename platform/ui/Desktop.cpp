#include "Desktop.h"

#include <cstdlib>
#include <mutex>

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

std::unique_ptr<Desktop> chooseDesktop() {
  // The GTK desktop joins here once the display side exists; until then every
  // process is served headless.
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

void setDesktop(std::unique_ptr<Desktop> d) {
  std::lock_guard<std::mutex> lock(desktopMutex());
  current() = std::move(d);
}

}  // namespace tulka::ui
