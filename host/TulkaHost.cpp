#include "TulkaHost.h"

using tulka::com::ComServer;
using tulka::com::Guid;

ComServer& TulkaHostServer() {
  // The report host classes join this list as they are built.
  static ComServer server({"TulkaHost", "TulkaHost Library", Guid::of("{55078BE0-727F-40F8-A67C-66994389AB46}"), "1.0", {}},
                          tulka::com::moduleServerCounter());
  return server;
}
