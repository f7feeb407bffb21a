/*
 * Checks the printer list, its cleaned-up records and the current printer against a spooler
 * described in JSON, so that a test can choose the driver's answers and failures. Use installs
 * such a spooler after discarding the shared list and printer, and the next PrinterList or Printer
 * call builds them from it. Results are read from the model's fields, the spooler's call counters
 * and jobs, the headless desktop's journal and the log kept in memory. All of these are shared by
 * the whole process, so the fixture resets them around a test. Two tests go through the PDF
 * spooler instead, where a document becomes a real file.
 */
#include "base/trPrinters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/print/FixtureSpooler.h"
#include "platform/print/PdfSpooler.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/PrintFixtures.h"
#include "tests/MemoryLog.h"
#include "tests/TestSupport.h"

namespace print = tulka::print;
namespace fs = std::filesystem;

namespace {

using tulka::test::ErrorOf;
using tulka::test::MemoryLog;

class PrinterModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLogClass(LogClassOf<MemoryLog>());
    // The entries are static and outlive a test, so tests that expect an empty log depend on this.
    MemoryLog::Entries().clear();
    // Progress windows and the settings dialog go to this desktop, which journals them and answers
    // dialogs without a user.
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
  }
  void TearDown() override {
    // The printer goes first because it may still own a handle, a device mode and a context
    // obtained from the spooler that the next line removes.
    ReleasePrinters();
    print::setSpooler(nullptr);
    tulka::ui::setDesktop(nullptr);
  }

  // The printers of `json` become the process's spooler (and nothing else).
  print::FixtureSpooler& Use(const std::string& json) {
    // A list or printer built from the previous spooler would otherwise stay in use, since both
    // are built only on first use.
    ReleasePrinters();
    return tulka::test::UseFixtureSpooler(json);
  }
  // The cast holds only while the desktop installed by SetUp is in place.
  tulka::ui::HeadlessDesktop& Desk() { return static_cast<tulka::ui::HeadlessDesktop&>(tulka::ui::desktop()); }

  // Declared before dir_, whose initialiser reads this member's folder; members are initialised in
  // declaration order.
  tulka::test::TempRegistry registry_{"printers"};
  const std::string& dir_ = registry_.folder().path();
};

// One printer "P" with these lists.
std::string OnePrinter(const std::string& lists) {
  // `lists` holds the remaining JSON members of the printer's object and must not be empty,
  // because a comma stands before it. No default is named, so tests reach P by its list index, 2.
  return R"({"printers": [{"name": "P", )" + lists + "}]}";
}

// Alpha becomes entry 2 and Beta entry 3. Beta is built for the size matching: codes 300 and 9
// have the same size with 300 first, and 256 is its custom paper, of size 0 x 0. Its only bin
// already bears the default bin's name, with code 15 instead of 65535.
const char* const kTwoPrinters = R"({
  "default": "Alpha",
  "printers": [
    {"name": "Alpha", "paperNames": ["A4", "Letter", "A5"], "paperCodes": [9, 1, 11],
     "paperSizes": [[2100, 2970], [2159, 2794], [1480, 2100]],
     "binNames": ["Tray 1", "Manual"], "binCodes": [257, 4],
     "resolution": [600, 600], "margins": [500, 400, 300, 200],
     "defaults": {"paper": 11, "orientation": 2, "source": 257}},
    {"name": "Beta", "paperNames": ["A4 wide", "A4", "Custom"], "paperCodes": [300, 9, 256],
     "paperSizes": [[2100, 2970], [2100, 2970], [0, 0]], "binNames": ["缺省"], "binCodes": [15],
     "defaults": {"paper": 300}}
  ]})";

}  // namespace

TEST_F(PrinterModelTest, NoPrinterAtAllResolvesToTheVirtualPrinter) {
  // No CUPS server and no PDF printer: the process's own spooler finds nothing.
  const tulka::test::ScopedEnv noCups("CUPS_SERVER", dir_ + "/no-cupsd.sock");
  const tulka::test::ScopedEnv noPdfPrinter("TULKA_PDF_PRINTER", "0");
  const tulka::test::ScopedEnv noFixture("TULKA_SPOOLER_FIXTURE", nullptr);
  // With no spooler set, the first PrinterList call falls back to the process's own one, so the
  // environment has to be arranged before that call.
  print::setSpooler(nullptr);
  TtrPrinterList& list = PrinterList();
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"默认打印机", "虚拟打印机"}));
  EXPECT_TRUE(list.NoPrinterInstalled());
  EXPECT_EQ(list.DefaultIndex, 1);
  TtrPrinterInfo& info = list.GetInfo(0);
  // Index 0 is resolved through DefaultIndex, here 1, so both calls give the same record and not
  // two equal ones.
  EXPECT_EQ(&info, &list.GetInfo(1));
  EXPECT_TRUE(info.IsVirtual);
  EXPECT_EQ(info.Device, "虚拟打印机");
  // The built-in table has 67 papers, the last being the custom one. The other 66 come first, then
  // the seven own papers, then the custom paper: 66 + 7 + 1 = 74. Position 66 is therefore the
  // first own paper and 73 the custom one.
  ASSERT_EQ(info.PaperCount(), 74);
  EXPECT_EQ(info.PaperNames.back(), "自定义纸张");
  EXPECT_EQ(info.PaperCodes.back(), 256);
  EXPECT_EQ(info.PaperNames[0], "Letter, 8 1/2 x 11\"");
  EXPECT_EQ(info.PaperNames[8], "A4 210 x 297 mm");
  EXPECT_EQ(info.PaperWidth(8), 2100);
  EXPECT_EQ(info.PaperHeight(8), 2970);
  EXPECT_EQ(info.FirstOwnPaper, 66);
  EXPECT_EQ(info.PaperNames[66], "16开(18.4 x 26 厘米)");
  EXPECT_EQ(info.PaperNames[72], "933/2400");
  EXPECT_EQ(info.BinNames, std::vector<std::string>{"缺省"});
  EXPECT_EQ(info.BinCodes, std::vector<int32_t>{65535});
  EXPECT_EQ(info.CustomPaperCode(), 256);
  EXPECT_EQ(info.PaperIndexOf(48), 73) << "a code that is absent: the last position";
  // The current printer is the virtual one here, yet it counts as in error because no real printer
  // exists. ContextsAndTheirErrors selects the same virtual printer with real ones installed and
  // gets no error.
  EXPECT_TRUE(Printer().HasError()) << "no printer installed";
}

