#include "base/PosServiceImpl.h"

#include "base/IniFileServiceImpl.h"
#include "lib/tkUtils.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

const Guid TPosService::CLSID = Guid::of("{BC09A379-7143-433B-9E45-719898DD8BA2}");

const DispatchTable<TPosService>& TPosService::dispatchTable() {
  static const DispatchTable<TPosService> table = [] {
    using S = TPosService;
    DispatchTable<S> t("IPosService", Guid::of("{B1AC0ECC-43B4-49A3-9E4B-848B662C3D97}"));
    t.get(0xC9, "IniFileService", &S::Get_IniFileService)
        .get(0xCA, "BillPrintService", &S::Get_BillPrintService)
        .get(0xCB, "BarcodePrintService", &S::Get_BarcodePrintService)
        .get(0xCC, "CashBoxService", &S::Get_CashBoxService)
        .get(0xCD, "PosScreenService", &S::Get_PosScreenService)
        .get(0xCE, "PosDriverService", &S::Get_PosDriverService);
    return t;
  }();
  return table;
}

TPosService::TPosService(const std::string& folder)
    : FBillPrintLoader(folder), FBarcodePrintLoader(folder), FPosDeviceLoader(folder) {}

TPosService::TPosService() : TPosService(ModulePath()) {}

template <class Entry>
TPosService::Cached& TPosService::Service(Cached& cache, Entry entry) {
  if (!cache) {
    IDispatch* slot = nullptr;
    entry(&slot);
    cache = Cached::attach(slot);
  }
  return cache;
}

ComPtr<IDispatch> TPosService::Get_IniFileService() { return tulka::com::makeObject<TIniFileService>(); }

ComPtr<IDispatch> TPosService::Get_BillPrintService() {
  return Service(FBillPrintService, FBillPrintLoader.GetBillPrintService());
}

ComPtr<IDispatch> TPosService::Get_BarcodePrintService() {
  return Service(FBarcodePrintService, FBarcodePrintLoader.GetBarcodePrintService());
}

ComPtr<IDispatch> TPosService::Get_CashBoxService() {
  return Service(FCashBoxService, FPosDeviceLoader.GetCashBoxService());
}

ComPtr<IDispatch> TPosService::Get_PosScreenService() {
  return Service(FPosScreenService, FPosDeviceLoader.GetPosScreenService());
}

ComPtr<IDispatch> TPosService::Get_PosDriverService() {
  return Service(FPosDriverService, FPosDeviceLoader.GetPosDriverService());
}
