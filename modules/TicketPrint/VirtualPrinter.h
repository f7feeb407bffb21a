// The virtual receipt printer ("virtual:"): a printer for a shop's developer
// without one. It reads the ESC/POS bytes it is sent as a receipt printer
// reads them, command by command, and draws what such a printer would print
// onto a PDF as wide as its paper, a page as long as each receipt (a cut ends
// a page). Since it decodes the bytes and not the receipt that made them, it
// also prints what a real printer would print wrong: text outside its code
// page, lines past the paper's width (wrapped), a barcode wider than the
// print area (left out, as printers do, with a note in red beside it).
#pragma once

#include <string>
#include <string_view>

#include "modules/common/EscPos.h"

namespace tulka::pos {

struct VirtualPaper {
  double widthMm = 80;  // 58 or 80
  int dots = 576;       // the print area, 8 dots a millimetre: 384 or 576
  // The printer's Chinese firmware: gb18030 prints GB18030 from the start,
  // gbk only between FS & and FS ., ascii never (bytes from 0x80 are code
  // page 437 characters there).
  pos::ChineseProfile profile = pos::ChineseProfile::Gb18030;
};

// The data of GS k 73 as a printer reads it: a code set ({A, {B, {C}
// first, then characters of that set, "{" escapes for set changes, shifts
// and FNC, a digit pair a byte in set C.
struct DecodedCode128 {
  std::string text;
  int modules = 0;  // the symbol the printer builds: 11 a symbol with start and check, 13 the stop
  bool valid = false;
};
DecodedCode128 readCode128(std::string_view data);

// The PDF of `bytes` as printed on `paper`; empty when they print nothing
// (a drawer kick alone).
std::string renderReceiptPdf(std::string_view bytes, const VirtualPaper& paper);

}  // namespace tulka::pos
