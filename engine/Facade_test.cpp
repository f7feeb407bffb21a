/*
 * Runs a Facade against three recording COM objects (printing service, host service, site) and
 * checks it by its results, its error texts and the calls it makes on them. Engine wires these
 * together and can load a small master and detail data set. A test then calls members on the
 * Facade, or changes what the site or service answers, and reads the recorded calls, the laid out
 * pages or the files in a temporary folder. Calls are logged in order and the log is not cleared,
 * so counts add up within one Engine. The last test needs a virtual display; the others run
 * headless.
 */
#include "engine/Facade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/EngineTestSupport.h"
#include "engine/model/SheetFile.h"
#include "engine/ViewTestSupport.h"
#include "tests/TestSupport.h"
#include "tests/XvfbFixture.h"
#include "engine/model/TemplateStore.h"
#include "platform/engine/RowCells.h"

using namespace tulka::engine;
using tulka::com::ComPtr;
using tulka::com::DispId;
using tulka::com::HRESULT;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

// An object that answers every member by name through `answer` and records
// the calls: the printing service, the host service and the site of the tests.
class Recorder : public IDispatch {
 public:
  struct Call {
    std::string member;
    std::vector<Variant> args;
  };
  // Grows for the life of the recorder, failed calls included, so a count taken late in a test
  // also covers the actions before it.
  std::vector<Call> calls;
  // May be replaced between two actions. Left empty, every member returns an empty Variant; an
  // exception thrown from it becomes a failed Invoke with its text as the error.
  std::function<Variant(const std::string&, const std::vector<Variant>&)> answer;

  // Both interfaces are served by the same pointer. The reference is added before the pointer is
  // handed out, and a refused interface leaves `out` null, as COM callers expect.
  HRESULT QueryInterface(const tulka::com::Guid& iid, void** out) override {
    if (iid == tulka::com::IID_IUnknown || iid == tulka::com::IID_IDispatch) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return tulka::com::S_OK;
    }
    *out = nullptr;
    return tulka::com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  // Recorders are plain members of Engine, not heap objects, so reaching zero must not delete
  // them; the count is kept only to return a number.
  uint32_t Release() override { return --refs_; }  // the test owns it
  HRESULT GetIDsOfNames(std::string_view name, DispId& id) override {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return id = static_cast<DispId>(i), tulka::com::S_OK;
    // An unknown name is given the next free id instead of an error, so to the caller every member
    // seems to exist. A misspelt member therefore shows up as a missing call in the log, not as a
    // failure.
    names_.emplace_back(name);
    id = static_cast<DispId>(names_.size() - 1);
    return tulka::com::S_OK;
  }
  HRESULT Invoke(DispId id, InvokeKind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) override {
    const std::string& name = names_[static_cast<size_t>(id)];
    // Logged before the answer runs, so a call that throws still counts; the receipt and failing
    // print tests depend on such calls being made.
    calls.push_back({name, args});
    try {
      result = answer ? answer(name, args) : Variant();
      return tulka::com::S_OK;
    } catch (const std::exception& e) {
      // The exception stops here and travels on as a result code with its text, the way a real COM
      // object reports failure; the tests then expect that text in the Facade's own error.
      error = e.what();
      return tulka::com::E_UNEXPECTED;
    }
  }
  const tulka::com::TypeInfo* GetTypeInfo() override { return nullptr; }

  int count(const std::string& member) const {
    int n = 0;
    for (const Call& c : calls) n += c.member == member;
    return n;
  }
  // The newest call of that member, or null when there was none. The pointer goes into `calls`, so
  // the next recorded call may invalidate it: fetch it again after each action.
  const Call* last(const std::string& member) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->member == member) return &*it;
    return nullptr;
  }

 private:
  // A name's position is its DispId, so entries are only appended; removing or sorting them would
  // make ids already handed out point at other members.
  std::vector<std::string> names_;
  uint32_t refs_ = 1;
};

// The printing service of a 254 dpi printer (10 pixels a millimetre) whose
// characters are 10 pixels wide (5 for ASCII) and whose lines are 12 high.
Variant service(const std::string& m, const std::vector<Variant>& a) {
  // The current printer is the third of the names below, counting from 0. Tests look for this 2 in
  // the dialog's arguments, in BeginDoc and in the last call after a failed print.
  if (m == "GetPrinterIndex") return 2;
  if (m == "GetPrinters") return std::string("默认打印机;虚拟打印机;PDF");
  if (m == "GetPrinterDpiX" || m == "GetPrinterDpiY") return 254;
  if (m == "GetPrinterPhysicalOffsetX" || m == "GetPrinterPhysicalOffsetY") return 0.0;
  if (m == "MeasureTextHeight") return 12;
  // Looks at the bytes of the text, not its characters: a Chinese character takes three bytes in
  // UTF-8 and gives 10, one ASCII byte gives 5. Longer strings also give 10, so the widths only
  // make sense when characters are measured one at a time.
  if (m == "MeasureTextWidth") return static_cast<int32_t>(a[1].toText().size() > 1 ? 10 : 5);
  // Every table, row and column gets index 0. That is enough because the receipt test counts these
  // calls and does not look at the indexes passed on.
  if (m == "AddDataTable" || m == "AddDataRow" || m == "AddDataColumn") return 0;
  return Variant();
}

