#include "base/HardIdHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A sysfs value holds one line; the longest read is what the firmware key
// allowed (256 bytes) and a little more, so that a longer one is seen as such.
constexpr size_t kLongestValue = 256;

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

std::string NetworkAddress(const std::string& root) {
  const std::string net = root + "sys/class/net/";
  long lastIndex = -1;
  std::string address;
  for (const std::string& name : entriesOf(net)) {
    std::string type, index, length, mac;
    if (!readValue(net + name + "/type", type) || std::atol(type.c_str()) == 772) continue;  // loopback
    if (!readValue(net + name + "/ifindex", index) || std::atol(index.c_str()) <= lastIndex) continue;
    lastIndex = std::atol(index.c_str());
    address.clear();
    readValue(net + name + "/address", mac);
    const long bytes = readValue(net + name + "/addr_len", length) ? std::atol(length.c_str()) : 0;
    std::string hex;
    for (char c : mac)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    address = hex.substr(0, static_cast<size_t>(std::max(0L, bytes)) * 2);
  }
  return address;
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
  return DiskSerial(r) + "\\" + NetworkAddress(r) + "\\" + FirmwareText(r);
}
