/*
 * Builds a two-column grid of captions and edit widgets from one table of rows, and moves values
 * both ways between those widgets and the template editor. build makes the widgets once; refresh
 * reads the values back, hides the rows that do not apply and fills in the others. In the other
 * direction a widget's signal finds its row by a stored index and ends in apply, which skips
 * unchanged values and passes the rest to the editor. The updating flag joins the two: refresh
 * raises it so that signals caused by its own writes are not taken for edits.
 */
#include "engine/ui/DesignerPanel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "engine/ui/DesignerCaptions.h"

namespace tulka::engine {

namespace {

// A line's fields edit one member of its Border each; a name choice picks
// one of a list of texts (a barcode's symbology).
enum class Field { Number, Text, Check, Choice, Colour, Line, LineKind, LineWidth, LineColour, NameChoice };

// A row of the panel: the property, its caption, how it is edited, and
// for a choice the captions of its codes.
struct Row {
  Prop prop;
  // A pointer to a member, not a text, so one table serves all languages; build resolves it
  // against the captions of the panel's language.
  const char* DesignerCaptions::*caption;
  Field field;
  // Needed for Choice and LineKind rows, where build calls it without testing for null. The texts
  // must stand in the order of the codes, because the position in the list is the value that gets
  // stored.
  std::vector<const char*> (*choices)(const DesignerCaptions&) = nullptr;
  int side = -1;  // a frame line's side caption
};

// Copies only the pointers; the texts themselves stay with the captions. The size is a parameter
// because the caption lists differ in length.
template <size_t N>
std::vector<const char*> all(const std::array<const char*, N>& a) {
  return {a.begin(), a.end()};
}

// The position in this list is a row's identity: it is the index into labels and widgets, the grid
// line and the number stored on the widget. A property may have several rows, each editing another
// part of it: Pen has four, for visibility, kind, width and colour of one Border.
const std::vector<Row>& rows() {
  using C = DesignerCaptions;
  static const std::vector<Row> list{
      {Prop::Band, &C::band, Field::Choice, [](const C& c) { return all(c.bands); }},
      {Prop::X, &C::x, Field::Number},
      {Prop::Y, &C::y, Field::Number},
      {Prop::Width, &C::width, Field::Number},
      {Prop::Height, &C::height, Field::Number},
      {Prop::Kind, &C::kind, Field::Choice, [](const C& c) { return all(c.fieldKinds); }},
      {Prop::Text, &C::content, Field::Text},
      {Prop::Format, &C::format, Field::Number},
      {Prop::FontName, &C::font, Field::Text},
      {Prop::FontSize, &C::fontSize, Field::Number},
      {Prop::Bold, &C::bold, Field::Check},
      {Prop::Italic, &C::italic, Field::Check},
      {Prop::Underline, &C::underline, Field::Check},
      {Prop::Color, &C::color, Field::Colour},
      {Prop::BackColor, &C::backColor, Field::Colour},
      {Prop::HAlign, &C::hAlign, Field::Choice, [](const C& c) { return all(c.hAligns); }},
      {Prop::VAlign, &C::vAlign, Field::Choice, [](const C& c) { return all(c.vAligns); }},
      {Prop::LineLeft, &C::lines, Field::Line, nullptr, 0},
      {Prop::LineTop, &C::lines, Field::Line, nullptr, 1},
      {Prop::LineRight, &C::lines, Field::Line, nullptr, 2},
      {Prop::LineBottom, &C::lines, Field::Line, nullptr, 3},
      {Prop::LineLeft, &C::lineKind, Field::LineKind, [](const C& c) { return all(c.lineKinds); }},
      {Prop::Symbology, &C::symbology, Field::NameChoice},
      {Prop::ShowText, &C::showText, Field::Check},
      {Prop::Fit, &C::pictureFit, Field::Choice, [](const C& c) { return all(c.fits); }},
      {Prop::Pen, &C::pen, Field::Line},
      {Prop::Pen, &C::lineKind, Field::LineKind, [](const C& c) { return all(c.lineKinds); }},
      {Prop::Pen, &C::penWidth, Field::LineWidth},
      {Prop::Pen, &C::penColor, Field::LineColour},
      {Prop::Fill, &C::fill, Field::Colour},
      {Prop::Wrap, &C::wrap, Field::Check},
      {Prop::RowHeight, &C::rowHeight, Field::Number},
      {Prop::RowLevel, &C::level, Field::Number},
      // The page's, when nothing is selected.
      {Prop::HeaderVisible, &C::headerVisible, Field::Check},
      {Prop::HeaderHeight, &C::headerHeight, Field::Number},
      {Prop::FooterVisible, &C::footerVisible, Field::Check},
      {Prop::FooterHeight, &C::footerHeight, Field::Number},
      {Prop::PageHeaderVisible, &C::pageHeaderVisible, Field::Check},
      {Prop::PageHeaderHeight, &C::pageHeaderHeight, Field::Number},
      {Prop::PageFooterVisible, &C::pageFooterVisible, Field::Check},
      {Prop::PageFooterHeight, &C::pageFooterHeight, Field::Number},
  };
  return list;
}

// Rounds to hundredths, and %g then drops trailing zeros: 12.346 shows as 12.35 and 5.0 as 5.
std::string numberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(v * 100) / 100);
  return text;
}

}  // namespace

