#include "thDataReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <simdjson.h>

#include "host/thDualProgressor.h"
#include "host/tkHTTP.h"
#include "host/tkIni.h"
#include "host/trReportFacade.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

namespace {

// The evaluator's texts are code-page bytes. The code page is a superset of
// ASCII, so the texts row numbers mostly consist of need no conversion.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
std::string ToCodePage(std::string_view utf8) {
  return IsAscii(utf8) ? std::string(utf8) : tulka::text::toCodePage(utf8);
}
std::string FromCodePage(std::string bytes) {
  if (IsAscii(bytes)) return bytes;  // moved, not copied
  return tulka::text::fromCodePage(bytes);
}

// VarToFloatDef of a JSON value: lists and objects are no numbers.
double FloatOf(const TthValue& value) {
  using tulka::com::Variant;
  switch (value.Kind) {
    case TthValue::TKind::Null: return VarToFloatDef(Variant::null(), 0);
    case TthValue::TKind::Boolean: return VarToFloatDef(Variant(value.Boolean), 0);
    case TthValue::TKind::Number: return value.Number;  // as VarToFloatDef gives it
    case TthValue::TKind::Text: return VarToFloatDef(Variant(std::string(value.Text)), 0);
    default: RaiseFmt("值“%s”不能转为Float类型", ValueText(value));
  }
}

// RoundToDigit(-digits, x), skipped where x has no digits that far behind the
// point: from 2^53 on the scaled value is whole already, and the rounding
// helper's 64-bit integer would overflow further up.
double RoundedTo(int32_t digits, double x) {
  if (std::fabs(x) * PowerOfTen(digits) >= 9007199254740992.0) return x;
  return RoundToDigit(-digits, x);
}

// The platform's fixed notation shows at most 18 decimals.
const int32_t kMaxFixedDecimals = 18;

// "%0.*f" of x. When x * 10^decimals is an integer n of at most 51 bits that
// divides back to x, x is within half a unit of its last binary place of
// n / 10^decimals, which is less than half a unit of the last decimal: the
// text is n's digits with the point put in. Rounded cell values are such.
std::string FixedText(double x, int32_t decimals) {
  double magnitude = std::fabs(x);
  double scale = PowerOfTen(decimals);
  double scaled = std::nearbyint(magnitude * scale);
  char text[64];
  if (scaled < 2251799813685248.0 && scaled / scale == magnitude) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(scaled)).ptr;
    int length = static_cast<int>(end - digits);
    char* p = text;
    if (std::signbit(x)) *p++ = '-';
    if (length <= decimals) {
      *p++ = '0';
      *p++ = '.';
      p = std::fill_n(p, decimals - length, '0');
      p = std::copy(digits, end, p);
    } else {
      p = std::copy(digits, end - decimals, p);
      *p++ = '.';
      p = std::copy(end - decimals, end, p);
    }
    return std::string(text, p);
  }
  // Exactly rounded, as "%0.*f" is.
  return std::string(text, std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, decimals).ptr);
}

int32_t Int32Of(double number) {
  if (!(number > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(number < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(number);
}

// "d.dddE-n" written out as "0.000ddd"; every other text unchanged.
std::string ExpandNegativeExponent(const std::string& text) {
  size_t e = text.find('E');
  if (e == std::string::npos || e + 1 >= text.size() || text[e + 1] != '-') return text;
  int zeros = std::atoi(text.c_str() + e + 2) - 1;
  std::string sign, digits;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] == '-')
      sign = "-";
    else if (text[i] != '.')
      digits += text[i];
  }
  return sign + "0." + std::string(static_cast<size_t>(std::max(zeros, 0)), '0') + digits;
}

}  // namespace

TthValue TthValue::OfBoolean(bool value) {
  TthValue v;
  v.Kind = TKind::Boolean;
  v.Boolean = value;
  return v;
}

TthValue TthValue::OfNumber(double value) {
  TthValue v;
  v.Kind = TKind::Number;
  v.Number = value;
  return v;
}

TthValue TthValue::OfText(std::string_view value) {
  TthValue v;
  v.Kind = TKind::Text;
  v.Text = value;
  return v;
}

const char* JsonTypeName(TthValue::TKind kind) {
  static const char* const names[] = {"jsNull", "jsBoolean", "jsNumber", "jsString", "jsList", "jsObject"};
  return names[static_cast<int>(kind)];
}

std::string ValueText(const TthValue& value) {
  switch (value.Kind) {
    case TthValue::TKind::Null: return {};
    case TthValue::TKind::Boolean: return value.Boolean ? "True" : "False";
    case TthValue::TKind::Number: return tulka::text::formatGeneral(value.Number);
    default: return std::string(value.Text);
  }
}

bool TypedMember(const TthJsonObject& object, std::string_view name, TthValue::TKind kind, bool required,
                 TthValue& value) {
  if (!object.Member(name, value)) {
    if (required) RaiseFmt("数据中没有“%s”", name);
    return false;
  }
  if (value.Kind != kind)
    RaiseFmt("数据字段“%s”的类型应该是“%s”，而现在是“%s”", name, JsonTypeName(kind), JsonTypeName(value.Kind));
  return true;
}

std::string_view TextMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  return TypedMember(object, name, TthValue::TKind::Text, false, value) ? value.Text : std::string_view();
}

double NumberMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  return TypedMember(object, name, TthValue::TKind::Number, false, value) ? value.Number : -1;
}

std::shared_ptr<const TthJsonObject> ObjectMember(const TthJsonObject& object, std::string_view name) {
  TthValue value;
  TypedMember(object, name, TthValue::TKind::Object, true, value);
  return value.Object;
}

// --- Formatters ----------------------------------------------------------------

std::unique_ptr<TthDataFormatter> TthReplaceTextFormatter::Clone() const {
  return std::make_unique<TthReplaceTextFormatter>(Text);
}

std::string TthNumberFormatter::Format(const TthValue& value) const {
  double x = FloatOf(value);
  if (IsZero(x)) return ValueText(value);
  if (x >= 9999999999999.0 || x <= -9999999999999.0) return tulka::text::formatScientific(x);
  if (DecimalDigits > 0)
    x = RoundedTo(DecimalDigits, x);
  else if (DecimalScale > 0)
    x = RoundedTo(DecimalScale, x);
  if (DecimalDigits > 0) return FixedText(x, std::min(DecimalDigits, kMaxFixedDecimals));
  return tulka::text::formatGeneral(x);
}

std::unique_ptr<TthDataFormatter> TthNumberFormatter::Clone() const {
  return std::make_unique<TthNumberFormatter>(DecimalDigits, DecimalScale);
}

std::string TthPercentFormatter::Format(const TthValue& value) const {
  std::string text = TthNumberFormatter::Format(value);
  return text.empty() ? text : text + "%";
}

