/*
 * Compiles an expression once into a tree and evaluates it again for each row of values. Prepare
 * makes a slot per field name and lets the parser turn identifiers into nodes that point at those
 * slots; Evaluate overwrites the slots and then reads the root. Callers speak UTF-8 while the
 * parser and the tree work in code-page bytes, so text is converted on the way in and back on the
 * way out. Prepare must come first, as it gives the handle Evaluate needs.
 */
#include "host/FieldExpressions.h"

#include <fmt/printf.h>

#include "lib/tkClasses.h"
#include "lib/tkLog.h"
#include "lib/tkUtils.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

namespace tulka::host {

namespace {

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
// Most field values are ASCII: they need no conversion.
std::string toCodePage(std::string_view utf8) { return isAscii(utf8) ? std::string(utf8) : text::toCodePage(utf8); }
std::string fromCodePage(std::string_view bytes) {
  return isAscii(bytes) ? std::string(bytes) : text::fromCodePage(bytes);
}

// The character, counted from 1, at byte `offset` of code-page text.
int characterAt(std::string_view bytes, size_t offset) {
  int n = 1;
  // Steps by whole characters while n counts them. With a two-byte character followed by "a)",
  // offset 3 moves i through 0, 2, 3 and n through 1, 2, 3, so the ")" is character 3.
  for (size_t i = 0; i < offset && i < bytes.size(); ++n) i += text::codePageCharLength(bytes, i);
  return n;
}

// A name of the expression and the value the last Evaluate gave it.
struct Slot {
  std::string name;   // UTF-8
  TwdExprType type = TwdExprType::String;
  std::string text;   // a String's value, code-page bytes
  double number = 0;  // a Float's value
};

// A name in the tree. Its type is the name's own for every row, so the tree
// is built once and read again for each row.
class FieldNode : public TwdExpression {
 public:
  // The slot is borrowed, not owned: it must stay at its address as long as the node lives.
  explicit FieldNode(const Slot* slot) : slot_(slot) {}

 protected:
  void DoAppendString(std::string& out) const override {
    if (slot_->type == TwdExprType::String) out += slot_->text;
    else TwdExpression::DoAppendString(out);
  }
  double DoAsFloat() const override {
    return slot_->type == TwdExprType::Float ? slot_->number : TwdExpression::DoAsFloat();
  }
  TwdExprType DoExprType() const override { return slot_->type; }

