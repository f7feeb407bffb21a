// An expression text parsed once for many values of its leading literal:
// the row numbers of a detail table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/trExpressions.h"

// The text "'" Value "'" Rest (Value as a string literal, quotes doubled) for
// many values, parsed once. Bind gives what CreateExpression of that text would
// give: the identifier function is asked the same identifiers in the same
// order, the types that building asks for are asked again at the same points,
// and every failure is the one the fresh parse would raise. Texts that cannot
// be kept so (Rest starting with a quote, a syntax error, an unknown identifier
// with arguments, an unusual Value) are simply parsed anew at every Bind.
class TwdPreparedExpression {
 public:
  explicit TwdPreparedExpression(std::string_view rest);
  ~TwdPreparedExpression();
  TwdPreparedExpression(const TwdPreparedExpression&) = delete;
  TwdPreparedExpression& operator=(const TwdPreparedExpression&) = delete;

  // The tree for Value, owned by this object and valid until the next Bind.
  // Its root may be a stand-in that reads the kept tree's text from a flat
  // plan; it answers every accessor as the root itself would.
  const TwdExpression* Bind(std::string_view value, const TwdIdentifierFunction& identifierFunction);

 private:
  friend class TwdParser;
  friend class tulka::host::KeptRoot;
  struct TStep {
    enum TKind { Identifier, Unary, Binary, Charge } Kind;
    TwdExpression* Node;
    int Accesses = 0;  // Charge: the node accesses to count
  };
  std::string Rest;
  std::unique_ptr<TwdExpression> Root;     // the kept tree
  std::unique_ptr<tulka::host::KeptRoot> Planned;    // how Root's text is read, for the types of the last Bind
  std::unique_ptr<TwdExpression> Fresh;    // the last tree parsed anew
  TwdStringLiteral* RowLiteral = nullptr;  // the leading literal of the kept tree
  std::vector<TStep> Steps;                // what building asks, in its order
  bool Kept = false;
};
