// The screen as a device context (GetDC of the whole screen): what the
// printing service measures and draws on for a negative printer index, and
// what it asks for the screen's resolution and fonts.
//
// Drawing lands on an image surface of the screen's size that nobody shows
// (no window of ours is under it); its pixels can be read back through
// cairo_get_target(cairo()). The resolution is the logical one the X server
// gives its clients (the Xft.dpi resource), else 96 dots per inch, as Windows
// has by default.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/print/DeviceContext.h"

namespace tulka::print {

struct ScreenInfo {
  int width = 1024;  // pixels
  int height = 768;
  int dpi = 96;
};

// The X server's screen ($DISPLAY), read once a process; the defaults above
// without one.
const ScreenInfo& screenInfo();

// A new context of the whole screen. It prints no documents.
std::unique_ptr<DeviceContext> makeScreenContext();

// The font families fontconfig knows, each of their names once (letter case
// ignored), followed by the face names that the shipped aliases add
// ("宋体", "SimSun", ...), in that order.
std::vector<std::string> fontFamilyNames();

}  // namespace tulka::print
