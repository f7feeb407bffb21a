#include "base/ReportDataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/ReportServiceImpl.h"
#include "lib/tkUtils.h"
#include "modules/common/PosDataset.h"
#include "platform/com/Dispatch.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;
namespace fs = std::filesystem;
namespace pos = tulka::pos;

namespace {

struct Folder {
  tulka::test::TempFolder temp{"dataset"};
  std::string path = temp.path() + "/";
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A ReportService driven by member name, as pages drive it.
struct Service {
  ComPtr<IDispatch> obj = tulka::com::makeObject<TReportService>();
  TReportService& self() { return *static_cast<TReportService*>(obj.get()); }
  Variant operator()(const char* member, std::vector<Variant> args = {}) {
    return tulka::com::invokeByName(obj.get(), member, InvokeKind::Method, args);
  }
  std::string Error(const char* member, std::vector<Variant> args = {}) {
    return tulka::test::ErrorOf([&] { (*this)(member, std::move(args)); });
  }
};

pos::DataTable ReadBack(TReportDataset& d, int32_t table) {
  d.Table(table).Build();
  return pos::readDataset(d.Table(table).Bytes(), "test");
}

}  // namespace

TEST(ReportDataset, PositionsRowsAndWidening) {
  Service s;
  EXPECT_EQ(s("AddDataTable", {"head"}).toInt(), 0);
  EXPECT_EQ(s("AddDataTable", {"head"}).toInt(), 1);
  EXPECT_EQ(s("AddDataTable", {"明细"}).toInt(), 2);
  s("AddDataColumn", {0, "名称", 1});
  EXPECT_EQ(s("AddDataRow", {0}).toInt(), 0);
  EXPECT_EQ(s("AddDataRow", {0}).toInt(), 1);
  s("SetRowStr", {0, 5, 0, "beyond"});  // stored, never saved
  s("SetRowStr", {0, 0, 0, std::string(150, 'x')});
  s("SetRowStr", {0, 1, 0, "short"});
  TReportTable& t = s.self().Dataset.Table(0);
  EXPECT_EQ(t.Fields[0].Size, 150);
  EXPECT_EQ(t.Cells.at({5, 0}), "beyond");
  pos::DataTable back = ReadBack(s.self().Dataset, 0);
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_EQ(back.fields[0].name, "名称");
  EXPECT_EQ(back.fields[0].size, 150);
  EXPECT_EQ(back.text(1, "名称"), "short");
}

TEST(ReportDataset, CellsTheirFieldsCannotTakeStayEmpty) {
  TReportDataset d;
  d.AddTable("t");
  TReportTable& t = d.Table(0);
  t.AddColumn("text", 1);
  t.AddColumn("when", 2);
  t.AddColumn("bytes", 3);
  t.AddColumn("other", 7);  // any other code is text
  struct Row {
    const char *text, *when, *bytes;
    std::optional<std::string> wantWhen, wantBytes;
  } rows[] = {
      {"甲", "2024-01-02 03:04:05", "YWJj", "2024-01-02 03:04:05", "abc"},
      {"", "", "", std::nullopt, std::nullopt},
      {"乙", "2024-02-30", "YWJ", std::nullopt, std::nullopt},  // no such day; uneven Base64
      {"丙", "12:30", "!!!!", "1899-12-30 12:30:00", std::nullopt},
  };
  for (const Row& r : rows) {
    int32_t i = t.AddRow();
    t.SetCell(i, 0, r.text, std::nullopt);
    t.SetCell(i, 1, r.when, std::nullopt);
    t.SetCell(i, 2, r.bytes, std::nullopt);
  }
  pos::DataTable back = ReadBack(d, 0);
  EXPECT_EQ(back.fields[3].type, pos::ftString);
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(back.rows[i][1], rows[i].wantWhen) << i;
    EXPECT_EQ(back.rows[i][2], rows[i].wantBytes) << i;
  }
  EXPECT_FALSE(back.rows[1][0]);  // an empty text is a null
}

