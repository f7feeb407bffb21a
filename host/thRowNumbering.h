// The row numbers of detail tables, computed from the grid's row-number
// expression. The expression evaluator works in code-page bytes; the
// conversion from and to UTF-8 happens here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/thJsonDocument.h"
#include "host/trPreparedExpression.h"

namespace tulka::host {

// The row being filled, as the row numbers see it. The reader implements it.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // A compact row: the table's field names, in order; null when the current row is not compact.
  virtual const std::vector<std::string>* fieldNames() const = 0;
  // A number that stays the same while fieldNames gives the same names, and
  // changes when it may give others; 0, as here, when they may change at any row.
  virtual uint64_t fieldNamesVersion() const { return 0; }
  // The compact row's value at a position; false when the row is too short to hold one.
  virtual bool fieldValue(size_t index, TthValue& value) const = 0;
  // An object row; null when the current row is not one.
  virtual const TthJsonObject* rowObject() const = 0;
};

// Row numbers of a detail table from the grid's row-number expression E: the
// text of row N is the expression "'N'" followed by E, so " + '.'" gives "3."
// and " + '-' + STRING(QTY)" gives "3-5"; with E empty it is N itself.
// Identifiers in E are the current row's fields.
class RowNumbering {
 public:
  explicit RowNumbering(const RowSource& rows) : rows_(rows) {}
  RowNumbering(const RowNumbering&) = delete;
  RowNumbering& operator=(const RowNumbering&) = delete;

  void setExpression(std::string_view expression);  // the grid's "rowNoExpr"; may be empty
  const std::string& expression() const { return expressionText_; }

  // The row-number text of row RowIndex (0-based). Raises "第 %s 行行号表达式
  // “%s”计算失败，%s" with the row's number, E and the failure's message.
  // The expression behaves as if parsed anew for every row (the same
  // failures, each field looked up for each row); it is parsed once.
  std::string RowNumberText(int rowIndex);

  // Resolves an identifier (code-page bytes, upper-cased) to the current row's
  // field: a compact row's field by name in any letter case, an object row's
  // member named in lower case, else as given. Booleans give a boolean
  // literal, numbers a float literal, the rest a string literal of the cell
  // text (FormatCell without formatters).
  std::unique_ptr<TwdExpression> IdentifierValue(const std::string& identifier,
                                                 std::unique_ptr<TwdParameterList> parameters) const;

 private:
  const RowSource& rows_;
  std::string expressionText_;
  std::unique_ptr<TwdPreparedExpression> prepared_;
  // An identifier as the rows were last asked for it: its name in UTF-8, and
  // where a compact row held that field, with the row's names up to there
  // (all of them when none matched). A row whose names agree that far finds
  // the field in the same place; any other row looks it up again.
  struct FieldPlace {
    std::string identifier;  // as the expression gives it
    std::string name;
    size_t position = 0;     // npos: no field of that name
    std::vector<std::string> names;
    uint64_t version = 0;    // the source's fieldNamesVersion for names
    bool holds(const std::vector<std::string>& rowNames, uint64_t rowVersion) const;
  };
  FieldPlace& placeOf(const std::string& identifier) const;
  // One a distinct identifier of the expression; emptied with each expression.
  mutable std::vector<FieldPlace> places_;
  TwdIdentifierFunction identifiers_ = [this](const std::string& identifier,
                                             std::unique_ptr<TwdParameterList> parameters) {
    return IdentifierValue(identifier, std::move(parameters));
  };
};

}  // namespace tulka::host
