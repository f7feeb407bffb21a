#include "trReportFacade.h"

using tulka::com::ComPtr;
using tulka::com::DispId;
using tulka::com::EOleSysError;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

// Every member the host calls, by the name the engine knows it by.
#define TR_FACADE_MEMBERS(X)                                                                                        \
  X(Design) X(Preview) X(Print) X(PrintWithoutDialog) X(Execute) X(Close) X(QueryClose) X(ClearDataSet)             \
  X(ClearTemplatePages) X(SaveTemplate) X(ExportData) X(AddTemplatePage) X(GetStyleIndex) X(GetPrintTimes)          \
  X(GetExportTimes) X(GetStyleNames) X(TemplateName) X(AddDataTable) X(AddDataColumn) X(AddDataRow) X(SetRowStr)    \
  X(SetRowBytes) X(ClearDataTable) X(SetMasterDetailRelation) X(LoadDataFromXls) X(CreateTemplate)                  \
  X(SetTempatePageMargin) X(AddTemplateTable) X(AddTemplateTableRow) X(AddTemplateTableCell)                       \
  X(SetTemplateTableRowHeight) X(MergeTemplateTableCell) X(SetTemplateTableCellFont)                               \
  X(SetTemplateTableCellTextAlign) X(SetTemplateTableCellKind) X(SetTemplateTableCellLineVisible)                  \
  X(AddTemplateText) X(SetTemplateTextKind) X(SetTemplateTextLineVisible) X(SetTemplateTextLineKind)               \
  X(SetTemplateTextLineWidth) X(SetTemplateTextLineColor) X(SetTemplateTextAlign) X(SetTemplateTextFieldFormat)    \
  X(SetTemplateTextFont) X(SetTemplateTextFontColor) X(SetTemplateTextBackColor) X(SetTemplateReportBandVisible)   \
  X(SetTemplateReportBandHeight) X(AddTemplateCustomPage) X(ExpandTemplateTableRow) X(SetSitePath)                 \
  X(SetStyleIndex) X(SetPrintTimesLimit) X(SetLanguageKind) X(SetQuickPrint) X(SetAllowExport) X(SetAllowPrint)    \
  X(SetMasterDetailKeyFieldVisible) X(SetDefaultUsePosPrint) X(SetReportService) X(SetReportHostService)         \
  X(AddDataRowCells)

#define TR_INDEX(name) m##name,
enum Member { TR_FACADE_MEMBERS(TR_INDEX) MemberCount };
#define TR_NAME(name) #name,
const char* const MemberNames[] = {TR_FACADE_MEMBERS(TR_NAME)};

const std::vector<Variant> Zero{Variant(int32_t{0})};

}  // namespace

TtrReportFacade::TtrReportFacade(ComPtr<IDispatch> facade)
    : facade_(std::move(facade)), ids_(MemberCount), known_(MemberCount), missing_(MemberCount) {}

bool TtrReportFacade::Knows(int index) {
  if (!known_[index] && !missing_[index]) {
    if (facade_ && !tulka::com::failed(facade_->GetIDsOfNames(MemberNames[index], ids_[index])))
      known_[index] = true;
    else
      missing_[index] = true;
  }
  return known_[index];
}

Variant TtrReportFacade::Call(int index, InvokeKind kind, const std::vector<Variant>& args) {
  // A name the engine does not know: the platform's own call raises its error.
  if (!Knows(index)) return tulka::com::invokeByName(facade_.get(), MemberNames[index], kind, args);
  Variant result;
  std::string error;
  tulka::com::HRESULT h = facade_->Invoke(ids_[index], kind, args, result, error);
  if (tulka::com::failed(h)) throw EOleSysError(error, h);
  return result;
}

