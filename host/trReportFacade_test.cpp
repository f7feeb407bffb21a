#include "host/trReportFacade.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/trRecordingEngine.h"
#include "platform/engine/RowCells.h"

using namespace tulka::com;

namespace {

// A call as "Member(I:1, S:text, D:2.5, B:1)"; a property put ends in " =".
std::string Line(const tulka::host::EngineCall& c) {
  std::string s = c.member + (c.kind == InvokeKind::PropertyPut ? " =(" : "(");
  for (size_t i = 0; i < c.args.size(); ++i) {
    const Variant& v = c.args[i];
    if (i) s += ", ";
    switch (v.type()) {
      case VarType::Int: s += "I:" + v.toText(); break;
      case VarType::Double: s += "D:" + v.toText(); break;
      case VarType::Bool: s += v.toBool() ? "B:1" : "B:0"; break;
      case VarType::Text: s += "S:" + v.toText(); break;
      case VarType::Dispatch: s += v.toDispatch() ? "O" : "O:none"; break;
      default: s += varTypeName(v.type());
    }
  }
  return s + ")";
}

struct Engine {
  Engine() : object(new tulka::host::RecordingEngine), ref(object), facade(ref) { object->keepJournal(true); }
  tulka::host::RecordingEngine* object;
  ComPtr<IDispatch> ref;
  TtrReportFacade facade;
};

TEST(ReportFacade, EveryMemberReachesTheEngineByNameWithItsArguments) {
  Engine e;
  TtrReportFacade& f = e.facade;
  f.AddTemplatePage();
  f.AddTemplateTable(0);
  f.AddTemplateTableRow(0, 0);
  f.AddDataTable("主表");
  auto service = makeObject<tulka::host::RecordingEngine>();  // any dispatch object will do
  struct Case {
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[&] { f.Design(); }, "Design(I:0)"},
      {[&] { f.Preview(); }, "Preview(I:0)"},
      {[&] { f.Print(); }, "Print(I:0)"},
      {[&] { f.PrintWithoutDialog(); }, "PrintWithoutDialog(I:0)"},
      {[&] { f.Execute(); }, "Execute(I:0)"},
      {[&] { f.QueryClose(); }, "QueryClose(I:0)"},
      {[&] { f.ClearTemplatePages(); }, "ClearTemplatePages(I:0)"},
      {[&] { f.AddTemplatePage(); }, "AddTemplatePage(I:0)"},
      {[&] { f.SaveTemplate(); }, "SaveTemplate(I:0)"},
      {[&] { f.ExportData(); }, "ExportData(I:0)"},
      {[&] { f.GetStyleIndex(); }, "GetStyleIndex(I:0)"},
      {[&] { f.GetPrintTimes(); }, "GetPrintTimes(I:0)"},
      {[&] { f.GetExportTimes(); }, "GetExportTimes(I:0)"},
      {[&] { f.GetStyleNames(); }, "GetStyleNames(I:0)"},
      {[&] { f.TemplateName("销售单"); }, "TemplateName =(S:销售单)"},
      {[&] { f.AddDataTable("明细"); }, "AddDataTable(S:明细)"},
      {[&] { f.AddDataColumn(1, "行号", 3); }, "AddDataColumn(I:1, S:行号, I:3)"},
      {[&] { f.AddDataRow(1); }, "AddDataRow(I:1)"},
      {[&] { f.SetRowStr(1, 0, 0, "1"); }, "SetRowStr(I:1, I:0, I:0, S:1)"},
      {[&] { f.SetRowBytes(1, 0, 0, "AAEC"); }, "SetRowBytes(I:1, I:0, I:0, S:AAEC)"},
      {[&] { f.ClearDataTable(1); }, "ClearDataTable(I:1)"},
      {[&] { f.SetMasterDetailRelation("单号", "主单号"); }, "SetMasterDetailRelation(S:单号, S:主单号)"},
      {[&] { f.LoadDataFromXls("/tmp/a.xls"); }, "LoadDataFromXls(S:/tmp/a.xls)"},
      {[&] { f.SetTempatePageMargin(1, 2, 3, 4); }, "SetTempatePageMargin(I:1, I:2, I:3, I:4)"},
      {[&] { f.AddTemplatePage(); }, "AddTemplatePage(I:0)"},
      {[&] { f.AddTemplateTable(0); }, "AddTemplateTable(I:0)"},
      {[&] { f.AddTemplateTableRow(0, 0); }, "AddTemplateTableRow(I:0, I:0)"},
      {[&] { f.AddTemplateTableCell(0, 0, 0, "金额", 2, 2.5); }, "AddTemplateTableCell(I:0, I:0, I:0, S:金额, I:2, D:2.5)"},
      {[&] { f.SetTemplateTableRowHeight(0, 0, 0, 7.25); }, "SetTemplateTableRowHeight(I:0, I:0, I:0, D:7.25)"},
      {[&] { f.MergeTemplateTableCell(0, 1, 2, 3, 4, 5); }, "MergeTemplateTableCell(I:0, I:1, I:2, I:3, I:4, I:5)"},
      {[&] { f.SetTemplateTableCellFont(0, 1, 2, 3, "宋体", 9, true, false, true); },
       "SetTemplateTableCellFont(I:0, I:1, I:2, I:3, S:宋体, I:9, B:1, B:0, B:1)"},
      {[&] { f.SetTemplateTableCellTextAlign(0, 1, 2, 3, 4, 5); },
       "SetTemplateTableCellTextAlign(I:0, I:1, I:2, I:3, I:4, I:5)"},
      {[&] { f.SetTemplateTableCellKind(0, 1, 2, 3, 4, 5.5); }, "SetTemplateTableCellKind(I:0, I:1, I:2, I:3, I:4, D:5.5)"},
      {[&] { f.SetTemplateTableCellLineVisible(0, 1, 2, 3, true, false, false, true); },
       "SetTemplateTableCellLineVisible(I:0, I:1, I:2, I:3, B:1, B:0, B:0, B:1)"},
      {[&] { f.AddTemplateText(0, 1.5, 2.5, 30, 4, true); }, "AddTemplateText(I:0, D:1.5, D:2.5, D:30, D:4, B:1)"},
      {[&] { f.SetTemplateTextKind(0, 1, 2, "单号"); }, "SetTemplateTextKind(I:0, I:1, I:2, S:单号)"},
      {[&] { f.SetTemplateTextLineVisible(0, 1, true, false, true, false); },
       "SetTemplateTextLineVisible(I:0, I:1, B:1, B:0, B:1, B:0)"},
      {[&] { f.SetTemplateTextLineKind(0, 1, 2, 3, 4, 5); }, "SetTemplateTextLineKind(I:0, I:1, I:2, I:3, I:4, I:5)"},
      {[&] { f.SetTemplateTextLineWidth(0, 1, 2, 3, 4, 5); }, "SetTemplateTextLineWidth(I:0, I:1, I:2, I:3, I:4, I:5)"},
      {[&] { f.SetTemplateTextLineColor(0, 1, "l", "r", "t", "b"); },
       "SetTemplateTextLineColor(I:0, I:1, S:l, S:r, S:t, S:b)"},
      {[&] { f.SetTemplateTextAlign(0, 1, 2, 3); }, "SetTemplateTextAlign(I:0, I:1, I:2, I:3)"},
      {[&] { f.SetTemplateTextFieldFormat(0, 1, 2); }, "SetTemplateTextFieldFormat(I:0, I:1, I:2)"},
      {[&] { f.SetTemplateTextFont(0, 1, "黑体", 12, false, true, false); },
       "SetTemplateTextFont(I:0, I:1, S:黑体, I:12, B:0, B:1, B:0)"},
      {[&] { f.SetTemplateTextFontColor(0, 1, "#FF0000"); }, "SetTemplateTextFontColor(I:0, I:1, S:#FF0000)"},
      {[&] { f.SetTemplateTextBackColor(0, 1, "#FFFFFF"); }, "SetTemplateTextBackColor(I:0, I:1, S:#FFFFFF)"},
      {[&] { f.SetTemplateReportBandVisible(0, false, true); }, "SetTemplateReportBandVisible(I:0, B:0, B:1)"},
      {[&] { f.SetTemplateReportBandHeight(0, 10.5, 20); }, "SetTemplateReportBandHeight(I:0, D:10.5, D:20)"},
      {[&] { f.AddTemplateCustomPage(true, false); }, "AddTemplateCustomPage(B:1, B:0)"},
      {[&] { f.ExpandTemplateTableRow("a", "b", true, false, true); },
       "ExpandTemplateTableRow(S:a, S:b, B:1, B:0, B:1)"},
      {[&] { f.SetSitePath("http://h/"); }, "SetSitePath(S:http://h/)"},
      {[&] { f.CreateTemplate("新模板", 1); }, "CreateTemplate(S:新模板, I:1)"},
      {[&] { f.SetStyleIndex(2); }, "SetStyleIndex(I:2)"},
      {[&] { f.SetPrintTimesLimit(3); }, "SetPrintTimesLimit(I:3)"},
      {[&] { f.SetLanguageKind(1); }, "SetLanguageKind(I:1)"},
      {[&] { f.SetQuickPrint(true); }, "SetQuickPrint(B:1)"},
      {[&] { f.SetAllowExport(false); }, "SetAllowExport(B:0)"},
      {[&] { f.SetAllowPrint(true); }, "SetAllowPrint(B:1)"},
      {[&] { f.SetMasterDetailKeyFieldVisible(false); }, "SetMasterDetailKeyFieldVisible(B:0)"},
      {[&] { f.SetDefaultUsePosPrint(true); }, "SetDefaultUsePosPrint(B:1)"},
      {[&] { f.SetReportService(service); }, "SetReportService(O)"},
      {[&] { f.SetReportHostService(service); }, "SetReportHostService(O)"},
      {[&] { f.ClearDataSet(); }, "ClearDataSet(I:0)"},
      {[&] { f.Close(); }, "Close(I:0)"},
  };
  for (const Case& c : cases) {
    size_t before = e.object->journal().size();
    c.call();
    ASSERT_EQ(e.object->journal().size(), before + 1) << c.line;
    EXPECT_EQ(Line(e.object->journal().back()), c.line);
  }
}

