// Printers described by a JSON file, for tests of what drivers and spoolers do
// that no real queue does on demand: lists of different lengths, sizes of 0,
// status words, job counts, calls that fail. The file:
//
//   {
//     "fail": {"EnumPrinters": 1722, "DefaultPrinter": 5},     (optional)
//     "default": "Printer A",                                  (optional)
//     "printers": [{
//       "name": "Printer A",
//       "network": true,                          the printer sits on another host
//       "paperNames": ["A4", ...], "paperCodes": [9, ...],
//       "paperSizes": [[2100, 2970], ...],        tenths of a millimetre
//       "binNames": ["Tray 1"], "binCodes": [257],
//       "status": 129, "jobs": 3,                 (a status may be "0x81")
//       "port": "usb://x", "driver": "Model", "comment": "At the desk",
//       "resolution": [600, 600], "margins": [423, 423, 423, 423],
//       "defaults": {"paper": 9, "orientation": 1, "source": 257, "copies": 1},
//       "forms": [{"name": "Receipt", "size": [80000, 200000]}],  thousandths
//       "fail": {"EnumJobs": 1722, "CreateIC": 6}  operation -> error number
//     }]
//   }
//
// Operations that "fail" names: EnumPrinters, DefaultPrinter (top level);
// DeviceCapabilities, OpenPrinter, GetPrinter, EnumJobs, GetForm, SetForm,
// AddForm, DocumentProperties, CreateDC, CreateIC (per printer).
// Forms live in memory; documents are kept as jobs().
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/Driver.h"
#include "platform/print/Spooler.h"

namespace tulka::print {

class FixtureSpooler : public Spooler {
 public:
  static Result<std::unique_ptr<FixtureSpooler>> fromFile(const std::string& path);
  static Result<std::unique_ptr<FixtureSpooler>> fromText(std::string_view json);

  Result<std::vector<PrinterEntry>> enumPrinters() override;
  Result<std::string> defaultPrinter() override;
  Result<DeviceCapabilities> deviceCapabilities(const std::string& device) override;
  Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string& name) override;
  Result<std::unique_ptr<DeviceContext>> createDC(const std::string& device, const DeviceMode* mode) override;
  Result<std::unique_ptr<DeviceContext>> createIC(const std::string& device, const DeviceMode* mode) override;

  struct Job {
    std::string printer;
    std::string title;
    int pages = 0;
    DeviceMode mode;
    std::string pdf;  // the document's bytes
  };
  std::vector<Job> jobs() const;
  // How often each operation was called, by the names "fail" uses.
  int calls(const std::string& operation) const;

  struct Printer {
    PrinterEntry entry;
    DeviceCapabilities caps;
    PrinterRecord record;
    DeviceMode defaults;
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    std::vector<FormInfo> forms;
    std::map<std::string, int> failures;
  };

 private:
  friend class FixturePrinter;
  friend class FixtureJob;
  FixtureSpooler() = default;
  Printer* find(const std::string& name);
  // Counts the call and returns its scripted failure, if any.
  Status call(const std::string& operation, const std::map<std::string, int>& failures);
  DriverInfo driverOf(const Printer& p) const;
  Result<std::unique_ptr<DeviceContext>> createContext(const std::string& device, const DeviceMode* mode, bool print);

  mutable std::mutex mutex_;  // the printer model calls in from any thread
  std::vector<Printer> printers_;
  std::string default_;
  std::map<std::string, int> failures_;
  std::map<std::string, int> calls_;
  std::vector<Job> jobs_;
};

}  // namespace tulka::print
