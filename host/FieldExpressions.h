// The expression language of row numbers, offered to the report engine for
// its calculated fields: an object the engine gets from its site
// (Expressions) and calls late-bound, once per expression to prepare it over
// the names of a table's fields and once per row to evaluate it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/trExpressions.h"
#include "platform/com/Dispatch.h"

namespace tulka::host {

class FieldExpressions : public com::AutoObject<FieldExpressions> {
 public:
  static const com::DispatchTable<FieldExpressions>& dispatchTable();

  FieldExpressions();
  ~FieldExpressions() override;

  // Parses `expression` (UTF-8) whose identifiers are the values named in
  // `names`, a list text ("数量;单价;品名"), each of the type of the same
  // place in `types` ("Float;Float;String": the language's type names), and
  // returns the handle Evaluate takes. A text that does not parse, or whose
  // reading ends before its end (a ")" or "," too many), fails with
  // "表达式“%s”第 %d 个字符处有错：%s": the text, the character (from 1)
  // where reading stopped, and why.
  int32_t Prepare(const std::string& expression, const std::string& names, const std::string& types);
  // The prepared expression's value for `values`, a list text in the order of
  // its names (a Float's value is its number text): a text, a double, an
  // integer or a boolean by the result's type. Fails with "表达式“%s”计算失败：%s".
  com::Variant Evaluate(int32_t handle, const std::string& values);

 private:
  struct Prepared;
  std::vector<std::unique_ptr<Prepared>> prepared_;
};

}  // namespace tulka::host
