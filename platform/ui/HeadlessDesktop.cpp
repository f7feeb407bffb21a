#include "HeadlessDesktop.h"

#include "platform/text/Json.h"
#include "platform/ui/MainLoop.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace tulka::ui {
namespace {

std::string jsonText(const std::string& s) {
  std::string out;
  text::appendJsonQuoted(out, s);
  return out;
}

std::string fontText(const FontSpec& f) {
  std::string s = "font=" + f.face + "/" + std::to_string(f.pixelHeight);
  if (f.bold) s += " bold";
  if (f.color) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " color=%06x", f.color);
    s += buf;
  }
  return s;
}

// The parts of a setting between separators; an empty text has none.
std::vector<std::string> splitList(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(separator, pos);
    if (end == std::string::npos) end = s.size();
    parts.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string rectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

std::string windowDetail(const WindowSpec& w, const Rect& outer) {
  std::string s = "name=" + w.name + " client=" + std::to_string(w.clientWidth) + "x" + std::to_string(w.clientHeight) +
                  " border=" + std::to_string(w.borderWidth) + " at=" + std::to_string(outer.left) + "," +
                  std::to_string(outer.top);
  if (w.borderless) s += " borderless";
  if (w.stayOnTop) s += " topmost";
  if (w.alpha != 255) s += " alpha=" + std::to_string(w.alpha);
  if (w.centred) s += " centred";
  if (w.crosshair) s += " crosshair";
  if (w.color != WindowSpec{}.color) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " color=%06x", w.color);
    s += buf;
  }
  return s + " " + fontText(w.font);
}

std::string controlDetail(const ControlSpec& c, const Rect& inClient) {
  static const char* kinds[] = {"Panel", "Label", "ProgressBar", "Picture", "Edit", "Host"};
  std::string s = std::string(kinds[static_cast<int>(c.kind)]) + " " + c.className + " " + rectText(inClient);
  if (c.wordWrap) s += " wordwrap";
  if (c.transparent) s += " transparent";
  if (c.bevelWidth) s += " bevel=" + std::to_string(c.bevelWidth);
  if (!c.picture.empty()) s += " picture=" + std::to_string(c.picture.size());
  if (!c.parentFont) s += " " + fontText(c.font);
  return s;
}

}  // namespace

HeadlessDesktop::HeadlessDesktop() : HeadlessDesktop(Rect{0, 0, 1024, 768}) {}

HeadlessDesktop::HeadlessDesktop(Rect screen) : screen_(screen) {
  if (const char* f = std::getenv("TULKA_DESKTOP_JOURNAL")) journalFile_ = f;
  if (const char* a = std::getenv("TULKA_DESKTOP_ANSWERS"))
    for (const std::string& answer : splitList(a, ','))
      if (!answer.empty()) answers_.push_back(std::atoi(answer.c_str()));
  if (const char* t = std::getenv("TULKA_DESKTOP_THINK_MS")) thinkMs_ = unsigned(std::strtoul(t, nullptr, 10));
  if (const char* f = std::getenv("TULKA_DESKTOP_FILES"))
    for (std::string& file : splitList(f, '\n')) files_.push_back(std::move(file));
}

void HeadlessDesktop::record(JournalEntry e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!journalFile_.empty()) {
    if (FILE* f = std::fopen(journalFile_.c_str(), "a")) {
      std::fprintf(f,
                   "{\"kind\":%s,\"caption\":%s,\"text\":%s,\"flags\":%u,\"answer\":%d,\"window\":%lu,"
                   "\"detail\":%s}\n",
                   jsonText(e.kind).c_str(), jsonText(e.caption).c_str(), jsonText(e.text).c_str(), e.flags,
                   e.answer, static_cast<unsigned long>(e.window), jsonText(e.detail).c_str());
      std::fclose(f);
    }
  }
  journal_.push_back(std::move(e));
}

int HeadlessDesktop::messageBox(WindowHandle, const std::string& caption, const std::string& text, unsigned flags) {
  boxShown(caption, text, flags);
  int answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = answers_.empty() ? defaultAnswer(flags) : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
  }
  record({"messageBox", caption, text, flags, answer, 0, {}});
  return answer;
}

