#include "engine/model/DataSet.h"

#include <gtest/gtest.h>

#include <random>

using namespace tulka::engine;

namespace {

// The table against rows kept the plain way, after every change: cells set
// in order, out of order, on earlier rows (written again elsewhere, their old
// space taken back), beyond a row's cells, and larger than a block.
TEST(DataTable, KeepsWhatWasSetThroughRewritesAndCompaction) {
  DataTable table;
  std::vector<std::vector<std::string>> plain;
  std::mt19937 random(7);
  const auto text = [&](size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
  };
  const auto check = [&](int step) {
    ASSERT_EQ(table.rowCount(), plain.size()) << step;
    for (size_t r = 0; r < plain.size(); ++r) {
      ASSERT_EQ(table.cellCount(r), plain[r].size()) << step << " row " << r;
      for (size_t c = 0; c <= plain[r].size(); ++c)
        ASSERT_EQ(table.cell(r, c), c < plain[r].size() ? plain[r][c] : "") << step << " row " << r << " cell " << c;
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const unsigned op = random() % 10;
    if (op < 2 || plain.empty()) {
      plain.emplace_back();
      EXPECT_EQ(table.addRow(), plain.size() - 1);
    } else if (op == 2) {
      std::vector<std::string> cells = {text(3), "", text(200)};
      plain.push_back(cells);
      EXPECT_EQ(table.addRow(cells), plain.size() - 1);
    } else {
      // Mostly the last row; an earlier one now and then, with a large text
      // sometimes, so that dead space builds up past what is kept.
      const size_t r = op < 7 ? plain.size() - 1 : random() % plain.size();
      const size_t c = random() % 6;
      const size_t n = op == 9 ? 1 + random() % 300000 : random() % 40;
      const std::string value = text(n);
      if (plain[r].size() <= c) plain[r].resize(c + 1);
      plain[r][c] = value;
      table.setCell(r, c, value);
    }
    if (step % 500 == 0) check(step);
  }
  check(-1);
  const std::string huge = text(3 << 20);  // larger than a block
  plain[0].resize(std::max<size_t>(plain[0].size(), 2));
  plain[0][1] = huge;
  table.setCell(0, 1, huge);
  table.addRow({"after", "the huge one"});
  plain.push_back({"after", "the huge one"});
  check(-2);
  table.clearRows();
  EXPECT_EQ(table.rowCount(), 0u);
  EXPECT_EQ(table.cell(0, 0), "");
}

}  // namespace
