// The report host against the recording engine packaged as Tulka.Report.xap
// beside these tests, on the headless desktop.
#include "host/ReportHostImpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "host/ReportHostSericeImpl.h"
#include "host/XcpControl.h"
#include "host/trRecordingEngine.h"
#include "platform/com/Server.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"
#include "tests/TestSupport.h"

using namespace tulka::com;
using tulka::ui::HeadlessDesktop;

namespace {

class ReportHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tulka::ui::setDesktop(std::make_unique<HeadlessDesktop>());
    Desk = &dynamic_cast<HeadlessDesktop&>(tulka::ui::desktop());
    // Any dispatch object stands in for the printing service.
    TfmReport::SetServiceCreator([] { return makeObject<tulka::host::RecordingEngine>(); });
  }
  // The hook installed last is in force; the recording package installs its
  // own when it loads, so this comes after the first load.
  void WatchUnhandled() {
    tulka::ui::removeCrashHook(Hook);
    Hook = tulka::ui::installCrashHook([this](const tulka::ui::CrashRecord& r, tulka::ui::CrashAction, bool& execute) {
      Unhandled.push_back(r.object ? r.object->what() : "?");
      execute = false;
    });
  }
  void TearDown() override {
    tulka::ui::removeCrashHook(Hook);
    TfmReport::SetServiceCreator(nullptr);
  }

  // The engine's calls, one "Member [args]" a line.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(Journal);
    for (std::string line; std::getline(in, line);) {
      auto m = line.find("\"member\":\"") + 10;
      auto a = line.find("\"args\":");
      calls.push_back(line.substr(m, line.find('"', m) - m) + " " + line.substr(a + 7, line.size() - a - 8));
    }
    return calls;
  }
  int Count(const std::string& member) const {
    int n = 0;
    for (const std::string& c : Calls()) n += c.rfind(member + " ", 0) == 0;
    return n;
  }
  int DesktopCount(const std::string& kind) const {
    int n = 0;
    for (const auto& e : Desk->journal()) n += e.kind == kind;
    return n;
  }
  static Variant Call(const ComPtr<IDispatch>& host, const std::string& member, std::vector<Variant> args = {},
                      InvokeKind kind = InvokeKind::Method) {
    return invokeByName(host.get(), member, kind, args);
  }

  tulka::test::TempFolder Folder{"reporthost"};
  std::string Journal = Folder / "engine.txt";
  tulka::test::ScopedEnv JournalSetting{"TULKA_RECORDING_JOURNAL", Journal};
  tulka::test::ScopedEnv NoFaults{"TULKA_RECORDING_FAULTS", nullptr};
  HeadlessDesktop* Desk = nullptr;
  int Hook = 0;
  std::vector<std::string> Unhandled;
};

