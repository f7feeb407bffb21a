#include "lib/tkLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/tkNetUtils.h"
#include "lib/tkWinUtils.h"
#include "lib/trLog.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"
#include "tests/TestSupport.h"

using tulka::text::toCodePage;

namespace {

// A log in a folder the test chooses.
class TFolderLog : public TtkLog {
 public:
  static std::string folder;
  std::string GetFolder() override { return folder; }
};
std::string TFolderLog::folder;

tulka::ui::HeadlessDesktop& freshDesktop() {
  tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
  return dynamic_cast<tulka::ui::HeadlessDesktop&>(tulka::ui::desktop());
}

// Points the log at a new folder ("<tmp>/data/", not yet created); the last
// one goes with it.
std::string freshLog() {
  static std::optional<tulka::test::TempFolder> folder;
  folder.emplace("log");
  TFolderLog::folder = *folder / "data/";
  RegisterLogClass(LogClassOf<TFolderLog>());
  return TFolderLog::folder + "tulka.elf";
}

// One entry as the file holds it, for a given time.
std::string entryBytes(const std::string& time, const std::string& log, const char* type) {
  return "<Log Time=\"" + time + "\" ClientVersion=\"lib_tests 1.0.0.1\" Host=\"" + ComputerName() +
         "\" IPAddress=\"" + LocalIPAddress() + "\" Log=\"" + log + "\" LogType=\"" + toCodePage(type) + "\"/>\n\r\n";
}

std::vector<std::string> timesIn(const std::string& file) {
  std::vector<std::string> times;
  std::regex re("Time=\"(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\"");
  for (std::sregex_iterator it(file.begin(), file.end(), re), end; it != end; ++it) times.push_back((*it)[1]);
  return times;
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Logs>\r\n";

// Receives what the library sends on the debug channel.
class DebugListener {
 public:
  DebugListener() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = DebugSocketPath();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind " << path;
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~DebugListener() { close(fd_); }
  // The next text without its date prefix ("yyyy-mm-dd hh:nn:ss - "), or "" on timeout.
  std::string next() {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    std::string text(buf, static_cast<size_t>(n) - 1);
    return text.size() >= 22 ? text.substr(22) : text;
  }

 private:
  tulka::test::TempFolder dir_{"log"};
  tulka::test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path()};
  int fd_ = -1;
};

TULKA_EXCEPTION_CLASS(EPrinterFault, Exception);

}  // namespace

// First in this file, so that it runs before any test registers another class.
TEST(LibraryStart, RegisteredTtrLogAndItsHooks) {
  ASSERT_NE(dynamic_cast<TtrLog*>(&GlobalLog()), nullptr);
  auto& d = freshDesktop();
  std::string file = GlobalLog().GetLogFileFullName();
  size_t before = tulka::test::ReadFile(file).size();
  ReportError("启动时装好的错误处理");
  std::string after = tulka::test::ReadFile(file);
  EXPECT_NE(after.find(toCodePage("Log=\"启动时装好的错误处理\"")), std::string::npos);
  EXPECT_GT(after.size(), before);
  tulka::ui::handleUnhandled(std::make_exception_ptr(Exception("启动时装好的钩子")));
  ASSERT_EQ(d.journal().size(), 1u);
  EXPECT_EQ(d.journal()[0].text, "启动时装好的钩子");
}

TEST(XMLWriter, EscapesAttributeValues) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
      {"x>y", "x&gt;y"},
      {"one\ntwo", "one\r\ntwo"},
      {"\nfirst", "\r\nfirst"},
      {"kept\r\nas is", "kept\r\nas is"},
      {"lone\rCR", "lone\rCR"},
      {"tab\there", "tab\there"},
      {"\n\n", "\r\n\r\n"},
      {"打印机", toCodePage("打印机")},
      // Outside the code page: a character reference, not "?".
      {"笑\xF0\x9F\x98\x80!", toCodePage("笑") + "&#x1F600;!"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TXMLGenerator::EscapeAttribute(c.value), c.written) << c.value;
}

namespace {

class TNode : public TtkXMLElementObject {
 public:
  TNode(std::string name, std::vector<std::pair<std::string, std::string>> attrs, bool failing = false)
      : TtkXMLElementObject(std::move(name)), attrs_(std::move(attrs)), failing_(failing) {}
  std::string ClassName() const override { return "TNode"; }
  std::vector<TtkXMLProperty> Properties() const override {
    std::vector<TtkXMLProperty> props;
    for (const auto& [n, v] : attrs_) props.push_back({n, [value = v] { return value; }});
    if (failing_) props.push_back({"Broken", []() -> std::string { throw Exception("读不出"); }});
    return props;
  }

