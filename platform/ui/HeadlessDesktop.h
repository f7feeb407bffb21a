// A full desktop without a display: every box and window is written to a
// journal (in memory, and as JSON lines to $TULKA_DESKTOP_JOURNAL when set),
// and boxes are answered from a script ($TULKA_DESKTOP_ANSWERS, comma-separated
// button codes, or script()), else with their first button.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Desktop.h"

namespace tulka::ui {

struct JournalEntry {
  std::string kind;  // "messageBox", "cursor", "shellOpen", ...
  std::string caption;
  std::string text;
  unsigned flags = 0;
  int answer = 0;
};

class HeadlessDesktop : public Desktop {
 public:
  HeadlessDesktop();

  int messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) override;
  WindowHandle foregroundWindow() override { return 0; }
  bool loadCustomCursor(const std::string& file) override;
  bool hasCustomCursor() const override { return customCursor_; }
  void setCursor(CursorShape shape) override;
  CursorShape cursor() const override { return cursor_; }
  void processMessages() override;
  bool shellOpen(const std::string& pathOrUri) override;
  WindowHandle ownerWindow() override { return 0; }

  // Answers for the next boxes, in order.
  void script(std::vector<int> answers);
  std::vector<JournalEntry> journal() const;
  void clearJournal();

 protected:
  void record(JournalEntry e);

 private:
  mutable std::mutex mutex_;
  std::vector<JournalEntry> journal_;
  std::deque<int> answers_;
  std::string journalFile_;
  CursorShape cursor_ = CursorShape::Default;
  bool customCursor_ = false;
};

}  // namespace tulka::ui
