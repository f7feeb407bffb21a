// The ReportService automation object: the printing service through which the
// report engine and the pages draw report pages (documents, pages, lines,
// rectangles, ellipses, text in boxes, pictures), measure text, and query and
// set up printers and papers.
//
// Every member with a printer index first applies the selection rule: an index
// inside the printer list that differs from the current printer's switches the
// process-wide printer to it (not while a document is open); any other index
// leaves the current printer in place. Drawing goes to the current printer's
// context (an information context before BeginDoc, which draws nothing; no
// context at all for the virtual printer, where drawing does nothing and
// measurements are 0). For a negative index MoveTo, LineTo, SetLineStyle,
// SetTextStyle, SetFontStyle and the text measurements use the screen's
// context instead.
//
// Pens, brushes and fonts live in the context they were selected into: a new
// document starts with none of them. Coordinates are device pixels of the
// chosen context; paper sizes are tenths of a millimetre.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/BitmapImage.h"
#include "base/PosIntfLoader.h"
#include "base/ReportDataset.h"
#include "platform/com/Dispatch.h"
#include "platform/print/DeviceContext.h"
#include "platform/print/Gdi.h"

// The readable state of a printer: GetPrinterStatus and its neighbours.
struct TPrinterInfo {
  std::string StatusText;
  std::string PortName;
  std::string Comment;
  std::string DriverName;
};

