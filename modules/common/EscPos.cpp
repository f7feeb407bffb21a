#include "modules/common/EscPos.h"

#include <algorithm>

#include "modules/common/PosCommon.h"

namespace tulka::pos {
namespace {

constexpr char ESC = 0x1B, GS = 0x1D, FS = 0x1C, LF = 0x0A;

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char byte(int v) { return static_cast<char>(static_cast<uint8_t>(v)); }

}  // namespace

size_t commandLength(std::string_view b, size_t i) {
  auto at = [&](size_t k) -> size_t { return i + k < b.size() ? static_cast<unsigned char>(b[i + k]) : 0; };
  const size_t first = at(0), second = at(1);
  if (first == ESC) {
    if (second == '@') return 2;
    if (second == 'a' || second == 'E' || second == 'd' || second == '!' || second == 't') return 3;
    if (second == 'p') return 5;
  } else if (first == GS) {
    if (second == '!' || second == 'h' || second == 'w' || second == 'H') return 3;
    if (second == 'V') return at(2) == 65 || at(2) == 66 ? 4 : 3;
    if (second == 'k' && at(2) >= 65) return 4 + at(3);
    if (second == '(' && at(2) == 'k') return 5 + at(3) + 256 * at(4);
    if (second == 'v' && at(2) == '0') return 8 + (at(4) + 256 * at(5)) * (at(6) + 256 * at(7));
  } else if (first == FS) {
    if (second == '&' || second == '.') return 2;
  } else if (first == 0x10 && second == 0x04) {
    return 3;
  }
  return 1;
}

size_t commandRest(std::string_view escpos, size_t at) {
  for (size_t i = 0; i < at;) {
    const size_t end = i + commandLength(escpos, i);
    if (end > at) return end - at;
    i = end;
  }
  return 0;
}

ChineseProfile parseProfile(const std::string& name) {
  if (name.empty() || name == "gb18030") return ChineseProfile::Gb18030;
  if (name == "gbk") return ChineseProfile::Gbk;
  if (name == "ascii") return ChineseProfile::Ascii;
  fail("中文方式<%s>未知：应为gb18030、gbk或ascii", name);
}

const char* profileName(ChineseProfile p) {
  return p == ChineseProfile::Gbk ? "gbk" : p == ChineseProfile::Ascii ? "ascii" : "gb18030";
}

EscPos& EscPos::init() { return raw("\x1B@"); }

EscPos& EscPos::align(int how) {
  out_ += {ESC, 'a', byte(std::clamp(how, 0, 2))};
  return *this;
}

EscPos& EscPos::bold(bool on) {
  out_ += {ESC, 'E', byte(on ? 1 : 0)};
  return *this;
}

EscPos& EscPos::size(int width, int height) {
  out_ += {GS, '!', byte((std::clamp(width, 1, 8) - 1) << 4 | (std::clamp(height, 1, 8) - 1))};
  return *this;
}

EscPos& EscPos::text(std::string_view text) {
  const std::string utf8 = printable(text);
  if (isAscii(utf8)) {
    out_ += utf8;
  } else if (profile_ == ChineseProfile::Ascii) {
    encode(utf8, "ASCII");  // raises, naming the character
  } else if (profile_ == ChineseProfile::Gbk) {
    std::string gbk = encode(utf8, "GBK");
    out_ += {FS, '&'};
    out_ += gbk;
    out_ += {FS, '.'};
  } else {
    out_ += encode(utf8, "GB18030");
  }
  return *this;
}

EscPos& EscPos::line(std::string_view utf8) {
  text(utf8);
  out_ += LF;
  return *this;
}

EscPos& EscPos::feed(int lines) {
  out_ += {ESC, 'd', byte(std::clamp(lines, 0, 255))};
  return *this;
}

EscPos& EscPos::cut() {
  out_ += {GS, 'V', 66, 0};
  return *this;
}

EscPos& EscPos::drawer(int pin, int onMs, int offMs) {
  out_ += {ESC, 'p', byte(pin ? 1 : 0), byte(std::clamp(onMs / 2, 1, 255)), byte(std::clamp(offMs / 2, 1, 255))};
  return *this;
}

EscPos& EscPos::barcode128(const Code128& code, int moduleWidth) {
  // Each run opens with "{B" or "{C"; in C a byte holds a digit pair's value
  // (0 to 99), in B a "{" is written twice.
  std::string data;
  for (const Code128Run& run : code.runs) {
    data += {'{', run.set};
    if (run.set == 'C')
      for (size_t i = 0; i + 1 < run.text.size(); i += 2) data += byte((run.text[i] - '0') * 10 + run.text[i + 1] - '0');
    else
      for (char c : run.text) data += c == '{' ? std::string("{{") : std::string(1, c);
  }
  if (data.size() > 255) fail("条码内容太长：需要%d字节，打印机最多接受255字节", int(data.size()));
  out_ += {GS, 'h', byte(80), GS, 'w', byte(std::clamp(moduleWidth, 1, 6)), GS, 'H', 2, GS, 'k', 73, byte(data.size())};
  out_ += data;
  return *this;
}

EscPos& EscPos::qr(std::string_view data, int moduleSize) {
  if (data.empty() || data.size() > 7000) fail("二维码内容长度%d不对", int(data.size()));
  const size_t n = data.size() + 3;
  out_ += {GS, '(', 'k', 4, 0, 49, 65, 50, 0};                          // model 2
  out_ += {GS, '(', 'k', 3, 0, 49, 67, byte(std::clamp(moduleSize, 1, 16))};  // module size
  out_ += {GS, '(', 'k', 3, 0, 49, 69, 49};                             // error level M
  out_ += {GS, '(', 'k', byte(n & 0xFF), byte(n >> 8), 49, 80, 48};     // store
  out_ += data;
  out_ += {GS, '(', 'k', 3, 0, 49, 81, 48};  // print
  return *this;
}

EscPos& EscPos::raster(const std::vector<uint8_t>& bits, int widthBytes, int height, int strip) {
  for (int y = 0; y < height; y += strip) {
    const int rows = std::min(strip, height - y);
    out_ += {GS, 'v', '0', 0, byte(widthBytes & 0xFF), byte(widthBytes >> 8), byte(rows & 0xFF), byte(rows >> 8)};
    out_.append(reinterpret_cast<const char*>(bits.data()) + static_cast<size_t>(y) * widthBytes,
                static_cast<size_t>(rows) * widthBytes);
  }
  return *this;
}

EscPos& EscPos::raw(std::string_view bytes) {
  out_ += bytes;
  return *this;
}

std::string PrinterStatus::text() const {
  std::string t = online ? "联机" : "脱机";
  if (coverOpen) t += "；上盖打开";
  if (paperOut)
    t += "；缺纸";
  else if (nearEnd)
    t += "；纸将用尽";
  if (cutterError) t += "；切刀错误";
  if (unrecoverable) t += "；不可恢复的错误";
  if (autoRecoverable) t += "；可自动恢复的错误（如打印头过热）";
  // The error cause says more than the bare error bit, when it says anything.
  if (error && !cutterError && !unrecoverable && !autoRecoverable) t += "；发生错误";
  return t;
}

PrinterStatus decodeStatus(uint8_t printer, uint8_t offline, uint8_t error, uint8_t paper) {
  for (uint8_t b : {printer, offline, error, paper})
    if (!isStatusAnswer(b)) fail("打印机的状态应答无效（0x%02X）", b);
  PrinterStatus s;
  s.online = !(printer & 0x08);
  s.coverOpen = offline & 0x04;
  s.error = offline & 0x40;
  s.cutterError = error & 0x08;
  s.unrecoverable = error & 0x20;
  s.autoRecoverable = error & 0x40;
  s.nearEnd = paper & 0x0C;
  s.paperOut = (paper & 0x60) || (offline & 0x20);
  return s;
}

}  // namespace tulka::pos
