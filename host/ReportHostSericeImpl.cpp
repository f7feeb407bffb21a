#include "ReportHostSericeImpl.h"

#include "platform/com/Exception.h"

using tulka::com::DispatchTable;
using tulka::com::Guid;

const Guid TReportHostService::CLSID = Guid::of("{F55C430F-42AD-4CB2-83E9-CB64399C4C13}");

const DispatchTable<TReportHostService>& TReportHostService::dispatchTable() {
  static const DispatchTable<TReportHostService> table = [] {
    DispatchTable<TReportHostService> t("IReportHostService", Guid::of("{48185D13-D0D6-4C75-A759-529F420F346F}"));
    t.method(201, "CloseHost", &TReportHostService::CloseHost);
    return t;
  }();
  return table;
}

void TReportHostService::CloseHost() {
  if (!Window) throw tulka::com::Exception("这个 ReportHostService 不属于任何报表窗口，无法关闭");
  // The engine may keep the service after its window is gone.
  if (!Window->Window) throw tulka::com::Exception("报表窗口已经释放，无法关闭");
  Window->Window->CloseHost();
}
