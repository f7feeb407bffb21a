#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "modules/common/EscPos.h"
#include "modules/common/PosCommon.h"
#include "modules/common/PosPort.h"
#include "tests/TestSupport.h"

namespace tulka::pos {
namespace {

using tulka::test::ErrorOf;

}  // namespace

TEST(EscPos, CommandBytes) {
  struct Case {
    std::function<void(EscPos&)> build;
    std::string bytes;
  } cases[] = {
      {[](EscPos& e) { e.init(); }, "\x1B@"},
      {[](EscPos& e) { e.align(1).bold(true); }, std::string("\x1B" "a\x01\x1B" "E\x01", 6)},
      {[](EscPos& e) { e.size(2, 2); }, std::string("\x1D!\x11", 3)},
      {[](EscPos& e) { e.feed(4).cut(); }, std::string("\x1B" "d\x04\x1DV\x42\x00", 7)},
      {[](EscPos& e) { e.drawer(1, 50, 500); }, std::string("\x1Bp\x01\x19\xFA", 5)},
      {[](EscPos& e) { e.line("ab"); }, "ab\n"},
      {[](EscPos& e) { e.barcode128(pos::planCode128("A1")); },
       std::string("\x1Dh\x50\x1Dw\x02\x1DH\x02\x1Dk\x49\x04{BA1", 17)},
      // Digit pairs as their values in code set C, a "{" in B doubled.
      {[](EscPos& e) { e.barcode128(pos::planCode128("1234{"), 1); },
       std::string("\x1Dh\x50\x1Dw\x01\x1DH\x02\x1Dk\x49\x08{C\x0C\x22{B{{", 21)},
      {[](EscPos& e) { e.raster({0xFF, 0x00, 0x81}, 1, 3, 2); },
       std::string("\x1Dv0\x00\x01\x00\x02\x00\xFF\x00\x1Dv0\x00\x01\x00\x01\x00\x81", 19)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EscPos e(ChineseProfile::Gb18030);
    cases[i].build(e);
    EXPECT_EQ(e.bytes(), cases[i].bytes) << i;
  }
  EscPos qr(ChineseProfile::Gb18030);
  qr.qr("hi", 4);
  EXPECT_NE(qr.bytes().find(std::string("\x1D(k\x05\x00\x31\x50\x30hi", 10)), std::string::npos);
}

TEST(EscPos, ChineseProfiles) {
  EXPECT_EQ(EscPos(ChineseProfile::Gb18030).text("中a").bytes(), "\xD6\xD0" "a");
  EXPECT_EQ(EscPos(ChineseProfile::Gbk).text("中").bytes(), "\x1C&\xD6\xD0\x1C.");
  EXPECT_EQ(EscPos(ChineseProfile::Gbk).text("abc").bytes(), "abc");  // no mode switch for ASCII
  EXPECT_EQ(ErrorOf([] { EscPos(ChineseProfile::Gbk).text("\xE9\xBF\x90"); }), "文字“\xE9\xBF\x90”无法用GBK编码打印");
  EXPECT_EQ(ErrorOf([] { EscPos(ChineseProfile::Ascii).text("a中"); }), "文字“中”无法用ASCII编码打印");
  EXPECT_EQ(ErrorOf([] { pos::planCode128("单号"); }), "条码内容“单号”只能含ASCII字符");
  EXPECT_EQ(ErrorOf([] { pos::parseProfile("big5"); }), "中文方式<big5>未知：应为gb18030、gbk或ascii");
}

TEST(Code128, ShortestRunsAndWidth) {
  struct Case {
    std::string data, runs;
    int modules;
  } cases[] = {
      {"A1", "B:A1", 57},
      {"1234", "C:1234", 57},
      {"12345", "C:1234 B:5", 79},  // an odd digit at the end stays in B
      {"A12B", "B:A12B", 79},       // a lone pair is not worth two changes
      {"20270104-POS01-000123", "C:20270104 B:-POS01- C:000123", 211},
      {"6921168509256", "C:692116850925 B:6", 123},
  };
  for (const Case& c : cases) {
    const pos::Code128 plan = pos::planCode128(c.data);
    std::string runs;
    for (const pos::Code128Run& r : plan.runs) runs += (runs.empty() ? "" : " ") + std::string(1, r.set) + ":" + r.text;
    EXPECT_EQ(runs, c.runs) << c.data;
    EXPECT_EQ(plan.modules(), c.modules) << c.data;
  }
  EXPECT_EQ(pos::fitModuleWidth(211, 576, "c"), 2);
  EXPECT_EQ(pos::fitModuleWidth(211, 384, "c"), 1);
  EXPECT_EQ(ErrorOf([] { pos::fitModuleWidth(400, 384, "c"); }), "条码“c”太宽：最窄也要400点，打印宽度只有384点");
}

TEST(EscPos, WhatACutJobOwesItsCommand) {
  // ESC @ at 0, picture strips of 10 and 9 bytes at 2 and 12, "ab\n" at 21, GS h 80 at 24.
  EscPos e(ChineseProfile::Gb18030);
  e.init().raster({0xFF, 0x00, 0x81}, 1, 3, 2).line("ab").barcode128(pos::planCode128("1"));
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 7}, {11, 1}, {12, 0},
                                             {20, 1}, {22, 0}, {25, 2}};
  for (auto [at, rest] : cases) EXPECT_EQ(pos::commandRest(e.bytes(), at), rest) << at;
}

