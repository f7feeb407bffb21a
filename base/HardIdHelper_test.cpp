#include "base/HardIdHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
  void adapter(const std::string& name, int index, int type, const std::string& mac, int length = 6) {
    put("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
    put("sys/class/net/" + name + "/type", std::to_string(type) + "\n");
    put("sys/class/net/" + name + "/address", mac + "\n");
    put("sys/class/net/" + name + "/addr_len", std::to_string(length) + "\n");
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
  // The last adapter by index, loopback left out, whatever the names say.
  r.adapter("lo", 1, 772, "00:00:00:00:00:00");
  r.adapter("wlan0", 3, 1, "0a:1b:2c:3d:4e:5f");
  r.adapter("eth0", 2, 1, "aa:bb:cc:dd:ee:ff");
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
  // An adapter without a hardware address gives an empty part too.
  r.adapter("tun0", 5, 65534, "", 0);
  EXPECT_EQ(NetworkAddress(r.path), "");
}

TEST(HardId, IdentifySerialSwapsTheBytesOfEachWord) {
  uint8_t identify[512] = {};
  const char serial[] = "  WD-WCC4N1234567    ";  // as the words hold it: byte pairs swapped
  for (int i = 0; i < 20; ++i) identify[20 + (i ^ 1)] = static_cast<uint8_t>(serial[i]);
  EXPECT_EQ(IdentifySerial(identify), "WD-WCC4N1234567");
  identify[20 + 11] = 0;  // the 10th character, its pair swapped: ends at the first zero byte
  EXPECT_EQ(IdentifySerial(identify), "WD-WCC4N");
}
