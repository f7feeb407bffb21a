// The entries of the point-of-sale device modules "TicketPrint.dll",
// "LabelModule.dll" and "PosDevice.dll": what TulkaBase calls and what each
// module exports with C linkage and the platform's one calling convention.
//
// Texts are zero-terminated code-page (GBK) bytes. A Boolean argument is a
// 32-bit 0 or 1; a Boolean result is one byte, 0 for false. A slot is the
// address of an empty interface reference into which the entry stores a
// dispatch reference that the caller then owns (or leaves empty).
//
// A module sees this header and platform/com, nothing else of the system.
#pragma once

#include <cstdint>

#include "platform/com/Unknown.h"

extern "C" {

// A report table's data packet, passed by value in 16 bytes: the complete
// content of one dataset file (see modules/README.md), borrowed for the call.
struct TPosDataPacket {
  uint16_t vt;        // kPosPacketBytes: an array of bytes
  uint16_t reserved;  // 0
  uint32_t size;      // bytes at `data`
  const uint8_t* data;
};
static_assert(sizeof(TPosDataPacket) == 16, "a data packet travels in 16 bytes");
inline constexpr uint16_t kPosPacketBytes = 0x2011;  // an array of unsigned bytes

using TPosServiceSlot = tulka::com::IDispatch**;

// TicketPrint.dll
using TGetBillPrintService = void (*)(TPosServiceSlot slot);
using TPosBillPrint = uint8_t (*)(int32_t reserved, const char* moduleFileName, TPosDataPacket packet, int32_t step,
                                  int32_t design);
using TMultiTableBillPrint = uint8_t (*)(int32_t reserved, const char* moduleFileName, int32_t step, int32_t design);
using TSetDesignTableCount = void (*)(int32_t tableCount);
using TGetBillPrintCount = int32_t (*)();
using TSetPrintBillLimitTimes = void (*)(int32_t limit);
using TSetIsPrintLimit = void (*)(int32_t on);  // also LabelModule.dll's

// LabelModule.dll
using TGetBarcodePrintService = void (*)(TPosServiceSlot slot);
using TNewBarConfigCds = void (*)(int32_t reserved);
using TNewPrintBarDataSet = void (*)(int32_t copies);
using TGetBarcodePrintCount = int32_t (*)();
using TSetPrintBarLimitTimes = void (*)(int32_t limit);

// PosDevice.dll
using TGetCashBoxService = void (*)(TPosServiceSlot slot);
using TGetPosScreenService = void (*)(TPosServiceSlot slot);
using TGetPosDriverService = void (*)(TPosServiceSlot slot);

}  // extern "C"

// Marks a module's entry as exported.
#define TULKA_POS_ENTRY extern "C" __attribute__((visibility("default")))
