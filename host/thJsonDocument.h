// The JSON values of report data documents. The JSON library stays behind
// TthValue, TthJsonObject and TthJsonList: the reader hands values over in
// that form. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TthJsonObject;
class TthJsonList;

// One JSON value. Texts are views into the document, valid while it is.
struct TthValue {
  enum class TKind { Null, Boolean, Number, Text, List, Object };
  TKind Kind = TKind::Null;
  bool Boolean = false;
  double Number = 0;                            // every JSON number, whole or not
  std::string_view Text;                        // Text: the text; Number, List and Object: their JSON text
  std::shared_ptr<const TthJsonObject> Object;  // Object: its members
  std::shared_ptr<const TthJsonList> List;      // List: its elements

  static TthValue OfBoolean(bool value);
  static TthValue OfNumber(double value);
  static TthValue OfText(std::string_view value);
};

// A JSON object of a document.
class TthJsonObject {
 public:
  virtual ~TthJsonObject() = default;
  // The member named exactly `name` (the first one when the name repeats);
  // false when there is none.
  virtual bool Member(std::string_view name, TthValue& value) const = 0;
};

// A JSON list of a document.
class TthJsonList {
 public:
  virtual ~TthJsonList() = default;
  virtual size_t Count() const = 0;
  // The element at `index` (below Count).
  virtual TthValue Item(size_t index) const = 0;
  // Visits the elements in order. An element handed to `visit`, and whatever
  // it refers to, is valid during that call only: long lists of a document are
  // read element by element and never held whole.
  virtual void ForEach(const std::function<void(size_t index, const TthValue& item)>& visit) const = 0;
  // The Count elements in place, where the list holds them at hand (a row
  // handed to ForEach does), else null. Valid while the list is, and as the
  // elements ForEach hands over: a list or object among them does not keep
  // the document.
  virtual const TthValue* Values() const { return nullptr; }
};

// A JSON text read with simdjson (On Demand). Lists of more than a few dozen
// elements are kept as their place in the text and read from there when they
// are used, so that a document of many rows costs little more memory than its
// text. Whatever was not read by the end is checked by Validate: a fault
// anywhere in the text fails, at the latest there. Objects and lists held at
// once may have at most one value for every 16 bytes of text (and a million
// more): far more would take many times the text's size.
//
// Every failure raises an Exception whose message names the text (`what`,
// "报表数据") and, where there is one, the line and column of the fault:
// "报表数据不是有效的 JSON：第 3 行第 14 列，无效的数字". A root that is no
// object fails as "...应该是一个 JSON 对象，而第 1 行第 1 列开始的是“jsList”";
// nesting deeper than MaxDepth as "...嵌套太深：第 1 行第 65 列超过了 64 层".
// Reading recurses a level for each list and object (some 350 bytes of stack
// each), so the limit is low enough for any thread's stack; report data nests
// a few levels.
// A leading byte order mark is skipped.
class TthJsonDocument {
 public:
  static constexpr size_t MaxDepth = 64;

  TthJsonDocument(std::string text, std::string what);
  ~TthJsonDocument();
  TthJsonDocument(const TthJsonDocument&) = delete;
  TthJsonDocument& operator=(const TthJsonDocument&) = delete;

  // The root object; it keeps the document's storage alive.
  std::shared_ptr<const TthJsonObject> Root() const;
  // The text as given.
  std::string_view Text() const;
  // Reads every part of the text that was not read yet.
  void Validate();

 private:
  class TImpl;
  std::shared_ptr<TImpl> Impl;
};

// "jsNumber", "jsString", "jsBoolean", "jsNull", "jsList", "jsObject".
const char* JsonTypeName(TthValue::TKind kind);

// The text of a value: text unchanged, a number in general float text, a
// boolean "True" or "False", null empty, a list or object its JSON text.
std::string ValueText(const TthValue& value);

// Members of the documents' objects, looked up by exact name. A member of
// another JSON type than asked for fails with "数据字段“%s”的类型应该是“%s”，
// 而现在是“%s”"; a required member that is absent with "数据中没有“%s”".
// Returns whether the member is present.
bool TypedMember(const TthJsonObject& object, std::string_view name, TthValue::TKind kind, bool required,
                 TthValue& value);
std::string_view TextMember(const TthJsonObject& object, std::string_view name);  // optional; "" when absent
double NumberMember(const TthJsonObject& object, std::string_view name);          // optional; -1 when absent
std::shared_ptr<const TthJsonObject> ObjectMember(const TthJsonObject& object, std::string_view name);  // required
