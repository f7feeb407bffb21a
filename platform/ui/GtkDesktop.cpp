#include "GtkDesktop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/text/Fonts.h"
#include "platform/ui/GtkNative.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/PrinterDialog.h"
#include "platform/ui/X11Windows.h"

namespace tulka::ui {
namespace {

struct BoxButton {
  int id;
  const char* label;
};

// The buttons of a box, as the system's boxes have them.
std::vector<BoxButton> boxButtons(unsigned flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "确定"}, {IDCANCEL, "取消"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "中止(_A)"}, {IDRETRY, "重试(_R)"}, {IDIGNORE, "忽略(_I)"}};
    case MB_YESNOCANCEL: return {{IDYES, "是(_Y)"}, {IDNO, "否(_N)"}, {IDCANCEL, "取消"}};
    case MB_YESNO: return {{IDYES, "是(_Y)"}, {IDNO, "否(_N)"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "重试(_R)"}, {IDCANCEL, "取消"}};
    default: return {{IDOK, "确定"}};
  }
}

// A box closed without a button: Cancel when it has one, else the answer that
// carries on least.
int closedAnswer(unsigned flags) {
  switch (flags & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    case MB_OK: return IDOK;
    default: return IDCANCEL;
  }
}

GtkMessageType messageType(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

void installStyle() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, ".tulka-form { background-color: #f0f0f0; background-image: none; }", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

std::unique_ptr<GtkDesktop> GtkDesktop::open() {
  // The aliases must be in the configuration before GTK lays out any text.
  text::useShippedFontAliases();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkDesktop>(new GtkDesktop());
}

GtkDesktop::GtkDesktop() : native_(std::make_unique<Native>()) {
  installStyle();
  GdkDisplay* display = gdk_display_get_default();
  hourglass_ = gdk_cursor_new_from_name(display, "wait");
  if (!hourglass_) hourglass_ = gdk_cursor_new_from_name(display, "watch");
  if (!hourglass_) hourglass_ = gdk_cursor_new_for_display(display, GDK_WATCH);
  crosshair_ = gdk_cursor_new_for_display(display, GDK_CROSSHAIR);
}

GtkDesktop::~GtkDesktop() {
  if (frameTimer_) g_source_remove(frameTimer_);
  for (auto& [h, w] : native_->windows) gtk_widget_destroy(w.window);
  for (auto& [h, p] : native_->pictures) g_object_unref(p);
  for (Frame& f : customFrames_) g_object_unref(f.cursor);
  if (hourglass_) g_object_unref(hourglass_);
  if (crosshair_) g_object_unref(crosshair_);
}

int GtkDesktop::messageBox(WindowHandle owner, const std::string& caption, const std::string& text, unsigned flags) {
  boxShown(caption, text, flags);
  GtkWindow* parent = native_->shownWindow(owner);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, messageType(flags), GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  if (flags & MB_SYSTEMMODAL) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  std::vector<BoxButton> buttons = boxButtons(flags);
  for (const BoxButton& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultAnswer(flags));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  for (const BoxButton& b : buttons)
    if (b.id == response) return response;
  return closedAnswer(flags);
}

void GtkDesktop::ask(const Question& question, std::function<void(int)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Nothing of ours may be on the screen to put it in front of.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  for (size_t i = 0; i < question.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.buttons[i].c_str(), int(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), question.defaultButton);
  struct Asked {
    std::function<void(int)> answered;
    int buttons, cancel;
  };
  auto* asked = new Asked{std::move(answered), int(question.buttons.size()), question.cancelButton};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        // Escape and the close box answer GTK_RESPONSE_DELETE_EVENT.
        auto* a = static_cast<Asked*>(data);
        int answer = response >= 0 && response < a->buttons ? response : a->cancel;
        std::function<void(int)> then = std::exchange(a->answered, nullptr);
        gtk_widget_destroy(GTK_WIDGET(d));
        if (then) runGuarded([&] { then(answer); });
      }),
      asked, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); }, GConnectFlags(0));
  if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), question.defaultButton))
    gtk_widget_grab_focus(b);
  gtk_window_present(GTK_WINDOW(dialog));
}

WindowHandle GtkDesktop::foregroundWindow() {
  std::lock_guard<std::mutex> lock(modelMutex_);
  return model_.active();
}

