// A full desktop without a display: every box and window is written to a
// journal (in memory, and as JSON lines to $TULKA_DESKTOP_JOURNAL when set),
// and boxes are answered from a script ($TULKA_DESKTOP_ANSWERS, comma-separated
// button codes, or script()), else with their first button; file dialogs
// from a list of paths ($TULKA_DESKTOP_FILES, one a line, an empty line a
// cancel, or scriptFiles()), else cancelled. Questions take the next scripted
// answer as the index of their button (one outside them closes the question,
// as Escape does), else their default button, and are answered from the main
// loop after $TULKA_DESKTOP_THINK_MS (0 unless given). Windows are laid
// out on a screen of their own (1024 x 768 unless given) exactly as on a
// display; modal loops run the main loop until ended, as they do there.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Desktop.h"
#include "platform/ui/WindowModel.h"

namespace tulka::ui {

struct JournalEntry {
  // "messageBox", "question", "cursor", "loadCursor", "shellOpen", "createWindow",
  // "addControl", "showWindow", "hideWindow", "destroyWindow", "setText",
  // "progress", "modal", "endModal", "focus", "printerSettings",
  // "fileDialog", "clipboard", "minimize", "restore", "setPicture"
  std::string kind;
  std::string caption;  // box or window caption; the control's name for control entries
  std::string text;     // box text, window class, control text
  unsigned flags = 0;
  int answer = 0;       // the button or modal result
  WindowHandle window = 0;
  // Window entries: "name=.. client=WxH border=N at=X,Y" and the properties
  // set ("borderless", "topmost", "alpha=N", "centred", "font=face/size");
  // controls: kind, "X,Y WxH" in the window's client area, and their looks;
  // progress: "min=.. max=.. position=.."; printer settings: "paper=..
  // source=.. landscape=0|1 copies=N papers=N sources=N"; file dialogs:
  // "open|save name=.. ext=.. filters=description:patterns;...", the chosen
  // path as the text.
  std::string detail;
};

class HeadlessDesktop : public Desktop {
 public:
  HeadlessDesktop();
  explicit HeadlessDesktop(Rect screen);

  int messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) override;
  // Journalled when asked ("question", the buttons and the answer in the
  // detail: "buttons=A|B|C default=N cancel=N").
  void ask(const Question& question, std::function<void(int)> answered) override;
  WindowHandle foregroundWindow() override { return 0; }
  bool loadCustomCursor(const std::string& file) override;
  bool hasCustomCursor() const override { return customCursor_; }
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
  Rect screenRect() override { return screen_; }
  int runModal(WindowHandle window) override;
  void endModal(WindowHandle window, int result) override;
  std::optional<WindowInfo> activeWindow() override;
  std::optional<ControlInfo> focusedControl() override;
  void focusControl(ControlHandle control) override;
  WindowHandle findWindow(const std::string& className, const std::string& caption) override;
  // Answered from the script like a box (IDOK or IDCANCEL; OK when the
  // script is empty); the choice stays as offered.
  int printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) override;

  void setWindowEvents(WindowHandle window, WindowEvents events) override;
  void setWindowCaption(WindowHandle window, const std::string& caption) override;
  void enableWindow(WindowHandle window, bool enabled) override;
  void setWindowBounds(WindowHandle window, const Rect& bounds) override;
  Rect workArea() override;
  void* hostContainer(ControlHandle control) override;
  void onFirstPaint(ControlHandle control, std::function<void()> painted) override;
  void note(const std::string& kind, const std::string& text) override;

  // The user presses the window's close box.
  void pressCloseBox(WindowHandle window);

  // --- Files and the clipboard ---
  // The next scripted path (a save dialog's with the default extension
  // applied); an empty one, or none left, cancels.
  std::optional<std::string> fileDialog(WindowHandle owner, const FileDialogSpec& request) override;
  void setClipboardText(const std::string& text) override;
  std::optional<std::string> clipboardText() override;
  // Paths for the next file dialogs, in order.
  void scriptFiles(std::vector<std::string> paths);

  // --- Screen capture ---
  void minimizeWindow(WindowHandle window) override;
  void restoreWindow(WindowHandle window) override;
  void setInputHandler(WindowHandle window, InputHandler handler) override;
  void setControlPicture(ControlHandle picture, const picture::Picture& image) override;
  // What a person's mouse or keyboard would do in the window.
  void sendInput(WindowHandle window, const InputEvent& event);
  // The pixels last given to a picture control; none when it had none.
  std::optional<picture::Picture> controlPicture(ControlHandle picture);

  // Answers for the next boxes, in order.
  void script(std::vector<int> answers);
  std::vector<JournalEntry> journal() const;
  void clearJournal();
  // The progress bar's state as last set: min, max, position.
  struct Progress {
    int min = 0, max = 0, position = 0;
  };
  std::optional<Progress> progress(ControlHandle bar);

 protected:
  void record(JournalEntry e);

 private:
  mutable std::mutex mutex_;  // as GtkDesktop's: the crash reporter's box may come from another thread
  // Held while the desktop is: what the main loop runs for it later asks first.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::vector<JournalEntry> journal_;
  std::deque<int> answers_;
  std::deque<std::string> files_;
  std::optional<std::string> clipboard_;
  std::map<WindowHandle, InputHandler> input_;
  std::map<ControlHandle, picture::Picture> pictures_;
  std::string journalFile_;
  unsigned thinkMs_ = 0;
  CursorShape cursor_ = CursorShape::Default;
  bool customCursor_ = false;
  Rect screen_;
  WindowModel model_;
  std::map<WindowHandle, std::optional<int>> modal_;  // windows in a modal loop, their result once ended
  std::map<WindowHandle, WindowEvents> events_;
  void activated(WindowHandle window);
};

}  // namespace tulka::ui
