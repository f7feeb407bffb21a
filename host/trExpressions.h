// The expression evaluator: a line of text becomes a tree of typed nodes that
// evaluate on demand as text, float, integer or boolean. Row numbers of detail
// tables are computed with it.
//
// Texts here are code-page bytes: expression texts, identifiers, string values
// and what AsString returns. Lengths, positions and comparisons count bytes, so
// LENGTH('中文') is 4. Messages of the exceptions are UTF-8.
//
// Nodes never change once built; each accessor evaluates its subtree anew, so a
// tree may be read any number of times, in any order, and a failed read leaves
// it usable. One evaluation (a parse counts as one) may take at most
// kMaxEvaluationSteps steps: a node access is one, and every 64 bytes of text
// a node gives one more. That keeps crafted nestings of IF, whose parameter
// checks read their condition twice, from running for hours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Exception.h"

using tulka::com::Exception;  // the system's exception root, as in lib/tkClasses.h

TULKA_EXCEPTION_CLASS(EExpression, Exception);
// The platform's own conversion and integer faults keep their class and wording:
// "'%s' is not a valid integer value", "'%s' is not a valid boolean value",
// "Division by zero".
TULKA_EXCEPTION_CLASS(EConvertError, Exception);
TULKA_EXCEPTION_CLASS(EDivByZero, Exception);

// The value types, in the order of the common-type rule: of two types the one
// with the lower ordinal wins.
enum class TwdExprType { String, Float, Integer, Boolean };
const char* ExprTypeName(TwdExprType type);  // "String", "Float", ...

enum class TwdOperator {
  opNot, opMult, opDivide, opDiv, opMod, opAnd, opShl, opShr,
  opPlus, opMinus, opOr, opXor,
  opEq, opNEQ, opLT, opGT, opLTE, opGTE
};
const char* OperatorName(TwdOperator op);  // "opNot", "opMult", ...

// Deepest nesting of operators, brackets and arguments a text may have.
inline constexpr int kMaxExpressionNesting = 2000;
inline constexpr int kMaxEvaluationSteps = 200000;
// The steps the last evaluation on this thread took, so far as it got: two
// trees that answer alike must have counted alike.
int LastEvaluationSteps();

namespace tulka::host {
class IdentifierSlot;
class KeptRoot;
}  // namespace tulka::host
class TwdPreparedExpression;
class TwdParser;

class TwdExpression {
 public:
  TwdExpression() = default;
  TwdExpression(const TwdExpression&) = delete;
  TwdExpression& operator=(const TwdExpression&) = delete;
  virtual ~TwdExpression() = default;

  // Row after row nodes come and go in the same few sizes: each thread keeps
  // some freed blocks for the next ones.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  std::string AsString() const;
  // Appends what AsString returns, with the same work and failures.
  void AppendString(std::string& out) const;
  double AsFloat() const;
  int32_t AsInteger() const;
  bool AsBoolean() const;
  TwdExprType ExprType() const;

 protected:
  // What a class computes itself. The base converts from the node's own type
  // (an Integer node's text is its decimal text, a String node read as boolean
  // reads its text, ...) and refuses the rest with "\"%s\" 不能作为 ... 被读取".
  // Texts are appended to `out`: a concatenation builds one string, not one
  // per node. On failure `out` holds a partial text.
  virtual void DoAppendString(std::string& out) const;
  virtual double DoAsFloat() const;
  virtual int32_t DoAsInteger() const;
  virtual bool DoAsBoolean() const;
  virtual TwdExprType DoExprType() const = 0;

 private:
  friend class tulka::host::IdentifierSlot;
  friend class tulka::host::KeptRoot;
};

class TwdStringLiteral : public TwdExpression {
 public:
  explicit TwdStringLiteral(std::string value) : Value(std::move(value)) {}

 protected:
  void DoAppendString(std::string& out) const override { out += Value; }
  TwdExprType DoExprType() const override { return TwdExprType::String; }

 private:
  friend class TwdPreparedExpression;  // refills the row literal of a kept tree
  friend class tulka::host::KeptRoot;
  std::string Value;
};