struct DesignerPanel::Impl {
  // Held by reference, so the editor must outlive the panel.
  TemplateEditor& editor;
  int language;
  size_t page = 0;
  GtkWidget *scroller = nullptr, *grid = nullptr;
  // Both run parallel to rows(): entry i belongs to row i. build fills them, and refresh indexes
  // them without a check.
  std::vector<GtkWidget*> labels, widgets;
  bool updating = false;
  // Points at the panel's public onRefused, so a callback assigned after construction is still
  // found; it may be empty, hence the double test before each call.
  std::function<void(const std::string&)>* refused = nullptr;

  Impl(TemplateEditor& e, int l) : editor(e), language(l) {}
  const DesignerCaptions& captions() const { return designerCaptions(language); }

  bool pageMode() const { return editor.selection().empty(); }
  Target pageTarget() const { return Target::ofPage(static_cast<int>(page)); }
  // A template without pages (a file that did not load) has no page properties.
  Value pageValue(Prop p) const {
    return page < editor.content().pages.size() ? editor.get(pageTarget(), p) : Value{};
  }
  // The value of the row's property: the selection's shared one, or the page's.
  Value value(Prop p) const { return pageMode() ? pageValue(p) : editor.shared(p); }
  // Whether the selection's (or the page's) targets have the property at all.
  bool applies(Prop p) const {
    // An empty value (monostate) means that the target lacks the property. In a selection one such
    // target is enough to hide the row, so a new value goes only to targets that all have it.
    if (pageMode()) return !std::holds_alternative<std::monostate>(pageValue(p));
    for (const Target& t : editor.selection())
      if (std::holds_alternative<std::monostate>(editor.get(t, p))) return false;
    return true;
  }

  // The one way from the widgets to the editor. An exception from the editor ends here: it is
  // reported through the callback and the widgets are filled again from the stored values, so
  // callers can carry on after a refusal.
  void apply(Prop p, const Value& v) {
    // Leaving a field unchanged is no step to undo.
    if (updating || (!pageMode() && editor.shared(p) == v) || (pageMode() && pageValue(p) == v)) return;
    try {
      if (pageMode()) editor.set(pageTarget(), p, v);
      else editor.set(p, v);
    } catch (const std::exception& e) {
      if (refused && *refused) (*refused)(e.what());
      refresh();  // the refused value leaves the panel
    }
  }

