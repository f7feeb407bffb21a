// The IniFileService automation object: one ini file at a time, every read
// and write going straight to the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/trFileAccess.h"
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

  // The open file's path; empty while closed.
  const std::string& FileName() const { return file_ ? file_->path : kNone; }

 private:
  static const std::string kNone;
  const TAllowedName& OpenFile() const;
  std::optional<std::string> Read(const std::string& section, const std::string& key) const;
  // An ini file is a name the page gives: it reaches only what the printing
  // service's files reach, and the module settings folder's ini files.
  std::optional<TAllowedName> file_;
};

// An ini integer: decimal, or hexadecimal after "0x", "0X" or "$"; none when
// the text is no 32-bit integer.
std::optional<int32_t> IniTextToInt(std::string_view text);
