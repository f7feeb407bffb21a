#include "engine/Facade.h"

#include <algorithm>
#include <ctime>
#include <strings.h>

#include "engine/layout/AutoTemplate.h"
#include "engine/model/JsonText.h"
#include "engine/ui/ReportView.h"
#include "engine/render/ServiceBridge.h"
#include "engine/model/SheetFile.h"
#include "engine/model/TemplateStore.h"
#include "platform/engine/RowCells.h"

// The package's count of live objects (its own, as every deliverable has).
namespace tulka::com {
std::atomic<long>& moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace tulka::com

namespace engine {

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;
using tulka::com::invokeByName;

namespace {

constexpr int MB_YESNOCANCEL = 3, MB_ICONQUESTION = 0x20, MB_ICONINFORMATION = 0x40;
constexpr int IDYES = 6, IDCANCEL = 2;

std::string lowerEnding(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string e = path.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The items of a list text: ";" between items, an item in double quotes may
// hold ";" and doubled quotes.
std::vector<std::string> listItems(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::string item;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') item += '"', ++i;
      else if (c == '"') quoted = false;
      else item += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      out.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  out.push_back(std::move(item));
  return out;
}

}  // namespace

const DispatchTable<Facade>& Facade::dispatchTable() {
  using F = Facade;
  static const DispatchTable<F> table = [] {
    DispatchTable<F> t("IReportFacade", Guid::of("{8E0B7C2A-41D6-4F3B-9A57-2C6E1D0F4B93}"));
    int id = 1;
    t.method(id++, "Design", &F::Design)
        .method(id++, "Preview", &F::Preview)
        .method(id++, "Print", &F::Print)
        .method(id++, "PrintWithoutDialog", &F::PrintWithoutDialog)
        .method(id++, "Execute", &F::Execute)
        .method(id++, "Close", &F::Close)
        .method(id++, "QueryClose", &F::QueryClose)
        .method(id++, "ClearDataSet", &F::ClearDataSet)
        .method(id++, "ClearTemplatePages", &F::ClearTemplatePages)
        .method(id++, "SaveTemplate", &F::SaveTemplate)
        .method(id++, "ExportData", &F::ExportData)
        .method(id++, "AddTemplatePage", &F::AddTemplatePage)
        .method(id++, "GetStyleIndex", &F::GetStyleIndex)
        .method(id++, "GetPrintTimes", &F::GetPrintTimes)
        .method(id++, "GetExportTimes", &F::GetExportTimes)
        .method(id++, "GetStyleNames", &F::GetStyleNames)
        .put(id++, "TemplateName", &F::TemplateName, {"value"})
        .method(id++, "AddDataTable", &F::AddDataTable, {"tableName"})
        .method(id++, "AddDataColumn", &F::AddDataColumn, {"tableIndex", "columnName", "dataType"})
        .method(id++, "AddDataRow", &F::AddDataRow, {"tableIndex"})
        .method(id++, "SetRowStr", &F::SetRowStr, {"tableIndex", "rowIndex", "columnIndex", "value"})
        .method(id++, "SetRowBytes", &F::SetRowBytes, {"tableIndex", "rowIndex", "columnIndex", "data"})
        .method(id++, "ClearDataTable", &F::ClearDataTable, {"tableIndex"})
        .method(id++, "SetMasterDetailRelation", &F::SetMasterDetailRelation, {"masterKeyField", "detailKeyField"})
        .method(id++, "LoadDataFromXls", &F::LoadDataFromXls, {"filename"})
        .method(id++, "CreateTemplate", &F::CreateTemplate, {"TemplateName", "flag"})
        .method(id++, "SetTempatePageMargin", &F::SetTempatePageMargin,
                {"marginLeft", "marginTop", "marginRight", "marginBottom"})
        .method(id++, "AddTemplateTable", &F::AddTemplateTable, {"pageIndex"})
        .method(id++, "AddTemplateTableRow", &F::AddTemplateTableRow, {"pageIndex", "elementIndex"})
        .method(id++, "AddTemplateTableCell", &F::AddTemplateTableCell,
                {"pageIndex", "elementIndex", "rowIndex", "text", "fieldKind", "cellWidth"})
        .method(id++, "SetTemplateTableRowHeight", &F::SetTemplateTableRowHeight,
                {"pageIndex", "elementIndex", "rowIndex", "rowHeight"})
        .method(id++, "MergeTemplateTableCell", &F::MergeTemplateTableCell,
                {"pageIndex", "elementIndex", "topLeftRowIndex", "topLeftCellIndex", "rightBottomRowIndex",
                 "rightBottomCellIndex"})
        .method(id++, "SetTemplateTableCellFont", &F::SetTemplateTableCellFont,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "fontName", "fontSize", "isBoldFont",
                 "isItalic", "isUnderline"})
        .method(id++, "SetTemplateTableCellTextAlign", &F::SetTemplateTableCellTextAlign,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "hAlign", "vAlign"})
        .method(id++, "SetTemplateTableCellKind", &F::SetTemplateTableCellKind,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "cellKind", "cellHeight"})
        .method(id++, "SetTemplateTableCellLineVisible", &F::SetTemplateTableCellLineVisible,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "leftLineVisible", "topLineVisible",
                 "rightLineVisible", "bottomLineVisible"})
        .method(id++, "AddTemplateText", &F::AddTemplateText, {"pageIndex", "x", "y", "width", "height", "wordWrap"})
        .method(id++, "SetTemplateTextKind", &F::SetTemplateTextKind, {"pageIndex", "elementIndex", "fieldKind", "dataField"})
        .method(id++, "SetTemplateTextLineVisible", &F::SetTemplateTextLineVisible,
                {"pageIndex", "elementIndex", "leftLineVisible", "rightLineVisible", "topLineVisible",
                 "bottomLineVisible"})
        .method(id++, "SetTemplateTextLineKind", &F::SetTemplateTextLineKind,
                {"pageIndex", "elementIndex", "leftLineKind", "rightLineKind", "topLineKind", "bottomLineKind"})
        .method(id++, "SetTemplateTextLineWidth", &F::SetTemplateTextLineWidth,
                {"pageIndex", "elementIndex", "leftLineWidth", "rightLineWidth", "topLineWidth", "bottomLineWidth"})
        .method(id++, "SetTemplateTextLineColor", &F::SetTemplateTextLineColor,
                {"pageIndex", "elementIndex", "leftLineColor", "rightLineColor", "topLineColor", "bottomLineColor"})
        .method(id++, "SetTemplateTextAlign", &F::SetTemplateTextAlign, {"pageIndex", "elementIndex", "hAlign", "vAlign"})
        .method(id++, "SetTemplateTextFieldFormat", &F::SetTemplateTextFieldFormat,
                {"pageIndex", "elementIndex", "fieldFormat"})
        .method(id++, "SetTemplateTextFont", &F::SetTemplateTextFont,
                {"pageIndex", "elementIndex", "fontName", "fontSize", "isBoldFont", "isItalic", "isUnderline"})
        .method(id++, "SetTemplateTextFontColor", &F::SetTemplateTextFontColor, {"pageIndex", "elementIndex", "fontColor"})
        .method(id++, "SetTemplateTextBackColor", &F::SetTemplateTextBackColor, {"pageIndex", "elementIndex", "backColor"})
        .method(id++, "SetTemplateReportBandVisible", &F::SetTemplateReportBandVisible,
                {"pageIndex", "reportHeaderVisible", "reportFooterVisible"})
        .method(id++, "SetTemplateReportBandHeight", &F::SetTemplateReportBandHeight,
                {"pageIndex", "reportHeaderHeight", "reportFooterHeight"})
        .method(id++, "AddTemplateCustomPage", &F::AddTemplateCustomPage, {"reportHeaderVisible", "reportFooterVisible"})
        .method(id++, "ExpandTemplateTableRow", &F::ExpandTemplateTableRow,
                {"ACellText", "ACellItems", "AExpandHeader", "AExpandDetail", "AExpandFooter"})
        .method(id++, "SetSitePath", &F::SetSitePath, {"ASitePath"})
        .method(id++, "SetStyleIndex", &F::SetStyleIndex, {"value"})
        .method(id++, "SetPrintTimesLimit", &F::SetPrintTimesLimit, {"value"})
        .method(id++, "SetLanguageKind", &F::SetLanguageKind, {"value"})
        .method(id++, "SetQuickPrint", &F::SetQuickPrint, {"value"})
        .method(id++, "SetAllowExport", &F::SetAllowExport, {"value"})
        .method(id++, "SetAllowPrint", &F::SetAllowPrint, {"value"})
        .method(id++, "SetMasterDetailKeyFieldVisible", &F::SetMasterDetailKeyFieldVisible, {"value"})
        .method(id++, "SetDefaultUsePosPrint", &F::SetDefaultUsePosPrint, {"value"})
        .method(id++, "SetReportService", &F::SetReportService, {"service"})
        .method(id++, "SetReportHostService", &F::SetReportHostService, {"service"})
        .method(id++, "AddDataRowCells", &F::AddDataRowCells, {"tableIndex", "cells"});
    return t;
  }();
  return table;
}

