// Loading a report data document of 200,000 compact detail rows of 12 fields
// (numbers with "Number" formatters, texts, a row-number expression) into an
// engine that counts what it gets, the rows embedded in the document and
// downloaded from a loopback server, against simdjson parsing and walking the
// same bytes alone (the floor).
//
// Besides the time each case reports the peak memory of a load, the high-water
// mark of the resident set above what the process held before the document's
// text was made, as a multiple of the text's size (peak_x_doc).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <simdjson.h>

#include "host/thDataReader.h"
#include "platform/com/Dispatch.h"
#include "platform/engine/RowCells.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/HttpFixture.h"
#include "tests/TestSupport.h"

namespace {

// DetailDocument writes this many rows, Load checks for them and the rows_per_s counters are
// computed from it, so the size of the data set is changed here alone.
const int kRows = 200000;

// An engine that keeps counts, not cells. It answers calls itself, by
// DISPID, so that what is measured is the reader's side of each call.
class TCountingEngine final : public tulka::com::IDispatch {
 public:
  // GetIDsOfNames returns a name's index plus one, so the values run from 1 without gaps and in
  // the order of its names table.
  enum : tulka::com::DispId { ClearDataSet = 1, TemplateName, AddDataTable, AddDataColumn, AddDataRow, SetRowStr,
                              SetRowBytes, ClearDataTable, AddDataRowCells };

  // The pointer handed out carries its own reference, which the caller has to give back with
  // Release.
  tulka::com::HRESULT QueryInterface(const tulka::com::Guid& iid, void** out) override {
    if (iid != tulka::com::IID_IUnknown && iid != tulka::com::IID_IDispatch) return tulka::com::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return tulka::com::S_OK;
  }
  // Refs starts at 0, so a new engine belongs to nobody until the first AddRef. The count is a
  // plain integer and stays right only if one thread at a time touches it.
  uint32_t AddRef() override { return ++Refs; }
  // The new count goes into a local because Refs no longer exists once the object has deleted
  // itself.
  uint32_t Release() override {
    uint32_t n = --Refs;
    if (n == 0) delete this;
    return n;
  }
  tulka::com::HRESULT GetIDsOfNames(std::string_view name, tulka::com::DispId& id) override {
    static const char* const names[] = {"ClearDataSet", "TemplateName", "AddDataTable", "AddDataColumn",
                                        "AddDataRow", "SetRowStr", "SetRowBytes", "ClearDataTable",
                                        "AddDataRowCells"};
    // The comma operator sets id and returns S_OK in one statement. "AddDataTable" is at index 2
    // and gets 3, its value in the enum. The bound 9 is the length of the table and must grow with
    // it.
    for (int i = 0; i < 9; ++i)
      if (name == names[i]) return id = i + 1, tulka::com::S_OK;
    return tulka::com::DISP_E_UNKNOWNNAME;
  }
  // Methods without a case of their own, such as TemplateName and ClearDataTable, are counted in
  // Calls and succeed with result left as it was.
  tulka::com::HRESULT Invoke(tulka::com::DispId id, tulka::com::InvokeKind, const std::vector<tulka::com::Variant>& args,
                             tulka::com::Variant& result, std::string&) override {
    ++Calls;
    switch (id) {
      // Only the table and row counts start again here. Calls, Cells and Bytes keep adding up for
      // the life of the engine.
      case ClearDataSet: Tables = Rows = 0; break;
      case AddDataTable: result = tulka::com::Variant(Tables++); break;
      case AddDataColumn: result = tulka::com::Variant(int32_t{0}); break;
      // Rows runs on across all tables, so the index returned is that of the row in the whole
      // load, not within its table. Load relies on this total.
      case AddDataRow: result = tulka::com::Variant(Rows++); break;
      case SetRowStr:
      case SetRowBytes:
        ++Cells;
        // The text is the last of four arguments. With another number of arguments, or a value
        // that is not a string, the cell still counts but adds no bytes.
        if (const std::string* text = args.size() == 4 ? args[3].as<std::string>() : nullptr)
          Bytes += static_cast<int64_t>(text->size());
        break;
      case AddDataRowCells:
        // A whole row arrives in this one call, its cells packed in the second argument. The row
        // is counted before they are looked at, and each unpacked cell adds to the same totals as
        // a SetRowStr call would.
        result = tulka::com::Variant(Rows++);
        if (const tulka::com::Bytes* cells = args.size() == 2 ? args[1].as<tulka::com::Bytes>() : nullptr)
          tulka::engine::RowCells::forEach(*cells, [&](int32_t, std::string_view text) {
            ++Cells;
            Bytes += static_cast<int64_t>(text.size());
          });
        break;
      default: break;
    }
    return tulka::com::S_OK;
  }
  const tulka::com::TypeInfo* GetTypeInfo() override { return nullptr; }

