#include "Desktop.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/ui/GtkDesktop.h"
#include "platform/ui/HeadlessDesktop.h"

namespace tulka::ui {
namespace {

// The crash reporter reaches the desktop from the thread that failed.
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

std::vector<FileFilter> parseFileFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= filter.size() && !filter.empty()) {
    size_t bar = filter.find('|', pos);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(pos, bar - pos));
    pos = bar + 1;
  }
  std::vector<FileFilter> filters;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilter f{parts[i], {}};
    size_t p = 0;
    const std::string& patterns = parts[i + 1];
    while (p <= patterns.size()) {
      size_t semi = patterns.find(';', p);
      if (semi == std::string::npos) semi = patterns.size();
      std::string one = patterns.substr(p, semi - p);
      while (!one.empty() && one.front() == ' ') one.erase(0, 1);
      while (!one.empty() && one.back() == ' ') one.pop_back();
      if (!one.empty()) f.patterns.push_back(one);
      p = semi + 1;
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

std::string withDefaultExtension(const std::string& path, const std::string& ext) {
  std::string e = ext;
  while (!e.empty() && e.front() == '.') e.erase(0, 1);
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (e.empty() || last.empty() || last.find('.') != std::string::npos) return path;
  return path + "." + e;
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
