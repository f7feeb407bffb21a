// The JSON report data reader against the recording engine, with detail data
// and pictures from the loopback HTTP and HTTPS servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <simdjson.h>

#if defined(__SANITIZE_ADDRESS__)
#define TULKA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULKA_TEST_ASAN 1
#endif
#endif
#ifndef TULKA_TEST_ASAN
#define TULKA_TEST_ASAN 0
#endif
#if TULKA_TEST_ASAN
// The sanitizer runtime's count (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "host/thDataReader.h"
#include "host/tkHTTP.h"
#include "host/trRecordingEngine.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/HttpFixture.h"
#include "tests/MemoryLog.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::test::MemoryLog;

namespace {

// A cell as the engine holds it: unset, a text, or Base64 bytes ("b64:...").
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
const Cell kUnset;

struct Table {
  std::string name;
  std::vector<std::string> columns;  // "caption" or "caption:3" for another kind than 0
  std::vector<Row> rows;
};

std::string Show(const Cell& c) { return c ? "\"" + *c + "\"" : "unset"; }

void ExpectTable(const tulka::host::EngineTable& got, const Table& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(got.name, want.name);
  std::vector<std::string> columns;
  for (const tulka::host::EngineColumn& c : got.columns)
    columns.push_back(c.kind ? c.caption + ":" + std::to_string(c.kind) : c.caption);
  EXPECT_EQ(columns, want.columns);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (size_t r = 0; r < want.rows.size(); ++r) {
    ASSERT_EQ(got.rows[r].size(), want.rows[r].size()) << "row " << r;
    for (size_t c = 0; c < want.rows[r].size(); ++c) {
      const tulka::host::EngineCell& cell = got.rows[r][c];
      Cell have = cell.set ? Cell((cell.bytes ? "b64:" : "") + cell.text) : kUnset;
      EXPECT_EQ(Show(have), Show(want.rows[r][c])) << "row " << r << " column " << c;
    }
  }
}

// The master table of a document named "R" whose master fields are "单号".
Table Master(const std::string& number = "A1") { return {"主表", {"样式名称", "单号"}, {{"R", number}}}; }
const char* const kMaster = R"("reportName": "R", "masterFields": [{"name": "单号", "value": "A1"}])";

// The bytes of a text the test server read as Latin-1.
std::string Latin1Bytes(const std::string& utf8) {
  std::string bytes;
  for (char32_t c : tulka::text::toUtf32(utf8)) bytes += static_cast<char>(c);
  return bytes;
}

// "第 L 行第 C 列" of a byte offset, counting characters.
std::string Place(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n')
      ++line, column = 1;
    else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      ++column;
  }
  return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class ReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
    RegisterLogClass(LogClassOf<MemoryLog>());
    MemoryLog::Entries().clear();
    SetDataFolderName("");
    Reset();
  }
  void Reset() {
    engine_ = new tulka::host::RecordingEngine;
    hold_ = ComPtr<IDispatch>(engine_);
    engine_->keepJournal(true);
    target_ = std::make_unique<tulka::host::FacadeDataTarget>(hold_);
  }
  void Setting(const std::string& section, const std::string& name, tulka::registry::Value value) {
    ASSERT_TRUE(tulka::registry::writeValue(tulka::registry::Hive::CurrentUser,
                                            std::string("Software\\Wendo\\Tulka\\") + section, name, value));
  }

  // Loads into a fresh engine; the failure's message, or "" when it loaded.
  std::string Load(const std::string& text) {
    Reset();
    try {
      TthJsonDataReader reader(*target_);
      reader.LoadFromText(text);
    } catch (const std::exception& e) {
      return ExceptionMessage(e);
    }
    return {};
  }
  const std::vector<tulka::host::EngineTable>& Tables() const { return engine_->tables(); }

  tulka::host::RecordingEngine* engine_ = nullptr;
  ComPtr<IDispatch> hold_;
  std::unique_ptr<tulka::host::FacadeDataTarget> target_;
  tulka::test::TempRegistry registry_{"readerreg"};
};

// The detail grid members of a document around `members`.
std::string Doc(const std::string& grid, const std::string& master = kMaster) {
  return "{" + master + (grid.empty() ? "" : ", " + grid) + "}";
}

}  // namespace

