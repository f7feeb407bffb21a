// Any bytes as a .xlsx file through LoadDataFromXls's reader and the
// automatic layout of what it gives (SheetInput.h). An .xlsx: a ZIP archive of XML parts (the workbook, its relations, the
// shared strings, the styles and the first sheet).
#include "SheetInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzSheet(data, size, ".xlsx"); }
