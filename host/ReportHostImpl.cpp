/*
 * Publishes the report control to automation callers and turns their calls into calls on the
 * report window and its engine. A call comes in through the dispatch table, lands on a member here
 * and reaches the engine through Window(), which builds the window on demand. Design, Preview,
 * Print, PrintWithoutDialog and Execute hand the window an action number instead. Results travel
 * back in the trailing reference parameter. LoadDataFromTulka3 and ExportData turn an exception
 * into the result 1, the other members catch nothing, and the two version getters answer without a
 * window.
 */
#include "ReportHostImpl.h"

#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "lib/tkVersionInfo.h"

using tulka::com::DispatchTable;
using tulka::com::Guid;

const Guid TReportHost::CLSID = Guid::of("{803B18D2-97FA-4346-B82A-775F65D09A4D}");

// The lambda fills the table at the first call, and all controls share it from then on. Ids and
// names are the contract with callers: a client that has bound to an id reaches another member if
// the ids are renumbered.
const DispatchTable<TReportHost>& TReportHost::dispatchTable() {
  static const DispatchTable<TReportHost> table = [] {
    using S = TReportHost;
    DispatchTable<S> t("IReportHost", Guid::of("{65BF4E46-D64B-4A39-A2F0-AB1377086ACA}"));
    // The names in braces follow the order of the member's parameters, with the result, where
    // there is one, named last. StyleIndex stands twice under id 234, once to read and once to
    // write, which makes it one property.
    t.method(201, "Design", &S::Design)
        .method(202, "Init", &S::Init)
        .method(203, "AddDataTable", &S::AddDataTable, {"tableName", "result"})
        .method(204, "AddDataRow", &S::AddDataRow, {"tableIndex", "result"})
        .method(205, "AddDataColumn", &S::AddDataColumn, {"tableIndex", "columnName", "dataType", "result"})
        .method(206, "SetRowStr", &S::SetRowStr, {"tableIndex", "rowIndex", "columnIndex", "value"})
        .method(207, "ClearDataSet", &S::ClearDataSet)
        .method(208, "SetMasterDetailRelation", &S::SetMasterDetailRelation, {"masterKeyField", "detailKeyField"})
        .method(209, "Preview", &S::Preview)
        .method(210, "Close", &S::Close)
        .method(211, "Print", &S::Print)
        .method(212, "PrintWithoutDialog", &S::PrintWithoutDialog)
        .put(213, "TemplateName", &S::Set_TemplateName, {"Value"})
        .method(214, "SetRowBytes", &S::SetRowBytes, {"tableIndex", "rowIndex", "columnIndex", "data"})
        .method(215, "LoadDataFromXls", &S::LoadDataFromXls, {"filename"})
        .method(218, "ClearTemplatePages", &S::ClearTemplatePages)
        .method(219, "AddTemplatePage", &S::AddTemplatePage, {"result"})
        .method(226, "SaveTemplate", &S::SaveTemplate)
        .get(227, "Version", &S::Get_Version, {"Value"})
        .method(228, "LoadDataFromTulka3", &S::LoadDataFromTulka3, {"AData", "ADataVersion", "Value"})
        .method(229, "ExportData", &S::ExportData, {"AMode", "Value"})
        .get(233, "StyleNames", &S::Get_StyleNames, {"Value"})
        .get(234, "StyleIndex", &S::Get_StyleIndex, {"Value"})
        .put(234, "StyleIndex", &S::Set_StyleIndex, {"Value"})
        .get(235, "VersionInfo", &S::Get_VersionInfo, {"Value"})
        .get(249, "PrintTimes", &S::Get_PrintTimes, {"Value"})
        .method(251, "Execute", &S::Execute)
        .put(252, "PrintTimesLimit", &S::Set_PrintTimesLimit, {"Value"})
        .put(253, "QuickPrint", &S::Set_QuickPrint, {"Value"})
        .put(254, "AllowExport", &S::Set_AllowExport, {"Value"})
        .put(255, "AllowPrint", &S::Set_AllowPrint, {"Value"})
        .get(256, "ExportTimes", &S::Get_ExportTimes, {"Value"})
        .put(257, "LanguageKind", &S::Set_LanguageKind, {"Value"})
        .method(258, "ExpandTemplateTableRow", &S::ExpandTemplateTableRow,
                {"APageindex", "ATableIndex", "ACellText", "ACellItems", "AExpandHeader", "AExpandDetail",
                 "AExpandFooter"})
        .put(259, "MasterDetailKeyFieldVisible", &S::Set_MasterDetailKeyFieldVisible, {"Value"})
        .put(260, "DefaultUsePosPrint", &S::Set_DefaultUsePosPrint, {"Value"})
#define TR_HOST_METHOD(kind, name, hostId, arguments) \
  .method(hostId, #name, &S::name, {TULKA_EACH(TULKA_NAME, arguments) TULKA_CONTROL_RESULT_NAME_##kind})
        TULKA_TEMPLATE_MEMBERS(TR_HOST_METHOD);
    return t;
  }();
  return table;
}

const tulka::com::TypeInfo& TReportHost::eventsTypeInfo() {
  static const tulka::com::TypeInfo info{
      "IReportHostEvents", Guid::of("{46661C7C-5F09-4E52-B659-E4E45FF37E02}"), {{201, "OnActivate", {}, {}, {}}}};
  return info;
}

// Releasing FReport takes the window down with the control; on its way out the window sends the
// engine a last Close.
TReportHost::~TReportHost() = default;

TfmReport& TReportHost::Window() {
  if (!FReport) {
    FReport = std::make_unique<TfmReport>();
    // FReport is already set when Load runs. If Load throws, the next call finds the pointer set,
    // skips this branch and works with the half-loaded window instead of going through the whole
    // load again.
    FReport->Load();
  }
  return *FReport;
}

// The number selects the action in the window: 1 here, 2 for Preview, 3 for Print, 4 for
// PrintWithoutDialog and 5 for Execute. It has to agree with what ShowWithAction expects.
void TReportHost::Design() { Window().ShowWithAction(1); }
// The returned reference is dropped on purpose: the call is there for its side effect, so that
// loading, and any failure in it, happens now and not at the first real request.
void TReportHost::Init() { Window(); }
void TReportHost::AddDataTable(const std::string& tableName, int32_t& result) {
  result = Engine().AddDataTable(tableName);
}
void TReportHost::AddDataRow(int32_t tableIndex, int32_t& result) { result = Engine().AddDataRow(tableIndex); }
void TReportHost::AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType,
                                int32_t& result) {
  result = Engine().AddDataColumn(tableIndex, columnName, dataType);
}
void TReportHost::SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value) {
  Engine().SetRowStr(tableIndex, rowIndex, columnIndex, value);
}
void TReportHost::ClearDataSet() { Engine().ClearDataSet(); }
void TReportHost::SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField) {
  Engine().SetMasterDetailRelation(masterKeyField, detailKeyField);
}
// The template members go to the engine as they come; an ADD's index back.
#define TR_HOST_TAKE_NEW
#define TR_HOST_TAKE_SET
#define TR_HOST_TAKE_ADD result =
// The kind is pasted into TR_HOST_TAKE_ and TULKA_CONTROL_RESULT_, so a new kind needs a macro of
// both families, besides the result name that the dispatch table pastes in the same way.
#define TR_HOST_FORWARD(kind, name, hostId, arguments)                                                  \
  void TReportHost::name(TULKA_EACH(TULKA_PARAMETER, arguments) TULKA_CONTROL_RESULT_##kind) {          \
    TR_HOST_TAKE_##kind Engine().name(TULKA_EACH(TULKA_FORWARD, arguments));                           \
  }
