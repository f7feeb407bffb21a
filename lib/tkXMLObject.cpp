#include "tkXMLObject.h"

#include <cstdio>

#include "platform/text/CodePage.h"

namespace {

// The markup replacements; a lone LF becomes CR LF so that a multi-line value
// reads as lines in any editor of the log.
std::string escapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n':
        if (i == 0 || s[i - 1] != '\r') out += '\r';
        out += '\n';
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string TXMLGenerator::EscapeAttribute(std::string_view utf8) {
  std::string markup = escapeMarkup(utf8);
  if (tulka::text::fitsCodePage(markup) || !tulka::text::isValidUtf8(markup)) return tulka::text::toCodePage(markup);
  // Some characters have no code-page form: each of those as a reference.
  std::u16string units = tulka::text::toUtf16(markup);
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    size_t n = (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) ? 2 : 1;
    std::string ch = tulka::text::fromUtf16(std::u16string_view(units).substr(i, n));
    if (tulka::text::fitsCodePage(ch)) {
      out += tulka::text::toCodePage(ch);
    } else {
      char32_t cp = n == 2 ? 0x10000 + ((char32_t(units[i]) - 0xD800) << 10) + (units[i + 1] - 0xDC00) : units[i];
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
      out += ref;
    }
    i += n - 1;
  }
  return out;
}

void TXMLGenerator::StartElement(const std::string& name) {
  if (startTagOpen_) out_ += ">\n";
  out_.append(static_cast<size_t>(indent_), ' ');
  out_ += '<';
  out_ += tulka::text::toCodePage(name);
  indent_ += 2;
  stack_.push_back(name);
  startTagOpen_ = true;
}

void TXMLGenerator::AddAttribute(const std::string& name, const std::string& value) {
  std::string_view trimmed = tulka::text::trim(name);
  Assert(!trimmed.empty(), "TXMLGenerator.AddAttribute: empty attribute name");
  Assert(startTagOpen_, "TXMLGenerator.AddAttribute: no start tag open");
  out_ += ' ';
  out_ += tulka::text::toCodePage(trimmed);
  out_ += "=\"";
  out_ += EscapeAttribute(value);
  out_ += '"';
}

void TXMLGenerator::EndElement() {
  Assert(!stack_.empty(), "TXMLGenerator.EndElement: no element open");
  if (startTagOpen_) {
    out_ += "/>";
  } else {
    out_.append(static_cast<size_t>(indent_ - 2), ' ');
    out_ += "</";
    out_ += tulka::text::toCodePage(stack_.back());
    out_ += '>';
  }
  out_ += '\n';
  startTagOpen_ = false;
  indent_ -= 2;
  stack_.pop_back();
}

void TtkXMLWriter::WriteObject(const TtkXMLElementObject& object) {
  StartElement(object.ElementName());
  for (const TtkXMLProperty& p : object.Properties()) {
    std::string value;
    try {
      value = p.Read();
    } catch (const std::exception& e) {
      RaiseFmt("获取“%s.%s”失败：%s", object.ClassName(), p.Name, e.what());
    }
    AddAttribute(p.Name, value);
  }
  const TtkObjectList& children = object.Children();
  for (int i = 0; i < children.Count(); ++i) {
    const auto* child = dynamic_cast<const TtkXMLElementObject*>(children.Items(i));
    Assert(child != nullptr, "TtkXMLWriter.WriteObject: a child that is no element object");
    WriteObject(*child);
  }
  EndElement();
}

std::string ObjectToXML(const TtkXMLElementObject& object) {
  TtkXMLWriter w;
  w.WriteObject(object);
  return w.Take();
}
