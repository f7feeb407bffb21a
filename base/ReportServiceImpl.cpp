#include "base/ReportServiceImpl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "base/BitmapImage.h"
#include "base/trFileAccess.h"
#include "base/trPrinters.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/com/Server.h"
#include "platform/print/ScreenContext.h"
#include "platform/text/CodePage.h"
#include "platform/ui/Desktop.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;
namespace print = tulka::print;
namespace picture = tulka::picture;

const Guid TReportService::CLSID = Guid::of("{41859F87-89ED-49DD-9D18-824313D22F08}");

namespace {

const Guid kBaseServiceClsid = Guid::of("{38592508-BCD5-4EF3-918B-8C0C7416048C}");
const Guid kIBaseService = Guid::of("{612F96F4-E9FD-4B1F-99BC-9AEFAA0B7BFC}");

// To the nearest integer, halves to even; held within 32 bits.
int32_t Round(double v) {
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
  // is turned into 0 first.
  if (std::isnan(v)) return 0;
  // The clamp comes before the rounding, so the cast below cannot overflow. Under the default
  // rounding mode 2.5 gives 2 and 3.5 gives 4, which shows in sizes and centred positions.
  const double r = std::nearbyint(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                             double(std::numeric_limits<int32_t>::max())));
  return static_cast<int32_t>(r);
}

// Holds a sum made in 64 bits at the nearest 32-bit limit. Callers must widen before they add; a
// sum that overflowed in 32 bits cannot be repaired here.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A box of the drawing commands: (X, Y) to (X + Width, Y + Height).
print::TextRect BoxOf(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The far edges are added in 64 bits: X 2147483000 with width 1000 would pass the 32-bit limit,
  // so the right edge is held at 2147483647 and does not wrap to a negative number.
  return {x, y, Clamp32(int64_t{x} + width), Clamp32(int64_t{y} + height)};
}

// Texts are drawn and measured up to the layout's bound, with a clear error past it.
void CheckTextLength(const std::string& text) {
  // The length is counted in bytes, not characters, so Chinese text in UTF-8 reaches the bound
  // with about a third as many characters as plain ASCII. A text of exactly the bound passes.
  if (text.size() > print::kMaxLayoutText)
    RaiseFmt("文字过长：%d 字节，超过上限 %d 字节", text.size(), print::kMaxLayoutText);
}

// 0 is left and 2 is right; any other value, not just 1, centres.
unsigned HorizontalFlag(int32_t hAlign) {
  return hAlign == 0 ? print::DT_LEFT : hAlign == 2 ? print::DT_RIGHT : print::DT_CENTER;
}
// The same scheme as for the horizontal: 0 is top, 2 is bottom, and any other value is the middle.
unsigned VerticalFlag(int32_t vAlign) {
  return vAlign == 0 ? print::DT_TOP : vAlign == 2 ? print::DT_BOTTOM : print::DT_VCENTER;
}

// The largest picture Image keeps decoded for the next call: 1 MB of Base64
// text, a million pixels.
constexpr size_t kKeptPictureText = size_t{1} << 20;
// Both limits must hold for a picture to be kept. The text limit of 1048576 characters stands for
// about 786432 bytes of encoded picture, but a small file can still unpack to very many pixels,
// hence the second limit.
constexpr size_t kKeptPicturePixels = size_t{1} << 20;

// A custom paper far beyond any sheet (10 m) would overflow the form sizes
// the spooler gets in thousandths of a millimetre; such sizes are held there.
constexpr int32_t kLongestPaper = 100000;
int32_t PaperLength(double tenths, double offset) {
  // Size and offset are rounded separately and then added in 64 bits: 2100.5 with an offset of 0.5
  // gives 2100 + 0 = 2100. A negative offset larger than the size ends at 0.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{Round(tenths)} + Round(offset), 0, kLongestPaper));
}

}  // namespace