// Member order matters: members are destroyed in reverse, so facadeObject lets go of the Facade
// while the recorders it points to still exist. An Engine must also stay where it was built,
// because the site's answer captures `this`.
struct Engine {
  Recorder printing, host, site;
  // What the site says unless a test changes it. PrintDialog answers "printer;copies", here
  // printer 2 and one copy; for MessageBox 6 is yes and 2 is cancel.
  std::map<std::string, Variant> siteAnswers{{"Headless", true}, {"PrintDialog", std::string("2;1")}, {"MessageBox", 6}};
  ComPtr<IDispatch> facadeObject;
  // Typed access without going through dispatch. It owns nothing: facadeObject keeps the object
  // alive, so the pointer is good only as long as this Engine.
  Facade* facade;

  explicit Engine(void* drawingArea = nullptr) {
    printing.answer = service;
    // The map is read at the time of the call, so a test changes an answer by writing to
    // siteAnswers, even between two actions. Members without an entry, such as Journal, get an
    // empty Variant.
    site.answer = [this](const std::string& m, const std::vector<Variant>&) {
      auto it = siteAnswers.find(m);
      return it == siteAnswers.end() ? Variant() : it->second;
    };
    facade = new Facade(ComPtr<IDispatch>(&site), drawingArea);
    facadeObject = ComPtr<IDispatch>(static_cast<IDispatch*>(facade));
    facade->SetReportService(ComPtr<IDispatch>(&printing));
    facade->SetReportHostService(ComPtr<IDispatch>(&host));
  }

  // 名称 and 数量 of `rows` items in a detail table under a master row.
  void load(int rows) {
    // Starting from an empty data set makes the master table index 0 and the detail table index 1,
    // the numbers the tests use directly.
    facade->ClearDataSet(0);
    int m = facade->AddDataTable("主表");
    facade->AddDataColumn(m, "样式名称", 0);
    facade->AddDataColumn(m, "客户", 0);
    int r = facade->AddDataRow(m);
    facade->SetRowStr(m, r, 0, "销售单");
    facade->SetRowStr(m, r, 1, "甲公司");
    int d = facade->AddDataTable("明细");
    facade->AddDataColumn(d, "名称", 1);
    facade->AddDataColumn(d, "数量", 1);
    // Quantities run from 1 to `rows`, so a sum over the column is rows * (rows + 1) / 2.
    for (int i = 0; i < rows; ++i) {
      int row = facade->AddDataRow(d);
      facade->SetRowStr(d, row, 0, "item" + std::to_string(i + 1));
      facade->SetRowStr(d, row, 1, std::to_string(i + 1));
    }
  }
};

using tulka::test::ErrorOf;


}  // namespace

// The template built here has one page whose element 0 is a table with one row of one cell, and
// whose element 1 is a text. The data has tables 0 and 1. The indexes in the cases are chosen
// against these sizes.
TEST(Facade, NamesTheMemberAndTheIndexOfEveryUnknownIndex) {
  Engine e;
  Facade& f = *e.facade;
  e.load(1);
  f.CreateTemplate("t", 0);
  int page = f.AddTemplatePage(0);
  int table = f.AddTemplateTable(page);
  int text = f.AddTemplateText(page, 0, 0, 10, 10, false);
  int row = f.AddTemplateTableRow(page, table);
  f.AddTemplateTableCell(page, table, row, "a", 0, 10);
  // Each case gives one bad argument and keeps the indexes before it valid, so the message must
  // name that argument. The lambdas capture by reference and run only in the loop below.
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { f.AddDataColumn(5, "x", 1); }, "AddDataColumn：表索引 5 超出范围"},
      {[&] { f.AddDataRow(-1); }, "AddDataRow：表索引 -1 超出范围"},
      {[&] { f.SetRowStr(1, 3, 0, "x"); }, "SetRowStr：行索引 3 超出范围"},
      {[&] { f.SetRowBytes(1, 0, 9, "eA=="); }, "SetRowBytes：列索引 9 超出范围"},
      {[&] { f.ClearDataTable(2); }, "ClearDataTable：表索引 2 超出范围"},
      {[&] { f.AddTemplateTable(4); }, "AddTemplateTable：页索引 4 超出范围"},
      {[&] { f.AddTemplateTableRow(page, 7); }, "AddTemplateTableRow：第 0 页没有序号为 7 的元素"},
      {[&] { f.AddTemplateTableRow(page, text); }, "AddTemplateTableRow：第 0 页序号为 1 的元素不是表格"},
      {[&] { f.SetTemplateTextKind(page, table, 0, ""); }, "SetTemplateTextKind：第 0 页序号为 0 的元素不是文本"},
      {[&] { f.AddTemplateTableCell(page, table, 3, "a", 0, 10); }, "AddTemplateTableCell：行索引 3 超出范围"},
      {[&] { f.SetTemplateTableCellFont(page, table, row, 1, "", 9, false, false, false); },
       "SetTemplateTableCellFont：单元格索引 1 超出范围"},
      {[&] { f.MergeTemplateTableCell(page, table, 0, 0, 0, 4); }, "MergeTemplateTableCell：单元格索引 4 超出范围"},
      {[&] { f.SetTemplateReportBandHeight(-2, 0, 0); }, "SetTemplateReportBandHeight：页索引 -2 超出范围"},
      {[&] { f.SetRowStr(1, 0, 0, std::string(kMaxCellBytes + 1, 'x')); },
       "SetRowStr：单元格文本有 1048577 字节，超过 1 MB，不能接收"},
      {[&] { f.AddTemplateTableCell(page, table, row, "a", 19, 10); }, "AddTemplateTableCell：fieldKind 的值 19 不在 0 到 18 之间"},
      {[&] { f.SetTemplateTableCellKind(page, table, row, 0, 8, 0); }, "SetTemplateTableCellKind：cellKind 的值 8 不在 0 到 7 之间"},
      {[&] { f.ExpandTemplateTableRow("无", "a;b", true, true, true); },
       "ExpandTemplateTableRow：模板中没有文本为“无”的单元格"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error);
  // Repeats a call from the table above, where its message was Chinese: the wording follows the
  // language set at the time of the failure.
  f.SetLanguageKind(2);
  EXPECT_EQ(ErrorOf([&] { f.AddTemplateTableRow(page, text); }),
            "AddTemplateTableRow: element 1 of page 0 is not a table");
}

