#include "platform/print/CupsSpooler.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <span>

#include "platform/Waits.h"
#include "platform/print/PaperTable.h"
#include "platform/registry/Registry.h"

namespace tulka::print {

namespace {

// PWG media names of the sizes that have a Windows paper code. Sizes the
// Windows table lists twice (Letter and Note, 11x17 and Tabloid) map to the
// first code; transverse papers are the same sheets fed sideways and have no
// media name of their own.
struct MediaCode {
  const char* pwg;
  int code;
};
const MediaCode kMediaCodes[] = {
    {"na_letter_8.5x11in", 1},
    {"na_ledger_11x17in", 3},
    {"na_legal_8.5x14in", 5},
    {"na_invoice_5.5x8.5in", 6},
    {"na_executive_7.25x10.5in", 7},
    {"iso_a3_297x420mm", 8},
    {"iso_a4_210x297mm", 9},
    {"iso_a5_148x210mm", 11},
    {"jis_b4_257x364mm", 12},
    {"jis_b5_182x257mm", 13},
    {"na_foolscap_8.5x13in", 14},
    {"na_quarto_8.5x10.83in", 15},
    {"na_10x14_10x14in", 16},
    {"na_number-9_3.875x8.875in", 19},
    {"na_number-10_4.125x9.5in", 20},
    {"na_number-11_4.5x10.375in", 21},
    {"na_number-12_4.75x11in", 22},
    {"na_number-14_5x11.5in", 23},
    {"na_c_17x22in", 24},
    {"na_d_22x34in", 25},
    {"na_e_34x44in", 26},
    {"iso_dl_110x220mm", 27},
    {"iso_c5_162x229mm", 28},
    {"iso_c3_324x458mm", 29},
    {"iso_c4_229x324mm", 30},
    {"iso_c6_114x162mm", 31},
    {"iso_c6c5_114x229mm", 32},
    {"iso_b5_176x250mm", 34},
    {"iso_b6_125x176mm", 35},
    {"om_italian_110x230mm", 36},
    {"na_monarch_3.875x7.5in", 37},
    {"na_personal_3.625x6.5in", 38},
    {"na_fanfold-us_11x14.875in", 39},
    {"na_fanfold-eur_8.5x12in", 40},
    {"iso_b4_250x353mm", 42},
    {"jpn_hagaki_100x148mm", 43},
    {"na_9x11_9x11in", 44},
    {"na_10x11_10x11in", 45},
    {"na_11x15_11x15in", 46},
    {"om_invite_220x220mm", 47},
    {"na_letter-extra_9.5x12in", 50},
    {"na_legal-extra_9.5x15in", 51},
    {"iso_a4-extra_235.5x322.3mm", 53},
    {"na_super-a_8.94x14in", 57},
    {"na_letter-plus_8.5x12.69in", 59},
    {"om_folio_210x330mm", 60},
    {"iso_a3-extra_322x445mm", 63},
    {"iso_a5-extra_174x235mm", 64},
    {"iso_b5-extra_201x276mm", 65},
    {"iso_a2_420x594mm", 66},
};

struct SourceCode {
  const char* keyword;
  int code;
};
const SourceCode kSourceCodes[] = {
    {"top", DMBIN_UPPER},         {"bottom", DMBIN_LOWER},     {"middle", DMBIN_MIDDLE},
    {"manual", DMBIN_MANUAL},     {"envelope", DMBIN_ENVELOPE}, {"auto", DMBIN_AUTO},
    {"large-capacity", DMBIN_LARGECAPACITY},
};

// printer-state-reasons keywords and the status bit each stands for.
struct ReasonBit {
  const char* reason;
  uint32_t bit;
};
const ReasonBit kReasonBits[] = {
    {"paused", PRINTER_STATUS_PAUSED},
    {"moving-to-paused", PRINTER_STATUS_PAUSED},
    {"deleting", PRINTER_STATUS_PENDING_DELETION},
    {"media-jam", PRINTER_STATUS_PAPER_JAM},
    {"media-empty", PRINTER_STATUS_PAPER_OUT},
    {"media-needed", PRINTER_STATUS_PAPER_OUT},
    {"input-tray-missing", PRINTER_STATUS_PAPER_PROBLEM},
    {"media-misfeed", PRINTER_STATUS_PAPER_PROBLEM},
    {"offline", PRINTER_STATUS_OFFLINE},
    {"output-area-full", PRINTER_STATUS_OUTPUT_BIN_FULL},
    {"shutdown", PRINTER_STATUS_NOT_AVAILABLE},
    {"fuser-under-temp", PRINTER_STATUS_WARMING_UP},
    {"toner-low", PRINTER_STATUS_TONER_LOW},
    {"marker-supply-low", PRINTER_STATUS_TONER_LOW},
    {"toner-empty", PRINTER_STATUS_NO_TONER},
    {"marker-supply-empty", PRINTER_STATUS_NO_TONER},
    {"spool-area-full", PRINTER_STATUS_OUT_OF_MEMORY},
    {"door-open", PRINTER_STATUS_DOOR_OPEN},
    {"cover-open", PRINTER_STATUS_DOOR_OPEN},
    {"interlock-open", PRINTER_STATUS_DOOR_OPEN},
};

std::string_view withoutSeverity(std::string_view reason) {
  for (std::string_view suffix : {"-report", "-warning", "-error"})
    if (reason.size() > suffix.size() && reason.substr(reason.size() - suffix.size()) == suffix)
      return reason.substr(0, reason.size() - suffix.size());
  return reason;
}

const char* option(cups_dest_t* dest, const char* name) {
  const char* v = cupsGetOption(name, dest->num_options, dest->options);
  return v ? v : "";
}

bool isNetworkScheme(std::string_view scheme) {
  return scheme == "ipp" || scheme == "ipps" || scheme == "http" || scheme == "https" || scheme == "socket" ||
         scheme == "lpd";
}

struct Uri {
  std::string scheme, host, resource;
  int port = 0;
};

bool splitUri(const std::string& uri, Uri& out) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  out = {scheme, host, resource, port};
  return true;
}

// The address a destination's printer is reached at when it sits on another
// host: a remote destination's own address, or a queue's network device.
std::string networkAddress(cups_dest_t* dest) {
  int type = std::atoi(option(dest, "printer-type"));
  if (type & CUPS_PRINTER_REMOTE) return option(dest, "printer-uri-supported");
  std::string device = option(dest, "device-uri");
  Uri u;
  if (splitUri(device, u) && isNetworkScheme(u.scheme) && !u.host.empty()) return device;
  return {};
}

// How long the print server may keep a caller waiting, for the connect and
// for each wait on an answer: listing printers and asking about one a few
// seconds, a job (a large document to a busy server) a minute (waits::kPrintQuery,
// waits::kPrintJob). libcups by itself waits for ever on a server that takes
// the connection and never answers. There is no cancel: every call runs on the
// caller's apartment thread, the only one that could set a cancel flag, and
// that one is inside the call.
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A connection of its own to the print server (or a printer's host), bounded.
class Connection {
 public:
  explicit Connection(milliseconds bound) : Connection(cupsServer(), ippPort(), cupsEncryption(), bound) {}
  Connection(const std::string& host, int port, http_encryption_t encryption, milliseconds bound)
      : host_(host[0] == '/' ? host : host + ":" + std::to_string(port)), wait_(waits::scaled(bound)) {
    auto start = Clock::now();
    http_ = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, encryption, 1, int(wait_.count()), nullptr);
    if (!http_) {
      connectError_ = errno;
      timedOut_ = Clock::now() - start >= wait_;
    } else {
      activity_ = httpGetActivity(http_);
      silentSince_ = Clock::now();
      httpSetTimeout(http_, tick().count() / 1000.0, &Connection::stillWaiting, this);
    }
  }
  ~Connection() {
    if (http_) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* get() const { return http_; }
  // Nobody takes the connection: no server runs (as opposed to one that does not answer).
  bool nobodyThere() const { return !http_ && !timedOut_; }
  bool timedOut() const { return timedOut_; }

  // The failure of `what`, saying so when the server did not answer in time.
  Status failure(const std::string& what, int code = ERROR_GEN_FAILURE) const {
    if (timedOut_)
      return Status::error(what + ": " + host_ + " did not answer within " + waits::secondsText(wait_) + " seconds",
                           WinError{RPC_S_SERVER_UNAVAILABLE});
    // libcups closes the sockets it tried before it returns: EBADF is then
    // the trace of that close, not a reason (a host gone says nothing back).
    if (!http_)
      return Status::error(what + ": " + host_ + " cannot be reached" +
                               (connectError_ && connectError_ != EBADF ? std::string(": ") + std::strerror(connectError_)
                                                                        : std::string(" (no answer)")),
                           WinError{RPC_S_SERVER_UNAVAILABLE});
    return Status::error(what + ": " + cupsLastErrorString(), WinError{code});
  }

 private:
  // A quarter of a second, or less for a shorter wait.
  milliseconds tick() const { return std::clamp(wait_ / 4, milliseconds(1), milliseconds(250)); }

  // Called after every tick without a byte either way: a server that has sent
  // or taken nothing for the whole wait is given up, and so is every later
  // wait on the connection (one call may make several requests: cupsGetDests2
  // asks for the printers, then for the default). libcups keeps the time of
  // the last byte in whole seconds: a change of it means the silence began
  // at most a tick ago.
  static int stillWaiting(http_t* http, void* self) {
    auto* c = static_cast<Connection*>(self);
    const auto now = Clock::now();
    if (time_t activity = httpGetActivity(http); activity != c->activity_) {
      c->activity_ = activity;
      c->silentSince_ = now - c->tick();
    }
    if (!c->timedOut_ && now - c->silentSince_ < c->wait_) return 1;
    c->timedOut_ = true;
    return 0;
  }

  std::string host_;
  milliseconds wait_;
  time_t activity_ = 0;
  Clock::time_point silentSince_;
  http_t* http_ = nullptr;
  int connectError_ = 0;
  bool timedOut_ = false;
};

// The server's destinations, as cupsGetDests2 lists them (the server's queues
// and the user's defaults, no network browsing), over a bounded connection.
class DestList {
 public:
  explicit DestList(const Connection& c) : c_(c) {
    if (c_.get()) n_ = cupsGetDests2(c_.get(), &dests_);
  }
  ~DestList() { cupsFreeDests(n_, dests_); }
  DestList(const DestList&) = delete;
  DestList& operator=(const DestList&) = delete;

  // A failure, or none when the list is whole: no server running, or one
  // without printers, lists none.
  Status status() const {
    if (n_ > 0 || c_.nobodyThere()) return {};
    if (!c_.get() || c_.timedOut()) return c_.failure("cannot list the printers");
    ipp_status_t e = cupsLastError();
    if (e <= IPP_STATUS_OK_EVENTS_COMPLETE || e == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || e == IPP_STATUS_ERROR_NOT_FOUND)
      return {};
    return c_.failure("cannot list the printers");
  }
  std::span<cups_dest_t> dests() const { return {dests_, static_cast<size_t>(n_)}; }
  cups_dest_t* find(const std::string& name) const { return cupsGetDest(name.c_str(), nullptr, n_, dests_); }

 private:
  const Connection& c_;
  cups_dest_t* dests_ = nullptr;
  int n_ = 0;
};

// One destination, by name, from the list the printer list comes from.
// (cupsGetNamedDest would look for a name it does not find on the server's
// default connection, which has no time-out.)
struct Dest {
  cups_dest_t* dest = nullptr;
  Dest(const Connection& c, const std::string& name) {
    DestList all(c);
    if (cups_dest_t* found = all.find(name)) cupsCopyDest(found, 0, &dest);
  }
  ~Dest() {
    if (dest) cupsFreeDests(1, dest);
  }
  Dest(const Dest&) = delete;
  Dest& operator=(const Dest&) = delete;
};

struct DestInfo {
  cups_dinfo_t* info = nullptr;
  DestInfo(http_t* http, cups_dest_t* dest) : info(cupsCopyDestInfo(http, dest)) {}
  ~DestInfo() {
    if (info) cupsFreeDestInfo(info);
  }
  DestInfo(const DestInfo&) = delete;
  DestInfo& operator=(const DestInfo&) = delete;
};

// The destination `name` of the server on `c`: a printer the server does not
// know, or the failure to ask.
Status destFailure(const Connection& c, const std::string& name) {
  if (!c.get() || c.timedOut()) return c.failure("cannot ask for \"" + name + "\"");
  return unknownPrinter(name);
}

// "Tray 1" for "tray-1": keywords read as words when the server has no text for them.
std::string keywordText(std::string_view keyword) {
  std::string s;
  bool start = true;
  for (char c : keyword) {
    if (c == '-' || c == '_') {
      s += ' ';
      start = true;
    } else {
      s += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      start = false;
    }
  }
  return s;
}

int tenths(int hundredths) { return static_cast<int>(std::lround(hundredths / 10.0)); }

// A size of its own as a PWG media name, "custom_tulka_184x260mm".
std::string customMediaName(PaperSize size) {
  auto mm = [](int t) { return std::to_string(t / 10) + (t % 10 ? "." + std::to_string(t % 10) : ""); };
  return "custom_tulka_" + mm(size.width) + "x" + mm(size.height) + "mm";
}

DriverInfo readDriver(http_t* http, cups_dest_t* dest, cups_dinfo_t* dinfo) {
  DriverInfo info;
  int nextPaper = DMPAPER_USER + 1;
  int count = cupsGetDestMediaCount(http, dest, dinfo, CUPS_MEDIA_FLAGS_DEFAULT);
  for (int i = 0; i < count; ++i) {
    cups_size_t size;
    if (!cupsGetDestMediaByIndex(http, dest, dinfo, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) continue;
    std::string media = size.media;
    if (std::any_of(info.papers.begin(), info.papers.end(), [&](const DriverPaper& p) { return p.media == media; }))
      continue;
    DriverPaper p;
    p.media = media;
    // The name's own size is exact; the server's is rounded to points.
    pwg_media_t* pwg = pwgMediaForPWG(size.media);
    p.size = pwg ? PaperSize{tenths(pwg->width), tenths(pwg->length)} : PaperSize{tenths(size.width), tenths(size.length)};
    p.marginLeft = size.left;
    p.marginTop = size.top;
    p.marginRight = size.right;
    p.marginBottom = size.bottom;
    int code = paperCodeOfMedia(media);
    bool taken = std::any_of(info.papers.begin(), info.papers.end(), [&](const DriverPaper& q) { return q.code == code; });
    if (!code || taken) code = nextPaper++;
    p.code = static_cast<uint16_t>(code);
    if (const PaperCodeInfo* known = findPaperCode(paperCodeOfMedia(media)))
      p.name = known->name;
    else if (pwg && pwg->ppd)
      p.name = pwg->ppd;
    else
      p.name = media;
    info.papers.push_back(std::move(p));
  }

  // Sizes of its own, as "custom_min_..." and "custom_max_..." among its
  // media; a queue without them (a PPD without custom page sizes) takes none.
  info.customMax = {0, 0};
  if (ipp_attribute_t* media = cupsFindDestSupported(http, dest, dinfo, "media")) {
    for (int i = 0; i < ippGetCount(media); ++i) {
      const char* keyword = ippGetString(media, i, nullptr);
      pwg_media_t* size = keyword ? pwgMediaForPWG(keyword) : nullptr;
      if (!size) continue;
      PaperSize tenthsOf{tenths(size->width), tenths(size->length)};
      if (std::strncmp(keyword, "custom_min_", 11) == 0) info.customMin = tenthsOf;
      if (std::strncmp(keyword, "custom_max_", 11) == 0) info.customMax = tenthsOf;
    }
  }

  if (ipp_attribute_t* sources = cupsFindDestSupported(http, dest, dinfo, "media-source")) {
    int nextBin = DMBIN_USER + 1;
    for (int i = 0; i < ippGetCount(sources); ++i) {
      const char* keyword = ippGetString(sources, i, nullptr);
      if (!keyword) continue;
      DriverBin b;
      b.source = keyword;
      int code = binCodeOfSource(keyword);
      bool taken = std::any_of(info.bins.begin(), info.bins.end(), [&](const DriverBin& x) { return x.code == code; });
      if (!code || taken) code = nextBin++;
      b.code = static_cast<uint16_t>(code);
      const char* text = cupsLocalizeDestValue(http, dest, dinfo, "media-source", keyword);
      b.name = text && std::strcmp(text, keyword) != 0 ? text : keywordText(keyword);
      info.bins.push_back(std::move(b));
    }
  }

  DeviceMode& d = info.defaults;
  d.deviceName = dest->name;
  d.fields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_YRESOLUTION |
             DM_COLOR | DM_DUPLEX;
  // The default paper: "media-default", else the default media size.
  std::string defaultMedia;
  if (ipp_attribute_t* m = cupsFindDestDefault(http, dest, dinfo, "media"))
    if (const char* v = ippGetString(m, 0, nullptr)) defaultMedia = v;
  cups_size_t def;
  if (defaultMedia.empty() && cupsGetDestMediaDefault(http, dest, dinfo, CUPS_MEDIA_FLAGS_DEFAULT, &def))
    defaultMedia = def.media;
  d.paperSize = DMPAPER_A4;
  const DriverPaper* defaultPaper = nullptr;
  for (const DriverPaper& p : info.papers)
    if (p.media == defaultMedia) defaultPaper = &p;
  if (!defaultPaper && !info.papers.empty() &&
      !std::any_of(info.papers.begin(), info.papers.end(), [](const DriverPaper& p) { return p.code == DMPAPER_A4; }))
    defaultPaper = &info.papers.front();
  if (defaultPaper) {
    d.paperSize = defaultPaper->code;
    info.marginLeft = defaultPaper->marginLeft;
    info.marginTop = defaultPaper->marginTop;
    info.marginRight = defaultPaper->marginRight;
    info.marginBottom = defaultPaper->marginBottom;
  }

  // The default source: "media-source-default", else the source of "media-col-default",
  // else automatic selection when the printer has it, else its first source.
  std::string defaultSource;
  if (ipp_attribute_t* src = cupsFindDestDefault(http, dest, dinfo, "media-source")) {
    if (const char* v = ippGetString(src, 0, nullptr)) defaultSource = v;
  } else if (ipp_attribute_t* col = cupsFindDestDefault(http, dest, dinfo, "media-col")) {
    if (ipp_t* c = ippGetCollection(col, 0))
      if (ipp_attribute_t* colSource = ippFindAttribute(c, "media-source", IPP_TAG_ZERO))
        if (const char* v = ippGetString(colSource, 0, nullptr)) defaultSource = v;
  }
  d.defaultSource = DMBIN_AUTO;
  bool found = false;
  for (const DriverBin& b : info.bins)
    if (!found && b.source == defaultSource) {
      d.defaultSource = b.code;
      found = true;
    }
  if (!found && !info.bins.empty() &&
      !std::any_of(info.bins.begin(), info.bins.end(), [](const DriverBin& b) { return b.code == DMBIN_AUTO; }))
    d.defaultSource = info.bins.front().code;

  int xres = 300, yres = 300;
  if (ipp_attribute_t* r = cupsFindDestDefault(http, dest, dinfo, "printer-resolution")) {
    ipp_res_t units;
    int x = ippGetResolution(r, 0, &yres, &units);
    xres = x;
    if (units == IPP_RES_PER_CM) {
      xres = static_cast<int>(std::lround(xres * 2.54));
      yres = static_cast<int>(std::lround(yres * 2.54));
    }
    if (xres <= 0 || yres <= 0) xres = yres = 300;
  }
  d.printQuality = xres;
  d.yResolution = yres;

  if (ipp_attribute_t* o = cupsFindDestDefault(http, dest, dinfo, "orientation-requested"))
    if (ippGetValueTag(o) == IPP_TAG_ENUM && ippGetInteger(o, 0) == IPP_ORIENT_LANDSCAPE)
      d.orientation = DMORIENT_LANDSCAPE;
  if (ipp_attribute_t* c = cupsFindDestDefault(http, dest, dinfo, "print-color-mode")) {
    const char* v = ippGetString(c, 0, nullptr);
    d.color = v && std::strcmp(v, "monochrome") == 0 ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
  }
  if (ipp_attribute_t* s = cupsFindDestDefault(http, dest, dinfo, "sides")) {
    const char* v = ippGetString(s, 0, nullptr);
    if (v && std::strcmp(v, "two-sided-long-edge") == 0) d.duplex = DMDUP_VERTICAL;
    if (v && std::strcmp(v, "two-sided-short-edge") == 0) d.duplex = DMDUP_HORIZONTAL;
  }
  return info;
}

// A job of a CUPS destination: the PDF document with the settings as options.
class CupsJob : public JobTarget {
 public:
  CupsJob(std::string printer, DriverInfo driver) : printer_(std::move(printer)), driver_(std::move(driver)) {}

  std::string spoolFolder() override {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

  Status submit(const std::string& pdfFile, int, const DocInfo& doc, const DeviceMode& mode) override {
    Connection c(waits::kPrintJob);
    Dest dest(c, printer_);
    if (!dest.dest) return destFailure(c, printer_);
    DestInfo info(c.get(), dest.dest);
    if (!info.info) return c.failure("cannot ask \"" + printer_ + "\" what it supports");

    cups_option_t* options = nullptr;
    int n = 0;
    PaperChoice paper = choosePaper(driver_, mode);
    std::string media = paper.paper && !paper.paper->isForm && !paper.paper->media.empty()
                            ? paper.paper->media
                            : customMediaName(paper.size);
    n = cupsAddOption("media", media.c_str(), n, &options);
    n = cupsAddIntegerOption("orientation-requested", mode.landscape() ? IPP_ORIENT_LANDSCAPE : IPP_ORIENT_PORTRAIT,
                             n, &options);
    if (mode.fields & DM_COPIES) n = cupsAddIntegerOption("copies", std::max(1, mode.copies), n, &options);
    if (mode.fields & DM_DUPLEX) {
      const char* sides = mode.duplex == DMDUP_VERTICAL     ? "two-sided-long-edge"
                          : mode.duplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                            : "one-sided";
      n = cupsAddOption("sides", sides, n, &options);
    }
    if (const DriverBin* bin = chooseBin(driver_, mode)) n = cupsAddOption("media-source", bin->source.c_str(), n, &options);
    if (mode.fields & DM_COLOR)
      n = cupsAddOption("print-color-mode", mode.color == DMCOLOR_MONOCHROME ? "monochrome" : "color", n, &options);

    std::string title = doc.name.empty() ? "Tulka" : doc.name;
    Status result = send(c, dest.dest, info.info, title, n, options, pdfFile);
    cupsFreeOptions(n, options);
    return result;
  }

 private:
  Status send(const Connection& c, cups_dest_t* dest, cups_dinfo_t* info, const std::string& title, int n, cups_option_t* options,
              const std::string& pdfFile) {
    std::ifstream in(pdfFile, std::ios::binary);
    if (!in) return Status::error("cannot read the spool file " + pdfFile);
    int job = 0;
    if (cupsCreateDestJob(c.get(), dest, info, &job, title.c_str(), n, options) > IPP_STATUS_OK_CONFLICTING)
      return c.failure("\"" + printer_ + "\" refused the job");
    if (cupsStartDestDocument(c.get(), dest, info, job, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE) {
      Status s = c.failure("cannot send the document to \"" + printer_ + "\"");
      cupsCancelDestJob(c.get(), dest, job);
      return s;
    }
    char buffer[65536];
    bool written = true;
    while (written && in) {
      in.read(buffer, sizeof buffer);
      std::streamsize got = in.gcount();
      if (got > 0)
        written = cupsWriteRequestData(c.get(), buffer, static_cast<size_t>(got)) == HTTP_STATUS_CONTINUE;
    }
    ipp_status_t finished = cupsFinishDestDocument(c.get(), dest, info);
    if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
      Status s = c.failure("the document did not reach \"" + printer_ + "\"");
      cupsCancelDestJob(c.get(), dest, job);
      return s;
    }
    return {};
  }

  std::string printer_;
  DriverInfo driver_;
};

ipp_t* printerRequest(ipp_op_t op, const std::string& uri) {
  ipp_t* req = ippNewRequest(op);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return req;
}

std::string localPrinterUri(cups_dest_t* dest) {
  const char* uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  if (uri) return uri;
  char buf[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, buf, sizeof buf, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   dest->name);
  return buf;
}

int jobsIn(ipp_t* response) {
  int jobs = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
    if (ippGetName(a) && std::strcmp(ippGetName(a), "job-id") == 0) ++jobs;
  return jobs;
}

ipp_t* getJobsRequest(const std::string& uri) {
  ipp_t* req = printerRequest(IPP_OP_GET_JOBS, uri);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  return req;
}

// Asks the host a printer sits on for its jobs: the test that it can be reached.
Result<int> jobsOnHost(const std::string& address) {
  Uri u;
  if (!splitUri(address, u) || u.host.empty()) return 0;
  bool tls = u.scheme == "ipps" || u.scheme == "https";
  Connection c(u.host, u.port, tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, waits::kPrintQuery);
  if (c.timedOut()) return c.failure("the printer's host");
  if (!c.get())
    return Status::error(u.host + ":" + std::to_string(u.port) + " cannot be reached: " + cupsLastErrorString(),
                         WinError{RPC_S_SERVER_UNAVAILABLE});
  if (u.scheme == "socket" || u.scheme == "lpd") return 0;
  ipp_t* response = cupsDoRequest(c.get(), getJobsRequest(address), u.resource.empty() ? "/" : u.resource.c_str());
  if (c.timedOut()) {
    ippDelete(response);
    return c.failure("the printer's host");
  }
  ipp_status_t status = cupsLastError();
  bool broken = httpError(c.get()) != 0 || httpGetStatus(c.get()) == HTTP_STATUS_ERROR;
  std::string message = cupsLastErrorString();
  int jobs = jobsIn(response);
  ippDelete(response);
  if (status <= IPP_STATUS_OK_CONFLICTING) return jobs;
  if (status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
      status == IPP_STATUS_ERROR_NOT_AUTHORIZED)
    return Status::error(u.host + " refuses the request: " + message, WinError{ERROR_ACCESS_DENIED});
  if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || (status == IPP_STATUS_ERROR_INTERNAL && broken))
    return Status::error(u.host + " does not answer: " + message, WinError{RPC_S_SERVER_UNAVAILABLE});
  return Status::error(u.host + ": " + message, status);
}

class CupsPrinter : public PrinterHandle {
 public:
  CupsPrinter(CupsSpooler& spooler, std::string name) : spooler_(spooler), name_(std::move(name)), forms_(name_) {}

  const std::string& name() const override { return name_; }

  Result<PrinterRecord> getPrinter() override {
    Connection c(waits::kPrintQuery);
    Dest dest(c, name_);
    if (!dest.dest) return destFailure(c, name_);
    ipp_t* req = printerRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, localPrinterUri(dest.dest));
    static const char* const wanted[] = {"printer-name",     "printer-state",          "printer-state-reasons",
                                         "queued-job-count", "device-uri",             "printer-make-and-model",
                                         "printer-info",     "printer-location"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(wanted), nullptr, wanted);
    ipp_t* resp = cupsDoRequest(c.get(), req, "/");
    if (!resp || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
      ippDelete(resp);
      return c.failure("cannot read the state of \"" + name_ + "\"");
    }
    PrinterRecord r;
    r.printerName = name_;
    auto text = [&](const char* attr) {
      ipp_attribute_t* a = ippFindAttribute(resp, attr, IPP_TAG_ZERO);
      const char* v = a ? ippGetString(a, 0, nullptr) : nullptr;
      return std::string(v ? v : "");
    };
    r.portName = text("device-uri");
    r.driverName = text("printer-make-and-model");
    r.comment = text("printer-info");
    r.location = text("printer-location");
    std::string address = networkAddress(dest.dest);
    r.attributes = address.empty() ? PRINTER_ATTRIBUTE_LOCAL : PRINTER_ATTRIBUTE_NETWORK;
    if (dest.dest->is_default) r.attributes |= PRINTER_ATTRIBUTE_DEFAULT;
    int state = IPP_PSTATE_IDLE;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
    std::vector<std::string> reasons;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(a); ++i)
        if (const char* v = ippGetString(a, i, nullptr)) reasons.emplace_back(v);
    r.status = statusWordOf(state, reasons);
    if (ipp_attribute_t* a = ippFindAttribute(resp, "queued-job-count", IPP_TAG_INTEGER))
      r.jobs = static_cast<uint32_t>(std::max(0, ippGetInteger(a, 0)));
    ippDelete(resp);
    return r;
  }

  Result<int> enumJobs() override {
    Connection c(waits::kPrintQuery);
    Dest dest(c, name_);
    if (!dest.dest) return destFailure(c, name_);
    std::string address = networkAddress(dest.dest);
    if (!address.empty()) return jobsOnHost(address);
    ipp_t* resp = cupsDoRequest(c.get(), getJobsRequest(localPrinterUri(dest.dest)), "/");
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
      ippDelete(resp);
      return c.failure("cannot list the jobs of \"" + name_ + "\"");
    }
    int jobs = jobsIn(resp);
    ippDelete(resp);
    return jobs;
  }

