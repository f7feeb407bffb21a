/*
 * Carries out the calls of three automation objects for the cash drawer, the customer display and
 * the device list. The objects hold no state: getters read the ini file anew, setters check a
 * value and then store it, so a change applies from the next call on. Drawer and display jobs are
 * built as complete byte strings and go through sendTo, which opens the port for that one job and
 * closes it again.
 */
#include "modules/PosDevice/Devices.h"

#include <algorithm>

#include "modules/common/EscPos.h"
#include "modules/common/PosCommon.h"
#include "modules/common/PosPort.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

namespace tulka::pos {

namespace {

// Appended to the folder without a separator, so settingsFolder() has to end with one.
constexpr const char* kSettings = "PosDevice.ini";
// Counted in display columns, not characters: a Chinese character takes two, so ten of them fill a
// line.
constexpr int kDisplayColumns = 20;

pos::Ini settings() { return pos::Ini(pos::settingsFolder() + kSettings); }

void put(const char* section, const char* key, const std::string& value) {
  pos::updateIni(pos::settingsFolder() + kSettings, [&](pos::Ini& ini) { ini.set(section, key, value); });
}

// The ini section picks both the port and its timeout, 3000 unless set. A missing port is reported
// with the file and section to edit, before anything is opened; failures go on to the caller.
void sendTo(const char* section, const std::string& bytes) {
  pos::Ini ini = settings();
  const std::string setting = ini.get(section, "Port");
  if (setting.empty()) pos::fail("没有设置%s的端口：请在%s的[%s]中设置Port", std::string(section), ini.path(), section);
  auto port = pos::openPort(pos::parsePort(setting, ini.getInt(section, "Timeout", 3000)));
  port->write(bytes);
  port->close();
}

// The cash drawer: a kick pulse (ESC p) through the receipt printer it hangs
// on, or through a serial drawer box that takes the same command.
class CashBoxService : public tulka::com::AutoObject<CashBoxService> {
 public:
  // Built once, on the first call, and shared by all objects of the class. A get and a put under
  // the same number form one property, so the numbers and names are what callers bind to and must
  // stay stable.
  static const DispatchTable<CashBoxService>& dispatchTable() {
    static const DispatchTable<CashBoxService> table = [] {
      using S = CashBoxService;
      DispatchTable<S> t("ICashBoxService", Guid::of("{6B1D9E24-0C7F-4A53-9E8B-2D4F61A7C390}"));
      t.method(1, "Open", &S::open)
          .get(2, "Port", &S::getPort)
          .put(2, "Port", &S::setPort, {"Value"})
          .get(3, "Pin", &S::getPin)
          .put(3, "Pin", &S::setPin, {"Value"});
      return t;
    }();
    return table;
  }
  // The default pin 0 has to match the one in getPin, or the property would show another pin than
  // the one pulsed.
  void open() {
    const int pin = settings().getInt("CashBox", "Pin", 0);
    sendTo("CashBox", pos::EscPos(pos::ChineseProfile::Ascii).drawer(pin, 50, 500).bytes());
  }
  std::string getPort() { return settings().get("CashBox", "Port"); }
  void setPort(const std::string& v) {
    // Called only for its exception: a setting it cannot parse is refused before the file is
    // touched.
    pos::parsePort(v);
    put("CashBox", "Port", v);
  }
  int32_t getPin() { return settings().getInt("CashBox", "Pin", 0); }
  void setPin(int32_t v) {
    if (v != 0 && v != 1) pos::fail("钱箱引脚%d不对：应为0（引脚2）或1（引脚5）", v);
    put("CashBox", "Pin", std::to_string(v));
  }
};

// The customer display: two lines of 20 columns on a serial pole display.
class PosScreenService : public tulka::com::AutoObject<PosScreenService> {
 public:
  static const DispatchTable<PosScreenService>& dispatchTable() {
    static const DispatchTable<PosScreenService> table = [] {
      using S = PosScreenService;
      DispatchTable<S> t("IPosScreenService", Guid::of("{C47E0A92-6D1B-4F35-8A2C-93E5B07D1F46}"));
      t.method(1, "Show", &S::show, {"Line1", "Line2"})
          .method(2, "ShowTotal", &S::showTotal, {"Caption", "Amount"})
          .method(3, "Clear", &S::clear)
          .get(4, "Port", &S::getPort)
          .put(4, "Port", &S::setPort, {"Value"});
      return t;
    }();
    return table;
  }
  void show(const std::string& line1, const std::string& line2) { sendTo("Display", displayBytes(line1, line2)); }
  // Right-aligns the amount by padding on the left: "12.50" takes 5 columns, so 15 blanks go
  // before it. An amount wider than the line makes the gap negative; it is raised to 0 because the
  // cast to size_t would turn it into a huge length.
  void showTotal(const std::string& caption, const std::string& amount) {
    const int gap = kDisplayColumns - pos::textColumns(amount);
    show(caption, std::string(static_cast<size_t>(std::max(gap, 0)), ' ') + amount);
  }
  // The same reset and clear bytes that displayBytes starts with, without any text after them.
  void clear() { sendTo("Display", "\x1B@\x0C"); }
  std::string getPort() { return settings().get("Display", "Port"); }
  void setPort(const std::string& v) {
    pos::parsePort(v);
    put("Display", "Port", v);
  }
};

// The devices attached to the till, and why one cannot be opened.
class PosDriverService : public tulka::com::AutoObject<PosDriverService> {
 public:
  static const DispatchTable<PosDriverService>& dispatchTable() {
    static const DispatchTable<PosDriverService> table = [] {
      using S = PosDriverService;
      DispatchTable<S> t("IPosDriverService", Guid::of("{0E93B5C8-2A4D-4B71-B6F0-5C8D29E41A73}"));
      t.method(1, "Devices", &S::devices).method(2, "CheckDevice", &S::checkDevice, {"Path"});
      return t;
    }();
    return table;
  }
  // One device a line: path, kind, vendor:product, name, access, tab-separated.
  std::string devices() {
    std::string out;
    // A device without a vendor still gets its tab, so every line keeps five fields; with one, the
    // field reads like 067b:2303.
    for (const pos::DeviceInfo& d : pos::listDevices())
      out += d.path + "\t" + d.kind + "\t" + (d.vendor.empty() ? "" : d.vendor + ":" + d.product) + "\t" + d.name +
             "\t" + d.access + "\n";
    return out;
  }
  std::string checkDevice(const std::string& path) { return pos::deviceAccess(path); }
};

}  // namespace

ComPtr<IDispatch> newCashBoxService() { return tulka::com::makeObject<CashBoxService>(); }
ComPtr<IDispatch> newPosScreenService() { return tulka::com::makeObject<PosScreenService>(); }
ComPtr<IDispatch> newPosDriverService() { return tulka::com::makeObject<PosDriverService>(); }

// Control characters are blanked before measuring, so text cannot start a display command and each
// blank counts as a column.
std::string displayBytes(const std::string& line1, const std::string& line2) {
  auto fit = [](const std::string& line) {
    const std::string text = pos::printable(line);
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      // The length of the UTF-8 character from its lead byte, so that a cut never splits one: 0xE5
      // starts three bytes, for example.
      size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      const int w = pos::textColumns(text.substr(i, n));
      // A two-column character at column 19 does not fit; the line ends there and one blank fills
      // it up. As used never passes 20, the padding below cannot be negative.
      if (used + w > kDisplayColumns) break;
      out += text.substr(i, n);
      used += w;
      i += n;
    }
    return out + std::string(static_cast<size_t>(kDisplayColumns - used), ' ');
  };
  // ESC @, clear, then each line from its first column (US $ x y).
  std::string bytes = "\x1B@\x0C";
  // Encoded only after fitting, since fit walks UTF-8. "合计" is 4 columns plus 16 blanks.
  bytes += std::string("\x1F\x24\x01\x01", 4) + pos::encode(fit(line1), "GB18030");
  bytes += std::string("\x1F\x24\x01\x02", 4) + pos::encode(fit(line2), "GB18030");
  return bytes;
}

}  // namespace tulka::pos
