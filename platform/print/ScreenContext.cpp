#include "platform/print/ScreenContext.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text/CodePage.h"
#include "platform/text/Fonts.h"

// Last: Xlib's macros (Status, None, Bool) would rename ours.
#include <X11/Xlib.h>
#undef Status

namespace tulka::print {

namespace {

// "Xft.dpi:\t120" in the resource text the server keeps for its clients.
int resourceDpi(const char* resources) {
  if (!resources) return 0;
  std::istringstream in(resources);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    const double dpi = std::atof(line.c_str() + 8);
    if (dpi >= 24 && dpi <= 1200) return static_cast<int>(dpi + 0.5);
  }
  return 0;
}

ScreenInfo readScreen() {
  ScreenInfo info;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return info;
  Display* display = XOpenDisplay(name);
  if (!display) return info;
  const int screen = DefaultScreen(display);
  info.width = DisplayWidth(display, screen);
  info.height = DisplayHeight(display, screen);
  if (int dpi = resourceDpi(XResourceManagerString(display))) info.dpi = dpi;
  XCloseDisplay(display);
  return info;
}

// The sheet the screen would be, for callers that ask for one.
PageFormat screenFormat(const ScreenInfo& s) {
  PageFormat f;
  f.width = static_cast<int>(s.width * 254.0 / s.dpi + 0.5);
  f.height = static_cast<int>(s.height * 254.0 / s.dpi + 0.5);
  f.dpiX = f.dpiY = s.dpi;
  return f;
}

class ScreenContext : public DeviceContext {
 public:
  ScreenContext() : info_(screenInfo()), format_(screenFormat(info_)) {}
  ~ScreenContext() override {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }

  bool isInformation() const override { return false; }
  int deviceCaps(DeviceCap cap) const override {
    switch (cap) {
      case DeviceCap::LogPixelsX:
      case DeviceCap::LogPixelsY: return info_.dpi;
      case DeviceCap::PhysicalWidth:
      case DeviceCap::HorzRes: return info_.width;
      case DeviceCap::PhysicalHeight:
      case DeviceCap::VertRes: return info_.height;
      case DeviceCap::PhysicalOffsetX:
      case DeviceCap::PhysicalOffsetY: return 0;
    }
    return 0;
  }
  const PageFormat& format() const override { return format_; }

  Status startDoc(const DocInfo&) override { return Status::error("the screen prints no documents"); }
  Status startPage() override { return Status::error("the screen prints no documents"); }
  Status endPage() override { return Status::error("the screen prints no documents"); }
  Status endDoc() override { return Status::error("the screen prints no documents"); }
  void abortDoc() override {}
  bool printing() const override { return false; }
  int pageCount() const override { return 0; }
  Status reset(const DeviceMode&) override { return {}; }
  const DeviceMode& deviceMode() const override { return mode_; }

  // Made on first use: most service objects never draw on the screen.
  cairo_t* target() override {
    if (!cr_) {
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, info_.width, info_.height);
      cr_ = cairo_create(surface_);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      cairo_paint(cr_);
    }
    return cr_;
  }

 private:
  ScreenInfo info_;
  PageFormat format_;
  DeviceMode mode_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// The face each <alias> of the shipped configuration names first.
std::vector<std::string> shippedAliasFaces() {
  std::ifstream in(tulka::text::shippedFontConfigFile());
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::string> faces;
  size_t pos = 0;
  while ((pos = text.find("<alias", pos)) != std::string::npos) {
    const size_t end = text.find("</alias>", pos);
    const size_t open = text.find("<family>", pos);
    if (end == std::string::npos || open == std::string::npos || open > end) break;
    const size_t close = text.find("</family>", open);
    if (close == std::string::npos || close > end) break;
    faces.push_back(text.substr(open + 8, close - open - 8));
    pos = end;
  }
  return faces;
}

}  // namespace

const ScreenInfo& screenInfo() {
  static const ScreenInfo info = readScreen();
  return info;
}

std::unique_ptr<DeviceContext> makeScreenContext() { return std::make_unique<ScreenContext>(); }

std::vector<std::string> fontFamilyNames() {
  tulka::text::useShippedFontAliases();
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (!name.empty() && seen.insert(tulka::text::asciiLower(name)).second) names.push_back(name);
  };
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
        add(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  for (const std::string& face : shippedAliasFaces()) add(face);
  return names;
}

}  // namespace tulka::print
