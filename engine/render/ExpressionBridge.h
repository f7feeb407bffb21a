// The engine's side of the host's expression language: the evaluator the
// report window's site hands out (Expressions), reached by late-bound calls,
// a call to prepare each expression and one to evaluate it for each row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/layout/Calculated.h"
#include "platform/com/Dispatch.h"

namespace tulka::engine {

class ExpressionBridge : public ExpressionEvaluator {
 public:
  // The site's evaluator; none where there is no site or it offers none (a
  // host without the expression language).
  static std::unique_ptr<ExpressionBridge> open(tulka::com::IDispatch* site);

  int prepare(const std::string& expression, const std::vector<std::string>& names,
              const std::vector<bool>& numbers) override;
  std::string evaluate(int handle, const std::vector<std::string>& values) override;

 private:
  explicit ExpressionBridge(tulka::com::ComPtr<tulka::com::IDispatch> evaluator);
  tulka::com::ComPtr<tulka::com::IDispatch> evaluator_;
  tulka::com::DispId prepareId_ = 0, evaluateId_ = 0;
};

}  // namespace tulka::engine