TEST(ReportDataset, TextSizeCountsCodePageBytes) {
  Service s;
  s("AddDataTable", {"t"});
  s("AddDataColumn", {0, "品名", 1});
  s("AddDataRow", {0});
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "菜";
  s("SetRowStr", {0, 0, 0, sixty});
  // 60 characters fit the definition's 100; the file's size holds their 120 bytes.
  EXPECT_EQ(s.self().Dataset.Table(0).Fields[0].Size, 100);
  pos::DataTable back = ReadBack(s.self().Dataset, 0);
  EXPECT_EQ(back.fields[0].size, 120);
  EXPECT_EQ(back.text(0, "品名"), sixty);
}

TEST(ReportDataset, MemberErrors) {
  Service s;
  struct Case {
    const char* member;
    std::vector<Variant> args;
    std::string error;
  } cases[] = {
      {"AddDataColumn", {3, "x", 1}, "List index out of bounds (3)"},
      {"AddDataRow", {-1}, "List index out of bounds (-1)"},
      {"SetRowStr", {0, 0, 4, "v"}, "List index out of bounds (4)"},  // column without a definition
      {"SetRowStr", {0, 0, 0, "笑😀"}, "文字“笑😀”中有GBK代码页无法表示的字符"},
      {"SaveDatasetToFile", {}, "List index out of bounds (1)"},
  };
  s("AddDataTable", {"t"});
  s("AddDataColumn", {0, "c", 1});
  for (const Case& c : cases) EXPECT_EQ(s.Error(c.member, c.args), c.error) << c.member;
  EXPECT_EQ(s.self().Dataset.Table(0).Cells.at({0, 4}), "v");
  s("ClearDataset");
  EXPECT_TRUE(s.self().Dataset.Tables.empty());
  s("AddDataTable", {"no columns"});
  EXPECT_EQ(s.Error("SaveDatasetToFile"), "表<no columns>没有字段，无法创建数据集");
}

TEST(ReportDataset, FilesByTableCount) {
  const std::vector<std::string> two = {"billdetail.cds", "billhead.cds", "billtail.cds"};
  std::vector<std::string> three = two;
  three.insert(three.end(), {"billdetail2.cds", "billhead2.cds", "billtail2.cds"});
  std::vector<std::string> four = three;
  four.insert(four.end(), {"billdetail3.cds", "billhead3.cds", "billtail3.cds"});
  std::sort(three.begin(), three.end());
  std::sort(four.begin(), four.end());
  struct Case {
    int tables;
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {1, {"billhead.cds"}, "List index out of bounds (1)"},
      {2, two, ""},
      {3, three, ""},
      {4, four, ""},
      {5, two, ""},
  };
  for (const Case& c : cases) {
    Folder f;
    TReportDataset d;
    for (int i = 0; i < c.tables; ++i) {
      d.Table(d.AddTable("t" + std::to_string(i))).AddColumn("n", 1);
      d.Table(i).SetCell(d.Table(i).AddRow(), 0, "table " + std::to_string(i), std::nullopt);
    }
    std::string error;
    try {
      d.Save(f.path);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.tables;
    EXPECT_EQ(f.Files(), c.files) << c.tables;
    if (c.tables == 4) {
      EXPECT_EQ(pos::readDatasetFile(f.path + "billdetail3.cds").text(0, "n"), "table 3");
    }
  }
}

TEST(ReportDataset, AFirstSaveFixesATable) {
  Folder f;
  TReportDataset d;
  for (int i = 0; i < 2; ++i) d.Table(d.AddTable("t")).AddColumn("n", 1);
  d.Table(1).SetCell(d.Table(1).AddRow(), 0, "first", std::nullopt);
  d.Save(f.path);
  d.Table(1).SetCell(d.Table(1).AddRow(), 0, "later", std::nullopt);
  d.Table(1).AddColumn("added", 1);
  d.Save(f.path);
  pos::DataTable back = pos::readDatasetFile(f.path + "billdetail.cds");
  EXPECT_EQ(back.fields.size(), 1u);
  EXPECT_EQ(back.rows.size(), 1u);
}

TEST(ReportDataset, DateTimeTexts) {
  struct Case {
    const char* text;
    std::optional<double> days;
  } cases[] = {
      {"1899-12-30", 0.0},
      {"2024-01-02", 45293.0},
      {"2024-02-29 18:00", 45351.75},
      {"2023-02-29", std::nullopt},
      {"1899-12-29 06:00:00", -1.25},
      {"00:00:01.500", 1.5 / 86400},
      {"24:00:00", std::nullopt},
      {"2024-01-02x", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = TextToDateTime(c.text);
    ASSERT_EQ(got.has_value(), c.days.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.days, 1e-9) << c.text;
    }
  }
}

TEST(ReportDataset, DamagedFilesAreRefusedClearly) {
  TReportDataset d;
  d.Table(d.AddTable("t")).AddColumn("n", 1);
  d.Table(0).SetCell(d.Table(0).AddRow(), 0, "value", std::nullopt);
  d.Table(0).Build();
  const std::string good = d.Table(0).Bytes();
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "数据文件<f>不是数据集文件"},
      {"BinBufDataset" + good.substr(13), "数据文件<f>不是数据集文件"},
      {good.substr(0, good.size() - 2), "数据文件<f>已损坏：内容不完整"},
      {good.substr(0, 13) + char(10) + good.substr(14), "数据文件<f>已损坏：版本不是2.0"},
      {good + "\x01", "数据文件<f>已损坏：记录标记不对"},
  };
  for (const Case& c : cases) {
    try {
      pos::readDataset(c.bytes, "f");
      ADD_FAILURE() << c.error;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
    }
  }
}

