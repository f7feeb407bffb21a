/*
 * Exercises the editor's public commands on one small document and checks the outcome mostly
 * through content() and through the text writeTemplate gives. That text serves as the yardstick:
 * equal text before and after means a refused command left no trace or that undo went all the way
 * back. Each test gets a fresh editor from the fixture, then runs its commands in sequence, so
 * later expectations build on the positions, indices and history steps left by earlier ones.
 * Adding a command in the middle of a test usually means recounting the undo calls after it.
 */
#include "engine/model/TemplateEditor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tulka::engine;

namespace {

// A hand-written file: a title, a table of a header and a detail row with a
// merged title row above them.
const char* const kFile = R"({
  "format": "tulka-report-template",
  "version": 1,
  "name": "发货单",
  "pages": [{
    "reportHeader": {"visible": true, "height": 20},
    "elements": [
      {"type": "text", "x": 0, "y": 0, "width": 180, "height": 10, "kind": 14, "field": ""},
      {"type": "table", "rows": [
        {"kind": 1, "cells": [{"text": "货品", "width": 60}, {"text": "", "width": 30}]},
        {"kind": 2, "cells": [{"text": "品名", "width": 60}, {"text": "金额", "width": 30}]},
        {"kind": 3, "cells": [{"text": "品名", "kind": 2, "width": 60}, {"text": "金额", "kind": 2, "width": 30}]}],
       "merges": [[0, 0, 0, 1]]}
    ]
  }]
})";

// Only place, kind and field are set, so size and style stay at the defaults. Tests rely on those:
// the distribute arithmetic needs a width of 40 and the shared font size is expected to be 10.
TemplateText field(double x, double y, const std::string& name) {
  TemplateText t;
  t.x = x, t.y = y;
  t.kind = kDetailField;
  t.field = name;
  return t;
}

// Looks only at the first page. std::get throws std::bad_variant_access when the element is not a
// text, so a wrong index onto the table fails the test, but an index past the end is not checked.
const TemplateText& textAt(const Template& t, int element) {
  return std::get<TemplateText>(t.pages[0].elements[static_cast<size_t>(element)]);
}

// Title and table sit at indices 0 and 1 as in kFile. New elements go to the end, so these two
// targets stay right while tests add fields, and the first added element is index 2.
struct EditorTest : ::testing::Test {
  TemplateEditor editor{readTemplate(kFile)};
  const Target title = Target::ofElement(0, 0), table = Target::ofElement(0, 1);
};

}  // namespace

TEST_F(EditorTest, AddedFieldIsSavedWhereDroppedAndUndoRestoresTheFile) {
  const std::string before = writeTemplate(editor.content());
  // Two steps are made here, the added field and its bold flag; the second needs no target because
  // adding selects the new element.
  Target added = editor.addElement(0, field(31.3, 12.7, "客户"));
  editor.set(Prop::Bold, true);  // on the selection: the new field
  EXPECT_TRUE(editor.dirty());

  // Checked on a reread copy rather than on the editor's own content, so the position must survive
  // both writer and reader, within half a millimetre.
  Template saved = readTemplate(writeTemplate(editor.content()));
  const TemplateText& t = textAt(saved, added.element);
  EXPECT_NEAR(t.x, 31.3, 0.5);
  EXPECT_NEAR(t.y, 12.7, 0.5);
  EXPECT_EQ(t.field, "客户");
  EXPECT_TRUE(t.style.bold);

  const std::string after = writeTemplate(editor.content());
  EXPECT_TRUE(editor.undo());
  EXPECT_TRUE(editor.undo());
  // The third undo finds nothing left and reports false instead of failing.
  EXPECT_FALSE(editor.undo());
  EXPECT_EQ(writeTemplate(editor.content()), before);
  EXPECT_FALSE(editor.dirty());
  EXPECT_TRUE(editor.redo());
  EXPECT_TRUE(editor.redo());
  EXPECT_EQ(writeTemplate(editor.content()), after);
  // A step carries the selection along with the content, so redoing brings back the selected new
  // field too.
  EXPECT_EQ(editor.selection(), std::vector<Target>{added});
}

