#include "platform/print/FixtureSpooler.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text/CodePage.h"

namespace tulka::print {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

Status bad(const std::string& what) { return Status::error("printer fixture: " + what, WinError{ERROR_INVALID_PARAMETER}); }

// A number, or a text holding one ("0x81" included).
bool numberOf(element e, int64_t& out) {
  int64_t i;
  if (!e.get_int64().get(i)) {
    out = i;
    return true;
  }
  uint64_t u;
  if (!e.get_uint64().get(u)) {
    out = static_cast<int64_t>(u);
    return true;
  }
  std::string_view s;
  if (!e.get_string().get(s)) {
    std::string t(s);
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (!t.empty() && end && *end == 0) {
      out = v;
      return true;
    }
  }
  return false;
}

int intField(object o, const char* key, int fallback) {
  element e;
  int64_t v;
  if (!o[key].get(e) && numberOf(e, v)) return static_cast<int>(v);
  return fallback;
}

std::string textField(object o, const char* key) {
  std::string_view s;
  if (!o[key].get_string().get(s)) return std::string(s);
  return {};
}

bool boolField(object o, const char* key) {
  bool b = false;
  if (!o[key].get_bool().get(b)) return b;
  return false;
}

Status intList(object o, const char* key, std::vector<int64_t>& out) {
  array a;
  if (o[key].get_array().get(a)) return {};
  for (element e : a) {
    int64_t v;
    if (!numberOf(e, v)) return bad(std::string("\"") + key + "\" holds something that is no number");
    out.push_back(v);
  }
  return {};
}

Status failures(object o, std::map<std::string, int>& out) {
  object f;
  if (o["fail"].get_object().get(f)) return {};
  for (auto field : f) {
    int64_t v;
    if (!numberOf(field.value, v)) return bad("a failure needs an error number");
    out[std::string(field.key)] = static_cast<int>(v);
  }
  return {};
}

Status readPrinter(object o, FixtureSpooler::Printer& p) {
  p.entry.name = textField(o, "name");
  if (p.entry.name.empty()) return bad("a printer without a name");
  bool network = boolField(o, "network");
  p.entry.attributes = network ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
  p.entry.server = textField(o, "server");

  array a;
  if (!o["paperNames"].get_array().get(a))
    for (element e : a) {
      std::string_view s;
      if (e.get_string().get(s)) return bad("a paper name is no text");
      p.caps.paperNames.emplace_back(s);
    }
  if (!o["binNames"].get_array().get(a))
    for (element e : a) {
      std::string_view s;
      if (e.get_string().get(s)) return bad("a bin name is no text");
      p.caps.binNames.emplace_back(s);
    }
  std::vector<int64_t> codes, bins;
  if (Status s = intList(o, "paperCodes", codes); !s) return s;
  if (Status s = intList(o, "binCodes", bins); !s) return s;
  for (int64_t c : codes) p.caps.paperCodes.push_back(static_cast<uint16_t>(c));
  for (int64_t c : bins) p.caps.binCodes.push_back(static_cast<uint16_t>(c));
  if (!o["paperSizes"].get_array().get(a))
    for (element e : a) {
      array pair;
      int64_t w, h;
      if (e.get_array().get(pair) || pair.size() != 2 || !numberOf(pair.at(0).value(), w) ||
          !numberOf(pair.at(1).value(), h))
        return bad("a paper size is no pair of numbers");
      p.caps.paperSizes.push_back({static_cast<int32_t>(w), static_cast<int32_t>(h)});
    }

  p.record.printerName = p.entry.name;
  p.record.serverName = p.entry.server;
  p.record.status = static_cast<uint32_t>(intField(o, "status", 0));
  p.record.jobs = static_cast<uint32_t>(std::max(0, intField(o, "jobs", 0)));
  p.record.portName = textField(o, "port");
  p.record.driverName = textField(o, "driver");
  p.record.comment = textField(o, "comment");
  p.record.attributes = p.entry.attributes;

  DeviceMode& d = p.defaults;
  d.deviceName = p.entry.name;
  d.fields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_YRESOLUTION |
             DM_COLOR | DM_DUPLEX;
  d.paperSize = p.caps.paperCodes.empty() ? DMPAPER_A4 : p.caps.paperCodes.front();
  d.defaultSource = p.caps.binCodes.empty() ? DMBIN_AUTO : p.caps.binCodes.front();
  std::vector<int64_t> res, margins;
  if (Status s = intList(o, "resolution", res); !s) return s;
  d.printQuality = res.size() > 0 ? static_cast<int>(res[0]) : 300;
  d.yResolution = res.size() > 1 ? static_cast<int>(res[1]) : d.printQuality;
  if (Status s = intList(o, "margins", margins); !s) return s;
  if (margins.size() == 4) {
    p.marginLeft = static_cast<int>(margins[0]);
    p.marginTop = static_cast<int>(margins[1]);
    p.marginRight = static_cast<int>(margins[2]);
    p.marginBottom = static_cast<int>(margins[3]);
  }
  object defaults;
  if (!o["defaults"].get_object().get(defaults)) {
    d.paperSize = intField(defaults, "paper", d.paperSize);
    d.orientation = intField(defaults, "orientation", d.orientation);
    d.defaultSource = intField(defaults, "source", d.defaultSource);
    d.copies = intField(defaults, "copies", d.copies);
  }
  if (!o["forms"].get_array().get(a))
    for (element e : a) {
      object f;
      if (e.get_object().get(f)) return bad("a form is no object");
      FormInfo form;
      form.name = textField(f, "name");
      std::vector<int64_t> size, area;
      if (Status s = intList(f, "size", size); !s) return s;
      if (Status s = intList(f, "area", area); !s) return s;
      if (form.name.empty() || size.size() != 2) return bad("a form needs a name and a size");
      form.width = static_cast<int32_t>(size[0]);
      form.height = static_cast<int32_t>(size[1]);
      if (area.size() == 4) {
        form.left = static_cast<int32_t>(area[0]);
        form.top = static_cast<int32_t>(area[1]);
        form.right = static_cast<int32_t>(area[2]);
        form.bottom = static_cast<int32_t>(area[3]);
      } else {
        form.right = form.width;
        form.bottom = form.height;
      }
      p.forms.push_back(form);
    }
  return failures(o, p.failures);
}

}  // namespace

