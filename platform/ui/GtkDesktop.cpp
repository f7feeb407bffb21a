#include "GtkDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// X11 names a cursor-shape constant like our enum.
#undef CursorShape

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/ui/Fonts.h"
#include "platform/ui/MainLoop.h"

namespace tulka::ui {
namespace {

// The form colour of the system's windows (button face) and its bevel shades.
constexpr uint32_t kFace = 0xF0F0F0, kLight = 0xFFFFFF, kShadow = 0xA0A0A0;
constexpr uint32_t kBarBorder = 0xBCBCBC, kTrough = 0xE6E6E6, kBarFill = 0x25B006;  // red in the low byte

void setColor(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

PangoFontDescription* fontOf(const FontSpec& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.face.c_str());
  pango_font_description_set_absolute_size(d, f.pixelHeight * PANGO_SCALE);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return d;
}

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

  WindowHandle windowOf(GtkWidget* w) const {
    for (const auto& [h, win] : windows)
      if (win.window == w) return h;
    return 0;
  }
  ControlHandle controlOf(GtkWidget* w) const {
    for (const auto& [h, c] : controls)
      if (c == w) return h;
    return 0;
  }
};

namespace {

struct Target {
  GtkDesktop* desktop;
  uintptr_t handle;
};

// Drawing reads the control from the model under its lock.
struct DrawState {
  ControlSpec form;
  FontSpec font;
  std::string text;
  int min = 0, max = 0, position = 0;
  int width = 0, height = 0;
};

}  // namespace

std::unique_ptr<GtkDesktop> GtkDesktop::open() {
  // The aliases must be in the configuration before GTK lays out any text.
  useShippedFontAliases();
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
  GtkWindow* parent = nullptr;
  auto it = native_->windows.find(owner);
  if (it != native_->windows.end() && gtk_widget_get_visible(it->second.window))
    parent = GTK_WINDOW(it->second.window);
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

namespace {

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data);

void onActive(GObject* window, GParamSpec*, gpointer data);
void onFocus(GtkWindow*, GtkWidget* widget, gpointer data);
void onRealize(GtkWidget* widget, gpointer data);
gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data);

void freeTarget(gpointer data, GClosure*) { delete static_cast<Target*>(data); }

// A client area of a colour other than the form face paints it itself.
gboolean onClientDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  setColor(cr, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

// Reached from the callbacks in the anonymous namespace.
struct GtkDesktopAccess {
  static void activated(GtkDesktop* d, WindowHandle h) {
    {
      std::lock_guard<std::mutex> lock(d->modelMutex_);
      d->model_.activate(h);
    }
    auto it = d->native_->windows.find(h);
    if (it != d->native_->windows.end() && it->second.events.activated) {
      auto handler = it->second.events.activated;  // the handler may replace the window's events
      handler();
    }
  }
  static bool closeAllowed(GtkDesktop* d, WindowHandle h) {
    auto it = d->native_->windows.find(h);
    if (it == d->native_->windows.end() || !it->second.events.closeQuery) return true;
    auto query = it->second.events.closeQuery;
    return query();
  }
  static void focused(GtkDesktop* d, WindowHandle h, GtkWidget* widget) {
    ControlHandle c = widget ? d->native_->controlOf(widget) : 0;
    std::lock_guard<std::mutex> lock(d->modelMutex_);
    if (auto* w = d->model_.window(h)) w->focus = c;
  }
  static void realized(GtkDesktop* d, WindowHandle h, GtkWidget* window) {
    d->applyCursor(window);
    // GTK leaves a toplevel's opacity to a compositing manager: the property
    // it reads is set once the window exists on the display.
    uint8_t alpha;
    {
      std::lock_guard<std::mutex> lock(d->modelMutex_);
      auto* w = d->model_.window(h);
      if (!w) return;
      alpha = w->form.alpha;
    }
    gdk_window_set_opacity(gtk_widget_get_window(window), alpha / 255.0);
  }
  static bool drawState(GtkDesktop* d, ControlHandle h, DrawState& s) {
    std::lock_guard<std::mutex> lock(d->modelMutex_);
    auto* c = d->model_.control(h);
    auto* w = c ? d->model_.window(c->window) : nullptr;
    if (!c || !w) return false;
    s.form = c->form;
    s.font = c->form.parentFont ? w->form.font : c->form.font;
    s.text = c->text;
    s.min = c->min;
    s.max = c->max;
    s.position = c->position;
    return true;
  }
  static void input(GtkDesktop* d, WindowHandle h, InputEvent e, double xRoot, double yRoot) {
    auto it = d->native_->input.find(h);
    if (it == d->native_->input.end()) return;
    InputHandler handler = it->second;  // the handler may replace itself
    Rect client = d->clientRect(h);
    e.x = static_cast<int>(xRoot) - client.left;
    e.y = static_cast<int>(yRoot) - client.top;
    handler(e);
  }
  static bool hasInput(GtkDesktop* d, WindowHandle h) { return d->native_->input.count(h) > 0; }
  static GdkPixbuf* picture(GtkDesktop* d, ControlHandle h) {
    auto it = d->native_->pictures.find(h);
    return it == d->native_->pictures.end() ? nullptr : it->second;
  }
};

namespace {

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] {
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return;
    InputEvent e;
    e.kind = event->type == GDK_BUTTON_PRESS ? InputEvent::MouseDown : InputEvent::MouseUp;
    e.button = static_cast<int>(event->button);
    GtkDesktopAccess::input(t->desktop, t->handle, e, event->x_root, event->y_root);
  });
  return FALSE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] { GtkDesktopAccess::input(t->desktop, t->handle, InputEvent{}, event->x_root, event->y_root); });
  return FALSE;
}

