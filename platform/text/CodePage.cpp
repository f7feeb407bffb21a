#include "CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tulka::text {
namespace {

// iconv descriptors are not safe to share between threads: one pair a thread.
struct Converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  void reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

Converter& toCp() {
  thread_local Converter c(codePageName().c_str(), "UTF-8");
  return c;
}
Converter& fromCp() {
  thread_local Converter c("UTF-8", codePageName().c_str());
  return c;
}

// Length of the UTF-8 sequence starting with `lead`, 0 when it cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one code point; returns its length, 0 for a malformed sequence.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t n = sequenceLength(lead);
  if (n == 0 || i + n > s.size()) return 0;
  if (n == 1) {
    cp = lead;
    return 1;
  }
  cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void encodeTo(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Converts with `c`, replacing what cannot be converted; `step` tells how many
// input bytes to skip at a fault, `replacement` what to write instead.
template <class Step>
std::string convert(Converter& c, std::string_view in, std::string_view replacement, Step step, bool* lossless) {
  std::string out;
  if (!c.ok()) return std::string(in);
  c.reset();
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  size_t used = 0;
  while (left > 0) {
    char* dst = out.data() + used;
    size_t room = out.size() - used;
    size_t r = iconv(c.cd, &src, &left, &dst, &room);
    used = out.size() - room;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: an input sequence that has no place in the target.
    if (lossless) *lossless = false;
    size_t skip = step(std::string_view(src, left));
    src += skip;
    left -= skip;
    out.resize(std::max(out.size(), used + replacement.size() + 8));
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
    c.reset();
  }
  out.resize(used);
  return out;
}

size_t utf8Skip(std::string_view rest) {
  char32_t cp;
  size_t n = decode(rest, 0, cp);
  return n == 0 ? 1 : n;
}

}  // namespace

const std::string& codePageName() {
  static const std::string name = [] {
    const char* env = std::getenv("TULKA_CODEPAGE");
    return std::string(env && *env ? env : "GBK");
  }();
  return name;
}

std::string toCodePage(std::string_view utf8) { return convert(toCp(), utf8, "?", utf8Skip, nullptr); }

std::string fromCodePage(std::string_view bytes) {
  // A bad lead byte is skipped alone, so a stray byte cannot swallow the next character.
  return convert(fromCp(), bytes, "\xEF\xBF\xBD", [](std::string_view) { return size_t{1}; }, nullptr);
}

std::string fromGb18030(std::string_view bytes) {
  thread_local Converter c("UTF-8", "GB18030");
  return convert(c, bytes, "\xEF\xBF\xBD", [](std::string_view) { return size_t{1}; }, nullptr);
}

bool fitsCodePage(std::string_view utf8) {
  bool lossless = true;
  convert(toCp(), utf8, "?", utf8Skip, &lossless);
  return lossless;
}

size_t utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    size_t len = decode(utf8, i, cp);
    if (len == 0) {
      ++n;
      ++i;
      continue;
    }
    n += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return n;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    size_t len = decode(utf8, i, cp);
    if (len == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    encodeTo(out, cp);
  }
  return out;
}

std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    size_t len = decode(utf8, i, cp);
    out.push_back(len ? cp : 0xFFFD);
    i += len ? len : 1;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t codePoint) { encodeTo(out, codePoint); }

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t codePageCharLength(std::string_view bytes, size_t i) {
  auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= bytes.size()) return 1;
  auto trail = static_cast<unsigned char>(bytes[i + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

bool equalsIgnoreCaseCodePage(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size();) {
    size_t n = codePageCharLength(a, i);
    if (n == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (codePageCharLength(b, i) != 1 || !equalsIgnoreCase(a.substr(i, 1), b.substr(i, 1))) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return text.substr(b, e - b);
}

}  // namespace tulka::text
