// tulka: the container of the system's libraries. It owns the main loop and the
// desktop, registers the libraries beside it, and lets pages and scripts reach
// their objects.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "agent/Bridge.h"
#include "agent/Registration.h"
#include "platform/module/Module.h"

namespace {

int usage() {
  std::cerr << "usage: tulka COMMAND\n"
               "  stdio     JSON-RPC 2.0 on standard input and output, one message a line\n"
               "  typelib   every registered class with its members and DISPIDs\n";
  return 2;
}

int runStdio() {
  TBridge bridge;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::string reply = bridge.Handle(line);
    if (!reply.empty()) std::cout << reply << "\n" << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string exe = tulka::module::executableFile();
  RegisterLibrariesBeside(exe.substr(0, exe.rfind('/') + 1));

  std::string command = argv[1];
  if (command == "stdio") return runStdio();
  if (command == "typelib") {
    PrintTypeLibraries(std::cout);
    return 0;
  }
  return usage();
}
