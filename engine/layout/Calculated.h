// Calculated fields: the template's "calculated" fields and the expressions
// of elements of kind 18, computed row by row in the host's expression
// language and laid out as columns of the data, so that cells, texts, sums
// and rules take them as they take any field.
#pragma once

#include <string>
#include <vector>

#include "engine/model/DataSet.h"
#include "engine/model/Template.h"
#include "engine/model/Texts.h"

namespace tulka::engine {

// The host's expression language, as the engine reaches it. Each member
// throws std::runtime_error with the evaluator's message.
class ExpressionEvaluator {
 public:
  virtual ~ExpressionEvaluator() = default;
  // The expression parsed once over these names, each a number or a text.
  virtual int prepare(const std::string& expression, const std::vector<std::string>& names,
                      const std::vector<bool>& numbers) = 0;
  // Its value for `values` (in the order of the names; a number's as its
  // number text), as the report shows it.
  virtual std::string evaluate(int handle, const std::vector<std::string>& values) = 0;
};

// The column of the data that holds the value of an element of kind 18.
std::string expressionColumn(const std::string& expression);

bool usesExpressions(const Template& t);

// `data` with a column for each calculated field (replacing a column of that
// name) and each expression of kind 18, on every table over whose fields it
// parses: a detail table's fields and then the master table's (of the detail
// row's master row), or the master table's alone. A field may use those
// listed before it. A field's value is a number where every value of its
// column reads as one (an empty one reads as 0), else a text. Throws
// std::runtime_error naming the element: without an evaluator (no host),
// where the expression parses over no table, and where a row fails.
DataSet withCalculatedFields(const Template& t, const DataSet& data, ExpressionEvaluator* evaluator,
                             Language language);

}  // namespace tulka::engine
