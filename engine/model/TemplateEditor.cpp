/*
 * Edits a report template held in memory, reaching its parts by index and their properties by
 * enum. A Target is resolved to pointers, and the member visitors hand the matching field to a
 * callback, so reading, type checks and writing share one mapping. Commands change content inside
 * edit: begin keeps a snapshot of template, selection and version, the change sets changed_, and
 * end stores the snapshot for undo, takes a new version and notifies listeners only if that flag
 * is set. Undo and redo move whole states between two stacks. Row and column commands also adjust
 * merged areas, which are stored as indexes.
 */
#include "engine/model/TemplateEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <type_traits>

namespace tulka::engine {

namespace {

// The file's names of the properties, for messages an author can place.
const char* const kPropNames[] = {
    "name", "paper.width", "paper.height", "orientation", "margins.left", "margins.top", "margins.right",
    "margins.bottom", "custom", "reportHeader.visible", "reportHeader.height", "reportFooter.visible",
    "reportFooter.height", "x", "y", "width", "height", "band", "wrap", "text", "kind", "format", "font.name",
    "font.size", "font.bold", "font.italic", "font.underline", "color", "backColor", "align.h", "align.v",
    "lines.left", "lines.top", "lines.right", "lines.bottom", "dataTable", "groupBy", "row kind", "row height",
    "pageHeader.visible", "pageHeader.height", "pageFooter.visible", "pageFooter.height", "line", "fill", "fit",
    "symbology", "showText", "level"};
// Names are looked up by the enum's number, so a new Prop needs its name at the same position. The
// assertion catches a wrong count, but two names in swapped places would still compile and put the
// wrong property into messages.
static_assert(std::size(kPropNames) == static_cast<size_t>(kLastProp) + 1);

[[noreturn]] void badValue(Prop p) {
  throw std::invalid_argument(std::string("属性“") + kPropNames[static_cast<int>(p)] + "”的值不合适");
}

// The index goes into the message as it stands in the Target, counted from zero. Being noreturn
// lets callers go on to use the looked-up part without a branch of their own.
[[noreturn]] void missing(const char* what, int index) {
  throw std::out_of_range(std::string("模板没有") + what + " " + std::to_string(index));
}

// The reference points into the vector itself, so it holds only until that vector is resized or
// has something inserted or erased.
template <class V>
V& at(std::vector<V>& v, int i, const char* what) {
  if (i < 0 || static_cast<size_t>(i) >= v.size()) missing(what, i);
  return v[static_cast<size_t>(i)];
}

// Pointers into the template, filled from the page down as far as the target's kind goes; the rest
// stay null. An element target leaves `table` null even when the element is a table, which is why
// tableAt does its own get_if.
struct Parts {
  TemplatePage* page = nullptr;
  TemplateElement* element = nullptr;
  TemplateTable* table = nullptr;
  TemplateRow* row = nullptr;
  TemplateCell* cell = nullptr;
};

// Walks page, element, row, cell and throws out_of_range at the first index that does not exist,
// so commands also call it purely as a check before they change anything. Indexes below the
// target's kind are not looked at: a row target's cell index may be anything.
Parts resolve(Template& t, const Target& target) {
  Parts p;
  if (target.kind == Target::Kind::Template) return p;
  p.page = &at(t.pages, target.page, "页");
  if (target.kind == Target::Kind::Page) return p;
  p.element = &at(p.page->elements, target.element, "元素");
  if (target.kind == Target::Kind::Element) return p;
  p.table = std::get_if<TemplateTable>(p.element);
  if (!p.table) missing("表格", target.element);
  p.row = &at(p.table->rows, target.row, "行");
  if (target.kind == Target::Kind::Row) return p;
  p.cell = &at(p.row->cells, target.cell, "单元格");
  return p;
}

// Rebuilds the target as an element target, so a row or cell target leads to its table too. Only
// the page and element indexes are checked here; a caller that uses the row or cell must check it
// separately.
TemplateTable& tableAt(Template& t, const Target& target) {
  Parts p = resolve(t, Target::ofElement(target.page, target.element));
  auto* table = std::get_if<TemplateTable>(p.element);
  if (!table) missing("表格", target.element);
  return *table;
}

// Calls `f` with the member that holds `prop`; false when there is none.
template <class F>
bool styleMember(Style& s, Prop prop, F&& f) {
  // The callback gets the member by reference and in its own type, so one generic lambda can read,
  // type-check or assign text, numbers, flags and borders alike.
  switch (prop) {
    case Prop::Format: f(s.format); break;
    case Prop::FontName: f(s.font); break;
    case Prop::FontSize: f(s.fontSize); break;
    case Prop::Bold: f(s.bold); break;
    case Prop::Italic: f(s.italic); break;
    case Prop::Underline: f(s.underline); break;
    case Prop::Color: f(s.color); break;
    case Prop::BackColor: f(s.backColor); break;
    case Prop::HAlign: f(s.hAlign); break;
    case Prop::VAlign: f(s.vAlign); break;
    case Prop::LineLeft: f(s.left); break;
    case Prop::LineTop: f(s.top); break;
    case Prop::LineRight: f(s.right); break;
    case Prop::LineBottom: f(s.bottom); break;
    default: return false;
  }
  return true;
}

// Whether a drawn element of that type prints with the member: a picture's
// field is a master field's name (its Base64 is no text to edit), a barcode
// has no fit, a line no fill.
bool shapeHas(const TemplateShape& s, Prop prop) {
  switch (prop) {
    case Prop::Pen: return s.type == ShapeKind::Line || s.type == ShapeKind::Rectangle;
    case Prop::Fill: return s.type == ShapeKind::Rectangle;
    case Prop::Fit: return s.type == ShapeKind::Picture;
    case Prop::Text: return s.type == ShapeKind::Barcode || (s.type == ShapeKind::Picture && s.kind == kMasterField);
    case Prop::Kind:
    case Prop::Symbology:
    case Prop::ShowText:
    case Prop::Color: return s.type == ShapeKind::Barcode;
    // True here means only that the shape's type does not rule the property out. elementMember
    // still looks for the member, so a row kind asked of a shape ends in false.
    default: return true;
  }
}

// An element of any kind, by the members it has.
template <class E, class F>
bool elementMember(E& e, Prop prop, F&& f) {
  // A shape is asked at run time, because one struct serves lines, rectangles, pictures and
  // barcodes. For the other members the compiler decides by what the struct has, so an element
  // type that gains a member named `band` or `wrap` gains the property without a change here.
  if constexpr (std::is_same_v<std::remove_const_t<E>, TemplateShape>) {
    if (!shapeHas(e, prop)) return false;
    switch (prop) {
      case Prop::Pen: return f(e.line), true;
      case Prop::Fill: return f(e.fill), true;
      case Prop::Fit: return f(e.fit), true;
      case Prop::Symbology: return f(e.symbology), true;
      case Prop::ShowText: return f(e.showText), true;
      case Prop::Color: return f(e.color), true;
      default: break;
    }
  }
  if constexpr (requires { e.x; e.y; e.width; e.height; }) {
    switch (prop) {
      case Prop::X: return f(e.x), true;
      case Prop::Y: return f(e.y), true;
      case Prop::Width: return f(e.width), true;
      case Prop::Height: return f(e.height), true;
      default: break;
    }
  }
  if constexpr (requires { e.band; })
    if (prop == Prop::Band) return f(e.band), true;
  if constexpr (requires { e.wrap; })
    if (prop == Prop::Wrap) return f(e.wrap), true;
  if constexpr (requires { e.field; })
    if (prop == Prop::Text) return f(e.field), true;
  if constexpr (requires { e.kind; })
    if (prop == Prop::Kind) return f(e.kind), true;
  if constexpr (requires { e.dataTable; })
    if (prop == Prop::DataTable) return f(e.dataTable), true;
  if constexpr (requires { e.groupBy; })
    if (prop == Prop::GroupBy) return f(e.groupBy), true;
  if constexpr (requires { e.style; })
    return styleMember(e.style, prop, f);
  return false;
}

template <class F>
bool cellMember(TemplateCell& c, Prop prop, F&& f) {
  switch (prop) {
    case Prop::Text: return f(c.text), true;
    case Prop::Kind: return f(c.kind), true;
    case Prop::Width: return f(c.width), true;
    default: return styleMember(c.style, prop, f);
  }
}

template <class F>
bool rowMember(TemplateRow& r, Prop prop, F&& f) {
  if (prop == Prop::RowKind) return f(r.kind), true;
  if (prop == Prop::RowHeight) return f(r.height), true;
  if (prop == Prop::RowLevel) return f(r.level), true;
  return false;
}

template <class F>
bool member(Template& t, const Target& target, Prop prop, F&& f) {
  // Resolving comes first, so a bad index throws whatever the property is. A good target that
  // merely lacks the property gives false and the callback is not called, which lets a selection
  // of mixed parts take a property that only some of them have.
  Parts p = resolve(t, target);
  switch (target.kind) {
    case Target::Kind::Template:
      switch (prop) {
        case Prop::Name: return f(t.name), true;
        case Prop::PaperWidth: return f(t.paperWidth), true;
        case Prop::PaperHeight: return f(t.paperHeight), true;
        case Prop::Landscape: return f(t.landscape), true;
        case Prop::MarginLeft: return f(t.marginLeft), true;
        case Prop::MarginTop: return f(t.marginTop), true;
        case Prop::MarginRight: return f(t.marginRight), true;
        case Prop::MarginBottom: return f(t.marginBottom), true;
        default: return false;
      }
    case Target::Kind::Page:
      switch (prop) {
        case Prop::Custom: return f(p.page->custom), true;
        case Prop::HeaderVisible: return f(p.page->headerVisible), true;
        case Prop::HeaderHeight: return f(p.page->headerHeight), true;
        case Prop::FooterVisible: return f(p.page->footerVisible), true;
        case Prop::FooterHeight: return f(p.page->footerHeight), true;
        case Prop::PageHeaderVisible: return f(p.page->pageHeaderVisible), true;
        case Prop::PageHeaderHeight: return f(p.page->pageHeaderHeight), true;
        case Prop::PageFooterVisible: return f(p.page->pageFooterVisible), true;
        case Prop::PageFooterHeight: return f(p.page->pageFooterHeight), true;
        default: return false;
      }
    case Target::Kind::Element:
      return std::visit([&](auto& e) { return elementMember(e, prop, f); }, *p.element);
    // The cell's own members are tried first and the row's only if none matched. Setting a row
    // property through a cell therefore changes the whole row, not just that cell.
    case Target::Kind::Cell:
      // A cell shows its row's kind and height too.
      return cellMember(*p.cell, prop, f) || rowMember(*p.row, prop, f);
    case Target::Kind::Row:
      return rowMember(*p.row, prop, f);
  }
  return false;
}

// Lengths are finite: a file holds no infinity.
bool inRange(double v, double least, double most) { return std::isfinite(v) && v >= least && v <= most; }
// Stands for "no limit" in the ranges below: the largest finite double, so num(0, kFar) takes any
// finite length that is not negative.
constexpr double kFar = std::numeric_limits<double>::max();

// What a value of `prop` may be, as the reader takes it from the file.
void check(Prop prop, const Value& v) {
  // Takes a double or an int, since a whole number may be given for a length. Any other type is
  // refused, and so are infinity and NaN, through inRange.
  auto num = [&](double least, double most) {
    const double* d = std::get_if<double>(&v);
    const int* i = std::get_if<int>(&v);
    if (!(d ? inRange(*d, least, most) : i && inRange(*i, least, most))) badValue(prop);
  };
  // Codes must be ints: a double is refused even when it is whole, such as 2.0.
  auto code = [&](int first, int last) {
    const int* i = std::get_if<int>(&v);
    if (!i || *i < first || *i > last) badValue(prop);
  };
  switch (prop) {
    case Prop::PaperWidth:
    case Prop::PaperHeight: return num(10, 10000);
    case Prop::MarginLeft:
    case Prop::MarginTop:
    case Prop::MarginRight:
    case Prop::MarginBottom:
    case Prop::HeaderHeight:
    case Prop::FooterHeight:
    case Prop::PageHeaderHeight:
    case Prop::PageFooterHeight:
    case Prop::Width:
    case Prop::Height:
    case Prop::RowHeight: return num(0, kFar);
    case Prop::X:
    case Prop::Y: return num(-kFar, kFar);
    case Prop::FontSize: return num(1, kFar);
    case Prop::Kind: return code(0, kLastFieldKind);
    case Prop::RowKind: return code(0, kLastRowKind);
    case Prop::HAlign:
    case Prop::VAlign: return code(0, 2);
    case Prop::Color:
    case Prop::BackColor:
    case Prop::Fill: return code(-1, 0xFFFFFF);
    case Prop::Fit: return code(0, 2);
    // As many levels as a file may group by: the reader checks them against the table's.
    case Prop::RowLevel: return code(0, 99);
    case Prop::Symbology: {
      const auto& known = barcodeSymbologies();
      const std::string* name = std::get_if<std::string>(&v);
      if (!name || std::find(known.begin(), known.end(), *name) == known.end()) badValue(prop);
      return;
    }
    case Prop::Format:
      if (!std::holds_alternative<int>(v) || !validFormat(std::get<int>(v))) badValue(prop);
      return;
    case Prop::LineLeft:
    case Prop::LineTop:
    case Prop::LineRight:
    case Prop::LineBottom:
    case Prop::Pen:
      if (const Border* b = std::get_if<Border>(&v);
          !b || b->kind < 0 || b->kind > 6 || b->width < 0 || b->width > 100 || b->color < -1 || b->color > 0xFFFFFF)
        badValue(prop);
      return;
    // Properties without a range, such as names, texts and flags, pass here whatever type the
    // value has; setOn compares the type with the member's before it writes.
    default: return;
  }
}

// What the file's reader takes of a value only by the part it is on: a
// row's level within its table's groups, a barcode's field kind no page number.
void checkOn(Template& t, const Target& target, Prop prop, const Value& v) {
  // Must run after check, which has already made sure that a level or a field kind is an int;
  // otherwise std::get would throw bad_variant_access instead of the message that names the
  // property.
  const Parts p = resolve(t, target);
  // A table with 3 groups takes levels 0 to 2. One without groups still takes level 0, because the
  // limit is never below 1.
  if (prop == Prop::RowLevel && p.table && std::get<int>(v) >= static_cast<int>(std::max<size_t>(1, p.table->groups.size())))
    badValue(prop);
  if (prop != Prop::Kind || target.kind != Target::Kind::Element) return;
  if (const auto* s = std::get_if<TemplateShape>(p.element); s && s->type == ShapeKind::Barcode) {
    const int kind = std::get<int>(v);
    if (kind == kPageNumber || kind == kPageCount || kind == kPageCaption) badValue(prop);
  }
}

// A value that fits a member of type T: its own type, or a whole number for a length.
template <class T>
bool fits(const Value& v) {
  if constexpr (std::is_same_v<T, double>) return std::holds_alternative<double>(v) || std::holds_alternative<int>(v);
  else return std::holds_alternative<T>(v);
}

template <class T>
T as(const Value& v) {
  // Expects fits to have accepted the value for the same T; with another type std::get throws. An
  // int 12 for a length becomes 12.0.
  if constexpr (std::is_same_v<T, double>)
    if (const int* i = std::get_if<int>(&v)) return *i;
  return std::get<T>(v);
}

struct Box {
  double x, y, width, height;
};

// The box of an element that has one.
bool boxOf(const TemplateElement& e, Box& out) {
  // Which elements have a box is settled at compile time by their members. For one without, the
  // result is false and `out` keeps what it held, so callers must test the result before using the
  // box.
  return std::visit(
      [&](const auto& el) {
        if constexpr (requires { el.x; el.y; el.width; el.height; }) {
          out = {el.x, el.y, el.width, el.height};
          return true;
        } else {
          return false;
        }
      },
      e);
}

void moveTo(TemplateElement& e, double x, double y) {
  std::visit(
      [&](auto& el) {
        if constexpr (requires { el.x; el.y; }) el.x = x, el.y = y;
      },
      e);
}

// Merges over rows [top, bottom] shifted for a column inserted (by +1) or removed (by -1) at `column`.
void shiftMerges(TemplateTable& t, int column, int by) {
  for (auto it = t.merges.begin(); it != t.merges.end();) {
    Merge& m = *it;
    // An area only one column wide disappears with its column. Shrinking it instead would leave
    // its right edge before its left.
    if (by < 0 && m.left == column && m.right == column) {
      it = t.merges.erase(it);
      continue;
    }
    // With a column inserted at 2, an area over 1 to 2 grows to 1 to 3, and one over 2 to 3 moves
    // to 3 to 4. With column 1 removed, an area over 1 to 3 keeps its left edge and becomes 1 to
    // 2.
    if (m.left > column || (by > 0 && m.left == column)) m.left += by;
    if (m.right >= column) m.right += by;
    ++it;
  }
}

// The cells of `table` whose left edge is at `x0` turned into one per item.
bool expandAt(TemplateTable& table, double x0, const std::vector<std::string>& items, bool header, bool detail,
              bool footer) {
  bool changed = false;
  std::vector<int> kinds = resolvedRowKinds(table);
  for (size_t ri = 0; ri < table.rows.size(); ++ri) {
    int k = kinds[ri];
    // Any kind that is neither detail, title nor header follows the `footer` flag.
    bool expand = k == kDetailRow ? detail : (k == kTitleRow || k == kHeaderRow) ? header : footer;
    TemplateRow& r = table.rows[ri];
    // Finds the cell by summing widths, as rows may be divided differently. With widths 20, 30, 40
    // and x0 at 20, the walk stops at cell 1 with x at 20. The 1e-6 absorbs rounding in the sums.
    double x = 0;
    size_t ci = 0;
    while (ci < r.cells.size() && x + r.cells[ci].width <= x0 + 1e-6) x += r.cells[ci++].width;
    // A row is left alone when no cell of it starts at x0: one whose first cell is 50 wide stops
    // the walk at x 0, which is not 20. Without items there is nothing to put in the cell's place,
    // so it stays.
    if (!expand || ci == r.cells.size() || std::abs(x - x0) > 1e-6 || items.empty()) continue;
    TemplateCell model = r.cells[ci];
    std::vector<TemplateCell> copies;
    for (size_t i = 0; i < items.size(); ++i) {
      TemplateCell c = model;
      // Each copy keeps the model's style and width. Title and header cells and cells bound to a
      // field take the item as their text; fixed text in other rows stays in the first copy only,
      // so a label is not repeated across the new columns.
      if (model.kind != kFixedText || k == kTitleRow || k == kHeaderRow) c.text = items[i];
      else if (i > 0) c.text.clear();
      copies.push_back(std::move(c));
    }
    r.cells.erase(r.cells.begin() + static_cast<long>(ci));
    r.cells.insert(r.cells.begin() + static_cast<long>(ci), copies.begin(), copies.end());
    changed = true;
    // One cell became items.size() cells, so later indexes in this row move by one less than that.
    // With 3 items put at cell 1, an area over this row alone from 0 to 2 becomes 0 to 4, and one
    // from 2 to 3 becomes 4 to 5.
    int grow = static_cast<int>(items.size()) - 1;
    for (Merge& m : table.merges) {
      if (static_cast<int>(ri) < m.top || static_cast<int>(ri) > m.bottom) continue;
      if (m.left > static_cast<int>(ci)) m.left += grow;
      if (m.right >= static_cast<int>(ci)) m.right += grow;
    }
  }
  return changed;
}

// As the file's reader takes a merged area: inside the rows and their cells.
void checkMerge(const TemplateTable& t, const Merge& m) {
  // The row limits are tested before the rows are indexed, and the order of the tests matters: top
  // is at least 0 and at most bottom, and bottom is below the row count, so both lookups stay
  // inside. Rows may differ in length, so the left edge is measured against the top row and the
  // right edge against the bottom one.
  if (m.top < 0 || m.left < 0 || m.bottom < m.top || m.right < m.left ||
      m.bottom >= static_cast<int>(t.rows.size()) ||
      m.left >= static_cast<int>(t.rows[static_cast<size_t>(m.top)].cells.size()) ||
      m.right >= static_cast<int>(t.rows[static_cast<size_t>(m.bottom)].cells.size()))
    throw std::out_of_range("合并区域超出了表格的行或单元格");
}

// Each property of a new part (or style) checked as if it were set: a
// table's with its rows, cells and merged areas.
template <class Part>
void checkAll(const Part& part) {
  // Tries every enum value from 0 to kLastProp and lets the visitors skip what the part lacks. A
  // line's symbology is therefore not looked at, while a barcode's must be a known one. Prop has
  // to stay without gaps for this loop and for kPropNames.
  for (int i = 0; i <= static_cast<int>(kLastProp); ++i) {
    const Prop p = static_cast<Prop>(i);
    auto f = [&](auto& m) { check(p, Value(m)); };
    auto& writable = const_cast<Part&>(part);  // only read
    if constexpr (std::is_same_v<Part, TemplateElement>) std::visit([&](auto& e) { elementMember(e, p, f); }, writable);
    else if constexpr (std::is_same_v<Part, TemplateCell>) cellMember(writable, p, f);
    else if constexpr (std::is_same_v<Part, Style>) styleMember(writable, p, f);
    else rowMember(writable, p, f);
  }
  if constexpr (std::is_same_v<Part, TemplateElement>)
    if (const auto* table = std::get_if<TemplateTable>(&part)) {
      // A table's rows go through this same function, and each row in turn checks its cells.
      for (const TemplateRow& r : table->rows) checkAll(r);
      for (const Merge& m : table->merges) checkMerge(*table, m);
    }
  if constexpr (std::is_same_v<Part, TemplateRow>)
    for (const TemplateCell& c : part.cells) checkAll(c);
}

}  // namespace

TemplateEditor::TemplateEditor(Template t) : template_(std::move(t)) {}

// The undo and redo states belong to the previous template, so they go with it. The clipboard is
// kept, so elements copied from one template can be pasted into the next. version_ and
// savedVersion_ become equal under a number not used before.
void TemplateEditor::reset(Template t) {
  template_ = std::move(t);
  selection_.clear();
  undo_.clear();
  redo_.clear();
  version_ = savedVersion_ = ++lastVersion_;
  notify(Change::Content);
}

// Switching history off also drops the steps already kept; edits made meanwhile still get versions
// and notifications.
void TemplateEditor::keepHistory(bool keep) {
  keepHistory_ = keep;
  if (!keep) undo_.clear(), redo_.clear();
}

// Runs the listeners at once and in the order of the list. A selection made inside an edit is
// announced while the edit is still open, before the Content notice that end sends.
void TemplateEditor::notify(Change change) {
  for (const Listener& l : listeners_) l(change);
}

// Calls nest, and only the outermost one takes the snapshot and clears changed_. Several commands
// between one begin and its end therefore make a single undo step and a single Content notice.
void TemplateEditor::begin() {
  if (depth_++ > 0) return;
  changed_ = false;
  // Copied, not moved: commands take references and pointers into template_ before they call edit,
  // and these must still be good while the change runs.
  if (keepHistory_) open_ = State{template_, selection_, version_};
}

// An end without a begin is ignored. When nothing set changed_, no undo step, version or notice
// results, so a command that changes the template has to set the flag itself.
void TemplateEditor::end() {
  if (depth_ == 0 || --depth_ > 0) return;
  if (!changed_) return;
  if (keepHistory_) {
    undo_.push_back(std::move(open_));
    // A new change makes the undone states unreachable: they followed from content that is no
    // longer there.
    redo_.clear();
  }
  version_ = ++lastVersion_;
  notify(Change::Content);
}

// Every command checks all it needs before it changes anything, so a command
// that throws leaves the template as it was.
template <class F>
void TemplateEditor::edit(F&& change) {
  begin();
  try {
    change();
  } catch (...) {
    // Closes the step before passing the exception on. Otherwise depth_ would stay above zero,
    // undo and redo would keep refusing, and later edits would count as nested in this one.
    end();
    throw;
  }
  end();
}

bool TemplateEditor::undo() { return travel(undo_, redo_); }
bool TemplateEditor::redo() { return travel(redo_, undo_); }

// The last state of `from` becomes the template's; the template's goes onto `to`.
bool TemplateEditor::travel(std::vector<State>& from, std::vector<State>& to) {
  // Refused while an edit is open, since the running change holds references into the template
  // that would be replaced.
  if (from.empty() || depth_ > 0) return false;
  to.push_back(State{std::move(template_), std::move(selection_), version_});
  State& s = from.back();
  template_ = std::move(s.content);
  selection_ = std::move(s.selection);
  // The version returns with its content, while lastVersion_ only counts up. From version 5, an
  // edit gives 6, undo brings back 5, and another edit gives 7, so 6 is not given to different
  // content.
  version_ = s.version;
  from.pop_back();
  notify(Change::Content);
  return true;
}

// Makes no undo step of its own; the selection is kept only in the snapshot of the next edit, so
// undo brings back what was selected before that edit. Selecting the same targets again sends no
// notice.
void TemplateEditor::select(std::vector<Target> targets) {
  if (targets == selection_) return;
  selection_ = std::move(targets);
  notify(Change::Selection);
}

// Gives a default Value when the target has no such property, but throws when the target itself
// does not exist.
Value TemplateEditor::get(const Target& target, Prop prop) const {
  Value out;
  // Only reads: the template is not changed.
  member(const_cast<Template&>(template_), target, prop, [&](auto& m) { out = m; });
  return out;
}

// The value that all selected parts agree on, or a default Value as soon as one differs. A part
// that lacks the property yields a default Value too, so it counts as different from one that has
// it.
Value TemplateEditor::shared(Prop prop) const {
  Value out;
  for (size_t i = 0; i < selection_.size(); ++i) {
    Value v = get(selection_[i], prop);
    if (i > 0 && v != out) return {};
    out = std::move(v);
  }
  return out;
}

void TemplateEditor::set(const Target& target, Prop prop, const Value& value) { setOn({target}, prop, value); }

void TemplateEditor::set(Prop prop, const Value& value) { setOn(selection_, prop, value); }

void TemplateEditor::setOn(const std::vector<Target>& targets, Prop prop, const Value& value) {
  // Three checks run before the edit opens: the range of the value, the limits set by each target,
  // and the type of each member. The writing loop then meets no value it cannot convert, and no
  // target is changed when another one refuses.
  check(prop, value);
  for (const Target& t : targets) checkOn(template_, t, prop, value);
  // A value of the wrong type for any target refuses the whole command.
  for (const Target& t : targets)
    member(template_, t, prop, [&](auto& m) {
      if (!fits<std::decay_t<decltype(m)>>(value)) badValue(prop);
    });
  edit([&] {
    for (const Target& t : targets)
      member(template_, t, prop, [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        T v = as<T>(value);
        // Equal values are skipped, so setting what is already there leaves no undo step.
        if (m == v) return;
        m = std::move(v);
        changed_ = true;
      });
  });
}

// Points into the template, or is null for the template, pages, rows and elements that have no
// style.
const Style* TemplateEditor::styleOf(const Target& target) const {
  Parts p = resolve(const_cast<Template&>(template_), target);
  if (target.kind == Target::Kind::Cell) return &p.cell->style;
  if (target.kind != Target::Kind::Element) return nullptr;
  return std::visit(
      [](auto& e) -> const Style* {
        if constexpr (requires { e.style; }) return &e.style;
        else return nullptr;
      },
      *p.element);
}

void TemplateEditor::setStyle(const Target& target, const Style& style) {
  // The constness comes only from styleOf being a const method; template_ itself may be written
  // here.
  Style* s = const_cast<Style*>(styleOf(target));
  if (!s) missing("带样式的元素", target.element);
  checkAll(style);
  if (*s == style) return;
  edit([&] {
    *s = style;
    changed_ = true;
  });
}

Target TemplateEditor::addPage(TemplatePage page) {
  edit([&] {
    template_.pages.push_back(std::move(page));
    changed_ = true;
  });
  return Target::ofPage(static_cast<int>(template_.pages.size()) - 1);
}

void TemplateEditor::removePage(int page) {
  // Called only for its exception, so that a bad page number is refused before the edit opens.
  at(template_.pages, page, "页");
  edit([&] {
    template_.pages.erase(template_.pages.begin() + page);
    changed_ = true;
    // Targets hold page numbers, and those after the removed page have moved, so the selection is
    // emptied. The snapshot taken by begin still has the old one for undo.
    select({});
  });
}

int TemplateEditor::addRow(const Target& table, TemplateRow row, int at) {
  TemplateTable& t = tableAt(template_, table);
  checkAll(row);
  const int n = static_cast<int>(t.rows.size());
  // A negative or too large position means the end. The position actually used is returned.
  const int placed = at < 0 || at > n ? n : at;
  edit([&] {
    t.rows.insert(t.rows.begin() + placed, std::move(row));
    // An area below moves down; one the new row goes into grows.
    for (Merge& m : t.merges) {
      // For a row inserted at 2, an area over rows 2 to 3 moves to 3 to 4, one over 1 to 3 grows
      // to 1 to 4, and one over 0 to 1 stays.
      if (m.top >= placed) ++m.top, ++m.bottom;
      else if (m.bottom >= placed) ++m.bottom;
    }
    changed_ = true;
  });
  return placed;
}

void TemplateEditor::removeRow(const Target& row) {
  resolve(template_, row);
  TemplateTable& t = tableAt(template_, row);
  const int r = row.row;
  edit([&] {
    t.rows.erase(t.rows.begin() + r);
    // Areas on this row alone have to go first, since the loop below would move their bottom above
    // their top. Of the others, with row 1 removed, an area over 1 to 3 becomes 1 to 2 and one
    // over 2 to 3 moves up to 1 to 2.
    std::erase_if(t.merges, [&](const Merge& m) { return m.top == r && m.bottom == r; });
    for (Merge& m : t.merges) {
      if (m.top > r) --m.top, --m.bottom;
      else if (m.bottom >= r) --m.bottom;
    }
    changed_ = true;
    select({});
  });
}

int TemplateEditor::addCell(const Target& row, TemplateCell cell) {
  // Only the row indexes are taken from the target, so a cell target works as well and adds to
  // that cell's row.
  TemplateRow& r = *resolve(template_, Target::ofRow(row.page, row.element, row.row)).row;
  checkAll(cell);
  edit([&] {
    r.cells.push_back(std::move(cell));
    changed_ = true;
  });
  return static_cast<int>(r.cells.size()) - 1;
}

Target TemplateEditor::addElement(int page, TemplateElement element) {
  TemplatePage& p = at(template_.pages, page, "页");
  checkAll(element);
  Target added;
  edit([&] {
    p.elements.push_back(std::move(element));
    changed_ = true;
    added = Target::ofElement(page, static_cast<int>(p.elements.size()) - 1);
    // Selected after it is in the list, so that a listener told of the selection can resolve the
    // new target.
    select({added});
  });
  return added;
}

int TemplateEditor::addColumn(const Target& table, int at, const std::string& caption, int kind,
                              const std::string& field, double width) {
  TemplateTable& t = tableAt(template_, table);
  check(Prop::Kind, kind);
  check(Prop::Width, width);
  int placed = at;
  edit([&] {
    // A table without rows first gets a header and a detail row, so that the caption and the field
    // both have a place.
    if (t.rows.empty()) {
      t.rows.resize(2);
      t.rows[0].kind = kHeaderRow;
      t.rows[1].kind = kDetailRow;
    }
    std::vector<int> kinds = resolvedRowKinds(t);
    size_t widest = 0;
    for (const TemplateRow& r : t.rows) widest = std::max(widest, r.cells.size());
    // Rows may differ in length, so the position is limited by the longest one; a negative or
    // larger one means after its last cell.
    size_t column = at < 0 || static_cast<size_t>(at) > widest ? widest : static_cast<size_t>(at);
    placed = static_cast<int>(column);
    for (size_t ri = 0; ri < t.rows.size(); ++ri) {
      std::vector<TemplateCell>& cells = t.rows[ri].cells;
      TemplateCell c;
      // The style comes from the cell to the left, or from the first cell when inserting at 0. In
      // a row of 2 cells, column 3 is cut to 2: the style is that of cell 1 and the new cell goes
      // to the end.
      c.style = cells.empty() ? defaultCellStyle() : cells[std::min(column, cells.size()) - (column > 0 ? 1 : 0)].style;
      c.width = width;
      // Rows of other kinds get a cell with no text, so the column still passes through them.
      if (kinds[ri] == kHeaderRow) {
        c.text = caption;
      } else if (kinds[ri] == kDetailRow) {
        c.text = field;
        c.kind = kind;
      }
      cells.insert(cells.begin() + static_cast<long>(std::min(column, cells.size())), std::move(c));
    }
    shiftMerges(t, placed, 1);
    changed_ = true;
  });
  return placed;
}

void TemplateEditor::removeColumn(const Target& table, int column) {
  TemplateTable& t = tableAt(template_, table);
  if (column < 0) missing("列", column);
  edit([&] {
    for (TemplateRow& r : t.rows) {
      // Rows too short to have the column are left as they are. If no row has it, changed_ stays
      // false and no undo step is made.
      if (static_cast<size_t>(column) >= r.cells.size()) continue;
      r.cells.erase(r.cells.begin() + column);
      changed_ = true;
    }
    shiftMerges(t, column, -1);
  });
}

void TemplateEditor::setColumnWidth(const Target& table, int column, double width) {
  TemplateTable& t = tableAt(template_, table);
  check(Prop::Width, width);
  edit([&] {
    for (TemplateRow& r : t.rows) {
      // A column that a row does not have, or a negative one, is passed over without an error,
      // unlike in removeColumn.
      if (column < 0 || static_cast<size_t>(column) >= r.cells.size() || r.cells[static_cast<size_t>(column)].width == width)
        continue;
      r.cells[static_cast<size_t>(column)].width = width;
      changed_ = true;
    }
  });
}

void TemplateEditor::merge(const Target& table, const Merge& m) {
  TemplateTable& t = tableAt(template_, table);
  checkMerge(t, m);
  edit([&] {
    t.merges.push_back(m);
    changed_ = true;
  });
}

void TemplateEditor::split(const Target& cell) {
  resolve(template_, cell);
  TemplateTable& t = tableAt(template_, cell);
  edit([&] {
    auto holds = [&](const Merge& m) {
      return cell.row >= m.top && cell.row <= m.bottom && cell.cell >= m.left && cell.cell <= m.right;
    };
    auto end = std::remove_if(t.merges.begin(), t.merges.end(), holds);
    // Has to be asked before the erase, which makes `end` invalid. A cell in no merged area so
    // leaves no undo step.
    if (end != t.merges.end()) changed_ = true;
    t.merges.erase(end, t.merges.end());
  });
}

bool TemplateEditor::expandColumn(const std::string& cellText, const std::vector<std::string>& items, bool header,
                                  bool detail, bool footer) {
  for (TemplatePage& p : template_.pages) {
    for (TemplateElement& e : p.elements) {
      auto* table = std::get_if<TemplateTable>(&e);
      if (!table) continue;
      // The column of the cell with that text, by its left edge.
      double x0 = -1;
      for (const TemplateRow& r : table->rows) {
        double x = 0;
        for (const TemplateCell& c : r.cells) {
          if (c.text == cellText && x0 < 0) x0 = x;
          x += c.width;
        }
      }
      if (x0 < 0) continue;
      edit([&] {
        if (expandAt(*table, x0, items, header, detail, footer)) changed_ = true;
      });
      // True says that the text was found, not that anything changed: with no items the table
      // stays as it was and no undo step is made.
      return true;
    }
  }
  return false;
}

void TemplateEditor::moveBy(double dx, double dy) {
  // Resolves the whole selection first, so a target that no longer exists throws before any
  // element has moved.
  for (const Target& s : selection_) resolve(template_, s);
  edit([&] {
    for (const Target& s : selection_) {
      if (s.kind != Target::Kind::Element) continue;
      TemplateElement& e = *resolve(template_, s).element;
      Box b{};
      // Elements without a box stay where they are, and a move by zero leaves no undo step.
      if (!boxOf(e, b) || (dx == 0 && dy == 0)) continue;
      moveTo(e, b.x + dx, b.y + dy);
      changed_ = true;
    }
  });
}

namespace {

// An element with the box it had at the start, so positions are worked out from the original
// layout while the elements move. The pointer holds as long as no element is added or removed.
struct Placed {
  TemplateElement* element;
  Box box;
};

std::vector<Placed> boxes(Template& t, const std::vector<Target>& selection) {
  std::vector<Placed> out;
  for (const Target& s : selection) {
    if (s.kind != Target::Kind::Element) continue;
    TemplateElement* e = resolve(t, s).element;
    Box b{};
    if (boxOf(*e, b)) out.push_back({e, b});
  }
  return out;
}

}  // namespace

void TemplateEditor::align(Align how) {
  std::vector<Placed> placed = boxes(template_, selection_);
  if (placed.size() < 2) return;
  // The first selected element with a box stays put and the others line up with it. For Centre, a
  // reference at x 10 and 100 wide puts a box 40 wide at 10 + (100 - 40) / 2 = 40.
  const Box ref = placed.front().box;
  edit([&] {
    for (Placed& p : placed) {
      Box b = p.box;
      switch (how) {
        case Align::Left: b.x = ref.x; break;
        case Align::Centre: b.x = ref.x + (ref.width - b.width) / 2; break;
        case Align::Right: b.x = ref.x + ref.width - b.width; break;
        case Align::Top: b.y = ref.y; break;
        case Align::Middle: b.y = ref.y + (ref.height - b.height) / 2; break;
        case Align::Bottom: b.y = ref.y + ref.height - b.height; break;
      }
      if (b.x == p.box.x && b.y == p.box.y) continue;
      moveTo(*p.element, b.x, b.y);
      changed_ = true;
    }
  });
}

void TemplateEditor::distribute(bool horizontally) {
  std::vector<Placed> placed = boxes(template_, selection_);
  // With fewer than three boxes there is none in the middle to move, as the first and last keep
  // their places.
  if (placed.size() < 3) return;
  auto start = [&](const Box& b) { return horizontally ? b.x : b.y; };
  auto size = [&](const Box& b) { return horizontally ? b.width : b.height; };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const Placed& a, const Placed& b) { return start(a.box) < start(b.box); });
  double sizes = 0;
  for (const Placed& p : placed) sizes += size(p.box);
  const Box& last = placed.back().box;
  // Equal gaps between the edges, not between the starts. Boxes 10, 20 and 10 wide at 0, 15 and 70
  // span 80 and fill 40, so the gap is 40 / 2 = 20 and they land at 0, 30 and 70. The gap is
  // negative when the boxes are larger than their span; they then overlap evenly.
  double gap = (start(last) + size(last) - start(placed.front().box) - sizes) / static_cast<double>(placed.size() - 1);
  edit([&] {
    double at = start(placed.front().box);
    for (Placed& p : placed) {
      Box b = p.box;
      (horizontally ? b.x : b.y) = at;
      at += size(b) + gap;
      if (b.x == p.box.x && b.y == p.box.y) continue;
      moveTo(*p.element, b.x, b.y);
      changed_ = true;
    }
  });
}

