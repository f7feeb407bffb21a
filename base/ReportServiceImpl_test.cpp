#include "base/ReportServiceImpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/BitmapImage.h"
#include "base/trPrinters.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "platform/print/FixtureSpooler.h"
#include "platform/print/ScreenContext.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/MemoryLog.h"
#include "tests/TestSupport.h"

namespace print = tulka::print;
namespace fs = std::filesystem;
using tulka::com::ComPtr;
using tulka::com::IDispatch;

namespace {

// A desktop whose message loop counts its runs and can be made to fail.
class TCountingDesktop : public tulka::ui::HeadlessDesktop {
 public:
  int runs = 0;
  bool fail = false;
  void processMessages() override {
    // The run is counted before the failure is thrown, so a run that fails still shows in the
    // count.
    ++runs;
    if (fail) throw Exception("the message loop is gone");
    HeadlessDesktop::processMessages();
  }
};

using tulka::test::ErrorOf;
using tulka::test::MemoryLog;

// A 4 × 2 PNG: red on the left half, blue on the right.
std::string RedBluePng() {
  // The two rectangles meet at x = 2, a whole pixel, and together cover the surface. No pixel is
  // blended or left unpainted, so tests can compare colours exactly.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 2, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string bytes;
  // Cairo takes a plain function pointer, so the lambda captures nothing and reaches the string
  // through the closure argument. The encoder may hand over the PNG in several pieces, hence the
  // append.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

std::string Base64(const std::string& bytes) {
  // The size is passed along because PNG bytes contain zeros, which would end a C string early.
  return BytesToBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Entry 2 "收银 打印机" has papers, bins and a state of its own; the others are
// there for their states.
const char* const kPrinters = R"({
  "default": "收银 打印机",
  "printers": [
    {"name": "收银 打印机", "paperNames": ["A4", "A5", "Receipt 80\""], "paperCodes": [9, 11, 300],
     "paperSizes": [[2100, 2970], [1480, 2100], [800, 2000]],
     "binNames": ["Tray 1", "Manual"], "binCodes": [257, 4],
     "port": "usb://desk", "driver": "Desk Model 5", "comment": "At the desk",
     "resolution": [300, 300], "margins": [423, 254, 0, 0], "defaults": {"paper": 9, "source": 257}},
    {"name": "Paused", "status": 1, "jobs": 3},
    {"name": "Mixed", "status": "0x81", "jobs": 3},
    {"name": "Waiting", "status": "0x2000"},
    {"name": "Offline", "status": "0x80", "port": "lpt1"},
    {"name": "Mute", "port": "lpt2", "fail": {"GetPrinter": 5}},
    {"name": "Broken", "fail": {"CreateIC": 6, "CreateDC": 6}}
  ]})";
// Positions in the service's printer list, not in the JSON: the default entry is 0 and the virtual
// printer 1, so the first printer of the JSON is 2.
constexpr int32_t kDesk = 2, kPaused = 3, kMixed = 4, kWaiting = 5, kOffline = 6, kMute = 7, kBroken = 8;

class ReportServiceTest : public ::testing::Test {
 protected:
  // The desktop and the spooler have to be in place before the service is created. Ownership of
  // the desktop passes to setDesktop, so desk_ is a borrowed pointer for reading the journal and
  // switching failures on. The log entries are static and would otherwise carry over from the test
  // before.
  void SetUp() override {
    RegisterLogClass(LogClassOf<MemoryLog>());
    MemoryLog::Entries().clear();
    auto desk = std::make_unique<TCountingDesktop>();
    desk_ = desk.get();
    tulka::ui::setDesktop(std::move(desk));
    fixture_ = &Use(kPrinters);
    object_ = tulka::com::makeObject<TReportService>();
    rs_ = static_cast<TReportService*>(object_.get());
  }
  // Takes things down in the reverse order of their use: the service first, then the printer
  // model, and last the spooler and the desktop they worked with. After this desk_, fixture_ and
  // rs_ must not be used.
  void TearDown() override {
    object_ = nullptr;
    ReleasePrinters();
    print::setSpooler(nullptr);
    tulka::ui::setDesktop(nullptr);
  }

  // Drops the printer model before changing the spooler, so that the next member builds its list
  // from the new JSON. fixture_ is set in SetUp alone; a test that calls this again should use the
  // returned reference or print::spooler().
  print::FixtureSpooler& Use(const std::string& json) {
    ReleasePrinters();
    return tulka::test::UseFixtureSpooler(json);
  }
  // The state of the printer's context now.
  print::DrawingState& PrinterState() { return Printer().GetContext()->drawing(); }
  // The journal is never cleared here, so the result holds the message boxes shown since SetUp,
  // not just those of the last call.
  std::vector<tulka::ui::JournalEntry> Boxes() {
    std::vector<tulka::ui::JournalEntry> boxes;
    for (const auto& e : desk_->journal())
      if (e.kind == "messageBox") boxes.push_back(e);
    return boxes;
  }

