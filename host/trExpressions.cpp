#include "trExpressions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <unordered_set>

#include <fmt/printf.h>

#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

namespace {

using tulka::text::fromCodePage;

const char* const kCannotRead[] = {
    "\"%s\" 不能作为 字符串[String] 被读取",
    "\"%s\" 不能作为 浮点型[Float] 被读取",
    "\"%s\" 不能作为 整型数[Integer] 被读取",
    "\"%s\" 不能作为 逻辑型[boolean] 被读取",
};
enum TAccessor { ReadString, ReadFloat, ReadInteger, ReadBoolean };

// Our wording for what the language leaves open.
const char* const kUnaryWithoutOperand = "操作符 %s 后面缺少操作数";
const char* const kChainedRelation = "关系操作符 %s 不能接在另一个比较之后，请用括号分开";
const char* const kOperatorBetweenOperands = "操作符 %s 只能写在操作数前面";
const char* const kTooDeep = "表达式嵌套太深，超过 %d 层";
const char* const kTooLong = "表达式太长：一串运算超过 %d 个运算符";
const char* const kTooComplex = "表达式过于复杂，计算超过 %d 步";
const char* const kFloatDivideByZero = "浮点运算错误：除数为零";
const char* const kFloatOverflow = "浮点运算错误：结果溢出";
const char* const kFloatLiteralOverflow = "浮点运算错误：数值 %s 超出范围";
const char* const kFloatDomain = "浮点运算错误：%s 的参数超出定义域";
const char* const kBeyondInteger = "浮点运算错误：%s 的结果超出整数范围";

template <class... Args>
[[noreturn]] void Raise(const char* format, const Args&... args) {
  throw EExpression(fmt::sprintf(format, args...));
}

[[noreturn]] void Internal(int code) { Raise("表达式内部解析错误. 代码[%d]", code); }

[[noreturn]] void CannotRead(TwdExprType type, TAccessor accessor) { Raise(kCannotRead[accessor], ExprTypeName(type)); }

// The steps of the evaluation in progress on this thread. Every node access is
// one step; an evaluation begins with the outermost access (or parse, or Bind).
struct TEvaluation {
  int Depth = 0;
  int Steps = 0;
};
thread_local TEvaluation gEvaluation;
}  // namespace

int LastEvaluationSteps() { return gEvaluation.Steps; }

namespace {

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

bool IsRelational(TwdOperator op) { return op >= TwdOperator::opEq; }

// The result type of an operator over operands of `type`, or the refusal.
TwdExprType ResultType(TwdOperator op, TwdExprType type) {
  using enum TwdOperator;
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

TwdExprType CommonTypeOf(TwdExprType a, TwdExprType b) { return a < b ? a : b; }

const char* BooleanText(bool value) { return value ? "TRUE" : "FALSE"; }

void AppendDecimal(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// formatGeneral's text appended; whole numbers, the usual row values, take
// formatGeneral's own shortcut here without its temporary string.
void AppendGeneral(std::string& out, double value) {
  if (value == 0) {
    out += '0';
    return;
  }
  if (std::fabs(value) < 1e15) {
    auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) return AppendDecimal(out, whole);
  }
  out += tulka::text::formatGeneral(value);
}

// Text read as a boolean: a number is true when it is not zero; otherwise
// "True" or "False" in any letter case.
bool TextToBoolean(const std::string& text) {
  if (auto number = tulka::text::parseFloat(text)) return *number != 0;
  if (tulka::text::equalsIgnoreCase(text, "True")) return true;
  if (tulka::text::equalsIgnoreCase(text, "False")) return false;
  throw EConvertError(fmt::sprintf("'%s' is not a valid boolean value", fromCodePage(text)));
}

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Double-byte characters stay whole: a trail byte that looks like a letter,
// "@" or "[" is never changed or split off.
using tulka::text::codePageCharLength;

// "a"-"z" to upper case (or "A"-"Z" to lower case) from `from` on; every
// other byte unchanged.
void ChangeCase(std::string& text, size_t from, bool upper) {
  for (size_t i = from; i < text.size();) {
    size_t n = codePageCharLength(text, i);
    char& c = text[i];
    if (n == 1) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    i += n;
  }
}

double Checked(double result, const char* function) {
  if (std::isnan(result)) Raise(kFloatDomain, function);
  if (std::isinf(result)) Raise(kFloatOverflow);
  return result;
}

// A whole double as a 32-bit integer: the low 32 bits of its 64-bit value.
int32_t LowBits(double whole, const char* function) {
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) Raise(kBeyondInteger, function);
  return Wrap(static_cast<int64_t>(whole));
}

// To the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double x) {
  double floor = std::floor(x);
  double fraction = x - floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2) != 0)) return floor + 1;
  return floor;
}

std::unique_ptr<TwdExpression> ResolveIdentifier(const std::string& name, std::unique_ptr<TwdParameterList> parameters,
                                                 const TwdIdentifierFunction& identifierFunction) {
  if (identifierFunction)
    if (auto node = identifierFunction(name, std::move(parameters))) return node;
  Raise("不能识别的标识符 %s", fromCodePage(name));
}

}  // namespace

const char* ExprTypeName(TwdExprType type) {
  static const char* const names[] = {"String", "Float", "Integer", "Boolean"};
  return names[static_cast<int>(type)];
}

const char* OperatorName(TwdOperator op) {
  static const char* const names[] = {"opNot", "opMult", "opDivide", "opDiv",   "opMod", "opAnd",
                                      "opShl", "opShr",  "opPlus",   "opMinus", "opOr",  "opXor",
                                      "opEq",  "opNEQ",  "opLT",     "opGT",    "opLTE", "opGTE"};
  return names[static_cast<int>(op)];
}

