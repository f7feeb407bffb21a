#include "engine/Facade.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <strings.h>

#include "engine/layout/AutoTemplate.h"
#include "engine/layout/Calculated.h"
#include "engine/render/ExpressionBridge.h"
#include "engine/render/ReportSheet.h"
#include "engine/model/JsonText.h"
#include "engine/ui/ReportView.h"
#include "engine/render/ServiceBridge.h"
#include "engine/model/SheetFile.h"
#include "engine/model/TemplateRecovery.h"
#include "engine/model/TemplateStore.h"
#include "platform/engine/RowCells.h"

// The package's count of live objects (its own, as every deliverable has).
namespace tulka::com {
std::atomic<long>& moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace tulka::com

namespace tulka::engine {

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
  using Self = F;  // for the template members' entries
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
        TULKA_TEMPLATE_MEMBERS(TULKA_DISPATCH_TEMPLATE_MEMBER)
        .method(id++, "ExpandTemplateTableRow", &F::ExpandTemplateTableRow,
                {"ACellText", "ACellItems", "AExpandHeader", "AExpandDetail", "AExpandFooter"})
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

Facade::Facade(ComPtr<IDispatch> site, void* drawingArea) : site_(std::move(site)), drawingArea_(drawingArea) {
  editor_.keepHistory(false);
}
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

const Template& Facade::editable(const char* member) {
  if (!haveTemplate_) {
    // Building on the template members without CreateTemplate starts one named as the report.
    Template t;
    t.name = templateName_;
    editor_.reset(std::move(t));
    haveTemplate_ = true;
    templateFault_.clear();
  }
  (void)member;
  templateDirty_ = true;
  return editor_.content();
}

Target Facade::pageAt(const char* member, int32_t index) {
  const Template& t = editable(member);
  if (index < 0 || static_cast<size_t>(index) >= t.pages.size()) fail(Msg::PageIndex, member, index);
  return Target::ofPage(index);
}

template <class T>
Target Facade::elementAt(const char* member, int32_t page, int32_t element, Msg otherKind) {
  const TemplatePage& p = editor_.content().pages[static_cast<size_t>(pageAt(member, page).page)];
  if (element < 0 || static_cast<size_t>(element) >= p.elements.size()) fail(Msg::ElementIndex, member, page, element);
  if (!std::holds_alternative<T>(p.elements[static_cast<size_t>(element)])) fail(otherKind, member, page, element);
  return Target::ofElement(page, element);
}

Target Facade::tableElement(const char* member, int32_t page, int32_t element) {
  return elementAt<TemplateTable>(member, page, element, Msg::NotTable);
}

Target Facade::rowAt(const char* member, const Target& table, int32_t row) {
  const auto& t = std::get<TemplateTable>(editor_.content().pages[static_cast<size_t>(table.page)]
                                              .elements[static_cast<size_t>(table.element)]);
  if (row < 0 || static_cast<size_t>(row) >= t.rows.size()) fail(Msg::RowIndex, member, row);
  return Target::ofRow(table.page, table.element, row);
}

Target Facade::cellAt(const char* member, int32_t page, int32_t element, int32_t row, int32_t cell) {
  Target r = rowAt(member, tableElement(member, page, element), row);
  const auto& t = std::get<TemplateTable>(editor_.content().pages[static_cast<size_t>(page)]
                                              .elements[static_cast<size_t>(element)]);
  if (cell < 0 || static_cast<size_t>(cell) >= t.rows[static_cast<size_t>(row)].cells.size())
    fail(Msg::CellIndex, member, cell);
  return Target::ofCell(r.page, r.element, r.row, cell);
}

Target Facade::textElement(const char* member, int32_t page, int32_t element) {
  return elementAt<TemplateText>(member, page, element, Msg::NotText);
}

double Facade::finite(const char* member, const char* argument, double value) const {
  if (!std::isfinite(value)) fail(Msg::NotFinite, member, argument, value);
  return value;
}

template <class F>
void Facade::restyle(const Target& target, F&& change) {
  Style s = *editor_.styleOf(target);
  change(s);
  editor_.setStyle(target, s);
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
      editor_.reset(readTemplate(text));
    } catch (const JsonError& e) {
      fail(Msg::TemplateFault, path, e.line(), e.column(), e.what());
    }
  } catch (const std::exception& e) {
    templateFault_ = e.what();
    throw;
  }
  if (editor_.content().name.empty()) editor_.set(Target::ofTemplate(), Prop::Name, templateName_);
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
  Template t;
  t.name = name;
  t.landscape = flag == 1;
  editor_.reset(std::move(t));
  haveTemplate_ = true;
  templateDirty_ = true;
  templateFault_.clear();
}

