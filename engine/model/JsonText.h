// The JSON of template files: a small reader that keeps where each value
// stood, so that a template author is told the line and column of a fault
// (also of a value that parses but means nothing, such as an unknown kind),
// and a writer of indented text for files that people read and edit.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tulka::engine {

// A fault in a template file: what and where (lines and columns from 1,
// columns counted in characters).
class JsonError : public std::runtime_error {
 public:
  JsonError(std::string what, int line, int column)
      : std::runtime_error(std::move(what)), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_, column_;
};

struct JsonValue {
  enum class Kind { Null, Bool, Number, Text, List, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;                          // a list's elements
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's members, in order
  int line = 1, column = 1;

  // Defined where JsonValue is complete: the members' pairs hold a JsonValue,
  // which libstdc++ under clang refuses to destroy before then.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  const JsonValue* find(const std::string& name) const;
  // Each throws JsonError at this value when it is of another kind.
  double asNumber() const;
  int asInt() const;
  bool asBool() const;
  const std::string& asText() const;
  const std::vector<JsonValue>& asList() const;
  [[noreturn]] void fail(const std::string& what) const;
};

// Parses the whole text; throws JsonError with the place of the first fault.
JsonValue parseJson(const std::string& text);

// Indented JSON text, two blanks a level; short lists of plain values on one line.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginList(bool oneLine = false);
  JsonWriter& endList();
  JsonWriter& key(const std::string& name);
  JsonWriter& text(const std::string& value);
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void escape(const std::string& value);
  void newline();
  struct Level {
    bool object = false, oneLine = false, empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace tulka::engine