  Result<FormInfo> getForm(const std::string& name) override { return forms_.get(name); }
  // The form is kept either way, so the paper stays chosen; a queue that
  // cannot take its size says so, since CUPS would print on the default.
  Status setForm(const FormInfo& form) override { return takes(form, forms_.set(form)); }
  Status addForm(const FormInfo& form) override { return takes(form, forms_.add(form)); }

  Result<DeviceMode> deviceMode() override {
    auto info = spooler_.driverInfo(name_);
    if (!info) return info.status();
    return info->defaults;
  }

  Result<DriverInfo> driverInfo() override { return spooler_.driverInfo(name_); }

 private:
  Status takes(const FormInfo& form, Status stored) {
    if (!stored) return stored;
    auto info = spooler_.driverInfo(name_);
    const PaperSize size{form.width / 100, form.height / 100};
    if (!info || info->takesCustomSize(size)) return stored;
    // A listed paper of that size is no size of its own.
    for (const DriverPaper& p : info->papers)
      if (!p.isForm && std::abs(p.size.width - size.width) <= 1 && std::abs(p.size.height - size.height) <= 1)
        return stored;
    return customSizeRefused(name_, *info, size);
  }

  CupsSpooler& spooler_;
  std::string name_;
  FormStore forms_;
};

}  // namespace

