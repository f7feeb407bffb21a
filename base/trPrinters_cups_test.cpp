// The printer model over a real CUPS server of its own (tests/throwaway-cupsd).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/trPrinters.h"
#include "lib/tkLog.h"
#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/PrintFixtures.h"
#include "tests/TestSupport.h"

namespace print = tulka::print;
namespace fs = std::filesystem;

namespace {

// The CUPS server is one for the whole suite, while the spooler, desktop, list and printer are
// made anew for each test. TearDown discards the model before the spooler, because the model's
// handles and contexts were obtained from that spooler.
class CupsPrinterModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrowawayCups::Get(); }
  void SetUp() override {
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
    // The CUPS destinations only.
    auto made = print::makeSpooler({false, "", ""});
    ASSERT_TRUE(made);
    print::setSpooler(std::move(*made));
  }
  void TearDown() override {
    ReleasePrinters();
    print::setSpooler(nullptr);
    tulka::ui::setDesktop(nullptr);
  }
  int IndexOf(const std::string& name) {
    std::vector<std::string> names = PrinterList().Names();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    // A returned -1 would go unnoticed: SetPrinterIndex ignores a negative index, and the test
    // would continue on the printer chosen before.
    throw std::runtime_error("no printer " + name);
  }
  tulka::test::TempRegistry registry_{"cupsmodel"};
  const std::string& dir_ = registry_.folder().path();
};

}  // namespace

TEST_F(CupsPrinterModelTest, ListStateAndReach) {
  EXPECT_EQ(PrinterList().Names(), (std::vector<std::string>{"默认打印机", "虚拟打印机", "tulka-a4", "tulka-dead",
                                                              "tulka-paused", "tulka-photo", "tulka-remote"}));
  EXPECT_EQ(PrinterList().DefaultIndex, 2);
  TtrPrinter& p = Printer();
  EXPECT_EQ(p.DeviceName(), "tulka-a4");
  EXPECT_EQ(p.PaperCode, 1) << "the generic driver's Letter";
  TtrPrinterInfo& photo = PrinterList().GetInfo(IndexOf("tulka-photo"));
  EXPECT_EQ(photo.PaperNames.back(), "自定义纸张");
  // The count takes in the seven own papers and the custom paper at the end, so 14 papers are kept
  // from the driver: 14 + 7 + 1 = 22.
  EXPECT_EQ(photo.PaperCount(), 22);
  EXPECT_EQ(photo.BinNames, (std::vector<std::string>{"缺省", "Auto", "Top", "Manual", "Tray 2"}));

  struct Case {
    const char* printer;
    bool hasError;
    uint32_t status;
  } cases[] = {
      {"tulka-a4", false, 0},
      {"tulka-paused", false, print::PRINTER_STATUS_PAUSED},  // paused is not offline: the job waits
      {"tulka-dead", true, 0},                                // its host cannot be reached
      {"tulka-remote", false, 0},
  };
  for (const Case& c : cases) {
    p.SetPrinterIndex(IndexOf(c.printer));
    EXPECT_EQ(p.HasError(), c.hasError) << c.printer;
    // HasError closes the handle of a printer it cannot reach, so the handle is asked for after it
    // and opened again where needed.
    print::PrinterHandle* h = p.GetPrinterHandle();
    ASSERT_NE(h, nullptr) << c.printer;
    auto record = h->getPrinter();
    ASSERT_TRUE(record) << c.printer;
    EXPECT_EQ(record->status, c.status) << c.printer;
  }
}

TEST_F(CupsPrinterModelTest, DocumentReachesThePausedQueueWithItsPaper) {
  TtrPrinter& p = Printer();
  p.SetPrinterIndex(IndexOf("tulka-paused"));
  // The paused queue keeps its jobs, also those of an earlier test on the same server, so only the
  // increase by one is checked.
  uint32_t jobsBefore = p.GetPrinterHandle()->getPrinter()->jobs;
  p.SetPaper(11, 2100, 1480, 4, true);  // A5 landscape, from the manual feed
  p.BeginDoc();
  EXPECT_EQ(p.DpiX, 300);
  for (int i = 0; i < 2; ++i) {
    p.BeginPage();
    p.EndPage();
  }
  p.EndDoc();
  EXPECT_EQ(p.GetPrinterHandle()->getPrinter()->jobs, jobsBefore + 1);
  int job = PendingJobs("tulka-paused").back();
  auto attrs = JobAttributes(job);
  // The media name gives the upright sheet, 148 x 210 mm, and the turn travels separately as the
  // orientation. The PDF page is turned itself: 210 mm / 25.4 * 72 = 595.3 points wide and 419.5
  // high.
  EXPECT_EQ(attrs["media"], "iso_a5_148x210mm");
  EXPECT_EQ(attrs["orientation-requested"], "landscape");
  EXPECT_EQ(attrs["media-source"], "manual");
  EXPECT_EQ(attrs["copies"], "1");
  std::vector<PdfPage> pages = PdfPages(ThrowawayCups::Get().SpooledFile(job));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NEAR(pages[1].width, 595.3, 0.5);
  EXPECT_NEAR(pages[1].height, 419.5, 0.5);

  // A paper of the system's own goes as the form "Custom", which CUPS gets as a custom size.
  p.SetPaper(800, 0, 0, 0, false);
  // Setting paper 800 added the form and read the lists again. Its name says custom, so it became
  // the last paper, and its code is the one that 256 now stands for.
  EXPECT_EQ(PrinterList().GetInfo(IndexOf("tulka-paused")).CustomPaperCode(), 257) << "the form is the custom paper";
  p.BeginDoc();
  p.BeginPage();
  // The page is still open here; EndDoc ends it before the document.
  p.EndDoc();
  auto own = JobAttributes(PendingJobs("tulka-paused").back());
  EXPECT_EQ(own["media"], "custom_tulka_184x260mm");
  EXPECT_EQ(own["orientation-requested"], "portrait");
}