TEST_F(ReaderTest, MasterTableAndTheTemplateName) {
  std::string doc = R"({"reportName": "出库单", "cookie": "sid=1", "detailFields": [], "detailDataUrl": "",
    "masterFields": [{"name": "单号", "value": "A1"}, {"name": "金额", "value": 12.5}, {"name": "审核", "value": true},
                     {"name": "否", "value": false}, {"name": "备注", "value": null}, {"name": "无值"},
                     {"name": "图", "imageInfo": {"w": 1}, "value": ""}, {"name": "不是图", "imageInfo": "x", "value": 1E20},
                     {"name": "对象", "value": {"a": [1, 2]}}, {"name": "引号", "value": "a\"b\u884c"}]})";
  ASSERT_EQ(Load(doc), "");
  EXPECT_EQ(engine_->templateNameText(), "出库单");
  ASSERT_EQ(Tables().size(), 1u);
  ExpectTable(Tables()[0], {"主表",
                            {"样式名称", "单号", "金额", "审核", "否", "备注", "无值", "图:3", "不是图", "对象", "引号"},
                            {{"出库单", "A1", "12.5", "True", "False", "", kUnset, "b64:", "1E20", R"({"a": [1, 2]})",
                              "a\"b行"}}});
  // The data set was cleared first, and no picture was asked for.
  ASSERT_FALSE(engine_->journal().empty());
  EXPECT_EQ(engine_->journal()[0].member, "ClearDataSet");

  struct Case {
    std::string doc, message;
    size_t tables;
  } cases[] = {
      // Without "gridList" the root is the grid.
      {Doc(""), "数据中没有“detailFields”", 1},
      {Doc(R"("detailFields": [{"name": "a"}])"), "数据中没有“detailDataUrl”", 1},
      {Doc(R"("detailFields": [], "detailDataUrl": "http://127.0.0.1:1/x")"), "", 1},
      {Doc(R"("detailFields": [{"name": "a"}], "detailDataUrl": "")"), "", 1},
      {Doc(R"("gridList": [])"), "", 1},
      {Doc(R"("gridList": [{"detailFields": [], "detailDataUrl": ""}, {"detailFields": [], "detailDataUrl": ""}])"), "",
       1},
      {Doc(R"("gridList": {})"), "数据字段“gridList”的类型应该是“jsList”，而现在是“jsObject”", 1},
      {Doc(R"("gridList": [[]])"), "Invalid class typecast", 1},
      {Doc(R"("detailFields": {}, "detailDataUrl": "")"),
       "数据字段“detailFields”的类型应该是“jsList”，而现在是“jsObject”", 1},
      {Doc(R"("detailFields": [], "detailDataUrl": 1)"),
       "数据字段“detailDataUrl”的类型应该是“jsString”，而现在是“jsNumber”", 1},
      // The master's own members.
      {R"({"masterFields": []})", "没有指定报表名称", 0},
      {R"({"reportName": "", "masterFields": []})", "没有指定报表名称", 0},
      {R"({"reportName": 7, "masterFields": []})", "数据字段“reportName”的类型应该是“jsString”，而现在是“jsNumber”", 0},
      {R"({"reportName": "R", "cookie": 1, "masterFields": []})",
       "数据字段“cookie”的类型应该是“jsString”，而现在是“jsNumber”", 0},
      {R"({"reportName": "R", "dataDirName": null, "masterFields": []})",
       "数据字段“dataDirName”的类型应该是“jsString”，而现在是“jsNull”", 0},
      {R"({"reportName": "R"})", "数据中没有“masterFields”", 1},
      {R"({"reportName": "R", "masterFields": {}})", "数据字段“masterFields”的类型应该是“jsList”，而现在是“jsObject”",
       1},
      {R"({"reportName": "R", "masterFields": ["a"]})", "Invalid class typecast", 1},
      {R"({"reportName": "R", "masterFields": [{"value": 1}]})", "数据中没有“name”", 1},
      {R"({"reportName": "R", "masterFields": [{"name": true}]})",
       "数据字段“name”的类型应该是“jsString”，而现在是“jsBoolean”", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(Load(c.doc), c.message);
    EXPECT_EQ(Tables().size(), c.tables);
  }
}

TEST_F(ReaderTest, EmbeddedDetailDataIsWrittenWithoutFormatters) {
  // Object rows: the first detail field "行号" gives no second row-number
  // column, a row may bring its own number, a missing member leaves its cell.
  std::string fields = R"("detailDataUrl": "x", "rowNoExpr": " + '.'", "detailFields": [
      {"name": "行号"}, {"name": "名称", "dataField": "name"},
      {"name": "数量", "dataField": "qty", "columnType": "Number", "decimalDigits": 2},
      {"name": "空", "dataField": ""}, {"name": "标记", "dataField": "flag", "replaceText": "固定"}])";
  ASSERT_EQ(Load(Doc(fields + R"(, "detailData": {"itemList": [
      {"name": "螺丝", "qty": 3, "flag": true}, {"name": "垫\u7247", "": "x"}, {"行号": "A1", "name": 1.5E-7, "qty": 0.5}]})")),
            "");
  ASSERT_EQ(Tables().size(), 2u);
  ExpectTable(Tables()[0], Master());
  ExpectTable(Tables()[1], {"明细",
                            {"行号", "名称", "数量", "空", "标记"},
                            {{"1.", "螺丝", "3", kUnset, "√"}, {"2.", "垫片", kUnset, kUnset, kUnset},
                             {"A1", "0.00000015", "0.5", kUnset, kUnset}}});

  // Compact rows: fields by name in any letter case, short rows, and the
  // row-number expression over the row's fields.
  ASSERT_EQ(Load(Doc(R"J("detailDataUrl": "x", "reportField": "货品", "rowNoExpr": " + '-' + STRING(QTY)",
      "detailFields": [{"name": "名称", "dataField": "name"}, {"name": "数量", "dataField": "qty"},
                       {"name": "无", "dataField": "none"}],
      "detailData": {"itemList": {"dataType": 1, "fields": ["NAME", "Qty"], "rows": [["a", 3], ["b"], [false, -2E-6, 9]]}})J")),
            "");
  ASSERT_EQ(Tables().size(), 2u);
  ExpectTable(Tables()[1], {"货品",
                            {"行号", "名称", "数量", "无"},
                            {{"1-3", "a", "3", kUnset}, {"2-", "b", kUnset, kUnset}, {"3--2E-6", "×", "-0.000002", kUnset}}});

  struct Case {
    std::string data, message;
    size_t rows;
  } cases[] = {
      {R"({"itemList": {"rows": []}})", "Invalid class typecast", 0},
      {R"({"itemList": {"dataType": 2, "rows": []}})", "Invalid class typecast", 0},
      {R"({"itemList": {"dataType": "1"}})", "数据字段“dataType”的类型应该是“jsNumber”，而现在是“jsString”", 0},
      {R"({"itemList": {"dataType": 1, "fields": []}})", "数据中没有“rows”", 0},
      {R"({"itemList": {"dataType": 1, "rows": []}})", "数据中没有“fields”", 0},
      {R"({"itemList": {"dataType": 1, "fields": ["a"], "rows": [["x"], "y"]}})", "Invalid class typecast", 1},
      {R"({"itemList": [{"a": 1}, 2]})", "Invalid class typecast", 1},
      {R"({"itemList": "x"})", "Invalid class typecast", 0},
      {R"({"rows": []})", "数据中没有“itemList”", 0},
      {R"({"itemList": [{}, {}]})", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Load(Doc(R"("detailDataUrl": "x", "detailFields": [{"name": "a", "dataField": "a"}], "detailData": )" +
                       c.data)),
              c.message);
    ASSERT_EQ(Tables().size(), 2u);
    EXPECT_EQ(Tables()[1].rows.size(), c.rows);
  }
  EXPECT_EQ(Load(Doc(R"("detailDataUrl": "x", "detailFields": [{"name": "a"}], "detailData": [])")),
            "数据字段“detailData”的类型应该是“jsObject”，而现在是“jsList”");
  // A row number that cannot be computed ends the load at that row.
  EXPECT_EQ(Load(Doc(R"("detailDataUrl": "x", "rowNoExpr": " +", "detailFields": [{"name": "a"}],
                        "detailData": {"itemList": [{}]})")),
            "第 1 行行号表达式“ +”计算失败，非正常的结束");
  EXPECT_EQ(Load(Doc(R"("detailDataUrl": "x", "rowNoExpr": " + X", "detailFields": [{"name": "a"}],
                        "detailData": {"itemList": {"dataType": 1, "fields": ["a"], "rows": [[1]]}})")),
            "第 1 行行号表达式“ + X”计算失败，不能使用不存在的字段“X”");
}

// An engine that takes a cell a call only, as one without AddDataRowCells.
class TCellByCellEngine : public tulka::host::RecordingEngine {
 public:
  tulka::com::HRESULT GetIDsOfNames(std::string_view name, tulka::com::DispId& id) override {
    if (name == "AddDataRowCells") return tulka::com::DISP_E_UNKNOWNNAME;
    return tulka::host::RecordingEngine::GetIDsOfNames(name, id);
  }
};

TEST_F(ReaderTest, RowsReachTheEngineAsACellACallWould) {
  // Detail rows go a row a call, or a cell a call to an engine that has no
  // row call; either way the engine ends with the same data set, also where
  // a row fails half made (its cells before the fault are there).
  struct Case {
    std::string doc, message;
    Table table;
  } cases[] = {
      {Doc(R"("detailDataUrl": "x", "rowNoExpr": " + '.'", "detailFields": [{"name": "n", "dataField": "n"},
          {"name": "q", "dataField": "q"}], "detailData": {"itemList": {"dataType": 1, "fields": ["n", "q"],
          "rows": [["a", 1.50], ["b", 2], ["c"]]}})"),
       "",
       {"明细", {"行号", "n", "q"}, {{"1.", "a", "1.5"}, {"2.", "b", "2"}, {"3.", "c", kUnset}}}},
      {Doc(R"("detailDataUrl": "x", "rowNoExpr": " + X", "detailFields": [{"name": "n", "dataField": "n"}],
          "detailData": {"itemList": {"dataType": 1, "fields": ["n"], "rows": [["a"]]}})"),
       "第 1 行行号表达式“ + X”计算失败，不能使用不存在的字段“X”",
       {"明细", {"行号", "n"}, {{kUnset, "a"}}}},
      {Doc(R"("detailDataUrl": "x", "rowNoExpr": " + X", "detailFields": [{"name": "n", "dataField": "n"}],
          "detailData": {"itemList": [{"n": 7}]})"),
       "第 1 行行号表达式“ + X”计算失败，不能使用不存在的字段“X”",
       {"明细", {"行号", "n"}, {{kUnset, "7"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    for (bool rowCalls : {true, false}) {
      engine_ = rowCalls ? new tulka::host::RecordingEngine : new TCellByCellEngine;
      hold_ = ComPtr<IDispatch>(engine_);
      engine_->keepJournal(true);
      target_ = std::make_unique<tulka::host::FacadeDataTarget>(hold_);
      std::string message;
      try {
        TthJsonDataReader reader(*target_);
        reader.LoadFromText(c.doc);
      } catch (const std::exception& e) {
        message = ExceptionMessage(e);
      }
      EXPECT_EQ(message, c.message) << rowCalls;
      ASSERT_EQ(Tables().size(), 2u);
      ExpectTable(Tables()[1], c.table);
      size_t rowsAtOnce = 0, cells = 0;
      for (const tulka::host::EngineCall& call : engine_->journal()) {
        rowsAtOnce += call.member == "AddDataRowCells";
        cells += call.member == "SetRowStr";
      }
      EXPECT_EQ(rowsAtOnce, rowCalls ? c.table.rows.size() : 0u);
      EXPECT_EQ(cells > 2, !rowCalls);  // the master row's two cells either way
    }
  }
}

TEST_F(ReaderTest, LongListsAreReadRowByRow) {
  // Far more rows than are read up front, an escaped key, a fault in the last
  // row and one in a member nobody reads: each still ends the load.
  std::string rows;
  for (int i = 0; i < 300; ++i) rows += (i ? "," : "") + std::string("[") + std::to_string(i) + ", \"r\\u0031\"]";
  std::string grid = R"("detailDataUrl": "x", "detailFields": [{"name": "\u884c\u53f7"}, {"name": "n", "dataField": "n"},
      {"name": "t", "dataField": "t"}], "detailData": {"itemList": {"dataType": 1, "fields": ["n", "t"], "rows": [)";
  ASSERT_EQ(Load(Doc(grid + rows + "]}}")), "");
  ASSERT_EQ(Tables().size(), 2u);
  const tulka::host::EngineTable& t = Tables()[1];
  ASSERT_EQ(t.columns.size(), 3u);
  ASSERT_EQ(t.rows.size(), 300u);
  EXPECT_EQ(t.rows[299][0].text, "300");
  EXPECT_EQ(t.rows[299][1].text, "299");
  EXPECT_EQ(t.rows[299][2].text, "r1");

  std::string many;
  for (int i = 0; i < 200; ++i) many += (i ? ", " : "") + std::to_string(i);
  for (const std::string& doc : {Doc(grid + rows + ", [1, tru]]}}"),
                                  Doc(grid + rows + "]}}", std::string(kMaster) + ", \"junk\": [" + many + ", tru]")}) {
    EXPECT_EQ(Load(doc), "报表数据不是有效的 JSON：" + Place(doc, doc.find("tru]")) + "，无法识别的值");
    ASSERT_EQ(Tables().size(), 2u);
    EXPECT_EQ(Tables()[1].rows.size(), 300u);  // pushed before the fault was found
  }
  // Wide rows, of more fields than lists are read up front with, come whole,
  // and a long list inside a row is there to be shown too.
  std::string names, wideRows, columns;
  for (int f = 0; f < 100; ++f) {
    names += (f ? ", " : "") + std::string("\"F") + std::to_string(f) + "\"";
    columns += (f ? ", " : "") + std::string(R"({"name": "F)") + std::to_string(f) + R"(", "dataField": "F)" +
               std::to_string(f) + "\"}";
  }
  for (int r = 0; r < 70; ++r) {
    std::string row;
    for (int f = 0; f < 99; ++f) row += std::to_string(r * 100 + f) + ", ";
    wideRows += (r ? ", [" : "[") + row + "[" + many + "]]";
  }
  ASSERT_EQ(Load(Doc(R"J("detailDataUrl": "x", "rowNoExpr": " + '-' + STRING(F98)", "detailFields": [)J" + columns +
                     R"(], "detailData": {"itemList": {"dataType": 1, "fields": [)" + names + "], \"rows\": [" + wideRows +
                     "]}}")),
            "");
  ASSERT_EQ(Tables()[1].rows.size(), 70u);
  EXPECT_EQ(Tables()[1].rows[69][0].text, "70-6998");
  EXPECT_EQ(Tables()[1].rows[69][99].text, "6998");
  EXPECT_EQ(Tables()[1].rows[69][100].text, "[" + many + "]");

  // A long list as a value is shown as its JSON text.
  ASSERT_EQ(Load(R"({"reportName": "R", "detailFields": [], "detailDataUrl": "",
                     "masterFields": [{"name": "n", "value": [)" + many + "]}]}"),
            "");
  EXPECT_EQ(Tables()[0].rows[0][1].text, "[" + many + "]");
}

TEST_F(ReaderTest, TextsThatAreNoJsonObjectNameThePlace) {
  std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "报表数据不是有效的 JSON：没有内容"},
      {"  \n ", "报表数据不是有效的 JSON：没有内容"},
      {"[1]", "报表数据应该是一个 JSON 对象，而第 1 行第 1 列开始的是“jsList”"},
      {"\n  \"R\"", "报表数据应该是一个 JSON 对象，而第 2 行第 3 列开始的是“jsString”"},
      {"{\"reportName\": \"R\",\n \"masterFields\": [1 2]}", "报表数据不是有效的 JSON：第 2 行第 21 列，逗号、冒号、括号或成员名不对"},
      {"{\"reportName\": \"R\", \"masterFields\": [], }", "报表数据不是有效的 JSON：第 1 行第 41 列，逗号、冒号、括号或成员名不对"},
      {"{\"报表\": \"R\",\n\"a\": nul}", "报表数据不是有效的 JSON：第 2 行第 6 列，无法识别的值"},
      {"{\"a\": 1.2.3}", "报表数据不是有效的 JSON：第 1 行第 7 列，无效的数字"},
      {"{\"a\": \"\\x\"}", "报表数据不是有效的 JSON：第 1 行第 7 列，字符串中有无效的转义"},
      {"{\"a\": \"中文\\ud800\"}", "报表数据不是有效的 JSON：第 1 行第 7 列，字符串中有无效的转义"},
      {"{\"a\": 1} x", "报表数据不是有效的 JSON：第 1 行第 10 列，结尾有多余的内容"},
      {"{\"reportName\": \"R\",\n \"masterFields\": [", "报表数据不是有效的 JSON：第 2 行第 19 列，数据没有完整结束"},
      {"{\"a\": \"中文\nb\"}", "报表数据不是有效的 JSON：第 1 行第 10 列，字符串中有未转义的控制字符"},
      {"{\"a\": \"b\"}\n{\"c\": \"中文", "报表数据不是有效的 JSON：第 2 行第 7 列，字符串没有结束"},
      {"{\"a\": \"中\xff\"}", "报表数据不是有效的 JSON：第 1 行第 9 列，不是有效的 UTF-8 字符"},
      {"{\"a\": " + deep + "}", "报表数据嵌套太深：第 1 行第 70 列超过了 64 层"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(Load(c.text), c.message);
    // The data set was cleared and nothing else reached the engine.
    ASSERT_EQ(engine_->journal().size(), 1u);
    EXPECT_EQ(engine_->journal()[0].member, "ClearDataSet");
  }
  // A byte order mark is no content; deep nesting up to the limit is fine.
  std::string limit = std::string(63, '[') + std::string(63, ']');
  EXPECT_EQ(Load("\xEF\xBB\xBF{\"reportName\": \"R\", \"masterFields\": [], \"gridList\": [], \"v\": " + limit + "}"), "");

  // An object far larger than a document's texts would take many times the
  // text's size to hold: it fails rather than use up the memory.
  std::string members;
  for (int i = 0; i < 2000000; ++i) members += "\"\":0,";
  std::string message = Load("{\"reportName\": \"R\", \"huge\": {" + members + "\"\":0}}");
  EXPECT_EQ(message.rfind("报表数据中的对象或列表太大，无法读取：第 1 行第 ", 0), 0u) << message;

  // A document over the size limit is not read.
  Setting("Report", "MaxDataSizeMB", uint32_t{1});
  std::string big = Doc(R"("gridList": [], "pad": ")" + std::string(1 << 20, 'x') + "\"");
  EXPECT_EQ(Load(big), "报表数据太大（" + std::to_string(big.size()) + " 字节），超过了 1 MB 的上限");
  Setting("Report", "MaxDataSizeMB", uint32_t{2});
  EXPECT_EQ(Load(big), "");
}

// --- Downloads -------------------------------------------------------------------

class DownloadTest : public ReaderTest {
 public:
  // Serves `bytes` as the file `name` of the test server.
  void Serve(const std::string& name, const std::string& bytes) { Write(server_.FilesDir() + "/" + name, bytes); }
  std::string Url(const std::string& path, const std::string& server = "http") { return server_.Url(server, path); }

  // The requests the server saw since the last call.
  struct Request {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string Header(const std::string& name) const {
      for (const auto& [n, v] : headers)
        if (tulka::text::equalsIgnoreCase(n, name)) return v;
      return "(none)";
    }
  };
  std::vector<Request> Journal() {
    TMemoryStream out;
    TtkHTTP http;
    http.Get(Url("/journal"), out);
    simdjson::dom::parser parser;
    std::string text(out.Bytes().begin(), out.Bytes().end());
    std::vector<Request> requests;
    for (simdjson::dom::element e : parser.parse(text).get_array()) {
      Request r;
      r.method = std::string(e["method"].get_string().value());
      r.path = std::string(e["path"].get_string().value());
      std::string hex(e["body"].get_string().value());
      for (size_t i = 0; i + 1 < hex.size(); i += 2) r.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      for (simdjson::dom::element h : e["headers"].get_array())
        r.headers.emplace_back(std::string(h.at(0).get_string().value()), std::string(h.at(1).get_string().value()));
      if (r.path.rfind("/journal", 0) != 0) requests.push_back(r);
    }
    std::vector<Request> fresh(requests.begin() + static_cast<long>(seen_), requests.end());
    seen_ = requests.size();
    return fresh;
  }

  HttpFixture server_;
  size_t seen_ = 0;
};

namespace {

// A detail document of three compact rows.
const char* const kCompact =
    R"({"itemList": {"dataType": 1, "fields": ["name", "qty"], "rows": [["螺丝", 3], ["垫片", 2.5], ["\ud83d\ude00", null]]}})";

// The grid members that download `url`, with formatters on "qty".
std::string DownloadGrid(const std::string& url, const std::string& more = "") {
  return R"("detailDataUrl": ")" + url + R"(", "detailFields": [{"name": "名称", "dataField": "name"},
      {"name": "数量", "dataField": "qty", "columnType": "Number", "decimalDigits": 2}])" + more;
}

Table CompactTable() {
  return {"明细", {"行号", "名称", "数量"}, {{"1", "螺丝", "3.00"}, {"2", "垫片", "2.50"}, {"3", "😀", ""}}};
}

}  // namespace

TEST_F(DownloadTest, PostAndGetSendTheirHeadersAndTheBody) {
  Serve("d.json", kCompact);
  const std::string master = R"("reportName": "R", "cookie": "sid=7; user=王", "masterFields": [])";
  // POST: the parameters' JSON text in the code page, characters it cannot
  // hold as \u escapes; the cookie goes along.
  std::string params = R"({"单号": "A1", "n": [1, 2.5], "e": "😀"})";
  ASSERT_EQ(Load(Doc(DownloadGrid(Url("/file/d.json?ctype=application/json;%20charset=utf-8"),
                                  ", \"detailParams\": " + params),
                     master)),
            "");
  ASSERT_EQ(Tables().size(), 2u);
  ExpectTable(Tables()[1], CompactTable());
  std::vector<Request> requests = Journal();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Content-Encoding"), "gb2312");
  EXPECT_EQ(requests[0].Header("X-JSONFormat"), "true");
  EXPECT_EQ(Latin1Bytes(requests[0].Header("Cookie")), tulka::text::toCodePage("sid=7; user=王"));
  EXPECT_EQ(requests[0].body, tulka::text::toCodePage(R"({"单号": "A1", "n": [1, 2.5], "e": ")") + "\\ud83d\\ude00\"}");

  // GET: none of those headers; no cookie header without a cookie.
  ASSERT_EQ(Load(Doc(DownloadGrid(Url("/file/d.json?ctype=application/json;%20charset=utf-8")))), "");
  ExpectTable(Tables()[1], CompactTable());
  requests = Journal();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  for (const char* header : {"Content-Type", "Content-Encoding", "X-JSONFormat", "Cookie"})
    EXPECT_EQ(requests[0].Header(header), "(none)") << header;
  ASSERT_EQ(Load(Doc(DownloadGrid(Url("/file/d.json?ctype=application/json;%20charset=utf-8"), R"(, "detailParams": {})"))),
            "");
  requests = Journal();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Cookie"), "(none)");
  EXPECT_EQ(requests[0].body, "{}");

  // Over https, verified against the test CA.
  Setting("HTTP", "CAFile", server_.CAFile());
  ASSERT_EQ(Load(Doc(DownloadGrid(Url("/file/d.json?ctype=application/json;%20charset=utf-8", "https"),
                                  R"(, "detailParams": {})"))),
            "");
  ExpectTable(Tables()[1], CompactTable());
}

TEST_F(DownloadTest, TheCharsetDecidesHowTheTextIsRead) {
  const std::string text = R"({"itemList": [{"name": "螺丝", "qty": 1}]})";
  Serve("utf8.json", text);
  Serve("gbk.json", tulka::text::toCodePage(text));
  // 𠀀 (U+20000) and 螺丝 in GB18030: a four-byte sequence and two of GBK's.
  Serve("gb18030.json", "{\"itemList\": [{\"name\": \"\x95\x32\x82\x36\xC2\xDD\xCB\xBF\", \"qty\": 1}]}");
  struct Case {
    std::string path;
    bool post;
    std::string name;  // what the first cell shows
  } cases[] = {
      {"/file/utf8.json?ctype=application/json;%20charset=utf-8", true, "螺丝"},
      {"/file/utf8.json?ctype=application/json;%20charset=UTF-8", true, "螺丝"},
      {"/file/utf8.json?ctype=text/plain&cenc=Utf-8", true, "螺丝"},  // the content encoding comes first
      {"/file/gbk.json?ctype=application/json;%20charset=gbk", true, "螺丝"},
      {"/file/gb18030.json?ctype=application/json;%20charset=gb18030", true, "𠀀螺丝"},
      {"/file/gb18030.json?ctype=text/plain&cenc=GB18030", false, "𠀀螺丝"},
      {"/file/gbk.json?ctype=application/json", true, "螺丝"},
      {"/file/gbk.json?ctype=application/json;%20charset=utf-8;%20q=1", true, "螺丝"},  // not exactly utf-8
      {"/file/utf8.json?ctype=application/json;%20charset=utf-8;%20q=1", true,
       tulka::text::fromCodePage("螺丝")},  // UTF-8 bytes read in the code page
      {"/file/gbk.json?ctype=application/json", false, "螺丝"},
      {"/file/utf8.json?ctype=application/json;%20charset=utf-8", false, "螺丝"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(Load(Doc(DownloadGrid(Url(c.path), c.post ? R"(, "detailParams": {})" : ""))), "");
    ASSERT_EQ(Tables().size(), 2u);
    ASSERT_EQ(Tables()[1].rows.size(), 1u);
    EXPECT_EQ(Tables()[1].rows[0][1].text, c.name);
    EXPECT_EQ(Tables()[1].rows[0][2].text, "1.00");
  }
}

TEST_F(DownloadTest, FailedDownloadsEndTheLoad) {
  Setting("HTTP", "ReadTimeout", uint32_t{1000});
  Serve("empty.json", "");
  Serve("list.json", "[]");
  Serve("bad.json", "{\"itemList\": [\n{\"a\": 01}]}");
  Serve("rows.json", R"({"itemList": {"dataType": 1, "fields": [], "rows": []}, "x": [1, 2]})");
  const std::string hint = "，请检查远程服务器127.0.0.1端口";
  struct Case {
    std::string url, message;
  } cases[] = {
      {Url("/status/500?jsonmessage=%E6%95%B0%E6%8D%AE%E4%B8%8D%E5%AD%98%E5%9C%A8"), "接收失败，服务器返回错误：数据不存在"},
      {Url("/nothing"), "接收失败，文件不存在"},
      {Url("/", "refused"), "接收失败，连接被拒绝" + hint + std::to_string(server_.Port("refused")) + "是否正常运行"},
      {Url("/stall?after=10&seconds=5"),
       "接收失败，服务器已有1秒没有发送任何数据" + hint + std::to_string(server_.Port("http")) + "是否正常运行"},
      {Url("/file/empty.json"), "没有下载到明细数据"},
      {Url("/file/list.json"), "明细数据应该是一个 JSON 对象，而第 1 行第 1 列开始的是“jsList”"},
      {Url("/file/bad.json"), "明细数据不是有效的 JSON：第 2 行第 7 列，无效的数字"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Load(Doc(DownloadGrid(c.url))), c.message);
    ASSERT_EQ(Tables().size(), 2u);  // the master and the empty detail table stay
    EXPECT_TRUE(Tables()[1].rows.empty());
  }
  // A certificate for another host name is refused.
  Setting("HTTP", "CAFile", server_.CAFile());
  std::string message = Load(Doc(DownloadGrid(Url("/file/rows.json", "wronghost"))));
  EXPECT_EQ(message.rfind("接收失败，", 0), 0u) << message;
  EXPECT_NE(message.find(hint), message.npos) << message;

  // A download over the size limit stops there.
  Setting("Report", "MaxDataSizeMB", uint32_t{1});
  EXPECT_EQ(Load(Doc(DownloadGrid(Url("/bytes/1100000")))), "接收失败，数据大小超过上限1048576字节");
}

TEST_F(DownloadTest, PicturesComeAsBase64AndFailuresOnlyLeaveTheCellEmpty) {
  std::string png;
  {
    TtkHTTP http;
    TMemoryStream out;
    http.Get(Url("/image.png"), out);
    png = BytesToBase64(out.Bytes().data(), out.Bytes().size());
    Journal();
  }
  std::string doc = R"({"reportName": "R", "cookie": "sid=7", "gridList": [], "masterFields": [
      {"name": "图", "imageInfo": {}, "value": ")" + Url("/image.png") + R"("},
      {"name": "坏图", "imageInfo": {}, "value": ")" + Url("/missing.png") + R"("},
      {"name": "无图", "imageInfo": {}, "value": ""}, {"name": "文字", "value": "x"}]})";
  ASSERT_EQ(Load(doc), "");
  ExpectTable(Tables()[0], {"主表", {"样式名称", "图:3", "坏图:3", "无图:3", "文字"}, {{"R", "b64:" + png, "b64:", "b64:", "x"}}});
  EXPECT_EQ(png.substr(0, 11), "iVBORw0KGgo");
  std::vector<Request> requests = Journal();
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Content-Encoding"), "gb2312");
    EXPECT_EQ(r.Header("X-JSONFormat"), "true");
    EXPECT_EQ(r.Header("Cookie"), "sid=7");
  }
  EXPECT_TRUE(MemoryLog::Logged("下载 " + Url("/missing.png") + " 失败，接收失败，文件不存在"));
}

