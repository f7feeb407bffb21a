/*
 * Exposes the report control to callers through a dispatch table and carries their calls to the
 * report window or its engine. Window() creates the window when it is first needed and keeps it in
 * FReport; the methods that show something pass it an action number, and most others hand their
 * arguments unchanged to Engine(). Indexes, ranges and texts are not checked at this level.
 * LoadDataFromTulka3 and ExportData turn a std::exception into a result of 1, while from the other
 * methods an exception goes on to the caller. Data has to be loaded before an action is asked for,
 * as PrintMain does.
 */
#include "ReportHostImpl.h"

#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "lib/tkVersionInfo.h"

using tulka::com::DispatchTable;
using tulka::com::Guid;

// The id of the control's class, separate from the ids of its call interface and its event
// interface below. Callers that create the control by class id depend on it staying the same.
const Guid TReportHost::CLSID = Guid::of("{803B18D2-97FA-4346-B82A-775F65D09A4D}");

// Builds the table on the first call and returns the same object from then on. The static local is
// initialised by the lambda once, even if several threads arrive together, and is const
// afterwards, so the reference stays valid and needs no lock.
const DispatchTable<TReportHost>& TReportHost::dispatchTable() {
  static const DispatchTable<TReportHost> table = [] {
    using S = TReportHost;
    DispatchTable<S> t("IReportHost", Guid::of("{65BF4E46-D64B-4A39-A2F0-AB1377086ACA}"));
    // Each entry ties a number and a name to a member function, so both are part of the contract
    // with callers: renumbering or renaming an entry breaks those that use it. The names in braces
    // follow the order of the C++ parameters, with an output reference last as "result" or
    // "Value". PrintMain shows the effect: it passes two arguments to LoadDataFromTulka3 and reads
    // the third, Value, as the result of the call. A property that can be read and written, such
    // as StyleIndex, has two entries under one number, 234.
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
        .method(216, "CreateTemplate", &S::CreateTemplate, {"TemplateName", "flag"})
        .method(217, "SetTempatePageMargin", &S::SetTempatePageMargin,
                {"marginLeft", "marginTop", "marginRight", "marginBottom"})
        .method(218, "ClearTemplatePages", &S::ClearTemplatePages)
        .method(219, "AddTemplatePage", &S::AddTemplatePage, {"result"})
        .method(220, "AddTemplateTable", &S::AddTemplateTable, {"pageIndex", "result"})
        .method(221, "AddTemplateTableRow", &S::AddTemplateTableRow, {"pageIndex", "elementIndex", "result"})
        .method(222, "AddTemplateTableCell", &S::AddTemplateTableCell,
                {"pageIndex", "elementIndex", "rowIndex", "text", "fieldKind", "cellWidth", "result"})
        .method(223, "SetTemplateTableCellTextAlign", &S::SetTemplateTableCellTextAlign,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "hAlign", "vAlign"})
        .method(224, "SetTemplateTableCellFont", &S::SetTemplateTableCellFont,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "fontName", "fontSize", "isBoldFont",
                 "isItalic", "isUnderline"})
        .method(225, "MergeTemplateTableCell", &S::MergeTemplateTableCell,
                {"pageIndex", "elementIndex", "topLeftRowIndex", "topLeftCellIndex", "rightBottomRowIndex",
                 "rightBottomCellIndex"})
        .method(226, "SaveTemplate", &S::SaveTemplate)
        .get(227, "Version", &S::Get_Version, {"Value"})
        .method(228, "LoadDataFromTulka3", &S::LoadDataFromTulka3, {"AData", "ADataVersion", "Value"})
        .method(229, "ExportData", &S::ExportData, {"AMode", "Value"})
        .method(230, "SetTemplateTableCellLineVisible", &S::SetTemplateTableCellLineVisible,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "leftLineVisible", "topLineVisible",
                 "rightLineVisible", "bottomLineVisible"})
        .method(231, "SetTemplateTableRowHeight", &S::SetTemplateTableRowHeight,
                {"pageIndex", "elementIndex", "rowIndex", "rowHeight"})
        .method(232, "SetTemplateTableCellKind", &S::SetTemplateTableCellKind,
                {"pageIndex", "elementIndex", "rowIndex", "cellIndex", "cellKind", "cellHeight"})
        .get(233, "StyleNames", &S::Get_StyleNames, {"Value"})
        .get(234, "StyleIndex", &S::Get_StyleIndex, {"Value"})
        .put(234, "StyleIndex", &S::Set_StyleIndex, {"Value"})
        .get(235, "VersionInfo", &S::Get_VersionInfo, {"Value"})
        .method(236, "AddTemplateText", &S::AddTemplateText,
                {"pageIndex", "x", "y", "width", "height", "wordWrap", "result"})
        .method(237, "SetTemplateTextKind", &S::SetTemplateTextKind,
                {"pageIndex", "elementIndex", "fieldKind", "dataField"})
        .method(238, "SetTemplateTextLineVisible", &S::SetTemplateTextLineVisible,
                {"pageIndex", "elementIndex", "leftLineVisible", "rightLineVisible", "topLineVisible",
                 "bottomLineVisible"})
        .method(239, "SetTemplateTextLineKind", &S::SetTemplateTextLineKind,
                {"pageIndex", "elementIndex", "leftLineKind", "rightLineKind", "topLineKind", "bottomLineKind"})
        .method(240, "SetTemplateTextLineWidth", &S::SetTemplateTextLineWidth,
                {"pageIndex", "elementIndex", "leftLineWidth", "rightLineWidth", "topLineWidth", "bottomLineWidth"})
        .method(241, "SetTemplateTextLineColor", &S::SetTemplateTextLineColor,
                {"pageIndex", "elementIndex", "leftLineColor", "rightLineColor", "topLineColor", "bottomLineColor"})
        .method(242, "SetTemplateTextAlign", &S::SetTemplateTextAlign, {"pageIndex", "elementIndex", "hAlign", "vAlign"})
        .method(243, "SetTemplateTextFieldFormat", &S::SetTemplateTextFieldFormat,
                {"pageIndex", "elementIndex", "fieldFormat"})
        .method(244, "SetTemplateTextFont", &S::SetTemplateTextFont,
                {"pageIndex", "elementIndex", "fontName", "fontSize", "isBoldFont", "isItalic", "isUnderline"})
        .method(245, "SetTemplateTextFontColor", &S::SetTemplateTextFontColor, {"pageIndex", "elementIndex", "fontColor"})
        .method(246, "SetTemplateTextBackColor", &S::SetTemplateTextBackColor, {"pageIndex", "elementIndex", "backColor"})
        .method(247, "SetTemplateReportBandVisible", &S::SetTemplateReportBandVisible,
                {"pageIndex", "reportHeaderVisible", "reportFooterVisible"})
        .method(248, "SetTemplateReportBandHeight", &S::SetTemplateReportBandHeight,
                {"pageIndex", "reportHeaderHeight", "reportFooterHeight"})
        .get(249, "PrintTimes", &S::Get_PrintTimes, {"Value"})
        .method(250, "AddTemplateCustomPage", &S::AddTemplateCustomPage,
                {"reportHeaderVisible", "reportFooterVisible", "result"})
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
        .method(261, "SetSitePath", &S::SetSitePath, {"ASitePath"});
    return t;
  }();
  return table;
}

