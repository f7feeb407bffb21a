#include "trLog.h"

#include "lib/tkUtils.h"

std::string TtrLog::GetFolder() { return FolderEntry(WritableModulePath(), "data") + "/"; }

// Referenced by the foundation's link options, so that every deliverable keeps
// this unit and with it the start below.
extern "C" const int TulkaFoundationStart = 1;

namespace {

struct LibraryStart {
  LibraryStart() { RegisterLogClass(LogClassOf<TtrLog>()); }
  ~LibraryStart() { UnregisterLogHooks(); }
} libraryStart;

}  // namespace