TULKA_TEMPLATE_MEMBERS(TR_HOST_FORWARD)

void TReportHost::Preview() { Window().ShowWithAction(2); }
// Ends the engine's work but drops nothing here: FReport stays set, and a later call goes to the
// same window.
void TReportHost::Close() { Engine().Close(); }
void TReportHost::Print() { Window().ShowWithAction(3); }
void TReportHost::PrintWithoutDialog() { Window().ShowWithAction(4); }
void TReportHost::Set_TemplateName(const std::string& value) { Engine().TemplateName(value); }
// Goes through the window and not straight to the facade, since the engine takes the bytes as
// text: 1, 2, 3 arrive there as "AQID".
void TReportHost::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                              const tulka::com::Bytes& data) {
  Window().SetRowBytes(tableIndex, rowIndex, columnIndex, data);
}
void TReportHost::LoadDataFromXls(const std::string& filename) { Engine().LoadDataFromXls(filename); }
void TReportHost::ClearTemplatePages() { Engine().ClearTemplatePages(); }
void TReportHost::AddTemplatePage(int32_t& result) { result = Engine().AddTemplatePage(); }
void TReportHost::SaveTemplate() { Engine().SaveTemplate(); }

void TReportHost::Get_Version(std::string& value) { value = GetFileVersion(ModuleFileName()); }