  int32_t Tables = 0, Rows = 0;
  int64_t Calls = 0, Cells = 0, Bytes = 0;

 private:
  // A private destructor leaves Release as the way to destroy an engine: it can be neither a local
  // variable nor deleted from outside.
  ~TCountingEngine() = default;
  uint32_t Refs = 0;
};

// The detail data: 200,000 rows of goods lines.
std::string DetailDocument() {
  // The twelve names must stay in the order in which the format string below writes the values,
  // since a row is a bare array without keys.
  std::string out = R"({"itemList": {"dataType": 1, "fields": ["code", "name", "variant", "unit", "qty", "price",)"
                    R"( "amount", "taxRate", "tax", "total", "memo", "date"], "rows": [)";
  out.reserve(kRows * 130);
  // The fixed seed makes each run produce the same text, so results of different runs can be
  // compared.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus. The lowest 8
  // bits are dropped because they repeat after short periods, and the result lies in 0 to 99999.
  // The first call makes the seed 3554416254 and returns 84438.
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 8) % 100000; };
  for (int i = 0; i < kRows; ++i) {
    // The range is 1 to 500; the first row gets 84438 % 500 + 1 = 439.
    unsigned qty = next() % 500 + 1;
    // Prices run from 1.00 to 999.99. The first row draws 45575, hence 456.75, and its amount is
    // 439 * 456.75 = 200513.25.
    double price = (next() % 99900 + 100) / 100.0;
    double amount = qty * price;
    // The remainders vary the texts: 37 variants, an empty memo in every third row starting with
    // the first, and days 1 to 28, which exist in any month. The separator precedes each row but
    // the first, so no comma is left at the end.
    out += fmt::format(R"({}["P{:06}", "商品名称{:06}", "规格{}型", "件", {}, {}, {:.2f}, 0.13, {:.4f}, {:.2f}, "{}", "2024-03-{:02}"])",
                       i ? ", " : "", i, i, i % 37, qty, price, amount, amount * 0.13, amount * 1.13,
                       i % 3 ? "备注" : "", i % 28 + 1);
  }
  return out + "]}}";
}

