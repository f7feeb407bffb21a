/*
 * Checks the spooler in three stages: the code tables without a server, then a live CUPS server
 * shared by the fixture's tests, then ports that take a connection and never answer. The live
 * tests open a printer handle or a device context, send a job and compare what the server holds
 * with the settings given. What one test leaves on that server is still there for the next, so job
 * counts are compared with a value read beforehand. Calls that might hang run in a forked child
 * under a time limit, and only their text comes back.
 */
#include "platform/print/CupsSpooler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/registry/Registry.h"
#include "tests/PrintFixtures.h"
#include "tests/TestSupport.h"

using namespace tulka::print;
using tulka::Status;
namespace fs = std::filesystem;

TEST(CupsStatus, StateAndReasonsMakeTheStatusWord) {
  struct Case {
    // Rows with state 3 (idle) show a reason alone, because that state adds no bit of its own, as
    // the first row proves.
    int state;
    std::vector<std::string> reasons;
    // The whole word is compared, so an extra bit fails a row just as a missing one does. The last
    // two rows fix how reasons match: a bare "-error" names nothing once its suffix is gone, and
    // "toner-lowish" must not pass for "toner-low".
    uint32_t want;
  } cases[] = {
      {3, {"none"}, 0},
      {4, {}, PRINTER_STATUS_PRINTING},
      {5, {"paused"}, PRINTER_STATUS_PAUSED},
      {5, {}, PRINTER_STATUS_PAUSED},  // stopped without saying why still prints nothing
      // A severity suffix does not change what a reason means.
      {3, {"media-empty-warning"}, PRINTER_STATUS_PAPER_OUT},
      {3, {"media-empty-error"}, PRINTER_STATUS_PAPER_OUT},
      {3, {"media-needed"}, PRINTER_STATUS_PAPER_OUT},
      {3, {"toner-low-report"}, PRINTER_STATUS_TONER_LOW},
      {3, {"media-jam-error"}, PRINTER_STATUS_PAPER_JAM},
      {3, {"offline-report"}, PRINTER_STATUS_OFFLINE},
      {3, {"door-open-warning"}, PRINTER_STATUS_DOOR_OPEN},
      {3, {"cover-open"}, PRINTER_STATUS_DOOR_OPEN},
      {3, {"toner-empty-error"}, PRINTER_STATUS_NO_TONER},
      {3, {"output-area-full"}, PRINTER_STATUS_OUTPUT_BIN_FULL},
      {3, {"shutdown"}, PRINTER_STATUS_NOT_AVAILABLE},
      {3, {"spool-area-full"}, PRINTER_STATUS_OUT_OF_MEMORY},
      {3, {"fuser-under-temp"}, PRINTER_STATUS_WARMING_UP},
      {3, {"input-tray-missing"}, PRINTER_STATUS_PAPER_PROBLEM},
      // Several states at once; reasons without a counterpart add nothing.
      {5, {"paused", "offline-report"}, PRINTER_STATUS_PAUSED | PRINTER_STATUS_OFFLINE},
      {3, {"cups-missing-filter-warning", "com.vendor-thing-error", "other"}, 0},
      {3, {"-error"}, 0},
      {3, {"toner-lowish"}, 0},
  };
  for (const Case& c : cases) {
    // The reasons are joined only to label a failure, so that the failing row can be told from
    // others with the same state.
    std::string text;
    for (const std::string& r : c.reasons) text += r + " ";
    EXPECT_EQ(statusWordOf(c.state, c.reasons), c.want) << c.state << " " << text;
  }
}

