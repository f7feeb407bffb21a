// Any bytes as a .xls file through LoadDataFromXls's reader and the
// automatic layout of what it gives (SheetInput.h). An .xls: an Excel 97-2003 compound file, read by FreeXL in a process of
// its own.
#include "SheetInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzSheet(data, size, ".xls"); }