// --- TwdExpression ---------------------------------------------------------

namespace {

// The sanitizers must see every block freed, to catch a node used after it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheNodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheNodes = false;
#else
constexpr bool kCacheNodes = true;
#endif
#else
constexpr bool kCacheNodes = true;
#endif

constexpr size_t kCachedSizes = 4;  // blocks of 16, 32, 48 and 64 bytes
constexpr int kCachedBlocks = 64;   // of each size

struct TFreeBlock {
  TFreeBlock* Next;
};

struct TNodeCache {
  TFreeBlock* Free[kCachedSizes] = {};
  int Count[kCachedSizes] = {};
  ~TNodeCache();
};
thread_local TNodeCache gNodeCache;
thread_local bool gNodeCacheGone = false;  // nodes freed at thread exit after the cache go straight back

TNodeCache::~TNodeCache() {
  gNodeCacheGone = true;
  for (TFreeBlock* list : Free)
    while (list) {
      TFreeBlock* next = list->Next;
      ::operator delete(list);
      list = next;
    }
}

size_t SizeClass(std::size_t size) { return (size - 1) / 16; }

}  // namespace

void* TwdExpression::operator new(std::size_t size) {
  if (!kCacheNodes || size > 16 * kCachedSizes) return ::operator new(size);
  size_t c = SizeClass(size);
  if (!gNodeCacheGone) {
    TNodeCache& cache = gNodeCache;
    if (TFreeBlock* block = cache.Free[c]) {
      cache.Free[c] = block->Next;
      --cache.Count[c];
      return block;
    }
  }
  return ::operator new(16 * (c + 1));
}

void TwdExpression::operator delete(void* block, std::size_t size) {
  if (!kCacheNodes || size > 16 * kCachedSizes) return ::operator delete(block);
  size_t c = SizeClass(size);
  if (!gNodeCacheGone) {
    TNodeCache& cache = gNodeCache;
    if (cache.Count[c] < kCachedBlocks) {
      auto* free = static_cast<TFreeBlock*>(block);
      free->Next = cache.Free[c];
      cache.Free[c] = free;
      ++cache.Count[c];
      return;
    }
  }
  ::operator delete(block);
}

std::string TwdExpression::AsString() const {
  std::string text;
  AppendString(text);
  return text;
}
void TwdExpression::AppendString(std::string& out) const {
  TAccess access;
  size_t start = out.size();
  DoAppendString(out);
  // Long texts count as more work: concatenations read again and again stay bounded too.
  gEvaluation.Steps += static_cast<int>((out.size() - start) / 64);
  if (gEvaluation.Steps > kMaxEvaluationSteps) Raise(kTooComplex, kMaxEvaluationSteps);
}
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
    case TwdExprType::String: CannotRead(type, ReadString);
    case TwdExprType::Float: AppendGeneral(out, AsFloat()); return;
    case TwdExprType::Integer: AppendDecimal(out, AsInteger()); return;
    case TwdExprType::Boolean: out += BooleanText(AsBoolean()); return;
  }
  __builtin_unreachable();
}

double TwdExpression::DoAsFloat() const {
  switch (TwdExprType type = ExprType()) {
    case TwdExprType::Integer: return AsInteger();
    case TwdExprType::Boolean: return AsBoolean() ? 1 : 0;
    default: CannotRead(type, ReadFloat);
  }
}

int32_t TwdExpression::DoAsInteger() const {
  TwdExprType type = ExprType();
  if (type == TwdExprType::Boolean) return AsBoolean() ? 1 : 0;
  CannotRead(type, ReadInteger);
}

bool TwdExpression::DoAsBoolean() const {
  switch (TwdExprType type = ExprType()) {
    case TwdExprType::String: return TextToBoolean(AsString());
    case TwdExprType::Integer: return (AsInteger() & 0xFF) != 0;
    default: CannotRead(type, ReadBoolean);
  }
}

void TwdFloatLiteral::DoAppendString(std::string& out) const { AppendGeneral(out, Value); }
void TwdIntegerLiteral::DoAppendString(std::string& out) const { AppendDecimal(out, Value); }

// --- TwdUnaryOp --------------------------------------------------------------

TwdUnaryOp::TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand, TDeferTypes)
    : Operand(std::move(operand)), Operator(op) {
  if (op != TwdOperator::opNot && op != TwdOperator::opPlus && op != TwdOperator::opMinus)
    Raise("%s 不是一个简单的一元操作符", OperatorName(op));
  if (!Operand) Raise(kUnaryWithoutOperand, OperatorName(op));
}

TwdUnaryOp::TwdUnaryOp(TwdOperator op, std::unique_ptr<TwdExpression> operand)
    : TwdUnaryOp(op, std::move(operand), TDeferTypes{}) {
  TakeTypes();
}

TwdExprType TwdUnaryOp::DoExprType() const { return ResultType(Operator, OperandType); }

double TwdUnaryOp::DoAsFloat() const {
  switch (Operator) {
    case TwdOperator::opPlus: return Operand->AsFloat();
    case TwdOperator::opMinus: return -Operand->AsFloat();
    default: return TwdExpression::DoAsFloat();
  }
}

int32_t TwdUnaryOp::DoAsInteger() const {
  switch (Operator) {
    case TwdOperator::opPlus: return Operand->AsInteger();
    case TwdOperator::opMinus: return Wrap(-static_cast<int64_t>(Operand->AsInteger()));
    default:
      if (OperandType == TwdExprType::Integer) return ~Operand->AsInteger();
      if (OperandType == TwdExprType::Boolean) return Operand->AsBoolean() ? 0 : 1;
      Internal(6);
  }
}