namespace {

// The recording receipt module beside the test program, where the service
// looks for its modules.
struct ReceiptFixture {
  explicit ReceiptFixture(int failAt) : lib(*tulka::module::Library::load(ModulePath() + "TicketPrint.dll")) {
    reinterpret_cast<void (*)(int)>(lib.symbol("FixtureReset"))(failAt);
  }
  std::string Calls() const { return reinterpret_cast<const char* (*)()>(lib.symbol("FixtureCalls"))(); }
  tulka::module::Library lib;
};

void FillTwoTables(Service& s) {
  for (int t = 0; t < 2; ++t) {
    s("AddDataTable", {"t"});
    s("AddDataColumn", {t, "c", 1});
    s("AddDataRow", {t});
    s("SetRowStr", {t, 0, 0, std::string(t ? "detail" : "master")});
  }
}

}  // namespace

TEST(ReportDatasetReceipt, StepsAndTheirPackets) {
  Service s;
  FillTwoTables(s);
  struct Case {
    int failAt;
    bool result;
    int calls;
  } cases[] = {{0, true, 3}, {1, false, 1}, {2, false, 2}, {3, false, 3}};
  for (const Case& c : cases) {
    ReceiptFixture f(c.failAt);
    EXPECT_EQ(s("PosPrint", {"票样.ini", true}).toBool(), c.result) << c.failAt;
    const std::string calls = f.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), ';'), c.calls) << calls;
    // Table 0, table 1, table 0: the packets are the tables' files, name in the code page.
    const size_t head = s.self().Dataset.Table(0).Bytes().size(), detail = s.self().Dataset.Table(1).Bytes().size();
    const std::string expected = "PosBillPrint(0,\xC6\xB1\xD1\xF9.ini," + std::to_string(head) + " bytes,1,1);" +
                                 "PosBillPrint(0,\xC6\xB1\xD1\xF9.ini," + std::to_string(detail) + " bytes,2,1);" +
                                 "PosBillPrint(0,\xC6\xB1\xD1\xF9.ini," + std::to_string(head) + " bytes,3,1);";
    EXPECT_EQ(calls, expected.substr(0, calls.size())) << c.failAt;
  }
}

TEST(ReportDatasetReceipt, MultiTableAndPassThroughs) {
  Service s;
  FillTwoTables(s);
  ReceiptFixture f(2);
  EXPECT_EQ(s("GetPosPrintCount").toInt(), 42);
  EXPECT_FALSE(s("MultiTablePosPrint", {"", false, 3}).toBool());
  s("SetPosPrintLimitTimes", {5});
  s("SetIsPosPrintLimit", {true});
  EXPECT_EQ(f.Calls(),
            "SetDesignTableCount(3);MultiTableBillPrint(0,,1,0);MultiTableBillPrint(0,,2,0);"
            "SetPrintBillLimitTimes(5);SetIsPrintLimit(1);");
}
