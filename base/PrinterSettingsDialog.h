// The printer's settings dialog of the printing service (TtrPrinter's
// ShowProperties): the driver's papers, bins and defaults offered through the
// desktop, the user's choice written into a device mode.
#pragma once

#include <string>

#include "platform/Status.h"
#include "platform/print/DeviceMode.h"
#include "platform/print/Driver.h"

namespace tulka::base {

// The printer's settings dialog over `mode`, offering the driver's papers,
// the orientation, its bins and the copies: IDOK with `mode` holding the
// choice, or IDCANCEL with `mode` unchanged.
Result<int> showSettingsDialog(const std::string& printer, const print::DriverInfo& info, print::DeviceMode& mode);

}  // namespace tulka::base