void HeadlessDesktop::ask(const Question& question, std::function<void(int)> answered) {
  int answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = answers_.empty() ? question.defaultButton : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
  }
  if (answer < 0 || size_t(answer) >= question.buttons.size()) answer = question.cancelButton;
  std::string detail = "buttons=";
  for (size_t i = 0; i < question.buttons.size(); ++i) detail += (i ? "|" : "") + question.buttons[i];
  detail += " default=" + std::to_string(question.defaultButton) + " cancel=" + std::to_string(question.cancelButton);
  record({"question", question.caption, question.text, 0, answer, 0, detail});
  addTimeout(thinkMs_, [answered = std::move(answered), answer] {
    answered(answer);
    return false;
  });
}

bool HeadlessDesktop::loadCustomCursor(const std::string& file) {
  struct stat st;
  bool ok = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) customCursor_ = true;
  record({"loadCursor", "", file, 0, ok ? 1 : 0, 0, {}});
  return ok;
}

void HeadlessDesktop::setCursor(CursorShape shape) {
  cursor_ = shape;
  static const char* names[] = {"default", "hourglass", "custom"};
  record({"cursor", "", names[static_cast<int>(shape)], 0, 0, 0, {}});
}

void HeadlessDesktop::processMessages() {
  // The main loop still runs without a display: timers, sockets, idle work.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool HeadlessDesktop::shellOpen(const std::string& pathOrUri) {
  record({"shellOpen", "", pathOrUri, 0, 1, 0, {}});
  return true;
}

WindowHandle HeadlessDesktop::createWindow(const WindowSpec& form) {
  WindowHandle h;
  std::string detail;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    h = model_.addWindow(form, screen_);
    detail = windowDetail(form, model_.window(h)->outer);
  }
  record({"createWindow", form.caption, form.className, 0, 0, h, detail});
  return h;
}

ControlHandle HeadlessDesktop::addControl(WindowHandle window, const ControlSpec& form) {
  ControlHandle h;
  std::string detail;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    h = model_.addControl(window, form);
    if (!h) return 0;
    detail = controlDetail(form, model_.controlClientRect(h));
  }
  record({"addControl", form.name, form.text, 0, 0, window, detail});
  return h;
}

void HeadlessDesktop::showWindow(WindowHandle window) {
  std::string caption, cls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w) return;
    model_.setVisible(window, true);
    caption = w->form.caption;
    cls = w->form.className;
  }
  record({"showWindow", caption, cls, 0, 0, window, {}});
  activated(window);
}

void HeadlessDesktop::hideWindow(WindowHandle window) {
  std::string caption, cls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w || !w->visible) return;
    model_.setVisible(window, false);
    caption = w->form.caption;
    cls = w->form.className;
  }
  record({"hideWindow", caption, cls, 0, 0, window, {}});
}

bool HeadlessDesktop::isWindowVisible(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* w = model_.window(window);
  return w && w->visible;
}

void HeadlessDesktop::destroyWindow(WindowHandle window) {
  std::string caption, cls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w) return;
    caption = w->form.caption;
    cls = w->form.className;
    for (ControlHandle c : model_.controlsOf(window)) pictures_.erase(c);
    input_.erase(window);
    model_.removeWindow(window);
    events_.erase(window);
    // A modal loop on the window ends with it.
    auto m = modal_.find(window);
    if (m != modal_.end() && !m->second) m->second = IDCANCEL;
  }
  g_main_context_wakeup(nullptr);
  record({"destroyWindow", caption, cls, 0, 0, window, {}});
}

Rect HeadlessDesktop::windowRect(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* w = model_.window(window);
  return w ? w->outer : Rect{};
}

Rect HeadlessDesktop::clientRect(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.clientRect(window);
}

Rect HeadlessDesktop::controlRect(ControlHandle control) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.controlClientRect(control);
}

void HeadlessDesktop::setControlText(ControlHandle control, const std::string& text) {
  WindowHandle window;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* c = model_.control(control);
    if (!c) return;
    c->text = text;
    window = c->window;
    name = c->form.name;
  }
  record({"setText", name, text, 0, 0, window, {}});
}

std::optional<std::string> HeadlessDesktop::controlText(ControlHandle control) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* c = model_.control(control);
  if (!c) return std::nullopt;
  return c->text;
}

