// What the three device modules share: where a module lives and keeps its
// settings, its errors, its settings files and code-page texts.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "platform/com/Exception.h"

namespace pos {

// A failure a page sees as the call's error text.
using Error = tulka::com::Exception;
template <class... Args>
[[noreturn]] void Fail(const char* format, const Args&... args) {
  throw Error(fmt::sprintf(format, args...));
}

// The folder of the module's own file, ending in "/".
std::string ModuleFolder();
// Where the module keeps its settings files: TULKA_POS_SETTINGS_DIR when set
// (tests, several tills on one machine), else the module's own folder.
std::string SettingsFolder();
// The data folder TulkaBase saves its dataset files into: "Data" beside the
// module (the log's "data" when that came first: one folder).
std::string DataFolder();

// An ini file of the module: UTF-8 text, "[section]" and "key=value" lines,
// names without regard to ASCII case. Saved whole through a temporary file.
class Ini {
 public:
  explicit Ini(std::string path);
  const std::string& path() const { return path_; }
  std::string get(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
  int getInt(const std::string& section, const std::string& key, int fallback) const;
  bool getBool(const std::string& section, const std::string& key, bool fallback) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  void save() const;

 private:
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

// UTF-8 to the bytes of `charset` (an iconv name: "GB18030", "GBK", ...).
// A character the charset cannot hold fails naming it: a receipt never prints
// "?" for a price or a name.
std::string Encode(std::string_view utf8, const char* charset);
// Code-page bytes (GB18030 holds all of GBK) to UTF-8; bytes that are no
// text become U+FFFD.
std::string Decode(std::string_view bytes, const char* charset = "GB18030");
// Columns a text takes on a receipt: 2 for a wide (East Asian) character, else 1.
int TextColumns(std::string_view utf8);

}  // namespace pos