bool TwdUnaryOp::DoAsBoolean() const {
  if (Operator == TwdOperator::opNot && OperandType == TwdExprType::Boolean) return !Operand->AsBoolean();
  return TwdExpression::DoAsBoolean();
}

// --- TwdBinaryOp -------------------------------------------------------------

TwdBinaryOp::TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right,
                         TDeferTypes)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  if (op < TwdOperator::opMult || op > TwdOperator::opXor) Raise("%s 不是一个简单的数字操作符", OperatorName(op));
  if (!Left || !Right) Raise("操作符 %s 两端的操作数不能为空", OperatorName(op));
}

TwdBinaryOp::TwdBinaryOp(TwdOperator op, std::unique_ptr<TwdExpression> left, std::unique_ptr<TwdExpression> right)
    : TwdBinaryOp(op, std::move(left), std::move(right), TDeferTypes{}) {
  TakeTypes();
}

void TwdBinaryOp::TakeTypes() {
  TwdExprType left = Left->ExprType();
  CommonType = CommonTypeOf(left, Right->ExprType());
}

TwdExprType TwdBinaryOp::DoExprType() const { return ResultType(Operator, CommonType); }

void TwdBinaryOp::DoAppendString(std::string& out) const {
  switch (ExprType()) {
    case TwdExprType::String:
      if (Operator != TwdOperator::opPlus) Internal(10);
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
    case TwdExprType::String: return 0;
    case TwdExprType::Float:
      if (CommonType == TwdExprType::Integer) {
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
    case TwdExprType::Float: return 0;
    case TwdExprType::Boolean: return AsBoolean() ? 1 : 0;
    case TwdExprType::Integer: break;
  }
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
      return Wrap(left / right);
    case TwdOperator::opMod:
      if (right == 0) throw EDivByZero("Division by zero");
      return Wrap(left % right);
    case TwdOperator::opAnd: return Wrap(left & right);
    case TwdOperator::opOr: return Wrap(left | right);
    case TwdOperator::opXor: return Wrap(left ^ right);
    case TwdOperator::opShl: return Wrap(static_cast<uint32_t>(left) << (right & 31));
    case TwdOperator::opShr: return Wrap(static_cast<uint32_t>(left) >> (right & 31));
    default: Internal(12);
  }
}

bool TwdBinaryOp::DoAsBoolean() const {
  switch (Operator) {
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
  if (!IsRelational(op)) Raise("%s 不是一个关系操作符", OperatorName(op));
  if (!Left || !Right) Raise("操作符 %s 两端的操作数不能为空", OperatorName(op));
}

namespace {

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
  if (index < 0 || index >= Count()) throw tulka::com::Exception(fmt::sprintf("List index out of bounds (%d)", index));
  return Items[static_cast<size_t>(index)].get();
}

TwdExpression* TwdFunction::Param(int index) const {
  if (!Parameters) throw tulka::com::Exception(fmt::sprintf("List index out of bounds (%d)", index));
  return Parameters->Item(index);
}

bool TwdFunction::HasArguments(int count) const {
  if (ParameterCount() != count) return false;
  for (int i = 0; i < count; ++i)
    if (!Param(i)) return false;
  return true;
}

void TwdFunction::RaiseBadParameters(const char* name) const { Raise("为 %s 准备了非法的参数 ", name); }

const TwdExpression* TwdTypeCast::Argument() const {
  static const char* const names[] = {"STRING", "FLOAT", "INTEGER", "BOOLEAN"};
  if (ParameterCount() < 1 || !Param(0)) RaiseBadParameters(names[static_cast<int>(CastType)]);
  return Param(0);
}

namespace {

const char* const kMathNames[] = {"TRUNC", "ROUND", "ABS", "ARCTAN", "COS", "EXP",  "FRAC",
                                  "INT",   "LN",    "PI",  "SIN",    "SQR", "SQRT", "POWER"};
const char* const kStringNames[] = {"UPPER", "LOWER", "COPY", "POS", "LENGTH"};

bool IsNumberArgument(const TwdExpression* p) { return p->ExprType() != TwdExprType::String; }
bool IsOrdinalArgument(const TwdExpression* p) {
  TwdExprType type = p->ExprType();
  return type == TwdExprType::Integer || type == TwdExprType::Boolean;
}

}  // namespace

void TwdMathExpression::CheckParameters() const {
  bool ok = true;
  if (Function == TwdMathFunction::Power)
    ok = HasArguments(2) && IsNumberArgument(Param(0)) && IsNumberArgument(Param(1));
  else if (Function != TwdMathFunction::Pi)
    ok = HasArguments(1) && IsNumberArgument(Param(0));
  if (!ok) RaiseBadParameters(kMathNames[static_cast<int>(Function)]);
}

TwdExprType TwdMathExpression::DoExprType() const {
  return Function == TwdMathFunction::Trunc || Function == TwdMathFunction::Round ? TwdExprType::Integer
                                                                                  : TwdExprType::Float;
}

double TwdMathExpression::DoAsFloat() const {
  CheckParameters();
  const char* name = kMathNames[static_cast<int>(Function)];
  switch (Function) {
    case TwdMathFunction::Trunc:
    case TwdMathFunction::Round: return AsInteger();  // as an Integer node reads itself
    case TwdMathFunction::Pi: return 3.141592653589793;
    default: break;
  }
  double x = Param(0)->AsFloat();
  switch (Function) {
    case TwdMathFunction::Abs: return std::fabs(x);
    case TwdMathFunction::ArcTan: return std::atan(x);
    case TwdMathFunction::Cos: return std::cos(x);
    case TwdMathFunction::Exp: return Checked(std::exp(x), name);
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
      double y = Param(1)->AsFloat();
      if (x <= 0) Raise(kFloatDomain, name);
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
      size_t start = out.size();
      Param(0)->AppendString(out);
      ChangeCase(out, start, Function == TwdStringFunction::Upper);
      return;
    }
    case TwdStringFunction::Copy: {
      std::string text = Param(0)->AsString();
      int64_t start = Param(1)->AsInteger();
      int64_t count = Param(2)->AsInteger();
      if (start < 1) start = 1;
      if (start > static_cast<int64_t>(text.size()) || count <= 0) return;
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
      if (needle.empty()) return 0;
      size_t at = text.find(needle);
      return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
    }
    case TwdStringFunction::Length: return static_cast<int32_t>(Param(0)->AsString().size());
    default: return TwdExpression::DoAsInteger();
  }
}

