/*
 * Exercises the printing layer from the choice of a sheet up to the process-wide spooler. The
 * driver tests feed hand-written settings to the functions that turn them into a paper, a page
 * format and a bin. The context tests write real PDF files and read back what reaches the job
 * target. Tests of forms, the PDF printer and fixtures work in the temporary registry and folder
 * held by SpoolerTest. The last ones go through makeSpooler and spooler(), where registry and
 * environment decide, and the process's one spooler has to be reset afterwards.
 */
#include "platform/print/Spooler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/print/Driver.h"
#include "platform/print/FixtureSpooler.h"
#include "platform/print/PdfSpooler.h"
#include "platform/registry/Registry.h"
#include "tests/PrintFixtures.h"
#include "tests/TestSupport.h"

using namespace tulka::print;
using tulka::Status;
namespace fs = std::filesystem;

namespace {

// Each test gets a registry of its own.
class SpoolerTest : public ::testing::Test {
 protected:
  tulka::test::TempRegistry registry_{"spooler"};
  // A reference into registry_, so it has to stay declared after that member: members are
  // initialized in the order of their declaration.
  const std::string& dir_ = registry_.folder().path();
};

// Sizes are in tenths of a millimetre but margins in hundredths, so A4's 500 is 5 mm. The values
// differ on purpose of checking: the default paper is A5 while A4 comes first, and x and y
// resolution are unequal, so a wrong fallback or swapped axes change a result.
DriverInfo SampleDriver() {
  DriverInfo d;
  d.papers = {
      {9, "A4", {2100, 2970}, 500, 400, 300, 200, "iso_a4_210x297mm", false},
      {11, "A5", {1480, 2100}, 100, 100, 100, 100, "iso_a5_148x210mm", false},
      {300, "Broken", {0, 0}, 0, 0, 0, 0, "", false},
      {301, "Receipt", {800, 2000}, 0, 0, 0, 0, "", true},
  };
  d.bins = {{7, "Auto", "auto"}, {257, "Tray 2", "tray-2"}};
  // The default is A5, not the first paper, so a case that falls back to it is told apart from one
  // that takes the first entry or the A4 of an empty driver.
  d.defaults.paperSize = 11;
  d.defaults.printQuality = 300;
  d.defaults.yResolution = 600;
  // 0.5 mm, unlike the margins of any listed paper, so the check on sheets of their own shows
  // where their margins came from.
  d.marginLeft = d.marginTop = d.marginRight = d.marginBottom = 50;
  return d;
}

}  // namespace

// The table fixes an order of precedence: a complete size of its own, then the code of a listed
// paper, then a form's name, then the driver's default. Where an incomplete own size comes with
// code 9 but without DM_PAPERSIZE, A4 is still expected rather than the default A5, so the code
// counts even without its bit.
TEST(Driver, ChoosesTheSheetOfTheSettings) {
  DriverInfo d = SampleDriver();
  struct Case {
    const char* what;
    uint32_t fields;
    int paperSize, width, length;
    const char* form;
    int wantWidth, wantHeight;
    const char* wantPaper;  // null: a size of its own
  } cases[] = {
      {"listed code", DM_PAPERSIZE, 9, 0, 0, "", 2100, 2970, "A4"},
      {"own size that a paper has, within a tenth", DM_PAPERWIDTH | DM_PAPERLENGTH, 256, 2101, 2969, "", 2100, 2970,
       "A4"},
      {"own size no paper has", DM_PAPERWIDTH | DM_PAPERLENGTH, 256, 1840, 2600, "", 1840, 2600, nullptr},
      {"own size needs both fields", DM_PAPERWIDTH, 9, 1840, 2600, "", 2100, 2970, "A4"},
      {"own size needs both above 0", DM_PAPERWIDTH | DM_PAPERLENGTH, 9, 1840, 0, "", 2100, 2970, "A4"},
      {"form by name, any letter case", DM_FORMNAME, 256, 0, 0, "RECEIPT", 800, 2000, "Receipt"},
      {"form name without its field", 0, 11, 0, 0, "Receipt", 1480, 2100, "A5"},
      {"a listed paper's code after a form: the code", DM_PAPERSIZE | DM_FORMNAME, 9, 0, 0, "Receipt", 2100, 2970,
       "A4"},
      {"a code no paper has leaves the form", DM_PAPERSIZE | DM_FORMNAME, 77, 0, 0, "Receipt", 800, 2000, "Receipt"},
      {"paper without a size", DM_PAPERSIZE, 300, 0, 0, "", 1480, 2100, "A5"},
      {"unknown code: the default", DM_PAPERSIZE, 77, 0, 0, "", 1480, 2100, "A5"},
  };
  for (const Case& c : cases) {
    DeviceMode m;
    // The members below are filled in for every case, whatever the bits say. This is how the table
    // shows that a width or a form name without its bit is ignored.
    m.fields = c.fields;
    m.paperSize = c.paperSize;
    m.paperWidth = c.width;
    m.paperLength = c.length;
    m.formName = c.form;
    PaperChoice got = choosePaper(d, m);
    EXPECT_EQ(got.size, (PaperSize{c.wantWidth, c.wantHeight})) << c.what;
    if (c.wantPaper) {
      // Stops the test here on null, since the next line dereferences the paper.
      ASSERT_NE(got.paper, nullptr) << c.what;
      EXPECT_EQ(got.paper->name, c.wantPaper) << c.what;
    } else {
      // A null paper is how the result says that the sheet matches nothing in the driver's list;
      // size and margins are then read from the choice itself.
      EXPECT_EQ(got.paper, nullptr) << c.what;
      EXPECT_EQ(got.marginLeft, 50) << c.what;  // sheets of their own get the driver's margins
    }
  }
  // A driver without a usable paper still prints: on A4.
  DriverInfo empty;
  EXPECT_EQ(choosePaper(empty, DeviceMode{}).size, (PaperSize{2100, 2970}));
}

