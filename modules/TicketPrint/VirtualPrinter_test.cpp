/*
 * Checks how many PDF pages whole ESC/POS jobs give, and what readCode128 makes of barcode data.
 * Each test loops over a table of byte strings and puts the row's name or data in the failure
 * message.
 */
#include "modules/TicketPrint/VirtualPrinter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tulka::pos {
namespace {

int pages(const std::string& pdf) {
  // The [^s] keeps the /Type /Pages node out of the count. An empty PDF matches nothing and gives
  // 0, as the drawer kick row expects.
  const std::regex page("/Type /Page[^s]");
  return static_cast<int>(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

}  // namespace

TEST(VirtualPrinter, PagesOfAJob) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // Rows holding a zero byte need the s suffix, since a plain literal would end there.
    std::string bytes;
    int pages;
  } cases[] = {
      {"a drawer kick prints nothing", "\x1B@\x1Bp\x00\x19\xFA"s, 0},
      {"a cut before anything cuts no receipt", "\x1DV\x00" "abc\n"s, 1},
      {"a page a cut", "one\n\x1DV\x42\x10two\n\x1DV\x01"s, 2},
      {"text without its line feed is not printed, but said", "\x1B@abc"s, 1},
      {"commands cut short by the end of the job", "a\n\x1Dv0\x00\x10\x00\x10\x00\x01\x02"s, 1},
      {"a barcode cut short", "a\n\x1Dk\x49\x20{B12"s, 1},
      {"a QR code never stored", "\x1D(k\x03\x00\x31\x51\x30"s, 1},
      {"an unknown command", "\x1B\x7F\x1D\x7F"s, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(pages(renderReceiptPdf(c.bytes, {})), c.pages) << c.what;
}

TEST(VirtualPrinter, Code128AsThePrinterReadsIt) {
  using namespace std::string_literals;
  struct Case {
    std::string data, text;
    // "{BA1-x" is start, four characters and check: 6 symbols, so 79 modules. A set change counts
    // as a symbol but adds no text.
    int modules;  // 0: not a code the printer prints
  } cases[] = {
      {"{BA1-x", "A1-x", 11 * 6 + 13},
      {"{C\x14\x1B\x00\x09"s, "20270009", 11 * 6 + 13},
      {"{C\x14\x1B{BX{{"s, "2027X{", 11 * 7 + 13},
      {"{C{1\x01"s, "01", 11 * 4 + 13},
      {"{AAB\x0D"s, "AB\r", 11 * 5 + 13},
      {"A1", "", 0},
      {"{C\x64"s, "", 0},
  };
  for (const Case& c : cases) {
    const DecodedCode128 read = readCode128(c.data);
    EXPECT_EQ(read.valid ? read.modules : 0, c.modules) << c.data;
    if (read.valid) {
      EXPECT_EQ(read.text, c.text) << c.data;
    }
  }
}
}  // namespace tulka::pos