// An engine whose answers are of the wrong kind, or that lacks members.
class OddEngine : public AutoObject<OddEngine> {
 public:
  static const DispatchTable<OddEngine>& dispatchTable() {
    static const DispatchTable<OddEngine> t = [] {
      DispatchTable<OddEngine> d("IOdd", Guid::of("{0D0D0D0D-1111-2222-3333-444444444444}"));
      d.method(1, "AddDataTable", &OddEngine::Word)
          .method(2, "GetStyleNames", &OddEngine::Blob)
          .method(3, "AddDataRow", &OddEngine::Number)
          .method(4, "GetPrintTimes", &OddEngine::Nothing);
      return d;
    }();
    return t;
  }
  std::string Word(const std::string&) { return "abc"; }
  Bytes Blob(int32_t) { return Bytes{1, 2}; }
  std::string Number(int32_t) { return " 7 "; }
  void Nothing(int32_t) {}
};

TEST(ReportFacade, ResultsConvertOrTheCallFails) {
  TtrReportFacade odd(makeObject<OddEngine>());
  EXPECT_EQ(odd.AddDataRow(0), 7);        // a text that spells a number
  EXPECT_EQ(odd.GetPrintTimes(), 0);      // no value converts to 0, as automation does
  struct Case {
    const char* name;
    std::function<void()> call;
    HRESULT code;
    std::string message;  // "" when any will do
  } cases[] = {
      {"text for an integer", [&] { odd.AddDataTable("t"); }, DISP_E_TYPEMISMATCH, ""},
      {"bytes for a text", [&] { odd.GetStyleNames(); }, DISP_E_TYPEMISMATCH, ""},
      {"missing member", [&] { odd.Design(); }, DISP_E_UNKNOWNNAME,
       "Method 'Design' not supported by automation object"},
      {"missing member again", [&] { odd.Design(); }, DISP_E_UNKNOWNNAME,
       "Method 'Design' not supported by automation object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.errorCode(), c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }

  // An engine error reaches the caller with its description.
  Engine e;
  try {
    e.facade.SetRowStr(5, 0, 0, "x");
    ADD_FAILURE() << "no error";
  } catch (const EOleSysError& err) {
    EXPECT_EQ(err.message(), "表索引5超出范围");
    EXPECT_EQ(err.errorCode(), E_UNEXPECTED);
  }
  TtrReportFacade none(nullptr);
  EXPECT_THROW(none.ClearDataSet(), EOleSysError);
}

TEST(RecordingEngine, KeepsTheDataSetItIsGiven) {
  Engine e;
  TtrReportFacade& f = e.facade;
  f.ClearDataSet();
  f.TemplateName("销售单");
  int32_t master = f.AddDataTable("主表");
  EXPECT_EQ(f.AddDataColumn(master, "样式名称", 0), 0);
  EXPECT_EQ(f.AddDataColumn(master, "图片", 3), 1);
  EXPECT_EQ(f.AddDataRow(master), 0);
  f.SetRowStr(master, 0, 0, "销售单");
  f.SetRowBytes(master, 0, 1, "iVBORw==");
  int32_t detail = f.AddDataTable("明细");
  EXPECT_EQ(detail, 1);
  f.AddDataColumn(detail, "行号", 0);
  EXPECT_EQ(f.AddDataRow(detail), 0);
  EXPECT_EQ(f.AddDataRow(detail), 1);
  f.AddDataColumn(detail, "数量", 0);  // a column after the rows
  f.SetRowStr(detail, 1, 1, "\"2\"\n");
  f.SetRowStr(detail, 1, 0, "2");
  tulka::engine::RowCells cells;
  cells.add(1, "3");
  cells.add(0, "");
  EXPECT_EQ(f.AddDataRowCells(detail, cells.bytes()), 2);

  const auto& tables = e.object->tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_TRUE(tables[0].rows[0][1].bytes);
  EXPECT_FALSE(tables[0].rows[0][0].bytes);
  EXPECT_EQ(e.object->dataSetJson(),
            R"({"templateName":"销售单","tables":[)"
            R"({"name":"主表","columns":[{"caption":"样式名称","kind":0},{"caption":"图片","kind":3}],)"
            R"("rows":[["销售单","iVBORw=="]]},)"
            R"({"name":"明细","columns":[{"caption":"行号","kind":0},{"caption":"数量","kind":0}],)"
            R"("rows":[[null,null],["2","\"2\"\n"],["","3"]]}]})");

  // Indexes the engine does not have fail the call.
  struct Bad {
    std::function<void()> call;
    std::string message;
  } bad[] = {
      {[&] { f.AddDataColumn(2, "x", 0); }, "表索引2超出范围"},
      {[&] { f.AddDataRow(-1); }, "表索引-1超出范围"},
      {[&] { f.SetRowStr(1, 5, 0, "x"); }, "行索引5超出范围"},
      {[&] { f.SetRowStr(1, 0, 2, "x"); }, "列索引2超出范围"},
      {[&] { f.SetRowBytes(0, 0, -1, "x"); }, "列索引-1超出范围"},
      {[&] { f.ClearDataTable(9); }, "表索引9超出范围"},
      {[&] { (void)f.AddDataRowCells(7, cells.bytes()); }, "表索引7超出范围"},
      {[&] {
         tulka::engine::RowCells wide;
         wide.add(0, "x");
         wide.add(2, "y");
         (void)f.AddDataRowCells(1, wide.bytes());
       },
       "列索引2超出范围"},
  };
  for (const Bad& b : bad) {
    try {
      b.call();
      ADD_FAILURE() << b.message;
    } catch (const EOleSysError& err) {
      EXPECT_EQ(err.message(), b.message);
    }
  }

  // The row and the cells before the one that failed stay.
  ASSERT_EQ(tables[1].rows.size(), 4u);
  EXPECT_EQ(tables[1].rows[3][0].text, "x");

  // Clearing a table takes its columns with its rows; clearing the set, the tables.
  f.ClearDataTable(detail);
  EXPECT_TRUE(tables[1].columns.empty());
  EXPECT_TRUE(tables[1].rows.empty());
  EXPECT_EQ(f.AddDataColumn(detail, "行号", 0), 0);
  f.ClearDataSet();
  EXPECT_TRUE(e.object->tables().empty());
  EXPECT_EQ(e.object->templateNameText(), "销售单");
  EXPECT_EQ(e.object->dataSetJson(), R"({"templateName":"销售单","tables":[]})");
}

