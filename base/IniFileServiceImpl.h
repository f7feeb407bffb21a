// The IniFileService automation object: one ini file at a time, every read
// and write going straight to the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Dispatch.h"

class TIniFileService : public tulka::com::AutoObject<TIniFileService> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TIniFileService>& dispatchTable();

  // FileId is declared by the interface but never set: callers get back what they passed.
  void Open(const std::string& AFileName, bool& FileId);
  void Close();
  void WriteString(const std::string& section, const std::string& key, const std::string& Value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t Value);
  void WriteBool(const std::string& section, const std::string& key, bool Value);
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue);
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue);
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue);
  double ReadFloat(const std::string& section, const std::string& key, double defaultValue);
  void WriteFloat(const std::string& section, const std::string& key, double Value);

  const std::string& FileName() const { return fileName_; }
  // The file an Open of `name` uses: the name itself when such a file exists or
  // when it is absolute, else the name inside DataPath.
  static std::string ResolvePath(const std::string& name);

 private:
  const std::string& OpenFile() const;
  std::string fileName_;  // empty while closed
};

// An ini integer: decimal, or hexadecimal after "0x", "0X" or "$"; none when
// the text is no 32-bit integer.
std::optional<int32_t> IniTextToInt(std::string_view text);