TEST(Facade, TakesARowWithItsCellsInOneCall) {
  Engine e;
  Facade& f = *e.facade;
  e.load(1);
  // Becomes column 2 of the master table, after the two that load() made.
  f.AddDataColumn(0, "图", 3);
  // Goes through dispatch by name, as a script's call would, so the conversion of the byte
  // argument and of the returned row index is covered too.
  auto add = [&](int32_t table, const tulka::com::Bytes& cells) {
    return tulka::com::invokeByName(e.facadeObject.get(), "AddDataRowCells", InvokeKind::Method,
                                    {Variant(table), Variant(cells)})
        .toInt();
  };
  tulka::engine::RowCells cells;
  // Added out of column order on purpose: a cell lands by its column number, not by its place in
  // the bytes. The row is number 1 because load(1) already made row 0.
  cells.add(1, "2");
  cells.add(0, "item2");
  EXPECT_EQ(add(1, cells.bytes()), 1);
  EXPECT_EQ(f.Data().tables[1].cell(1, 0), "item2");
  EXPECT_EQ(f.Data().tables[1].cell(1, 1), "2");
  // A picture column takes SetRowStr's larger limit.
  cells.clear();
  // One byte more than a text cell may hold. The same length is refused in a text column by the
  // third case below.
  cells.add(2, std::string(kMaxCellBytes + 1, 'x'));
  EXPECT_EQ(add(0, cells.bytes()), 1);

  // Failures are AddDataRow's and SetRowStr's; the cells before stay.
  auto cellsOf = [](std::vector<std::pair<int32_t, std::string>> list) {
    tulka::engine::RowCells c;
    for (const auto& [column, text] : list) c.add(column, text);
    return c.bytes();
  };
  // Without its last byte the only cell is incomplete, so the reader must notice that the data
  // stops inside it.
  tulka::com::Bytes cut = cellsOf({{0, "ab"}});
  cut.pop_back();
  struct Case {
    int32_t table;
    tulka::com::Bytes cells;
    std::string error;
  } cases[] = {
      {5, cellsOf({{0, "a"}}), "AddDataRow：表索引 5 超出范围"},
      {1, cellsOf({{0, "a"}, {9, "b"}}), "SetRowStr：列索引 9 超出范围"},
      {1, cellsOf({{0, "a"}, {1, std::string(kMaxCellBytes + 1, 'x')}}),
       "SetRowStr：单元格文本有 1048577 字节，超过 1 MB，不能接收"},
      {1, cut, "AddDataRowCells：单元格数据在一个单元格中间结束"},
  };
  // The row is added before its cells are set, and a later failure does not take it back: the row
  // count grows by one even though the call fails.
  for (const Case& c : cases) {
    size_t rows = f.Data().tables[1].rowCount();
    EXPECT_EQ(ErrorOf([&] { add(c.table, c.cells); }), c.error);
    // Table 5 does not exist, so that case has no row to look at.
    if (c.table != 1) continue;
    ASSERT_EQ(f.Data().tables[1].rowCount(), rows + 1);
    // In two cases column 0 was set before column 1 or 9 failed, so its "a" stays. The cut bytes
    // fail in their first cell, which leaves the new row empty.
    EXPECT_EQ(f.Data().tables[1].cell(rows, 0), c.cells == cut ? "" : "a");
  }
}

