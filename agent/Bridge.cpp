#include "Bridge.h"

#include <glib.h>
#include <simdjson.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "agent/Fiber.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkJsonWriter.h"
#include "platform/com/Server.h"
#include "platform/ui/MainLoop.h"

using namespace tulka::com;

namespace tulka::agent {

namespace {

// JSON-RPC's own error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = hr(0x8001011F);
constexpr HRESULT RPC_E_CANTCALLOUT_INEXTERNALCALL = hr(0x80010005);

const char* const kPageGone = "页面已关闭连接";

// Ids and names are echoed in answers: longer ones are refused, not copied.
constexpr size_t kMaxIdText = 256;
constexpr size_t kMaxName = 256;
// Calls into peers whose waits run the main loop inside one another, each on
// the stack of the one before.
constexpr int kMaxNestedWaits = 16;
// Calls into one peer waiting for its answers at once, each on a fiber.
constexpr size_t kMaxWaitingCalls = 16;

struct ProtocolError {
  int64_t code;
  std::string message;
};

[[noreturn]] void invalidParams(const std::string& what) { throw ProtocolError{kInvalidParams, what}; }

// A name for a message: at most a few dozen characters of it.
std::string shortened(std::string_view text) {
  constexpr size_t kShown = 64;
  if (text.size() <= kShown) return std::string(text);
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

std::string errorResponse(std::string_view id, int64_t code, const std::string& message) {
  TtkJsonWriter w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Raw(id);
  w.Key("error").BeginObject().Key("code").Int(code).Key("message").String(message).EndObject();
  w.EndObject();
  return w.Take();
}

// One parser per message being handled: a message handled while another
// waits must not overwrite the other's document. Each keeps the padded copy
// of its messages too, so that parsing allocates nothing; a few are kept
// between messages (one for each level of waits usually seen).
class ParserLease {
  static constexpr size_t kSpareParsers = 8;

 public:
  ParserLease() {
    if (spare().empty()) {
      level_ = std::make_unique<Level>();
    } else {
      level_ = std::move(spare().back());
      spare().pop_back();
    }
  }
  ~ParserLease() {
    if (spare().size() < kSpareParsers) spare().push_back(std::move(level_));
  }
  simdjson::error_code parse(std::string_view text, simdjson::dom::element& into) const {
    std::string& copy = level_->padded;
    if (copy.size() < text.size() + simdjson::SIMDJSON_PADDING) copy.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(copy.data(), text.data(), text.size());
    return level_->parser.parse(copy.data(), text.size(), false).get(into);
  }

 private:
  struct Level {
    simdjson::dom::parser parser;
    std::string padded;
  };
  static std::vector<std::unique_ptr<Level>>& spare() {
    static std::vector<std::unique_ptr<Level>> p;
    return p;
  }
  std::unique_ptr<Level> level_;
};

// Skips one JSON value at `i`; false when the text ends or breaks first.
bool skipValue(std::string_view s, size_t& i);

void skipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

bool skipString(std::string_view s, size_t& i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return ++i, true;
  }
  return false;
}

bool skipValue(std::string_view s, size_t& i) {
  skipBlanks(s, i);
  if (i >= s.size()) return false;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Nesting is counted, not recursed: the text may nest arbitrarily deep.
    size_t depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        if (!skipString(s, i)) return false;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return ++i, true;
      }
    }
    return false;
  }
  size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' && s[i] != '\r' &&
         s[i] != '\t')
    ++i;
  return i > start && i < s.size();
}

}  // namespace