// The load document around the detail: embedded, or its URL.
std::string LoadDocument(const std::string& detail, const std::string& url) {
  // Thirteen columns for twelve data fields: the first has no dataField, as it is the row number.
  std::string fields = R"([{"name": "行号"}, {"name": "编码", "dataField": "code"}, {"name": "名称", "dataField": "name"},
    {"name": "规格", "dataField": "variant"}, {"name": "单位", "dataField": "unit"},
    {"name": "数量", "dataField": "qty", "columnType": "Number", "decimalDigits": 0},
    {"name": "单价", "dataField": "price", "columnType": "Number", "decimalDigits": 2},
    {"name": "金额", "dataField": "amount", "columnType": "Number", "decimalDigits": 2},
    {"name": "税率", "dataField": "taxRate", "columnType": "Number", "decimalScale": 2},
    {"name": "税额", "dataField": "tax", "columnType": "Number", "decimalDigits": 2},
    {"name": "价税合计", "dataField": "total", "columnType": "Number", "decimalDigits": 2},
    {"name": "备注", "dataField": "memo"}, {"name": "日期", "dataField": "date"}])";
  std::string out = R"({"reportName": "出库单", "masterFields": [{"name": "单号", "value": "CK-0001"}],)"
                    R"( "rowNoExpr": " + '.'", "detailFields": )" + fields;
  // An empty url selects the embedded form, where the detail goes in as a JSON object, not as a
  // quoted string. A url is pasted in without escaping, so it must contain no quote or backslash.
  if (url.empty()) return out + R"(, "detailDataUrl": "embedded", "detailData": )" + detail + "}";
  return out + R"(, "detailDataUrl": ")" + url + "\"}";
}

// Returns the number after a label such as "VmRSS:", in kB, or 0 if the file or the label is not
// there. The colon belongs in the argument.
long StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test. atol skips the blanks before the number and stops at the " kB" after it.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Starts the peak anew at the present resident set.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A loopback server inside this process that answers every GET with the
// same bytes in one write: the download without the Python server's time,
// which shares the benchmark's core under taskset.
class TLoopbackServer {
 public:
  // The port is left at 0 for the system to choose a free one, and getsockname then tells which it
  // was. Without a listener there is nothing to measure, so a failure ends the process.
  explicit TLoopbackServer(std::string body) : Body(std::move(body)) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(Listener, 8) != 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    Port = ntohs(address.sin_port);
    Head = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                       "Content-Length: {}\r\nConnection: close\r\n\r\n",
                       Body.size());
    // The thread starts last because Serve reads Listener, Head and Body without a lock; they must
    // be complete by then and not change while it runs.
    Thread = std::thread([this] { Serve(); });
  }
  ~TLoopbackServer() {
    // The shutdown wakes the thread blocked in accept4, whose failure ends Serve. Without it the
    // join could wait forever.
    shutdown(Listener, SHUT_RDWR);
    close(Listener);
    Thread.join();
  }
  std::string Url() const { return fmt::format("http://127.0.0.1:{}/detail.json", Port); }

 private:
  // Clients are served one after another, each connection closed after its response, as the
  // header's "Connection: close" announces.
  void Serve() {
    for (;;) {
      int client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // closed
      // The request up to its blank line; its body, if any, is not needed.
      std::string request;
      char buffer[4096];
      // The blank line may be split between two reads, so the search covers all that has come in
      // so far, not just the last buffer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // has hung up into an error return instead of a SIGPIPE that would kill the benchmark. The
      // lambda hides the system call's name, so the call inside needs the leading "::".
      auto send = [&](const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
          ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      };
      send(Head);
      send(Body);
      close(client);
    }
  }
  std::string Body, Head;
  int Listener = -1;
  uint16_t Port = 0;
  std::thread Thread;
};

// What the cases share, built once. The texts are made in the constructor, while each server
// starts when its URL is first asked for, so a run without download cases starts none.
struct TSetup {
  TSetup() {
    // Large blocks straight from the system and back: a freed block kept
    // resident would hide the next load's peak.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Setting these thresholds also turns off glibc's own adjustment, which would raise the mmap
    // threshold after large blocks are freed.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
    if (!std::getenv("TULKA_SOURCE_DIR")) setenv("TULKA_SOURCE_DIR", TULKA_SOURCE_DIR_DEFAULT, 0);
    // Embedded is built from Detail, so Detail has to come first.
    Detail = DetailDocument();
    Embedded = LoadDocument(Detail, "");
  }
  const std::string& Url() {
    if (!Server) {
      Server = std::make_unique<HttpFixture>();
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before its URL is given out.
      std::ofstream(Server->FilesDir() + "/detail.json", std::ios::binary) << Detail;
      DownloadUrl = Server->Url("http", "/file/detail.json?ctype=application/json;%20charset=utf-8");
    }
    return DownloadUrl;
  }
  const std::string& LoopbackUrl() {
    if (!Loopback) {
      // The server keeps its own copy of the detail. It is made before Load takes its memory
      // baseline.
      Loopback = std::make_unique<TLoopbackServer>(Detail);
      LoopbackDownloadUrl = Loopback->Url();
    }
    return LoopbackDownloadUrl;
  }
  tulka::test::TempRegistry Registry{"bench"};  // the reader's settings, removed at exit
  std::string Detail, Embedded, DownloadUrl, LoopbackDownloadUrl;
  std::unique_ptr<HttpFixture> Server;
  std::unique_ptr<TLoopbackServer> Loopback;
};

