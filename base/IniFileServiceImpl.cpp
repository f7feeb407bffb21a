#include "IniFileServiceImpl.h"

#include <charconv>
#include <limits>

#include "lib/tkUtils.h"
#include "platform/profile/ProfileFile.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

using tulka::com::DispatchTable;
using tulka::com::Guid;
namespace text = tulka::text;

const Guid TIniFileService::CLSID = Guid::of("{8E9D9A68-76E0-434E-893C-E58C6C638558}");

const DispatchTable<TIniFileService>& TIniFileService::dispatchTable() {
  static const DispatchTable<TIniFileService> table = [] {
    DispatchTable<TIniFileService> t("IIniFileService", Guid::of("{7E9A2D1A-F78F-4889-9163-329FC9E63304}"));
    t.method(0xC9, "Open", &TIniFileService::Open, {"AFileName", "FileId"})
        .method(0xCA, "Close", &TIniFileService::Close)
        .method(0xCB, "WriteString", &TIniFileService::WriteString, {"section", "key", "Value"})
        .method(0xCC, "WriteInteger", &TIniFileService::WriteInteger, {"section", "key", "Value"})
        .method(0xCD, "WriteBool", &TIniFileService::WriteBool, {"section", "key", "Value"})
        .method(0xCE, "ReadBool", &TIniFileService::ReadBool, {"section", "key", "defaultValue"})
        .method(0xCF, "ReadInteger", &TIniFileService::ReadInteger, {"section", "key", "defaultValue"})
        .method(0xD0, "ReadString", &TIniFileService::ReadString, {"section", "key", "defaultValue"})
        .method(0xD1, "ReadFloat", &TIniFileService::ReadFloat, {"section", "key", "defaultValue"})
        .method(0xD2, "WriteFloat", &TIniFileService::WriteFloat, {"section", "key", "Value"});
    return t;
  }();
  return table;
}

std::optional<int32_t> IniTextToInt(std::string_view t) {
  t = text::trim(t);
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal spells the 32 bits themselves: 0xFFFFFFFF is -1.
    if (v > 0xFFFFFFFFull) return std::nullopt;
    int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
  }
  if (negative ? v > 2147483648ull : v > 2147483647ull) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

const std::string TIniFileService::kNone;

void TIniFileService::Open(const std::string& AFileName, bool&) {
  if (file_) throw Exception("Ini文件已被打开");
  file_ = ResolveFileName(AFileName, TPathRule::IniFile);
}

void TIniFileService::Close() { file_.reset(); }

const TAllowedName& TIniFileService::OpenFile() const {
  if (!file_) throw Exception("ini文件没有打开！");
  return *file_;
}

std::optional<std::string> TIniFileService::Read(const std::string& section, const std::string& key) const {
  const TAllowedName& file = OpenFile();
  return tulka::profile::readString(file.folder->get(), file.rest, text::toCodePage(section), text::toCodePage(key));
}

void TIniFileService::WriteString(const std::string& section, const std::string& key, const std::string& Value) {
  const TAllowedName& file = OpenFile();
  tulka::Status s = tulka::profile::writeString(file.folder->get(), file.rest, text::toCodePage(section),
                                                text::toCodePage(key), text::toCodePage(Value));
  if (s.ok()) return;
  // A refused name or value, a lock never granted, or a name that leads out
  // of its folder says why.
  if (s.code() == EINVAL || s.code() == EBUSY) RaiseFmt("Unable to write to %s: %s", file.path, s.message());
  if (s.code() == EXDEV || s.code() == ELOOP)
    RaiseFmt("Unable to write to %s: 拒绝访问：它经由“..”或链接通向允许的目录以外", file.path);
  RaiseFmt("Unable to write to %s", file.path);
}

std::string TIniFileService::ReadString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) {
  auto v = Read(section, key);
  if (!v) return defaultValue;
  if (v->size() > 2047) {
    // At most 2047 bytes, not ending inside a double-byte character.
    size_t cut = 0;
    for (;;) {
      size_t step = text::codePageCharLength(*v, cut);
      if (cut + step > 2047) break;
      cut += step;
    }
    v->resize(cut);
  }
  return text::fromCodePage(*v);
}

void TIniFileService::WriteInteger(const std::string& section, const std::string& key, int32_t Value) {
  WriteString(section, key, std::to_string(Value));
}

int32_t TIniFileService::ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) {
  auto v = Read(section, key);
  if (!v) return defaultValue;
  return IniTextToInt(*v).value_or(defaultValue);
}

void TIniFileService::WriteBool(const std::string& section, const std::string& key, bool Value) {
  WriteString(section, key, Value ? "1" : "0");
}

bool TIniFileService::ReadBool(const std::string& section, const std::string& key, bool defaultValue) {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TIniFileService::ReadFloat(const std::string& section, const std::string& key, double defaultValue) {
  auto v = Read(section, key);
  if (!v || v->empty()) return defaultValue;
  return text::parseFloat(*v).value_or(defaultValue);
}

void TIniFileService::WriteFloat(const std::string& section, const std::string& key, double Value) {
  WriteString(section, key, text::formatGeneral(Value));
}