 private:
  std::vector<std::pair<std::string, std::string>> attrs_;
  bool failing_;
};

}  // namespace

TEST(XMLWriter, WritesNestedElementsAndReportsFailures) {
  TNode root("Root", {{"A", "1"}});
  auto* child = new TNode("Child", {{" B ", "2"}});
  child->AddChild(new TNode("Leaf", {}));
  root.AddChild(child);
  root.AddChild(new TNode("Empty", {}));
  EXPECT_EQ(ObjectToXML(root),
            "<Root A=\"1\">\n"
            "  <Child B=\"2\">\n"
            "    <Leaf/>\n"
            "  </Child>\n"
            "  <Empty/>\n"
            "</Root>\n");

  TNode broken("Bad", {{"A", "1"}}, true);
  try {
    ObjectToXML(broken);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "获取“TNode.Broken”失败：读不出");
  }

  TXMLGenerator g;
  EXPECT_THROW(g.AddAttribute("A", "1"), EAssertionFailed);  // no start tag open
  EXPECT_THROW(g.EndElement(), EAssertionFailed);            // nothing open
  g.StartElement("X");
  EXPECT_THROW(g.AddAttribute("  ", "1"), EAssertionFailed);
}

TEST(LogFile, FirstEntryCreatesFolderAndHeaderSecondAppendsOnlyItself) {
  freshDesktop();
  std::string file = freshLog();
  GlobalLog().Error("打印机“A”缺纸");
  GlobalLog().ErrorFmt("%s 第%d页 a<b & \"c\"\tTAB\nLF", "任务", 3);
  std::string bytes = tulka::test::ReadFile(file);
  auto times = timesIn(bytes);
  ASSERT_EQ(times.size(), 2u) << bytes;
  std::string expected = kHeader + entryBytes(times[0], toCodePage("打印机“A”缺纸"), "错误") +
                         entryBytes(times[1], toCodePage("任务 第3页 a&lt;b &amp; &quot;c&quot;\tTAB\r\nLF"), "错误");
  EXPECT_EQ(bytes, expected);
  EXPECT_LE(times[0], times[1]);
}

TEST(LogFile, ExceptionEntriesAndTheErrorHandler) {
  auto& d = freshDesktop();
  std::string file = freshLog();
  EPrinterFault e("纸张\n卡住");
  GlobalLog().LogException("打印时：", e);
  ReportErrorFmt("端口%s不通", "USB001");  // the error handler writes an error entry
  std::string bytes = tulka::test::ReadFile(file);
  auto times = timesIn(bytes);
  ASSERT_EQ(times.size(), 2u) << bytes;
  EXPECT_EQ(bytes, kHeader + entryBytes(times[0], toCodePage("打印时：发生 EPrinterFault 异常：纸张\r\n卡住"), "异常") +
                       entryBytes(times[1], toCodePage("端口USB001不通"), "错误"));
  EXPECT_TRUE(d.journal().empty());  // logging shows nothing
}

// A handler that goes on without what it caught still leaves its text behind.
TEST(LogFile, SwallowedExceptionsBecomeWarningEntries) {
  freshDesktop();
  std::string file = freshLog();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw EPrinterFault("纸张卡住"); }, "Stop: 纸张卡住"},
      {[] { throw std::runtime_error("disk full"); }, "Stop: disk full"},
      {[] { throw 7; }, "Stop: Unknown exception"},
  };
  std::string expected = kHeader;
  for (const auto& [raise, text] : cases) {
    try {
      raise();
    } catch (...) {
      LogSwallowed("Stop");
    }
  }
  std::string bytes = tulka::test::ReadFile(file);
  auto times = timesIn(bytes);
  ASSERT_EQ(times.size(), cases.size()) << bytes;
  for (size_t i = 0; i < cases.size(); ++i) expected += entryBytes(times[i], toCodePage(cases[i].second), "警告");
  EXPECT_EQ(bytes, expected);
}

