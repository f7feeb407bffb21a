// The log class both libraries use: "tulka.elf" in "data/" beside the
// library's own file, and never the crash reporter's own dialog.
//
// This unit also holds the library's load-time start: when the library file
// is loaded, TtrLog is registered, which installs the crash hook and the error
// handler (the date and time formats of the foundation are fixed constants);
// at unload the hooks are removed again and the log object is freed. The
// foundation's link options keep this unit in every program and library that
// is built on it.
#pragma once

#include "lib/tkLog.h"

class TtrLog : public TtkLog {
 public:
  bool AllowReporterDialog() override { return false; }
  // ModulePath and "data/" (an existing folder of that name in any letter case).
  std::string GetFolder() override;
};
