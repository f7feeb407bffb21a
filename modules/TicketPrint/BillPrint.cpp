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

namespace {

// The virtual receipt printer's link: receipts drawn into the PDF printer's folder.
constexpr const char* kVirtualPrinter = "virtual:";

// The page's object: the receipt printer's choice, a test print, its status
// and the drawer on its kick-out connector.
class TBillPrintService : public tulka::com::AutoObject<TBillPrintService> {
 public:
  static const DispatchTable<TBillPrintService>& dispatchTable() {
    static const DispatchTable<TBillPrintService> table = [] {
      using S = TBillPrintService;
      DispatchTable<S> t("IBillPrintService", Guid::of("{3F6A2C71-5B8E-4D09-A1C4-7E92B3D05F18}"));
      t.get(1, "Printer", &S::GetPrinter)
          .put(1, "Printer", &S::SetPrinter, {"Value"})
          .get(2, "Profile", &S::GetProfile)
          .put(2, "Profile", &S::SetProfile, {"Value"})
          .get(3, "Paper", &S::GetPaper)
          .put(3, "Paper", &S::SetPaper, {"Value"})
          .method(4, "TestPrint", &S::TestPrint)
          .method(5, "Status", &S::Status)
          .method(6, "OpenDrawer", &S::OpenDrawer)
          .get(7, "PrintCount", &S::PrintCount)
          .get(8, "LastError", &S::LastError)
          .get(9, "SettingsFile", &S::SettingsFile)
          .method(10, "Printers", &S::Printers);
      return t;
    }();
    return table;
  }

  std::string GetPrinter() { return BillPrinter().Settings().get("Printer", "Port"); }
  void SetPrinter(const std::string& v) {
    if (v != kVirtualPrinter) pos::ParsePort(v);  // refuses a setting no link can be made of
    Put("Port", v);
  }
  std::string GetProfile() { return BillPrinter().Settings().get("Printer", "Profile", "gb18030"); }
  void SetProfile(const std::string& v) { Put("Profile", pos::ProfileName(pos::ParseProfile(v))); }
  int32_t GetPaper() { return BillPrinter().Settings().getInt("Printer", "Paper", 80); }
  void SetPaper(int32_t v) {
    if (v != 58 && v != 80) pos::Fail("纸宽%dmm不支持：应为58或80", v);
    Put("Paper", std::to_string(v));
  }
  void TestPrint() { BillPrinter().TestPrint(); }
  std::string Status() { return BillPrinter().Status(); }
  void OpenDrawer() { BillPrinter().OpenDrawer(); }
  int32_t PrintCount() { return BillPrinter().PrintCount(); }
  std::string LastError() { return BillPrinter().LastError; }
  std::string SettingsFile() { return BillPrinter().SettingsFile(); }
  // The links a receipt printer may be on, one a line, for the page's choice.
  std::string Printers() {
    std::string out = std::string(kVirtualPrinter) + "\n";
    for (const std::string& p : pos::CandidatePorts()) out += p + "\n";
    return out;
  }

 private:
  static void Put(const char* key, const std::string& value) {
    pos::UpdateIni(BillPrinter().SettingsFile(), [&](pos::Ini& ini) { ini.set("Printer", key, value); });
  }
};

pos::DataTable TableOf(const TPosDataPacket* packet, const std::string& file) {
  if (!packet) return pos::ReadDatasetFile(pos::DataFolder() + file);
  if (packet->vt != kPosPacketBytes || (!packet->data && packet->size)) pos::Fail("数据包不是字节数组");
  return pos::ReadDataset(
      std::string_view(reinterpret_cast<const char*>(packet->data), packet->size), "数据包");
}

}  // namespace

TBillPrinter& BillPrinter() {
  static TBillPrinter printer;
  return printer;
}

ComPtr<IDispatch> NewBillPrintService() { return tulka::com::makeObject<TBillPrintService>(); }

bool TBillPrinter::Step(const std::string& layoutFile, const TPosDataPacket* packet, int step, bool design) {
  bool done = false;
  Guard([&] {
    switch (step) {
      case 1:
        if (!design) CheckLimit(1, "小票打印次数已达上限（%d次）");
        head_ = TableOf(packet, "billhead.cds");
        details_.clear();
        break;
      case 2:
        details_.clear();
        details_.push_back(TableOf(packet, "billdetail.cds"));
        if (!packet)
          for (int n = 2; n <= designTables_ - 1 && n <= 3; ++n)
            details_.push_back(TableOf(nullptr, "billdetail" + std::to_string(n) + ".cds"));
        break;
      case 3:
        tail_ = TableOf(packet, "billtail.cds");
        Print(layoutFile, design);
        break;
      default: pos::Fail("打印步骤%d不对：应为1、2或3", step);
    }
    done = true;
  });
  return done;
}

