// The template model: pages of free texts, drawn elements and tables, built
// through the Facade's template members or read from a template file, and
// written back as that file (JSON, versioned; engine/README.md describes
// every member, kind and code for page authors). Geometry is in millimetres,
// font sizes in points, colours red-green-blue with red in the low byte
// (-1: none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model/StyleRules.h"

namespace tulka::engine {

// What a cell or a free text shows.
enum FieldKind : int {
  kFixedText = 0,    // the text itself
  kMasterField = 1,  // the master table's field of that name (a picture for a binary field)
  kDetailField = 2,  // the detail table's field of that name, row by row
  kPageNumber = 3,
  kPageCount = 4,
  kPageCaption = 5,  // "第 %d 页 / 共 %d 页"
  kPrintDate = 6,
  kPrintDateTime = 7,
  kSum = 8,          // of a detail field over the band's rows
  kCount = 9,        // of the band's detail rows
  kRowNumber = 10,   // of the detail row in its section, from 1
  kAverage = 11,
  kMaximum = 12,
  kMinimum = 13,
  kReportName = 14,
  kRunningSum = 15,  // of a detail field over the table's rows so far in the section
  kCarriedIn = 16,   // the running sum at the foot of the previous page (承前页)
  kCarriedOut = 17,  // the running sum at the foot of this page (过次页)
  kExpression = 18,  // the text is an expression over the row's fields (a one-off calculated field)
};
constexpr int kLastFieldKind = kExpression;

// The part of a table a row belongs to (SetTemplateTableCellKind).
enum RowKind : int {
  kAutoRow = 0,       // detail when it has a detail field, else header before the detail rows, else report footer
  kTitleRow = 1,      // once, before the header
  kHeaderRow = 2,     // the column header, repeated at the top of every page
  kDetailRow = 3,     // once per detail row
  kGroupFooter = 4,   // after each group of its level (without groups: once after the rows)
  kReportFooter = 5,  // once after the last detail row: the totals
  kPageFooterRow = 6, // at the foot of the table on every page: the page's subtotals
  kGroupHeader = 7,   // before each group of its level (without groups: once before the rows)
};
constexpr int kLastRowKind = kGroupHeader;

// Field formats (SetTemplateTextFieldFormat and a cell's "format"):
// 0 as it is; 10+N a number with N decimals; 20+N with thousands separators;
// 30+N currency "¥" with separators; 40+N percent (the value times 100);
// 50 date "yyyy-mm-dd"; 51 date and time; 52 time; 53 "yyyy年m月d日". N is 0 to 6.
bool validFormat(int code);
std::string formatValue(std::string_view value, int code);
// `v` in fixed notation with `decimals` decimals ("%.*f"), never cut short.
std::string fixedDigits(double v, int decimals);

struct Border {
  bool visible = false;
  int kind = 0;       // line kinds of the printing service: 0 solid ... 5 none
  int width = 1;      // in pixels at 96 dpi
  int32_t color = 0;  // black
  bool operator==(const Border&) const = default;
};

struct Style {
  std::string font = "宋体";
  double fontSize = 10;  // points
  bool bold = false, italic = false, underline = false;
  int32_t color = 0;
  int32_t backColor = -1;
  int hAlign = 0, vAlign = 1;  // 0 left/top, 1 centre/middle, 2 right/bottom
  int format = 0;
  Border left, top, right, bottom;
  bool operator==(const Style&) const = default;
};

struct TemplateCell {
  std::string text;  // the fixed text, or the field's name
  int kind = kFixedText;
  double width = 20;
  Style style;
  std::vector<StyleRule> rules = {};
  bool operator==(const TemplateCell&) const = default;
};

struct TemplateRow {
  int kind = kAutoRow;
  int level = 0;  // a group header's or footer's level, 0 the outermost
  double height = 0;  // the least height; 0: as the content needs
  std::vector<TemplateCell> cells;
  bool operator==(const TemplateRow&) const = default;
};

struct Merge {
  int top = 0, left = 0, bottom = 0, right = 0;  // rows and cells, inclusive
  bool operator==(const Merge&) const = default;
};

// A level of grouping: consecutive detail rows with the same value of
// `field` make a group.
struct GroupLevel {
  std::string field;
  bool newPage = false;       // each group starts on a new page
  bool keepTogether = false;  // a group that fits on a page is not split
  bool operator==(const GroupLevel&) const = default;
};

struct TemplateTable {
  std::string dataTable;  // the detail table's name; empty: the first that has the table's detail fields
  std::string groupBy;    // the detail field whose changes end a group: one level, as older files have it
  std::vector<GroupLevel> groups;  // the levels, outermost first; a table has these or groupBy
  std::vector<TemplateRow> rows;
  std::vector<Merge> merges;
  bool operator==(const TemplateTable&) const = default;
};

// Where a free text prints on a banded page.
enum class Band { Auto, Header, Footer, Page, PageHeader, PageFooter };

struct TemplateText {
  double x = 0, y = 0, width = 40, height = 8;
  bool wrap = false;
  int kind = kFixedText;
  std::string field;  // the fixed text or the field's name
  Band band = Band::Auto;
  Style style;
  std::vector<StyleRule> rules;
  bool operator==(const TemplateText&) const = default;
};

// The drawn elements of the designer's toolbox, placed as free texts are.
enum class ShapeKind { Line, Rectangle, Picture, Barcode };

struct TemplateShape {
  ShapeKind type = ShapeKind::Rectangle;
  double x = 0, y = 0, width = 40, height = 8;  // a line runs from (x, y) to (x + width, y + height)
  Band band = Band::Auto;
  Border line{true, 0, 1, 0};  // a line's pen, a rectangle's frame
  int32_t fill = -1;           // a rectangle's inside
  // A picture's or a barcode's content: kind 0 with the Base64 of the picture
  // or the barcode's text in `field`, or a field kind and the field's name.
  int kind = kFixedText;
  std::string field;
  int fit = 2;                       // a picture: 0 stretched, 1 its own size centred, 2 fitted
  std::string symbology = "code128"; // a barcode's (see barcodeSymbologies)
  bool showText = true;              // a linear barcode's text under its bars
  int32_t color = 0;                 // a barcode's bars
  bool operator==(const TemplateShape&) const = default;
};

using TemplateElement = std::variant<TemplateTable, TemplateText, TemplateShape>;

// The barcode kinds a template may name: "code128", "ean13", "qr", ...
const std::vector<std::string>& barcodeSymbologies();

struct TemplatePage {
  // A custom page prints once per section as it stands: its tables are not
  // continued on further pages.
  bool custom = false;
  bool headerVisible = true, footerVisible = true;
  double headerHeight = 0, footerHeight = 0;
  // Bands at the top and the foot of every sheet: the rows keep out of them.
  bool pageHeaderVisible = true, pageFooterVisible = true;
  double pageHeaderHeight = 0, pageFooterHeight = 0;
  std::vector<TemplateElement> elements;
  bool operator==(const TemplatePage&) const = default;
};

// A text or a picture drawn on every sheet, under or over what it holds.
struct Watermark {
  std::string text;
  std::string picture;  // Base64; centred at its own size
  bool over = false;
  std::string font = "黑体";
  double fontSize = 60;
  bool bold = false;
  int32_t color = 0x808080;
  double angle = 45;     // degrees, counterclockwise
  double opacity = 0.3;  // 0 to 1
  bool operator==(const Watermark&) const = default;
};

// N-up labels: each section prints on a label of width x height, the labels
// filling the sheet row by row from its margins; `start` (from 1) is the
// first label used on the first sheet.
struct LabelSheet {
  int columns = 0, rows = 0;  // 0: no labels
  double width = 0, height = 0, gapX = 0, gapY = 0;
  int start = 1;
  bool operator==(const LabelSheet&) const = default;
};

// A field of the template computed from each row's fields.
struct CalculatedField {
  std::string name, expression;
  bool operator==(const CalculatedField&) const = default;
};

struct Template {
  static constexpr int kVersion = 1;
  std::string name;
  // A paper height of 0 is a roll: every page is as long as its content.
  double paperWidth = 210, paperHeight = 297;  // portrait
  bool landscape = false;
  double marginLeft = 15, marginTop = 15, marginRight = 15, marginBottom = 15;
  std::vector<TemplatePage> pages;
  std::vector<CalculatedField> calculated;  // usable as detail fields by name
  Watermark watermark;  // none without text or picture
  LabelSheet labels;
  bool roll() const { return paperHeight == 0; }
  // What a file read and written again must equal.
  bool operator==(const Template&) const = default;
};

// Why the label grid does not fit the template's paper ("" when it does).
std::string labelGridFault(const Template& t);

// A table cell's style before any is set: all four lines visible.
Style defaultCellStyle();

// The kind of each row of the table, kAutoRow resolved: a row with a detail
// field or a row number is a detail row, else a header before the first
// detail row and a report footer after it.
std::vector<int> resolvedRowKinds(const TemplateTable& table);

// The band a free text prints in: its own, or by its place on the page (in
// the page header's height: the page header; in the report header's height
// below it: the header; in the page footer's height above the page's bottom:
// the page footer; in the report footer's height above that: the footer;
// else on every page).
Band bandOf(const TemplateText& text, const TemplatePage& page, double contentHeight);
Band bandOf(Band band, double y, const TemplatePage& page, double contentHeight);

// The template file's text, and back. readTemplate throws JsonError (line and
// column) for a text that does not parse or holds what a template cannot.
std::string writeTemplate(const Template& t);
Template readTemplate(const std::string& text);
struct JsonValue;
Template readTemplate(const JsonValue& parsed);

// "#RRGGBB", "#AARRGGBB" (alpha 00: none), "#RGB", a colour name (black,
// white, red, green, blue, yellow, gray, silver, navy, maroon, purple, teal,
// olive, orange, transparent), or a decimal number as the printing service
// takes it. An empty text is none (-1). Throws std::invalid_argument.
int32_t parseColor(const std::string& text);
std::string colorText(int32_t color);

}  // namespace tulka::engine
