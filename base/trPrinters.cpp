#include "base/trPrinters.h"

#include <algorithm>
#include <cstdlib>

#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "base/PrinterSettingsDialog.h"
#include "lib/trProgressor.h"
#include "platform/print/PangoTextMetrics.h"
#include "platform/print/PaperTable.h"
#include "platform/text/CodePage.h"

namespace print = tulka::print;

const char* const CustomPaperName = "自定义纸张";
const char* const DefaultBinName = "缺省";
const char* const DefaultPrinterName = "默认打印机";
const char* const VirtualPrinterName = "虚拟打印机";

const TPaperInfo OwnPaperInfos[7] = {
    {800, "16开(18.4 x 26 厘米)", 1840, 2600},
    {801, "32开(13 x 18.4 厘米)", 1300, 1840},
    {802, "大32开(14 x 20.3 厘米)", 1400, 2030},
    {803, "宽行连续纸", 3778, 2794},
    {804, "窄行连续纸", 2159, 2794},
    {805, "天章80系列", 2400, 2794},
    {806, "933/2400", 2400, 933},
};

const std::vector<TPaperInfo>& PaperInfos() {
  static const std::vector<TPaperInfo> table = [] {
    std::vector<TPaperInfo> t;
    for (const print::PaperCodeInfo& p : print::paperCodeTable()) t.push_back({p.code, p.name, p.width, p.height});
    return t;
  }();
  return table;
}

namespace {

// The text Windows gives for an operation on a printer that is not open.
const char* const InvalidHandleText = "句柄无效。";

[[noreturn]] void ListIndexError(int32_t index) { RaiseFmt("List index out of bounds (%d)", index); }

const TPaperInfo* BuiltinPaper(int32_t code) {
  for (const TPaperInfo& p : PaperInfos())
    if (p.Code == code) return &p;
  return nullptr;
}

// A driver's name field holds so many characters; longer names are cut there.
std::string FixedLengthName(const std::string& name, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (count++ == characters) return name.substr(0, i);
  }
  return name;
}

// The progress window over a slow step. A window that cannot be shown or
// changed does not stop the step; it closes when the step ends, however it ends.
class TProgressStep {
 public:
  explicit TProgressStep(const std::string& text) {
    try {
      auto progressor = std::make_unique<TtrProgressor>();
      progressor->Start(text);
      progressor_ = std::move(progressor);
    } catch (const std::exception&) {
      LogSwallowed("TProgressStep");  // the step goes on without its window
    }
  }
  template <class F>
  void SetText(F text) {
    if (!progressor_) return;
    try {
      progressor_->SetText(text());
    } catch (const std::exception&) {
      LogSwallowed("TProgressStep.SetText");
    }
  }

 private:
  std::unique_ptr<TtrProgressor> progressor_;
};

