// For the tests of the report data units: JSON values held in memory,
// standing in for the reader's documents.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/thJsonDocument.h"
#include "platform/com/Exception.h"

namespace thtest {

using tulka::com::Exception;

// A JSON object held in memory, standing in for the reader's documents.
class TFixtureObject : public TthJsonObject {
 public:
  TFixtureObject& Add(const std::string& name, TthValue value) {
    Members.emplace_back(name, std::move(value));
    return *this;
  }
  TFixtureObject& AddText(const std::string& name, const std::string& text) {
    return Add(name, TthValue::OfText(Texts.emplace_back(text)));
  }
  bool Member(std::string_view name, TthValue& value) const override {
    for (const auto& [n, v] : Members)
      if (n == name) {
        value = v;
        return true;
      }
    return false;
  }

 private:
  std::deque<std::string> Texts;
  std::vector<std::pair<std::string, TthValue>> Members;
};

inline TthValue Null() { return TthValue(); }
inline TthValue Num(double x) { return TthValue::OfNumber(x); }
inline TthValue Text(std::string_view s) { return TthValue::OfText(s); }
inline TthValue ObjectValue(std::shared_ptr<const TthJsonObject> object) {
  TthValue v;
  v.Kind = TthValue::TKind::Object;
  v.Object = std::move(object);
  v.Text = "{}";
  return v;
}

}  // namespace thtest
