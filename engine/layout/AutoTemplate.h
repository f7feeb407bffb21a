// The layout a report gets when no template of its name exists: the report
// name as the title, the master fields as label and value pairs (pictures of
// binary fields beside the title), each detail table as a grid whose columns
// are sized from their captions and contents and fitted to the paper (turned
// to landscape when that holds a wide grid), with the totals of its amount
// columns in the report footer.
#pragma once

#include "engine/model/DataSet.h"
#include "engine/model/Template.h"
#include "engine/layout/TextMeasure.h"
#include "engine/model/Texts.h"

namespace tulka::engine {

struct AutoOptions {
  int dpiX = 600, dpiY = 600;
  int style = 0;  // GetStyleNames' position
  Language language = Language::Simplified;
  std::string reportName;
  bool keyFieldVisible = false;  // the master-detail key columns
};

constexpr int kStyleCount = 4;

Template automaticTemplate(const DataSet& data, Measurer& measurer, const AutoOptions& options);

}  // namespace tulka::engine