struct TBusyScope {
  TBusyScope() { BeginBusy(); }
  ~TBusyScope() { EndBusy(); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

template <class T>
void EraseAt(std::vector<T>& list, size_t position) {
  if (position < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
}

template <class T>
void MoveToEnd(std::vector<T>& list, size_t position) {
  if (position >= list.size()) return;
  T item = std::move(list[position]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  list.push_back(std::move(item));
}

template <class T>
void InsertAt(std::vector<T>& list, size_t position, T value) {
  position = std::min(position, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), std::move(value));
}

}  // namespace

// TtrPrinterInfo ------------------------------------------------------------

void TtrPrinterInfo::ReadLists(bool useBuiltinTable) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  if (ListsRead) return;
  PaperNames.clear();
  PaperCodes.clear();
  PaperWidths.clear();
  PaperHeights.clear();
  BinNames.clear();
  BinCodes.clear();
  CustomMin = CustomMax = {0, 0};
  if (useBuiltinTable) {
    for (const TPaperInfo& p : PaperInfos()) {
      PaperNames.emplace_back(p.Name);
      PaperCodes.push_back(p.Code);
      PaperWidths.push_back(p.Width);
      PaperHeights.push_back(p.Height);
    }
  } else if (auto caps = print::spooler().deviceCapabilities(Device)) {
    // A driver that cannot be asked leaves every list empty.
    for (const std::string& n : caps->paperNames) PaperNames.push_back(FixedLengthName(n, 64));
    for (uint16_t c : caps->paperCodes) PaperCodes.push_back(c);
    for (const print::PaperSize& s : caps->paperSizes) {
      PaperWidths.push_back(s.width);
      PaperHeights.push_back(s.height);
    }
    for (const std::string& n : caps->binNames) BinNames.push_back(FixedLengthName(n, 24));
    for (uint16_t c : caps->binCodes) BinCodes.push_back(c);
    CustomMin = caps->minExtent;
    CustomMax = caps->maxExtent;
  }
  CleanUpPapers();
  CleanUpBins();
  ListsRead = true;
}

void TtrPrinterInfo::CleanUpPapers() {
  // Names against codes.
  if (PaperNames.size() > PaperCodes.size()) PaperNames.resize(PaperCodes.size());
  if (PaperNames.size() < PaperCodes.size()) {
    PaperNames.clear();
    for (size_t i = 0; i < PaperCodes.size(); ++i) {
      int32_t code = PaperCodes[i];
      if (code == print::DMPAPER_USER)
        PaperNames.emplace_back(CustomPaperName);
      else if (const TPaperInfo* known = BuiltinPaper(code))
        PaperNames.emplace_back(known->Name);
      else if (i < PaperWidths.size() && i < PaperHeights.size())
        PaperNames.push_back(fmt::sprintf("%d x %d mm", PaperWidths[i] / 10, PaperHeights[i] / 10));
      else
        PaperNames.push_back(fmt::sprintf("Unknown: %d", code));
    }
  }

  // Sizes against codes, before anything is appended: a size belongs to the
  // code at its own position, so surplus sizes go and missing ones come from
  // the built-in table (0 x 0 for a code it does not know).
  PaperWidths.resize(std::min(PaperWidths.size(), PaperCodes.size()));
  PaperHeights.resize(std::min(PaperHeights.size(), PaperCodes.size()));
  for (size_t i = 0; i < PaperCodes.size(); ++i) {
    if (i < PaperWidths.size() && i < PaperHeights.size()) continue;
    const TPaperInfo* known = BuiltinPaper(PaperCodes[i]);
    int32_t w = known ? known->Width : 0, h = known ? known->Height : 0;
    if (i < PaperWidths.size())
      PaperWidths[i] = w;
    else
      PaperWidths.push_back(w);
    if (i < PaperHeights.size())
      PaperHeights[i] = h;
    else
      PaperHeights.push_back(h);
  }

  // The custom paper: code 256, else a name that says custom or user.
  auto custom = std::find(PaperCodes.begin(), PaperCodes.end(), print::DMPAPER_USER);
  size_t customAt = static_cast<size_t>(custom - PaperCodes.begin());
  if (custom == PaperCodes.end()) {
    customAt = PaperNames.size();
    for (size_t i = 0; i < PaperNames.size(); ++i) {
      std::string upper = tulka::text::asciiUpper(PaperNames[i]);
      if (upper.find("CUSTOM") != std::string::npos || upper.find("USER") != std::string::npos) {
        customAt = i;
        break;
      }
    }
  }
  if (customAt < PaperNames.size()) {
    PaperNames[customAt] = CustomPaperName;
  } else {
    PaperNames.emplace_back(CustomPaperName);
    PaperCodes.push_back(print::DMPAPER_USER);
    PaperWidths.push_back(0);
    PaperHeights.push_back(0);
  }

  // Papers without a size cannot be printed on; the custom paper gets its size later.
  for (size_t i = PaperCodes.size(); i-- > 0;) {
    if ((PaperWidths[i] == 0 || PaperHeights[i] == 0) && PaperNames[i] != CustomPaperName) {
      EraseAt(PaperNames, i);
      EraseAt(PaperCodes, i);
      EraseAt(PaperWidths, i);
      EraseAt(PaperHeights, i);
    }
  }

  auto named = std::find(PaperNames.begin(), PaperNames.end(), CustomPaperName);
  size_t at = static_cast<size_t>(named - PaperNames.begin());
  MoveToEnd(PaperNames, at);
  MoveToEnd(PaperCodes, at);
  MoveToEnd(PaperWidths, at);
  MoveToEnd(PaperHeights, at);

  FirstOwnPaper = static_cast<int32_t>(PaperCodes.size()) - 1;
  size_t before = PaperCodes.size() - 1;
  for (const TPaperInfo& p : OwnPaperInfos) {
    InsertAt(PaperNames, before, std::string(p.Name));
    InsertAt(PaperCodes, before, p.Code);
    InsertAt(PaperWidths, before, p.Width);
    InsertAt(PaperHeights, before, p.Height);
    ++before;
  }
}

void TtrPrinterInfo::CleanUpBins() {
  size_t n = std::min(BinNames.size(), BinCodes.size());
  BinNames.resize(n);
  BinCodes.resize(n);
  if (std::find(BinNames.begin(), BinNames.end(), DefaultBinName) == BinNames.end()) {
    BinNames.insert(BinNames.begin(), DefaultBinName);
    BinCodes.insert(BinCodes.begin(), DefaultBinCode);
  }
}

int32_t TtrPrinterInfo::PaperCount() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return static_cast<int32_t>(PaperCodes.size());
}

