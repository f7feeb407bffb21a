#include "tkTool.h"

#include <exception>
#include <iostream>

#include "lib/tkLog.h"

int RunTool(int (*main)(int, char**), int argc, char** argv) {
  try {
    return main(argc, argv);
  } catch (...) {
    // The whole message: a text it quotes may hold a NUL, where what() would end.
    std::cerr << tulka::com::exceptionText(std::current_exception()) << "\n";
  }
  return 1;
}