TEST_F(EditorTest, ADragIsOneStepAndANewCommandDropsTheRedoneSteps) {
  editor.select({title});
  editor.begin();
  // Ten moves of 0.5 and 1 add up to x = 5 and y = 10; together with the width they lie between
  // begin() and end(), so a single undo takes x back to 0.
  for (int i = 0; i < 10; ++i) editor.moveBy(0.5, 1);
  editor.set(title, Prop::Width, 100.0);
  editor.end();
  EXPECT_EQ(textAt(editor.content(), 0).x, 5);
  EXPECT_EQ(textAt(editor.content(), 0).width, 100);
  EXPECT_TRUE(editor.undo());
  EXPECT_FALSE(editor.canUndo());
  EXPECT_EQ(textAt(editor.content(), 0).x, 0);

  // Redo followed by undo leaves one step waiting to be redone, which the new height must then
  // discard.
  editor.redo();
  editor.undo();
  editor.set(title, Prop::Height, 12.0);
  EXPECT_FALSE(editor.canRedo());
  // Setting what is there already, or a step that changed nothing, is no step.
  editor.set(title, Prop::Height, 12);
  editor.begin();
  editor.end();
  // One undo is enough: the integer 12 equals the height of 12.0 already there and the empty
  // begin/end pair recorded nothing, so only the first height change is in the history.
  editor.undo();
  EXPECT_FALSE(editor.canUndo());
}

TEST_F(EditorTest, DirtyFollowsTheSavedStateAndViewsAreTold) {
  int contentChanges = 0, selectionChanges = 0;
  // One listener receives both sorts of change and counts them apart.
  editor.listen([&](TemplateEditor::Change c) { ++(c == TemplateEditor::Change::Content ? contentChanges : selectionChanges); });
  EXPECT_FALSE(editor.dirty());
  editor.set(Target::ofPage(0), Prop::HeaderHeight, 30.0);
  editor.markSaved();
  EXPECT_FALSE(editor.dirty());
  // Undoing past the saved state also counts as unsaved, since the content no longer matches what
  // was saved.
  editor.undo();
  EXPECT_TRUE(editor.dirty());
  editor.redo();
  EXPECT_FALSE(editor.dirty());
  editor.select({title});
  // Three content changes are the set, the undo and the redo; markSaved() tells nobody. The counts
  // are checked before the next command, which would raise them.
  EXPECT_EQ(contentChanges, 3);
  EXPECT_EQ(selectionChanges, 1);

  // A script's editor keeps no steps but knows it has changes.
  editor.keepHistory(false);
  editor.set(title, Prop::Text, "标题");
  EXPECT_TRUE(editor.dirty());
  // Turning history off also drops the header height step kept so far, so nothing can be undone
  // although the editor is dirty.
  EXPECT_FALSE(editor.undo());
  EXPECT_EQ(textAt(editor.content(), 0).field, "标题");
}

TEST_F(EditorTest, SeveralSelectedShowWhatTheyShare) {
  editor.addElement(0, field(0, 30, "甲"));
  editor.addElement(0, field(50, 30, "乙"));
  editor.select({Target::ofElement(0, 2), Target::ofElement(0, 3)});
  // Only the second field becomes bold, so the two differ in Bold but still agree in size and Y.
  editor.set(Target::ofElement(0, 3), Prop::Bold, true);
  EXPECT_EQ(editor.shared(Prop::FontSize), Value(10.0));
  // An empty Value stands for differing values; after Bold is set on the selection both agree and
  // the flag comes back.
  EXPECT_EQ(editor.shared(Prop::Bold), Value());
  EXPECT_EQ(editor.shared(Prop::Y), Value(30.0));
  editor.set(Prop::Bold, true);
  EXPECT_EQ(editor.shared(Prop::Bold), Value(true));
  // A cell and a text share the properties both have.
  editor.select({Target::ofElement(0, 2), Target::ofCell(0, 1, 2, 0)});
  EXPECT_EQ(editor.shared(Prop::Kind), Value(int{kDetailField}));
  // The cell has no X, and one target without the property is enough to leave no shared value.
  EXPECT_EQ(editor.shared(Prop::X), Value());
  // A cell answers for the row it is in, so row properties can be read with a cell selected.
  EXPECT_EQ(editor.get(Target::ofCell(0, 1, 2, 0), Prop::RowKind), Value(int{kDetailRow}));
  // A table has no font.
  EXPECT_EQ(editor.get(table, Prop::FontSize), Value());
}

