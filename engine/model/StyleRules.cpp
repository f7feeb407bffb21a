/*
 * Decides how a value is styled by rules that compare a field with a fixed value, and converts
 * such rules from and to JSON. applyRules fetches each field's text through a callback and hands
 * it to compareValues, which compares as numbers where shownNumber can read both sides and as text
 * otherwise. readRules refuses unknown operators and members, and compareValues relies on that,
 * since it does not check the operator itself.
 */
#include "engine/model/StyleRules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/model/JsonText.h"
#include "engine/model/Template.h"

namespace tulka::engine {

namespace {

// An operator added here also needs a branch in compareValues, which takes whatever it does not
// recognise as ">=".
const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};

}  // namespace

// Reads a number as it is displayed: "-¥1,234.5" gives -1234.5 and "12.5%" gives 0.125. On false,
// out is left as it was.
bool shownNumber(const std::string& text, double& out) {
  std::string s;
  for (char c : text)
    if (c != ',' && c != ' ') s += c;
  bool negative = false;
  auto drop = [&s](const std::string& prefix) {
    if (s.rfind(prefix, 0) != 0) return false;
    s.erase(0, prefix.size());
    return true;
  };
  negative = drop("-");
  // A minus may stand before or after the currency sign; two of them cancel out.
  if (drop("¥") || drop("$")) negative = drop("-") != negative;
  bool percent = !s.empty() && s.back() == '%';
  if (percent) s.pop_back();
  // Refuses what strtod would accept but a displayed number is not: a further sign, "nan" and
  // hexadecimal such as "0x10".
  if (s.empty() || s.find_first_of("xXnN+-") == 0 || s.find_first_of("xX") != std::string::npos) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Text left over, as in "12kg", or an infinite result makes the whole a text.
  if (*end || !std::isfinite(v)) return false;
  out = (negative ? -v : v) / (percent ? 100 : 1);
  return true;
}

bool compareValues(const std::string& left, const std::string& op, const std::string& right) {
  double a = 0, b = 0;
  int order;
  // As numbers, "9" is below "10" and "1,000" equals "1000"; if one side is no number, both
  // compare byte by byte, so "9" is above "10kg".
  if (shownNumber(left, a) && shownNumber(right, b)) order = a < b ? -1 : a > b ? 1 : 0;
  else order = left.compare(right) < 0 ? -1 : left == right ? 0 : 1;
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  return order >= 0;
}

RuleEffect applyRules(const std::vector<StyleRule>& rules,
                      const std::function<std::string(const std::string& field)>& valueOf) {
  RuleEffect e;
  for (const StyleRule& r : rules) {
    if (!compareValues(valueOf(r.field), r.op, r.value)) continue;
    // A later matching rule replaces only what it sets itself, and a bold of false counts as set.
    // Hidden, once true, stays true.
    if (r.color) e.color = r.color;
    if (r.backColor) e.backColor = r.backColor;
    if (r.bold) e.bold = r.bold;
    e.hidden = e.hidden || r.hidden;
  }
  return e;
}

std::vector<StyleRule> readRules(const JsonValue& list) {
  std::vector<StyleRule> rules;
  for (const JsonValue& v : list.asList()) {
    if (v.kind != JsonValue::Kind::Object) v.fail("应为对象 {...}");
    StyleRule r;
    for (const auto& [name, m] : v.members) {
      if (name == "field") {
        r.field = m.asText();
      } else if (name == "op") {
        r.op = m.asText();
        bool known = false;
        for (const char* op : kOps) known = known || r.op == op;
        if (!known) m.fail("规则的“op”应为 =、<>、<、<=、> 或 >=");
      } else if (name == "value") {
        // The flag remembers that the JSON held a number, so that writeRules writes a number again
        // and not a text.
        r.numberValue = m.kind == JsonValue::Kind::Number;
        if (r.numberValue) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.15g", m.number);
          r.value = buf;
        } else {
          r.value = m.asText();
        }
      } else if (name == "color" || name == "backColor") {
        int32_t c;
        try {
          c = parseColor(m.asText());
        } catch (const std::invalid_argument& e) {
          m.fail(e.what());
        }
        (name == "color" ? r.color : r.backColor) = c;
      } else if (name == "bold") {
        r.bold = m.asBool();
      } else if (name == "hidden") {
        r.hidden = m.asBool();
      } else {
        m.fail("不认识的成员“" + name + "”");
      }
    }
    // Only "value" is demanded; a rule without "field" or "op" keeps what StyleRule starts with.
    if (!v.find("value")) v.fail("规则缺少“value”");
    rules.push_back(std::move(r));
  }
  return rules;
}

void writeRules(JsonWriter& w, const std::vector<StyleRule>& rules) {
  if (rules.empty()) return;
  w.key("rules").beginList();
  for (const StyleRule& r : rules) {
    w.beginObject();
    if (!r.field.empty()) w.key("field").text(r.field);
    w.key("op").text(r.op);
    if (r.numberValue) w.key("value").number(std::strtod(r.value.c_str(), nullptr));
    else w.key("value").text(r.value);
    if (r.color) w.key("color").text(colorText(*r.color));
    if (r.backColor) w.key("backColor").text(colorText(*r.backColor));
    // A set bold is written even when false, since it can override an earlier rule; hidden is
    // written only when true.
    if (r.bold) w.key("bold").boolean(*r.bold);
    if (r.hidden) w.key("hidden").boolean(true);
    w.endObject();
  }
  w.endList();
}

}  // namespace tulka::engine
