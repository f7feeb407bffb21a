// The print spooler: which printers there are, what papers and paper sources
// each offers, its state and jobs, its forms, its settings (device modes), and
// the contexts that measure for it and print on it.
//
// Three spoolers stand behind this interface: CupsSpooler (the destinations of
// the CUPS server), PdfSpooler (the built-in PDF printer, which needs nothing
// but the file system) and FixtureSpooler (printers described by a JSON file,
// for tests of drivers that behave oddly). spooler() is the process's one,
// chosen from the settings below.
//
// Failures come back as Status values whose code() is the Windows error number
// callers of a spooler tell apart (the constants below, Status::Domain::Windows).
#pragma once

#include <climits>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/print/DeviceContext.h"
#include "platform/print/DeviceMode.h"

namespace tulka::print {

// Error numbers carried by Status::code().
inline constexpr int ERROR_ACCESS_DENIED = 5;
inline constexpr int ERROR_INVALID_HANDLE = 6;
inline constexpr int ERROR_GEN_FAILURE = 31;
inline constexpr int ERROR_NOT_SUPPORTED = 50;
inline constexpr int ERROR_FILE_EXISTS = 80;
inline constexpr int ERROR_INVALID_PARAMETER = 87;
inline constexpr int RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr int ERROR_INVALID_PRINTER_NAME = 1801;
inline constexpr int ERROR_INVALID_FORM_NAME = 1902;

// Bits of the status word of a printer.
inline constexpr uint32_t PRINTER_STATUS_PAUSED = 0x1;
inline constexpr uint32_t PRINTER_STATUS_ERROR = 0x2;
inline constexpr uint32_t PRINTER_STATUS_PENDING_DELETION = 0x4;
inline constexpr uint32_t PRINTER_STATUS_PAPER_JAM = 0x8;
inline constexpr uint32_t PRINTER_STATUS_PAPER_OUT = 0x10;
inline constexpr uint32_t PRINTER_STATUS_MANUAL_FEED = 0x20;
inline constexpr uint32_t PRINTER_STATUS_PAPER_PROBLEM = 0x40;
inline constexpr uint32_t PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr uint32_t PRINTER_STATUS_IO_ACTIVE = 0x100;
inline constexpr uint32_t PRINTER_STATUS_BUSY = 0x200;
inline constexpr uint32_t PRINTER_STATUS_PRINTING = 0x400;
inline constexpr uint32_t PRINTER_STATUS_OUTPUT_BIN_FULL = 0x800;
inline constexpr uint32_t PRINTER_STATUS_NOT_AVAILABLE = 0x1000;
inline constexpr uint32_t PRINTER_STATUS_WAITING = 0x2000;
inline constexpr uint32_t PRINTER_STATUS_PROCESSING = 0x4000;
inline constexpr uint32_t PRINTER_STATUS_INITIALIZING = 0x8000;
inline constexpr uint32_t PRINTER_STATUS_WARMING_UP = 0x10000;
inline constexpr uint32_t PRINTER_STATUS_TONER_LOW = 0x20000;
inline constexpr uint32_t PRINTER_STATUS_NO_TONER = 0x40000;
inline constexpr uint32_t PRINTER_STATUS_PAGE_PUNT = 0x80000;
inline constexpr uint32_t PRINTER_STATUS_USER_INTERVENTION = 0x100000;
inline constexpr uint32_t PRINTER_STATUS_OUT_OF_MEMORY = 0x200000;
inline constexpr uint32_t PRINTER_STATUS_DOOR_OPEN = 0x400000;

// Bits of a printer's attributes.
inline constexpr uint32_t PRINTER_ATTRIBUTE_DEFAULT = 0x4;
inline constexpr uint32_t PRINTER_ATTRIBUTE_NETWORK = 0x10;  // the printer sits on another host
inline constexpr uint32_t PRINTER_ATTRIBUTE_LOCAL = 0x40;

// A printer as the enumeration lists it.
struct PrinterEntry {
  std::string name;
  std::string server;  // the host of a printer on another host, else empty
  uint32_t attributes = 0;
};

struct PaperSize {
  int32_t width = 0;  // tenths of a millimetre, portrait
  int32_t height = 0;
  bool operator==(const PaperSize&) const = default;
};

// Whether a sheet of `size` lies within `min` to `max`, either way up (a
// landscape sheet is the portrait one turned).
inline bool sheetWithin(PaperSize size, PaperSize min, PaperSize max) {
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  return (within(size.width, min.width, max.width) && within(size.height, min.height, max.height)) ||
         (within(size.height, min.width, max.width) && within(size.width, min.height, max.height));
}

// What a printer's driver reports about its papers and paper sources
// (DeviceCapabilities). The lists are read independently; a driver may report
// them with different lengths, and the caller sorts that out.
struct DeviceCapabilities {
  std::vector<std::string> paperNames;
  std::vector<uint16_t> paperCodes;
  std::vector<PaperSize> paperSizes;
  std::vector<std::string> binNames;
  std::vector<uint16_t> binCodes;
  // Sheets of its own it takes, portrait, tenths of a millimetre, from
  // minExtent to maxExtent (DC_MINEXTENT and DC_MAXEXTENT); maxExtent 0 x 0
  // when it takes none, the largest values when any size will do.
  PaperSize minExtent{0, 0}, maxExtent{INT_MAX, INT_MAX};
};

// The state of a printer (level-2 printer information).
struct PrinterRecord {
  std::string printerName;
  std::string serverName;
  std::string portName;
  std::string driverName;
  std::string comment;
  std::string location;
  uint32_t attributes = 0;
  uint32_t status = 0;  // PRINTER_STATUS_* bits
  uint32_t jobs = 0;    // jobs waiting or printing
};

// A form: a named paper size the spooler keeps for a printer. Sizes and the
// imageable area are in thousandths of a millimetre.
struct FormInfo {
  uint32_t flags = 0;
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // imageable area
  bool operator==(const FormInfo&) const = default;
};

struct DriverInfo;  // platform/print/Driver.h

// An open printer.
class PrinterHandle {
 public:
  virtual ~PrinterHandle() = default;
  virtual const std::string& name() const = 0;

