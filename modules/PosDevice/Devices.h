// The point-of-sale devices besides the printers: the cash drawer, the
// customer (pole) display and the list of attached devices. Settings live in
// "PosDevice.ini" of the settings folder (pos::SettingsFolder).
#pragma once

#include <string>
#include <vector>

#include "platform/com/Dispatch.h"

tulka::com::ComPtr<tulka::com::IDispatch> NewCashBoxService();
tulka::com::ComPtr<tulka::com::IDispatch> NewPosScreenService();
tulka::com::ComPtr<tulka::com::IDispatch> NewPosDriverService();

// One attached device as sysfs describes it.
struct TPosDeviceInfo {
  std::string Path;     // "/dev/ttyUSB0", "/dev/usb/lp0"
  std::string Kind;     // "serial", "usb-printer"
  std::string Vendor;   // USB idVendor, "" for a port on the board
  std::string Product;  // USB idProduct
  std::string Name;     // the USB product string or the driver's name
  std::string Access;   // "可用" or why it cannot be opened
};
// Serial ports with a device behind them and USB printers, from `sysRoot`
// ("/sys") and `devRoot` ("/dev").
std::vector<TPosDeviceInfo> ListDevices(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// The two display lines as the display's bytes: ESC @, clear, then each line
// cut or padded to 20 columns, GB18030.
std::string DisplayBytes(const std::string& line1, const std::string& line2);