std::unique_ptr<TthDataFormatter> TthPercentFormatter::Clone() const {
  return std::make_unique<TthPercentFormatter>(DecimalDigits, DecimalScale);
}

std::string TthEnumFormatter::Format(const TthValue& value) const {
  std::string key = ValueText(value);
  TthValue item;
  if (ItemData && ItemData->Member(key, item)) return ValueText(item);
  return key;
}

std::unique_ptr<TthDataFormatter> TthEnumFormatter::Clone() const {
  return std::make_unique<TthEnumFormatter>(ItemData);
}

std::unique_ptr<TthDataFormatter> FormatterForField(const TthJsonObject& field) {
  std::string_view replaceText = TextMember(field, "replaceText");
  if (!replaceText.empty()) return std::make_unique<TthReplaceTextFormatter>(std::string(replaceText));
  std::string_view columnType = TextMember(field, "columnType");
  if (columnType == "Number" || columnType == "Percent") {
    int32_t digits = Int32Of(NumberMember(field, "decimalDigits"));
    int32_t scale = Int32Of(NumberMember(field, "decimalScale"));
    if (columnType == "Number") return std::make_unique<TthNumberFormatter>(digits, scale);
    return std::make_unique<TthPercentFormatter>(digits, scale);
  }
  if (columnType == "DropDown") return std::make_unique<TthEnumFormatter>(ObjectMember(field, "itemData"));
  return nullptr;
}

std::string FormatCell(const TthValue& value, const TtkObjectList* formatters, int index) {
  if (formatters && index >= 0 && index < formatters->Count())
    if (auto* formatter = dynamic_cast<const TthDataFormatter*>(formatters->Items(index)))
      return formatter->Format(value);
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return value.Boolean ? "√" : "×";
    case TthValue::TKind::Number: return ExpandNegativeExponent(tulka::text::formatGeneral(value.Number));
    default: return ValueText(value);
  }
}

// --- Row numbers -----------------------------------------------------------------

void TthRowNumbering::SetExpression(std::string_view expression) {
  ExpressionText = expression;
  FieldPositions.clear();
  Prepared = expression.empty() ? nullptr : std::make_unique<TwdPreparedExpression>(ToCodePage(expression));
}

std::string TthRowNumbering::RowNumberText(int rowIndex) {
  std::string number = std::to_string(static_cast<int64_t>(rowIndex) + 1);
  if (!Prepared) return number;
  try {
    const TwdExpression* e = Prepared->Bind(number, Identifiers);
    return e ? FromCodePage(e->AsString()) : number;
  } catch (const std::exception& failure) {
    RaiseFmt("第 %s 行行号表达式“%s”计算失败，%s", number, ExpressionText, ExceptionMessage(failure));
  }
}

std::unique_ptr<TwdExpression> TthRowNumbering::IdentifierValue(const std::string& identifier,
                                                                std::unique_ptr<TwdParameterList> parameters) const {
  std::string converted;
  std::string_view name = identifier;  // most field names are ASCII: no conversion
  if (!IsAscii(identifier)) name = converted = tulka::text::fromCodePage(identifier);
  if (parameters) throw EExpression(fmt::sprintf("字段名“%s”后面不能跟参数", name));
  TthValue value;
  bool found = false;
  if (const std::vector<std::string>* names = Rows.FieldNames()) {
    size_t at = names->size();
    for (const auto& [known, position] : FieldPositions)
      if (known == identifier) at = position;
    if (at == names->size()) {
      for (size_t i = 0; i < names->size() && at == names->size(); ++i)
        if (tulka::text::equalsIgnoreCase((*names)[i], name)) at = i;
      if (at < names->size()) FieldPositions.emplace_back(identifier, at);
    }
    if (at < names->size()) {
      found = true;
      if (!Rows.FieldValue(at, value)) value = TthValue();  // the row is too short
    }
  } else if (const TthJsonObject* row = Rows.RowObject()) {
    found = row->Member(tulka::text::asciiLower(name), value) || row->Member(name, value);
  }
  if (!found) throw EExpression(fmt::sprintf("不能使用不存在的字段“%s”", name));
  switch (value.Kind) {
    case TthValue::TKind::Boolean: return std::make_unique<TwdBooleanLiteral>(value.Boolean);
    case TthValue::TKind::Number: return std::make_unique<TwdFloatLiteral>(value.Number);
    default: return std::make_unique<TwdStringLiteral>(ToCodePage(FormatCell(value, nullptr, 0)));
  }
}

// --- JSON documents ----------------------------------------------------------------

namespace {

namespace od = simdjson::ondemand;

// Lists longer than this stay in the text until they are used: the rows of
// detail data are read row by row and never held.
constexpr size_t kEagerItems = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte offset of the first malformed UTF-8 sequence, or npos.
size_t FirstInvalidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > n) return i;
    for (size_t k = 1; k < length; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0) || (c == 0xF0 && s[i + 1] < 0x90) ||
        (c == 0xF4 && s[i + 1] >= 0x90))
      return i;
    i += length;
  }
  return std::string_view::npos;
}

// Where a fault that simdjson finds while indexing the text lies: it names
// the fault, not the place.
size_t LocateIndexingFault(std::string_view text, simdjson::error_code code) {
  if (code == simdjson::UTF8_ERROR) return FirstInvalidUtf8(text);
  if (code != simdjson::UNCLOSED_STRING && code != simdjson::UNESCAPED_CHARS) return std::string_view::npos;
  bool inString = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      if (c == '"') inString = true, start = i;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
    } else if (c < 0x20 && code == simdjson::UNESCAPED_CHARS) {
      return i;
    }
  }
  return inString && code == simdjson::UNCLOSED_STRING ? start : std::string_view::npos;
}

const char* FaultText(simdjson::error_code code) {
  switch (code) {
    case simdjson::TAPE_ERROR: return "逗号、冒号、括号或成员名不对";
    case simdjson::INCORRECT_TYPE:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "无法识别的值";
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE: return "无效的数字";
    case simdjson::STRING_ERROR: return "字符串中有无效的转义";
    case simdjson::UNCLOSED_STRING: return "字符串没有结束";
    case simdjson::UNESCAPED_CHARS: return "字符串中有未转义的控制字符";
    case simdjson::UTF8_ERROR: return "不是有效的 UTF-8 字符";
    case simdjson::TRAILING_CONTENT: return "结尾有多余的内容";
    case simdjson::EMPTY: return "没有内容";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "数组或对象没有结束";
    default: return simdjson::error_message(code);
  }
}

TthValue::TKind KindOf(od::json_type type) {
  switch (type) {
    case od::json_type::object: return TthValue::TKind::Object;
    case od::json_type::array: return TthValue::TKind::List;
    case od::json_type::string: return TthValue::TKind::Text;
    case od::json_type::number: return TthValue::TKind::Number;
    case od::json_type::boolean: return TthValue::TKind::Boolean;
    default: return TthValue::TKind::Null;
  }
}

}  // namespace

