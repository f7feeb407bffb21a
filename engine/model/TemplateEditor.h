// The designer's command model: a template edited by commands, each one
// undoable step (commands between begin() and end() make one step: a drag).
// The view draws content() and the selection, turns the author's gestures
// into commands, and redraws when told of a change; nothing here needs a
// display. Lengths are millimetres, as in the file.
//
// Properties are addressed by a Target and a Prop. Element properties work
// for every element kind by its members: a kind with x, y, width and height
// moves, resizes and aligns; one with a style has the style's properties; one
// with kind and field shows a field; a drawn element has the members its type
// prints with (a line its pen, a picture its field and fit, a barcode its
// symbology). A property a target does not have reads as no value, and
// setting it there changes nothing.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "engine/model/Template.h"

namespace tulka::engine {

// The template, one of its pages, an element of a page, a table's row or cell.
struct Target {
  enum class Kind { Template, Page, Element, Row, Cell };
  Kind kind = Kind::Template;
  int page = -1, element = -1, row = -1, cell = -1;

  static Target ofTemplate() { return {}; }
  static Target ofPage(int page) { return {Kind::Page, page}; }
  static Target ofElement(int page, int element) { return {Kind::Element, page, element}; }
  static Target ofRow(int page, int table, int row) { return {Kind::Row, page, table, row}; }
  static Target ofCell(int page, int table, int row, int cell) { return {Kind::Cell, page, table, row, cell}; }
  bool operator==(const Target&) const = default;
};

enum class Prop {
  // The template: paper and margins.
  Name, PaperWidth, PaperHeight, Landscape, MarginLeft, MarginTop, MarginRight, MarginBottom,
  // A page and its bands.
  Custom, HeaderVisible, HeaderHeight, FooterVisible, FooterHeight,
  // An element's box (a cell's Width is its column's), its band, wrapping.
  X, Y, Width, Height, Band, Wrap,
  // What a text or cell shows (Text: a text's field, a cell's text) and how.
  Text, Kind, Format, FontName, FontSize, Bold, Italic, Underline, Color, BackColor, HAlign, VAlign,
  LineLeft, LineTop, LineRight, LineBottom,
  // A table and its rows.
  DataTable, GroupBy, RowKind, RowHeight,
  // A page's bands on every sheet.
  PageHeaderVisible, PageHeaderHeight, PageFooterVisible, PageFooterHeight,
  // A drawn element's members by its type (a barcode's Color is its bars').
  Pen, Fill, Fit, Symbology, ShowText,
  // A group header's or footer's level.
  RowLevel,
};
constexpr Prop kLastProp = Prop::RowLevel;

// No value (a property the target lacks, or several targets that differ),
// a flag, a code or colour (-1: no colour), a length, a text, a line, a band.
using Value = std::variant<std::monostate, bool, int, double, std::string, Border, Band>;

enum class Align { Left, Centre, Right, Top, Middle, Bottom };

class TemplateEditor {
 public:
  enum class Change { Content, Selection };
  using Listener = std::function<void(Change)>;

  explicit TemplateEditor(Template t = {});

  const Template& content() const { return template_; }
  // A new document: the history is emptied and it counts as saved.
  void reset(Template t);
  // Told after every command, undo and redo (Content) and selection change.
  void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

  // Unsaved changes: false again once undone back to where it was saved.
  bool dirty() const { return version_ != savedVersion_; }
  void markSaved() { savedVersion_ = version_; }

  // Without history (a script building a template): commands change the
  // template but leave no steps to undo; the steps kept so far are dropped.
  void keepHistory(bool keep);
  void begin();
  void end();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  bool undo();
  bool redo();

  // Elements and cells the property commands and arrange commands act on.
  const std::vector<Target>& selection() const { return selection_; }
  void select(std::vector<Target> targets);

  // A property of one target; shared(): the value every selected target has,
  // none when they differ.
  Value get(const Target& target, Prop prop) const;
  Value shared(Prop prop) const;
  // Throws std::invalid_argument for a value of the wrong type or out of range
  // and std::out_of_range for a target the template lacks; nothing changes then.
  void set(const Target& target, Prop prop, const Value& value);
  void set(Prop prop, const Value& value);  // on the selection
  // A text's or cell's whole style at once (nullptr: the target has none).
  const Style* styleOf(const Target& target) const;
  void setStyle(const Target& target, const Style& style);

  // Each returns where the new part is; new elements are selected.
  Target addPage(TemplatePage page = {});
  void removePage(int page);
  Target addElement(int page, TemplateElement element);
  // A row put at index `at` of a table (-1: the end), a cell appended to a
  // row; each returns its index. Merged areas keep their cells.
  int addRow(const Target& table, TemplateRow row = {}, int at = -1);
  void removeRow(const Target& row);
  int addCell(const Target& row, TemplateCell cell);
  // A column at cell index `at` (-1: the end) of every row: `caption` in
  // header rows, the field in detail rows, empty elsewhere, styled
  // as its neighbour. A table without rows gets a header and a detail row.
  int addColumn(const Target& table, int at, const std::string& caption, int kind, const std::string& field,
                double width);
  void removeColumn(const Target& table, int column);
  void setColumnWidth(const Target& table, int column, double width);
  // Merged areas as in the file: rows and cells inclusive; split removes the
  // area holding the cell.
  void merge(const Target& table, const Merge& area);
  void split(const Target& cell);
  // The column of the first table that has a cell of text `cellText`, as
  // one column per item: header rows show the items, detail rows the fields
  // of those names, footer rows their sums (rows of the kinds not chosen
  // keep the one cell). False when no table has such a cell.
  bool expandColumn(const std::string& cellText, const std::vector<std::string>& items, bool header, bool detail,
                    bool footer);

  // On the selected elements that have a box.
  void moveBy(double dx, double dy);
  // To the first selected element's edge or centre.
  void align(Align how);
  // Equal gaps between the selected boxes, the outermost staying.
  void distribute(bool horizontally);

  // The clipboard holds elements; paste adds them to `page`, moved by dx, dy.
  void copy();
  void cut();
  void paste(int page, double dx = 0, double dy = 0);
  bool canPaste() const { return !clipboard_.empty(); }
  // The selected elements.
  void remove();

 private:
  struct State {
    Template content;
    std::vector<Target> selection;
    long version = 0;
  };
  template <class F>
  void edit(F&& change);
  void notify(Change change);
  bool travel(std::vector<State>& from, std::vector<State>& to);
  void setOn(const std::vector<Target>& targets, Prop prop, const Value& value);

  Template template_;
  std::vector<Target> selection_;
  std::vector<State> undo_, redo_;
  std::vector<TemplateElement> clipboard_;
  std::vector<Listener> listeners_;
  long version_ = 0, savedVersion_ = 0, lastVersion_ = 0;
  int depth_ = 0;
  bool keepHistory_ = true;
  State open_;  // the state before the step begun
  bool changed_ = false;
};

}  // namespace tulka::engine