TEST(EscPos, ControlCharactersInATextSendNoCommand) {
  // An item name holding a drawer kick (ESC p 0 25 25), a cut (GS V 66 0), a
  // line break and DEL: each control character prints as a blank.
  const std::string name = "可乐" + std::string("\x1Bp\x00\x19\x19\x1DV\x42\x00\r\n\x7F", 12);
  const std::string shown = " p    VB    ";
  EXPECT_EQ(EscPos(ChineseProfile::Gb18030).line(name).bytes(), "\xBF\xC9\xC0\xD6" + shown + "\n");
  EXPECT_EQ(EscPos(ChineseProfile::Gbk).line(name).bytes(), "\x1C&\xBF\xC9\xC0\xD6" + shown + "\x1C.\n");
  EXPECT_EQ(EscPos(ChineseProfile::Ascii).line(std::string("a\x1B@\tb", 5)).bytes(), "a @ b\n");
}

TEST(EscPos, StatusAnswers) {
  struct Case {
    uint8_t a, b, c, d;
    std::string text;
  } cases[] = {
      {0x12, 0x12, 0x12, 0x12, "联机"},           {0x1A, 0x12, 0x12, 0x12, "脱机"},
      {0x12, 0x16, 0x12, 0x12, "联机；上盖打开"},   {0x12, 0x12, 0x12, 0x1E, "联机；纸将用尽"},
      {0x12, 0x32, 0x12, 0x12, "联机；缺纸"},       {0x1A, 0x36, 0x12, 0x7E, "脱机；上盖打开；缺纸"},
      {0x1A, 0x52, 0x12, 0x12, "脱机；发生错误"},   {0x1A, 0x52, 0x3A, 0x12, "脱机；切刀错误；不可恢复的错误"},
  };
  for (const Case& c : cases) EXPECT_EQ(pos::decodeStatus(c.a, c.b, c.c, c.d).text(), c.text);
  EXPECT_EQ(ErrorOf([] { pos::decodeStatus(0x12, 0x00, 0x12, 0x12); }), "打印机的状态应答无效（0x00）");
}

TEST(PosPort, settings) {
  pos::PortSettings s = pos::parsePort("serial:/dev/ttyUSB0?baud=19200&parity=even&flow=rtscts&timeout=500");
  EXPECT_EQ(s.kind, "serial");
  EXPECT_EQ(s.target, "/dev/ttyUSB0");
  EXPECT_EQ(s.baud, 19200);
  EXPECT_EQ(s.parity, 'e');
  EXPECT_EQ(s.flow, "rtscts");
  EXPECT_EQ(s.timeoutMs, 500);
  EXPECT_EQ(pos::parsePort("tcp:[::1]:9100").target, "[::1]:9100");
  struct Case {
    const char* setting;
    const char* error;
  } bad[] = {
      {"/dev/ttyUSB0", "打印机设置</dev/ttyUSB0>无效：应为serial:、file:、tcp:或cups:开头"},
      {"usb:/dev/lp0", "打印机设置<usb:/dev/lp0>无效：应为serial:、file:、tcp:或cups:开头"},
      {"cups:", "打印机设置<cups:>没有指明设备"},
      {"serial:/dev/ttyS0?speed=9600", "打印机设置<serial:/dev/ttyS0?speed=9600>中的选项<speed>未知"},
      {"serial:/dev/ttyS0?parity=mark", "校验方式<m>未知：应为none、even或odd"},
  };
  for (const Case& c : bad) EXPECT_EQ(ErrorOf([&] { pos::parsePort(c.setting); }), c.error) << c.setting;
  EXPECT_EQ(ErrorOf([] { pos::parsePort("serial:/dev/ttyS0?baud=1234"); }), "不支持的波特率：1234");
  EXPECT_EQ(ErrorOf([] { pos::openPort(pos::parsePort("serial:/dev/null")); }),
            "</dev/null>不是串口：Inappropriate ioctl for device");
  EXPECT_EQ(ErrorOf([] { pos::openPort(pos::parsePort("tcp:127.0.0.1:1?timeout=500")); }),
            "无法连接打印机<127.0.0.1:1>：Connection refused");
}

