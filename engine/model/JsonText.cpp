/*
 * Reads JSON text into a tree of values that remember their place, and writes indented JSON.
 * Parsing is one recursive descent over a single cursor, pos_: each step leaves it just past what
 * it read, and the first fault throws. The typed getters throw at the value's stored place, so a
 * wrong kind found long after parsing still points into the text. The writer keeps a stack of open
 * levels and a flag for a key awaiting its value, from which it derives commas and line breaks;
 * begin and end calls must therefore pair up.
 */
#include "engine/model/JsonText.h"

#include "engine/model/Utf8.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tulka::engine {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// Gives the first of members with the same name, and null for a value that is not an object, whose
// member list is empty. The pointer is into this value and lasts no longer than it.
const JsonValue* JsonValue::find(const std::string& name) const {
  for (const auto& [k, v] : members)
    if (k == name) return &v;
  return nullptr;
}

void JsonValue::fail(const std::string& what) const { throw JsonError(what, line, column); }

double JsonValue::asNumber() const {
  if (kind != Kind::Number) fail("应为数值");
  return number;
}

int JsonValue::asInt() const {
  double n = asNumber();
  // The range is checked before the cast, which is undefined for a double that int cannot hold.
  // 1e3 passes as 1000; 2.5 is refused.
  if (n != std::floor(n) || n < -2147483648.0 || n > 2147483647.0) fail("应为整数");
  return static_cast<int>(n);
}

bool JsonValue::asBool() const {
  if (kind != Kind::Bool) fail("应为 true 或 false");
  return boolean;
}

const std::string& JsonValue::asText() const {
  if (kind != Kind::Text) fail("应为文本");
  return text;
}

const std::vector<JsonValue>& JsonValue::asList() const {
  if (kind != Kind::List) fail("应为列表");
  return items;
}

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // A text holds exactly one value, with nothing but blanks around it.
  JsonValue document() {
    skipBlanks();
    JsonValue v = value(0);
    skipBlanks();
    if (pos_ < s_.size()) fail("文本在 JSON 值之后还有内容");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    // The column counts characters, not bytes, of the line.
    int line = 1, column = 1;
    // Counts from the start of the text, which is affordable because a parse fails at most once.
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so 宋 moves the column by one, not three.
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      auto b = static_cast<unsigned char>(s_[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw JsonError(what, line, column);
  }

  void skipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Needs a cursor that has not moved back since the last call. In {"a": 1} the object stands at
  // column 1 and the number at column 7.
  void place(JsonValue& v) {
    // Places are asked for once per value: count from the last place known.
    for (size_t i = lastPos_; i < pos_; ++i) {
      auto b = static_cast<unsigned char>(s_[i]);
      if (b == '\n') {
        ++lastLine_;
        lastColumn_ = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++lastColumn_;
      }
    }
    lastPos_ = pos_;
    v.line = lastLine_, v.column = lastColumn_;
  }

  JsonValue value(int depth) {
    // Bounds the recursion, and with it the stack that a deeply nested text can use. The outermost
    // value has depth 0.
    if (depth > 64) fail("嵌套层次太深");
    JsonValue v;
    place(v);
    if (pos_ >= s_.size()) fail("文本意外结束");
    char c = s_[pos_];
    if (c == '{') {
      v.kind = JsonValue::Kind::Object;
      ++pos_;
      skipBlanks();
      // The empty object is settled before the loop, which always demands a name; so a comma right
      // before the closing brace is a fault.
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return v;
      }
      for (;;) {
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '"') fail("应为带引号的成员名");
        std::string name = string();
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != ':') fail("成员名后应为“:”");
        ++pos_;
        skipBlanks();
        // Members with a repeated name are all kept, in the order of the text.
        v.members.emplace_back(std::move(name), value(depth + 1));
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          return v;
        }
        fail("应为“,”或“}”");
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::List;
      ++pos_;
      skipBlanks();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      for (;;) {
        skipBlanks();
        v.items.push_back(value(depth + 1));
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          return v;
        }
        fail("应为“,”或“]”");
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::Text;
      v.text = string();
      return v;
    }
    // compare stops at the end of the text, so a cut-off "tru" simply does not match. Letters
    // straight after the word are left for the caller to refuse.
    if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = c == 't';
      pos_ += v.boolean ? 4 : 5;
      return v;
    }
    // Kind and fields keep their defaults, which already mean null.
    if (s_.compare(pos_, 4, "null") == 0) {
      pos_ += 4;
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t start = pos_;
      if (s_[pos_] == '-') ++pos_;
      // Gathers every character that could belong to a number, then requires from_chars to use
      // them all: "1-2" is taken whole, converts only up to the 1, and is refused. A number out of
      // double's range fails too.
      while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                  s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-'))
        ++pos_;
      auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, v.number);
      if (ec != std::errc() || end != s_.data() + pos_) {
        // Back to the first character, so that the fault is reported where the number begins.
        pos_ = start;
        fail("数值写法不对");
      }
      v.kind = JsonValue::Kind::Number;
      return v;
    }
    fail("应为 JSON 值");
  }

  // Each digit shifts the earlier ones up by four bits: "4E2D" gives 0x4E2D. Both cases of letters
  // are accepted.
  unsigned hex4() {
    if (pos_ + 4 > s_.size()) fail("\\u 后应有四位十六进制数");
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= h - '0';
      else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
      else fail("\\u 后应有四位十六进制数");
    }
    return cp;
  }

  // Called with the cursor on the opening quote; returns with it past the closing one. Bytes
  // outside escapes are copied as they are.
  std::string string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("文本缺少结尾的引号");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("文本中不能有控制字符（换行请写 \\n）");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      if (++pos_ >= s_.size()) fail("文本缺少结尾的引号");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          // Characters above U+FFFF come as two escapes: D83D and DE00 give 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600. A high half followed by an escape that is not a low half becomes
          // one U+FFFD for both; a half on its own becomes U+FFFD as well.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else cp = 0xFFFD;
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          // Back onto the letter after the backslash, so that the fault points at it.
          --pos_;
          fail("不认识的转义字符");
      }
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  // The position up to which lines and columns are already counted, with the line and column
  // reached there.
  size_t lastPos_ = 0;
  int lastLine_ = 1, lastColumn_ = 1;
};

}  // namespace

