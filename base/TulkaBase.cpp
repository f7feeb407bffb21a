#include "TulkaBase.h"

#include "base/BaseServiceImpl.h"
#include "base/IniFileServiceImpl.h"
#include "base/PosServiceImpl.h"
#include "base/ReportServiceImpl.h"

using tulka::com::ClassEntry;
using tulka::com::ComServer;
using tulka::com::Guid;

namespace {

template <class T>
ClassEntry classOf(const Guid& clsid, const char* name, const char* description) {
  ClassEntry c;
  c.clsid = clsid;
  c.name = name;
  c.description = description;
  c.create = [] { return tulka::com::makeObject<T>(); };
  c.typeInfo = [] { return &T::dispatchTable().typeInfo(); };
  return c;
}

// The base services control: registered as a control, with its events.
ClassEntry control(ClassEntry c) {
  c.control = true;
  c.miscStatus = TBaseService::MiscStatus;
  c.events = [] { return &TBaseService::eventsTypeInfo(); };
  return c;
}

}  // namespace

ComServer& TulkaBaseServer() {
  static ComServer server({"TulkaBase",
                           "TulkaBase Library",
                           Guid::of("{0CB3A051-80BA-42E9-858E-6D3CB39BB869}"),
                           "1.0",
                           {control(classOf<TBaseService>(TBaseService::CLSID, "BaseService", "BaseService Control")),
                            classOf<TIniFileService>(TIniFileService::CLSID, "IniFileService", "IniFileService Object"),
                            classOf<TReportService>(TReportService::CLSID, "ReportService", "ReportService Object"),
                            classOf<TPosService>(TPosService::CLSID, "PosService", "PosService Object")}},
                          tulka::com::moduleServerCounter());
  return server;
}
