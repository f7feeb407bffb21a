#include "TulkaHost.h"

#include "host/ReportHostImpl.h"
#include "host/ReportHostSericeImpl.h"

using tulka::com::ComServer;
using tulka::com::Guid;

ComServer& TulkaHostServer() {
  // ReportHost is a control that shows nothing of its own at run time: misc
  // status 0x2400 (acts like a label, invisible at run time).
  static ComServer server(
      {"TulkaHost",
       "TulkaHost Library",
       Guid::of("{55078BE0-727F-40F8-A67C-66994389AB46}"),
       "1.0",
       {{TReportHost::CLSID, "ReportHost", "ReportHost Control", [] { return tulka::com::makeObject<TReportHost>(); },
         [] { return &TReportHost::dispatchTable().typeInfo(); }, true, 0x2400,
         [] { return &TReportHost::eventsTypeInfo(); }},
        {TReportHostService::CLSID, "ReportHostService", "ReportHostService Object",
         [] { return tulka::com::makeObject<TReportHostService>(); },
         [] { return &TReportHostService::dispatchTable().typeInfo(); }}}},
      tulka::com::moduleServerCounter());
  return server;
}
