// Any line through the container's protocol, as "tulka stdio" reads it: the
// answer is one JSON-RPC 2.0 response with the request's id and either a
// result or an error, or nothing for a notification. No class is registered
// (the registry is an empty folder), so creations fail as they do for an
// unknown ProgID or CLSID, with the system's result codes.
#include <simdjson.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "agent/Bridge.h"
#include "tests/TestSupport.h"

namespace {

void Check(bool ok, const char* what, std::string_view answer) {
  if (ok) return;
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(answer.size()), answer.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tulka::test::TempRegistry registry("bridge_fuzz");  // removed at exit
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  tulka::agent::Bridge bridge;
  std::string answer = bridge.handle(line);
  Check(bridge.objectCount() == 0, "an object without a class", answer);
  if (answer.empty()) return 0;  // a notification

  simdjson::dom::parser parser;
  simdjson::dom::object response;
  Check(!parser.parse(answer).get(response), "an answer that is not a JSON object", answer);
  std::string_view version;
  Check(!response["jsonrpc"].get(version) && version == "2.0", "an answer without \"jsonrpc\": \"2.0\"", answer);
  Check(!response["id"].error(), "an answer without an id", answer);
  Check(!response["result"].error() != !response["error"].error(), "neither or both of result and error", answer);
  if (simdjson::dom::object error; !response["error"].get(error)) {
    int64_t code;
    std::string_view message;
    Check(!error["code"].get(code) && !error["message"].get(message), "an error without code and message", answer);
  }
  return 0;
}