// Papers are looked up by code, so a repeated code would make the later entry unreachable; the set
// shows that all 67 differ. Codes 48 and 49 are not in the table, which is why 48 can serve
// elsewhere as an absent code.
TEST_F(PrinterModelTest, BuiltInTables) {
  const std::vector<TPaperInfo>& t = PaperInfos();
  ASSERT_EQ(t.size(), 67u);
  std::set<int32_t> codes;
  for (const TPaperInfo& p : t) codes.insert(p.Code);
  EXPECT_EQ(codes.size(), 67u);
  EXPECT_EQ(codes.count(48) + codes.count(49), 0u);
  EXPECT_STREQ(t[19].Name, "#10 Envelope, 4 1/8  x 9 1/2\"");
  EXPECT_STREQ(t[39].Name, "GeCC_an Std Fanfold, 8 1/2 x 12\"");
  EXPECT_EQ(t[34].Width, 1760);  // B6 envelope, listed wider than high
  EXPECT_EQ(t[34].Height, 1250);
  EXPECT_EQ(t[66].Code, 256);
  EXPECT_STREQ(t[66].Name, "自定义");
  EXPECT_EQ(OwnPaperInfos[6].Code, 806);
  EXPECT_EQ(OwnPaperInfos[6].Height, 933);
}

// Runs the driver's raw lists through ReadLists and compares what is left. In the second case one
// name stands against four codes, so names are made up: 9 takes its name from the table, 999 is
// named after its size, 256 becomes the custom paper, and 998, with neither a reported size nor a
// table entry, is dropped.
TEST_F(PrinterModelTest, PaperCleanUp) {
  struct Case {
    const char* what;
    std::string lists;
    std::vector<std::string> names;  // the driver's papers kept, before the seven own papers
    std::vector<int32_t> codes;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    // Shown in a failure message only; the checks compare the code and the size.
    std::string customName;  // what the last paper came from
    int32_t customCode;
    std::pair<int32_t, int32_t> customSize;
  } cases[] = {
      {"more names than codes",
       R"("paperNames": ["A4", "Letter", "Extra"], "paperCodes": [9, 1], "paperSizes": [[2100, 2970], [2159, 2794]])",
       {"A4", "Letter"}, {9, 1}, {{2100, 2970}, {2159, 2794}}, "appended", 256, {0, 0}},
      {"fewer names than codes: from the table, the size, or the code",
       R"("paperNames": ["X"], "paperCodes": [9, 256, 999, 998], "paperSizes": [[2100, 2970], [0, 0], [2100, 2970]])",
       {"A4 210 x 297 mm", "210 x 297 mm"}, {9, 999}, {{2100, 2970}, {2100, 2970}}, "code 256", 256, {0, 0}},
      {"a name that says custom",
       R"("paperNames": ["A4", "My custom size"], "paperCodes": [9, 500], "paperSizes": [[2100, 2970], [0, 0]])",
       {"A4"}, {9}, {{2100, 2970}}, "name", 500, {0, 0}},
      {"a name that says user, moved last with its size",
       R"("paperNames": ["User defined", "A4"], "paperCodes": [501, 9], "paperSizes": [[1000, 1000], [2100, 2970]])",
       {"A4"}, {9}, {{2100, 2970}}, "name", 501, {1000, 1000}},
      {"code 256 before any name",
       R"("paperNames": ["Custom", "Big"], "paperCodes": [600, 256], "paperSizes": [[1000, 1000], [0, 0]])",
       {"Custom"}, {600}, {{1000, 1000}}, "code 256", 256, {0, 0}},
      {"sizes the driver leaves out come from the table; unknown codes have none and go",
       R"("paperNames": ["A4", "A5", "Odd"], "paperCodes": [9, 11, 777], "paperSizes": [[2100, 2970]])",
       {"A4", "A5"}, {9, 11}, {{2100, 2970}, {1480, 2100}}, "appended", 256, {0, 0}},
      {"a paper with a width or height of 0 goes",
       R"("paperNames": ["A4", "Legal", "Flat"], "paperCodes": [9, 5, 12], "paperSizes": [[2100, 2970], [2159, 0], [0, 3540]])",
       {"A4"}, {9}, {{2100, 2970}}, "appended", 256, {0, 0}},
      // A driver with fewer sizes than codes: each size stays with its own code,
      // and the custom paper appended later does not give Letter a size of 0.
      {"fewer sizes than codes",
       R"("paperNames": ["A4", "Letter"], "paperCodes": [9, 1], "paperSizes": [[2100, 2970]])",
       {"A4", "Letter"}, {9, 1}, {{2100, 2970}, {2159, 2794}}, "appended", 256, {0, 0}},
      {"more sizes than codes",
       R"("paperNames": ["A4"], "paperCodes": [9], "paperSizes": [[2100, 2970], [1, 1]])",
       {"A4"}, {9}, {{2100, 2970}}, "appended", 256, {0, 0}},
      {"a driver that reports nothing", R"("fail": {"DeviceCapabilities": 31})", {}, {}, {}, "appended", 256, {0, 0}},
  };
  for (const Case& c : cases) {
    Use(OnePrinter(c.lists));
    // P follows the two pseudo entries, hence index 2. GetInfo reads and cleans the lists on this
    // first use.
    TtrPrinterInfo& info = PrinterList().GetInfo(2);
    size_t kept = c.codes.size();
    // Eight entries follow the kept papers: the seven own ones and the custom one. These four
    // checks stop the test on a mismatch because the loops below index the lists by position.
    ASSERT_EQ(info.PaperCodes.size(), kept + 8) << c.what;
    ASSERT_EQ(info.PaperNames.size(), kept + 8) << c.what;
    ASSERT_EQ(info.PaperWidths.size(), kept + 8) << c.what;
    ASSERT_EQ(info.PaperHeights.size(), kept + 8) << c.what;
    for (size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(info.PaperNames[i], c.names[i]) << c.what;
      EXPECT_EQ(info.PaperCodes[i], c.codes[i]) << c.what;
      EXPECT_EQ(info.PaperWidths[i], c.sizes[i].first) << c.what << " " << i;
      EXPECT_EQ(info.PaperHeights[i], c.sizes[i].second) << c.what << " " << i;
    }
    // The own papers start directly after the driver's, so this equals the number kept, down to 0
    // for a driver that reports nothing.
    EXPECT_EQ(info.FirstOwnPaper, static_cast<int32_t>(kept)) << c.what;
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(info.PaperCodes[kept + i], OwnPaperInfos[i].Code) << c.what;
      EXPECT_EQ(info.PaperNames[kept + i], OwnPaperInfos[i].Name) << c.what;
    }
    EXPECT_EQ(info.PaperNames.back(), "自定义纸张") << c.what;
    EXPECT_EQ(info.CustomPaperCode(), c.customCode) << c.what << " (" << c.customName << ")";
    EXPECT_EQ(info.PaperWidths.back(), c.customSize.first) << c.what;
    EXPECT_EQ(info.PaperHeights.back(), c.customSize.second) << c.what;
  }
}

