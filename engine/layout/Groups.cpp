/*
 * Turns a table's grouping fields into levels, compares neighbouring rows once in the constructor
 * to note the outermost level that changes, and finds a group's end from those notes.
 */
#include "engine/layout/Groups.h"

#include <algorithm>

namespace tulka::engine {

std::vector<GroupLevel> groupLevels(const TemplateTable& table) {
  if (!table.groups.empty()) return table.groups;
  if (table.groupBy.empty()) return {};
  GroupLevel one;
  one.field = table.groupBy;
  return {one};
}

Grouping::Grouping(const DataTable* data, const std::vector<size_t>& rows, const std::vector<int>& columns)
    : levels_(std::max(1, static_cast<int>(columns.size()))), starts_(rows.size(), levels_) {
  if (!data) return;
  for (size_t i = 1; i < rows.size(); ++i)
    for (int l = 0; l < static_cast<int>(columns.size()); ++l) {
      const int c = columns[static_cast<size_t>(l)];
      if (c >= 0 && data->cell(rows[i], static_cast<size_t>(c)) != data->cell(rows[i - 1], static_cast<size_t>(c))) {
        starts_[i] = l;
        break;
      }
    }
}

// For two-level rows Aa, Aa, Ab, Ba, starts_ is {2, 2, 1, 0}: end(0, 1) gives 2 and end(0, 0)
// gives 3.
size_t Grouping::end(size_t i, int level) const {
  size_t j = i + 1;
  while (j < starts_.size() && starts_[j] > level) ++j;
  return j;
}

}  // namespace tulka::engine
