/*
 * Runs the report template designer in GTK: tool bars, a data pane, the canvas, a side panel and a
 * preview tab, with one TemplateEditor shared between them. Commands go to the editor, whose
 * listener, set in build, brings the canvas, panel, page list and buttons up to date, and the
 * preview too when it is in front. A file monitor starts a delayed reload when the template
 * changes on disk, and a comparison with savedText tells a foreign change from the designer's own
 * save. The constructor fills the fields, then calls build, watch and reload in that order; a null
 * root means that the widgets are gone.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "engine/model/Texts.h"
#include "engine/ui/DesignerCanvas.h"
#include "engine/ui/DesignerCaptions.h"
#include "engine/ui/DesignerPanel.h"
#include "engine/ui/DesignerSheet.h"
#include "engine/ui/ReportView.h"
#include "engine/ui/ViewSupport.h"

namespace tulka::engine {

namespace {

// Editors write a file in several steps (truncate, write, close; or a new
// file renamed over the old): the reload waits until the changes pause.
constexpr guint kSettleMilliseconds = 150;

// The zoom list: the page's width, then factors of the page at screen size.
constexpr double kZooms[] = {0, 0.5, 0.75, 1, 1.5, 2, 3, 4};
// An index into kZooms. It picks both the list's first entry and the canvas's first zoom in build,
// so the two start out agreeing.
constexpr int kFirstZoom = 0;  // the whole width in view

// Text longer than 1023 bytes is cut, as snprintf keeps the last byte for the closing zero. The
// values pass through C varargs: strings must come as c_str(), and types must match the format.
std::string formatted(const char* format, auto... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Both the GDateTime and the formatted string belong to this function, so the text is copied out
// before the two are released.
std::string now() {
  GDateTime* t = g_date_time_new_now_local();
  gchar* text = g_date_time_format(t, "%H:%M:%S");
  std::string out = text;
  g_free(text);
  g_date_time_unref(t);
  return out;
}

// Holds the widgets, the editor and the file watch of one designer. Its address is handed to GTK
// signals, the timer and the editor's listener, so it must stay in one place for as long as these
// can call it.
struct Designer {
  GtkWidget* area = nullptr;
  std::string file;
  DesignActions actions;
  DesignData designData;
  int language = 0;
  // Declared before the canvas, which keeps a reference to it: members are destroyed in reverse
  // order, so the canvas goes first.
  TemplateEditor editor;
  GtkWidget *root = nullptr, *status = nullptr, *notebook = nullptr, *previewBox = nullptr;
  GtkWidget *undo = nullptr, *redo = nullptr, *save = nullptr, *pages = nullptr, *designTab = nullptr;
  bool listing = false;  // the page list is being filled
  std::unique_ptr<DesignerCanvas> canvas;
  std::unique_ptr<DesignerPanel> panel;
  std::unique_ptr<PreviewView> preview;
  GFileMonitor* monitor = nullptr;
  // The id of the settle timer, or 0 when none runs. It keeps a second timer from starting and
  // lets stopWatching remove the first.
  guint pending = 0;
  bool loaded = false;     // the file has loaded once: saving may replace it
  bool partial = false;    // what loaded is a part of the file
  std::string savedText;   // what the designer last wrote, or loaded

  const ViewCaptions& captions() const { return viewCaptions(language); }
  const DesignerCaptions& words() const { return designerCaptions(language); }

  // Puts one message in the status line and replaces the one before. The text is escaped in both
  // branches, because an error or a path may hold & or <, which would break the markup.
  void say(const std::string& text, const char* colour = nullptr) {
    if (!root) return;
    gchar* markup = colour ? g_markup_printf_escaped("<span foreground=\"%s\">%s</span>", colour, text.c_str())
                           : g_markup_escape_text(text.c_str(), -1);
    gtk_label_set_markup(GTK_LABEL(status), markup);
    g_free(markup);
  }

  // The callback is kept as data on the button itself, so one signal handler serves them all. It
  // has to be a lambda without captures, since it is stored as a plain function pointer.
  GtkWidget* button(GtkWidget* bar, const char* caption, void (*clicked)(Designer*)) {
    GtkWidget* b = gtk_button_new_with_label(caption);
    gtk_widget_set_focus_on_click(b, FALSE);
    g_object_set_data(G_OBJECT(b), "designer-action", reinterpret_cast<gpointer>(clicked));
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer d) {
                       auto f = reinterpret_cast<void (*)(Designer*)>(g_object_get_data(G_OBJECT(self), "designer-action"));
                       f(static_cast<Designer*>(d));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(bar), b, FALSE, FALSE, 0);
    return b;
  }

  // Runs a command of the editor; a refused one is told in the status line.
  template <class F>
  void command(F&& f) {
    // Catches what derives from std::exception. An exception let through here would have to unwind
    // through GTK's C code, which called the button's handler.
    try {
      f();
    } catch (const std::exception& e) {
      say(e.what(), "#C00000");
    }
  }

  // Builds the widgets first, then the signal handlers and the preview, and the editor's listener
  // last, because that listener calls changed(), which uses nearly all of them.
  void build() {
    emptyArea(area);
    const DesignerCaptions& w = words();
    root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_label_set_line_wrap(GTK_LABEL(status), TRUE);
    gtk_label_set_selectable(GTK_LABEL(status), TRUE);
    gtk_widget_set_margin_start(status, 6);
    gtk_widget_set_margin_top(status, 2);
    gtk_widget_set_margin_bottom(status, 2);

    GtkWidget* edits = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(edits), 3);
    // These three are kept in fields because changed() turns them on and off; the other buttons
    // stay enabled, and a refused command is reported instead.
    save = button(edits, w.save, [](Designer* d) { d->saveFile(); });
    undo = button(edits, w.undo, [](Designer* d) { d->editor.undo(); });
    redo = button(edits, w.redo, [](Designer* d) { d->editor.redo(); });
    gtk_box_pack_start(GTK_BOX(edits), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 3);
    button(edits, w.copy, [](Designer* d) { d->command([d] { d->editor.copy(); }); });
    button(edits, w.cut, [](Designer* d) { d->command([d] { d->editor.cut(); }); });
    button(edits, w.paste, [](Designer* d) {
      // The paste goes to the page now on the canvas, at 5, 5, the same place the canvas uses for
      // Ctrl+V.
      d->command([d] { d->editor.paste(static_cast<int>(d->canvas->page()), 5, 5); });
    });
    button(edits, w.remove, [](Designer* d) { d->command([d] { d->editor.remove(); }); });
    GtkWidget* grid = gtk_check_button_new_with_label(w.grid);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(grid), TRUE);
    gtk_box_pack_start(GTK_BOX(edits), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 3);
    gtk_box_pack_start(GTK_BOX(edits), grid, FALSE, FALSE, 0);
    GtkWidget* zoom = gtk_combo_box_text_new();
    // The entries follow the order of kZooms, as the handler below uses the chosen row as an
    // index: 0.75 reads "75%", and 0 gets the caption for fitting the width.
    for (double z : kZooms)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(zoom),
                                     z > 0 ? formatted("%d%%", static_cast<int>(z * 100)).c_str() : w.fit);
    gtk_combo_box_set_active(GTK_COMBO_BOX(zoom), kFirstZoom);
    gtk_box_pack_start(GTK_BOX(edits), zoom, FALSE, FALSE, 0);
    // The template's pages, when it has more than one.
    pages = gtk_combo_box_text_new();
    gtk_box_pack_start(GTK_BOX(edits), pages, FALSE, FALSE, 0);
    // Arranging the selection: a second row, so that both fit a narrow screen.
    GtkWidget* arrange = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(arrange), 3);
    button(arrange, w.alignLeft, [](Designer* d) { d->command([d] { d->editor.align(Align::Left); }); });
    button(arrange, w.alignCentre, [](Designer* d) { d->command([d] { d->editor.align(Align::Centre); }); });
    button(arrange, w.alignRight, [](Designer* d) { d->command([d] { d->editor.align(Align::Right); }); });
    button(arrange, w.alignTop, [](Designer* d) { d->command([d] { d->editor.align(Align::Top); }); });
    button(arrange, w.alignMiddle, [](Designer* d) { d->command([d] { d->editor.align(Align::Middle); }); });
    button(arrange, w.alignBottom, [](Designer* d) { d->command([d] { d->editor.align(Align::Bottom); }); });
    button(arrange, w.spreadAcross, [](Designer* d) { d->command([d] { d->editor.distribute(true); }); });
    button(arrange, w.spreadDown, [](Designer* d) { d->command([d] { d->editor.distribute(false); }); });
    gtk_box_pack_start(GTK_BOX(arrange), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 3);
    button(arrange, w.merge, [](Designer* d) {
      int table;
      Merge cells;
      // Does nothing unless the selection makes up an area of cells. The table and the area come
      // back through the two variables, and the page is taken from the first selected target.
      if (!selectedArea(d->editor.selection(), table, cells)) return;
      const int page = d->editor.selection().front().page;
      d->command([&] { d->editor.merge(Target::ofElement(page, table), cells); });
    });
    button(arrange, w.split, [](Designer* d) {
      const auto& chosen = d->editor.selection();
      // A split needs exactly one selected target, and it must be a cell; with anything else the
      // button does nothing.
      if (chosen.size() == 1 && chosen.front().kind == Target::Kind::Cell)
        d->command([d] { d->editor.split(d->editor.selection().front()); });
    });
    GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(bars), edits, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bars), arrange, FALSE, FALSE, 0);
    // Scrolls sideways when the window is narrower than the bars, and takes their full height, so
    // that neither row is cut off.
    GtkWidget* barScroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(barScroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(barScroller), TRUE);
    gtk_container_add(GTK_CONTAINER(barScroller), bars);

    canvas = std::make_unique<DesignerCanvas>(editor, language);
    panel = std::make_unique<DesignerPanel>(editor, language);
    auto refused = [this](const std::string& why) { say(why, "#C00000"); };
    canvas->onRefused = refused;
    // Set by hand because the list's first entry was chosen before its handler was connected, so
    // no signal reached the canvas.
    canvas->setZoom(kZooms[kFirstZoom]);
    panel->onRefused = refused;
    g_signal_connect(grid, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer d) {
                       static_cast<Designer*>(d)->canvas->setGrid(gtk_toggle_button_get_active(b));
                     }),
                     this);
    g_signal_connect(pages, "changed", G_CALLBACK(+[](GtkComboBox* b, gpointer d) {
                       auto* self = static_cast<Designer*>(d);
                       const int i = gtk_combo_box_get_active(b);
                       // The index is -1 while the list is empty. With listing set, it is
                       // changed() that fills the list, not the user who picks a page.
                       if (i < 0 || self->listing) return;
                       self->editor.select({});
                       self->canvas->setPage(static_cast<size_t>(i));
                       self->panel->setPage(static_cast<size_t>(i));
                     }),
                     this);
    g_signal_connect(zoom, "changed", G_CALLBACK(+[](GtkComboBox* b, gpointer d) {
                       const int i = gtk_combo_box_get_active(b);
                       if (i >= 0) static_cast<Designer*>(d)->canvas->setZoom(kZooms[i]);
                     }),
                     this);

    GtkWidget* inner = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    // The canvas takes the extra width when the window grows; the panel and the data pane are
    // packed so that they keep theirs.
    gtk_paned_pack1(GTK_PANED(inner), canvas->widget(), TRUE, TRUE);
    GtkWidget* right = panel->widget();
    gtk_widget_set_size_request(right, 250, -1);
    gtk_paned_pack2(GTK_PANED(inner), right, FALSE, FALSE);
    GtkWidget* outer = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    GtkWidget* left = designerDataPane(designData, language);
    gtk_widget_set_size_request(left, 190, -1);
    gtk_paned_pack1(GTK_PANED(outer), left, FALSE, FALSE);
    gtk_paned_pack2(GTK_PANED(outer), inner, TRUE, TRUE);
    GtkWidget* design = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(design), barScroller, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(design), outer, TRUE, TRUE, 0);

    previewBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    notebook = gtk_notebook_new();
    designTab = gtk_label_new_with_mnemonic(w.designTab);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), design, designTab);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), previewBox, gtk_label_new_with_mnemonic(w.previewTab));
    gtk_box_pack_start(GTK_BOX(root), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), notebook, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(area), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
    // The report window may be destroyed before the designer is: then it
    // stops watching, and its widgets are gone.
    g_signal_connect(root, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       // From here on the null root makes say, reload, showPreview and the
                       // editor's listener return early, so none of them touches a destroyed
                       // widget.
                       auto* self = static_cast<Designer*>(data);
                       self->root = nullptr;
                       self->stopWatching();
                     }),
                     this);
    // Sits on the outer box, so it gets the keys that the focused widget inside did not use. The
    // canvas returns false for Ctrl+S, Z and Y, which is how they arrive here.
    g_signal_connect(root, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer d) {
                       return static_cast<gboolean>(static_cast<Designer*>(d)->key(e));
                     }),
                     this);
    g_signal_connect(notebook, "switch-page", G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint page, gpointer d) {
                       // GTK sends this signal before the notebook has turned the page, so
                       // previewShown() would still give the old answer; the page number passed in
                       // is used instead.
                       if (page == 1) static_cast<Designer*>(d)->showPreview();
                     }),
                     this);

    preview = std::make_unique<PreviewView>(previewBox, PreviewActions{{}, {}, actions.close});
    preview->setLanguageKind(language);
    preview->show(ReportDocument{}, false, false);  // its tool bar (Close) until a template loads

    // The way back from the editor to the screen: a change made by a button, the canvas or a
    // reload needs no refresh of its own once the editor reports it. Laying out the pages is left
    // out while the preview tab is behind, and switching to it catches up.
    editor.listen([this](TemplateEditor::Change change) {
      if (!root) return;
      if (change == TemplateEditor::Change::Content && previewShown()) showPreview();
      changed();
    });
    // Must follow gtk_widget_show_all above, which shows the page list as well; changed() hides it
    // again when there is at most one page.
    changed();
    gtk_widget_grab_focus(canvas->drawingArea());
  }

  bool previewShown() const { return notebook && gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)) == 1; }

  // Brings the widgets in line with the editor. The canvas is refreshed first because it may move
  // its page number back into range, and the page list below reads that number.
  void changed() {
    canvas->refresh();
    panel->refresh();
    // The page list follows pages added or taken away.
    const size_t count = editor.content().pages.size();
    // Emptying and refilling the list sends "changed" signals. Without this mark they would be
    // taken for the user's choice and would clear the selection.
    listing = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(pages));
    for (size_t i = 0; i < count; ++i)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(pages), formatted(captions().pageOf, i + 1, count).c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(pages), count ? static_cast<int>(canvas->page()) : -1);
    gtk_widget_set_visible(pages, count > 1);
    listing = false;
    gtk_widget_set_sensitive(undo, editor.canUndo());
    gtk_widget_set_sensitive(redo, editor.canRedo());
    gtk_widget_set_sensitive(save, loaded);
    // Unsaved changes are marked on the tab.
    gtk_label_set_text_with_mnemonic(GTK_LABEL(designTab),
                                     editor.dirty() ? (std::string(words().designTab) + " *").c_str() : words().designTab);
  }

  bool key(const GdkEventKey* e) {
    if (!(e->state & GDK_CONTROL_MASK)) return false;
    // With Shift held the key value is the capital letter, so it is lowered before the comparison:
    // Ctrl+Shift+Z then arrives as z and means redo.
    switch (gdk_keyval_to_lower(e->keyval)) {
      case GDK_KEY_s: saveFile(); return true;
      case GDK_KEY_z:
        if (e->state & GDK_SHIFT_MASK) editor.redo();
        else editor.undo();
        return true;
      case GDK_KEY_y: editor.redo(); return true;
      default: return false;
    }
  }

  // The pages of the template as edited, as the printer gets them.
  void showPreview() {
    // Without a layOut callback there is nothing to show. If the layout fails, the error goes to
    // the status line and the pages shown before stay.
    if (!root || !actions.layOut) return;
    DesignResult r;
    try {
      r = actions.layOut(editor.content());
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    if (!r.ok) {
      say(r.error, "#C00000");
      return;
    }
    // Showing a new document may change the page, so the reader's place is noted before and
    // restored after.
    const size_t page = preview->pageIndex();
    preview->show(r.document, false, false);
    preview->goToPage(page);
  }

  // Returns true when the file was written. A refusal, an answer of no or an error leaves the
  // editor's unsaved mark as it was.
  bool saveFile() {
    if (!loaded) {
      say(words().notLoaded, "#C00000");
      return false;
    }
    // Saving what opened of a faulty file leaves the faulty parts out: the author says so first.
    if (partial && !ask(words().leaveOut)) return false;
    try {
      actions.save(editor.content());
    } catch (const std::exception& e) {
      say(e.what(), "#C00000");
      return false;
    }
    // Remembered for the monitor, which will soon report this very write: reload finds the same
    // text and leaves the editor alone.
    savedText = writeTemplate(editor.content());
    partial = false;
    // Comes before changed(), which reads dirty() to decide on the asterisk in the tab's caption.
    editor.markSaved();
    changed();
    say(formatted(words().saved, file.c_str(), now().c_str()));
    return true;
  }

  // Blocks in a nested main loop until answered. Closing the dialog without a choice counts as no,
  // because the result is compared with YES.
  bool ask(const char* question) {
    GtkWidget* top = root ? gtk_widget_get_toplevel(root) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", question);
    // The language number is brought into 0 to 2 before the cast, so a value of 7 gives the
    // caption of language 2.
    gtk_window_set_title(GTK_WINDOW(box), message(static_cast<Language>(std::clamp(language, 0, 2)), Msg::Caption));
    const bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
    gtk_widget_destroy(box);
    return yes;
  }

  // Returns true when the designer may go: nothing is unsaved, the user discards the edits, or the
  // save succeeds. Cancel, closing the dialog and a failed save all give false.
  bool confirmClose() {
    if (!root || !editor.dirty()) return true;
    GtkWidget* top = gtk_widget_get_toplevel(root);
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", words().unsaved);
    gtk_window_set_title(GTK_WINDOW(box), message(static_cast<Language>(std::clamp(language, 0, 2)), Msg::Caption));
    // Counted from 1 because GTK's own responses are negative; closing the dialog by its frame
    // therefore matches none of these.
    enum { kSave = 1, kDiscard, kCancel };
    gtk_dialog_add_buttons(GTK_DIALOG(box), words().saveChoice, kSave, words().discard, kDiscard, words().cancel,
                           kCancel, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), kSave);
    const int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (answer == kSave) return saveFile();
    return answer == kDiscard;
  }

  void watch() {
    GFile* gfile = g_file_new_for_path(file.c_str());
    GError* error = nullptr;
    // WATCH_MOVES makes renames count as events, which matters for editors that replace the file
    // by a new one.
    monitor = g_file_monitor_file(gfile, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(gfile);
    if (!monitor) {
      // Without a monitor the designer still works; it just does not notice changes on disk.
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
                       // The first event of a burst starts the timer, and those that follow while
                       // it runs are dropped by the test above. Five events within 100 ms thus
                       // lead to one reload.
                       self->pending = g_timeout_add(kSettleMilliseconds, +[](gpointer d) {
                         auto* s = static_cast<Designer*>(d);
                         // The source ends by returning G_SOURCE_REMOVE, so its id is cleared
                         // first; otherwise stopWatching could remove a source that no longer
                         // exists.
                         s->pending = 0;
                         s->reload();
                         return G_SOURCE_REMOVE;
                       }, self);
                     }),
                     this);
  }

  // May be called twice, as happens when the window is destroyed before the designer: the id and
  // the pointer are cleared, so the second call finds nothing to do.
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

  // Reads the file through actions.load and ends in one of three ways: the content is taken over,
  // the user's edits are kept with a message, or an error is shown beside what was there.
  void reload() {
    if (!root) return;
    DesignResult result;
    try {
      result = actions.load();
    } catch (const std::exception& e) {
      result = {};
      result.error = e.what();
    }
    if (result.ok) {
      std::string text = formatted(captions().loaded, file.c_str(), now().c_str());
      // Compares like with like: savedText was made by writeTemplate too, so a difference in the
      // file that does not survive loading and writing does not count as a change.
      const std::string content = writeTemplate(result.content);
      // The designer's own save comes back unchanged: its history stays.
      // Unsaved edits are never thrown away by a change on disk.
      if (content != savedText && loaded && editor.dirty()) {
        // Neither the editor nor savedText changes here, so the next reload makes the same
        // comparison and gives the same message while the edits remain unsaved.
        text = words().changedOnDisk;
      } else if (content != savedText || !loaded) {
        editor.reset(result.content);
        savedText = content;
        loaded = true;
        changed();
      }
      // Built here rather than through say(), which would escape the coloured spans of the notes;
      // each part is escaped by itself.
      gchar* markup = g_markup_escape_text(text.c_str(), -1);
      std::string shown = markup;
      g_free(markup);
      // What will not print as the file says is marked beside it.
      for (const std::string& note : result.notes) {
        markup = g_markup_printf_escaped("\n<span foreground=\"#B35900\">⚠ %s</span>", note.c_str());
        shown += markup;
        g_free(markup);
      }
      gtk_label_set_markup(GTK_LABEL(status), shown.c_str());
      const size_t page = preview->pageIndex();
      preview->show(result.document, false, false);
      preview->goToPage(page);
      return;
    }
    // A file that never opened opens as far as it reads.
    if (result.partial && !loaded) {
      // With loaded set, saving becomes possible, and with partial set, saveFile asks before it
      // replaces the file. The error reported at the end covers any message showPreview leaves.
      editor.reset(result.content);
      loaded = partial = true;
      changed();
      showPreview();
    }
    // What was shown last stays: the author sees the error beside it.
    // A message that names the file is whole (with the line and column where
    // the reader gave them); a bare one gets the file and the place.
    std::string text = result.error;
    if (text.find(file) == std::string::npos) {
      if (result.line > 0) text = formatted(captions().lineColumn, result.line, result.column) + text;
      text = formatted(captions().failed, file.c_str()) + "\n" + text;
    }
    say(text, "#C00000");
  }

  // Takes things down from the outside in: first the timer and monitor that could call back, then
  // the preview, then the widgets. The canvas and panel follow as members, after their widgets
  // have gone.
  ~Designer() {
    stopWatching();
    preview.reset();
    if (root) {
      // Takes off the "destroy" handler, so that destroying root here does not run it on a
      // designer that is already being torn down.
      g_signal_handlers_disconnect_by_data(root, this);
      gtk_widget_destroy(root);
      root = nullptr;
    }
  }
};

}  // namespace

struct DesignView::Impl : Designer {};

// The pointer must be a GtkBox, since build packs root into it with GTK_BOX. The fields are set
// before build because it reads the language, the data and actions.close; reload needs the status
// line and preview that build makes.
DesignView::DesignView(void* drawingArea, std::string templateFile, DesignActions actions, DesignData data,
                       int languageKind)
    : impl_(new Impl) {
  impl_->area = static_cast<GtkWidget*>(drawingArea);
  impl_->file = std::move(templateFile);
  impl_->actions = std::move(actions);
  impl_->designData = std::move(data);
  impl_->language = languageKind;
  impl_->build();
  impl_->watch();
  impl_->reload();
}

DesignView::~DesignView() { delete impl_; }

bool DesignView::confirmClose() { return impl_->confirmClose(); }

const TemplateEditor& DesignView::editor() const { return impl_->editor; }

void DesignView::canvasPoint(double xMm, double yMm, int& x, int& y) const {
  double px, py;
  impl_->canvas->toPixels(xMm, yMm, px, py);
  x = static_cast<int>(std::lround(px));
  y = static_cast<int>(std::lround(py));
}

}  // namespace tulka::engine
