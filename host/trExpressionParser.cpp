// The parser of expression texts: recursive descent over the code-page bytes,
// one level a grammar rule.
#include <charconv>
#include <limits>
#include <string>
#include <unordered_set>

#include "host/trExpressionsInternal.h"
#include "host/trKeptRoot.h"
#include "host/trPreparedExpression.h"
#include "platform/text/CodePage.h"

using namespace twd;

namespace {

using tulka::text::codePageCharLength;
using tulka::text::fromCodePage;

const char* const kChainedRelation = "关系操作符 %s 不能接在另一个比较之后，请用括号分开";
const char* const kOperatorBetweenOperands = "操作符 %s 只能写在操作数前面";
const char* const kTooDeep = "表达式嵌套太深，超过 %d 层";
const char* const kTooLong = "表达式太长：一串运算超过 %d 个运算符";
const char* const kFloatLiteralOverflow = "浮点运算错误：数值 %s 超出范围";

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

}  // namespace

class TwdParser {
 public:
  TwdParser(std::string_view text, const TwdIdentifierFunction& identifierFunction, TwdPreparedExpression* recorder)
      : Text(text.substr(0, text.find('\0'))), IdentifierFunction(identifierFunction), Recorder(recorder) {}

  std::unique_ptr<TwdExpression> Parse() { return Expression(); }
  size_t Position() const { return Pos; }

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
    if (!Recorder) {
      try {
        return ResolveIdentifier(name, std::move(parameters), IdentifierFunction);
      } catch (...) {
        Pos = afterName - name.size();  // a name it does not know: the fault is where the name begins
        throw;
      }
    }
    if (parameters) throw TNotKept{};
    auto slot = std::make_unique<tulka::host::IdentifierSlot>(name);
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

void twd::RaiseUnknownIdentifier(const std::string& name) { Raise("不能识别的标识符 %s", fromCodePage(name)); }


std::unique_ptr<TwdExpression> twd::ParseKept(std::string_view text, TwdPreparedExpression& recorder) {
  static const TwdIdentifierFunction none;
  return TwdParser(text, none, &recorder).Parse();
}

std::unique_ptr<TwdExpression> CreateExpression(std::string_view text,
                                                const TwdIdentifierFunction& identifierFunction, size_t* stoppedAt) {
  TEvaluationScope scope;  // the types asked while building count as one evaluation
  TwdParser parser(text, identifierFunction, nullptr);
  try {
    auto root = parser.Parse();
    if (stoppedAt) *stoppedAt = parser.Position();
    return root;
  } catch (...) {
    if (stoppedAt) *stoppedAt = parser.Position();
    throw;
  }
}

