// The device module's entries (platform/pos/PosModules.h).
#include "modules/PosDevice/Devices.h"
#include "platform/pos/PosModules.h"

// detach gives the object's reference to the caller, who has to release it. With a null slot no
// object is made at all.
TULKA_POS_ENTRY void GetCashBoxService(TPosServiceSlot slot) {
  if (slot) *slot = tulka::pos::newCashBoxService().detach();
}
TULKA_POS_ENTRY void GetPosScreenService(TPosServiceSlot slot) {
  if (slot) *slot = tulka::pos::newPosScreenService().detach();
}
TULKA_POS_ENTRY void GetPosDriverService(TPosServiceSlot slot) {
  if (slot) *slot = tulka::pos::newPosDriverService().detach();
}