// Bins are cut to the shorter of the name and code lists: three names with two codes leave two
// bins, and one name with three codes leaves one. The default bin, code 65535, is then put in
// front unless the driver has a bin of that name, which keeps its own position and code, as 15
// does here.
TEST_F(PrinterModelTest, BinCleanUpAndNameLengths) {
  struct Case {
    const char* what;
    std::string lists;
    std::vector<std::string> names;
    std::vector<int32_t> codes;
  } cases[] = {
      {"more names than codes, no default bin", R"("binNames": ["Tray 1", "Tray 2", "Manual"], "binCodes": [257, 258])",
       {"缺省", "Tray 1", "Tray 2"}, {65535, 257, 258}},
      {"more codes than names", R"("binNames": ["Tray 1"], "binCodes": [257, 258, 259])", {"缺省", "Tray 1"},
       {65535, 257}},
      {"the driver's own default bin", R"("binNames": ["Tray", "缺省"], "binCodes": [257, 15])", {"Tray", "缺省"},
       {257, 15}},
      {"no bins", R"("binCodes": [7])", {"缺省"}, {65535}},
      {"names cut to the driver's field", R"("binNames": ["Tray number one of the big cabinet"], "binCodes": [257])",
       {"缺省", "Tray number one of the b"}, {65535, 257}},
  };
  for (const Case& c : cases) {
    Use(OnePrinter(c.lists));
    TtrPrinterInfo& info = PrinterList().GetInfo(2);
    EXPECT_EQ(info.BinNames, c.names) << c.what;
    EXPECT_EQ(info.BinCodes, c.codes) << c.what;
  }
  // A paper name is cut to 64 characters and a bin name to 24, so 70 letters come back as 64. The
  // short Chinese name beside it must come through whole.
  std::string longName(70, 'n');
  Use(OnePrinter(R"("paperNames": [")" + longName + R"(", "长长长"], "paperCodes": [9, 11])"));
  EXPECT_EQ(PrinterList().GetInfo(2).PaperNames[0], std::string(64, 'n'));
  EXPECT_EQ(PrinterList().GetInfo(2).PaperNames[1], "长长长");
}

TEST_F(PrinterModelTest, ListEntriesAndTheDefault) {
  // The reference is needed for the call counter below and holds until the next Use replaces the
  // spooler.
  print::FixtureSpooler& f = Use(kTwoPrinters);
  TtrPrinterList& list = PrinterList();
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"默认打印机", "虚拟打印机", "Alpha", "Beta"}));
  EXPECT_EQ(list.Count(), 4);
  EXPECT_FALSE(list.NoPrinterInstalled());
  EXPECT_EQ(list.DefaultIndex, 2);
  EXPECT_EQ(&list.GetInfo(0), &list.GetInfo(2)) << "index 0 and the default's own index: one record";
  EXPECT_FALSE(list.GetInfo(0).IsVirtual);
  EXPECT_TRUE(list.GetInfo(1).IsVirtual);
  EXPECT_EQ(list.GetInfo(3).Device, "Beta");
  // The index is checked as given, below zero as well as past the end; with four entries, 4 is the
  // first one too high.
  EXPECT_EQ(ErrorOf([&] { list.GetInfo(4); }), "List index out of bounds (4)");
  EXPECT_EQ(ErrorOf([&] { list.GetInfo(-1); }), "List index out of bounds (-1)");
  // Each record reads its lists once.
  list.GetInfo(3);
  list.GetInfo(3);
  // One read for Alpha and one for Beta, however often GetInfo was called. The virtual printer
  // adds none, as its papers come from the built-in table.
  EXPECT_EQ(f.calls("DeviceCapabilities"), 2);
  EXPECT_EQ(list.GetInfo(3).BinNames, std::vector<std::string>{"缺省"});
  EXPECT_EQ(list.GetInfo(3).BinCodes, std::vector<int32_t>{15});

  // The default's name must match exactly.
  Use(R"({"default": "alpha", "printers": [{"name": "Alpha"}]})");
  // "alpha" does not match "Alpha", so the default stays on entry 1, the virtual printer.
  EXPECT_EQ(PrinterList().DefaultIndex, 1);
  // A default that cannot be asked: the virtual printer.
  Use(R"({"default": "Alpha", "fail": {"DefaultPrinter": 1722}, "printers": [{"name": "Alpha"}]})");
  EXPECT_EQ(PrinterList().DefaultIndex, 1);
  EXPECT_TRUE(PrinterList().GetInfo(0).IsVirtual);
}

