// The column formatters that turn the cell values of detail tables into
// cell texts, and the cell text rule they fall back on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/thJsonDocument.h"
#include "lib/tkClasses.h"

// Turns a cell value into the cell's text.
class TthDataFormatter : public TObject {
 public:
  virtual std::string Format(const TthValue& value) const = 0;
  // A formatter of the same class with the same settings.
  virtual std::unique_ptr<TthDataFormatter> Clone() const = 0;
};

// The same text in every cell of the column.
class TthReplaceTextFormatter : public TthDataFormatter {
 public:
  explicit TthReplaceTextFormatter(std::string text) : Text(std::move(text)) {}
  std::string Format(const TthValue&) const override { return Text; }
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const std::string Text;
};

// Numbers: DecimalDigits fixes the decimals shown, DecimalScale only rounds;
// -1 (or anything not above 0) leaves each unused. Values of 9999999999999
// and beyond in either direction show in scientific form.
class TthNumberFormatter : public TthDataFormatter {
 public:
  TthNumberFormatter(int32_t decimalDigits, int32_t decimalScale)
      : DecimalDigits(decimalDigits), DecimalScale(decimalScale) {}
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const int32_t DecimalDigits;
  const int32_t DecimalScale;
};

// The number text followed by "%" (the value is not multiplied by 100).
class TthPercentFormatter : public TthNumberFormatter {
 public:
  using TthNumberFormatter::TthNumberFormatter;
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;
};

// A drop-down column: the value's text names a member of ItemData, whose
// value's text is shown; unknown keys show themselves. ItemData belongs to the
// document, which outlives its formatters.
class TthEnumFormatter : public TthDataFormatter {
 public:
  explicit TthEnumFormatter(std::shared_ptr<const TthJsonObject> itemData) : ItemData(std::move(itemData)) {}
  std::string Format(const TthValue& value) const override;
  std::unique_ptr<TthDataFormatter> Clone() const override;

  const std::shared_ptr<const TthJsonObject> ItemData;
};

// The formatter a detail field object asks for through "replaceText",
// "columnType" ("Number", "Percent", "DropDown"), "decimalDigits",
// "decimalScale" and "itemData"; null when it asks for none.
std::unique_ptr<TthDataFormatter> FormatterForField(const TthJsonObject& field);

// The cell text of Value in column Index: its formatter's text when the list
// (which may be absent) holds one there; otherwise "√" or "×" for booleans,
// numbers in general float text with negative exponents written out
// ("0.00000015" rather than "1.5E-7"), and the value's text for the rest.
std::string FormatCell(const TthValue& value, const TtkObjectList* formatters, int index);

// FormatCell's text without a formatter where it needs no making, as a view
// into the value or a constant: texts, null, booleans, and numbers whose JSON
// text is their general float text already. False for the others.
bool PlainCellText(const TthValue& value, std::string_view& text);