const TwdExpression* TwdConditional::Chosen() const {
  if (!HasArguments(3) || Param(0)->ExprType() != TwdExprType::Boolean) Raise("为 If 准备了非法的参数 ");
  return Param(0)->AsBoolean() ? Param(1) : Param(2);
}

// --- Parsing -----------------------------------------------------------------

// Where a kept tree takes the identifier function's node anew at every Bind.
class TwdIdentifierSlot : public TwdExpression {
 public:
  explicit TwdIdentifierSlot(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::unique_ptr<TwdExpression> Target;

 protected:
  // Straight to the target's own operations: one access, as without the slot.
  void DoAppendString(std::string& out) const override { Target->DoAppendString(out); }
  double DoAsFloat() const override { return Target->DoAsFloat(); }
  int32_t DoAsInteger() const override { return Target->DoAsInteger(); }
  bool DoAsBoolean() const override { return Target->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return Target->DoExprType(); }
};

// The root of a kept tree as Bind hands it out. Its text is read from a flat
// list of the pieces the tree's own reading appends, with the node accesses
// and text sizes counted at the same points and the same nodes asked, but
// without a virtual call and a counter update per node. It stands for the
// root: every other accessor is the root's own, one access each as without it.
class TwdKeptRoot : public TwdExpression {
 public:
  explicit TwdKeptRoot(const TwdPreparedExpression& prepared)
      : Prepared(prepared), Root(prepared.Root.get()), RowLiteral(prepared.RowLiteral) {
    Usable = Plan(Root, true, 0);
    for (const TPiece& piece : Pieces) {
      Literals = Literals && piece.Kind != TPiece::Node;
      Accesses += piece.Accesses;
    }
  }
  bool Usable = false;  // whether the root's text can be read so
  // Whether the binary nodes planned on still have the common types they had.
  bool TypesHold() const {
    for (const auto& [node, type] : Types)
      if (node->CommonType != type) return false;
    return true;
  }

 protected:
  void DoAppendString(std::string& out) const override;
  bool AppendShort(std::string& out) const;
  double DoAsFloat() const override { return Root->DoAsFloat(); }
  int32_t DoAsInteger() const override { return Root->DoAsInteger(); }
  bool DoAsBoolean() const override { return Root->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return Root->DoExprType(); }

 private:
  // The accesses made before a piece, the nodes whose texts begin with it, the
  // piece, and the nodes whose texts end with it.
  struct TPiece {
    enum TKind : uint8_t {
      Char,       // a literal of one byte
      Text,       // a literal too short for its size to count
      SizedText,  // a literal whose size counts
      Slot,       // the identifier's node appends its text
      Node,       // a node read as usual
    } Kind = Text;
    uint8_t Opens = 0;
    uint8_t Closes = 0;
    int Accesses = 0;
    const void* Item = nullptr;
  };
  // Texts nested deeper than this are read as usual.
  static constexpr int kMaxOpen = 32;

  void Add(TPiece::TKind kind, const void* item) {
    Next.Kind = kind;
    Next.Item = item;
    Pieces.push_back(Next);
    Next = {};
  }

  // The reading of `node`'s text as its parent does it: its access, its text
  // and its text's size; of the root only what its own DoAppendString does.
  // False when the root cannot be read so.
  bool Plan(const TwdExpression* node, bool root, int open) {
    const std::type_info& type = typeid(*node);
    if (!root && open >= kMaxOpen) {
      Add(TPiece::Node, node);
      return true;
    }
    if (type == typeid(TwdStringLiteral)) {
      auto* literal = static_cast<const TwdStringLiteral*>(node);
      if (!root) ++Next.Accesses;
      // The root's size counts with its own access; fixed literals that short
      // never count. The row's literal changes with every Bind.
      if (literal == RowLiteral)
        Add(root ? TPiece::Text : TPiece::SizedText, &literal->Value);
      else if (!root && literal->Value.size() >= 64)
        Add(TPiece::SizedText, &literal->Value);
      else
        Add(literal->Value.size() == 1 ? TPiece::Char : TPiece::Text, &literal->Value);
      return true;
    }
    if (type == typeid(TwdBinaryOp)) {
      auto* binary = static_cast<const TwdBinaryOp*>(node);
      if (Retyped(binary)) Types.emplace_back(binary, binary->CommonType);
      // Only a "+" of texts reads its operands' texts.
      if (binary->CommonType == TwdExprType::String && binary->Operator == TwdOperator::opPlus) {
        if (!root) ++Next.Accesses, ++Next.Opens;
        ++Next.Accesses;  // its own type, asked first
        Plan(binary->Left.get(), false, open + 1);
        Plan(binary->Right.get(), false, open + 1);
        if (!root) ++Pieces.back().Closes;
        return true;
      }
    } else if (type == typeid(TwdTypeCast)) {
      auto* cast = static_cast<const TwdTypeCast*>(node);
      if (cast->ParameterCount() >= 1 && cast->Param(0)) {
        if (!root) ++Next.Accesses, ++Next.Opens;
        Plan(cast->Param(0), false, open + 1);
        if (!root) ++Pieces.back().Closes;
        return true;
      }
    } else if (type == typeid(TwdIdentifierSlot) && !root) {
      ++Next.Accesses;
      ++Next.Opens;
      Add(TPiece::Slot, node);
      ++Pieces.back().Closes;
      return true;
    }
    if (root) return false;
    Add(TPiece::Node, node);
    return true;
  }

