#include "tkIni.h"

#include <charconv>

#include "platform/registry/Registry.h"

namespace registry = tulka::registry;

const char* const TtkIni::RootKey = "Software\\Wendo\\Tulka";

namespace {

std::string SectionKey(const std::string& section) {
  std::string key = TtkIni::RootKey;
  if (!section.empty()) key += "\\" + section;
  return key;
}

}  // namespace

TtkIni::TtkIni() {
  // A key that cannot be made now is made by the first write, which reports it.
  (void)registry::update(registry::Hive::CurrentUser, [](registry::HiveData& hive) { hive.createKey(RootKey); });
}

TtkIni& TtkIni::Instance() {
  static TtkIni ini;
  return ini;
}

bool TtkIni::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

int32_t TtkIni::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) {
  auto value = registry::readValue(registry::Hive::CurrentUser, SectionKey(Section), Ident);
  if (!value) return Default;
  if (const auto* dword = std::get_if<uint32_t>(&*value)) return static_cast<int32_t>(*dword);
  const std::string& text = std::get<std::string>(*value);
  const char* first = text.data();
  const char* last = first + text.size();
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;  // from_chars takes "-" only
  int32_t result = 0;
  auto [end, ec] = std::from_chars(first, last, result, 10);
  if (ec != std::errc() || end != last) return Default;
  return result;
}

std::string TtkIni::ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) {
  auto value = registry::readString(registry::Hive::CurrentUser, SectionKey(Section), Ident);
  return value ? *value : Default;
}
