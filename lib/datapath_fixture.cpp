// A library that answers DataPath from wherever its file lies, for the tests
// of the data folder's name.
#include "lib/tkUtils.h"

extern "C" __attribute__((visibility("default"))) const char* FixtureDataPath() {
  static std::string path;
  path = DataPath();
  return path.c_str();
}