// The mode's bits cover paper, orientation and source but no resolution, so the expected 300 x 600
// dpi comes from the driver's defaults. The sheet stays 2100 x 2970 with its margins in portrait
// order; landscape is a flag, and turning is left to whoever reads the format.
TEST(Driver, PageFormatAndBinOfTheSettings) {
  DriverInfo d = SampleDriver();
  DeviceMode m;
  m.fields = DM_PAPERSIZE | DM_ORIENTATION | DM_DEFAULTSOURCE;
  m.paperSize = 9;
  m.orientation = DMORIENT_LANDSCAPE;
  m.defaultSource = 257;
  PageFormat f = pageFormatOf(d, m);
  EXPECT_EQ(f, (PageFormat{2100, 2970, true, 300, 600, 500, 400, 300, 200}));
  ASSERT_NE(chooseBin(d, m), nullptr);
  EXPECT_EQ(chooseBin(d, m)->source, "tray-2");
  // No resolution bit is set in the fields, yet the value is expected to count.
  m.printQuality = 1200;  // the settings' own resolution wins
  EXPECT_EQ(pageFormatOf(d, m).dpiX, 1200);
  m.defaultSource = 4;  // a bin the printer does not have: its own choice
  EXPECT_EQ(chooseBin(d, m), nullptr);
  // Back to a bin the printer has, so that the null expected next can come from nothing but the
  // cleared bit.
  m.defaultSource = 257;
  m.fields &= ~DM_DEFAULTSOURCE;
  EXPECT_EQ(chooseBin(d, m), nullptr);
}

TEST(DeviceContext, MetricsOfPortraitAndLandscapeSheets) {
  // A4 at 600 dpi; margins left 5 mm, top 4, right 3, bottom 2.
  PageFormat p{2100, 2970, false, 600, 600, 500, 400, 300, 200};
  // Both formats hold the same portrait size and margins and differ in the flag alone; deviceCapOf
  // has to do the turning.
  PageFormat l = p;
  l.landscape = true;
  // Sizes are rounded to whole pixels: 210 mm is 210 / 25.4 * 600 = 4960.6, so 4961, and 297 mm
  // gives 7016. The margins of 5, 4, 3 and 2 mm become 118, 94, 71 and 47. The printable size is
  // the sheet less two margins already rounded, so in landscape the width is 7016 - 47 - 94,
  // losing the sheet's bottom and top.
  struct Case {
    DeviceCap cap;
    int portrait, landscape;
  } cases[] = {
      {DeviceCap::LogPixelsX, 600, 600},
      {DeviceCap::PhysicalWidth, 4961, 7016},
      {DeviceCap::PhysicalHeight, 7016, 4961},
      // The content turns a quarter anticlockwise: its left is the sheet's bottom, its top the sheet's left.
      {DeviceCap::PhysicalOffsetX, 118, 47},
      {DeviceCap::PhysicalOffsetY, 94, 118},
      {DeviceCap::HorzRes, 4961 - 118 - 71, 7016 - 47 - 94},
      {DeviceCap::VertRes, 7016 - 94 - 47, 4961 - 118 - 71},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceCapOf(p, c.cap), c.portrait) << static_cast<int>(c.cap);
    EXPECT_EQ(deviceCapOf(l, c.cap), c.landscape) << static_cast<int>(c.cap);
  }
}