TEST(CupsStatus, MediaAndSourcesMapToWindowsCodes) {
  struct Case {
    const char* pwg;
    // Zero means the size has no Windows code. The last row reaches it in three ways: a standard
    // size without a code, a custom name and an empty name.
    int code;
  } papers[] = {
      {"iso_a4_210x297mm", 9},         {"na_letter_8.5x11in", 1},    {"iso_a3_297x420mm", 8},
      {"iso_a5_148x210mm", 11},        {"jis_b5_182x257mm", 13},     {"na_legal_8.5x14in", 5},
      {"iso_dl_110x220mm", 27},        {"na_number-10_4.125x9.5in", 20}, {"iso_a2_420x594mm", 66},
      {"na_index-4x6_4x6in", 0},       {"custom_tulka_100x100mm", 0}, {"", 0},
  };
  for (const Case& c : papers) EXPECT_EQ(paperCodeOfMedia(c.pwg), c.code) << c.pwg;
  struct Source {
    const char* keyword;
    // "tray-1" has no Windows code and gives 0 here, while the bin list of a live printer further
    // down never shows 0: its "Tray 2" is numbered 257.
    int code;
  } sources[] = {{"auto", 7}, {"manual", 4}, {"top", 1}, {"bottom", 2}, {"envelope", 5}, {"tray-1", 0}};
  for (const Source& s : sources) EXPECT_EQ(binCodeOfSource(s.keyword), s.code) << s.keyword;
}

// The rest talks to a real CUPS server of its own.
class CupsSpoolerTest : public ::testing::Test {
 protected:
  // gtest calls this once, before the suite's first fixture object exists, so the server is asked
  // for before a CupsSpooler is constructed.
  static void SetUpTestSuite() { ThrowawayCups::Get(); }
  // Forms are kept in the registry, and gtest builds a new fixture for each test, so a form added
  // in one test does not go through this object into the next. Declared before cups_, it is
  // constructed first and destroyed last.
  tulka::test::TempRegistry registry_{"cupsreg"};
  CupsSpooler cups_;
};

