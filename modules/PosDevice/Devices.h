// The point-of-sale devices besides the printers: the cash drawer, the
// customer (pole) display and the list of attached devices. Settings live in
// "PosDevice.ini" of the settings folder (pos::SettingsFolder).
#pragma once

#include <string>
#include <vector>

#include "modules/common/PosDevices.h"
#include "platform/com/Dispatch.h"

tulka::com::ComPtr<tulka::com::IDispatch> NewCashBoxService();
tulka::com::ComPtr<tulka::com::IDispatch> NewPosScreenService();
tulka::com::ComPtr<tulka::com::IDispatch> NewPosDriverService();

// The two display lines as the display's bytes: ESC @, clear, then each line
// cut or padded to 20 columns, GB18030.
std::string DisplayBytes(const std::string& line1, const std::string& line2);
