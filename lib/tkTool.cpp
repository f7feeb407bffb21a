#include "tkTool.h"

#include <exception>
#include <iostream>

int RunTool(int (*main)(int, char**), int argc, char** argv) {
  try {
    return main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  } catch (...) {
    std::cerr << "unknown failure\n";
  }
  return 1;
}