void Facade::SetTempatePageMargin(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  editable("SetTempatePageMargin");
  const Target t = Target::ofTemplate();
  editor_.set(t, Prop::MarginLeft, std::max(0, left));
  editor_.set(t, Prop::MarginTop, std::max(0, top));
  editor_.set(t, Prop::MarginRight, std::max(0, right));
  editor_.set(t, Prop::MarginBottom, std::max(0, bottom));
}

void Facade::ClearTemplatePages(int32_t) {
  for (size_t n = editable("ClearTemplatePages").pages.size(); n > 0; --n) editor_.removePage(static_cast<int>(n) - 1);
}

int32_t Facade::AddTemplatePage(int32_t) {
  editable("AddTemplatePage");
  return editor_.addPage().page;
}

int32_t Facade::AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible) {
  editable("AddTemplateCustomPage");
  TemplatePage p;
  p.custom = true;
  p.headerVisible = reportHeaderVisible;
  p.footerVisible = reportFooterVisible;
  return editor_.addPage(std::move(p)).page;
}

void Facade::SaveTemplate(int32_t) {
  if (!haveTemplate_) fail(Msg::NoTemplate);
  std::string path = templatePath();
  try {
    writeFileAtomically(path, writeTemplate(editor_.content()));
  } catch (const std::exception& e) {
    fail(Msg::TemplateIo, path, e.what());
  }
  templateDirty_ = false;
}

int32_t Facade::AddTemplateTable(int32_t pageIndex) {
  return editor_.addElement(pageAt("AddTemplateTable", pageIndex).page, TemplateTable{}).element;
}

int32_t Facade::AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex) {
  return editor_.addRow(tableElement("AddTemplateTableRow", pageIndex, elementIndex));
}

int32_t Facade::AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, const std::string& text,
                                     int32_t fieldKind, double cellWidth) {
  const char* m = "AddTemplateTableCell";
  Target r = rowAt(m, tableElement(m, pageIndex, elementIndex), rowIndex);
  if (fieldKind < 0 || fieldKind > kLastFieldKind) fail(Msg::BadCode, m, "fieldKind", fieldKind, 0, kLastFieldKind);
  finite(m, "cellWidth", cellWidth);
  TemplateCell c;
  c.style = defaultCellStyle();
  c.text = text;
  c.kind = fieldKind;
  c.width = cellWidth > 0 ? cellWidth : 20;
  return editor_.addCell(r, std::move(c));
}

void Facade::SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, double rowHeight) {
  const char* m = "SetTemplateTableRowHeight";
  Target r = rowAt(m, tableElement(m, pageIndex, elementIndex), rowIndex);
  editor_.set(r, Prop::RowHeight, std::max(0.0, finite(m, "rowHeight", rowHeight)));
}