namespace {

// Keeps what a device context hands over.
class KeptJobs : public JobTarget {
 public:
  explicit KeptJobs(std::string folder) : folder_(std::move(folder)) {}
  std::string spoolFolder() override { return folder_; }
  Status submit(const std::string& pdfFile, int pageCount, const DocInfo& doc, const DeviceMode& mode) override {
    // Numbered by the jobs kept so far: kept-0.pdf, kept-1.pdf and so on. A copy is needed because
    // the context removes its spool file once the document ends. It lands in the spool folder
    // itself, so FilesIn counts it too.
    std::string copy = folder_ + "/kept-" + std::to_string(files.size()) + ".pdf";
    fs::copy_file(pdfFile, copy);
    files.push_back(copy);
    pages.push_back(pageCount);
    titles.push_back(doc.name);
    modes.push_back(mode);
    // Returned after the job is recorded, so a refused job still appears in the lists.
    return refusal;
  }
  std::vector<std::string> files, titles;
  std::vector<int> pages;
  std::vector<DeviceMode> modes;
  // The answer to each submit; as default-constructed it counts as success, and a test assigns an
  // error to play a queue that refuses.
  Status refusal;

 private:
  std::string folder_;
};

// Looks at the paper code alone, not at the mode's bits. Code 11 gives A5; for other codes the
// size PageFormat starts with stays, which the tests below measure as A4.
PageFormatter A4OrA5() {
  return [](const DeviceMode& m) {
    PageFormat f;
    if (m.paperSize == 11) {
      f.width = 1480;
      f.height = 2100;
    }
    f.landscape = m.landscape();
    f.dpiX = f.dpiY = 600;
    f.marginLeft = f.marginTop = f.marginRight = f.marginBottom = 1000;  // 10 mm
    return f;
  };
}

// Counts the regular files directly in the folder; subfolders are neither counted nor entered.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

// Follows one document through three pages: A5 landscape with a filled square, an empty page, and
// A4 portrait after a reset. The PDF is read back to show that each page kept the size in force
// when it was started.
TEST_F(SpoolerTest, DeviceContextWritesOnePdfPageByPage) {
  auto jobs = std::make_shared<KeptJobs>(dir_);
  DeviceMode mode;
  mode.paperSize = 11;
  mode.orientation = DMORIENT_LANDSCAPE;
  // A job target makes this a printing context; with null, as further down, it would be an
  // information context.
  auto dc = makeCairoContext(A4OrA5(), mode, jobs);
  EXPECT_FALSE(dc->isInformation());
  ASSERT_TRUE(dc->startDoc({"Bill 7"}));
  // Device pixels at 600 dpi from the printable corner (10 mm in: 236 whole
  // pixels), on a surface in points.
  double x = 0, y = 0;
  ASSERT_TRUE(dc->startPage());
  cairo_user_to_device(dc->cairo(), &x, &y);
  // 10 mm at 600 dpi is 236.2 pixels, cut to 236, which makes 28.32 points on the surface.
  EXPECT_NEAR(x, 236 * 72 / 600.0, 1e-9);
  EXPECT_NEAR(y, 236 * 72 / 600.0, 1e-9);
  x = 600, y = 0;
  // Transforms a distance, which leaves the origin's offset out, so this checks the scale by
  // itself: 600 pixels are one inch, 72 points.
  cairo_user_to_device_distance(dc->cairo(), &x, &y);
  EXPECT_NEAR(x, 72, 1e-9);
  cairo_rectangle(dc->cairo(), 0, 0, 600, 600);
  cairo_fill(dc->cairo());
  ASSERT_TRUE(dc->endPage());
  ASSERT_TRUE(dc->startPage());
  ASSERT_TRUE(dc->endPage());
  // New settings apply from the next page on.
  DeviceMode a4;
  // Called between two pages. The metrics follow at once, before the next page starts: the width
  // goes from A5 landscape to 4961, A4 portrait.
  ASSERT_TRUE(dc->reset(a4));
  EXPECT_EQ(dc->deviceCaps(DeviceCap::PhysicalWidth), 4961);
  ASSERT_TRUE(dc->startPage());
  ASSERT_TRUE(dc->endPage());
  EXPECT_EQ(dc->pageCount(), 3);
  ASSERT_TRUE(dc->endDoc());

  ASSERT_EQ(jobs->files.size(), 1u);
  EXPECT_EQ(jobs->pages[0], 3);
  EXPECT_EQ(jobs->titles[0], "Bill 7");
  std::vector<PdfPage> pages = PdfPages(jobs->files[0]);
  ASSERT_EQ(pages.size(), 3u);
  // The long side of A5 and the short side of A4 are both 210 mm, or 595.3 points, so the width is
  // the same on every page. The heights, 419.5 against 841.9, tell whether the reset took effect.
  EXPECT_NEAR(pages[0].width, 595.3, 0.5);  // A5 landscape
  EXPECT_NEAR(pages[0].height, 419.5, 0.5);
  EXPECT_NEAR(pages[1].width, 595.3, 0.5);
  EXPECT_NEAR(pages[2].width, 595.3, 0.5);  // A4 portrait
  EXPECT_NEAR(pages[2].height, 841.9, 0.5);
  // The spool file is gone; only the kept copy is left.
  EXPECT_EQ(FilesIn(dir_), 1u);
}

// Covers the ways a document can stop short: destroyed while open, aborted, ended without pages,
// and refused by the target. The first three must hand over no job and leave no spool file.
TEST_F(SpoolerTest, DocumentsThatDoNotEndNeverPrint) {
  auto jobs = std::make_shared<KeptJobs>(dir_);
  {
    auto dc = makeCairoContext(A4OrA5(), DeviceMode{}, jobs);
    ASSERT_TRUE(dc->startDoc({}));
    ASSERT_TRUE(dc->startPage());
    EXPECT_FALSE(dc->startDoc({})) << "a second document while one is open";
    EXPECT_FALSE(dc->startPage()) << "a second page while one is open";
    // Destroyed with its document open.
  }
  auto dc = makeCairoContext(A4OrA5(), DeviceMode{}, jobs);
  ASSERT_TRUE(dc->startDoc({}));
  // Closes the open document, so both calls that follow must fail. The context itself stays
  // usable, as the next startDoc shows.
  dc->abortDoc();
  EXPECT_FALSE(dc->endPage());
  EXPECT_FALSE(dc->endDoc());
  ASSERT_TRUE(dc->startDoc({}));
  EXPECT_TRUE(dc->endDoc()) << "a document without pages ends without printing";
  EXPECT_TRUE(jobs->files.empty());
  EXPECT_EQ(FilesIn(dir_), 0u) << "no spool file is left behind";

  // A target that refuses the job fails the document's end.
  jobs->refusal = Status::error("queue gone");
  ASSERT_TRUE(dc->startDoc({}));
  ASSERT_TRUE(dc->startPage());
  // The page is still open here. The end reaches the target all the same, since the target's own
  // message comes back.
  Status end = dc->endDoc();
  EXPECT_FALSE(end);
  EXPECT_EQ(end.message(), "queue gone");

  // An information context measures, and draws nowhere.
  auto ic = makeCairoContext(A4OrA5(), DeviceMode{}, nullptr);
  EXPECT_TRUE(ic->isInformation());
  EXPECT_FALSE(ic->startDoc({}));
  // Text can be measured through cairo even though no document can be started.
  EXPECT_NE(ic->cairo(), nullptr);
  EXPECT_EQ(ic->deviceCaps(DeviceCap::LogPixelsY), 600);
  EXPECT_EQ(ic->deviceCaps(DeviceCap::PhysicalOffsetX), 236);

  // A sheet without size or resolution is printed as A4 at 300 dpi.
  auto odd = makeCairoContext([](const DeviceMode&) { return PageFormat{0, 0, false, 0, -5}; }, DeviceMode{}, nullptr);
  EXPECT_EQ(odd->deviceCaps(DeviceCap::LogPixelsX), 300);
  // 210 mm at the substituted 300 dpi: 210 / 25.4 * 300 = 2480.3.
  EXPECT_EQ(odd->deviceCaps(DeviceCap::PhysicalWidth), 2480);
}

// Two stores with different printer names share one registry, so a form added to one must stay
// unknown to the other. set changes forms that exist and add creates new ones; each refuses the
// other's case with its own error number.
TEST_F(SpoolerTest, FormsPerPrinterInTheRegistry) {
  FormStore a("Printer A"), b("Printer B");
  FormInfo f{0, "Receipt", 80000, 200000, 0, 0, 80000, 200000};
  ASSERT_TRUE(a.add(f));
  Status again = a.add(f);
  EXPECT_EQ(again.code(), ERROR_FILE_EXISTS);
  EXPECT_EQ(a.get("RECEIPT")->width, 80000) << "names match without regard to case";
  EXPECT_EQ(b.get("Receipt").status().code(), ERROR_INVALID_FORM_NAME) << "forms belong to one printer";
  f.height = 150000;
  ASSERT_TRUE(a.set(f));
  EXPECT_EQ(a.get("Receipt")->height, 150000);
  EXPECT_EQ(b.set(f).code(), ERROR_INVALID_FORM_NAME);
  EXPECT_EQ(a.add({0, "", 1, 1}).code(), ERROR_INVALID_FORM_NAME);
  // A backslash separates the parts of a registry path, so it cannot be part of a form's name.
  EXPECT_EQ(a.add({0, "a\\b", 1, 1}).code(), ERROR_INVALID_FORM_NAME);
  ASSERT_EQ(a.list().size(), 1u);
  // Compares every field, so it also shows that set replaced the height and kept the rest.
  EXPECT_EQ(a.list()[0], f);

  // Listed after the driver's papers, above every code in use.
  DriverInfo d = SampleDriver();
  listForms(d, a.list());
  // The driver's highest code is 301, so the form gets 302. The driver's own paper named Receipt
  // does not keep the form from being added under the same name.
  EXPECT_EQ(d.papers.back().code, 302);
  // Forms are in thousandths of a millimetre and papers in tenths, so 80000 x 150000 becomes 800 x
  // 1500.
  EXPECT_EQ(d.papers.back().size, (PaperSize{800, 1500}));
  EXPECT_TRUE(d.papers.back().isForm);
  // With low codes the forms still start at 257, not at 10.
  EXPECT_EQ(firstFormCode({1, 9}), 257);
}


TEST_F(SpoolerTest, PdfPrinterNeverOverwritesAJob) {
  std::string out = dir_ + "/pdf/jobs";  // made on first use
  PdfSpooler pdf(out);
  auto names = pdf.enumPrinters();
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].name, kPdfPrinterName);
  EXPECT_EQ(*pdf.defaultPrinter(), kPdfPrinterName);
  auto caps = pdf.deviceCapabilities(kPdfPrinterName);
  ASSERT_EQ(caps->paperCodes.size(), 67u);
  EXPECT_EQ(caps->binNames, std::vector<std::string>{"缺省"});

  // An ASSERT_ macro that fails returns from the lambda alone, not from the test, and needs it to
  // return void. The file count below catches a job that broke off.
  auto printJob = [&](const std::string& title) {
    auto dc = pdf.createDC(kPdfPrinterName, nullptr);
    ASSERT_TRUE(dc);
    ASSERT_TRUE((*dc)->startDoc({title}));
    ASSERT_TRUE((*dc)->startPage());
    ASSERT_TRUE((*dc)->endPage());
    ASSERT_TRUE((*dc)->endDoc());
  };
  // One title three times in quick succession: the time stamp in a file name goes down to seconds,
  // so the names may collide and must still come out different.
  printJob("Bill/7");
  printJob("Bill/7");
  printJob("Bill/7");
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 3u) << "three jobs, three files, nothing left over";
  for (const std::string& f : files) {
    // rfind with position 0 tests for a prefix. The slash of the title has become an underscore,
    // so no subfolder is made.
    EXPECT_EQ(f.rfind("Bill_7-", 0), 0u) << f;
    EXPECT_EQ(PdfPages(out + "/" + f).size(), 1u);
    EXPECT_NEAR(PdfPages(out + "/" + f)[0].height, 841.9, 0.5);  // the driver's A4
  }

  // A folder that cannot be made fails the document at its start, with the reason.
  std::ofstream(dir_ + "/file") << "x";
  // The parent of this folder is a regular file, so creating it fails whatever rights the user
  // running the test has.
  PdfSpooler blocked(dir_ + "/file/sub");
  // Creating the context succeeds; the folder is not needed until the document starts.
  auto dc = blocked.createDC(kPdfPrinterName, nullptr);
  Status s = (*dc)->startDoc({});
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find(dir_ + "/file/sub"), std::string::npos) << s.message();

  EXPECT_EQ(pdf.openPrinter("Other").status().code(), ERROR_INVALID_PRINTER_NAME);
  auto handle = pdf.openPrinter(kPdfPrinterName);
  EXPECT_EQ((*handle)->getPrinter()->portName, out);
}