Facade::Facade(ComPtr<IDispatch> site, void* drawingArea) : site_(std::move(site)), drawingArea_(drawingArea) {}
Facade::~Facade() = default;

template <class... A>
void Facade::fail(Msg msg, const A&... values) const {
  throw std::runtime_error(say(language_, msg, values...));
}

// ---- indexes ----

DataTable& Facade::tableAt(const char* member, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= data_.tables.size()) fail(Msg::TableIndex, member, index);
  return data_.tables[static_cast<size_t>(index)];
}

Template& Facade::editable(const char* member) {
  if (!haveTemplate_) {
    // Building on the template members without CreateTemplate starts one named as the report.
    template_ = Template{};
    template_.name = templateName_;
    haveTemplate_ = true;
    templateFault_.clear();
  }
  (void)member;
  templateDirty_ = true;
  return template_;
}

TemplatePage& Facade::pageAt(const char* member, int32_t index) {
  Template& t = editable(member);
  if (index < 0 || static_cast<size_t>(index) >= t.pages.size()) fail(Msg::PageIndex, member, index);
  return t.pages[static_cast<size_t>(index)];
}

template <class T>
T& Facade::elementAt(const char* member, int32_t page, int32_t element, Msg otherKind) {
  TemplatePage& p = pageAt(member, page);
  if (element < 0 || static_cast<size_t>(element) >= p.elements.size()) fail(Msg::ElementIndex, member, page, element);
  auto* e = std::get_if<T>(&p.elements[static_cast<size_t>(element)]);
  if (!e) fail(otherKind, member, page, element);
  return *e;
}

