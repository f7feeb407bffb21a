#include "host/thJsonDocument.h"

#include <cstring>
#include <deque>
#include <optional>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <simdjson.h>

#include "lib/tkUtils.h"
#include "platform/text/Number.h"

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
    case TthValue::TKind::Number:
      return tulka::text::isGeneralText(value.Text) ? std::string(value.Text) : tulka::text::formatGeneral(value.Number);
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
      // Streamed elements live for their call only, as their nodes do.
      if (Deferred) return Owner->Walk(Pending, false, visit);
      for (size_t i = 0; i < Items.size(); ++i) {
        const TthValue& item = Items[i];
        if (item.Object || item.List)
          visit(i, Owner->Owned(item));
        else
          visit(i, item);
      }
    }
    const TthValue* Values() const override { return Deferred ? nullptr : Items.data(); }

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
    case od::json_type::number: {
      Check(value.get_double().get(out.Number), at);
      // As written: most numbers' texts need no making (FormatCell).
      size_t length = token.size();
      while (length > 1 && IsBlank(token[length - 1])) --length;
      out.Text = token.substr(0, length);
      return out;
    }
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