TEST(CrashHook, ShowsEveryOccurrenceAndLogsEachNewMessageOnce) {
  struct Step {
    std::exception_ptr e;
    bool logged;
  };
  auto raise = [](const char* m) { return std::make_exception_ptr(EPrinterFault(m)); };
  std::vector<Step> steps = {
      {raise("打印机脱机"), true},
      {raise("打印机脱机"), false},  // the same message again: a box, no entry
      {std::make_exception_ptr(std::runtime_error("other")), true},
      {raise("打印机脱机"), true},  // a different one came between
      {raise("打印机脱机"), false},
  };
  auto& d = freshDesktop();
  std::string file = freshLog();
  size_t entries = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    tulka::ui::handleUnhandled(steps[i].e);
    auto boxes = d.journal();
    ASSERT_EQ(boxes.size(), i + 1) << "one box per occurrence";
    EXPECT_EQ(boxes.back().caption, "系统提示");
    EXPECT_EQ(boxes.back().flags, tulka::ui::MB_ICONERROR);
    EXPECT_EQ(boxes.back().text, i == 2 ? "other" : "打印机脱机");
    if (steps[i].logged) ++entries;
    EXPECT_EQ(timesIn(tulka::test::ReadFile(file)).size(), entries) << "step " << i;
  }
}

TEST(CrashHook, EntrySpansLinesWithTheDescriptionAndTheStack) {
  auto& d = freshDesktop();
  std::string file = freshLog();
  tulka::ui::WindowSpec form;
  form.name = "fmReport";
  form.className = "TfmReport";
  form.caption = "报表";
  d.showWindow(d.createWindow(form));
  tulka::ui::runGuarded([] { throw EPrinterFault("缺纸"); });
  std::string bytes = tulka::test::ReadFile(file);
  std::string head = toCodePage("Log=\"光标在表单“报表”(fmReport:TfmReport) 时, 发生 EPrinterFault 异常：缺纸\r\n\r\n");
  size_t at = bytes.find(head);
  ASSERT_NE(at, std::string::npos) << bytes;
  std::string rest = bytes.substr(at + head.size());
  std::string report = rest.substr(0, rest.find("\" LogType=\""));
  // The stack: several frames, each line ended by CR LF, none by a lone LF.
  EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 3) << report;
  EXPECT_EQ(std::regex_search(report, std::regex("[^\r]\n")), false);
  EXPECT_NE(rest.find("LogType=\"" + toCodePage("异常") + "\"/>\n\r\n"), std::string::npos);
}

TEST(CrashHook, ObjectsThatAreNoExceptionLogTheReportAlone) {
  auto& d = freshDesktop();
  std::string file = freshLog();
  testing::internal::CaptureStderr();
  tulka::ui::handleUnhandled(std::make_exception_ptr(42));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.journal().empty());  // the hook shows nothing: the handler reports it itself
  EXPECT_NE(err.find("Unhandled exception"), std::string::npos);
  std::string bytes = tulka::test::ReadFile(file);
  EXPECT_NE(bytes.find("Log=\"" ), std::string::npos);
  EXPECT_EQ(bytes.find(toCodePage("发生")), std::string::npos);
  EXPECT_EQ(timesIn(bytes).size(), 1u);
}

TEST(ShowException, FriendlyMessagesInAnErrorBox) {
  struct Case {
    std::function<std::exception_ptr()> make;
    std::string prefix, shown, message;
  } cases[] = {
      {[] { return std::make_exception_ptr(Exception("Cannot create file \"c:\\a.txt\"")); }, "保存失败", "保存失败\r请到IE安全设置中不选“启用保护模式”，然后重新启动IE", "请到IE安全设置中不选“启用保护模式”，然后重新启动IE"},
      {[] { return std::make_exception_ptr(Exception("Cannot create file x")); }, "", "请到IE安全设置中不选“启用保护模式”，然后重新启动IE", "请到IE安全设置中不选“启用保护模式”，然后重新启动IE"},
      {[] { return std::make_exception_ptr(EFCreateError("无法创建")); }, "", "请到IE安全设置中不选“启用保护模式”，然后重新启动IE", "请到IE安全设置中不选“启用保护模式”，然后重新启动IE"},
      {[] { return std::make_exception_ptr(Exception("Access violation at address 0040")); }, "导出", "导出\r操作失败！", "操作失败！"},
      {[] { return std::make_exception_ptr(Exception("cannot create file x")); }, "", "cannot create file x", "cannot create file x"},
      {[] { return std::make_exception_ptr(std::runtime_error("Access violation")); }, "", "操作失败！", "Access violation"},
      {[] { return std::make_exception_ptr(Exception("数据错")); }, "加载", "加载\r数据错", "数据错"},
  };
  auto& d = freshDesktop();
  std::string file = freshLog();
  for (const auto& c : cases) {
    d.clearJournal();
    try {
      std::rethrow_exception(c.make());
    } catch (std::exception& e) {
      GlobalLog().ShowException(e, c.prefix);
      EXPECT_EQ(std::string(e.what()), c.message);  // the system's own exceptions are rewritten
    }
    auto j = d.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].text, c.shown);
    EXPECT_EQ(j[0].flags, tulka::ui::MB_ICONERROR);
  }
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0);  // no entry written
}