  // What was typed into a row's entry, as a value of its property's type.
  void typed(size_t i) {
    const Row& r = rows()[i];
    const std::string text = gtk_entry_get_text(GTK_ENTRY(widgets[i]));
    // The stored value is read first because it supplies the parts of a Border not being edited
    // and tells whether a number is whole.
    const Value now = value(r.prop);
    try {
      if (r.field == Field::LineWidth || r.field == Field::LineColour) {
        // Width and colour are members of one Border, so the edit starts from the current one and
        // replaces a single member; starting from a new one would reset the line's kind and
        // visibility.
        Border line = std::holds_alternative<Border>(now) ? std::get<Border>(now) : Border{true};
        if (r.field == Field::LineColour) line.color = parseColor(text);
        else line.width = std::stoi(text);
        return apply(r.prop, line);
      }
      if (r.field == Field::Colour) return apply(r.prop, parseColor(text));
      if (r.field == Field::Text) return apply(r.prop, text);
      // An entry is empty when the selection has no common value to show. Leaving it that way must
      // not be read as a number, so nothing happens.
      if (text.empty()) return;
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // The whole text has to be a number: for "12a" strtod stops at the "a", *end is not zero and
      // the text is refused.
      if (!end || *end) throw std::invalid_argument(text);
      // A whole-number property gets an int, since the editor's values are typed: 2.6 typed over
      // an int is stored as 3. Format is named apart so that it becomes an int even when there is
      // no current int to go by.
      if (std::holds_alternative<int>(now) || r.prop == Prop::Format) return apply(r.prop, static_cast<int>(std::lround(v)));
      apply(r.prop, v);
    } catch (const std::logic_error& e) {  // no number, or none that fits
      if (refused && *refused) (*refused)(e.what());
      refresh();
    }
  }

  void build();
  void refresh();
};

