#include "modules/common/PosDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "modules/common/PosCommon.h"
#include "modules/common/PosPort.h"

namespace tulka::pos {
namespace {

std::string readLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device a sysfs device hangs under: the nearest folder up with an idVendor.
std::string usbAncestor(const std::string& sysDevice) {
  char buf[PATH_MAX];
  if (!realpath(sysDevice.c_str(), buf)) return {};
  std::string dir = buf;
  while (dir.size() > 1) {
    if (access((dir + "/idVendor").c_str(), R_OK) == 0) return dir;
    dir = dir.substr(0, dir.rfind('/'));
  }
  return {};
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}


}  // namespace

std::string deviceAccess(const std::string& path) {
  // Only a character device is a device: an ordinary file or a pipe opens
  // too, but no printer or drawer is behind it. Looked at before opening,
  // so a file is never opened for writing.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) return fmt::sprintf("<%s>不是设备文件", path);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return pos::explainOpenFailure(path, errno);
  const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
  ::close(fd);
  return device ? "可用" : fmt::sprintf("<%s>不是设备文件", path);
}

std::vector<DeviceInfo> listDevices(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<DeviceInfo> out;
  auto describe = [&](const std::string& sysDevice, DeviceInfo d) {
    if (std::string usb = usbAncestor(sysDevice); !usb.empty()) {
      d.vendor = readLine(usb + "/idVendor");
      d.product = readLine(usb + "/idProduct");
      d.name = readLine(usb + "/product");
    }
    if (d.name.empty()) {
      char buf[PATH_MAX];
      if (realpath((sysDevice + "/driver").c_str(), buf)) d.name = std::string(buf).substr(std::string(buf).rfind('/') + 1);
    }
    d.access = deviceAccess(d.path);
    out.push_back(std::move(d));
  };
  // Serial ports: a tty with a device behind it (the virtual consoles have none);
  // the 8250 driver lists ports that may have no chip, kept as the board has them.
  for (const std::string& name : entries(sysRoot + "/class/tty")) {
    const std::string sys = sysRoot + "/class/tty/" + name;
    if (access((sys + "/device").c_str(), F_OK) != 0) continue;
    describe(sys + "/device", {devRoot + "/" + name, "serial", "", "", "", ""});
  }
  for (const std::string& name : entries(sysRoot + "/class/usbmisc")) {
    if (name.rfind("lp", 0) != 0) continue;
    const std::string sys = sysRoot + "/class/usbmisc/" + name;
    describe(sys + "/device", {devRoot + "/usb/" + name, "usb-printer", "", "", "", ""});
  }
  return out;
}

std::vector<std::string> candidatePorts() {
  std::vector<std::string> out;
  for (const std::string& queue : cupsQueueNames()) out.push_back("cups:" + queue);
  for (const DeviceInfo& d : listDevices())
    out.push_back((d.kind == "serial" ? "serial:" : "file:") + d.path);
  return out;
}

}  // namespace tulka::pos
