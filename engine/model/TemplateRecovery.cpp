#include "engine/model/TemplateRecovery.h"

#include <algorithm>

namespace tulka::engine {

namespace {

// The values from `v` down to the one that starts at line:column.
bool pathTo(JsonValue& v, int line, int column, std::vector<JsonValue*>& path) {
  path.push_back(&v);
  if (v.line == line && v.column == column) return true;
  for (JsonValue& item : v.items)
    if (pathTo(item, line, column, path)) return true;
  for (auto& [name, m] : v.members)
    if (pathTo(m, line, column, path)) return true;
  path.pop_back();
  return false;
}

const std::string* nameOf(const JsonValue& parent, const JsonValue* child) {
  for (const auto& [name, m] : parent.members)
    if (&m == child) return &name;
  return nullptr;
}

void erase(JsonValue& parent, const JsonValue* child) {
  std::erase_if(parent.members, [&](const auto& m) { return &m.second == child; });
  std::erase_if(parent.items, [&](const JsonValue& v) { return &v == child; });
}

// Takes out of `root` the part that holds the fault; false when that part is
// the file itself.
bool leaveOut(JsonValue& root, const JsonError& fault) {
  std::vector<JsonValue*> path;
  if (!pathTo(root, fault.line(), fault.column(), path) || path.size() < 2) return false;
  const std::string* member = nameOf(root, path[1]);
  if (!member || *member == "format" || *member == "version") return false;
  if (*member == "pages" && path.size() < 3) return false;
  if (*member != "pages") {
    erase(root, path[1]);
    return true;
  }
  // path[2] is a page, path[3] one of its members, path[4] an element.
  if (path.size() > 4 && nameOf(*path[2], path[3]) && *nameOf(*path[2], path[3]) == "elements") {
    erase(*path[3], path[4]);
    return true;
  }
  erase(path.size() > 3 ? *path[2] : *path[1], path.size() > 3 ? path[3] : path[2]);
  return true;
}

}  // namespace

PartialTemplate readTemplatePartly(const std::string& text) {
  JsonValue root = parseJson(text);
  PartialTemplate out;
  for (;;) {
    try {
      out.content = readTemplate(root);
      return out;
    } catch (const JsonError& e) {
      if (!leaveOut(root, e)) throw;
      out.faults.push_back(e);
    }
  }
}

}  // namespace tulka::engine
