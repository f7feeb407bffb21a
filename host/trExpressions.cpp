/*
 * Evaluates the nodes of an expression tree as text, float, integer or boolean. The public
 * accessors each open a TAccess and then call the virtual Do... method; a class that does not
 * override one gets the base conversion, which works from the node's own type. Operators read
 * their operands through the public accessors again, so the whole subtree counts against the
 * thread's gEvaluation. Unary and binary operators fix their operand types when TakeTypes runs,
 * while comparisons and IF ask for types at each read. Functions check their arguments when a
 * value is read, not when they are built.
 */
#include "host/trExpressions.h"

#include <cmath>
#include <charconv>
#include <string>

#include "host/trExpressionsInternal.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

using namespace twd;

namespace twd {
// One per thread, so evaluations on different threads neither share nor disturb each other's step
// count.
constinit thread_local TEvaluation gEvaluation;

// Indexed by the ordinal of TwdMathFunction, so both lists must keep the same order.
const char* const kMathNames[14] = {"TRUNC", "ROUND", "ABS", "ARCTAN", "COS", "EXP",  "FRAC",
                                    "INT",   "LN",    "PI",  "SIN",    "SQR", "SQRT", "POWER"};
// Indexed by the ordinal of TwdStringFunction, under the same rule.
const char* const kStringNames[5] = {"UPPER", "LOWER", "COPY", "POS", "LENGTH"};
}  // namespace twd

namespace {

using tulka::text::fromCodePage;

// Indexed by TAccessor; the %s takes the node's type name.
const char* const kCannotRead[] = {
    "\"%s\" 不能作为 字符串[String] 被读取",
    "\"%s\" 不能作为 浮点型[Float] 被读取",
    "\"%s\" 不能作为 整型数[Integer] 被读取",
    "\"%s\" 不能作为 逻辑型[boolean] 被读取",
};
// The order is that of the messages in kCannotRead.
enum TAccessor { ReadString, ReadFloat, ReadInteger, ReadBoolean };

// Our wording for what the language leaves open.
const char* const kUnaryWithoutOperand = "操作符 %s 后面缺少操作数";
const char* const kFloatDivideByZero = "浮点运算错误：除数为零";
const char* const kFloatOverflow = "浮点运算错误：结果溢出";
// This message and the next need a function name for their %s; the two before them take no
// argument.
const char* const kFloatDomain = "浮点运算错误：%s 的参数超出定义域";
const char* const kBeyondInteger = "浮点运算错误：%s 的结果超出整数范围";

// The code tells which branch met an operator or type it has no answer for: 6 in TwdUnaryOp, 10 to
// 13 in TwdBinaryOp.
[[noreturn]] void Internal(int code) { Raise("表达式内部解析错误. 代码[%d]", code); }

// Being noreturn, it can end a case or a non-void function without a return after it.
[[noreturn]] void CannotRead(TwdExprType type, TAccessor accessor) { Raise(kCannotRead[accessor], ExprTypeName(type)); }

}  // namespace

int LastEvaluationSteps() { return gEvaluation.Steps; }