// The data version is accepted and ignored. Window() is called inside the try, so a window that
// cannot be loaded also gives 1, just as bad data does. Callers must check the value, because no
// std::exception gets out to tell them.
void TReportHost::LoadDataFromTulka3(const std::string& AData, int32_t, int32_t& value) {
  value = 0;
  try {
    Window().LoadDataFromTulka3(AData);
  } catch (std::exception& e) {
    GlobalLog().ShowException(e, "");
    value = 1;
  }
}

// Has the same 0 or 1 result as LoadDataFromTulka3. The mode is dropped before the engine is
// asked.
void TReportHost::ExportData(int32_t, int32_t& value) {
  value = 0;
  try {
    Engine().ExportData();
  } catch (std::exception& e) {
    GlobalLog().ShowException(e, "");
    value = 1;
  }
}

// This and the other engine getters ask anew at each call, so the answer is the engine's current
// state; an engine error goes on to the caller.
void TReportHost::Get_StyleNames(std::string& value) { value = Engine().GetStyleNames(); }
void TReportHost::Get_StyleIndex(int32_t& value) { value = Engine().GetStyleIndex(); }
void TReportHost::Set_StyleIndex(int32_t value) { Engine().SetStyleIndex(value); }
void TReportHost::Get_VersionInfo(std::string& value) {
  value = "文多Tulka打印 版本: " + GetFileVersion(ModuleFileName()) + "\r\n所在目录: " + ModulePath();
}
void TReportHost::Get_PrintTimes(int32_t& value) { value = Engine().GetPrintTimes(); }
void TReportHost::Execute() { Window().ShowWithAction(5); }
void TReportHost::Set_PrintTimesLimit(int32_t value) { Engine().SetPrintTimesLimit(value); }
void TReportHost::Set_QuickPrint(bool value) { Engine().SetQuickPrint(value); }
void TReportHost::Set_AllowExport(bool value) { Engine().SetAllowExport(value); }
void TReportHost::Set_AllowPrint(bool value) { Engine().SetAllowPrint(value); }
void TReportHost::Get_ExportTimes(int32_t& value) { value = Engine().GetExportTimes(); }
void TReportHost::Set_LanguageKind(int32_t value) { Engine().SetLanguageKind(value); }
// The page and table indexes stay in the signature because arguments are matched by position: 3,
// 4, "a", "b", true, false, true reaches the engine as "a", "b", true, false, true.
void TReportHost::ExpandTemplateTableRow(int32_t, int32_t, const std::string& ACellText, const std::string& ACellItems,
                                         bool AExpandHeader, bool AExpandDetail, bool AExpandFooter) {
  Engine().ExpandTemplateTableRow(ACellText, ACellItems, AExpandHeader, AExpandDetail, AExpandFooter);
}
void TReportHost::Set_MasterDetailKeyFieldVisible(bool value) { Engine().SetMasterDetailKeyFieldVisible(value); }
void TReportHost::Set_DefaultUsePosPrint(bool value) { Engine().SetDefaultUsePosPrint(value); }