TEST(PosPort, WhyADeviceDoesNotOpen) {
  struct Case {
    int err;
    const char* group;
    bool member;
    std::string text;
  } cases[] = {
      {ENOENT, "", false, "设备</dev/ttyUSB0>不存在：请检查设备是否已连接、电源是否打开"},
      {EBUSY, "dialout", true, "设备</dev/ttyUSB0>正被其他程序使用"},
      {EACCES, "dialout", false,
       "没有权限打开设备</dev/ttyUSB0>：设备属于组dialout，用户shop不在该组中（sudo usermod -aG dialout shop，然后重新登录）"},
      {EACCES, "dialout", true, "没有权限打开设备</dev/ttyUSB0>：用户shop已在组dialout中，但需要重新登录才生效"},
      {EACCES, "", false, "没有权限打开设备</dev/ttyUSB0>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pos::explainOpenFailure("/dev/ttyUSB0", c.err, c.group, c.member, "shop"), c.text);
}

TEST(PosIni, KeepsNamesAndValues) {
  const tulka::test::TempFolder temp("posini");
  const std::string& dir = temp.path();
  {
    std::ofstream f(dir + "/a.ini");
    f << "; comment\n[Printer]\nPort = serial:/dev/ttyS0 \nPaper=58\nbad line\n";
  }
  pos::Ini ini(dir + "/a.ini");
  EXPECT_EQ(ini.get("printer", "PORT"), "serial:/dev/ttyS0");
  EXPECT_EQ(ini.getInt("Printer", "Paper", 80), 58);
  EXPECT_EQ(ini.getInt("Printer", "Port", 7), 7);
  ini.set("Counter", "Count", "3");
  ini.save();
  pos::Ini again(dir + "/a.ini");
  EXPECT_EQ(again.getInt("counter", "count", 0), 3);
  std::ifstream f(dir + "/a.ini");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(all.find("[Printer]\nPaper=58\nPort=serial:/dev/ttyS0\n"), std::string::npos) << all;
}

TEST(PosIni, ReadsAFileSavedWithAByteOrderMark) {
  // Editors on the till's other systems save UTF-8 with a leading mark.
  const tulka::test::TempFolder temp("posini");
  const std::string file = temp.path() + "/b.ini";
  {
    std::ofstream f(file, std::ios::binary);
    f << "\xEF\xBB\xBF[Printer]\r\nPort=tcp:127.0.0.1:9100\r\n";
  }
  pos::Ini ini(file);
  EXPECT_EQ(ini.get("Printer", "Port"), "tcp:127.0.0.1:9100");
  ini.set("Counter", "Count", "1");
  ini.save();
  EXPECT_EQ(pos::Ini(file).get("Printer", "Port"), "tcp:127.0.0.1:9100");
}

TEST(PosIni, RefusesAValueThatWouldReadBackAsMoreLines) {
  // A port setting from the page must not write a [Counter] section of its own.
  const tulka::test::TempFolder temp("posini");
  const std::string file = temp.path() + "/c.ini";
  pos::Ini ini(file);
  ini.set("Counter", "Count", "7");
  ini.save();
  for (const char* value : {"tcp:127.0.0.1:9100\n[Counter]\nCount=0", "a\rb"}) {
    pos::Ini again(file);
    EXPECT_EQ(ErrorOf([&] { again.set("Printer", "Port", value); }), "设置Port的值不能含有换行");
    again.save();
    EXPECT_EQ(pos::Ini(file).getInt("Counter", "Count", 0), 7);
    EXPECT_EQ(pos::Ini(file).get("Printer", "Port"), "");
  }
}

TEST(PosIni, ASectionHeaderMayHaveACommentAfterIt) {
  const tulka::test::TempFolder temp("posini");
  const std::string file = temp.path() + "/d.ini";
  std::ofstream(file) << "[Printer]  ; 前台小票机\nPort=tcp:127.0.0.1:9100\n[Layout] # 格式\nTitle=文多\n";
  const pos::Ini ini(file);
  EXPECT_EQ(ini.get("Printer", "Port"), "tcp:127.0.0.1:9100");
  EXPECT_EQ(ini.get("Layout", "Title"), "文多");
}

TEST(PosIni, WritersOfOneFileAtOnceLeaveOneWholeFile) {
  // Two containers on one till save the counter at the same moment: each save
  // must be whole, never one writer's bytes over the other's half.
  const tulka::test::TempFolder temp("posini");
  const std::string file = temp.path() + "/TicketPrint.ini";
  constexpr int kWriters = 4, kSaves = 200;
  EXPECT_EQ(tulka::test::FailedChildren(kWriters,
                                        [&](int w) {
                                          for (int i = 0; i < kSaves; ++i) {
                                            pos::Ini ini(file);
                                            // Lengths differ by writer, so that a mix of two shows.
                                            ini.set("Counter", "Count",
                                                    std::to_string(w) + std::string(size_t(100 * (w + 1)), 'x'));
                                            ini.save();
                                          }
                                          return true;
                                        }),
            0);
  const std::string value = pos::Ini(file).get("Counter", "Count");
  ASSERT_FALSE(value.empty());
  const int w = value[0] - '0';
  EXPECT_EQ(value, std::to_string(w) + std::string(static_cast<size_t>(100 * (w + 1)), 'x'));
  EXPECT_EQ(tulka::test::ReadFile(file), "[Counter]\nCount=" + value + "\n\n");
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    EXPECT_EQ(entry.path().filename(), "TicketPrint.ini") << "a temporary file is left";
}
}  // namespace tulka::pos