class TwdFloatLiteral : public TwdExpression {
 public:
  explicit TwdFloatLiteral(double value) : Value(value) {}

 protected:
  void DoAppendString(std::string& out) const override;
  double DoAsFloat() const override { return Value; }
  TwdExprType DoExprType() const override { return TwdExprType::Float; }

 private:
  friend class tulka::host::KeptRoot;
  double Value;
};

class TwdIntegerLiteral : public TwdExpression {
 public:
  explicit TwdIntegerLiteral(int32_t value) : Value(value) {}

 protected:
  void DoAppendString(std::string& out) const override;
  double DoAsFloat() const override { return Value; }
  int32_t DoAsInteger() const override { return Value; }
  TwdExprType DoExprType() const override { return TwdExprType::Integer; }

 private:
  int32_t Value;
};

class TwdBooleanLiteral : public TwdExpression {
 public:
  explicit TwdBooleanLiteral(bool value) : Value(value) {}

 protected:
  void DoAppendString(std::string& out) const override { out += Value ? "TRUE" : "FALSE"; }
  double DoAsFloat() const override { return Value ? 1 : 0; }
  int32_t DoAsInteger() const override { return Value ? 1 : 0; }
  bool DoAsBoolean() const override { return Value; }
  TwdExprType DoExprType() const override { return TwdExprType::Boolean; }

 private:
  bool Value;
};

// "+", "-" and NOT in front of an operand.
class TwdUnaryOp : public TwdExpression {
 public:
  // Takes the operand's type now. Raises for other operators and a missing operand.
  TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand);

 protected:
  double DoAsFloat() const override;
  int32_t DoAsInteger() const override;
  bool DoAsBoolean() const override;
  TwdExprType DoExprType() const override;

 private:
  friend class TwdParser;
  friend class TwdPreparedExpression;
  struct TDeferTypes {};
  TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand, TDeferTypes);
  void TakeTypes() { OperandType = Operand->ExprType(); }

  std::unique_ptr<TwdExpression> Operand;
  TwdExprType OperandType = TwdExprType::String;
  TwdOperator Operator;
};

// The arithmetic, bitwise, logical and concatenating operators.
class TwdBinaryOp : public TwdExpression {
 public:
  // Computes the common type of the operands now (asking the left one first).
  // Raises for operators outside "*" .. XOR and for a missing operand.
  TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right);

 protected:
  void DoAppendString(std::string& out) const override;
  double DoAsFloat() const override;
  int32_t DoAsInteger() const override;
  bool DoAsBoolean() const override;
  TwdExprType DoExprType() const override;

 private:
  friend class TwdParser;
  friend class TwdPreparedExpression;
  friend class tulka::host::KeptRoot;
  struct TDeferTypes {};
  TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right, TDeferTypes);
  void TakeTypes();
  double FloatResult(double left, double right) const;

  std::unique_ptr<TwdExpression> Left, Right;
  TwdOperator Operator;
  TwdExprType CommonType = TwdExprType::String;
};

// One comparison; the operands' common type is taken at every evaluation.
class TwdRelationalOp : public TwdExpression {
 public:
  TwdRelationalOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right);

 protected:
  void DoAppendString(std::string& out) const override;
  double DoAsFloat() const override;
  int32_t DoAsInteger() const override;
  bool DoAsBoolean() const override;
  TwdExprType DoExprType() const override { return TwdExprType::Boolean; }

 private:
  std::unique_ptr<TwdExpression> Left, Right;
  TwdOperator Operator;
};

// The arguments of a function; an empty argument ("F(1,,2)") is a null entry.
class TwdParameterList {
 public:
  int Count() const { return static_cast<int>(Items.size()); }
  TwdExpression* Item(int index) const;  // raises for an index out of range
  void Add(std::unique_ptr<TwdExpression> item) { Items.push_back(std::move(item)); }

 private:
  std::vector<std::unique_ptr<TwdExpression>> Items;
};

class TwdFunction : public TwdExpression {
 public:
  explicit TwdFunction(std::unique_ptr<TwdParameterList> parameters) : Parameters(std::move(parameters)) {}
  int ParameterCount() const { return Parameters ? Parameters->Count() : 0; }
  TwdExpression* Param(int index) const;  // 0-based; null for an empty argument