  // Being a member, it exists before SetUp runs and goes after TearDown, so it covers the whole
  // life of the service. It must stay declared above dir_, which is bound to its folder during
  // construction.
  tulka::test::TempRegistry registry_{"report"};
  const std::string& dir_ = registry_.folder().path();
  TCountingDesktop* desk_ = nullptr;
  print::FixtureSpooler* fixture_ = nullptr;
  ComPtr<IDispatch> object_;
  // Borrowed from object_, which holds the reference that keeps the service alive.
  TReportService* rs_ = nullptr;
};

TEST_F(ReportServiceTest, StartsWithItsDefaults) {
  EXPECT_TRUE(rs_->IsTransparent);
  EXPECT_EQ(rs_->PageWidth, 2100.0);
  EXPECT_EQ(rs_->PageHeight, 2900.0);
  EXPECT_EQ(rs_->PaperIndex, 0);
  EXPECT_EQ(rs_->PageOrientation, 0);
  EXPECT_EQ(rs_->HAlign, 0);
  EXPECT_EQ(rs_->VAlign, 0);
  EXPECT_EQ(rs_->OffsetWidth, 0.0);
  EXPECT_FALSE(rs_->BaseServiceRef);
  ASSERT_NE(rs_->ScreenContext, nullptr);
  EXPECT_EQ(rs_->Hello(), "中文");
  EXPECT_EQ(rs_->SplitText(0, "任何文字", 10, 10), 0);
  // The argument has no influence: a word that names nothing still yields the screen's resolution.
  EXPECT_EQ(rs_->GetScreenDpi("ignored"), print::screenInfo().dpi);
}

// Callers that bind early keep the numbers, so an id must not change when members are added or
// moved. BaseService and Get_BaseService are two names for one id, 0x106.
TEST_F(ReportServiceTest, MembersHaveTheirDispatchIds) {
  const std::pair<const char*, int32_t> ids[] = {
      {"Hello", 0xC9}, {"BeginDoc", 0xD7}, {"EndDoc", 0xD8}, {"BeginPage", 0xD5}, {"EndPage", 0xD6},
      {"MoveTo", 0xD0}, {"LineTo", 0xCF}, {"SetLineStyle", 0xD1}, {"FillRect", 0xE2}, {"Ellipse", 0xDE},
      {"SetTextStyle", 0xD3}, {"SetFontStyle", 0xE3}, {"SetTextAlign", 0xEA}, {"SetIsTransparence", 0x109},
      {"DrawText", 0xD2}, {"MeasureTextHeight", 0xE9}, {"MeasureTextWidth", 0x108},
      {"MeasureEnglishCharHeight", 0x114}, {"SplitText", 0xD4}, {"Image", 0xE4}, {"SetPrinterOffset", 0x10A},
      {"GetPrinterIndex", 0xE0}, {"Close", 0xCB}, {"BaseService", 0x106}, {"Get_BaseService", 0x106},
      {"GetPrinters", 0xE5}, {"GetPrinterPapers", 0xE6}, {"GetPrinterPaperSize", 0xE8}, {"GetPrinterCustomPaperRange", 0x115},
      {"GetPrinterBinNames", 0xE7}, {"GetPrinterDpiX", 0xCD}, {"GetPrinterDpiY", 0xCE},
      {"GetPrinterPhysicalOffsetX", 0xEE}, {"GetPrinterPhysicalOffsetY", 0xEF}, {"GetPrinterStatus", 0x102},
      {"GetPrinterPortName", 0x103}, {"GetPrinterDriverName", 0x104}, {"GetPrinterComment", 0x105},
      {"ShowPrinterPropertyDialog", 0x101}, {"SetPrinterPaper", 0xF8}, {"SetPrinterPaperSize", 0xF9},
      {"SetPrinterPaperOrientation", 0xFA}, {"GetFontNames", 0xF7}, {"GetScreenDpi", 0xCA}, {"Log", 0xDD},
  };
  for (const auto& [name, id] : ids) {
    // Starts at -1, which is not in the table, so a lookup that leaves it untouched cannot pass.
    tulka::com::DispId got = -1;
    EXPECT_EQ(object_->GetIDsOfNames(name, got), tulka::com::S_OK) << name;
    EXPECT_EQ(got, id) << name;
  }
}

TEST_F(ReportServiceTest, ListText) {
  // An empty item is quoted just when it is the sole item, to tell that list from an empty one;
  // between others the separators suffice, so {"", "x", ""} gives ;x; as its text. An inch sign
  // forces quotes and is doubled inside them: 8.5"x11 becomes "8.5""x11".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"默认打印机", "虚拟打印机"}, "默认打印机;虚拟打印机"},
      {{"收银 打印机", "A"}, "\"收银 打印机\";A"},
      {{"Letter 8 1/2 x 11\""}, "\"Letter 8 1/2 x 11\"\"\""},
      {{"8.5\"x11"}, "\"8.5\"\"x11\""},
      {{"a;b", "c"}, "\"a;b\";c"},
      {{"tab\there", "line\r\n"}, "\"tab\there\";\"line\r\n\""},
      {{"", "x", ""}, ";x;"},
  };
  for (const auto& [items, text] : cases) EXPECT_EQ(ListText(items), text);
}