gboolean onKey(GtkWidget*, GdkEventKey*, gpointer data) {
  auto* t = static_cast<Target*>(data);
  bool handled = false;
  runGuarded([&] {
    handled = GtkDesktopAccess::hasInput(t->desktop, t->handle);
    if (!handled) return;
    InputEvent e;
    e.kind = InputEvent::KeyDown;
    GtkDesktopAccess::input(t->desktop, t->handle, e, 0, 0);
  });
  return handled;  // a window that takes keys itself keeps them from its edits
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] {
    if (!GtkDesktopAccess::closeAllowed(t->desktop, t->handle)) return;
    t->desktop->endModal(t->handle, IDCANCEL);
    t->desktop->hideWindow(t->handle);
  });
  return TRUE;  // the window is hidden, not destroyed
}

void onActive(GObject* window, GParamSpec*, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] {
    if (gtk_window_is_active(GTK_WINDOW(window))) GtkDesktopAccess::activated(t->desktop, t->handle);
  });
}

void onFocus(GtkWindow*, GtkWidget* widget, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] { GtkDesktopAccess::focused(t->desktop, t->handle, widget); });
}

void onRealize(GtkWidget* widget, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] { GtkDesktopAccess::realized(t->desktop, t->handle, widget); });
}

void drawText(cairo_t* cr, const DrawState& s, bool centred) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = fontOf(s.font);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, s.text.c_str(), -1);
  if (s.form.wordWrap) {
    pango_layout_set_width(layout, s.width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  int x = 0, y = 0;
  if (centred) {
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    x = (s.width - tw) / 2;
    y = (s.height - th) / 2;
  }
  setColor(cr, s.font.color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] {
    DrawState s;
    if (!GtkDesktopAccess::drawState(t->desktop, t->handle, s)) return;
    s.width = gtk_widget_get_allocated_width(widget);
    s.height = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, s.width, s.height);
    cairo_clip(cr);
    switch (s.form.kind) {
      case ControlKind::Panel: {
        setColor(cr, kFace);
        cairo_paint(cr);
        for (int i = 0; i < s.form.bevelWidth; ++i) {
          double a = i + 0.5, w = s.width - 2 * i - 1, h = s.height - 2 * i - 1;
          setColor(cr, kLight);
          cairo_move_to(cr, a, a + h);
          cairo_line_to(cr, a, a);
          cairo_line_to(cr, a + w, a);
          cairo_set_line_width(cr, 1);
          cairo_stroke(cr);
          setColor(cr, kShadow);
          cairo_move_to(cr, a + w, a);
          cairo_line_to(cr, a + w, a + h);
          cairo_line_to(cr, a, a + h);
          cairo_stroke(cr);
        }
        if (!s.text.empty()) drawText(cr, s, true);
        break;
      }
      case ControlKind::Label:
        if (!s.form.transparent) {
          setColor(cr, kFace);
          cairo_paint(cr);
        }
        drawText(cr, s, false);
        break;
      case ControlKind::ProgressBar: {
        setColor(cr, kBarBorder);
        cairo_paint(cr);
        setColor(cr, kTrough);
        cairo_rectangle(cr, 1, 1, std::max(0, s.width - 2), std::max(0, s.height - 2));
        cairo_fill(cr);
        double fraction = s.max > s.min ? std::clamp(double(s.position - s.min) / (s.max - s.min), 0.0, 1.0) : 0.0;
        setColor(cr, kBarFill);
        cairo_rectangle(cr, 1, 1, (s.width - 2) * fraction, std::max(0, s.height - 2));
        cairo_fill(cr);
        break;
      }
      case ControlKind::Picture:
        if (GdkPixbuf* p = GtkDesktopAccess::picture(t->desktop, t->handle)) {
          gdk_cairo_set_source_pixbuf(cr, p, 0, 0);
          cairo_paint(cr);
        }
        break;
      case ControlKind::Edit:
      case ControlKind::Host: break;
    }
    cairo_restore(cr);
  });
  return FALSE;  // children (of panels) are drawn after
}

