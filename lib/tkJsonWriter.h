// Writes JSON text: objects, arrays, texts with the escapes JSON requires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TtkJsonWriter {
 public:
  TtkJsonWriter& BeginObject();
  TtkJsonWriter& EndObject();
  TtkJsonWriter& BeginArray();
  TtkJsonWriter& EndArray();
  TtkJsonWriter& Key(std::string_view name);
  TtkJsonWriter& String(std::string_view value);
  TtkJsonWriter& Int(int64_t value);
  TtkJsonWriter& Double(double value);  // non-finite values are written as null
  TtkJsonWriter& Bool(bool value);
  TtkJsonWriter& Null();
  TtkJsonWriter& Raw(std::string_view json);  // an already written value

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

  static void AppendQuoted(std::string& out, std::string_view text);

 private:
  void Separate();
  std::string out_;
  bool needComma_ = false;
};