TEST(Facade, PrintsThroughTheServiceThenClosesTheWindow) {
  Engine e;
  e.load(300);
  // Printer 2 and two copies. The copies are pages repeated inside one document, hence one
  // BeginDoc but twice the page count in BeginPage and EndPage below.
  e.siteAnswers["PrintDialog"] = std::string("2;2");
  e.facade->Print(0);
  // The dialog is offered the service's printers and its current one.
  const auto* dialog = e.site.last("PrintDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->args[0].toText(), "默认打印机;虚拟打印机;PDF");
  EXPECT_EQ(dialog->args[1].toInt(), 2);
  // Laid out for the service's current printer, which is also the one chosen in the dialog, so its
  // page count can be compared with the print.
  size_t pages = e.facade->LayOut().pages.size();
  ASSERT_GT(pages, 1u);
  EXPECT_EQ(e.printing.count("BeginDoc"), 1);
  EXPECT_EQ(e.printing.count("BeginPage"), static_cast<int>(2 * pages));
  EXPECT_EQ(e.printing.count("EndPage"), static_cast<int>(2 * pages));
  EXPECT_EQ(e.printing.count("EndDoc"), 1);
  EXPECT_EQ(e.printing.last("SetPrinterPaperSize")->args[1].toDouble(), 2100.0);
  EXPECT_EQ(e.printing.last("SetPrinterPaperOrientation")->args[1].toInt(), 0);
  EXPECT_EQ(e.printing.last("BeginDoc")->args[0].toInt(), 2);
  EXPECT_EQ(e.host.count("CloseHost"), 1);
  EXPECT_EQ(e.facade->GetPrintTimes(0), 1);
  // Styles go once a page per change, not once a text.
  int styles = 0, texts = 0;
  // Keeps style calls made before the document began out of the count. It is not cleared at
  // EndDoc, so calls made by the LayOut above are counted as well and must fit under the same
  // limit.
  bool printing = false;
  for (const auto& c : e.printing.calls) {
    printing = printing || c.member == "BeginDoc";
    if (!printing) continue;
    styles += c.member == "SetTextStyle" || c.member == "SetFontStyle" || c.member == "SetTextAlign";
    texts += c.member == "DrawText";
  }
  // Guards the comparison below: with two columns of 300 rows printed twice there must be many
  // texts. If each text set its own style, the style calls would grow with them and pass the limit
  // of 16 a page.
  EXPECT_GT(texts, 200 * 2);
  EXPECT_LE(styles, static_cast<int>(2 * pages * 16));
}

TEST(Facade, APrintThatFailsOnTheWayLeavesItsDocumentUnended) {
  Engine e;
  e.load(300);
  // Counts the texts drawn so that the error comes at the hundredth, when the document is open and
  // partly drawn. Only that one call fails.
  int texts = 0;
  e.printing.answer = [&](const std::string& m, const std::vector<Variant>& a) {
    if (m == "DrawText" && ++texts == 100) throw std::runtime_error("打印机出错");
    return service(m, a);
  };
  EXPECT_EQ(ErrorOf([&] { e.facade->PrintWithoutDialog(0); }), "打印机出错");
  // Not ended, the document never reaches the printer; the printer stays chosen.
  EXPECT_EQ(e.printing.count("EndDoc"), 0);
  // The service is closed once, and the choice of the printer has to follow: the next checks read
  // the very last call of the whole action, so any service call added after it breaks them.
  EXPECT_EQ(e.printing.count("Close"), 1);
  EXPECT_EQ(e.printing.calls.back().member, "GetPrinterDpiX");
  EXPECT_EQ(e.printing.calls.back().args[0].toInt(), 2);
  // A failed print does not use up the print limit, yet the window closes as it does after a good
  // one.
  EXPECT_EQ(e.facade->GetPrintTimes(0), 0);
  EXPECT_EQ(e.host.count("CloseHost"), 1);
}

TEST(Facade, RefusesToPrintWithoutServiceOrBeyondTheLimit) {
  Engine e;
  e.load(3);
  // Quick print goes straight to the printer, which is why the site must see no PrintDialog.
  e.facade->SetQuickPrint(true);
  e.facade->SetPrintTimesLimit(1);
  e.facade->Print(0);
  EXPECT_EQ(e.site.count("PrintDialog"), 0);
  // The first print brought the count to 1, equal to the limit, so the second is refused before a
  // document is begun. CloseHost still reaches 2, since a refused action closes the window too.
  EXPECT_EQ(ErrorOf([&] { e.facade->Print(0); }), "已打印 1 次，达到打印次数上限 1 次，不能再打印");
  EXPECT_EQ(e.printing.count("BeginDoc"), 1);
  EXPECT_EQ(e.host.count("CloseHost"), 2);

  Engine none;
  none.facade->SetReportService(nullptr);
  EXPECT_EQ(ErrorOf([&] { none.facade->PrintWithoutDialog(0); }), "没有打印服务，无法打印");
  EXPECT_EQ(none.host.count("CloseHost"), 1);

  Engine cancel;
  cancel.load(3);
  // An empty answer means the dialog was cancelled: no document, no count and no error, but the
  // window still closes.
  cancel.siteAnswers["PrintDialog"] = std::string();
  cancel.facade->Print(0);
  EXPECT_EQ(cancel.printing.count("BeginDoc"), 0);
  EXPECT_EQ(cancel.host.count("CloseHost"), 1);
  EXPECT_EQ(cancel.facade->GetPrintTimes(0), 0);
}

TEST(Facade, SendsTheDataSetToTheReceiptModuleWhenAsked) {
  Engine e;
  e.load(2);
  e.facade->TemplateName("小票");
  e.facade->SetDefaultUsePosPrint(true);
  e.facade->PrintWithoutDialog(0);
  EXPECT_EQ(e.printing.count("ClearDataset"), 1);
  EXPECT_EQ(e.printing.count("AddDataTable"), 2);
  // One master row of two cells and two detail rows of two cells are passed on cell by cell.
  EXPECT_EQ(e.printing.count("SetRowStr"), 2 + 4);
  ASSERT_TRUE(e.printing.last("PosPrint"));
  EXPECT_EQ(e.printing.last("PosPrint")->args[0].toText(), "小票");
  EXPECT_EQ(e.printing.count("BeginDoc"), 0);

  // Only PosPrint fails; the other members keep their usual answers so that the data set can still
  // be handed over first.
  e.printing.answer = [](const std::string& m, const std::vector<Variant>& a) -> Variant {
    if (m == "PosPrint") throw std::runtime_error("找不到小票打印模块TicketPrint.dll");
    return service(m, a);
  };
  // The module's own message is kept, behind a prefix telling that it was the receipt print that
  // failed.
  EXPECT_EQ(ErrorOf([&] { e.facade->Print(0); }), "小票打印失败：找不到小票打印模块TicketPrint.dll");
  EXPECT_EQ(e.host.count("CloseHost"), 2);
}

TEST(Facade, TemplateBuiltThroughTheMembersPrintsTheSameAfterSavingAndLoading) {
  const tulka::test::TempFolder dir("engine");
  ReportDocument before;
  std::string file;
  {
    // Lives only in this block, so the second engine can know the template from the saved file
    // alone.
    Engine e;
    e.load(60);
    Facade& f = *e.facade;
    f.SetSitePath(dir.path());
    f.CreateTemplate("发货单", 0);
    f.SetTempatePageMargin(10, 10, 10, 10);
    int p = f.AddTemplatePage(0);
    f.SetTemplateReportBandVisible(p, true, true);
    f.SetTemplateReportBandHeight(p, 20, 10);
    int customer = f.AddTemplateText(p, 0, 10, 80, 8, false);
    f.SetTemplateTextKind(p, customer, kMasterField, "客户");
    f.SetTemplateTextFont(p, customer, "黑体", 12, true, false, false);
    int t = f.AddTemplateTable(p);
    int title = f.AddTemplateTableRow(p, t);
    f.AddTemplateTableCell(p, t, title, "发货明细", kFixedText, 60);
    f.AddTemplateTableCell(p, t, title, "", kFixedText, 40);
    // Joins the two cells of the title row, so the heading in the first spans both columns.
    f.MergeTemplateTableCell(p, t, title, 0, title, 1);
    f.SetTemplateTableCellKind(p, t, title, 0, kTitleRow, 10);
    int head = f.AddTemplateTableRow(p, t);
    f.AddTemplateTableCell(p, t, head, "名称", kFixedText, 60);
    f.AddTemplateTableCell(p, t, head, "数量", kFixedText, 40);
    f.SetTemplateTableCellTextAlign(p, t, head, 1, 2, 1);
    int detail = f.AddTemplateTableRow(p, t);
    f.AddTemplateTableCell(p, t, detail, "名称", kDetailField, 60);
    f.AddTemplateTableCell(p, t, detail, "数量", kDetailField, 40);
    int foot = f.AddTemplateTableRow(p, t);
    f.AddTemplateTableCell(p, t, foot, "合计", kFixedText, 60);
    f.AddTemplateTableCell(p, t, foot, "数量", kSum, 40);
    f.SetTemplateTableCellLineVisible(p, t, foot, 0, false, true, false, true);
    f.SaveTemplate(0);
    before = f.LayOut();
    file = dir.path() + "/发货单.json";
    EXPECT_TRUE(fileExists(file));
  }
  Engine again;
  again.load(60);
  again.facade->SetSitePath(dir.path());
  again.facade->TemplateName("发货单");
  ReportDocument after = again.facade->LayOut();
  // Must hold before the loop, which indexes both documents with the same page number.
  ASSERT_EQ(after.pages.size(), before.pages.size());
  for (size_t i = 0; i < after.pages.size(); ++i)
    EXPECT_EQ(fixtures::pageTexts(after.pages[i]), fixtures::pageTexts(before.pages[i])) << i;
  EXPECT_TRUE(fixtures::hasText(after.pages[0], "甲公司"));
  // The footer's sum of the quantities 1 to 60, 60 * 61 / 2 = 1830, which belongs after the last
  // detail row and so on the last page.
  EXPECT_TRUE(fixtures::hasText(after.pages.back(), "1830"));
  // Counted over the whole document: the title row is laid out once for the report, not once a
  // page.
  EXPECT_EQ(fixtures::countText(after, "发货明细"), 1);
}

TEST(Facade, SavingReplacesTheFileWholeAndKeepsItsPermissions) {
  // A shop's staff share the templates folder: the file's group may write it.
  const tulka::test::TempFolder dir("engine");
  const std::string file = dir.path() + "/日报.json";
  std::ofstream(file) << R"({"format": "tulka-report-template", "version": 1, "pages": [{}]})";
  // Set explicitly because the process's umask may have removed the group's write permission when
  // the stream created the file.
  chmod(file.c_str(), 0664);
  Engine e;
  e.facade->SetSitePath(dir.path());
  e.facade->TemplateName("日报");
  // Page 0 comes from the file just named, not from AddTemplatePage; its element list is empty, so
  // the saved file must end up with exactly one element.
  e.facade->AddTemplateText(0, 0, 0, 40, 8, false);
  e.facade->SaveTemplate(0);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // The complete listing of the folder, so a temporary file left behind by the save would fail
  // here.
  EXPECT_EQ(names, std::vector<std::string>{"日报.json"});
  EXPECT_EQ(readTemplate(readFile(file)).pages[0].elements.size(), 1u);
}

TEST(Facade, WhatNoFileCouldHoldIsRefusedAndTheSavedFileReads) {
  const tulka::test::TempFolder dir("engine");
  Engine e;
  Facade& f = *e.facade;
  f.SetSitePath(dir.path());
  f.CreateTemplate("账单", 0);
  int p = f.AddTemplatePage(0);
  int t = f.AddTemplateTable(p);
  int r = f.AddTemplateTableRow(p, t);
  f.AddTemplateTableCell(p, t, r, "a", 0, 10);
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { f.AddTemplateText(p, nan, 0, 10, 10, false); }, "AddTemplateText：x 的值 nan 不是有限的数"},
      {[&] { f.AddTemplateText(p, 0, 0, inf, 10, false); }, "AddTemplateText：width 的值 inf 不是有限的数"},
      {[&] { f.AddTemplateTableCell(p, t, r, "b", 0, inf); }, "AddTemplateTableCell：cellWidth 的值 inf 不是有限的数"},
      {[&] { f.SetTemplateTableRowHeight(p, t, r, inf); }, "SetTemplateTableRowHeight：rowHeight 的值 inf 不是有限的数"},
      {[&] { f.SetTemplateTableCellKind(p, t, r, 0, 3, inf); }, "SetTemplateTableCellKind：cellHeight 的值 inf 不是有限的数"},
      {[&] { f.SetTemplateReportBandHeight(p, 0, -inf); },
       "SetTemplateReportBandHeight：reportFooterHeight 的值 -inf 不是有限的数"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error);
  // A merged area's bottom row must have its right cell, as the file's reader wants.
  int r2 = f.AddTemplateTableRow(p, t);
  // Row r now has cells 0 and 1 while r2 has only cell 0. The area from (r, 0) to (r2, 1)
  // therefore lacks its bottom right corner and cannot be merged.
  f.AddTemplateTableCell(p, t, r, "b", 0, 10);
  f.AddTemplateTableCell(p, t, r2, "c", 0, 10);
  EXPECT_EQ(ErrorOf([&] { f.MergeTemplateTableCell(p, t, r, 0, r2, 1); }),
            "MergeTemplateTableCell：单元格索引 1 超出范围");
  // Saved after all the refusals: had one of the infinite or NaN values stayed in the template,
  // the file could not be read back.
  f.SaveTemplate(0);
  EXPECT_NO_THROW(readTemplate(readFile(dir.path() + "/账单.json")));
}