GtkWidget* parentWidget(GtkDesktop::Native& n, WindowHandle window, ControlHandle parent) {
  if (!parent) return n.windows[window].client;
  return n.controls[parent];
}

void place(GtkWidget* fixed, GtkWidget* child, const Rect& r, bool added) {
  gtk_widget_set_size_request(child, r.width, r.height);
  if (added)
    gtk_fixed_move(GTK_FIXED(fixed), child, r.left, r.top);
  else
    gtk_fixed_put(GTK_FIXED(fixed), child, r.left, r.top);
}

}  // namespace

WindowHandle GtkDesktop::createWindow(const WindowSpec& form) {
  WindowHandle h;
  Rect outer;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    h = model_.addWindow(form, screenRect());
    outer = model_.window(h)->outer;
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(win), "tulka-form");
  gtk_window_set_title(GTK_WINDOW(win), form.caption.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), !form.borderless);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(win), form.stayOnTop);
  gtk_widget_set_opacity(win, form.alpha / 255.0);
  gtk_container_set_border_width(GTK_CONTAINER(win), static_cast<guint>(form.borderWidth));
  gtk_window_move(GTK_WINDOW(win), outer.left, outer.top);
  GtkWidget* client = gtk_fixed_new();
  gtk_widget_set_size_request(client, form.clientWidth, form.clientHeight);
  if (form.color != WindowSpec{}.color) {
    gtk_widget_set_has_window(client, TRUE);
    g_signal_connect(client, "draw", G_CALLBACK(onClientDraw), reinterpret_cast<gpointer>(uintptr_t{form.color}));
  }
  gtk_container_add(GTK_CONTAINER(win), client);
  gtk_widget_show(client);
  auto connect = [&](GtkWidget* w, const char* signal, GCallback cb) {
    g_signal_connect_data(w, signal, cb, new Target{this, h}, freeTarget, GConnectFlags(0));
  };
  connect(win, "delete-event", G_CALLBACK(onDelete));
  connect(win, "notify::is-active", G_CALLBACK(onActive));
  connect(win, "set-focus", G_CALLBACK(onFocus));
  connect(win, "realize", G_CALLBACK(onRealize));
  if (form.crosshair) native_->crosshairs.insert(win);
  gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  connect(win, "button-press-event", G_CALLBACK(onButton));
  connect(win, "button-release-event", G_CALLBACK(onButton));
  connect(win, "motion-notify-event", G_CALLBACK(onMotion));
  connect(win, "key-press-event", G_CALLBACK(onKey));
  native_->windows[h] = {win, client, nullptr, std::nullopt, {}};
  return h;
}