int paperCodeOfMedia(std::string_view pwgName) {
  for (const MediaCode& m : kMediaCodes)
    if (pwgName == m.pwg) return m.code;
  return 0;
}

int binCodeOfSource(std::string_view keyword) {
  for (const SourceCode& s : kSourceCodes)
    if (keyword == s.keyword) return s.code;
  return 0;
}

uint32_t statusWordOf(int state, const std::vector<std::string>& reasons) {
  uint32_t word = 0;
  if (state == IPP_PSTATE_STOPPED) word |= PRINTER_STATUS_PAUSED;
  if (state == IPP_PSTATE_PROCESSING) word |= PRINTER_STATUS_PRINTING;
  for (const std::string& r : reasons) {
    std::string_view plain = withoutSeverity(r);
    for (const ReasonBit& rb : kReasonBits)
      if (plain == rb.reason) word |= rb.bit;
  }
  return word;
}

Result<std::vector<PrinterEntry>> CupsSpooler::enumPrinters() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drivers_.clear();
  }
  Connection c(waits::kPrintQuery);
  DestList all(c);
  if (Status s = all.status(); !s) return s;
  std::vector<PrinterEntry> list;
  for (cups_dest_t& dest : all.dests()) {
    cups_dest_t* d = &dest;
    if (d->instance) continue;  // instances are the user's presets, not printers
    PrinterEntry e;
    e.name = d->name;
    std::string address = networkAddress(d);
    Uri u;
    if (!address.empty() && splitUri(address, u)) e.server = u.host;
    e.attributes = address.empty() ? PRINTER_ATTRIBUTE_LOCAL : PRINTER_ATTRIBUTE_NETWORK;
    if (d->is_default) e.attributes |= PRINTER_ATTRIBUTE_DEFAULT;
    list.push_back(std::move(e));
  }
  return list;
}