  // Whether Bind takes the node's types anew.
  bool Retyped(const TwdBinaryOp* node) const {
    for (const auto& step : Prepared.Steps)
      if (step.Node == node) return true;
    return false;
  }

  const TwdPreparedExpression& Prepared;
  const TwdExpression* Root;
  const TwdStringLiteral* RowLiteral;
  std::vector<TPiece> Pieces;
  TPiece Next;  // while planning: what the next piece gathers
  bool Literals = true;  // no piece is a node read as usual
  int Accesses = 0;      // of all pieces
  std::vector<std::pair<const TwdBinaryOp*, TwdExprType>> Types;
};

namespace {

[[noreturn]] void TooComplex(int steps) {
  gEvaluation.Steps = steps;
  Raise(kTooComplex, kMaxEvaluationSteps);
}

}  // namespace

// The usual row number: literals and fields whose nodes are literals, in all
// below 64 bytes. No size counts then, and nothing can fail but the limit of
// the accesses. False, with nothing done, for any other text.
bool TwdKeptRoot::AppendShort(std::string& out) const {
  if (!Literals) return false;
  char buffer[64 + 32];
  char* end = buffer;
  for (const TPiece& piece : Pieces) {
    const std::string* text;
    switch (piece.Kind) {
      case TPiece::Char:
        *end++ = (*static_cast<const std::string*>(piece.Item))[0];
        if (end - buffer >= 64) return false;
        continue;
      case TPiece::Text:
      case TPiece::SizedText: text = static_cast<const std::string*>(piece.Item); break;
      case TPiece::Slot: {
        const TwdExpression* target = static_cast<const TwdIdentifierSlot*>(piece.Item)->Target.get();
        const std::type_info* type = &typeid(*target);
        if (type == &typeid(TwdStringLiteral)) {
          text = &static_cast<const TwdStringLiteral*>(target)->Value;
          break;
        }
        if (type != &typeid(TwdFloatLiteral)) return false;
        double value = static_cast<const TwdFloatLiteral*>(target)->Value;
        if (!(std::fabs(value) < 1e15)) return false;
        auto whole = static_cast<int64_t>(value);
        if (static_cast<double>(whole) != value) return false;
        end = std::to_chars(end, buffer + sizeof buffer, whole).ptr;  // 32 bytes hold any
        if (end - buffer >= 64) return false;
        continue;
      }
      default: return false;
    }
    if (text->size() >= static_cast<size_t>(buffer + 64 - end)) return false;
    std::memcpy(end, text->data(), text->size());
    end += text->size();
  }
  int steps = gEvaluation.Steps + Accesses;
  if (steps > kMaxEvaluationSteps) return false;
  gEvaluation.Steps = steps;
  out.append(buffer, static_cast<size_t>(end - buffer));
  return true;
}

void TwdKeptRoot::DoAppendString(std::string& out) const {
  if (AppendShort(out)) return;
  // Every piece in its turn, with the sizes counted. The text gathers on the
  // stack and goes to `out` in blocks, and before a node that appends itself;
  // the count stays in a local until such a node is read.
  char buffer[256];
  char* end = buffer;
  size_t flushed = out.size();
  const size_t base = flushed;
  auto flush = [&]() -> std::string& {
    out.append(buffer, static_cast<size_t>(end - buffer));
    flushed += static_cast<size_t>(end - buffer);
    end = buffer;
    return out;
  };
  auto put = [&](const char* text, size_t size) {
    if (size > static_cast<size_t>(buffer + sizeof buffer - end)) {
      flush();
      if (size > sizeof buffer) {
        out.append(text, size);
        flushed += size;
        return;
      }
    }
    std::memcpy(end, text, size);
    end += size;
  };
  size_t starts[kMaxOpen];
  int open = 0;
  int steps = gEvaluation.Steps;
  for (const TPiece& piece : Pieces) {
    steps += piece.Accesses;
    if (steps > kMaxEvaluationSteps) TooComplex(steps);
    for (int i = 0; i < piece.Opens; ++i) starts[open++] = flushed + static_cast<size_t>(end - buffer);
    switch (piece.Kind) {
      case TPiece::Char:
        if (end == buffer + sizeof buffer) flush();
        *end++ = (*static_cast<const std::string*>(piece.Item))[0];
        break;
      case TPiece::Text: {
        const auto& literal = *static_cast<const std::string*>(piece.Item);
        put(literal.data(), literal.size());
        break;
      }
      case TPiece::SizedText: {
        const auto& literal = *static_cast<const std::string*>(piece.Item);
        put(literal.data(), literal.size());
        steps += static_cast<int>(literal.size() / 64);
        if (steps > kMaxEvaluationSteps) TooComplex(steps);
        break;
      }
      case TPiece::Slot: {
        // The nodes row fields give have their texts written here. Only the
        // exact classes: a class of its own may append otherwise.
        const TwdExpression* target = static_cast<const TwdIdentifierSlot*>(piece.Item)->Target.get();
        const std::type_info* type = &typeid(*target);
        if (type == &typeid(TwdFloatLiteral)) {
          double value = static_cast<const TwdFloatLiteral*>(target)->Value;
          if (std::fabs(value) < 1e15) {
            auto whole = static_cast<int64_t>(value);
            if (static_cast<double>(whole) == value) {
              if (buffer + sizeof buffer - end < 24) flush();
              end = std::to_chars(end, buffer + sizeof buffer, whole).ptr;
              break;
            }
          }
        } else if (type == &typeid(TwdStringLiteral)) {
          const auto& literal = static_cast<const TwdStringLiteral*>(target)->Value;
          put(literal.data(), literal.size());
          break;
        }
        gEvaluation.Steps = steps;
        target->DoAppendString(flush());
        steps = gEvaluation.Steps;
        flushed = out.size();
        break;
      }
      case TPiece::Node:
        gEvaluation.Steps = steps;
        static_cast<const TwdExpression*>(piece.Item)->AppendString(flush());
        steps = gEvaluation.Steps;
        flushed = out.size();
        break;
    }
    if (piece.Closes) {
      open -= piece.Closes;
      // Nothing fails between these counts, so one check after them all will
      // do; and while the whole text is below 64 bytes none of them counts.
      size_t size = flushed + static_cast<size_t>(end - buffer);
      if (size - base >= 64) {
        for (int i = open; i < open + piece.Closes; ++i) steps += static_cast<int>((size - starts[i]) / 64);
        if (steps > kMaxEvaluationSteps) TooComplex(steps);
      }
    }
  }
  flush();
  gEvaluation.Steps = steps;
}

namespace {

// Raised while preparing a text that cannot be kept; it is then parsed anew at every Bind.
struct TNotKept {};

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsRelationalChar(char c) { return c == '<' || c == '=' || c == '>'; }

struct TWordOperator {
  const char* word;
  TwdOperator op;
};
const TWordOperator kWordOperators[] = {
    {"NOT", TwdOperator::opNot}, {"DIV", TwdOperator::opDiv}, {"MOD", TwdOperator::opMod}, {"AND", TwdOperator::opAnd},
    {"SHL", TwdOperator::opShl}, {"SHR", TwdOperator::opShr}, {"OR", TwdOperator::opOr},   {"XOR", TwdOperator::opXor},
};

const TWordOperator* WordOperator(const std::string& word) {
  for (const auto& w : kWordOperators)
    if (word == w.word) return &w;
  return nullptr;
}

bool IsBooleanWord(const std::string& word) { return word == "TRUE" || word == "FALSE"; }

const size_t kMaxNumberLength = 28;
const size_t kMaxStringLength = 256;

}  // namespace

class TwdParser {
 public:
  TwdParser(std::string_view text, const TwdIdentifierFunction& identifierFunction, TwdPreparedExpression* recorder)
      : Text(text.substr(0, text.find('\0'))), IdentifierFunction(identifierFunction), Recorder(recorder) {}

