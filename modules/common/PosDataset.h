// The dataset files and data packets TulkaBase hands to the modules (the
// binary TBufDataset form, modules/README.md): read into a table of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tulka::pos {

enum FieldType : uint16_t { ftString = 1, ftDateTime = 11, ftBlob = 15 };

struct DataField {
  std::string name;
  uint16_t size = 0;
  uint16_t type = ftString;
};

struct DataTable {
  std::vector<DataField> fields;
  // One cell per field; none for a null. Texts are UTF-8, date-times
  // "yyyy-mm-dd hh:nn:ss", blobs their bytes.
  std::vector<std::vector<std::optional<std::string>>> rows;

  // The field's position, -1 when the table has no such field (ASCII case ignored).
  int column(std::string_view name) const;
  // The cell as text, empty for a null, a missing field or a missing row.
  std::string text(size_t row, std::string_view name) const;
};

// A table of text fields and rows of texts, as tests and benchmarks make them.
DataTable textTable(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows);

// Raises a clear error naming `what` (a file name or "数据包") for anything
// that is not a whole, well-formed dataset.
DataTable readDataset(std::string_view bytes, const std::string& what);
DataTable readDatasetFile(const std::string& path);

}  // namespace tulka::pos