// A document of a fixture printer ends in memory.
class FixtureJob : public JobTarget {
 public:
  FixtureJob(FixtureSpooler& spooler, std::string printer) : spooler_(spooler), printer_(std::move(printer)) {}
  std::string spoolFolder() override {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }
  Status submit(const std::string& pdfFile, int pages, const DocInfo& doc, const DeviceMode& mode) override {
    std::ifstream in(pdfFile, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    spooler_.jobs_.push_back({printer_, doc.name, pages, mode, bytes.str()});
    return {};
  }

 private:
  FixtureSpooler& spooler_;
  std::string printer_;
};

class FixturePrinter : public PrinterHandle {
 public:
  FixturePrinter(FixtureSpooler& spooler, std::string name) : spooler_(spooler), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }

  Result<PrinterRecord> getPrinter() override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("GetPrinter", p->failures); !s) return s;
    return p->record;
  }

  Result<int> enumJobs() override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("EnumJobs", p->failures); !s) return s;
    return static_cast<int>(p->record.jobs);
  }

  Result<FormInfo> getForm(const std::string& name) override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("GetForm", p->failures); !s) return s;
    if (FormInfo* f = form(*p, name)) return *f;
    return Status::error("the form \"" + name + "\" does not exist", WinError{ERROR_INVALID_FORM_NAME});
  }

  Status setForm(const FormInfo& value) override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("SetForm", p->failures); !s) return s;
    FormInfo* f = form(*p, value.name);
    if (!f) return Status::error("the form \"" + value.name + "\" does not exist", WinError{ERROR_INVALID_FORM_NAME});
    *f = value;
    return {};
  }

  Status addForm(const FormInfo& value) override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("AddForm", p->failures); !s) return s;
    if (form(*p, value.name)) return Status::error("the form \"" + value.name + "\" exists already", WinError{ERROR_FILE_EXISTS});
    p->forms.push_back(value);
    return {};
  }

  Result<DeviceMode> deviceMode() override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("DocumentProperties", p->failures); !s) return s;
    return p->defaults;
  }

  Result<DriverInfo> driverInfo() override {
    std::lock_guard<std::mutex> lock(spooler_.mutex_);
    FixtureSpooler::Printer* p = spooler_.find(name_);
    if (!p) return unknownPrinter(name_);
    if (Status s = spooler_.call("DocumentProperties", p->failures); !s) return s;
    return spooler_.driverOf(*p);
  }

 private:
  static FormInfo* form(FixtureSpooler::Printer& p, const std::string& name) {
    for (FormInfo& f : p.forms)
      if (text::equalsIgnoreCase(f.name, name)) return &f;
    return nullptr;
  }
  FixtureSpooler& spooler_;
  std::string name_;
};

Result<std::unique_ptr<FixtureSpooler>> FixtureSpooler::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return bad("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return fromText(s.str());
}

