// The container's protocol: JSON-RPC 2.0 over any transport that carries one
// message at a time. "create" makes an object by ProgID or CLSID, "invoke"
// calls a member by name, "release" drops the bridge's reference. Objects
// travel as {"object": N}, byte arrays as {"bytes": "<base64>"}. A failed call
// answers an error whose code is the result code and whose message is the
// description.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"

class TBridge {
 public:
  TBridge() = default;
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

  // Handles one request and returns the response text; empty for a notification.
  std::string Handle(std::string_view message);

  size_t ObjectCount() const { return objects_.size(); }

 private:
  struct Call;
  tulka::com::Variant Create(const Call& call);
  tulka::com::Variant Invoke(const Call& call);
  tulka::com::Variant Release(const Call& call);
  int64_t Register(const tulka::com::ComPtr<tulka::com::IDispatch>& object);
  tulka::com::ComPtr<tulka::com::IDispatch> ObjectById(int64_t id) const;
  std::string ToJson(const tulka::com::Variant& value);

  std::map<int64_t, tulka::com::ComPtr<tulka::com::IDispatch>> objects_;
  std::map<void*, int64_t> ids_;  // object identity (its IUnknown) -> id
  int64_t nextId_ = 1;
};