TEST_F(ReportServiceTest, PrinterListsAndPapers) {
  EXPECT_EQ(rs_->GetPrinters(), "默认打印机;虚拟打印机;\"收银 打印机\";Paused;Mixed;Waiting;Offline;Mute;Broken");
  // The virtual printer's built-in table.
  std::string papers = rs_->GetPrinterPapers(1);
  // 73 separators make 74 names. The count works because no name in the built-in table contains a
  // semicolon itself.
  EXPECT_EQ(std::count(papers.begin(), papers.end(), ';'), 73);
  EXPECT_EQ(papers.rfind(";自定义纸张"), papers.size() - std::string(";自定义纸张").size());
  EXPECT_EQ(papers.find("\"Letter, 8 1/2 x 11\"\"\";"), 0u) << "a name with spaces and an inch sign";
  EXPECT_EQ(rs_->GetPrinterPaperSize(1, 8), "2100;2970");
  EXPECT_EQ(rs_->GetPrinterBinNames(1), "缺省");

  // The driver's own papers come first, in the driver's order, so the positions 0 to 2 match the
  // JSON; the service's additional papers follow them.
  EXPECT_EQ(rs_->GetPrinterPapers(kDesk).find("A4;A5;\"Receipt 80\"\"\";\"16开(18.4 x 26 厘米)\";"), 0u);
  EXPECT_EQ(rs_->GetPrinterPaperSize(kDesk, 2), "800;2000");
  EXPECT_EQ(rs_->GetPrinterBinNames(kDesk), "缺省;\"Tray 1\";Manual");
  // Entry 0 is the default printer.
  EXPECT_EQ(rs_->GetPrinterPapers(0), rs_->GetPrinterPapers(kDesk));

  // Past the end of a list: empty; before its start: a list index error.
  EXPECT_EQ(rs_->GetPrinterPapers(99), "");
  EXPECT_EQ(rs_->GetPrinterPaperSize(99, 0), "");
  // The custom paper sits at position 10 of this printer's list, which makes 11 the first position
  // past its end.
  EXPECT_EQ(rs_->GetPrinterPaperSize(kDesk, 11), "");
  EXPECT_EQ(rs_->GetPrinterBinNames(99), "");
  EXPECT_EQ(rs_->GetPrinterCustomPaperRange(99), "");
  // Sizes of their own: a driver that names no bounds takes any; the virtual printer none.
  EXPECT_EQ(rs_->GetPrinterCustomPaperRange(kDesk), "0;0;2147483647;2147483647");
  EXPECT_EQ(rs_->GetPrinterCustomPaperRange(1), "");
  EXPECT_EQ(ErrorOf([&] { rs_->GetPrinterPapers(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { rs_->GetPrinterCustomPaperRange(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { rs_->GetPrinterBinNames(-2); }), "List index out of bounds (-2)");
  EXPECT_EQ(ErrorOf([&] { rs_->GetPrinterPaperSize(kDesk, -1); }), "List index out of bounds (-1)");

  // With nothing installed, two entries, neither quoted.
  Use(R"({"printers": []})");
  EXPECT_EQ(rs_->GetPrinters(), "默认打印机;虚拟打印机");
}

TEST_F(ReportServiceTest, TheSelectionRule) {
  EXPECT_EQ(rs_->GetPrinterIndex(), 0);
  // A mere query is enough to switch: the resolution is asked for, and the printer changes as a
  // side effect.
  rs_->GetPrinterDpiX(kDesk);
  EXPECT_EQ(rs_->GetPrinterIndex(), kDesk);
  // Past the end, or negative: the current printer stays.
  rs_->SetPrinterPaper(99, 1);
  EXPECT_EQ(rs_->GetPrinterIndex(), kDesk);
  rs_->GetPrinterDpiX(-1);
  EXPECT_EQ(rs_->GetPrinterIndex(), kDesk);
  // Queries switch too, and the printer is the process's: another service sees it.
  rs_->GetFontNames(kPaused);
  ComPtr<IDispatch> other = tulka::com::makeObject<TReportService>();
  EXPECT_EQ(static_cast<TReportService*>(other.get())->GetPrinterIndex(), kPaused);
  // Not while a document is open.
  rs_->BeginDoc(kDesk);
  // BeginDoc moved the selection from kPaused to kDesk before it opened the document. From then on
  // the index kMixed, though valid, is ignored until EndDoc.
  rs_->GetPrinterStatus(kMixed);
  EXPECT_EQ(rs_->GetPrinterIndex(), kDesk);
  rs_->EndDoc(kDesk);

  // Close discards the model; the next member builds it again at index 0.
  const int built = fixture_->calls("EnumPrinters");
  rs_->Close();
  EXPECT_EQ(rs_->GetPrinterIndex(), 0);
  EXPECT_EQ(fixture_->calls("EnumPrinters"), built + 1);
}

TEST_F(ReportServiceTest, ScreenQueriesLeaveThePrinterAlone) {
  // With the model released, a member that touched the printers would have to enumerate them
  // again, and the call count would give it away.
  ReleasePrinters();
  const int built = fixture_->calls("EnumPrinters");
  EXPECT_EQ(rs_->GetPrinterDpiX(-1), print::screenInfo().dpi);
  EXPECT_EQ(rs_->GetPrinterDpiY(-1), print::screenInfo().dpi);
  rs_->SetTextStyle(-1, "宋体", 12, 0);
  EXPECT_GT(rs_->MeasureTextWidth(-1, "合计"), 0);
  EXPECT_EQ(fixture_->calls("EnumPrinters"), built) << "no printer list was built";
  // The first valid index does build the list, and the resolution is now the printer's 300 from
  // the JSON instead of the screen's.
  EXPECT_EQ(rs_->GetPrinterDpiX(kDesk), 300);
  EXPECT_EQ(rs_->GetPrinterDpiY(kDesk), 300);
}

TEST_F(ReportServiceTest, PrinterStates) {
  // The job count is appended when jobs are waiting, so status 1 with 3 jobs reads as paused plus
  // the count. 0x81 combines two flags, matches no single text and falls back to the printing text
  // with the same suffix. kOffline has a port in the JSON, yet even that comes back empty, because
  // the error check precedes the read of the fields.
  struct Case {
    int32_t index;
    std::string status, port, driver, comment;
  } cases[] = {
      {kDesk, "空闲", "usb://desk", "Desk Model 5", "At the desk"},
      {kPaused, "暂停:有3篇文档正在等待打印", "", "", ""},
      {kMixed, "打印:有3篇文档正在等待打印", "", "", ""},  // several flags match no text
      {kWaiting, "等待", "", "", ""},
      {kOffline, "", "", "", ""},  // HasError: nothing at all
      {kMute, "", "", "", ""},     // the state cannot be read
      {1, "", "", "", ""},         // the virtual printer has no queue
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rs_->GetPrinterStatus(c.index), c.status) << c.index;
    EXPECT_EQ(rs_->GetPrinterPortName(c.index), c.port) << c.index;
    EXPECT_EQ(rs_->GetPrinterDriverName(c.index), c.driver) << c.index;
    EXPECT_EQ(rs_->GetPrinterComment(c.index), c.comment) << c.index;
  }
  EXPECT_STREQ(PrinterStatusText(0x2000), "等待");
  EXPECT_STREQ(PrinterStatusText(0x400000), "Door Open");
  // Zero is not a flag, so the idle text of kDesk does not come from this function.
  EXPECT_EQ(PrinterStatusText(0), nullptr);
  EXPECT_EQ(PrinterStatusText(0x3), nullptr);
}

TEST_F(ReportServiceTest, StatusTriesTenTimes) {
  // Each attempt tries to connect to the printer, which shows its progress window.
  auto attempts = [&] {
    int n = 0;
    // Adds 1 for each entry whose text begins with the connecting message. The journal keeps
    // growing, so the result is a running total over the test.
    for (const auto& e : desk_->journal()) n += e.kind == "setText" && e.text.find("正在连接打印机") == 0;
    return n;
  };
  // A spooler that cannot be asked leaves no list: every attempt fails, and
  // messages run after each.
  Use(R"({"fail": {"EnumPrinters": 1722}})");
  EXPECT_EQ(rs_->GetPrinterStatus(0), "");
  EXPECT_EQ(attempts(), 10);
  // A lower bound, since the progress window may run messages as well as the retry loop.
  EXPECT_GE(desk_->runs, 10);
  EXPECT_TRUE(Boxes().empty());
  // When even the message loop fails, the user is told, and the member still succeeds.
  desk_->fail = true;
  EXPECT_EQ(rs_->GetPrinterStatus(0), "");
  // One more than the 10 before: the first attempt fails, the message loop throws after it, and
  // the remaining attempts are given up in favour of a message box.
  EXPECT_EQ(attempts(), 11);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "获取打印机状态失败，请退出重试！");
  EXPECT_EQ(Boxes()[0].caption, "系统提示");
}

TEST_F(ReportServiceTest, OffsetsAndThePropertiesDialog) {
  // 4.23 mm and 2.54 mm at 300 dpi.
  EXPECT_EQ(rs_->GetPrinterPhysicalOffsetX(kDesk), 50.0);
  EXPECT_EQ(rs_->GetPrinterPhysicalOffsetY(kDesk), 30.0);
  EXPECT_EQ(rs_->GetPrinterPhysicalOffsetX(kOffline), 0.0) << "HasError";
  EXPECT_EQ(rs_->GetPrinterPhysicalOffsetY(kBroken), 0.0) << "no context can be made";
  EXPECT_EQ(rs_->GetPrinterPhysicalOffsetX(1), 0.0) << "the virtual printer has none";
  EXPECT_FALSE(rs_->ShowPrinterPropertyDialog(kOffline));
  EXPECT_TRUE(rs_->ShowPrinterPropertyDialog(kDesk));  // the headless dialog says OK
}

// One way of choosing a paper and what must come of it. setUp runs on a fresh service before
// BeginDoc. A width of 0 means that the sheet's measures are not compared, as for a listed paper,
// which the driver knows by its code.
struct PaperCase {
  const char* what;
  std::function<void(TReportService&)> setUp;
  int paperSize;  // in the job's device mode
  int width, length;  // the custom paper's, or 0
  bool landscape;
  double pageWidth, pageHeight;  // the service's afterwards
};

TEST_F(ReportServiceTest, BeginDocChoosesThePaper) {
  // Code 256 is the custom paper and comes with a width and length; a listed paper goes by the
  // driver's code, so position 1 gives 11. In the near-match case 1480.6 is off by 0.6 and 2099.2
  // by 0.8, both below 1.0, so the listed 1480 × 2100 replaces them while the code remains 256.
  const PaperCase cases[] = {
      {"a listed paper by its position", [](TReportService& r) { r.SetPrinterPaper(kDesk, 1); }, 11, 0, 0, false,
       1480, 2100},
      {"the first paper for a fresh service", [](TReportService&) {}, 9, 0, 0, false, 2100, 2970},
      {"a size no paper has: custom", [](TReportService& r) { r.SetPrinterPaperSize(kDesk, 2100, 1485); }, 256,
       2100, 1485, false, 2100, 1485},
      {"a size within 1.0 of a listed paper takes its size",
       [](TReportService& r) { r.SetPrinterPaperSize(kDesk, 1480.6, 2099.2); }, 256, 1480, 2100, false, 1480, 2100},
      {"the custom paper's own position is chosen by size",
       [](TReportService& r) {
         // The order matters: the size is stored first, then position 10 asks for a match by size.
         // The size equals that of A5, so the job carries the code 11 rather than 256.
         r.SetPrinterPaperSize(kDesk, 1480, 2100);
         r.SetPrinterPaper(kDesk, 10);
       },
       11, 0, 0, false, 1480, 2100},
      {"a position past the list is chosen by size too",
       [](TReportService& r) { r.SetPrinterPaper(kDesk, 500); }, 256, 2100, 2900, false, 2100, 2900},
      {"offsets are added, rounded halves to even",
       [](TReportService& r) {
         // Size and offset are rounded separately and then added: 1000.5 gives 1000 and 10.5 gives
         // 10, together 1010; 1001.5 gives 1002 and 11.5 gives 12, together 1014. Adding first
         // would give 1011 and 1013. The offsets 7 and 8 move the drawing and leave the sheet
         // alone, and PageWidth and PageHeight keep their fractions.
         r.SetPrinterPaperSize(kDesk, 1000.5, 1001.5);
         r.SetPrinterOffset(7, 8, 10.5, 11.5);
       },
       256, 1010, 1014, false, 1000.5, 1001.5},
      // The device mode holds the sheet upright: a landscape page 2020 wide is a
      // sheet 1010 wide turned.
      {"landscape 1 exchanges a custom size", [](TReportService& r) {
         // The width offset 10 stays with the side of 1000 and the height offset 20 with the side
         // of 2000, so the sheet is 1010 × 2020. The service's own sizes are exchanged without the
         // offsets, to 2000 × 1000.
         r.SetPrinterPaperSize(kDesk, 1000, 2000);
         r.SetPrinterOffset(0, 0, 10, 20);
         r.SetPrinterPaperOrientation(kDesk, 1);
       },
       256, 1010, 2020, true, 2000, 1000},
      {"another landscape value only turns the sheet", [](TReportService& r) {
         // Without the exchange the page remains 1000 wide and 2000 high. Turned upright for the
         // device mode, the page's height becomes the sheet's width, hence 2000 × 1000.
         r.SetPrinterPaperSize(kDesk, 1000, 2000);
         r.SetPrinterPaperOrientation(kDesk, 3);
       },
       256, 2000, 1000, true, 1000, 2000},
      {"a value whose low byte is 0 is portrait", [](TReportService& r) {
         r.SetPrinterPaper(kDesk, 0);
         r.SetPrinterPaperOrientation(kDesk, 0x100);
       },
       9, 0, 0, false, 2100, 2970},
      {"sizes past any sheet are held at 10 m", [](TReportService& r) {
         // The limits apply to the sheet alone: 1e12 is held at 100000 tenths of a millimetre and
         // -5 at 0, while PageWidth and PageHeight keep what the caller gave.
         r.SetPrinterPaperSize(kDesk, 1e12, -5);
       },
       256, 100000, 0, false, 1e12, -5},
  };
  for (const PaperCase& c : cases) {
    // A new spooler and a new service for each case, so that the job count starts at 0 and no
    // size, offset or orientation leaks from the case before.
    Use(kPrinters);
    ComPtr<IDispatch> o = tulka::com::makeObject<TReportService>();
    TReportService& r = *static_cast<TReportService*>(o.get());
    c.setUp(r);
    r.BeginDoc(kDesk);
    r.BeginPage(kDesk);
    r.EndPage(kDesk);
    r.EndDoc(kDesk);
    // Asked for anew because Use has replaced the spooler that fixture_ was set to.
    print::FixtureSpooler& f = static_cast<print::FixtureSpooler&>(print::spooler());
    ASSERT_EQ(f.jobs().size(), 1u) << c.what;
    const print::DeviceMode mode = f.jobs()[0].mode;  // jobs() is a copy: keep the mode, not a reference into it
    EXPECT_EQ(mode.paperSize, c.paperSize) << c.what;
    if (c.width) {
      EXPECT_EQ(mode.paperWidth, c.width) << c.what;
      EXPECT_EQ(mode.paperLength, c.length) << c.what;
    }
    EXPECT_EQ(mode.landscape(), c.landscape) << c.what;
    EXPECT_EQ(mode.copies, 1) << c.what;
    EXPECT_EQ(r.PageWidth, c.pageWidth) << c.what;
    EXPECT_EQ(r.PageHeight, c.pageHeight) << c.what;
  }
}

TEST_F(ReportServiceTest, TheLandscapeExchangeStaysWithTheService) {
  rs_->SetPrinterPaperSize(kDesk, 1000, 2000);
  rs_->SetPrinterPaperOrientation(kDesk, 1);
  rs_->BeginDoc(kDesk);
  // Refused while the document is open, and nothing is exchanged.
  EXPECT_EQ(ErrorOf([&] { rs_->BeginDoc(kDesk); }), "正在打印，不能进行纸张设置！");
  // Still the 2000 of the first BeginDoc. Had the refused call exchanged the sizes before failing,
  // this would be 1000.
  EXPECT_EQ(rs_->PageWidth, 2000.0);
  rs_->EndDoc(kDesk);
  // The second document exchanges them back.
  rs_->BeginDoc(kDesk);
  EXPECT_EQ(rs_->PageWidth, 1000.0);
  EXPECT_EQ(rs_->PageHeight, 2000.0);
  EXPECT_EQ(Printer().CopyDevMode()->paperWidth, 2000) << "landscape: the sheet's width is the page's height";
  rs_->EndDoc(kDesk);
}

TEST_F(ReportServiceTest, StylesLiveInTheContextTheyWereSelectedInto) {
  // Before BeginDoc they reach the information context, not the document.
  rs_->SetLineStyle(kDesk, 3, 1, 0xFF);
  rs_->SetTextStyle(kDesk, "黑体", 40.5, 0xFF00);
  // A Pen lists kind, width and colour, while SetLineStyle takes the width first: width 3 and kind
  // 1 turn into {1, 3, 0xFF}.
  EXPECT_EQ(PrinterState().pen, (print::Pen{1, 3, 0xFF}));
  EXPECT_EQ(PrinterState().font->height, -41);
  rs_->BeginDoc(kDesk);
  EXPECT_EQ(PrinterState().pen, print::Pen{});
  EXPECT_FALSE(PrinterState().font.has_value());

  // The height is the size rounded with halves to even, plus 1, negated: 40.5 gives 40 and -41,
  // 41.5 gives 42 and -43, and -5 gives 4. 1e300 is held at INT_MAX before the step and so ends at
  // INT_MIN without overflow; NAN counts as 0 and gives -1.
  struct {
    double size;
    int height;
  } sizes[] = {{40.5, -41}, {41.5, -43}, {12, -13}, {0, -1}, {-5, 4}, {1e300, INT_MIN}, {NAN, -1}};
  for (const auto& s : sizes) {
    rs_->SetTextStyle(kDesk, "宋体", s.size, 0x0000FF);
    ASSERT_TRUE(PrinterState().font.has_value());
    EXPECT_EQ(PrinterState().font->height, s.height) << s.size;
    EXPECT_EQ(PrinterState().font->charset, print::GB2312_CHARSET);
    EXPECT_EQ(PrinterState().textColor, 0x0000FFu);
  }
  rs_->SetTextStyle(kDesk, "宋体", 40.5, 0x0000FF);
  // A negative height means the size of the characters themselves, so -41 selects a font of 41
  // pixels.
  EXPECT_EQ(print::fontMetrics(*Printer().GetContext()).font().pixelHeight, 41);

  // SetFontStyle keeps face, height and colour, and sets exactly the styles given.
  rs_->SetFontStyle(kDesk, true, false, true);
  EXPECT_EQ(PrinterState().font->face, "宋体");
  EXPECT_EQ(PrinterState().font->weight, print::FW_BOLD);
  EXPECT_FALSE(PrinterState().font->italic);
  EXPECT_TRUE(PrinterState().font->underline);
  EXPECT_FALSE(PrinterState().font->strikeOut);
  rs_->SetFontStyle(kDesk, false, true, false);
  EXPECT_EQ(PrinterState().font->weight, print::FW_NORMAL);
  EXPECT_TRUE(PrinterState().font->italic);
  EXPECT_EQ(PrinterState().font->height, -41);

  // The pen of index 0 is the default printer's, the one being printed on.
  rs_->SetLineStyle(0, 2, 6, 0x123456);
  EXPECT_EQ(PrinterState().pen, (print::Pen{6, 2, 0x123456}));
  // Index -1 styles the screen.
  rs_->SetLineStyle(-1, 5, 2, 0);
  EXPECT_EQ(rs_->ScreenContext->drawing().pen, (print::Pen{2, 5, 0}));
  // Styling the screen left the pen of the open document as it was.
  EXPECT_EQ(PrinterState().pen, (print::Pen{6, 2, 0x123456}));
  rs_->EndDoc(kDesk);
}

TEST_F(ReportServiceTest, OpaqueHoldsForOneDrawText) {
  rs_->BeginDoc(kDesk);
  rs_->BeginPage(kDesk);
  rs_->SetIsTransparence(false);
  EXPECT_FALSE(rs_->IsTransparent);
  rs_->DrawText(kDesk, "第一", 10, 10, 200, 50, false);
  EXPECT_EQ(PrinterState().backgroundMode, print::BackgroundMode::Opaque);
  // DrawText itself put the flag back, so a caller has to ask for an opaque background again
  // before each text that needs one.
  EXPECT_TRUE(rs_->IsTransparent);
  rs_->DrawText(kDesk, "第二", 10, 60, 200, 50, false);
  EXPECT_EQ(PrinterState().backgroundMode, print::BackgroundMode::Transparent);
  // DrawText with -1 still draws on the printer.
  rs_->SetIsTransparence(false);
  rs_->DrawText(-1, "第三", 10, 110, 200, 50, false);
  EXPECT_EQ(PrinterState().backgroundMode, print::BackgroundMode::Opaque);
  EXPECT_EQ(rs_->ScreenContext->drawing().backgroundMode, print::BackgroundMode::Opaque) << "the screen's default";
  rs_->EndDoc(kDesk);
}

TEST_F(ReportServiceTest, LinesOnTheScreenForANegativeIndex) {
  rs_->SetLineStyle(-1, 1, 0, 0x0000FF);
  rs_->MoveTo(-1, 3, 4);
  rs_->LineTo(-1, 9, 4);
  EXPECT_EQ(rs_->ScreenContext->drawing().position, (print::DevicePoint{9, 4}));
  cairo_surface_t* s = cairo_get_target(rs_->ScreenContext->cairo());
  // Cairo may hold back drawing operations; without the flush the pixels read below could be
  // stale.
  cairo_surface_flush(s);
  // The stride counts bytes and may include padding, so rows are found through it and not through
  // the width. The mask drops the top byte, which carries no colour.
  auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) +
                                              x * 4) &
           0xFFFFFF;
  };
  // Line colours hold red in the low byte and the surface holds it in the high one, so 0x0000FF is
  // read back as 0xFF0000. The line covers x = 3 to 8: the end point 9 is not drawn, although it
  // becomes the current position.
  EXPECT_EQ(pixel(3, 4), 0xFF0000u);
  EXPECT_EQ(pixel(8, 4), 0xFF0000u);
  EXPECT_EQ(pixel(9, 4), 0xFFFFFFu);
  // The printer's context did not move.
  EXPECT_EQ(PrinterState().position, print::DevicePoint{});
}

