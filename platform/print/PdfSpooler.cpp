#include "platform/print/PdfSpooler.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <functional>
#include <utility>

#include "platform/print/PaperTable.h"

namespace tulka::print {

namespace {

Status makeFolders(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      return Status::fromErrno(errno, "cannot create the folder " + partial);
    pos = slash + 1;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Status::error("the PDF folder " + path + " is not a folder");
  return {};
}

std::string stampNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

Status copyExclusive(const std::string& from, const std::string& to) {
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return Status::fromErrno(errno, to);
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) {
    int err = errno;
    close(out);
    unlink(to.c_str());
    return Status::fromErrno(err, from);
  }
  char buf[65536];
  ssize_t n;
  Status result;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      result = Status::fromErrno(errno ? errno : EIO, "cannot write " + to);
      break;
    }
  }
  if (n < 0) result = Status::fromErrno(errno, "cannot read " + from);
  close(in);
  if (close(out) != 0 && result) result = Status::fromErrno(errno, "cannot write " + to);
  if (!result) unlink(to.c_str());
  return result;
}

// Jobs end on the thread of the service object that printed them.
std::mutex& observerLock() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& observer() {
  static std::function<void(const std::string&)> f;
  return f;
}

// Gives the finished document its name, never replacing a file that exists.
Result<std::string> placeJob(const std::string& pdfFile, const std::string& folder, const std::string& base) {
  for (int n = 1; n < 10000; ++n) {
    std::string name = folder + base + (n == 1 ? "" : "-" + std::to_string(n)) + ".pdf";
    if (link(pdfFile.c_str(), name.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    // File systems without hard links: an exclusive create does the same.
    Status s = copyExclusive(pdfFile, name);
    if (s) return name;
    if (s.code() != EEXIST) return s;
  }
  return Status::error("too many jobs named " + base + " in " + folder);
}

class PdfJob : public JobTarget {
 public:
  explicit PdfJob(std::string folder) : folder_(std::move(folder)) {}
  std::string spoolFolder() override {
    (void)makeFolders(folder_);  // a folder that cannot be made fails the spool file, with the reason
    return folder_;
  }
  Status submit(const std::string& pdfFile, int, const DocInfo& doc, const DeviceMode&) override {
    if (Status s = makeFolders(folder_); !s) return s;
    std::string folder = folder_.back() == '/' ? folder_ : folder_ + "/";
    Result<std::string> placed = placeJob(pdfFile, folder, pdfJobBaseName(doc.name, stampNow()));
    if (!placed) return placed.status();
    std::lock_guard<std::mutex> hold(observerLock());
    if (observer()) observer()(*placed);
    return {};
  }

 private:
  std::string folder_;
};

class PdfPrinter : public PrinterHandle {
 public:
  explicit PdfPrinter(PdfSpooler& spooler) : spooler_(spooler), forms_(kPdfPrinterName) {}
  const std::string& name() const override { return name_; }
  Result<PrinterRecord> getPrinter() override {
    PrinterRecord r;
    r.printerName = name_;
    r.portName = spooler_.folder();
    r.driverName = kPdfPrinterName;
    r.comment = "把打印作业存为PDF文件";
    r.attributes = PRINTER_ATTRIBUTE_LOCAL;
    return r;
  }
  Result<int> enumJobs() override { return 0; }  // a job is a file as soon as it ends
  Result<FormInfo> getForm(const std::string& name) override { return forms_.get(name); }
  Status setForm(const FormInfo& form) override { return forms_.set(form); }
  Status addForm(const FormInfo& form) override { return forms_.add(form); }
  Result<DeviceMode> deviceMode() override { return spooler_.driverInfo().defaults; }
  Result<DriverInfo> driverInfo() override { return spooler_.driverInfo(); }

 private:
  PdfSpooler& spooler_;
  std::string name_ = kPdfPrinterName;
  FormStore forms_;
};


}  // namespace

std::string pdfJobBaseName(const std::string& title, const std::string& stamp) {
  std::string clean;
  for (unsigned char c : title.empty() ? std::string("Tulka") : title)
    clean += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : static_cast<char>(c);
  if (clean.size() > 120) {  // file names hold 255 bytes; keep room for the stamp
    size_t n = 120;
    while (n > 0 && (static_cast<unsigned char>(clean[n]) & 0xC0) == 0x80) --n;
    clean.resize(n);
  }
  if (clean.front() == '.') clean.front() = '_';
  return clean + "-" + stamp;
}

void onPdfWritten(std::function<void(const std::string& file)> f) {
  std::lock_guard<std::mutex> hold(observerLock());
  observer() = std::move(f);
}

PdfSpooler::PdfSpooler(std::string folder) : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {
  removeAbandonedSpoolFiles(folder_);
}

std::string PdfSpooler::defaultFolder() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::string base = docs ? docs : std::string(g_get_home_dir()) + "/Documents";
  return base + "/Tulka";
}

DriverInfo PdfSpooler::driverInfo() const {
  DriverInfo info;
  for (const PaperCodeInfo& p : paperCodeTable()) {
    DriverPaper d;
    d.code = static_cast<uint16_t>(p.code);
    d.name = p.name;
    d.size = {p.width, p.height};
    info.papers.push_back(std::move(d));
  }
  info.bins.push_back({DMBIN_AUTO, "缺省", "auto"});
  DeviceMode& m = info.defaults;
  m.deviceName = kPdfPrinterName;
  m.fields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_YRESOLUTION |
             DM_COLOR | DM_DUPLEX;
  m.paperSize = DMPAPER_A4;
  m.defaultSource = DMBIN_AUTO;
  m.printQuality = m.yResolution = 600;
  listForms(info, FormStore(kPdfPrinterName).list());
  return info;
}

Result<std::vector<PrinterEntry>> PdfSpooler::enumPrinters() {
  return std::vector<PrinterEntry>{{kPdfPrinterName, "", PRINTER_ATTRIBUTE_LOCAL}};
}

Result<std::string> PdfSpooler::defaultPrinter() { return std::string(kPdfPrinterName); }

Result<DeviceCapabilities> PdfSpooler::deviceCapabilities(const std::string& device) {
  if (device != kPdfPrinterName) return unknownPrinter(device);
  return capabilitiesOf(driverInfo());
}

Result<std::unique_ptr<PrinterHandle>> PdfSpooler::openPrinter(const std::string& name) {
  if (name != kPdfPrinterName) return unknownPrinter(name);
  return std::unique_ptr<PrinterHandle>(std::make_unique<PdfPrinter>(*this));
}

Result<std::unique_ptr<DeviceContext>> PdfSpooler::createContext(const std::string& device, const DeviceMode* mode,
                                                                 bool print) {
  if (device != kPdfPrinterName) return unknownPrinter(device);
  DriverInfo driver = driverInfo();
  DeviceMode settings = mode ? *mode : driver.defaults;
  std::shared_ptr<JobTarget> target;
  if (print) target = std::make_shared<PdfJob>(folder_);
  return makeCairoContext([driver](const DeviceMode& m) { return pageFormatOf(driver, m); }, settings, target);
}

Result<std::unique_ptr<DeviceContext>> PdfSpooler::createDC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, true);
}

Result<std::unique_ptr<DeviceContext>> PdfSpooler::createIC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, false);
}

}  // namespace tulka::print
