#include "trRecordingEngine.h"

#include "lib/tkClasses.h"
#include "lib/tkJsonWriter.h"
#include "platform/engine/RowCells.h"

using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::HRESULT;
using tulka::com::Variant;

namespace tulka::host {

const DispatchTable<RecordingEngine>& RecordingEngine::dispatchTable() {
  using E = RecordingEngine;
  using Self = E;  // for the template members' entries
  static const DispatchTable<E> table = [] {
    DispatchTable<E> t("IReportFacade", Guid::of("{6C1F3B52-2D7E-4E8A-9B1C-5A0F7E3D2C41}"));
    int id = 1;
    t.method(id++, "Design", &E::Design)
        .method(id++, "Preview", &E::Preview)
        .method(id++, "Print", &E::Print)
        .method(id++, "PrintWithoutDialog", &E::PrintWithoutDialog)
        .method(id++, "Execute", &E::Execute)
        .method(id++, "Close", &E::Close)
        .method(id++, "QueryClose", &E::QueryClose)
        .method(id++, "ClearDataSet", &E::ClearDataSet)
        .method(id++, "ClearTemplatePages", &E::ClearTemplatePages)
        .method(id++, "SaveTemplate", &E::SaveTemplate)
        .method(id++, "ExportData", &E::ExportData)
        .method(id++, "AddTemplatePage", &E::AddTemplatePage)
        .method(id++, "GetStyleIndex", &E::GetStyleIndex)
        .method(id++, "GetPrintTimes", &E::GetPrintTimes)
        .method(id++, "GetExportTimes", &E::GetExportTimes)
        .method(id++, "GetStyleNames", &E::GetStyleNames)
        .put(id++, "TemplateName", &E::TemplateName)
        .method(id++, "AddDataTable", &E::AddDataTable, {"tableName"})
        .method(id++, "AddDataColumn", &E::AddDataColumn, {"tableIndex", "columnName", "dataType"})
        .method(id++, "AddDataRow", &E::AddDataRow, {"tableIndex"})
        .method(id++, "SetRowStr", &E::SetRowStr, {"tableIndex", "rowIndex", "columnIndex", "value"})
        .method(id++, "SetRowBytes", &E::SetRowBytes, {"tableIndex", "rowIndex", "columnIndex", "data"})
        .method(id++, "ClearDataTable", &E::ClearDataTable, {"tableIndex"})
        .method(id++, "SetMasterDetailRelation", &E::SetMasterDetailRelation, {"masterKeyField", "detailKeyField"})
        .method(id++, "LoadDataFromXls", &E::LoadDataFromXls, {"filename"})
        TULKA_TEMPLATE_MEMBERS(TULKA_DISPATCH_TEMPLATE_MEMBER)
        .method(id++, "ExpandTemplateTableRow", &E::ExpandTemplateTableRow,
                {"ACellText", "ACellItems", "AExpandHeader", "AExpandDetail", "AExpandFooter"})
        .method(id++, "SetStyleIndex", &E::SetStyleIndex, {"value"})
        .method(id++, "SetPrintTimesLimit", &E::SetPrintTimesLimit, {"value"})
        .method(id++, "SetLanguageKind", &E::SetLanguageKind, {"value"})
        .method(id++, "SetQuickPrint", &E::SetQuickPrint, {"value"})
        .method(id++, "SetAllowExport", &E::SetAllowExport, {"value"})
        .method(id++, "SetAllowPrint", &E::SetAllowPrint, {"value"})
        .method(id++, "SetMasterDetailKeyFieldVisible", &E::SetMasterDetailKeyFieldVisible, {"value"})
        .method(id++, "SetDefaultUsePosPrint", &E::SetDefaultUsePosPrint, {"value"})
        .method(id++, "SetReportService", &E::SetReportService, {"service"})
        .method(id++, "SetReportHostService", &E::SetReportHostService, {"service"})
        .method(id++, "AddDataRowCells", &E::AddDataRowCells, {"tableIndex", "cells"});
    return t;
  }();
  return table;
}

HRESULT RecordingEngine::Invoke(tulka::com::DispId id, tulka::com::InvokeKind kind,
                                   const std::vector<Variant>& args, Variant& result, std::string& error) {
  if (keepJournal_) {
    for (const auto& m : dispatchTable().typeInfo().members) {
      if (m.id == id) {
        journal_.push_back({m.name, kind, args});
        break;
      }
    }
  }
  return AutoObject::Invoke(id, kind, args, result, error);
}

EngineTable& RecordingEngine::tableAt(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(tables_.size())) RaiseFmt("表索引%d超出范围", index);
  return tables_[static_cast<size_t>(index)];
}