TEST_F(ReaderTest, PicturesInDataAddressesAreReadAsABrowserReadsThem) {
  // "Tulka picture bytes." in Base64, as servers write it: whole, wrapped, unpadded, in capitals.
  const std::string b64 = "VHVsa2EgcGljdHVyZSBieXRlcy4=";
  std::string doc = R"({"reportName": "R", "gridList": [], "masterFields": [
      {"name": "a", "imageInfo": {}, "value": "data:image/png;base64,VHVsa2EgcGljdHVyZSBieXRlcy4="},
      {"name": "b", "imageInfo": {}, "value": "data:image/png;base64,VHVsa2EgcGljdHVy\r\nZSBieXRlcy4=\n"},
      {"name": "c", "imageInfo": {}, "value": "data:image/png;base64,VHVsa2EgcGljdHVyZSBieXRlcy4"},
      {"name": "d", "imageInfo": {}, "value": "DATA:image/png;BASE64, VHVsa2EgcGljdHVyZSBieXRlcy4="},
      {"name": "e", "imageInfo": {}, "value": "data:image/png,%89PNG"}]})";
  ASSERT_EQ(Load(doc), "");
  ExpectTable(Tables()[0], {"主表", {"样式名称", "a:3", "b:3", "c:3", "d:3", "e:3"},
                            {{"R", "b64:" + b64, "b64:" + b64, "b64:" + b64, "b64:" + b64, "b64:"}}});
  EXPECT_TRUE(MemoryLog::Logged("下载 data:image/png,%89PNG 失败，只支持 Base64 的数据地址"));
}