class TthJsonDocument::TImpl : public std::enable_shared_from_this<TImpl> {
 public:
  TImpl(std::string text, std::string what) : Text(std::move(text)), What(std::move(what)) {}

  void Parse();
  void Validate();

  // Values inside the document refer to its nodes without owning the
  // document (it would own itself and never be freed); a value handed out
  // owns it, so that it stays valid however long its holder keeps it.
  TthValue Owned(TthValue value) const {
    if (value.Object) value.Object = std::shared_ptr<const TthJsonObject>(shared_from_this(), value.Object.get());
    if (value.List) value.List = std::shared_ptr<const TthJsonList>(shared_from_this(), value.List.get());
    return value;
  }
  template <class T>
  static std::shared_ptr<const T> Inside(const T& node) {
    return std::shared_ptr<const T>(std::shared_ptr<const T>(), &node);
  }

  class TObjectNode final : public TthJsonObject {
   public:
    bool Member(std::string_view name, TthValue& value) const override {
      for (const auto& [n, v] : Members)
        if (n == name) {
          value = Owner->Owned(v);
          return true;
        }
      return false;
    }
    const TImpl* Owner = nullptr;
    std::vector<std::pair<std::string_view, TthValue>> Members;
  };

  class TListNode final : public TthJsonList {
   public:
    size_t Count() const override { return Deferred ? DeferredCount : Items.size(); }
    TthValue Item(size_t index) const override {
      if (Deferred) Owner->ReadList(*this);
      return Owner->Owned(Items.at(index));
    }
    void ForEach(const std::function<void(size_t, const TthValue&)>& visit) const override {
      auto owned = [&](size_t i, const TthValue& item) {
        if (item.Object || item.List) return visit(i, Owner->Owned(item));
        visit(i, item);
      };
      if (Deferred) return Owner->Walk(Pending, false, owned);
      for (size_t i = 0; i < Items.size(); ++i) owned(i, Items[i]);
    }

    TImpl* Owner = nullptr;
    mutable std::vector<TthValue> Items;
    mutable bool Deferred = false;  // the elements are still in the text
    size_t DeferredCount = 0;
    size_t Pending = 0;  // its entry in TImpl::Pending
  };

  // Nodes of one reading. The document's own arena keeps them to the end;
  // the scratch arena of a streamed list is reused for every element.
  struct TArena {
    std::deque<TObjectNode> Objects;
    std::deque<TListNode> Lists;
    std::deque<std::string> Strings;
    size_t UsedObjects = 0, UsedLists = 0, UsedStrings = 0;
    size_t Values = 0;  // held in its nodes

    TObjectNode& NewObject() {
      if (UsedObjects == Objects.size()) Objects.emplace_back();
      TObjectNode& node = Objects[UsedObjects++];
      node.Members.clear();
      return node;
    }
    TListNode& NewList() {
      if (UsedLists == Lists.size()) Lists.emplace_back();
      TListNode& node = Lists[UsedLists++];
      node.Items.clear();
      node.Deferred = false;
      return node;
    }
    std::string& NewString() {
      if (UsedStrings == Strings.size()) Strings.emplace_back();
      return Strings[UsedStrings++];
    }
    void Reset() { UsedObjects = UsedLists = UsedStrings = Values = 0; }
  };

  // A list left in the text, and whether it has been read since. It is read
  // from its own text, so that it can be read at any time, also while another
  // list is.
  struct TPending {
    std::string_view Text;
    size_t Depth = 0;
    bool Done = false;
  };

  std::string Text;  // with simdjson's padding behind its end
  size_t Start = 0;  // after a byte order mark
  std::string What;
  // The parser of the whole text reads the long lists again, its buffers
  // already there; a list read while it is busy gets a parser of its own.
  od::parser Parser;
  bool ParserBusy = false;
  od::document* Current = nullptr;  // the one being read
  TArena Nodes, Scratch;
  size_t MaxValues = 0;  // held at once; more would take many times the text's size
  std::vector<TPending> Pending;
  std::shared_ptr<const TthJsonObject> Root;

  const char* Begin() const { return Text.data() + Start; }
  const char* End() const { return Text.data() + Text.size(); }

  [[noreturn]] void Fail(simdjson::error_code code, const char* where) const;
  void Check(simdjson::error_code code, const char* where) const {
    if (code) Fail(code, where);
  }
  const char* Location() {
    const char* p = nullptr;
    if (Current->current_location().get(p) || !p || p > End()) return End();
    return p;
  }
  std::string Position(const char* where) const;

  // A value; `whole` reads a list whatever its length (a streamed element).
  TthValue ReadValue(od::value& value, TArena& arena, size_t depth, bool whole = false);
  std::string_view ReadString(od::value& value, TArena& arena, std::string_view token);
  std::string_view KeyOf(od::field& field, TArena& arena);
  std::string_view Span(const char* at);
  void Hold(TArena& arena, const char* at);
  void ReadList(const TListNode& node);
  // Reads the pending list's elements in order, into the document's nodes
  // (keep) or into the scratch nodes, one element at a time.
  void Walk(size_t pending, bool keep, const std::function<void(size_t, const TthValue&)>& visit);
};

