#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "engine/ui/ReportView.h"
#include "engine/ui/ViewSupport.h"

namespace engine {

namespace {

// Editors write a file in several steps (truncate, write, close; or a new
// file renamed over the old): the reload waits until the changes pause.
constexpr guint kSettleMilliseconds = 150;

std::string formatted(const char* format, auto... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

struct Designer {
  GtkWidget* area = nullptr;
  std::string file;
  std::function<DesignResult()> load;
  std::function<void()> close;
  int language = 0;
  GtkWidget *root = nullptr, *status = nullptr, *structure = nullptr, *previewBox = nullptr;
  std::unique_ptr<PreviewView> preview;
  GFileMonitor* monitor = nullptr;
  guint pending = 0;

  const ViewCaptions& captions() const { return viewCaptions(language); }

  void build() {
    emptyArea(area);

    root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_label_set_line_wrap(GTK_LABEL(status), TRUE);
    gtk_label_set_selectable(GTK_LABEL(status), TRUE);
    gtk_widget_set_margin_start(status, 6);
    gtk_widget_set_margin_top(status, 4);
    gtk_widget_set_margin_bottom(status, 4);

    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* heading = gtk_label_new(captions().structure);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_set_margin_start(heading, 6);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    structure = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(structure), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(structure), TRUE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(structure), 6);
    gtk_container_add(GTK_CONTAINER(scroller), structure);
    gtk_box_pack_start(GTK_BOX(left), heading, FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(left), scroller, TRUE, TRUE, 0);
    gtk_widget_set_size_request(left, 200, -1);
    previewBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_paned_pack1(GTK_PANED(paned), left, FALSE, TRUE);
    gtk_paned_pack2(GTK_PANED(paned), previewBox, TRUE, TRUE);
    gtk_paned_set_position(GTK_PANED(paned), 320);
    gtk_box_pack_start(GTK_BOX(root), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), paned, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(area), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
    // The report window may be destroyed before the designer is: then it
    // stops watching, and its widgets are gone.
    g_signal_connect(root, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Designer*>(data);
                       self->root = nullptr;
                       self->stopWatching();
                     }),
                     this);

    preview = std::make_unique<PreviewView>(previewBox, PreviewActions{{}, {}, close});
    preview->setLanguageKind(language);
    preview->show(ReportDocument{}, false, false);  // its tool bar (Close) until a template loads
  }

  void watch() {
    GFile* gfile = g_file_new_for_path(file.c_str());
    GError* error = nullptr;
    monitor = g_file_monitor_file(gfile, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(gfile);
    if (!monitor) {
      g_warning("the template file %s cannot be watched: %s", file.c_str(), error->message);
      g_error_free(error);
      return;
    }
    g_file_monitor_set_rate_limit(monitor, 100);
    g_signal_connect(monitor, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
                       auto* self = static_cast<Designer*>(data);
                       if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
                           event == G_FILE_MONITOR_EVENT_UNMOUNTED || self->pending)
                         return;
                       self->pending = g_timeout_add(kSettleMilliseconds, +[](gpointer d) {
                         auto* s = static_cast<Designer*>(d);
                         s->pending = 0;
                         s->reload();
                         return G_SOURCE_REMOVE;
                       }, self);
                     }),
                     this);
  }

  void stopWatching() {
    if (pending) g_source_remove(pending);
    pending = 0;
    if (monitor) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    monitor = nullptr;
  }

  void reload() {
    if (!root) return;
    DesignResult result;
    try {
      result = load();
    } catch (const std::exception& e) {
      result = {};
      result.error = e.what();
    }
    if (result.ok) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(structure));
      gtk_text_buffer_set_text(buffer, result.structure.data(), static_cast<int>(result.structure.size()));
      // The author keeps the page being looked at.
      const size_t page = preview->pageIndex();
      preview->show(result.document, false, false);
      preview->goToPage(page);
      GDateTime* now = g_date_time_new_now_local();
      gchar* time = g_date_time_format(now, "%H:%M:%S");
      std::string loaded = formatted(captions().loaded, file.c_str(), time);
      gchar* markup = g_markup_escape_text(loaded.c_str(), -1);
      std::string text = markup;
      g_free(markup);
      // What will not print as the file says is marked beside it.
      for (const std::string& note : result.notes) {
        markup = g_markup_printf_escaped("\n<span foreground=\"#B35900\">⚠ %s</span>", note.c_str());
        text += markup;
        g_free(markup);
      }
      gtk_label_set_markup(GTK_LABEL(status), text.c_str());
      g_free(time);
      g_date_time_unref(now);
      return;
    }
    // What was shown last stays: the author sees the error beside it.
    // A message that names the file is whole (with the line and column where
    // the reader gave them); a bare one gets the file and the place.
    std::string text = result.error;
    if (text.find(file) == std::string::npos) {
      if (result.line > 0) text = formatted(captions().lineColumn, result.line, result.column) + text;
      text = formatted(captions().failed, file.c_str()) + "\n" + text;
    }
    gchar* markup = g_markup_printf_escaped("<span foreground=\"#C00000\">%s</span>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(status), markup);
    g_free(markup);
  }

  ~Designer() {
    stopWatching();
    preview.reset();
    if (root) {
      g_signal_handlers_disconnect_by_data(root, this);
      gtk_widget_destroy(root);
    }
  }
};

}  // namespace

struct DesignView::Impl : Designer {};

DesignView::DesignView(void* drawingArea, std::string templateFile, std::function<DesignResult()> load,
                       std::function<void()> close, int languageKind)
    : impl_(new Impl) {
  impl_->area = static_cast<GtkWidget*>(drawingArea);
  impl_->file = std::move(templateFile);
  impl_->load = std::move(load);
  impl_->close = std::move(close);
  impl_->language = languageKind;
  impl_->build();
  impl_->watch();
  impl_->reload();
}

DesignView::~DesignView() { delete impl_; }

}  // namespace engine
