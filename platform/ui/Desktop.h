// The one door to the user's desktop: message boxes, the cursor, the message
// pump, windows and the shell. GtkDesktop serves a real display; HeadlessDesktop
// serves servers and tests (a journal of what was shown, scripted answers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tulka::ui {

using WindowHandle = uintptr_t;  // 0: no window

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

enum class CursorShape { Default, Hourglass, Custom };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A modal message box; returns the button pressed (IDOK, IDYES, ...).
  virtual int messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) = 0;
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
};

// The process's desktop, chosen on first use: headless when TULKA_HEADLESS=1
// or when there is no display, else the GTK desktop.
Desktop& desktop();
// Replaces the process's desktop (the container at start, tests).
void setDesktop(std::unique_ptr<Desktop> d);

}  // namespace tulka::ui