TEST(RecordingEngine, AnswersTemplateCountersAndServices) {
  Engine e;
  e.object->keepJournal(false);  // the journal would hold references of its own
  TtrReportFacade& f = e.facade;
  EXPECT_EQ(f.AddTemplatePage(), 0);
  EXPECT_EQ(f.AddTemplateCustomPage(true, true), 1);
  EXPECT_EQ(f.AddTemplateText(1, 0, 0, 10, 10, false), 0);
  EXPECT_EQ(f.AddTemplateTable(1), 1);
  EXPECT_EQ(f.AddTemplateTableRow(1, 1), 0);
  EXPECT_EQ(f.AddTemplateTableRow(1, 1), 1);
  EXPECT_EQ(f.AddTemplateTableCell(1, 1, 1, "a", 0, 10), 0);
  EXPECT_EQ(f.AddTemplateTableCell(1, 1, 1, "b", 0, 10), 1);
  EXPECT_EQ(f.AddTemplateTableCell(1, 1, 0, "c", 0, 10), 0);
  EXPECT_THROW(f.AddTemplateTable(2), EOleSysError);
  EXPECT_THROW(f.AddTemplateTableRow(1, 0), EOleSysError);  // a text, not a table
  EXPECT_THROW(f.AddTemplateTableCell(1, 1, 2, "d", 0, 1), EOleSysError);
  f.ClearTemplatePages();
  EXPECT_EQ(f.AddTemplatePage(), 0);
  f.CreateTemplate("新模板", 0);
  EXPECT_EQ(e.object->templateNameText(), "新模板");
  EXPECT_THROW(f.AddTemplateTable(0), EOleSysError);  // a new template has no pages

  f.Print();
  f.PrintWithoutDialog();
  f.ExportData();
  EXPECT_EQ(f.GetPrintTimes(), 2);
  EXPECT_EQ(f.GetExportTimes(), 1);
  f.SetStyleIndex(3);
  EXPECT_EQ(f.GetStyleIndex(), 3);
  EXPECT_EQ(f.GetStyleNames(), "");

  // The engine holds the services it is given until it is closed.
  auto* service = new tulka::host::RecordingEngine;
  ComPtr<IDispatch> held(service);
  f.SetReportService(held);
  f.SetReportHostService(held);
  EXPECT_EQ(e.object->reportService(), held.get());
  EXPECT_EQ(held->AddRef(), 4u);
  held->Release();
  f.Close();
  EXPECT_EQ(e.object->reportService(), nullptr);
  EXPECT_EQ(e.object->reportHostService(), nullptr);
  EXPECT_EQ(held->AddRef(), 2u);
  held->Release();
}

}  // namespace
