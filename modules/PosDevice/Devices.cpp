#include "modules/PosDevice/Devices.h"

#include <algorithm>

#include "modules/common/EscPos.h"
#include "modules/common/PosCommon.h"
#include "modules/common/PosPort.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

namespace {

constexpr const char* kSettings = "PosDevice.ini";
constexpr int kDisplayColumns = 20;

pos::Ini Settings() { return pos::Ini(pos::SettingsFolder() + kSettings); }

void Put(const char* section, const char* key, const std::string& value) {
  pos::UpdateIni(pos::SettingsFolder() + kSettings, [&](pos::Ini& ini) { ini.set(section, key, value); });
}

void SendTo(const char* section, const std::string& bytes) {
  pos::Ini ini = Settings();
  const std::string setting = ini.get(section, "Port");
  if (setting.empty()) pos::Fail("没有设置%s的端口：请在%s的[%s]中设置Port", std::string(section), ini.path(), section);
  auto port = pos::OpenPort(pos::ParsePort(setting, ini.getInt(section, "Timeout", 3000)));
  port->Write(bytes);
  port->Close();
}

// The cash drawer: a kick pulse (ESC p) through the receipt printer it hangs
// on, or through a serial drawer box that takes the same command.
class TCashBoxService : public tulka::com::AutoObject<TCashBoxService> {
 public:
  static const DispatchTable<TCashBoxService>& dispatchTable() {
    static const DispatchTable<TCashBoxService> table = [] {
      using S = TCashBoxService;
      DispatchTable<S> t("ICashBoxService", Guid::of("{6B1D9E24-0C7F-4A53-9E8B-2D4F61A7C390}"));
      t.method(1, "Open", &S::Open)
          .get(2, "Port", &S::GetPort)
          .put(2, "Port", &S::SetPort, {"Value"})
          .get(3, "Pin", &S::GetPin)
          .put(3, "Pin", &S::SetPin, {"Value"});
      return t;
    }();
    return table;
  }
  void Open() {
    const int pin = Settings().getInt("CashBox", "Pin", 0);
    SendTo("CashBox", pos::EscPos(pos::ChineseProfile::Ascii).Drawer(pin, 50, 500).bytes());
  }
  std::string GetPort() { return Settings().get("CashBox", "Port"); }
  void SetPort(const std::string& v) {
    pos::ParsePort(v);
    Put("CashBox", "Port", v);
  }
  int32_t GetPin() { return Settings().getInt("CashBox", "Pin", 0); }
  void SetPin(int32_t v) {
    if (v != 0 && v != 1) pos::Fail("钱箱引脚%d不对：应为0（引脚2）或1（引脚5）", v);
    Put("CashBox", "Pin", std::to_string(v));
  }
};

// The customer display: two lines of 20 columns on a serial pole display.
class TPosScreenService : public tulka::com::AutoObject<TPosScreenService> {
 public:
  static const DispatchTable<TPosScreenService>& dispatchTable() {
    static const DispatchTable<TPosScreenService> table = [] {
      using S = TPosScreenService;
      DispatchTable<S> t("IPosScreenService", Guid::of("{C47E0A92-6D1B-4F35-8A2C-93E5B07D1F46}"));
      t.method(1, "Show", &S::Show, {"Line1", "Line2"})
          .method(2, "ShowTotal", &S::ShowTotal, {"Caption", "Amount"})
          .method(3, "Clear", &S::Clear)
          .get(4, "Port", &S::GetPort)
          .put(4, "Port", &S::SetPort, {"Value"});
      return t;
    }();
    return table;
  }
  void Show(const std::string& line1, const std::string& line2) { SendTo("Display", DisplayBytes(line1, line2)); }
  void ShowTotal(const std::string& caption, const std::string& amount) {
    const int gap = kDisplayColumns - pos::TextColumns(amount);
    Show(caption, std::string(static_cast<size_t>(std::max(gap, 0)), ' ') + amount);
  }
  void Clear() { SendTo("Display", "\x1B@\x0C"); }
  std::string GetPort() { return Settings().get("Display", "Port"); }
  void SetPort(const std::string& v) {
    pos::ParsePort(v);
    Put("Display", "Port", v);
  }
};

// The devices attached to the till, and why one cannot be opened.
class TPosDriverService : public tulka::com::AutoObject<TPosDriverService> {
 public:
  static const DispatchTable<TPosDriverService>& dispatchTable() {
    static const DispatchTable<TPosDriverService> table = [] {
      using S = TPosDriverService;
      DispatchTable<S> t("IPosDriverService", Guid::of("{0E93B5C8-2A4D-4B71-B6F0-5C8D29E41A73}"));
      t.method(1, "Devices", &S::Devices).method(2, "CheckDevice", &S::CheckDevice, {"Path"});
      return t;
    }();
    return table;
  }
  // One device a line: path, kind, vendor:product, name, access, tab-separated.
  std::string Devices() {
    std::string out;
    for (const pos::DeviceInfo& d : pos::ListDevices())
      out += d.Path + "\t" + d.Kind + "\t" + (d.Vendor.empty() ? "" : d.Vendor + ":" + d.Product) + "\t" + d.Name +
             "\t" + d.Access + "\n";
    return out;
  }
  std::string CheckDevice(const std::string& path) { return pos::DeviceAccess(path); }
};

}  // namespace

ComPtr<IDispatch> NewCashBoxService() { return tulka::com::makeObject<TCashBoxService>(); }
ComPtr<IDispatch> NewPosScreenService() { return tulka::com::makeObject<TPosScreenService>(); }
ComPtr<IDispatch> NewPosDriverService() { return tulka::com::makeObject<TPosDriverService>(); }

std::string DisplayBytes(const std::string& line1, const std::string& line2) {
  auto fit = [](const std::string& line) {
    const std::string text = pos::Printable(line);
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      const int w = pos::TextColumns(text.substr(i, n));
      if (used + w > kDisplayColumns) break;
      out += text.substr(i, n);
      used += w;
      i += n;
    }
    return out + std::string(static_cast<size_t>(kDisplayColumns - used), ' ');
  };
  // ESC @, clear, then each line from its first column (US $ x y).
  std::string bytes = "\x1B@\x0C";
  bytes += std::string("\x1F\x24\x01\x01", 4) + pos::Encode(fit(line1), "GB18030");
  bytes += std::string("\x1F\x24\x01\x02", 4) + pos::Encode(fit(line2), "GB18030");
  return bytes;
}
