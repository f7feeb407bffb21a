// ESC/POS commands of receipt printers and customer displays, built into one
// byte string. Texts go through the printer's Chinese profile:
//   gb18030  raw GB18030 bytes (printers with Chinese firmware)
//   gbk      each run of Chinese text as FS & + GBK bytes + FS . (printers
//            whose Chinese mode must be switched on)
//   ascii    no Chinese font: text outside ASCII is an error
// A character the profile cannot print raises (pos::encode), before any byte
// reaches the printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/common/Code128.h"

namespace tulka::pos {

enum class ChineseProfile { Gb18030, Gbk, Ascii };
ChineseProfile parseProfile(const std::string& name);
const char* profileName(ChineseProfile p);

class EscPos {
 public:
  explicit EscPos(ChineseProfile profile) : profile_(profile) {}
  EscPos& init();                        // ESC @
  EscPos& align(int how);                // ESC a n: 0 left, 1 centre, 2 right
  EscPos& bold(bool on);                 // ESC E n
  EscPos& size(int width, int height);   // GS ! n, 1 to 8 each
  EscPos& text(std::string_view utf8);   // through the profile, control characters as blanks
  EscPos& line(std::string_view utf8);   // Text, then LF
  EscPos& feed(int lines);               // ESC d n
  EscPos& cut();                         // GS V 66 0: feed to the cutter, partial cut
  EscPos& drawer(int pin, int onMs, int offMs);  // ESC p m t1 t2 (2 ms units)
  // GS h, GS w, GS H, GS k 73 with the plan's code sets; raises for a
  // plan of more bytes than the command holds.
  EscPos& barcode128(const Code128& code, int moduleWidth = 2);
  EscPos& qr(std::string_view data, int moduleSize = 6);  // GS ( k, model 2, level M
  // A 1-bit picture (rows of widthBytes, MSB first, 1 = black) as GS v 0
  // in strips, so no printer's buffer is asked for more than one strip.
  EscPos& raster(const std::vector<uint8_t>& bits, int widthBytes, int height, int strip = 24);
  EscPos& raw(std::string_view bytes);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  ChineseProfile profile_;
  std::string out_;
};

// The length of the command that starts at `i` of `escpos` (1 for a text
// byte, or a command not sent here); past the end when `escpos` stops inside it.
size_t commandLength(std::string_view escpos, size_t i);
// How many bytes a printer that got `escpos` up to `at` still waits for to
// finish the command it is in (the rest of a picture strip, a barcode's
// data, a parameter); 0 at a command's boundary or in text.
size_t commandRest(std::string_view escpos, size_t at);

// Status answers of DLE EOT 1, 2, 3 and 4 in words: "联机" or "脱机", then
// "上盖打开", "缺纸" or "纸将用尽", and the errors, joined by "；".
struct PrinterStatus {
  bool online = true, coverOpen = false, nearEnd = false, paperOut = false;
  bool error = false;  // DLE EOT 2: some error stopped the printer
  bool cutterError = false, unrecoverable = false, autoRecoverable = false;  // DLE EOT 3
  std::string text() const;
};
// Whether a byte read back can be the answer to a DLE EOT query: bits 1 and 4
// set, 0 and 7 clear. Automatic status blocks (ASB) and XON/XOFF never are.
inline bool isStatusAnswer(uint8_t b) { return (b & 0x93) == 0x12; }
// Raises for an answer that is no status byte.
PrinterStatus decodeStatus(uint8_t printer, uint8_t offline, uint8_t error, uint8_t paper);

}  // namespace tulka::pos