TEST_F(PrinterModelTest, FailingEnumerationLeavesTheListEmpty) {
  Use(R"({"fail": {"EnumPrinters": 1722}, "printers": [{"name": "Alpha"}]})");
  TtrPrinterList& list = PrinterList();
  // When the enumeration fails, even the two pseudo entries are missing.
  EXPECT_EQ(list.Count(), 0);
  // An empty list is not the same as no printer installed; that answer needs the two pseudo
  // entries alone.
  EXPECT_FALSE(list.NoPrinterInstalled());
  // The message names 1 although 0 was asked for, because index 0 is first replaced by
  // DefaultIndex, which is still 1. Creating the printer starts at index 0 and so fails with the
  // same text.
  EXPECT_EQ(ErrorOf([&] { list.GetInfo(0); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf([&] { list.GetInfo(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([] { Printer(); }), "List index out of bounds (1)");
  EXPECT_EQ(BusyCount(), 0) << "a printer that cannot be made leaves no busy cursor behind";
  // The list is built again after ReleasePrinters, from what the spooler says then.
  Use(R"({"printers": [{"name": "Alpha"}]})");
  EXPECT_EQ(PrinterList().Count(), 3);
}

// The starting values of TtrPrinter are A4 and one copy; the default printer's device mode then
// replaces the paper with 11, the bin with 257 and orientation 2 with Landscape 1. The last part
// makes the device mode unreadable and finds A4 still there.
TEST_F(PrinterModelTest, PrinterStartsWithTheDefaultPrintersSettings) {
  Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  EXPECT_EQ(p.PrinterIndex, 0);
  EXPECT_EQ(p.PaperCode, 11);
  EXPECT_EQ(p.Bin, 257);
  EXPECT_EQ(p.Landscape, 1);
  EXPECT_EQ(p.Copies, 1);
  EXPECT_EQ(p.DefaultSource, 257);
  EXPECT_EQ(p.DeviceName(), "Alpha");
  EXPECT_EQ(BusyCount(), 0);
  // The progress window while the printer is opened.
  std::vector<std::string> texts;
  bool hidden = false;
  for (const auto& e : Desk().journal()) {
    if (e.kind == "setText") texts.push_back(e.text);
    if (e.kind == "hideWindow" && e.text == "TfmProgressor") hidden = true;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"正在连接打印机，请稍候 ...", "正在打开打印机 Alpha，请稍候 ..."}));
  EXPECT_TRUE(hidden);
  // Clears away the texts of the opening, so that the next check sees only those of the switch.
  Desk().clearJournal();
  p.SetPrinterIndex(3);
  p.SetPrinterIndex(3);  // the same index: nothing, no window
  texts.clear();
  for (const auto& e : Desk().journal())
    if (e.kind == "setText") texts.push_back(e.text);
  EXPECT_EQ(texts, std::vector<std::string>{"正在切换打印机，请稍候 ..."});
  EXPECT_EQ(BusyCount(), 0);
  p.SetPrinterIndex(2);
  // Without settings from the driver the starting values stay.
  Use(R"({"printers": [{"name": "Alpha", "fail": {"DocumentProperties": 31}}], "default": "Alpha"})");
  // GetInfo and the device mode fail independently: the printer is still made and usable, with a
  // null device mode that callers must expect.
  EXPECT_EQ(Printer().PaperCode, 9);
  EXPECT_EQ(Printer().GetDevMode(), nullptr);
  EXPECT_EQ(&Printer().Canvas(), &Printer().Canvas());
}

// Follows the information context through its life: created on demand, kept, dropped on a printer
// change, and refused with an error or with null, depending on the printer.
TEST_F(PrinterModelTest, ContextsAndTheirErrors) {
  print::FixtureSpooler& f = Use(R"({"default": "Alpha", "printers": [
    {"name": "Alpha", "paperNames": ["A4"], "paperCodes": [9], "paperSizes": [[2100, 2970]],
     "resolution": [600, 300], "margins": [500, 400, 300, 200]},
    {"name": "Broken", "fail": {"CreateIC": 6}}]})");
  TtrPrinter& p = Printer();
  print::DeviceContext* ic = p.GetContext();
  ASSERT_NE(ic, nullptr);
  EXPECT_TRUE(ic->isInformation());
  EXPECT_EQ(p.GetContext(), ic) << "kept until something changes";
  EXPECT_EQ(p.DpiX, 600);
  EXPECT_EQ(p.DpiY, 300);
  // The margins are in hundredths of a millimetre and are converted with the resolution of their
  // own axis: 5 mm at 600 dpi gives 118 pixels, and 4 mm at 300 dpi gives 47.
  EXPECT_EQ(p.PhysicalOffsetX, 118);
  EXPECT_EQ(p.PhysicalOffsetY, 47);
  EXPECT_EQ(p.Canvas().Handle(), ic);

  p.SetPrinterIndex(3);
  EXPECT_EQ(p.Canvas().HandleAllocated(), false) << "the canvas loses a context that is gone";
  EXPECT_EQ(ErrorOf([&] { p.GetContext(); }), "“Broken”打印机“CreateIC”方法调用失败：CreateIC fails as the fixture says");
  EXPECT_EQ(ErrorOf([&] { p.GetContext(); }), "“Broken”打印机“CreateIC”方法调用失败：CreateIC fails as the fixture says");
  // One call made Alpha's context, which was then reused, and each of the two attempts on Broken
  // made another. A failure on a real printer is not remembered.
  EXPECT_EQ(f.calls("CreateIC"), 3) << "a real printer is tried again";

  // The virtual printer has no context, and stops trying.
  p.SetPrinterIndex(1);
  EXPECT_EQ(p.GetContext(), nullptr);
  // The flag lives in the shared record and not in the printer. Once cleared, GetContext returns
  // null for this record without raising an error, so callers of Canvas().Handle() have to accept
  // null.
  EXPECT_FALSE(PrinterList().GetInfo(1).CanCreateContext);
  EXPECT_EQ(p.GetContext(), nullptr);
  EXPECT_EQ(p.Canvas().Handle(), nullptr);
  p.BeginDoc();  // draws nowhere, fails nothing
  p.BeginPage();
  p.EndPage();
  p.EndDoc();
  EXPECT_FALSE(p.Printing);
  EXPECT_FALSE(p.HasError()) << "the virtual printer is always ready";
}

// On a switch, the current code is looked up in the new printer's lists and the first paper of the
// size found there is chosen. From Alpha's 9 to Beta this means 9, then 2100 x 2970, then code
// 300, which stands earlier in Beta's list.
TEST_F(PrinterModelTest, SwitchingPrintersCarriesThePaperSizeOver) {
  Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  p.SetPaper(9, 0, 0, 0, false);
  ASSERT_EQ(p.PaperCode, 9);
  // Both objects are fetched first so that there is something to release; they are made on demand,
  // and the null checks after the switch would otherwise prove nothing.
  ASSERT_NE(p.GetDevMode(), nullptr);
  ASSERT_NE(p.GetPrinterHandle(), nullptr);
  // Beta lists A4 as code 9 but has a paper of that size before it: that one is chosen.
  p.SetPrinterIndex(3);
  EXPECT_EQ(p.PrinterIndex, 3);
  EXPECT_EQ(p.Info, &PrinterList().GetInfo(3));
  EXPECT_EQ(p.PaperCode, 300);
  EXPECT_EQ(p.DevMode, nullptr) << "the old printer's settings are released";
  EXPECT_EQ(p.PrinterHandle, nullptr);
  EXPECT_EQ(p.GetDevMode()->deviceName, "Beta");

  // A code the new printer does not list gives its custom paper's size, 0 x 0: the code stays.
  p.SetPrinterIndex(2);
  p.SetPaper(1, 0, 0, 0, false);  // Letter
  p.SetPrinterIndex(3);
  EXPECT_EQ(p.PaperCode, 1);
  // Once a custom size was applied to it (the first time adds the form "Custom"
  // and reads the lists again, the second sets the custom paper's size), that
  // size finds the first paper that has it: the form.
  p.SetPaper(256, 1480, 2100, 0, false);
  // After the two calls Beta's custom paper, in last position, is 1480 x 2100, and the form stands
  // before it with code 301.
  p.SetPaper(256, 1480, 2100, 0, false);
  EXPECT_EQ(PrinterList().GetInfo(3).PaperNames[2], "Custom");
  EXPECT_EQ(PrinterList().GetInfo(3).PaperWidths.back(), 1480);
  p.SetPrinterIndex(2);
  EXPECT_EQ(p.PaperCode, 256) << "the first printer lists no 256 and has no custom size";
  p.SetPaper(1, 0, 0, 0, false);
  p.SetPrinterIndex(3);
  // Beta does not list code 1, so the lookup lands on the last position, the custom paper of 1480
  // x 2100. The first entry of that size is the form, 301.
  EXPECT_EQ(p.PaperCode, 301);
  // Index 0 is another index, although it names the same record: only the index changes.
  p.SetPrinterIndex(2);
  p.SetPaper(9, 0, 0, 0, false);
  p.SetPrinterIndex(0);
  EXPECT_EQ(p.PrinterIndex, 0);
  EXPECT_EQ(p.Info, &PrinterList().GetInfo(2));
  EXPECT_EQ(p.PaperCode, 9);

  // Nothing happens while printing, nor for a negative index.
  p.BeginDoc();
  p.SetPrinterIndex(3);
  EXPECT_EQ(p.PrinterIndex, 0);
  p.EndDoc();
  p.SetPrinterIndex(-1);
  EXPECT_EQ(p.PrinterIndex, 0);
  EXPECT_EQ(ErrorOf([&] { p.SetPrinterIndex(9); }), "List index out of bounds (9)");
  // The index is checked before anything is assigned, so a refused switch leaves the printer as it
  // was.
  EXPECT_EQ(p.PrinterIndex, 0);
}

TEST_F(PrinterModelTest, SettingAListedPaper) {
  Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  // Makes a context, so that the next check shows SetPaper discarding it.
  p.GetContext();
  p.SetPaper(11, 1480, 2100, 4, true);
  EXPECT_EQ(p.Context, nullptr) << "new settings, new context";
  // A copy, because later SetPaper calls change the device mode or replace it.
  print::DeviceMode m = *p.GetDevMode();
  EXPECT_EQ(m.paperSize, 11);
  EXPECT_EQ(m.orientation, print::DMORIENT_LANDSCAPE);
  EXPECT_EQ(m.duplex, print::DMDUP_SIMPLEX);
  EXPECT_EQ(m.copies, 1);
  EXPECT_EQ(m.defaultSource, 4);
  uint32_t want = print::DM_ORIENTATION | print::DM_PAPERSIZE | print::DM_COPIES | print::DM_COLOR | print::DM_DUPLEX |
                  print::DM_DEFAULTSOURCE;
  EXPECT_EQ(m.fields & want, want);
  // For a listed paper the code alone gives the size. Width and length flags left over from a
  // custom size would contradict it, so they must be clear.
  EXPECT_EQ(m.fields & (print::DM_PAPERWIDTH | print::DM_PAPERLENGTH), 0u);
  EXPECT_EQ(p.GetContext()->format().landscape, true);
  // The format keeps the upright sheet's width, 148 mm, and states the turn separately in
  // `landscape`.
  EXPECT_EQ(p.GetContext()->format().width, 1480);

  // The default bin means the driver's own default source.
  p.SetPaper(9, 2100, 2970, 65535, false);
  EXPECT_EQ(p.Bin, 65535);
  // 65535 is the model's own code and means nothing to the driver, so the source kept in
  // DefaultSource is written instead, 257 for Alpha.
  EXPECT_EQ(p.GetDevMode()->defaultSource, 257);
  // A bin the printer does not list leaves the source alone; 0 keeps the bin.
  p.SetPaper(9, 2100, 2970, 4, false);
  p.SetPaper(9, 2100, 2970, 99, false);
  EXPECT_EQ(p.Bin, 99);
  EXPECT_EQ(p.GetDevMode()->defaultSource, 4);
  p.SetPaper(9, 2100, 2970, 0, false);
  EXPECT_EQ(p.Bin, 99);

  p.BeginDoc();
  EXPECT_EQ(ErrorOf([&] { p.SetPaper(9, 2100, 2970, 0, false); }), "正在打印，不能进行纸张设置！");
  p.EndDoc();
}

// The own codes 800 to 806 are unknown to a driver, so such a paper is sent as code 256 with an
// explicit size and the form "Custom", while PaperCode keeps the code that was asked for.
TEST_F(PrinterModelTest, OwnPapersUseTheCustomForm) {
  print::FixtureSpooler& f = Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  p.SetPaper(800, 0, 0, 0, false);  // 16开
  print::DeviceMode m = *p.GetDevMode();
  EXPECT_EQ(m.paperSize, 256);
  EXPECT_EQ(m.paperWidth, 1840);
  EXPECT_EQ(m.paperLength, 2600);
  EXPECT_EQ(m.formName, "Custom");
  EXPECT_TRUE(m.fields & print::DM_FORMNAME);
  EXPECT_TRUE(m.fields & print::DM_PAPERWIDTH);
  EXPECT_EQ(p.PaperCode, 800);
  auto form = p.GetPrinterHandle()->getForm("Custom");
  ASSERT_TRUE(form);
  // Device mode sizes are in tenths of a millimetre and form sizes in thousandths, so 1840 x 2600
  // becomes 184000 x 260000, with the printable area covering the whole sheet.
  EXPECT_EQ(*form, (print::FormInfo{0, "Custom", 184000, 260000, 0, 0, 184000, 260000}));
  // The new form is listed among the driver's papers at once; its name says
  // custom, so on a driver without code 256 it is the custom paper.
  TtrPrinterInfo& info = PrinterList().GetInfo(2);
  // The lists were read once at the start and once more after the form was added. The record
  // itself stays the same object, so `info` remains usable.
  EXPECT_EQ(f.calls("DeviceCapabilities"), 2);
  // The driver's three papers, the seven own ones and the custom paper make 11. The form is the
  // custom paper here and adds no entry of its own before them.
  EXPECT_EQ(info.PaperCount(), 11);
  EXPECT_EQ(info.PaperNames.back(), "自定义纸张");
  EXPECT_EQ(info.PaperCodes.back(), 257);
  EXPECT_EQ(info.PaperWidths.back(), 1840);
  EXPECT_EQ(info.FirstOwnPaper, 3);
  EXPECT_EQ(p.GetContext()->format().width, 1840);

  // The custom paper, landscape: its entry takes the size turned, the form is updated.
  p.SetPaper(256, 2970, 2100, 0, true);
  EXPECT_EQ(p.PaperCode, 257) << "256 stands for the printer's custom paper";
  EXPECT_EQ(info.PaperWidths.back(), 2100);
  EXPECT_EQ(info.PaperHeights.back(), 2970);
  EXPECT_EQ(p.GetPrinterHandle()->getForm("Custom")->width, 210000);
  EXPECT_EQ(p.GetPrinterHandle()->getForm("Custom")->height, 297000);
  EXPECT_EQ(f.calls("DeviceCapabilities"), 2) << "an updated form is listed already";
  m = *p.GetDevMode();
  EXPECT_EQ(m.paperWidth, 2100);
  EXPECT_EQ(m.paperLength, 2970);
  EXPECT_EQ(m.orientation, print::DMORIENT_LANDSCAPE);
  // The same form again changes nothing.
  p.SetPaper(256, 2970, 2100, 0, true);
  // One update in all: the form is compared before it is written, and an equal size makes no call
  // to the spooler.
  EXPECT_EQ(f.calls("SetForm"), 1);
  EXPECT_TRUE(MemoryLog::Entries().empty());
}

// A form is a help to the driver and not a condition for printing, so a failure is logged and the
// size still goes into the device mode. Printer A has no form and takes the adding path; B already
// has one named "Custom" and takes the updating path.
TEST_F(PrinterModelTest, FormFailuresAreLoggedAndThePaperStillSet) {
  Use(R"({"default": "A", "printers": [
    {"name": "A", "paperNames": ["A4"], "paperCodes": [9], "paperSizes": [[2100, 2970]], "fail": {"AddForm": 5}},
    {"name": "B", "paperNames": ["A4"], "paperCodes": [9], "paperSizes": [[2100, 2970]],
     "forms": [{"name": "Custom", "size": [1000, 1000]}], "fail": {"SetForm": 1902}}]})");
  TtrPrinter& p = Printer();
  p.SetPaper(801, 0, 0, 0, false);  // 32开
  EXPECT_TRUE(MemoryLog::Logged("添加自定义纸张大小到 1300/1840 失败：AddForm fails as the fixture says")) << MemoryLog::Entries().size();
  EXPECT_EQ(p.GetDevMode()->paperWidth, 1300);
  EXPECT_EQ(p.GetDevMode()->formName, "Custom");
  p.SetPrinterIndex(3);
  p.SetPaper(256, 1234, 567, 0, false);
  EXPECT_TRUE(MemoryLog::Logged("设置自定义纸张大小到 1234/567 失败：SetForm fails as the fixture says"));
  EXPECT_EQ(p.GetDevMode()->paperWidth, 1234);
  EXPECT_EQ(p.GetDevMode()->paperLength, 567);
  // The virtual printer has no settings to write the paper into: no form either.
  MemoryLog::Entries().clear();
  p.SetPrinterIndex(1);
  p.SetPaper(806, 0, 0, 0, false);
  EXPECT_EQ(p.PaperCode, 806);
  EXPECT_TRUE(MemoryLog::Entries().empty());
}

