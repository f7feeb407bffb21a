// The label module's entries (platform/pos/PosModules.h).
#include "modules/LabelModule/Labels.h"
#include "platform/pos/PosModules.h"

TULKA_POS_ENTRY void GetBarcodePrintService(TPosServiceSlot slot) {
  if (slot) *slot = NewBarcodePrintService().detach();
}
TULKA_POS_ENTRY void NewBarConfigCds(int32_t) { LabelPrinter().NewConfig(); }
TULKA_POS_ENTRY void NewPrintBarDataSet(int32_t copies) { LabelPrinter().PrintDataset(copies); }
TULKA_POS_ENTRY int32_t GetBarcodePrintCount() { return LabelPrinter().PrintCount(); }
TULKA_POS_ENTRY void SetPrintBarLimitTimes(int32_t limit) { LabelPrinter().SetLimit(limit); }
TULKA_POS_ENTRY void SetIsPrintLimit(int32_t on) { LabelPrinter().SetLimitOn(on != 0); }
