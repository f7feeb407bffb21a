/*
 * Checks reading and writing of spreadsheet files against real files, each test working in a
 * temporary folder of its own. Files the engine writes are read back through the engine; the .xlsx
 * is also taken apart by a Python script and the .csv compared byte by byte, so that an error
 * shared by writer and reader still shows. Files to be read come from literal bytes or from Python
 * scripts that build .xlsx and .xls fixtures. The last two tests compare the messages of the
 * exceptions thrown for files and tables that are refused.
 */
#include "engine/model/SheetFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/ViewTestSupport.h"

namespace tulka::engine {
namespace {

using test::commandOutput;
using tulka::test::ReadFile;
using test::writeFile;

using Rows = std::vector<std::vector<std::string>>;

// The message readSheet (or writeSheet) fails with; empty when it does not fail.
template <class F>
std::string failure(F f) {
  // Only std::runtime_error becomes a message. An exception of another type passes through and
  // fails the test, so the tests also hold the code to the type the header promises.
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

// Runs Debian's Python (which has python3-xlwt) on a script; its output.
std::string python(const tulka::test::TempFolder& dir, const std::string& script) {
  // A second call in the same folder replaces the script.
  writeFile(dir.path() + "/script.py", script);
  // The script's error output is joined to its normal output, so a Python traceback shows up in
  // the failed comparison. The path stands in single quotes and so must not hold one itself.
  return commandOutput("/usr/bin/python3 '" + dir.path() + "/script.py' 2>&1");
}

// Each row carries cases that the .xlsx and .csv tests look up by row index or by exact bytes:
// leading zeros, a comma, quotes, a line break, an empty cell in the middle and one at the end, a
// formula-like text, outer spaces. Changing a row means changing the expectations in both tests.
SheetData sample() {
  SheetData d;
  d.header = {"编号", "名称", "金额", "备注"};
  d.rows = {
      {"007", "苹果", "12.5", "红, 甜"},
      {"2", "\"特级\" 梨", "-3", "第一行\n第二行"},
      {"3", "", "1000000", ""},
      {"4", "=1+2", "0.1", " 前后空格 "},
  };
  return d;
}

TEST(SheetFile, XlsxWrittenIsReadBackAndHoldsEveryRowForAnIndependentReader) {
  const tulka::test::TempFolder dir("engine");
  const std::string file = dir.path() + "/明细.xlsx";
  SheetData d = sample();
  // These follow the four sample rows, so the table has 504 rows, and index 503 is the one made
  // with i = 499: "599" and "商品499".
  for (int i = 0; i < 500; ++i) d.rows.push_back({std::to_string(100 + i), "商品" + std::to_string(i), "9.99", ""});
  // The name holds a colon and a slash, which a sheet name may not; the Python check below finds
  // an underscore in place of each.
  writeSheet(file, "明细:2024/05", d);

  SheetData back = readSheet(file);
  EXPECT_EQ(back.header, d.header);
  ASSERT_EQ(back.rows.size(), d.rows.size());
  EXPECT_EQ(back.rows[0], (std::vector<std::string>{"007", "苹果", "12.5", "红, 甜"}));
  EXPECT_EQ(back.rows[1], d.rows[1]);
  // The empty second cell stays because a filled one follows it; only the fourth is dropped, so
  // four written cells come back as three.
  EXPECT_EQ(back.rows[2], (std::vector<std::string>{"3", "", "1000000"})) << "trailing empty cells are left out";
  EXPECT_EQ(back.rows[3], d.rows[3]) << "an .xlsx holds a formula-like text as text";
  EXPECT_EQ(back.rows[503], (std::vector<std::string>{"599", "商品499", "9.99"}));

  // Python's zipfile and XML parser: one <row> per row, numbers as numbers,
  // codes with leading zeros as text, the sheet name made valid.
  const std::string out = python(dir, R"(
import zipfile, xml.etree.ElementTree as ET
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(')" + file + R"(')
sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
rows = sheet.findall('.//m:sheetData/m:row', ns)
print('rows', len(rows))
def value(c):
    if c.get('t') == 'inlineStr':
        return ''.join(t.text or '' for t in c.iter('{%s}t' % ns['m']))
    return c.find('m:v', ns).text
first = rows[1].findall('m:c', ns)
print('A2', first[0].get('t'), value(first[0]))
print('C2', first[2].get('t'), value(first[2]))
print('last', value(rows[-1].findall('m:c', ns)[1]))
print('name', ET.fromstring(z.read('xl/workbook.xml')).find('.//m:sheet', ns).get('name'))
)");
  // 505 is the header, the four sample rows and the 500 added ones.
  EXPECT_NE(out.find("rows 505"), std::string::npos) << out;
  EXPECT_NE(out.find("A2 inlineStr 007"), std::string::npos) << out;
  // Python prints None for the missing type attribute, which is how a plain number cell looks; 007
  // above has inlineStr and so keeps its zeros.
  EXPECT_NE(out.find("C2 None 12.5"), std::string::npos) << out;
  EXPECT_NE(out.find("last 商品499"), std::string::npos) << out;
  EXPECT_NE(out.find("name 明细_2024_05"), std::string::npos) << out;
}

TEST(SheetFile, CsvIsWrittenAsUtf8WithByteOrderMarkAndQuotesAndReadBack) {
  const tulka::test::TempFolder dir("engine");
  // The capital letters check that both writing and reading choose the format without regard to
  // letter case.
  const std::string file = dir.path() + "/out.CSV";
  writeSheet(file, "ignored", sample());
  const std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // Only fields that need quotes get them: here the comma is the reason. Rows end in CR LF, while
  // a line break inside a cell stays a bare LF, as the next check shows.
  EXPECT_NE(bytes.find("编号,名称,金额,备注\r\n007,苹果,12.5,\"红, 甜\"\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("2,\"\"\"特级\"\" 梨\",-3,\"第一行\n第二行\"\r\n"), std::string::npos) << bytes;
  // A text a spreadsheet program would run as a formula is kept as text.
  EXPECT_NE(bytes.find("4,'=1+2,0.1,\" 前后空格 \"\r\n"), std::string::npos) << bytes;

  SheetData back = readSheet(file);
  SheetData expected = sample();
  // Reading back does not give the sample unchanged: the trailing empty cell of the third row is
  // left out.
  expected.rows[2].resize(3);
  // The apostrophe put before the formula-like text belongs to the file's text, and reading does
  // not take it off. The number -3 gets none, though it starts with a minus.
  expected.rows[3][1] = "'=1+2";
  EXPECT_EQ(back.header, expected.header);
  EXPECT_EQ(back.rows, expected.rows);
}

TEST(SheetFile, CsvReadsEncodingsQuotesAndLineEndings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> header;
    Rows rows;
  };
  // An unnamed column is called 列 and its position counted from 1, so "a,,c" gives 列2. A row
  // longer than the header adds columns, here 列4, so no text is lost. A row of nothing but empty
  // fields, such as ",,", is left out like a blank line.
  const Case cases[] = {
      {"UTF-8 without a byte order mark", "名称,数量\n苹果,3\n", {"名称", "数量"}, {{"苹果", "3"}}},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF名称,数量\r\n苹果,3\r\n", {"名称", "数量"}, {{"苹果", "3"}}},
      // "名称,数量 / 苹果,3" in GBK
      {"GBK", "\xC3\xFB\xB3\xC6,\xCA\xFD\xC1\xBF\r\n\xC6\xBB\xB9\xFB,3\r\n", {"名称", "数量"}, {{"苹果", "3"}}},
      {"quoted commas, quotes and line breaks", "a,b\r\n\"x, y\",\"say \"\"hi\"\"\r\nnext\"\r\n", {"a", "b"},
       {{"x, y", "say \"hi\"\r\nnext"}}},
      {"no line break at the end, blank lines left out", "a,b\r\n\r\n1,2\r\n\r\n3", {"a", "b"}, {{"1", "2"}, {"3"}}},
      {"a quote inside a field is a character", "a,b\r\n5\" pipe,\"x\"y\r\n", {"a", "b"}, {{"5\" pipe", "xy"}}},
      {"empty fields and unnamed columns", "a,,c\r\n1,2,3,4\r\n,,\r\n", {"a", "列2", "c", "列4"}, {{"1", "2", "3", "4"}}},
      {"old Mac line ends", "a\r1\r2", {"a"}, {{"1"}, {"2"}}},
  };
  const tulka::test::TempFolder dir("engine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, each replacing the bytes of the one before.
    const std::string file = dir.path() + "/in.csv";
    writeFile(file, c.bytes);
    SheetData d = readSheet(file);
    EXPECT_EQ(d.header, c.header);
    EXPECT_EQ(d.rows, c.rows);
  }
}

TEST(SheetFile, XlsxOfSharedStringsRichTextDatesAndGapsIsRead) {
  // An .xlsx as spreadsheet programs write it: shared strings (one of rich
  // runs with a phonetic guide), styles with a built-in and a custom date
  // format, a boolean, an error, a formula's text, cells left out.
  const tulka::test::TempFolder dir("engine");
  const std::string file = dir.path() + "/shared.xlsx";
  // The first sheet is the first one listed in the workbook, here "Second", whose rId7 leads to
  // data.xml by an absolute target. Choosing by sheetId, by rId1 or by the name sheet1.xml would
  // land on a part that is not XML. A cell's s attribute counts within cellXfs only: s="1" is
  // format 14, a date, but counting the cellStyleXfs entry too would make it format 0, a plain
  // number.
  const std::string out = python(dir, R"(
import zipfile
m = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
r = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
z = zipfile.ZipFile(')" + file + R"(', 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
z.writestr('xl/workbook.xml', '<workbook %s %s><sheets><sheet name="Second" sheetId="2" r:id="rId7"/><sheet name="First" sheetId="1" r:id="rId1"/></sheets></workbook>' % (m, r))
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Target="/xl/worksheets/data.xml"/></Relationships>')
z.writestr('xl/sharedStrings.xml', '<sst %s><si><t>日期</t></si><si><r><t>名</t></r><r><t xml:space="preserve">称 </t></r><rPh><t>ming</t></rPh></si><si><t>苹果&amp;梨</t></si></sst>' % m)
z.writestr('xl/styles.xml', '<styleSheet %s><numFmts><numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot; hh:mm"/></numFmts><cellStyleXfs><xf numFmtId="14"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="4"/></cellXfs></styleSheet>' % m)
z.writestr('xl/worksheets/sheet1.xml', 'not the first sheet')
z.writestr('xl/worksheets/data.xml', '<worksheet %s><sheetData>'
  '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="D1" t="inlineStr"><is><t>其他</t></is></c></row>'
  '<row r="3"><c r="A3" s="1"><v>45356</v></c><c r="B3" t="s"><v>2</v></c><c r="C3" t="b"><v>1</v></c><c r="D3" s="3"><v>1234.5</v></c></row>'
  '<row r="4"><c r="A4" s="2"><v>45356.75</v></c><c t="e"><v>#DIV/0!</v></c><c t="str"><f>A1</f><v>公式</v></c><c><v>0.30000000000000004</v></c></row>'
  '</sheetData></worksheet>' % m)
z.close()
print('ok')
)");
  ASSERT_EQ(out, "ok\n");
  // Expected below: the runs join to "名称 " without the phonetic "ming", and the missing C1 becomes
  // 列3. The absent row 2 gives no empty row. Cells without a reference take the next column. In
  // 45356.75 the fraction is 18 hours, and 0.30000000000000004 is shortened to 0.3.
  SheetData d = readSheet(file);
  EXPECT_EQ(d.header, (std::vector<std::string>{"日期", "名称 ", "列3", "其他"}));
  // A boolean reads as the file holds it, as an .xls gives it too.
  EXPECT_EQ(d.rows, (Rows{{"2024-03-05", "苹果&梨", "1", "1234.5"},
                          {"2024-03-05 18:00:00", "#DIV/0!", "公式", "0.3"}}));
}

TEST(SheetFile, XlsIsReadThroughFreeXl) {
  const tulka::test::TempFolder dir("engine");
  const std::string file = dir.path() + "/old.XLS";
  // Row 2 has no cell in column 1 but one in column 2, row 3 holds only booleans, and a second
  // sheet must stay unread.
  const std::string out = python(dir, R"(
import xlwt, datetime
book = xlwt.Workbook(encoding='utf-8')
sheet = book.add_sheet('明细')
dates = xlwt.easyxf(num_format_str='yyyy-mm-dd')
for col, name in enumerate(['名称', '数量', '单价', '日期']):
    sheet.write(0, col, name)
sheet.write(1, 0, '苹果')
sheet.write(1, 1, 3)
sheet.write(1, 2, 2.25)
sheet.write(1, 3, datetime.date(2024, 3, 5), dates)
sheet.write(2, 0, '梨, 特级')
sheet.write(2, 2, -1.5)
sheet.write(3, 0, True)
sheet.write(3, 1, False)
book.add_sheet('second').write(0, 0, 'not read')
book.save(')" + file + R"(')
print('ok')
)");
  ASSERT_EQ(out, "ok\n") << "Debian's python3-xlwt writes the .xls fixture (tools/packages.txt)";
  SheetData d = readSheet(file);
  // In the rows checked next, the unwritten cell reads as an empty text because -1.5 follows it,
  // the missing date at the end is left out, and the booleans read as 1 and 0.
  EXPECT_EQ(d.header, (std::vector<std::string>{"名称", "数量", "单价", "日期"}));
  EXPECT_EQ(d.rows, (Rows{{"苹果", "3", "2.25", "2024-03-05"}, {"梨, 特级", "", "-1.5"}, {"1", "0"}}));
}

TEST(SheetFile, FilesThatAreNotWhatTheirEndingSaysAndHugeCellsAreRefused) {
  const tulka::test::TempFolder dir("engine");
  const std::string text = dir.path() + "/text.xlsx", zip = dir.path() + "/zip.xls", binary = dir.path() + "/binary.csv";
  const std::string big = dir.path() + "/big.csv", odd = dir.path() + "/data.ods", open = dir.path() + "/open.csv";
  const std::string nonZip = dir.path() + "/fake.xlsx";
  writeFile(text, "a,b\r\n1,2\r\n");
  // Copies the plain text written just above, so that file has to exist first.
  writeFile(zip, ReadFile(text));
  // This starts with the signature of a zip file, so it gets past the check that refuses text.xlsx
  // and fails later, with a different message.
  writeFile(nonZip, std::string("PK\x03\x04", 4) + "broken");
  // The length 10 is given because the zero byte would otherwise end the string after "1,".
  writeFile(binary, std::string("a,b\r\n1,\0\r\n", 10));
  // One byte more than 1 MB (1048576), in the row and column the message must name.
  writeFile(big, "a\r\n\"" + std::string((1 << 20) + 1, 'x') + "\"\r\n");
  writeFile(odd, "x");
  writeFile(open, "a,b\r\n1,\"2\r\n3,4\r\n");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {text, "不是 .xlsx 文件"},
      {nonZip, "不是有效的 .xlsx 文件"},
      {zip, "不是 .xls 文件"},
      {binary, "不是 .csv 文件"},
      {big, "第 2 行第 1 列的单元格超过 1 MB"},
      {odd, "只能读取 .xlsx、.xls 和 .csv 文件"},
      {open, "第 2 行开始的引号没有结束"},
      {dir.path() + "/missing.csv", "无法打开"},
  };
  for (const Case& c : cases) {
    const std::string message = failure([&] { readSheet(c.file); });
    // The message has to name the file as well as the fault, so both are checked for each case.
    EXPECT_NE(message.find("“" + c.file + "”"), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(SheetFile, WritingRefusesWhatASpreadsheetCannotHold) {
  const tulka::test::TempFolder dir("engine");
  SheetData d;
  d.header = {"a", "b"};
  d.rows = {{"1", std::string(40000, 'x')}};  // over the 32767 characters of an .xlsx cell
  const std::string file = dir.path() + "/long.xlsx";
  std::string message = failure([&] { writeSheet(file, "s", d); });
  EXPECT_NE(message.find("：第 2 行第 2 列的文本超过 .xlsx 单元格的上限 32767 个字符"), std::string::npos) << message;
  EXPECT_FALSE(std::ifstream(file).good()) << "no half-written file is left";
  // 32767 characters of three bytes each fit.
  std::string most;
  // That is 98301 bytes, more than the 40000 refused above, so the limit must be counted in
  // characters, not bytes.
  for (int i = 0; i < 32767; ++i) most += "货";
  SheetData fits = d;
  fits.rows = {{"1", most}};
  writeSheet(file, "s", fits);
  EXPECT_EQ(readSheet(file).rows, fits.rows);
  writeSheet(dir.path() + "/long.csv", "s", d);  // a .csv holds it
  EXPECT_EQ(readSheet(dir.path() + "/long.csv").rows, d.rows);

  // The same size that reading refuses, so a .csv too big to be read back is not written.
  d.rows = {{"1", std::string((1 << 20) + 1, 'x')}};
  message = failure([&] { writeSheet(dir.path() + "/huge.csv", "s", d); });
  EXPECT_NE(message.find("超过 1 MB，不能写入"), std::string::npos) << message;
  // The .xls format can be read but not written.
  message = failure([&] { writeSheet(dir.path() + "/x.xls", "s", d); });
  EXPECT_NE(message.find("只能写入 .xlsx 和 .csv 文件"), std::string::npos) << message;
  message = failure([&] { writeSheet("/nonexistent-folder/x.xlsx", "s", sample()); });
  EXPECT_NE(message.find("/nonexistent-folder/x.xlsx"), std::string::npos) << message;
}

}  // namespace
}  // namespace tulka::engine