TEST(DescribeException, NamesTheActiveFormAndFocusedControl) {
  auto& d = freshDesktop();
  EPrinterFault e("坏了");
  EXPECT_EQ(DescribeException(e), "发生 EPrinterFault 异常：坏了");
  std::runtime_error r("std");
  EXPECT_EQ(DescribeException(r), "发生 runtime_error 异常：std");

  tulka::ui::WindowSpec form;
  form.name = "fmMain";
  form.className = "TfmMain";
  form.caption = "主窗口";
  auto w = d.createWindow(form);
  d.showWindow(w);
  EXPECT_EQ(DescribeException(e), "光标在表单“主窗口”(fmMain:TfmMain) 时, 发生 EPrinterFault 异常：坏了");
  tulka::ui::ControlSpec edit;
  edit.kind = tulka::ui::ControlKind::Edit;
  edit.name = "edCode";
  edit.className = "TEdit";
  edit.text = "A01";
  auto c = d.addControl(w, edit);
  d.focusControl(c);
  d.setControlText(c, "B02");
  EXPECT_EQ(DescribeException(e),
            "光标在表单“主窗口”(fmMain:TfmMain) 中控件“B02”(edCode:TEdit) 时, 发生 EPrinterFault 异常：坏了");
  d.hideWindow(w);
  EXPECT_EQ(DescribeException(e), "发生 EPrinterFault 异常：坏了");
}

TEST(ClientVersion, NameBlankAndFileVersion) {
  struct Case {
    std::string file, text;
  } cases[] = {
      {ModuleFileName(), "lib_tests 1.0.0.1"},
      {TULKA_VERSION_FIXTURE_3, std::string(TULKA_VERSION_FIXTURE_3).substr(std::string(TULKA_VERSION_FIXTURE_3).rfind('/') + 1)},
      {"/bin/sh", "sh "},  // no version block: the name and a blank
  };
  for (const auto& c : cases) EXPECT_EQ(ClientVersionOf(c.file), c.text);
  EXPECT_EQ(ClientVersion(), "lib_tests 1.0.0.1");
  TtkCustomLogItem item("x", ltError);
  item.SetHost("POS-01");
  item.SetIPAddress("10.1.2.3");
  EXPECT_EQ(item.Host(), "POS-01");
  EXPECT_EQ(item.IPAddress(), "10.1.2.3");
}

