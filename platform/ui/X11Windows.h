// Internal to the platform layer: only platform/ includes this header.
// Other programs' windows on the X display, found by WM_CLASS class and title.
#pragma once

#include <string>

#include "platform/ui/Desktop.h"

namespace tulka::ui {

// A top-level window of the display whose class is `className` and, unless
// `caption` is empty, whose title is `caption`: its X window id; 0 when there
// is none or the display is not X11.
WindowHandle findX11Window(const std::string& className, const std::string& caption);

}  // namespace tulka::ui
