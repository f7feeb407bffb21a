#include "Variant.h"

#include <cmath>
#include <limits>

#include "platform/com/Exception.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"

namespace tulka::com {

const Guid IID_IUnknown = Guid::of("{00000000-0000-0000-C000-000000000046}");
const Guid IID_IDispatch = Guid::of("{00020400-0000-0000-C000-000000000046}");
const Guid IID_IClassFactory = Guid::of("{00000001-0000-0000-C000-000000000046}");

const char* varTypeName(VarType type) {
  switch (type) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Bool: return "Boolean";
    case VarType::Int: return "Integer";
    case VarType::Double: return "Double";
    case VarType::Text: return "String";
    case VarType::Dispatch: return "Dispatch";
    case VarType::Bytes: return "Array Byte";
  }
  return "Unknown";
}

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::None: return "void";
    case ValueType::Variant: return "Variant";
    case ValueType::Bool: return "Boolean";
    case ValueType::Int: return "Integer";
    case ValueType::Double: return "Double";
    case ValueType::Text: return "String";
    case ValueType::Dispatch: return "Dispatch";
    case ValueType::Bytes: return "Bytes";
  }
  return "Unknown";
}

void Variant::mismatch(VarType to) const {
  throw EOleSysError(std::string("Could not convert variant of type (") + varTypeName(type()) + ") into type (" +
                         varTypeName(to) + ")",
                     DISP_E_TYPEMISMATCH);
}

bool Variant::toBool() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return false;
    case VarType::Bool: return std::get<bool>(v_);
    case VarType::Int: return std::get<int32_t>(v_) != 0;
    case VarType::Double: return std::get<double>(v_) != 0;
    case VarType::Text: {
      const std::string& s = std::get<std::string>(v_);
      if (auto d = text::parseFloat(s)) return *d != 0;
      std::string_view t = text::trim(s);
      if (text::equalsIgnoreCase(t, "true")) return true;
      if (text::equalsIgnoreCase(t, "false")) return false;
      break;
    }
    default: break;
  }
  mismatch(VarType::Bool);
}

int32_t Variant::toInt() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return 0;
    case VarType::Bool: return std::get<bool>(v_) ? -1 : 0;
    case VarType::Int: return std::get<int32_t>(v_);
    case VarType::Double:
    case VarType::Text: {
      double d = toDouble();
      double r = std::nearbyint(d);  // the default rounding mode: half to even
      if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
        throw EOleSysError("Overflow while converting variant of type (" + std::string(varTypeName(type())) +
                               ") into type (Integer)",
                           DISP_E_OVERFLOW);
      return static_cast<int32_t>(r);
    }
    default: break;
  }
  mismatch(VarType::Int);
}

double Variant::toDouble() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return 0;
    case VarType::Bool: return std::get<bool>(v_) ? -1 : 0;
    case VarType::Int: return std::get<int32_t>(v_);
    case VarType::Double: return std::get<double>(v_);
    case VarType::Text:
      if (auto d = text::parseFloat(std::get<std::string>(v_))) return *d;
      break;
    default: break;
  }
  mismatch(VarType::Double);
}

std::string Variant::toText() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return {};
    case VarType::Bool: return std::get<bool>(v_) ? "True" : "False";
    case VarType::Int: return std::to_string(std::get<int32_t>(v_));
    case VarType::Double: return text::formatGeneral(std::get<double>(v_));
    case VarType::Text: return std::get<std::string>(v_);
    default: break;
  }
  mismatch(VarType::Text);
}

ComPtr<IDispatch> Variant::toDispatch() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return {};
    case VarType::Dispatch: return std::get<ComPtr<IDispatch>>(v_);
    default: break;
  }
  mismatch(VarType::Dispatch);
}

Bytes Variant::toBytes() const {
  switch (type()) {
    case VarType::Empty:
    case VarType::Null: return {};
    case VarType::Bytes: return std::get<Bytes>(v_);
    default: break;
  }
  mismatch(VarType::Bytes);
}

}  // namespace tulka::com