void DesignerPanel::Impl::build() {
  scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // No horizontal scrolling: the pane takes the width its content asks for and scrolls only
  // vertically.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  GtkWidget* heading = gtk_label_new(captions().properties);
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  grid = gtk_grid_new();
  gtk_widget_set_name(grid, "designer-properties");
  gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(scroller), box);
  const DesignerCaptions& c = captions();
  for (size_t i = 0; i < rows().size(); ++i) {
    const Row& r = rows()[i];
    std::string caption = c.*r.caption;
    // The four frame lines share one caption and are told apart by the side's name, so the row
    // with side 2 gets the "lines" text, a space and sides[2].
    if (r.side >= 0) caption += std::string(" ") + c.sides[static_cast<size_t>(r.side)];
    GtkWidget* label = gtk_label_new(caption.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* w;
    switch (r.field) {
      case Field::Check:
      case Field::Line: w = gtk_check_button_new(); break;
      case Field::Choice:
      case Field::LineKind:
        w = gtk_combo_box_text_new();
        // Appended in code order, so the active index can be stored as the code and a code can be
        // set as the index without a lookup.
        for (const char* choice : r.choices(c)) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), choice);
        break;
      case Field::NameChoice:
        w = gtk_combo_box_text_new();
        // Here the property holds the name, not a position, so each name doubles as the item's id;
        // the order of the list then does not matter.
        for (const std::string& name : barcodeSymbologies())
          gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), name.c_str(), name.c_str());
        break;
      default:
        w = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(w), 10);
        break;
    }
    // The name carries the row's index, so a row inserted into the table shifts the names of those
    // after it.
    gtk_widget_set_name(w, ("property-" + std::to_string(i)).c_str());
    gtk_widget_set_hexpand(w, TRUE);
    // The handlers are plain functions without captures, so the row and the panel travel on the
    // widget. Index 0 is stored as a null pointer and reads back as 0, which is why the handlers
    // do not test it.
    g_object_set_data(G_OBJECT(w), "designer-row", GSIZE_TO_POINTER(i));
    g_object_set_data(G_OBJECT(w), "designer-panel", this);
    gtk_grid_attach(GTK_GRID(grid), label, 0, static_cast<int>(i), 1, 1);
    gtk_grid_attach(GTK_GRID(grid), w, 1, static_cast<int>(i), 1, 1);
    labels.push_back(label);
    widgets.push_back(w);
    switch (r.field) {
      case Field::Check:
      case Field::Line:
        g_signal_connect(w, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) {
                           auto* s = static_cast<Impl*>(g_object_get_data(G_OBJECT(b), "designer-panel"));
                           const Row& row = rows()[GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "designer-row"))];
                           const bool on = gtk_toggle_button_get_active(b);
                           if (row.field == Field::Check) return s->apply(row.prop, on);
                           // A line keeps its kind, width and colour when shown again.
                           const Value now = s->value(row.prop);
                           // Starts from the current Border because only visibility is changed
                           // here.
                           Border line = std::holds_alternative<Border>(now) ? std::get<Border>(now) : Border{};
                           line.visible = on;
                           s->apply(row.prop, line);
                         }),
                         nullptr);
        break;
      case Field::NameChoice:
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkComboBox* b, gpointer) {
                           auto* s = static_cast<Impl*>(g_object_get_data(G_OBJECT(b), "designer-panel"));
                           const Row& row = rows()[GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "designer-row"))];
                           const char* chosen = gtk_combo_box_get_active_id(b);
                           // No id is active after refresh clears a choice that is not shared;
                           // that is no value to store.
                           if (chosen && !s->updating) s->apply(row.prop, std::string(chosen));
                         }),
                         nullptr);
        break;
      case Field::Choice:
      case Field::LineKind:
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkComboBox* b, gpointer) {
                           auto* s = static_cast<Impl*>(g_object_get_data(G_OBJECT(b), "designer-panel"));
                           const Row& row = rows()[GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "designer-row"))];
                           const int chosen = gtk_combo_box_get_active(b);
                           // The index is -1 when the choice is cleared. updating is tested here
                           // as well as in apply, because the branch for the four sides would
                           // otherwise call the editor's begin and end during a refresh.
                           if (chosen < 0 || s->updating) return;
                           // A band is a type of its own among the editor's values, so its index
                           // is cast; the other choices are stored as plain ints.
                           if (row.prop == Prop::Band) return s->apply(row.prop, static_cast<Band>(chosen));
                           if (row.field == Field::Choice) return s->apply(row.prop, chosen);
                           // A pen is a single Border, so it needs no loop over sides, unlike the
                           // frame's row, which is listed under LineLeft but writes all four.
                           if (row.prop == Prop::Pen) {
                             const Value now = s->value(row.prop);
                             Border line = std::holds_alternative<Border>(now) ? std::get<Border>(now) : Border{true};
                             line.kind = chosen;
                             return s->apply(row.prop, line);
                           }
                           // The kind goes to every side, each keeping whether it shows.
                           s->editor.begin();
                           // Each side is read on its own, as width and colour may differ between
                           // sides. A refused side does not leave the loop, because apply catches
                           // the exception, so end is still reached.
                           for (Prop side : {Prop::LineLeft, Prop::LineTop, Prop::LineRight, Prop::LineBottom}) {
                             const Value now = s->value(side);
                             Border line = std::holds_alternative<Border>(now) ? std::get<Border>(now) : Border{true};
                             line.kind = chosen;
                             s->apply(side, line);
                           }
                           s->editor.end();
                         }),
                         nullptr);
        break;
      default:
        // Enter takes the text over at once.
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
                           auto* s = static_cast<Impl*>(g_object_get_data(G_OBJECT(e), "designer-panel"));
                           s->typed(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(e), "designer-row")));
                         }),
                         nullptr);
        g_signal_connect(w, "focus-out-event", G_CALLBACK(+[](GtkWidget* e, GdkEvent*, gpointer) {
                           auto* s = static_cast<Impl*>(g_object_get_data(G_OBJECT(e), "designer-panel"));
                           s->typed(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(e), "designer-row")));
                           // FALSE lets GTK's own focus handling run as well. Leaving an entry
                           // after Enter sends the text a second time, and apply drops it if it
                           // equals the stored value.
                           return FALSE;
                         }),
                         nullptr);
        break;
    }
  }
  // Makes every row visible, so it has to run before the first refresh, which hides those that do
  // not apply. A later show_all on a parent would bring them back until the next refresh.
  gtk_widget_show_all(scroller);
}