ControlHandle GtkDesktop::addControl(WindowHandle window, const ControlSpec& form) {
  ControlHandle h;
  std::vector<std::pair<ControlHandle, Rect>> placed;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    h = model_.addControl(window, form);
    if (!h) return 0;
    for (ControlHandle c : model_.controlsOf(window)) placed.emplace_back(c, model_.control(c)->rect);
  }
  GtkWidget* w;
  if (form.kind == ControlKind::Panel) {
    w = gtk_fixed_new();
  } else if (form.kind == ControlKind::Host) {
    w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  } else if (form.kind == ControlKind::Edit) {
    w = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(w), form.text.c_str());
    gtk_widget_set_can_focus(w, TRUE);
  } else {
    w = gtk_drawing_area_new();
  }
  if (form.kind == ControlKind::Picture && !form.picture.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, form.picture.data(), form.picture.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) native_->pictures[h] = GDK_PIXBUF(g_object_ref(p));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (form.kind != ControlKind::Edit && form.kind != ControlKind::Host)
    g_signal_connect_data(w, "draw", G_CALLBACK(onDraw), new Target{this, h}, freeTarget, GConnectFlags(0));
  if (form.kind == ControlKind::Edit) {
    FontSpec fontSpec = form.font;
    if (form.parentFont) {
      std::lock_guard<std::mutex> lock(modelMutex_);
      fontSpec = model_.window(window)->form.font;
    }
    PangoAttrList* attrs = pango_attr_list_new();
    PangoFontDescription* font = fontOf(fontSpec);
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    gtk_entry_set_attributes(GTK_ENTRY(w), attrs);
    pango_attr_list_unref(attrs);
  }
  native_->controls[h] = w;
  // The new control, and the siblings its alignment moved.
  for (const auto& [c, r] : placed) {
    GtkWidget* cw = native_->controls[c];
    ControlHandle parent;
    {
      std::lock_guard<std::mutex> lock(modelMutex_);
      parent = model_.control(c)->form.parent;
    }
    place(parentWidget(*native_, window, parent), cw, r, c != h);
  }
  gtk_widget_show(w);
  return h;
}

void GtkDesktop::showWindow(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    model_.setVisible(window, true);
  }
  gtk_widget_show(it->second.window);
  gtk_window_present(GTK_WINDOW(it->second.window));
  applyCursor(it->second.window);
}

void GtkDesktop::hideWindow(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    model_.setVisible(window, false);
  }
  gtk_widget_hide(it->second.window);
}

bool GtkDesktop::isWindowVisible(WindowHandle window) {
  auto it = native_->windows.find(window);
  return it != native_->windows.end() && gtk_widget_get_visible(it->second.window);
}

void GtkDesktop::destroyWindow(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return;
  if (it->second.modal && !it->second.result) {
    it->second.result = IDCANCEL;
    g_main_loop_quit(it->second.modal);
  }
  std::vector<ControlHandle> controls;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    controls = model_.controlsOf(window);
    model_.removeWindow(window);
  }
  for (ControlHandle c : controls) {
    native_->controls.erase(c);
    auto p = native_->pictures.find(c);
    if (p != native_->pictures.end()) {
      g_object_unref(p->second);
      native_->pictures.erase(p);
    }
  }
  GtkWidget* w = it->second.window;
  native_->input.erase(window);
  native_->crosshairs.erase(w);
  native_->windows.erase(it);
  gtk_widget_destroy(w);
}

Rect GtkDesktop::windowRect(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return {};
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  if (gw && gtk_widget_get_visible(it->second.window)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return {r.x, r.y, r.width, r.height};
  }
  std::lock_guard<std::mutex> lock(modelMutex_);
  return model_.window(window)->outer;
}