// Walks a document of two pages through its states. Calls that do not fit the state, such as a
// page outside a document or a second BeginPage, are ignored without an error.
TEST_F(PrinterModelTest, DocumentsAndPages) {
  print::FixtureSpooler& f = Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  p.SetPaper(9, 2100, 2970, 0, false);
  p.BeginPage();  // outside a document: nothing
  EXPECT_EQ(p.PageNumber, 0);
  ASSERT_TRUE(p.GetContext()->isInformation());
  p.BeginDoc();
  EXPECT_TRUE(p.Printing);
  // An information context cannot be drawn on, so BeginDoc replaces the one fetched above with a
  // context for printing.
  EXPECT_FALSE(p.Context->isInformation());
  p.BeginDoc();  // already printing: nothing
  p.BeginPage();
  p.BeginPage();  // a page is open: nothing
  EXPECT_EQ(p.PageNumber, 1);
  p.EndPage();
  // New settings while printing wait for the next page.
  auto a5 = p.CopyDevMode();
  a5->paperSize = 11;
  a5->orientation = print::DMORIENT_LANDSCAPE;
  // The page sizes of a running document change only between pages. The mode is therefore held as
  // pending, and the metrics stay those of the A4 sheet until BeginPage applies it.
  p.SetDevMode(a5.get());
  EXPECT_TRUE(p.DevModePending);
  EXPECT_EQ(p.DpiX, 600);
  EXPECT_EQ(p.PhysicalOffsetX, 118);
  p.BeginPage();
  EXPECT_FALSE(p.DevModePending);
  // Turning the sheet turns its margins: the left offset now comes from the fourth margin, 2 mm,
  // which is 47 pixels at 600 dpi, in place of 5 mm and 118.
  EXPECT_EQ(p.PhysicalOffsetX, 47) << "metrics of the landscape sheet";
  EXPECT_EQ(p.PageNumber, 2);
  p.EndDoc();  // with its page still open
  EXPECT_FALSE(p.Printing);
  EXPECT_FALSE(p.PageOpen);
  EXPECT_EQ(p.PageNumber, 0);
  EXPECT_EQ(p.Context, nullptr);

  auto jobs = f.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].pages, 2) << "the open page was ended first";
  std::string file = dir_ + "/job.pdf";
  std::ofstream(file, std::ios::binary) << jobs[0].pdf;
  std::vector<PdfPage> pages = PdfPages(file);
  ASSERT_EQ(pages.size(), 2u);
  // Points are 1/72 inch, so 297 mm gives 841.9. The second page is A5 turned, 210 x 148 mm, or
  // 595.3 x 419.5.
  EXPECT_NEAR(pages[0].height, 841.9, 0.5);
  EXPECT_NEAR(pages[1].width, 595.3, 0.5);
  EXPECT_NEAR(pages[1].height, 419.5, 0.5);
  p.EndDoc();  // not printing: nothing
  EXPECT_EQ(f.jobs().size(), 1u);
}