void HeadlessDesktop::setProgress(ControlHandle bar, int min, int max, int position) {
  WindowHandle window;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* c = model_.control(bar);
    if (!c || c->form.kind != ControlKind::ProgressBar) return;
    c->min = min;
    c->max = max;
    c->position = position;
    window = c->window;
    name = c->form.name;
  }
  record({"progress", name, {}, 0, 0, window,
          "min=" + std::to_string(min) + " max=" + std::to_string(max) + " position=" + std::to_string(position)});
}

std::optional<HeadlessDesktop::Progress> HeadlessDesktop::progress(ControlHandle bar) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* c = model_.control(bar);
  if (!c || c->form.kind != ControlKind::ProgressBar) return std::nullopt;
  return Progress{c->min, c->max, c->position};
}

int HeadlessDesktop::runModal(WindowHandle window) {
  std::string caption, cls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w || modal_.count(window)) return IDCANCEL;
    model_.setVisible(window, true);
    modal_[window] = std::nullopt;
    caption = w->form.caption;
    cls = w->form.className;
  }
  record({"modal", caption, cls, 0, 0, window, {}});
  activated(window);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (modal_[window]) break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = *modal_[window];
    modal_.erase(window);
    model_.setVisible(window, false);
  }
  record({"endModal", caption, cls, 0, result, window, {}});
  return result;
}

void HeadlessDesktop::endModal(WindowHandle window, int result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto m = modal_.find(window);
    if (m == modal_.end() || m->second) return;
    m->second = result;
  }
  g_main_context_wakeup(nullptr);
}

std::optional<WindowInfo> HeadlessDesktop::activeWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* w = model_.window(model_.active());
  if (!w) return std::nullopt;
  return WindowInfo{w->handle, w->form.caption, w->form.name, w->form.className};
}

std::optional<ControlInfo> HeadlessDesktop::focusedControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* w = model_.window(model_.active());
  auto* c = w ? model_.control(w->focus) : nullptr;
  if (!c) return std::nullopt;
  return ControlInfo{c->handle, c->form.name, c->form.className};
}

void HeadlessDesktop::focusControl(ControlHandle control) {
  WindowHandle window;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* c = model_.control(control);
    auto* w = c ? model_.window(c->window) : nullptr;
    if (!w || !w->visible) return;
    w->focus = control;
    model_.activate(c->window);
    window = c->window;
    name = c->form.name;
  }
  record({"focus", name, {}, 0, 0, window, {}});
}

WindowHandle HeadlessDesktop::findWindow(const std::string& className, const std::string& caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.find(className, caption);
}

int HeadlessDesktop::printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) {
  int answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = answers_.empty() ? IDOK : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
  }
  auto item = [](const std::vector<std::string>& list, int i) {
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : std::string();
  };
  std::string detail = "paper=" + item(settings.papers, settings.paper) + " source=" +
                       item(settings.sources, settings.source) + " landscape=" + (settings.landscape ? "1" : "0") +
                       " copies=" + std::to_string(settings.copies) + " papers=" + std::to_string(settings.papers.size()) +
                       " sources=" + std::to_string(settings.sources.size());
  if (!settings.printers.empty())
    detail += " printer=" + item(settings.printers, settings.printerIndex) +
              " printers=" + std::to_string(settings.printers.size());
  record({"printerSettings", settings.printer, {}, 0, answer, owner, detail});
  return answer;
}

std::optional<std::string> HeadlessDesktop::fileDialog(WindowHandle owner, const FileDialogSpec& request) {
  std::optional<std::string> chosen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!files_.empty()) {
      if (!files_.front().empty()) chosen = files_.front();
      files_.pop_front();
    }
  }
  if (chosen && request.save) chosen = withDefaultExtension(*chosen, request.defaultExt);
  std::string detail = std::string(request.save ? "save" : "open") + " name=" + request.proposedName + " ext=" +
                       request.defaultExt + " filters=";
  for (size_t i = 0; i < request.filters.size(); ++i) {
    if (i) detail += ';';
    detail += request.filters[i].description + ":";
    for (size_t k = 0; k < request.filters[i].patterns.size(); ++k)
      detail += (k ? "," : "") + request.filters[i].patterns[k];
  }
  record({"fileDialog", {}, chosen.value_or(""), 0, chosen ? IDOK : IDCANCEL, owner, detail});
  return chosen;
}