const DispatchTable<TReportService>& TReportService::dispatchTable() {
  // Built on the first call and then shared by every instance; the language makes this
  // initialization safe when several threads arrive at once.
  static const DispatchTable<TReportService> table = [] {
    using S = TReportService;
    DispatchTable<S> t("IReportService", Guid::of("{0165E0CB-B4E2-4957-8AB7-8EE87D7D6174}"));
    // The number and the name are what callers bind to, so an entry keeps both when its C++ method
    // changes. The names in braces follow the order of the method's parameters. Parameters that
    // carry a result back, such as Value and R, are listed like the others.
    t.method(0xC9, "Hello", &S::Hello)
        .method(0xCA, "GetScreenDpi", &S::GetScreenDpi, {"AValue"})
        .method(0xCB, "Close", &S::Close)
        .method(0xCD, "GetPrinterDpiX", &S::GetPrinterDpiX, {"PrinterIndex"})
        .method(0xCE, "GetPrinterDpiY", &S::GetPrinterDpiY, {"PrinterIndex"})
        .method(0xCF, "LineTo", &S::LineTo, {"PrinterIndex", "X", "Y"})
        .method(0xD0, "MoveTo", &S::MoveTo, {"PrinterIndex", "X", "Y"})
        .method(0xD1, "SetLineStyle", &S::SetLineStyle, {"PrinterIndex", "Width", "LineKind", "LineColor"})
        .method(0xD2, "DrawText", &S::DrawText,
                {"PrinterIndex", "Text", "X", "Y", "Width", "Height", "TextWrapping"})
        .method(0xD3, "SetTextStyle", &S::SetTextStyle, {"PrinterIndex", "FontName", "FontSize", "FontColor"})
        .method(0xD4, "SplitText", &S::SplitText, {"PrinterIndex", "Text", "AvailableWidth", "AvailableHeight"})
        .method(0xD5, "BeginPage", &S::BeginPage, {"PrinterIndex"})
        .method(0xD6, "EndPage", &S::EndPage, {"PrinterIndex"})
        .method(0xD7, "BeginDoc", &S::BeginDoc, {"PrinterIndex"})
        .method(0xD8, "EndDoc", &S::EndDoc, {"PrinterIndex"})
        .method(0xDD, "Log", &S::Log, {"AMessage"})
        .method(0xDE, "Ellipse", &S::Ellipse, {"PrinterIndex", "x1", "y1", "x2", "y2"})
        .method(0xE0, "GetPrinterIndex", &S::GetPrinterIndex)
        .method(0xE2, "FillRect", &S::FillRect, {"PrinterIndex", "Color", "X", "Y", "Width", "Height"})
        .method(0xE3, "SetFontStyle", &S::SetFontStyle, {"PrinterIndex", "bold", "italic", "underline"})
        .method(0xE4, "Image", &S::Image, {"PrinterIndex", "X", "Y", "Width", "Height", "ImageData", "RenderStyle"})
        .method(0xE5, "GetPrinters", &S::GetPrinters)
        .method(0xE6, "GetPrinterPapers", &S::GetPrinterPapers, {"PrinterIndex"})
        .method(0xE7, "GetPrinterBinNames", &S::GetPrinterBinNames, {"PrinterIndex"})
        .method(0xE8, "GetPrinterPaperSize", &S::GetPrinterPaperSize, {"PrinterIndex", "paperIndex"})
        .method(0x115, "GetPrinterCustomPaperRange", &S::GetPrinterCustomPaperRange, {"PrinterIndex"})
        .method(0xE9, "MeasureTextHeight", &S::MeasureTextHeight, {"PrinterIndex", "s", "AWidth", "ATextWrapping"})
        .method(0xEA, "SetTextAlign", &S::SetTextAlign, {"hAlign", "vAlign"})
        .method(0xEE, "GetPrinterPhysicalOffsetX", &S::GetPrinterPhysicalOffsetX, {"PrinterIndex"})
        .method(0xEF, "GetPrinterPhysicalOffsetY", &S::GetPrinterPhysicalOffsetY, {"PrinterIndex"})
        .method(0xF7, "GetFontNames", &S::GetFontNames, {"APrinterIndex"})
        .method(0xF8, "SetPrinterPaper", &S::SetPrinterPaper, {"PrinterIndex", "paperIndex"})
        .method(0xF9, "SetPrinterPaperSize", &S::SetPrinterPaperSize, {"APrinterIndex", "AWidth", "AHeight"})
        .method(0xFA, "SetPrinterPaperOrientation", &S::SetPrinterPaperOrientation,
                {"APrinterIndex", "AOrientation"})
        .method(0x101, "ShowPrinterPropertyDialog", &S::ShowPrinterPropertyDialog, {"PrinterIndex"})
        .method(0x102, "GetPrinterStatus", &S::GetPrinterStatus, {"PrinterIndex"})
        .method(0x103, "GetPrinterPortName", &S::GetPrinterPortName, {"PrinterIndex"})
        .method(0x104, "GetPrinterDriverName", &S::GetPrinterDriverName, {"PrinterIndex"})
        .method(0x105, "GetPrinterComment", &S::GetPrinterComment, {"PrinterIndex"})
        // Scripts read the property; its accessor's name answers as well.
        .get(0x106, "BaseService", &S::Get_BaseService)
        .method(0x106, "Get_BaseService", &S::Get_BaseService)
        .method(0x108, "MeasureTextWidth", &S::MeasureTextWidth, {"PrinterIndex", "s"})
        .method(0x109, "SetIsTransparence", &S::SetIsTransparence, {"AValue"})
        .method(0x10A, "SetPrinterOffset", &S::SetPrinterOffset, {"offsetX", "offsetY", "offsetWidth", "offsetHeight"})
        .method(0x114, "MeasureEnglishCharHeight", &S::MeasureEnglishCharHeight,
                {"PrinterIndex", "s", "AWidth", "ATextWrapping"});
    // Files and the desktop.
    t.method(0xCC, "TestReceiveImage", &S::TestReceiveImage, {"AData"})
        .method(0xD9, "SaveTextFile", &S::SaveTextFile, {"FileName", "Content"})
        .method(0xDA, "LoadTextFile", &S::LoadTextFile, {"FileName", "Value"})
        .method(0xDB, "DeleteTextFile", &S::DeleteTextFile, {"FileName", "R"})
        .method(0xDC, "MoveTextFile", &S::MoveTextFile, {"ExistingFileName", "NewFileName"})
        .method(0xDF, "SaveBinaryFile", &S::SaveBinaryFile, {"FileName", "Base64Content"})
        .method(0xE1, "LoadBinaryFile", &S::LoadBinaryFile, {"FileName", "Value"})
        .method(0xEB, "GetOpenFileName", &S::GetOpenFileName, {"Filter", "Value"})
        .method(0xEC, "GetSaveFileName", &S::GetSaveFileName, {"defaultFilename", "Filter", "defaultExt", "Value"})
        .method(0xED, "OpenExcelFile", &S::OpenExcelFile, {"FileName"})
        .method(0xFB, "CopyFile", &S::CopyFile, {"AFromFilename", "AToFilename", "Value"})
        .method(0xFC, "OpenDir", &S::OpenDir, {"ADir"})
        .method(0xFD, "ProcessMessages", &S::ProcessMessages)
        .method(0xFE, "GetVersionInfo", &S::GetVersionInfo, {"Value"})
        .method(0xFF, "CopyTextToClipboard", &S::CopyTextToClipboard, {"Text"})
        .method(0x100, "GetCaptureImage", &S::GetCaptureImage, {"Value"});
    // Report dataset, receipts and labels.
    t.method(0xF0, "ClearDataset", &S::ClearDataset)
        .method(0xF1, "AddDataTable", &S::AddDataTable, {"ATableName"})
        .method(0xF2, "AddDataColumn", &S::AddDataColumn, {"ATableIndex", "AColumnName", "ADataType"})
        .method(0xF3, "AddDataRow", &S::AddDataRow, {"ATableIndex"})
        .method(0xF4, "SetRowBytes", &S::SetRowBytes, {"ATableIndex", "ARowIndex", "AColumnIndex", "ABase64"})
        .method(0xF5, "SetRowStr", &S::SetRowStr, {"ATableIndex", "ARowIndex", "AColumnIndex", "AValue"})
        .method(0xF6, "MultiTablePosPrint", &S::MultiTablePosPrint, {"AModuleFileName", "ADesign", "ADesignTableCount"})
        .method(0x107, "SaveDatasetToFile", &S::SaveDatasetToFile)
        .method(0x10B, "GetPosPrintCount", &S::GetPosPrintCount)
        .method(0x10C, "SetPosPrintLimitTimes", &S::SetPosPrintLimitTimes, {"ALimitTimes"})
        .method(0x10D, "SetIsPosPrintLimit", &S::SetIsPosPrintLimit, {"AValue"})
        .method(0x10E, "PosPrint", &S::PosPrint, {"AMudulFileName", "ADesign"})
        .method(0x10F, "GetBarcodePrintCount", &S::GetBarcodePrintCount)
        .method(0x110, "SetBarPrintLimitTimes", &S::SetBarPrintLimitTimes, {"ALimitTimes"})
        .method(0x111, "SetIsBarPrintLimit", &S::SetIsBarPrintLimit, {"AValue"})
        .method(0x112, "BarcodeConfig", &S::BarcodeConfig)
        .method(0x113, "PrintBarcode", &S::PrintBarcode, {"ACopyCount"});
    return t;
  }();
  return table;
}

