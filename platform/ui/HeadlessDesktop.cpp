#include "HeadlessDesktop.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace tulka::ui {
namespace {

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

HeadlessDesktop::HeadlessDesktop() {
  if (const char* f = std::getenv("TULKA_DESKTOP_JOURNAL")) journalFile_ = f;
  if (const char* a = std::getenv("TULKA_DESKTOP_ANSWERS")) {
    std::string s = a;
    size_t pos = 0;
    while (pos < s.size()) {
      size_t comma = s.find(',', pos);
      if (comma == std::string::npos) comma = s.size();
      if (comma > pos) answers_.push_back(std::atoi(s.substr(pos, comma - pos).c_str()));
      pos = comma + 1;
    }
  }
}

void HeadlessDesktop::record(JournalEntry e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!journalFile_.empty()) {
    if (FILE* f = std::fopen(journalFile_.c_str(), "a")) {
      std::fprintf(f, "{\"kind\":%s,\"caption\":%s,\"text\":%s,\"flags\":%u,\"answer\":%d}\n",
                   jsonText(e.kind).c_str(), jsonText(e.caption).c_str(), jsonText(e.text).c_str(), e.flags,
                   e.answer);
      std::fclose(f);
    }
  }
  journal_.push_back(std::move(e));
}

int HeadlessDesktop::messageBox(WindowHandle, const std::string& caption, const std::string& text, unsigned flags) {
  int answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = answers_.empty() ? defaultAnswer(flags) : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
  }
  record({"messageBox", caption, text, flags, answer});
  return answer;
}

bool HeadlessDesktop::loadCustomCursor(const std::string& file) {
  struct stat st;
  bool ok = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) customCursor_ = true;
  record({"loadCursor", "", file, 0, ok ? 1 : 0});
  return ok;
}

void HeadlessDesktop::setCursor(CursorShape shape) {
  cursor_ = shape;
  static const char* names[] = {"default", "hourglass", "custom"};
  record({"cursor", "", names[static_cast<int>(shape)], 0, 0});
}

void HeadlessDesktop::processMessages() {
  // The main loop still runs without a display: timers, sockets, idle work.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool HeadlessDesktop::shellOpen(const std::string& pathOrUri) {
  record({"shellOpen", "", pathOrUri, 0, 1});
  return true;
}

void HeadlessDesktop::script(std::vector<int> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<JournalEntry> HeadlessDesktop::journal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_;
}

void HeadlessDesktop::clearJournal() {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_.clear();
}

}  // namespace tulka::ui
