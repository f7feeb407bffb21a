// The layout: a template and a data set become laid-out pages, all of them
// before the first is drawn (or counted first, for a report printed as a
// stream), so that "共 N 页" is known on page 1.
//
// A section (a master row with its detail rows) starts on a new page and
// numbers its pages from 1. On a page of the template: the report header band
// on the section's first page, the tables (title rows once, the column header
// at the top of every page, a detail band per detail row, never split unless
// it is taller than a page, group headers and footers of each level, the
// page's subtotals at the foot of every page, the report footer's totals after
// the last row), then the report footer band; the page header and footer bands,
// free texts of the page band and the page caption "第 %d 页 / 共 %d 页" on
// every page.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/DataSet.h"
#include "engine/layout/ReportPages.h"
#include "engine/model/Template.h"
#include "engine/layout/TextMeasure.h"
#include "engine/model/Texts.h"

namespace tulka::engine {

struct LayoutOptions {
  int dpiX = 600, dpiY = 600;
  // The printable area's offset from the paper's edge, device pixels: margins
  // are measured from the edge.
  int offsetX = 0, offsetY = 0;
  Language language = Language::Simplified;
  std::string reportName;
  std::string printTime = "2000-01-01 00:00:00";  // "yyyy-mm-dd hh:nn:ss"
  size_t maxPages = 100000;
  // A printed or exported report of up to this many drawing operations
  // (about 30 MB of pages; 10,000 rows of twelve columns are 130,000) is laid
  // out once and its pages kept until printed; a longer one is laid out
  // twice, its pages dropped as they print.
  size_t keepOpsUpTo = 200000;
  // Keep each cell's and text's box in the pages (ReportPage::cells), for
  // the export of the laid-out report as a spreadsheet.
  bool keepCells = false;
  // Told what printed otherwise than asked (a binary cell that is no picture).
  std::function<void(const std::string&)> warn;
};

ReportDocument layoutReport(const Template& t, const DataSet& data, Measurer& measurer, const LayoutOptions& options);

// A report printed or exported without holding more than a bounded part of
// its pages: laid out once when made (the layout's faults are raised here,
// before anything is printed), keeping its pages while they hold at most
// `keepOpsUpTo` drawing operations, else only each section's page count (for
// "共 N 页"), and then laid out again page by page for each forEachPage. The
// template, data and measurer must outlive it.
class StreamedReport : public PageSource {
 public:
  StreamedReport(const Template& t, const DataSet& data, Measurer& measurer, const LayoutOptions& options);

  const ReportDocument& header() const override { return header_; }
  size_t pageCount() const override { return pageCount_; }
  void forEachPage(const std::function<void(const ReportPage&)>& each) const override;

 private:
  const Template& template_;
  const DataSet& data_;
  Measurer& measurer_;
  LayoutOptions options_;
  ReportDocument header_;  // with its pages when they were kept
  bool kept_ = false;
  std::vector<size_t> sectionPages_;
  size_t pageCount_ = 0;
};

// Points to the font size SetTextStyle takes at `dpi`: the character height
// in pixels, less one.
double fontPixels(double points, int dpi);

}  // namespace tulka::engine
