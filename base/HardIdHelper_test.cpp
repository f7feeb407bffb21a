#include "base/HardIdHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct FakeRoot {
  tulka::test::TempFolder folder{"hardid"};
  std::string path = folder.path() + "/";
  void put(const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(path + file).parent_path());
    std::ofstream(path + file, std::ios::binary) << text;
  }
  // An adapter as sysfs shows it: its folder under the device behind it
  // (`bus`, a path under sys/devices), or under sys/devices/virtual/net when
  // there is none, and sys/class/net/NAME a link to that folder.
  void adapter(const std::string& name, int index, int type, const std::string& mac, const std::string& bus = "",
               int length = 6) {
    const std::string dir = bus.empty() ? "sys/devices/virtual/net/" + name : "sys/devices/" + bus + "/net/" + name;
    put(dir + "/ifindex", std::to_string(index) + "\n");
    put(dir + "/type", std::to_string(type) + "\n");
    put(dir + "/address", mac + "\n");
    put(dir + "/addr_len", std::to_string(length) + "\n");
    if (!bus.empty()) fs::create_directory_symlink(path + "sys/devices/" + bus, path + dir + "/device");
    fs::create_directories(path + "sys/class/net");
    fs::create_directory_symlink(path + dir, path + "sys/class/net/" + name);
  }
  void remove(const std::string& name) {
    fs::remove_all(fs::read_symlink(path + "sys/class/net/" + name));
    fs::remove(path + "sys/class/net/" + name);
  }
};

}  // namespace

TEST(HardId, PartsFromSysfsAndUdev) {
  FakeRoot r;
  // Loop devices come first by name but are no disks; the first disk wins.
  r.put("sys/block/loop0/dev", "7:0\n");
  fs::create_directories(r.path + "sys/block/sda/device");
  r.put("sys/block/sda/dev", "8:0\n");
  r.put("run/udev/data/b8:0", "S:disk/by-id/ata-X\nE:ID_SERIAL=Disk_WD-123\nE:ID_SERIAL_SHORT=WD-WCC4N1234567\n");
  r.put("sys/block/sdb/device/serial", "OTHER\n");
  r.adapter("lo", 1, 772, "00:00:00:00:00:00");
  r.adapter("eth0", 2, 1, "0a:1b:2c:3d:4e:5f", "pci0000:00/0000:00:1f.6");
  r.put("sys/class/dmi/id/bios_version", "VBOX\x01 1.2~{x}\n");
  r.put("sys/class/dmi/id/bios_date", "12/01/2006\n");
  EXPECT_EQ(GetLocalHardId(r.path), "WD-WCC4N1234567\\0A1B2C3D4E5F\\VBOX 1.2x 12/01/2006");

  // A serial of the disk's own comes before udev's.
  r.put("sys/block/sda/device/serial", "  S3Z9NB0K  \n");
  EXPECT_EQ(DiskSerial(r.path), "S3Z9NB0K");
}

TEST(HardId, UnreadableSourcesLeaveTheirPartsEmpty) {
  FakeRoot r;
  r.put("sys/class/dmi/id/bios_version", "LENOVO - 1\n");
  r.put("sys/class/dmi/id/bios_date", "03/04/2019\n");
  EXPECT_EQ(GetLocalHardId(r.path), "\\\\LENOVO - 1 03/04/2019");
  // A firmware text longer than the key held gives an empty part.
  r.put("sys/class/dmi/id/bios_version", std::string(300, 'A'));
  EXPECT_EQ(GetLocalHardId(r.path), "\\\\");
  // Tunnels, bridges, veth pairs give no part: they are no hardware.
  r.adapter("tun0", 5, 65534, "", "", 0);
  r.adapter("docker0", 6, 1, "02:42:ac:11:00:01");
  EXPECT_EQ(NetworkAddress(r.path, nullptr), "");
}

std::string FactoryAddress(const std::string& adapter) { return adapter == "wlan0" ? "F0D5BF000001" : ""; }

TEST(HardId, TheFirstPhysicalAdapterByItsBusPath) {
  FakeRoot r;
  r.adapter("lo", 1, 772, "00:00:00:00:00:00");
  r.adapter("enp0s31f6", 2, 1, "aa:bb:cc:dd:ee:ff", "pci0000:00/0000:00:1f.6");
  r.adapter("wlan0", 3, 1, "0a:1b:2c:3d:4e:5f", "pci0000:00/0000:00:14.3");
  // A USB dongle's controller comes first on the bus, but the board's own
  // adapters come before anything plugged in.
  r.adapter("enx001122334455", 4, 1, "00:11:22:33:44:55", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
  struct Step {
    const char* what;
    std::function<void()> change;
    PermanentAddressLookup permanent;
    std::string address;
  } steps[] = {
      {"wireless first by bus path, its current address", [] {}, nullptr, "0A1B2C3D4E5F"},
      {"its permanent address where the driver has one", [] {}, FactoryAddress, "F0D5BF000001"},
      {"virtual adapters of higher index change nothing",
       [&] {
         r.adapter("tun0", 7, 65534, "", "", 0);
         r.adapter("veth1a2b3c", 8, 1, "7e:11:22:33:44:55");
         r.adapter("br-5e1d", 9, 1, "02:42:0a:00:00:01");
         r.adapter("macvlan0", 10, 1, "5a:00:00:00:00:01");
       },
       nullptr, "0A1B2C3D4E5F"},
      {"a zero address is no address", [&] { r.put("sys/devices/pci0000:00/0000:00:14.3/net/wlan0/address", "00:00:00:00:00:00\n"); },
       nullptr, "AABBCCDDEEFF"},
      {"the USB adapter when the board has none",
       [&] {
         r.remove("wlan0");
         r.remove("enp0s31f6");
       },
       nullptr, "001122334455"},
      {"none without a physical adapter", [&] { r.remove("enx001122334455"); }, nullptr, ""},
  };
  for (Step& s : steps) {
    s.change();
    EXPECT_EQ(NetworkAddress(r.path, s.permanent), s.address) << s.what;
  }
}

TEST(HardId, IdentifySerialSwapsTheBytesOfEachWord) {
  uint8_t identify[512] = {};
  const char serial[] = "  WD-WCC4N1234567    ";  // as the words hold it: byte pairs swapped
  for (int i = 0; i < 20; ++i) identify[20 + (i ^ 1)] = static_cast<uint8_t>(serial[i]);
  EXPECT_EQ(IdentifySerial(identify), "WD-WCC4N1234567");
  identify[20 + 11] = 0;  // the 10th character, its pair swapped: ends at the first zero byte
  EXPECT_EQ(IdentifySerial(identify), "WD-WCC4N");
}
