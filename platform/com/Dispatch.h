// The per-class member table: each automation class declares its members once
// (name, DISPID, kind, typed arguments). The table is the class's type
// information, and its binding converts arguments, runs the member's plain C++
// body and applies the automation error convention: whatever the body throws
// ends the call with the exception's message as the description and a system
// error's own negative code, otherwise E_UNEXPECTED. Output parameters (non-const
// references) are not passed by the caller; their value becomes the result
// (a value given for one anyway is its starting value).
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/com/Exception.h"
#include "platform/com/Variant.h"

namespace tulka::com {

namespace detail {

template <class T>
struct Arg;  // how a C++ parameter type is taken from a Variant

template <>
struct Arg<std::string> {
  static constexpr ValueType type = ValueType::Text;
  static std::string from(const Variant& v) { return v.toText(); }
};
template <>
struct Arg<int32_t> {
  static constexpr ValueType type = ValueType::Int;
  static int32_t from(const Variant& v) { return v.toInt(); }
};
template <>
struct Arg<bool> {
  static constexpr ValueType type = ValueType::Bool;
  static bool from(const Variant& v) { return v.toBool(); }
};
template <>
struct Arg<double> {
  static constexpr ValueType type = ValueType::Double;
  static double from(const Variant& v) { return v.toDouble(); }
};
template <>
struct Arg<Variant> {
  static constexpr ValueType type = ValueType::Variant;
  static Variant from(const Variant& v) { return v; }
};
template <>
struct Arg<ComPtr<IDispatch>> {
  static constexpr ValueType type = ValueType::Dispatch;
  static ComPtr<IDispatch> from(const Variant& v) { return v.toDispatch(); }
};
template <>
struct Arg<Bytes> {
  static constexpr ValueType type = ValueType::Bytes;
  static Bytes from(const Variant& v) { return v.toBytes(); }
};

template <class P>
using Bare = std::remove_cvref_t<P>;
template <class P>
constexpr bool isOut = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class R>
constexpr ValueType resultType() {
  if constexpr (std::is_void_v<R>)
    return ValueType::None;
  else
    return Arg<Bare<R>>::type;
}

[[noreturn]] void throwArgError(size_t index, const std::string& name, const std::exception& cause);
[[noreturn]] void throwParamCount(size_t given, size_t least, size_t most);

}  // namespace detail

// Runs a member's body under the automation error convention: its value in
// `result`, or the escaping exception's code with its description in `error`.
template <class F>
HRESULT invokeGuarded(F&& body, Variant& result, std::string& error) {
  try {
    result = body();
    return S_OK;
  } catch (...) {
    ErrorInfo info = errorInfoOf(std::current_exception());
    error = info.description;
    result = Variant();
    return info.code;
  }
}

template <class T>
class DispatchTable {
 public:
  using Body = std::function<Variant(T&, const std::vector<Variant>&)>;

  DispatchTable(std::string interfaceName, Guid iid) { info_.name = std::move(interfaceName), info_.iid = iid; }

  template <class R, class... A>
  DispatchTable& method(DispId id, std::string name, R (T::*fn)(A...), std::vector<std::string> params = {}) {
    return add(id, std::move(name), InvokeKind::Method, fn, std::move(params));
  }
  template <class R, class... A>
  DispatchTable& get(DispId id, std::string name, R (T::*fn)(A...), std::vector<std::string> params = {}) {
    return add(id, std::move(name), InvokeKind::PropertyGet, fn, std::move(params));
  }
  template <class... A>
  DispatchTable& put(DispId id, std::string name, void (T::*fn)(A...), std::vector<std::string> params = {}) {
    return add(id, std::move(name), InvokeKind::PropertyPut, fn, std::move(params));
  }

  const TypeInfo& typeInfo() const { return info_; }

  HRESULT idOfName(std::string_view name, DispId& id) const;
  HRESULT invoke(T& self, DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) const;

 private:
  template <class R, class... A>
  DispatchTable& add(DispId id, std::string name, InvokeKind kind, R (T::*fn)(A...), std::vector<std::string> params) {
    constexpr size_t outs = (0 + ... + (detail::isOut<A> ? 1 : 0));
    static_assert(outs == 0 || (std::is_void_v<R> && outs == 1), "one output parameter, as the result");
    MemberInfo m;
    m.id = id;
    m.name = std::move(name);
    m.kind = kind;
    constexpr ValueType types[] = {detail::Arg<detail::Bare<A>>::type..., ValueType::None};
    constexpr bool outFlags[] = {detail::isOut<A>..., false};
    for (size_t i = 0; i < sizeof...(A); ++i)
      m.params.push_back({i < params.size() ? params[i] : "Arg" + std::to_string(i + 1), types[i], outFlags[i]});
    if constexpr (outs == 1) {
      for (size_t i = 0; i < sizeof...(A); ++i)
        if (outFlags[i]) m.result = types[i];
    } else {
      m.result = detail::resultType<R>();
    }
    std::vector<std::string> names;
    for (const ParamInfo& p : m.params) names.push_back(p.name);
    bodies_.push_back([fn, names](T& self, const std::vector<Variant>& args) -> Variant {
      constexpr size_t ins = sizeof...(A) - outs;
      if (args.size() < ins || args.size() > sizeof...(A)) detail::throwParamCount(args.size(), ins, sizeof...(A));
      return call<R, A...>(self, fn, args, names, std::index_sequence_for<A...>{});
    });
    info_.members.push_back(std::move(m));
    return *this;
  }