void DesignerPanel::Impl::refresh() {
  // Setting a toggle or a combo box emits the same signals as a click. Without the flag, filling
  // the panel would write values back to the editor.
  updating = true;
  for (size_t i = 0; i < rows().size(); ++i) {
    const Row& r = rows()[i];
    const bool shown = applies(r.prop);
    gtk_widget_set_visible(labels[i], shown);
    gtk_widget_set_visible(widgets[i], shown);
    // A hidden widget keeps its old content; it is filled when its row applies again.
    if (!shown) continue;
    const Value v = value(r.prop);
    GtkWidget* w = widgets[i];
    switch (r.field) {
      case Field::Check:
        // Targets that differ have no common bool: the box then looks undecided and is off
        // underneath, so the next click turns it on for all of them.
        gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(w), !std::holds_alternative<bool>(v));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), std::holds_alternative<bool>(v) && std::get<bool>(v));
        break;
      case Field::Line:
        gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(w), !std::holds_alternative<Border>(v));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w),
                                     std::holds_alternative<Border>(v) && std::get<Border>(v).visible);
        break;
      case Field::LineKind:
        // For the frame this shows the kind of the left line alone, though choosing one sets all
        // sides. -1 leaves the box without a choice.
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), std::holds_alternative<Border>(v) ? std::get<Border>(v).kind : -1);
        break;
      case Field::NameChoice:
        if (const auto* name = std::get_if<std::string>(&v)) gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), name->c_str());
        else gtk_combo_box_set_active(GTK_COMBO_BOX(w), -1);
        break;
      case Field::Choice:
        // Mirrors the handler: a band's number and an int code are both list positions.
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), std::holds_alternative<Band>(v)  ? static_cast<int>(std::get<Band>(v))
                                                   : std::holds_alternative<int>(v) ? std::get<int>(v)
                                                                                    : -1);
        break;
      default: {
        // Stays empty when there is no common value, which typed ignores for number rows. The
        // value's type picks the form, and the row's field separates a colour from a number, since
        // both are ints.
        std::string text;
        if (const auto* line = std::get_if<Border>(&v))
          text = r.field == Field::LineColour ? colorText(line->color) : std::to_string(line->width);
        else if (const auto* d = std::get_if<double>(&v)) text = numberText(*d);
        else if (const auto* n = std::get_if<int>(&v)) text = r.field == Field::Colour ? colorText(*n) : std::to_string(*n);
        else if (const auto* s = std::get_if<std::string>(&v)) text = *s;
        gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
        break;
      }
    }
  }
  updating = false;
}

// build must come before refresh, which indexes the widgets made there. Copying is deleted, so the
// address of onRefused stays good for the panel's life.
DesignerPanel::DesignerPanel(TemplateEditor& editor, int language) : impl_(new Impl(editor, language)) {
  impl_->refused = &onRefused;
  impl_->build();
  impl_->refresh();
}

// Frees the Impl only. The widgets hold plain pointers to it, so they must not send signals after
// this.
DesignerPanel::~DesignerPanel() { delete impl_; }

GtkWidget* DesignerPanel::widget() const { return impl_->scroller; }

// The page counts only while nothing is selected. An index past the last page is allowed: no
// property applies and the rows are hidden.
void DesignerPanel::setPage(size_t page) {
  impl_->page = page;
  impl_->refresh();
}

void DesignerPanel::refresh() { impl_->refresh(); }

}  // namespace tulka::engine
