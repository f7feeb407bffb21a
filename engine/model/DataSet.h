// The engine's data set: tables of typed columns and rows of cells, filled
// by the host (AddDataTable, AddDataColumn, AddDataRow, SetRowStr,
// SetRowBytes) or from a spreadsheet, and the master-detail relation that
// cuts a report into sections.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tulka::engine {

// Column data types as AddDataColumn takes them: 1 text, 2 date and time,
// 3 binary (pictures; cells hold Base64); every other code is text.
enum class ColumnType { Text = 1, DateTime = 2, Binary = 3 };
ColumnType columnTypeOf(int32_t code);

struct DataColumn {
  std::string name;
  ColumnType type = ColumnType::Text;
};

// A table's rows are kept compactly, for reports of millions of rows: each
// row's cells one after another (a length before each) in large blocks, and
// a row found by its place. Setting a cell of the row written last changes it
// where it is; setting one of an earlier row writes that row again after the
// others, and the space of its old copy is taken back once such space is half
// of all.
class DataTable {
 public:
  std::string name;
  std::vector<DataColumn> columns;

  size_t rowCount() const { return rows_.size(); }
  // The cells the row was given (cells beyond read empty).
  size_t cellCount(size_t row) const;
  // A view of the cell's text, valid until a cell of the table is set.
  std::string_view cell(size_t row, size_t column) const;

  // A new empty row, or one of these cells; its index.
  size_t addRow();
  size_t addRow(const std::vector<std::string>& cells);
  size_t addRow(std::initializer_list<std::string_view> cells);
  void setCell(size_t row, size_t column, std::string_view text);
  void clearRows();

  // The column's position, or -1; names match exactly, then without regard
  // to ASCII letter case.
  int find(const std::string& column) const;

 private:
  struct Place {
    uint32_t block = 0, offset = 0;
  };
  template <class Cells>
  size_t append(const Cells& cells);
  // Writes a row's encoding after the others and gives where it went.
  Place store(const std::string& encoded);
  const char* at(Place p) const { return blocks_[p.block].data() + p.offset; }
  size_t rowBytes(Place p) const;
  void compact();

  std::vector<std::string> blocks_;  // each filled to its size(), its capacity reserved
  std::vector<Place> rows_;
  size_t deadBytes_ = 0, liveBytes_ = 0;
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

}  // namespace tulka::engine