void TtrReportFacade::Design() { Call(mDesign, Zero); }
void TtrReportFacade::Preview() { Call(mPreview, Zero); }
void TtrReportFacade::Print() { Call(mPrint, Zero); }
void TtrReportFacade::PrintWithoutDialog() { Call(mPrintWithoutDialog, Zero); }
void TtrReportFacade::Execute() { Call(mExecute, Zero); }
void TtrReportFacade::Close() { Call(mClose, Zero); }
void TtrReportFacade::QueryClose() { Call(mQueryClose, Zero); }
void TtrReportFacade::ClearDataSet() { Call(mClearDataSet, Zero); }
void TtrReportFacade::ClearTemplatePages() { Call(mClearTemplatePages, Zero); }
void TtrReportFacade::SaveTemplate() { Call(mSaveTemplate, Zero); }
void TtrReportFacade::ExportData() { Call(mExportData, Zero); }
int32_t TtrReportFacade::AddTemplatePage() { return Call(mAddTemplatePage, Zero).toInt(); }
int32_t TtrReportFacade::GetStyleIndex() { return Call(mGetStyleIndex, Zero).toInt(); }
int32_t TtrReportFacade::GetPrintTimes() { return Call(mGetPrintTimes, Zero).toInt(); }
int32_t TtrReportFacade::GetExportTimes() { return Call(mGetExportTimes, Zero).toInt(); }
std::string TtrReportFacade::GetStyleNames() { return Call(mGetStyleNames, Zero).toText(); }

void TtrReportFacade::TemplateName(const std::string& value) {
  Call(mTemplateName, InvokeKind::PropertyPut, {Variant(value)});
}
int32_t TtrReportFacade::AddDataTable(const std::string& tableName) {
  return Call(mAddDataTable, {Variant(tableName)}).toInt();
}
int32_t TtrReportFacade::AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType) {
  return Call(mAddDataColumn, {Variant(tableIndex), Variant(columnName), Variant(dataType)}).toInt();
}
int32_t TtrReportFacade::AddDataRow(int32_t tableIndex) { return Call(mAddDataRow, {Variant(tableIndex)}).toInt(); }
void TtrReportFacade::SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, std::string value) {
  // A data set has millions of cells: their calls share one argument list,
  // unless a call comes in while the list is out with another.
  if (cellArgsOut_) {
    Call(mSetRowStr, {Variant(tableIndex), Variant(rowIndex), Variant(columnIndex), Variant(std::move(value))});
    return;
  }
  cellArgsOut_ = true;
  struct TBack {
    bool& Out;
    ~TBack() { Out = false; }
  } back{cellArgsOut_};
  cellArgs_.resize(4);
  // The table and the row stay the same from cell to cell: set only what changed.
  auto put = [](Variant& slot, int32_t number) {
    const int32_t* now = slot.as<int32_t>();
    if (!now || *now != number) slot = Variant(number);
  };
  put(cellArgs_[0], tableIndex);
  put(cellArgs_[1], rowIndex);
  put(cellArgs_[2], columnIndex);
  cellArgs_[3] = Variant(std::move(value));
  Call(mSetRowStr, cellArgs_);
}
void TtrReportFacade::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                                  const std::string& base64) {
  Call(mSetRowBytes, {Variant(tableIndex), Variant(rowIndex), Variant(columnIndex), Variant(base64)});
}
void TtrReportFacade::ClearDataTable(int32_t tableIndex) { Call(mClearDataTable, {Variant(tableIndex)}); }
std::optional<int32_t> TtrReportFacade::AddDataRowCells(int32_t tableIndex, tulka::com::Bytes cells) {
  if (!Knows(mAddDataRowCells)) return std::nullopt;
  // Built by hand: a list from braces would copy the cells once more.
  std::vector<Variant> args;
  args.reserve(2);
  args.emplace_back(tableIndex);
  args.emplace_back(std::move(cells));
  return Call(mAddDataRowCells, args).toInt();
}
void TtrReportFacade::SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField) {
  Call(mSetMasterDetailRelation, {Variant(masterKeyField), Variant(detailKeyField)});
}
void TtrReportFacade::LoadDataFromXls(const std::string& filename) { Call(mLoadDataFromXls, {Variant(filename)}); }