// A name is the title, a hyphen and the stamp. Slashes, backslashes, line breaks and a leading dot
// become underscores, and an empty title becomes Tulka. The title is limited to 120 bytes, not
// characters: 119 letters and one three-byte character make 122, so that character is dropped
// whole.
TEST(PdfSpooler, JobFileNames) {
  struct Case {
    std::string title, want;
  } cases[] = {
      {"", "Tulka-20240501-120000"},
      {"销售单 7", "销售单 7-20240501-120000"},
      {"a/b\\c\nd", "a_b_c_d-20240501-120000"},
      {".hidden", "_hidden-20240501-120000"},
      {std::string(200, 'x'), std::string(120, 'x') + "-20240501-120000"},
      // Cut at a character, not inside one: 40 three-byte characters fit, the 41st does not.
      {std::string(40 * 3, 'a') + "字字", std::string(120, 'a') + "-20240501-120000"},
      {std::string(119, 'a') + "字", std::string(119, 'a') + "-20240501-120000"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdfJobBaseName(c.title, "20240501-120000"), c.want) << c.title;
}

// Each faulty text must be refused while reading, with a message that names the kind of mistake,
// so that a bad fixture does not pass as a printer with odd behaviour.
TEST_F(SpoolerTest, FixtureFilesAndTheirMistakes) {
  struct Case {
    const char* json;
    const char* error;  // a part of the message; null: reads
  } cases[] = {
      {"{", "not JSON"},
      {"[]", "no object"},
      {R"({"printers": [{"paperCodes": [9]}]})", "without a name"},
      {R"({"printers": [{"name": "A", "paperSizes": [[1]]}]})", "no pair"},
      {R"({"printers": [{"name": "A", "paperCodes": ["x"]}]})", "no number"},
      {R"({"printers": [{"name": "A", "fail": {"GetPrinter": "soon"}}]})", "error number"},
      {R"({"printers": [{"name": "A", "forms": [{"name": "F"}]}]})", "a name and a size"},
      {R"({"printers": [{"name": "A", "status": "0x81"}]})", nullptr},
  };
  for (const Case& c : cases) {
    auto f = FixtureSpooler::fromText(c.json);
    if (c.error) {
      ASSERT_FALSE(f) << c.json;
      EXPECT_NE(f.status().message().find(c.error), std::string::npos) << f.status().message();
    } else {
      ASSERT_TRUE(f) << f.status().message();
      // A status may be written as a hexadecimal string: 0x81 is PRINTER_STATUS_OFFLINE with
      // PRINTER_STATUS_PAUSED.
      EXPECT_EQ((*(*f)->openPrinter("A"))->getPrinter()->status, 0x81u);
    }
  }
  EXPECT_FALSE(FixtureSpooler::fromFile(dir_ + "/missing.json"));
}

TEST_F(SpoolerTest, FixturePrintersDoWhatTheFileSays) {
  auto made = FixtureSpooler::fromText(R"({
    "default": "B",
    "fail": {"DefaultPrinter": 1722},
    "printers": [
      {"name": "A", "paperNames": ["A4"], "paperCodes": [9, 11], "paperSizes": [[2100, 2970]],
       "binNames": ["Tray 1", "Tray 2"], "binCodes": [257], "status": 128, "jobs": 2, "driver": "Model",
       "resolution": [203], "defaults": {"paper": 11, "orientation": 2, "source": 257},
       "forms": [{"name": "Receipt", "size": [80000, 200000]}],
       "fail": {"EnumJobs": 1722, "AddForm": 5}},
      {"name": "B", "network": true}
    ]})");
  ASSERT_TRUE(made) << made.status().message();
  FixtureSpooler& f = **made;
  // The fixture names B as its default, but the failure listed for the call comes first.
  EXPECT_EQ(f.defaultPrinter().status().code(), RPC_S_SERVER_UNAVAILABLE);
  auto list = f.enumPrinters();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].attributes, PRINTER_ATTRIBUTE_NETWORK);

  // The lists as written, with the forms after them.
  DeviceCapabilities caps = *f.deviceCapabilities("A");
  EXPECT_EQ(caps.paperNames, (std::vector<std::string>{"A4", "Receipt"}));
  // The highest code given is 11, so the form starts at 257. With two names, three codes and two
  // sizes the lists do not pair up by index: Receipt is the second name but the third code.
  // Callers must cope with this, and the fixture does not even it out.
  EXPECT_EQ(caps.paperCodes, (std::vector<uint16_t>{9, 11, 257}));
  EXPECT_EQ(caps.paperSizes.size(), 2u);
  EXPECT_EQ(caps.binCodes, std::vector<uint16_t>{257});

  auto a = std::move(*f.openPrinter("A"));
  EXPECT_EQ(a->getPrinter()->status, 128u);
  EXPECT_EQ(a->getPrinter()->jobs, 2u);
  EXPECT_EQ(a->enumJobs().status().code(), RPC_S_SERVER_UNAVAILABLE);
  DeviceMode m = *a->deviceMode();
  EXPECT_EQ(m.paperSize, 11);
  EXPECT_TRUE(m.landscape());
  // A single number in the resolution list serves both directions.
  EXPECT_EQ(m.printQuality, 203);
  EXPECT_EQ(m.yResolution, 203);
  EXPECT_EQ(a->addForm({0, "New", 1000, 1000}).code(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(a->getForm("receipt")->height, 200000);
  EXPECT_EQ(a->setForm({0, "Receipt", 1, 2}).code(), 0);
  // The change is seen by a later getForm on the same handle; the failure set for AddForm does not
  // touch setForm.
  EXPECT_EQ(a->getForm("Receipt")->height, 2);
  // Counts the two getPrinter calls made above, so another such call before this line changes the
  // number.
  EXPECT_EQ(f.calls("GetPrinter"), 2);
  EXPECT_EQ(f.openPrinter("C").status().code(), ERROR_INVALID_PRINTER_NAME);

  // Documents end in memory.
  auto dc = std::move(*f.createDC("A", &m));
  ASSERT_TRUE(dc->startDoc({"T"}));
  ASSERT_TRUE(dc->startPage());
  ASSERT_TRUE(dc->endPage());
  ASSERT_TRUE(dc->endDoc());
  auto jobs = f.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer, "A");
  EXPECT_EQ(jobs[0].pages, 1);
  // The fixture hands back the bytes of the document, which begin with the PDF signature, rather
  // than a file's path.
  EXPECT_EQ(jobs[0].pdf.rfind("%PDF", 0), 0u);
}