TReportService::TReportService() : ScreenContext(print::makeScreenContext()) {
  // Only the service's font record is filled here, nothing is selected into the screen context. By
  // the GDI convention a negative height is the height of the characters without the internal
  // leading.
  Font.face = "宋体";
  Font.height = -12;
}

// Printer and context ---------------------------------------------------------

void TReportService::SelectPrinter(int32_t index) {
  // A negative index keeps the current printer, and so does one beyond the end of the list:
  // neither is reported to the caller.
  if (index < 0) return;
  TtrPrinter& printer = Printer();
  std::lock_guard<std::recursive_mutex> lock(printer.Lock);
  // An index that is already current is skipped, so the many drawing calls of one page do not
  // switch the printer again and again.
  if (index < PrinterList().Count() && index != printer.PrinterIndex) printer.SetPrinterIndex(index);
}

// The caller keeps the returned lock for as long as it uses the printer or its context. The mutex
// is recursive, which SelectPrinter needs: it takes the same lock again while this one is held.
std::unique_lock<std::recursive_mutex> TReportService::HoldPrinter(int32_t index, bool screenForNegative) {
  // The screen context belongs to the service and not to the printer, so a call for the screen
  // gets an empty lock and need not wait for a printer that is busy.
  if (index < 0 && screenForNegative) return {};
  return std::unique_lock<std::recursive_mutex>(Printer().Lock);
}

// The pointer is borrowed, and no lock is held once this returns, so call HoldPrinter first with
// the same two arguments. The result can be null, which callers have to test.
print::DeviceContext* TReportService::ContextFor(int32_t index, bool screenForNegative) {
  SelectPrinter(index);
  if (index < 0 && screenForNegative) return ScreenContext.get();
  return Printer().GetContext();
}

// Returns the paper code for BeginDoc and, when a listed paper is found, also replaces PageWidth
// and PageHeight with that paper's own size. Without one the sizes stay as they are and the
// printer's custom code is returned.
int32_t TReportService::ChoosePaperCode(int32_t index) {
  TtrPrinterInfo& record = Printer().CurrentInfo();
  std::lock_guard<std::recursive_mutex> lock(record.Lock);
  const int32_t n = record.PaperCount();
  // A position equal to the count means that no paper has been found; the range test further down
  // relies on it.
  int32_t position = n;
  if (index >= 0 && index < n - 1) {
    position = index;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      // Both sides must agree within 1.0, and the first match wins: a request for 2101 by 2969
      // finds a paper of 2100 by 2970. The orientation is not considered, so 2970 by 2100 does not
      // match it.
      if (std::abs(record.PaperWidth(i) - PageWidth) <= 1.0 && std::abs(record.PaperHeight(i) - PageHeight) <= 1.0) {
        position = i;
        break;
      }
    }
  }
  // The names are tested against their own length, as that list may be shorter than the paper
  // count. The entry named as the custom paper has no size of its own to take over, so it goes on
  // to the custom code.
  if (position >= 0 && position < n && static_cast<size_t>(position) < record.PaperNames.size() &&
      record.PaperNames[static_cast<size_t>(position)] != CustomPaperName) {
    PageWidth = record.PaperWidth(position);
    PageHeight = record.PaperHeight(position);
    return record.PaperCode(position);
  }
  return record.CustomPaperCode();
}

// Documents and pages ---------------------------------------------------------

std::string TReportService::Hello() { return "中文"; }

