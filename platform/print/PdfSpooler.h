// The built-in PDF printer: a printer like any other whose jobs become PDF
// files in a folder of the user's, one file a job, never overwriting another.
// It needs no print server, so printing works everywhere.
#pragma once

#include <functional>
#include <string>

#include "platform/print/Driver.h"
#include "platform/print/Spooler.h"

namespace tulka::print {

inline constexpr const char* kPdfPrinterName = "Tulka PDF";

class PdfSpooler : public Spooler {
 public:
  // Jobs land in `folder` (created when missing); empty means defaultFolder().
  // The spool files that killed prints left there are removed.
  explicit PdfSpooler(std::string folder = {});
  // The user's documents folder and "Tulka" in it.
  static std::string defaultFolder();
  const std::string& folder() const { return folder_; }

  Result<std::vector<PrinterEntry>> enumPrinters() override;
  Result<std::string> defaultPrinter() override;
  Result<DeviceCapabilities> deviceCapabilities(const std::string& device) override;
  Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string& name) override;
  Result<std::unique_ptr<DeviceContext>> createDC(const std::string& device, const DeviceMode* mode) override;
  Result<std::unique_ptr<DeviceContext>> createIC(const std::string& device, const DeviceMode* mode) override;

  // The Windows paper table with the printer's forms, the one bin "缺省",
  // A4 portrait at 600 dpi.
  DriverInfo driverInfo() const;

 private:
  Result<std::unique_ptr<DeviceContext>> createContext(const std::string& device, const DeviceMode* mode, bool print);
  std::string folder_;
};

// Calls `f` with the file of each job of this process on the PDF printer
// once the file is in place: what a caller printed (tulka print says and
// moves exactly these, whatever else lands in the folder meanwhile). One
// observer at a time; an empty `f` removes it.
void onPdfWritten(std::function<void(const std::string& file)> f);

// The name of a job's file without ".pdf": "<title>-<stamp>" ("Tulka" for an
// empty title). What cannot be part of one file name ("/", control characters,
// a leading ".") becomes "_". A job whose name is taken gets "-2", "-3", ...
std::string pdfJobBaseName(const std::string& title, const std::string& stamp);

}  // namespace tulka::print