int32_t TtrPrinterInfo::PaperIndexOf(int32_t code) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  auto it = std::find(PaperCodes.begin(), PaperCodes.end(), code);
  if (it == PaperCodes.end()) return static_cast<int32_t>(PaperCodes.size()) - 1;
  return static_cast<int32_t>(it - PaperCodes.begin());
}

namespace {
template <class T>
T& At(std::vector<T>& list, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) >= list.size()) ListIndexError(position);
  return list[static_cast<size_t>(position)];
}
}  // namespace

int32_t TtrPrinterInfo::PaperCode(int32_t position) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return At(PaperCodes, position);
}

int32_t TtrPrinterInfo::PaperWidth(int32_t position) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return At(PaperWidths, position);
}

int32_t TtrPrinterInfo::PaperHeight(int32_t position) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return At(PaperHeights, position);
}

void TtrPrinterInfo::SetPaperWidth(int32_t position, int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  At(PaperWidths, position) = value;
}

void TtrPrinterInfo::SetPaperHeight(int32_t position, int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  At(PaperHeights, position) = value;
}

int32_t TtrPrinterInfo::CustomPaperCode() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return PaperCodes.empty() ? print::DMPAPER_USER : PaperCodes.back();
}

// TtrPrinterList ------------------------------------------------------------

void TtrPrinterList::Build() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  Printers.clear();
  auto list = print::spooler().enumPrinters();
  // A spooler that cannot be asked leaves the list empty, without even the two pseudo entries.
  if (!list) return;
  for (const print::PrinterEntry& e : *list) {
    auto info = std::make_unique<TtrPrinterInfo>();
    info->Device = e.name;
    Printers.push_back({e.name, std::move(info)});
  }
  auto virtualInfo = std::make_unique<TtrPrinterInfo>();
  virtualInfo->Device = VirtualPrinterName;
  virtualInfo->IsVirtual = true;
  Printers.insert(Printers.begin(), {VirtualPrinterName, std::move(virtualInfo)});
  auto defaultInfo = std::make_unique<TtrPrinterInfo>();
  defaultInfo->Device = DefaultPrinterName;
  Printers.insert(Printers.begin(), {DefaultPrinterName, std::move(defaultInfo)});
}

void TtrPrinterList::FindDefault() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  DefaultIndex = 1;
  DefaultGone.clear();
  // A list the spooler could not give has no default either: do not ask (and
  // wait) again.
  if (Printers.empty()) return;
  auto name = print::spooler().defaultPrinter();
  if (!name && name.status().code() == print::ERROR_INVALID_PRINTER_NAME) DefaultGone = name.status().message();
  if (!name || name->empty()) return;
  for (size_t i = 0; i < Printers.size(); ++i)
    if (Printers[i].Info->Device == *name) {
      DefaultIndex = static_cast<int32_t>(i);
      return;
    }
}

int32_t TtrPrinterList::Count() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return static_cast<int32_t>(Printers.size());
}

std::vector<std::string> TtrPrinterList::Names() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  std::vector<std::string> names;
  for (const Entry& e : Printers) names.push_back(e.Name);
  return names;
}

TtrPrinterInfo& TtrPrinterList::GetInfo(int32_t index) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  int32_t resolved = index == 0 ? DefaultIndex : index;
  if (resolved < 0 || resolved >= Count()) ListIndexError(resolved);
  TtrPrinterInfo& info = *Printers[static_cast<size_t>(resolved)].Info;
  if (!info.ListsRead) info.ReadLists(resolved == 1);
  return info;
}