TEST_F(SpoolerTest, SettingsChooseTheSpooler) {
  // Clears the three variables first. They override the registry, so values from the environment
  // of the test run would hide what is written below.
  tulka::test::ScopedEnv pdfPrinter("TULKA_PDF_PRINTER", nullptr);
  tulka::test::ScopedEnv pdfFolder("TULKA_PDF_DIR", nullptr);
  tulka::test::ScopedEnv fixture("TULKA_SPOOLER_FIXTURE", nullptr);
  EXPECT_TRUE(spoolerSettings().pdfPrinter);
  EXPECT_EQ(spoolerSettings().fixtureFile, "");
  using tulka::registry::Hive;
  // The type matters: this setting is a DWORD, the two others are strings.
  ASSERT_TRUE(tulka::registry::writeValue(Hive::CurrentUser, kPrintSettingsKey, "PdfPrinter", uint32_t{0}));
  ASSERT_TRUE(tulka::registry::writeValue(Hive::CurrentUser, kPrintSettingsKey, "PdfFolder", std::string("/reg/pdf")));
  ASSERT_TRUE(
      tulka::registry::writeValue(Hive::CurrentUser, kPrintSettingsKey, "SpoolerFixture", std::string("/reg.json")));
  SpoolerSettings s = spoolerSettings();
  EXPECT_FALSE(s.pdfPrinter);
  EXPECT_EQ(s.pdfFolder, "/reg/pdf");
  EXPECT_EQ(s.fixtureFile, "/reg.json");
  {
    // The environment holds for one run, over the registry.
    tulka::test::ScopedEnv printerOn("TULKA_PDF_PRINTER", "1");
    tulka::test::ScopedEnv folder("TULKA_PDF_DIR", "/env/pdf");
    tulka::test::ScopedEnv file("TULKA_SPOOLER_FIXTURE", "/env.json");
    s = spoolerSettings();
    EXPECT_TRUE(s.pdfPrinter);
    EXPECT_EQ(s.pdfFolder, "/env/pdf");
    EXPECT_EQ(s.fixtureFile, "/env.json");
    // Set over the first ScopedEnv for the same variable. Locals are destroyed in reverse order,
    // so this one is undone before the outer one.
    tulka::test::ScopedEnv printerOff("TULKA_PDF_PRINTER", "0");
    EXPECT_FALSE(spoolerSettings().pdfPrinter);
  }

  // A fixture that cannot be read leaves a spooler that says why.
  EXPECT_FALSE(makeSpooler({true, dir_, dir_ + "/missing.json"}));
  {
    tulka::test::ScopedEnv missing("TULKA_SPOOLER_FIXTURE", dir_ + "/missing.json");
    // Drops any spooler made earlier, so that the next spooler() reads the settings again and
    // meets the missing file.
    setSpooler(nullptr);
    auto list = spooler().enumPrinters();
    EXPECT_FALSE(list);
    EXPECT_NE(list.status().message().find("missing.json"), std::string::npos);
  }
  // Keeps the failing spooler from reaching later tests in this process. Nothing is chosen here;
  // that waits for the next call of spooler().
  setSpooler(nullptr);
}