void TtrReportFacade::CreateTemplate(const std::string& TemplateName, int32_t flag) {
  Call(mCreateTemplate, {Variant(TemplateName), Variant(flag)});
}
void TtrReportFacade::SetTempatePageMargin(int32_t marginLeft, int32_t marginTop, int32_t marginRight,
                                           int32_t marginBottom) {
  Call(mSetTempatePageMargin, {Variant(marginLeft), Variant(marginTop), Variant(marginRight), Variant(marginBottom)});
}
int32_t TtrReportFacade::AddTemplateTable(int32_t pageIndex) {
  return Call(mAddTemplateTable, {Variant(pageIndex)}).toInt();
}
int32_t TtrReportFacade::AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex) {
  return Call(mAddTemplateTableRow, {Variant(pageIndex), Variant(elementIndex)}).toInt();
}
int32_t TtrReportFacade::AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                              const std::string& text, int32_t fieldKind, double cellWidth) {
  return Call(mAddTemplateTableCell, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex), Variant(text),
                                      Variant(fieldKind), Variant(cellWidth)})
      .toInt();
}
void TtrReportFacade::SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                double rowHeight) {
  Call(mSetTemplateTableRowHeight, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex), Variant(rowHeight)});
}
void TtrReportFacade::MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topLeftRowIndex,
                                             int32_t topLeftCellIndex, int32_t rightBottomRowIndex,
                                             int32_t rightBottomCellIndex) {
  Call(mMergeTemplateTableCell, {Variant(pageIndex), Variant(elementIndex), Variant(topLeftRowIndex),
                                 Variant(topLeftCellIndex), Variant(rightBottomRowIndex),
                                 Variant(rightBottomCellIndex)});
}
void TtrReportFacade::SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                               int32_t cellIndex, const std::string& fontName, int32_t fontSize,
                                               bool isBoldFont, bool isItalic, bool isUnderline) {
  Call(mSetTemplateTableCellFont, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex), Variant(cellIndex),
                                   Variant(fontName), Variant(fontSize), Variant(isBoldFont), Variant(isItalic),
                                   Variant(isUnderline)});
}
void TtrReportFacade::SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                    int32_t cellIndex, int32_t hAlign, int32_t vAlign) {
  Call(mSetTemplateTableCellTextAlign, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex),
                                        Variant(cellIndex), Variant(hAlign), Variant(vAlign)});
}
void TtrReportFacade::SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                               int32_t cellIndex, int32_t cellKind, double cellHeight) {
  Call(mSetTemplateTableCellKind, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex), Variant(cellIndex),
                                   Variant(cellKind), Variant(cellHeight)});
}
void TtrReportFacade::SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                      int32_t cellIndex, bool leftLineVisible, bool topLineVisible,
                                                      bool rightLineVisible, bool bottomLineVisible) {
  Call(mSetTemplateTableCellLineVisible, {Variant(pageIndex), Variant(elementIndex), Variant(rowIndex),
                                          Variant(cellIndex), Variant(leftLineVisible), Variant(topLineVisible),
                                          Variant(rightLineVisible), Variant(bottomLineVisible)});
}
int32_t TtrReportFacade::AddTemplateText(int32_t pageIndex, double x, double y, double width, double height,
                                         bool wordWrap) {
  return Call(mAddTemplateText,
              {Variant(pageIndex), Variant(x), Variant(y), Variant(width), Variant(height), Variant(wordWrap)})
      .toInt();
}
void TtrReportFacade::SetTemplateTextKind(int32_t pageIndex, int32_t elementIndex, int32_t fieldKind,
                                          const std::string& dataField) {
  Call(mSetTemplateTextKind, {Variant(pageIndex), Variant(elementIndex), Variant(fieldKind), Variant(dataField)});
}
void TtrReportFacade::SetTemplateTextLineVisible(int32_t pageIndex, int32_t elementIndex, bool leftLineVisible,
                                                 bool rightLineVisible, bool topLineVisible, bool bottomLineVisible) {
  Call(mSetTemplateTextLineVisible, {Variant(pageIndex), Variant(elementIndex), Variant(leftLineVisible),
                                     Variant(rightLineVisible), Variant(topLineVisible), Variant(bottomLineVisible)});
}
void TtrReportFacade::SetTemplateTextLineKind(int32_t pageIndex, int32_t elementIndex, int32_t leftLineKind,
                                              int32_t rightLineKind, int32_t topLineKind, int32_t bottomLineKind) {
  Call(mSetTemplateTextLineKind, {Variant(pageIndex), Variant(elementIndex), Variant(leftLineKind),
                                  Variant(rightLineKind), Variant(topLineKind), Variant(bottomLineKind)});
}
void TtrReportFacade::SetTemplateTextLineWidth(int32_t pageIndex, int32_t elementIndex, int32_t leftLineWidth,
                                               int32_t rightLineWidth, int32_t topLineWidth,
                                               int32_t bottomLineWidth) {
  Call(mSetTemplateTextLineWidth, {Variant(pageIndex), Variant(elementIndex), Variant(leftLineWidth),
                                   Variant(rightLineWidth), Variant(topLineWidth), Variant(bottomLineWidth)});
}
void TtrReportFacade::SetTemplateTextLineColor(int32_t pageIndex, int32_t elementIndex,
                                               const std::string& leftLineColor, const std::string& rightLineColor,
                                               const std::string& topLineColor,
                                               const std::string& bottomLineColor) {
  Call(mSetTemplateTextLineColor, {Variant(pageIndex), Variant(elementIndex), Variant(leftLineColor),
                                   Variant(rightLineColor), Variant(topLineColor), Variant(bottomLineColor)});
}
void TtrReportFacade::SetTemplateTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t hAlign, int32_t vAlign) {
  Call(mSetTemplateTextAlign, {Variant(pageIndex), Variant(elementIndex), Variant(hAlign), Variant(vAlign)});
}
void TtrReportFacade::SetTemplateTextFieldFormat(int32_t pageIndex, int32_t elementIndex, int32_t fieldFormat) {
  Call(mSetTemplateTextFieldFormat, {Variant(pageIndex), Variant(elementIndex), Variant(fieldFormat)});
}
void TtrReportFacade::SetTemplateTextFont(int32_t pageIndex, int32_t elementIndex, const std::string& fontName,
                                          int32_t fontSize, bool isBoldFont, bool isItalic, bool isUnderline) {
  Call(mSetTemplateTextFont, {Variant(pageIndex), Variant(elementIndex), Variant(fontName), Variant(fontSize),
                              Variant(isBoldFont), Variant(isItalic), Variant(isUnderline)});
}
void TtrReportFacade::SetTemplateTextFontColor(int32_t pageIndex, int32_t elementIndex, const std::string& fontColor) {
  Call(mSetTemplateTextFontColor, {Variant(pageIndex), Variant(elementIndex), Variant(fontColor)});
}
void TtrReportFacade::SetTemplateTextBackColor(int32_t pageIndex, int32_t elementIndex, const std::string& backColor) {
  Call(mSetTemplateTextBackColor, {Variant(pageIndex), Variant(elementIndex), Variant(backColor)});
}
void TtrReportFacade::SetTemplateReportBandVisible(int32_t pageIndex, bool reportHeaderVisible,
                                                   bool reportFooterVisible) {
  Call(mSetTemplateReportBandVisible, {Variant(pageIndex), Variant(reportHeaderVisible), Variant(reportFooterVisible)});
}
void TtrReportFacade::SetTemplateReportBandHeight(int32_t pageIndex, double reportHeaderHeight,
                                                  double reportFooterHeight) {
  Call(mSetTemplateReportBandHeight, {Variant(pageIndex), Variant(reportHeaderHeight), Variant(reportFooterHeight)});
}
int32_t TtrReportFacade::AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible) {
  return Call(mAddTemplateCustomPage, {Variant(reportHeaderVisible), Variant(reportFooterVisible)}).toInt();
}
void TtrReportFacade::ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems,
                                             bool expandHeader, bool expandDetail, bool expandFooter) {
  Call(mExpandTemplateTableRow,
       {Variant(cellText), Variant(cellItems), Variant(expandHeader), Variant(expandDetail), Variant(expandFooter)});
}
void TtrReportFacade::SetSitePath(const std::string& ASitePath) { Call(mSetSitePath, {Variant(ASitePath)}); }