bool TtrPrinterList::NoPrinterInstalled() { return Count() == 2; }

// TtrPrinterCanvas ----------------------------------------------------------

print::DeviceContext* TtrPrinterCanvas::Handle() {
  if (!handle_) handle_ = Printer.GetContext();
  return handle_;
}

// TtrCustomPrinter ----------------------------------------------------------

using Guard = std::lock_guard<std::recursive_mutex>;

TtrCustomPrinter::~TtrCustomPrinter() { DeleteContext(); }

void TtrCustomPrinter::RaiseCallFailed(const char* method, const tulka::Status& status) {
  RaiseFmt("“%s”打印机“%s”方法调用失败：%s", CurrentInfo().Device, method, status.message());
}

TtrPrinterInfo& TtrCustomPrinter::CurrentInfo() {
  Guard g(Lock);
  return PrinterList().GetInfo(PrinterIndex);
}

std::string TtrCustomPrinter::DeviceName() {
  Guard g(Lock);
  return CurrentInfo().Device;
}

print::PrinterHandle* TtrCustomPrinter::GetPrinterHandle() {
  Guard g(Lock);
  if (!PrinterHandle) {
    Info = &CurrentInfo();
    auto h = print::spooler().openPrinter(Info->Device);
    OpenFailure = h ? tulka::Status() : h.status();
    if (h) PrinterHandle = std::move(*h);
  }
  return PrinterHandle.get();
}

print::DeviceMode* TtrCustomPrinter::GetDevMode() {
  Guard g(Lock);
  if (!DevMode) {
    CurrentInfo();
    DevMode.reset();
    if (print::PrinterHandle* h = GetPrinterHandle()) {
      // A driver that cannot give its settings leaves none: contexts then use its defaults.
      if (auto mode = h->deviceMode()) {
        DevMode = std::make_unique<print::DeviceMode>(*mode);
        DefaultSource = DevMode->defaultSource;
      }
    }
  }
  return DevMode.get();
}

std::unique_ptr<print::DeviceMode> TtrCustomPrinter::CopyDevMode() {
  Guard g(Lock);
  print::DeviceMode* mode = GetDevMode();
  return mode ? std::make_unique<print::DeviceMode>(*mode) : nullptr;
}

void TtrCustomPrinter::SetDevMode(const print::DeviceMode* mode) {
  Guard g(Lock);
  if (Printing)
    DevModePending = true;
  else
    DeleteContext();
  DevMode = mode ? std::make_unique<print::DeviceMode>(*mode) : nullptr;
}

void TtrCustomPrinter::DeleteContext() {
  if (canvas_) canvas_->SetHandle(nullptr);
  Context.reset();
}

void TtrCustomPrinter::RecordMetrics() {
  if (!Context) return;
  DpiX = Context->deviceCaps(print::DeviceCap::LogPixelsX);
  DpiY = Context->deviceCaps(print::DeviceCap::LogPixelsY);
  PhysicalOffsetX = Context->deviceCaps(print::DeviceCap::PhysicalOffsetX);
  PhysicalOffsetY = Context->deviceCaps(print::DeviceCap::PhysicalOffsetY);
}

print::DeviceContext* TtrCustomPrinter::GetContext() {
  Guard g(Lock);
  if (Context) return Context.get();
  TtrPrinterInfo& record = CurrentInfo();
  if (!record.CanCreateContext) return nullptr;
  print::DeviceMode* mode = GetDevMode();
  const char* method = Printing ? "CreateDC" : "CreateIC";
  auto made = Printing ? print::spooler().createDC(record.Device, mode) : print::spooler().createIC(record.Device, mode);
  if (!made && !record.IsVirtual) RaiseFmt("“%s”打印机“%s”方法调用失败：%s", record.Device, method, made.status().message());
  // The virtual printer has no context: it is not tried again, and drawing on it does nothing.
  record.CanCreateContext = made.ok();
  if (!made) return nullptr;
  Context = std::move(*made);
  if (canvas_) canvas_->SetHandle(Context.get());
  RecordMetrics();
  return Context.get();
}