TEST_F(EditorTest, RefusedCommandsChangeNothing) {
  const std::string before = writeTemplate(editor.content());
  struct Case {
    Target target;
    Prop prop;
    Value value;
  };
  // Each entry breaks one rule: a code outside its range, a negative, non-finite or too small
  // length, a value of the wrong type (the text "12" is not converted to a number), or a colour
  // one above 0xFFFFFF.
  const Case refused[] = {
      {title, Prop::Kind, 99},
      {title, Prop::Format, 17},
      {title, Prop::HAlign, 3},
      {title, Prop::Width, -1.0},
      {title, Prop::X, std::nan("")},
      {title, Prop::Height, HUGE_VAL},
      {title, Prop::FontSize, 0.5},
      {title, Prop::X, std::string("12")},
      {title, Prop::Text, 12},
      {title, Prop::LineTop, Border{true, 7, 1, 0}},
      {Target::ofTemplate(), Prop::PaperWidth, 5.0},
      {Target::ofCell(0, 1, 0, 0), Prop::Color, 0x1000000},
  };
  for (const Case& c : refused) EXPECT_THROW(editor.set(c.target, c.prop, c.value), std::invalid_argument);
  // A missing target is a different error from a bad value: the page has elements 0 and 1 only.
  EXPECT_THROW(editor.set(Target::ofElement(0, 5), Prop::X, 1.0), std::out_of_range);
  EXPECT_THROW(editor.set(Target::ofCell(0, 0, 0, 0), Prop::Text, "x"), std::out_of_range);  // a text, no table
  // The area is top, left, bottom, right. The table has columns 0 and 1, so a right edge of 2 lies
  // outside it.
  EXPECT_THROW(editor.merge(table, {1, 0, 2, 2}), std::out_of_range);
  TemplateText badText = field(0, 0, "甲");
  // A whole element is checked on the way in as strictly as a single property, including its style
  // and, below, its cells and merged areas.
  badText.style.hAlign = 5;
  EXPECT_THROW(editor.addElement(0, badText), std::invalid_argument);
  TemplateTable badTable;
  badTable.rows.resize(1);
  badTable.rows[0].cells.resize(1);
  badTable.rows[0].cells[0].width = -3;
  EXPECT_THROW(editor.addElement(0, badTable), std::invalid_argument);
  // The width is made valid first, so that the merged area reaching column 1 of a one-cell row is
  // the only thing left to refuse.
  badTable.rows[0].cells[0].width = 3;
  badTable.merges = {{0, 0, 0, 1}};
  EXPECT_THROW(editor.addElement(0, badTable), std::out_of_range);
  EXPECT_EQ(writeTemplate(editor.content()), before);
  EXPECT_FALSE(editor.canUndo());
  EXPECT_FALSE(editor.dirty());
}

TEST_F(EditorTest, TableColumnsFromDataColumns) {
  int column = editor.addColumn(table, 1, "数量", kDetailField, "数量", 25);
  EXPECT_EQ(column, 1);
  // Bound once and read again after each later command. Adding an element further down may move
  // the vector's elements, so the second table is fetched afresh there and t is not used any more.
  const auto& t = std::get<TemplateTable>(editor.content().pages[0].elements[1]);
  ASSERT_EQ(t.rows[1].cells.size(), 3u);
  // Row 0 is neither header nor detail row, so its new cell stays empty.
  EXPECT_EQ(t.rows[0].cells[1].text, "");
  EXPECT_EQ(t.rows[1].cells[1].text, "数量");
  EXPECT_EQ(t.rows[1].cells[1].kind, kFixedText);
  EXPECT_EQ(t.rows[2].cells[1].text, "数量");
  EXPECT_EQ(t.rows[2].cells[1].kind, kDetailField);
  EXPECT_EQ(t.rows[2].cells[1].width, 25);
  EXPECT_EQ(t.merges[0].right, 2);  // the title's merge spans the new column

  editor.setColumnWidth(table, 1, 40);
  EXPECT_EQ(t.rows[0].cells[1].width, 40);
  EXPECT_EQ(t.rows[2].cells[1].width, 40);
  // Column 2 is not where the merged area starts; naming a cell inside it is enough to remove it.
  editor.split(Target::ofCell(0, 1, 0, 2));
  EXPECT_TRUE(t.merges.empty());
  editor.merge(table, {1, 1, 2, 2});
  // Taking out column 0 shifts the area from columns 1 to 2 to columns 0 to 1.
  editor.removeColumn(table, 0);
  EXPECT_EQ(t.merges[0].left, 0);
  EXPECT_EQ(t.rows[2].cells[0].text, "数量");

  // Rows put in and taken out keep the merged area on its cells.
  TemplateRow footer;
  footer.kind = kReportFooter;
  // A row above moves the whole area from rows 1 to 2 down to 2 to 3; the next one, put at index 3
  // inside it, stretches it to 2 to 4.
  EXPECT_EQ(editor.addRow(table, footer, 0), 0);  // above the merged rows 1 and 2
  EXPECT_EQ(t.merges[0].top, 2);
  EXPECT_EQ(editor.addRow(table, footer, 3), 3);  // between them
  EXPECT_EQ(t.merges[0].bottom, 4);
  editor.removeRow(Target::ofRow(0, 1, 0));
  // With row 0 gone the area covers rows 1 to 3, and removing row 2 from its inside shrinks it to
  // 1 to 2.
  editor.removeRow(Target::ofRow(0, 1, 2));
  EXPECT_EQ(t.merges[0], (Merge{1, 0, 2, 1}));
  EXPECT_EQ(t.rows.size(), 3u);

  // A table without rows gets its header and detail row.
  Target empty = editor.addElement(0, TemplateTable{});
  editor.addColumn(empty, -1, "单价", kDetailField, "单价", 20);
  const auto& e = std::get<TemplateTable>(editor.content().pages[0].elements[2]);
  ASSERT_EQ(e.rows.size(), 2u);
  EXPECT_EQ(resolvedRowKinds(e), (std::vector<int>{kHeaderRow, kDetailRow}));
  EXPECT_EQ(e.rows[1].cells[0].text, "单价");
  // Eleven commands since the start: five on columns and merged areas, four on rows, then the new
  // table and its column.
  for (int i = 0; i < 11; ++i) editor.undo();
  EXPECT_EQ(writeTemplate(editor.content()), writeTemplate(readTemplate(kFile)));
}