// Describes the interface on which the control raises events. Its 201 is OnActivate and does not
// clash with Design, also 201 in dispatchTable(), because the two numbers belong to different
// interfaces.
const tulka::com::TypeInfo& TReportHost::eventsTypeInfo() {
  static const tulka::com::TypeInfo info{
      "IReportHostEvents", Guid::of("{46661C7C-5F09-4E52-B659-E4E45FF37E02}"), {{201, "OnActivate", {}, {}, {}}}};
  return info;
}

// Defaulted here rather than in the class, so the code that destroys FReport, and with it the
// window, is generated in this file.
TReportHost::~TReportHost() = default;

// Every use of the window in this file goes through here, so none of them has to test FReport. The
// host owns the window; the reference returned must not outlive the host.
TfmReport& TReportHost::Window() {
  if (!FReport) {
    FReport = std::make_unique<TfmReport>();
    // Runs after FReport is set, so code that comes back to Window() during the load finds this
    // window instead of creating a second one.
    FReport->Load();
  }
  return *FReport;
}

// The action number is all that tells the showing methods apart: 1 here, 2 for Preview, 3 for
// Print, 4 for PrintWithoutDialog and 5 for Execute. They must agree with what ShowWithAction
// expects.
void TReportHost::Design() { Window().ShowWithAction(1); }
// Wanted for its side effect alone: the window is created and loaded ahead of the first real call.
// Calling it again does nothing more, since FReport is then set.
void TReportHost::Init() { Window(); }
// The engine's return value leaves through result, which a caller using the dispatch interface
// receives as the value of the call. The other Add methods work the same way.
void TReportHost::AddDataTable(const std::string& tableName, int32_t& result) {
  result = Engine().AddDataTable(tableName);
}
void TReportHost::AddDataRow(int32_t tableIndex, int32_t& result) { result = Engine().AddDataRow(tableIndex); }
// dataType is handed on as a plain number, so a value the engine does not know is not caught here.
void TReportHost::AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType,
                                int32_t& result) {
  result = Engine().AddDataColumn(tableIndex, columnName, dataType);
}
// The indexes run table, row, column. All three are int32_t, so the compiler will not notice if
// two of them are swapped.
void TReportHost::SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value) {
  Engine().SetRowStr(tableIndex, rowIndex, columnIndex, value);
}
void TReportHost::ClearDataSet() { Engine().ClearDataSet(); }
// Takes two field names and no table index, so which tables the relation joins is settled in the
// engine and not by this call.
void TReportHost::SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField) {
  Engine().SetMasterDetailRelation(masterKeyField, detailKeyField);
}
void TReportHost::Preview() { Window().ShowWithAction(2); }
// Closes through the engine and leaves FReport as it is in this method; it does not release the
// window the way destroying the host does.
void TReportHost::Close() { Engine().Close(); }
void TReportHost::Print() { Window().ShowWithAction(3); }
// PrintMain calls this once per copy on the same host, so it has to work repeatedly on data loaded
// a single time.
void TReportHost::PrintWithoutDialog() { Window().ShowWithAction(4); }
void TReportHost::Set_TemplateName(const std::string& value) { Engine().TemplateName(value); }
// Goes to the window, unlike SetRowStr, which goes to the engine. The indexes have the same order
// in both.
void TReportHost::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                              const tulka::com::Bytes& data) {
  Window().SetRowBytes(tableIndex, rowIndex, columnIndex, data);
}
// Has no result parameter and catches nothing, so a failure shows up as an exception, not as the 1
// that LoadDataFromTulka3 gives.
void TReportHost::LoadDataFromXls(const std::string& filename) { Engine().LoadDataFromXls(filename); }
void TReportHost::CreateTemplate(const std::string& TemplateName, int32_t flag) {
  Engine().CreateTemplate(TemplateName, flag);
}
// The spelling "Tempate" is also the name in the dispatch table. Callers find the method by that
// name, so correcting it would break them.
void TReportHost::SetTempatePageMargin(int32_t marginLeft, int32_t marginTop, int32_t marginRight,
                                       int32_t marginBottom) {
  Engine().SetTempatePageMargin(marginLeft, marginTop, marginRight, marginBottom);
}
void TReportHost::ClearTemplatePages() { Engine().ClearTemplatePages(); }
void TReportHost::AddTemplatePage(int32_t& result) { result = Engine().AddTemplatePage(); }
// A table is built from the outside in: this call needs a page index, AddTemplateTableRow adds an
// element index, and AddTemplateTableCell adds a row index. The host remembers none of them, so
// the caller has to keep the results and pass them back.
void TReportHost::AddTemplateTable(int32_t pageIndex, int32_t& result) { result = Engine().AddTemplateTable(pageIndex); }
void TReportHost::AddTemplateTableRow(int32_t pageIndex, int32_t elementIndex, int32_t& result) {
  result = Engine().AddTemplateTableRow(pageIndex, elementIndex);
}
// cellWidth is a double while the indexes and fieldKind are integers; it reaches the engine
// without rounding or conversion of units.
void TReportHost::AddTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                       const std::string& text, int32_t fieldKind, double cellWidth,
                                       int32_t& result) {
  result = Engine().AddTemplateTableCell(pageIndex, elementIndex, rowIndex, text, fieldKind, cellWidth);
}
// Horizontal alignment comes before vertical, here as in SetTemplateTextAlign. Both are plain
// integers, so a swap would compile.
void TReportHost::SetTemplateTableCellTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                int32_t cellIndex, int32_t hAlign, int32_t vAlign) {
  Engine().SetTemplateTableCellTextAlign(pageIndex, elementIndex, rowIndex, cellIndex, hAlign, vAlign);
}
void TReportHost::SetTemplateTableCellFont(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                           int32_t cellIndex, const std::string& fontName, int32_t fontSize,
                                           bool isBoldFont, bool isItalic, bool isUnderline) {
  Engine().SetTemplateTableCellFont(pageIndex, elementIndex, rowIndex, cellIndex, fontName, fontSize, isBoldFont,
                                    isItalic, isUnderline);
}
// Names the block by two opposite corners, each as row and then cell. For rows 0 to 1 and cells 2
// to 3 the last four arguments are 0, 2, 1, 3. The corners are not put in order here.
void TReportHost::MergeTemplateTableCell(int32_t pageIndex, int32_t elementIndex, int32_t topLeftRowIndex,
                                         int32_t topLeftCellIndex, int32_t rightBottomRowIndex,
                                         int32_t rightBottomCellIndex) {
  Engine().MergeTemplateTableCell(pageIndex, elementIndex, topLeftRowIndex, topLeftCellIndex, rightBottomRowIndex,
                                  rightBottomCellIndex);
}
void TReportHost::SaveTemplate() { Engine().SaveTemplate(); }