TEST(Facade, KeepsTemplateNamesInsideTheTemplatesFolder) {
  const tulka::test::TempFolder dir("engine");
  mkdir((dir.path() + "/t").c_str(), 0755);
  mkdir((dir.path() + "/outside").c_str(), 0755);
  // The file really exists, so a refusal cannot be mistaken for a template that was not found.
  std::ofstream(dir.path() + "/outside/secret.json") << "{}";
  // Gives a name without any ".." that still leads out of the folder; it can only be refused by
  // following the link.
  symlink((dir.path() + "/outside").c_str(), (dir.path() + "/t/link").c_str());
  Engine e;
  e.facade->SetSitePath(dir.path() + "/t");
  // The last name would end at "b" inside the folder, yet it is refused as well: a ".." step is
  // not accepted even when the result stays inside, and a backslash separates folders like a
  // slash.
  for (const char* name : {"../outside/secret", "/etc/passwd", "a/../../outside/secret", "link/secret", "", "a\\..\\b"})
    EXPECT_EQ(ErrorOf([&] {
                e.facade->TemplateName(name);  // the name comes with the data: taken, refused when used
                e.facade->CurrentTemplate();
              }),
              std::string("模板名称“") + name + "”不合法：只能是模板文件夹中的文件")
        << name;
  // A subfolder is allowed. Neither it nor the file exists here, and a missing template is no
  // error.
  EXPECT_EQ(ErrorOf([&] {
              e.facade->TemplateName("子目录\\报表");
              e.facade->CurrentTemplate();
            }),
            "(no error)");
}

