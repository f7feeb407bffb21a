// The report dataset, receipt and label members of the ReportService.
#include "base/ReportServiceImpl.h"
#include "lib/tkClasses.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"

namespace text = tulka::text;

namespace {

TPosDataPacket PacketOf(const TReportTable& table) {
  const std::string& bytes = table.Bytes();
  return {kPosPacketBytes, 0, static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
}

// A text the modules get: code-page bytes. A character the code page cannot
// hold would print as "?" on a receipt: refused instead.
std::string ModuleText(const std::string& utf8) {
  if (!text::fitsCodePage(utf8))
    RaiseFmt("文字“%s”中有%s代码页无法表示的字符", utf8, text::codePageName());
  return text::toCodePage(utf8);
}

}  // namespace

TPrintModule& TReportService::Receipt() {
  if (!ReceiptModule) ReceiptModule = NewReceiptModule(ModulePath());
  return *ReceiptModule;
}

TPrintModule& TReportService::Barcode() {
  if (!BarcodeModule) BarcodeModule = NewBarcodeModule(ModulePath());
  return *BarcodeModule;
}

void TReportService::ClearDataset() { Dataset.Clear(); }

int32_t TReportService::AddDataTable(const std::string& ATableName) { return Dataset.AddTable(ModuleText(ATableName)); }

int32_t TReportService::AddDataColumn(int32_t ATableIndex, const std::string& AColumnName, int32_t ADataType) {
  Dataset.Table(ATableIndex).AddColumn(ModuleText(AColumnName), ADataType);
  return 0;
}

int32_t TReportService::AddDataRow(int32_t ATableIndex) { return Dataset.Table(ATableIndex).AddRow(); }

void TReportService::SetRowBytes(int32_t ATableIndex, int32_t ARowIndex, int32_t AColumnIndex,
                                 const std::string& ABase64) {
  Dataset.Table(ATableIndex).SetCell(ARowIndex, AColumnIndex, ABase64, std::nullopt);
}

void TReportService::SetRowStr(int32_t ATableIndex, int32_t ARowIndex, int32_t AColumnIndex, const std::string& AValue) {
  TReportTable& table = Dataset.Table(ATableIndex);
  table.SetCell(ARowIndex, AColumnIndex, ModuleText(AValue), text::utf16Length(AValue));
}

void TReportService::SaveDatasetToFile() { Dataset.Save(DataPath()); }

bool TReportService::PosPrint(const std::string& AMudulFileName, bool ADesign) {
  auto print = Receipt().Call<TPosBillPrint>("PosBillPrint");
  SaveDatasetToFile();
  const std::string file = ModuleText(AMudulFileName);
  const int32_t design = ADesign ? 1 : 0;
  bool value = print(0, file.c_str(), PacketOf(Dataset.Table(0)), 1, design) != 0;
  if (value) value = print(0, file.c_str(), PacketOf(Dataset.Table(1)), 2, design) != 0;
  if (value) value = print(0, file.c_str(), PacketOf(Dataset.Table(0)), 3, design) != 0;
  return value;
}

bool TReportService::MultiTablePosPrint(const std::string& AModuleFileName, bool ADesign, int32_t ADesignTableCount) {
  TPrintModule& module = Receipt();
  module.Load();
  SaveDatasetToFile();
  module.Call<TSetDesignTableCount>("SetDesignTableCount")(ADesignTableCount);
  auto print = module.Call<TMultiTableBillPrint>("MultiTableBillPrint");
  const std::string file = ModuleText(AModuleFileName);
  bool value = true;
  for (int32_t step = 1; step <= 3 && value; ++step) value = print(0, file.c_str(), step, ADesign ? 1 : 0) != 0;
  return value;
}

int32_t TReportService::GetPosPrintCount() { return Receipt().Call<TGetBillPrintCount>("GetBillPrintCount")(); }

void TReportService::SetPosPrintLimitTimes(int32_t ALimitTimes) {
  Receipt().Call<TSetPrintBillLimitTimes>("SetPrintBillLimitTimes")(ALimitTimes);
}

void TReportService::SetIsPosPrintLimit(bool AValue) {
  Receipt().Call<TSetIsPrintLimit>("SetIsPrintLimit")(AValue ? 1 : 0);
}

int32_t TReportService::GetBarcodePrintCount() {
  return Barcode().Call<TGetBarcodePrintCount>("GetBarcodePrintCount")();
}

void TReportService::SetBarPrintLimitTimes(int32_t ALimitTimes) {
  Barcode().Call<TSetPrintBarLimitTimes>("SetPrintBarLimitTimes")(ALimitTimes);
}

void TReportService::SetIsBarPrintLimit(bool AValue) {
  Barcode().Call<TSetIsPrintLimit>("SetIsPrintLimit")(AValue ? 1 : 0);
}

int32_t TReportService::BarcodeConfig() {
  Barcode().Call<TNewBarConfigCds>("NewBarConfigCds")(0);
  return 0;
}

void TReportService::PrintBarcode(int32_t ACopyCount) {
  Barcode().Call<TNewPrintBarDataSet>("NewPrintBarDataSet")(ACopyCount);
}
