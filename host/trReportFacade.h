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
  void CreateTemplate(const std::string& TemplateName, int32_t flag);
  void SetTempatePageMargin(int32_t marginLeft, int32_t marginTop, int32_t marginRight, int32_t marginBottom);
  int32_t AddTemplateTable(int32_t pageIndex);
  int32_t AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex);
  int32_t AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, const std::string& text,
                               int32_t fieldKind, double cellWidth);
  void SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, double rowHeight);
  void MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topLeftRowIndex,
                              int32_t topLeftCellIndex, int32_t rightBottomRowIndex, int32_t rightBottomCellIndex);
  void SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                const std::string& fontName, int32_t fontSize, bool isBoldFont, bool isItalic,
                                bool isUnderline);
  void SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                     int32_t hAlign, int32_t vAlign);
  void SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                int32_t cellKind, double cellHeight);
  void SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex, int32_t cellIndex,
                                       bool leftLineVisible, bool topLineVisible, bool rightLineVisible,
                                       bool bottomLineVisible);
  int32_t AddTemplateText(int32_t pageIndex, double x, double y, double width, double height, bool wordWrap);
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
  int32_t AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible);
  void ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems, bool expandHeader,
                              bool expandDetail, bool expandFooter);
  void SetSitePath(const std::string& ASitePath);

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
