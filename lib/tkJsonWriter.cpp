#include "tkJsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/text/Json.h"

void TtkJsonWriter::AppendQuoted(std::string& out, std::string_view text) { tulka::text::appendJsonQuoted(out, text); }

void TtkJsonWriter::Separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

TtkJsonWriter& TtkJsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}
TtkJsonWriter& TtkJsonWriter::EndObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}
TtkJsonWriter& TtkJsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}
TtkJsonWriter& TtkJsonWriter::EndArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Key(std::string_view name) {
  Separate();
  AppendQuoted(out_, name);
  out_ += ':';
  needComma_ = false;
  return *this;
}
TtkJsonWriter& TtkJsonWriter::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value);
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Int(int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Double(double value) {
  Separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);  // shortest text that reads back the same
  out_.append(buf, res.ptr);
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}
TtkJsonWriter& TtkJsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  return *this;
}