TEST(Facade, TellsWhereATemplateFileIsWrong) {
  const tulka::test::TempFolder dir("engine");
  // The bad value is on the fourth line: four spaces, the brace at column 5, the quoted name at 6
  // to 13, a colon and a space put "yes" at column 16, as the message must say.
  std::ofstream(dir.path() + "/坏.json") << "{\n  \"name\": \"坏\",\n  \"pages\": [\n    {\"custom\": yes}\n  ]\n}\n";
  Engine e;
  e.facade->SetSitePath(dir.path());
  // Naming a broken template succeeds; the fault is reported when the template is first needed.
  EXPECT_EQ(ErrorOf([&] { e.facade->TemplateName("坏"); }), "(no error)");
  std::string m = ErrorOf([&] { e.facade->CurrentTemplate(); });
  EXPECT_NE(m.find("第 4 行第 16 列：应为 JSON 值"), std::string::npos) << m;
}

TEST(Facade, ACalculatedFieldWithoutTheHostsExpressionsFailsNamingIt) {
  const tulka::test::TempFolder dir("engine");
  std::ofstream(dir.path() + "/金额.json")
      << R"({"calculated": [{"name": "金额", "expression": "数量 * 2"}], "pages": [{"elements": [
           {"type": "table", "rows": [{"kind": 3, "cells": [{"text": "金额", "kind": 2}]}]}]}]})";
  // A site that has no expression language, and none at all.
  Engine withSite;
  // Has neither site nor drawing area, so the Facade must cope with a null site. The ComPtr on the
  // next line keeps it alive for the loop.
  auto* alone = new Facade(nullptr, nullptr);
  ComPtr<IDispatch> owner(static_cast<IDispatch*>(alone));
  for (Facade* f : {withSite.facade, alone}) {
    f->SetSitePath(dir.path());
    f->TemplateName("金额");
    // No data was loaded: the missing expression language is reported even when there are no rows
    // to calculate.
    EXPECT_EQ(ErrorOf([&] { f->LayOut(); }), "计算字段“金额”：没有报表宿主，无法计算表达式");
  }
}

TEST(Facade, AsksBeforeClosingOverUnsavedChanges) {
  const tulka::test::TempFolder dir("engine");
  Engine e;
  e.facade->SetSitePath(dir.path());
  // Nothing was changed yet, so the window closes without a question.
  e.facade->QueryClose(0);
  EXPECT_EQ(e.site.count("MessageBox"), 0);
  EXPECT_EQ(e.host.count("CloseHost"), 1);
  // Building a template through the members counts as an unsaved change, which makes the next
  // QueryClose ask.
  e.facade->CreateTemplate("新", 0);
  e.facade->AddTemplatePage(0);
  e.siteAnswers["MessageBox"] = 2;  // cancel: the window stays
  e.facade->QueryClose(0);
  EXPECT_EQ(e.host.count("CloseHost"), 1);
  e.siteAnswers["MessageBox"] = 6;  // yes: saved, then closed
  e.facade->QueryClose(0);
  EXPECT_EQ(e.host.count("CloseHost"), 2);
  EXPECT_TRUE(fileExists(dir.path() + "/新.json"));
  // The save cleared the change, so this call closes at once and the number of questions stays at
  // 2.
  e.facade->QueryClose(0);
  EXPECT_EQ(e.site.count("MessageBox"), 2);
}

