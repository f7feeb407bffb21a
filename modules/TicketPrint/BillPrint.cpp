#include "modules/TicketPrint/BillPrint.h"

#include <fstream>

#include "modules/TicketPrint/VirtualPrinter.h"
#include "modules/common/PdfFiles.h"
#include "modules/common/PosDevices.h"
#include "modules/common/PosPort.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

namespace tulka::pos {

namespace {

// The virtual receipt printer's link: receipts drawn into the PDF printer's folder.
constexpr const char* kVirtualPrinter = "virtual:";

// The page's object: the receipt printer's choice, a test print, its status
// and the drawer on its kick-out connector.
class BillPrintService : public tulka::com::AutoObject<BillPrintService> {
 public:
  static const DispatchTable<BillPrintService>& dispatchTable() {
    static const DispatchTable<BillPrintService> table = [] {
      using S = BillPrintService;
      DispatchTable<S> t("IBillPrintService", Guid::of("{3F6A2C71-5B8E-4D09-A1C4-7E92B3D05F18}"));
      t.get(1, "Printer", &S::getPrinter)
          .put(1, "Printer", &S::setPrinter, {"Value"})
          .get(2, "Profile", &S::getProfile)
          .put(2, "Profile", &S::setProfile, {"Value"})
          .get(3, "Paper", &S::getPaper)
          .put(3, "Paper", &S::setPaper, {"Value"})
          .method(4, "TestPrint", &S::testPrint)
          .method(5, "Status", &S::status)
          .method(6, "OpenDrawer", &S::openDrawer)
          .get(7, "PrintCount", &S::printCount)
          .get(8, "LastError", &S::lastError)
          .get(9, "SettingsFile", &S::settingsFile)
          .method(10, "Printers", &S::printers);
      return t;
    }();
    return table;
  }

  std::string getPrinter() { return billPrinter().settings().get("Printer", "Port"); }
  void setPrinter(const std::string& v) {
    if (v != kVirtualPrinter) pos::parsePort(v);  // refuses a setting no link can be made of
    put("Port", v);
  }
  std::string getProfile() { return billPrinter().settings().get("Printer", "Profile", "gb18030"); }
  void setProfile(const std::string& v) { put("Profile", pos::profileName(pos::parseProfile(v))); }
  int32_t getPaper() { return billPrinter().settings().getInt("Printer", "Paper", 80); }
  void setPaper(int32_t v) {
    if (v != 58 && v != 80) pos::fail("纸宽%dmm不支持：应为58或80", v);
    put("Paper", std::to_string(v));
  }
  void testPrint() { billPrinter().testPrint(); }
  std::string status() { return billPrinter().status(); }
  void openDrawer() { billPrinter().openDrawer(); }
  int32_t printCount() { return billPrinter().printCount(); }
  std::string lastError() { return billPrinter().lastError; }
  std::string settingsFile() { return billPrinter().settingsFile(); }
  // The links a receipt printer may be on, one a line, for the page's choice.
  std::string printers() {
    std::string out = std::string(kVirtualPrinter) + "\n";
    for (const std::string& p : pos::candidatePorts()) out += p + "\n";
    return out;
  }

