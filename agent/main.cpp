// tulka: the container of the system's libraries. It owns the main loop and the
// desktop, registers the libraries beside it, and lets pages and scripts reach
// their objects.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "agent/BridgeAccess.h"
#include "agent/BridgeServer.h"
#include "agent/Paths.h"
#include "agent/Registration.h"
#include "agent/Stdio.h"
#include "lib/tkTool.h"
#include "platform/module/DataFolder.h"
#include "platform/module/Module.h"
#include "platform/ui/MainLoop.h"

namespace agent = tulka::agent;

namespace {

// A tool of a library beside the container, with the library's runner.
struct LibraryTool {
  const TtkTool* tool;
  TtkToolRunFn run;
};

// The tools the libraries beside the container offer.
std::vector<LibraryTool> libraryTools(const std::string& folder) {
  std::vector<LibraryTool> tools;
  for (const char* name : {"TulkaBase.so", "TulkaHost.so"}) {
    auto lib = tulka::module::Library::load(folder + name);
    auto list = lib ? reinterpret_cast<TtkToolListFn>(lib->symbol("TulkaTools")) : nullptr;
    auto run = lib ? reinterpret_cast<TtkToolRunFn>(lib->symbol("TulkaRunTool")) : nullptr;
    if (!list || !run) continue;
    for (const TtkTool* t = list(); t && t->name; ++t) tools.push_back({t, run});
  }
  return tools;
}

int usage(const std::vector<LibraryTool>& tools) {
  std::cerr << "usage: tulka COMMAND\n"
               "  stdio     JSON-RPC 2.0 on standard input and output, one message a line\n"
               "  serve     the bridge for pages: WebSocket on 127.0.0.1 and ::1 (--port N)\n"
               "  origins   list | allow ORIGIN | deny ORIGIN: the sites the bridge serves\n"
               "  typelib   every registered class with its members and DISPIDs\n"
               "  paths     every folder in use (data, settings, registry, policy, PDF, log, runtime) and why\n"
               "  register [LIBRARY...]    registers the libraries beside tulka, or those named\n"
               "  unregister [LIBRARY...]  removes their registration\n";
  for (const LibraryTool& l : tools) {
    const TtkTool& t = *l.tool;
    std::cerr << "  " << t.name << std::string(t.name[0] && std::strlen(t.name) < 10 ? 10 - std::strlen(t.name) : 1, ' ') << t.summary << "\n";
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception that escapes everything goes to the crash hook before the end.
  tulka::ui::installTerminateHandler();
  std::string exe = tulka::module::executableFile();
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  std::string command = argc >= 2 ? argv[1] : "";
  if (command == "register" || command == "unregister")
    return agent::registerTool(folder, command == "unregister", argc - 2, argv + 2);
  if (command == "paths") return agent::runPaths(folder);
  // Whatever serves pages or prints writes into the data folder: one that
  // cannot be made (a read-only home) stops it here, saying which and why,
  // not at the first page's save.
  if (!command.empty())
    if (auto data = tulka::module::makeDataFolder(folder); !data) {
      std::cerr << "tulka: " << data.status().message() << "\n";
      return 1;
    }
  agent::registerLibrariesBeside(folder);

  if (command == "stdio") return agent::runStdio();
  if (command == "serve") return agent::runServe(argc - 1, argv + 1);
  if (command == "origins") return agent::runOrigins(argc - 1, argv + 1);
  if (command == "typelib") {
    agent::printTypeLibraries(std::cout);
    return 0;
  }
  std::vector<LibraryTool> tools = libraryTools(folder);
  for (const LibraryTool& t : tools)
    if (command == t.tool->name) return t.run(t.tool, argc - 1, argv + 1);
  return usage(tools);
}