void TtrCustomPrinter::BeginDoc() {
  Guard g(Lock);
  if (Printing) return;
  // The page chose the default printer, not any printer: its jobs go nowhere else.
  if (PrinterIndex == 0 && !PrinterList().DefaultGone.empty())
    RaiseFmt("“%s”不能打印：%s", DefaultPrinterName, PrinterList().DefaultGone);
  Printing = true;
  PageNumber = 0;
  PageOpen = false;
  DeleteContext();
  DevModePending = false;
  // A document that cannot start leaves the printer idle, so that the next
  // document (and every paper setting before it) is not refused as printing.
  try {
    if (print::DeviceContext* dc = GetContext())
      if (tulka::Status s = dc->startDoc({""}); !s) RaiseCallFailed("StartDoc", s);
  } catch (...) {
    Printing = false;
    DeleteContext();
    throw;
  }
}

void TtrCustomPrinter::BeginPage() {
  Guard g(Lock);
  if (!Printing || PageOpen) return;
  PageOpen = true;
  if (DevModePending) {
    if (Context && DevMode) {
      if (tulka::Status s = Context->reset(*DevMode); !s) GlobalLog().ErrorFmt("设置打印页面失败：%s", s.message());
    }
    DevModePending = false;
    RecordMetrics();
  }
  if (Context)
    if (tulka::Status s = Context->startPage(); !s) RaiseCallFailed("StartPage", s);
  ++PageNumber;
}

void TtrCustomPrinter::EndPage() {
  Guard g(Lock);
  if (!Printing || !PageOpen) return;
  PageOpen = false;
  if (Context)
    if (tulka::Status s = Context->endPage(); !s) RaiseCallFailed("EndPage", s);
}

void TtrCustomPrinter::EndDoc() {
  Guard g(Lock);
  if (!Printing) return;
  tulka::Status pageEnd, docEnd;
  if (PageOpen) {
    PageOpen = false;
    if (Context) pageEnd = Context->endPage();
  }
  Printing = false;
  if (Context) docEnd = Context->endDoc();
  DeleteContext();
  PageOpen = false;
  PageNumber = 0;
  for (char32_t c : tulka::print::takeUnshownCharacters())
    GlobalLog().ErrorFmt("没有字体能显示字符 U+%04X，打印为缺字方框：请安装含有它的字体（如 fonts-hanazono）",
                         static_cast<unsigned>(c));
  // A document that did not reach the printer is an error, not a success.
  if (!pageEnd) RaiseCallFailed("EndPage", pageEnd);
  if (!docEnd) RaiseCallFailed("EndDoc", docEnd);
}

void TtrCustomPrinter::EnsureForm(const std::string& name, int32_t width, int32_t height, int32_t left, int32_t top,
                                  int32_t right, int32_t bottom) {
  Guard g(Lock);
  print::FormInfo want;
  want.name = name;
  want.width = width;
  want.height = height;
  want.left = left;
  want.top = top;
  want.right = right;
  want.bottom = bottom;
  print::PrinterHandle* handle = GetPrinterHandle();
  const tulka::Status noHandle = tulka::Status::error(InvalidHandleText, tulka::WinError{print::ERROR_INVALID_HANDLE});
  auto have = handle ? handle->getForm(name) : tulka::Result<print::FormInfo>(noHandle);
  if (have) {
    const print::FormInfo& f = *have;
    bool same = f.width == width && f.height == height && f.left == left && f.top == top && f.right == right &&
                f.bottom == bottom;
    // A size the driver's own range does not hold is offered again, so that
    // every document printed on it is reported, not only the first.
    TtrPrinterInfo& record = CurrentInfo();
    bool held;
    {
      Guard r(record.Lock);
      held = print::sheetWithin({width / 100, height / 100}, record.CustomMin, record.CustomMax);
    }
    if (!same || !held)
      if (tulka::Status s = handle->setForm(want); !s)
        GlobalLog().ErrorFmt("%s自定义纸张大小到 %d/%d 失败：%s", "设置", width / 100, height / 100, s.message());
    return;
  }
  tulka::Status added = handle ? handle->addForm(want) : noHandle;
  if (!added) GlobalLog().ErrorFmt("%s自定义纸张大小到 %d/%d 失败：%s", "添加", width / 100, height / 100, added.message());
  // The new form is one of the driver's papers now.
  TtrPrinterInfo& record = CurrentInfo();
  {
    Guard r(record.Lock);
    record.ListsRead = false;
  }
  CurrentInfo();
}