Result<std::string> CupsSpooler::defaultPrinter() {
  Connection c(waits::kPrintQuery);
  DestList all(c);
  if (Status s = all.status(); !s) return s;
  std::string name;
  for (const cups_dest_t& d : all.dests())
    if (d.is_default && !d.instance) name = d.name;
  // The default is remembered for each server: when its queue is removed, the
  // server has no default any more, and the user's "default printer" would
  // silently become another one (the PDF printer).
  const std::string key = std::string(kPrintSettingsKey) + "\\CupsDefaults";
  const std::string server = cupsServer();
  std::optional<std::string> remembered = registry::readString(registry::Hive::CurrentUser, key, server);
  if (!name.empty()) {
    if (remembered != name) (void)registry::writeValue(registry::Hive::CurrentUser, key, server, name);
    return name;
  }
  if (c.nobodyThere()) return name;  // no server: the embedded default serves
  std::string wanted;
  for (const char* variable : {"LPDEST", "PRINTER"})
    if (const char* v = std::getenv(variable); v && *v && wanted.empty()) wanted = v;
  if (wanted.empty() && remembered) wanted = *remembered;
  if (!wanted.empty() && !all.find(wanted))
    return Status::error("the default printer \"" + wanted + "\" does not exist any more", WinError{ERROR_INVALID_PRINTER_NAME});
  return name;
}