TEST(LogFile, FailuresEndOnTheDebugChannel) {
  freshDesktop();
  DebugListener debug;
  const tulka::test::TempFolder temp("log");
  const std::string& dir = temp.path();

  // The log folder cannot be created: a file stands where it should be.
  std::ofstream(dir + "/data") << "x";
  TFolderLog::folder = dir + "/data/";
  RegisterLogClass(LogClassOf<TFolderLog>());
  EXPECT_NO_THROW(GlobalLog().Error("一"));
  std::string text = debug.next();
  EXPECT_EQ(text.substr(0, text.find("<Log")),
            "TtkLog.DoClientLog 出错在写文件: , 自动创建“" + dir + "/data/”目录失败：Not a directory, ");
  EXPECT_NE(text.find("Log=\"一\" LogType=\"错误\"/>\n"), std::string::npos) << text;

  // The log's name is taken by a folder.
  TFolderLog::folder = dir + "/other/";
  ASSERT_EQ(mkdir(TFolderLog::folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((TFolderLog::folder + "tulka.elf").c_str(), 0755), 0);
  EXPECT_NO_THROW(GlobalLog().Error("二"));
  text = debug.next();
  EXPECT_EQ(text.substr(0, text.find("<Log")),
            "TtkLog.DoClientLog 出错在打开文件: " + TFolderLog::folder + "tulka.elf, Is a directory, ");

  // The disk fills up in the middle of an entry: nothing of it stays behind.
  TFolderLog::folder = dir + "/full/";
  GlobalLog().Error("先写一条");
  std::string file = TFolderLog::folder + "tulka.elf";
  std::string before = tulka::test::ReadFile(file);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = before.size() + 40;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_NO_THROW(GlobalLog().Error(std::string(500, 'z')));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  text = debug.next();
  EXPECT_EQ(text.substr(0, text.find("<Log")), "TtkLog.DoClientLog 出错在写文件: " + file + ", File too large, ");
  EXPECT_EQ(tulka::test::ReadFile(file), before);
  GlobalLog().Error("又能写了");
  EXPECT_EQ(timesIn(tulka::test::ReadFile(file)).size(), 2u);
}

TEST(LogFile, ConcurrentWritersKeepEntriesWhole) {
  // Two log objects a process (as the two libraries have) in four processes.
  std::string file = freshLog();
  const int kProcesses = 4, kEntries = 50;
  EXPECT_EQ(tulka::test::FailedChildren(kProcesses,
                                        [&](int p) {
                                          TFolderLog a, b;
                                          std::string bodyA = "P" + std::to_string(p) + "A\n" + std::string(3000, 'a');
                                          std::string bodyB = "P" + std::to_string(p) + "B\n" + std::string(5000, 'b');
                                          std::thread ta([&] {
                                            for (int i = 0; i < kEntries; ++i) a.Error(bodyA);
                                          });
                                          std::thread tb([&] {
                                            for (int i = 0; i < kEntries; ++i) b.Error(bodyB);
                                          });
                                          ta.join();
                                          tb.join();
                                          return true;
                                        }),
            0);
  std::string bytes = tulka::test::ReadFile(file);
  ASSERT_EQ(bytes.compare(0, kHeader.size(), kHeader), 0);
  std::string body = bytes.substr(kHeader.size());
  EXPECT_EQ(body.find("<?xml"), std::string::npos) << "the header is written once";
  // Every piece between entry ends is one whole entry of one writer.
  std::set<std::string> bodies;
  for (int p = 0; p < kProcesses; ++p) {
    bodies.insert("P" + std::to_string(p) + "A\r\n" + std::string(3000, 'a'));
    bodies.insert("P" + std::to_string(p) + "B\r\n" + std::string(5000, 'b'));
  }
  size_t count = 0, pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("/>\n\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a torn entry at the end";
    std::string piece = body.substr(pos, end - pos);
    ASSERT_EQ(piece.rfind("<Log Time=\"", 0), 0u) << "something between entries at " << pos;
    size_t log = piece.find(" Log=\""), type = piece.find("\" LogType=\"");
    ASSERT_TRUE(log != std::string::npos && type != std::string::npos);
    EXPECT_EQ(bodies.count(piece.substr(log + 6, type - log - 6)), 1u) << "entry " << count;
    ++count;
    pos = end + 5;
  }
  EXPECT_EQ(count, static_cast<size_t>(kProcesses * kEntries * 2));
}

TEST(LogClasses, RegistrationAndTheLibraryLog) {
  freshDesktop();
  freshLog();
  TtkCustomLog* first = &GlobalLog();
  first->LastExceptionMessage = "旧的";
  RegisterLogClass(LogClassOf<TFolderLog>());  // already registered: nothing changes
  EXPECT_EQ(&GlobalLog(), first);
  EXPECT_EQ(GlobalLog().LastExceptionMessage, "旧的");
  RegisterLogClass(LogClassOf<TtrLog>());
  EXPECT_NE(dynamic_cast<TtrLog*>(&GlobalLog()), nullptr);
  EXPECT_EQ(GlobalLog().LastExceptionMessage, "");
  EXPECT_THROW(RegisterLogClass(nullptr), EAssertionFailed);

  // The library's log lives in the data folder beside the library file.
  TtrLog log;
  EXPECT_EQ(log.GetFolder(), DataPath());  // "data" and "Data" are one folder
  EXPECT_EQ(log.GetLogFileFullName(), DataPath() + "tulka.elf");
  EXPECT_FALSE(log.AllowReporterDialog());

  // The base class lets the reporter's dialog show while a development environment runs.
  auto& d = freshDesktop();
  TFolderLog plain;
  EXPECT_FALSE(plain.AllowReporterDialog());
  tulka::ui::WindowSpec ide;
  ide.className = "TAppBuilder";
  d.createWindow(ide);
  EXPECT_TRUE(plain.AllowReporterDialog());
}