Result<std::unique_ptr<FixtureSpooler>> FixtureSpooler::fromText(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::padded_string text(json);
  element root;
  if (auto err = parser.parse(text).get(root)) return bad(std::string("not JSON: ") + simdjson::error_message(err));
  object top;
  if (root.get_object().get(top)) return bad("the document is no object");
  std::unique_ptr<FixtureSpooler> s(new FixtureSpooler());
  s->default_ = textField(top, "default");
  if (Status st = failures(top, s->failures_); !st) return st;
  array printers;
  if (!top["printers"].get_array().get(printers))
    for (element e : printers) {
      object o;
      if (e.get_object().get(o)) return bad("a printer is no object");
      Printer p;
      if (Status st = readPrinter(o, p); !st) return st;
      s->printers_.push_back(std::move(p));
    }
  return s;
}

FixtureSpooler::Printer* FixtureSpooler::find(const std::string& name) {
  for (Printer& p : printers_)
    if (p.entry.name == name) return &p;
  return nullptr;
}

Status FixtureSpooler::call(const std::string& operation, const std::map<std::string, int>& failures) {
  ++calls_[operation];
  auto f = failures.find(operation);
  if (f == failures.end()) return {};
  return Status::error(operation + " fails as the fixture says", WinError{f->second});
}

int FixtureSpooler::calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<FixtureSpooler::Job> FixtureSpooler::jobs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_;
}

// The papers and bins that are whole (a code with its name and size), for
// printing; the capabilities report the lists as they are.
DriverInfo FixtureSpooler::driverOf(const Printer& p) const {
  DriverInfo info;
  size_t n = std::min({p.caps.paperNames.size(), p.caps.paperCodes.size(), p.caps.paperSizes.size()});
  for (size_t i = 0; i < n; ++i) {
    DriverPaper d;
    d.code = p.caps.paperCodes[i];
    d.name = p.caps.paperNames[i];
    d.size = p.caps.paperSizes[i];
    d.marginLeft = p.marginLeft;
    d.marginTop = p.marginTop;
    d.marginRight = p.marginRight;
    d.marginBottom = p.marginBottom;
    info.papers.push_back(std::move(d));
  }
  size_t b = std::min(p.caps.binNames.size(), p.caps.binCodes.size());
  for (size_t i = 0; i < b; ++i) info.bins.push_back({p.caps.binCodes[i], p.caps.binNames[i], p.caps.binNames[i]});
  info.defaults = p.defaults;
  info.marginLeft = p.marginLeft;
  info.marginTop = p.marginTop;
  info.marginRight = p.marginRight;
  info.marginBottom = p.marginBottom;
  listForms(info, p.forms);
  return info;
}

Result<std::vector<PrinterEntry>> FixtureSpooler::enumPrinters() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Status s = call("EnumPrinters", failures_); !s) return s;
  std::vector<PrinterEntry> list;
  for (const Printer& p : printers_) list.push_back(p.entry);
  return list;
}

Result<std::string> FixtureSpooler::defaultPrinter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Status s = call("DefaultPrinter", failures_); !s) return s;
  return default_;
}

Result<DeviceCapabilities> FixtureSpooler::deviceCapabilities(const std::string& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  Printer* p = find(device);
  if (!p) return unknownPrinter(device);
  if (Status s = call("DeviceCapabilities", p->failures); !s) return s;
  DeviceCapabilities caps = p->caps;
  int next = firstFormCode(caps.paperCodes);
  for (const FormInfo& f : p->forms) {
    if (next > 0xFFFF) break;
    caps.paperNames.push_back(f.name);
    caps.paperCodes.push_back(static_cast<uint16_t>(next++));
    caps.paperSizes.push_back({f.width / 100, f.height / 100});
  }
  return caps;
}

Result<std::unique_ptr<PrinterHandle>> FixtureSpooler::openPrinter(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Printer* p = find(name);
  if (!p) return unknownPrinter(name);
  if (Status s = call("OpenPrinter", p->failures); !s) return s;
  return std::unique_ptr<PrinterHandle>(std::make_unique<FixturePrinter>(*this, name));
}

Result<std::unique_ptr<DeviceContext>> FixtureSpooler::createContext(const std::string& device,
                                                                     const DeviceMode* mode, bool print) {
  DriverInfo driver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Printer* p = find(device);
    if (!p) return unknownPrinter(device);
    if (Status s = call(print ? "CreateDC" : "CreateIC", p->failures); !s) return s;
    driver = driverOf(*p);
  }
  DeviceMode settings = mode ? *mode : driver.defaults;
  std::shared_ptr<JobTarget> target;
  if (print) target = std::make_shared<FixtureJob>(*this, device);
  return makeCairoContext([driver](const DeviceMode& m) { return pageFormatOf(driver, m); }, settings, target);
}

Result<std::unique_ptr<DeviceContext>> FixtureSpooler::createDC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, true);
}

Result<std::unique_ptr<DeviceContext>> FixtureSpooler::createIC(const std::string& device, const DeviceMode* mode) {
  return createContext(device, mode, false);
}

}  // namespace tulka::print