void HeadlessDesktop::setClipboardText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clipboard_ = text;
  }
  record({"clipboard", {}, text, 0, 0, 0, {}});
}

std::optional<std::string> HeadlessDesktop::clipboardText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clipboard_;
}

void HeadlessDesktop::scriptFiles(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.assign(paths.begin(), paths.end());
}

void HeadlessDesktop::minimizeWindow(WindowHandle window) { record({"minimize", {}, {}, 0, 0, window, {}}); }

void HeadlessDesktop::restoreWindow(WindowHandle window) { record({"restore", {}, {}, 0, 0, window, {}}); }

void HeadlessDesktop::setInputHandler(WindowHandle window, InputHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handler)
    input_[window] = std::move(handler);
  else
    input_.erase(window);
}

void HeadlessDesktop::sendInput(WindowHandle window, const InputEvent& event) {
  InputHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = input_.find(window);
    if (it == input_.end() || !model_.window(window)) return;
    handler = it->second;
  }
  runGuarded([&] { handler(event); });
}

void HeadlessDesktop::setControlPicture(ControlHandle picture, const picture::Picture& image) {
  WindowHandle window;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* c = model_.control(picture);
    if (!c || c->form.kind != ControlKind::Picture) return;
    pictures_[picture] = image;
    window = c->window;
    name = c->form.name;
  }
  record({"setPicture", name, {}, 0, 0, window, std::to_string(image.width) + "x" + std::to_string(image.height)});
}

std::optional<picture::Picture> HeadlessDesktop::controlPicture(ControlHandle picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pictures_.find(picture);
  if (it == pictures_.end()) return std::nullopt;
  return it->second;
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

namespace tulka::ui {

// As on a display, the window hears of its activation from the main loop.
void HeadlessDesktop::activated(WindowHandle window) {
  addIdle([this, alive = std::weak_ptr<void>(alive_), window] {
    if (alive.expired()) return false;  // the desktop went first
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto* w = model_.window(window);
      auto e = events_.find(window);
      if (!w || !w->visible || e == events_.end()) return false;
      handler = e->second.activated;
    }
    if (handler) handler();
    return false;
  });
}

void HeadlessDesktop::setWindowEvents(WindowHandle window, WindowEvents events) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (model_.window(window)) events_[window] = std::move(events);
}

void HeadlessDesktop::setWindowCaption(WindowHandle window, const std::string& caption) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w) return;
    w->form.caption = caption;
  }
  record({"setCaption", caption, {}, 0, 0, window, {}});
}

void HeadlessDesktop::enableWindow(WindowHandle window, bool enabled) {
  record({"enableWindow", {}, {}, 0, 0, window, enabled ? "1" : "0"});
}

void HeadlessDesktop::setWindowBounds(WindowHandle window, const Rect& bounds) {
  std::string caption;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w) return;
    model_.setBounds(window, bounds);
    caption = w->form.caption;
  }
  record({"setBounds", caption, {}, 0, 0, window, rectText(bounds)});
}

Rect HeadlessDesktop::workArea() { return screen_; }

void* HeadlessDesktop::hostContainer(ControlHandle) { return nullptr; }

void HeadlessDesktop::onFirstPaint(ControlHandle control, std::function<void()> painted) {
  addIdle([this, alive = std::weak_ptr<void>(alive_), control, painted = std::move(painted)] {
    if (alive.expired()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!model_.control(control)) return false;
    }
    painted();
    return false;
  });
}

void HeadlessDesktop::note(const std::string& kind, const std::string& text) {
  record({"note", kind, text, 0, 0, 0, {}});
}

void HeadlessDesktop::pressCloseBox(WindowHandle window) {
  std::function<bool()> query;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* w = model_.window(window);
    if (!w || !w->visible) return;
    auto e = events_.find(window);
    if (e != events_.end()) query = e->second.closeQuery;
  }
  record({"closeBox", {}, {}, 0, 0, window, {}});
  if (query && !query()) return;
  endModal(window, IDCANCEL);
  hideWindow(window);
}

}  // namespace tulka::ui
