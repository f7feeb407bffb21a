// The one door to the user's desktop: message boxes, the cursor, the message
// pump, windows and the shell. GtkDesktop serves a real display; HeadlessDesktop
// serves servers and tests (a journal of what was shown, scripted answers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/Picture.h"

namespace tulka::ui {

using WindowHandle = uintptr_t;   // 0: no window
using ControlHandle = uintptr_t;  // 0: no control; handles are never reused

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A font as the system's forms give it: face ("宋体" resolves through the
// shipped fontconfig aliases), character height in pixels (a form font height
// of -12 is 12), bold, colour as red-green-blue with red in the low byte.
struct FontSpec {
  std::string face = "宋体";
  int pixelHeight = 12;
  bool bold = false;
  uint32_t color = 0;
};

// A top-level window. It is created hidden; its size is fixed.
struct WindowSpec {
  std::string name;       // component name, "fmProgressor"
  std::string className;  // "TfmProgressor"
  std::string caption;
  int clientWidth = 0, clientHeight = 0;
  int borderWidth = 0;  // a margin of the window's colour around the client area
  bool borderless = false;
  bool stayOnTop = false;
  bool centred = false;  // on the screen; else at left, top
  int left = 0, top = 0;
  uint8_t alpha = 255;  // 255: opaque
  FontSpec font;
  uint32_t color = 0xF0F0F0;  // the client area's colour, red in the low byte (the form face)
  bool crosshair = false;     // a cross cursor over it unless the busy cursor shows
};

// Host: an area whose content another component draws (the report engine's
// widgets in the report window).
enum class ControlKind { Panel, Label, ProgressBar, Picture, Edit, Host };
// Aligned controls take an edge of what their parent has left, in the order
// top, bottom, left, right, client; the others keep their bounds.
enum class Align { None, Top, Bottom, Left, Right, Client };

struct ControlSpec {
  ControlKind kind = ControlKind::Label;
  std::string name;       // "lbMain"
  std::string className;  // "TLabel"
  ControlHandle parent = 0;  // 0: the window's client area; else a panel of the window
  Rect bounds;               // in the parent's coordinates
  Align align = Align::None;
  std::string text;          // label caption, edit text
  bool parentFont = true;    // else `font`
  FontSpec font;
  bool wordWrap = false;     // labels
  bool transparent = false;  // labels: no background of their own
  int bevelWidth = 0;        // panels: a raised bevel that aligned children stay inside
  std::vector<uint8_t> picture;  // pictures: an encoded image (PNG, BMP, XPM, ...)
};

// What DescribeException names of the user interface focus.
struct WindowInfo {
  WindowHandle handle = 0;
  std::string caption, name, className;
};
struct ControlInfo {
  ControlHandle handle = 0;
  std::string name, className;
};

// Message box flags and answers, with the values callers of the system use.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The answer a box gives when nobody presses a button: its first button.
int defaultAnswer(unsigned flags);

// A question whose buttons say in words what each does ("拒绝", not "否").
struct Question {
  std::string caption, text;
  std::vector<std::string> buttons;
  int defaultButton = 0;  // the one Enter presses
  int cancelButton = 0;   // what Escape, or closing the window, answers
};

enum class CursorShape { Default, Hourglass, Custom };

// What a window tells its owner.
struct WindowEvents {
  // Every time the window becomes the active one (also when it is shown).
  std::function<void()> activated;
  // The user asks to close it (close box, system menu): true lets it close
  // (it is hidden and a modal loop over it ends), false keeps it open.
  // Without a handler the window closes.
  std::function<bool()> closeQuery;
};

// What a printer's settings dialog offers and, after OK, what the user chose.
struct PrinterSettings {
  std::string printer;              // the dialog's caption
  std::vector<std::string> printers;  // when given, the user picks one of them too
  int printerIndex = -1;              // index into printers
  std::vector<std::string> papers;  // paper names, in the driver's order
  int paper = -1;                   // index into papers; -1: none
  std::vector<std::string> sources;  // paper sources (bins)
  int source = -1;                   // index into sources; -1: none
  bool landscape = false;
  int copies = 1;
};

// File dialogs. The filter list comes as the system's dialogs take it: pairs
// of a description and its patterns, all separated by "|", the patterns of a
// pair by ";" ("文本文件|*.txt;*.log|所有文件|*.*").
struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;
};
std::vector<FileFilter> parseFileFilter(const std::string& filter);

struct FileDialogSpec {
  bool save = false;
  std::string proposedName;  // save: the name offered
  std::string defaultExt;    // save: added to a name chosen without an extension
  std::vector<FileFilter> filters;
};

// `path` with "." and `ext` appended when its last part has no extension and
// `ext` is not empty.
std::string withDefaultExtension(const std::string& path, const std::string& ext);

