// What one log entry costs: serialising it, and appending it to "tulka.elf"
// (open, advisory lock, size check, one write, close) on a local disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/tkLog.h"
#include "tests/TestSupport.h"

namespace {

class TBenchLog : public TtkLog {
 public:
  std::string folder;
  std::string GetFolder() override { return folder; }
};

std::string tempFolder() {
  static tulka::test::TempFolder folder("logbench");  // removed at exit
  return folder / "data/";
}

void SerialiseEntry(benchmark::State& state) {
  std::string text = "打印机“收银台”缺纸，请检查后重试 <A&B>\n第二行";
  for (auto _ : state) {
    TtkCustomLogItem item(text, ltError);
    item.SetHost("POS-01");
    item.SetIPAddress("10.0.0.8");
    benchmark::DoNotOptimize(ObjectToXML(item));
  }
}
BENCHMARK(SerialiseEntry);

void AppendEntry(benchmark::State& state) {
  TBenchLog log;
  log.folder = tempFolder();
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) log.Error(text);
  state.SetItemsProcessed(state.iterations());
  unlink((log.folder + "tulka.elf").c_str());
}
BENCHMARK(AppendEntry)->Arg(64)->Arg(4096);

}  // namespace