TEST(Facade, PreviewsAndDesignsHeadlessIntoTheJournal) {
  const tulka::test::TempFolder dir("engine");
  Engine e;
  e.load(100);
  e.facade->SetSitePath(dir.path());
  // No such file exists in the folder, so the preview shows the automatic layout of the data.
  e.facade->TemplateName("日报");
  e.facade->Preview(0);
  size_t pages = e.facade->LayOut().pages.size();
  const auto* j = e.site.last("Journal");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->args[0].toText(), "preview");
  EXPECT_EQ(j->args[1].toText(), "page 1 of " + std::to_string(pages));
  EXPECT_EQ(e.host.count("CloseHost"), 1);
  // The designer starts a report without a template from the automatic layout's file.
  e.facade->Design(0);
  EXPECT_TRUE(fileExists(dir.path() + "/日报.json"));
  j = e.site.last("Journal");
  EXPECT_EQ(j->args[0].toText(), "design");
  EXPECT_EQ(j->args[1].toText(), dir.path() + "/日报.json: " + std::to_string(pages) + " pages");
  EXPECT_EQ(e.host.count("CloseHost"), 2);
  // Also closes the window, the third time in this test; the check after the next action counts on
  // it.
  e.facade->Execute(0);
  EXPECT_EQ(e.site.last("Journal")->args[1].toText(), "日报: " + std::to_string(pages) + " pages");

  // Changes made through the members go into the file only when the author says so.
  e.facade->SetTempatePageMargin(30, 30, 30, 30);
  e.siteAnswers["MessageBox"] = 2;  // cancel: no designer
  // Cancelling skips the designer and the save, but the action is over, so the window closes: the
  // fourth time.
  e.facade->Design(0);
  EXPECT_EQ(e.host.count("CloseHost"), 4);
  // Looks for the exact text the template writer produces, so a change in its spacing or key names
  // would make this check pass without meaning anything.
  EXPECT_EQ(readFile(dir.path() + "/日报.json").find("\"left\": 30"), std::string::npos);
  e.siteAnswers["MessageBox"] = 6;  // yes: saved, then designed
  e.facade->Design(0);
  EXPECT_NE(readFile(dir.path() + "/日报.json").find("\"left\": 30"), std::string::npos);
  // Two questions, one for each Design after the margin change; the earlier actions had no unsaved
  // changes to ask about.
  EXPECT_EQ(e.site.count("MessageBox"), 2);
}

TEST(Facade, ExportsThePagesAsPdfAndTheDetailAsASheet) {
  const tulka::test::TempFolder dir("engine");
  Engine e;
  e.load(5);
  e.siteAnswers["GetSaveFileName"] = dir.path() + "/a.csv";
  e.facade->ExportData(0);
  std::string csv = readFile(dir.path() + "/a.csv");
  EXPECT_NE(csv.find("名称"), std::string::npos);
  EXPECT_NE(csv.find("item5"), std::string::npos);
  // The format is chosen by the file's extension, and upper case must work too.
  e.siteAnswers["GetSaveFileName"] = dir.path() + "/a.PDF";
  e.facade->ExportData(0);
  // Reads the text back with the external pdftotext program, which has to be installed where the
  // tests run.
  EXPECT_NE(test::commandOutput("pdftotext '" + dir.path() + "/a.PDF' -").find("item5"), std::string::npos);
  e.siteAnswers["GetSaveFileName"] = dir.path() + "/a.xlsx";
  e.facade->ExportData(0);
  SheetData sheet = readSheet(dir.path() + "/a.xlsx");
  EXPECT_EQ(sheet.header, (std::vector<std::string>{"名称", "数量"}));
  ASSERT_EQ(sheet.rows.size(), 5u);
  EXPECT_EQ(sheet.rows[4], (std::vector<std::string>{"item5", "5"}));
  e.siteAnswers["GetSaveFileName"] = dir.path() + "/a.txt";
  EXPECT_EQ(ErrorOf([&] { e.facade->ExportData(0); }), "不能导出为“" + dir.path() + "/a.txt”：请选择 .pdf、.xlsx 或 .csv 文件");
  // An empty name is a cancelled file dialog: nothing is written and nothing is raised.
  e.siteAnswers["GetSaveFileName"] = std::string();
  e.facade->ExportData(0);
  // The csv, pdf and xlsx files count; the refused .txt and the cancelled dialog do not.
  EXPECT_EQ(e.facade->GetExportTimes(0), 3);
}

