// Conditional styles of texts and cells: rules that compare a field (or the
// element's own value) with a value and, where they hold, change the colour,
// the boldness or the background, or hide the content ("negative amounts in
// red"). Read from and written to the template file's "rules".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tulka::engine {

struct JsonValue;
class JsonWriter;

struct StyleRule {
  std::string field;  // the field compared; empty: the element's own value
  std::string op = "=";  // "=", "<>", "<", "<=", ">", ">="
  std::string value;
  bool numberValue = false;  // written as a JSON number, as the author did
  std::optional<int32_t> color, backColor;  // backColor -1: none
  std::optional<bool> bold;
  bool hidden = false;
  bool operator==(const StyleRule&) const = default;
};

// What the rules that hold make of an element, later rules over earlier ones.
struct RuleEffect {
  std::optional<int32_t> color, backColor;
  std::optional<bool> bold;
  bool hidden = false;
  bool any() const { return color || backColor || bold || hidden; }
};

// A number as a report shows it: separators, a currency sign before or after
// the minus, a per cent sign ("1,234.50", "¥-3", "-¥3", "12%" is 0.12).
bool shownNumber(const std::string& text, double& value);

// Whether `left op right` holds: as numbers where both read as numbers, else
// as texts.
bool compareValues(const std::string& left, const std::string& op, const std::string& right);

// `valueOf(field)` gives a rule's field's value ("" for the element's own).
RuleEffect applyRules(const std::vector<StyleRule>& rules,
                      const std::function<std::string(const std::string& field)>& valueOf);

// The "rules" member of a text or cell; throws JsonError at the fault.
std::vector<StyleRule> readRules(const JsonValue& rules);
// Writes "rules" when there are any.
void writeRules(JsonWriter& w, const std::vector<StyleRule>& rules);

}  // namespace tulka::engine