Rect GtkDesktop::clientRect(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return {};
  std::lock_guard<std::mutex> lock(modelMutex_);
  Rect r = model_.clientRect(window);
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  if (gw && gtk_widget_get_visible(it->second.window)) {
    int x, y;
    gdk_window_get_origin(gw, &x, &y);
    int border = model_.window(window)->form.borderWidth;
    r.left = x + border;
    r.top = y + border;
  }
  return r;
}

Rect GtkDesktop::controlRect(ControlHandle control) {
  std::lock_guard<std::mutex> lock(modelMutex_);
  return model_.controlClientRect(control);
}

void GtkDesktop::setControlText(ControlHandle control, const std::string& text) {
  auto it = native_->controls.find(control);
  if (it == native_->controls.end()) return;
  ControlKind kind;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    auto* c = model_.control(control);
    c->text = text;
    kind = c->form.kind;
  }
  if (kind == ControlKind::Edit)
    gtk_entry_set_text(GTK_ENTRY(it->second), text.c_str());
  else
    gtk_widget_queue_draw(it->second);
}

std::optional<std::string> GtkDesktop::controlText(ControlHandle control) {
  std::lock_guard<std::mutex> lock(modelMutex_);
  auto* c = model_.control(control);
  if (!c) return std::nullopt;
  // An edit holds what the user typed.
  if (c->form.kind == ControlKind::Edit) {
    auto it = native_->controls.find(control);
    if (it != native_->controls.end()) return std::string(gtk_entry_get_text(GTK_ENTRY(it->second)));
  }
  return c->text;
}

void GtkDesktop::setProgress(ControlHandle bar, int min, int max, int position) {
  auto it = native_->controls.find(bar);
  if (it == native_->controls.end()) return;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    auto* c = model_.control(bar);
    if (c->form.kind != ControlKind::ProgressBar) return;
    c->min = min;
    c->max = max;
    c->position = position;
  }
  gtk_widget_queue_draw(it->second);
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

int GtkDesktop::runModal(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end() || it->second.modal) return IDCANCEL;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  it->second.modal = loop;
  it->second.result.reset();
  gtk_window_set_modal(GTK_WINDOW(it->second.window), TRUE);
  showWindow(window);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  it = native_->windows.find(window);
  if (it == native_->windows.end()) return IDCANCEL;  // destroyed meanwhile
  int result = it->second.result.value_or(IDCANCEL);
  it->second.modal = nullptr;
  it->second.result.reset();
  gtk_window_set_modal(GTK_WINDOW(it->second.window), FALSE);
  hideWindow(window);
  return result;
}

void GtkDesktop::endModal(WindowHandle window, int result) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end() || !it->second.modal || it->second.result) return;
  it->second.result = result;
  g_main_loop_quit(it->second.modal);
}

std::optional<WindowInfo> GtkDesktop::activeWindow() {
  std::lock_guard<std::mutex> lock(modelMutex_);
  auto* w = model_.window(model_.active());
  if (!w) return std::nullopt;
  return WindowInfo{w->handle, w->form.caption, w->form.name, w->form.className};
}

std::optional<ControlInfo> GtkDesktop::focusedControl() {
  std::lock_guard<std::mutex> lock(modelMutex_);
  auto* w = model_.window(model_.active());
  auto* c = w ? model_.control(w->focus) : nullptr;
  if (!c) return std::nullopt;
  return ControlInfo{c->handle, c->form.name, c->form.className};
}

void GtkDesktop::focusControl(ControlHandle control) {
  auto it = native_->controls.find(control);
  if (it == native_->controls.end()) return;
  WindowHandle window;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    auto* c = model_.control(control);
    auto* w = model_.window(c->window);
    if (!w->visible) return;
    window = c->window;
  }
  gtk_widget_grab_focus(it->second);
  std::lock_guard<std::mutex> lock(modelMutex_);
  if (auto* w = model_.window(window)) {
    w->focus = control;
    model_.activate(window);
  }
}

namespace {

std::string windowName(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && type == utf8) {
    name.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
      name = n;
      XFree(n);
    }
  }
  if (data) XFree(data);
  return name;
}