TEST_F(PrinterModelTest, ADocumentThatCannotStartLeavesThePrinterIdle) {
  Use(R"({"default": "A", "printers": [{"name": "A", "paperNames": ["A4"], "paperCodes": [9],
          "paperSizes": [[2100, 2970]], "fail": {"CreateDC": 1801}}]})");
  TtrPrinter& p = Printer();
  EXPECT_EQ(ErrorOf([&] { p.BeginDoc(); }), "“A”打印机“CreateDC”方法调用失败：CreateDC fails as the fixture says");
  EXPECT_FALSE(p.Printing);
  // SetPaper refuses while Printing is set, so this also shows that the failed start left the flag
  // clear.
  EXPECT_EQ(ErrorOf([&] { p.SetPaper(9, 2100, 2970, 0, false); }), "(no error)") << "the next document can be set up";
}

// Success of the pages does not mean the document was delivered; that is known only in EndDoc,
// which raises the error but still leaves the printing state first, so the printer can be used
// again.
TEST_F(PrinterModelTest, ADocumentThatDoesNotArriveIsAnError) {
  std::string out = dir_ + "/pdf";
  std::ofstream(dir_ + "/none.json") << R"({"printers": []})";
  auto made = print::makeSpooler({true, out, dir_ + "/none.json"});
  ASSERT_TRUE(made);
  print::setSpooler(std::move(*made));
  TtrPrinter& p = Printer();
  ASSERT_EQ(p.DeviceName(), "Tulka PDF");
  p.BeginDoc();
  p.BeginPage();
  p.EndPage();
  fs::remove_all(out);  // the spool file with it
  std::string error = ErrorOf([&] { p.EndDoc(); });
  EXPECT_EQ(error.rfind("“Tulka PDF”打印机“EndDoc”方法调用失败：", 0), 0u) << error;
  EXPECT_FALSE(p.Printing);
}

