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
  void CreateTemplate(const std::string& TemplateName, int32_t flag);
  void SetTempatePageMargin(int32_t marginLeft, int32_t marginTop, int32_t marginRight, int32_t marginBottom);
  void ClearTemplatePages();
  void AddTemplatePage(int32_t& result);
  void AddTemplateTable(int32_t pageIndex, int32_t& result);
  void AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex, int32_t& result);
  void AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, const std::string& text,
                            int32_t fieldKind, double cellWidth, int32_t& result);
  void SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                     int32_t hAlign, int32_t vAlign);
  void SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                const std::string& fontName, int32_t fontSize, bool isBoldFont, bool isItalic,
                                bool isUnderline);
  void MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topLeftRowIndex,
                              int32_t topLeftCellIndex, int32_t rightBottomRowIndex, int32_t rightBottomCellIndex);
  void SaveTemplate();
  void Get_Version(std::string& value);
  void LoadDataFromTulka3(const std::string& AData, int32_t ADataVersion, int32_t& value);
  void ExportData(int32_t AMode, int32_t& value);
  void SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                       bool leftLineVisible, bool topLineVisible, bool rightLineVisible,
                                       bool bottomLineVisible);
  void SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, double rowHeight);
  void SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                int32_t cellKind, double cellHeight);
  void Get_StyleNames(std::string& value);
  void Get_StyleIndex(int32_t& value);
  void Set_StyleIndex(int32_t value);
  void Get_VersionInfo(std::string& value);
  void AddTemplateText(int32_t pageIndex, double x, double y, double width, double height, bool wordWrap,
                       int32_t& result);
  void SetTemplateTextKind(int32_t pageIndex, int32_t elementIndex, int32_t fieldKind, const std::string& dataField);
  void SetTemplateTextLineVisible(int32_t pageIndex, int32_t elementIndex, bool leftLineVisible,
                                  bool rightLineVisible, bool topLineVisible, bool bottomLineVisible);
  void SetTemplateTextLineKind(int32_t pageIndex, int32_t elementIndex, int32_t leftLineKind, int32_t rightLineKind,
                               int32_t topLineKind, int32_t bottomLineKind);
  void SetTemplateTextLineWidth(int32_t pageIndex, int32_t elementIndex, int32_t leftLineWidth,
                                int32_t rightLineWidth, int32_t topLineWidth, int32_t bottomLineWidth);
  void SetTemplateTextLineColor(int32_t pageIndex, int32_t elementIndex, const std::string& leftLineColor,
                                const std::string& rightLineColor, const std::string& topLineColor,
                                const std::string& bottomLineColor);
  void SetTemplateTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t hAlign, int32_t vAlign);
  void SetTemplateTextFieldFormat(int32_t pageIndex, int32_t elementIndex, int32_t fieldFormat);
  void SetTemplateTextFont(int32_t pageIndex, int32_t elementIndex, const std::string& fontName, int32_t fontSize,
                           bool isBoldFont, bool isItalic, bool isUnderline);
  void SetTemplateTextFontColor(int32_t pageIndex, int32_t elementIndex, const std::string& fontColor);
  void SetTemplateTextBackColor(int32_t pageIndex, int32_t elementIndex, const std::string& backColor);
  void SetTemplateReportBandVisible(int32_t pageIndex, bool reportHeaderVisible, bool reportFooterVisible);
  void SetTemplateReportBandHeight(int32_t pageIndex, double reportHeaderHeight, double reportFooterHeight);
  void Get_PrintTimes(int32_t& value);
  void AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible, int32_t& result);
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
  void SetSitePath(const std::string& ASitePath);

 private:
  // The report window, created and loaded on first use. A window whose
  // loading failed stays as far as it got and is not loaded again.
  TfmReport& Window();
  TtrReportFacade& Engine() { return Window().Facade(); }

  std::unique_ptr<TfmReport> FReport;
};
