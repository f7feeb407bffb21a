// The PosService automation object: the ini file service and the five
// service objects of the device modules, each module loaded at the first read
// of one of its services and each service object kept once it was handed out.
#pragma once

#include "base/PosIntfLoader.h"
#include "platform/com/Dispatch.h"

class TPosService : public tulka::com::AutoObject<TPosService> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TPosService>& dispatchTable();

  // The modules are looked for in `folder` (ending in "/"): the library's own.
  explicit TPosService(const std::string& folder);
  TPosService();

  tulka::com::ComPtr<tulka::com::IDispatch> Get_IniFileService();
  tulka::com::ComPtr<tulka::com::IDispatch> Get_BillPrintService();
  tulka::com::ComPtr<tulka::com::IDispatch> Get_BarcodePrintService();
  tulka::com::ComPtr<tulka::com::IDispatch> Get_CashBoxService();
  tulka::com::ComPtr<tulka::com::IDispatch> Get_PosScreenService();
  tulka::com::ComPtr<tulka::com::IDispatch> Get_PosDriverService();

 private:
  using Cached = tulka::com::ComPtr<tulka::com::IDispatch>;
  // The cached reference, filled from the entry when empty.
  template <class Entry>
  Cached& Service(Cached& cache, Entry entry);

  TBillPrintLoader FBillPrintLoader;
  TBarcodePrintLoader FBarcodePrintLoader;
  TPosDeviceLoader FPosDeviceLoader;
  Cached FBillPrintService, FBarcodePrintService, FCashBoxService, FPosScreenService, FPosDriverService;
};
