#include "tkVersionInfo.h"

#include <cstdlib>

#include "lib/tkClasses.h"
#include "lib/tkUtils.h"
#include "platform/module/Module.h"

const char* const TtkVersionInfo::Keys[10] = {"CompanyName",      "FileDescription", "FileVersion",
                                              "InternalName",     "LegalCopyright",  "LegalTrademarks",
                                              "OriginalFilename", "ProductName",     "ProductVersion",
                                              "Comments"};

TtkVersionInfo::TtkVersionInfo(const std::string& fileName) {
  auto block = tulka::module::readVersionBlock(fileName.empty() ? ModuleFileName() : NativePath(fileName));
  if (!block) return;
  hasBlock_ = true;
  auto translation = block->find("\\VarFileInfo\\Translation");
  if (translation == block->end()) return;
  // "<language> <code page>" in hexadecimal.
  char* end = nullptr;
  unsigned long language = std::strtoul(translation->second.c_str(), &end, 16);
  unsigned long codePage = std::strtoul(end, nullptr, 16);
  translation_ = fmt::sprintf("%.4x%.4x", language & 0xFFFF, codePage & 0xFFFF);
  for (int i = 0; i < 10; ++i) {
    auto v = block->find(fmt::sprintf("\\StringFileInfo\\%s\\%s", translation_, Keys[i]));
    if (v != block->end()) values_[i] = v->second;
  }
  const std::string& version = values_[2];
  int parts = version.empty() ? 0 : 1;
  for (char c : version)
    if (c == '.' || c == ' ') ++parts;
  if (parts != 4) RaiseFmt("“%s”不是正确的版本号", version);
}

const std::string& TtkVersionInfo::Value(int index) const {
  static const std::string none;
  return index >= 0 && index < 10 ? values_[index] : none;
}

std::string GetFileVersion(const std::string& fileName) { return TtkVersionInfo(fileName).Value(2); }
