// Opening a template file that holds faults, as the designer does: what
// reads opens, and each fault is named with its line and column. A text that
// is not JSON, or not a template file of a version this engine reads, opens
// nothing (its fault is thrown). Otherwise an element that holds a fault is
// left out, and so is a page or a member of the file or of a page that does
// (the paper, a band: its default stands). Saving what opened this way writes
// the file without what was left out, so the designer asks before it does.
#pragma once

#include <string>
#include <vector>

#include "engine/model/JsonText.h"
#include "engine/model/Template.h"

namespace tulka::engine {

struct PartialTemplate {
  Template content;
  std::vector<JsonError> faults;  // in the file's order of reading; empty: the whole file opened
};

PartialTemplate readTemplatePartly(const std::string& text);

}  // namespace tulka::engine
