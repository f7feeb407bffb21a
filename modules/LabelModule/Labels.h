// The label module's state: one per process. Settings and the label layout
// live in "LabelModule.ini" of the settings folder (pos::settingsFolder);
// labels come from the rows of the saved detail dataset ("billdetail.cds"),
// one label per row and copy.
#pragma once

#include <string>
#include <vector>

#include "modules/common/PosCommon.h"
#include "modules/common/PosDataset.h"
#include "platform/com/Dispatch.h"

namespace tulka::pos {

struct LabelLayout {
  enum class Language { Tspl, Zpl, Pdf };
  Language output = Language::Tspl;
  double widthMm = 40, heightMm = 30, gapMm = 2;
  int dpi = 203;
  std::string title;  // a fixed first line (the shop's name); empty: none
  std::string nameField = "品名";
  std::string priceField = "单价";
  std::string barcodeField = "条码";
  std::string barcodeType = "code128";  // "code128", "ean13", "qr"

  static LabelLayout fromIni(const pos::Ini& ini);
  void fillIni(pos::Ini& ini) const;
};

// One label's texts.
struct Label {
  std::string title, name, price, code;
};
// Refuses a table with neither the name nor the code column, and a code
// the barcode type cannot take; a code too wide for a TSPL or ZPL label is
// left out of its label, with the reason added to `notes`.
std::vector<Label> labelsOf(const LabelLayout& layout, const pos::DataTable& table, std::string* notes = nullptr);

// The printer's bytes for `labels`, each printed `copies` times.
std::string tsplBytes(const LabelLayout& layout, const std::vector<Label>& labels, int copies);
std::string zplBytes(const LabelLayout& layout, const std::vector<Label>& labels, int copies);
// A PDF document with a page per label and copy; barcodes drawn by libzint.
std::string pdfBytes(const LabelLayout& layout, const std::vector<Label>& labels, int copies);

class LabelPrinter : public pos::ModulePrinter {
 public:
  LabelPrinter() : ModulePrinter("LabelModule.ini") {}
  // Writes the default label layout into the settings where keys are absent.
  void newConfig();
  // Prints every row of the saved detail dataset `copies` times. Never
  // throws: a failure is kept in lastError.
  void printDataset(int copies);
  void testPrint();

 private:
  void print(const std::vector<Label>& labels, int copies);
};

LabelPrinter& labelPrinter();
tulka::com::ComPtr<tulka::com::IDispatch> newBarcodePrintService();

}  // namespace tulka::pos