bool matches(Display* dpy, Window w, const std::string& className, const std::string& caption) {
  XClassHint hint{nullptr, nullptr};
  bool ok = false;
  if (XGetClassHint(dpy, w, &hint)) {
    ok = hint.res_class && className == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return ok && (caption.empty() || windowName(dpy, w) == caption);
}

}  // namespace

WindowHandle GtkDesktop::findWindow(const std::string& className, const std::string& caption) {
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (WindowHandle h = model_.find(className, caption)) return h;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  WindowHandle found = 0;
  // Top-level clients sit below the root, or one level deeper in a window
  // manager's frame.
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      if (matches(dpy, children[i], className, caption)) {
        found = children[i];
        break;
      }
      Window r2, p2, *inner = nullptr;
      unsigned int m = 0;
      if (XQueryTree(dpy, children[i], &r2, &p2, &inner, &m)) {
        for (unsigned k = 0; k < m && !found; ++k)
          if (matches(dpy, inner[k], className, caption)) found = inner[k];
        if (inner) XFree(inner);
      }
    }
    if (children) XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

int GtkDesktop::printerSettingsDialog(WindowHandle owner, PrinterSettings& settings) {
  GtkWindow* parent = nullptr;
  auto it = native_->windows.find(owner);
  if (it != native_->windows.end() && gtk_widget_get_visible(it->second.window))
    parent = GTK_WINDOW(it->second.window);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(settings.printer.c_str(), parent, GTK_DIALOG_MODAL, "确定", IDOK,
                                                  "取消", IDCANCEL, nullptr);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDOK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  auto list = [&](int row, const char* label, const std::vector<std::string>& items, int chosen) {
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new(label), 0, row, 1, 1);
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const std::string& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), chosen);
    gtk_widget_set_sensitive(combo, !items.empty());
    gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 1, 1);
    return combo;
  };
  GtkWidget* printers = settings.printers.empty() ? nullptr : list(0, "打印机", settings.printers, settings.printerIndex);
  GtkWidget* papers = list(1, "纸张", settings.papers, settings.paper);
  GtkWidget* sources = list(2, "纸张来源", settings.sources, settings.source);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("方向"), 0, 3, 1, 1);
  GtkWidget* portrait = gtk_radio_button_new_with_label(nullptr, "纵向");
  GtkWidget* landscape = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(portrait), "横向");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(settings.landscape ? landscape : portrait), TRUE);
  GtkWidget* orientation = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_add(GTK_CONTAINER(orientation), portrait);
  gtk_container_add(GTK_CONTAINER(orientation), landscape);
  gtk_grid_attach(GTK_GRID(grid), orientation, 1, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("份数"), 0, 4, 1, 1);
  GtkWidget* copies = gtk_spin_button_new_with_range(1, 9999, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(copies), std::max(1, settings.copies));
  gtk_grid_attach(GTK_GRID(grid), copies, 1, 4, 1, 1);
  gtk_widget_show_all(grid);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == IDOK) {
    if (printers) settings.printerIndex = gtk_combo_box_get_active(GTK_COMBO_BOX(printers));
    settings.paper = gtk_combo_box_get_active(GTK_COMBO_BOX(papers));
    settings.source = gtk_combo_box_get_active(GTK_COMBO_BOX(sources));
    settings.landscape = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(landscape));
    settings.copies = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(copies));
  }
  gtk_widget_destroy(dialog);
  return response == IDOK ? IDOK : IDCANCEL;
}

std::optional<std::string> GtkDesktop::fileDialog(WindowHandle owner, const FileDialogSpec& request) {
  GtkWindow* parent = nullptr;
  auto it = native_->windows.find(owner);
  if (it != native_->windows.end() && gtk_widget_get_visible(it->second.window))
    parent = GTK_WINDOW(it->second.window);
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

void GtkDesktop::minimizeWindow(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it != native_->windows.end()) gtk_window_iconify(GTK_WINDOW(it->second.window));
}

