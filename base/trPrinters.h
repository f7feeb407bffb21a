// The printer model of the printing service: the process-wide printer list
// (TtrPrinterList) with one information record per entry (TtrPrinterInfo:
// papers and bins as the driver reports them, cleaned up), and the one current
// printer (TtrPrinter) with its handle, device mode, context, document and
// page state and paper settings.
//
// Entry 0 of the list is "默认打印机" and stands for the default printer;
// entry 1 is "虚拟打印机", whose papers are the built-in table and which has
// no context; entries 2 and up are the spooler's printers. Paper sizes are in
// tenths of a millimetre, form sizes in thousandths, metrics in device pixels.
//
// Locks: every service object of the process shares the model, on whatever
// thread it was made, so the printer, the list and each record carry a
// re-entrant lock, taken in the order printer, list, record; a record's
// operations call nothing else. What the model calls below it (the spooler,
// the registry, the text metrics) locks for the same reason.
// References handed out stay valid until ReleasePrinters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/tkClasses.h"
#include "platform/print/Spooler.h"

struct TPaperInfo {
  int32_t Code;
  const char* Name;
  int32_t Width;
  int32_t Height;
};

// The built-in paper table: the 67 Windows paper codes with their names and
// sizes, the last one 256 "自定义".
const std::vector<TPaperInfo>& PaperInfos();
// The seven papers of the system's own (codes 800 to 806) that every printer lists.
extern const TPaperInfo OwnPaperInfos[7];

extern const char* const CustomPaperName;   // "自定义纸张"
extern const char* const DefaultBinName;    // "缺省"
extern const char* const DefaultPrinterName;  // "默认打印机"
extern const char* const VirtualPrinterName;  // "虚拟打印机"
constexpr int32_t DefaultBinCode = 65535;

class TtrPrinterInfo : public TObject {
 public:
  std::string Driver;  // always empty
  std::string Device;
  std::string Port;
  bool IsVirtual = false;
  bool CanCreateContext = true;
  bool ListsRead = false;
  int32_t FirstOwnPaper = 0;
  std::vector<std::string> PaperNames;
  std::vector<int32_t> PaperCodes;
  std::vector<int32_t> PaperWidths;
  std::vector<int32_t> PaperHeights;
  std::vector<std::string> BinNames;
  std::vector<int32_t> BinCodes;
  // Sheets of its own the driver takes (portrait, tenths of a millimetre),
  // from CustomMin to CustomMax; CustomMax 0 x 0 when it takes none (as the
  // virtual printer and a driver that cannot be asked).
  tulka::print::PaperSize CustomMin{0, 0}, CustomMax{0, 0};
  std::recursive_mutex Lock;

  // Fills the six lists from the built-in table or from the driver and cleans
  // them up; nothing when they are read already.
  void ReadLists(bool useBuiltinTable);
  int32_t PaperCount();
  // The position of `code`; the last position when the code is absent.
  int32_t PaperIndexOf(int32_t code);
  // Entries at a position; a position outside the list raises a list-index error.
  int32_t PaperCode(int32_t position);
  int32_t PaperWidth(int32_t position);
  int32_t PaperHeight(int32_t position);
  void SetPaperWidth(int32_t position, int32_t value);
  void SetPaperHeight(int32_t position, int32_t value);
  // The last paper code (the custom paper); 256 when there are no papers.
  int32_t CustomPaperCode();

 private:
  void CleanUpPapers();
  void CleanUpBins();
};

class TtrPrinterList : public TObject {
 public:
  struct Entry {
    std::string Name;
    std::unique_ptr<TtrPrinterInfo> Info;
  };
  std::vector<Entry> Printers;
  int32_t DefaultIndex = 1;
  // Why the default printer cannot be printed on when the spooler's default
  // is gone: a document for the default printer is refused with it.
  std::string DefaultGone;
  std::recursive_mutex Lock;

  // Enumerates the spooler's printers behind the two pseudo entries.
  void Build();
  // Sets DefaultIndex to the entry of the spooler's default printer.
  void FindDefault();