namespace {

// Holds only while the comparisons stay together at the end of TwdOperator, starting with opEq.
bool IsRelational(TwdOperator op) { return op >= TwdOperator::opEq; }

// The result type of an operator over operands of `type`, or the refusal.
TwdExprType ResultType(TwdOperator op, TwdExprType type) {
  using enum TwdOperator;
  // A case that leaves by break has found no result type and ends in the refusal below.
  switch (type) {
    case TwdExprType::String:
      if (op == opPlus) return TwdExprType::String;
      if (IsRelational(op)) return TwdExprType::Boolean;
      break;
    case TwdExprType::Float:
      if (op == opMult || op == opDivide || op == opPlus || op == opMinus) return TwdExprType::Float;
      if (IsRelational(op)) return TwdExprType::Boolean;
      break;
    case TwdExprType::Integer:
      // "/" leaves the integers even when it divides evenly: 4 / 2 is a Float. Every other
      // non-relational operator keeps Integer, the bitwise NOT included.
      if (op == opDivide) return TwdExprType::Float;
      if (IsRelational(op)) return TwdExprType::Boolean;
      return TwdExprType::Integer;
    case TwdExprType::Boolean:
      if (op == opNot || op == opAnd || op == opOr || op == opXor || op == opEq || op == opNEQ)
        return TwdExprType::Boolean;
      break;
  }
  Raise("操作符 %s 不能与 %s 一起运算", OperatorName(op), ExprTypeName(type));
}

// Relies on the declared order of TwdExprType: Integer with Float gives Float, and a String on
// either side makes the pair String, so 1 + 'a' concatenates.
TwdExprType CommonTypeOf(TwdExprType a, TwdExprType b) { return a < b ? a : b; }

const char* BooleanText(bool value) { return value ? "TRUE" : "FALSE"; }

// The longest 64-bit value takes 20 characters with its sign, so the buffer suffices. to_chars
// writes no terminator; the returned pointer marks the end.
void AppendDecimal(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// formatGeneral's text appended; whole numbers, the usual row values, take
// formatGeneral's own shortcut here without its temporary string.
void AppendGeneral(std::string& out, double value) {
  // Negative zero compares equal to zero, so it too prints without a sign.
  if (value == 0) {
    out += '0';
    return;
  }
  // The bound keeps the cast below within the range of int64_t. NaN and the infinities fail the
  // test and never reach the cast.
  if (std::fabs(value) < 1e15) {
    auto whole = static_cast<int64_t>(value);
    // Only a value that survives the round trip is whole: 2.5 becomes 2, differs, and goes to
    // formatGeneral.
    if (static_cast<double>(whole) == value) return AppendDecimal(out, whole);
  }
  out += tulka::text::formatGeneral(value);
}

// Text read as a boolean: a number is true when it is not zero; otherwise
// "True" or "False" in any letter case.
bool TextToBoolean(const std::string& text) {
  // The number is tried first, so '0' is false and '0.5' is true.
  if (auto number = tulka::text::parseFloat(text)) return *number != 0;
  if (tulka::text::equalsIgnoreCase(text, "True")) return true;
  if (tulka::text::equalsIgnoreCase(text, "False")) return false;
  // The text is in code-page bytes while exception messages are UTF-8, hence the conversion.
  throw EConvertError(fmt::sprintf("'%s' is not a valid boolean value", fromCodePage(text)));
}

// Keeps the low 32 bits, read as signed: 2147483648 becomes -2147483648. Going through uint32_t
// makes the reduction modulo 2^32 explicit.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Turns the silent results of the math library into exceptions: EXP(1000) yields infinity and
// raises the overflow message.
double Checked(double result, const char* function) {
  if (std::isnan(result)) Raise(kFloatDomain, function);
  if (std::isinf(result)) Raise(kFloatOverflow);
  return result;
}

// A whole double as a 32-bit integer: the low 32 bits of its 64-bit value.
int32_t LowBits(double whole, const char* function) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper bound is exclusive because 2^63 itself does not fit int64_t; casting it would be
  // undefined.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) Raise(kBeyondInteger, function);
  return Wrap(static_cast<int64_t>(whole));
}

// To the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double x) {
  // Examples: 2.5 has the even floor 2 and stays 2; 3.5 has the odd floor 3 and gives 4; -2.5 has
  // the floor -3, fmod gives -1, and the result is -2. NaN and infinity pass through, for LowBits
  // to refuse.
  double floor = std::floor(x);
  double fraction = x - floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2) != 0)) return floor + 1;
  return floor;
}

}  // namespace

// Double-byte characters stay whole: a trail byte that looks like a letter,
// "@" or "[" is never changed or split off.
void twd::ChangeCase(std::string& text, size_t from, bool upper) {
  // `from` must be the start of a character, or a trail byte would be measured as if it began one.
  for (size_t i = from; i < text.size();) {
    size_t n = tulka::text::codePageCharLength(text, i);
    char& c = text[i];
    if (n == 1) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    i += n;
  }
}