void Facade::MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topRow, int32_t leftCell,
                                    int32_t bottomRow, int32_t rightCell) {
  const char* m = "MergeTemplateTableCell";
  Target t = tableElement(m, pageIndex, elementIndex);
  rowAt(m, t, topRow);
  rowAt(m, t, bottomRow);
  const auto& table = std::get<TemplateTable>(editor_.content().pages[static_cast<size_t>(pageIndex)]
                                                  .elements[static_cast<size_t>(elementIndex)]);
  const TemplateRow& top = table.rows[static_cast<size_t>(topRow)];
  const TemplateRow& bottom = table.rows[static_cast<size_t>(bottomRow)];
  if (bottomRow < topRow) fail(Msg::RowIndex, m, bottomRow);
  if (leftCell < 0 || static_cast<size_t>(leftCell) >= top.cells.size()) fail(Msg::CellIndex, m, leftCell);
  if (rightCell < leftCell || static_cast<size_t>(rightCell) >= bottom.cells.size())
    fail(Msg::CellIndex, m, rightCell);
  editor_.merge(t, {topRow, leftCell, bottomRow, rightCell});
}

void Facade::SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                      const std::string& fontName, int32_t fontSize, bool bold, bool italic,
                                      bool underline) {
  restyle(cellAt("SetTemplateTableCellFont", pageIndex, elementIndex, rowIndex, cellIndex), [&](Style& s) {
    if (!fontName.empty()) s.font = fontName;
    if (fontSize > 0) s.fontSize = fontSize;
    s.bold = bold, s.italic = italic, s.underline = underline;
  });
}

void Facade::SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                           int32_t cellIndex, int32_t hAlign, int32_t vAlign) {
  restyle(cellAt("SetTemplateTableCellTextAlign", pageIndex, elementIndex, rowIndex, cellIndex), [&](Style& s) {
    s.hAlign = std::clamp(hAlign, 0, 2);
    s.vAlign = std::clamp(vAlign, 0, 2);
  });
}

void Facade::SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                      int32_t cellKind, double cellHeight) {
  const char* m = "SetTemplateTableCellKind";
  Target c = cellAt(m, pageIndex, elementIndex, rowIndex, cellIndex);
  if (cellKind < 0 || cellKind > kLastRowKind) fail(Msg::BadCode, m, "cellKind", cellKind, 0, kLastRowKind);
  finite(m, "cellHeight", cellHeight);
  editor_.set(c, Prop::RowKind, cellKind);
  if (cellHeight > 0) editor_.set(c, Prop::RowHeight, cellHeight);
}

void Facade::SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                             int32_t cellIndex, bool left, bool top, bool right, bool bottom) {
  restyle(cellAt("SetTemplateTableCellLineVisible", pageIndex, elementIndex, rowIndex, cellIndex), [&](Style& s) {
    s.left.visible = left, s.top.visible = top, s.right.visible = right, s.bottom.visible = bottom;
  });
}

int32_t Facade::AddTemplateText(int32_t pageIndex, double x, double y, double width, double height, bool wordWrap) {
  const char* m = "AddTemplateText";
  int page = pageAt(m, pageIndex).page;
  finite(m, "x", x), finite(m, "y", y), finite(m, "width", width), finite(m, "height", height);
  TemplateText t;
  t.x = x, t.y = y, t.width = std::max(0.0, width), t.height = std::max(0.0, height), t.wrap = wordWrap;
  return editor_.addElement(page, std::move(t)).element;
}

void Facade::SetTemplateTextKind(int32_t pageIndex, int32_t elementIndex, int32_t fieldKind,
                                 const std::string& dataField) {
  const char* m = "SetTemplateTextKind";
  Target t = textElement(m, pageIndex, elementIndex);
  if (fieldKind < 0 || fieldKind > kLastFieldKind) fail(Msg::BadCode, m, "fieldKind", fieldKind, 0, kLastFieldKind);
  editor_.set(t, Prop::Kind, fieldKind);
  editor_.set(t, Prop::Text, dataField);
}

void Facade::SetTemplateTextLineVisible(int32_t pageIndex, int32_t elementIndex, bool left, bool right, bool top,
                                        bool bottom) {
  restyle(textElement("SetTemplateTextLineVisible", pageIndex, elementIndex), [&](Style& s) {
    s.left.visible = left, s.right.visible = right, s.top.visible = top, s.bottom.visible = bottom;
  });
}

