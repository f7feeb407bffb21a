// A receipt of 40 lines: its ESC/POS bytes alone, and from ReportService's
// PosPrint through TicketPrint.dll to the last byte on a pseudo-terminal
// standing in for the serial printer (a pty has no baud rate: our own work).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "base/ReportServiceImpl.h"
#include "modules/TicketPrint/Receipt.h"
#include "tests/TestSupport.h"

namespace pos = tulka::pos;

namespace {

constexpr int kItems = 30;  // with head, rules, totals and footer: 40 lines on 80 mm paper


std::vector<std::vector<std::string>> Items() {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kItems; ++i)
    rows.push_back({"商品" + std::to_string(i) + " 500ml", "2", "3.50", "7.00"});
  return rows;
}

const std::vector<std::string> kMaster = {"店名", "单号", "收银员", "合计", "实收", "找零"};
const std::vector<std::string> kMasterRow = {"文多超市", "A20240102-0001", "张三", "182.00", "200.00", "18.00"};
const std::vector<std::string> kItemNames = {"品名", "数量", "单价", "金额"};

void BM_ReceiptEscPos40Lines(benchmark::State& state) {
  const pos::DataTable master = pos::textTable(kMaster, {kMasterRow});
  const std::vector<pos::DataTable> items = {pos::textTable(kItemNames, Items())};
  pos::ReceiptLayout layout;
  size_t lines = 0, bytes = 0;
  for (auto _ : state) {
    pos::Receipt r = pos::buildReceipt(layout, master, items, master);
    lines = r.lines.size();
    bytes = r.bytes.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReceiptEscPos40Lines);

void Fill(TReportService& rs) {
  rs.ClearDataset();
  rs.AddDataTable("master");
  for (const std::string& n : kMaster) rs.AddDataColumn(0, n, 1);
  rs.AddDataRow(0);
  for (size_t c = 0; c < kMaster.size(); ++c) rs.SetRowStr(0, 0, static_cast<int32_t>(c), kMasterRow[c]);
  rs.AddDataTable("items");
  for (const std::string& n : kItemNames) rs.AddDataColumn(1, n, 1);
  auto rows = Items();
  for (size_t r = 0; r < rows.size(); ++r) {
    rs.AddDataRow(1);
    for (size_t c = 0; c < rows[r].size(); ++c)
      rs.SetRowStr(1, static_cast<int32_t>(r), static_cast<int32_t>(c), rows[r][c]);
  }
}

void BM_PosPrintToPty40Lines(benchmark::State& state) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  tulka::test::TempFolder folder("posbench");
  const std::string& settings = folder.path();
  std::ofstream(settings + "/TicketPrint.ini") << "[Printer]\nPort=serial:" << ttyname(slave) << "?baud=115200\n";
  setenv("TULKA_POS_SETTINGS_DIR", settings.c_str(), 1);
  auto obj = tulka::com::makeObject<TReportService>();
  auto& rs = *static_cast<TReportService*>(obj.get());
  Fill(rs);
  if (!rs.PosPrint("", false)) {
    state.SkipWithError("the receipt was not printed");
    return;
  }
  std::vector<char> buf(1 << 16);
  auto drain = [&] {
    size_t got = 0;
    // The receipt ends with the cutter's command: wait for it.
    std::string tail;
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(master, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      tail.append(buf.data(), static_cast<size_t>(n));
      if (tail.size() > 8) tail.erase(0, tail.size() - 8);
      if (tail.size() >= 4 && tail.compare(tail.size() - 4, 4, std::string("\x1DV\x42\x00", 4)) == 0) break;
    }
    return got;
  };
  size_t bytes = drain();
  for (auto _ : state) {
    state.PauseTiming();
    Fill(rs);
    state.ResumeTiming();
    rs.PosPrint("", false);
    bytes = drain();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  close(master);
  close(slave);
}
BENCHMARK(BM_PosPrintToPty40Lines)->Unit(benchmark::kMillisecond);

}  // namespace
