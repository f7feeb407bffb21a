#include "trReportFacade.h"

using tulka::com::ComPtr;
using tulka::com::DispId;
using tulka::com::EOleSysError;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

// Every member the host calls, by the name the engine knows it by; the
// template members come from their list.
#define TR_FACADE_MEMBERS(X)                                                                                        \
  X(Design) X(Preview) X(Print) X(PrintWithoutDialog) X(Execute) X(Close) X(QueryClose) X(ClearDataSet)             \
  X(ClearTemplatePages) X(SaveTemplate) X(ExportData) X(AddTemplatePage) X(GetStyleIndex) X(GetPrintTimes)          \
  X(GetExportTimes) X(GetStyleNames) X(TemplateName) X(AddDataTable) X(AddDataColumn) X(AddDataRow) X(SetRowStr)    \
  X(SetRowBytes) X(ClearDataTable) X(SetMasterDetailRelation) X(LoadDataFromXls) X(ExpandTemplateTableRow)          \
  X(SetStyleIndex) X(SetPrintTimesLimit) X(SetLanguageKind) X(SetQuickPrint) X(SetAllowExport) X(SetAllowPrint)     \
  X(SetMasterDetailKeyFieldVisible) X(SetDefaultUsePosPrint) X(SetReportService) X(SetReportHostService)     \
  X(AddDataRowCells)

#define TR_INDEX(name) m##name,
#define TR_TEMPLATE_INDEX(kind, name, hostId, arguments) m##name,
enum Member { TR_FACADE_MEMBERS(TR_INDEX) TULKA_TEMPLATE_MEMBERS(TR_TEMPLATE_INDEX) MemberCount };
#define TR_NAME(name) #name,
#define TR_TEMPLATE_NAME(kind, name, hostId, arguments) #name,
const char* const MemberNames[] = {TR_FACADE_MEMBERS(TR_NAME) TULKA_TEMPLATE_MEMBERS(TR_TEMPLATE_NAME)};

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

// The template members: their arguments in order, an ADD's result an index.
#define TR_VARIANT(type, name) Variant(name)
#define TR_RESULT_NEW(call) (void)(call)
#define TR_RESULT_SET(call) (void)(call)
#define TR_RESULT_ADD(call) (call).toInt()
#define TR_DEFINE(kind, name, hostId, arguments)                                                    \
  TULKA_RESULT(kind) TtrReportFacade::name(TULKA_EACH(TULKA_PARAMETER, arguments)) {                \
    return TR_RESULT_##kind(Call(m##name, {TULKA_EACH(TR_VARIANT, arguments)}));                   \
  }
TULKA_TEMPLATE_MEMBERS(TR_DEFINE)

void TtrReportFacade::ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems,
                                             bool expandHeader, bool expandDetail, bool expandFooter) {
  Call(mExpandTemplateTableRow,
       {Variant(cellText), Variant(cellItems), Variant(expandHeader), Variant(expandDetail), Variant(expandFooter)});
}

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