std::vector<RecordingEngine::Element>& RecordingEngine::pageAt(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(pages_.size())) RaiseFmt("页索引%d超出范围", index);
  return pages_[static_cast<size_t>(index)];
}

RecordingEngine::Element& RecordingEngine::tableElementAt(int32_t pageIndex, int32_t elementIndex) {
  auto& page = pageAt(pageIndex);
  if (elementIndex < 0 || elementIndex >= static_cast<int32_t>(page.size()) ||
      !page[static_cast<size_t>(elementIndex)].table)
    RaiseFmt("第%d页没有序号为%d的表格", pageIndex, elementIndex);
  return page[static_cast<size_t>(elementIndex)];
}

void RecordingEngine::Design(int32_t) {}
void RecordingEngine::Preview(int32_t) {}
void RecordingEngine::Print(int32_t) { ++printTimes_; }
void RecordingEngine::PrintWithoutDialog(int32_t) { ++printTimes_; }
void RecordingEngine::Execute(int32_t) {}
void RecordingEngine::Close(int32_t) {
  // The engine lets go of the host's objects as its window goes.
  reportService_.reset();
  reportHostService_.reset();
}
void RecordingEngine::QueryClose(int32_t) {}
void RecordingEngine::ClearDataSet(int32_t) { tables_.clear(); }
void RecordingEngine::ClearTemplatePages(int32_t) { pages_.clear(); }
void RecordingEngine::SaveTemplate(int32_t) {}
void RecordingEngine::ExportData(int32_t) { ++exportTimes_; }
int32_t RecordingEngine::AddTemplatePage(int32_t) {
  pages_.emplace_back();
  return static_cast<int32_t>(pages_.size()) - 1;
}
int32_t RecordingEngine::GetStyleIndex(int32_t) { return styleIndex_; }
int32_t RecordingEngine::GetPrintTimes(int32_t) { return printTimes_; }
int32_t RecordingEngine::GetExportTimes(int32_t) { return exportTimes_; }
std::string RecordingEngine::GetStyleNames(int32_t) { return {}; }

void RecordingEngine::TemplateName(const std::string& value) { templateName_ = value; }

int32_t RecordingEngine::AddDataTable(const std::string& tableName) {
  tables_.push_back({tableName, {}, {}});
  return static_cast<int32_t>(tables_.size()) - 1;
}

int32_t RecordingEngine::AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType) {
  auto& t = tableAt(tableIndex);
  t.columns.push_back({columnName, dataType});
  return static_cast<int32_t>(t.columns.size()) - 1;
}

int32_t RecordingEngine::AddDataRow(int32_t tableIndex) {
  auto& t = tableAt(tableIndex);
  t.rows.emplace_back(t.columns.size());
  return static_cast<int32_t>(t.rows.size()) - 1;
}

void RecordingEngine::SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                                   const std::string& value) {
  auto& t = tableAt(tableIndex);
  if (rowIndex < 0 || rowIndex >= static_cast<int32_t>(t.rows.size())) RaiseFmt("行索引%d超出范围", rowIndex);
  if (columnIndex < 0 || columnIndex >= static_cast<int32_t>(t.columns.size()))
    RaiseFmt("列索引%d超出范围", columnIndex);
  auto& row = t.rows[static_cast<size_t>(rowIndex)];
  if (row.size() < t.columns.size()) row.resize(t.columns.size());  // columns added after the row
  row[static_cast<size_t>(columnIndex)] = {true, false, value};
}

