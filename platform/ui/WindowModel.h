// What both desktops know of their windows: the specs, the laid-out control
// rectangles, visibility, texts and progress, the activation order and the
// focus. HeadlessDesktop is this model and a journal; GtkDesktop draws it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/Desktop.h"

namespace tulka::ui {

// Places the children of one parent: aligned ones take edges of `area` in the
// order top, bottom, left, right, client (each kind in the order given); the
// others keep their bounds. Returns one rectangle per child, in the parent's
// coordinates.
std::vector<Rect> arrangeChildren(const Rect& area, const std::vector<std::pair<Align, Rect>>& children);

// The outer rectangle of a window of that outer size centred on `screen`.
Rect centredRect(const Rect& screen, int width, int height);

class WindowModel {
 public:
  struct Control {
    ControlHandle handle = 0;
    WindowHandle window = 0;
    ControlSpec form;
    Rect rect;  // in the parent's coordinates
    std::string text;
    int min = 0, max = 100, position = 0;
  };
  struct Window {
    WindowHandle handle = 0;
    WindowSpec form;
    Rect outer;  // screen coordinates
    bool visible = false;
    std::vector<ControlHandle> controls;  // in the order added
    ControlHandle focus = 0;
  };

  WindowHandle addWindow(const WindowSpec& form, const Rect& screen);
  // Adds the control and lays out its siblings again; 0 when the window or the
  // parent (which must be a panel of the window) is unknown.
  ControlHandle addControl(WindowHandle window, const ControlSpec& form);
  void removeWindow(WindowHandle window);
  // Moves the window and gives its client area a new size; aligned controls follow.
  void setBounds(WindowHandle window, const Rect& bounds);

  Window* window(WindowHandle handle);
  Control* control(ControlHandle handle);
  // Every control of the window, in the order added.
  const std::vector<ControlHandle>& controlsOf(WindowHandle window);

  Rect clientRect(WindowHandle window);         // screen coordinates
  Rect controlClientRect(ControlHandle control);  // window client coordinates

  // Activation: showing activates (and focuses the first edit when nothing
  // has the focus); hiding or removing hands activation to the visible window
  // activated before.
  void setVisible(WindowHandle window, bool visible);
  void activate(WindowHandle window);
  WindowHandle active() const;
  WindowHandle find(const std::string& className, const std::string& caption) const;

 private:
  void layOut(WindowHandle window, ControlHandle parent);

  std::map<WindowHandle, Window> windows_;
  std::map<ControlHandle, Control> controls_;
  std::vector<WindowHandle> activation_;  // least recent first
  uintptr_t next_ = 1;
  std::vector<ControlHandle> none_;
};

}  // namespace tulka::ui