// The table follows the order of TwdExprType and is indexed without a range check.
const char* ExprTypeName(TwdExprType type) {
  static const char* const names[] = {"String", "Float", "Integer", "Boolean"};
  return names[static_cast<int>(type)];
}

// The table follows the order of TwdOperator; an operator added there needs its name at the same
// place here.
const char* OperatorName(TwdOperator op) {
  static const char* const names[] = {"opNot", "opMult", "opDivide", "opDiv",   "opMod", "opAnd",
                                      "opShl", "opShr",  "opPlus",   "opMinus", "opOr",  "opXor",
                                      "opEq",  "opNEQ",  "opLT",     "opGT",    "opLTE", "opGTE"};
  return names[static_cast<int>(op)];
}

// --- TwdExpression ---------------------------------------------------------

std::string TwdExpression::AsString() const {
  // The text is collected in a local, so a failure half way leaves the caller no partial text,
  // unlike AppendString.
  std::string text;
  AppendString(text);
  return text;
}
void TwdExpression::AppendString(std::string& out) const {
  TAccess access;
  // `out` may already hold the text of nodes to the left; only what this node adds is counted. 200
  // new bytes cost 3 further steps, 63 cost none.
  size_t start = out.size();
  DoAppendString(out);
  // Long texts count as more work: concatenations read again and again stay bounded too.
  gEvaluation.Steps += static_cast<int>((out.size() - start) / 64);
  if (gEvaluation.Steps > kMaxEvaluationSteps) Raise(kTooComplex, kMaxEvaluationSteps);
}
// An override of DoAsFloat should read its children through the public accessors, as those here
// do; calling their Do... methods directly would leave the accesses uncounted.
double TwdExpression::AsFloat() const {
  TAccess access;
  return DoAsFloat();
}
int32_t TwdExpression::AsInteger() const {
  TAccess access;
  return DoAsInteger();
}
bool TwdExpression::AsBoolean() const {
  TAccess access;
  return DoAsBoolean();
}
TwdExprType TwdExpression::ExprType() const {
  TAccess access;
  return DoExprType();
}

void TwdExpression::DoAppendString(std::string& out) const {
  switch (TwdExprType type = ExprType()) {
    // A String node has to supply its own text. CannotRead does not return, so nothing falls
    // through to the next case.
    case TwdExprType::String: CannotRead(type, ReadString);
    case TwdExprType::Float: AppendGeneral(out, AsFloat()); return;
    case TwdExprType::Integer: AppendDecimal(out, AsInteger()); return;
    case TwdExprType::Boolean: out += BooleanText(AsBoolean()); return;
  }
  __builtin_unreachable();
}

// Reads the value through the accessor of the node's own type. A Float node must override this
// method, since the default case refuses Float as well as String.
double TwdExpression::DoAsFloat() const {
  switch (TwdExprType type = ExprType()) {
    case TwdExprType::Integer: return AsInteger();
    case TwdExprType::Boolean: return AsBoolean() ? 1 : 0;
    default: CannotRead(type, ReadFloat);
  }
}

// Only Boolean converts. An Integer node without an override of its own is refused here too, which
// keeps the base conversions from calling one another without end.
int32_t TwdExpression::DoAsInteger() const {
  TwdExprType type = ExprType();
  if (type == TwdExprType::Boolean) return AsBoolean() ? 1 : 0;
  CannotRead(type, ReadInteger);
}

bool TwdExpression::DoAsBoolean() const {
  switch (TwdExprType type = ExprType()) {
    case TwdExprType::String: return TextToBoolean(AsString());
    // Only the low byte decides: 256 reads as false, 257 as true.
    case TwdExprType::Integer: return (AsInteger() & 0xFF) != 0;
    default: CannotRead(type, ReadBoolean);
  }
}

// Formats the stored value directly; the base version would spend two more accesses, on ExprType
// and AsFloat.
void TwdFloatLiteral::DoAppendString(std::string& out) const { AppendGeneral(out, Value); }
void TwdIntegerLiteral::DoAppendString(std::string& out) const { AppendDecimal(out, Value); }

