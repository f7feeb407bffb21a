// The Windows paper codes with the size and name each stands for. Drivers
// report papers by these codes; a printer that names a paper only by its code
// gets its size and name from here. Sizes are in tenths of a millimetre,
// portrait. Codes 48 and 49 do not exist; 256 is the user-defined size.
#pragma once

#include <span>

namespace tulka::print {

struct PaperCodeInfo {
  int code;
  int width;
  int height;
  const char* name;  // a trailing inch sign is part of the name
};

// All 67 entries in code order, ending with 256 ("自定义", 0 x 0).
std::span<const PaperCodeInfo> paperCodeTable();
// The entry of `code`, or null.
const PaperCodeInfo* findPaperCode(int code);

}  // namespace tulka::print