TemplateTable& Facade::tableElement(const char* member, int32_t page, int32_t element) {
  return elementAt<TemplateTable>(member, page, element, Msg::NotTable);
}

TemplateRow& Facade::rowAt(const char* member, TemplateTable& t, int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= t.rows.size()) fail(Msg::RowIndex, member, row);
  return t.rows[static_cast<size_t>(row)];
}

TemplateCell& Facade::cellAt(const char* member, int32_t page, int32_t element, int32_t row, int32_t cell) {
  TemplateRow& r = rowAt(member, tableElement(member, page, element), row);
  if (cell < 0 || static_cast<size_t>(cell) >= r.cells.size()) fail(Msg::CellIndex, member, cell);
  return r.cells[static_cast<size_t>(cell)];
}

TemplateText& Facade::textElement(const char* member, int32_t page, int32_t element) {
  return elementAt<TemplateText>(member, page, element, Msg::NotText);
}

// ---- data ----

void Facade::ClearDataSet(int32_t) { data_ = DataSet{}; }

int32_t Facade::AddDataTable(const std::string& tableName) {
  data_.tables.emplace_back().name = tableName;
  return static_cast<int32_t>(data_.tables.size()) - 1;
}

int32_t Facade::AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType) {
  DataTable& t = tableAt("AddDataColumn", tableIndex);
  t.columns.push_back({columnName, columnTypeOf(dataType)});
  return static_cast<int32_t>(t.columns.size()) - 1;
}

int32_t Facade::AddDataRow(int32_t tableIndex) {
  return static_cast<int32_t>(tableAt("AddDataRow", tableIndex).addRow());
}

void Facade::setCell(const char* member, int32_t table, int32_t row, int32_t column, std::string_view value,
                     size_t limit) {
  DataTable& t = tableAt(member, table);
  if (row < 0 || static_cast<size_t>(row) >= t.rowCount()) fail(Msg::RowIndex, member, row);
  if (column < 0 || static_cast<size_t>(column) >= t.columns.size()) fail(Msg::ColumnIndex, member, column);
  if (value.size() > limit) fail(Msg::CellTooLong, member, static_cast<int>(std::min<size_t>(value.size(), INT32_MAX)));
  t.setCell(static_cast<size_t>(row), static_cast<size_t>(column), value);
}

void Facade::SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value) {
  setText(tableIndex, rowIndex, columnIndex, value);
}

void Facade::setText(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, std::string_view value) {
  bool binary = tableIndex >= 0 && static_cast<size_t>(tableIndex) < data_.tables.size() && columnIndex >= 0 &&
                static_cast<size_t>(columnIndex) < data_.tables[static_cast<size_t>(tableIndex)].columns.size() &&
                data_.tables[static_cast<size_t>(tableIndex)].columns[static_cast<size_t>(columnIndex)].type ==
                    ColumnType::Binary;
  setCell("SetRowStr", tableIndex, rowIndex, columnIndex, value, binary ? kMaxBinaryCellBytes : kMaxCellBytes);
}

void Facade::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64) {
  setCell("SetRowBytes", tableIndex, rowIndex, columnIndex, base64, kMaxBinaryCellBytes);
}

int32_t Facade::AddDataRowCells(int32_t tableIndex, const tulka::com::Bytes& cells) {
  // What AddDataRow and a SetRowStr a cell would do, failing as they would.
  int32_t row = AddDataRow(tableIndex);
  bool whole = tulka::engine::RowCells::forEach(
      cells, [&](int32_t column, std::string_view text) { setText(tableIndex, row, column, text); });
  if (!whole) fail(Msg::CellsCut, "AddDataRowCells");
  return row;
}

void Facade::ClearDataTable(int32_t tableIndex) {
  DataTable& t = tableAt("ClearDataTable", tableIndex);
  t.columns.clear();
  t.clearRows();
}

void Facade::SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField) {
  data_.masterKey = masterKeyField;
  data_.detailKey = detailKeyField;
}

void Facade::LoadDataFromXls(const std::string& filename) {
  std::string path = filename;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path[0] != '/') path = engineDataFolder() + "/" + path;
  SheetData sheet = readSheet(path);
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  DataTable t;
  t.name = name;
  for (const std::string& h : sheet.header) t.columns.push_back({h, ColumnType::Text});
  for (auto& row : sheet.rows) {
    for (const std::string& cell : row)
      if (cell.size() > kMaxCellBytes) fail(Msg::CellTooLong, "LoadDataFromXls", static_cast<int>(cell.size()));
    t.addRow(row);
  }
  data_.tables.push_back(std::move(t));
}

// ---- templates ----

std::string Facade::templatePath() const {
  return templateFile(templatesFolder(sitePath_), templateName_, say(language_, Msg::BadTemplateName, templateName_));
}

void Facade::loadTemplateFile() {
  haveTemplate_ = false;
  templateDirty_ = false;
  templateFault_.clear();
  try {
    std::string path = templatePath();
    if (!fileExists(path)) return;
    std::string text;
    try {
      text = readFile(path);
    } catch (const std::exception& e) {
      fail(Msg::TemplateIo, path, e.what());
    }
    try {
      template_ = readTemplate(text);
    } catch (const JsonError& e) {
      fail(Msg::TemplateFault, path, e.line(), e.column(), e.what());
    }
  } catch (const std::exception& e) {
    templateFault_ = e.what();
    throw;
  }
  if (template_.name.empty()) template_.name = templateName_;
  haveTemplate_ = true;
}

