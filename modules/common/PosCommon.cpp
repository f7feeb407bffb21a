#include "modules/common/PosCommon.h"

#include "platform/com/Exception.h"
#include "platform/module/DataFolder.h"
#include "platform/text/CodePage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>


namespace tulka::pos {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// A converter per direction and thread, opened once: opening costs more
// than converting a receipt's line.
struct Converter {
  Converter(const char* to, const char* from) {
    struct Open : std::map<std::string, iconv_t> {
      ~Open() {
        for (auto& [key, c] : *this) iconv_close(c);
      }
    };
    thread_local Open open;
    const std::string key = std::string(to) + "<" + from;
    auto it = open.find(key);
    if (it == open.end()) {
      iconv_t c = iconv_open(to, from);
      if (c == reinterpret_cast<iconv_t>(-1)) fail("不支持的字符集：%s", to);
      it = open.emplace(key, c).first;
    }
    cd = it->second;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  }
  iconv_t cd;
};

// The code point of the UTF-8 sequence at `p` (for messages).
std::string charAt(const char* p, size_t left) {
  size_t n = 1;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c >= 0xF0) n = 4;
  else if (c >= 0xE0) n = 3;
  else if (c >= 0xC0) n = 2;
  return std::string(p, std::min(n, left));
}

}  // namespace

std::string moduleFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(&moduleFolder), &info) || !info.dli_fname) return "./";
  char buf[PATH_MAX];
  std::string file = realpath(info.dli_fname, buf) ? buf : info.dli_fname;
  return file.substr(0, file.rfind('/') + 1);
}

std::string settingsFolder() { return tulka::module::settingsFolderFor(moduleFolder()); }

std::string dataFolder() { return tulka::module::dataFolderFor(moduleFolder()); }

Ini::Ini(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  std::string line, section;
  for (bool first = true; std::getline(in, line); first = false) {
    // A UTF-8 byte-order mark, as some editors write it, is no part of the first line.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // What follows the "]" of a section header (a comment) is no part of it.
    if (const size_t close = t.find(']'); t.front() == '[' && close != std::string::npos) {
      section = trim(std::string_view(t).substr(1, close - 1));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    store(section, trim(std::string_view(t).substr(0, eq)), trim(std::string_view(t).substr(eq + 1)));
  }
}

std::string Ini::get(const std::string& section, const std::string& key, const std::string& fallback) const {
  auto s = values_.find(lower(section));
  if (s == values_.end()) return fallback;
  auto k = s->second.keys.find(lower(key));
  return k == s->second.keys.end() ? fallback : k->second.value;
}

int Ini::getInt(const std::string& section, const std::string& key, int fallback) const {
  std::string v = get(section, key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long n = strtol(v.c_str(), &end, 10);
  if (errno || *end || n < INT_MIN || n > INT_MAX) return fallback;
  return static_cast<int>(n);
}

bool Ini::getBool(const std::string& section, const std::string& key, bool fallback) const {
  std::string v = lower(get(section, key));
  if (v == "1" || v == "true" || v == "yes") return true;
  if (v == "0" || v == "false" || v == "no") return false;
  return fallback;
}

void Ini::set(const std::string& section, const std::string& key, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) fail("设置%s的值不能含有换行", key);
  store(section, key, value);
}

void Ini::store(const std::string& section, const std::string& key, const std::string& value) {
  Section& s = values_[lower(section)];
  if (s.name.empty()) s.name = section;
  Entry& e = s.keys[lower(key)];
  if (e.name.empty()) e.name = key;
  e.value = value;
}

int writeAndClose(int fd, std::string_view bytes) {
  int err = 0;
  for (size_t done = 0; done < bytes.size() && !err;) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) done += static_cast<size_t>(wrote);
    else if (wrote == 0) err = EIO;
    else if (errno != EINTR) err = errno;
  }
  if (::close(fd) != 0 && !err) err = errno;
  return err;
}