TtrPrinterCanvas& TtrCustomPrinter::Canvas() {
  Guard g(Lock);
  if (!canvas_) {
    canvas_ = std::make_unique<TtrPrinterCanvas>(*this);
    if (Context) canvas_->SetHandle(Context.get());
  }
  return *canvas_;
}

void TtrCustomPrinter::ReadDevModeSettings() {
  Guard g(Lock);
  auto mode = CopyDevMode();
  if (!mode) return;
  PaperCode = mode->paperSize;
  Bin = mode->defaultSource;
  Landscape = mode->orientation != print::DMORIENT_PORTRAIT;
}

void TtrCustomPrinter::SetPaper(int32_t code, int32_t width, int32_t height, int32_t bin, bool landscape) {
  Guard g(Lock);
  if (Printing) RaiseFmt("正在打印，不能进行纸张设置！");
  if (code == print::DMPAPER_USER) code = CurrentInfo().CustomPaperCode();
  PaperCode = code;
  Landscape = landscape;
  if (bin > 0) Bin = bin;
  auto mode = CopyDevMode();
  try {
    ApplyPaper(mode.get(), width, height);
  } catch (...) {
    SetDevMode(mode.get());
    throw;
  }
  SetDevMode(mode.get());
}

void TtrCustomPrinter::ApplyPaper(print::DeviceMode* mode, int32_t width, int32_t height) {
  TtrPrinterInfo& record = CurrentInfo();
  int32_t last = record.PaperCount() - 1;
  if (PaperCode == record.CustomPaperCode()) {
    record.SetPaperWidth(last, Landscape ? height : width);
    record.SetPaperHeight(last, Landscape ? width : height);
  }
  if (!mode) return;
  int32_t p = record.PaperIndexOf(PaperCode);
  bool own = p >= record.FirstOwnPaper;
  int32_t a = 0, b = 0;
  if (p == last) {
    a = Landscape ? height : width;
    b = Landscape ? width : height;
  } else if (own) {
    a = record.PaperWidth(p);
    b = record.PaperHeight(p);
  }
  if (own) {
    EnsureForm("Custom", a * 100, b * 100, 0, 0, a * 100, b * 100);
    mode->fields |= print::DM_FORMNAME;
    mode->setFormName("Custom");
  }
  mode->fields |= print::DM_ORIENTATION | print::DM_PAPERSIZE | print::DM_COPIES | print::DM_COLOR | print::DM_DUPLEX;
  mode->paperSize = PaperCode;
  if (!own) {
    mode->fields &= ~(print::DM_PAPERLENGTH | print::DM_PAPERWIDTH);
  } else {
    mode->fields |= print::DM_PAPERLENGTH | print::DM_PAPERWIDTH;
    mode->paperSize = print::DMPAPER_USER;
    mode->paperWidth = a;
    mode->paperLength = b;
  }
  mode->duplex = print::DMDUP_SIMPLEX;
  mode->orientation = Landscape ? print::DMORIENT_LANDSCAPE : print::DMORIENT_PORTRAIT;
  mode->copies = Copies;
  const std::vector<int32_t>& bins = record.BinCodes;
  if (std::find(bins.begin(), bins.end(), Bin) != bins.end()) {
    mode->defaultSource = Bin == DefaultBinCode ? DefaultSource : Bin;
    mode->fields |= print::DM_DEFAULTSOURCE;
  }
}

bool TtrCustomPrinter::ShowProperties() {
  Guard g(Lock);
  auto mode = CopyDevMode();
  print::PrinterHandle* handle = GetPrinterHandle();
  if (!mode || !handle) return false;
  auto info = handle->driverInfo();
  if (!info) return false;
  auto answer = tulka::base::showSettingsDialog(handle->name(), *info, *mode);
  if (!answer || *answer <= 0) return false;
  SetDevMode(mode.get());
  return true;
}

