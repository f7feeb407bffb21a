// The point-of-sale devices besides the printers: the cash drawer, the
// customer (pole) display and the list of attached devices. Settings live in
// "PosDevice.ini" of the settings folder (pos::settingsFolder).
#pragma once

#include <string>
#include <vector>

#include "modules/common/PosDevices.h"
#include "platform/com/Dispatch.h"

namespace tulka::pos {

tulka::com::ComPtr<tulka::com::IDispatch> newCashBoxService();
tulka::com::ComPtr<tulka::com::IDispatch> newPosScreenService();
tulka::com::ComPtr<tulka::com::IDispatch> newPosDriverService();

// The two display lines as the display's bytes: ESC @, clear, then each line
// cut or padded to 20 columns, GB18030.
std::string displayBytes(const std::string& line1, const std::string& line2);

}  // namespace tulka::pos