TEST_F(PrinterModelTest, ThreePagesOnThePdfPrinter) {
  std::string out = dir_ + "/pdf";
  std::ofstream(dir_ + "/none.json") << R"({"printers": []})";
  auto made = print::makeSpooler({true, out, dir_ + "/none.json"});
  print::setSpooler(std::move(*made));
  EXPECT_EQ(PrinterList().Names(), (std::vector<std::string>{"默认打印机", "虚拟打印机", "Tulka PDF"}));
  EXPECT_EQ(PrinterList().DefaultIndex, 2) << "the PDF printer is the default when nothing else is";
  TtrPrinter& p = Printer();
  struct Case {
    int32_t code, width, height;
    bool landscape;
    double wantWidth, wantHeight;  // points
  } cases[] = {
      {11, 1480, 2100, false, 419.5, 595.3},  // A5
      {9, 2970, 2100, true, 841.9, 595.3},    // A4 landscape
      {256, 1000, 1500, false, 283.5, 425.2}, // a size of its own
      {802, 0, 0, false, 396.9, 575.4},       // 大32开
  };
  for (const Case& c : cases) {
    // Removes the previous case's output, so that the single file found below belongs to this one.
    // Printing creates the folder again.
    fs::remove_all(out);
    p.SetPaper(c.code, c.width, c.height, 0, c.landscape);
    p.BeginDoc();
    for (int i = 0; i < 3; ++i) {
      p.BeginPage();
      p.EndPage();
    }
    p.EndDoc();
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(out)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << c.code;
    std::vector<PdfPage> pages = PdfPages(files[0]);
    ASSERT_EQ(pages.size(), 3u) << c.code;
    for (const PdfPage& page : pages) {
      EXPECT_NEAR(page.width, c.wantWidth, 0.5) << c.code;
      EXPECT_NEAR(page.height, c.wantHeight, 0.5) << c.code;
    }
  }
}

