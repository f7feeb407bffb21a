// Groups of a table's detail rows: the levels a table groups by, and where
// each level's groups start and end among a section's rows. Rows group as
// they come: consecutive rows with the same value of a level's field (and of
// every outer level's) make a group, so the data is sorted by those fields.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/model/DataSet.h"
#include "engine/model/Template.h"

namespace tulka::engine {

// The table's levels, outermost first: its `groups`, else its `groupBy` as
// the one level, else none.
std::vector<GroupLevel> groupLevels(const TemplateTable& table);

class Grouping {
 public:
  // `columns`: each level's detail column; -1 for a level whose field the
  // data lacks, which never starts a group after the first row. Without
  // levels the rows are one group of level 0.
  Grouping(const DataTable* data, const std::vector<size_t>& rows, const std::vector<int>& columns);

  int levels() const { return levels_; }
  // The outermost level whose group starts at row `i`; levels() when row
  // `i` continues every group of the row before it.
  int startsAt(size_t i) const { return i == 0 ? 0 : starts_[i]; }
  // One past the last row of the level-`level` group that starts at row `i`.
  size_t end(size_t i, int level) const;

 private:
  int levels_ = 1;
  std::vector<int> starts_;
};

}  // namespace tulka::engine
