#include "modules/LabelModule/Labels.h"

#include "modules/common/PosCommon.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

namespace {

constexpr const char* kSettings = "LabelModule.ini";

class TBarcodePrintService : public tulka::com::AutoObject<TBarcodePrintService> {
 public:
  static const DispatchTable<TBarcodePrintService>& dispatchTable() {
    static const DispatchTable<TBarcodePrintService> table = [] {
      using S = TBarcodePrintService;
      DispatchTable<S> t("IBarcodePrintService", Guid::of("{9D27C4E1-7B3A-4F68-A05D-E1C83B62F794}"));
      t.get(1, "Printer", &S::GetPrinter)
          .put(1, "Printer", &S::SetPrinter, {"Value"})
          .method(2, "TestPrint", &S::TestPrint)
          .get(3, "PrintCount", &S::PrintCount)
          .get(4, "LastError", &S::LastError)
          .get(5, "SettingsFile", &S::SettingsFile);
      return t;
    }();
    return table;
  }
  std::string GetPrinter() { return pos::Ini(LabelPrinter().SettingsFile()).get("Printer", "Port"); }
  void SetPrinter(const std::string& v) {
    pos::Ini ini(LabelPrinter().SettingsFile());
    ini.set("Printer", "Port", v);
    ini.save();
  }
  void TestPrint() { LabelPrinter().TestPrint(); }
  int32_t PrintCount() { return LabelPrinter().PrintCount(); }
  std::string LastError() { return LabelPrinter().LastError; }
  std::string SettingsFile() { return LabelPrinter().SettingsFile(); }
};

}  // namespace

TLabelPrinter& LabelPrinter() {
  static TLabelPrinter printer;
  return printer;
}

ComPtr<IDispatch> NewBarcodePrintService() { return tulka::com::makeObject<TBarcodePrintService>(); }

std::string TLabelPrinter::SettingsFile() const { return pos::SettingsFolder() + kSettings; }

int TLabelPrinter::PrintCount() { return pos::Ini(SettingsFile()).getInt("Counter", "Count", 0); }

void TLabelPrinter::SetLimit(int limit) {
  try {
    pos::Ini ini(SettingsFile());
    ini.set("Counter", "Limit", std::to_string(limit));
    ini.save();
  } catch (const std::exception& e) {
    LastError = e.what();
  }
}

void TLabelPrinter::SetLimitOn(bool on) {
  try {
    pos::Ini ini(SettingsFile());
    ini.set("Counter", "LimitOn", on ? "1" : "0");
    ini.save();
  } catch (const std::exception& e) {
    LastError = e.what();
  }
}

void TLabelPrinter::NewConfig() {}
void TLabelPrinter::PrintDataset(int) {}
void TLabelPrinter::TestPrint() {}