TEST(Facade, ReadsATableFromASpreadsheetAndExpandsColumns) {
  const tulka::test::TempFolder dir("engine");
  std::ofstream(dir.path() + "/库存.csv") << "名称,1月,2月\n甲,3,4\n乙,5,6\n";
  Engine e;
  e.facade->LoadDataFromXls(dir.path() + "/库存.csv");
  ASSERT_EQ(e.facade->Data().tables.size(), 1u);
  // The table takes the file's name without folder and extension, and the first line gives the
  // columns, leaving two data rows.
  EXPECT_EQ(e.facade->Data().tables[0].name, "库存");
  EXPECT_EQ(e.facade->Data().tables[0].rowCount(), 2u);
  Facade& f = *e.facade;
  f.CreateTemplate("库存", 0);
  int p = f.AddTemplatePage(0), t = f.AddTemplateTable(p);
  int h = f.AddTemplateTableRow(p, t), d = f.AddTemplateTableRow(p, t), s = f.AddTemplateTableRow(p, t);
  f.AddTemplateTableCell(p, t, h, "名称", kFixedText, 30);
  f.AddTemplateTableCell(p, t, h, "月份", kFixedText, 20);
  f.AddTemplateTableCell(p, t, d, "名称", kDetailField, 30);
  f.AddTemplateTableCell(p, t, d, "月", kDetailField, 20);
  f.AddTemplateTableCell(p, t, s, "合计", kFixedText, 30);
  f.AddTemplateTableCell(p, t, s, "月", kSum, 20);
  // Finds the header cell "月份" and puts one column for each item in its place. With the three
  // flags set, the cells below it in the detail and footer rows are split too, so they show and
  // sum the fields "1月" and "2月".
  f.ExpandTemplateTableRow("月份", "1月;2月", true, true, true);
  ReportDocument doc = f.LayOut();
  // Headings, two detail values and the sums: 3 + 5 = 8 for the first month, 4 + 6 = 10 for the
  // second.
  for (const char* text : {"1月", "2月", "3", "6", "8", "10"}) EXPECT_TRUE(fixtures::hasText(doc.pages[0], text)) << text;
  // The name cell plus one cell for each of the two months, where the row had two cells before.
  EXPECT_EQ(std::get<TemplateTable>(f.CurrentTemplate().pages[0].elements[0]).rows[1].cells.size(), 3u);
}

TEST(Facade, OffersStylesAndLogsCellsThatAreNoPicture) {
  Engine e;
  std::string names = e.facade->GetStyleNames(0);
  // Three separators mean four names, which matches the range 0 to 3 in the error below.
  EXPECT_EQ(std::count(names.begin(), names.end(), ';'), 3) << names;
  EXPECT_EQ(ErrorOf([&] { e.facade->SetStyleIndex(9); }), "SetStyleIndex：index 的值 9 不在 0 到 3 之间");
  e.facade->SetStyleIndex(2);
  EXPECT_EQ(e.facade->GetStyleIndex(0), 2);
  e.load(1);
  e.facade->AddDataColumn(1, "照片", 3);
  // Valid base64 is accepted whatever it holds; that the bytes are no picture only comes out when
  // the cell is laid out, and then as a log entry, not an error.
  e.facade->SetRowBytes(1, 0, 2, "bm90IGEgcGljdHVyZQ==");
  e.facade->LayOut();
  ASSERT_TRUE(e.printing.last("Log"));
  // The message counts rows from 1, so the cell set at row index 0 is in "第 1 行".
  EXPECT_NE(e.printing.last("Log")->args[0].toText().find("第 1 行“照片”列的内容不是图片，打印为空框"), std::string::npos);
}

namespace {

// The button under `top` with that label.
GtkWidget* buttonLabelled(GtkWidget* top, const std::string& label) {
  // A button without a label returns null, which must be tested before the comparison with a
  // string.
  if (GTK_IS_BUTTON(top) && gtk_button_get_label(GTK_BUTTON(top)) && label == gtk_button_get_label(GTK_BUTTON(top)))
    return top;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(top)) {
    // GTK returns a new list that the caller frees; the widgets in it still belong to the
    // container. The search goes depth first and stops at the first match, giving null when there
    // is none.
    GList* children = gtk_container_get_children(GTK_CONTAINER(top));
    for (GList* c = children; c && !found; c = c->next) found = buttonLabelled(GTK_WIDGET(c->data), label);
    g_list_free(children);
  }
  return found;
}

}  // namespace

TEST(Facade, PreviewsOnADisplayWithTheButtonsItAllowsAndClosesTheWindow) {
  auto* desktop = tulka::ui::test::xvfbDesktop();
  ASSERT_TRUE(desktop);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same size is used for the screenshot below.
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  {
    // The inner block ends the Engine, and with it the preview, before the window that contains
    // `area` is destroyed.
    Engine e(area);
    e.siteAnswers["Headless"] = false;
    e.load(300);
    e.facade->SetAllowPrint(false);
    e.facade->Preview(0);
    EXPECT_EQ(e.host.count("CloseHost"), 0);  // the preview stays until it is closed
    ASSERT_TRUE(buttonLabelled(area, "打印"));
    EXPECT_FALSE(gtk_widget_get_sensitive(buttonLabelled(area, "打印")));
    EXPECT_TRUE(gtk_widget_get_sensitive(buttonLabelled(area, "导出")));
    // The first page's grid on the screen: many dark pixels in the window.
    ASSERT_TRUE(tulka::ui::test::pumpUntil(*desktop, [&] {
      // The window may be placed anywhere on the screen, so its origin is asked anew on each try
      // until the page has been drawn.
      int x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
      auto shot = tulka::ui::test::grabScreen({x, y, 900, 700});
      // A rough test of darkness that compares the packed pixel as one number, not channel by
      // channel. More than 2000 such pixels are taken as a drawn page, not just the labels of the
      // buttons.
      return std::count_if(shot.pixels.begin(), shot.pixels.end(), [](uint32_t p) { return p < 0x404040; }) > 2000;
    })) << "no page on the screen";
    gtk_button_clicked(GTK_BUTTON(buttonLabelled(area, "末页")));
    // The click's handler runs before this call returns, so the closing can be checked at once
    // without running the main loop.
    gtk_button_clicked(GTK_BUTTON(buttonLabelled(area, "关闭")));
    EXPECT_EQ(e.host.count("CloseHost"), 1);
    // Closing also takes the preview's widgets out of the area, not just the host's window away.
    EXPECT_FALSE(buttonLabelled(area, "关闭"));
  }
  gtk_widget_destroy(window);
}
