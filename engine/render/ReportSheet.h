// The laid-out report as a spreadsheet: the cells of its pages (table cells,
// free texts, and every other text in a box of its own) on one sheet, page
// under page with a page break between, in a grid made of their edges. A box
// over several columns or rows is a merged cell; fonts, colours, alignment,
// frames and number formats are those shown, and numbers stay numbers.
#pragma once

#include <string>

#include "engine/layout/ReportPages.h"

namespace tulka::engine {

// Writes `path` (.xlsx) whole or removes it; throws std::runtime_error
// naming the file and the fault.
void exportReportSheet(const ReportDocument& document, const std::string& sheetName, const std::string& path);

}  // namespace tulka::engine