void Facade::SetTemplateTextLineKind(int32_t pageIndex, int32_t elementIndex, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom) {
  restyle(textElement("SetTemplateTextLineKind", pageIndex, elementIndex), [&](Style& s) {
    s.left.kind = std::clamp(left, 0, 6), s.right.kind = std::clamp(right, 0, 6);
    s.top.kind = std::clamp(top, 0, 6), s.bottom.kind = std::clamp(bottom, 0, 6);
  });
}

void Facade::SetTemplateTextLineWidth(int32_t pageIndex, int32_t elementIndex, int32_t left, int32_t right,
                                      int32_t top, int32_t bottom) {
  restyle(textElement("SetTemplateTextLineWidth", pageIndex, elementIndex), [&](Style& s) {
    s.left.width = std::clamp(left, 0, 100), s.right.width = std::clamp(right, 0, 100);
    s.top.width = std::clamp(top, 0, 100), s.bottom.width = std::clamp(bottom, 0, 100);
  });
}

void Facade::SetTemplateTextLineColor(int32_t pageIndex, int32_t elementIndex, const std::string& left,
                                      const std::string& right, const std::string& top, const std::string& bottom) {
  auto c = [](const std::string& v) { return std::max(0, parseColor(v)); };
  restyle(textElement("SetTemplateTextLineColor", pageIndex, elementIndex), [&](Style& s) {
    s.left.color = c(left), s.right.color = c(right), s.top.color = c(top), s.bottom.color = c(bottom);
  });
}

void Facade::SetTemplateTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t hAlign, int32_t vAlign) {
  Target t = textElement("SetTemplateTextAlign", pageIndex, elementIndex);
  editor_.set(t, Prop::HAlign, std::clamp(hAlign, 0, 2));
  editor_.set(t, Prop::VAlign, std::clamp(vAlign, 0, 2));
}

void Facade::SetTemplateTextFieldFormat(int32_t pageIndex, int32_t elementIndex, int32_t fieldFormat) {
  const char* m = "SetTemplateTextFieldFormat";
  Target t = textElement(m, pageIndex, elementIndex);
  if (!validFormat(fieldFormat)) fail(Msg::BadCode, m, "fieldFormat", fieldFormat, 0, 53);
  editor_.set(t, Prop::Format, fieldFormat);
}

void Facade::SetTemplateTextFont(int32_t pageIndex, int32_t elementIndex, const std::string& fontName,
                                 int32_t fontSize, bool bold, bool italic, bool underline) {
  restyle(textElement("SetTemplateTextFont", pageIndex, elementIndex), [&](Style& s) {
    if (!fontName.empty()) s.font = fontName;
    if (fontSize > 0) s.fontSize = fontSize;
    s.bold = bold, s.italic = italic, s.underline = underline;
  });
}

void Facade::SetTemplateTextFontColor(int32_t pageIndex, int32_t elementIndex, const std::string& color) {
  Target t = textElement("SetTemplateTextFontColor", pageIndex, elementIndex);
  editor_.set(t, Prop::Color, std::max(0, parseColor(color)));
}

void Facade::SetTemplateTextBackColor(int32_t pageIndex, int32_t elementIndex, const std::string& color) {
  Target t = textElement("SetTemplateTextBackColor", pageIndex, elementIndex);
  editor_.set(t, Prop::BackColor, parseColor(color));
}

void Facade::SetTemplateReportBandVisible(int32_t pageIndex, bool header, bool footer) {
  Target p = pageAt("SetTemplateReportBandVisible", pageIndex);
  editor_.set(p, Prop::HeaderVisible, header);
  editor_.set(p, Prop::FooterVisible, footer);
}

void Facade::SetTemplateReportBandHeight(int32_t pageIndex, double header, double footer) {
  const char* m = "SetTemplateReportBandHeight";
  Target p = pageAt(m, pageIndex);
  finite(m, "reportHeaderHeight", header), finite(m, "reportFooterHeight", footer);
  editor_.set(p, Prop::HeaderHeight, std::max(0.0, header));
  editor_.set(p, Prop::FooterHeight, std::max(0.0, footer));
}

