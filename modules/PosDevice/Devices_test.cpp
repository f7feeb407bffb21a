/*
 * Checks the device list against a small sysfs and dev tree built in a temporary folder, and the
 * display bytes against literal strings. The tree is complete before listDevices gets its two
 * roots, so the result does not depend on the machine's own hardware.
 */
#include "modules/PosDevice/Devices.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tulka::pos {
namespace {

// Ends the text with a line break, as sysfs attributes do; the expected values have none, so the
// listing must strip it.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

}  // namespace

TEST(PosDevices, ListFromSysfs) {
  const tulka::test::TempFolder temp("sysfs");
  const fs::path root = temp.path();
  // A USB serial adapter, a board port, a virtual console without a device,
  // and a USB printer, as sysfs links them.
  const fs::path usb = root / "sys/devices/pci0/usb1/1-1";
  write(usb / "idVendor", "067b");
  write(usb / "idProduct", "2303");
  write(usb / "product", "USB-Serial Controller");
  // The port lies two levels below the folder with idVendor, so the listing has to climb from the
  // device link to find the ids.
  fs::create_directories(usb / "1-1:1.0/ttyUSB0");
  const fs::path board = root / "sys/devices/platform/serial8250/tty/ttyS0";
  fs::create_directories(board);
  fs::create_directories(root / "sys/devices/platform/drivers/serial8250");
  // A board port has no product text; its expected name is the last part of this link's target.
  fs::create_directory_symlink(root / "sys/devices/platform/drivers/serial8250", board / "driver");
  const fs::path lpUsb = root / "sys/devices/pci0/usb2/2-1";
  write(lpUsb / "idVendor", "0416");
  write(lpUsb / "idProduct", "5011");
  fs::create_directories(lpUsb / "2-1:1.0/usbmisc/lp0");
  fs::create_directories(root / "sys/class/tty/ttyUSB0");
  fs::create_directory_symlink(usb / "1-1:1.0/ttyUSB0", root / "sys/class/tty/ttyUSB0/device");
  fs::create_directories(root / "sys/class/tty/ttyS0");
  fs::create_directory_symlink(board, root / "sys/class/tty/ttyS0/device");
  // With no device link this console is left out, which makes three devices rather than four.
  fs::create_directories(root / "sys/class/tty/tty1");
  fs::create_directories(root / "sys/class/usbmisc/lp0");
  fs::create_directory_symlink(lpUsb / "2-1:1.0", root / "sys/class/usbmisc/lp0/device");
  fs::create_directories(root / "dev");
  fs::create_symlink("/dev/null", root / "dev/ttyUSB0");  // a character device that opens

  auto devices = pos::listDevices(root / "sys", root / "dev");
  ASSERT_EQ(devices.size(), 3u);
  // ttyS0 comes first although it was created after ttyUSB0.
  EXPECT_EQ(devices[0].path, (root / "dev/ttyS0").string());
  EXPECT_EQ(devices[0].name, "serial8250");
  EXPECT_EQ(devices[0].vendor, "");
  EXPECT_EQ(devices[0].access.rfind("设备<", 0), 0u);  // no such device file here
  EXPECT_EQ(devices[1].path, (root / "dev/ttyUSB0").string());
  EXPECT_EQ(devices[1].vendor + ":" + devices[1].product, "067b:2303");
  EXPECT_EQ(devices[1].name, "USB-Serial Controller");
  EXPECT_EQ(devices[1].access, "可用");
  EXPECT_EQ(devices[2].kind, "usb-printer");
  // The class folder is usbmisc, but the device file is expected under dev/usb.
  EXPECT_EQ(devices[2].path, (root / "dev/usb/lp0").string());
  EXPECT_EQ(devices[2].vendor + ":" + devices[2].product, "0416:5011");
}

TEST(PosDevices, DisplayLines) {
  const std::string bytes = displayBytes("合计", "12345678901234567890XYZ");
  EXPECT_EQ(bytes, std::string("\x1B@\x0C\x1F\x24\x01\x01\xBA\xCF\xBC\xC6") + std::string(16, ' ') +
                       std::string("\x1F\x24\x01\x02") + "12345678901234567890");
  // A control character (ESC @, form feed) shows as a blank, in its column.
  EXPECT_EQ(displayBytes("a\x1B@\x0C" "b", ""), std::string("\x1B@\x0C\x1F\x24\x01\x01" "a @ b") + std::string(15, ' ') +
                                                  std::string("\x1F\x24\x01\x02") + std::string(20, ' '));
}
}  // namespace tulka::pos
