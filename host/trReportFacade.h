// The report engine's scriptable object "Facade", as one typed interface. Every
// member is called late-bound by its name on the engine's dispatch object, with
// the argument types the engine expects (I4 as int32_t, R8 as double, BOOL as
// bool, BSTR as text, IDispatch); a missing member, an engine error or a result
// that converts to no integer or text raises EOleSysError with the engine's
// code and description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/engine/TemplateMembers.h"

class TtrReportFacade {
 public:
  explicit TtrReportFacade(tulka::com::ComPtr<tulka::com::IDispatch> facade);

  tulka::com::IDispatch* Dispatch() const { return facade_.get(); }

  // Actions and questions that take the one argument 0.
  void Design();
  void Preview();
  void Print();
  void PrintWithoutDialog();
  void Execute();
  void Close();
  void QueryClose();
  void ClearDataSet();
  void ClearTemplatePages();
  void SaveTemplate();
  void ExportData();
  int32_t AddTemplatePage();
  int32_t GetStyleIndex();
  int32_t GetPrintTimes();
  int32_t GetExportTimes();
  std::string GetStyleNames();

  // The data set. Members that add an item return its index.
  void TemplateName(const std::string& value);  // a property put
  int32_t AddDataTable(const std::string& tableName);
  int32_t AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType);
  int32_t AddDataRow(int32_t tableIndex);
  void SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, std::string value);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64);
  void ClearDataTable(int32_t tableIndex);
  // A row and its cells in one call (platform/engine/RowCells.h), for the
  // millions of cells of detail data; none, with nothing done, from an engine
  // without the member.
  std::optional<int32_t> AddDataRowCells(int32_t tableIndex, tulka::com::Bytes cells);
  void SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField);
  void LoadDataFromXls(const std::string& filename);

  // The template.
  TULKA_TEMPLATE_MEMBERS(TULKA_DECLARE_TEMPLATE_MEMBER)
  void ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems, bool expandHeader,
                              bool expandDetail, bool expandFooter);

  // Options.
  void SetStyleIndex(int32_t value);
  void SetPrintTimesLimit(int32_t value);
  void SetLanguageKind(int32_t value);
  void SetQuickPrint(bool value);
  void SetAllowExport(bool value);
  void SetAllowPrint(bool value);
  void SetMasterDetailKeyFieldVisible(bool value);
  void SetDefaultUsePosPrint(bool value);

  // The services the engine works with.
  void SetReportService(tulka::com::ComPtr<tulka::com::IDispatch> service);
  void SetReportHostService(tulka::com::ComPtr<tulka::com::IDispatch> service);

 private:
  // The member `index` of the list in the .cpp; its DISPID is asked once.
  tulka::com::Variant Call(int index, tulka::com::InvokeKind kind, const std::vector<tulka::com::Variant>& args);
  // Whether the engine has the member `index`; asked once.
  bool Knows(int index);
  tulka::com::Variant Call(int index, const std::vector<tulka::com::Variant>& args) {
    return Call(index, tulka::com::InvokeKind::Method, args);
  }

  tulka::com::ComPtr<tulka::com::IDispatch> facade_;
  std::vector<tulka::com::DispId> ids_;
  std::vector<bool> known_, missing_;
  std::vector<tulka::com::Variant> cellArgs_;  // SetRowStr's, kept from call to call
  bool cellArgsOut_ = false;
};