  template <class R, class... A, size_t... I>
  static Variant call(T& self, R (T::*fn)(A...), const std::vector<Variant>& args,
                      const std::vector<std::string>& names, std::index_sequence<I...>) {
    [[maybe_unused]] auto take = [&](auto index, auto tag) {
      using P = typename decltype(tag)::type;
      constexpr size_t i = decltype(index)::value;
      try {
        if (i < args.size()) return detail::Arg<P>::from(args[i]);
        return P{};
      } catch (const std::exception& e) {
        detail::throwArgError(i, names[i], e);
      }
    };
    std::tuple<detail::Bare<A>...> values{take(std::integral_constant<size_t, I>{},
                                               std::type_identity<detail::Bare<A>>{})...};
    if constexpr (std::is_void_v<R>) {
      (self.*fn)(std::get<I>(values)...);
      Variant out;
      // Moved: an out text may be a whole file's content.
      ((detail::isOut<A> ? (void)(out = Variant(std::move(std::get<I>(values)))) : (void)0), ...);
      return out;
    } else {
      return Variant((self.*fn)(std::get<I>(values)...));
    }
  }

  TypeInfo info_;
  std::vector<Body> bodies_;  // parallel to info_.members
};

template <class T>
HRESULT DispatchTable<T>::idOfName(std::string_view name, DispId& id) const {
  for (const MemberInfo& m : info_.members) {
    if (m.name.size() == name.size() && std::equal(m.name.begin(), m.name.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

template <class T>
HRESULT DispatchTable<T>::invoke(T& self, DispId id, InvokeKind kind, const std::vector<Variant>& args,
                                 Variant& result, std::string& error) const {
  // A call may reach a property get and a get a method, as script callers do.
  const Body* body = nullptr;
  for (size_t i = 0; i < info_.members.size(); ++i) {
    const MemberInfo& m = info_.members[i];
    if (m.id != id) continue;
    bool putting = m.kind == InvokeKind::PropertyPut;
    if (putting == (kind == InvokeKind::PropertyPut)) {
      body = &bodies_[i];
      break;
    }
  }
  if (!body) {
    error = "Member not found";
    return DISP_E_MEMBERNOTFOUND;
  }
  return invokeGuarded([&] { return (*body)(self, args); }, result, error);
}

// The server-wide count of live objects and locks, one per deliverable
// (DllCanUnloadNow). Each deliverable defines moduleServerCounter().
std::atomic<long>& moduleServerCounter();

// An automation object: reference counting, interface queries for IUnknown,
// IDispatch and the class's own interface, and dispatch through T::dispatchTable().
template <class T>
class AutoObject : public IDispatch {
 public:
  AutoObject() { ++moduleServerCounter(); }
  AutoObject(const AutoObject&) = delete;
  AutoObject& operator=(const AutoObject&) = delete;

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    return answerQuery<IDispatch>(this, iid, out, {IID_IUnknown, IID_IDispatch, T::dispatchTable().typeInfo().iid});
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete static_cast<T*>(this);
    return n;
  }
  HRESULT GetIDsOfNames(std::string_view name, DispId& id) override { return T::dispatchTable().idOfName(name, id); }
  HRESULT Invoke(DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) override {
    // Hold the object while its member runs: a member may drop the caller's last reference.
    ComPtr<IDispatch> hold(this);
    return T::dispatchTable().invoke(static_cast<T&>(*this), id, kind, args, result, error);
  }
  const TypeInfo* GetTypeInfo() override { return &T::dispatchTable().typeInfo(); }

 protected:
  virtual ~AutoObject() { --moduleServerCounter(); }

 private:
  std::atomic<uint32_t> refs_{0};
};

// A new object of class T with one reference held by the caller.
template <class T, class... Args>
ComPtr<IDispatch> makeObject(Args&&... args) {
  return ComPtr<IDispatch>(static_cast<IDispatch*>(new T(std::forward<Args>(args)...)));
}

// Late-bound calls on any dispatch object by member name; throws EOleSysError
// with the callee's code and description on failure.
Variant invokeByName(IDispatch* target, std::string_view member, InvokeKind kind, const std::vector<Variant>& args);
// The same in two steps, for callers that keep an object's ids (an object's
// ids stay what they are while it lives).
DispId idOfMember(IDispatch* target, std::string_view member);
Variant invokeById(IDispatch* target, DispId id, InvokeKind kind, const std::vector<Variant>& args);

}  // namespace tulka::com
