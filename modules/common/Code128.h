// Code 128 as printers draw it: the data split into runs of code set B
// (printable ASCII) and code set C (digit pairs) so that the symbol is as
// short as it can be, and the symbol's width in modules, so that a caller
// can choose a module width that fits its print area before sending it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tulka::pos {

struct Code128Run {
  char set;  // 'B' or 'C'
  std::string text;  // the characters of the run; an even count of digits in C
};

struct Code128 {
  std::vector<Code128Run> runs;
  // Bars and spaces of the whole symbol without its quiet zones: start,
  // data, code set changes and check character at 11 modules, stop at 13.
  int modules() const;
};

// Raises for data a code 128 symbol cannot take: empty, longer than 253
// characters, or a character outside printable ASCII (named).
Code128 planCode128(std::string_view data);

// The widest module width from `widest` down to 1 dot at which a symbol of
// `modules` fits into `dots`: printers leave out a barcode wider than their
// print area. Raises, naming the code `data`, when none does.
int fitModuleWidth(int modules, int dots, std::string_view data, int widest = 2);

}  // namespace tulka::pos