void TtrReportFacade::SetStyleIndex(int32_t value) { Call(mSetStyleIndex, {Variant(value)}); }
void TtrReportFacade::SetPrintTimesLimit(int32_t value) { Call(mSetPrintTimesLimit, {Variant(value)}); }
void TtrReportFacade::SetLanguageKind(int32_t value) { Call(mSetLanguageKind, {Variant(value)}); }
void TtrReportFacade::SetQuickPrint(bool value) { Call(mSetQuickPrint, {Variant(value)}); }
void TtrReportFacade::SetAllowExport(bool value) { Call(mSetAllowExport, {Variant(value)}); }
void TtrReportFacade::SetAllowPrint(bool value) { Call(mSetAllowPrint, {Variant(value)}); }
void TtrReportFacade::SetMasterDetailKeyFieldVisible(bool value) {
  Call(mSetMasterDetailKeyFieldVisible, {Variant(value)});
}
void TtrReportFacade::SetDefaultUsePosPrint(bool value) { Call(mSetDefaultUsePosPrint, {Variant(value)}); }

void TtrReportFacade::SetReportService(ComPtr<IDispatch> service) {
  Call(mSetReportService, {Variant(std::move(service))});
}
void TtrReportFacade::SetReportHostService(ComPtr<IDispatch> service) {
  Call(mSetReportHostService, {Variant(std::move(service))});
}