// Reads the version from the module's own file at each call, so there is no version constant to
// keep in step in this class.
void TReportHost::Get_Version(std::string& value) { value = GetFileVersion(ModuleFileName()); }

// Reports success as 0 and failure as 1, which PrintMain tests before it prints. The second
// parameter, ADataVersion in the table, has no name because it is ignored: passing 0 or 7 makes no
// difference.
void TReportHost::LoadDataFromTulka3(const std::string& AData, int32_t, int32_t& value) {
  value = 0;
  try {
    // Window() is called inside the try block, so a failure to create or load the window also ends
    // as a result of 1.
    Window().LoadDataFromTulka3(AData);
  } catch (std::exception& e) {
    // The caller gets just the number, so the log is where this method leaves the reason.
    // Exceptions not derived from std::exception are not caught and pass through.
    GlobalLog().ShowException(e, "");
    value = 1;
  }
}

// Follows the same 0 or 1 convention as LoadDataFromTulka3. AMode is ignored, so the caller cannot
// choose a kind of export with it.
void TReportHost::ExportData(int32_t, int32_t& value) {
  value = 0;
  try {
    Engine().ExportData();
  } catch (std::exception& e) {
    GlobalLog().ShowException(e, "");
    value = 1;
  }
}

// The sides run left, top, right, bottom here, but left, right, top, bottom in the SetTemplateText
// line methods. All are bool, so copying a call from one to the other swaps top and right without
// a compile error.
void TReportHost::SetTemplateTableCellLineVisible(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                                  int32_t cellIndex, bool leftLineVisible, bool topLineVisible,
                                                  bool rightLineVisible, bool bottomLineVisible) {
  Engine().SetTemplateTableCellLineVisible(pageIndex, elementIndex, rowIndex, cellIndex, leftLineVisible,
                                           topLineVisible, rightLineVisible, bottomLineVisible);
}
void TReportHost::SetTemplateTableRowHeight(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                            double rowHeight) {
  Engine().SetTemplateTableRowHeight(pageIndex, elementIndex, rowIndex, rowHeight);
}
// Sets the kind and the height in one call; there is no way through this method to change one and
// leave the other out.
void TReportHost::SetTemplateTableCellKind(int32_t pageIndex, int32_t elementIndex, int32_t rowIndex,
                                           int32_t cellIndex, int32_t cellKind, double cellHeight) {
  Engine().SetTemplateTableCellKind(pageIndex, elementIndex, rowIndex, cellIndex, cellKind, cellHeight);
}
void TReportHost::Get_StyleNames(std::string& value) { value = Engine().GetStyleNames(); }
void TReportHost::Get_StyleIndex(int32_t& value) { value = Engine().GetStyleIndex(); }
// The index is not compared with the list from Get_StyleNames here; a value outside it goes to the
// engine as it is.
void TReportHost::Set_StyleIndex(int32_t value) { Engine().SetStyleIndex(value); }
void TReportHost::Get_VersionInfo(std::string& value) {
  value = "文多Tulka打印 版本: " + GetFileVersion(ModuleFileName()) + "\r\n所在目录: " + ModulePath();
}
// Position and size go in as x, y, width, height, all double, so the order is the only thing that
// tells them apart.
void TReportHost::AddTemplateText(int32_t pageIndex, double x, double y, double width, double height, bool wordWrap,
                                  int32_t& result) {
  result = Engine().AddTemplateText(pageIndex, x, y, width, height, wordWrap);
}
void TReportHost::SetTemplateTextKind(int32_t pageIndex, int32_t elementIndex, int32_t fieldKind,
                                      const std::string& dataField) {
  Engine().SetTemplateTextKind(pageIndex, elementIndex, fieldKind, dataField);
}
// The order is left, right, top, bottom, as in the kind, width and colour methods that follow. It
// has to match the parameter names in the dispatch table, which callers go by.
void TReportHost::SetTemplateTextLineVisible(int32_t pageIndex, int32_t elementIndex, bool leftLineVisible,
                                             bool rightLineVisible, bool topLineVisible, bool bottomLineVisible) {
  Engine().SetTemplateTextLineVisible(pageIndex, elementIndex, leftLineVisible, rightLineVisible, topLineVisible,
                                      bottomLineVisible);
}
void TReportHost::SetTemplateTextLineKind(int32_t pageIndex, int32_t elementIndex, int32_t leftLineKind,
                                          int32_t rightLineKind, int32_t topLineKind, int32_t bottomLineKind) {
  Engine().SetTemplateTextLineKind(pageIndex, elementIndex, leftLineKind, rightLineKind, topLineKind, bottomLineKind);
}
// Widths are whole numbers here, while cell widths and row heights are double, so a fraction
// cannot be given for a line.
void TReportHost::SetTemplateTextLineWidth(int32_t pageIndex, int32_t elementIndex, int32_t leftLineWidth,
                                           int32_t rightLineWidth, int32_t topLineWidth, int32_t bottomLineWidth) {
  Engine().SetTemplateTextLineWidth(pageIndex, elementIndex, leftLineWidth, rightLineWidth, topLineWidth,
                                    bottomLineWidth);
}
// Colours travel as text and are not parsed here, so a malformed one is found by the engine, if at
// all.
void TReportHost::SetTemplateTextLineColor(int32_t pageIndex, int32_t elementIndex, const std::string& leftLineColor,
                                           const std::string& rightLineColor, const std::string& topLineColor,
                                           const std::string& bottomLineColor) {
  Engine().SetTemplateTextLineColor(pageIndex, elementIndex, leftLineColor, rightLineColor, topLineColor,
                                    bottomLineColor);
}
void TReportHost::SetTemplateTextAlign(int32_t pageIndex, int32_t elementIndex, int32_t hAlign, int32_t vAlign) {
  Engine().SetTemplateTextAlign(pageIndex, elementIndex, hAlign, vAlign);
}
void TReportHost::SetTemplateTextFieldFormat(int32_t pageIndex, int32_t elementIndex, int32_t fieldFormat) {
  Engine().SetTemplateTextFieldFormat(pageIndex, elementIndex, fieldFormat);
}
// Takes the same font arguments in the same order as SetTemplateTableCellFont, but without the row
// and cell indexes, since a text element has no cells.
void TReportHost::SetTemplateTextFont(int32_t pageIndex, int32_t elementIndex, const std::string& fontName,
                                      int32_t fontSize, bool isBoldFont, bool isItalic, bool isUnderline) {
  Engine().SetTemplateTextFont(pageIndex, elementIndex, fontName, fontSize, isBoldFont, isItalic, isUnderline);
}
void TReportHost::SetTemplateTextFontColor(int32_t pageIndex, int32_t elementIndex, const std::string& fontColor) {
  Engine().SetTemplateTextFontColor(pageIndex, elementIndex, fontColor);
}
void TReportHost::SetTemplateTextBackColor(int32_t pageIndex, int32_t elementIndex, const std::string& backColor) {
  Engine().SetTemplateTextBackColor(pageIndex, elementIndex, backColor);
}
// Sets header and footer together, header first, so a caller who wants to change one must also
// pass the wanted state of the other. SetTemplateReportBandHeight works the same way.
void TReportHost::SetTemplateReportBandVisible(int32_t pageIndex, bool reportHeaderVisible, bool reportFooterVisible) {
  Engine().SetTemplateReportBandVisible(pageIndex, reportHeaderVisible, reportFooterVisible);
}
void TReportHost::SetTemplateReportBandHeight(int32_t pageIndex, double reportHeaderHeight,
                                              double reportFooterHeight) {
  Engine().SetTemplateReportBandHeight(pageIndex, reportHeaderHeight, reportFooterHeight);
}
// Asks the engine at each call; the host keeps no count of its own that could fall out of step.
void TReportHost::Get_PrintTimes(int32_t& value) { value = Engine().GetPrintTimes(); }
// Takes the visibility of both bands at creation, header first, which AddTemplatePage does not
// offer.
void TReportHost::AddTemplateCustomPage(bool reportHeaderVisible, bool reportFooterVisible, int32_t& result) {
  result = Engine().AddTemplateCustomPage(reportHeaderVisible, reportFooterVisible);
}
void TReportHost::Execute() { Window().ShowWithAction(5); }
// Only hands the limit on. It is not compared with Get_PrintTimes here, and Print and
// PrintWithoutDialog in this class do not look at it.
void TReportHost::Set_PrintTimesLimit(int32_t value) { Engine().SetPrintTimesLimit(value); }
void TReportHost::Set_QuickPrint(bool value) { Engine().SetQuickPrint(value); }
void TReportHost::Set_AllowExport(bool value) { Engine().SetAllowExport(value); }
// The permission is kept by the engine: the printing methods above call ShowWithAction without
// testing it. The same holds for Set_AllowExport and ExportData.
void TReportHost::Set_AllowPrint(bool value) { Engine().SetAllowPrint(value); }
void TReportHost::Get_ExportTimes(int32_t& value) { value = Engine().GetExportTimes(); }
void TReportHost::Set_LanguageKind(int32_t value) { Engine().SetLanguageKind(value); }
// The page and table indexes are accepted for the sake of the interface but ignored. Two calls
// that differ only in them, say 0, 0 and 1, 2, ask the engine for the same thing, and the row has
// to be found from ACellText and the other arguments.
void TReportHost::ExpandTemplateTableRow(int32_t, int32_t, const std::string& ACellText, const std::string& ACellItems,
                                         bool AExpandHeader, bool AExpandDetail, bool AExpandFooter) {
  Engine().ExpandTemplateTableRow(ACellText, ACellItems, AExpandHeader, AExpandDetail, AExpandFooter);
}
void TReportHost::Set_MasterDetailKeyFieldVisible(bool value) { Engine().SetMasterDetailKeyFieldVisible(value); }
void TReportHost::Set_DefaultUsePosPrint(bool value) { Engine().SetDefaultUsePosPrint(value); }
// The path is passed on as given, with no slash added or removed and no check that it exists.
void TReportHost::SetSitePath(const std::string& ASitePath) { Engine().SetSitePath(ASitePath); }
