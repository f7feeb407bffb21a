// The ReportHost control: everything it is asked goes to its report window,
// created and loaded on first use and kept for the control's life, which
// forwards it to the report engine's Facade. The control keeps no data,
// option or counter of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/fuReport.h"
#include "platform/com/Dispatch.h"
#include "platform/engine/TemplateMembers.h"

class TReportHost : public tulka::com::AutoObject<TReportHost> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TReportHost>& dispatchTable();
  // IReportHostEvents: OnActivate, never raised.
  static const tulka::com::TypeInfo& eventsTypeInfo();

  TReportHost() = default;
  ~TReportHost() override;

  void Design();
  void Init();
  TULKA_TEMPLATE_MEMBERS(TULKA_DECLARE_CONTROL_MEMBER)
  void AddDataTable(const std::string& tableName, int32_t& result);
  void AddDataRow(int32_t tableIndex, int32_t& result);
  void AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType, int32_t& result);
  void SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value);
  void ClearDataSet();
  void SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField);
  void Preview();
  void Close();
  void Print();
  void PrintWithoutDialog();
  void Set_TemplateName(const std::string& value);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const tulka::com::Bytes& data);
  void LoadDataFromXls(const std::string& filename);
  void ClearTemplatePages();
  void AddTemplatePage(int32_t& result);
  void SaveTemplate();
  void Get_Version(std::string& value);
  void LoadDataFromTulka3(const std::string& AData, int32_t ADataVersion, int32_t& value);
  void ExportData(int32_t AMode, int32_t& value);
  void Get_StyleNames(std::string& value);
  void Get_StyleIndex(int32_t& value);
  void Set_StyleIndex(int32_t value);
  void Get_VersionInfo(std::string& value);
  void Get_PrintTimes(int32_t& value);
  void Execute();
  void Set_PrintTimesLimit(int32_t value);
  void Set_QuickPrint(bool value);
  void Set_AllowExport(bool value);
  void Set_AllowPrint(bool value);
  void Get_ExportTimes(int32_t& value);
  void Set_LanguageKind(int32_t value);
  void ExpandTemplateTableRow(int32_t APageindex, int32_t ATableIndex, const std::string& ACellText,
                              const std::string& ACellItems, bool AExpandHeader, bool AExpandDetail,
                              bool AExpandFooter);
  void Set_MasterDetailKeyFieldVisible(bool value);
  void Set_DefaultUsePosPrint(bool value);

 private:
  // The report window, created and loaded on first use. A window whose
  // loading failed stays as far as it got and is not loaded again.
  TfmReport& Window();
  TtrReportFacade& Engine() { return Window().Facade(); }

  std::unique_ptr<TfmReport> FReport;
};