std::optional<std::string> salvageRequestId(std::string_view s) {
  size_t i = 0;
  skipBlanks(s, i);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skipBlanks(s, i);
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    size_t keyStart = i;
    if (!skipString(s, i)) return std::nullopt;
    bool isId = s.substr(keyStart, i - keyStart) == "\"id\"";
    skipBlanks(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    skipBlanks(s, i);
    size_t valueStart = i;
    if (!skipValue(s, i)) return std::nullopt;
    if (isId) {
      std::string_view text = s.substr(valueStart, i - valueStart);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
      if (text.size() > kMaxIdText) return std::nullopt;
      // Only what is a valid id on its own is echoed.
      simdjson::dom::parser parser;
      simdjson::dom::element id;
      if (parser.parse(simdjson::padded_string(text)).get(id)) return std::nullopt;
      if (!id.is_string() && !id.is_number() && !id.is_null()) return std::nullopt;
      return simdjson::minify(id);
    }
    skipBlanks(s, i);
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::string> replaceLoneSurrogates(std::string_view s) {
  auto hexAt = [&](size_t at, unsigned& v) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    v = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    return true;
  };
  std::string out;
  size_t copied = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      unsigned v, low;
      if (hexAt(i, v) && v >= 0xD800 && v <= 0xDFFF) {
        if (v <= 0xDBFF && hexAt(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
          i += 11;  // a pair: one character
          continue;
        }
        out.append(s.substr(copied, i - copied)).append("\\ufffd");
        copied = i + 6;
        i += 5;
      } else {
        ++i;  // the escaped character
      }
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

// What callbacks share with the bridge that made them: they may outlive it,
// held by a library, and then fail.
struct Bridge::Peer {
  Bridge* bridge = nullptr;  // none once the bridge is gone
  Sender send;
  bool connected = true;
  int64_t nextCallId = 1;
  struct Answer {
    FiberWait over;  // answered, failed or timed out
    bool timedOut = false;
    Variant result;
    std::optional<ErrorInfo> error;
  };
  std::unordered_map<int64_t, Answer*> waiting;
};

// A script object of the peer, late bound: every name it is asked for gets a
// DISPID, and calls go to the peer by name.
class Bridge::Callback final : public IDispatch {
 public:
  static const Guid& IID() {
    static const Guid id = *Guid::parse("{2B0C7F55-1E0B-4E39-9D2E-7A0C5E7A51C3}");
    return id;
  }
  Callback(std::shared_ptr<Peer> peer, int64_t id) : peer_(std::move(peer)), id_(id) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    return answerQuery<IDispatch>(this, iid, out, {IID_IUnknown, IID_IDispatch, IID()});
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) {
      if (peer_->bridge && peer_->connected && peer_->send) {
        TtkJsonWriter w;
        w.BeginObject().Key("jsonrpc").String("2.0").Key("method").String("release");
        w.Key("params").BeginObject().Key("callback").Int(id_).EndObject().EndObject();
        peer_->send(w.Take());
      }
      delete this;
    }
    return n;
  }
  HRESULT GetIDsOfNames(std::string_view name, DispId& id) override {
    for (size_t i = 0; i < names_.size(); ++i)
      if (g_ascii_strncasecmp(names_[i].data(), name.data(), name.size()) == 0 && names_[i].size() == name.size()) {
        id = static_cast<DispId>(i + 1);
        return S_OK;
      }
    if (name.empty() || name.size() > kMaxName) return DISP_E_UNKNOWNNAME;
    names_.emplace_back(name);
    id = static_cast<DispId>(names_.size());
    return S_OK;
  }
  HRESULT Invoke(DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) override {
    if (id < 1 || static_cast<size_t>(id) > names_.size()) {
      error = "Member not found";
      return DISP_E_MEMBERNOTFOUND;
    }
    ComPtr<IDispatch> hold(this);
    return invokeGuarded(
        [&] {
          if (!peer_->bridge) throw EOleSysError(kPageGone, RPC_E_DISCONNECTED);
          return peer_->bridge->callPeer(id_, names_[id - 1], kind, args);
        },
        result, error);
  }
  const TypeInfo* GetTypeInfo() override { return nullptr; }

  const Peer* peer() const { return peer_.get(); }
  int64_t id() const { return id_; }

 private:
  ~Callback() = default;
  std::shared_ptr<Peer> peer_;
  int64_t id_;
  std::vector<std::string> names_;
  std::atomic<uint32_t> refs_{0};
};

struct Bridge::Call {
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

Bridge::Bridge(Sender toPeer, Limits limits) : limits_(limits), peer_(std::make_shared<Peer>()) {
  peer_->bridge = this;
  peer_->send = std::move(toPeer);
}

Bridge::~Bridge() {
  disconnect();
  peer_->bridge = nullptr;
  // Objects may call back while they go (a control telling the page it closes):
  // the table is emptied before the last references drop.
  auto objects = std::move(objects_);
  ids_.clear();
  objects.clear();
}

void Bridge::disconnect() {
  peer_->connected = false;
  for (auto& [id, answer] : peer_->waiting)
    if (!answer->over.signalled()) {
      answer->error = ErrorInfo{RPC_E_DISCONNECTED, kPageGone};
      answer->over.signal();
    }
}

std::string Bridge::tooLarge(std::string_view prefix, size_t size) const {
  return errorResponse(salvageRequestId(prefix).value_or("null"), kInvalidRequest,
                       fmt::format("Message too large: {} bytes, at most {}", size, limits_.maxMessage));
}

bool Bridge::readyForNext() const {
  int running = handling_ - parked_;
  return running == 0 || (!waits_.empty() && waits_.back().running == running && !waits_.back().answer->signalled());
}

void Bridge::serve(std::string message, std::function<void(std::string reply)> done) {
  runOnFiber([this, message = std::move(message), done = std::move(done)] { done(handle(message)); }, &parked_);
}

std::string Bridge::handle(std::string_view message) {
  if (message.size() > limits_.maxMessage) return tooLarge(message.substr(0, 4096), message.size());
  struct Handling {
    int& depth;
    explicit Handling(int& d) : depth(++d) {}
    ~Handling() { --depth; }
  } handling(handling_);
  ParserLease parser;
  simdjson::dom::element request;
  if (parser.parse(message, request)) {
    // Browsers write unpaired surrogates in strings ("\ud800"): they stand for
    // a character that is not there.
    std::optional<std::string> repaired = replaceLoneSurrogates(message);
    if (!repaired || parser.parse(*repaired, request))
      return errorResponse(salvageRequestId(message).value_or("null"), kParseError, "Parse error");
  }
  if (!request.is_object()) return errorResponse("null", kInvalidRequest, "Invalid Request");
  std::string id = "null";
  bool notification = true;
  if (simdjson::dom::element idElem; !request["id"].get(idElem)) {
    notification = false;
    if (!idElem.is_string() && !idElem.is_number() && !idElem.is_null())
      return errorResponse("null", kInvalidRequest, "Invalid Request: \"id\" must be a number, a text or null");
    id = simdjson::minify(idElem);
    if (id.size() > kMaxIdText)
      return errorResponse("null", kInvalidRequest, fmt::format("Invalid Request: \"id\" of {} bytes", id.size()));
  }
  std::string_view method;
  bool hasMethod = !request["method"].get(method);
  if (!hasMethod && (!request["result"].error() || !request["error"].error())) {
    answered(request);  // the peer's answer to a call into a callback
    return {};
  }
  // Whatever happens, a notification gets no answer.
  auto answer = [&](std::string text) { return notification ? std::string() : std::move(text); };
  try {
    std::string_view version;
    if (request["jsonrpc"].get(version) || version != "2.0")
      throw ProtocolError{kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\""};
    if (!hasMethod) throw ProtocolError{kInvalidRequest, "Invalid Request"};
    Variant (Bridge::*handler)(const Call&) = method == "create"    ? &Bridge::create
                                               : method == "invoke"  ? &Bridge::invoke
                                               : method == "release" ? &Bridge::release
                                                                     : nullptr;
    if (!handler && method != "members") throw ProtocolError{kMethodNotFound, "Method not found: " + shortened(method)};
    Call call;
    if (request["params"].get(call.params)) invalidParams("\"params\" must be an object");
    std::string result = handler ? toJson((this->*handler)(call)) : members(call);
    if (notification) return {};
    constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)", resultKey = R"(,"result":)";
    std::string reply;
    reply.reserve(head.size() + id.size() + resultKey.size() + result.size() + 1);
    reply.append(head).append(id).append(resultKey).append(result).push_back('}');
    return reply;
  } catch (const ProtocolError& e) {
    return answer(errorResponse(id, e.code, e.message));
  } catch (...) {
    ErrorInfo info = errorInfoOf(std::current_exception());
    return answer(errorResponse(id, info.code, info.description));
  }
}

void Bridge::answered(simdjson::dom::element reply) {
  int64_t id;
  if (reply["id"].get(id)) return;
  auto it = peer_->waiting.find(id);
  if (it == peer_->waiting.end() || it->second->over.signalled()) return;  // late, after its time-out
  Peer::Answer& answer = *it->second;
  struct Over {
    FiberWait& wait;
    ~Over() { wait.signal(); }
  } over{answer.over};
  simdjson::dom::object error;
  if (!reply["error"].get(error)) {
    int64_t code;
    std::string_view text;
    ErrorInfo info{E_FAIL, "页面的脚本出错"};
    if (!error["code"].get(code) && code >= std::numeric_limits<int32_t>::min() && code < 0) info.code = HRESULT(code);
    if (!error["message"].get(text)) info.description = std::string(text);
    answer.error = info;
    return;
  }
  try {
    answer.result = fromJson(reply["result"].value_unsafe());
  } catch (const ProtocolError& e) {
    answer.error = ErrorInfo{E_FAIL, e.message};
  }
}

Variant Bridge::callPeer(int64_t callback, const std::string& member, InvokeKind kind,
                          const std::vector<Variant>& args) {
  std::shared_ptr<Peer> peer = peer_;  // the bridge may go while we wait
  if (!peer->connected || !peer->send) throw EOleSysError(kPageGone, RPC_E_DISCONNECTED);
  bool suspends = FiberWait::suspends();
  if (!suspends && FiberWait::nestedLoops() >= kMaxNestedWaits)
    throw EOleSysError("对页面的调用嵌套太深", RPC_E_CANTCALLOUT_INEXTERNALCALL);
  if (peer->waiting.size() >= kMaxWaitingCalls)
    throw EOleSysError(fmt::format("等待页面回答的调用已有 {} 个", kMaxWaitingCalls), RPC_E_CANTCALLOUT_INEXTERNALCALL);
  int64_t id = peer->nextCallId++;
  TtkJsonWriter w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(id).Key("method").String("invoke");
  w.Key("params").BeginObject().Key("callback").Int(callback).Key("member").String(member);
  w.Key("kind").String(kind == InvokeKind::PropertyGet ? "get" : kind == InvokeKind::PropertyPut ? "put" : "call");
  w.Key("args").BeginArray();
  for (const Variant& a : args) w.Raw(toJson(a));
  w.EndArray().EndObject().EndObject();

  Peer::Answer answer;
  // However the wait ends (an answer, the time-out, a throw from the send or
  // the wait), the time-out, the waiting entry and the nested wait go with
  // this frame: none is left to write into it once it is gone.
  struct Waiting {
    const std::shared_ptr<Peer>& peer;
    int64_t id;
    Peer::Answer& answer;
    bool nested = false;
    unsigned timer = 0;
    ~Waiting() {
      if (timer && !answer.timedOut) tulka::ui::removeSource(timer);
      peer->waiting.erase(id);
      if (nested && peer->bridge) peer->bridge->waits_.pop_back();  // unless the bridge went meanwhile
    }
  } waiting{peer, id, answer};
  peer->waiting[id] = &answer;
  // A wait that runs the main loop on this stack: the peer's next requests
  // may run inside it only while it is the innermost wait.
  if (!suspends) {
    waits_.push_back({handling_ - parked_, &answer.over});
    waiting.nested = true;
  }
  waiting.timer = tulka::ui::addTimeout(limits_.callbackTimeoutMs, [&answer] {
    answer.timedOut = true;
    answer.over.signal();
    return false;
  });
  peer->send(w.Take());
  answer.over.wait();
  if (answer.timedOut)
    throw EOleSysError(fmt::format("页面在 {} 秒内没有回答 {}", limits_.callbackTimeoutMs / 1000.0, member), RPC_E_TIMEOUT);
  if (answer.error) throw EOleSysError(answer.error->description, answer.error->code);
  return answer.result;
}

// A peer that creates and never releases would hold memory without bound.
void Bridge::roomForOneMore() const {
  if (objects_.size() >= limits_.maxObjects)
    throw EOleSysError(fmt::format("本连接持有的对象已达上限 {} 个：请先释放（release）不再使用的对象", limits_.maxObjects),
                       E_OUTOFMEMORY);
}

Variant Bridge::create(const Call& call) {
  roomForOneMore();  // before the class's own work
  ComPtr<IDispatch> obj;
  if (call.has("progid")) {
    std::string_view progid = call.text("progid");
    if (progid.size() > kMaxName) throw EOleSysError("Invalid class string: " + shortened(progid), CO_E_CLASSSTRING);
    obj = CreateOleObject(std::string(progid));
  } else if (call.has("clsid")) {
    auto clsid = Guid::parse(call.text("clsid"));
    if (!clsid) throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    obj = CreateComObject(*clsid);
  } else {
    invalidParams("\"progid\" or \"clsid\" is required");
  }
  return Variant(obj);
}

Variant Bridge::fromJson(simdjson::dom::element a) {
  switch (a.type()) {
    case simdjson::dom::element_type::NULL_VALUE: return Variant::null();
    case simdjson::dom::element_type::BOOL: return Variant(bool(a.get_bool()));
    case simdjson::dom::element_type::INT64: {
      int64_t v = a.get_int64();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(v));
      return Variant(static_cast<double>(v));
    }
    case simdjson::dom::element_type::UINT64: return Variant(static_cast<double>(uint64_t(a.get_uint64())));
    case simdjson::dom::element_type::DOUBLE: return Variant(double(a.get_double()));
    case simdjson::dom::element_type::STRING: return Variant(std::string(std::string_view(a.get_string())));
    case simdjson::dom::element_type::OBJECT: {
      int64_t ref;
      std::string_view b64;
      if (!a["object"].get(ref)) return Variant(objectById(ref));
      if (!a["callback"].get(ref)) return Variant(ComPtr<IDispatch>(new Callback(peer_, ref)));
      if (!a["bytes"].get(b64)) {
        TBase64DecodeStream bytes{std::string(b64)};
        return Variant(bytes.Bytes());
      }
      invalidParams("an object argument must be {\"object\": N}, {\"callback\": N} or {\"bytes\": \"...\"}");
    }
    case simdjson::dom::element_type::ARRAY: break;
  }
  invalidParams("array arguments are not supported");
}