TEST_F(PrinterModelTest, PropertiesDialog) {
  print::FixtureSpooler& f = Use(kTwoPrinters);
  TtrPrinter& p = Printer();
  p.GetContext();
  EXPECT_TRUE(p.ShowProperties());  // headless: OK
  // Settings from the dialog may change the sheet, so the context made above is discarded.
  EXPECT_EQ(p.Context, nullptr);
  Desk().script({tulka::ui::IDCANCEL});
  EXPECT_TRUE(p.ShowProperties()) << "Cancel is an answer of the dialog too";
  auto journal = Desk().journal();
  int shown = 0;
  for (const auto& e : journal)
    if (e.kind == "printerSettings") {
      ++shown;
      EXPECT_EQ(e.caption, "Alpha");
      // The dialog is offered the driver's own lists, three papers and two sources, without the
      // own papers and the default bin that the record adds.
      EXPECT_EQ(e.detail, "paper=A5 source=Tray 1 landscape=1 copies=1 papers=3 sources=2");
    }
  EXPECT_EQ(shown, 2);
  Use(R"({"default": "A", "printers": [{"name": "A", "fail": {"DocumentProperties": 31}}]})");
  // Without a readable device mode there is nothing to show, and the answer is false.
  EXPECT_FALSE(Printer().ShowProperties());
  (void)f;
}

// HasError first looks at the printer's status and, for a network printer, then tries to list its
// jobs to see whether the host answers. The status is compared as a whole: 128 is an error, but
// 129, the same bit with another, is not. Of the job failures, 1722 and 5 count as unreachable,
// while 1801 is only logged.
TEST_F(PrinterModelTest, Readiness) {
  struct Case {
    const char* what;
    std::string printer;  // the default printer's JSON
    bool hasError;
    const char* logged;  // or null: nothing
  } cases[] = {
      {"idle", R"({"name": "P"})", false, nullptr},
      {"offline", R"({"name": "P", "status": 128})", true, "GetIsReady 返回False时 Info.Status = 128"},
      {"not available", R"({"name": "P", "status": 4096})", true, "GetIsReady 返回False时 Info.Status = 4096"},
      {"paused and offline is not exactly offline", R"({"name": "P", "status": 129})", false, nullptr},
      {"a state that cannot be read counts as ready", R"({"name": "P", "status": 128, "fail": {"GetPrinter": 5}})",
       false, nullptr},
      {"a local printer is not asked for its jobs", R"({"name": "P", "fail": {"EnumJobs": 1722}})", false, nullptr},
      {"network, host unreachable", R"({"name": "P", "network": true, "fail": {"EnumJobs": 1722}})", true, nullptr},
      {"network, access denied", R"({"name": "P", "network": true, "fail": {"EnumJobs": 5}})", true, nullptr},
      {"network, another failure", R"({"name": "P", "network": true, "fail": {"EnumJobs": 1801}})", false,
       "“P”EnumJobs失败：EnumJobs fails as the fixture says(错误号 1801)"},
      {"network, reachable", R"({"name": "P", "network": true, "jobs": 4})", false, nullptr},
      {"a name of a shared printer", R"({"name": "\\\\srv\\P", "fail": {"EnumJobs": 1722}})", true, nullptr},
  };
  for (const Case& c : cases) {
    MemoryLog::Entries().clear();
    // The default must match the printer's name exactly. This literal yields the same JSON text as
    // the raw string in the table, and both are read as \\srv\P.
    std::string name = c.printer.find("srv") != std::string::npos ? "\\\\\\\\srv\\\\P" : "P";
    print::FixtureSpooler& f = Use(R"({"default": ")" + name + R"(", "printers": [)" + c.printer + "]}");
    ASSERT_EQ(Printer().PrinterIndex, 0);
    ASSERT_EQ(PrinterList().DefaultIndex, 2) << c.what;
    EXPECT_EQ(Printer().HasError(), c.hasError) << c.what;
    if (c.logged)
      EXPECT_TRUE(MemoryLog::Logged(c.logged)) << c.what;
    else
      EXPECT_TRUE(MemoryLog::Entries().empty()) << c.what << ": " << MemoryLog::Entries().front();
    if (c.hasError && std::string(c.what).rfind("network", 0) == 0) {
      EXPECT_EQ(Printer().PrinterHandle, nullptr) << c.what << ": the handle is closed";
      // The count is taken after the failed check, so the increase by one is the reopening done by
      // the second HasError alone.
      int opened = f.calls("OpenPrinter");
      Printer().HasError();
      EXPECT_EQ(f.calls("OpenPrinter"), opened + 1) << c.what << ": and opened again next time";
    }
  }
  Use(R"({"printers": []})");
  EXPECT_TRUE(Printer().HasError()) << "no printer installed";
}

TEST_F(PrinterModelTest, ReleasePrintersBuildsBothAgain) {
  Use(kTwoPrinters);
  // Moves away from index 0, so that the 0 found later can only come from a newly made printer.
  Printer().SetPrinterIndex(3);
  ASSERT_EQ(Printer().PrinterIndex, 3);
  Use(R"({"default": "Gamma", "printers": [{"name": "Gamma"}]})");  // ReleasePrinters, a new spooler
  EXPECT_EQ(Printer().PrinterIndex, 0);
  EXPECT_EQ(Printer().DeviceName(), "Gamma");
  EXPECT_EQ(PrinterList().Names().back(), "Gamma");
}

// Two threads use the same records in different ways: this one goes through the printer to the
// list and records, the other enters at the list. The locks are taken in one order, printer, list,
// record, and reversing it anywhere could leave both threads waiting for each other.
TEST_F(PrinterModelTest, SharedByThreadsWithoutDeadlock) {
  Use(kTwoPrinters);
  std::thread other([] {
    for (int i = 0; i < 300; ++i) {
      TtrPrinterInfo& info = PrinterList().GetInfo(2 + i % 2);
      info.PaperIndexOf(9);
      // CustomPaperCode takes the same lock again while it is held here, which works only because
      // the lock is re-entrant.
      std::lock_guard<std::recursive_mutex> lock(info.Lock);
      (void)info.CustomPaperCode();
    }
  });
  for (int i = 0; i < 300; ++i) {
    TtrPrinter& p = Printer();
    p.SetPrinterIndex(2 + i % 2);
    p.SetPaper(9, 2100, 2970, 0, i % 3 == 0);
    p.HasError();
  }
  // The other thread must have finished before TearDown releases the records it refers to.
  other.join();
  // The last round has i = 299, and 2 + 299 % 2 = 3.
  EXPECT_EQ(Printer().PrinterIndex, 3);
}
