// The report engine's layout alone, no drawing: a data set of 12 columns laid
// out through the automatic layout into pages, per 1,000 rows, with the
// measurer's per-character advances (as the printing service's are, once
// measured).
#include <benchmark/benchmark.h>

#include "engine/layout/AutoTemplate.h"
#include "engine/layout/Layout.h"
#include "engine/render/ServiceBridge.h"

namespace {

tulka::engine::DataSet stock(int rows) {
  tulka::engine::DataSet d;
  tulka::engine::DataTable master;
  master.name = "主表";
  master.columns = {{"样式名称", tulka::engine::ColumnType::Text}, {"仓库", tulka::engine::ColumnType::Text}};
  master.addRow({"库存清单", "一号仓"});
  tulka::engine::DataTable t;
  t.name = "明细";
  for (const char* c : {"行号", "货号", "品名", "规格", "单位", "数量", "单价", "金额", "批次", "库位", "供应商", "备注"})
    t.columns.push_back({c, tulka::engine::ColumnType::Text});
  for (int i = 0; i < rows; ++i) {
    int q = i % 97 + 1;
    double p = (i * 37 % 1000) / 10.0 + 1;
    char price[32], amount[32];
    snprintf(price, sizeof price, "%.2f", p);
    snprintf(amount, sizeof amount, "%.2f", p * q);
    t.addRow({std::to_string(i + 1), "SP" + std::to_string(100000 + i), "商品" + std::to_string(i * 7 % 9973) + " 蓝色",
                      std::to_string(i % 12 + 1) + "×" + std::to_string(i % 5 + 2), "件", std::to_string(q), price, amount,
                      "B" + std::to_string(i % 300), "A-" + std::to_string(i % 40) + "-" + std::to_string(i % 7),
                      "供应商" + std::to_string(i % 50), i % 9 == 0 ? "促销商品，请注意保质期" : ""});
  }
  d.tables = {master, t};
  return d;
}

void BM_LayoutPer1000Rows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  tulka::engine::DataSet d = stock(rows);
  tulka::engine::EstimateMeasurer m;
  tulka::engine::AutoOptions ao;
  ao.reportName = "库存清单";
  tulka::engine::Template t = tulka::engine::automaticTemplate(d, m, ao);
  tulka::engine::LayoutOptions o;
  o.reportName = "库存清单";
  size_t pages = 0;
  for (auto _ : state) {
    tulka::engine::ReportDocument doc = tulka::engine::layoutReport(t, d, m, o);
    pages = doc.pages.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayoutPer1000Rows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