TEST_F(ReportHostTest, ForwardsReachTheEngineWithTheirArgumentsAndResults) {
  auto host = makeObject<TReportHost>();
  struct Case {
    std::string member;
    std::vector<Variant> args;
    InvokeKind kind;
    std::string call;    // what the engine got, last
    std::string result;  // the result's text
  } cases[] = {
      {"AddDataTable", {Variant("明细")}, InvokeKind::Method, "AddDataTable [\"明细\"]", "0"},
      {"AddDataColumn", {Variant(0), Variant("数量"), Variant(1)}, InvokeKind::Method,
       "AddDataColumn [0,\"数量\",1]", "0"},
      {"AddDataRow", {Variant(0)}, InvokeKind::Method, "AddDataRow [0]", "0"},
      {"SetRowStr", {Variant(0), Variant(0), Variant(0), Variant("3")}, InvokeKind::Method,
       "SetRowStr [0,0,0,\"3\"]", ""},
      // Three bytes (an array whose upper bound is 2) go as their Base64 text.
      {"SetRowBytes", {Variant(0), Variant(0), Variant(0), Variant(Bytes{1, 2, 3})}, InvokeKind::Method,
       "SetRowBytes [0,0,0,\"AQID\"]", ""},
      {"ClearDataSet", {}, InvokeKind::Method, "ClearDataSet [0]", ""},
      {"Close", {}, InvokeKind::Method, "Close [0]", ""},
      {"TemplateName", {Variant("出库单")}, InvokeKind::PropertyPut, "TemplateName [\"出库单\"]", ""},
      {"AddTemplatePage", {}, InvokeKind::Method, "AddTemplatePage [0]", "0"},
      {"AddTemplateCustomPage", {Variant(true), Variant(false)}, InvokeKind::Method,
       "AddTemplateCustomPage [true,false]", "1"},
      // The page and table indexes are not passed on.
      {"ExpandTemplateTableRow",
       {Variant(3), Variant(4), Variant("a"), Variant("b"), Variant(true), Variant(false), Variant(true)},
       InvokeKind::Method, "ExpandTemplateTableRow [\"a\",\"b\",true,false,true]", ""},
      // Whatever the mode, the engine is asked ExportData(0).
      {"ExportData", {Variant(7)}, InvokeKind::Method, "ExportData [0]", "0"},
      {"StyleIndex", {Variant(2)}, InvokeKind::PropertyPut, "SetStyleIndex [2]", ""},
      {"StyleIndex", {}, InvokeKind::PropertyGet, "GetStyleIndex [0]", "2"},
      {"PrintTimesLimit", {Variant(5)}, InvokeKind::PropertyPut, "SetPrintTimesLimit [5]", ""},
      {"QuickPrint", {Variant(true)}, InvokeKind::PropertyPut, "SetQuickPrint [true]", ""},
      {"LanguageKind", {Variant(2)}, InvokeKind::PropertyPut, "SetLanguageKind [2]", ""},
      {"SetSitePath", {Variant("/srv/报表")}, InvokeKind::Method, "SetSitePath [\"/srv/报表\"]", ""},
      {"SetTemplateTextLineColor", {Variant(0), Variant(0), Variant("red"), Variant("0"), Variant("1"), Variant("2")},
       InvokeKind::Method, "SetTemplateTextLineColor [0,0,\"red\",\"0\",\"1\",\"2\"]", ""},
      {"SetTemplateReportBandHeight", {Variant(0), Variant(12.5), Variant(3.0)}, InvokeKind::Method,
       "SetTemplateReportBandHeight [0,12.5,3]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Variant result = Call(host, c.member, c.args, c.kind);
    EXPECT_EQ(Calls().back(), c.call);
    EXPECT_EQ(result.toText(), c.result);
  }
}

TEST_F(ReportHostTest, TheWindowIsCreatedAndConnectedOnFirstUseOnly) {
  auto host = makeObject<TReportHost>();
  EXPECT_EQ(DesktopCount("createWindow"), 0);
  Call(host, "AllowPrint", {Variant(true)}, InvokeKind::PropertyPut);
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SetReportService [\"<object>\"]");
  EXPECT_EQ(calls[1], "SetReportHostService [\"<object>\"]");
  EXPECT_EQ(calls[2], "SetAllowPrint [true]");
  // Two previews show the same window again: nothing is loaded twice.
  Call(host, "Preview");
  Call(host, "Preview");
  EXPECT_EQ(Count("Preview"), 2);
  EXPECT_EQ(Count("SetReportService"), 1);
  EXPECT_EQ(DesktopCount("createWindow"), 1);
  EXPECT_EQ(DesktopCount("modal"), 2);
  // The modal window covers the work area.
  bool covered = false;
  for (const auto& e : Desk->journal()) covered |= e.kind == "setBounds" && e.detail == "0,0 1024x768";
  EXPECT_TRUE(covered);
  host.reset();
  EXPECT_EQ(Calls().back(), "Close [0]");  // the window's last word to the engine
  EXPECT_EQ(DesktopCount("destroyWindow"), 1);
}

TEST_F(ReportHostTest, TextThatIsNoJsonReturnsOneAfterTheBoxAndTheNextLoadWorks) {
  auto host = makeObject<TReportHost>();
  EXPECT_EQ(Call(host, "LoadDataFromTulka3", {Variant("不是 JSON"), Variant(0)}).toInt(), 1);
  std::vector<tulka::ui::JournalEntry> boxes;
  for (const auto& e : Desk->journal())
    if (e.kind == "messageBox") boxes.push_back(e);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("数据加载失败，无法执行打印！\r报表数据不是有效的 JSON", 0), 0u) << boxes[0].text;
  std::string doc = R"({"reportName": "日报", "masterFields": [{"name": "店", "value": "一号店"}], "gridList": []})";
  EXPECT_EQ(Call(host, "LoadDataFromTulka3", {Variant(doc), Variant(0)}).toInt(), 0);
  EXPECT_EQ(Calls().back(), "SetRowStr [0,0,1,\"一号店\"]");
}

