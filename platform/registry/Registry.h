// The registry stand-in: hives of keys holding REG_SZ and REG_DWORD values.
// Each hive is one file under $XDG_CONFIG_HOME/tulka/ (TULKA_REGISTRY_DIR or
// setRegistryDir moves the folder). Readers take a shared flock, writers an
// exclusive one and replace the file by rename, so two processes never corrupt
// a hive and a crash never leaves half a file; neither waits more than 10 s
// for the lock (EBUSY). Key paths use "\" and, like
// value names, match without regard to ASCII letter case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Status.h"

namespace tulka::registry {

enum class Hive { CurrentUser, ClassesRoot };

const char* hiveName(Hive hive);  // "HKEY_CURRENT_USER", ...

using Value = std::variant<std::string, uint32_t>;  // REG_SZ, REG_DWORD

// The folder of the hive files; created on first write.
std::string registryDir();
// What chose registryDir(): "TULKA_REGISTRY_DIR", "$XDG_CONFIG_HOME/tulka", ...
std::string registryDirSource();
// Moves the hive files (tests, embedded use); empty restores the default.
void setRegistryDir(const std::string& dir);

// One hive held in memory, for reading several values or changing many at once.
class HiveData {
 public:
  struct Key {
    std::string path;  // as first written
    std::map<std::string, std::pair<std::string, Value>> values;  // lower-case name -> (name, value)
  };

  bool keyExists(std::string_view key) const;
  // "" is the key's default value.
  std::optional<Value> value(std::string_view key, std::string_view name) const;
  std::vector<std::string> valueNames(std::string_view key) const;
  std::vector<std::string> subKeys(std::string_view key) const;

  void createKey(std::string_view key);  // with its missing parents
  void setValue(std::string_view key, std::string_view name, Value value);
  bool deleteValue(std::string_view key, std::string_view name);
  bool deleteKey(std::string_view key);  // with every subkey

  std::string serialize(Hive hive) const;
  static Result<HiveData> parse(std::string_view text);

 private:
  static std::string normalize(std::string_view key);
  std::map<std::string, Key> keys_;  // normalized path -> key
};

// The hive's file.
std::string hivePath(Hive hive);

// A hive file that cannot be read fails with this code; the message names the
// file and the line: ".../HKEY_CLASSES_ROOT.reg: the hive is damaged at line 3".
inline constexpr int kHiveDamaged = EBADMSG;

// Reads the hive as it is on disk now (a missing file is an empty hive).
Result<HiveData> load(Hive hive);
// Whether the hive can be read and written again; else why not, naming the
// file or folder (a hive or folder of mode 000, a read-only folder).
Status checkWritable(Hive hive);
// Moves a damaged hive file aside as FILE.damaged-YYYYMMDD-HHMMSS (kept, for
// whoever wants to look at it), so that the hive starts empty; the new name.
// Only for a hive whose every entry can be written again; does nothing and
// fails when the file is not damaged (any more).
Result<std::string> setAsideDamaged(Hive hive);
// Runs `change` on the current content under the exclusive lock and writes the
// result back atomically. Nothing is written when `change` leaves it unchanged.
Status update(Hive hive, const std::function<void(HiveData&)>& change);

// Convenience reads and writes of single values.
std::optional<Value> readValue(Hive hive, std::string_view key, std::string_view name);
std::optional<std::string> readString(Hive hive, std::string_view key, std::string_view name);
Status writeValue(Hive hive, std::string_view key, std::string_view name, Value value);

}  // namespace tulka::registry