Variant Bridge::invoke(const Call& call) {
  const int64_t object = call.integer("object");
  ComPtr<IDispatch> target = objectById(object);  // held while its member runs
  std::string_view member = call.text("member");
  if (member.size() > kMaxName) invalidParams("\"member\" is too long: " + shortened(member));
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
    args.reserve(list.size());
    for (simdjson::dom::element a : list) args.push_back(fromJson(a));
  }
  // Looked up after the arguments, which may add objects.
  auto entry = objects_.find(object);
  if (entry == objects_.end() || entry->second.object.get() != target.get())
    return invokeByName(target.get(), member, kind, args);
  auto& members = entry->second.members;
  auto known = members.find(member);
  DispId id = known != members.end() ? known->second
                                     : members.emplace(std::string(member), idOfMember(target.get(), member)).first->second;
  return invokeById(target.get(), id, kind, args);
}

std::string Bridge::members(const Call& call) {
  ComPtr<IDispatch> target = objectById(call.integer("object"));
  const TypeInfo* info = target->GetTypeInfo();
  TtkJsonWriter w;
  w.BeginObject().Key("interface").String(info ? info->name : "");
  w.Key("members").BeginArray();
  for (const MemberInfo& m : info ? info->members : std::vector<MemberInfo>{}) {
    w.BeginObject().Key("name").String(m.name);
    w.Key("kind").String(m.kind == InvokeKind::PropertyGet ? "get" : m.kind == InvokeKind::PropertyPut ? "put" : "call");
    w.Key("params").Int(int64_t(m.params.size())).EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

Variant Bridge::release(const Call& call) {
  int64_t id = call.integer("object");
  auto it = objects_.find(id);
  if (it == objects_.end()) invalidParams("no object " + std::to_string(id));
  ids_.erase(it->second.identity);
  ComPtr<IDispatch> dropped = std::move(it->second.object);
  objects_.erase(it);
  return Variant(true);
}

int64_t Bridge::registerObject(const ComPtr<IDispatch>& object) {
  ComPtr<IUnknown> identity = object.query<IUnknown>(IID_IUnknown);
  void* key = identity ? static_cast<void*>(identity.get()) : static_cast<void*>(object.get());
  if (auto known = ids_.find(key); known != ids_.end()) return known->second;
  roomForOneMore();
  ids_.emplace(key, nextId_);
  objects_[nextId_] = Entry{object, key};
  return nextId_++;
}

ComPtr<IDispatch> Bridge::objectById(int64_t id) const {
  auto it = objects_.find(id);
  if (it == objects_.end()) invalidParams("no object " + std::to_string(id));
  return it->second.object;
}

std::string Bridge::toJson(const Variant& value) {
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
      // The peer's own objects go back as themselves.
      if (auto cb = obj.query<IDispatch>(Callback::IID())) {
        auto* callback = static_cast<Callback*>(cb.get());
        if (callback->peer() == peer_.get()) {
          w.BeginObject().Key("callback").Int(callback->id()).EndObject();
          break;
        }
      }
      w.BeginObject().Key("object").Int(registerObject(obj)).EndObject();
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

}  // namespace tulka::agent