void Facade::TemplateName(const std::string& name) {
  // The name comes with the data: a fault of its template must not stop the
  // data from loading. The actions that need the template report it.
  templateName_ = name;
  try {
    loadTemplateFile();
  } catch (const std::exception&) {
    // kept in templateFault_
  }
}

void Facade::CreateTemplate(const std::string& name, int32_t flag) {
  templateName_ = name;
  template_ = Template{};
  template_.name = name;
  template_.landscape = flag == 1;
  haveTemplate_ = true;
  templateDirty_ = true;
  templateFault_.clear();
}

void Facade::SetTempatePageMargin(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Template& t = editable("SetTempatePageMargin");
  t.marginLeft = std::max(0, left);
  t.marginTop = std::max(0, top);
  t.marginRight = std::max(0, right);
  t.marginBottom = std::max(0, bottom);
}

void Facade::ClearTemplatePages(int32_t) { editable("ClearTemplatePages").pages.clear(); }

int32_t Facade::AddTemplatePage(int32_t) {
  Template& t = editable("AddTemplatePage");
  t.pages.emplace_back();
  return static_cast<int32_t>(t.pages.size()) - 1;
}

int32_t Facade::AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible) {
  Template& t = editable("AddTemplateCustomPage");
  TemplatePage p;
  p.custom = true;
  p.headerVisible = reportHeaderVisible;
  p.footerVisible = reportFooterVisible;
  t.pages.push_back(std::move(p));
  return static_cast<int32_t>(t.pages.size()) - 1;
}

void Facade::SaveTemplate(int32_t) {
  if (!haveTemplate_) fail(Msg::NoTemplate);
  std::string path = templatePath();
  try {
    writeFileAtomically(path, writeTemplate(template_));
  } catch (const std::exception& e) {
    fail(Msg::TemplateIo, path, e.what());
  }
  templateDirty_ = false;
}

int32_t Facade::AddTemplateTable(int32_t pageIndex) {
  TemplatePage& p = pageAt("AddTemplateTable", pageIndex);
  p.elements.emplace_back(TemplateTable{});
  return static_cast<int32_t>(p.elements.size()) - 1;
}

int32_t Facade::AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex) {
  TemplateTable& t = tableElement("AddTemplateTableRow", pageIndex, elementIndex);
  t.rows.emplace_back();
  return static_cast<int32_t>(t.rows.size()) - 1;
}

int32_t Facade::AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, const std::string& text,
                                     int32_t fieldKind, double cellWidth) {
  const char* m = "AddTemplateTableCell";
  TemplateRow& r = rowAt(m, tableElement(m, pageIndex, elementIndex), rowIndex);
  if (fieldKind < 0 || fieldKind > kLastFieldKind) fail(Msg::BadCode, m, "fieldKind", fieldKind, 0, kLastFieldKind);
  TemplateCell c;
  c.style = defaultCellStyle();
  c.text = text;
  c.kind = fieldKind;
  c.width = cellWidth > 0 ? cellWidth : 20;
  r.cells.push_back(std::move(c));
  return static_cast<int32_t>(r.cells.size()) - 1;
}

void Facade::SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, double rowHeight) {
  const char* m = "SetTemplateTableRowHeight";
  rowAt(m, tableElement(m, pageIndex, elementIndex), rowIndex).height = std::max(0.0, rowHeight);
}

void Facade::MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topRow, int32_t leftCell,
                                    int32_t bottomRow, int32_t rightCell) {
  const char* m = "MergeTemplateTableCell";
  TemplateTable& t = tableElement(m, pageIndex, elementIndex);
  TemplateRow& top = rowAt(m, t, topRow);
  TemplateRow& bottom = rowAt(m, t, bottomRow);
  if (bottomRow < topRow) fail(Msg::RowIndex, m, bottomRow);
  if (leftCell < 0 || static_cast<size_t>(leftCell) >= top.cells.size()) fail(Msg::CellIndex, m, leftCell);
  if (rightCell < leftCell || static_cast<size_t>(rightCell) >= std::max(top.cells.size(), bottom.cells.size()))
    fail(Msg::CellIndex, m, rightCell);
  t.merges.push_back({topRow, leftCell, bottomRow, rightCell});
}

void Facade::SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                      const std::string& fontName, int32_t fontSize, bool bold, bool italic,
                                      bool underline) {
  Style& s = cellAt("SetTemplateTableCellFont", pageIndex, elementIndex, rowIndex, cellIndex).style;
  if (!fontName.empty()) s.font = fontName;
  if (fontSize > 0) s.fontSize = fontSize;
  s.bold = bold, s.italic = italic, s.underline = underline;
}

void Facade::SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                           int32_t cellIndex, int32_t hAlign, int32_t vAlign) {
  Style& s = cellAt("SetTemplateTableCellTextAlign", pageIndex, elementIndex, rowIndex, cellIndex).style;
  s.hAlign = std::clamp(hAlign, 0, 2);
  s.vAlign = std::clamp(vAlign, 0, 2);
}