TEST_F(DownloadTest, FullDataModeBuildsTheColumnsFromTheExpansion) {
  const std::string fields = R"("detailFields": [{"name": "A", "dataField": "name"},
      {"name": "B", "dataField": "qty1", "columnType": "Number", "decimalDigits": 2},
      {"name": "C", "dataField": "amt1", "columnType": "Number", "decimalDigits": 0},
      {"name": "D", "dataField": "tmp", "isDynamic": true}])";
  auto grid = [&](const std::string& name, bool fullDataMode = true) {
    return Doc(R"("detailDataUrl": ")" + Url("/file/" + name + "?ctype=application/json;%20charset=utf-8") +
               R"(", "fullDataMode": )" + (fullDataMode ? "true" : "false") + ", " + fields);
  };
  auto expansion = [](const std::string& dataFields, const std::string& reportFields) {
    return R"({"itemList": {"dataType": 1, "fieldSizes": [], "fields": ["NAME", "qty1", "amt1", "qty2", "amt2", "tmp"],
        "rows": [["螺丝", 1, 2.5, 3, 4.25, "t"]]},
        "columnExpands": [{"captions": ["1月", "2月"], "dataFields": )" + dataFields + R"(, "reportFields": )" +
           reportFields + "}]}";
  };
  Serve("full.json", expansion(R"(["qty1", "amt1", "qty2", "amt2"])", R"(["数量", "金额", "数量", ""])"));
  Serve("twice.json", expansion(R"(["qty1", "qty1", "qty2", "amt2"])", "[]"));
  Serve("captions.json", expansion(R"(["qty1", "amt1", "qty2", "amt2"])", R"(["x"])"));
  Serve("plain.json", R"({"itemList": {"dataType": 1, "fieldSizes": [], "fields": ["name", "qty1", "amt1", "tmp"],
      "rows": [["螺丝", 1, 2.5, "t"]]}})");
  Serve("nosizes.json", R"({"itemList": {"dataType": 1, "fields": [], "rows": []}})");
  Serve("objects.json", R"({"itemList": [{"name": "螺丝", "qty1": 1, "tmp": "t"}]})");

  // The columns: 行号, A, then the expanded ones; the first group uses B's and
  // C's formatters, the second group copies of them.
  ASSERT_EQ(Load(grid("full.json")), "");
  ASSERT_EQ(Tables().size(), 2u);
  ExpectTable(Tables()[1], {"明细", {"行号", "A", "数量", "金额", "数量", "amt2"}, {{"1", "螺丝", "1.00", "2.5", "3.00", "4.25"}}});
  // The table was built anew after its first columns.
  std::vector<std::string> calls;
  for (const tulka::host::EngineCall& c : engine_->journal()) calls.push_back(c.member);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ClearDataTable"), calls.end());

  struct Case {
    std::string doc, message;
    Table table;
  } cases[] = {
      {grid("twice.json"), "qty1 的DataFormatter已加过", {"明细", {"行号", "A", "C", "B", "B"}, {}}},
      // Report fields that do not match in number: captions from the detail fields.
      {grid("captions.json"), "", {"明细", {"行号", "A", "B", "C", "qty2", "amt2"}, {{"1", "螺丝", "1.00", "2.5", "3.00", "4.25"}}}},
      // Without an expansion the dynamic fields are left out.
      {grid("plain.json"), "", {"明细", {"行号", "A", "B", "C"}, {{"1", "螺丝", "1.00", "2.5"}}}},
      {grid("plain.json", false), "", {"明细", {"行号", "A", "B", "C", "D"}, {{"1", "螺丝", "1.00", "2.5", "t"}}}},
      {grid("nosizes.json"), "数据中没有“fieldSizes”", {"明细", {"行号", "A", "B", "C", "D"}, {}}},
      // Object rows do not take part.
      {grid("objects.json"), "", {"明细", {"行号", "A", "B", "C", "D"}, {{"1", "螺丝", "1.00", kUnset, "t"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(Load(c.doc), c.message);
    ASSERT_EQ(Tables().size(), 2u);
    ExpectTable(Tables()[1], c.table);
  }
}

TEST_F(DownloadTest, TheDebugFileKeepsTheDocumentAndTheDetailTexts) {
  const std::string folder = "dbg-" + std::to_string(getpid());
  const std::string path = ModulePath() + folder + "/";
  std::filesystem::remove_all(path);
  ASSERT_TRUE(std::filesystem::create_directory(path));
  struct Clean {
    std::string path;
    ~Clean() { std::filesystem::remove_all(path); }
  } clean{path};
  Serve("d.json", kCompact);
  Serve("bad.json", "{\"itemList\": ");
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().string());
    return names;
  };
  auto take = [&]() -> std::string {
    std::vector<std::string> names = files();
    if (names.size() != 1) return "files: " + std::to_string(names.size());
    std::string text = Read(names[0]);
    struct stat st {};
    stat(names[0].c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(names[0]);
    return text;
  };
  const std::string url = Url("/file/d.json?ctype=application/json;%20charset=utf-8");
  const std::string master = R"("reportName": "R", "dataDirName": ")" + folder + R"(", "masterFields": [])";

  // Off unless set.
  std::string doc = Doc(DownloadGrid(url), master);
  ASSERT_EQ(Load(doc), "");
  EXPECT_TRUE(files().empty());

  Setting("Report", "DebugLoadDataFromTulka3", uint32_t{1});
  ASSERT_EQ(Load(doc), "");
  EXPECT_EQ(DataFolderName(), folder);
  EXPECT_EQ(take(), doc + "\r\n\r\n\r\n" + kCompact);
  // With "gridList" every grid's text ends with two line breaks; embedded
  // data adds nothing, and the folder name stays for later documents.
  doc = R"({"reportName": "R", "masterFields": [], "gridList": [{)" + DownloadGrid(url) +
        R"(}, {"detailFields": [{"name": "a"}], "detailDataUrl": "x", "detailData": {"itemList": []}}]})";
  ASSERT_EQ(Load(doc), "");
  EXPECT_EQ(take(), doc + "\r\n\r\n\r\n" + kCompact + "\r\n\r\n\r\n\r\n");
  // Also when the load fails, with what was downloaded so far.
  doc = Doc(DownloadGrid(Url("/file/bad.json?ctype=application/json;%20charset=utf-8")), master);
  EXPECT_EQ(Load(doc), "明细数据不是有效的 JSON：第 1 行第 13 列，数据没有完整结束");
  EXPECT_EQ(take(), doc + "\r\n\r\n\r\n{\"itemList\": ");
  // Nothing read, nothing written.
  EXPECT_EQ(Load("{\"reportName\": "), "报表数据不是有效的 JSON：第 1 行第 15 列，数据没有完整结束");
  EXPECT_TRUE(files().empty());

  // A missing folder, or one outside the library's folder, is only logged.
  for (const std::string& name : {folder + "/missing", std::string("../") + folder, std::string("/tmp")}) {
    SCOPED_TRACE(name);
    MemoryLog::Entries().clear();
    ASSERT_EQ(Load(Doc(R"("gridList": [])", R"("reportName": "R", "dataDirName": ")" + name + R"(", "masterFields": [])")),
              "");
    EXPECT_TRUE(MemoryLog::Logged("调试信息保存失败")) << name;
    EXPECT_TRUE(files().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(ModulePath() + "../" + folder));
}

TEST(DebugFileName, LibraryFolderDataFolderAndLocalTime) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  SetDataFolderName("dbg");
  EXPECT_EQ(DebugFileName(when), ModulePath() + "dbg/2024_03_05-14_07_09.txt");
  SetDataFolderName("dbg\\sub\\");
  EXPECT_EQ(DebugFileName(when), ModulePath() + "dbg/sub/2024_03_05-14_07_09.txt");
  SetDataFolderName("");
  EXPECT_EQ(DebugFileName(when), FolderEntry(ModulePath(), "data") + "/2024_03_05-14_07_09.txt");
  for (const char* name : {"..", "a/../..", "/etc", "\\x"}) {
    SetDataFolderName(name);
    EXPECT_THROW(DebugFileName(when), Exception) << name;
  }
  SetDataFolderName("");
}

// Bytes the allocator has handed out and not had back: resident memory would
// also count what the allocator keeps (AddressSanitizer keeps every freed
// block a while).
size_t AllocatedBytes() {
#if TULKA_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST_F(ReaderTest, DocumentsAreFreedAfterTheirLoad) {
  std::string rows;
  for (int i = 0; i < 100; ++i) rows += (i ? "," : "") + std::string("[") + std::to_string(i) + ", {\"x\": [1, 2]}]";
  const std::string doc = Doc(R"("detailDataUrl": "x", "detailFields": [{"name": "n", "dataField": "n"}],
      "detailData": {"itemList": {"dataType": 1, "fields": ["n", "o"], "rows": [)" + rows + "]}}");
  // A value outlives the document as long as someone holds it, and no longer.
  std::weak_ptr<const TthJsonObject> gone;
  {
    std::shared_ptr<const TthJsonObject> kept;
    {
      TthJsonDocument d(doc, "报表数据");
      TthValue v;
      ASSERT_TRUE(d.Root()->Member("detailData", v));
      kept = v.Object;
      gone = d.Root();
    }
    TthValue list;
    ASSERT_TRUE(kept->Member("itemList", list));
    EXPECT_FALSE(gone.expired());
  }
  EXPECT_TRUE(gone.expired());

  // Thousands of loads in one process: memory stays where the first ones left it.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Load(doc), "");
  const size_t before = AllocatedBytes();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Load(doc), "");
  const size_t after = AllocatedBytes();
  EXPECT_LT(after > before ? after - before : 0, size_t{256} << 10) << "bytes more after 2000 loads";
}

// A thread's stack far smaller than the main one's 8 MB; AddressSanitizer's
// frames are several times the size of plain ones.
constexpr size_t kSmallStack = TULKA_TEST_ASAN ? 1024 * 1024 : 128 * 1024;

TEST(JsonDocument, NestingUpToTheLimitHoldsOnASmallStack) {
  // The reader recurses a level for every list and object: its limit must hold
  // on a thread with far less stack than the main one.
  const size_t levels = TthJsonDocument::MaxDepth - 1;
  std::string deep;
  for (size_t i = 0; i < levels; ++i) deep += i % 2 ? "{\"k\": " : "[";
  for (size_t i = levels; i-- > 0;) deep += i % 2 ? "}" : "]";
  struct Run {
    std::string text, error = "(not run)";
  };
  auto read = [](void* p) -> void* {
    auto* run = static_cast<Run*>(p);
    try {
      TthJsonDocument d(run->text, "报表数据");
      d.Validate();
      run->error.clear();
    } catch (const std::exception& e) {
      run->error = e.what();
    }
    return nullptr;
  };
  Run below{"{\"a\": " + deep + "}"}, past{"{\"a\": [" + deep + "]}"};
  for (Run* run : {&below, &past}) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kSmallStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, read, run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }
  EXPECT_EQ(below.error, "");
  EXPECT_NE(past.error.find("嵌套太深"), std::string::npos) << past.error;
}
