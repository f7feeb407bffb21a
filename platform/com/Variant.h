// The automation value: what crosses a dispatch call. Conversions follow the
// OLE automation rules (a text that spells a number converts to it, booleans
// are -1 and 0 as numbers, doubles round half to even into integers); a null
// converts to an empty text or 0 without raising, as the system sets at load.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/Unknown.h"

namespace tulka::com {

using Bytes = std::vector<uint8_t>;

// A scoped enumerator cannot be taken for the type above, yet g++ 12 counts it
// as shadowing it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class VarType { Empty, Null, Bool, Int, Double, Text, Dispatch, Bytes };
#pragma GCC diagnostic pop
const char* varTypeName(VarType type);

class Variant {
 public:
  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(ComPtr<IDispatch> v) : v_(std::move(v)) {}
  Variant(Bytes v) : v_(std::move(v)) {}
  static Variant null() {
    Variant v;
    v.v_ = Null{};
    return v;
  }

  VarType type() const { return static_cast<VarType>(v_.index()); }
  bool isEmpty() const { return type() == VarType::Empty; }
  bool isNull() const { return type() == VarType::Null; }

  // Each throws EOleSysError with DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
  bool toBool() const;
  int32_t toInt() const;
  double toDouble() const;
  std::string toText() const;
  ComPtr<IDispatch> toDispatch() const;  // empty and null give none
  Bytes toBytes() const;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

 private:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  [[noreturn]] void mismatch(VarType to) const;
  std::variant<std::monostate, Null, bool, int32_t, double, std::string, ComPtr<IDispatch>, Bytes> v_;
};

}  // namespace tulka::com
