// Internal to the platform layer: only platform/ includes this header.
// What GtkDesktop keeps of GTK, shared by the files that hold its bodies:
// GtkDesktop.cpp (boxes, cursors, the screen, the clipboard) and
// GtkWindows.cpp (windows and their controls).
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <set>

#include "platform/ui/GtkDesktop.h"

namespace tulka::ui {

struct GtkDesktop::Native {
  struct Win {
    GtkWidget* window = nullptr;
    GtkWidget* client = nullptr;
    GMainLoop* modal = nullptr;
    std::optional<int> result;
    WindowEvents events;
  };
  std::map<WindowHandle, Win> windows;
  std::map<ControlHandle, GtkWidget*> controls;
  std::map<ControlHandle, GdkPixbuf*> pictures;
  std::map<WindowHandle, InputHandler> input;
  std::set<GtkWidget*> crosshairs;  // windows with a cross cursor

  ControlHandle controlOf(GtkWidget* w) const {
    for (const auto& [h, c] : controls)
      if (c == w) return h;
    return 0;
  }
  // The parent of a dialog: the owner while it is shown, else none.
  GtkWindow* shownWindow(WindowHandle owner) const {
    auto it = windows.find(owner);
    return it != windows.end() && gtk_widget_get_visible(it->second.window) ? GTK_WINDOW(it->second.window) : nullptr;
  }
};

}  // namespace tulka::ui
