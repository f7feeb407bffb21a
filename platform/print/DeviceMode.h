// A printer's settings for a document, as callers of the spooler read and
// change them: the fields of the Windows device mode that the printing code
// writes, with the same values and the same field mask, so that code written
// against the spooler's device modes carries over unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace tulka::print {

// Bits of DeviceMode::fields: which members a caller set.
inline constexpr uint32_t DM_ORIENTATION = 0x00000001;
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_COPIES = 0x00000100;
inline constexpr uint32_t DM_DEFAULTSOURCE = 0x00000200;
inline constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
inline constexpr uint32_t DM_COLOR = 0x00000800;
inline constexpr uint32_t DM_DUPLEX = 0x00001000;
inline constexpr uint32_t DM_YRESOLUTION = 0x00002000;
inline constexpr uint32_t DM_FORMNAME = 0x00010000;

inline constexpr int DMORIENT_PORTRAIT = 1;
inline constexpr int DMORIENT_LANDSCAPE = 2;

inline constexpr int DMDUP_SIMPLEX = 1;
inline constexpr int DMDUP_VERTICAL = 2;    // long edge
inline constexpr int DMDUP_HORIZONTAL = 3;  // short edge

inline constexpr int DMCOLOR_MONOCHROME = 1;
inline constexpr int DMCOLOR_COLOR = 2;

// Paper codes with a meaning of their own; the others are in PaperTable.h.
inline constexpr int DMPAPER_A4 = 9;
inline constexpr int DMPAPER_USER = 256;

// Paper source codes (bins).
inline constexpr int DMBIN_UPPER = 1;
inline constexpr int DMBIN_LOWER = 2;
inline constexpr int DMBIN_MIDDLE = 3;
inline constexpr int DMBIN_MANUAL = 4;
inline constexpr int DMBIN_ENVELOPE = 5;
inline constexpr int DMBIN_AUTO = 7;
inline constexpr int DMBIN_TRACTOR = 8;
inline constexpr int DMBIN_LARGECAPACITY = 11;
inline constexpr int DMBIN_USER = 256;  // first code of a printer's own bins

// The longest form name a device mode holds (31 bytes and a terminator).
inline constexpr size_t kFormNameMax = 31;

struct DeviceMode {
  std::string deviceName;
  uint32_t fields = 0;
  int orientation = DMORIENT_PORTRAIT;
  int paperSize = DMPAPER_A4;  // paper code
  int paperLength = 0;         // tenths of a millimetre, with DM_PAPERLENGTH
  int paperWidth = 0;          // tenths of a millimetre, with DM_PAPERWIDTH
  int copies = 1;
  int defaultSource = DMBIN_AUTO;  // bin code
  int printQuality = 0;            // horizontal resolution in dots per inch
  int yResolution = 0;             // vertical resolution in dots per inch
  int color = DMCOLOR_COLOR;
  int duplex = DMDUP_SIMPLEX;
  std::string formName;  // at most kFormNameMax bytes, with DM_FORMNAME

  bool landscape() const { return orientation == DMORIENT_LANDSCAPE; }
  // Stores `name` cut to what the record holds, never inside a character.
  void setFormName(const std::string& name) {
    size_t n = std::min(name.size(), kFormNameMax);
    while (n < name.size() && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    formName = name.substr(0, n);
  }
  bool operator==(const DeviceMode&) const = default;
};

}  // namespace tulka::print