// --- TwdUnaryOp --------------------------------------------------------------

TwdUnaryOp::TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand, TDeferTypes)
    : Operand(std::move(operand)), Operator(op) {
  // This constructor asks no types. Until TakeTypes has run, OperandType is merely its default,
  // String, so whoever uses it must call TakeTypes before the node is read.
  if (op != TwdOperator::opNot && op != TwdOperator::opPlus && op != TwdOperator::opMinus)
    Raise("%s 不是一个简单的一元操作符", OperatorName(op));
  // Tests the member, because the parameter was already emptied by the move.
  if (!Operand) Raise(kUnaryWithoutOperand, OperatorName(op));
}

TwdUnaryOp::TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand)
    : TwdUnaryOp(op, std::move(operand), TDeferTypes{}) {
  // Asking for the type can evaluate part of the operand: an IF reads its condition to answer. The
  // type found is stored and is not asked for again by later reads.
  TakeTypes();
}

// An unfit pair, such as NOT over a Float, is refused here, when the type is asked for, not in the
// constructor.
TwdExprType TwdUnaryOp::DoExprType() const { return ResultType(Operator, OperandType); }

double TwdUnaryOp::DoAsFloat() const {
  switch (Operator) {
    case TwdOperator::opPlus: return Operand->AsFloat();
    case TwdOperator::opMinus: return -Operand->AsFloat();
    // NOT has no float of its own; the base takes its integer or boolean value, so NOT 5 reads as
    // -6.0.
    default: return TwdExpression::DoAsFloat();
  }
}

int32_t TwdUnaryOp::DoAsInteger() const {
  switch (Operator) {
    case TwdOperator::opPlus: return Operand->AsInteger();
    // Negated in 64 bits, where -(-2147483648) is representable; Wrap then brings it back to
    // -2147483648.
    case TwdOperator::opMinus: return Wrap(-static_cast<int64_t>(Operand->AsInteger()));
    default:
      // NOT is bitwise over an Integer, so NOT 5 is -6, but logical over a Boolean.
      if (OperandType == TwdExprType::Integer) return ~Operand->AsInteger();
      if (OperandType == TwdExprType::Boolean) return Operand->AsBoolean() ? 0 : 1;
      Internal(6);
  }
}

bool TwdUnaryOp::DoAsBoolean() const {
  // Over an Integer operand the base method applies instead and tests the low byte of the
  // complement: NOT 1 is -2, which reads as true.
  if (Operator == TwdOperator::opNot && OperandType == TwdExprType::Boolean) return !Operand->AsBoolean();
  return TwdExpression::DoAsBoolean();
}

// --- TwdBinaryOp -------------------------------------------------------------

TwdBinaryOp::TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right,
                         TDeferTypes)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  // Depends on the order of TwdOperator: opNot stands before opMult, and the comparisons follow
  // opXor.
  if (op < TwdOperator::opMult || op > TwdOperator::opXor) Raise("%s 不是一个简单的数字操作符", OperatorName(op));
  if (!Left || !Right) Raise("操作符 %s 两端的操作数不能为空", OperatorName(op));
}

TwdBinaryOp::TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right)
    : TwdBinaryOp(op, std::move(left), std::move(right), TDeferTypes{}) {
  TakeTypes();
}

void TwdBinaryOp::TakeTypes() {
  // Kept in a local because C++ leaves the order of function arguments open. This way the left
  // operand is always asked first, and its failure is the one reported.
  TwdExprType left = Left->ExprType();
  CommonType = CommonTypeOf(left, Right->ExprType());
}

// CommonType describes the operands, not the result: for 7 / 2 it is Integer while the result is
// Float.
TwdExprType TwdBinaryOp::DoExprType() const { return ResultType(Operator, CommonType); }