TEST_F(EditorTest, AlignDistributeAndTheClipboard) {
  editor.addElement(0, field(10, 30, "甲"));  // 2
  editor.addElement(0, field(20, 50, "乙"));  // 3
  editor.addElement(0, field(100, 40, "丙"));  // 4
  // The table is selected as well but has no box, so aligning and distributing pass over it. The
  // first target, at y = 30, is the one the others follow.
  std::vector<Target> three{Target::ofElement(0, 2), Target::ofElement(0, 3), Target::ofElement(0, 4), table};
  editor.select(three);
  editor.align(Align::Top);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(textAt(editor.content(), i).y, 30);
  editor.set(Target::ofElement(0, 3), Prop::Width, 20.0);
  editor.distribute(true);
  // Boxes 40, 20 and 40 wide from 10 to 140: gaps of 15.
  EXPECT_EQ(textAt(editor.content(), 3).x, 65);
  editor.align(Align::Right);
  // The first box ends at 10 + 40 = 50, so the one 20 wide starts at 30.
  EXPECT_EQ(textAt(editor.content(), 3).x, 30);

  editor.select({Target::ofElement(0, 2), Target::ofElement(0, 4)});
  editor.cut();
  ASSERT_EQ(editor.content().pages[0].elements.size(), 3u);
  // With elements 2 and 4 cut, the one between them slides down to index 2, and the pasted ones
  // follow from index 3.
  EXPECT_EQ(textAt(editor.content(), 2).field, "乙");
  EXPECT_TRUE(editor.selection().empty());
  editor.paste(0, 5, 5);
  ASSERT_EQ(editor.content().pages[0].elements.size(), 5u);
  EXPECT_EQ(textAt(editor.content(), 3).field, "甲");
  EXPECT_EQ(textAt(editor.content(), 3).x, 15);
  EXPECT_EQ(editor.selection().size(), 2u);
  editor.remove();
  editor.undo();
  editor.undo();
  editor.undo();
  // The three undos take back remove, paste and cut in turn, which puts the last field at index 4
  // again.
  EXPECT_EQ(textAt(editor.content(), 4).field, "丙");
}