  std::unique_ptr<TwdExpression> Parse() { return Expression(); }

 private:
  // One level deeper for the whole of a nested construct. Operators group to
  // the right, so each operator of a chain ("1 + 2 + 3") is a level too; when
  // such a level passes the bound, the message says the chain is too long.
  enum class TLevel { Nested, Chained };
  class TNested {
   public:
    explicit TNested(TwdParser& parser, TLevel level = TLevel::Nested) : Parser(parser) {
      if (++Parser.Nesting > kMaxExpressionNesting)
        Raise(level == TLevel::Chained ? kTooLong : kTooDeep, kMaxExpressionNesting);
    }
    ~TNested() { --Parser.Nesting; }

   private:
    TwdParser& Parser;
  };

  char Peek(size_t ahead = 0) const { return Pos + ahead < Text.size() ? Text[Pos + ahead] : '\0'; }
  void SkipBlanks() {
    while (Pos < Text.size() && IsBlank(static_cast<unsigned char>(Text[Pos]))) ++Pos;
  }
  bool AtEndChar() const {
    char c = Peek();
    return c == '\0' || c == ')' || c == ',';
  }
  static bool IsIdentStartAt(char c) { return IsIdentStart(static_cast<unsigned char>(c)); }

  std::string ReadWord() {
    size_t start = Pos;
    while (Pos < Text.size() && IsIdentChar(static_cast<unsigned char>(Text[Pos]))) Pos += codePageCharLength(Text, Pos);
    std::string word(Text.substr(start, Pos - start));
    ChangeCase(word, 0, true);
    return word;
  }

  std::unique_ptr<TwdExpression> Expression() {
    SkipBlanks();
    if (AtEndChar()) return nullptr;
    auto left = SimpleExpression();
    SkipBlanks();
    if (IsRelationalChar(Peek())) {
      TwdOperator op = RelationalOperator();
      auto right = SimpleExpression();
      left = std::make_unique<TwdRelationalOp>(op, std::move(left), std::move(right));
      SkipBlanks();
      if (IsRelationalChar(Peek())) Raise(kChainedRelation, std::string(1, Peek()));
    }
    if (!AtEndChar()) {
      // Only a word operator that the levels below leave over can stand here: NOT.
      std::string word = ReadWord();
      const TWordOperator* w = WordOperator(word);
      Raise(kOperatorBetweenOperands, w ? OperatorName(w->op) : fromCodePage(word).c_str());
    }
    return left;
  }

