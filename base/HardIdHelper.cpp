#include "base/HardIdHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

// A sysfs value holds one line; the longest read is what the firmware key
// allowed (256 bytes) and a little more, so that a longer one is seen as such.
constexpr size_t kLongestValue = 256;
// The longest hardware address an adapter has (the kernel's MAX_ADDR_LEN).
constexpr uint32_t kLongestAddress = 32;

bool readValue(const std::string& file, std::string& out, size_t most = 4096) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(most + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isPhysicalDisk(const std::string& root, const std::string& name) {
  // Loop, RAM, compressed-swap, mapper and optical devices have no serial worth the name.
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
    if (name.rfind(prefix, 0) == 0) return false;
  return access((root + "sys/block/" + name + "/device").c_str(), F_OK) == 0;
}

// ATA IDENTIFY DEVICE through the SCSI generic pass-through; false when the
// device cannot be opened (no right) or does not speak ATA.
bool ataIdentify(const std::string& device, uint8_t (&identify)[512]) {
  int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t cdb[16] = {};
  cdb[0] = 0x85;        // ATA PASS-THROUGH (16)
  cdb[1] = 4 << 1;      // PIO data-in
  cdb[2] = 0x0E;        // from the device, length in sectors, in the sector count
  cdb[6] = 1;           // one sector
  cdb[13] = 0xA0;       // drive/head
  cdb[14] = 0xEC;       // IDENTIFY DEVICE
  uint8_t sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.dxfer_len = sizeof identify;
  io.dxferp = identify;
  io.timeout = 3000;
  bool ok = ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0 && io.driver_status == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string IdentifySerial(const uint8_t* identify) {
  std::string serial;
  for (int i = 0; i < 20; ++i) {
    const char c = static_cast<char>(identify[20 + (i ^ 1)]);
    if (c == '\0') break;
    serial += c;
  }
  return std::string(trimmed(serial));
}

std::string DiskSerial(const std::string& root) {
  for (const std::string& name : entriesOf(root + "sys/block")) {
    if (!isPhysicalDisk(root, name)) continue;
    std::string value;
    if (readValue(root + "sys/block/" + name + "/device/serial", value) && !trimmed(value).empty())
      return trimmed(value);
    uint8_t identify[512] = {};
    if (ataIdentify(root + "dev/" + name, identify)) {
      std::string serial = IdentifySerial(identify);
      if (!serial.empty()) return serial;
    }
    std::string dev;
    if (readValue(root + "sys/block/" + name + "/dev", dev)) {
      std::istringstream udev(readValue(root + "run/udev/data/b" + trimmed(dev), value) ? value : "");
      for (std::string line; std::getline(udev, line);)
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0) return trimmed(line.substr(18));
    }
    return {};  // the first physical disk only
  }
  return {};
}

std::string EthtoolPermanentAddress(const std::string& adapter) {
  if (adapter.size() >= IFNAMSIZ) return {};
  alignas(ethtool_perm_addr) uint8_t request[sizeof(ethtool_perm_addr) + kLongestAddress] = {};
  auto* perm = reinterpret_cast<ethtool_perm_addr*>(request);
  perm->cmd = ETHTOOL_GPERMADDR;
  perm->size = kLongestAddress;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, adapter.c_str(), adapter.size());
  ifr.ifr_data = reinterpret_cast<char*>(request);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const bool ok = ioctl(fd, SIOCETHTOOL, &ifr) == 0 && perm->size <= kLongestAddress;
  close(fd);
  std::string hex;
  for (uint32_t i = 0; ok && i < perm->size; ++i) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[request[sizeof(ethtool_perm_addr) + i] >> 4];
    hex += digits[request[sizeof(ethtool_perm_addr) + i] & 15];
  }
  return hex;
}

std::string NetworkAddress(const std::string& root, PermanentAddressLookup permanent) {
  const std::string net = root + "sys/class/net/";
  struct Adapter {
    bool onUsb;
    std::string bus, address;
  };
  std::vector<Adapter> physical;
  for (const std::string& name : entriesOf(net)) {
    char entry[PATH_MAX], device[PATH_MAX];
    if (!realpath((net + name).c_str(), entry) || std::strstr(entry, "/devices/virtual/")) continue;
    if (!realpath((net + name + "/device").c_str(), device)) continue;
    std::string mac, length;
    readValue(net + name + "/address", mac);
    const long bytes = readValue(net + name + "/addr_len", length) ? std::atol(length.c_str()) : 0;
    std::string hex;
    for (char c : mac)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    hex = hex.substr(0, static_cast<size_t>(std::max(0L, bytes)) * 2);
    // A driver without a permanent address answers none, or zeros.
    const std::string factory = permanent ? permanent(name) : std::string();
    if (factory.find_first_not_of('0') != std::string::npos) hex = factory;
    if (hex.find_first_not_of('0') == std::string::npos) continue;
    const std::string bus = std::string(device).substr(std::min(std::strlen(device), root.size() - 1));
    physical.push_back({bus.find("/usb") != std::string::npos, bus, hex});
  }
  const auto first = std::min_element(physical.begin(), physical.end(), [](const Adapter& a, const Adapter& b) {
    return std::tie(a.onUsb, a.bus) < std::tie(b.onUsb, b.bus);
  });
  return first == physical.end() ? std::string() : first->address;
}

std::string FirmwareText(const std::string& root) {
  std::string version, date;
  const std::string dmi = root + "sys/class/dmi/id/";
  if (!readValue(dmi + "bios_version", version, kLongestValue) || version.size() > kLongestValue) return {};
  std::string text;
  for (char c : version)
    if (c >= ' ' && c <= 'z') text += c;
  readValue(dmi + "bios_date", date);
  return text + " " + trimmed(date);
}

std::string GetLocalHardId(const std::string& root) {
  std::string r = root.empty() || root.back() != '/' ? root + "/" : root;
  return DiskSerial(r) + "\\" + NetworkAddress(r, r == "/" ? EthtoolPermanentAddress : nullptr) + "\\" +
         FirmwareText(r);
}