void TReportService::BeginDoc(int32_t PrinterIndex) {
  // The lock covers this one call and not the whole document; BeginPage, the drawing calls and
  // EndDoc each take it anew.
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  TtrPrinter& printer = Printer();
  printer.Copies = 1;
  // Has to run even for a custom size, where the code itself is not used: it may settle PageWidth
  // and PageHeight on a listed paper that is within the tolerance, and the lengths below are made
  // from them.
  const int32_t code = ChoosePaperCode(PaperIndex);
  // Only the low byte of the orientation counts here, and any value in it other than 0 means
  // landscape.
  const bool landscape = (PageOrientation & 0xFF) != 0;
  if (PaperIndex == -1) {
    // A custom size given for landscape is exchanged, and the exchange stays
    // with the service; a BeginDoc that is refused exchanges nothing.
    const bool exchange = PageOrientation == 1;
    // The offsets change places together with the sides they belong to. With orientation 1, a size
    // of 800 by 2000 with offsets 10 and 20 becomes 2000 by 800 with offsets 20 and 10.
    const double width = exchange ? PageHeight : PageWidth, height = exchange ? PageWidth : PageHeight;
    const double offsetWidth = exchange ? OffsetHeight : OffsetWidth, offsetHeight = exchange ? OffsetWidth : OffsetHeight;
    printer.SetPaper(print::DMPAPER_USER, PaperLength(width, offsetWidth), PaperLength(height, offsetHeight), printer.Bin,
                     landscape);
    // Stored only after SetPaper has returned: had it thrown, the members would still hold the
    // sizes as they were given.
    PageWidth = width;
    PageHeight = height;
    OffsetWidth = offsetWidth;
    OffsetHeight = offsetHeight;
  } else {
    printer.SetPaper(code, PaperLength(PageWidth, OffsetWidth), PaperLength(PageHeight, OffsetHeight), printer.Bin,
                     landscape);
  }
  printer.BeginDoc();
}

// Ends the document of the printer that is current once the index has been applied, so pass the
// index that BeginDoc got.
void TReportService::EndDoc(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  Printer().EndDoc();
}

void TReportService::BeginPage(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  Printer().BeginPage();
}

void TReportService::EndPage(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  Printer().EndPage();
}

// Lines and figures -------------------------------------------------------------

void TReportService::MoveTo(int32_t PrinterIndex, int32_t X, int32_t Y) {
  auto hold = HoldPrinter(PrinterIndex, true);
  // The position is kept by the context and not by the service. A LineTo continues from it only
  // when it is called for the same context, so screen and printer each have their own.
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, true)) print::moveTo(*dc, X, Y);
}

void TReportService::LineTo(int32_t PrinterIndex, int32_t X, int32_t Y) {
  auto hold = HoldPrinter(PrinterIndex, true);
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, true)) print::lineTo(*dc, X, Y);
}

void TReportService::SetLineStyle(int32_t PrinterIndex, int32_t Width, int32_t LineKind, int32_t LineColor) {
  auto hold = HoldPrinter(PrinterIndex, true);
  // The pen is recorded even when there is no context to select it into. Lines and ellipses use
  // the pen of their context, so a style set for the screen does not reach the printer.
  Pen.color = LineColor;
  Pen.width = Width;
  Pen.style = LineKind;
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, true)) print::selectPen(*dc, Pen);
}

void TReportService::FillRect(int32_t PrinterIndex, int32_t Color, int32_t X, int32_t Y, int32_t Width,
                              int32_t Height) {
  auto hold = HoldPrinter(PrinterIndex, false);
  Brush.color = Color;
  Brush.hollow = false;
  // The colour goes straight to fillRect, and no brush is selected into the context. A negative
  // index fills on the current printer, not on the screen.
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, false))
    print::fillRect(*dc, BoxOf(X, Y, Width, Height), Brush.color);
}

void TReportService::Ellipse(int32_t PrinterIndex, double x1, double y1, double x2, double y2) {
  auto hold = HoldPrinter(PrinterIndex, false);
  print::DeviceContext* dc = ContextFor(PrinterIndex, false);
  if (!dc) return;
  // The brush is selected for this one figure, and the previous one is put back, so the context is
  // left as it was found. The outline comes from the pen SetLineStyle selected.
  const print::Brush previous = print::selectBrush(*dc, {true, 0});
  print::ellipse(*dc, Round(x1), Round(y1), Round(x2), Round(y2));
  print::selectBrush(*dc, previous);
}

// Text ------------------------------------------------------------------------

void TReportService::SetTextStyle(int32_t PrinterIndex, const std::string& FontName, double FontSize,
                                  int32_t AFontColor) {
  auto hold = HoldPrinter(PrinterIndex, true);
  // Weight, italic and underline are left alone, so they carry over from an earlier SetFontStyle.
  // The two methods can be called in either order, since each changes its own fields of Font and
  // then selects the whole record.
  Font.face = FontName;
  // The character height is one pixel more than the size asked for.
  Font.height = Clamp32(-(int64_t{Round(FontSize)} + 1));
  Font.charset = print::GB2312_CHARSET;
  // Kept apart from the font because the context takes the colour by a separate call. DrawText
  // selects neither of them: it draws with what its context holds, so text for a printer must be
  // styled with a printer's index.
  FontColor = AFontColor;
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, true)) {
    print::selectFont(*dc, Font);
    print::setTextColor(*dc, FontColor);
  }
}

void TReportService::SetFontStyle(int32_t PrinterIndex, bool bold, bool italic, bool underline) {
  auto hold = HoldPrinter(PrinterIndex, true);
  Font.weight = bold ? print::FW_BOLD : print::FW_NORMAL;
  Font.italic = italic;
  Font.underline = underline;
  Font.strikeOut = false;
  if (print::DeviceContext* dc = ContextFor(PrinterIndex, true)) print::selectFont(*dc, Font);
}

void TReportService::SetTextAlign(int32_t hAlign, int32_t vAlign) {
  // Alignment belongs to the service and not to a printer or context. It holds for each later
  // DrawText and MeasureEnglishCharHeight until it is set again.
  HAlign = hAlign;
  VAlign = vAlign;
}

// A value of false lasts until the next DrawText, which sets it back to true; ask for an opaque
// background before every text that needs one.
void TReportService::SetIsTransparence(bool AValue) { IsTransparent = AValue; }