void TwdBinaryOp::DoAppendString(std::string& out) const {
  switch (ExprType()) {
    case TwdExprType::String:
      // ResultType grants String for opPlus alone, so this guards against the two drifting apart.
      if (Operator != TwdOperator::opPlus) Internal(10);
      // Each operand writes its own text form straight into `out`: 1 + 'a' gives "1a".
      Left->AppendString(out);
      Right->AppendString(out);
      return;
    case TwdExprType::Float: AppendGeneral(out, AsFloat()); return;
    case TwdExprType::Integer: AppendDecimal(out, AsInteger()); return;
    case TwdExprType::Boolean: out += BooleanText(AsBoolean()); return;
  }
  __builtin_unreachable();
}

double TwdBinaryOp::FloatResult(double left, double right) const {
  double result = 0;
  switch (Operator) {
    case TwdOperator::opMult: result = left * right; break;
    case TwdOperator::opDivide:
      // Tested before dividing, since the quotient would be infinite or NaN and be reported as an
      // overflow.
      if (right == 0) Raise(kFloatDivideByZero);
      result = left / right;
      break;
    case TwdOperator::opPlus: result = left + right; break;
    case TwdOperator::opMinus: result = left - right; break;
    default: Internal(11);
  }
  if (!std::isfinite(result)) Raise(kFloatOverflow);
  return result;
}

double TwdBinaryOp::DoAsFloat() const {
  switch (ExprType()) {
    // A concatenation read as a float gives 0, and its operands' values are not read.
    case TwdExprType::String: return 0;
    case TwdExprType::Float:
      // Integer operands with a Float result occur only for "/". A Boolean beside an Integer is
      // read as 0 or 1, so TRUE / 2 gives 0.5.
      if (CommonType == TwdExprType::Integer) {
        // The left value goes into a local so that it is evaluated, and can fail, before the right
        // one.
        double left = Left->AsInteger();
        return FloatResult(left, Right->AsInteger());
      } else {
        double left = Left->AsFloat();
        return FloatResult(left, Right->AsFloat());
      }
    case TwdExprType::Integer: return AsInteger();
    case TwdExprType::Boolean: return AsBoolean() ? 1 : 0;
  }
  __builtin_unreachable();
}

int32_t TwdBinaryOp::DoAsInteger() const {
  switch (ExprType()) {
    case TwdExprType::String:
    // A Float result is not truncated: 7 / 2 read as an integer gives 0.
    case TwdExprType::Float: return 0;
    case TwdExprType::Boolean: return AsBoolean() ? 1 : 0;
    case TwdExprType::Integer: break;
  }
  // Widened to 64 bits, where even the largest product, 2^62, fits. 65536 * 65536 is 2^32 there
  // and wraps to 0.
  int64_t left = Left->AsInteger();
  int64_t right = Right->AsInteger();
  switch (Operator) {
    case TwdOperator::opMult: return Wrap(left * right);
    case TwdOperator::opPlus: return Wrap(left + right);
    case TwdOperator::opMinus: return Wrap(left - right);
    // Computed in 64 bits: the one quotient beyond 32 bits (-2147483648 DIV -1)
    // wraps like every other result instead of trapping.
    case TwdOperator::opDiv:
      if (right == 0) throw EDivByZero("Division by zero");
      // Truncates toward zero, and MOD takes the sign of the dividend: -7 DIV 2 is -3 and -7 MOD 2
      // is -1.
      return Wrap(left / right);
    case TwdOperator::opMod:
      if (right == 0) throw EDivByZero("Division by zero");
      return Wrap(left % right);
    case TwdOperator::opAnd: return Wrap(left & right);
    case TwdOperator::opOr: return Wrap(left | right);
    case TwdOperator::opXor: return Wrap(left ^ right);
    // The count is taken modulo 32, so 1 SHL 33 is 2; a C++ shift by 32 or more would be
    // undefined.
    case TwdOperator::opShl: return Wrap(static_cast<uint32_t>(left) << (right & 31));
    // Shifts the unsigned pattern, so zeros come in from the left: -1 SHR 28 is 15.
    case TwdOperator::opShr: return Wrap(static_cast<uint32_t>(left) >> (right & 31));
    default: Internal(12);
  }
}