  int32_t Count();
  std::vector<std::string> Names();
  // Index 0 means the default printer. Reads the record's lists on first use.
  // An index outside the list raises a list-index error.
  TtrPrinterInfo& GetInfo(int32_t index);
  bool NoPrinterInstalled();
};

class TtrCustomPrinter;

// The drawing surface whose handle is the printer's context.
class TtrPrinterCanvas : public TObject {
 public:
  explicit TtrPrinterCanvas(TtrCustomPrinter& printer) : Printer(printer) {}
  TtrCustomPrinter& Printer;
  // The context, created on demand; none for a printer without one.
  tulka::print::DeviceContext* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void SetHandle(tulka::print::DeviceContext* context) { handle_ = context; }

 private:
  tulka::print::DeviceContext* handle_ = nullptr;
};

class TtrCustomPrinter : public TObject {
 public:
  TtrCustomPrinter() = default;
  TtrCustomPrinter(const TtrCustomPrinter&) = delete;
  TtrCustomPrinter& operator=(const TtrCustomPrinter&) = delete;
  ~TtrCustomPrinter() override;

  int32_t PrinterIndex = 0;
  TtrPrinterInfo* Info = nullptr;
  std::unique_ptr<tulka::print::PrinterHandle> PrinterHandle;
  tulka::Status OpenFailure;  // why GetPrinterHandle last found no handle
  std::unique_ptr<tulka::print::DeviceMode> DevMode;
  int32_t DefaultSource = 0;  // the driver's default source, kept when the device mode is read
  std::unique_ptr<tulka::print::DeviceContext> Context;
  bool Printing = false;
  bool PageOpen = false;
  int32_t PageNumber = 0;
  bool DevModePending = false;
  int32_t DpiX = 0, DpiY = 0;
  int32_t PhysicalOffsetX = 0, PhysicalOffsetY = 0;
  // The paper in effect (TtrPrinter gives the starting values).
  int32_t PaperCode = 0;
  uint8_t Landscape = 0;
  int32_t Bin = 0;
  int32_t Copies = 0;
  std::recursive_mutex Lock;

  void SetPrinterIndex(int32_t index);
  TtrPrinterInfo& CurrentInfo();
  std::string DeviceName();
  tulka::print::PrinterHandle* GetPrinterHandle();
  tulka::print::DeviceMode* GetDevMode();
  // An independent copy of the device mode, or none.
  std::unique_ptr<tulka::print::DeviceMode> CopyDevMode();
  void SetDevMode(const tulka::print::DeviceMode* mode);
  tulka::print::DeviceContext* GetContext();
  void BeginDoc();
  void EndDoc();
  void BeginPage();
  void EndPage();
  // Creates or updates a spooler form; sizes and area in thousandths of a millimetre.
  void EnsureForm(const std::string& name, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                  int32_t bottom);
  TtrPrinterCanvas& Canvas();
  void ReadDevModeSettings();
  // The paper of the next document; width and height as the page is seen.
  void SetPaper(int32_t code, int32_t width, int32_t height, int32_t bin, bool landscape);
  // The printer's settings dialog; true when its settings became the device mode.
  bool ShowProperties();
  // Whether the printer cannot print now: none installed, not ready, or not reachable.
  bool HasError();

 private:
  void DeleteContext();
  void RecordMetrics();
  void ApplyPaper(tulka::print::DeviceMode* mode, int32_t width, int32_t height);
  // Raises the error text of a failed spooler call.
  [[noreturn]] void RaiseCallFailed(const char* method, const tulka::Status& status);
  std::unique_ptr<TtrPrinterCanvas> canvas_;
};

class TtrPrinter : public TtrCustomPrinter {
 public:
  TtrPrinter() {
    PaperCode = 9;  // A4
    Copies = 1;
  }
};

// The process's printer list, built (enumeration, then the default) on first use.
TtrPrinterList& PrinterList();
// The process's current printer, created on first use at index 0 with the
// default printer's settings.
TtrPrinter& Printer();
// Discards the list, then the printer; both are made again on next use.
void ReleasePrinters();
