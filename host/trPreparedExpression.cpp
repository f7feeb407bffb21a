#include "host/trPreparedExpression.h"

#include <algorithm>
#include <cstring>

#include "host/trExpressionsInternal.h"
#include "host/trKeptRoot.h"

using namespace twd;

TwdPreparedExpression::TwdPreparedExpression(std::string_view rest) : Rest(rest) {
  if (!Rest.empty() && Rest[0] == '\'') return;  // it would join the leading literal
  std::string text = "''" + Rest;
  try {
    Root = ParseKept(text, *this);
    Kept = Root && RowLiteral;
  } catch (const tulka::com::Exception&) {
  } catch (const TNotKept&) {
  }
  if (!Kept) {
    Root.reset();
    Steps.clear();
    RowLiteral = nullptr;
  }
}

TwdPreparedExpression::~TwdPreparedExpression() = default;

const TwdExpression* TwdPreparedExpression::Bind(std::string_view value,
                                                 const TwdIdentifierFunction& identifierFunction) {
  bool literal =
      value.size() <= kMaxStringLength && std::none_of(value.begin(), value.end(), [](char c) { return c == 0; });
  if (!Kept || !literal) {
    std::string text = "'";
    for (char c : value) text += c == '\'' ? std::string("''") : std::string(1, c);
    Fresh = CreateExpression(text + "'" + Rest, identifierFunction);
    return Fresh.get();
  }
  Fresh.reset();
  // Row numbers mostly have the length of the last one.
  std::string& row = RowLiteral->Value;
  if (row.size() == value.size())
    std::memcpy(row.data(), value.data(), value.size());
  else
    row.assign(value);
  TEvaluationScope scope;
  for (const TStep& step : Steps) {
    switch (step.Kind) {
      case TStep::Identifier: {
        auto* slot = static_cast<tulka::host::IdentifierSlot*>(step.Node);
        slot->target = ResolveIdentifier(slot->name, nullptr, identifierFunction);
        break;
      }
      case TStep::Unary: static_cast<TwdUnaryOp*>(step.Node)->TakeTypes(); break;
      case TStep::Binary: static_cast<TwdBinaryOp*>(step.Node)->TakeTypes(); break;
      case TStep::Charge:
        gEvaluation.Steps += step.Accesses;
        if (gEvaluation.Steps > kMaxEvaluationSteps) Raise(kTooComplex, kMaxEvaluationSteps);
        break;
    }
  }
  // The plan follows the common types; a row that changes one plans anew.
  if (!Planned || !Planned->typesHold()) Planned = std::make_unique<tulka::host::KeptRoot>(*this);
  return Planned->usable ? Planned.get() : Root.get();
}

