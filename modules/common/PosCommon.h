// What the three device modules share: where a module lives and keeps its
// settings, its errors, its settings files and code-page texts.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "platform/com/Exception.h"

namespace tulka::pos {

// A failure a page sees as the call's error text.
using Error = tulka::com::Exception;
template <class... Args>
[[noreturn]] void fail(const char* format, const Args&... args) {
  throw Error(fmt::sprintf(format, args...));
}

// Writes all of `bytes` to the file `fd` and closes it; 0, or the errno of the
// write or close that failed.
int writeAndClose(int fd, std::string_view bytes);

// The folder of the module's own file, ending in "/".
std::string moduleFolder();
// Where the module keeps its settings files: TULKA_POS_SETTINGS_DIR when set
// (tests, several tills on one machine), else the module's own folder, or the
// user's own folder when the module's is not the user's to write (installed).
std::string settingsFolder();
// The data folder TulkaBase saves its dataset files into: "Data" beside the
// module, or in the user's own folder when the module's is not the user's to
// write (the log's "data" when that came first: one folder).
std::string dataFolder();

// An ini file of the module: UTF-8 text, "[section]" and "key=value" lines,
// names without regard to ASCII case. Saved whole through a temporary file.
class Ini {
 public:
  explicit Ini(std::string path);
  const std::string& path() const { return path_; }
  std::string get(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
  int getInt(const std::string& section, const std::string& key, int fallback) const;
  bool getBool(const std::string& section, const std::string& key, bool fallback) const;
  // Refuses a value with a line break: the file would read it back as
  // lines of their own (a section, keys).
  void set(const std::string& section, const std::string& key, const std::string& value);
  void save() const;

 private:
  void store(const std::string& section, const std::string& key, const std::string& value);
  std::string path_;
  struct Entry {
    std::string name, value;  // the name as first spelled
  };
  struct Section {
    std::string name;
    std::map<std::string, Entry> keys;  // by lower-case name
  };
  std::map<std::string, Section> values_;  // by lower-case name
};

// Reads the ini file at `path`, lets `change` change it and saves it, under
// the file's lock (".NAME.lock" beside it): writers in other processes (another
// till's page, another program) take turns, and none saves over a change
// another made in between. Raises "无法写入设置文件…" when it cannot be saved.
void updateIni(const std::string& path, const std::function<void(Ini&)>& change);

// What a printing module keeps for its entries: its settings file, the last
// error for the page (entries never throw), and the print counter and limit
// in the file's [Counter] section (Count, Limit, LimitOn).
class ModulePrinter {
 public:
  explicit ModulePrinter(const char* settingsName) : name_(settingsName) {}
  std::string settingsFile() const { return settingsFolder() + name_; }
  Ini settings() const { return Ini(settingsFile()); }
  int printCount() const { return settings().getInt("Counter", "Count", 0); }
  void setLimit(int limit) {
    guard([&] { put("Limit", std::to_string(limit)); });
  }
  void setLimitOn(bool on) {
    guard([&] { put("LimitOn", on ? "1" : "0"); });
  }
  // Raises `format` with the limit when `more` prints would pass an enabled limit.
  void checkLimit(int more, const char* format) const;
  // Prints counted before they are sent: taken back from the count when
  // dropped before keep() (sending failed), so a till that cannot save its count
  // prints nothing rather than a receipt its page is told failed.
  class Counted {
   public:
    Counted(ModulePrinter& printer, int n) : printer_(&printer), n_(n) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted();
    void keep() { printer_ = nullptr; }

   private:
    ModulePrinter* printer_;
    int n_;
  };
  // Adds `n` prints to the count under the settings file's lock, refused with
  // `limitFormat` when they would pass an enabled limit, and with the reason
  // when the count cannot be saved: in both cases before anything is sent.
  [[nodiscard]] Counted reserve(int n, const char* limitFormat);
  // Runs `f` with lastError cleared; what it throws becomes lastError.
  template <class F>
  bool guard(F&& f) {
    lastError.clear();
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      lastError = e.what();
      return false;
    }
  }

  std::string lastError;

 private:
  void put(const char* key, const std::string& value);
  const char* name_;
};

// UTF-8 to the bytes of `charset` (an iconv name: "GB18030", "GBK", ...).
// A character the charset cannot hold fails naming it: a receipt never prints
// "?" for a price or a name. "GBK" is the printers' GBK: ASCII and
// characters of two bytes.
std::string encode(std::string_view utf8, const char* charset);
// Bytes of `charset` to UTF-8; bytes that are no text become U+FFFD.
std::string decode(std::string_view bytes, const char* charset);
// The same from the system's code page, the one TulkaBase writes its dataset
// files and the page's texts in (GBK, or TULKA_CODEPAGE).
std::string decode(std::string_view bytes);
// Columns a text takes on a printer, counted by its bytes in the printers'
// code pages: one for a character of one byte, two for one of two or four
// bytes, which their Chinese fonts print two columns wide whatever Unicode
// says of it (· × ° é, Cyrillic). In GB18030 and GBK (without CP936's single
// byte euro sign, which printers lack) only ASCII takes one byte.
int textColumns(std::string_view utf8);
// A text from the page's data as a device may take it: every control byte
// (below 0x20, and DEL) a blank in its column, so that no name or price can
// send a command of its own (a drawer kick, a cut, a TSPL line). UTF-8 and
// GB bytes alike: neither holds such a byte inside a character.
std::string printable(std::string_view text);

}  // namespace tulka::pos