 private:
  static void put(const char* key, const std::string& value) {
    pos::updateIni(billPrinter().settingsFile(), [&](pos::Ini& ini) { ini.set("Printer", key, value); });
  }
};

pos::DataTable tableOf(const TPosDataPacket* packet, const std::string& file) {
  if (!packet) return pos::readDatasetFile(pos::dataFolder() + file);
  if (packet->vt != kPosPacketBytes || (!packet->data && packet->size)) pos::fail("数据包不是字节数组");
  return pos::readDataset(
      std::string_view(reinterpret_cast<const char*>(packet->data), packet->size), "数据包");
}

}  // namespace

BillPrinter& billPrinter() {
  static BillPrinter printer;
  return printer;
}

ComPtr<IDispatch> newBillPrintService() { return tulka::com::makeObject<BillPrintService>(); }

bool BillPrinter::step(const std::string& layoutFile, const TPosDataPacket* packet, int step, bool design) {
  bool done = false;
  guard([&] {
    switch (step) {
      case 1:
        if (!design) checkLimit(1, "小票打印次数已达上限（%d次）");
        head_ = tableOf(packet, "billhead.cds");
        details_.clear();
        break;
      case 2:
        details_.clear();
        details_.push_back(tableOf(packet, "billdetail.cds"));
        if (!packet)
          for (int n = 2; n <= designTables_ - 1 && n <= 3; ++n)
            details_.push_back(tableOf(nullptr, "billdetail" + std::to_string(n) + ".cds"));
        break;
      case 3:
        tail_ = tableOf(packet, "billtail.cds");
        print(layoutFile, design);
        break;
      default: pos::fail("打印步骤%d不对：应为1、2或3", step);
    }
    done = true;
  });
  return done;
}

void BillPrinter::print(const std::string& layoutFile, bool design) {
  pos::Ini printerIni = settings();
  // The page may name a layout of its own, a file of the settings folder
  // (design writes it); the printer settings stay ours.
  const std::string name = pos::decode(layoutFile);
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    pos::fail("小票格式文件名<%s>无效：只能是设置文件夹中的文件名", name);
  pos::Ini layoutIni = name.empty() ? printerIni : pos::Ini(pos::settingsFolder() + name);
  if (!layoutFile.empty())
    for (const char* key : {"Paper", "Profile", "Cut", "OpenDrawer"})
      if (layoutIni.get("Printer", key).empty() && !printerIni.get("Printer", key).empty())
        layoutIni.set("Printer", key, printerIni.get("Printer", key));
  const ReceiptLayout layout = ReceiptLayout::fromIni(layoutIni);
  Receipt receipt = buildReceipt(layout, head_, details_, tail_);
  if (design) {
    // Design writes the layout out with every key, to be edited, and a
    // preview of this receipt beside it; nothing is printed.
    pos::updateIni(layoutIni.path(), [&](pos::Ini& ini) { layout.fillIni(ini); });
    std::ofstream preview(layoutIni.path() + ".preview.txt", std::ios::trunc);
    for (const std::string& line : receipt.lines) preview << line << '\n';
    lastError = receipt.notes;
    return;
  }
  Counted counted = reserve(1, "小票打印次数已达上限（%d次）");
  send(receipt.bytes);
  counted.keep();
  if (!receipt.notes.empty()) lastError = "小票已打印，" + receipt.notes;
}

void BillPrinter::send(const std::string& bytes) {
  pos::Ini ini = settings();
  const std::string setting = ini.get("Printer", "Port");
  if (setting.empty()) pos::fail("没有设置小票打印机：请在%s的[Printer]中设置Port", settingsFile());
  if (setting == kVirtualPrinter) {
    // The printer's own paper and firmware are the settings', whatever
    // layout made the bytes: a receipt laid out for other paper shows so.
    const ReceiptLayout printer = ReceiptLayout::fromIni(ini);
    const std::string pdf = renderReceiptPdf(bytes, {printer.dots == 384 ? 58.0 : 80.0, printer.dots, printer.profile});
    if (!pdf.empty()) pos::writePdf("小票", pdf);
    return;
  }
  auto port = pos::openPort(pos::parsePort(setting, ini.getInt("Printer", "Timeout", 3000)));
  // A job that stopped inside a command left the printer waiting for the
  // rest of it: that many blank bytes first (white rows of a picture), then
  // ESC @ back to its defaults, so that this job is read as commands.
  size_t& owed = owed_[port->settings().kind + ":" + port->settings().target];
  const std::string lead = owed ? std::string(owed, '\0') + "\x1B@" : std::string();
  try {
    port->write(lead + bytes);
  } catch (const pos::Stopped& stopped) {
    owed = stopped.taken < lead.size() ? owed - std::min(owed, stopped.taken)
                                       : pos::commandRest(bytes, stopped.taken - lead.size());
    throw;
  }
  owed = 0;
  port->close();
}

void BillPrinter::testPrint() {
  const pos::Ini ini = settings();
  const ReceiptLayout layout = ReceiptLayout::fromIni(ini);
  pos::EscPos e(layout.profile);
  e.init().align(1).bold(true).size(2, 2).line("打印测试").size(1, 1).bold(false);
  e.line(std::string(static_cast<size_t>(layout.columns), '-'));
  e.align(0).line("中文：欢迎光临").line("ASCII: 0123456789 ABCDEFG");
  e.line(std::string("纸宽：") + (layout.columns <= 32 ? "58" : "80") + "mm  中文方式：" + pos::profileName(layout.profile));
  e.align(1).barcode128(pos::planCode128("TULKA-TEST")).line("").align(0).feed(4).cut();
  send(e.bytes());
}

std::string BillPrinter::status() {
  pos::Ini ini = settings();
  const std::string setting = ini.get("Printer", "Port");
  if (setting.empty()) return "没有设置小票打印机";
  if (setting == kVirtualPrinter) return "联机（虚拟小票打印机：小票存为PDF文件，在" + pos::pdfFolder() + "）";
  pos::PortSettings s = pos::parsePort(setting, ini.getInt("Printer", "Timeout", 3000));
  if (s.kind == "cups")
    return "打印队列<" + s.target + ">：" + pos::cupsQueueState(s.target) + "（经打印队列只能知道队列的状态）";
  auto port = pos::openPort(s);
  // One query at a time, each answer the first status byte after its query:
  // what waited in the input before is dropped, automatic status blocks in
  // between are passed over.
  port->discardInput();
  uint8_t answers[4];
  for (int i = 0; i < 4; ++i) {
    const char query = static_cast<char>(i + 1);
    port->write(std::string{0x10, 0x04, query});
    std::string a;
    for (int skipped = 0; skipped < 16; ++skipped) {
      a = port->read(1);
      if (a.empty() || pos::isStatusAnswer(static_cast<uint8_t>(a[0]))) break;
    }
    if (a.empty() || !pos::isStatusAnswer(static_cast<uint8_t>(a[0])))
      pos::fail("打印机<%s>没有应答状态查询（DLE EOT %d）", s.target, i + 1);
    answers[i] = static_cast<uint8_t>(a[0]);
  }
  return pos::decodeStatus(answers[0], answers[1], answers[2], answers[3]).text();
}

void BillPrinter::openDrawer() { send(pos::EscPos(pos::ChineseProfile::Ascii).drawer(0, 50, 500).bytes()); }

}  // namespace tulka::pos
