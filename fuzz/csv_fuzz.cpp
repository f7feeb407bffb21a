// Any bytes as a .csv file through LoadDataFromXls's reader and the
// automatic layout of what it gives (SheetInput.h). A .csv in UTF-8 or GB18030, quoted fields and line
// breaks of every kind.
#include "SheetInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzSheet(data, size, ".csv"); }
