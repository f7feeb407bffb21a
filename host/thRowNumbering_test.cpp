#include "host/thRowNumbering.h"

#include <gtest/gtest.h>

#include "host/thJsonFixture.h"
#include "tests/TestSupport.h"

using tulka::test::ErrorOf;

using namespace thtest;

namespace {

// The current row of a table, compact or as an object.
class TFixtureRows : public tulka::host::RowSource {
 public:
  std::vector<std::string> Names;
  std::vector<TthValue> Values;
  std::shared_ptr<TFixtureObject> Object;
  bool Compact = true;
  uint64_t Version = 0;

  const std::vector<std::string>* fieldNames() const override { return Compact ? &Names : nullptr; }
  uint64_t fieldNamesVersion() const override { return Version; }
  bool fieldValue(size_t index, TthValue& value) const override {
    if (index >= Values.size()) return false;
    value = Values[index];
    return true;
  }
  const TthJsonObject* rowObject() const override { return Compact ? nullptr : Object.get(); }
};

}  // namespace

TEST(RowNumbers, TextsOfCompactAndObjectRows) {
  TFixtureRows rows;
  rows.Names = {"Qty", "名称", "Flag", "Price", "Memo", "Short"};
  rows.Values = {Num(5), Text("螺丝"), TthValue::OfBoolean(true), Num(2.5), Null()};
  tulka::host::RowNumbering numbering(rows);
  struct Case {
    std::string expression;
    int row;
    std::string text;
  } cases[] = {
      {"", 0, "1"},
      {"", 41, "42"},
      {" + '.'", 0, "1."},
      {" + '.'", 2, "3."},
      {" + '-' + STRING(QTY)", 2, "3-5"},
      {" + '-' + STRING(qty)", 2, "3-5"},
      {" + 1", 2, "31"},  // the number is a text literal
      {" + '/' + 名称", 0, "1/螺丝"},
      {" + STRING(FLAG)", 0, "1TRUE"},
      {" + STRING(PRICE * 2)", 0, "15"},
      {" + MEMO + '|'", 0, "1|"},
      {" + SHORT + '|'", 0, "1|"},  // beyond the row's values: null
      {" + IF(QTY > 3, '*', '')", 6, "7*"},
      {" +", 0, "!第 1 行行号表达式“ +”计算失败，非正常的结束"},
      {" + NOPE", 1, "!第 2 行行号表达式“ + NOPE”计算失败，不能使用不存在的字段“NOPE”"},
      {" + QTY(1)", 0, "!第 1 行行号表达式“ + QTY(1)”计算失败，字段名“QTY”后面不能跟参数"},
      {" + STRING(QTY DIV 2)", 0,
       "!第 1 行行号表达式“ + STRING(QTY DIV 2)”计算失败，操作符 opDiv 不能与 Float 一起运算"},
      {" + STRING(1 / (QTY - 5))", 0, "!第 1 行行号表达式“ + STRING(1 / (QTY - 5))”计算失败，浮点运算错误：除数为零"},
  };
  for (const auto& c : cases) {
    numbering.setExpression(c.expression);
    std::string text;
    try {
      text = numbering.RowNumberText(c.row);
    } catch (const Exception& e) {
      text = std::string("!") + e.what();
      EXPECT_STREQ(e.className(), "Exception");  // a plain error, not the evaluator's
    }
    EXPECT_EQ(text, c.text) << c.expression;
  }

  // Object rows: the member in lower case, else as written in upper case.
  rows.Compact = false;
  rows.Object = std::make_shared<TFixtureObject>();
  rows.Object->Add("qty", Num(7)).Add("NAME", Num(1)).Add("Code", Num(2));
  numbering.setExpression(" + '-' + STRING(Qty) + STRING(name)");
  EXPECT_EQ(numbering.RowNumberText(0), "1-71");
  numbering.setExpression(" + STRING(CODE)");
  EXPECT_EQ(ErrorOf([&] { numbering.RowNumberText(0); }),
            "第 1 行行号表达式“ + STRING(CODE)”计算失败，不能使用不存在的字段“CODE”");
  rows.Object.reset();  // no current row at all
  numbering.setExpression(" + QTY");
  EXPECT_EQ(ErrorOf([&] { numbering.RowNumberText(0); }),
            "第 1 行行号表达式“ + QTY”计算失败，不能使用不存在的字段“QTY”");
}

