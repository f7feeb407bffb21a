// Reads the version block of a library file: ten string values under the
// block's first translation.
#pragma once

#include <string>

class TtkVersionInfo {
 public:
  // An empty name reads this library's own file. Raises "“%s”不是正确的版本号"
  // when the block's FileVersion does not have exactly four parts.
  explicit TtkVersionInfo(const std::string& fileName = {});

  // 0 CompanyName, 1 FileDescription, 2 FileVersion, 3 InternalName,
  // 4 LegalCopyright, 5 LegalTrademarks, 6 OriginalFilename, 7 ProductName,
  // 8 ProductVersion, 9 Comments.
  const std::string& Value(int index) const;
  const std::string& TranslationKey() const { return translation_; }
  bool HasVersionBlock() const { return hasBlock_; }

  static const char* const Keys[10];

 private:
  bool hasBlock_ = false;
  std::string translation_;
  std::string values_[10];
};

std::string GetFileVersion(const std::string& fileName);