TEST_F(ReportServiceTest, Measuring) {
  rs_->SetTextStyle(kDesk, "WenQuanYi Zen Hei", 29, 0);
  const print::PangoTextMetrics& m = print::fontMetrics(*Printer().GetContext());
  const int line = m.lineHeight();
  // The exact width of four characters then serves as the box width, so that the same four
  // characters twice wrap into precisely two lines, whatever the font's measures are.
  const int word = m.textWidth("合计金额");

  EXPECT_EQ(rs_->MeasureTextWidth(kDesk, "合计金额"), word);
  EXPECT_EQ(rs_->MeasureTextWidth(kDesk, ""), 0);
  struct {
    const char* text;
    int32_t width;
    bool wrap;
    int lines;  // MeasureTextHeight
    int english;  // MeasureEnglishCharHeight
  } cases[] = {
      {"合计金额", 1000, false, 1, 1},
      {"合计金额合计金额", word, true, 2, 2},
      {"合计金额合计金额", word, false, 1, 1},
      {"合计\r\n金额", 1000, false, 2, 1},  // line breaks count unless single-line
      {"合计\n金额\n", 1000, true, 2, 2},
      {"", 1000, true, 0, 0},
  };
  // The two members part ways on text that is not wrapped: for a line break inside it
  // MeasureTextHeight gives 2 lines and MeasureEnglishCharHeight 1. A line break at the end adds
  // no line, and empty text has no height.
  for (const auto& c : cases) {
    EXPECT_EQ(rs_->MeasureTextHeight(kDesk, c.text, c.width, c.wrap), c.lines * line) << c.text << c.wrap;
    EXPECT_EQ(rs_->MeasureEnglishCharHeight(kDesk, c.text, c.width, c.wrap), c.english * line) << c.text << c.wrap;
  }
  // The alignment codes do not change a height.
  rs_->SetTextAlign(2, 1);
  EXPECT_EQ(rs_->MeasureEnglishCharHeight(kDesk, "合计金额合计金额", word, true), 2 * line);

  // The virtual printer measures nothing; the screen measures with its own font.
  EXPECT_EQ(rs_->MeasureTextWidth(1, "合计"), 0);
  EXPECT_EQ(rs_->MeasureTextHeight(1, "合计", 100, true), 0);
  EXPECT_EQ(rs_->MeasureEnglishCharHeight(1, "合计", 100, true), 0);
  rs_->SetTextStyle(-1, "WenQuanYi Zen Hei", 29, 0);
  // The font height is given in pixels and not scaled by the resolution, so screen and printer
  // agree on the width despite their different dpi.
  EXPECT_EQ(rs_->MeasureTextWidth(-1, "合计金额"), word) << "the same pixel height on the screen";
}