// Each drawn element has the members it prints with, and only those; every
// value set reads back from the saved file, every refused one changes nothing,
// and the steps undone give back the file as it was.
TEST_F(EditorTest, DrawnElementsPageBandsAndGroupLevelsByTheirMembers) {
  Template t = editor.content();
  for (ShapeKind k : {ShapeKind::Line, ShapeKind::Rectangle, ShapeKind::Picture, ShapeKind::Barcode}) {
    TemplateShape s;
    s.type = k;
    // A fixed picture would be written as image data and checked as such on rereading; a master
    // field needs only a name.
    if (k == ShapeKind::Picture) s.kind = kMasterField, s.field = "标志";
    t.pages[0].elements.push_back(s);
  }
  t.pages[0].elements.push_back(t.pages[0].elements[1]);  // a table of two levels
  std::get<TemplateTable>(t.pages[0].elements.back()).groups = {{"客户"}, {"日期"}};
  // reset() empties the history, so the undo loop at the end stops at this document and not at the
  // one from kFile.
  editor.reset(t);
  const std::string before = writeTemplate(editor.content());
  const Target line = Target::ofElement(0, 2), rect = Target::ofElement(0, 3), picture = Target::ofElement(0, 4),
               barcode = Target::ofElement(0, 5), page = Target::ofPage(0);
  // Levels count from 0: two groups admit level 1 and refuse 2, while the file's table, which has
  // no groups, refuses 1 already.
  const Target oneLevel = Target::ofRow(0, 1, 2), twoLevels = Target::ofRow(0, 6, 2);
  struct Case {
    Target target;
    Prop prop;
    Value value;
    enum { Set, Refused, Absent } outcome;
  };
  const Border dashed{true, 1, 3, 0xFF};
  // The cases run in order on one editor and add up, so a barcode's text is set after its kind has
  // become a master field.
  const Case cases[] = {
      {barcode, Prop::Symbology, std::string("qr"), Case::Set},
      {barcode, Prop::Symbology, std::string("qr2"), Case::Refused},
      {barcode, Prop::ShowText, false, Case::Set},
      {barcode, Prop::Color, 0x0000FF, Case::Set},
      {barcode, Prop::Kind, kMasterField, Case::Set},
      {barcode, Prop::Kind, kPageNumber, Case::Refused},
      {barcode, Prop::Text, std::string("条码"), Case::Set},
      {barcode, Prop::Fit, 1, Case::Absent},
      {barcode, Prop::Pen, dashed, Case::Absent},
      {picture, Prop::Fit, 0, Case::Set},
      {picture, Prop::Fit, 3, Case::Refused},
      {picture, Prop::Text, std::string("照片"), Case::Set},
      {picture, Prop::Symbology, std::string("qr"), Case::Absent},
      {line, Prop::Pen, dashed, Case::Set},
      {line, Prop::Pen, Border{true, 9, 1, 0}, Case::Refused},
      {line, Prop::Fill, 0xEEEEEE, Case::Absent},
      {line, Prop::Text, std::string("x"), Case::Absent},
      {rect, Prop::Pen, dashed, Case::Set},
      {rect, Prop::Fill, 0xEEEEEE, Case::Set},
      {rect, Prop::Fill, 0x1000000, Case::Refused},
      {rect, Prop::X, 12.5, Case::Set},
      {page, Prop::PageHeaderHeight, 12.0, Case::Set},
      {page, Prop::PageHeaderVisible, false, Case::Set},
      {page, Prop::PageFooterHeight, 15.0, Case::Set},
      {page, Prop::PageFooterHeight, -1.0, Case::Refused},
      {page, Prop::PageFooterVisible, false, Case::Set},
      {twoLevels, Prop::RowLevel, 1, Case::Set},
      {twoLevels, Prop::RowLevel, 2, Case::Refused},
      {oneLevel, Prop::RowLevel, 1, Case::Refused},
      {title, Prop::Symbology, std::string("qr"), Case::Absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.prop));
    const std::string was = writeTemplate(editor.content());
    switch (c.outcome) {
      case Case::Set: {
        editor.set(c.target, c.prop, c.value);
        // A second editor built from the written text reads the value, so a member that the writer
        // omits or the reader drops shows up here.
        TemplateEditor reread{readTemplate(writeTemplate(editor.content()))};
        EXPECT_EQ(reread.get(c.target, c.prop), c.value);
        break;
      }
      case Case::Refused:
        EXPECT_THROW(editor.set(c.target, c.prop, c.value), std::invalid_argument);
        EXPECT_EQ(writeTemplate(editor.content()), was);
        break;
      case Case::Absent:
        EXPECT_EQ(editor.get(c.target, c.prop), Value{});
        // Setting an absent property must neither throw nor change the text, unlike a refused
        // value, which throws.
        editor.set(c.target, c.prop, c.value);
        EXPECT_EQ(writeTemplate(editor.content()), was);
        break;
    }
  }
  // Undoes until nothing is left, so the number of accepted cases need not be counted.
  while (editor.undo()) {
  }
  EXPECT_EQ(writeTemplate(editor.content()), before);
}