  TwdOperator RelationalOperator() {
    std::string text(1, Peek());
    ++Pos;
    if (IsRelationalChar(Peek())) {
      text += Peek();
      ++Pos;
    }
    static const std::pair<const char*, TwdOperator> operators[] = {
        {"=", TwdOperator::opEq}, {"<>", TwdOperator::opNEQ}, {"<", TwdOperator::opLT},
        {">", TwdOperator::opGT}, {"<=", TwdOperator::opLTE}, {">=", TwdOperator::opGTE}};
    for (const auto& [t, op] : operators)
      if (text == t) return op;
    Raise("%s 非法的操作符", text);
  }

  std::unique_ptr<TwdExpression> SimpleExpression() {
    auto left = Term();
    SkipBlanks();
    TwdOperator op;
    char c = Peek();
    if (c == '+' || c == '-') {
      op = c == '+' ? TwdOperator::opPlus : TwdOperator::opMinus;
      ++Pos;
    } else if (IsIdentStartAt(c)) {
      size_t start = Pos;
      const TWordOperator* w = WordOperator(ReadWord());
      if (!w || (w->op != TwdOperator::opOr && w->op != TwdOperator::opXor)) {
        Pos = start;
        return left;
      }
      op = w->op;
    } else {
      return left;
    }
    TNested nested(*this, TLevel::Chained);
    auto right = SimpleExpression();
    return Binary(op, std::move(left), std::move(right));
  }

  std::unique_ptr<TwdExpression> Term() {
    auto left = Factor();
    SkipBlanks();
    TwdOperator op;
    char c = Peek();
    if (c == '*' || c == '/') {
      op = c == '*' ? TwdOperator::opMult : TwdOperator::opDivide;
      ++Pos;
    } else if (IsIdentStartAt(c)) {
      size_t start = Pos;
      std::string word = ReadWord();
      const TWordOperator* w = WordOperator(word);
      if (!w) {
        if (IsBooleanWord(word)) Raise("此处不应出现 逻辑类型");
        Raise("在此处不能出现标识符 %s", fromCodePage(word));
      }
      if (w->op == TwdOperator::opNot || w->op == TwdOperator::opOr || w->op == TwdOperator::opXor) {
        Pos = start;  // the outer level's word
        return left;
      }
      op = w->op;
    } else if (AtEndChar() || c == '+' || c == '-' || IsRelationalChar(c)) {
      return left;
    } else {
      Raise("不应出现字符 %s", std::string(1, c));
    }
    TNested nested(*this, TLevel::Chained);
    auto right = Term();
    return Binary(op, std::move(left), std::move(right));
  }

  std::unique_ptr<TwdExpression> Factor() {
    SkipBlanks();
    if (AtEndChar()) Raise("非正常的结束");
    char c = Peek();
    if (c == '+' || c == '-') {
      ++Pos;
      return Unary(c == '+' ? TwdOperator::opPlus : TwdOperator::opMinus);
    }
    if (c == '\'') return StringLiteral();
    if (IsDigit(static_cast<unsigned char>(c))) return Number();
    if (c == '(') {
      ++Pos;
      TNested nested(*this);
      auto inner = Expression();
      SkipBlanks();
      if (Peek() != ')') Raise("缺少匹配的 ) ");
      ++Pos;
      return inner;
    }
    if (IsIdentStartAt(c)) {
      std::string word = ReadWord();
      if (const TWordOperator* w = WordOperator(word)) {
        if (w->op != TwdOperator::opNot) Raise("%s 在此处不被许可", OperatorName(w->op));
        return Unary(TwdOperator::opNot);
      }
      if (IsBooleanWord(word)) return std::make_unique<TwdBooleanLiteral>(word == "TRUE");
      return Identifier(word);
    }
    return nullptr;  // no operand here; the caller decides what that means
  }

  // Building a unary or binary node asks its operands' types. In a kept tree
  // that is redone at every Bind where a type may follow the row; elsewhere the
  // types are taken once and only the accesses are counted again.
  std::unique_ptr<TwdExpression> Unary(TwdOperator op) {
    TNested nested(*this);
    auto operand = Factor();
    if (!Recorder) return std::make_unique<TwdUnaryOp>(op, std::move(operand));
    bool varies = Varying.count(operand.get()) > 0;
    std::unique_ptr<TwdUnaryOp> node(new TwdUnaryOp(op, std::move(operand), TwdUnaryOp::TDeferTypes{}));
    if (varies) {
      Recorder->Steps.push_back({TwdPreparedExpression::TStep::Unary, node.get()});
      Varying.insert(node.get());
    } else {
      node->TakeTypes();
      Charge(1);
    }
    return node;
  }

  std::unique_ptr<TwdExpression> Binary(TwdOperator op, std::unique_ptr<TwdExpression> left,
                                        std::unique_ptr<TwdExpression> right) {
    if (!Recorder) return std::make_unique<TwdBinaryOp>(op, std::move(left), std::move(right));
    bool varies = Varying.count(left.get()) > 0 || Varying.count(right.get()) > 0;
    std::unique_ptr<TwdBinaryOp> node(
        new TwdBinaryOp(op, std::move(left), std::move(right), TwdBinaryOp::TDeferTypes{}));
    if (varies) {
      Recorder->Steps.push_back({TwdPreparedExpression::TStep::Binary, node.get()});
      Varying.insert(node.get());
    } else {
      node->TakeTypes();
      Charge(2);
    }
    return node;
  }

  // Node accesses that building made on operands of fixed type.
  void Charge(int accesses) {
    auto& steps = Recorder->Steps;
    if (steps.empty() || steps.back().Kind != TwdPreparedExpression::TStep::Charge)
      steps.push_back({TwdPreparedExpression::TStep::Charge, nullptr});
    steps.back().Accesses += accesses;
  }