bool TtrCustomPrinter::HasError() {
  Guard g(Lock);
  TtrPrinterList& list = PrinterList();
  if (list.NoPrinterInstalled()) return true;

  bool network = false;
  if (PrinterIndex != 1) {
    tulka::Status failure;
    if (print::PrinterHandle* handle = GetPrinterHandle()) {
      if (auto record = handle->getPrinter()) {
        network = (record->attributes & print::PRINTER_ATTRIBUTE_NETWORK) != 0;
        if (record->status == print::PRINTER_STATUS_OFFLINE || record->status == print::PRINTER_STATUS_NOT_AVAILABLE) {
          GlobalLog().ErrorFmt("GetIsReady 返回False时 Info.Status = %d", record->status);
          return true;
        }
      } else {
        failure = record.status();
      }
    } else {
      failure = OpenFailure;
    }
    // The print server that holds the queue (a store's, on another host)
    // cannot be reached, or no longer has it: nothing printed now would come out.
    if (failure.code() == print::RPC_S_SERVER_UNAVAILABLE || failure.code() == print::ERROR_INVALID_PRINTER_NAME) {
      GlobalLog().Error(failure.message());
      PrinterHandle.reset();
      return true;
    }
  }

  std::string device = DeviceName();
  if (device.rfind("\\\\", 0) == 0) network = true;
  if (!network) return false;
  print::PrinterHandle* handle = GetPrinterHandle();
  auto jobs = handle ? handle->enumJobs() : tulka::Result<int>(tulka::Status::error(InvalidHandleText, tulka::WinError{print::ERROR_INVALID_HANDLE}));
  if (jobs) return false;
  int error = jobs.status().code();
  if (error == print::RPC_S_SERVER_UNAVAILABLE || error == print::ERROR_ACCESS_DENIED) {
    PrinterHandle.reset();
    return true;
  }
  GlobalLog().ErrorFmt("“%s”EnumJobs失败：%s(错误号 %d)", device, jobs.status().message(), error);
  return false;
}

void TtrCustomPrinter::SetPrinterIndex(int32_t index) {
  Guard g(Lock);
  if (Printing || index < 0 || index == PrinterIndex) return;
  TProgressStep progress("正在切换打印机");
  DeleteContext();
  TtrPrinterInfo& next = PrinterList().GetInfo(index);
  PrinterIndex = index;
  if (&next == Info) return;
  int32_t w = -1, h = -1;
  if (Info) {
    try {
      int32_t p = next.PaperIndexOf(PaperCode);
      w = next.PaperWidth(p);
      h = next.PaperHeight(p);
    } catch (const std::exception&) {
      // A paper list without the position: no size to carry over.
    }
    DeleteContext();
    DevMode.reset();
    PrinterHandle.reset();
  }
  Info = &next;
  if (w > 0 && h > 0) {
    int32_t code = tulka::print::DMPAPER_USER;
    for (int32_t i = 0; i < next.PaperCount(); ++i) {
      try {
        if (std::abs(next.PaperWidth(i) - w) <= 1 && std::abs(next.PaperHeight(i) - h) <= 1) {
          code = next.PaperCode(i);
          break;
        }
      } catch (const std::exception&) {
        LogSwallowed("SetPrinterIndex paper");
      }
    }
    PaperCode = code;
  }
}

// The process's printer model -----------------------------------------------

namespace {

std::recursive_mutex& ModelLock() {
  static std::recursive_mutex m;
  return m;
}
std::unique_ptr<TtrPrinterList>& ListSlot() {
  static std::unique_ptr<TtrPrinterList> list;
  return list;
}
std::unique_ptr<TtrPrinter>& PrinterSlot() {
  static std::unique_ptr<TtrPrinter> printer;
  return printer;
}

}  // namespace

TtrPrinterList& PrinterList() {
  std::lock_guard<std::recursive_mutex> lock(ModelLock());
  if (!ListSlot()) {
    auto list = std::make_unique<TtrPrinterList>();
    list->Build();
    list->FindDefault();
    ListSlot() = std::move(list);
  }
  return *ListSlot();
}

TtrPrinter& Printer() {
  std::lock_guard<std::recursive_mutex> lock(ModelLock());
  if (!PrinterSlot()) {
    auto printer = std::make_unique<TtrPrinter>();
    {
      TBusyScope busy;
      TProgressStep progress("正在连接打印机");
      progress.SetText([&] { return "正在打开打印机 " + printer->DeviceName(); });
      printer->ReadDevModeSettings();
    }
    PrinterSlot() = std::move(printer);
  }
  return *PrinterSlot();
}

void ReleasePrinters() {
  std::lock_guard<std::recursive_mutex> lock(ModelLock());
  ListSlot().reset();
  PrinterSlot().reset();
}
