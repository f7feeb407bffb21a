// The receipt module's entries (platform/pos/PosModules.h).
#include "modules/TicketPrint/BillPrint.h"
#include "platform/pos/PosModules.h"

TULKA_POS_ENTRY void GetBillPrintService(TPosServiceSlot slot) {
  if (slot) *slot = tulka::pos::newBillPrintService().detach();
}

TULKA_POS_ENTRY uint8_t PosBillPrint(int32_t, const char* moduleFileName, TPosDataPacket packet, int32_t step,
                                     int32_t design) {
  return tulka::pos::billPrinter().step(moduleFileName ? moduleFileName : "", &packet, step, design != 0) ? 1 : 0;
}

TULKA_POS_ENTRY uint8_t MultiTableBillPrint(int32_t, const char* moduleFileName, int32_t step, int32_t design) {
  return tulka::pos::billPrinter().step(moduleFileName ? moduleFileName : "", nullptr, step, design != 0) ? 1 : 0;
}

TULKA_POS_ENTRY void SetDesignTableCount(int32_t tableCount) { tulka::pos::billPrinter().setDesignTableCount(tableCount); }
TULKA_POS_ENTRY int32_t GetBillPrintCount() { return tulka::pos::billPrinter().printCount(); }
TULKA_POS_ENTRY void SetPrintBillLimitTimes(int32_t limit) { tulka::pos::billPrinter().setLimit(limit); }
TULKA_POS_ENTRY void SetIsPrintLimit(int32_t on) { tulka::pos::billPrinter().setLimitOn(on != 0); }