  std::unique_ptr<TwdExpression> StringLiteral() {
    ++Pos;  // the opening quote
    std::string value;
    for (;;) {
      if (Pos >= Text.size()) Raise("未结束的字符串");
      char c = Text[Pos++];
      if (c == '\'') {
        if (Peek() != '\'') break;
        ++Pos;  // two quotes stand for one
      }
      if (value.size() >= kMaxStringLength) Raise("字符串长度太大");
      value += c;
    }
    auto node = std::make_unique<TwdStringLiteral>(std::move(value));
    if (Recorder && !Recorder->RowLiteral) Recorder->RowLiteral = node.get();
    return node;
  }

  std::unique_ptr<TwdExpression> Number() {
    std::string text;
    auto take = [&](char c) {
      if (text.size() >= kMaxNumberLength) Raise("无效的 numeric 数据格式");
      text += c;
      ++Pos;
    };
    bool dot = false, exponent = false;
    for (;;) {
      char c = Peek();
      if (IsDigit(static_cast<unsigned char>(c))) {
        take(c);
      } else if (c == '.') {
        if (dot || exponent) Raise("无效的 numeric 数据格式");
        dot = true;
        take(c);
      } else if (c == 'E' || c == 'e') {
        if (exponent) Raise("无效的 numeric 数据格式");
        exponent = true;
        take('E');
        if (Peek() == '-') take('-');
        if (!IsDigit(static_cast<unsigned char>(Peek()))) Raise("无效的 numeric 数据格式");
      } else {
        break;
      }
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (!dot && !exponent) {
      int64_t value = 0;
      auto res = std::from_chars(first, last, value);
      if (res.ec != std::errc() || value > std::numeric_limits<int32_t>::max())
        throw EConvertError(fmt::sprintf("'%s' is not a valid integer value", text));
      return std::make_unique<TwdIntegerLiteral>(static_cast<int32_t>(value));
    }
    double value = 0;
    auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc::result_out_of_range) {
      // At most 28 characters: only a negative exponent makes a value this small.
      if (text.find("E-") == std::string::npos) Raise(kFloatLiteralOverflow, text);
      value = 0;
    }
    return std::make_unique<TwdFloatLiteral>(value);
  }

  std::unique_ptr<TwdExpression> Identifier(const std::string& name) {
    size_t afterName = Pos;
    SkipBlanks();
    std::unique_ptr<TwdParameterList> parameters;
    if (Peek() == '(') {
      ++Pos;
      parameters = std::make_unique<TwdParameterList>();
      for (;;) {
        {
          TNested nested(*this);
          parameters->Add(Expression());
        }
        SkipBlanks();
        if (Peek() == ',') {
          ++Pos;
        } else if (Peek() == ')') {
          ++Pos;
          break;
        } else {
          Raise("没有右括号");
        }
      }
    } else {
      Pos = afterName;
    }
    if (auto builtIn = BuiltIn(name, parameters)) {
      // Of the functions only IF has a type that follows its arguments.
      if (Recorder && name == "IF") Varying.insert(builtIn.get());
      return builtIn;
    }
    if (!Recorder) return ResolveIdentifier(name, std::move(parameters), IdentifierFunction);
    if (parameters) throw TNotKept{};
    auto slot = std::make_unique<TwdIdentifierSlot>(name);
    Recorder->Steps.push_back({TwdPreparedExpression::TStep::Identifier, slot.get()});
    Varying.insert(slot.get());
    return slot;
  }

  static std::unique_ptr<TwdExpression> BuiltIn(const std::string& name,
                                                std::unique_ptr<TwdParameterList>& parameters) {
    static const char* const casts[] = {"STRING", "FLOAT", "INTEGER", "BOOLEAN"};
    for (int i = 0; i < 4; ++i)
      if (name == casts[i]) return std::make_unique<TwdTypeCast>(std::move(parameters), static_cast<TwdExprType>(i));
    for (size_t i = 0; i < std::size(kMathNames); ++i)
      if (name == kMathNames[i])
        return std::make_unique<TwdMathExpression>(std::move(parameters), static_cast<TwdMathFunction>(i));
    for (size_t i = 0; i < std::size(kStringNames); ++i)
      if (name == kStringNames[i])
        return std::make_unique<TwdStringExpression>(std::move(parameters), static_cast<TwdStringFunction>(i));
    if (name == "IF") return std::make_unique<TwdConditional>(std::move(parameters));
    return nullptr;
  }

  std::string_view Text;
  size_t Pos = 0;
  int Nesting = 0;
  const TwdIdentifierFunction& IdentifierFunction;
  TwdPreparedExpression* Recorder;
  std::unordered_set<const TwdExpression*> Varying;  // nodes of a kept tree whose type may follow the row
};

std::unique_ptr<TwdExpression> CreateExpression(std::string_view text,
                                                const TwdIdentifierFunction& identifierFunction) {
  TEvaluationScope scope;  // the types asked while building count as one evaluation
  return TwdParser(text, identifierFunction, nullptr).Parse();
}

// --- TwdPreparedExpression ---------------------------------------------------

TwdPreparedExpression::TwdPreparedExpression(std::string_view rest) : Rest(rest) {
  if (!Rest.empty() && Rest[0] == '\'') return;  // it would join the leading literal
  static const TwdIdentifierFunction none;
  std::string text = "''" + Rest;
  try {
    Root = TwdParser(text, none, this).Parse();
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
        auto* slot = static_cast<TwdIdentifierSlot*>(step.Node);
        slot->Target = ResolveIdentifier(slot->Name, nullptr, identifierFunction);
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
  if (!Planned || !Planned->TypesHold()) Planned = std::make_unique<TwdKeptRoot>(*this);
  return Planned->Usable ? Planned.get() : Root.get();
}