  // The printer's state as it is now.
  virtual Result<PrinterRecord> getPrinter() = 0;
  // Lists the printer's jobs and returns how many there are. For a printer on
  // another host the request goes to that host: RPC_S_SERVER_UNAVAILABLE says
  // it cannot be reached, ERROR_ACCESS_DENIED that it refuses us.
  virtual Result<int> enumJobs() = 0;

  // Forms of this printer. getForm fails with ERROR_INVALID_FORM_NAME for a
  // name it does not know; addForm with ERROR_FILE_EXISTS for one it knows.
  virtual Result<FormInfo> getForm(const std::string& name) = 0;
  virtual Status setForm(const FormInfo& form) = 0;
  virtual Status addForm(const FormInfo& form) = 0;

  // The driver's settings for a new document (DocumentProperties).
  virtual Result<DeviceMode> deviceMode() = 0;
  // The driver's papers, bins and defaults (DocumentProperties): what its
  // settings dialog offers (base/PrinterSettingsDialog.h).
  virtual Result<DriverInfo> driverInfo() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // The printers, in the spooler's order. An empty list is no failure; a
  // failure means the spooler could not be asked at all.
  virtual Result<std::vector<PrinterEntry>> enumPrinters() = 0;
  // The default printer's name; empty when there is none. A default that is
  // gone (its queue removed) fails with ERROR_INVALID_PRINTER_NAME, naming it:
  // the jobs meant for it must not go elsewhere.
  virtual Result<std::string> defaultPrinter() = 0;
  virtual Result<DeviceCapabilities> deviceCapabilities(const std::string& device) = 0;
  virtual Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string& name) = 0;
  // A device context for printing with `mode` (CreateDC), or an information
  // context for measuring (CreateIC). A null mode means the driver's defaults.
  virtual Result<std::unique_ptr<DeviceContext>> createDC(const std::string& device, const DeviceMode* mode) = 0;
  virtual Result<std::unique_ptr<DeviceContext>> createIC(const std::string& device, const DeviceMode* mode) = 0;
};

// The settings that choose the process's spooler. Each is read from the
// registry (HKEY_CURRENT_USER "Software\Wendo\Tulka\Print": PdfPrinter as a DWORD,
// PdfFolder and SpoolerFixture as strings), and the environment overrides it
// for one run (TULKA_PDF_PRINTER=0, TULKA_PDF_DIR, TULKA_SPOOLER_FIXTURE=FILE).
struct SpoolerSettings {
  bool pdfPrinter = true;    // list the built-in PDF printer
  std::string pdfFolder;     // where its jobs land; empty: Documents/Tulka
  std::string fixtureFile;   // printers of a fixture instead of CUPS
  std::string pdfFolderFrom = {};  // the setting pdfFolder comes from; empty for none
};
inline constexpr const char* kPrintSettingsKey = "Software\\Wendo\\Tulka\\Print";
SpoolerSettings spoolerSettings();

// The spooler of `settings`: the fixture's printers or the CUPS destinations,
// followed by the PDF printer unless it is switched off. Fails when the
// fixture file cannot be read.
Result<std::unique_ptr<Spooler>> makeSpooler(const SpoolerSettings& settings);

// The process's spooler, made from spoolerSettings() on first use. A fixture
// that cannot be read leaves a spooler without printers whose enumeration
// fails with the reason.
Spooler& spooler();
// Replaces the process's spooler (tests, embedded use); null chooses again.
void setSpooler(std::unique_ptr<Spooler> s);

}  // namespace tulka::print
