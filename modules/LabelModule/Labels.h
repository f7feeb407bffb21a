// The label module's state: one per process. Settings and the label layout
// live in "LabelModule.ini" of the settings folder (pos::SettingsFolder);
// labels come from the rows of the saved detail dataset ("billdetail.cds"),
// one label per row and copy.
#pragma once

#include <string>
#include <vector>

#include "modules/common/PosCommon.h"
#include "modules/common/PosDataset.h"
#include "platform/com/Dispatch.h"

struct TLabelLayout {
  enum class Language { Tspl, Zpl, Pdf };
  Language Output = Language::Tspl;
  double WidthMm = 40, HeightMm = 30, GapMm = 2;
  int Dpi = 203;
  std::string Title;  // a fixed first line (the shop's name); empty: none
  std::string NameField = "品名";
  std::string PriceField = "单价";
  std::string BarcodeField = "条码";
  std::string BarcodeType = "code128";  // "code128", "ean13", "qr"

  static TLabelLayout FromIni(const pos::Ini& ini);
  void FillIni(pos::Ini& ini) const;
};

// One label's texts.
struct TLabel {
  std::string Title, Name, Price, Code;
};
// Refuses a table with neither the name nor the code column, and a code
// the barcode type cannot take; a code too wide for a TSPL or ZPL label is
// left out of its label, with the reason added to `notes`.
std::vector<TLabel> LabelsOf(const TLabelLayout& layout, const pos::DataTable& table, std::string* notes = nullptr);

// The printer's bytes for `labels`, each printed `copies` times.
std::string TsplBytes(const TLabelLayout& layout, const std::vector<TLabel>& labels, int copies);
std::string ZplBytes(const TLabelLayout& layout, const std::vector<TLabel>& labels, int copies);
// A PDF document with a page per label and copy; barcodes drawn by libzint.
std::string PdfBytes(const TLabelLayout& layout, const std::vector<TLabel>& labels, int copies);

class TLabelPrinter : public pos::ModulePrinter {
 public:
  TLabelPrinter() : ModulePrinter("LabelModule.ini") {}
  // Writes the default label layout into the settings where keys are absent.
  void NewConfig();
  // Prints every row of the saved detail dataset `copies` times. Never
  // throws: a failure is kept in LastError.
  void PrintDataset(int copies);
  void TestPrint();

 private:
  void Print(const std::vector<TLabel>& labels, int copies);
};

TLabelPrinter& LabelPrinter();
tulka::com::ComPtr<tulka::com::IDispatch> NewBarcodePrintService();