void RecordingEngine::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                                     const std::string& base64) {
  SetRowStr(tableIndex, rowIndex, columnIndex, base64);
  tables_[static_cast<size_t>(tableIndex)].rows[static_cast<size_t>(rowIndex)][static_cast<size_t>(columnIndex)]
      .bytes = true;
}

int32_t RecordingEngine::AddDataRowCells(int32_t tableIndex, const tulka::com::Bytes& cells) {
  int32_t row = AddDataRow(tableIndex);
  if (!tulka::engine::RowCells::forEach(cells, [&](int32_t column, std::string_view text) {
        SetRowStr(tableIndex, row, column, std::string(text));
      }))
    RaiseFmt("第%d行的单元格数据不完整", row);
  return row;
}

void RecordingEngine::ClearDataTable(int32_t tableIndex) {
  auto& t = tableAt(tableIndex);
  t.columns.clear();
  t.rows.clear();
}

// What changes a template is taken and forgotten.
#define TR_IGNORE_NEW(name, arguments)
#define TR_IGNORE_ADD(name, arguments)
#define TR_IGNORE_SET(name, arguments) \
  void RecordingEngine::name(TULKA_EACH(TULKA_TYPE, arguments)) {}
#define TR_IGNORE(kind, name, hostId, arguments) TR_IGNORE_##kind(name, arguments)
TULKA_TEMPLATE_MEMBERS(TR_IGNORE)

void RecordingEngine::CreateTemplate(const std::string& name, int32_t) {
  templateName_ = name;
  pages_.clear();
}

int32_t RecordingEngine::AddTemplateTable(int32_t pageIndex) {
  auto& page = pageAt(pageIndex);
  page.push_back({true, {}});
  return static_cast<int32_t>(page.size()) - 1;
}

int32_t RecordingEngine::AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex) {
  auto& e = tableElementAt(pageIndex, elementIndex);
  e.rowCells.push_back(0);
  return static_cast<int32_t>(e.rowCells.size()) - 1;
}

int32_t RecordingEngine::AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                 const std::string&, int32_t, double) {
  auto& e = tableElementAt(pageIndex, elementIndex);
  if (rowIndex < 0 || rowIndex >= static_cast<int32_t>(e.rowCells.size())) RaiseFmt("行索引%d超出范围", rowIndex);
  return e.rowCells[static_cast<size_t>(rowIndex)]++;
}

int32_t RecordingEngine::AddTemplateText(int32_t pageIndex, double, double, double, double, bool) {
  auto& page = pageAt(pageIndex);
  page.push_back({false, {}});
  return static_cast<int32_t>(page.size()) - 1;
}

int32_t RecordingEngine::AddTemplateCustomPage(bool, bool) {
  pages_.emplace_back();
  return static_cast<int32_t>(pages_.size()) - 1;
}

std::string RecordingEngine::dataSetJson() const {
  TtkJsonWriter w;
  w.BeginObject().Key("templateName").String(templateName_).Key("tables").BeginArray();
  for (const auto& t : tables_) {
    w.BeginObject().Key("name").String(t.name).Key("columns").BeginArray();
    for (const auto& c : t.columns) w.BeginObject().Key("caption").String(c.caption).Key("kind").Int(c.kind).EndObject();
    w.EndArray().Key("rows").BeginArray();
    for (const auto& row : t.rows) {
      w.BeginArray();
      for (size_t i = 0; i < t.columns.size(); ++i) {
        if (i < row.size() && row[i].set)
          w.String(row[i].text);
        else
          w.Null();
      }
      w.EndArray();
    }
    w.EndArray().EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace tulka::host
