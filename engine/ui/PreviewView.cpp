/*
 * Shows a laid-out report inside a GTK box: a tool bar above a scrolled canvas on which Cairo
 * paints one page at a time. show() stores the document, builds the widgets if there are none and
 * resets the page. From then on page buttons and keys change the index and end in update(), while
 * zoom changes and new allocations end in resizeCanvas(); both queue a redraw, and draw() paints
 * from that shared state. The host may destroy the widgets first, so `area` and `root` are GObject
 * weak pointers that turn null, and show(), update() and applyCaptions() test them before touching
 * a widget.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "engine/render/PageRenderer.h"
#include "engine/ui/ReportView.h"
#include "engine/ui/ViewSupport.h"
#include "platform/com/Exception.h"

namespace tulka::engine {

namespace {

// The zoom list: the whole page, the page's width, then fixed factors of the
// page at screen resolution.
constexpr double kZooms[] = {0.5, 0.75, 1.0, 1.5, 2.0};
// Entries 0 and 1 of the zoom box are the whole page and the page's width, so entry 2 is kZooms[0]
// and entry 6 is kZooms[4], 200 %. applyCaptions() must append the entries in this order.
constexpr int kFixedZoomsFrom = 2;
constexpr double kMargin = 12;  // grey around the page, in screen pixels

// Signal handlers hold this object's bare address, so it must stay where it is and its widgets
// must be destroyed before it is deleted.
struct Preview {
  GtkWidget* area = nullptr;
  PreviewActions actions;
  int language = 0;
  GtkWidget* root = nullptr;
  GtkWidget *first = nullptr, *previous = nullptr, *next = nullptr, *last = nullptr, *pageLabel = nullptr;
  GtkWidget *zoom = nullptr, *print = nullptr, *exportData = nullptr, *close = nullptr, *message = nullptr;
  GtkWidget *scroller = nullptr, *canvas = nullptr;
  ReportDocument document;
  std::unique_ptr<PageRenderer> renderer;  // over `document`
  // Counted from 0. It may briefly run past the end, until update() clamps it.
  size_t page = 0;
  bool allowPrint = false, allowExport = false;

  const ViewCaptions& captions() const { return viewCaptions(language); }
  size_t pageCount() const { return document.pages.size(); }

  // The page at 100 % on this screen, in screen pixels.
  double naturalWidth() const { return document.paperWidth / 254.0 * screenDpi(); }
  // The page shown (a roll's pages are each as long as their content).
  double naturalHeight() const {
    // Lengths are tenths of a millimetre, 254 to the inch: 2970 at 96 dpi gives 2970 / 254 * 96,
    // about 1122 pixels. An index past the end falls back to the paper's height.
    return (page < document.pages.size() ? document.heightOf(document.pages[page]) : document.paperHeight) / 254.0 * screenDpi();
  }
  double screenDpi() const {
    const double dpi = canvas ? gdk_screen_get_resolution(gtk_widget_get_screen(canvas)) : -1;
    // GDK reports -1 when no resolution is set, and there is no screen to ask before the canvas
    // exists; both give 96.
    return dpi > 0 ? dpi : 96;
  }
  // The zoom factor for a canvas of that width and height.
  double factor(double width, double height) const {
    // With nothing selected GTK returns -1, which ends in the whole-page case below.
    const int chosen = zoom ? gtk_combo_box_get_active(GTK_COMBO_BOX(zoom)) : 0;
    const double w = naturalWidth(), h = naturalHeight();
    if (w <= 0 || h <= 0) return 1;
    if (chosen >= kFixedZoomsFrom) return kZooms[std::min<size_t>(chosen - kFixedZoomsFrom, std::size(kZooms) - 1)];
    // The lower bound of 1 keeps the factor positive when the space is narrower than the two
    // margins. A width of 900 and a page 794 pixels wide give 876 / 794, about 1.1.
    const double byWidth = std::max(1.0, width - 2 * kMargin) / w;
    return chosen == 1 ? byWidth : std::min(byWidth, std::max(1.0, height - 2 * kMargin) / h);
  }

  void build();
  void applyCaptions();
  void update();
  void resizeCanvas();
  void draw(cairo_t* cr);
  bool key(const GdkEventKey* event);
  void run(const std::function<void()>& action);
};



// GTK wants a plain function pointer, so the action travels as the type F and is created anew in
// the callback. That works only for lambdas that capture nothing; state comes through `impl`.
template <class F>
void onClicked(GtkWidget* button, Preview* impl, F) {
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { F{}(static_cast<Preview*>(data)); }),
                   impl);
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  static_cast<Preview*>(data)->draw(cr);
  return TRUE;
}

// TRUE ends the event here; FALSE passes it on to the next handler or the parent widget.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) { return static_cast<Preview*>(data)->key(event); }

// Needs a live `area`. The widgets must all exist before applyCaptions() runs at the end, since it
// fills them and calls update().
void Preview::build() {
  // The preview takes the whole area.
  emptyArea(area);

  root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
  first = gtk_button_new();
  previous = gtk_button_new();
  next = gtk_button_new();
  last = gtk_button_new();
  pageLabel = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(pageLabel), 18);
  zoom = gtk_combo_box_text_new();
  print = gtk_button_new();
  exportData = gtk_button_new();
  close = gtk_button_new();
  message = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(message), PANGO_ELLIPSIZE_END);
  for (GtkWidget* w : {first, previous, next, last, pageLabel, zoom, print, exportData, close})
    gtk_box_pack_start(GTK_BOX(bar), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), message, TRUE, TRUE, 0);

  scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  canvas = gtk_drawing_area_new();
  // A drawing area takes neither focus nor these events by default; without both lines the page
  // keys would not reach the canvas.
  gtk_widget_set_can_focus(canvas, TRUE);
  gtk_widget_add_events(canvas, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(scroller), canvas);
  // A narrow area (the designer's pane) scrolls the tool bar rather than
  // growing to its width.
  GtkWidget* barScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(barScroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  // Passes the bar's full height on, since a scrolled window otherwise asks only for a small
  // minimum.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(barScroller), TRUE);
  gtk_container_add(GTK_CONTAINER(barScroller), bar);
  gtk_box_pack_start(GTK_BOX(root), barScroller, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), root, TRUE, TRUE, 0);
  // The report window may be destroyed before the preview is.
  g_object_add_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&root));

  onClicked(first, this, [](Preview* i) { i->page = 0, i->update(); });
  onClicked(previous, this, [](Preview* i) { i->page = i->page ? i->page - 1 : 0, i->update(); });
  // May step past the last page; update() brings it back, so with 3 pages index 3 becomes 2.
  onClicked(next, this, [](Preview* i) { ++i->page, i->update(); });
  onClicked(last, this, [](Preview* i) { i->page = i->pageCount() ? i->pageCount() - 1 : 0, i->update(); });
  onClicked(print, this, [](Preview* i) { i->run(i->actions.print); });
  onClicked(exportData, this, [](Preview* i) { i->run(i->actions.exportData); });
  onClicked(close, this, [](Preview* i) { i->run(i->actions.close); });
  g_signal_connect(zoom, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                     static_cast<Preview*>(data)->resizeCanvas();
                   }),
                   this);
  g_signal_connect(canvas, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(scroller, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                     static_cast<Preview*>(data)->resizeCanvas();
                   }),
                   this);
  // The canvas first (before the scroller takes Page Up and Down), the
  // whole preview for keys pressed while a button has the focus.
  g_signal_connect(canvas, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(root, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(canvas, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton*, gpointer) {
                     gtk_widget_grab_focus(w);
                     // FALSE lets the click go on to other handlers after the focus has moved.
                     return FALSE;
                   }),
                   nullptr);
  applyCaptions();
  gtk_widget_show_all(root);
  gtk_widget_grab_focus(canvas);
}

// Also refills the zoom list, whose first two entries are translated. Without widgets it does
// nothing, and build() applies the stored language later.
void Preview::applyCaptions() {
  if (!root) return;
  const ViewCaptions& c = captions();
  gtk_button_set_label(GTK_BUTTON(first), c.first);
  gtk_button_set_label(GTK_BUTTON(previous), c.previous);
  gtk_button_set_label(GTK_BUTTON(next), c.next);
  gtk_button_set_label(GTK_BUTTON(last), c.last);
  gtk_button_set_label(GTK_BUTTON(print), c.print);
  gtk_button_set_label(GTK_BUTTON(exportData), c.exportData);
  gtk_button_set_label(GTK_BUTTON(close), c.close);
  // Before the first fill nothing is selected (-1), which becomes entry 0, the whole page.
  const int active = std::max(0, gtk_combo_box_get_active(GTK_COMBO_BOX(zoom)));
  // Emptying and refilling the list emits "changed"; blocking the handlers bound to this object
  // keeps resizeCanvas() from running on a half-filled list.
  g_signal_handlers_block_matched(zoom, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(zoom));
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(zoom), c.wholePage);
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(zoom), c.pageWidth);
  for (double z : kZooms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(z * 100));
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(zoom), text);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(zoom), active);
  g_signal_handlers_unblock_matched(zoom, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  update();
}

void Preview::update() {
  if (!root) return;
  const size_t count = pageCount();
  // The empty case comes first because count - 1 would wrap around for an unsigned zero.
  page = count ? std::min(page, count - 1) : 0;
  char text[96];
  // The caption is itself the format string: each language's text must take two size_t values, the
  // page counted from 1 and then the page count.
  std::snprintf(text, sizeof text, captions().pageOf, count ? page + 1 : 0, count);
  gtk_label_set_text(GTK_LABEL(pageLabel), text);
  gtk_widget_set_sensitive(first, page > 0);
  gtk_widget_set_sensitive(previous, page > 0);
  // Written as page + 1 < count so that an empty document disables the button instead of wrapping.
  gtk_widget_set_sensitive(next, page + 1 < count);
  gtk_widget_set_sensitive(last, page + 1 < count);
  gtk_widget_set_sensitive(print, allowPrint && actions.print && count > 0);
  gtk_widget_set_sensitive(exportData, allowExport && actions.exportData && count > 0);
  gtk_widget_set_sensitive(close, static_cast<bool>(actions.close));
  // A new page is read from its top.
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  gtk_adjustment_set_value(v, gtk_adjustment_get_lower(v));
  gtk_widget_queue_draw(canvas);
}

void Preview::resizeCanvas() {
  // Fixed zooms and the page's width give the canvas the page's size (the
  // scroller then scrolls it); the whole page fits whatever space there is.
  GtkAllocation a;
  gtk_widget_get_allocation(scroller, &a);
  const double f = factor(a.width, a.height);
  const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(zoom));
  // A request of 1 leaves that side to the scroller, which stretches the canvas to its viewport.
  // The whole page asks for 1 x 1, the page's width only for a height, so it scrolls just
  // vertically.
  int w = 1, h = 1;
  if (chosen >= kFixedZoomsFrom) w = static_cast<int>(naturalWidth() * f + 2 * kMargin);
  if (chosen >= 1) h = static_cast<int>(naturalHeight() * f + 2 * kMargin);
  int oldW = 0, oldH = 0;
  gtk_widget_get_size_request(canvas, &oldW, &oldH);
  // Asking again only on a real change keeps the scroller's size-allocate handler, which calls
  // this method, from setting off one layout after another.
  if (oldW != w || oldH != h) gtk_widget_set_size_request(canvas, w, h);
  gtk_widget_queue_draw(canvas);
}

void Preview::draw(cairo_t* cr) {
  const double width = gtk_widget_get_allocated_width(canvas), height = gtk_widget_get_allocated_height(canvas);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  if (!renderer || pageCount() == 0) return;
  // For the page's width the canvas's own width counts, since a vertical scroll bar may take some
  // of the scroller's.
  const double f = gtk_combo_box_get_active(GTK_COMBO_BOX(zoom)) == 1
                       ? factor(width, height)
                       : factor(gtk_widget_get_allocated_width(scroller), gtk_widget_get_allocated_height(scroller));
  const double w = naturalWidth() * f, h = naturalHeight() * f;
  // Centres the sheet but never closer to the left and top edges than the margin that
  // resizeCanvas() added to the request.
  const double x = std::max(kMargin, std::floor((width - w) / 2)), y = std::max(kMargin, std::floor((height - h) / 2));
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);  // a shadow under the sheet
  cairo_rectangle(cr, x + 3, y + 3, w, h);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, x, y, w, h);
  // Keeps the sheet's outline as the path so the next call can clip to it; page content then
  // cannot spill onto the grey.
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  renderer->draw(cr, page, w, h);
}

bool Preview::key(const GdkEventKey* event) {
  // Ctrl and Alt combinations are left to the window's shortcuts.
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
  const size_t count = pageCount();
  switch (event->keyval) {
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
    case GDK_KEY_Right:
      if (page + 1 < count) ++page;
      break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_Left:
      if (page > 0) --page;
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      page = 0;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      page = count ? count - 1 : 0;
      break;
    default:
      return false;
  }
  // The key counts as handled even at the first or last page, so the scroller does not act on it
  // as well.
  update();
  return true;
}

void Preview::run(const std::function<void()>& action) {
  if (!action) return;
  gtk_label_set_text(GTK_LABEL(message), "");
  // The action may end the preview (Close): it runs from a copy, and nothing
  // of the preview is touched after it returns normally.
  const std::function<void()> copy = action;
  try {
    copy();
  } catch (...) {
    // An exception must not unwind through GTK's C frames, so it ends here as text in the tool
    // bar.
    gtk_label_set_text(GTK_LABEL(message), tulka::com::exceptionText(std::current_exception()).c_str());
  }
}

}  // namespace

struct PreviewView::Impl : Preview {};

PreviewView::PreviewView(void* drawingArea, PreviewActions actions) : impl_(new Impl) {
  impl_->area = static_cast<GtkWidget*>(drawingArea);
  g_object_add_weak_pointer(G_OBJECT(impl_->area), reinterpret_cast<gpointer*>(&impl_->area));
  impl_->actions = std::move(actions);
}

PreviewView::~PreviewView() {
  // Destroying the widgets first drops the handlers that still point at impl_.
  clear();
  // Otherwise GObject would later write null into freed memory when the area dies.
  if (impl_->area) g_object_remove_weak_pointer(G_OBJECT(impl_->area), reinterpret_cast<gpointer*>(&impl_->area));
  delete impl_;
}

void PreviewView::show(const ReportDocument& document, bool allowPrint, bool allowExport) {
  // The renderer works over the stored document, so it goes before that document is replaced.
  impl_->renderer.reset();
  impl_->document = document;
  impl_->renderer = std::make_unique<PageRenderer>(impl_->document);
  impl_->allowPrint = allowPrint;
  impl_->allowExport = allowExport;
  if (!impl_->area) return;  // the window is gone
  if (!impl_->root) impl_->build();
  impl_->page = 0;
  // The new pages may differ in size, so the canvas is measured again even if the zoom is
  // unchanged.
  impl_->resizeCanvas();
  impl_->update();
}

// An index past the end is clamped to the last page, but only while the widgets exist; otherwise
// it is kept as given.
void PreviewView::goToPage(size_t index) {
  impl_->page = index;
  impl_->update();
}

size_t PreviewView::pageIndex() const { return impl_->page; }

void PreviewView::clear() {
  if (GtkWidget* root = impl_->root) {
    // Unregistered and nulled before the destroy, so update() or applyCaptions() called meanwhile
    // finds no root. A later show() builds the widgets afresh.
    g_object_remove_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&impl_->root));
    impl_->root = nullptr;
    gtk_widget_destroy(root);
  }
  impl_->renderer.reset();
}

void PreviewView::setLanguageKind(int kind) {
  impl_->language = kind;
  impl_->applyCaptions();
}

}  // namespace tulka::engine