void Facade::SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                      int32_t cellKind, double cellHeight) {
  const char* m = "SetTemplateTableCellKind";
  cellAt(m, pageIndex, elementIndex, rowIndex, cellIndex);
  if (cellKind < 0 || cellKind > kLastRowKind) fail(Msg::BadCode, m, "cellKind", cellKind, 0, kLastRowKind);
  TemplateRow& r = rowAt(m, tableElement(m, pageIndex, elementIndex), rowIndex);
  r.kind = cellKind;
  if (cellHeight > 0) r.height = cellHeight;
}

void Facade::SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                             int32_t cellIndex, bool left, bool top, bool right, bool bottom) {
  Style& s = cellAt("SetTemplateTableCellLineVisible", pageIndex, elementIndex, rowIndex, cellIndex).style;
  s.left.visible = left, s.top.visible = top, s.right.visible = right, s.bottom.visible = bottom;
}

int32_t Facade::AddTemplateText(int32_t pageIndex, double x, double y, double width, double height, bool wordWrap) {
  TemplatePage& p = pageAt("AddTemplateText", pageIndex);
  TemplateText t;
  t.x = x, t.y = y, t.width = std::max(0.0, width), t.height = std::max(0.0, height), t.wrap = wordWrap;
  p.elements.emplace_back(std::move(t));
  return static_cast<int32_t>(p.elements.size()) - 1;
}

void Facade::SetTemplateTextKind(int32_t pageIndex, int32_t elementIndex, int32_t fieldKind,
                                 const std::string& dataField) {
  const char* m = "SetTemplateTextKind";
  TemplateText& t = textElement(m, pageIndex, elementIndex);
  if (fieldKind < 0 || fieldKind > kLastFieldKind) fail(Msg::BadCode, m, "fieldKind", fieldKind, 0, kLastFieldKind);
  t.kind = fieldKind;
  t.field = dataField;
}

void Facade::SetTemplateTextLineVisible(int32_t pageIndex, int32_t elementIndex, bool left, bool right, bool top,
                                        bool bottom) {
  Style& s = textElement("SetTemplateTextLineVisible", pageIndex, elementIndex).style;
  s.left.visible = left, s.right.visible = right, s.top.visible = top, s.bottom.visible = bottom;
}

void Facade::SetTemplateTextLineKind(int32_t pageIndex, int32_t elementIndex, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom) {
  Style& s = textElement("SetTemplateTextLineKind", pageIndex, elementIndex).style;
  s.left.kind = std::clamp(left, 0, 6), s.right.kind = std::clamp(right, 0, 6);
  s.top.kind = std::clamp(top, 0, 6), s.bottom.kind = std::clamp(bottom, 0, 6);
}

void Facade::SetTemplateTextLineWidth(int32_t pageIndex, int32_t elementIndex, int32_t left, int32_t right,
                                      int32_t top, int32_t bottom) {
  Style& s = textElement("SetTemplateTextLineWidth", pageIndex, elementIndex).style;
  s.left.width = std::clamp(left, 0, 100), s.right.width = std::clamp(right, 0, 100);
  s.top.width = std::clamp(top, 0, 100), s.bottom.width = std::clamp(bottom, 0, 100);
}

void Facade::SetTemplateTextLineColor(int32_t pageIndex, int32_t elementIndex, const std::string& left,
                                      const std::string& right, const std::string& top, const std::string& bottom) {
  Style& s = textElement("SetTemplateTextLineColor", pageIndex, elementIndex).style;
  auto c = [](const std::string& v) { return std::max(0, parseColor(v)); };
  s.left.color = c(left), s.right.color = c(right), s.top.color = c(top), s.bottom.color = c(bottom);
}

void Facade::SetTemplateTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t hAlign, int32_t vAlign) {
  Style& s = textElement("SetTemplateTextAlign", pageIndex, elementIndex).style;
  s.hAlign = std::clamp(hAlign, 0, 2);
  s.vAlign = std::clamp(vAlign, 0, 2);
}

void Facade::SetTemplateTextFieldFormat(int32_t pageIndex, int32_t elementIndex, int32_t fieldFormat) {
  const char* m = "SetTemplateTextFieldFormat";
  TemplateText& t = textElement(m, pageIndex, elementIndex);
  if (!validFormat(fieldFormat)) fail(Msg::BadCode, m, "fieldFormat", fieldFormat, 0, 53);
  t.style.format = fieldFormat;
}

void Facade::SetTemplateTextFont(int32_t pageIndex, int32_t elementIndex, const std::string& fontName,
                                 int32_t fontSize, bool bold, bool italic, bool underline) {
  Style& s = textElement("SetTemplateTextFont", pageIndex, elementIndex).style;
  if (!fontName.empty()) s.font = fontName;
  if (fontSize > 0) s.fontSize = fontSize;
  s.bold = bold, s.italic = italic, s.underline = underline;
}

void Facade::SetTemplateTextFontColor(int32_t pageIndex, int32_t elementIndex, const std::string& color) {
  textElement("SetTemplateTextFontColor", pageIndex, elementIndex).style.color = std::max(0, parseColor(color));
}

void Facade::SetTemplateTextBackColor(int32_t pageIndex, int32_t elementIndex, const std::string& color) {
  textElement("SetTemplateTextBackColor", pageIndex, elementIndex).style.backColor = parseColor(color);
}

