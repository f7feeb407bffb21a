// Who the bridge serves. Any site can open a connection to loopback, so every
// connection is checked: a browser's by its Origin against the list the user
// keeps (HKCU "Software\Wendo\Tulka\Bridge\Origins", one value per origin, 1
// allowed, 0 denied), a local program's (no Origin) by the per-user token in
// $XDG_RUNTIME_DIR/tulka/token, a file only the user can read. Before either,
// the server checks that the peer runs as this user (BridgeServer).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Status.h"

inline constexpr const char* kBridgeKey = "Software\\Wendo\\Tulka\\Bridge";

// The serialized form browsers send ("https://shop.example.com:8443"): lower
// case, no default port, no path; none for anything else, "null" included.
std::optional<std::string> NormalizeOrigin(std::string_view text);

// The list kept in the registry, in its order.
std::vector<std::pair<std::string, bool>> ListedOrigins();
// Allowed (true) or denied (false); none when unlisted.
std::optional<bool> ListedOrigin(const std::string& origin);
tulka::Status ListOrigin(const std::string& origin, bool allowed);

// The decision for one server's run: listed origins as listed; an unlisted
// one is asked about on the desktop when `mayAsk` ("允许 %s 使用本机的打印和设备吗？":
// yes allows always, no allows until the server stops, cancel denies until
// then), else denied. One question at a time: the dialog runs the main loop,
// and connections that come meanwhile are refused, not asked about on top
// of it (a page could open dozens).
class TOriginGate {
 public:
  explicit TOriginGate(bool mayAsk) : mayAsk_(mayAsk) {}
  bool Admit(const std::string& origin);

 private:
  bool mayAsk_;
  bool asking_ = false;
  std::set<std::string> allowed_, denied_;
};

// The token file's path, its folder created (0700) when missing.
std::string TokenFile();
// The user's token, made anew when the file is missing or others could read it.
tulka::Result<std::string> EnsureToken();
// Compares in time that does not depend on where the texts differ.
bool SameToken(std::string_view given, std::string_view token);

// `tulka origins list|allow|deny ORIGIN`.
int RunOrigins(int argc, char** argv);
