// What the sheets get once the report is laid out: roll pages cut to their
// content, labels set out N-up on sheets, the watermark on every sheet.
#pragma once

#include <optional>

#include "engine/layout/ReportPages.h"
#include "engine/model/Template.h"

namespace tulka::engine {

// A roll's page runs on to the longest paper the printing service takes.
constexpr double kLongestRollMm = 10000;

// The lowest pixel the page draws on (0 for an empty page).
int pageExtent(const ReportPage& page);

// Labels, each laid out as a page from its own corner, set out on the sheets
// of `sheets`' paper in the template's grid from the margins (less the
// printable area's offset), the first sheet from the grid's `start`; each
// sheet gets the template's watermark. A sheet is handed on once it is full,
// so that labels need not all be at hand.
class LabelSheets {
 public:
  LabelSheets(const Template& t, const ReportDocument& sheets, int offsetX, int offsetY);
  // The sheet, when this label filled it.
  std::optional<ReportPage> add(ReportPage label);
  // The last sheet, partly filled, if any.
  std::optional<ReportPage> finish();

 private:
  ReportPage done();
  const Template& t_;
  const ReportDocument& sheets_;
  int offsetX_, offsetY_;
  size_t place_;  // on the sheet
  ReportPage sheet_;
  bool started_ = false;
};

// The watermark centred on a page of `doc`, first (under) or last (over).
void addWatermark(ReportPage& page, const ReportDocument& doc, const Watermark& mark, int offsetX, int offsetY);

}  // namespace tulka::engine
