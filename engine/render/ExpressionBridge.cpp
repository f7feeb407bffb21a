/*
 * Connects the engine's expression interface to an evaluator object obtained from the host's site.
 * open asks the site for it, and the constructor resolves both member ids once, so later calls go
 * by id. prepare returns an integer handle, which evaluate sends back with the values as list
 * text.
 */
#include "engine/render/ExpressionBridge.h"

#include <cstdio>
#include <stdexcept>

namespace tulka::engine {

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

// The list text of the object model: ";" between items, an item in quotes
// where it holds ";" or a quote (its quotes doubled), an empty one as "".
std::string listText(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ';';
    const std::string& item = items[i];
    // The items a, an empty one and b"c become a;"";"b""c".
    if (!item.empty() && item.find_first_of(";\"") == std::string::npos) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out;
}

// Turns a COM exception into std::runtime_error with the same text; other exceptions pass through
// unchanged.
template <class F>
auto translated(F&& call) {
  try {
    return call();
  } catch (const tulka::com::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

std::unique_ptr<ExpressionBridge> ExpressionBridge::open(IDispatch* site) {
  if (!site) return nullptr;
  tulka::com::DispId id;
  // Looking the name up first turns a missing member into null instead of a failed call.
  if (tulka::com::failed(site->GetIDsOfNames("Expressions", id))) return nullptr;
  ComPtr<IDispatch> evaluator = tulka::com::invokeById(site, id, InvokeKind::Method, {}).toDispatch();
  if (!evaluator) return nullptr;
  return std::unique_ptr<ExpressionBridge>(new ExpressionBridge(std::move(evaluator)));
}

// Members initialise in declaration order, so evaluator_ must stay declared before the ids looked
// up through it.
ExpressionBridge::ExpressionBridge(ComPtr<IDispatch> evaluator)
    : evaluator_(std::move(evaluator)),
      prepareId_(tulka::com::idOfMember(evaluator_.get(), "Prepare")),
      evaluateId_(tulka::com::idOfMember(evaluator_.get(), "Evaluate")) {}

int ExpressionBridge::prepare(const std::string& expression, const std::vector<std::string>& names,
                              const std::vector<bool>& numbers) {
  std::vector<std::string> types;
  // Flags become type names in order: {true, false} is sent as Float;String.
  for (bool n : numbers) types.push_back(n ? "Float" : "String");
  return translated([&] {
    return tulka::com::invokeById(evaluator_.get(), prepareId_, InvokeKind::Method,
                                  {expression, listText(names), listText(types)})
        .toInt();
  });
}

std::string ExpressionBridge::evaluate(int handle, const std::vector<std::string>& values) {
  Variant v = translated([&] {
    return tulka::com::invokeById(evaluator_.get(), evaluateId_, InvokeKind::Method, {handle, listText(values)});
  });
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives 0.3, not 0.30000000000000004.
  if (const double* d = v.as<double>()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (const bool* b = v.as<bool>()) return *b ? "TRUE" : "FALSE";
  return v.toText();
}

}  // namespace tulka::engine