TEST_F(SpoolerTest, FixtureThenPdfPrinterAsOneSpooler) {
  // Rewrites one file on each call. The stream is a temporary, closed at the end of its statement,
  // so the text is complete before makeSpooler opens the file.
  auto write = [&](const std::string& json) {
    std::string file = dir_ + "/fixture.json";
    std::ofstream(file) << json;
    return file;
  };
  // No default of its own: the PDF printer is the default; a fixture printer of the same name hides it.
  auto both = makeSpooler({true, dir_ + "/pdf", write(R"({"printers": [{"name": "A"}, {"name": "Tulka PDF"}]})")});
  ASSERT_TRUE(both);
  auto list = (*both)->enumPrinters();
  // Two, not three: the built-in printer is left out of the list because the fixture has one of
  // its name.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "A");
  EXPECT_EQ(*(*both)->defaultPrinter(), kPdfPrinterName);
  EXPECT_TRUE((*both)->openPrinter("A"));
  EXPECT_EQ((*both)->openPrinter("Z").status().code(), ERROR_INVALID_PRINTER_NAME);

  auto withDefault = makeSpooler({true, dir_ + "/pdf", write(R"({"default": "A", "printers": [{"name": "A"}]})")});
  EXPECT_EQ(*(*withDefault)->defaultPrinter(), "A");
  list = (*withDefault)->enumPrinters();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].name, kPdfPrinterName);
  // The request is passed on to the PDF part, which gives the same 67 papers as when asked
  // directly.
  EXPECT_EQ((*(*withDefault)->deviceCapabilities(kPdfPrinterName)).paperCodes.size(), 67u);

  auto noPdf = makeSpooler({false, "", write(R"({"printers": []})")});
  EXPECT_TRUE((*noPdf)->enumPrinters()->empty());
  // Having no printer at all is a success with an empty name, not an error.
  EXPECT_EQ(*(*noPdf)->defaultPrinter(), "");

  // The PDF printer is switched on and could be listed, but a partial list would hide that the
  // other printers could not be asked.
  auto failing = makeSpooler({true, "", write(R"({"fail": {"EnumPrinters": 1722}})")});
  EXPECT_EQ((*failing)->enumPrinters().status().code(), RPC_S_SERVER_UNAVAILABLE) << "one part that fails fails all";
}