void Facade::SetTemplateReportBandVisible(int32_t pageIndex, bool header, bool footer) {
  TemplatePage& p = pageAt("SetTemplateReportBandVisible", pageIndex);
  p.headerVisible = header;
  p.footerVisible = footer;
}

void Facade::SetTemplateReportBandHeight(int32_t pageIndex, double header, double footer) {
  TemplatePage& p = pageAt("SetTemplateReportBandHeight", pageIndex);
  p.headerHeight = std::max(0.0, header);
  p.footerHeight = std::max(0.0, footer);
}

void Facade::ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems, bool header,
                                    bool detail, bool footer) {
  Template& t = editable("ExpandTemplateTableRow");
  std::vector<std::string> items = listItems(cellItems);
  for (TemplatePage& p : t.pages) {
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
      std::vector<int> kinds = resolvedRowKinds(*table);
      for (size_t ri = 0; ri < table->rows.size(); ++ri) {
        int k = kinds[ri];
        bool expand = k == kDetailRow ? detail : (k == kTitleRow || k == kHeaderRow) ? header : footer;
        TemplateRow& r = table->rows[ri];
        double x = 0;
        size_t ci = 0;
        while (ci < r.cells.size() && x + r.cells[ci].width <= x0 + 1e-6) x += r.cells[ci++].width;
        if (!expand || ci == r.cells.size() || std::abs(x - x0) > 1e-6 || items.empty()) continue;
        TemplateCell model = r.cells[ci];
        std::vector<TemplateCell> copies;
        for (size_t i = 0; i < items.size(); ++i) {
          TemplateCell c = model;
          if (model.kind != kFixedText || k == kTitleRow || k == kHeaderRow) c.text = items[i];
          else if (i > 0) c.text.clear();
          copies.push_back(std::move(c));
        }
        r.cells.erase(r.cells.begin() + static_cast<long>(ci));
        r.cells.insert(r.cells.begin() + static_cast<long>(ci), copies.begin(), copies.end());
        int grow = static_cast<int>(items.size()) - 1;
        for (Merge& m : table->merges) {
          if (static_cast<int>(ri) < m.top || static_cast<int>(ri) > m.bottom) continue;
          if (m.left > static_cast<int>(ci)) m.left += grow;
          if (m.right >= static_cast<int>(ci)) m.right += grow;
        }
      }
      return;
    }
  }
  fail(Msg::ExpandNotFound, cellText);
}

void Facade::SetSitePath(const std::string& sitePath) { sitePath_ = sitePath; }

// ---- options ----

std::string Facade::GetStyleNames(int32_t) { return message(language_, Msg::StyleNames); }
int32_t Facade::GetStyleIndex(int32_t) { return styleIndex_; }
void Facade::SetStyleIndex(int32_t index) {
  if (index < 0 || index >= kStyleCount) fail(Msg::BadCode, "SetStyleIndex", "index", index, 0, kStyleCount - 1);
  styleIndex_ = index;
}
int32_t Facade::GetPrintTimes(int32_t) { return printTimes_; }
int32_t Facade::GetExportTimes(int32_t) { return exportTimes_; }
void Facade::SetPrintTimesLimit(int32_t limit) { printTimesLimit_ = std::max(0, limit); }
void Facade::SetLanguageKind(int32_t kind) { language_ = static_cast<Language>(std::clamp(kind, 0, 2)); }
void Facade::SetQuickPrint(bool value) { quickPrint_ = value; }
void Facade::SetAllowExport(bool value) { allowExport_ = value; }
void Facade::SetAllowPrint(bool value) { allowPrint_ = value; }
void Facade::SetMasterDetailKeyFieldVisible(bool value) { keyFieldVisible_ = value; }
void Facade::SetDefaultUsePosPrint(bool value) { usePosPrint_ = value; }
void Facade::SetReportService(ComPtr<IDispatch> service) { service_ = std::move(service); }
void Facade::SetReportHostService(ComPtr<IDispatch> service) { hostService_ = std::move(service); }

// ---- the site ----

bool Facade::headless() {
  if (!drawingArea_) return true;
  if (!site_) return false;
  return invokeByName(site_.get(), "Headless", InvokeKind::Method, {}).toBool();
}

void Facade::journal(const std::string& kind, const std::string& text) {
  if (site_) invokeByName(site_.get(), "Journal", InvokeKind::Method, {kind, text});
}

int Facade::messageBox(const std::string& text, int flags) {
  if (!site_) return IDCANCEL;
  return invokeByName(site_.get(), "MessageBox", InvokeKind::Method, {text, std::string(message(language_, Msg::Caption)), flags}).toInt();
}

void Facade::closeHost() {
  preview_.reset();
  design_.reset();
  if (hostService_) invokeByName(hostService_.get(), "CloseHost", InvokeKind::Method, {});
}

int Facade::printerIndex() {
  return service_ ? invokeByName(service_.get(), "GetPrinterIndex", InvokeKind::Method, {}).toInt() : 0;
}

// ---- layout ----