TEST_F(ReportHostTest, CloseLeavesTheWindowAndCloseHostHidesIt) {
  TfmReport window;
  window.Load();
  tulka::ui::desktop().showWindow(window.Handle());
  auto host = makeObject<TReportHost>();
  window.Facade().Close();
  EXPECT_TRUE(tulka::ui::desktop().isWindowVisible(window.Handle()));
  window.CloseHost();
  EXPECT_FALSE(tulka::ui::desktop().isWindowVisible(window.Handle()));
  window.CloseHost();  // hidden already: only hides again
  EXPECT_FALSE(tulka::ui::desktop().isWindowVisible(window.Handle()));
}

TEST_F(ReportHostTest, TheCloseBoxAsksTheEngineOncePerPress) {
  tulka::test::ScopedEnv faults("TULKA_RECORDING_FAULTS", "Preview=stay");
  auto host = makeObject<TReportHost>();
  Call(host, "Init");
  TfmReport* window = nullptr;
  tulka::ui::WindowHandle handle = 0;
  for (const auto& e : Desk->journal())
    if (e.kind == "createWindow") handle = e.window;
  (void)window;
  // The recording engine agrees to close when asked the second time.
  int presses = 0;
  tulka::ui::addTimeout(20, [&] {
    if (!Desk->isWindowVisible(handle)) return true;
    Desk->pressCloseBox(handle);
    ++presses;
    return presses < 5;
  });
  Call(host, "Preview");
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(Count("QueryClose"), 2);
}

TEST_F(ReportHostTest, ServiceCreationFailingTwiceConnectsAfterTwoPauses) {
  int tries = 0;
  TfmReport::SetServiceCreator([&]() -> ComPtr<IDispatch> {
    if (++tries <= 2) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
    return makeObject<tulka::host::RecordingEngine>();
  });
  auto start = std::chrono::steady_clock::now();
  auto host = makeObject<TReportHost>();
  Call(host, "Init");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(Count("SetReportService"), 1);
  EXPECT_EQ(Count("SetReportHostService"), 1);
}

