// A report engine that keeps what it is given: an automation object with every
// member of the engine's "Facade", answering as an engine does (indexes of the
// items it adds, its counters) and failing on indexes it does not have. Tests
// and "tulka load" look at the data set it received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/engine/TemplateMembers.h"

namespace tulka::host {

struct EngineCell {
  bool set = false;
  bool bytes = false;  // set by SetRowBytes: the text is Base64
  std::string text;
};

struct EngineColumn {
  std::string caption;
  int32_t kind = 0;
};

struct EngineTable {
  std::string name;
  std::vector<EngineColumn> columns;
  std::vector<std::vector<EngineCell>> rows;  // a row holds a cell per column
};

// One call as it arrived, before its arguments were converted.
struct EngineCall {
  std::string member;
  tulka::com::InvokeKind kind = tulka::com::InvokeKind::Method;
  std::vector<tulka::com::Variant> args;
};

class RecordingEngine : public tulka::com::AutoObject<RecordingEngine> {
 public:
  static const tulka::com::DispatchTable<RecordingEngine>& dispatchTable();

  // Records every call in the journal, then runs it.
  tulka::com::HRESULT Invoke(tulka::com::DispId id, tulka::com::InvokeKind kind,
                             const std::vector<tulka::com::Variant>& args, tulka::com::Variant& result,
                             std::string& error) override;

  const std::string& templateNameText() const { return templateName_; }
  const std::vector<EngineTable>& tables() const { return tables_; }
  const std::vector<EngineCall>& journal() const { return journal_; }
  // The journal is off at first: data sets can be large.
  void keepJournal(bool keep) { keepJournal_ = keep; }
  tulka::com::IDispatch* reportService() const { return reportService_.get(); }
  tulka::com::IDispatch* reportHostService() const { return reportHostService_.get(); }

  // The data set as {"templateName": ..., "tables": [{"name": ..., "columns":
  // [{"caption": ..., "kind": 0}], "rows": [[cell, ...]]}]}; a cell never set
  // is null, a SetRowBytes cell its Base64 text.
  std::string dataSetJson() const;

  // The members of the engine.
  void Design(int32_t);
  void Preview(int32_t);
  void Print(int32_t);
  void PrintWithoutDialog(int32_t);
  void Execute(int32_t);
  void Close(int32_t);
  void QueryClose(int32_t);
  void ClearDataSet(int32_t);
  void ClearTemplatePages(int32_t);
  void SaveTemplate(int32_t);
  void ExportData(int32_t);
  int32_t AddTemplatePage(int32_t);
  int32_t GetStyleIndex(int32_t);
  int32_t GetPrintTimes(int32_t);
  int32_t GetExportTimes(int32_t);
  std::string GetStyleNames(int32_t);

  void TemplateName(const std::string& value);
  int32_t AddDataTable(const std::string& tableName);
  int32_t AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType);
  int32_t AddDataRow(int32_t tableIndex);
  void SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64);
  // AddDataRow and a SetRowStr a cell in one call (platform/engine/RowCells.h).
  int32_t AddDataRowCells(int32_t tableIndex, const tulka::com::Bytes& cells);
  void ClearDataTable(int32_t tableIndex);
  void SetMasterDetailRelation(const std::string&, const std::string&) {}
  void LoadDataFromXls(const std::string&) {}

  // The template's pages and elements are kept to answer indexes; the rest is ignored.
  TULKA_TEMPLATE_MEMBERS(TULKA_DECLARE_TEMPLATE_MEMBER)
  void ExpandTemplateTableRow(const std::string&, const std::string&, bool, bool, bool) {}

  void SetStyleIndex(int32_t value) { styleIndex_ = value; }
  void SetPrintTimesLimit(int32_t) {}
  void SetLanguageKind(int32_t) {}
  void SetQuickPrint(bool) {}
  void SetAllowExport(bool) {}
  void SetAllowPrint(bool) {}
  void SetMasterDetailKeyFieldVisible(bool) {}
  void SetDefaultUsePosPrint(bool) {}

  void SetReportService(tulka::com::ComPtr<tulka::com::IDispatch> service) { reportService_ = std::move(service); }
  void SetReportHostService(tulka::com::ComPtr<tulka::com::IDispatch> service) {
    reportHostService_ = std::move(service);
  }

 private:
  struct Element {
    bool table = false;
    std::vector<int32_t> rowCells;  // a table's rows, each with its count of cells
  };
  EngineTable& tableAt(int32_t index);
  std::vector<Element>& pageAt(int32_t index);
  Element& tableElementAt(int32_t pageIndex, int32_t elementIndex);

  std::string templateName_;
  std::vector<EngineTable> tables_;
  std::vector<std::vector<Element>> pages_;
  int32_t styleIndex_ = 0;
  int32_t printTimes_ = 0;
  int32_t exportTimes_ = 0;
  tulka::com::ComPtr<tulka::com::IDispatch> reportService_, reportHostService_;
  bool keepJournal_ = false;
  std::vector<EngineCall> journal_;
};

}  // namespace tulka::host