void TReportService::DrawText(int32_t PrinterIndex, const std::string& Text, int32_t X, int32_t Y, int32_t Width,
                              int32_t Height, bool TextWrapping) {
  // Checked before anything else, so a text that is refused does not use up a pending opaque
  // background.
  CheckTextLength(Text);
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  // An opaque background holds for one DrawText only.
  const bool transparent = std::exchange(IsTransparent, true);
  print::DeviceContext* dc = Printer().GetContext();
  if (!dc) return;
  print::setBackgroundMode(*dc, transparent ? print::BackgroundMode::Transparent : print::BackgroundMode::Opaque);

  const print::TextRect box = BoxOf(X, Y, Width, Height);
  unsigned flags = TextWrapping ? print::DT_WORDBREAK | print::DT_EDITCONTROL
                                : print::DT_SINGLELINE | print::DT_WORDBREAK | print::DT_EDITCONTROL | print::DT_VCENTER;
  flags |= HorizontalFlag(HAlign) | VerticalFlag(VAlign);

  // Measured, then drawn where the measure puts it: from one preparation.
  const print::PreparedText text = print::prepareText(*dc, Text, flags);
  // A copy, because DT_CALCRECT writes the measured size into the rectangle it is given, and the
  // original box is still needed for the placing.
  print::TextRect measured = box;
  print::drawText(*dc, text, measured, flags | print::DT_CALCRECT);
  // Text at the top needs no placing. Text taller than the box is drawn in the whole box with the
  // same flags, since centring it would push its first lines above the box.
  if (measured.bottom <= box.bottom && VAlign != 0) {
    // A text that fits is placed in a box of its own height: at the bottom,
    // or in the middle.
    const int64_t textHeight = int64_t{measured.bottom} - measured.top;
    print::TextRect placed = box;
    if (VAlign == 2) {
      // In a box from 0 to 100, a text 20 high gets its top at 80; the bottom edge stays that of
      // the box.
      placed.top = Clamp32(int64_t{box.bottom} - textHeight);
    } else {
      // The space left over is halved and rounded to even. In a box from 0 to 100, a text 20 high
      // goes from 40 to 60; one 27 high leaves 73, half of which is 36.5, and goes from 36 to 63.
      placed.top = Clamp32(box.top + int64_t{Round((double(box.bottom) - box.top - textHeight) / 2)});
      placed.bottom = Clamp32(placed.top + textHeight);
    }
    print::drawText(*dc, text, placed, flags);
  } else {
    print::TextRect whole = box;
    print::drawText(*dc, text, whole, flags);
  }
}

int32_t TReportService::MeasureTextHeight(int32_t PrinterIndex, const std::string& s, int32_t AWidth,
                                          bool ATextWrapping) {
  CheckTextLength(s);
  auto hold = HoldPrinter(PrinterIndex, true);
  print::DeviceContext* dc = ContextFor(PrinterIndex, true);
  if (!dc) return 0;
  // Starts with the given width and no height; DT_CALCRECT makes it grow to fit the text and draws
  // nothing. An explicit line break adds height even without wrapping, as the single-line flag is
  // not set.
  print::TextRect box{0, 0, AWidth, 0};
  print::drawText(*dc, s, box,
                  print::DT_CALCRECT | print::DT_EDITCONTROL | (ATextWrapping ? print::DT_WORDBREAK : 0u));
  return box.height();
}

int32_t TReportService::MeasureTextWidth(int32_t PrinterIndex, const std::string& s) {
  CheckTextLength(s);
  auto hold = HoldPrinter(PrinterIndex, true);
  print::DeviceContext* dc = ContextFor(PrinterIndex, true);
  // Takes no width and no wrapping flag: the text is measured as it stands, in the font the
  // context currently holds. Without a context the answer is 0.
  return dc ? print::textExtent(*dc, s) : 0;
}

int32_t TReportService::MeasureEnglishCharHeight(int32_t PrinterIndex, const std::string& s, int32_t AWidth,
                                                 bool ATextWrapping) {
  CheckTextLength(s);
  auto hold = HoldPrinter(PrinterIndex, true);
  print::DeviceContext* dc = ContextFor(PrinterIndex, true);
  if (!dc) return 0;
  // DrawText's flags, without the vertical centring of its single-line form.
  unsigned flags = ATextWrapping ? print::DT_WORDBREAK | print::DT_EDITCONTROL
                                 : print::DT_SINGLELINE | print::DT_WORDBREAK | print::DT_EDITCONTROL;
  // Unlike MeasureTextHeight, this follows the alignment from SetTextAlign and, without wrapping,
  // measures the text as a single line, so the two can differ for the same text.
  flags |= HorizontalFlag(HAlign) | VerticalFlag(VAlign) | print::DT_CALCRECT;
  print::TextRect box{0, 0, AWidth, 0};
  print::drawText(*dc, s, box, flags);
  return box.height();
}

int32_t TReportService::SplitText(int32_t PrinterIndex, const std::string&, int32_t, int32_t) {
  SelectPrinter(PrinterIndex);
  return 0;
}

// Pictures --------------------------------------------------------------------