TEST_F(CupsSpoolerTest, DestinationsTheirPapersAndBins) {
  auto list = cups_.enumPrinters();
  ASSERT_TRUE(list) << list.status().message();
  std::map<std::string, PrinterEntry> byName;
  // Lookup by name makes the order of the list irrelevant. Since operator[] creates an entry for a
  // name that is missing, the count of 5 is asserted before any entry is examined.
  for (const PrinterEntry& e : *list) byName[e.name] = e;
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_TRUE(byName["tulka-a4"].attributes & PRINTER_ATTRIBUTE_DEFAULT);
  EXPECT_EQ(byName["tulka-a4"].attributes & PRINTER_ATTRIBUTE_NETWORK, 0u);
  EXPECT_TRUE(byName["tulka-dead"].attributes & PRINTER_ATTRIBUTE_NETWORK) << "its printer sits on another host";
  EXPECT_EQ(byName["tulka-remote"].server, "127.0.0.1");
  EXPECT_EQ(*cups_.defaultPrinter(), "tulka-a4");

  DeviceCapabilities caps = *cups_.deviceCapabilities("tulka-photo");
  // Names, sizes and codes are parallel lists. Equal lengths are asserted fatally because the loop
  // below indexes all three with the same i.
  ASSERT_EQ(caps.paperNames.size(), caps.paperCodes.size());
  ASSERT_EQ(caps.paperSizes.size(), caps.paperCodes.size());
  std::map<int, std::pair<std::string, PaperSize>> papers;
  for (size_t i = 0; i < caps.paperCodes.size(); ++i)
    papers[caps.paperCodes[i]] = {caps.paperNames[i], caps.paperSizes[i]};
  // Sizes from the media names, exact in tenths of a millimetre.
  EXPECT_EQ(papers[9].second, (PaperSize{2100, 2970}));
  EXPECT_EQ(papers[9].first, "A4 210 x 297 mm");
  // Letter is 8.5 x 11 inches, and an inch is 254 tenths of a millimetre: 8.5 x 254 = 2159 and 11
  // x 254 = 2794.
  EXPECT_EQ(papers[1].second, (PaperSize{2159, 2794}));
  // The Monarch envelope is 3 7/8 x 7 1/2 inches: 3.875 x 254 = 984.25, rounded to 984, and 7.5 x
  // 254 = 1905.
  EXPECT_EQ(papers[37].second, (PaperSize{984, 1905}));
  // A paper without a Windows code gets one above 256.
  ASSERT_EQ(papers.count(257), 1u);
  // The 4x6 inch card: 4 x 254 = 1016 and 6 x 254 = 1524.
  EXPECT_EQ(papers[257].second, (PaperSize{1016, 1524}));
  // Bins without a Windows code are numbered from 257 as papers are, but counted separately: 257
  // is the 4x6 card among the papers and "Tray 2" among the bins.
  EXPECT_EQ(caps.binCodes, (std::vector<uint16_t>{7, 1, 4, 257}));
  EXPECT_EQ(caps.binNames[3], "Tray 2");

  // The driver's defaults: the PPD's A4 and resolution; CUPS names no default
  // source for such a driver, so it is automatic selection.
  auto handle = cups_.openPrinter("tulka-photo");
  ASSERT_TRUE(handle);
  DeviceMode m = *(*handle)->deviceMode();
  EXPECT_EQ(m.paperSize, 9);
  EXPECT_EQ(m.defaultSource, DMBIN_AUTO);
  EXPECT_EQ(m.printQuality, 300);
  EXPECT_EQ(m.orientation, DMORIENT_PORTRAIT);
  EXPECT_EQ((*cups_.openPrinter("tulka-a4"))->deviceMode()->paperSize, 1) << "the generic driver's Letter";

  // A form added for a destination is listed among its papers, above every code.
  // Its PPD has no custom page sizes: the form is kept, and the queue says it
  // would print such a sheet on its default paper, and which sizes it takes.
  Status added = (*handle)->addForm({0, "Custom", 184000, 260000, 0, 0, 184000, 260000});
  // Form sizes are in thousandths of a millimetre, so 184000 x 260000 is 184 x 260 mm. The error
  // does not mean the form was dropped: the listing below still finds it.
  EXPECT_EQ(added.code(), ERROR_NOT_SUPPORTED);
  // rfind with position 0 matches only at the start of the text, so this pins the opening of the
  // message and leaves the rest of the paper list open.
  EXPECT_EQ(added.message().rfind("\"tulka-photo\" takes no sheet of 184 x 260 mm (no sizes of its own) and prints it "
                                  "on its default paper; it takes: Monarch Envelope, 3 7/8 x 7 1/2\"; 4x6; ", 0), 0u)
      << added.message();
  EXPECT_NE(added.message().find("; A4 210 x 297 mm; "), std::string::npos) << added.message();
  // Multiplying by 100 turns tenths of a millimetre into thousandths, which makes this form A4.
  // The same form name is accepted now because the size is one of the queue's own.
  EXPECT_TRUE((*handle)->setForm({0, "Custom", 2100 * 100, 2970 * 100, 0, 0, 2100 * 100, 2970 * 100}).ok())
      << "a size the queue lists is no size of its own";
  // Puts the form back to 184 x 260 mm, which the size check below expects. As with addForm, the
  // size is stored although the call reports an error.
  ASSERT_TRUE((*handle)->setForm({0, "Custom", 184000, 260000, 0, 0, 184000, 260000}).code() == ERROR_NOT_SUPPORTED);
  caps = *cups_.deviceCapabilities("tulka-photo");
  EXPECT_EQ(caps.paperNames.back(), "Custom");
  // 257 already belongs to the 4x6 card, so the form takes the next number.
  EXPECT_EQ(caps.paperCodes.back(), 258);
  EXPECT_EQ(caps.paperSizes.back(), (PaperSize{1840, 2600}));
  EXPECT_EQ((*cups_.deviceCapabilities("tulka-a4")).paperNames.back(), "A3 297 x 420 mm") << "forms are per printer";

  // An unknown queue must fail by name in both calls, not come back as a printer with empty lists.
  EXPECT_EQ(cups_.openPrinter("no-such-queue").status().code(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(cups_.deviceCapabilities("no-such-queue").status().code(), ERROR_INVALID_PRINTER_NAME);
}

TEST_F(CupsSpoolerTest, StateJobsAndReach) {
  auto paused = std::move(*cups_.openPrinter("tulka-paused"));
  PrinterRecord r = *paused->getPrinter();
  EXPECT_EQ(r.status, PRINTER_STATUS_PAUSED);
  EXPECT_EQ(r.portName, "file://" + ThrowawayCups::Get().Dir() + "/out/tulka-paused.out");
  EXPECT_EQ(r.driverName, "Generic PostScript Printer");
  EXPECT_EQ(r.comment, "Tulka paused queue");
  EXPECT_EQ(r.location, "Tulka tests");
  // Other tests send jobs to this paused queue too, so only the difference from this count means
  // anything.
  uint32_t before = r.jobs;

  // A job waits in the paused queue and counts.
  auto dc = std::move(*cups_.createDC("tulka-paused", nullptr));
  ASSERT_TRUE(dc->startDoc({"count me"}));
  ASSERT_TRUE(dc->startPage());
  ASSERT_TRUE(dc->endPage());
  ASSERT_TRUE(dc->endDoc());
  // The handle was opened before the job was sent, so the record and the job list must both be
  // asked for at the time of the call, not remembered from opening.
  EXPECT_EQ(paused->getPrinter()->jobs, before + 1);
  EXPECT_EQ(*paused->enumJobs(), static_cast<int>(before + 1));

  EXPECT_EQ((*cups_.openPrinter("tulka-a4"))->getPrinter()->status, 0u);

  // A printer on another host is asked there; a closed port cannot be reached.
  auto dead = std::move(*cups_.openPrinter("tulka-dead"));
  EXPECT_TRUE(dead->getPrinter()->attributes & PRINTER_ATTRIBUTE_NETWORK);
  auto unreachable = dead->enumJobs();
  EXPECT_EQ(unreachable.status().code(), RPC_S_SERVER_UNAVAILABLE) << unreachable.status().message();
  // The counterpart of the closed port: this queue's host answers the same question.
  auto remote = (*cups_.openPrinter("tulka-remote"))->enumJobs();
  EXPECT_TRUE(remote) << remote.status().message();
}

TEST_F(CupsSpoolerTest, DocumentReachesTheQueueWithItsSettings) {
  DeviceMode m = *(*cups_.openPrinter("tulka-paused"))->deviceMode();
  m.paperSize = 11;  // A5
  m.orientation = DMORIENT_LANDSCAPE;
  m.copies = 2;
  m.defaultSource = DMBIN_MANUAL;
  m.duplex = DMDUP_SIMPLEX;
  // The field bits tell which settings of the mode count. They are added to those the driver set,
  // so its other defaults stay in force.
  m.fields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_DEFAULTSOURCE | DM_DUPLEX;
  auto dc = std::move(*cups_.createDC("tulka-paused", &m));
  EXPECT_EQ(dc->deviceCaps(DeviceCap::LogPixelsX), 300);
  // A5 is 148 x 210 mm, and landscape puts the long side across: 2100 x 300 / 254 = 2480.3,
  // rounded to 2480.
  EXPECT_EQ(dc->deviceCaps(DeviceCap::PhysicalWidth), 2480) << "A5 turned: 210 mm across at 300 dpi";
  // 423 hundredths of a millimetre at 300 dpi: 423 x 300 / 2540 = 49.96, rounded to 50.
  EXPECT_EQ(dc->deviceCaps(DeviceCap::PhysicalOffsetX), 50) << "the driver's 4.23 mm margin";
  std::vector<int> before = PendingJobs("tulka-paused");
  ASSERT_TRUE(dc->startDoc({"销售单"}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dc->startPage());
    cairo_rectangle(dc->cairo(), 100, 100, 500, 500);
    cairo_fill(dc->cairo());
    ASSERT_TRUE(dc->endPage());
  }
  Status s = dc->endDoc();
  ASSERT_TRUE(s) << s.message();

  std::vector<int> after = PendingJobs("tulka-paused");
  // Exactly one more job than before, which lets the last entry be taken as the one just sent.
  ASSERT_EQ(after.size(), before.size() + 1);
  int job = after.back();
  auto attrs = JobAttributes(job);
  // The name is Chinese, so this also covers UTF-8 text surviving submission and the query.
  EXPECT_EQ(attrs["job-name"], "销售单");
  // The media name keeps the upright sheet, 148 x 210; the turn is told separately by
  // "orientation-requested".
  EXPECT_EQ(attrs["media"], "iso_a5_148x210mm");
  EXPECT_EQ(attrs["orientation-requested"], "landscape");
  EXPECT_EQ(attrs["copies"], "2");
  EXPECT_EQ(attrs["media-source"], "manual");
  EXPECT_EQ(attrs["sides"], "one-sided");
  EXPECT_EQ(attrs["document-format"], "application/pdf");

  // The document as the queue keeps it: two landscape A5 pages.
  std::vector<PdfPage> pages = PdfPages(ThrowawayCups::Get().SpooledFile(job));
  ASSERT_EQ(pages.size(), 2u);
  // The pages themselves are already turned: 210 mm x 72 / 25.4 = 595.3 points across and 148 mm
  // gives 419.5 points down.
  EXPECT_NEAR(pages[0].width, 595.3, 0.5);
  EXPECT_NEAR(pages[0].height, 419.5, 0.5);

  // A size of its own travels as a custom media name.
  DeviceMode own = m;
  // With code 256 the sheet comes from paperWidth and paperLength, in tenths of a millimetre: 1840
  // x 2600 becomes "184x260mm" in the media name.
  own.paperSize = 256;
  own.paperWidth = 1840;
  own.paperLength = 2600;
  own.orientation = DMORIENT_PORTRAIT;
  own.fields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  auto dc2 = std::move(*cups_.createDC("tulka-paused", &own));
  ASSERT_TRUE(dc2->startDoc({}));
  ASSERT_TRUE(dc2->startPage());
  ASSERT_TRUE(dc2->endPage());
  ASSERT_TRUE(dc2->endDoc());
  auto attrs2 = JobAttributes(PendingJobs("tulka-paused").back());
  EXPECT_EQ(attrs2["media"], "custom_tulka_184x260mm");
  EXPECT_EQ(attrs2["orientation-requested"], "portrait");
  EXPECT_EQ(attrs2["job-name"], "Tulka") << "a document without a name";
}

TEST_F(CupsSpoolerTest, PrintedJobLandsInTheQueuesFile) {
  std::string out = ThrowawayCups::Get().Dir() + "/out/tulka-a4.out";
  std::error_code ec;
  // A file left by an earlier run would satisfy the wait below at once. The error code overload
  // keeps a missing file from throwing.
  fs::remove(out, ec);
  DeviceMode m = *(*cups_.openPrinter("tulka-a4"))->deviceMode();
  // The queue's own default is Letter, 612 x 792 points, so losing this setting would show in the
  // page box checked at the end.
  m.paperSize = 9;
  m.fields |= DM_PAPERSIZE;
  auto dc = std::move(*cups_.createDC("tulka-a4", &m));
  ASSERT_TRUE(dc->startDoc({"to file"}));
  ASSERT_TRUE(dc->startPage());
  ASSERT_TRUE(dc->endPage());
  ASSERT_TRUE(dc->endDoc());
  // The queue runs its filters and writes the file; bounded wait.
  std::string text;
  // At most 300 rounds of 100 ms, about 30 seconds. The file is read from the start each round
  // because it may still be growing; "%%EOF" marks the end of the PostScript.
  for (int i = 0; i < 300 && text.find("%%EOF") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(out, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_NE(text.find("%%EOF"), std::string::npos) << "no PostScript arrived in " << out;
  // A4 in points: 210 mm is 595.3 and 297 mm is 841.9, rounded to 595 and 842.
  EXPECT_NE(text.find("%%PageBoundingBox: 0 0 595 842"), std::string::npos) << "printed on A4";
}

namespace {

// A loopback port that takes connections (the kernel does) and never answers.
struct SilentPort {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
    // back. Nothing calls accept: connections wait in the backlog of 64. If a step fails, port
    // stays 0, which the test asserts against.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && listen(fd, 64) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// What `call` says, run in a child process that is killed when it has not
// answered within a minute: a call that hangs fails the test, never hangs it.
std::optional<std::string> AnswerWithinAMinute(const std::function<std::string()>& call) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    // The child works on a copy of the process, so what the call changes in memory does not reach
    // the parent; the pipe is the only way back.
    close(out[0]);
    std::string said = call();
    (void)!write(out[1], said.data(), said.size());
    // _exit skips the exit handlers and static destructors, which would otherwise run in the child
    // on copies of the parent's objects.
    _exit(0);
  }
  // The parent must give up its own write end, or read would never report the end of the stream
  // after the child exits.
  close(out[1]);
  std::string said;
  pollfd p{out[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of one second lets the deadline be checked again when nothing arrives.
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) said.append(buf, static_cast<size_t>(n));
    // Zero bytes mean the child has closed its end and the answer is complete. A read error ends
    // the loop as well.
    done = n <= 0;
  }
  close(out[0]);
  // The kill has to come before waitpid, which would otherwise block on a child that hangs.
  if (!done) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // An empty optional stands for a call that hung, distinct from one that answered with empty
  // text.
  if (!done) return std::nullopt;
  return said;
}

}  // namespace

TEST_F(CupsSpoolerTest, ASilentServerFailsInTimeAndSaysSo) {
  tulka::test::ShortWaits shortWaits(0.1);  // half a second of the 5 for a question
  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  // Each call waits the bound out once, not the product's bound.
  auto inTime = [](const std::function<std::string()>& call) {
    auto start = std::chrono::steady_clock::now();
    auto said = AnswerWithinAMinute(call);
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the call waited instead of being refused at once. The upper one
    // is ten times the shortened bound, so the full 5 second wait would fail.
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(5));
    return said;
  };
  // A printer whose host takes the connection and never answers.
  const std::string admin = "CUPS_SERVER=" + ShellQuote(ThrowawayCups::Get().Socket()) + " lpadmin ";
  RunCommand(admin + "-p tulka-silent -E -v ipp://" + silent.address() + "/ipp/print -m drv:///sample.drv/generic.ppd");
  auto jobs = inTime([&] {
    // The print server itself answers here, so the printer can be opened; the wait falls on
    // enumJobs, which asks the silent host.
    auto printer = cups_.openPrinter("tulka-silent");
    return printer ? (*printer)->enumJobs().status().message() : printer.status().message();
  });
  // The queue is removed again because the destinations test counts exactly 5 on the shared
  // server.
  RunCommand(admin + "-x tulka-silent");
  EXPECT_EQ(jobs, "the printer's host: " + silent.address() + " did not answer within 0.5 seconds");

  // The print server itself: listing printers and asking for one.
  struct Case {
    const char* what;
    std::function<Status(CupsSpooler&)> call;
    std::string says;
  } cases[] = {
      {"list", [](CupsSpooler& s) { return s.enumPrinters().status(); }, "cannot list the printers"},
      {"default", [](CupsSpooler& s) { return s.defaultPrinter().status(); }, "cannot list the printers"},
      {"open", [](CupsSpooler& s) { return s.openPrinter("tulka-a4").status(); }, "cannot ask for \"tulka-a4\""},
  };
  for (const Case& c : cases) {
    auto said = inTime([&] {
      // Runs inside the child, so the parent and later tests keep their own server setting. A new
      // spooler is used so that nothing the fixture's one has read can answer instead.
      cupsSetServer(silent.address().c_str());
      CupsSpooler spooler;
      Status s = c.call(spooler);
      // Only text passes through the pipe, so the code and the message travel in one string.
      return std::to_string(s.code()) + " " + s.message();
    });
    EXPECT_EQ(said, std::to_string(RPC_S_SERVER_UNAVAILABLE) + " " + c.says + ": " + silent.address() +
                        " did not answer within 0.5 seconds")
        << c.what;
  }
}
