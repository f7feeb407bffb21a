// A template page as the designer's canvas shows it: the bands stacked down
// the sheet in the order they print (page header, report header, the tables'
// rows, report footer, then the page footer, which prints at the sheet's foot),
// the box of every free text and table cell in millimetres from the top left
// corner of the area inside the margins, what a point there hits, where a
// dropped field goes, and the boxes drawn with the printer's own operations
// (a ReportDocument page for PageRenderer), so the canvas shows the fonts,
// frames and colours the printer gets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/layout/ReportPages.h"
#include "engine/model/Template.h"
#include "engine/model/TemplateEditor.h"

namespace tulka::engine {

enum class SheetBandKind { PageHeader, ReportHeader, TableRow, ReportFooter, PageFooter };

struct SheetBand {
  SheetBandKind kind = SheetBandKind::ReportHeader;
  double top = 0, height = 0;
  int element = -1, row = -1;  // a table row's table and row
  int rowKind = kAutoRow;      // resolved
  int level = 0;               // a group header's or footer's
  double bottom() const { return top + height; }
};

// A free text or drawn element (row and cell -1) or a table cell.
struct SheetBox {
  size_t element = 0;
  int row = -1, cell = -1;
  double x = 0, y = 0, width = 0, height = 0;
  bool isCell() const { return cell >= 0; }
};

struct Sheet {
  double paperWidth = 210, paperHeight = 297;  // as printed (landscape turned)
  double marginLeft = 15, marginTop = 15;
  double contentWidth = 180, contentHeight = 267;
  std::vector<SheetBand> bands;
  std::vector<SheetBox> boxes;  // in drawing order
  double headerTop = 0;         // where the report header band starts
  double footerTop = 0;         // where the report footer band starts
  double pageFooterTop = 0;     // where the page footer band is drawn

  // The box of a free text, or -1.
  int textBox(size_t element) const;
};

Sheet sheetOf(const Template& t, size_t page);

// The top of the band an element's y counts from on the canvas, by its
// declared band and its y.
double bandOrigin(const Sheet& sheet, Band band, double y, const TemplatePage& page);

// What a point hits, handles of the selected boxes first, then the topmost
// box, a table's column border, a band's lower edge, a band.
struct SheetHit {
  enum Kind { None, Handle, Box, ColumnBorder, BandEdge, Band } kind = None;
  int box = -1;     // Handle, Box, ColumnBorder (the cell left of the border)
  int handle = -1;  // 0..7 clockwise from the top left corner
  int band = -1;    // BandEdge, Band
};
SheetHit hitTest(const Sheet& sheet, double x, double y, double tolerance, const std::vector<int>& selectedBoxes);

// The eight handles of a box: corners and edge middles, clockwise from top left.
void handlePoint(const SheetBox& box, int handle, double& x, double& y);

// Where a field dropped at (x, y) goes: into a table as a new column before
// `column` (cells counted in the table's detail row), or a free text of
// `band` at (x, y) counted from that band's top.
struct DropPlace {
  bool column = false;
  size_t element = 0;
  int at = 0;
  Band band = Band::Page;
  double x = 0, y = 0;
};
DropPlace dropPlace(const Sheet& sheet, const Template& t, size_t page, double x, double y);

// The area of a table that the selected cells span, for merging; false
// unless every selected target is a cell of one table.
bool selectedArea(const std::vector<Target>& selection, int& element, Merge& area);

// The page's texts, cells and drawn elements drawn as they print (a barcode
// of a field shows a sample value), at `dpi`, on a page of
// the paper's size; `shown` gives the text a box shows for its kind and field.
ReportDocument sheetDocument(const Template& t, size_t page, const Sheet& sheet, int dpi,
                             const std::function<std::string(int kind, const std::string& field)>& shown);

}  // namespace tulka::engine