namespace {

// Where a picture of fullWidth × fullHeight pixels goes in the box by the
// render style: the destination (printer units) and the source (picture
// pixels); none when it draws nothing.
std::optional<std::pair<print::TextRect, print::TextRect>> PlacePicture(print::DeviceContext& dc, int32_t X, int32_t Y,
                                                                         int32_t Width, int32_t Height,
                                                                         int32_t RenderStyle, int fullWidth,
                                                                         int fullHeight) {
  // The picture is taken to be at the screen's resolution.
  const int64_t ppi = print::screenInfo().dpi;
  const int64_t dpiX = dc.deviceCaps(print::DeviceCap::LogPixelsX);
  const int64_t dpiY = dc.deviceCaps(print::DeviceCap::LogPixelsY);
  // Both resolutions are divisors further down, when the source is turned back into picture
  // pixels.
  if (dpiX <= 0 || dpiY <= 0) return std::nullopt;
  // The picture's size in printer units, which the box is given in too. With a screen of 96 dpi
  // and a printer of 600, a picture of 96 by 48 pixels becomes 600 by 300.
  const int64_t w = int64_t{fullWidth} * dpiX / ppi, h = int64_t{fullHeight} * dpiY / ppi;
  const int64_t boxWidth = int64_t{Width}, boxHeight = int64_t{Height};

  // Destination and source (printer units) as left, top, width, height.
  int64_t dl = X, dt = Y, dw = boxWidth, dh = boxHeight;
  int64_t sl = 0, st = 0, sw = w, sh = h;
  // Only the low byte selects the style, and a value other than 1 or 2 stretches.
  switch (RenderStyle & 0xFF) {
    case 1:  // centred at its own size, cut to the box
      // Each direction is decided on its own. A 600 wide picture in a 1200 wide box is moved right
      // by 300 and shown whole. In a 400 wide box it fills the width, and the source is cut to 400
      // units starting at 100.
      if (w < boxWidth) {
        dl = int64_t{X} + Round((boxWidth - w) / 2.0);
        dw = w;
      } else {
        sl = Round((w - boxWidth) / 2.0);
        sw = boxWidth;
      }
      if (h < boxHeight) {
        dt = int64_t{Y} + Round((boxHeight - h) / 2.0);
        dh = h;
      } else {
        st = Round((h - boxHeight) / 2.0);
        sh = boxHeight;
      }
      break;
    case 2:  // fitted into the box, keeping its proportions
      // The sizes are divided by each other below, so an empty box or picture ends here and draws
      // nothing.
      if (w <= 0 || h <= 0 || boxWidth <= 0 || boxHeight <= 0) return std::nullopt;
      // The side that needs the stronger reduction sets the scale. For 600 by 300 in a box of 1200
      // by 1200 the height ratio 0.25 is below the width ratio 0.5, so the width is filled, the
      // height becomes 600, and the picture starts 300 below the top.
      if (double(h) / boxHeight > double(w) / boxWidth) {
        const double fitted = double(w) * boxHeight / h;
        dl = int64_t{X} + Round((boxWidth - fitted) / 2);
        // The far edge is rounded and the start subtracted, so the width always agrees with the
        // edge that is drawn.
        dw = Round(fitted + dl) - dl;
      } else {
        const double fitted = double(boxWidth) * h / w;
        dt = int64_t{Y} + Round((boxHeight - fitted) / 2);
        dh = Round(fitted + dt) - dt;
      }
      break;
    default:  // stretched over the box
      break;
  }
  // The source back in picture pixels.
  sl = sl * ppi / dpiX, sw = sw * ppi / dpiX;
  // Multiplied before dividing, to keep precision in whole numbers. In the cut example, a start of
  // 100 and a width of 400 at 600 dpi become 16 and 64 pixels: columns 16 to 80 of the 96.
  st = st * ppi / dpiY, sh = sh * ppi / dpiY;
  return std::pair(print::TextRect{Clamp32(dl), Clamp32(dt), Clamp32(dl + dw), Clamp32(dt + dh)},
                   print::TextRect{Clamp32(sl), Clamp32(st), Clamp32(sl + sw), Clamp32(st + sh)});
}

}  // namespace

void TReportService::Image(int32_t PrinterIndex, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                           const std::string& ImageData, int32_t RenderStyle) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  print::DeviceContext* dc = Printer().Canvas().Handle();
  // Placed once its size is read, the picture is decoded only as far as it
  // shows, at no more pixels than it covers on the page (at its own size,
  // stretched or fitted alike).
  std::optional<std::pair<print::TextRect, print::TextRect>> placed;
  picture::PictureView shown;
  auto view = [&](int fullWidth, int fullHeight) {
    placed = dc ? PlacePicture(*dc, X, Y, Width, Height, RenderStyle, fullWidth, fullHeight) : std::nullopt;
    shown = placed ? print::pictureView(*dc, placed->first, placed->second, fullWidth, fullHeight)
                   : picture::PictureView{};
    return shown;
  };
  auto same = [](const picture::PictureView& a, const picture::PictureView& b) {
    return std::tie(a.left, a.top, a.right, a.bottom, a.width, a.height) ==
           std::tie(b.left, b.top, b.right, b.bottom, b.width, b.height);
  };
  // The last picture again, shown as before (a report's logo on every page):
  // decoded once.
  std::shared_ptr<const TBitmapImage> bitmap;
  if (LastPicture.bitmap && LastPicture.data == ImageData) {
    view(LastPicture.bitmap->Width(), LastPicture.bitmap->Height());
    if (same(shown, LastPicture.view)) bitmap = LastPicture.bitmap;
  }
  if (!bitmap) {
    LastPicture = {};
    TBase64DecodeStream stream(ImageData);
    auto decoded = std::make_shared<TBitmapImage>();
    try {
      decoded->LoadFromStream(stream, view);
    } catch (const EInvalidGraphic&) {
      return;  // bytes that are no picture draw nothing
    }
    // Only a small picture is kept for the next call, with the text it came from.
    if (ImageData.size() <= kKeptPictureText && decoded->Bitmap().pixels.size() <= kKeptPicturePixels)
      LastPicture = {ImageData, shown, decoded};
    bitmap = std::move(decoded);
  }
  if (!dc) throw Exception("Canvas does not allow drawing");
  if (!placed) return;
  tulka::Status drawn = print::stretchPicture(*dc, placed->first, placed->second, bitmap->Bitmap());
  if (!drawn) throw Exception(drawn.message());
}

// Settings and the rest -------------------------------------------------------

void TReportService::SetPrinterOffset(double offsetX, double offsetY, double offsetWidth, double offsetHeight) {
  // Only stored here. BeginDoc adds offsetWidth and offsetHeight to the paper's sides, so an
  // offsetWidth of 20 on a width of 2100 asks for a paper 2120 wide.
  OffsetX = offsetX;
  OffsetY = offsetY;
  OffsetWidth = offsetWidth;
  OffsetHeight = offsetHeight;
}

int32_t TReportService::GetPrinterIndex() { return Printer().PrinterIndex; }

// The service's own settings, such as font, pen and paper, and its remembered picture are not
// reset by this.
void TReportService::Close() { ReleasePrinters(); }

