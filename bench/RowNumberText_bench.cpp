// Row numbers of 1,000,000 compact rows with the row-number expression
// " + '-' + STRING(QTY)": RowNumberText, which keeps the parsed expression,
// against parsing the whole text anew for every row. The rate of the two is
// a comparison of one core's work: the benchmark pins itself to the allowed
// core least busy over a moment before it starts (or to $TULKA_BENCH_CPU)
// and says which in its context, with how busy the core was.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/thDataReader.h"
#include "host/trPreparedExpression.h"

namespace {

const int kRows = 1000000;
const char* const kExpression = " + '-' + STRING(QTY)";

// A compact table "ID", "NAME", "QTY" of 1,000,000 rows, one current at a
// time; values are made when asked, as a reader hands them out of its document.
class TBenchRows : public tulka::host::RowSource {
 public:
  TBenchRows() : Names{"ID", "NAME", "QTY"} {
    Quantities.reserve(kRows);
    for (int i = 0; i < kRows; ++i) Quantities.push_back(i % 97);
  }
  const std::vector<std::string>* fieldNames() const override { return &Names; }
  // As the reader's: the names are the table's, the same for all its rows.
  uint64_t fieldNamesVersion() const override { return 1; }
  bool fieldValue(size_t index, TthValue& value) const override {
    switch (index) {
      case 0: value = TthValue::OfNumber(static_cast<double>(Current + 1)); return true;
      case 1: value = TthValue::OfText("螺丝"); return true;
      case 2: value = TthValue::OfNumber(Quantities[Current]); return true;
      default: return false;
    }
  }
  const TthJsonObject* rowObject() const override { return nullptr; }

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
  tulka::host::RowNumbering numbering(rows);
  numbering.setExpression(kExpression);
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
  tulka::host::RowNumbering numbering(rows);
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
  tulka::host::RowNumbering numbering(rows);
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

// Both ways in turns, all rows of each at a time, so that a change in the
// core's speed or its load falls on both: the counter is the kept parse's
// rate against the plain way's.
void RowNumberTextRate(benchmark::State& state) {
  TBenchRows& rows = Rows();
  tulka::host::RowNumbering kept(rows), plain(rows);
  kept.setExpression(kExpression);
  TwdIdentifierFunction identifiers = [&](const std::string& name, std::unique_ptr<TwdParameterList> parameters) {
    return plain.IdentifierValue(name, std::move(parameters));
  };
  constexpr int kTurn = kRows;
  double keptSeconds = 0, plainSeconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (int from = 0; from < kRows; from += kTurn) {
      auto t0 = Clock::now();
      for (int i = from; i < from + kTurn; ++i) {
        rows.Current = static_cast<size_t>(i);
        std::string text = kept.RowNumberText(i);
        benchmark::DoNotOptimize(text);
      }
      auto t1 = Clock::now();
      for (int i = from; i < from + kTurn; ++i) {
        rows.Current = static_cast<size_t>(i);
        std::string text = CreateExpression("'" + std::to_string(i + 1) + "'" + kExpression, identifiers)->AsString();
        benchmark::DoNotOptimize(text);
      }
      auto t2 = Clock::now();
      keptSeconds += std::chrono::duration<double>(t1 - t0).count();
      plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  state.counters["kept_ms"] = keptSeconds * 1000 / double(state.iterations());
  state.counters["plain_ms"] = plainSeconds * 1000 / double(state.iterations());
  state.counters["rate"] = plainSeconds / keptSeconds;
}

BENCHMARK(RowNumberText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(RowNumberTextParsedPerRow)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(RowNumberTextFieldLookup)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(RowNumberTextRate)->Unit(benchmark::kMillisecond)->MinTime(4);

// Busy and total ticks of each core from /proc/stat.
std::vector<std::pair<long long, long long>> coreTicks() {
  std::vector<std::pair<long long, long long>> ticks;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream in(line.substr(line.find(' ')));
    long long v, busy = 0, total = 0;
    for (int field = 0; in >> v; ++field) {
      total += v;
      if (field != 3 && field != 4) busy += v;  // all but idle and iowait
    }
    ticks.emplace_back(busy, total);
  }
  return ticks;
}

// Pins the process to one allowed core: $TULKA_BENCH_CPU, else the least busy
// over half a second. Returns what the context says of it.
std::string pinToQuietCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  int chosen = -1;
  double busy = -1;
  if (const char* given = std::getenv("TULKA_BENCH_CPU")) {
    chosen = std::atoi(given);
  } else {
    auto before = coreTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto after = coreTicks();
    for (size_t c = 0; c < after.size() && c < before.size(); ++c) {
      if (!CPU_ISSET(c, &allowed)) continue;
      long long total = after[c].second - before[c].second;
      double b = total > 0 ? double(after[c].first - before[c].first) / double(total) : 1;
      if (chosen < 0 || b < busy) chosen = int(c), busy = b;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  if (chosen < 0 || sched_setaffinity(0, sizeof one, &one) != 0) return "not pinned";
  char said[96];
  if (busy >= 0)
    std::snprintf(said, sizeof said, "cpu %d (%.0f%% busy over the 0.5 s before)", chosen, busy * 100);
  else
    std::snprintf(said, sizeof said, "cpu %d (TULKA_BENCH_CPU)", chosen);
  return said;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pinned = pinToQuietCore();
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("pinned to", pinned);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
