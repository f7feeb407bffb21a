#include "platform/print/Spooler.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/print/CupsSpooler.h"
#include "platform/print/Driver.h"
#include "platform/print/FixtureSpooler.h"
#include "platform/print/PdfSpooler.h"
#include "platform/registry/Registry.h"

namespace tulka::print {

namespace {

// Several spoolers as one: the printers of each in turn, each call handed to
// the spooler whose printer it names. A name a former one lists already is
// left out of the later ones.
class CombinedSpooler : public Spooler {
 public:
  explicit CombinedSpooler(std::vector<std::unique_ptr<Spooler>> parts) : parts_(std::move(parts)) {}

  Result<std::vector<PrinterEntry>> enumPrinters() override {
    std::vector<PrinterEntry> all;
    std::map<std::string, Spooler*> owners;
    for (auto& part : parts_) {
      auto list = part->enumPrinters();
      if (!list) return list.status();
      for (PrinterEntry& e : *list)
        if (owners.emplace(e.name, part.get()).second) all.push_back(std::move(e));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    owners_ = std::move(owners);
    return all;
  }

  // The first spooler with a default names it: the PDF printer is the default
  // only when the spoolers before it have none.
  Result<std::string> defaultPrinter() override {
    for (auto& part : parts_) {
      auto name = part->defaultPrinter();
      if (!name) return name;
      if (!name->empty()) return name;
    }
    return std::string();
  }

  Result<DeviceCapabilities> deviceCapabilities(const std::string& device) override {
    Spooler* s = owner(device);
    if (!s) return unknownPrinter(device);
    return s->deviceCapabilities(device);
  }
  Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string& name) override {
    Spooler* s = owner(name);
    if (!s) return unknownPrinter(name);
    return s->openPrinter(name);
  }
  Result<std::unique_ptr<DeviceContext>> createDC(const std::string& device, const DeviceMode* mode) override {
    Spooler* s = owner(device);
    if (!s) return unknownPrinter(device);
    return s->createDC(device, mode);
  }
  Result<std::unique_ptr<DeviceContext>> createIC(const std::string& device, const DeviceMode* mode) override {
    Spooler* s = owner(device);
    if (!s) return unknownPrinter(device);
    return s->createIC(device, mode);
  }

 private:
  Spooler* owner(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = owners_.find(name);
      if (it != owners_.end()) return it->second;
    }
    // A printer added since the last enumeration.
    for (auto& part : parts_) {
      auto list = part->enumPrinters();
      if (!list) continue;
      for (const PrinterEntry& e : *list)
        if (e.name == name) {
          std::lock_guard<std::mutex> lock(mutex_);
          owners_.emplace(name, part.get());
          return part.get();
        }
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<Spooler>> parts_;
  std::mutex mutex_;  // the printer model calls in from any thread
  std::map<std::string, Spooler*> owners_;
};

// What is left when the chosen spooler cannot be made: no printers, and the
// reason on every call.
class BrokenSpooler : public Spooler {
 public:
  explicit BrokenSpooler(Status why) : why_(std::move(why)) {}
  Result<std::vector<PrinterEntry>> enumPrinters() override { return why_; }
  Result<std::string> defaultPrinter() override { return why_; }
  Result<DeviceCapabilities> deviceCapabilities(const std::string&) override { return why_; }
  Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string&) override { return why_; }
  Result<std::unique_ptr<DeviceContext>> createDC(const std::string&, const DeviceMode*) override { return why_; }
  Result<std::unique_ptr<DeviceContext>> createIC(const std::string&, const DeviceMode*) override { return why_; }

 private:
  Status why_;
};

// The spooler in force, asked for by the printer model on any thread.
std::mutex& spoolerMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Spooler>& current() {
  static std::unique_ptr<Spooler> s;
  return s;
}

}  // namespace

SpoolerSettings spoolerSettings() {
  using registry::Hive;
  SpoolerSettings s;
  if (auto v = registry::readValue(Hive::CurrentUser, kPrintSettingsKey, "PdfPrinter"))
    if (std::holds_alternative<uint32_t>(*v)) s.pdfPrinter = std::get<uint32_t>(*v) != 0;
  if (auto v = registry::readString(Hive::CurrentUser, kPrintSettingsKey, "PdfFolder")) {
    s.pdfFolder = *v;
    s.pdfFolderFrom = std::string(registry::hiveName(Hive::CurrentUser)) + "\\" + kPrintSettingsKey + " PdfFolder";
  }
  if (auto v = registry::readString(Hive::CurrentUser, kPrintSettingsKey, "SpoolerFixture")) s.fixtureFile = *v;
  if (const char* e = std::getenv("TULKA_PDF_PRINTER"); e && *e) s.pdfPrinter = std::string(e) != "0";
  if (const char* e = std::getenv("TULKA_PDF_DIR"); e && *e) s.pdfFolder = e, s.pdfFolderFrom = "TULKA_PDF_DIR";
  if (const char* e = std::getenv("TULKA_SPOOLER_FIXTURE"); e && *e) s.fixtureFile = e;
  return s;
}

Result<std::unique_ptr<Spooler>> makeSpooler(const SpoolerSettings& settings) {
  std::vector<std::unique_ptr<Spooler>> parts;
  if (!settings.fixtureFile.empty()) {
    auto fixture = FixtureSpooler::fromFile(settings.fixtureFile);
    if (!fixture) return fixture.status();
    parts.push_back(std::move(*fixture));
  } else {
    parts.push_back(std::make_unique<CupsSpooler>());
  }
  if (settings.pdfPrinter) parts.push_back(std::make_unique<PdfSpooler>(settings.pdfFolder));
  return std::unique_ptr<Spooler>(std::make_unique<CombinedSpooler>(std::move(parts)));
}

Spooler& spooler() {
  std::lock_guard<std::mutex> lock(spoolerMutex());
  if (!current()) {
    auto made = makeSpooler(spoolerSettings());
    if (made)
      current() = std::move(*made);
    else
      current() = std::make_unique<BrokenSpooler>(made.status());
  }
  return *current();
}

void setSpooler(std::unique_ptr<Spooler> s) {
  std::lock_guard<std::mutex> lock(spoolerMutex());
  current() = std::move(s);
}

}  // namespace tulka::print