ComPtr<IDispatch> TReportService::Get_BaseService() {
  if (!BaseServiceRef) {
    ComPtr<IDispatch> control = tulka::com::CreateComObject(kBaseServiceClsid);
    ComPtr<IDispatch> service = control.query<IDispatch>(kIBaseService);
    if (!service) throw EOleSysError("Interface not supported", tulka::com::E_NOINTERFACE);
    // Kept only once the interface query has succeeded, so a failed attempt is repeated by the
    // next call, while a successful one hands out the same object from then on.
    BaseServiceRef = service;
  }
  return BaseServiceRef;
}

void TReportService::Log(const std::string& AMessage) { GlobalLog().Error(AMessage); }

// Printer queries ---------------------------------------------------------------

std::string ListText(const std::vector<std::string>& items) {
  // A list with a single empty name is written as a pair of quotes, so the entry is still visible
  // in the text.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  return QuotedList(items, ';');
}

std::string TReportService::GetPrinters() {
  try {
    return ListText(PrinterList().Names());
  } catch (const std::exception& e) {
    // The user sees the failure here; the script gets an empty string and no exception.
    ShowError(std::string("Printers:") + e.what());
    return {};
  }
}

// Selection rule, then `read` on the list entry of PrinterIndex under its lock;
// empty for an index at or beyond the end of the list.
template <class F>
std::string TReportService::ReadListEntry(int32_t PrinterIndex, F&& read) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  TtrPrinterList& list = PrinterList();
  if (PrinterIndex >= list.Count()) return {};
  TtrPrinterInfo& info = list.GetInfo(PrinterIndex);
  // Taken after the printer's lock, in the same order as when BeginDoc calls ChoosePaperCode. Code
  // that took the two the other way round could deadlock with them.
  std::lock_guard<std::recursive_mutex> lock(info.Lock);
  return read(info);
}

std::string TReportService::GetPrinterPapers(int32_t PrinterIndex) {
  return ReadListEntry(PrinterIndex, [](TtrPrinterInfo& info) { return ListText(info.PaperNames); });
}

std::string TReportService::GetPrinterPaperSize(int32_t PrinterIndex, int32_t paperIndex) {
  return ReadListEntry(PrinterIndex, [&](TtrPrinterInfo& info) -> std::string {
    if (paperIndex >= static_cast<int64_t>(info.PaperNames.size())) return {};
    // Width first, then height: a paper of 2100 by 2970 reads "2100;2970".
    return fmt::sprintf("%d;%d", info.PaperWidth(paperIndex), info.PaperHeight(paperIndex));
  });
}

std::string TReportService::GetPrinterCustomPaperRange(int32_t PrinterIndex) {
  return ReadListEntry(PrinterIndex, [](TtrPrinterInfo& info) -> std::string {
    // Without a positive maximum in both directions there is no range to report, and the answer is
    // empty. Otherwise it lists the smallest width and height, then the largest.
    if (info.CustomMax.width <= 0 || info.CustomMax.height <= 0) return {};
    return fmt::sprintf("%d;%d;%d;%d", info.CustomMin.width, info.CustomMin.height, info.CustomMax.width,
                        info.CustomMax.height);
  });
}

std::string TReportService::GetPrinterBinNames(int32_t PrinterIndex) {
  return ReadListEntry(PrinterIndex, [](TtrPrinterInfo& info) { return ListText(info.BinNames); });
}

int32_t TReportService::GetPrinterDpiX(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, true);
  print::DeviceContext* dc = ContextFor(PrinterIndex, true);
  // A negative index gives the screen's resolution. 0 means there is no context, so callers should
  // test for it before dividing.
  return dc ? dc->deviceCaps(print::DeviceCap::LogPixelsX) : 0;
}

int32_t TReportService::GetPrinterDpiY(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, true);
  print::DeviceContext* dc = ContextFor(PrinterIndex, true);
  return dc ? dc->deviceCaps(print::DeviceCap::LogPixelsY) : 0;
}

double TReportService::PhysicalOffset(int32_t PrinterIndex, bool vertical) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  TtrPrinter& printer = Printer();
  if (printer.HasError()) return 0.0;
  try {
    if (!printer.GetContext()) return 0.0;
  } catch (const std::exception&) {
    LogSwallowed("PhysicalOffset");
    return 0.0;
  }
  return vertical ? printer.PhysicalOffsetY : printer.PhysicalOffsetX;
}

double TReportService::GetPrinterPhysicalOffsetX(int32_t PrinterIndex) { return PhysicalOffset(PrinterIndex, false); }
double TReportService::GetPrinterPhysicalOffsetY(int32_t PrinterIndex) { return PhysicalOffset(PrinterIndex, true); }

// Compares the whole status value and does not test single bits. A value that is not exactly one
// of these, such as 0 or two conditions at once, gives null, and the caller then keeps its own
// text.
const char* PrinterStatusText(uint32_t status) {
  switch (status) {
    case print::PRINTER_STATUS_PAUSED: return "暂停";
    case print::PRINTER_STATUS_ERROR: return "错误";
    case print::PRINTER_STATUS_PENDING_DELETION: return "Pending Deletion";
    case print::PRINTER_STATUS_PAPER_JAM: return "纸张堵塞";
    case print::PRINTER_STATUS_PAPER_OUT: return "缺纸";
    case print::PRINTER_STATUS_MANUAL_FEED: return "手动进纸";
    case print::PRINTER_STATUS_PAPER_PROBLEM: return "纸张有问题";
    case print::PRINTER_STATUS_OFFLINE: return "没有联机";
    case print::PRINTER_STATUS_IO_ACTIVE: return "IO Active";
    case print::PRINTER_STATUS_BUSY: return "打印机忙";
    case print::PRINTER_STATUS_PRINTING: return "正在打印";
    case print::PRINTER_STATUS_OUTPUT_BIN_FULL: return "出纸盒满";
    case print::PRINTER_STATUS_NOT_AVAILABLE: return "不可用";
    case print::PRINTER_STATUS_WAITING: return "等待";
    case print::PRINTER_STATUS_PROCESSING: return "正在处理";
    case print::PRINTER_STATUS_INITIALIZING: return "正在初始化";
    case print::PRINTER_STATUS_WARMING_UP: return "正在预热";
    case print::PRINTER_STATUS_TONER_LOW: return "Toner Low";
    case print::PRINTER_STATUS_NO_TONER: return "No Toner";
    case print::PRINTER_STATUS_PAGE_PUNT: return "出纸";
    case print::PRINTER_STATUS_USER_INTERVENTION: return "用户干涉";
    case print::PRINTER_STATUS_OUT_OF_MEMORY: return "打印机内存满";
    case print::PRINTER_STATUS_DOOR_OPEN: return "Door Open";
    default: return nullptr;
  }
}

