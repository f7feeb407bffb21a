// Who the bridge serves. Any site can open a connection to loopback, so every
// connection is checked: a browser's by its Origin against the list the user
// keeps (HKCU "Software\Wendo\Tulka\Bridge\Origins", one value per origin, 1
// allowed, 0 denied), a local program's (no Origin) by the per-user token in
// $XDG_RUNTIME_DIR/tulka/token, a file only the user can read. Before either,
// the server checks that the peer runs as this user (BridgeServer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Status.h"

namespace tulka::agent {

inline constexpr const char* kBridgeKey = "Software\\Wendo\\Tulka\\Bridge";

// The serialized form browsers send ("https://shop.example.com:8443"): lower
// case, no default port, no path; none for anything else, "null" included.
std::optional<std::string> normalizeOrigin(std::string_view text);

// An origin on the list and the file that puts it there: an administrator's
// policy file (/etc/tulka, see platform/registry/Policy.h) or the user's hive.
struct ListedOrigin {
  std::string origin;
  bool allowed;
  std::string source;
};
// The administrator's entries, then the user's that the policy leaves open;
// fails when the user's hive cannot be read.
tulka::Result<std::vector<ListedOrigin>> listedOrigins();
// Allowed (true) or denied (false); none when unlisted. The policy's word
// stands above the user's.
std::optional<bool> listedOrigin(const std::string& origin);
// Lists the origin in the user's hive; fails for one the policy lists, which
// the user cannot change.
tulka::Status listOrigin(const std::string& origin, bool allowed);

// The site of an origin, for remembering refusals: its host's registrable
// domain by the Public Suffix List ("a.shop.example.com.cn" ->
// "shop.example.com.cn"), else the host itself (an address, "localhost").
std::string siteOf(const std::string& origin);

// The decision for one server's run: listed origins as listed; an unlisted
// one is asked about on the desktop ("允许 %s 使用本机的打印和设备吗？",
// buttons "始终允许" (listed as allowed), "仅本次允许" (until the server
// stops), "拒绝", which Enter and Escape answer). The question does not hold
// up the server: one is open at a time, connections of the origin asked
// about wait for its answer, other unlisted origins are refused meanwhile.
// A refusal holds for the whole site, which is not asked about again for
// `askAgainAfter` seconds (a page of many frames of its subdomains would ask
// again and again).
class OriginGate {
 public:
  using Clock = std::function<int64_t()>;  // seconds, monotonic
  explicit OriginGate(int64_t askAgainAfter = 600, Clock now = {});

  enum class Verdict { Allowed, Refused, Asked };
  // Allowed or Refused at once; or Asked, and the answer reaches `onAnswer`
  // later, from the main loop.
  Verdict admit(const std::string& origin, std::function<void(bool)> onAnswer);

 private:
  void answered(int button);

  int64_t askAgainAfter_;
  Clock now_;
  std::string asking_;                                // the origin asked about, while its question is open
  std::vector<std::function<void(bool)>> waiting_;  // its connections
  std::set<std::string> allowed_;
  std::map<std::string, int64_t> refusedSites_;  // when
};

// The token file's path, its folder created (0700) when missing.
std::string tokenFile();
// The user's token, made anew when the file is missing or others could read it.
tulka::Result<std::string> ensureToken();
// Compares in time that does not depend on where the texts differ.
bool sameToken(std::string_view given, std::string_view token);

// `tulka origins list|allow|deny ORIGIN`.
int runOrigins(int argc, char** argv);

}  // namespace tulka::agent
