/*
 * Compares the TSPL and ZPL output with hand-written command text and checks row reading, settings
 * and PDF pages beside it. Most tests pass a layout and labels straight to the functions. The last
 * one drives the shared labelPrinter() through environment variables, an ini file and a
 * process-wide file size limit, which it has to put back for the tests after it.
 */
#include "modules/LabelModule/Labels.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/TestSupport.h"

namespace tulka::pos {

TEST(Labels, TsplByTable) {
  LabelLayout l;  // 40 x 30 mm, 203 dpi, code 128
  const std::vector<Label> labels = {{"", "可乐", "￥3.00", "A\"1"}, {"文多", "水", "", ""}};
  // Empty texts take no line: the first label has no title, so its name moves up to y 16, and each
  // further line adds 32 dots. The second has no code and so gets no BARCODE.
  const std::string expected =
      "SIZE 40 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1\r\nCLS\r\n"
      "TEXT 16,16,\"TSS24.BF2\",0,1,1,\"\xBF\xC9\xC0\xD6\"\r\n"
      "TEXT 16,48,\"TSS24.BF2\",0,1,1,\"\xA3\xA4" "3.00\"\r\n"
      "BARCODE 16,80,\"128\",120,1,0,2,2,\"A\\[\"]1\"\r\n"
      "PRINT 1,3\r\n"
      "SIZE 40 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1\r\nCLS\r\n"
      "TEXT 16,16,\"TSS24.BF2\",0,1,1,\"\xCE\xC4\xB6\xE0\"\r\n"
      "TEXT 16,48,\"TSS24.BF2\",0,1,1,\"\xCB\xAE\"\r\n"
      "PRINT 1,3\r\n";
  EXPECT_EQ(tsplBytes(l, labels, 3), expected);
  l.barcodeType = "qr";
  EXPECT_NE(tsplBytes(l, {{"", "", "", "码"}}, 1).find("QRCODE 16,16,M,4,A,0,\"\xC2\xEB\"\r\n"), std::string::npos);
}

TEST(Labels, ControlCharactersInATsplTextStartNoCommand) {
  // A line break in a name would end the TEXT command and start the page's own.
  LabelLayout l;
  const std::string tspl = tsplBytes(l, {{"", "水\r\nPRINT 1,500\r\n", "\t1.00", ""}}, 1);
  EXPECT_NE(tspl.find("TEXT 16,16,\"TSS24.BF2\",0,1,1,\"\xCB\xAE  PRINT 1,500  \"\r\n"), std::string::npos) << tspl;
  EXPECT_NE(tspl.find(",\" 1.00\"\r\n"), std::string::npos) << tspl;
  // The typed command survives only inside the quotes, followed by blanks; the page's own is PRINT
  // 1,1.
  EXPECT_EQ(tspl.find("PRINT 1,500\r\n"), std::string::npos) << tspl;
}

TEST(Labels, ZplEscapesItsControlCharacters) {
  LabelLayout l;
  const std::string zpl = zplBytes(l, {{"", "a^b_c", "", "X~1"}}, 2);
  // ^FH makes _ the escape sign, so _ itself must be escaped too (_5F). The bars end at dot 200 as
  // in TSPL: 48 + 152 here, 80 + 120 there.
  EXPECT_EQ(zpl,
            "^XA^CI28^PW320^LL240\n"
            "^FO16,16^A0N,24,24^FH^FDa_5Eb_5Fc^FS\n"
            "^FO16,48^BY2^BCN,152,Y,N,N,A^FH^FDX_7E1^FS\n"
            "^PQ2\n^XZ\n");
}

TEST(Labels, RowsCodesAndSettings) {
  pos::DataTable t = pos::textTable({"品名", "单价", "条码"}, {{"苹果", "5.50", "6901234567892"}});
  LabelLayout l;
  l.barcodeType = "ean13";
  auto labels = labelsOf(l, t);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].price, "￥5.50");
  t.rows[0][2] = std::string("69012345");
  try {
    labelsOf(l, t);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "条码<69012345>不是EAN-13：应为12或13位数字");
  }
  pos::Ini ini("/nonexistent/LabelModule.ini");
  ini.set("Label", "Width", "5");
  try {
    LabelLayout::fromIni(ini);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "标签设置Width=5不对：应在10到200之间");
  }
  // A PDF page per label and copy.
  const std::string pdf = pdfBytes(LabelLayout(), {{"", "苹果", "￥5.50", "6901234567892"}}, 3);
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
  // One label times three copies.
  EXPECT_NE(pdf.find("/Count 3"), std::string::npos);
}

TEST(Labels, APdfThatCannotBeWrittenWholeLeavesNoFile) {
  // A full disk, as a file size limit: the label file would end half written.
  const tulka::test::TempFolder temp("labels");
  const std::string pdfs = temp.path() + "/pdf";
  const tulka::test::ScopedEnv settings("TULKA_POS_SETTINGS_DIR", temp.path());
  const tulka::test::ScopedEnv pdfFolder("TULKA_PDF_DIR", pdfs);
  std::ofstream(temp.path() + "/LabelModule.ini") << "[Printer]\nLanguage=pdf\n";
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit drops; keeping the hard one is what allows the restore below.
  const rlimit small{512, saved.rlim_max};
  // By default SIGXFSZ ends the process; ignored, the write fails with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string error = tulka::test::ErrorOf([] { labelPrinter().testPrint(); });
  // Limit first, then signal: the other way round, a write in between could kill the test run.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(error.rfind("无法写入标签文件<" + pdfs + "/标签-", 0), 0u) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(pdfs));
}
}  // namespace tulka::pos
