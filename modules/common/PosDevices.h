// The devices attached to the till, as sysfs describes them.
#pragma once

#include <string>
#include <vector>

namespace tulka::pos {

// One attached device as sysfs describes it.
struct DeviceInfo {
  std::string path;     // "/dev/ttyUSB0", "/dev/usb/lp0"
  std::string kind;     // "serial", "usb-printer"
  std::string vendor;   // USB idVendor, "" for a port on the board
  std::string product;  // USB idProduct
  std::string name;     // the USB product string or the driver's name
  std::string access;   // "可用" or why it cannot be opened
};
// Serial ports with a device behind them and USB printers, from `sysRoot`
// ("/sys") and `devRoot` ("/dev").
std::vector<DeviceInfo> listDevices(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// "可用" when the device opens for reading and writing, else why it does not.
std::string deviceAccess(const std::string& path);

// Where a receipt or label printer may be: CUPS queues, USB printers, serial ports.
std::vector<std::string> candidatePorts();

}  // namespace tulka::pos
