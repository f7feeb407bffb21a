// The per-user settings of the report host, kept in the registry under
// HKEY_CURRENT_USER "Software\Wendo\Tulka": a section is a subkey, an ident a
// value name. Every read goes to the registry, so a changed value counts at once.
#pragma once

#include <cstdint>
#include <string>

class TtkIni {
 public:
  // Opens the key, creating it when it is missing; a key that can be neither
  // opened nor created leaves every read at its default.
  TtkIni();

  // The shared instance, created on first use.
  static TtkIni& Instance();

  // An integer that is not 0; a missing value gives `Default`.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  // A REG_DWORD as it is, or a REG_SZ holding a decimal number; a missing value,
  // a missing subkey and a text that is no 32-bit decimal number give `Default`.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default);
  // A REG_SZ as it is, a REG_DWORD as its decimal text; missing gives `Default`.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default);

  static const char* const RootKey;  // "Software\Wendo\Tulka"
};