 protected:
  // Exactly `count` arguments, none of them empty.
  bool HasArguments(int count) const;
  [[noreturn]] void RaiseBadParameters(const char* name) const;

 private:
  std::unique_ptr<TwdParameterList> Parameters;
};

// STRING, FLOAT, INTEGER and BOOLEAN: the first argument under another type
// name. Nothing is converted: every accessor is the argument's own.
class TwdTypeCast : public TwdFunction {
 public:
  TwdTypeCast(std::unique_ptr<TwdParameterList> parameters, TwdExprType castType)
      : TwdFunction(std::move(parameters)), CastType(castType) {}

 protected:
  void DoAppendString(std::string& out) const override { Argument()->AppendString(out); }
  double DoAsFloat() const override { return Argument()->AsFloat(); }
  int32_t DoAsInteger() const override { return Argument()->AsInteger(); }
  bool DoAsBoolean() const override { return Argument()->AsBoolean(); }
  TwdExprType DoExprType() const override { return CastType; }

 private:
  const TwdExpression* Argument() const;
  TwdExprType CastType;
};

enum class TwdMathFunction { Trunc, Round, Abs, ArcTan, Cos, Exp, Frac, Int, Ln, Pi, Sin, Sqr, Sqrt, Power };

class TwdMathExpression : public TwdFunction {
 public:
  TwdMathExpression(std::unique_ptr<TwdParameterList> parameters, TwdMathFunction function)
      : TwdFunction(std::move(parameters)), Function(function) {}

 protected:
  double DoAsFloat() const override;
  int32_t DoAsInteger() const override;
  TwdExprType DoExprType() const override;

 private:
  void CheckParameters() const;
  TwdMathFunction Function;
};

enum class TwdStringFunction { Upper, Lower, Copy, Pos, Length };

class TwdStringExpression : public TwdFunction {
 public:
  TwdStringExpression(std::unique_ptr<TwdParameterList> parameters, TwdStringFunction function)
      : TwdFunction(std::move(parameters)), Function(function) {}

 protected:
  void DoAppendString(std::string& out) const override;
  int32_t DoAsInteger() const override;
  TwdExprType DoExprType() const override;

 private:
  void CheckParameters() const;
  TwdStringFunction Function;
};

// IF(condition, then, else): every accessor, the type included, is the chosen
// branch's, so the type may change with the condition.
class TwdConditional : public TwdFunction {
 public:
  using TwdFunction::TwdFunction;

 protected:
  void DoAppendString(std::string& out) const override { Chosen()->AppendString(out); }
  double DoAsFloat() const override { return Chosen()->AsFloat(); }
  int32_t DoAsInteger() const override { return Chosen()->AsInteger(); }
  bool DoAsBoolean() const override { return Chosen()->AsBoolean(); }
  TwdExprType DoExprType() const override { return Chosen()->ExprType(); }

 private:
  const TwdExpression* Chosen() const;
};

// Supplies identifiers that are not built-in functions: Identifier is upper-cased
// (only "a"-"z" change), Parameters the argument list or null when no "(" followed.
// Returns the node, or null when it does not know the identifier.
using TwdIdentifierFunction = std::function<std::unique_ptr<TwdExpression>(
    const std::string& identifier, std::unique_ptr<TwdParameterList> parameters)>;

// Parses Text into a tree owned by the caller; null when Text holds no
// expression (empty, blanks only, or starting with ")" or ","). Parsing stops at
// the end, at NUL, or at ")" or "," at the outermost level. Raises EExpression
// (or EConvertError for an integer beyond 32 bits) and frees what was built.
// `stoppedAt`, when given, gets the byte offset where reading stopped: the
// end, the outermost ")" or "," that ended it, or the place of the fault (the
// start of a name the identifier function refused).
std::unique_ptr<TwdExpression> CreateExpression(std::string_view text,
                                                const TwdIdentifierFunction& identifierFunction = nullptr,
                                                size_t* stoppedAt = nullptr);