TEST_F(ReportServiceTest, TheVirtualPrinterDrawsNothingAndFailsNothing) {
  rs_->BeginDoc(1);
  rs_->BeginPage(1);
  rs_->SetLineStyle(1, 1, 0, 0);
  rs_->MoveTo(1, 0, 0);
  rs_->LineTo(1, 100, 100);
  rs_->FillRect(1, 0, 0, 0, 10, 10);
  rs_->Ellipse(1, 0, 0, 10, 10);
  rs_->SetTextStyle(1, "宋体", 10, 0);
  rs_->SetFontStyle(1, true, true, true);
  rs_->DrawText(1, "文字", 0, 0, 100, 100, true);
  rs_->Image(1, 0, 0, 10, 10, Base64("no picture"), 0);
  // The bytes above were no picture, so nothing came to be drawn. A picture that can be decoded
  // does reach the drawing step, and there the lack of a context is an error.
  EXPECT_EQ(ErrorOf([&] { rs_->Image(1, 0, 0, 10, 10, Base64(RedBluePng()), 0); }), "Canvas does not allow drawing");
  rs_->EndPage(1);
  rs_->EndDoc(1);
  EXPECT_EQ(rs_->GetPrinterDpiX(1), 0);
}

TEST_F(ReportServiceTest, PicturesAndBadInput) {
  rs_->BeginDoc(kDesk);
  rs_->BeginPage(kDesk);
  // Bytes that are valid Base64 but no picture pass silently, whereas broken Base64 raises an
  // error. QUJD= has 5 characters, not a multiple of 4; in QU*D the asterisk is the third
  // character, so the position counts from 1.
  struct {
    const char* what;
    std::string data;
    std::string error;
  } cases[] = {
      {"a picture", Base64(RedBluePng()), "(no error)"},
      {"no picture at all draws nothing", Base64("not a picture at all"), "(no error)"},
      {"nothing", "", "(no error)"},
      {"Base64 of an uneven length", "QUJD=", "Uneven size in DecodeToStream."},
      {"outside the alphabet", "QU*D", "Invalid character in Base64 text at position 3."},
  };
  for (const auto& c : cases) {
    for (int style : {0, 1, 2, 0x101}) {
      // The same text arrives four times in a row, so a repeated call must end like the first,
      // whether the picture is kept or its data is refused each time.
      EXPECT_EQ(ErrorOf([&] { rs_->Image(kDesk, 10, 10, 100, 50, c.data, style); }), c.error) << c.what << style;
    }
  }
  // Boxes and coordinates that make no sense draw nothing, and never crash.
  for (int32_t v : {0, -1, -100000, INT_MIN, INT_MAX}) {
    for (int style : {0, 1, 2}) {
      rs_->Image(kDesk, v, v, v, v, Base64(RedBluePng()), style);
      rs_->Image(kDesk, 10, 10, v, 50, Base64(RedBluePng()), style);
    }
    rs_->FillRect(kDesk, 0, v, v, v, v);
    rs_->Ellipse(kDesk, v, v, -double(v), 1e300);
    rs_->DrawText(kDesk, "合计", v, v, v, v, true);
    rs_->MoveTo(kDesk, v, v);
    // Negating INT_MIN overflows an int32_t, so that value is replaced by INT_MAX. The ellipse
    // above converts to double before negating for the same reason.
    rs_->LineTo(kDesk, v == INT_MIN ? INT_MAX : -v, v);
  }
  rs_->Ellipse(kDesk, NAN, INFINITY, -INFINITY, 0);
  rs_->EndDoc(kDesk);
  // The errors and senseless boxes did not break off the document: EndDoc still delivers it as one
  // job.
  EXPECT_EQ(fixture_->jobs().size(), 1u);
}