bool GtkDesktop::loadCustomCursor(const std::string& file) {
  GdkPixbufAnimation* anim = gdk_pixbuf_animation_new_from_file(file.c_str(), nullptr);
  if (!anim) return false;
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Frame> frames;
  auto cursorOf = [display](GdkPixbuf* p) {
    const char* xs = gdk_pixbuf_get_option(p, "x_hot");
    const char* ys = gdk_pixbuf_get_option(p, "y_hot");
    return gdk_cursor_new_from_pixbuf(display, p, xs ? std::atoi(xs) : 0, ys ? std::atoi(ys) : 0);
  };
  if (gdk_pixbuf_animation_is_static_image(anim)) {
    frames.push_back({cursorOf(gdk_pixbuf_animation_get_static_image(anim)), -1});
  } else {
    // Walks one cycle of the animation on a clock of its own (the iterator
    // takes a GTimeVal, which GLib has since deprecated).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal t{0, 0};
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(anim, &t);
    GdkPixbuf* first = gdk_pixbuf_animation_iter_get_pixbuf(iter);
    for (int i = 0; i < 256; ++i) {
      int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
      frames.push_back({cursorOf(gdk_pixbuf_animation_iter_get_pixbuf(iter)), delay});
      if (delay < 0) break;
      g_time_val_add(&t, static_cast<glong>(delay) * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &t);
      if (gdk_pixbuf_animation_iter_get_pixbuf(iter) == first) break;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(iter);
  }
  g_object_unref(anim);
  frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Frame& f) { return f.cursor == nullptr; }),
               frames.end());
  if (frames.empty()) return false;
  for (Frame& f : customFrames_) g_object_unref(f.cursor);
  customFrames_ = std::move(frames);
  frame_ = 0;
  if (cursor_ == CursorShape::Custom) setCursor(CursorShape::Custom);
  return true;
}

void GtkDesktop::applyCursor(GtkWidget* window) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return;
  GdkCursor* c = nullptr;
  if (native_->crosshairs.count(window)) c = crosshair_;
  if (cursor_ == CursorShape::Hourglass) c = hourglass_;
  if (cursor_ == CursorShape::Custom && !customFrames_.empty()) c = customFrames_[frame_].cursor;
  gdk_window_set_cursor(gw, c);
}

void GtkDesktop::stepCustomCursor() {
  frame_ = (frame_ + 1) % customFrames_.size();
  for (auto& [h, w] : native_->windows) applyCursor(w.window);
  int delay = customFrames_[frame_].delayMs;
  frameTimer_ = delay < 0 ? 0 : addTimeout(static_cast<unsigned>(std::max(delay, 10)), [this] {
    stepCustomCursor();
    return false;
  });
}

void GtkDesktop::setCursor(CursorShape shape) {
  cursor_ = shape;
  if (frameTimer_) {
    g_source_remove(frameTimer_);
    frameTimer_ = 0;
  }
  for (auto& [h, w] : native_->windows) applyCursor(w.window);
  if (shape == CursorShape::Custom && customFrames_.size() > 1) {
    int delay = customFrames_[frame_].delayMs;
    if (delay >= 0)
      frameTimer_ = addTimeout(static_cast<unsigned>(std::max(delay, 10)), [this] {
        stepCustomCursor();
        return false;
      });
  }
  gdk_display_flush(gdk_display_get_default());
}

void GtkDesktop::processMessages() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // What changed is painted now, not at the frame clock's next tick: callers
  // let messages run so that a change shows while their step goes on.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (auto& [h, w] : native_->windows)
    if (GdkWindow* gw = gtk_widget_get_window(w.window))
      if (gtk_widget_get_mapped(w.window)) gdk_window_process_updates(gw, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_flush(gdk_display_get_default());
}

bool GtkDesktop::shellOpen(const std::string& pathOrUri) {
  std::string uri = pathOrUri;
  if (!pathOrUri.empty() && pathOrUri[0] == '/') {
    gchar* u = g_filename_to_uri(pathOrUri.c_str(), nullptr, nullptr);
    if (!u) return false;
    uri = u;
    g_free(u);
  }
  GError* err = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
  g_clear_error(&err);
  return ok;
}

Rect GtkDesktop::screenRect() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return {0, 0, 1024, 768};
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  return {r.x, r.y, r.width, r.height};
}

Rect GtkDesktop::workArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return screenRect();
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  return {r.x, r.y, r.width, r.height};
}

std::optional<std::string> GtkDesktop::fileDialog(WindowHandle owner, const FileDialogSpec& request) {
  GtkWindow* parent = native_->shownWindow(owner);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.save ? "另存为" : "打开", parent, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "取消", GTK_RESPONSE_CANCEL, request.save ? "保存(_S)" : "打开(_O)", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.description.c_str());
    for (const std::string& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.save && !request.proposedName.empty()) {
    const std::string& name = request.proposedName;
    if (name.find('/') != std::string::npos)
      gtk_file_chooser_set_filename(chooser, name.c_str());
    else
      gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  if (chosen && request.save) chosen = withDefaultExtension(*chosen, request.defaultExt);
  return chosen;
}

void GtkDesktop::setClipboardText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // A clipboard manager keeps the text after the container ends.
  gtk_clipboard_store(clipboard);
}

std::optional<std::string> GtkDesktop::clipboardText() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

WindowHandle GtkDesktop::findWindow(const std::string& className, const std::string& caption) {
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (WindowHandle h = model_.find(className, caption)) return h;
  }
  return findX11Window(className, caption);
}

int GtkDesktop::printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) {
  return runPrinterDialog(native_->shownWindow(owner), settings);
}

void GtkDesktop::note(const std::string&, const std::string&) {}

}  // namespace tulka::ui
