// The label module's entries (platform/pos/PosModules.h).
#include "modules/LabelModule/Labels.h"
#include "platform/pos/PosModules.h"

TULKA_POS_ENTRY void GetBarcodePrintService(TPosServiceSlot slot) {
  if (slot) *slot = tulka::pos::newBarcodePrintService().detach();
}
TULKA_POS_ENTRY void NewBarConfigCds(int32_t) { tulka::pos::labelPrinter().newConfig(); }
TULKA_POS_ENTRY void NewPrintBarDataSet(int32_t copies) { tulka::pos::labelPrinter().printDataset(copies); }
TULKA_POS_ENTRY int32_t GetBarcodePrintCount() { return tulka::pos::labelPrinter().printCount(); }
TULKA_POS_ENTRY void SetPrintBarLimitTimes(int32_t limit) { tulka::pos::labelPrinter().setLimit(limit); }
TULKA_POS_ENTRY void SetIsPrintLimit(int32_t on) { tulka::pos::labelPrinter().setLimitOn(on != 0); }
