// Row numbers of 1,000,000 compact rows with the row-number expression
// " + '-' + STRING(QTY)": RowNumberText, which keeps the parsed expression,
// against parsing the whole text anew for every row.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/thDataReader.h"
#include "host/trPreparedExpression.h"

namespace {

const int kRows = 1000000;
const char* const kExpression = " + '-' + STRING(QTY)";

// A compact table "ID", "NAME", "QTY" of 1,000,000 rows, one current at a
// time; values are made when asked, as a reader hands them out of its document.
class TBenchRows : public TthRowSource {
 public:
  TBenchRows() : Names{"ID", "NAME", "QTY"} {
    Quantities.reserve(kRows);
    for (int i = 0; i < kRows; ++i) Quantities.push_back(i % 97);
  }
  const std::vector<std::string>* FieldNames() const override { return &Names; }
  // As the reader's: the names are the table's, the same for all its rows.
  uint64_t FieldNamesVersion() const override { return 1; }
  bool FieldValue(size_t index, TthValue& value) const override {
    switch (index) {
      case 0: value = TthValue::OfNumber(static_cast<double>(Current + 1)); return true;
      case 1: value = TthValue::OfText("螺丝"); return true;
      case 2: value = TthValue::OfNumber(Quantities[Current]); return true;
      default: return false;
    }
  }
  const TthJsonObject* RowObject() const override { return nullptr; }

  size_t Current = 0;

 private:
  std::vector<std::string> Names;
  std::vector<double> Quantities;
};

TBenchRows& Rows() {
  static TBenchRows rows;
  return rows;
}

void RowNumberText(benchmark::State& state) {
  TBenchRows& rows = Rows();
  TthRowNumbering numbering(rows);
  numbering.SetExpression(kExpression);
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      rows.Current = static_cast<size_t>(i);
      std::string text = numbering.RowNumberText(i);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The text "'N'" + E parsed, evaluated and freed for every row.
void RowNumberTextParsedPerRow(benchmark::State& state) {
  TBenchRows& rows = Rows();
  TthRowNumbering numbering(rows);
  TwdIdentifierFunction identifiers = [&](const std::string& name, std::unique_ptr<TwdParameterList> parameters) {
    return numbering.IdentifierValue(name, std::move(parameters));
  };
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      rows.Current = static_cast<size_t>(i);
      std::string text = CreateExpression("'" + std::to_string(i + 1) + "'" + kExpression, identifiers)->AsString();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The part of each row that is the data unit's: the field looked up by name
// and its value made into a node, as the identifier function does it.
void RowNumberTextFieldLookup(benchmark::State& state) {
  TBenchRows& rows = Rows();
  TthRowNumbering numbering(rows);
  const std::string name = "QTY";
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      rows.Current = static_cast<size_t>(i);
      auto node = numbering.IdentifierValue(name, nullptr);
      benchmark::DoNotOptimize(node);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(RowNumberText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(RowNumberTextParsedPerRow)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(RowNumberTextFieldLookup)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