// The static is built on the first call, which the cases make before their timed loops, so making
// the documents is not measured.
TSetup& Setup() {
  static TSetup setup;
  return setup;
}

// Every value of a text, read with simdjson's own calls.
void WalkValue(simdjson::ondemand::value v, double& sum, size_t& bytes) {
  using simdjson::ondemand::json_type;
  // On-demand values are parsed as they are read, so each must be consumed once and in document
  // order. value() throws if the text is malformed or a type does not match.
  switch (v.type().value()) {
    case json_type::object:
      for (auto field : v.get_object()) {
        bytes += field.unescaped_key().value().size();
        WalkValue(field.value().value(), sum, bytes);
      }
      break;
    case json_type::array:
      for (auto element : v.get_array()) WalkValue(element.value(), sum, bytes);
      break;
    case json_type::string: bytes += v.get_string().value().size(); break;
    // Integers are read as doubles too, so one sum serves for all numbers.
    case json_type::number: sum += v.get_double().value(); break;
    case json_type::boolean: sum += v.get_bool().value(); break;
    case json_type::null: break;
  }
}

// The floor: a fresh parser, as every load has one, and one walk of the text.
void Floor(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string copy;
    // simdjson may read past the end of the text and requires SIMDJSON_PADDING spare bytes there.
    // They are reserved before the assignment, and the capacity passed to iterate proves that they
    // exist.
    copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    copy = text;
    simdjson::ondemand::parser parser;
    // doc points into both parser and copy, so both must stay alive and unchanged until the walk
    // is over.
    auto doc = parser.iterate(simdjson::padded_string_view(copy.data(), copy.size(), copy.capacity()));
    double sum = 0;
    size_t bytes = 0;
    WalkValue(doc.get_value().value(), sum, bytes);
    // Using the results keeps the compiler from removing the walk as dead code.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  // The rate is rows times iterations over elapsed time: 10 iterations in 2 seconds give 1,000,000
  // rows per second.
  state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["doc_MB"] = text.size() / 1048576.0;
}

