// The device module's entries (platform/module/PosModules.h).
#include "modules/PosDevice/Devices.h"
#include "platform/module/PosModules.h"

// Detach hands the reference over to the caller, who has to release it; with a null slot no object
// is made.
TULKA_POS_ENTRY void GetCashBoxService(TPosServiceSlot slot) {
  if (slot) *slot = NewCashBoxService().detach();
}
TULKA_POS_ENTRY void GetPosScreenService(TPosServiceSlot slot) {
  if (slot) *slot = NewPosScreenService().detach();
}
TULKA_POS_ENTRY void GetPosDriverService(TPosServiceSlot slot) {
  if (slot) *slot = NewPosDriverService().detach();
}
