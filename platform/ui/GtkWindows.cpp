#include "GtkDesktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// X11 names a cursor-shape constant like our enum.
#undef CursorShape

#include <algorithm>

#include "platform/ui/GtkNative.h"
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

// A Wayland compositor need not activate a program's new window (it
// guards against focus stealing): there a window counts as activated when it
// is shown, as the window events promise.
gboolean onMapped(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* t = static_cast<Target*>(data);
  runGuarded([&] {
    if (!gtk_window_is_active(GTK_WINDOW(window))) GtkDesktopAccess::activated(t->desktop, t->handle);
  });
  return FALSE;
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
  // A Wayland compositor places windows itself; one that covers the screen
  // asks for full screen, the one place a program may ask for there.
  if (form.borderless && outer == screenRect() && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(win)))
    gtk_window_fullscreen(GTK_WINDOW(win));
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
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(win))) connect(win, "map-event", G_CALLBACK(onMapped));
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

void GtkDesktop::setControlPicture(ControlHandle picture, const picture::Picture& image) {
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

unsigned long GtkDesktop::xWindowOf(WindowHandle window) {
  auto it = native_->windows.find(window);
  if (it == native_->windows.end()) return 0;
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_window_get_xid(gw) : 0;
}

}  // namespace tulka::ui
