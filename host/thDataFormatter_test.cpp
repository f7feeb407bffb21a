#include "host/thDataFormatter.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/printf.h>

#include "host/thJsonFixture.h"
#include "lib/tkUtils.h"
#include "tests/TestSupport.h"

using tulka::test::ErrorOf;

using namespace thtest;

TEST(DataFormatters, NumbersAndPercents) {
  TthNumberFormatter two(2, -1), scale2(-1, 2), plain(-1, -1), zeroDigits(0, -1), many(40, -1);
  TthPercentFormatter percent1(1, -1);
  struct Case {
    const TthDataFormatter& formatter;
    TthValue value;
    std::string text;
  } cases[] = {
      {two, Num(3.14159), "3.14"},
      {two, Num(2.5), "2.50"},
      {two, Num(2.675), "2.68"},  // 2.675 * 100 is the double 267.5
      {two, Num(-1.235), "-1.24"},
      {two, Num(-0.004), "0.00"},  // rounded to zero, without its sign
      {two, Num(-0.005), "-0.01"},
      {two, Null(), ""},
      {two, Text("abc"), "abc"},
      {two, Text(" 2.5 "), "2.50"},
      {two, Num(0), "0"},
      {two, Num(0.000000000001), "1E-12"},        // too small to count: its own text
      {two, TthValue::OfBoolean(true), "-1.00"},  // a boolean as a number is -1
      {scale2, Num(3.14159), "3.14"},
      {scale2, Num(2.5), "2.5"},
      {scale2, Num(3), "3"},
      {plain, Num(1234.5678), "1234.5678"},
      {zeroDigits, Num(2.5), "2.5"},
      {two, Num(9999999999999), "9.99999999999900E+012"},
      {two, Num(-9999999999999), "-9.99999999999900E+012"},
      {plain, Num(9999999999999), "9.99999999999900E+012"},
      {two, Num(9999999999998.99), "9999999999998.99"},
      {plain, Num(-9999999999998.5), "-9999999999998.5"},
      {two, Num(123456789.125), "123456789.13"},
      {TthNumberFormatter(15, -1), Num(12345678901.5), "12345678901.500000000000000"},  // no rounding overflow
      {many, Num(0.5), "0.500000000000000000"},  // the platform shows at most 18 decimals
      {percent1, Num(12.345), "12.3%"},
      {percent1, Num(12.5), "12.5%"},
      {percent1, Null(), ""},
      {percent1, Text("x"), "x%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.formatter.Format(c.value), c.text) << ValueText(c.value);

  TthValue list;
  list.Kind = TthValue::TKind::List;
  list.Text = "[1]";
  EXPECT_EQ(ErrorOf([&] { two.Format(list); }), "值“[1]”不能转为Float类型");
}

TEST(DataFormatters, EnumsReplacementsAndClones) {
  auto items = std::make_shared<TFixtureObject>();
  items->AddText("1", "是").AddText("0", "否").Add("True", Num(7));
  TthEnumFormatter yesNo(items);
  EXPECT_EQ(yesNo.Format(Num(1)), "是");
  EXPECT_EQ(yesNo.Format(Text("0")), "否");
  EXPECT_EQ(yesNo.Format(Num(2)), "2");
  EXPECT_EQ(yesNo.Format(TthValue::OfBoolean(true)), "7");
  EXPECT_EQ(TthReplaceTextFormatter("***").Format(Num(5)), "***");

  // A copy has the same class and settings; an enum copy the same item object.
  TthPercentFormatter percent(1, 3);
  auto copy = percent.Clone();
  auto* p = dynamic_cast<TthPercentFormatter*>(copy.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DecimalDigits, 1);
  EXPECT_EQ(p->DecimalScale, 3);
  EXPECT_EQ(copy->Format(Num(12.345)), "12.3%");
  auto number = TthNumberFormatter(2, -1).Clone();
  EXPECT_EQ(dynamic_cast<TthPercentFormatter*>(number.get()), nullptr);
  EXPECT_EQ(number->Format(Num(1)), "1.00");
  auto enumCopy = yesNo.Clone();
  EXPECT_EQ(dynamic_cast<TthEnumFormatter&>(*enumCopy).ItemData, items);
  EXPECT_EQ(dynamic_cast<TthReplaceTextFormatter&>(*TthReplaceTextFormatter("a").Clone()).Text, "a");
}

TEST(DataFormatters, ChoiceForADetailField) {
  auto items = std::make_shared<TFixtureObject>();
  items->AddText("1", "是");
  auto kind = [](const TthDataFormatter* f) -> std::string {
    if (!f) return "none";
    if (auto* r = dynamic_cast<const TthReplaceTextFormatter*>(f)) return "replace " + r->Text;
    if (auto* p = dynamic_cast<const TthPercentFormatter*>(f))
      return fmt::sprintf("percent %d %d", p->DecimalDigits, p->DecimalScale);
    if (auto* n = dynamic_cast<const TthNumberFormatter*>(f))
      return fmt::sprintf("number %d %d", n->DecimalDigits, n->DecimalScale);
    return "enum";
  };
  struct Case {
    std::function<void(TFixtureObject&)> fill;
    std::string chosen;
  } cases[] = {
      {[](TFixtureObject&) {}, "none"},
      {[](TFixtureObject& f) { f.AddText("replaceText", "--").AddText("columnType", "Number"); }, "replace --"},
      {[](TFixtureObject& f) { f.AddText("replaceText", "").AddText("columnType", "Number"); }, "number -1 -1"},
      {[](TFixtureObject& f) { f.AddText("columnType", "Number").Add("decimalDigits", Num(2)); }, "number 2 -1"},
      {[](TFixtureObject& f) { f.AddText("columnType", "Percent").Add("decimalScale", Num(3)); }, "percent -1 3"},
      {[](TFixtureObject& f) { f.AddText("columnType", "number"); }, "none"},  // case counts
      {[](TFixtureObject& f) { f.AddText("columnType", "Text"); }, "none"},
      {[&](TFixtureObject& f) { f.AddText("columnType", "DropDown").Add("itemData", ObjectValue(items)); }, "enum"},
      {[](TFixtureObject& f) { f.AddText("columnType", "DropDown"); }, "!数据中没有“itemData”"},
      {[](TFixtureObject& f) { f.AddText("columnType", "DropDown").Add("itemData", Num(1)); },
       "!数据字段“itemData”的类型应该是“jsObject”，而现在是“jsNumber”"},
      {[](TFixtureObject& f) { f.AddText("columnType", "Number").AddText("decimalDigits", "2"); },
       "!数据字段“decimalDigits”的类型应该是“jsNumber”，而现在是“jsString”"},
      {[](TFixtureObject& f) { f.Add("replaceText", Null()); },
       "!数据字段“replaceText”的类型应该是“jsString”，而现在是“jsNull”"},
      // With a replacement text the column type is never read.
      {[](TFixtureObject& f) { f.AddText("replaceText", "x").Add("columnType", Num(1)); }, "replace x"},
  };
  for (const auto& c : cases) {
    TFixtureObject field;
    c.fill(field);
    std::string chosen;
    try {
      chosen = kind(FormatterForField(field).get());
    } catch (const Exception& e) {
      chosen = std::string("!") + e.what();
    }
    EXPECT_EQ(chosen, c.chosen);
  }
  TFixtureObject field;
  field.AddText("columnType", "DropDown").Add("itemData", ObjectValue(items));
  EXPECT_EQ(FormatterForField(field)->Format(Num(1)), "是");
}

TEST(DataFormatters, CellTexts) {
  TtkObjectList formatters;
  formatters.Add(new TthNumberFormatter(2, -1));
  formatters.Add(nullptr);  // a column without formatter
  struct Case {
    TthValue value;
    int index;
    std::string text;
  } cases[] = {
      {Num(1.5), 0, "1.50"},
      {Num(1.5), 1, "1.5"},
      {Num(1.5), 5, "1.5"},  // beyond the list: no formatter
      {TthValue::OfBoolean(true), 1, "√"},
      {TthValue::OfBoolean(false), 1, "×"},
      {Num(0.0000015), 1, "0.0000015"},
      {Num(1.5e-7), 1, "0.00000015"},
      {Num(1e-7), 1, "0.0000001"},
      {Num(-2e-6), 1, "-0.000002"},
      {Num(-1.25e-10), 1, "-0.000000000125"},
      {Num(1e20), 1, "1E20"},
      {Num(1e15), 1, "1E15"},
      {Num(5), 1, "5"},
      {Text("abc"), 1, "abc"},
      {Text("1E-7"), 1, "1E-7"},  // a text stays as written
      {Null(), 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCell(c.value, &formatters, c.index), c.text) << ValueText(c.value);
  EXPECT_EQ(FormatCell(TthValue::OfBoolean(true), nullptr, 0), "√");
}

// value, over many values, decimal counts and both signs.
TEST(DataFormatters, FixedDecimalsAgreeWithPrintf) {
  uint64_t bits = 0x13198A2E03707344u;
  for (int i = 0; i < 200000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    int32_t decimals = static_cast<int32_t>(bits % 18) + 1;
    double value = static_cast<double>(static_cast<int64_t>(bits >> 20) % 100000000000) /
                   std::pow(10.0, static_cast<int>((bits >> 8) % 12));
    if (bits & 1) value = -value;
    if (IsZero(value) || std::fabs(value) >= 9999999999999.0) continue;
    // Digits far behind the point are not rounded (a double has none there).
    double rounded =
        std::fabs(value) * std::pow(10.0, decimals) >= 9007199254740992.0 ? value : RoundToDigit(-decimals, value);
    std::string expected = fmt::sprintf("%0.*f", decimals, rounded);
    ASSERT_EQ(TthNumberFormatter(decimals, -1).Format(Num(value)), expected) << value << " " << decimals;
  }
}


// A number's text comes from the document's JSON text where that gives what
// the value gives: over many decimal texts, settings and both signs, the
// text with its JSON text is the text of the value alone.
TEST(DataFormatters, NumbersAsWrittenAgreeWithTheirValues) {
  uint64_t bits = 0x2545F4914F6CDD1Du;
  for (int i = 0; i < 300000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    std::string digits = std::to_string(bits >> 12).substr(0, (bits >> 3) % 17 + 1);
    size_t point = (bits >> 40) % (digits.size() + 8);
    std::string token = digits;
    if (point > 0 && point < digits.size())
      token.insert(digits.size() - point, ".");
    else if (point >= digits.size())
      token = "0." + std::string(point - digits.size(), '0') + digits;
    if ((bits >> 50) % 4 == 0) token += "0";  // trailing zeros, whole or not
    if (bits & 1) token.insert(0, "-");
    TthValue written = Num(std::strtod(token.c_str(), nullptr));
    written.Text = token;
    TthValue value = Num(written.Number);
    int32_t digitsShown = static_cast<int32_t>((bits >> 56) % 24) - 1;  // -1 to 22
    int32_t scale = static_cast<int32_t>((bits >> 24) % 24) - 1;
    TthNumberFormatter formatter(digitsShown, scale);
    ASSERT_EQ(formatter.Format(written), formatter.Format(value)) << token << " " << digitsShown << " " << scale;
    ASSERT_EQ(FormatCell(written, nullptr, 0), FormatCell(value, nullptr, 0)) << token;
    ASSERT_EQ(ValueText(written), ValueText(value)) << token;
  }
}