void Ini::save() const {
  std::ostringstream out;
  for (const auto& [lower, section] : values_) {
    out << '[' << section.name << "]\n";
    for (const auto& [key, e] : section.keys) out << e.name << '=' << e.value << '\n';
    out << '\n';
  }
  // A temporary file of this writer's own: two processes saving at once must
  // each rename a whole file, never one half-written by the other.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
  std::string tmp = folder + "/." + path_.substr(slash + 1) + ".tulka-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) fail("无法写入设置文件<%s>：%s", path_, strerror(errno));
  struct stat st;
  fchmod(fd, stat(path_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644);
  int err = writeAndClose(fd, out.str());
  if (!err && rename(tmp.c_str(), path_.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmp.c_str());
    fail("无法写入设置文件<%s>：%s", path_, strerror(err));
  }
}

void updateIni(const std::string& path, const std::function<void(Ini&)>& change) {
  const size_t slash = path.rfind('/');
  const std::string lockFile = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("无法写入设置文件<%s>：%s", path, strerror(errno));
  // The holder keeps the lock for a read and a save, milliseconds: a wait of
  // seconds means a writer that hangs, and the caller is told.
  int tries = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || ++tries > 5000) {
      const int err = errno;
      ::close(fd);
      fail("无法写入设置文件<%s>：%s", path, err == EWOULDBLOCK ? "其他程序一直占用着它" : strerror(err));
    }
    usleep(1000);
  }
  try {
    Ini ini(path);
    change(ini);
    ini.save();
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void ModulePrinter::checkLimit(int more, const char* format) const {
  const Ini ini = settings();
  const int limit = ini.getInt("Counter", "Limit", 0);
  if (ini.getBool("Counter", "LimitOn", false) && ini.getInt("Counter", "Count", 0) + more > limit)
    fail(format, limit);
}

ModulePrinter::Counted ModulePrinter::reserve(int n, const char* limitFormat) {
  updateIni(settingsFile(), [&](Ini& ini) {
    const int count = ini.getInt("Counter", "Count", 0), limit = ini.getInt("Counter", "Limit", 0);
    if (ini.getBool("Counter", "LimitOn", false) && count + n > limit) fail(limitFormat, limit);
    ini.set("Counter", "Count", std::to_string(count + n));
  });
  return Counted(*this, n);
}

ModulePrinter::Counted::~Counted() {
  if (!printer_) return;
  // The send's own error is what the page is told; a count that cannot be
  // taken back stays one too high, which passes no limit.
  try {
    updateIni(printer_->settingsFile(), [&](Ini& ini) {
      ini.set("Counter", "Count", std::to_string(std::max(0, ini.getInt("Counter", "Count", 0) - n_)));
    });
  } catch (const std::exception&) {
    tulka::com::reportSwallowed("the print counter taken back");
  }
}

void ModulePrinter::put(const char* key, const std::string& value) {
  updateIni(settingsFile(), [&](Ini& ini) { ini.set("Counter", key, value); });
}

std::string encode(std::string_view utf8, const char* charset) {
  Converter conv(charset, "UTF-8");
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(conv.cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      if (errno == EILSEQ || errno == EINVAL) fail("文字“%s”无法用%s编码打印", charAt(in, inLeft), charset);
      fail("文字无法转换为%s", charset);
    }
  }
  out.resize(out.size() - outLeft);
  // CP936 keeps the euro sign in the single byte 0x80, which the printers'
  // GBK fonts take for the first half of a character.
  if (std::string_view(charset) == "GBK")
    for (size_t i = 0; i < out.size(); i += static_cast<unsigned char>(out[i]) < 0x80 ? 1 : 2)
      if (static_cast<unsigned char>(out[i]) == 0x80) fail("文字“€”无法用%s编码打印", charset);
  return out;
}

std::string decode(std::string_view bytes) { return decode(bytes, tulka::text::codePageName().c_str()); }

std::string decode(std::string_view bytes, const char* charset) {
  Converter conv("UTF-8", charset);
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buf[256];
  while (inLeft > 0) {
    char* o = buf;
    size_t outLeft = sizeof buf;
    size_t r = iconv(conv.cd, &in, &inLeft, &o, &outLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
    }
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

int textColumns(std::string_view utf8) {
  int columns = 0;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    columns += c < 0x80 ? 1 : 2;
    i += n;
  }
  return columns;
}

}  // namespace tulka::pos