// Reads the current printer, so the caller must have selected it and must hold its lock. Without a
// handle or a record the fields are left as the fresh structure has them.
TPrinterInfo TReportService::ReadPrinterInfo() {
  TPrinterInfo info;
  print::PrinterHandle* handle = Printer().GetPrinterHandle();
  if (!handle) return info;
  auto record = handle->getPrinter();
  if (!record) return info;
  info.PortName = record->portName;
  info.Comment = record->comment;
  info.DriverName = record->driverName;
  // The starting text depends on the queue alone and is replaced when the status has a text of its
  // own. A paused printer with two jobs gives "暂停:有2篇文档正在等待打印", an idle one without jobs just
  // "空闲".
  info.StatusText = record->jobs > 0 ? "打印" : "空闲";
  if (const char* text = PrinterStatusText(record->status)) info.StatusText = text;
  if (record->jobs > 0) {
    if (!info.StatusText.empty()) info.StatusText += ":";
    info.StatusText += fmt::sprintf("有%d篇文档正在等待打印", record->jobs);
  }
  return info;
}

std::string TReportService::PrinterInfoField(int32_t PrinterIndex, std::string TPrinterInfo::*field) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  if (Printer().HasError()) return {};
  // The full record is read from the spooler for each field, so two calls can describe different
  // moments.
  return ReadPrinterInfo().*field;
}

std::string TReportService::GetPrinterStatus(int32_t PrinterIndex) {
  // A spooler that is busy answers later: ten attempts, messages run between them.
  for (int attempt = 0; attempt < 10; ++attempt) {
    try {
      return PrinterInfoField(PrinterIndex, &TPrinterInfo::StatusText);
    } catch (const std::exception&) {
      LogSwallowed("GetPrinterStatus");  // asked again below
    }
    try {
      tulka::ui::desktop().processMessages();
    } catch (const std::exception&) {
      ShowError("获取打印机状态失败，请退出重试！");
      return {};
    }
  }
  return {};
}

std::string TReportService::GetPrinterPortName(int32_t PrinterIndex) {
  return PrinterInfoField(PrinterIndex, &TPrinterInfo::PortName);
}

std::string TReportService::GetPrinterDriverName(int32_t PrinterIndex) {
  return PrinterInfoField(PrinterIndex, &TPrinterInfo::DriverName);
}

std::string TReportService::GetPrinterComment(int32_t PrinterIndex) {
  return PrinterInfoField(PrinterIndex, &TPrinterInfo::Comment);
}

bool TReportService::ShowPrinterPropertyDialog(int32_t PrinterIndex) {
  auto hold = HoldPrinter(PrinterIndex, false);
  SelectPrinter(PrinterIndex);
  TtrPrinter& printer = Printer();
  if (printer.HasError()) return false;
  // The printer's lock stays held until ShowProperties returns, so another thread that needs the
  // printer waits until then.
  return printer.ShowProperties();
}

// Paper settings ------------------------------------------------------------------

void TReportService::SetPrinterPaper(int32_t PrinterIndex, int32_t paperIndex) {
  SelectPrinter(PrinterIndex);
  // Remembered for the next BeginDoc, which takes the page size from the list entry it finds and
  // drops an earlier custom size.
  PaperIndex = paperIndex;
}

void TReportService::SetPrinterPaperSize(int32_t APrinterIndex, double AWidth, double AHeight) {
  SelectPrinter(APrinterIndex);
  // -1 marks a custom size for BeginDoc. A later SetPrinterPaper overrides it, so the last of the
  // two calls counts.
  PaperIndex = -1;
  PageWidth = AWidth;
  PageHeight = AHeight;
}

void TReportService::SetPrinterPaperOrientation(int32_t APrinterIndex, int32_t AOrientation) {
  SelectPrinter(APrinterIndex);
  // Has no effect on a document that is already open, since BeginDoc is where the orientation is
  // passed to the printer.
  PageOrientation = AOrientation;
}

std::string TReportService::GetFontNames(int32_t APrinterIndex) {
  SelectPrinter(APrinterIndex);
  // Once a process: "Default", then the families, a name that repeats the one
  // before it left out, sorted without regard to letter case.
  static const std::string names = [] {
    std::vector<std::string> list{"Default"};
    // Each name is compared only with the one added just before it, so equal names that are not
    // neighbours both stay.
    for (const std::string& family : print::fontFamilyNames())
      if (!tulka::text::equalsIgnoreCase(family, list.back())) list.push_back(family);
    // "Default" is sorted in with the rest and need not come first: "Arial" stands before it. The
    // stable sort keeps names that differ only in letter case in the order they were listed.
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return tulka::text::asciiLower(a) < tulka::text::asciiLower(b);
    });
    return ListText(list);
  }();
  // The same list for every printer index. Fonts installed while the process runs do not appear
  // until it is started again.
  return names;
}

int32_t TReportService::GetScreenDpi(const std::string&) {
  // The argument is ignored, and the vertical resolution stands for both directions.
  return ScreenContext->deviceCaps(print::DeviceCap::LogPixelsY);
}
