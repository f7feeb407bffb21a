// The cells of one data row as the host hands them to the engine's
// AddDataRowCells(tableIndex, cells) in one call, instead of AddDataRow and
// a SetRowStr a cell: a data set has millions of cells, and a late-bound
// call each costs more than the cell. The engine adds the row and sets the
// cells in their order, each as SetRowStr sets it, stopping at the first
// that fails; it returns the row's index.
//
// The bytes: for each cell its column and the length of its text (4 bytes
// each, in the machine's order: the engine runs in the host's process), then
// the text. Header only: the engine sees it as it sees EngineApi.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"

namespace tulka::engine {

class RowCells {
 public:
  void clear() { text_.clear(); }
  bool empty() const { return text_.empty(); }
  // The cells as the engine's member takes them.
  com::Bytes bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(text_.data());
    return com::Bytes(p, p + text_.size());
  }

  void add(int32_t column, std::string_view text) {
    char head[8];
    auto length = static_cast<uint32_t>(text.size());
    std::memcpy(head, &column, 4);
    std::memcpy(head + 4, &length, 4);
    text_.append(head, 8);
    text_.append(text);
  }

  // Calls visit(column, text) for each cell in order; false when the bytes
  // end inside a cell.
  template <class F>
  static bool forEach(const com::Bytes& bytes, F&& visit) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    while (p != end) {
      if (end - p < 8) return false;
      int32_t column;
      uint32_t length;
      std::memcpy(&column, p, 4);
      std::memcpy(&length, p + 4, 4);
      p += 8;
      if (static_cast<size_t>(end - p) < length) return false;
      visit(column, std::string_view(reinterpret_cast<const char*>(p), length));
      p += length;
    }
    return true;
  }

 private:
  std::string text_;  // built as text: appending is cheaper than a vector's inserts
};

}  // namespace tulka::engine