TEST(RowNumbers, EachRowReadsItsOwnValues) {
  TFixtureRows rows;
  rows.Names = {"QTY"};
  tulka::host::RowNumbering numbering(rows);
  numbering.setExpression(" + '-' + STRING(QTY * 2) + IF(QTY > 1, '+', '')");
  // A text in a number's place fails its own row; the next rows go on.
  const TthValue values[] = {Num(1), Num(2), Text("x"), Null(), Num(3)};
  const char* texts[] = {"1-2", "2-4+", "!操作符 opMult 不能与 String 一起运算",
                         "!操作符 opMult 不能与 String 一起运算", "5-6+"};
  for (int i = 0; i < 5; ++i) {
    rows.Values = {values[i]};
    std::string text;
    try {
      text = numbering.RowNumberText(i);
    } catch (const Exception& e) {
      std::string message = e.what();
      text = "!" + message.substr(message.rfind("，") + std::string("，").size());
    }
    EXPECT_EQ(text, texts[i]) << i;
  }
}

// Fixed decimals against printf's exactly rounded "%0.*f" of the rounded

// Fields are found again where a row's names differ from the last row's:
// other order, other names, a name that now comes twice, fewer names. A
// source that says its names are unchanged (the same version) is believed.
TEST(RowNumbers, RowsWithOtherFieldNamesFindTheirOwnFields) {
  struct Row {
    std::vector<std::string> names;
    std::vector<double> values;
    uint64_t version;
    std::string text;
  } table[] = {
      {{"ID", "QTY", "B"}, {1, 5, 7}, 1, "1-5/7"},
      {{"ID", "QTY", "B"}, {2, 6, 8}, 1, "2-6/8"},
      {{"B", "QTY", "ID"}, {1, 5, 7}, 2, "3-5/1"},        // other order
      {{"B", "qty", "QTY"}, {1, 2, 3}, 3, "4-2/1"},       // the first in any letter case
      {{"Qty", "qty", "B"}, {4, 2, 3}, 4, "5-4/3"},       // now an earlier one
      {{"B", "QTX"}, {1, 2}, 5, "!不能使用不存在的字段“QTY”"},
      {{"QTY"}, {9}, 6, "!不能使用不存在的字段“B”"},
      {{"ID", "QTY", "B"}, {1, 5}, 7, "8-5/"},           // B beyond the row's values
      {{"ID", "QTY", "B"}, {1, 5, 7}, 7, "9-5/7"},
  };
  for (bool versioned : {false, true}) {
    TFixtureRows rows;
    tulka::host::RowNumbering numbering(rows);
    numbering.setExpression(" + '-' + STRING(QTY) + '/' + STRING(B)");
    int index = 0;
    for (const Row& row : table) {
      rows.Names = row.names;
      rows.Values.clear();
      for (double v : row.values) rows.Values.push_back(Num(v));
      rows.Version = versioned ? row.version : 0;
      std::string text;
      try {
        text = numbering.RowNumberText(index);
      } catch (const Exception& e) {
        std::string message = e.what();
        text = "!" + message.substr(message.rfind("，") + std::string("，").size());
      }
      EXPECT_EQ(text, row.text) << index << (versioned ? " versioned" : "");
      ++index;
    }
  }
  // The same version with other names: the source said they were unchanged.
  TFixtureRows rows;
  rows.Version = 1;
  rows.Names = {"QTY", "B"};
  rows.Values = {Num(1), Num(2)};
  tulka::host::RowNumbering numbering(rows);
  numbering.setExpression(" + STRING(QTY)");
  EXPECT_EQ(numbering.RowNumberText(0), "11");
  rows.Names = {"B", "QTY"};
  EXPECT_EQ(numbering.RowNumberText(0), "11");
  rows.Version = 2;
  EXPECT_EQ(numbering.RowNumberText(0), "12");
}