bool TwdBinaryOp::DoAsBoolean() const {
  switch (Operator) {
    // The right operand is read only when the left one does not settle the answer, so its failures
    // and steps may never arise. The operands' booleans count here, not the bitwise result: 2 AND
    // 1 is 0 as an integer but true as a boolean.
    case TwdOperator::opAnd: return Left->AsBoolean() && Right->AsBoolean();
    case TwdOperator::opOr: return Left->AsBoolean() || Right->AsBoolean();
    case TwdOperator::opXor: {
      bool left = Left->AsBoolean();
      return left != Right->AsBoolean();
    }
    default: Internal(13);
  }
}

// --- TwdRelationalOp ---------------------------------------------------------

TwdRelationalOp::TwdRelationalOp(TwdOperator op, std::unique_ptr<TwdExpression> left,
                                 std::unique_ptr<TwdExpression> right)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  // Unlike TwdBinaryOp, no operand type is asked here, so building a comparison evaluates nothing.
  if (!IsRelational(op)) Raise("%s 不是一个关系操作符", OperatorName(op));
  if (!Left || !Right) Raise("操作符 %s 两端的操作数不能为空", OperatorName(op));
}

namespace {

// The default stands for opGTE; the constructor of TwdRelationalOp lets no other operator reach
// it. Floats are compared exactly, without a tolerance.
template <class T>
bool Compare(TwdOperator op, const T& a, const T& b) {
  switch (op) {
    case TwdOperator::opEq: return a == b;
    case TwdOperator::opNEQ: return a != b;
    case TwdOperator::opLT: return a < b;
    case TwdOperator::opGT: return a > b;
    case TwdOperator::opLTE: return a <= b;
    default: return a >= b;
  }
}

}  // namespace

bool TwdRelationalOp::DoAsBoolean() const {
  TwdExprType left = Left->ExprType();
  // One String operand turns the whole comparison into text: 10 < '9' compares "10" with "9" and
  // is true.
  switch (CommonTypeOf(left, Right->ExprType())) {
    case TwdExprType::String: {
      // Byte by byte, unsigned, a shorter prefix first: std::string's order.
      std::string a = Left->AsString();
      return Compare(Operator, a, Right->AsString());
    }
    case TwdExprType::Float: {
      double a = Left->AsFloat();
      return Compare(Operator, a, Right->AsFloat());
    }
    case TwdExprType::Integer: {
      int32_t a = Left->AsInteger();
      return Compare(Operator, a, Right->AsInteger());
    }
    case TwdExprType::Boolean: {
      // Ordering two booleans is refused before either value is read. Beside an Integer, a Boolean
      // takes the branch above and compares as 0 or 1.
      if (Operator != TwdOperator::opEq && Operator != TwdOperator::opNEQ)
        Raise("不能将 %s 应用到 逻辑型[boolean]操作数 ", OperatorName(Operator));
      bool a = Left->AsBoolean();
      return Compare(Operator, a, Right->AsBoolean());
    }
  }
  __builtin_unreachable();
}

void TwdRelationalOp::DoAppendString(std::string& out) const { out += BooleanText(AsBoolean()); }
double TwdRelationalOp::DoAsFloat() const { return AsBoolean() ? 1 : 0; }
int32_t TwdRelationalOp::DoAsInteger() const { return AsBoolean() ? 1 : 0; }

// --- Functions ---------------------------------------------------------------

TwdExpression* TwdParameterList::Item(int index) const {
  // Checked while still signed, because a negative index would become a huge size_t.
  if (index < 0 || index >= Count()) throw tulka::com::Exception(fmt::sprintf("List index out of bounds (%d)", index));
  return Items[static_cast<size_t>(index)].get();
}

TwdExpression* TwdFunction::Param(int index) const {
  // A function written without a list fails like one whose index is out of range, with the same
  // exception and wording.
  if (!Parameters) throw tulka::com::Exception(fmt::sprintf("List index out of bounds (%d)", index));
  return Parameters->Item(index);
}