TEST_F(ReportServiceTest, APictureBeyondThePixelLimitFails) {
  // A PNG whose header claims 20000 × 20000 pixels: refused before anything is decoded.
  std::string png = RedBluePng();
  // The PNG header keeps width and height as big-endian 32-bit numbers at offsets 16 and 20, and
  // 0x4E20 is 20000. The length 4 is given explicitly because the string begins with zero bytes.
  for (size_t at : {16, 20}) png.replace(at, 4, std::string("\0\0\x4E\x20", 4));
  // The header chunk ends in a CRC-32 over its type and data, 4 + 13 bytes from offset 12 to 28.
  // It has to be computed again after the change, or the decoder could refuse the file as damaged
  // and the size limit would go untested.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    // The bracket becomes all ones when the lowest bit is set and 0 otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  // Stored with the highest byte first, as PNG requires: shifts of 24, 16, 8 and 0 for the offsets
  // 29 to 32.
  for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
  rs_->BeginDoc(kDesk);
  EXPECT_NE(ErrorOf([&] { rs_->Image(kDesk, 0, 0, 10, 10, Base64(png), 0); }).find("图片过大"), std::string::npos);
  rs_->EndDoc(kDesk);
}

TEST_F(ReportServiceTest, BitmapImageReadsFromThePositionAndStaysThere) {
  const std::string png = RedBluePng();
  TMemoryStream stream;
  stream.Write("junk", 4);
  stream.Write(png.data(), png.size());
  // Skips the 4 bytes of junk, so the load succeeds only if it starts at the stream's position and
  // not at its beginning.
  stream.SetPosition(4);
  TBitmapImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_EQ(image.Bitmap().at(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(stream.Position(), 4);
  stream.SetPosition(0);
  EXPECT_THROW(image.LoadFromStream(stream), EInvalidGraphic);
  // A failed load puts the position back as well, so the next call meets the same bytes and fails
  // in the same way.
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(ErrorOf([&] { image.LoadFromStream(stream); }), "load picture failed!");
}

TEST_F(ReportServiceTest, FontsLogAndTheBaseService) {
  std::string fonts = rs_->GetFontNames(kDesk);
  EXPECT_EQ(rs_->GetPrinterIndex(), kDesk) << "the index selects the printer";
  EXPECT_NE(fonts.find(";Default;"), std::string::npos);
  EXPECT_NE(fonts.find("\"WenQuanYi Zen Hei\""), std::string::npos);
  EXPECT_NE(fonts.find(";宋体"), std::string::npos);
  // Sorted without regard to case.
  std::vector<std::string> names;
  // Splits at each semicolon, which suits font names that contain none. For the last name end is
  // npos; the length computed from it is huge, and substr cuts it to what is left.
  for (size_t start = 0;;) {
    size_t end = fonts.find(';', start);
    std::string n = fonts.substr(start, end - start);
    // Takes off the outer quotes, which would otherwise sort before the letters and upset the
    // order being checked.
    if (n.size() > 1 && n.front() == '"') n = n.substr(1, n.size() - 2);
    names.push_back(tulka::text::asciiLower(n));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(rs_->GetFontNames(-1), fonts) << "built once";

  rs_->Log("页面出错了");
  ASSERT_EQ(MemoryLog::Entries().size(), 1u);
  EXPECT_NE(MemoryLog::Entries()[0].find("页面出错了"), std::string::npos);
  EXPECT_NE(MemoryLog::Entries()[0].find("LogType=\"错误\""), std::string::npos) << MemoryLog::Entries()[0];

  // The base services control is not registered in this test program.
  EXPECT_EQ(ErrorOf([&] { rs_->Get_BaseService(); }), "Class not registered");
}

}  // namespace
