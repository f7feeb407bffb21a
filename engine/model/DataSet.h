// The engine's data set: tables of typed columns and rows of cells, filled
// by the host (AddDataTable, AddDataColumn, AddDataRow, SetRowStr,
// SetRowBytes) or from a spreadsheet, and the master-detail relation that
// cuts a report into sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Column data types as AddDataColumn takes them: 1 text, 2 date and time,
// 3 binary (pictures; cells hold Base64); every other code is text.
enum class ColumnType { Text = 1, DateTime = 2, Binary = 3 };
ColumnType columnTypeOf(int32_t code);

struct DataColumn {
  std::string name;
  ColumnType type = ColumnType::Text;
};

struct DataTable {
  std::string name;
  std::vector<DataColumn> columns;
  // A row holds a cell per column it had when set; cells beyond read empty.
  std::vector<std::vector<std::string>> rows;

  // The column's position, or -1; names match exactly, then without regard
  // to ASCII letter case.
  int find(const std::string& column) const;
  const std::string& cell(size_t row, size_t column) const;
};

// A cell text above this many bytes is refused: a report of such cells would
// only exhaust memory.
constexpr size_t kMaxCellBytes = 1 << 20;
// Base64 of a picture may be larger.
constexpr size_t kMaxBinaryCellBytes = 32 << 20;

// One master row and the detail rows that print under it.
struct Section {
  size_t masterRow = 0;
  // Per detail table (in table order, the master table left out): the rows.
  std::vector<std::vector<size_t>> detailRows;
};

class DataSet {
 public:
  std::vector<DataTable> tables;
  std::string masterKey, detailKey;  // SetMasterDetailRelation

  // The master table: the one named "主表", else the first when a relation is
  // set and there are more; otherwise none (-1) and every table is a detail table.
  int masterIndex() const;
  std::vector<size_t> detailIndexes() const;

  // The report's sections. Without a relation, one section: master row 0 with
  // every detail row. With one, a section per master row with the detail rows
  // whose key equals its key (a detail table without the key column gives
  // all its rows to every section). Throws naming a missing master key field.
  std::vector<Section> sections(const std::string& noMasterField) const;
};

}  // namespace engine
