#include "trResource.h"

#include "platform/text/CodePage.h"

TtrResourceManager& TtrResourceManager::Instance() {
  static TtrResourceManager manager;
  return manager;
}

std::string TtrResourceManager::Text(int id) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return {};
  std::u16string wide = tulka::text::toUtf16(it->second);
  if (wide.size() <= 1023) return it->second;
  return tulka::text::fromUtf16(wide.substr(0, 1023));
}

void TtrResourceManager::Add(int id, std::string text) { strings_[id] = std::move(text); }

std::string ResString(int id) { return TtrResourceManager::Instance().Text(id); }
