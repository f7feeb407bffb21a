#include "host/trExpressions.h"
#include "host/trPreparedExpression.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "tests/TestSupport.h"

using tulka::test::ErrorOf;

using tulka::text::fromCodePage;
using tulka::text::toCodePage;

namespace {

// What `tulka eval` shows: the type and the text, "!" and the message of a
// failure, or nothing when the text holds no expression. Texts are UTF-8 here
// and code-page bytes inside.
std::string Shown(const std::string& text, const TwdIdentifierFunction& identifiers = nullptr) {
  try {
    auto e = CreateExpression(toCodePage(text), identifiers);
    if (!e) return "";
    std::string type = ExprTypeName(e->ExprType());
    return type + " " + fromCodePage(e->AsString());
  } catch (const Exception& x) {
    return std::string("!") + x.what();
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each IF checks its condition's type and then reads it: nested conditions
// double the work with every level.
std::string NestedConditions(int levels) {
  std::string s = "TRUE";
  for (int i = 0; i < levels; ++i) s = "IF(" + s + ", TRUE, FALSE)";
  return s;
}

}  // namespace

TEST(Expressions, ValuesTypesAndMessages) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      // Every binary operator groups to the right; relations bind loosest.
      {"10 - 2 - 3", "Integer 11"},
      {"8 / 4 / 2", "Float 4"},
      {"2 * 3 + 4", "Integer 10"},
      {"5 - 1 OR 2", "Integer 2"},
      {"1 OR 2 XOR 3", "Integer 1"},
      {"(1 > 0) AND (2 < 3)", "Boolean TRUE"},
      {"-7 DIV 2", "Integer -3"},
      {"-7 MOD 2", "Integer -1"},
      {"7 MOD -2", "Integer 1"},
      {"1 SHL 33", "Integer 2"},
      {"-1 SHR 28", "Integer 15"},
      {"2147483647 + 1", "Integer -2147483648"},
      {"65536 * 65536", "Integer 0"},
      {"(-2147483647 - 1) DIV -1", "Integer -2147483648"},
      {"(-2147483647 - 1) MOD -1", "Integer 0"},
      {"NOT 0", "Integer -1"},
      {"NOT TRUE", "Boolean FALSE"},
      {"NOT(1 = 2)", "Boolean TRUE"},
      {"NOT (1 = 2)", "Boolean TRUE"},
      {"7 / 2", "Float 3.5"},
      {"1 + TRUE", "Integer 2"},
      {"1.5 + TRUE", "Float 2.5"},
      {"'a' + TRUE", "String aTRUE"},
      {"'3' + 1", "String 31"},
      {"'a' - 1", "!操作符 opMinus 不能与 String 一起运算"},
      {"TRUE + TRUE", "!操作符 opPlus 不能与 Boolean 一起运算"},
      {"1 DIV 2.0", "!操作符 opDiv 不能与 Float 一起运算"},
      {"(1 DIV 2.0) + 1", "!操作符 opDiv 不能与 Float 一起运算"},  // while building the "+"
      {"+'abc'", "!\"String\" 不能作为 字符串[String] 被读取"},    // a unary node has no text of its own
      {"FALSE AND (1 / 0 > 1)", "Boolean FALSE"},                  // the right side is never read
      {"(+'x') + STRING(1 DIV 0)", "!\"String\" 不能作为 字符串[String] 被读取"},  // texts join left first
      {"STRING(1 DIV 0) + (+'x')", "!Division by zero"},
      {"TRUE OR (1 / 0 > 1)", "Boolean TRUE"},
      // Comparisons by the common type; texts byte by byte.
      {"2 = 2.0", "Boolean TRUE"},
      {"TRUE = 1", "Boolean TRUE"},
      {"TRUE <> FALSE", "Boolean TRUE"},
      {"TRUE < FALSE", "!不能将 opLT 应用到 逻辑型[boolean]操作数 "},
      {"'a' < 'B'", "Boolean FALSE"},
      {"'abc' < 'abd'", "Boolean TRUE"},
      {"'ab' < 'abc'", "Boolean TRUE"},
      {"'中' > 'z'", "Boolean TRUE"},
      {"1 < 'a'", "Boolean TRUE"},
      // Functions.
      {"UPPER('abc中')", "String ABC中"},
      {"LOWER('ABC中')", "String abc中"},
      {"UPPER('碼')", "String 碼"},  // its trail byte is "a" and stays one
      {"COPY('abcdef', 2, 3)", "String bcd"},
      {"COPY('abcdef', 0, 2)", "String ab"},
      {"COPY('abcdef', 7, 2)", "String "},
      {"COPY('abcdef', 2, 0)", "String "},
      {"COPY('abcdef', 5, 100)", "String ef"},
      {"COPY('abc', TRUE, 1)", "String a"},
      {"COPY('abc', 1.5, 1)", "!为 COPY 准备了非法的参数 "},
      {"POS('c', 'abc')", "Integer 3"},
      {"POS('', 'abc')", "Integer 0"},
      {"POS('x', 'abc')", "Integer 0"},
      {"LENGTH('中文')", "Integer 4"},
      {"LENGTH(123)", "Integer 3"},
      {"ROUND(2.5)", "Integer 2"},
      {"ROUND(3.5)", "Integer 4"},
      {"ROUND(-2.5)", "Integer -2"},
      {"TRUNC(-2.7)", "Integer -2"},
      {"TRUNC(4294967297.5)", "Integer 1"},  // the low 32 bits
      {"PI", "Float 3.14159265358979"},
      {"PI()", "Float 3.14159265358979"},
      {"ABS(-2)", "Float 2"},
      {"FRAC(-2.75)", "Float -0.75"},
      {"INT(-2.75)", "Float -2"},
      {"SQR(3)", "Float 9"},
      {"SQRT(16)", "Float 4"},
      {"POWER(2, 10)", "Float 1024"},
      {"EXP(0) + LN(1) + COS(0) + SIN(0) + ARCTAN(0)", "Float 2"},
      {"STRING(12) + 'x'", "String 12x"},
      {"INTEGER(1.5)", "Integer 1.5"},  // a cast converts nothing
      {"IF(1 > 0, 'yes', 'no')", "String yes"},
      {"IF(1 < 0, 'yes', 2)", "Integer 2"},
      {"IF(BOOLEAN(256), 'y', 'n')", "String n"},  // an integer as boolean: its lowest 8 bits
      {"IF(BOOLEAN(257), 'y', 'n')", "String y"},
      {"IF(BOOLEAN(' true '), 1, 2)", "!' true ' is not a valid boolean value"},
      {"IF(BOOLEAN('TRUE'), 1, 2)", "Integer 1"},
      {"IF(BOOLEAN(' 0 '), 1, 2)", "Integer 2"},
      {"IF(BOOLEAN('x'), 1, 2)", "!'x' is not a valid boolean value"},
      {"IF(1, 2, 3)", "!为 If 准备了非法的参数 "},
      {"IF(TRUE, 2)", "!为 If 准备了非法的参数 "},
      {"ABS('x')", "!为 ABS 准备了非法的参数 "},
      {"ABS(1, 2)", "!为 ABS 准备了非法的参数 "},
      {"ABS()", "!为 ABS 准备了非法的参数 "},
      {"ABS(1,,2)", "!为 ABS 准备了非法的参数 "},
      {"POWER(2)", "!为 POWER 准备了非法的参数 "},
      {"STRING()", "!为 STRING 准备了非法的参数 "},
      {"STRING", "!为 STRING 准备了非法的参数 "},
      {"STRING(1, 2)", "String 1"},
      {"UPPER(1, 2)", "!为 UPPER 准备了非法的参数 "},
      // Numbers.
      {"1.5E-3", "Float 0.0015"},
      {"1e3", "Float 1000"},
      {"1.E2", "Float 100"},
      {"1E+3", "!无效的 numeric 数据格式"},
      {"1E", "!无效的 numeric 数据格式"},
      {"1E-", "!无效的 numeric 数据格式"},
      {"1.2.3", "!无效的 numeric 数据格式"},
      {"1E2.5", "!无效的 numeric 数据格式"},
      {"1E2E3", "!无效的 numeric 数据格式"},
      {"1." + std::string(26, '0'), "Float 1"},                   // 28 characters
      {"1." + std::string(27, '0'), "!无效的 numeric 数据格式"},  // 29
      {"2147483647", "Integer 2147483647"},
      {"2147483648", "!'2147483648' is not a valid integer value"},
      {"1E-400", "Float 0"},
      // Whole floats are written as integers up to 15 digits.
      {"-0.0", "Float 0"},
      {"-123.0", "Float -123"},
      {"999999999999999.0", "Float 999999999999999"},
      {"1E15", "Float 1E15"},
      {"-1E15 + 1", "Float -999999999999999"},
      {"'x' + 1E14 * 3", "String x300000000000000"},
      {"'x' + 1E14 * 30", "String x3E15"},
      {"'x' + 25.0", "String x25"},
      // Strings.
      {"'it''s'", "String it's"},
      {"''", "String "},
      {"'" + std::string(256, 'x') + "'", "String " + std::string(256, 'x')},
      {"'" + std::string(257, 'x') + "'", "!字符串长度太大"},
      {"'" + std::string(255, 'x') + "'''", "String " + std::string(255, 'x') + "'"},
      {"'" + std::string(256, 'x') + "'''", "!字符串长度太大"},
      {"'abc", "!未结束的字符串"},
      // Syntax.
      {"(1", "!缺少匹配的 ) "},
      {"(1, 2)", "!缺少匹配的 ) "},
      {"ABS(1", "!没有右括号"},
      {"1 2", "!不应出现字符 2"},
      {"1 #", "!不应出现字符 #"},
      {"#", "!不应出现字符 #"},
      {"1 X", "!在此处不能出现标识符 X"},
      {"1 TRUE", "!此处不应出现 逻辑类型"},
      {"1 =< 2", "!=< 非法的操作符"},
      {"1 => 2", "!=> 非法的操作符"},
      {"1 >= 1", "Boolean TRUE"},
      {"1 +", "!非正常的结束"},
      {"1 + )", "!非正常的结束"},
      {"DIV 2", "!opDiv 在此处不被许可"},
      {"1 + OR", "!opOr 在此处不被许可"},
      {"=1", "!操作符 opEq 两端的操作数不能为空"},
      {"1 + = 2", "!操作符 opPlus 两端的操作数不能为空"},
      {"1 * () ", "!操作符 opMult 两端的操作数不能为空"},
      {"-#", "!操作符 opMinus 后面缺少操作数"},
      {"NOT ()", "!操作符 opNot 后面缺少操作数"},
      {"1 = 1 = 1", "!关系操作符 = 不能接在另一个比较之后，请用括号分开"},
      {"1 NOT 2", "!操作符 opNot 只能写在操作数前面"},
      {"ZZZ", "!不能识别的标识符 ZZZ"},
      {"zz中", "!不能识别的标识符 ZZ中"},
      {"1) + 5", "Integer 1"},
      {"1, 5", "Integer 1"},
      {"\t1\r\n+\x01"
       "2",
       "Integer 3"},  // every code from 1 to 32 is a blank
      {std::string("1 + 2\0 + 3", 10), "Integer 3"},
      {"7 DIV 0", "!Division by zero"},
      {"7 MOD 0", "!Division by zero"},
      // Floating-point faults fail instead of giving infinities.
      {"1.5 / 0", "!浮点运算错误：除数为零"},
      {"7 / 0", "!浮点运算错误：除数为零"},
      {"1E308 * 10", "!浮点运算错误：结果溢出"},
      {"EXP(1000)", "!浮点运算错误：结果溢出"},
      {"LN(0)", "!浮点运算错误：LN 的参数超出定义域"},
      {"SQRT(-1)", "!浮点运算错误：SQRT 的参数超出定义域"},
      {"POWER(0, 2)", "!浮点运算错误：POWER 的参数超出定义域"},
      {"POWER(10, 400)", "!浮点运算错误：结果溢出"},
      {"1E999", "!浮点运算错误：数值 1E999 超出范围"},
      {"TRUNC(1E30)", "!浮点运算错误：TRUNC 的结果超出整数范围"},
      // Nothing at all.
      {"", ""},
      {"   ", ""},
      {"()", ""},
      {")", ""},
      {", 1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.text;
}

TEST(Expressions, AccessorsOfEachType) {
  TwdStringLiteral text("1");
  TwdFloatLiteral real(1.5);
  TwdIntegerLiteral whole(256);
  TwdBooleanLiteral yes(true);
  EXPECT_EQ(ErrorOf([&] { text.AsFloat(); }), "\"String\" 不能作为 浮点型[Float] 被读取");
  EXPECT_EQ(ErrorOf([&] { text.AsInteger(); }), "\"String\" 不能作为 整型数[Integer] 被读取");
  EXPECT_TRUE(text.AsBoolean());
  EXPECT_EQ(ErrorOf([&] { real.AsInteger(); }), "\"Float\" 不能作为 整型数[Integer] 被读取");
  EXPECT_EQ(ErrorOf([&] { real.AsBoolean(); }), "\"Float\" 不能作为 逻辑型[boolean] 被读取");
  EXPECT_EQ(real.AsString(), "1.5");
  EXPECT_EQ(whole.AsFloat(), 256);
  EXPECT_FALSE(whole.AsBoolean());
  EXPECT_EQ(yes.AsFloat(), 1);
  EXPECT_EQ(yes.AsInteger(), 1);
  EXPECT_EQ(yes.AsString(), "TRUE");

  // A cast only renames the type; its argument reads as before.
  EXPECT_EQ(ErrorOf([] { CreateExpression("INTEGER(1.5)")->AsInteger(); }),
            "\"Float\" 不能作为 整型数[Integer] 被读取");
  EXPECT_EQ(CreateExpression("INTEGER(ABS(-3))")->AsInteger(), 3);
  EXPECT_EQ(CreateExpression("ROUND(2.5)")->AsFloat(), 2);
  EXPECT_EQ(CreateExpression("LENGTH('abc')")->AsFloat(), 3);

  // Binary nodes read through another accessor than their type's.
  EXPECT_EQ(CreateExpression("'a' + 'b'")->AsFloat(), 0);
  EXPECT_EQ(CreateExpression("'a' + 'b'")->AsInteger(), 0);
  EXPECT_EQ(CreateExpression("1.5 + 1")->AsInteger(), 0);
  EXPECT_EQ(CreateExpression("1 + 2")->AsFloat(), 3);
  EXPECT_EQ(CreateExpression("TRUE OR FALSE")->AsFloat(), 1);
  EXPECT_TRUE(CreateExpression("1 AND 2")->AsBoolean());  // logic on the operands' truth
  EXPECT_EQ(CreateExpression("1 AND 2")->AsInteger(), 0);
  EXPECT_EQ(CreateExpression("2 > 1")->AsInteger(), 1);

  EXPECT_EQ(ErrorOf([] { CreateExpression("1 + 2")->AsBoolean(); }), "表达式内部解析错误. 代码[13]");
  EXPECT_EQ(ErrorOf([] { CreateExpression("NOT 1.5")->AsInteger(); }), "表达式内部解析错误. 代码[6]");
  EXPECT_EQ(ErrorOf([] { CreateExpression("NOT 1.5")->AsString(); }), "操作符 opNot 不能与 Float 一起运算");
}

TEST(Expressions, ConstructorsGuardTheirOperators) {
  auto one = [] { return std::make_unique<TwdIntegerLiteral>(1); };
  EXPECT_EQ(ErrorOf([&] { TwdUnaryOp(TwdOperator::opMult, one()); }), "opMult 不是一个简单的一元操作符");
  EXPECT_EQ(ErrorOf([&] { TwdBinaryOp(TwdOperator::opNot, one(), one()); }), "opNot 不是一个简单的数字操作符");
  EXPECT_EQ(ErrorOf([&] { TwdBinaryOp(TwdOperator::opEq, one(), one()); }), "opEq 不是一个简单的数字操作符");
  EXPECT_EQ(ErrorOf([&] { TwdRelationalOp(TwdOperator::opPlus, one(), one()); }), "opPlus 不是一个关系操作符");
  EXPECT_EQ(TwdBinaryOp(TwdOperator::opXor, one(), one()).AsInteger(), 0);
}

TEST(Expressions, FailuresKeepTheirPlatformClasses) {
  auto classOf = [](const char* text) {
    try {
      CreateExpression(text)->AsString();
    } catch (const Exception& e) {
      return std::string(e.className());
    }
    return std::string();
  };
  EXPECT_EQ(classOf("2147483648"), "EConvertError");
  EXPECT_EQ(classOf("BOOLEAN('x') = TRUE"), "EConvertError");
  EXPECT_EQ(classOf("1 DIV 0"), "EDivByZero");
  EXPECT_EQ(classOf("1 +"), "EExpression");
  EXPECT_EQ(classOf("1.0 / 0"), "EExpression");
}

namespace {

// Counts the nodes alive, to see that failures free what was built.
int gAlive = 0;
class TCounted : public TwdIntegerLiteral {
 public:
  TCounted() : TwdIntegerLiteral(1) { ++gAlive; }
  ~TCounted() override { --gAlive; }
};

}  // namespace

TEST(Expressions, IdentifierFunctionGetsNamesAndArguments) {
  std::vector<std::string> asked;
  int arguments = -1;
  TwdIdentifierFunction f = [&](const std::string& name,
                                std::unique_ptr<TwdParameterList> params) -> std::unique_ptr<TwdExpression> {
    asked.push_back(fromCodePage(name));
    if (name == "F") {
      arguments = params->Count();
      EXPECT_EQ(params->Item(1), nullptr);  // the empty argument
      return std::make_unique<TwdStringLiteral>(params->Item(2)->AsString());
    }
    if (name == "UNKNOWN") return nullptr;
    return std::make_unique<TCounted>();
  };
  EXPECT_EQ(Shown("F(1,,'z') + 'y'", f), "String zy");
  EXPECT_EQ(arguments, 3);
  EXPECT_EQ(Shown("abc + 中文 + 碼a", f), "Integer 3");
  // Upper-cased byte by byte, but a double-byte character stays whole: the
  // trail byte of 碼 is an "a".
  EXPECT_EQ(asked, (std::vector<std::string>{"F", "ABC", "中文", "碼A"}));
  EXPECT_EQ(Shown("UNKNOWN", f), "!不能识别的标识符 UNKNOWN");
  EXPECT_EQ(gAlive, 0);

  // A failure half way frees the nodes already made.
  EXPECT_EQ(Shown("A + B 2", f), "!不应出现字符 2");
  EXPECT_EQ(Shown("A + (B + C", f), "!缺少匹配的 ) ");
  EXPECT_EQ(gAlive, 0);
}

TEST(Expressions, NestingAndWorkAreBounded) {
  const int n = kMaxExpressionNesting;
  EXPECT_EQ(Shown(Repeat("(", n) + "1" + Repeat(")", n)), "Integer 1");
  std::string tooDeep = "!表达式嵌套太深，超过 2000 层";
  EXPECT_EQ(Shown(Repeat("(", n + 1) + "1" + Repeat(")", n + 1)), tooDeep);
  EXPECT_EQ(Shown(Repeat("-", 5000) + "1"), tooDeep);
  // A long chain of operators is no deep nesting, and says so.
  const std::string tooLong = "!表达式太长：一串运算超过 2000 个运算符";
  EXPECT_EQ(Shown(Repeat("1 + ", 2001) + "1"), tooLong);
  EXPECT_EQ(Shown(Repeat("1 + ", 10000) + "1"), tooLong);
  EXPECT_EQ(Shown(Repeat("1 * ", 5000) + "1"), tooLong);
  EXPECT_EQ(Shown(Repeat("(1 + ", 1500) + "1" + Repeat(")", 1500)), tooDeep);
  EXPECT_EQ(Shown(Repeat("ABS(", 5000) + "1"), tooDeep);
  EXPECT_EQ(Shown(Repeat("1 + ", n - 1) + "1"), "Integer 2000");

  EXPECT_EQ(Shown(NestedConditions(10)), "Boolean TRUE");
  EXPECT_EQ(Shown(NestedConditions(40)), "!表达式过于复杂，计算超过 200000 步");
  auto tree = CreateExpression(NestedConditions(40));
  EXPECT_EQ(ErrorOf([&] { tree->AsString(); }), "表达式过于复杂，计算超过 200000 步");
  EXPECT_EQ(ErrorOf([&] { tree->AsString(); }), "表达式过于复杂，计算超过 200000 步");  // a fresh count each time
}

namespace {

// One row of the prepared-expression comparison.
struct TRow {
  std::string Value;
  double Qty;
};

// An identifier function that logs what it is asked and answers from a row.
struct TRowIdentifiers {
  const TRow* Row = nullptr;
  std::vector<std::string> Log;
  TwdIdentifierFunction Function() {
    return [this](const std::string& name, std::unique_ptr<TwdParameterList> params) -> std::unique_ptr<TwdExpression> {
      Log.push_back(name + (params ? "()" : ""));
      if (name == "QTY") return std::make_unique<TwdFloatLiteral>(Row->Qty);
      if (name == "FLAG") return std::make_unique<TwdBooleanLiteral>(Row->Qty > 1);
      if (name == "NAME") return std::make_unique<TwdStringLiteral>(Row->Value + "'");
      if (name == "COUNT")  // rows hold quantities beyond an integer's range
        return std::make_unique<TwdIntegerLiteral>(static_cast<int32_t>(
            std::clamp<double>(Row->Qty, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
      if (name == "BAD") throw EExpression("BAD 不可用");
      if (name == "F" && params) return std::make_unique<TwdIntegerLiteral>(params->Count());
      return nullptr;
    };
  }
};

template <class F>
std::string Read(F&& read) {
  try {
    return read();
  } catch (const Exception& e) {
    return std::string("!") + e.what();
  }
}

// Every accessor: the kept tree answers through its own root.
std::string Outcome(const TwdExpression* e) {
  if (!e) return "nothing";
  return std::string(ExprTypeName(e->ExprType())) + " " + Read([&] { return e->AsString(); }) + " | " +
         Read([&] { return std::to_string(e->AsFloat()); }) + " | " +
         Read([&] { return std::to_string(e->AsInteger()); }) + " | " +
         Read([&] { return std::string(e->AsBoolean() ? "T" : "F"); });
}

}  // namespace

TEST(Expressions, PreparedTextsAnswerAsAFreshParse) {
  const std::string rests[] = {
      " + '.'",
      " + '-' + STRING(QTY)",
      " + 1",
      "",
      " +",
      " = 1 = 1",
      " + QTY DIV 2",
      " + (IF(QTY > 1, 1, 'x') DIV 2)",  // the type asked while building follows the row
      " + IF(FLAG, 'a', QTY) + STRING(QTY)",
      " + STRING(-QTY) + STRING(NOT FLAG)",
      " + X + QTY",
      " + BAD + QTY",
      " + STRING(QTY) + BAD",
      " + F(QTY, 2)",
      " + G(QTY)",
      "'x'",
      " ) + QTY",
      " + STRING(1 / (QTY - 1))",
      " + STRING(LENGTH(UPPER('ab')) + QTY * 2)",
      " + '-' + NAME + STRING(COUNT) + STRING(FLAG)",  // fields of each kind of node
      " + (IF(FLAG, 'a', 1) + 2)",                     // a text on some rows, a number on others
      " + '" + std::string(70, 'x') + "' + QTY",       // long texts count their size
      " + '-' + NAME + NAME + NAME + NAME + NAME",
      " + STRING(" + NestedConditions(10) + ") + QTY",
      " + STRING(" + NestedConditions(40) + ") + QTY",  // too much work
      // So many long texts joined that their sizes pass the limit of work,
      // before the division on their right is read, or after it.
      " + (" + Repeat("'" + std::string(256, 'y') + "' + ", 500) + "'') + STRING(1 DIV 0)",
      " + " + Repeat("'" + std::string(256, 'y') + "' + ", 500) + "STRING(1 DIV 0)",
      Repeat(" + 'z'", 40) + " + QTY",  // deeper than texts are followed
  };
  const TRow rows[] = {{"1", 5},   {"2", 0},  {"3", 1.5},    {"it's", 2},  {std::string(300, '9'), 3},
                       {"4", 1},   {"5", -3}, {"6", 1e15},   {"7", -0.0},  {std::string(60, '8'), 4},
                       {"9", 1e20}, {"10", 2}, {"", 123456789}};
  for (const std::string& rest : rests) {
    TwdPreparedExpression prepared(rest);
    for (const TRow& row : rows) {
      TRowIdentifiers fresh, kept;
      fresh.Row = kept.Row = &row;
      std::string quoted;
      for (char c : row.Value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      std::string expected, actual;
      try {
        expected = Outcome(CreateExpression("'" + quoted + "'" + rest, fresh.Function()).get());
      } catch (const Exception& e) {
        expected = std::string("!") + e.what();
      }
      try {
        actual = Outcome(prepared.Bind(row.Value, kept.Function()));
      } catch (const Exception& e) {
        actual = std::string("!") + e.what();
      }
      EXPECT_EQ(actual, expected) << rest.substr(0, 100) << " / " << row.Value;
      EXPECT_EQ(kept.Log, fresh.Log) << rest.substr(0, 100) << " / " << row.Value;
    }
  }
}

namespace {

// The least n in [low, high] for which `fails` holds, high + 1 for none; `fails`
// holds from some n on.
template <class F>
int FirstFailing(int low, int high, F&& fails) {
  while (low <= high) {
    int middle = low + (high - low) / 2;
    if (fails(middle))
      high = middle - 1;
    else
      low = middle + 1;
  }
  return low;
}

bool TooComplex(const std::string& outcome) { return outcome.find("表达式过于复杂") != std::string::npos; }

}  // namespace

// The work a kept tree counts is the fresh tree's, to the step: at the edge of
// the limit both fail, or neither.
TEST(Expressions, PreparedTextsCountWorkAsAFreshParse) {
  TRow row{"1", 5};
  TRowIdentifiers identifiers;
  identifiers.Row = &row;

  // Long texts joined: node accesses and every 64 bytes of each text count,
  // and the limit is passed before the division on the right is read.
  auto joined = [](int bytes) {
    std::string rest = " + (";
    for (; bytes > 256; bytes -= 256) rest += "'" + std::string(256, 'y') + "' + ";
    return rest + "'" + std::string(static_cast<size_t>(bytes), 'y') + "') + STRING(1 DIV 0)";
  };
  int fresh = FirstFailing(1, 256 * 400, [&](int bytes) {
    return TooComplex(Read([&] { return Outcome(CreateExpression("'1'" + joined(bytes), identifiers.Function()).get()); }));
  });
  int kept = FirstFailing(1, 256 * 400, [&](int bytes) {
    TwdPreparedExpression prepared(joined(bytes));
    return TooComplex(Read([&] { return Outcome(prepared.Bind("1", identifiers.Function())); }));
  });
  EXPECT_LE(fresh, 256 * 400);
  EXPECT_EQ(kept, fresh);

  // Row numbers read while another text is bound count into its work, read
  // again and again until the limit: the kept tree fails at the fresh tree's
  // count of readings and not one before.
  auto tooComplexAfter = [&](const TwdExpression* tree, int reads) {
    TwdIdentifierFunction reader = [&](const std::string&, std::unique_ptr<TwdParameterList>) {
      for (int i = 0; i < reads; ++i) tree->AsString();
      return std::make_unique<TwdIntegerLiteral>(1);
    };
    TwdPreparedExpression outer(" + STRING(READ)");
    return TooComplex(Read([&] { return Outcome(outer.Bind("1", reader)); }));
  };
  for (const std::string& rest : {std::string(" + '-' + QTY"), " + '" + std::string(100, 'm') + "' + ('-' + QTY)"}) {
    TwdPreparedExpression prepared(rest);
    const TwdExpression* keptTree = prepared.Bind("1", identifiers.Function());
    auto freshTree = CreateExpression("'1'" + rest, identifiers.Function());
    int reads = FirstFailing(1, kMaxEvaluationSteps, [&](int n) { return tooComplexAfter(freshTree.get(), n); });
    ASSERT_LT(reads, kMaxEvaluationSteps) << rest;
    EXPECT_TRUE(tooComplexAfter(keptTree, reads)) << rest;
    EXPECT_FALSE(tooComplexAfter(keptTree, reads - 1)) << rest;
  }

  // Every reading counts the fresh tree's steps to the one, where the size of
  // a text starts to count: literals of 63, 64, 65 and 128 bytes, inner texts
  // that reach 64 bytes by a character or a field's number, and rows of 0 to
  // 128 bytes.
  std::vector<std::string> rests;
  for (size_t size : {63, 64, 65, 128}) {
    const std::string literal = "'" + std::string(size, 'm') + "'";
    rests.push_back(" + " + literal);
    rests.push_back(" + " + literal + " + QTY");
    rests.push_back(" + ('-' + " + literal + ") + QTY");
  }
  const std::string m63 = "'" + std::string(63, 'm') + "'";
  for (const char* last : {"'x'", "QTY"}) {
    rests.push_back(" + (" + m63 + " + " + last + ")");
    rests.push_back(" + (" + m63 + " + " + last + ") + 'y'");
  }
  auto steps = [](const TwdExpression* tree) {
    std::string text = Read([&] { return tree->AsString(); });
    return text + " #" + std::to_string(LastEvaluationSteps());
  };
  for (const std::string& rest : rests) {
    TwdPreparedExpression prepared(rest);
    for (size_t width : {0, 1, 2, 63, 64, 65, 128}) {
      const std::string number(width, '7');
      const TwdExpression* keptTree = prepared.Bind(number, identifiers.Function());
      auto freshTree = CreateExpression("'" + number + "'" + rest, identifiers.Function());
      EXPECT_EQ(steps(keptTree), steps(freshTree.get())) << rest << " / " << width;
    }
  }
}