bool TwdFunction::HasArguments(int count) const {
  // Comparing the count first keeps Param from raising below, so wrong arguments give false
  // instead of an exception. Without a list the count is 0.
  if (ParameterCount() != count) return false;
  for (int i = 0; i < count; ++i)
    if (!Param(i)) return false;
  return true;
}

void TwdFunction::RaiseBadParameters(const char* name) const { Raise("为 %s 准备了非法的参数 ", name); }

const TwdExpression* TwdTypeCast::Argument() const {
  static const char* const names[] = {"STRING", "FLOAT", "INTEGER", "BOOLEAN"};
  // Further arguments are ignored. DoExprType does not come through here, so a cast without an
  // argument still has a type and fails only when its value is read.
  if (ParameterCount() < 1 || !Param(0)) RaiseBadParameters(names[static_cast<int>(CastType)]);
  return Param(0);
}

namespace {

// Needs a non-null argument, so callers test HasArguments first in the same && chain. Booleans
// count as numbers.
bool IsNumberArgument(const TwdExpression* p) { return p->ExprType() != TwdExprType::String; }
bool IsOrdinalArgument(const TwdExpression* p) {
  TwdExprType type = p->ExprType();
  return type == TwdExprType::Integer || type == TwdExprType::Boolean;
}

}  // namespace

void TwdMathExpression::CheckParameters() const {
  bool ok = true;
  // PI is the one function left unchecked; arguments given to it are ignored.
  if (Function == TwdMathFunction::Power)
    ok = HasArguments(2) && IsNumberArgument(Param(0)) && IsNumberArgument(Param(1));
  else if (Function != TwdMathFunction::Pi)
    ok = HasArguments(1) && IsNumberArgument(Param(0));
  if (!ok) RaiseBadParameters(kMathNames[static_cast<int>(Function)]);
}

TwdExprType TwdMathExpression::DoExprType() const {
  // The function alone decides: ABS of an Integer is still a Float.
  return Function == TwdMathFunction::Trunc || Function == TwdMathFunction::Round ? TwdExprType::Integer
                                                                                  : TwdExprType::Float;
}

double TwdMathExpression::DoAsFloat() const {
  CheckParameters();
  const char* name = kMathNames[static_cast<int>(Function)];
  switch (Function) {
    case TwdMathFunction::Trunc:
    // The float therefore shows the same 32-bit wrap: TRUNC(4294967297.5) gives 1.
    case TwdMathFunction::Round: return AsInteger();  // as an Integer node reads itself
    case TwdMathFunction::Pi: return 3.141592653589793;
    default: break;
  }
  // Read only after PI has been answered, since PI may have no first argument.
  double x = Param(0)->AsFloat();
  switch (Function) {
    case TwdMathFunction::Abs: return std::fabs(x);
    case TwdMathFunction::ArcTan: return std::atan(x);
    case TwdMathFunction::Cos: return std::cos(x);
    case TwdMathFunction::Exp: return Checked(std::exp(x), name);
    // The fraction keeps the sign of x: -2.75 gives -0.75.
    case TwdMathFunction::Frac: return x - std::trunc(x);
    case TwdMathFunction::Int: return std::trunc(x);
    case TwdMathFunction::Ln:
      if (x <= 0) Raise(kFloatDomain, name);
      return std::log(x);
    case TwdMathFunction::Sin: return std::sin(x);
    case TwdMathFunction::Sqr: return Checked(x * x, name);
    case TwdMathFunction::Sqrt:
      if (x < 0) Raise(kFloatDomain, name);
      return std::sqrt(x);
    case TwdMathFunction::Power: {
      // The exponent is evaluated before the base is tested, so a failure inside it is reported
      // first.
      double y = Param(1)->AsFloat();
      if (x <= 0) Raise(kFloatDomain, name);
      // Works through the logarithm, which is why the base must be above zero, whole exponents
      // included.
      return Checked(std::exp(y * std::log(x)), name);
    }
    default: __builtin_unreachable();  // Trunc, Round and Pi are answered above
  }
}