// The reader only refers to the text, but the result owns copies, so the text may go afterwards.
JsonValue parseJson(const std::string& text) { return Reader(text).document(); }

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Called before each key and value. A value after its key needs nothing, as the key has already
// written the comma and line break; the outermost value needs nothing either.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_ += l.oneLine ? ", " : ",";
  if (!l.oneLine) newline();
  l.empty = false;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({true, false, true});
  return *this;
}

// Needs an open level. The level is removed before the line break, so the brace is indented like
// the line that opened it. An outermost object also ends the text with a newline.
JsonWriter& JsonWriter::endObject() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += '}';
  if (levels_.empty()) out_ += '\n';
  return *this;
}

// oneLine governs only this list's own separators; an object or list inside it follows its own
// level.
JsonWriter& JsonWriter::beginList(bool oneLine) {
  beforeValue();
  out_ += '[';
  levels_.push_back({false, oneLine, true});
  return *this;
}

JsonWriter& JsonWriter::endList() {
  Level l = levels_.back();
  levels_.pop_back();
  if (!l.empty && !l.oneLine) newline();
  out_ += ']';
  return *this;
}

// Must be followed by exactly one value, which the flag keeps on the same line.
JsonWriter& JsonWriter::key(const std::string& name) {
  beforeValue();
  escape(name);
  out_ += ": ";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::text(const std::string& value) {
  beforeValue();
  escape(value);
  return *this;
}

void JsonWriter::escape(const std::string& value) {
  out_ += '"';
  for (char c : value) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out_ += buf;
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

JsonWriter& JsonWriter::number(double value) {
  beforeValue();
  char buf[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same double:
  // 0.1 stays "0.1" and 3.0 becomes "3". It also ignores the locale, so the decimal sign is always
  // a point.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, ec == std::errc() ? end : buf);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

}  // namespace tulka::engine
