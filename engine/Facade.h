// The engine's scriptable object "Facade": every member the report host calls
// by name. Data and template members build the data set and the template;
// the actions lay the report out and print, preview, design, export or check
// it; options and counters are kept here, for the life of the engine.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/model/DataSet.h"
#include "engine/layout/Layout.h"
#include "engine/layout/ReportPages.h"
#include "engine/model/Template.h"
#include "engine/model/TemplateEditor.h"
#include "engine/model/Texts.h"
#include "platform/com/Dispatch.h"
#include "platform/engine/TemplateMembers.h"

namespace tulka::engine {

class PreviewView;
class DesignView;

class Facade : public tulka::com::AutoObject<Facade> {
 public:
  static const tulka::com::DispatchTable<Facade>& dispatchTable();

  // `site` and `drawingArea` as the engine's start block gives them.
  Facade(tulka::com::ComPtr<tulka::com::IDispatch> site, void* drawingArea);
  // Has to be defined where PreviewView and DesignView are complete types, because destroying the
  // unique_ptr members below deletes them. An inline default here would not compile for includers
  // that see only the forward declarations.
  ~Facade() override;

  // Actions.
  void Design(int32_t);
  void Preview(int32_t);
  // Unless quick print is on, the site's dialog picks the printer and the copies: the answer "2;2"
  // sends the pages twice to printer 2. An empty answer cancels, so nothing is printed or counted,
  // yet the window still closes.
  void Print(int32_t);
  void PrintWithoutDialog(int32_t);
  void Execute(int32_t);
  void Close(int32_t);
  // Asks only when the template has unsaved changes. The answer 6 saves and closes, 2 leaves the
  // window open.
  void QueryClose(int32_t);
  // The extension of the path the site returns chooses the format, in either case of letters. An
  // empty path ends the action without an export and without counting one.
  void ExportData(int32_t);

  // Data.
  void ClearDataSet(int32_t);
  int32_t AddDataTable(const std::string& tableName);
  int32_t AddDataColumn(int32_t tableIndex, const std::string& columnName, int32_t dataType);
  int32_t AddDataRow(int32_t tableIndex);
  void SetRowStr(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& value);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64);
  // A row and its cells in one call (platform/engine/RowCells.h).
  int32_t AddDataRowCells(int32_t tableIndex, const tulka::com::Bytes& cells);
  void ClearDataTable(int32_t tableIndex);
  void SetMasterDetailRelation(const std::string& masterKeyField, const std::string& detailKeyField);
  void LoadDataFromXls(const std::string& filename);

  // Templates.
  void TemplateName(const std::string& name);
  void ClearTemplatePages(int32_t);
  int32_t AddTemplatePage(int32_t);
  void SaveTemplate(int32_t);
  TULKA_TEMPLATE_MEMBERS(TULKA_DECLARE_TEMPLATE_MEMBER)
  void ExpandTemplateTableRow(const std::string& cellText, const std::string& cellItems, bool header, bool detail,
                              bool footer);

  // Options and counters.
  std::string GetStyleNames(int32_t);
  int32_t GetStyleIndex(int32_t);
  void SetStyleIndex(int32_t index);
  int32_t GetPrintTimes(int32_t);
  int32_t GetExportTimes(int32_t);
  // Printing is refused once the count has reached the limit: with 1, the first print passes and
  // the second fails. The default of 0 does not block printing.
  void SetPrintTimesLimit(int32_t limit);
  void SetLanguageKind(int32_t kind);
  void SetQuickPrint(bool value);
  void SetAllowExport(bool value);
  void SetAllowPrint(bool value);
  void SetMasterDetailKeyFieldVisible(bool value);
  void SetDefaultUsePosPrint(bool value);
  void SetReportService(tulka::com::ComPtr<tulka::com::IDispatch> service);
  void SetReportHostService(tulka::com::ComPtr<tulka::com::IDispatch> service);

  // For tests and the designer: the template printing would use and the
  // pages it would print on `printer` (the printing service's current one for -1).
  const Template& CurrentTemplate();
  // What printed otherwise than the template asks (a text cut off, a field
  // the data lacks) goes to the printing service's log, and to `notes`.
  // `cells`: with the boxes of cells and texts (LayoutOptions::keepCells).
  ReportDocument LayOut(int printer = -1, std::vector<std::string>* notes = nullptr, bool cells = false);
  const DataSet& Data() const { return data_; }

 private:
  // The options of a layout for `printer` and the measurer it takes.
  std::unique_ptr<Measurer> layoutOptions(int printer, std::vector<std::string>* notes, LayoutOptions& options);
  // The report as printing and exporting take it: counted first, then laid
  // out page by page as `use` draws them, none of them kept.
  void streamReport(int printer, const std::function<void(const PageSource&)>& use);
  // The data the template lays out: the data set, or a copy of it with the
  // template's calculated fields when it has some.
  const DataSet& dataFor(const Template& t, DataSet& withFields);
  template <class... A>
  [[noreturn]] void fail(Msg msg, const A&... values) const;
  DataTable& tableAt(const char* member, int32_t index);
  // The template members' indexes, checked with the member's message.
  const Template& editable(const char* member);
  Target pageAt(const char* member, int32_t index);
  template <class T>
  Target elementAt(const char* member, int32_t page, int32_t element, Msg otherKind);
  Target tableElement(const char* member, int32_t page, int32_t element);
  Target rowAt(const char* member, const Target& table, int32_t row);
  Target cellAt(const char* member, int32_t page, int32_t element, int32_t row, int32_t cell);
  Target textElement(const char* member, int32_t page, int32_t element);
  template <class F>
  void restyle(const Target& target, F&& change);
  // A length as the member was given it: no infinity, no NaN (no file could hold them).
  double finite(const char* member, const char* argument, double value) const;
  // SetRowStr's cell: a picture column takes the larger limit.
  void setText(int32_t table, int32_t row, int32_t column, std::string_view value);
  void setCell(const char* member, int32_t table, int32_t row, int32_t column, std::string_view value, size_t limit);

  // The pages of `t` (the designer's template as edited, or the current one)
  // as a print on `printer` would lay them out.
  ReportDocument layOut(const Template& t, int printer, std::vector<std::string>* notes, bool cells = false);
  std::string templatePath() const;
  void loadTemplateFile();
  bool headless();
  void journal(const std::string& kind, const std::string& text);
  void closeHost();
  // Runs an action of the window; the window closes after it, also when it fails.
  template <class F>
  void thenClose(F&& action);
  int messageBox(const std::string& text, int flags);
  int printerIndex();
  void printReport(bool dialog);
  void posPrint();
  void exportTo(const std::string& path);

  tulka::com::ComPtr<tulka::com::IDispatch> site_, service_, hostService_;
  void* drawingArea_;
  DataSet data_;
  TemplateEditor editor_;  // without history: the members are a script's
  bool haveTemplate_ = false, templateDirty_ = false;
  std::string templateName_, sitePath_;
  std::string templateFault_;  // why the template file of templateName_ could not be read
  Language language_ = Language::Simplified;
  // printTimes_ grows by one for a print job, whatever its number of copies.
  int styleIndex_ = 0, printTimes_ = 0, exportTimes_ = 0, printTimesLimit_ = 0;
  bool quickPrint_ = false, allowExport_ = true, allowPrint_ = true, keyFieldVisible_ = false, usePosPrint_ = false;
  Template automatic_;  // the automatic layout of the last CurrentTemplate without a template
  std::unique_ptr<PreviewView> preview_;
  std::unique_ptr<DesignView> design_;
};

}  // namespace tulka::engine
