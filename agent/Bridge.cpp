#include "Bridge.h"

#include <simdjson.h>

#include <cmath>
#include <limits>

#include "lib/Base64DecodeStream.h"
#include "lib/tkJsonWriter.h"
#include "platform/com/Server.h"

using namespace tulka::com;

namespace {

// JSON-RPC's own error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

struct ProtocolError {
  int64_t code;
  std::string message;
};

[[noreturn]] void invalidParams(const std::string& what) { throw ProtocolError{kInvalidParams, what}; }

std::string idText(simdjson::dom::element id) {
  if (id.is_null()) return "null";
  return simdjson::minify(id);
}

std::string errorResponse(const std::string& id, int64_t code, const std::string& message) {
  TtkJsonWriter w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Raw(id);
  w.Key("error").BeginObject().Key("code").Int(code).Key("message").String(message).EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace

struct TBridge::Call {
  simdjson::dom::object params;
  std::string_view text(const char* key) const {
    std::string_view v;
    if (params[key].get(v)) invalidParams(std::string("\"") + key + "\" must be a text");
    return v;
  }
  int64_t integer(const char* key) const {
    int64_t v;
    if (params[key].get(v)) invalidParams(std::string("\"") + key + "\" must be an integer");
    return v;
  }
  bool has(const char* key) const { return !params[key].error(); }
};

std::string TBridge::Handle(std::string_view message) {
  simdjson::dom::parser parser;
  simdjson::dom::element request;
  if (parser.parse(simdjson::padded_string(message)).get(request))
    return errorResponse("null", kParseError, "Parse error");
  std::string id = "null";
  bool notification = true;
  if (simdjson::dom::element idElem; !request["id"].get(idElem)) {
    id = idText(idElem);
    notification = false;
  }
  try {
    std::string_view method;
    if (!request.is_object() || request["method"].get(method)) throw ProtocolError{kInvalidRequest, "Invalid Request"};
    Call call;
    if (request["params"].get(call.params)) invalidParams("\"params\" must be an object");
    Variant result;
    if (method == "create")
      result = Create(call);
    else if (method == "invoke")
      result = Invoke(call);
    else if (method == "release")
      result = Release(call);
    else
      throw ProtocolError{kMethodNotFound, "Method not found: " + std::string(method)};
    if (notification) return {};
    TtkJsonWriter w;
    w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Raw(id).Key("result").Raw(ToJson(result)).EndObject();
    return w.Take();
  } catch (const ProtocolError& e) {
    return errorResponse(id, e.code, e.message);
  } catch (...) {
    ErrorInfo info = errorInfoOf(std::current_exception());
    return errorResponse(id, info.code, info.description);
  }
}

Variant TBridge::Create(const Call& call) {
  ComPtr<IDispatch> obj;
  if (call.has("progid")) {
    obj = CreateOleObject(std::string(call.text("progid")));
  } else if (call.has("clsid")) {
    auto clsid = Guid::parse(call.text("clsid"));
    if (!clsid) throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    obj = CreateComObject(*clsid);
  } else {
    invalidParams("\"progid\" or \"clsid\" is required");
  }
  return Variant(obj);
}

Variant TBridge::Invoke(const Call& call) {
  ComPtr<IDispatch> target = ObjectById(call.integer("object"));
  std::string_view member = call.text("member");
  InvokeKind kind = InvokeKind::Method;
  if (call.has("kind")) {
    std::string_view k = call.text("kind");
    if (k == "get")
      kind = InvokeKind::PropertyGet;
    else if (k == "put")
      kind = InvokeKind::PropertyPut;
    else if (k != "call")
      invalidParams("\"kind\" must be \"call\", \"get\" or \"put\"");
  }
  std::vector<Variant> args;
  if (call.has("args")) {
    simdjson::dom::array list;
    if (call.params["args"].get(list)) invalidParams("\"args\" must be an array");
    for (simdjson::dom::element a : list) {
      switch (a.type()) {
        case simdjson::dom::element_type::NULL_VALUE: args.push_back(Variant::null()); break;
        case simdjson::dom::element_type::BOOL: args.emplace_back(bool(a.get_bool())); break;
        case simdjson::dom::element_type::INT64: {
          int64_t v = a.get_int64();
          if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            args.emplace_back(static_cast<int32_t>(v));
          else
            args.emplace_back(static_cast<double>(v));
          break;
        }
        case simdjson::dom::element_type::UINT64: args.emplace_back(static_cast<double>(uint64_t(a.get_uint64()))); break;
        case simdjson::dom::element_type::DOUBLE: args.emplace_back(double(a.get_double())); break;
        case simdjson::dom::element_type::STRING: args.emplace_back(std::string(std::string_view(a.get_string()))); break;
        case simdjson::dom::element_type::OBJECT: {
          int64_t ref;
          std::string_view b64;
          if (!a["object"].get(ref)) {
            args.emplace_back(ObjectById(ref));
          } else if (!a["bytes"].get(b64)) {
            TBase64DecodeStream bytes{std::string(b64)};
            args.emplace_back(bytes.Bytes());
          } else {
            invalidParams("an object argument must be {\"object\": N} or {\"bytes\": \"...\"}");
          }
          break;
        }
        case simdjson::dom::element_type::ARRAY: invalidParams("array arguments are not supported");
      }
    }
  }
  return invokeByName(target.get(), member, kind, args);
}

Variant TBridge::Release(const Call& call) {
  int64_t id = call.integer("object");
  auto it = objects_.find(id);
  if (it == objects_.end()) invalidParams("no object " + std::to_string(id));
  for (auto i = ids_.begin(); i != ids_.end(); ++i)
    if (i->second == id) {
      ids_.erase(i);
      break;
    }
  ComPtr<IDispatch> dropped = std::move(it->second);
  objects_.erase(it);
  return Variant(true);
}

int64_t TBridge::Register(const ComPtr<IDispatch>& object) {
  ComPtr<IUnknown> identity = object.query<IUnknown>(IID_IUnknown);
  void* key = identity ? static_cast<void*>(identity.get()) : static_cast<void*>(object.get());
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  int64_t id = nextId_++;
  objects_[id] = object;
  ids_[key] = id;
  return id;
}

ComPtr<IDispatch> TBridge::ObjectById(int64_t id) const {
  auto it = objects_.find(id);
  if (it == objects_.end()) invalidParams("no object " + std::to_string(id));
  return it->second;
}

std::string TBridge::ToJson(const Variant& value) {
  TtkJsonWriter w;
  switch (value.type()) {
    case VarType::Empty:
    case VarType::Null: w.Null(); break;
    case VarType::Bool: w.Bool(*value.as<bool>()); break;
    case VarType::Int: w.Int(*value.as<int32_t>()); break;
    case VarType::Double: w.Double(*value.as<double>()); break;
    case VarType::Text: w.String(*value.as<std::string>()); break;
    case VarType::Dispatch: {
      const auto& obj = *value.as<ComPtr<IDispatch>>();
      if (!obj) {
        w.Null();
        break;
      }
      w.BeginObject().Key("object").Int(Register(obj)).EndObject();
      break;
    }
    case VarType::Bytes: {
      const Bytes& b = *value.as<Bytes>();
      w.BeginObject().Key("bytes").String(BytesToBase64(b.data(), b.size())).EndObject();
      break;
    }
  }
  return w.Take();
}