void TemplateEditor::copy() {
  std::vector<TemplateElement> copied;
  for (const Target& s : selection_)
    if (s.kind == Target::Kind::Element) copied.push_back(*resolve(template_, s).element);
  // With no element selected the clipboard keeps its earlier content. Copies are held by value, in
  // the order of the selection, so later edits do not alter them.
  if (!copied.empty()) clipboard_ = std::move(copied);
}

void TemplateEditor::cut() {
  // Copying comes first because remove empties the selection. Only the removal makes an undo step.
  copy();
  remove();
}

void TemplateEditor::paste(int page, double dx, double dy) {
  TemplatePage& p = at(template_.pages, page, "页");
  if (clipboard_.empty()) return;
  edit([&] {
    std::vector<Target> pasted;
    // Each element is copied out by value, so the clipboard can be pasted again. The shift is
    // applied to that copy only, so a second paste with the same dx and dy lands on the same spot.
    for (TemplateElement e : clipboard_) {
      Box b{};
      if (boxOf(e, b)) moveTo(e, b.x + dx, b.y + dy);
      p.elements.push_back(std::move(e));
      pasted.push_back(Target::ofElement(page, static_cast<int>(p.elements.size()) - 1));
    }
    changed_ = true;
    select(std::move(pasted));
  });
}

void TemplateEditor::remove() {
  std::map<int, std::vector<int>> doomed;  // by page, the elements
  for (const Target& s : selection_) {
    if (s.kind != Target::Kind::Element) continue;
    // Checks every target before the first one is removed; the erasing below relies on these
    // indexes.
    resolve(template_, s);
    doomed[s.page].push_back(s.element);
  }
  if (doomed.empty()) return;
  edit([&] {
    for (auto& [page, elements] : doomed) {
      std::sort(elements.begin(), elements.end());
      // An element selected twice must be erased once: a second erase at the same index would take
      // its neighbour.
      elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
      auto& list = template_.pages[static_cast<size_t>(page)].elements;
      // Goes from the highest index down, as each erase moves the later elements. For 1 and 3,
      // taking 3 first leaves 1 in place; the other way round, index 3 would mean the element that
      // was at 4.
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) list.erase(list.begin() + *it);
    }
    changed_ = true;
    select({});
  });
}

}  // namespace tulka::engine