 private:
  const Slot* slot_;
};

}  // namespace

// The root is declared after the slots and so destroyed before them, while what its nodes point to
// still exists.
struct FieldExpressions::Prepared {
  std::string text;         // as the engine gave it
  std::vector<Slot> slots;  // never resized once the tree points into it
  std::unique_ptr<TwdExpression> root;
};

const com::DispatchTable<FieldExpressions>& FieldExpressions::dispatchTable() {
  static const com::DispatchTable<FieldExpressions> table = [] {
    using S = FieldExpressions;
    com::DispatchTable<S> t("IFieldExpressions", com::Guid::of("{6C1E3B57-92A4-4D0B-B8F2-5A7D0E9C3141}"));
    t.method(1, "Prepare", &S::Prepare, {"expression", "names", "types"})
        .method(2, "Evaluate", &S::Evaluate, {"handle", "values"});
    return t;
  }();
  return table;
}

FieldExpressions::FieldExpressions() = default;
FieldExpressions::~FieldExpressions() = default;

int32_t FieldExpressions::Prepare(const std::string& expression, const std::string& names, const std::string& types) {
  std::vector<std::string> nameList = ListTextItems(names), typeList = ListTextItems(types);
  if (nameList.size() != typeList.size())
    RaiseFmt("Prepare：%d 个名字，却有 %d 个类型", static_cast<int>(nameList.size()), static_cast<int>(typeList.size()));
  auto p = std::make_unique<Prepared>();
  p->text = expression;
  p->slots.resize(nameList.size());
  for (size_t i = 0; i < nameList.size(); ++i) {
    Slot& s = p->slots[i];
    s.name = nameList[i];
    // String is the slot's default, so Float is the one type to set; any other name is refused
    // rather than read as text.
    if (typeList[i] == ExprTypeName(TwdExprType::Float)) s.type = TwdExprType::Float;
    else if (typeList[i] != ExprTypeName(TwdExprType::String))
      RaiseFmt("Prepare：“%s”的类型“%s”应为 String 或 Float", s.name, typeList[i]);
  }
  // The nodes keep pointers into this heap object. Moving p into prepared_ later moves the pointer
  // alone, so those addresses stay good.
  Prepared& prepared = *p;
  TwdIdentifierFunction identifiers = [&prepared](const std::string& identifier,
                                                  std::unique_ptr<TwdParameterList> parameters)
      -> std::unique_ptr<TwdExpression> {
    // The parser passes the identifier in code-page bytes, but slot names are UTF-8. Names match
    // without regard to case, and of two that match, the first in the list wins.
    std::string name = fromCodePage(identifier);
    if (parameters) throw EExpression(fmt::sprintf("字段名“%s”后面不能跟参数", name));
    for (const Slot& s : prepared.slots)
      if (text::equalsIgnoreCase(s.name, name)) return std::make_unique<FieldNode>(&s);
    return nullptr;  // the parser's own "不能识别的标识符"
  };
  std::string bytes = toCodePage(expression);
  // Byte offset where the parser stopped. For "qty)" it is 3, less than the 4 bytes given, so the
  // ")" is reported as surplus at character 4.
  size_t stopped = 0;
  std::string fault;
  try {
    p->root = CreateExpression(bytes, identifiers, &stopped);
    if (!p->root) fault = "表达式是空的";
    else if (stopped < bytes.size()) fault = fmt::sprintf("多余的“%c”", bytes[stopped]);
  } catch (const std::exception& e) {
    fault = ExceptionMessage(e);
  }
  if (!fault.empty()) RaiseFmt("表达式“%s”第 %d 个字符处有错：%s", expression, characterAt(bytes, stopped), fault);
  prepared_.push_back(std::move(p));
  // The handle is the count after adding, so the first is 1 and Evaluate subtracts 1. Entries are
  // not removed, which keeps earlier handles valid.
  return static_cast<int32_t>(prepared_.size());
}

com::Variant FieldExpressions::Evaluate(int32_t handle, const std::string& values) {
  if (handle < 1 || static_cast<size_t>(handle) > prepared_.size()) RaiseFmt("Evaluate：没有编号为 %d 的表达式", handle);
  Prepared& p = *prepared_[static_cast<size_t>(handle) - 1];
  std::vector<std::string> items = ListTextItems(values);
  if (items.size() != p.slots.size())
    RaiseFmt("Evaluate：给了 %d 个值，表达式“%s”要 %d 个", static_cast<int>(items.size()), p.text,
             static_cast<int>(p.slots.size()));
  // Each call fills every slot before the tree is read, so no value from the previous row can
  // reach the result.
  for (size_t i = 0; i < items.size(); ++i) {
    Slot& s = p.slots[i];
    if (s.type == TwdExprType::String) {
      s.text = toCodePage(items[i]);
    } else if (auto n = text::parseFloat(items[i])) {
      s.number = *n;
    } else {
      RaiseFmt("Evaluate：“%s”的值“%s”不是数", s.name, items[i]);
    }
  }
  try {
    switch (p.root->ExprType()) {
      case TwdExprType::String: return fromCodePage(p.root->AsString());
      case TwdExprType::Float: return p.root->AsFloat();
      case TwdExprType::Integer: return p.root->AsInteger();
      case TwdExprType::Boolean: return p.root->AsBoolean();
    }
  } catch (const std::exception& e) {
    RaiseFmt("表达式“%s”计算失败：%s", p.text, ExceptionMessage(e));
  }
  return {};
}

}  // namespace tulka::host