// Mouse and keys in a window, for windows that handle them themselves.
struct InputEvent {
  enum Kind { MouseDown, MouseUp, MouseMove, KeyDown };
  Kind kind = MouseMove;
  int button = 0;    // 1 left, 2 middle, 3 right
  int x = 0, y = 0;  // in the window's client area (mouse only)
};
using InputHandler = std::function<void(const InputEvent&)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A modal message box; returns the button pressed (IDOK, IDYES, ...).
  virtual int messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) = 0;
  // Shows the question and returns at once, the main loop going on; the
  // index of the button chosen reaches `answered` later, from the main loop.
  virtual void ask(const Question& question, std::function<void(int)> answered) = 0;
  // The window the user works in now, or 0.
  virtual WindowHandle foregroundWindow() = 0;

  // Loads a cursor file (animated cursors included) into the custom slot;
  // false when it cannot be loaded.
  virtual bool loadCustomCursor(const std::string& file) = 0;
  virtual bool hasCustomCursor() const = 0;
  virtual void setCursor(CursorShape shape) = 0;
  virtual CursorShape cursor() const = 0;

  // Runs the pending events of the main loop, then returns.
  virtual void processMessages() = 0;

  // Opens a file, folder or address with the user's default application.
  virtual bool shellOpen(const std::string& pathOrUri) = 0;

  // The container's own top-level window (the browser frame of the system's
  // home platform), or 0 when the container shows none.
  virtual WindowHandle ownerWindow() = 0;

  // Windows and their controls. Operations on a handle that is gone do nothing.
  virtual WindowHandle createWindow(const WindowSpec& form) = 0;
  // 0 when the window or the parent panel is unknown.
  virtual ControlHandle addControl(WindowHandle window, const ControlSpec& form) = 0;
  // Shows the window and makes it the active one.
  virtual void showWindow(WindowHandle window) = 0;
  virtual void hideWindow(WindowHandle window) = 0;
  virtual bool isWindowVisible(WindowHandle window) = 0;
  virtual void destroyWindow(WindowHandle window) = 0;
  // The window's outer rectangle and its client area, in screen coordinates.
  virtual Rect windowRect(WindowHandle window) = 0;
  virtual Rect clientRect(WindowHandle window) = 0;
  // A control's rectangle in its window's client coordinates.
  virtual Rect controlRect(ControlHandle control) = 0;
  virtual void setControlText(ControlHandle control, const std::string& text) = 0;
  // The control's text; none when the control is gone.
  virtual std::optional<std::string> controlText(ControlHandle control) = 0;
  // Progress bars: the range and the position (drawn clamped into the range).
  virtual void setProgress(ControlHandle bar, int min, int max, int position) = 0;
  // The screen the windows are centred on.
  virtual Rect screenRect() = 0;

  // Shows the window modally and runs a nested message loop until endModal;
  // returns the result given there. Modal loops nest.
  virtual int runModal(WindowHandle window) = 0;
  virtual void endModal(WindowHandle window, int result) = 0;

  // The window the user works in (the one shown or activated last that is
  // still visible) and its focused control.
  virtual std::optional<WindowInfo> activeWindow() = 0;
  virtual std::optional<ControlInfo> focusedControl() = 0;
  virtual void focusControl(ControlHandle control) = 0;
  // A top-level window of that class (and caption, unless empty), or 0.
  virtual WindowHandle findWindow(const std::string& className, const std::string& caption) = 0;

  // A printer's settings dialog, modal: paper, orientation, source and copies.
  // Returns IDOK with `settings` holding the choice, or IDCANCEL with it as it was.
  virtual int printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) = 0;

  // Windows that host another component's content (the report window).
  virtual void setWindowEvents(WindowHandle window, WindowEvents events) = 0;
  virtual void setWindowCaption(WindowHandle window, const std::string& caption) = 0;
  // A disabled window takes no input (while another is shown modally over it).
  virtual void enableWindow(WindowHandle window, bool enabled) = 0;
  // Moves the window to `bounds`' left and top and gives its client area
  // `bounds`' width and height; aligned controls follow.
  virtual void setWindowBounds(WindowHandle window, const Rect& bounds) = 0;
  // The primary screen without the panels and task bars.
  virtual Rect workArea() = 0;
  // A Host control's native container (a GtkBox), or nullptr without a display.
  virtual void* hostContainer(ControlHandle control) = 0;
  // Calls `painted` once, from the main loop, after the control was first
  // drawn (without a display: soon after, as if it had been).
  virtual void onFirstPaint(ControlHandle control, std::function<void()> painted) = 0;
  // A line in the journal of a desktop that keeps one; nothing elsewhere.
  virtual void note(const std::string& kind, const std::string& text) = 0;

  // --- Files and the clipboard ---
  // The file-open or file-save dialog, modal. Returns the chosen full path
  // (a save dialog's with the default extension applied), or none on cancel.
  // Nothing asks before an existing file is chosen for saving.
  virtual std::optional<std::string> fileDialog(WindowHandle owner, const FileDialogSpec& request) = 0;
  // Plain text on the clipboard, replacing what it held; and what it holds.
  virtual void setClipboardText(const std::string& text) = 0;
  virtual std::optional<std::string> clipboardText() = 0;

  // --- Screen capture ---
  // Minimises a window to the task bar and brings it back.
  virtual void minimizeWindow(WindowHandle window) = 0;
  virtual void restoreWindow(WindowHandle window) = 0;
  // The window's mouse and keys go to `handler` (run guarded); none: dropped.
  virtual void setInputHandler(WindowHandle window, InputHandler handler) = 0;
  // Replaces what a picture control shows by these pixels, drawn at its top left.
  virtual void setControlPicture(ControlHandle picture, const picture::Picture& image) = 0;
};

// Told of every message box a desktop shows, before it shows it: tools that
// run without a window (tulka print) repeat what the boxes said.
using BoxObserver = std::function<void(const std::string& caption, const std::string& text, unsigned flags)>;
void setBoxObserver(BoxObserver observer);  // an empty observer removes it
// Desktops call this from messageBox.
void boxShown(const std::string& caption, const std::string& text, unsigned flags);

// The process's desktop, chosen on first use: headless when TULKA_HEADLESS=1
// or when there is no display, else the GTK desktop.
Desktop& desktop();
// Replaces the process's desktop (the container at start, tests).
void setDesktop(std::unique_ptr<Desktop> d);

}  // namespace tulka::ui
