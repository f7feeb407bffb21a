// The receipt module's entries (platform/pos/PosModules.h).
#include "modules/TicketPrint/BillPrint.h"
#include "platform/pos/PosModules.h"

TULKA_POS_ENTRY void GetBillPrintService(TPosServiceSlot slot) {
  if (slot) *slot = NewBillPrintService().detach();
}

TULKA_POS_ENTRY uint8_t PosBillPrint(int32_t, const char* moduleFileName, TPosDataPacket packet, int32_t step,
                                     int32_t design) {
  return BillPrinter().Step(moduleFileName ? moduleFileName : "", &packet, step, design != 0) ? 1 : 0;
}

TULKA_POS_ENTRY uint8_t MultiTableBillPrint(int32_t, const char* moduleFileName, int32_t step, int32_t design) {
  return BillPrinter().Step(moduleFileName ? moduleFileName : "", nullptr, step, design != 0) ? 1 : 0;
}

TULKA_POS_ENTRY void SetDesignTableCount(int32_t tableCount) { BillPrinter().SetDesignTableCount(tableCount); }
TULKA_POS_ENTRY int32_t GetBillPrintCount() { return BillPrinter().PrintCount(); }
TULKA_POS_ENTRY void SetPrintBillLimitTimes(int32_t limit) { BillPrinter().SetLimit(limit); }
TULKA_POS_ENTRY void SetIsPrintLimit(int32_t on) { BillPrinter().SetLimitOn(on != 0); }
