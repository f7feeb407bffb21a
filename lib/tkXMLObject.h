// Serialisable records and the small XML writer the log uses.
//
// A TtkXMLElementObject is one element: its name, its attributes (the values of
// its readable properties, in declaration order) and its child elements (an
// owned list). TtkXMLWriter writes an object tree as XML text in the ANSI code
// page, one element a line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tkClasses.h"

// A named, readable property of a record. The getter returns UTF-8 text and may
// raise; the writer then reports which property failed.
struct TtkXMLProperty {
  std::string Name;
  std::function<std::string()> Read;
};

class TtkXMLElementObject : public TObject {
 public:
  explicit TtkXMLElementObject(std::string elementName) : elementName_(std::move(elementName)) {}
  TtkXMLElementObject(const TtkXMLElementObject&) = delete;
  TtkXMLElementObject& operator=(const TtkXMLElementObject&) = delete;

  const std::string& ElementName() const { return elementName_; }
  // The children, owned; every item is a TtkXMLElementObject.
  TtkObjectList& Children() { return children_; }
  const TtkObjectList& Children() const { return children_; }
  void AddChild(TtkXMLElementObject* child) { children_.Add(child); }

  // The class name shown when reading a property fails.
  virtual std::string ClassName() const { return "TtkXMLElementObject"; }
  // The readable properties in declaration order; they become the attributes.
  virtual std::vector<TtkXMLProperty> Properties() const { return {}; }

 private:
  std::string elementName_;
  TtkObjectList children_;
};

// Writes elements into a text held in memory: UTF-8 names, attribute values
// escaped and converted to the ANSI code page.
class TXMLGenerator {
 public:
  virtual ~TXMLGenerator() = default;

  // Closes an open start tag (">" and LF), then writes the indentation and "<Name".
  void StartElement(const std::string& name);
  // " Name="value"" into the open start tag. The trimmed name must not be empty.
  void AddAttribute(const std::string& name, const std::string& value);
  // "/>" when the start tag is still open, else the closing tag; then LF.
  void EndElement();

  // What has been written: code-page bytes.
  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

  // An attribute value as written: "&", "<", ">" and the double quote as
  // entities, a lone LF as CR LF, CR and TAB as they are, then the ANSI code
  // page. A character the code page cannot hold is written as a character
  // reference (&#x...;), so the value is never lost.
  static std::string EscapeAttribute(std::string_view utf8);

 private:
  std::string out_;
  std::vector<std::string> stack_;
  int indent_ = 0;
  bool startTagOpen_ = false;
};

class TtkXMLWriter : public TXMLGenerator {
 public:
  // The object, its attributes and its children, recursively. A property that
  // fails to read raises "获取“%s.%s”失败：%s".
  void WriteObject(const TtkXMLElementObject& object);
};

// The text of one object tree.
std::string ObjectToXML(const TtkXMLElementObject& object);