const Template& Facade::CurrentTemplate() {
  // The file read again: the author may have fixed it since.
  if (!haveTemplate_ && !templateFault_.empty()) loadTemplateFile();
  if (haveTemplate_ && !template_.pages.empty()) return template_;
  int dpi = 600;
  EstimateMeasurer estimate;
  std::unique_ptr<ServiceMeasurer> measured;
  Measurer* m = &estimate;
  if (service_) {
    int p = printerIndex();
    dpi = invokeByName(service_.get(), "GetPrinterDpiX", InvokeKind::Method, {p}).toInt();
    measured = std::make_unique<ServiceMeasurer>(service_.get(), p);
    m = measured.get();
  }
  AutoOptions o;
  o.dpiX = o.dpiY = dpi > 0 ? dpi : 600;
  o.style = styleIndex_;
  o.language = language_;
  o.reportName = templateName_;
  o.keyFieldVisible = keyFieldVisible_;
  automatic_ = automaticTemplate(data_, *m, o);
  return automatic_;
}

std::unique_ptr<Measurer> Facade::layoutOptions(int printer, std::vector<std::string>* notes, LayoutOptions& o) {
  o.language = language_;
  o.reportName = templateName_;
  o.printTime = now();
  std::unique_ptr<Measurer> m = std::make_unique<EstimateMeasurer>();
  if (service_) {
    int p = printer >= 0 ? printer : printerIndex();
    auto get = [&](const char* member) { return invokeByName(service_.get(), member, InvokeKind::Method, {p}); };
    o.dpiX = get("GetPrinterDpiX").toInt();
    o.dpiY = get("GetPrinterDpiY").toInt();
    if (o.dpiX <= 0 || o.dpiY <= 0) o.dpiX = o.dpiY = 600;
    o.offsetX = static_cast<int>(get("GetPrinterPhysicalOffsetX").toDouble());
    o.offsetY = static_cast<int>(get("GetPrinterPhysicalOffsetY").toDouble());
    m = std::make_unique<ServiceMeasurer>(service_.get(), p);
  }
  if (service_ || notes)
    o.warn = [this, notes](const std::string& why) {
      if (service_) invokeByName(service_.get(), "Log", InvokeKind::Method, {why});
      if (notes) notes->push_back(why);
    };
  return m;
}

ReportDocument Facade::LayOut(int printer, std::vector<std::string>* notes) {
  LayoutOptions o;
  std::unique_ptr<Measurer> m = layoutOptions(printer, notes, o);
  return layoutReport(CurrentTemplate(), data_, *m, o);
}

void Facade::streamReport(int printer, const std::function<void(const PageSource&)>& use) {
  LayoutOptions o;
  std::unique_ptr<Measurer> m = layoutOptions(printer, nullptr, o);
  use(StreamedReport(CurrentTemplate(), data_, *m, o));
}

// ---- actions ----

void Facade::printReport(bool dialog) {
  if (!service_) fail(Msg::NoService);
  if (printTimesLimit_ > 0 && printTimes_ >= printTimesLimit_) fail(Msg::PrintLimit, printTimes_, printTimesLimit_);
  if (usePosPrint_) {
    posPrint();
    ++printTimes_;
    return;
  }
  int printer = printerIndex(), copies = 1;
  if (dialog && site_) {
    std::string printers = invokeByName(service_.get(), "GetPrinters", InvokeKind::Method, {}).toText();
    std::string answer = invokeByName(site_.get(), "PrintDialog", InvokeKind::Method, {printers, printer, copies}).toText();
    if (answer.empty()) return;  // cancelled
    size_t semi = answer.find(';');
    printer = std::atoi(answer.c_str());
    if (semi != std::string::npos) copies = std::clamp(std::atoi(answer.c_str() + semi + 1), 1, 999);
  }
  streamReport(printer, [&](const PageSource& pages) { printDocument(service_.get(), printer, pages, copies); });
  ++printTimes_;
}

void Facade::posPrint() {
  // The receipt module reads the data set from the printing service's own.
  IDispatch* s = service_.get();
  auto call = [s](const char* member, std::vector<Variant> args) {
    return invokeByName(s, member, InvokeKind::Method, args);
  };
  call("ClearDataset", {});
  std::vector<size_t> order;
  if (data_.masterIndex() >= 0) order.push_back(static_cast<size_t>(data_.masterIndex()));
  for (size_t d : data_.detailIndexes()) order.push_back(d);
  for (size_t ti : order) {
    const DataTable& t = data_.tables[ti];
    int32_t table = call("AddDataTable", {t.name}).toInt();
    for (const DataColumn& c : t.columns) call("AddDataColumn", {table, c.name, static_cast<int32_t>(c.type)});
    for (size_t r = 0; r < t.rowCount(); ++r) {
      int32_t row = call("AddDataRow", {table}).toInt();
      for (size_t c = 0; c < t.cellCount(r) && c < t.columns.size(); ++c)
        if (!t.cell(r, c).empty())
          call(t.columns[c].type == ColumnType::Binary ? "SetRowBytes" : "SetRowStr",
               {table, row, static_cast<int32_t>(c), std::string(t.cell(r, c))});
    }
  }
  try {
    call("PosPrint", {templateName_, false});
  } catch (const std::exception& e) {
    fail(Msg::PosPrintFailed, e.what());
  }
}

template <class F>
void Facade::thenClose(F&& action) {
  try {
    action();
  } catch (...) {
    closeHost();
    throw;
  }
  closeHost();
}

void Facade::Print(int32_t) {
  thenClose([this] { printReport(!quickPrint_); });
}