void TBillPrinter::Print(const std::string& layoutFile, bool design) {
  pos::Ini settings = Settings();
  // The page may name a layout of its own, a file of the settings folder
  // (design writes it); the printer settings stay ours.
  const std::string name = pos::Decode(layoutFile);
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    pos::Fail("小票格式文件名<%s>无效：只能是设置文件夹中的文件名", name);
  pos::Ini layoutIni = name.empty() ? settings : pos::Ini(pos::SettingsFolder() + name);
  if (!layoutFile.empty())
    for (const char* key : {"Paper", "Profile", "Cut", "OpenDrawer"})
      if (layoutIni.get("Printer", key).empty() && !settings.get("Printer", key).empty())
        layoutIni.set("Printer", key, settings.get("Printer", key));
  const TReceiptLayout layout = TReceiptLayout::FromIni(layoutIni);
  TReceipt receipt = BuildReceipt(layout, head_, details_, tail_);
  if (design) {
    // Design writes the layout out with every key, to be edited, and a
    // preview of this receipt beside it; nothing is printed.
    pos::UpdateIni(layoutIni.path(), [&](pos::Ini& ini) { layout.FillIni(ini); });
    std::ofstream preview(layoutIni.path() + ".preview.txt", std::ios::trunc);
    for (const std::string& line : receipt.Lines) preview << line << '\n';
    LastError = receipt.Notes;
    return;
  }
  Counted counted = Reserve(1, "小票打印次数已达上限（%d次）");
  Send(receipt.Bytes);
  counted.Keep();
  if (!receipt.Notes.empty()) LastError = "小票已打印，" + receipt.Notes;
}

void TBillPrinter::Send(const std::string& bytes) {
  pos::Ini ini = Settings();
  const std::string setting = ini.get("Printer", "Port");
  if (setting.empty()) pos::Fail("没有设置小票打印机：请在%s的[Printer]中设置Port", SettingsFile());
  if (setting == kVirtualPrinter) {
    // The printer's own paper and firmware are the settings', whatever
    // layout made the bytes: a receipt laid out for other paper shows so.
    const TReceiptLayout printer = TReceiptLayout::FromIni(ini);
    const std::string pdf = RenderReceiptPdf(bytes, {printer.Dots == 384 ? 58.0 : 80.0, printer.Dots, printer.Profile});
    if (!pdf.empty()) pos::WritePdf("小票", pdf);
    return;
  }
  auto port = pos::OpenPort(pos::ParsePort(setting, ini.getInt("Printer", "Timeout", 3000)));
  // A job that stopped inside a command left the printer waiting for the
  // rest of it: that many blank bytes first (white rows of a picture), then
  // ESC @ back to its defaults, so that this job is read as commands.
  size_t& owed = owed_[port->settings().kind + ":" + port->settings().target];
  const std::string lead = owed ? std::string(owed, '\0') + "\x1B@" : std::string();
  try {
    port->Write(lead + bytes);
  } catch (const pos::Stopped& stopped) {
    owed = stopped.taken < lead.size() ? owed - std::min(owed, stopped.taken)
                                       : pos::CommandRest(bytes, stopped.taken - lead.size());
    throw;
  }
  owed = 0;
  port->Close();
}

void TBillPrinter::TestPrint() {
  const pos::Ini ini = Settings();
  const TReceiptLayout layout = TReceiptLayout::FromIni(ini);
  pos::EscPos e(layout.Profile);
  e.Init().Align(1).Bold(true).Size(2, 2).Line("打印测试").Size(1, 1).Bold(false);
  e.Line(std::string(static_cast<size_t>(layout.Columns), '-'));
  e.Align(0).Line("中文：欢迎光临").Line("ASCII: 0123456789 ABCDEFG");
  e.Line(std::string("纸宽：") + (layout.Columns <= 32 ? "58" : "80") + "mm  中文方式：" + pos::ProfileName(layout.Profile));
  e.Align(1).Barcode128(pos::PlanCode128("TULKA-TEST")).Line("").Align(0).Feed(4).Cut();
  Send(e.bytes());
}

std::string TBillPrinter::Status() {
  pos::Ini ini = Settings();
  const std::string setting = ini.get("Printer", "Port");
  if (setting.empty()) return "没有设置小票打印机";
  if (setting == kVirtualPrinter) return "联机（虚拟小票打印机：小票存为PDF文件，在" + pos::PdfFolder() + "）";
  pos::PortSettings s = pos::ParsePort(setting, ini.getInt("Printer", "Timeout", 3000));
  if (s.kind == "cups")
    return "打印队列<" + s.target + ">：" + pos::CupsQueueState(s.target) + "（经打印队列只能知道队列的状态）";
  auto port = pos::OpenPort(s);
  // One query at a time, each answer the first status byte after its query:
  // what waited in the input before is dropped, automatic status blocks in
  // between are passed over.
  port->DiscardInput();
  uint8_t answers[4];
  for (int i = 0; i < 4; ++i) {
    const char query = static_cast<char>(i + 1);
    port->Write(std::string{0x10, 0x04, query});
    std::string a;
    for (int skipped = 0; skipped < 16; ++skipped) {
      a = port->Read(1);
      if (a.empty() || pos::IsStatusAnswer(static_cast<uint8_t>(a[0]))) break;
    }
    if (a.empty() || !pos::IsStatusAnswer(static_cast<uint8_t>(a[0])))
      pos::Fail("打印机<%s>没有应答状态查询（DLE EOT %d）", s.target, i + 1);
    answers[i] = static_cast<uint8_t>(a[0]);
  }
  return pos::DecodeStatus(answers[0], answers[1], answers[2], answers[3]).Text();
}

void TBillPrinter::OpenDrawer() { Send(pos::EscPos(pos::ChineseProfile::Ascii).Drawer(0, 50, 500).bytes()); }