class TReportService : public tulka::com::AutoObject<TReportService> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TReportService>& dispatchTable();

  TReportService();

  // Drawing and measuring.
  std::string Hello();
  void BeginDoc(int32_t PrinterIndex);
  void EndDoc(int32_t PrinterIndex);
  void BeginPage(int32_t PrinterIndex);
  void EndPage(int32_t PrinterIndex);
  void MoveTo(int32_t PrinterIndex, int32_t X, int32_t Y);
  void LineTo(int32_t PrinterIndex, int32_t X, int32_t Y);
  void SetLineStyle(int32_t PrinterIndex, int32_t Width, int32_t LineKind, int32_t LineColor);
  void FillRect(int32_t PrinterIndex, int32_t Color, int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void Ellipse(int32_t PrinterIndex, double x1, double y1, double x2, double y2);
  void SetTextStyle(int32_t PrinterIndex, const std::string& FontName, double FontSize, int32_t FontColor);
  void SetFontStyle(int32_t PrinterIndex, bool bold, bool italic, bool underline);
  void SetTextAlign(int32_t hAlign, int32_t vAlign);
  void SetIsTransparence(bool AValue);
  void DrawText(int32_t PrinterIndex, const std::string& Text, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                bool TextWrapping);
  int32_t MeasureTextHeight(int32_t PrinterIndex, const std::string& s, int32_t AWidth, bool ATextWrapping);
  int32_t MeasureTextWidth(int32_t PrinterIndex, const std::string& s);
  int32_t MeasureEnglishCharHeight(int32_t PrinterIndex, const std::string& s, int32_t AWidth, bool ATextWrapping);
  int32_t SplitText(int32_t PrinterIndex, const std::string& Text, int32_t AvailableWidth, int32_t AvailableHeight);
  void Image(int32_t PrinterIndex, int32_t X, int32_t Y, int32_t Width, int32_t Height, const std::string& ImageData,
             int32_t RenderStyle);
  void SetPrinterOffset(double offsetX, double offsetY, double offsetWidth, double offsetHeight);
  int32_t GetPrinterIndex();
  void Close();
  // The base services control this object came from, or a new one.
  tulka::com::ComPtr<tulka::com::IDispatch> Get_BaseService();

  // Printer queries and paper settings.
  std::string GetPrinters();
  std::string GetPrinterPapers(int32_t PrinterIndex);
  std::string GetPrinterPaperSize(int32_t PrinterIndex, int32_t paperIndex);
  // The sizes of their own a printer takes: "minW;minH;maxW;maxH" (portrait,
  // tenths of a millimetre); empty when it takes none, and then a custom size
  // or one of the papers 800 to 806 comes out on its default paper.
  std::string GetPrinterCustomPaperRange(int32_t PrinterIndex);
  std::string GetPrinterBinNames(int32_t PrinterIndex);
  int32_t GetPrinterDpiX(int32_t PrinterIndex);
  int32_t GetPrinterDpiY(int32_t PrinterIndex);
  double GetPrinterPhysicalOffsetX(int32_t PrinterIndex);
  double GetPrinterPhysicalOffsetY(int32_t PrinterIndex);
  std::string GetPrinterStatus(int32_t PrinterIndex);
  std::string GetPrinterPortName(int32_t PrinterIndex);
  std::string GetPrinterDriverName(int32_t PrinterIndex);
  std::string GetPrinterComment(int32_t PrinterIndex);
  bool ShowPrinterPropertyDialog(int32_t PrinterIndex);
  void SetPrinterPaper(int32_t PrinterIndex, int32_t paperIndex);
  void SetPrinterPaperSize(int32_t APrinterIndex, double AWidth, double AHeight);
  void SetPrinterPaperOrientation(int32_t APrinterIndex, int32_t AOrientation);
  std::string GetFontNames(int32_t APrinterIndex);
  int32_t GetScreenDpi(const std::string& AValue);

  // An error entry in the log.
  void Log(const std::string& AMessage);

  // Files and the desktop (ReportServiceFiles.cpp). Names given by callers
  // reach only what trFileAccess.h lets them.
  void TestReceiveImage(const std::string& AData);
  void SaveTextFile(const std::string& FileName, const std::string& Content);
  void LoadTextFile(const std::string& FileName, std::string& Value);
  void DeleteTextFile(const std::string& FileName, bool& R);
  void MoveTextFile(const std::string& ExistingFileName, const std::string& NewFileName);
  void SaveBinaryFile(const std::string& FileName, const std::string& Base64Content);
  void LoadBinaryFile(const std::string& FileName, std::string& Value);
  void GetOpenFileName(const std::string& Filter, std::string& Value);
  void GetSaveFileName(const std::string& defaultFilename, const std::string& Filter, const std::string& defaultExt,
                       std::string& Value);
  void OpenExcelFile(const std::string& FileName);
  void CopyFile(const std::string& AFromFilename, const std::string& AToFilename, std::string& Value);
  void OpenDir(const std::string& ADir);
  void ProcessMessages();
  void GetVersionInfo(std::string& Value);
  void CopyTextToClipboard(const std::string& Text);
  void GetCaptureImage(std::string& Value);

  // Report dataset, receipts and labels (ReportServicePos.cpp).
  void ClearDataset();
  int32_t AddDataTable(const std::string& ATableName);
  int32_t AddDataColumn(int32_t ATableIndex, const std::string& AColumnName, int32_t ADataType);
  int32_t AddDataRow(int32_t ATableIndex);
  void SetRowBytes(int32_t ATableIndex, int32_t ARowIndex, int32_t AColumnIndex, const std::string& ABase64);
  void SetRowStr(int32_t ATableIndex, int32_t ARowIndex, int32_t AColumnIndex, const std::string& AValue);
  void SaveDatasetToFile();
  bool PosPrint(const std::string& AMudulFileName, bool ADesign);
  bool MultiTablePosPrint(const std::string& AModuleFileName, bool ADesign, int32_t ADesignTableCount);
  int32_t GetPosPrintCount();
  void SetPosPrintLimitTimes(int32_t ALimitTimes);
  void SetIsPosPrintLimit(bool AValue);
  int32_t GetBarcodePrintCount();
  void SetBarPrintLimitTimes(int32_t ALimitTimes);
  void SetIsBarPrintLimit(bool AValue);
  int32_t BarcodeConfig();
  void PrintBarcode(int32_t ACopyCount);

  // Fields.
  bool IsTransparent = true;
  tulka::com::ComPtr<tulka::com::IDispatch> BaseServiceRef;
  tulka::print::Brush Brush;
  tulka::print::LogFont Font;
  int32_t FontColor = static_cast<int32_t>(0xFF000008);  // the system's window text colour
  int32_t PageOrientation = 0;
  int32_t PaperIndex = 0;
  double PageWidth = 2100.0;  // 2900, not 2970: the size a fresh service has always had
  double PageHeight = 2900.0;
  tulka::print::Pen Pen;
  std::unique_ptr<tulka::print::DeviceContext> ScreenContext;
  int32_t HAlign = 0;
  int32_t VAlign = 0;
  double OffsetX = 0, OffsetY = 0, OffsetWidth = 0, OffsetHeight = 0;
  TReportDataset Dataset;
  // Loaded by the first member that needs them; released with the service,
  // the receipt module first.
  std::unique_ptr<TPrintModule> BarcodeModule;
  std::unique_ptr<TPrintModule> ReceiptModule;

 private:
  // The last picture Image decoded, with the text it came from and what of
  // it was decoded: a report hands in its logo with every page.
  struct DecodedPicture {
    std::string data;
    tulka::picture::PictureView view;
    std::shared_ptr<const TBitmapImage> bitmap;
  } LastPicture;

  TPrintModule& Receipt();
  TPrintModule& Barcode();
  // The selection rule.
  void SelectPrinter(int32_t index);
  // The printer's lock for a member that works on the printer: none for a
  // negative index where the screen serves instead.
  std::unique_lock<std::recursive_mutex> HoldPrinter(int32_t index, bool screenForNegative);
  // The selection rule, then the context a member draws or measures on:
  // the screen's for a negative index when `screenForNegative`, else the
  // current printer's (none for the virtual printer).
  tulka::print::DeviceContext* ContextFor(int32_t index, bool screenForNegative);
  // The printer's offset in device pixels; 0.0 when it is not ready or has no context.
  double PhysicalOffset(int32_t PrinterIndex, bool vertical);
  template <class F>
  std::string ReadListEntry(int32_t PrinterIndex, F&& read);
  // The paper code BeginDoc uses for paper index `index`; takes the listed
  // size into PageWidth and PageHeight when a listed paper is chosen.
  int32_t ChoosePaperCode(int32_t index);
  // The state of the current printer; all empty when the spooler cannot say.
  TPrinterInfo ReadPrinterInfo();
  // HasError, then one field of ReadPrinterInfo.
  std::string PrinterInfoField(int32_t PrinterIndex, std::string TPrinterInfo::*field);
};

// Several values as one text: the items separated by ";", an item quoted
// ("...", inner quotes doubled) when it holds a space, a control character, a
// quote or a ";"; a list of one empty item is "\"\"", an empty list "".
std::string ListText(const std::vector<std::string>& items);

// The readable text of a printer's status word; null for a word that is not
// exactly one of the known flags.
const char* PrinterStatusText(uint32_t status);