void Facade::PrintWithoutDialog(int32_t) {
  thenClose([this] { printReport(false); });
}

void Facade::Execute(int32_t) {
  // A dry run: the report laid out as it would print, what it came to told.
  thenClose([this] {
    size_t pages = 0;
    streamReport(-1, [&](const PageSource& report) { pages = report.pageCount(); });
    std::string summary = templateName_ + ": " + std::to_string(pages) + " pages";
    if (headless()) journal("execute", summary);
    else messageBox(summary, MB_ICONINFORMATION);
  });
}

void Facade::Preview(int32_t) {
  ReportDocument doc;
  try {
    doc = LayOut();
  } catch (...) {
    closeHost();
    throw;
  }
  if (headless()) {
    journal("preview", "page 1 of " + std::to_string(doc.pages.size()));
    closeHost();
    return;
  }
  design_.reset();
  preview_ = std::make_unique<PreviewView>(
      drawingArea_, PreviewActions{[this] { printReport(!quickPrint_); }, [this] { ExportData(0); },
                                   [this] { QueryClose(0); }});
  preview_->setLanguageKind(static_cast<int>(language_));
  preview_->show(doc, allowPrint_, allowExport_);
}

void Facade::Design(int32_t) {
  std::string path;
  try {
    path = templatePath();
    // The designer edits the file, which changes made through the template
    // members are not in until saved: the author says whether they go there.
    if (templateDirty_ && haveTemplate_) {
      int answer = messageBox(say(language_, Msg::SaveBeforeDesign), MB_YESNOCANCEL | MB_ICONQUESTION);
      if (answer == IDCANCEL) {
        closeHost();
        return;
      }
      if (answer == IDYES) SaveTemplate(0);
    }
    // A report without a file starts from what it prints now.
    if (!fileExists(path)) {
      Template t = CurrentTemplate();
      t.name = templateName_;
      writeFileAtomically(path, writeTemplate(t));
    }
  } catch (...) {
    closeHost();
    throw;
  }
  auto load = [this, path]() {
    DesignResult r;
    try {
      Template t = readTemplate(readFile(path));
      if (t.name.empty()) t.name = templateName_;
      template_ = t;
      haveTemplate_ = true;
      templateDirty_ = false;
      templateFault_.clear();
      r.structure = writeTemplate(t);
      r.document = LayOut(-1, &r.notes);
      r.ok = true;
    } catch (const JsonError& e) {
      r.error = say(language_, Msg::TemplateFault, path, e.line(), e.column(), e.what());
      r.line = e.line();
      r.column = e.column();
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  };
  if (headless()) {
    DesignResult r = load();
    std::string summary = path + ": " + std::to_string(r.document.pages.size()) + " pages";
    for (const std::string& note : r.notes) summary += "; " + note;
    journal("design", r.ok ? summary : r.error);
    closeHost();
    return;
  }
  preview_.reset();
  design_ = std::make_unique<DesignView>(drawingArea_, path, load, [this] { QueryClose(0); },
                                         static_cast<int>(language_));
}

void Facade::QueryClose(int32_t) {
  if (templateDirty_) {
    int answer = messageBox(say(language_, Msg::SaveChanges), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return;
    if (answer == IDYES) SaveTemplate(0);
  }
  closeHost();
}

void Facade::Close(int32_t) {
  // The host's Close leaves its window to show further actions, and each of
  // them ends only through the close service: keep it, the printing service
  // and the site (they go with the engine). A preview or designer still up
  // ends, and its modal window with it.
  if (preview_ || design_) closeHost();
}

void Facade::exportTo(const std::string& path) {
  std::string ending = lowerEnding(path);
  if (ending == ".pdf") {
    streamReport(-1, [&](const PageSource& pages) { exportPdf(pages, path); });
    return;
  }
  if (ending != ".xlsx" && ending != ".csv") fail(Msg::ExportKind, path);
  // The detail data as it is, every row once; a report of master fields only gives those.
  std::vector<size_t> details = data_.detailIndexes();
  int source = !details.empty() ? static_cast<int>(details.front()) : data_.masterIndex();
  SheetData sheet;
  std::string name = templateName_.empty() ? "Sheet1" : templateName_;
  if (source >= 0) {
    const DataTable& t = data_.tables[static_cast<size_t>(source)];
    for (const DataColumn& c : t.columns) {
      sheet.header.push_back(c.name);
      sheet.pictures.push_back(c.type == ColumnType::Binary);
    }
    for (size_t r = 0; r < t.rowCount(); ++r) {
      std::vector<std::string>& row = sheet.rows.emplace_back(std::min(t.cellCount(r), t.columns.size()));
      for (size_t c = 0; c < row.size(); ++c) row[c] = t.cell(r, c);
    }
  }
  writeSheet(path, name, sheet);
}

void Facade::ExportData(int32_t) {
  std::string suggested = (templateName_.empty() ? std::string("report") : templateName_) + ".pdf";
  std::string path;
  if (site_)
    path = invokeByName(site_.get(), "GetSaveFileName", InvokeKind::Method,
                        {std::string(message(language_, Msg::ExportTitle)),
                         std::string(message(language_, Msg::ExportFilter)), suggested})
               .toText();
  if (path.empty()) return;
  exportTo(path);
  ++exportTimes_;
}

}  // namespace engine
