// The report dataset of a ReportService: tables of typed columns and rows of
// cell texts, turned into client datasets in the binary TBufDataset form
// (dfBinary; modules/README.md gives it byte by byte) that the receipt and
// label modules read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Field types as the dataset files number them.
enum TReportFieldType : uint16_t { ftString = 1, ftDateTime = 11, ftBlob = 15 };

struct TReportField {
  std::string Name;  // code-page text
  TReportFieldType DataType = ftString;
  // Text fields: the size the definition has (100, widened by SetRowStr to
  // the longest value in UTF-16 units). The file's size counts code-page
  // bytes and is never less than the longest value's, so no reader cuts a
  // Chinese text that fits the definition's characters.
  int32_t Size = 0;
};

class TReportTable {
 public:
  explicit TReportTable(std::string name) : Name(std::move(name)) {}

  // Column type codes: 1 text, 2 date and time, 3 binary (Base64 cells), any other text.
  void AddColumn(const std::string& name, int32_t dataType);
  // Stores the cell (code-page text); widens a text column to `utf16Length`.
  // Raises a list index error, after storing, for a column without a definition.
  void SetCell(int32_t row, int32_t column, std::string text, std::optional<size_t> utf16Length);
  int32_t AddRow() { return RowCount++; }

  // Builds the records once, from the field definitions and cells as they
  // are now; later changes do not reach them. Raises for a table without columns.
  void Build();
  bool IsOpen() const { return Data.has_value(); }
  // The dataset's bytes: what its files and data packets hold. Build first.
  const std::string& Bytes() const { return *Data; }

  std::string Name;
  std::map<std::pair<int32_t, int32_t>, std::string> Cells;  // (row, column)
  int32_t RowCount = 0;
  std::vector<TReportField> Fields;

 private:
  std::optional<std::string> Data;
};

class TReportDataset {
 public:
  void Clear() { Tables.clear(); }
  int32_t AddTable(const std::string& name);
  // Raises "List index out of bounds (%d)" outside the list.
  TReportTable& Table(int32_t index);
  // Builds every table not yet built, then writes the dataset files into
  // `folder` (ending in "/"): billhead/billdetail/billtail.cds from tables
  // 0, 1, 0; with exactly 3 or 4 tables also the files ending in 2 from 0, 2,
  // 0; with exactly 4 also those ending in 3 from 0, 3, 0. Each file is
  // written whole or not at all.
  void Save(const std::string& folder);

  std::vector<std::unique_ptr<TReportTable>> Tables;
};

// A date and time text in the system's format ("yyyy-mm-dd", "hh:nn:ss" or
// both, seconds and milliseconds optional) as days since 1899-12-30; none
// when it is not one.
std::optional<double> TextToDateTime(const std::string& text);