int32_t TwdMathExpression::DoAsInteger() const {
  CheckParameters();
  const char* name = kMathNames[static_cast<int>(Function)];
  switch (Function) {
    case TwdMathFunction::Trunc: return LowBits(std::trunc(Param(0)->AsFloat()), name);
    case TwdMathFunction::Round: return LowBits(RoundHalfEven(Param(0)->AsFloat()), name);
    // ABS has the type Float, which the base would refuse as an integer, so it is answered here
    // from the argument's own integer. The 64-bit step lets -2147483648 be negated; it wraps back
    // to itself.
    case TwdMathFunction::Abs: {
      int64_t x = Param(0)->AsInteger();
      return Wrap(x < 0 ? -x : x);
    }
    default: return TwdExpression::DoAsInteger();
  }
}

void TwdStringExpression::CheckParameters() const {
  bool ok = false;
  switch (Function) {
    case TwdStringFunction::Upper:
    case TwdStringFunction::Lower:
    // The argument may be of any type, since it is read as text: LENGTH(123) is 3.
    case TwdStringFunction::Length: ok = HasArguments(1); break;
    case TwdStringFunction::Pos: ok = HasArguments(2); break;
    case TwdStringFunction::Copy:
      ok = HasArguments(3) && IsOrdinalArgument(Param(1)) && IsOrdinalArgument(Param(2));
      break;
  }
  if (!ok) RaiseBadParameters(kStringNames[static_cast<int>(Function)]);
}

TwdExprType TwdStringExpression::DoExprType() const {
  return Function == TwdStringFunction::Pos || Function == TwdStringFunction::Length ? TwdExprType::Integer
                                                                                     : TwdExprType::String;
}

void TwdStringExpression::DoAppendString(std::string& out) const {
  CheckParameters();
  switch (Function) {
    case TwdStringFunction::Upper:
    case TwdStringFunction::Lower: {
      // Marks where the argument's text begins, so that text already in `out` keeps its letter
      // case.
      size_t start = out.size();
      Param(0)->AppendString(out);
      ChangeCase(out, start, Function == TwdStringFunction::Upper);
      return;
    }
    case TwdStringFunction::Copy: {
      std::string text = Param(0)->AsString();
      int64_t start = Param(1)->AsInteger();
      int64_t count = Param(2)->AsInteger();
      // A start below 1 is moved to 1 without shortening the count: COPY('abc', -1, 2) gives "ab".
      if (start < 1) start = 1;
      // Keeps append from throwing on a position past the end, and a negative count from turning
      // into a huge size_t.
      if (start > static_cast<int64_t>(text.size()) || count <= 0) return;
      // Append stops at the end of the text, so COPY('abc', 2, 99) gives "bc".
      out.append(text, static_cast<size_t>(start - 1), static_cast<size_t>(count));
      return;
    }
    default: AppendDecimal(out, AsInteger());
  }
}

int32_t TwdStringExpression::DoAsInteger() const {
  CheckParameters();
  switch (Function) {
    case TwdStringFunction::Pos: {
      std::string needle = Param(0)->AsString();
      std::string text = Param(1)->AsString();
      // find would report an empty needle at offset 0, which would come out as position 1.
      if (needle.empty()) return 0;
      size_t at = text.find(needle);
      // Positions start at 1, leaving 0 for not found: 'b' in 'abc' is at offset 1 and gives 2.
      return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
    }
    case TwdStringFunction::Length: return static_cast<int32_t>(Param(0)->AsString().size());
    default: return TwdExpression::DoAsInteger();
  }
}

const TwdExpression* TwdConditional::Chosen() const {
  // The condition must be Boolean; IF(1, 2, 3) is refused. Asking its type and then its value
  // evaluates a nested IF condition twice per level, so the work can double with each level.
  if (!HasArguments(3) || Param(0)->ExprType() != TwdExprType::Boolean) Raise("为 If 准备了非法的参数 ");
  // Only the chosen branch is handed back for reading, so a division by zero in the other one does
  // no harm. Both must still be present, as HasArguments demands.
  return Param(0)->AsBoolean() ? Param(1) : Param(2);
}