// For comparison: the same walk over simdjson's DOM, which builds a tree of
// the whole text first.
void BM_FloorEmbeddedDom(benchmark::State& state) {
  const std::string& text = Setup().Embedded;
  // A lambda cannot call itself by name, so the recursion goes through a std::function captured by
  // reference.
  std::function<void(simdjson::dom::element, double&, size_t&)> walk = [&](simdjson::dom::element e, double& sum,
                                                                          size_t& bytes) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::OBJECT: {
        // The unchecked access is allowed because the switch has just established the type; the
        // same holds for the other cases.
        simdjson::dom::object object = e.get_object().value_unsafe();
        for (auto field : object) {
          bytes += field.key.size();
          walk(field.value, sum, bytes);
        }
        break;
      }
      case element_type::ARRAY: {
        simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto item : array) walk(item, sum, bytes);
        break;
      }
      case element_type::STRING: bytes += e.get_string().value_unsafe().size(); break;
      case element_type::BOOL: sum += e.get_bool().value_unsafe(); break;
      case element_type::NULL_VALUE: break;
      // What remains are the number types, signed, unsigned and floating, which get_double
      // converts alike.
      default: sum += e.get_double().value_unsafe(); break;
    }
  };
  for (auto _ : state) {
    std::string copy;
    copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    copy = text;
    simdjson::dom::parser parser;
    double sum = 0;
    size_t bytes = 0;
    simdjson::dom::element root;
    // The false tells the parser not to make a padded copy of its own, as the reserve above has
    // already provided the padding.
    if (parser.parse(copy.data(), copy.size(), false).get(root)) state.SkipWithError("not JSON");
    walk(root, sum, bytes);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

// documentSize is the divisor for peak_x_doc. It is separate from text because a document with a
// URL is short, and the downloaded detail is what counts.
void Load(benchmark::State& state, const std::string& text, size_t documentSize) {
  double peak = 0;
  int64_t cells = 0, bytes = 0;
  for (auto _ : state) {
    // The raw pointer is for reading the counters; hold owns the engine and keeps it alive until
    // the end of the iteration. A new engine each time makes the counts start at zero.
    auto* engine = new TCountingEngine;
    tulka::com::ComPtr<tulka::com::IDispatch> hold(engine);
    tulka::host::FacadeDataTarget target(hold);
    // The peak is reset and the baseline read before the copy is made, so the text itself is part
    // of the measured peak.
    ResetPeak();
    long before = StatusKB("VmRSS:");
    {
      std::string copy;
      copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
      copy = text;
      TthJsonDataReader reader(target);
      // Moving the string hands over its buffer, so no second copy of the document is made at this
      // call.
      reader.LoadFromText(std::move(copy));
    }
    // The status values are in kB and the size in bytes. A rise of 100,000 kB for a document of
    // 25,600,000 bytes gives 4. The largest value of all iterations is kept.
    peak = std::max(peak, (StatusKB("VmHWM:") - before) * 1024.0 / static_cast<double>(documentSize));
    // The engine counts the rows of all tables together: the detail rows and one more for the rest
    // of the document, 200,001 in all.
    if (engine->Rows != kRows + 1) state.SkipWithError("not every row arrived");
    cells = engine->Cells;
    bytes = engine->Bytes;
  }
  state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_x_doc"] = peak;
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["cell_MB"] = bytes / 1048576.0;
}

void BM_FloorEmbedded(benchmark::State& state) { Floor(state, Setup().Embedded); }
void BM_LoadEmbedded(benchmark::State& state) { Load(state, Setup().Embedded, Setup().Embedded.size()); }
void BM_FloorDetail(benchmark::State& state) { Floor(state, Setup().Detail); }
// The URL and the document are made as arguments, before Load begins timing, so starting the
// server is not measured but the download is.
void BM_LoadDownloaded(benchmark::State& state) {
  TSetup& setup = Setup();
  Load(state, LoadDocument(setup.Detail, setup.Url()), setup.Detail.size());
}
void BM_LoadDownloadedLoopback(benchmark::State& state) {
  TSetup& setup = Setup();
  Load(state, LoadDocument(setup.Detail, setup.LoopbackUrl()), setup.Detail.size());
}

// On a shared machine the fastest of the repetitions is the least disturbed.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// Wall-clock time is used because a download also waits for work outside the benchmark's own
// thread, which its CPU time would not show.
#define TULKA_LOAD_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest)

// Each floor is registered ahead of the loads it is to be compared with.
TULKA_LOAD_BENCHMARK(BM_FloorEmbedded);
TULKA_LOAD_BENCHMARK(BM_FloorEmbeddedDom);
TULKA_LOAD_BENCHMARK(BM_LoadEmbedded);
TULKA_LOAD_BENCHMARK(BM_FloorDetail);
TULKA_LOAD_BENCHMARK(BM_LoadDownloaded);
TULKA_LOAD_BENCHMARK(BM_LoadDownloadedLoopback);

}  // namespace
