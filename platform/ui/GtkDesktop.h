// The desktop on a real display: GTK 3 windows on X11.
//
// Windows keep the fixed layout their specs give (WindowModel); labels,
// panels, pictures and progress bars are drawn here with Cairo and Pango, so
// they look the same under any theme; edits are GTK entries. Boxes are GTK
// message dialogs with the system's button sets. Every GTK callback runs
// guarded (MainLoop.h). Use it from the thread that created it, as GTK wants;
// its bookkeeping is locked so that a query from elsewhere reads it whole.
//
// The bodies: GtkDesktop.cpp (boxes, cursors, dialogs, the screen and the
// clipboard), GtkWindows.cpp (windows, controls and their drawing); other
// programs' windows are searched in X11Windows.cpp, the printer dialog is
// PrinterDialog.cpp.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Desktop.h"
#include "platform/ui/WindowModel.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkCursor GdkCursor;
typedef struct _GMainLoop GMainLoop;

namespace tulka::ui {

class GtkDesktop : public Desktop {
 public:
  // Opens the display GTK is given (DISPLAY); none when it cannot be opened.
  static std::unique_ptr<GtkDesktop> open();
  ~GtkDesktop() override;

  int messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) override;
  // A message dialog of its own, above other windows, the default button focused.
  void ask(const Question& question, std::function<void(int)> answered) override;
  WindowHandle foregroundWindow() override;
  bool loadCustomCursor(const std::string& file) override;
  bool hasCustomCursor() const override { return !customFrames_.empty(); }
  void setCursor(CursorShape shape) override;
  CursorShape cursor() const override { return cursor_; }
  void processMessages() override;
  bool shellOpen(const std::string& pathOrUri) override;
  WindowHandle ownerWindow() override { return 0; }

  WindowHandle createWindow(const WindowSpec& form) override;
  ControlHandle addControl(WindowHandle window, const ControlSpec& form) override;
  void showWindow(WindowHandle window) override;
  void hideWindow(WindowHandle window) override;
  bool isWindowVisible(WindowHandle window) override;
  void destroyWindow(WindowHandle window) override;
  Rect windowRect(WindowHandle window) override;
  Rect clientRect(WindowHandle window) override;
  Rect controlRect(ControlHandle control) override;
  void setControlText(ControlHandle control, const std::string& text) override;
  std::optional<std::string> controlText(ControlHandle control) override;
  void setProgress(ControlHandle bar, int min, int max, int position) override;
  Rect screenRect() override;
  int runModal(WindowHandle window) override;
  void endModal(WindowHandle window, int result) override;
  std::optional<WindowInfo> activeWindow() override;
  std::optional<ControlInfo> focusedControl() override;
  void focusControl(ControlHandle control) override;
  // Our windows first, then the display's other top-level windows by their
  // WM_CLASS class (those are named by their X window id).
  WindowHandle findWindow(const std::string& className, const std::string& caption) override;
  // A GTK dialog: paper and source lists, portrait or landscape, copies.
  int printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) override;

  void setWindowEvents(WindowHandle window, WindowEvents events) override;
  void setWindowCaption(WindowHandle window, const std::string& caption) override;
  void enableWindow(WindowHandle window, bool enabled) override;
  void setWindowBounds(WindowHandle window, const Rect& bounds) override;
  Rect workArea() override;
  void* hostContainer(ControlHandle control) override;
  void onFirstPaint(ControlHandle control, std::function<void()> painted) override;
  void note(const std::string& kind, const std::string& text) override;

  // --- Files and the clipboard ---
  // A GTK file chooser with the filter list; the clipboard is CLIPBOARD.
  std::optional<std::string> fileDialog(WindowHandle owner, const FileDialogSpec& request) override;
  void setClipboardText(const std::string& text) override;
  std::optional<std::string> clipboardText() override;

  // --- Screen capture ---
  void minimizeWindow(WindowHandle window) override;
  void restoreWindow(WindowHandle window) override;
  void setInputHandler(WindowHandle window, InputHandler handler) override;
  void setControlPicture(ControlHandle picture, const picture::Picture& image) override;

  // The X window id of one of our windows (0 before it is first shown).
  unsigned long xWindowOf(WindowHandle window);

  // What the widgets' callbacks reach.
  struct Native;

 private:
  friend struct GtkDesktopAccess;
  GtkDesktop();
  void applyCursor(GtkWidget* window);
  void stepCustomCursor();

  std::mutex modelMutex_;
  WindowModel model_;
  std::unique_ptr<Native> native_;
  CursorShape cursor_ = CursorShape::Default;
  struct Frame {
    GdkCursor* cursor;
    int delayMs;  // -1: a still cursor
  };
  std::vector<Frame> customFrames_;
  size_t frame_ = 0;
  unsigned frameTimer_ = 0;
  GdkCursor* hourglass_ = nullptr;
  GdkCursor* crosshair_ = nullptr;
};

}  // namespace tulka::ui