void Facade::ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems, bool header,
                                    bool detail, bool footer) {
  editable("ExpandTemplateTableRow");
  if (!editor_.expandColumn(cellText, listItems(cellItems), header, detail, footer)) fail(Msg::ExpandNotFound, cellText);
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
  if (haveTemplate_ && !editor_.content().pages.empty()) return editor_.content();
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

const DataSet& Facade::dataFor(const Template& t, DataSet& withFields) {
  if (!usesExpressions(t)) return data_;
  std::unique_ptr<ExpressionBridge> expressions = ExpressionBridge::open(site_.get());
  withFields = withCalculatedFields(t, data_, expressions.get(), language_);
  return withFields;
}

ReportDocument Facade::LayOut(int printer, std::vector<std::string>* notes, bool cells) {
  return layOut(CurrentTemplate(), printer, notes, cells);
}

ReportDocument Facade::layOut(const Template& t, int printer, std::vector<std::string>* notes, bool cells) {
  LayoutOptions o;
  o.keepCells = cells;
  std::unique_ptr<Measurer> m = layoutOptions(printer, notes, o);
  DataSet withFields;
  return layoutReport(t, dataFor(t, withFields), *m, o);
}

void Facade::streamReport(int printer, const std::function<void(const PageSource&)>& use) {
  LayoutOptions o;
  std::unique_ptr<Measurer> m = layoutOptions(printer, nullptr, o);
  const Template& t = CurrentTemplate();
  DataSet withFields;
  use(StreamedReport(t, dataFor(t, withFields), *m, o));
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
      editor_.reset(t);
      haveTemplate_ = true;
      templateDirty_ = false;
      templateFault_.clear();
      r.content = t;
      r.document = LayOut(-1, &r.notes);
      r.ok = true;
    } catch (const JsonError& e) {
      r.error = say(language_, Msg::TemplateFault, path, e.line(), e.column(), e.what());
      r.line = e.line();
      r.column = e.column();
      // The designer opens as much as reads; printing keeps the fault.
      try {
        PartialTemplate part = readTemplatePartly(readFile(path));
        for (size_t i = 1; i < part.faults.size(); ++i)
          r.error += "\n" + say(language_, Msg::TemplateFault, path, part.faults[i].line(), part.faults[i].column(),
                                part.faults[i].what());
        if (part.content.name.empty()) part.content.name = templateName_;
        r.content = std::move(part.content);
        r.partial = true;
      } catch (const std::exception&) {
        // nothing reads: the fault stands alone
      }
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
  DesignActions actions;
  actions.load = load;
  actions.layOut = [this](const Template& t) {
    // The preview of the template as edited: what printing it would give.
    DesignResult r;
    try {
      r.document = layOut(t, -1, &r.notes);
      r.ok = true;
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  };
  actions.save = [this, path](const Template& t) {
    writeFileAtomically(path, writeTemplate(t));
    editor_.reset(t);
    haveTemplate_ = true;
    templateDirty_ = false;
  };
  actions.close = [this] { QueryClose(0); };
  DesignData data;
  const int master = data_.masterIndex();
  for (size_t i = 0; i < data_.tables.size(); ++i)
    data.tables.push_back({data_.tables[i].name, static_cast<int>(i) == master, data_.tables[i].columns});
  preview_.reset();
  design_ = std::make_unique<DesignView>(drawingArea_, path, std::move(actions), std::move(data),
                                         static_cast<int>(language_));
}

void Facade::QueryClose(int32_t) {
  if (design_ && !design_->confirmClose()) return;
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
  // ".report.xlsx": the report as laid out; ".xlsx" stays the data, which
  // pages and LoadDataFromXls read back by its column names.
  if (ending == ".xlsx" && path.size() > 12 && lowerEnding(path.substr(0, path.size() - 5)) == ".report") {
    exportReportSheet(LayOut(-1, nullptr, true), templateName_.empty() ? "Sheet1" : templateName_, path);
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

}  // namespace tulka::engine