Result<DriverInfo> CupsSpooler::driverInfo(const std::string& device) {
  DriverInfo info;
  bool cached = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drivers_.find(device);
    if (it != drivers_.end()) {
      info = it->second;
      cached = true;
    }
  }
  if (!cached) {
    Connection c(waits::kPrintQuery);
    Dest dest(c, device);
    if (!dest.dest) return destFailure(c, device);
    DestInfo dinfo(c.get(), dest.dest);
    if (!dinfo.info) return c.failure("cannot ask \"" + device + "\" what it supports");
    info = readDriver(c.get(), dest.dest, dinfo.info);
    std::lock_guard<std::mutex> lock(mutex_);
    drivers_[device] = info;
  }
  listForms(info, FormStore(device).list());
  return info;
}

Result<DeviceCapabilities> CupsSpooler::deviceCapabilities(const std::string& device) {
  auto info = driverInfo(device);
  if (!info) return info.status();
  return capabilitiesOf(*info);
}

Result<std::unique_ptr<PrinterHandle>> CupsSpooler::openPrinter(const std::string& name) {
  Connection c(waits::kPrintQuery);
  Dest dest(c, name);
  if (!dest.dest) return destFailure(c, name);
  return std::unique_ptr<PrinterHandle>(std::make_unique<CupsPrinter>(*this, name));
}

Result<std::unique_ptr<DeviceContext>> CupsSpooler::createContext(const std::string& device, const DeviceMode* mode,
                                                                  bool print) {
  auto info = driverInfo(device);
  if (!info) return info.status();
  DeviceMode settings = mode ? *mode : info->defaults;
  DriverInfo driver = *info;
  std::shared_ptr<JobTarget> target;
  if (print) target = std::make_shared<CupsJob>(device, driver);
  return makeCairoContext([driver](const DeviceMode& m) { return pageFormatOf(driver, m); }, settings, target);
}

Result<std::unique_ptr<DeviceContext>> CupsSpooler::createDC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, true);
}

Result<std::unique_ptr<DeviceContext>> CupsSpooler::createIC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, false);
}

}  // namespace tulka::print
