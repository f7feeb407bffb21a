// The container's protocol: JSON-RPC 2.0 over any transport that carries one
// message at a time. "create" makes an object by ProgID or CLSID, "invoke"
// calls a member by name, "release" drops the bridge's reference. Objects
// travel as {"object": N}, byte arrays as {"bytes": "<base64>"}, the peer's own
// script objects as {"callback": N}. A failed call answers an error whose code
// is the result code and whose message is the description.
//
// Calls into a callback go to the peer as "invoke" requests with
// {"callback": N, "member", "kind", "args"}; the caller waits for the answer,
// for at most the callback time-out, while other messages are served (as the
// libraries expect of a wait): on its fiber when it runs on one (serve), else
// with the main loop running nested (Fiber.h says which waits). A callback
// the libraries no longer hold is announced by a "release" notification.
// "members" ({"object": N}) answers the object's interface as its type
// library describes it: {"interface", "members": [{"name", "kind", "params"}]},
// for clients that must know a property from a method before calling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/Fiber.h"
#include "platform/com/Variant.h"

namespace simdjson::dom {
class element;
}

namespace tulka::agent {

struct BridgeLimits {
  size_t maxMessage = 32u << 20;      // bytes of one message
  unsigned callbackTimeoutMs = 60000;  // how long a call into the peer may take
  size_t maxObjects = 10000;           // objects the peer holds at once; past them creating fails
};

class Bridge {
 public:
  using Limits = BridgeLimits;
  // Delivers one message to the peer (a request into a callback, a notification).
  using Sender = std::function<void(std::string message)>;

  explicit Bridge(Sender toPeer = {}, Limits limits = {});
  ~Bridge();  // releases every object; callbacks still held fail from then on
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Handles one message and returns the response text; empty when none is due
  // (a notification, an answer of the peer).
  std::string handle(std::string_view message);
  // Handles one message on a fiber of its own (Fiber.h) and gives `done` the
  // response: before it returns, or later when the message waits for the
  // peer's answer meanwhile. The bridge must live until then.
  void serve(std::string message, std::function<void(std::string reply)> done);
  // The error a message of `size` bytes gets, over the limit; `prefix` is
  // its start, read for the request's id.
  std::string tooLarge(std::string_view prefix, size_t size) const;

  // The peer is gone: calls waiting for it fail, later ones fail at once.
  void disconnect();

  // Whether the peer's next request may start now: every request being
  // handled waits for the peer to answer a call into it (the page's handler
  // may call in meanwhile), on its fiber or as the innermost loop. A request
  // that runs the main loop for anything else (a progress window, a dialog)
  // keeps the requests after it waiting, so they run in the order sent,
  // never inside it.
  bool readyForNext() const;

  size_t objectCount() const { return objects_.size(); }
  const Limits& limits() const { return limits_; }

 private:
  struct Call;
  struct Peer;
  class Callback;
  friend class Callback;

  tulka::com::Variant create(const Call& call);
  tulka::com::Variant invoke(const Call& call);
  tulka::com::Variant release(const Call& call);
  std::string members(const Call& call);
  void answered(simdjson::dom::element reply);
  int64_t registerObject(const tulka::com::ComPtr<tulka::com::IDispatch>& object);
  void roomForOneMore() const;
  tulka::com::ComPtr<tulka::com::IDispatch> objectById(int64_t id) const;
  tulka::com::Variant fromJson(simdjson::dom::element value);
  std::string toJson(const tulka::com::Variant& value);
  tulka::com::Variant callPeer(int64_t callback, const std::string& member, tulka::com::InvokeKind kind,
                               const std::vector<tulka::com::Variant>& args);

  // Looked up by the name as it is given, without a copy of it.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Entry {
    tulka::com::ComPtr<tulka::com::IDispatch> object;
    void* identity;
    // Its members' ids by the names called, as spelt: a name is matched
    // against the object's members (in any case) once, not at every call.
    std::unordered_map<std::string, tulka::com::DispId, NameHash, std::equal_to<>> members = {};
  };
  std::unordered_map<int64_t, Entry> objects_;
  std::unordered_map<void*, int64_t> ids_;  // object identity (its IUnknown) -> id
  int64_t nextId_ = 1;
  int handling_ = 0;  // requests of the peer being handled
  int parked_ = 0;    // of those, the ones whose fibers wait for the peer's answer
  struct Wait {
    int running;  // handling_ - parked_ when the call into the peer was made
    const FiberWait* answer;
  };
  // Calls into the peer that wait with the main loop running on their stack,
  // innermost last.
  std::vector<Wait> waits_;
  Limits limits_;
  std::shared_ptr<Peer> peer_;
};

// The request's id as JSON text, read from the start of a message that is
// not valid JSON as a whole; none when it cannot be read there.
std::optional<std::string> salvageRequestId(std::string_view message);

// The text with every unpaired UTF-16 surrogate escape ("\ud800") replaced by
// U+FFFD's; none when it holds no such escape.
std::optional<std::string> replaceLoneSurrogates(std::string_view json);

}  // namespace tulka::agent
