// The object model's interfaces: reference-counted objects that answer
// interface queries, and late-bound dispatch by member name or DISPID.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace tulka::com {

class IUnknown {
 public:
  // On success *out holds a new reference to the interface `iid`.
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  // Every implementation counts atomically, with no other lock: an object
  // belongs to the thread that made it, but a reference may be dropped on
  // another (a caller that handed it on, a crash handler unwinding), and the
  // servers' counts of live objects (moduleServerCounter, DllCanUnloadNow)
  // change with every object. On one thread that costs nothing that shows.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

extern const Guid IID_IUnknown;
extern const Guid IID_IDispatch;
extern const Guid IID_IClassFactory;

// Holds one reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Adopts a reference the caller already owns (as a QueryInterface result).
  static ComPtr attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

  // The interface `iid` of this object, or none.
  template <class U>
  ComPtr<U> query(const Guid& iid) const {
    void* out = nullptr;
    if (!p_ || failed(p_->QueryInterface(iid, &out))) return {};
    return ComPtr<U>::attach(static_cast<U*>(out));
  }

 private:
  T* p_ = nullptr;
};

// QueryInterface of an object with one interface `I` that answers to any of
// `iids`: a new reference in *out, or E_NOINTERFACE with *out cleared.
template <class I>
HRESULT answerQuery(I* self, const Guid& iid, void** out, std::initializer_list<Guid> iids) {
  if (!out) return E_POINTER;
  for (const Guid& known : iids)
    if (iid == known) {
      self->AddRef();
      *out = self;
      return S_OK;
    }
  *out = nullptr;
  return E_NOINTERFACE;
}

class Variant;
using DispId = int32_t;

enum class InvokeKind { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// The kinds of value a member takes or gives, as its table declares them.
enum class ValueType { None, Variant, Bool, Int, Double, Text, Dispatch, Bytes };
const char* valueTypeName(ValueType type);

struct ParamInfo {
  std::string name;
  ValueType type = ValueType::Variant;
  bool out = false;  // an output parameter: not passed, returned as the result
};

struct MemberInfo {
  DispId id = 0;
  std::string name;
  InvokeKind kind = InvokeKind::Method;
  std::vector<ParamInfo> params;
  ValueType result = ValueType::None;
};

// What the type library says of one dispatch interface.
struct TypeInfo {
  std::string name;
  Guid iid;
  std::vector<MemberInfo> members;
};

class IDispatch : public IUnknown {
 public:
  // Names match without regard to ASCII letter case.
  virtual HRESULT GetIDsOfNames(std::string_view name, DispId& id) = 0;
  // Arguments in call order. On failure `error` holds the description.
  virtual HRESULT Invoke(DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                         std::string& error) = 0;
  // The interface's description; none for objects without one.
  virtual const TypeInfo* GetTypeInfo() = 0;

 protected:
  ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace tulka::com