void GtkDesktop::restoreWindow(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it != native_->windows.end()) gtk_window_deiconify(GTK_WINDOW(it->second.window));
}

void GtkDesktop::setInputHandler(WindowHandle window, InputHandler handler) {
  if (!native_->windows.count(window)) return;
  if (handler)
    native_->input[window] = std::move(handler);
  else
    native_->input.erase(window);
}

void GtkDesktop::setControlPicture(ControlHandle picture, const print::Picture& image) {
  auto it = native_->controls.find(picture);
  if (it == native_->controls.end() || image.width <= 0 || image.height <= 0) return;
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height);
  guchar* data = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t c = image.at(x, y);
      guchar* px = data + y * stride + x * 3;
      px[0] = static_cast<guchar>(c >> 16), px[1] = static_cast<guchar>(c >> 8), px[2] = static_cast<guchar>(c);
    }
  auto old = native_->pictures.find(picture);
  if (old != native_->pictures.end()) g_object_unref(old->second);
  native_->pictures[picture] = p;
  gtk_widget_queue_draw(it->second);
}

void GtkDesktop::setWindowEvents(WindowHandle window, WindowEvents events) {
  auto it = native_->windows.find(window);
  if (it != native_->windows.end()) it->second.events = std::move(events);
}

void GtkDesktop::setWindowCaption(WindowHandle window, const std::string& caption) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    model_.window(window)->form.caption = caption;
  }
  gtk_window_set_title(GTK_WINDOW(it->second.window), caption.c_str());
}

void GtkDesktop::enableWindow(WindowHandle window, bool enabled) {
  auto it = native_->windows.find(window);
  if (it != native_->windows.end()) gtk_widget_set_sensitive(it->second.window, enabled);
}

void GtkDesktop::setWindowBounds(WindowHandle window, const Rect& bounds) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return;
  std::vector<std::pair<ControlHandle, Rect>> placed;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    model_.setBounds(window, bounds);
    for (ControlHandle c : model_.controlsOf(window)) placed.emplace_back(c, model_.control(c)->rect);
  }
  GtkWindow* win = GTK_WINDOW(it->second.window);
  gtk_widget_set_size_request(it->second.client, bounds.width, bounds.height);
  gtk_window_move(win, bounds.left, bounds.top);
  gtk_window_resize(win, bounds.width, bounds.height);
  for (const auto& [c, r] : placed) {
    ControlHandle parent;
    {
      std::lock_guard<std::mutex> lock(modelMutex_);
      parent = model_.control(c)->form.parent;
    }
    place(parentWidget(*native_, window, parent), native_->controls[c], r, true);
  }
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

void* GtkDesktop::hostContainer(ControlHandle control) {
  auto it = native_->controls.find(control);
  return it != native_->controls.end() && GTK_IS_BOX(it->second) ? it->second : nullptr;
}

namespace {

struct FirstPaint {
  std::function<void()> painted;
  gulong handler = 0;
  bool drawn = false;
};

gboolean onFirstDraw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* f = static_cast<FirstPaint*>(data);
  f->drawn = true;
  g_signal_handler_disconnect(widget, f->handler);  // f goes once this emission ends
  return FALSE;
}

// Told when the handler goes: after the first draw, or with the control.
void freeFirstPaint(gpointer data, GClosure*) {
  auto* f = static_cast<FirstPaint*>(data);
  if (f->drawn)
    addIdle([painted = std::move(f->painted)] {
      painted();
      return false;
    });
  delete f;
}

}  // namespace

void GtkDesktop::onFirstPaint(ControlHandle control, std::function<void()> painted) {
  auto it = native_->controls.find(control);
  if (it == native_->controls.end()) return;
  auto* f = new FirstPaint{std::move(painted)};
  f->handler = g_signal_connect_data(it->second, "draw", G_CALLBACK(onFirstDraw), f, freeFirstPaint, GConnectFlags(0));
}

void GtkDesktop::note(const std::string&, const std::string&) {}

unsigned long GtkDesktop::xWindowOf(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return 0;
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_window_get_xid(gw) : 0;
}

}  // namespace tulka::ui