std::string TthJsonDocument::TImpl::Position(const char* where) const {
  size_t line = 1;
  const char* lineStart = Begin();
  for (const char* p = Begin(); p < where; ++p)
    if (*p == '\n') ++line, lineStart = p + 1;
  size_t column = 1;
  for (const char* p = lineStart; p < where; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++column;  // characters, not bytes
  return fmt::format("第 {} 行第 {} 列", line, column);
}

void TthJsonDocument::TImpl::Fail(simdjson::error_code code, const char* where) const {
  if (!where) {
    size_t offset = LocateIndexingFault(std::string_view(Begin(), End() - Begin()), code);
    if (offset != std::string_view::npos) where = Begin() + offset;
  }
  if (!where) throw Exception(fmt::sprintf("%s不是有效的 JSON：%s", What, FaultText(code)));
  const char* fault = FaultText(code);
  // A fault after which no list or object closes: the text stops too early.
  if (code == simdjson::TAPE_ERROR || code == simdjson::NUMBER_ERROR || code == simdjson::INCORRECT_TYPE ||
      code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT || code == simdjson::N_ATOM_ERROR ||
      code == simdjson::T_ATOM_ERROR || code == simdjson::F_ATOM_ERROR) {
    std::string_view rest(where, End() - where);
    if (rest.find_first_of("]}") == rest.npos) {
      fault = "数据没有完整结束";
      where = End();  // named where the text stops
      while (where > Begin() && IsBlank(where[-1])) --where;
    }
  }
  throw Exception(fmt::sprintf("%s不是有效的 JSON：%s，%s", What, Position(where), fault));
}

std::string_view TthJsonDocument::TImpl::Span(const char* at) {
  const char* end = Location();
  while (end > at + 1 && IsBlank(end[-1])) --end;
  return std::string_view(at, end - at);
}

void TthJsonDocument::TImpl::Hold(TArena& arena, const char* at) {
  ++arena.Values;
  if (Nodes.Values + Scratch.Values > MaxValues)
    throw Exception(fmt::sprintf("%s中的对象或列表太大，无法读取：%s", What, Position(at)));
}

std::string_view TthJsonDocument::TImpl::ReadString(od::value& value, TArena& arena, std::string_view token) {
  // Strings without escapes are views into the text; the others are decoded
  // once and kept, as simdjson reuses its own buffer. The token runs from the
  // opening quote to the next token: the closing quote is its last non-blank.
  const char* first = token.data() + 1;
  const char* quote = token.data() + token.size() - 1;
  while (quote > first && *quote != '"') --quote;
  const char* at = token.data();
  if (quote >= first && *quote == '"' && !std::memchr(first, '\\', quote - first)) {
    od::raw_json_string raw;
    Check(value.get_raw_json_string().get(raw), at);
    return std::string_view(first, quote - first);
  }
  std::string_view decoded;
  Check(value.get_string().get(decoded), at);
  return arena.NewString().assign(decoded);
}

std::string_view TthJsonDocument::TImpl::KeyOf(od::field& field, TArena& arena) {
  const char* first = field.key().raw();
  const char* quote = static_cast<const char*>(std::memchr(first, '"', End() - first));
  if (quote && !std::memchr(first, '\\', quote - first)) return std::string_view(first, quote - first);
  std::string_view decoded;
  Check(field.unescaped_key().get(decoded), first - 1);
  return arena.NewString().assign(decoded);
}

TthValue TthJsonDocument::TImpl::ReadValue(od::value& value, TArena& arena, size_t depth, bool whole) {
  std::string_view token = value.raw_json_token();
  const char* at = token.data();
  od::json_type type;
  if (value.type().get(type)) Fail(simdjson::INCORRECT_TYPE, at);  // no value begins so
  TthValue out;
  out.Kind = KindOf(type);
  switch (type) {
    case od::json_type::object: {
      if (depth >= TthJsonDocument::MaxDepth)
        throw Exception(fmt::sprintf("%s嵌套太深：%s超过了 %d 层", What, Position(at), TthJsonDocument::MaxDepth));
      od::object object;
      Check(value.get_object().get(object), at);
      TObjectNode& node = arena.NewObject();
      node.Owner = this;
      for (auto member : object) {
        od::field field;
        Check(std::move(member).get(field), Location());
        std::string_view key = KeyOf(field, arena);
        Hold(arena, key.data());
        node.Members.emplace_back(key, ReadValue(field.value(), arena, depth + 1));
      }
      out.Text = Span(at);
      out.Object = Inside<TthJsonObject>(node);
      return out;
    }
    case od::json_type::array: {
      if (depth >= TthJsonDocument::MaxDepth)
        throw Exception(fmt::sprintf("%s嵌套太深：%s超过了 %d 层", What, Position(at), TthJsonDocument::MaxDepth));
      od::array array;
      Check(value.get_array().get(array), at);
      TListNode& node = arena.NewList();
      node.Owner = this;
      size_t pendingBefore = Pending.size();
      uint32_t count = 0;
      for (auto element : array) {
        od::value item;
        Check(std::move(element).get(item), Location());
        if (!node.Deferred) {
          Hold(arena, at);
          node.Items.push_back(ReadValue(item, arena, depth + 1));
          if (node.Items.size() > kEagerItems && !whole) {
            // Long: the rest is passed over now and read when it is used.
            node.Deferred = true;
            node.Items.clear();
            node.Items.shrink_to_fit();
            Pending.resize(pendingBefore);  // the lists inside come again with it
          }
        }
        ++count;
      }
      node.DeferredCount = count;
      out.Text = Span(at);
      if (node.Deferred) {
        node.Pending = Pending.size();
        Pending.push_back({out.Text, depth, false});
      }
      out.List = Inside<TthJsonList>(node);
      return out;
    }
    case od::json_type::string:
      out.Text = ReadString(value, arena, token);
      return out;
    case od::json_type::number:
      Check(value.get_double().get(out.Number), at);
      return out;
    case od::json_type::boolean:
      Check(value.get_bool().get(out.Boolean), at);
      return out;
    case od::json_type::null: {
      bool isNull = false;
      Check(value.is_null().get(isNull), at);
      if (!isNull) Fail(simdjson::N_ATOM_ERROR, at);
      return out;
    }
  }
  Fail(simdjson::INCORRECT_TYPE, at);
}

void TthJsonDocument::TImpl::Parse() {
  // The text arrives as Unicode: a leading U+FEFF is a mark, not content.
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Start = 3;
  size_t length = Text.size() - Start;
  MaxValues = length / 16 + (1 << 20);
  // An answer that is no JSON at all (a login page, a plain text) would be
  // read up to its end and blamed there: name it where it starts instead.
  const char* first = Begin();
  while (first < End() && IsBlank(*first)) ++first;
  if (first < End() && std::string_view("{[\"-0123456789tfn").find(*first) == std::string_view::npos) {
    const char* shown = first;
    for (int characters = 0; shown < End() && *shown != '\n' && *shown != '\r' && characters < 40; ++characters)
      do ++shown;
      while (shown < End() && (static_cast<unsigned char>(*shown) & 0xC0) == 0x80);
    throw Exception(fmt::sprintf("%s不是有效的 JSON：%s开始的不是 JSON，而是“%s%s”", What, Position(first),
                                 std::string_view(first, shown - first), shown < End() ? "…" : ""));
  }
  Text.reserve(Text.size() + simdjson::SIMDJSON_PADDING);
  od::document doc;
  Check(Parser.iterate(simdjson::padded_string_view(Begin(), length, Text.capacity() - Start)).get(doc), nullptr);
  Current = &doc;
  const char* at = Location();
  od::json_type type;
  Check(doc.type().get(type), at);
  if (type != od::json_type::object)
    throw Exception(fmt::sprintf("%s应该是一个 JSON 对象，而%s开始的是“%s”", What, Position(at),
                                 JsonTypeName(KindOf(type))));
  od::value root;
  Check(doc.get_value().get(root), at);
  Root = ReadValue(root, Nodes, 0).Object;
  if (Location() != End()) Fail(simdjson::TRAILING_CONTENT, Location());
  Current = nullptr;
}

void TthJsonDocument::TImpl::Walk(size_t pending, bool keep,
                                  const std::function<void(size_t, const TthValue&)>& visit) {
  std::string_view text = Pending[pending].Text;
  size_t depth = Pending[pending].Depth;
  std::optional<od::parser> own;
  od::parser& parser = ParserBusy ? own.emplace() : Parser;
  od::document doc;
  size_t room = Text.capacity() - static_cast<size_t>(text.data() - Text.data());
  Check(parser.iterate(simdjson::padded_string_view(text.data(), text.size(), room)).get(doc), text.data());
  // Reading may come from inside another reading: put that one back after.
  struct TRestore {
    od::document*& Slot;
    od::document* Was;
    bool& Busy;
    bool WasBusy;
    ~TRestore() { Slot = Was, Busy = WasBusy; }
  } restore{Current, Current, ParserBusy, ParserBusy};
  ParserBusy = true;
  Current = &doc;
  od::array array;
  Check(doc.get_array().get(array), text.data());
  size_t scratch = Scratch.UsedObjects, scratchLists = Scratch.UsedLists, scratchStrings = Scratch.UsedStrings;
  size_t held = Scratch.Values;
  uint32_t index = 0;
  for (auto element : array) {
    od::value item;
    Check(std::move(element).get(item), Location());
    if (!keep) {
      // This element's nodes only: an outer reading's element stays as it is.
      Scratch.UsedObjects = scratch, Scratch.UsedLists = scratchLists, Scratch.UsedStrings = scratchStrings;
      Scratch.Values = held;
    }
    TthValue v = ReadValue(item, keep ? Nodes : Scratch, depth + 1, !keep);
    visit(index++, v);
  }
  Scratch.UsedObjects = scratch, Scratch.UsedLists = scratchLists, Scratch.UsedStrings = scratchStrings;
  Scratch.Values = held;
  Pending[pending].Done = true;
}

void TthJsonDocument::TImpl::ReadList(const TListNode& node) {
  // Held whole from now on, in the document's own nodes.
  std::vector<TthValue> items;
  Walk(node.Pending, true, [&](size_t, const TthValue& item) { items.push_back(item); });
  node.Items = std::move(items);
  node.Deferred = false;
}

void TthJsonDocument::TImpl::Validate() {
  // Lists found inside these while they are read are added behind them.
  for (size_t i = 0; i < Pending.size(); ++i)
    if (!Pending[i].Done) Walk(i, false, [](size_t, const TthValue&) {});
}

TthJsonDocument::TthJsonDocument(std::string text, std::string what)
    : Impl(std::make_shared<TImpl>(std::move(text), std::move(what))) {
  Impl->Parse();
}

TthJsonDocument::~TthJsonDocument() = default;

std::shared_ptr<const TthJsonObject> TthJsonDocument::Root() const {
  return std::shared_ptr<const TthJsonObject>(Impl, Impl->Root.get());
}

std::string_view TthJsonDocument::Text() const { return Impl->Text; }

void TthJsonDocument::Validate() { Impl->Validate(); }

// --- The reader --------------------------------------------------------------------

namespace {

TULKA_EXCEPTION_CLASS(EInvalidCast, Exception);

[[noreturn]] void InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

std::string& ProcessDataFolderName() {
  static std::string name;
  return name;
}

const int32_t kDefaultMaxDataSizeMB = 256;

// A JSON text in the code page for a request body. Characters the code page
// cannot hold (they stand inside strings) go as \u escapes rather than "?".
std::string JsonTextInCodePage(std::string_view utf8) {
  if (tulka::text::fitsCodePage(utf8)) return tulka::text::toCodePage(utf8);
  std::string out, run;
  for (char32_t c : tulka::text::toUtf32(utf8)) {
    std::string one;
    tulka::text::appendUtf8(one, c);
    if (c < 0x80 || tulka::text::fitsCodePage(one)) {
      run += one;
      continue;
    }
    out += tulka::text::toCodePage(run);
    run.clear();
    auto escape = [&](unsigned unit) { out += fmt::format("\\u{:04x}", unit); };
    if (c > 0xFFFF) {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
  }
  return out + tulka::text::toCodePage(run);
}

// A response body kept as text: the text the document is then read from, so
// that a long download is held once, not once more for the reading.
class TTextStream : public TStream {
 public:
  int64_t Size() const override { return static_cast<int64_t>(Data.size()); }
  int64_t Position() const override { return Pos; }
  void SetPosition(int64_t pos) override { Pos = std::clamp<int64_t>(pos, 0, Size()); }
  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min(count, Data.size() - static_cast<size_t>(Pos));
    std::memcpy(buffer, Data.data() + Pos, n);
    Pos += static_cast<int64_t>(n);
    return n;
  }
  size_t Write(const void* buffer, size_t count) override {
    size_t end = static_cast<size_t>(Pos) + count;
    if (static_cast<size_t>(Pos) == Data.size()) {
      Data.append(static_cast<const char*>(buffer), count);
    } else {
      if (end > Data.size()) Data.resize(end);
      std::memcpy(Data.data() + Pos, buffer, count);
    }
    Pos = static_cast<int64_t>(end);
    return count;
  }
  std::string Data;

 private:
  int64_t Pos = 0;
};

// Runs at the end of a scope: the reader's current row and field names go
// when a table is done, also when filling it failed.
template <class F>
struct TOnExit {
  F Run;
  ~TOnExit() { Run(); }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

std::string DataFolderName() { return ProcessDataFolderName(); }
void SetDataFolderName(const std::string& name) { ProcessDataFolderName() = name; }

std::string DebugFileName(std::time_t when) {
  std::string name = DataFolderName();
  if (name.empty()) name = "data";
  std::string folder = IncludeTrailingSeparator(name);
  if (folder.size() > 1 && (folder[0] == '/' || folder[0] == '\\'))
    RaiseFmt("数据目录名“%s”指向了库目录之外", name);
  std::string path = ModulePath();
  size_t from = 0;
  while (from < folder.size()) {
    size_t to = folder.find_first_of("/\\", from);
    std::string part = folder.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") RaiseFmt("数据目录名“%s”指向了库目录之外", name);
    path = FolderEntry(path, part) + "/";
  }
  std::tm t{};
  localtime_r(&when, &t);
  return path + fmt::format("{:04}_{:02}_{:02}-{:02}_{:02}_{:02}.txt", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec);
}

// --- Target over the engine ----------------------------------------------------

TthFacadeDataTarget::TthFacadeDataTarget(tulka::com::ComPtr<tulka::com::IDispatch> engine)
    : Facade(std::make_unique<TtrReportFacade>(std::move(engine))) {}
TthFacadeDataTarget::~TthFacadeDataTarget() = default;

void TthFacadeDataTarget::ClearDataSet() { Facade->ClearDataSet(); }
void TthFacadeDataTarget::TemplateName(const std::string& value) { Facade->TemplateName(value); }
int32_t TthFacadeDataTarget::AddDataTable(const std::string& name) { return Facade->AddDataTable(name); }
int32_t TthFacadeDataTarget::AddDataColumn(int32_t table, const std::string& caption, int32_t kind) {
  return Facade->AddDataColumn(table, caption, kind);
}
int32_t TthFacadeDataTarget::AddDataRow(int32_t table) { return Facade->AddDataRow(table); }
void TthFacadeDataTarget::SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) {
  Facade->SetRowStr(table, row, column, std::move(text));
}
void TthFacadeDataTarget::SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) {
  Facade->SetRowBytes(table, row, column, base64);
}
void TthFacadeDataTarget::ClearDataTable(int32_t table) { Facade->ClearDataTable(table); }

// --- Loading -----------------------------------------------------------------------

// A grid's detail table while it is filled.
struct TthJsonDataReader::TGrid {
  std::vector<std::shared_ptr<const TthJsonObject>> Fields;  // detail field objects, in column order
  std::vector<std::string> DataFields;
  TtkObjectList Formatters;  // one entry per column; an entry may be empty
  bool UseFormatters = true;
};

TthJsonDataReader::TthJsonDataReader(IthDataTarget& target) : Target(target) {}
TthJsonDataReader::~TthJsonDataReader() = default;

const std::vector<std::string>* TthJsonDataReader::FieldNames() const {
  return CurrentRowList ? &FieldNameList : nullptr;
}

bool TthJsonDataReader::FieldValue(size_t index, TthValue& value) const {
  if (!CurrentRowList || index >= CurrentRowList->Count()) return false;
  value = CurrentRowList->Item(index);
  return true;
}

const TthJsonObject* TthJsonDataReader::RowObject() const { return CurrentRowObject; }

void TthJsonDataReader::LoadFromText(std::string text) {
  TtkIni& ini = TtkIni::Instance();
  int32_t limitMB = ini.ReadInteger("Report", "MaxDataSizeMB", kDefaultMaxDataSizeMB);
  if (limitMB < 1) limitMB = kDefaultMaxDataSizeMB;
  MaxDataSize = static_cast<int64_t>(limitMB) << 20;
  Debug = ini.ReadBool("Report", "DebugLoadDataFromTulka3", false);
  DetailText.clear();

  Target.ClearDataSet();
  if (static_cast<int64_t>(text.size()) > MaxDataSize)
    RaiseFmt("报表数据太大（%d 字节），超过了 %d MB 的上限", static_cast<int64_t>(text.size()), limitMB);
  TthJsonDocument document(std::move(text), "报表数据");
  const TthJsonObject& root = *document.Root();
  try {
    LoadMaster(root);
    TthValue grids;
    if (TypedMember(root, "gridList", TthValue::TKind::List, false, grids)) {
      for (size_t i = 0; i < grids.List->Count(); ++i) {
        TthValue grid = grids.List->Item(i);
        if (grid.Kind != TthValue::TKind::Object) InvalidCast();
        LoadGrid(*grid.Object);
        if (Debug) DetailText += "\r\n\r\n";
      }
    } else {
      LoadGrid(root);
    }
    // A fault in a part of the text not read so far fails the load too.
    document.Validate();
  } catch (...) {
    WriteDebugFile(document.Text());
    throw;
  }
  WriteDebugFile(document.Text());
}

void TthJsonDataReader::LoadMaster(const TthJsonObject& root) {
  TthValue reportName;
  bool named = TypedMember(root, "reportName", TthValue::TKind::Text, false, reportName);
  if (named) Cookie = TextMember(root, "cookie");
  if (!named || reportName.Text.empty()) throw Exception("没有指定报表名称");
  const std::string name(reportName.Text);
  Target.TemplateName(name);
  TthValue folder;
  if (TypedMember(root, "dataDirName", TthValue::TKind::Text, false, folder))
    SetDataFolderName(std::string(folder.Text));

  int32_t table = Target.AddDataTable("主表");
  Target.AddDataColumn(table, "样式名称", 0);
  TthValue fields;
  TypedMember(root, "masterFields", TthValue::TKind::List, true, fields);
  std::vector<std::shared_ptr<const TthJsonObject>> objects;
  std::vector<bool> images;
  for (size_t i = 0; i < fields.List->Count(); ++i) {
    TthValue field = fields.List->Item(i);
    if (field.Kind != TthValue::TKind::Object) InvalidCast();
    TthValue caption, imageInfo;
    TypedMember(*field.Object, "name", TthValue::TKind::Text, true, caption);
    bool image = field.Object->Member("imageInfo", imageInfo) && imageInfo.Kind == TthValue::TKind::Object;
    Target.AddDataColumn(table, std::string(caption.Text), image ? 3 : 0);
    objects.push_back(field.Object);
    images.push_back(image);
  }
  int32_t row = Target.AddDataRow(table);
  Target.SetRowStr(table, row, 0, name);
  for (size_t i = 0; i < objects.size(); ++i) {
    TthValue value;
    if (!objects[i]->Member("value", value)) continue;  // the cell stays unset
    int32_t column = static_cast<int32_t>(i + 1);
    if (images[i])
      Target.SetRowBytes(table, row, column, ImageBase64(ValueText(value)));
    else
      Target.SetRowStr(table, row, column, ValueText(value));
  }
}

void TthJsonDataReader::LoadGrid(const TthJsonObject& gridObject) {
  TthValue fields, url;
  TypedMember(gridObject, "detailFields", TthValue::TKind::List, true, fields);
  TypedMember(gridObject, "detailDataUrl", TthValue::TKind::Text, true, url);
  const TthJsonList& list = *fields.List;
  if (list.Count() == 0 || url.Text.empty()) return;

  auto fieldAt = [&](size_t i) {
    TthValue field = list.Item(i);
    if (field.Kind != TthValue::TKind::Object) InvalidCast();
    return field.Object;
  };
  // The reader adds the row-number column itself.
  size_t first = 0;
  {
    TthValue caption;
    TypedMember(*fieldAt(0), "name", TthValue::TKind::Text, true, caption);
    if (caption.Text == "行号") first = 1;
  }
  std::string_view reportField = TextMember(gridObject, "reportField");
  int32_t table = Target.AddDataTable(reportField.empty() ? "明细" : std::string(reportField));
  Target.AddDataColumn(table, "行号", 0);
  TGrid grid;
  for (size_t i = first; i < list.Count(); ++i) {
    std::shared_ptr<const TthJsonObject> field = fieldAt(i);
    TthValue caption;
    TypedMember(*field, "name", TthValue::TKind::Text, true, caption);
    Target.AddDataColumn(table, std::string(caption.Text), 0);
    grid.DataFields.emplace_back(TextMember(*field, "dataField"));
    grid.Formatters.Add(FormatterForField(*field).release());
    grid.Fields.push_back(std::move(field));
  }
  Numbering.SetExpression(TextMember(gridObject, "rowNoExpr"));

  TthValue embedded;
  if (TypedMember(gridObject, "detailData", TthValue::TKind::Object, false, embedded)) {
    // Embedded data is written as it stands.
    grid.Formatters.Clear(true);
    grid.UseFormatters = false;
    Fill(table, *embedded.Object, grid, false);
    return;
  }

  TthValue params;
  bool post = TypedMember(gridObject, "detailParams", TthValue::TKind::Object, false, params);
  std::string charset;
  std::string bytes = Download(std::string(url.Text), post ? &params : nullptr, charset);
  if (bytes.empty()) throw Exception("没有下载到明细数据");
  if (Debug) DetailText += bytes;
  std::string text =
      tulka::text::equalsIgnoreCase(charset, "utf-8") ? std::move(bytes) : tulka::text::fromCodePage(bytes);
  bytes = std::string();
  TthJsonDocument detail(std::move(text), "明细数据");
  TthValue fullDataMode;
  TypedMember(gridObject, "fullDataMode", TthValue::TKind::Boolean, false, fullDataMode);
  Fill(table, *detail.Root(), grid, fullDataMode.Boolean);
  detail.Validate();
}

void TthJsonDataReader::Fill(int32_t table, const TthJsonObject& document, TGrid& grid, bool fullDataMode) {
  TthValue items;
  if (!document.Member("itemList", items)) RaiseFmt("数据中没有“%s”", "itemList");
  double dataType = items.Kind == TthValue::TKind::Object ? NumberMember(*items.Object, "dataType") : 0;
  if (dataType == 1) return FillCompact(table, *items.Object, grid, document, fullDataMode);
  if (items.Kind != TthValue::TKind::List) InvalidCast();
  FillObjects(table, *items.List, grid);
}

void TthJsonDataReader::FillCompact(int32_t table, const TthJsonObject& items, TGrid& grid,
                                    const TthJsonObject& document, bool fullDataMode) {
  TOnExit clear{[this] {
    FieldNameList.clear();
    CurrentRowList = nullptr;
  }};
  TthValue fields;
  TypedMember(items, "fields", TthValue::TKind::List, true, fields);
  for (size_t i = 0; i < fields.List->Count(); ++i) FieldNameList.push_back(ValueText(fields.List->Item(i)));
  std::vector<std::string> columns;
  if (fullDataMode) {
    TthValue sizes;
    TypedMember(items, "fieldSizes", TthValue::TKind::List, true, sizes);
    columns = BuildColumns(table, document, grid);
  } else {
    columns = grid.DataFields;
  }
  // Columns to field positions, by name in any letter case; -1 leaves the cells unset.
  std::vector<int64_t> positions;
  for (const std::string& column : columns) {
    int64_t position = -1;
    for (size_t i = 0; i < FieldNameList.size() && !column.empty(); ++i)
      if (tulka::text::equalsIgnoreCase(FieldNameList[i], column)) {
        position = static_cast<int64_t>(i);
        break;
      }
    positions.push_back(position);
  }
  // FormatCell of every cell, with each column's formatter looked up once.
  std::vector<const TthDataFormatter*> formatters(columns.size());
  for (size_t j = 0; j < columns.size() && grid.UseFormatters; ++j)
    if (static_cast<int>(j) < grid.Formatters.Count())
      formatters[j] = dynamic_cast<const TthDataFormatter*>(grid.Formatters.Items(static_cast<int>(j)));
  TthValue rows;
  TypedMember(items, "rows", TthValue::TKind::List, true, rows);
  rows.List->ForEach([&](size_t i, const TthValue& row) {
    if (row.Kind != TthValue::TKind::List) InvalidCast();
    CurrentRowList = row.List.get();
    int32_t r = Target.AddDataRow(table);
    size_t count = row.List->Count();
    for (size_t j = 0; j < positions.size(); ++j) {
      if (positions[j] < 0 || static_cast<size_t>(positions[j]) >= count) continue;
      TthValue value = row.List->Item(static_cast<size_t>(positions[j]));
      Target.SetRowStr(table, r, static_cast<int32_t>(j + 1),
                       formatters[j] ? formatters[j]->Format(value) : FormatCell(value, nullptr, 0));
    }
    Target.SetRowStr(table, r, 0, Numbering.RowNumberText(static_cast<int>(i)));
  });
}

void TthJsonDataReader::FillObjects(int32_t table, const TthJsonList& items, TGrid& grid) {
  TOnExit clear{[this] { CurrentRowObject = nullptr; }};
  const TtkObjectList* formatters = grid.UseFormatters ? &grid.Formatters : nullptr;
  items.ForEach([&](size_t i, const TthValue& row) {
    if (row.Kind != TthValue::TKind::Object) InvalidCast();
    CurrentRowObject = row.Object.get();
    int32_t r = Target.AddDataRow(table);
    TthValue value;
    for (size_t j = 0; j < grid.DataFields.size(); ++j)
      if (!grid.DataFields[j].empty() && row.Object->Member(grid.DataFields[j], value))
        Target.SetRowStr(table, r, static_cast<int32_t>(j + 1), FormatCell(value, formatters, static_cast<int>(j)));
    // A row may bring its own number.
    Target.SetRowStr(table, r, 0,
                     row.Object->Member("行号", value) ? ValueText(value)
                                                        : Numbering.RowNumberText(static_cast<int>(i)));
  });
}

std::vector<std::string> TthJsonDataReader::BuildColumns(int32_t table, const TthJsonObject& document, TGrid& grid) {
  // The grid's formatters by detail field position; the list gets them back
  // as the columns are built.
  std::vector<std::unique_ptr<TthDataFormatter>> aside;
  std::vector<const TthDataFormatter*> original;
  for (int i = 0; i < grid.Formatters.Count(); ++i) {
    aside.emplace_back(static_cast<TthDataFormatter*>(grid.Formatters.Items(i)));
    original.push_back(aside.back().get());
  }
  grid.Formatters.Clear(false);

  Target.ClearDataTable(table);
  Target.AddDataColumn(table, "行号", 0);

  auto texts = [](const TthJsonObject& object, std::string_view name) {
    TthValue list;
    TypedMember(object, name, TthValue::TKind::List, true, list);
    std::vector<std::string> out;
    for (size_t i = 0; i < list.List->Count(); ++i) out.push_back(ValueText(list.List->Item(i)));
    return out;
  };
  TthValue expands;
  bool expand = TypedMember(document, "columnExpands", TthValue::TKind::List, false, expands) &&
                expands.List->Count() > 0;
  std::vector<std::string> dataFields, reportFields;
  size_t captions = 0;
  if (expand) {
    TthValue first = expands.List->Item(0);
    if (first.Kind != TthValue::TKind::Object) InvalidCast();
    dataFields = texts(*first.Object, "dataFields");
    TthValue list;
    TypedMember(*first.Object, "captions", TthValue::TKind::List, true, list);
    captions = list.List->Count();
    reportFields = texts(*first.Object, "reportFields");
  }
  auto captionOf = [&](size_t field) {
    TthValue caption;
    TypedMember(*grid.Fields[field], "name", TthValue::TKind::Text, true, caption);
    return std::string(caption.Text);
  };

  std::vector<std::string> columns;
  for (size_t i = 0; i < grid.Fields.size(); ++i) {
    TthValue dynamic;
    TypedMember(*grid.Fields[i], "isDynamic", TthValue::TKind::Boolean, false, dynamic);
    bool expanded = expand && std::any_of(dataFields.begin(), dataFields.end(), [&](const std::string& x) {
                      return tulka::text::equalsIgnoreCase(x, grid.DataFields[i]);
                    });
    if (dynamic.Boolean || expanded) continue;
    Target.AddDataColumn(table, captionOf(i), 0);
    grid.Formatters.Add(aside[i].release());
    columns.push_back(grid.DataFields[i]);
  }
  if (!expand) return columns;

  // The expanded columns come in groups, one a caption; the first group that
  // names detail fields lends their formatters to every group.
  auto fieldOf = [&](const std::string& dataField) -> int64_t {
    for (size_t i = 0; i < grid.DataFields.size(); ++i)
      if (grid.DataFields[i] == dataField) return static_cast<int64_t>(i);
    return -1;
  };
  size_t groupSize = captions ? dataFields.size() / captions : 0;
  std::vector<int64_t> groupFormatters;
  if (!dataFields.empty() && groupSize > 0) {
    for (size_t p = 0; p < dataFields.size(); ++p) {
      int64_t field = fieldOf(dataFields[p]);
      if (field < 0) continue;
      groupFormatters.push_back(field);
      for (size_t k = 1; k < groupSize; ++k)
        groupFormatters.push_back(p + k < dataFields.size() ? fieldOf(dataFields[p + k]) : -1);
      break;
    }
  }
  bool useReportFields = reportFields.size() == dataFields.size();
  for (size_t j = 0; j < dataFields.size(); ++j) {
    const std::string& dataName = dataFields[j];
    std::string caption;
    if (useReportFields) {
      caption = reportFields[j].empty() ? dataName : reportFields[j];
    } else {
      int64_t field = fieldOf(dataName);
      caption = field >= 0 ? captionOf(static_cast<size_t>(field)) : dataName;
    }
    TthDataFormatter* formatter = nullptr;
    std::unique_ptr<TthDataFormatter> owned;
    if (!groupFormatters.empty()) {
      int64_t field = groupFormatters[j % groupSize];
      if (field >= 0 && original[static_cast<size_t>(field)]) {
        if (j < groupSize) {
          formatter = const_cast<TthDataFormatter*>(original[static_cast<size_t>(field)]);
          owned = std::move(aside[static_cast<size_t>(field)]);  // empty when already given away
        } else {
          owned = original[static_cast<size_t>(field)]->Clone();
          formatter = owned.get();
        }
      }
    }
    Target.AddDataColumn(table, caption, 0);
    if (formatter && grid.Formatters.IndexOf(formatter) >= 0) RaiseFmt("%s 的DataFormatter已加过", dataName);
    grid.Formatters.Add(owned.release());
    columns.push_back(dataName);
  }
  return columns;
}

std::unique_ptr<TtkHTTP> TthJsonDataReader::NewClient() const {
  auto http = std::make_unique<TtkHTTP>();
  // The transfer shows the progress window until the client is freed.
  http->Progressor = tulka::com::ComPtr<ItkDualProgressor>(new TthDualProgressor);
  http->MaxResponseSize = MaxDataSize;
  return http;
}

void TthJsonDataReader::SetDetailHeaders(TtkHTTP& http) const {
  http.Request.ContentType = "application/json";
  http.Request.ContentEncoding = "gb2312";
  http.Request.CustomHeaders.SetValue("X-JSONFormat", "true");
  // Servers take the cookie in the code page, as the document's other texts;
  // one the code page cannot hold goes as it is rather than with "?".
  if (!Cookie.empty())
    http.Request.CustomHeaders.SetValue(
        "Cookie", tulka::text::fitsCodePage(Cookie) ? tulka::text::toCodePage(Cookie) : Cookie);
}

std::string TthJsonDataReader::Download(const std::string& url, const TthValue* params, std::string& charset) {
  std::unique_ptr<TtkHTTP> http = NewClient();
  TTextStream response;
  if (params) {
    SetDetailHeaders(*http);
    std::string body = JsonTextInCodePage(params->Text);
    TMemoryStream source(std::vector<uint8_t>(body.begin(), body.end()));
    http->Post(url, source, response);
  } else {
    http->Get(url, response);
  }
  // A GET answer's charset counts as a POST answer's does: a body that says
  // it is UTF-8 would come out garbled if read in the code page.
  charset = http->Response.Charset();
  return std::move(response.Data);
}

std::string TthJsonDataReader::ImageBase64(const std::string& url) {
  if (url.empty()) return {};
  try {
    // A picture the document carries itself, as a data address
    // ("data:image/png;base64,..."), needs no download.
    if (StartsText(url, "data:")) {
      size_t comma = url.find(',');
      std::string_view head = std::string_view(url).substr(0, comma == std::string::npos ? 0 : comma);
      if (comma == std::string::npos || head.size() < 7 || head.substr(head.size() - 7) != ";base64")
        RaiseFmt("只支持 Base64 的数据地址");
      TBase64DecodeStream picture(url.substr(comma + 1));
      return BytesToBase64(picture.Bytes().data(), picture.Bytes().size());
    }
    std::unique_ptr<TtkHTTP> http = NewClient();
    SetDetailHeaders(*http);
    TMemoryStream response;
    http->Get(url, response);
    return BytesToBase64(response.Bytes().data(), response.Bytes().size());
  } catch (const std::exception& e) {
    // A picture that cannot be had leaves its cell empty; the load goes on.
    GlobalLog().ErrorFmt("下载 %s 失败，%s", url, ExceptionMessage(e));
    return {};
  }
}

void TthJsonDataReader::WriteDebugFile(std::string_view text) {
  if (!Debug) return;
  try {
    std::string name = DebugFileName(std::time(nullptr));
    // The document carries the session's cookie: the file is the user's alone.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) RaiseFmt("无法创建文件“%s”：%s", name, LastErrorText());
    auto write = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          std::string reason = LastErrorText();
          close(fd);
          RaiseFmt("无法写入文件“%s”：%s", name, reason);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    };
    write(text);
    if (!DetailText.empty()) {
      write("\r\n\r\n\r\n");
      write(DetailText);
    }
    if (close(fd) != 0) RaiseFmt("无法写入文件“%s”：%s", name, LastErrorText());
  } catch (const std::exception& e) {
    GlobalLog().LogException("调试信息保存失败", e);
  }
}
