#include "modules/TicketPrint/Receipt.h"
#include "tests/TestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <sstream>


namespace {


struct Bill {
  pos::DataTable master = pos::TextTable({"店名", "单号", "收银员", "合计"}, {{"文多便利店", "NO-42", "李四", "12.00"}});
  std::vector<pos::DataTable> items = {
      pos::TextTable({"品名", "数量", "金额"}, {{"特别长的商品名称用来测试换行的情况", "1", "10.00"}, {"水", "1", "2.00"}})};
  TReceipt Build(const TReceiptLayout& l) { return BuildReceipt(l, master, items, master); }
};

}  // namespace

TEST(Receipt, LinesFitThePaper) {
  for (int paper : {58, 80}) {
    TReceiptLayout l;
    l.Columns = paper == 58 ? 32 : 48;
    TReceipt r = Bill().Build(l);
    ASSERT_FALSE(r.Lines.empty());
    EXPECT_EQ(r.Lines[0], "文多便利店");
    for (const std::string& line : r.Lines) EXPECT_LE(pos::TextColumns(line), l.Columns) << paper << ": " << line;
    EXPECT_NE(std::find(r.Lines.begin(), r.Lines.end(), "收银员：李四"), r.Lines.end());
    // The total is in the tail, bold, not in the head.
    auto total = std::find_if(r.Lines.begin(), r.Lines.end(), [](auto& s) { return s.rfind("合计", 0) == 0; });
    ASSERT_NE(total, r.Lines.end());
    EXPECT_EQ(total->substr(total->size() - 5), "12.00");
    EXPECT_EQ(std::count_if(r.Lines.begin(), r.Lines.end(), [](auto& s) { return s.find("合计") != s.npos; }), 1);
    EXPECT_NE(r.Bytes.find("\x1B" "E\x01" "\xBA\xCF"), std::string::npos);
    EXPECT_NE(r.Bytes.find("{BNO-42"), std::string::npos);
    EXPECT_EQ(r.Bytes.substr(r.Bytes.size() - 4), std::string("\x1DV\x42\x00", 4));
  }
}

TEST(Receipt, ItemValuesNeverRunTogether) {
  // Amounts as wide as their column or wider keep a blank before them: "1"
  // and "1299.00" must not print as "11299.00".
  Bill bill;
  bill.items = {pos::TextTable({"品名", "数量", "单价", "金额"},
                               {{"电饭煲", "1", "1299.00", "1299.00"}, {"水", "12", "100.00", "1200.00"}})};
  for (int columns : {32, 48}) {
    TReceiptLayout l;
    l.Columns = columns;
    const TReceipt r = bill.Build(l);
    auto values = [&](const std::string& name) {
      auto at = std::find_if(r.Lines.begin(), r.Lines.end(), [&](auto& s) { return s.rfind(name, 0) == 0; });
      EXPECT_NE(at, r.Lines.end()) << name;
      std::istringstream words(at == r.Lines.end() ? "" : *at);
      std::vector<std::string> out(std::istream_iterator<std::string>(words), {});
      return out;
    };
    EXPECT_EQ(values("电饭煲"), (std::vector<std::string>{"电饭煲", "1", "1299.00", "1299.00"})) << columns;
    EXPECT_EQ(values("水"), (std::vector<std::string>{"水", "12", "100.00", "1200.00"})) << columns;
    EXPECT_EQ(values("品名"), (std::vector<std::string>{"品名", "数量", "单价", "金额"})) << columns;
    for (const std::string& line : r.Lines) EXPECT_LE(pos::TextColumns(line), columns) << line;
  }
}

TEST(Receipt, LayoutFromIniAndItsLimits) {
  const tulka::test::TempFolder temp("receipt");
  const std::string& dir = temp.path();
  pos::Ini ini(dir + "/TicketPrint.ini");
  ini.set("Printer", "Paper", "58");
  ini.set("Layout", "QrField", "单号");
  ini.set("Layout", "Footer", "一|二");
  TReceiptLayout l = TReceiptLayout::FromIni(ini);
  EXPECT_EQ(l.Columns, 32);
  EXPECT_EQ(l.Dots, 384);
  TReceipt r = Bill().Build(l);
  EXPECT_NE(r.Bytes.find(std::string("\x1D(k\x08\x00\x31\x50\x30NO-42", 13)), std::string::npos);
  EXPECT_EQ(r.Lines.back(), "二");
  ini.set("Printer", "Paper", "76");
  try {
    TReceiptLayout::FromIni(ini);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "纸宽76mm不支持：应为58或80");
  }
}

TEST(Receipt, LogoAsRasterStrips) {
  const tulka::test::TempFolder temp("logo");
  const std::string& dir = temp.path();
  // 800 x 60, black left half: scaled to the 384 dots of 58 mm paper.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 60);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 400, 60);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, (dir + "/logo.png").c_str());
  cairo_surface_destroy(s);
  TReceiptLayout l;
  l.Columns = 32;
  l.Dots = 384;
  l.Logo = dir + "/logo.png";
  TReceipt r = Bill().Build(l);
  // 384 / 8 = 48 bytes a row, 28 rows (60 scaled), in strips of 24 and 4.
  const std::string first("\x1Dv0\x00\x30\x00\x18\x00", 8), second("\x1Dv0\x00\x30\x00\x04\x00", 8);
  size_t at = r.Bytes.find(first);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(r.Bytes[at + 8]), 0xFF);       // black at the left
  EXPECT_EQ(static_cast<uint8_t>(r.Bytes[at + 8 + 47]), 0x00);  // white at the right
  EXPECT_EQ(r.Bytes.find(second, at), at + 8 + 48 * 24);
  l.Logo = dir + "/none.png";
  EXPECT_THROW(Bill().Build(l), std::exception);
}