TEST_F(ReportHostTest, EngineFaultsFailTheCallAndTheControlGoesOn) {
  struct Case {
    std::string faults, member;
    InvokeKind kind;
    std::string error;  // of the call, or of the action in the window
  } cases[] = {
      {"Print=throw", "Print", InvokeKind::Method, "录制引擎：Print 失败"},
      {"GetStyleNames=missing", "StyleNames", InvokeKind::PropertyGet,
       "Method 'GetStyleNames' not supported by automation object"},
      {"GetPrintTimes=text", "PrintTimes", InvokeKind::PropertyGet, "Could not convert variant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    tulka::test::ScopedEnv faults("TULKA_RECORDING_FAULTS", c.faults);
    Unhandled.clear();
    auto host = makeObject<TReportHost>();
    Call(host, "Init");
    WatchUnhandled();
    std::string error;
    try {
      Call(host, c.member, {}, c.kind);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error.empty() && !Unhandled.empty()) error = Unhandled.front();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(Call(host, "AddDataTable", {Variant("主表")}).toInt(), 0);
  }
}

TEST_F(ReportHostTest, AnActionThatFailedIsNotRunAgainAtTheNextShow) {
  tulka::test::ScopedEnv faults("TULKA_RECORDING_FAULTS", "Print=throw");
  auto host = makeObject<TReportHost>();
  Call(host, "Init");
  WatchUnhandled();
  Call(host, "Print");
  ASSERT_EQ(Unhandled.size(), 1u);
  Call(host, "Preview");
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(calls.back(), "Preview [0]");
  EXPECT_EQ(Count("Print"), 1);
}

TEST_F(ReportHostTest, AnEngineWhoseFacadeNeverComesIsReportedAfterTheWait) {
  tulka::test::ScopedEnv faults("TULKA_RECORDING_FAULTS", "Facade=never");
  tulka::test::ShortWaits shortWaits(0.03);  // 0.9 s of the 30
  auto host = makeObject<TReportHost>();
  auto start = std::chrono::steady_clock::now();
  auto failure = [&](const char* member, std::vector<Variant> args) {
    try {
      Call(host, member, args);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  std::string first = failure("Init", {});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the shortened bound, not the product's 30 s";
  EXPECT_EQ(first.rfind("报表引擎没有响应：file:///", 0), 0u) << first;
  EXPECT_NE(first.find("/Tulka.Report.xap"), std::string::npos);
  // The window stays as far as it got: the next forward says so at once.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure("AddDataTable", {Variant("主表")}), first);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ReportHostService, ACloseServiceWithoutAWindowFails) {
  auto service = makeObject<TReportHostService>();
  EXPECT_THROW(invokeByName(service.get(), "CloseHost", InvokeKind::Method, {}), EOleSysError);
}

TEST(ReportWindow, TheSourceAddressNamesThePackageBesideTheLibrary) {
  struct Case {
    std::string folder, address;
  } cases[] = {
      {"/opt/tulka/", "file:///opt/tulka/Tulka.Report.xap"},
      {"/tmp/A B", "file:///tmp/A B/Tulka.Report.xap"},  // blanks are not escaped
      {"/home/店/lib/", "file:///home/店/lib/Tulka.Report.xap"},
  };
  for (const Case& c : cases) EXPECT_EQ(TfmReport::SourceAddress(c.folder), c.address);
  EXPECT_EQ(tulka::engine::packageFileOf("file:///tmp/A B/Tulka.Report.xap"), "/tmp/A B/Tulka.Report.xap");
  EXPECT_EQ(tulka::engine::packageFileOf("http://host/Tulka.Report.xap"), "");
}

TEST(ReportWindow, TheSiteAnswersTheEngineThroughTheDesktop) {
  tulka::ui::setDesktop(std::make_unique<HeadlessDesktop>());
  auto& desk = dynamic_cast<HeadlessDesktop&>(tulka::ui::desktop());
  auto site = makeObject<TXcpControlHost>(0, 0);
  invokeByName(site.get(), "NotifyError", InvokeKind::Method, {Variant("坏了"), Variant("x.xaml"), Variant(3), Variant(14)});
  EXPECT_EQ(desk.journal().back().text, "出错：坏了, x.xaml, 3 14");
  EXPECT_EQ(invokeByName(site.get(), "PrintDialog", InvokeKind::Method, {Variant("默认打印机;虚拟打印机;\"A B\""), Variant(2), Variant(3)})
                .toText(),
            "2;3");
  EXPECT_NE(desk.journal().back().detail.find("printer=A B printers=3"), std::string::npos);
  desk.script({tulka::ui::IDCANCEL});
  EXPECT_EQ(invokeByName(site.get(), "PrintDialog", InvokeKind::Method, {Variant(""), Variant(0), Variant(1)}).toText(), "");
  EXPECT_TRUE(invokeByName(site.get(), "Headless", InvokeKind::Method, {}).toBool());
  desk.scriptFiles({"/tmp/销售.xlsx", ""});
  auto save = [&] {
    return invokeByName(site.get(), "GetSaveFileName", InvokeKind::Method,
                        {Variant("导出"), Variant("PDF 文件|*.pdf|Excel 文件|*.xlsx"), Variant("销售.pdf")})
        .toText();
  };
  EXPECT_EQ(save(), "/tmp/销售.xlsx");
  EXPECT_EQ(save(), "");  // cancelled
}

}  // namespace
