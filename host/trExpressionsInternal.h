// Internal to the expression evaluator: what its nodes, the parser, the kept
// plan and the prepared expression share. Included by nothing outside them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <fmt/printf.h>

#include "host/trExpressions.h"

namespace twd {

inline constexpr const char* kTooComplex = "表达式过于复杂，计算超过 %d 步";

// The longest string literal a text may hold.
inline constexpr size_t kMaxStringLength = 256;

template <class... Args>
[[noreturn]] void Raise(const char* format, const Args&... args) {
  throw EExpression(fmt::sprintf(format, args...));
}

// The steps of the evaluation in progress on this thread. Every node access is
// one step; an evaluation begins with the outermost access (or parse, or Bind).
struct TEvaluation {
  int Depth = 0;
  int Steps = 0;
};
// Constant-initialized, so that every node access reaches it directly.
extern constinit thread_local TEvaluation gEvaluation;

class TEvaluationScope {
 public:
  TEvaluationScope() {
    if (gEvaluation.Depth++ == 0) gEvaluation.Steps = 0;
  }
  ~TEvaluationScope() { --gEvaluation.Depth; }
  TEvaluationScope(const TEvaluationScope&) = delete;
  TEvaluationScope& operator=(const TEvaluationScope&) = delete;
};

class TAccess : TEvaluationScope {
 public:
  TAccess() {
    if (++gEvaluation.Steps > kMaxEvaluationSteps) Raise(kTooComplex, kMaxEvaluationSteps);
  }
};

// The names of the built-in functions, in the order of their enumerations.
extern const char* const kMathNames[14];
extern const char* const kStringNames[5];

// "a"-"z" to upper case (or "A"-"Z" to lower case) from `from` on; every
// other byte unchanged.
void ChangeCase(std::string& text, size_t from, bool upper);

[[noreturn]] void RaiseUnknownIdentifier(const std::string& name);

// The identifier function's node for `name`; raises for one it does not know.
// Inline: a kept tree asks it for every field of every row.
inline std::unique_ptr<TwdExpression> ResolveIdentifier(const std::string& name,
                                                        std::unique_ptr<TwdParameterList> parameters,
                                                        const TwdIdentifierFunction& identifierFunction) {
  if (identifierFunction)
    if (auto node = identifierFunction(name, std::move(parameters))) return node;
  RaiseUnknownIdentifier(name);
}

// Raised while preparing a text that cannot be kept; it is then parsed anew at every Bind.
struct TNotKept {};

// Parses `text` into the kept tree of `recorder`, recording in its steps what
// building asks. Raises TNotKept for what cannot be kept so.
std::unique_ptr<TwdExpression> ParseKept(std::string_view text, TwdPreparedExpression& recorder);

}  // namespace twd
