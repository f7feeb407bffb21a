#include "modules/TicketPrint/Receipt.h"
#include "tests/TestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <sstream>


namespace tulka::pos {
namespace {


struct Bill {
  pos::DataTable master = pos::textTable({"店名", "单号", "收银员", "合计"}, {{"文多便利店", "NO-42", "李四", "12.00"}});
  std::vector<pos::DataTable> items = {
      pos::textTable({"品名", "数量", "金额"}, {{"特别长的商品名称用来测试换行的情况", "1", "10.00"}, {"水", "1", "2.00"}})};
  Receipt build(const ReceiptLayout& l) { return buildReceipt(l, master, items, master); }
};

}  // namespace

TEST(Receipt, LinesFitThePaper) {
  for (int paper : {58, 80}) {
    ReceiptLayout l;
    l.columns = paper == 58 ? 32 : 48;
    Receipt r = Bill().build(l);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "文多便利店");
    for (const std::string& line : r.lines) EXPECT_LE(pos::textColumns(line), l.columns) << paper << ": " << line;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "收银员：李四"), r.lines.end());
    // The total is in the tail, bold, not in the head.
    auto total = std::find_if(r.lines.begin(), r.lines.end(), [](auto& s) { return s.rfind("合计", 0) == 0; });
    ASSERT_NE(total, r.lines.end());
    EXPECT_EQ(total->substr(total->size() - 5), "12.00");
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(), [](auto& s) { return s.find("合计") != s.npos; }), 1);
    EXPECT_NE(r.bytes.find("\x1B" "E\x01" "\xBA\xCF"), std::string::npos);
    EXPECT_NE(r.bytes.find("{BNO-42"), std::string::npos);
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 4), std::string("\x1DV\x42\x00", 4));
  }
}

TEST(Receipt, ItemValuesNeverRunTogether) {
  // Amounts as wide as their column or wider keep a blank before them: "1"
  // and "1299.00" must not print as "11299.00".
  Bill bill;
  bill.items = {pos::textTable({"品名", "数量", "单价", "金额"},
                               {{"电饭煲", "1", "1299.00", "1299.00"}, {"水", "12", "100.00", "1200.00"}})};
  for (int columns : {32, 48}) {
    ReceiptLayout l;
    l.columns = columns;
    const Receipt r = bill.build(l);
    auto values = [&](const std::string& name) {
      auto at = std::find_if(r.lines.begin(), r.lines.end(), [&](auto& s) { return s.rfind(name, 0) == 0; });
      EXPECT_NE(at, r.lines.end()) << name;
      std::istringstream words(at == r.lines.end() ? "" : *at);
      std::vector<std::string> out(std::istream_iterator<std::string>(words), {});
      return out;
    };
    EXPECT_EQ(values("电饭煲"), (std::vector<std::string>{"电饭煲", "1", "1299.00", "1299.00"})) << columns;
    EXPECT_EQ(values("水"), (std::vector<std::string>{"水", "12", "100.00", "1200.00"})) << columns;
    EXPECT_EQ(values("品名"), (std::vector<std::string>{"品名", "数量", "单价", "金额"})) << columns;
    for (const std::string& line : r.lines) EXPECT_LE(pos::textColumns(line), columns) << line;
  }
}

TEST(Receipt, LayoutFromIniAndItsLimits) {
  const tulka::test::TempFolder temp("receipt");
  const std::string& dir = temp.path();
  pos::Ini ini(dir + "/TicketPrint.ini");
  ini.set("Printer", "Paper", "58");
  ini.set("Layout", "QrField", "单号");
  ini.set("Layout", "Footer", "一|二");
  ReceiptLayout l = ReceiptLayout::fromIni(ini);
  EXPECT_EQ(l.columns, 32);
  EXPECT_EQ(l.dots, 384);
  Receipt r = Bill().build(l);
  EXPECT_NE(r.bytes.find(std::string("\x1D(k\x08\x00\x31\x50\x30NO-42", 13)), std::string::npos);
  EXPECT_EQ(r.lines.back(), "二");
  ini.set("Printer", "Paper", "76");
  try {
    ReceiptLayout::fromIni(ini);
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
  ReceiptLayout l;
  l.columns = 32;
  l.dots = 384;
  l.logo = dir + "/logo.png";
  Receipt r = Bill().build(l);
  // 384 / 8 = 48 bytes a row, 28 rows (60 scaled), in strips of 24 and 4.
  const std::string first("\x1Dv0\x00\x30\x00\x18\x00", 8), second("\x1Dv0\x00\x30\x00\x04\x00", 8);
  size_t at = r.bytes.find(first);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(r.bytes[at + 8]), 0xFF);       // black at the left
  EXPECT_EQ(static_cast<uint8_t>(r.bytes[at + 8 + 47]), 0x00);  // white at the right
  EXPECT_EQ(r.bytes.find(second, at), at + 8 + 48 * 24);
  l.logo = dir + "/none.png";
  EXPECT_THROW(Bill().build(l), std::exception);
}
}  // namespace tulka::pos
