#include "BridgeServer.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <unordered_map>
#include <string>

#include <fmt/format.h>

#include "agent/Bridge.h"
#include "agent/BridgeAccess.h"
#include "agent/Fiber.h"
#include "agent/PeerOwner.h"
#include "agent/WorkQueue.h"
#include "lib/tkLog.h"
#include "platform/module/Module.h"
#include "platform/registry/Policy.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Notification.h"
#include "platform/ui/Session.h"

namespace tulka::agent {

namespace {

constexpr int kDefaultPort = 17878;
// The unit's RestartPreventExitStatus: a port another user's server holds.
constexpr int kExitPortOfAnotherUser = 3;

// The administrator's policy stands above the user's hive.
uint32_t setting(const char* name, uint32_t fallback) {
  const tulka::registry::Policy policy = tulka::registry::loadPolicy();
  const tulka::registry::PolicyFile* file = policy.fileSetting(kBridgeKey, name);
  auto v = file ? file->data.value(kBridgeKey, name)
                : tulka::registry::readValue(tulka::registry::Hive::CurrentUser, kBridgeKey, name);
  const uint32_t* n = v ? std::get_if<uint32_t>(&*v) : nullptr;
  return n ? *n : fallback;
}

struct Connection {
  SoupWebsocketConnection* ws = nullptr;
  std::shared_ptr<Bridge> bridge;
  std::deque<std::string> backlog;  // requests come, not yet started
  size_t backlogBytes = 0;
  bool scheduled = false;           // a turn of them is queued
  GSource* writable = nullptr;      // asks for room to answer in
  ~Connection() {
    if (writable) g_source_destroy(writable), g_source_unref(writable);
    g_object_unref(ws);
  }

  bool open() const { return soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN; }
  // Whether the socket takes more: libsoup keeps what it does not in memory
  // without bound, and cannot say how much that is.
  GPollableOutputStream* output() const {
    GOutputStream* out = g_io_stream_get_output_stream(soup_websocket_connection_get_io_stream(ws));
    return G_IS_POLLABLE_OUTPUT_STREAM(out) ? G_POLLABLE_OUTPUT_STREAM(out) : nullptr;
  }
  // Asked of the socket (a poll) only once this much has been sent since
  // it last had room: libsoup holds at most that beyond what the socket took.
  static constexpr size_t kUncheckedBytes = 64 * 1024;
  mutable size_t sentUnchecked = kUncheckedBytes;
  bool roomToAnswer() const {
    if (sentUnchecked < kUncheckedBytes) return true;
    GPollableOutputStream* out = output();
    if (out && !g_pollable_output_stream_is_writable(out)) return false;
    sentUnchecked = 0;
    return true;
  }
  void send(const std::string& text) const {
    if (!open()) return;
    // Text frames must be UTF-8; a library's text that is not goes repaired.
    GBytes* bytes;
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
      bytes = g_bytes_new(text.data(), text.size());
    } else {
      char* valid = g_utf8_make_valid(text.data(), text.size());
      bytes = g_bytes_new_take(valid, strlen(valid));
    }
    sentUnchecked += g_bytes_get_size(bytes);
    soup_websocket_connection_send_message(ws, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
  }
};

// A legacy page's objects between its synchronous requests: they come one by
// one, so the table is kept by a session id the page sends back
// ("X-Tulka-Session"), for the origin that made it, while the page lives: its
// script renews the session between calls (an empty POST), and the session
// ends the session time-out after the last sign of the page.
struct Session {
  std::shared_ptr<Bridge> bridge;
  std::string origin;
  gint64 lastUse = 0;
  int answering = 0;  // requests being answered: a long one keeps the session
};

constexpr size_t kMaxSessions = 64;

struct Server {
  SoupServer* soup = nullptr;
  std::unordered_map<std::string, Session> sessions;
  gint64 sessionTimeoutUs = 15 * 60 * G_TIME_SPAN_SECOND;
  unsigned sweeper = 0;  // ends sessions past their time, while there are any
  OriginGate gate;
  std::string token;
  Bridge::Limits limits;
  size_t maxConnections = 512;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
  std::map<std::string, std::string> files;  // path served -> file
  std::set<std::string> ownOrigins;          // with --demo: the server's own page
};

Server* server() {
  static Server s;
  return &s;
}

void respond(SoupServerMessage* msg, int status, const std::string& body, const char* type = "text/plain; charset=utf-8") {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// Every answer but an upgrade ends its connection: libsoup 3.2 never notices
// a client closing a connection kept alive between requests, and would hold
// its socket for good (a page looping refused handshakes exhausts the
// server's descriptors so).
void endsItsConnection(SoupServerMessage* msg) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

void refuse(SoupServerMessage* msg, int status, const std::string& body) {
  endsItsConnection(msg);
  respond(msg, status, body);
}

// Pages reach loopback under loopback names only: another name that resolves
// here is a rebinding attack.
bool loopbackHost(const char* host) {
  if (!host) return false;
  std::string h(host);
  if (h.starts_with("[")) {
    size_t close = h.find(']');
    return close != std::string::npos && h.substr(0, close + 1) == "[::1]";
  }
  h = h.substr(0, h.find(':'));
  return h == "127.0.0.1" || g_ascii_strcasecmp(h.c_str(), "localhost") == 0;
}

std::string bearer(SoupMessageHeaders* headers) {
  const char* auth = soup_message_headers_get_one(headers, "Authorization");
  if (!auth || g_ascii_strncasecmp(auth, "Bearer ", 7) != 0) return {};
  return auth + 7;
}

// The owner of the program at the other end, by the kernel's socket table;
// none (with the reason in `failure`) when it cannot be told.
PeerOwner peerOwner(SoupServerMessage* msg) {
  sockaddr_storage local{}, peer{};
  GSocketAddress* l = soup_server_message_get_local_address(msg);
  GSocketAddress* p = soup_server_message_get_remote_address(msg);
  if (!l || !p || !g_socket_address_to_native(l, &local, sizeof local, nullptr) ||
      !g_socket_address_to_native(p, &peer, sizeof peer, nullptr))
    return {false, 0, "the connection has no addresses"};
  return lookUpPeerOwner(reinterpret_cast<sockaddr*>(&local), reinterpret_cast<sockaddr*>(&peer));
}

void refuseSender(SoupServerMessage* msg, const std::string& who) {
  std::string shown = who.substr(0, 300);
  GlobalLog().ErrorFmt("Tulka 桥接拒绝了 %s 的连接", shown);
  std::cerr << "tulka serve: refused " << shown << "\n";
  refuse(msg, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
}

// Whether the request's sender may be served: served on (after `admitted`),
// or refused with 403. A page whose origin the user is being asked about
// waits for the answer, its request paused; nothing else waits meanwhile.
void admit(SoupServerMessage* msg, bool browsersToo, std::function<void()> admitted = {}) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  std::string who;
  bool ok;
  PeerOwner owner = peerOwner(msg);
  if (!owner.known) {
    who = "a program whose user is not known (" + owner.failure + ")";
    ok = false;
  } else if (owner.uid != getuid()) {
    who = fmt::format("a program of another user (uid {})", owner.uid);
    ok = false;
  } else if (origin) {
    auto normal = normalizeOrigin(origin);
    who = std::string("origin ") + origin;
    ok = browsersToo && normal && server()->ownOrigins.count(*normal);
    if (!ok && browsersToo && normal) {
      g_object_ref(msg);
      auto verdict = server()->gate.admit(*normal, [msg, who, admitted](bool allowed) {
        if (!allowed)
          refuseSender(msg, who);
        else if (admitted)
          admitted();
        soup_server_message_unpause(msg);
        g_object_unref(msg);
      });
      if (verdict == OriginGate::Verdict::Asked) {
        soup_server_message_pause(msg);
        return;
      }
      g_object_unref(msg);
      ok = verdict == OriginGate::Verdict::Allowed;
    }
  } else {
    who = "a local program without the token";
    ok = sameToken(bearer(headers), server()->token);
  }
  if (!ok)
    refuseSender(msg, who);
  else if (admitted)
    admitted();
}

// libsoup hands a request to the handler of the longest path that is the
// request's own or a folder of it ("/rpc" serves "/rpc/x" too, "/" every
// path): the checks go by the same rule.
bool servedBy(const char* path, std::string_view handler) {
  std::string_view p(path);
  return p.starts_with(handler) && (p.size() == handler.size() || p[handler.size()] == '/');
}

void earlyHandler(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  // libsoup reads a request's body into memory whole, also that of a request
  // refused here: only an admitted /rpc request keeps its own.
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  bool upgrade = soup_message_headers_header_contains(headers, "Upgrade", "websocket");
  if (!upgrade) endsItsConnection(msg);
  if (!loopbackHost(soup_message_headers_get_one(headers, "Host"))) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
    return;
  }
  if (upgrade) {
    if (server()->connections.size() >= server()->maxConnections) {
      refuse(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "Too many connections\n");
      return;
    }
    admit(msg, true);
  } else if (servedBy(path, "/status")) {
    admit(msg, false);
  } else if (servedBy(path, "/rpc")) {
    // Only a body of a told length can be bounded before it is read
    // (browsers always tell it).
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
      respond(msg, SOUP_STATUS_LENGTH_REQUIRED, "Content-Length required\n");
      return;
    }
    goffset length = soup_message_headers_get_content_length(headers);
    if (length > goffset(2 * server()->limits.maxMessage)) {
      respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "Request too large\n");
      return;
    }
    admit(msg, true, [body] { soup_message_body_set_accumulate(body, TRUE); });
  }
}

// 128 bits from the kernel's random source: the id is all a page shows to
// reach its objects, so nobody may guess it from ids seen before.
std::string newSessionId() {
  unsigned char random[16];
  for (size_t got = 0; got < sizeof random;) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno != EINTR) g_error("tulka serve: no random source: %s", g_strerror(errno));
    if (n > 0) got += size_t(n);
  }
  std::string id;
  for (unsigned char b : random) id += fmt::format("{:02x}", b);
  return id;
}

void endIdleSessions() {
  Server& s = *server();
  gint64 now = g_get_monotonic_time();
  for (auto it = s.sessions.begin(); it != s.sessions.end();)
    it = it->second.answering == 0 && now - it->second.lastUse > s.sessionTimeoutUs ? s.sessions.erase(it) : std::next(it);
}

// The page's session, made when it sends none (`given` null); none when the
// one it names is gone or another origin's.
Session* sessionFor(const char* given, const std::string& origin, std::string& id) {
  Server& s = *server();
  gint64 now = g_get_monotonic_time();
  endIdleSessions();
  if (given) {
    auto it = s.sessions.find(given);
    if (it == s.sessions.end() || it->second.origin != origin) return nullptr;
    id = given;
    it->second.lastUse = now;
    return &it->second;
  }
  if (s.sessions.size() >= kMaxSessions) {
    auto oldest = s.sessions.begin();
    for (auto it = s.sessions.begin(); it != s.sessions.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    s.sessions.erase(oldest);
  }
  id = newSessionId();
  Session& made = s.sessions[id];
  made.bridge = std::make_shared<Bridge>(Bridge::Sender{}, s.limits);
  made.origin = origin;
  made.lastUse = now;
  // A page that is gone sends nothing: its session ends by the clock.
  if (!s.sweeper)
    s.sweeper = tulka::ui::addTimeout(unsigned(std::max<gint64>(s.sessionTimeoutUs / 4000, 100)), [] {
      endIdleSessions();
      if (!server()->sessions.empty()) return true;
      server()->sweeper = 0;
      return false;
    });
  return &made;
}

// The synchronous endpoint of legacy pages: one JSON-RPC request a POST,
// answered when it is done. Cross-origin pages get CORS answers (the early
// handler has let only allowed origins through).
void rpcHandler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  const char* originHeader = soup_message_headers_get_one(request, "Origin");
  std::string origin = originHeader ? normalizeOrigin(originHeader).value_or("") : "";
  if (originHeader) {
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", originHeader);
    soup_message_headers_append(response, "Vary", "Origin");
    soup_message_headers_replace(response, "Access-Control-Expose-Headers", "X-Tulka-Session, X-Tulka-Session-Timeout");
  }
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "OPTIONS") == 0) {
    soup_message_headers_replace(response, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(response, "Access-Control-Allow-Headers", "Content-Type, X-Tulka-Session, Authorization");
    soup_message_headers_replace(response, "Access-Control-Max-Age", "600");
    // Chromium asks before a public page may reach a private address.
    const char* pna = soup_message_headers_get_one(request, "Access-Control-Request-Private-Network");
    if (pna && g_ascii_strcasecmp(pna, "true") == 0)
      soup_message_headers_replace(response, "Access-Control-Allow-Private-Network", "true");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  if (std::strcmp(method, "POST") != 0) {
    respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "POST a JSON-RPC request\n");
    return;
  }
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(body);
  // An empty request is the page's sign of life: it renews its session.
  const char* given = soup_message_headers_get_one(request, "X-Tulka-Session");
  if (text.empty() && !given) {
    respond(msg, SOUP_STATUS_BAD_REQUEST, "POST a JSON-RPC request\n");
    return;
  }
  std::string id;
  Session* session = sessionFor(given, origin, id);
  if (!session) {
    respond(msg, SOUP_STATUS_GONE, "No such session\n");
    return;
  }
  soup_message_headers_replace(response, "X-Tulka-Session", id.c_str());
  soup_message_headers_replace(response, "X-Tulka-Session-Timeout",
                               std::to_string(server()->sessionTimeoutUs / G_TIME_SPAN_SECOND).c_str());
  if (text.empty()) {
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  ++session->answering;
  // Answered from the message queue like any other message; the page waits.
  soup_server_message_pause(msg);
  g_object_ref(msg);
  postWork([msg, id, bridge = session->bridge, text = std::move(text)]() mutable {
    bridge->serve(std::move(text), [msg, id, bridge](std::string reply) {
      // The session's time runs from its last answer.
      if (auto it = server()->sessions.find(id); it != server()->sessions.end()) {
        --it->second.answering;
        it->second.lastUse = g_get_monotonic_time();
      }
      if (reply.empty())
        soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
      else
        respond(msg, SOUP_STATUS_OK, reply, "application/json");
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    });
  });
}

// The client scripts (and the demo page) for anyone on loopback: nothing in
// them is the user's. Upgrade requests go on to the WebSocket handler.
void fileHandler(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_header_contains(headers, "Upgrade", "websocket")) return;
  auto file = server()->files.find(path);
  gchar* data;
  gsize size;
  if (file == server()->files.end() || std::strcmp(soup_server_message_get_method(msg), "GET") != 0 ||
      !g_file_get_contents(file->second.c_str(), &data, &size, nullptr)) {
    respond(msg, SOUP_STATUS_NOT_FOUND, "Not found\n");
    return;
  }
  std::string_view name = file->second;
  const char* type = name.ends_with(".js")     ? "text/javascript; charset=utf-8"
                     : name.ends_with(".json") ? "application/json"
                                               : "text/html; charset=utf-8";
  if (name.ends_with(".js")) {
    // The client scripts are public: pages of any site import them (a module
    // is fetched with CORS), and the gate is the connection they open.
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", "*");
    soup_message_headers_replace(response, "Cross-Origin-Resource-Policy", "cross-origin");
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_TAKE, data, size);
}

void statusHandler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  size_t objects = 0;
  for (const auto& [raw, c] : server()->connections) objects += c->bridge->objectCount();
  for (const auto& [id, session] : server()->sessions) objects += session.bridge->objectCount();
  respond(msg, SOUP_STATUS_OK,
          fmt::format("{{\"connections\":{},\"objects\":{},\"pending\":{},\"sessions\":{}}}",
                      server()->connections.size(), objects, pendingWork(), server()->sessions.size()),
          "application/json");
}

// Queues a turn of the page's requests when one may start. They start in the
// order sent: a later one runs inside an earlier one only while that one waits
// for the page's answer (whose handler may call in), never inside its other
// waits (a progress window, a dialog), as on standard input.
// What a request held in a backlog costs, with its bookkeeping: a flood of
// tiny ones counts too.
size_t queuedSize(const std::string& m) { return m.size() + 64; }

void schedule(const std::shared_ptr<Connection>& c);

// A page that does not read its answers gets no more until it does: its
// requests wait in the backlog, which is bounded.
void scheduleWhenWritable(const std::shared_ptr<Connection>& c) {
  if (c->writable || !c->output()) return;
  // Asked again every 20 ms: gio's pollable source for this stream leaves a
  // closure behind each time one is made (a page that reads slowly makes many).
  c->writable = g_timeout_source_new(20);
  auto* hold = new std::weak_ptr<Connection>(c);
  g_source_set_callback(
      c->writable,
      [](gpointer data) -> gboolean {
        auto k = static_cast<std::weak_ptr<Connection>*>(data)->lock();
        if (!k) return G_SOURCE_REMOVE;
        if (!k->roomToAnswer()) return G_SOURCE_CONTINUE;
        g_source_unref(k->writable);
        k->writable = nullptr;
        schedule(k);
        return G_SOURCE_REMOVE;
      },
      hold, [](gpointer data) { delete static_cast<std::weak_ptr<Connection>*>(data); });
  g_source_attach(c->writable, nullptr);
}

void schedule(const std::shared_ptr<Connection>& c) {
  if (c->scheduled || c->backlog.empty() || !c->bridge->readyForNext()) return;
  if (!c->roomToAnswer()) return scheduleWhenWritable(c);
  c->scheduled = true;
  postWork([c] {
    c->scheduled = false;
    std::shared_ptr<Bridge> bridge = c->bridge;  // lives on while its member runs
    // A turn of at most 256, as on standard input: the other connections,
    // the status page and the sockets' reading come between turns.
    for (size_t n = std::min<size_t>(c->backlog.size(), 256);
         n > 0 && !c->backlog.empty() && bridge->readyForNext() && c->roomToAnswer(); --n) {
      std::string m = std::move(c->backlog.front());
      c->backlog.pop_front();
      c->backlogBytes -= queuedSize(m);
      if (!c->open()) return;
      // Answered when it is done, maybe after later ones that did not wait.
      bridge->serve(std::move(m), [c, bridge](std::string reply) {
        if (!reply.empty()) c->send(reply);
        schedule(c);
      });
    }
    schedule(c);
  });
}

void onMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
  auto* raw = static_cast<Connection*>(data);
  auto it = server()->connections.find(raw);
  if (it == server()->connections.end()) return;
  std::shared_ptr<Connection> c = it->second;
  gsize size;
  const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
  // libsoup reads on while an earlier request waits (a dialog, a progress
  // window) and cannot be told to stop: past twice the message limit of
  // requests waiting their turn the page is sending faster than it is
  // served, and is let go instead of held in memory without bound.
  if (c->backlogBytes + size > 2 * server()->limits.maxMessage) {
    GlobalLog().ErrorFmt("Tulka 桥接关闭了一个连接：等待处理的请求超过 %d 字节", int(2 * server()->limits.maxMessage));
    c->backlog.clear();
    c->backlogBytes = 0;
    soup_websocket_connection_close(c->ws, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too many requests waiting");
    return;
  }
  c->backlog.emplace_back(text, size);
  c->backlogBytes += queuedSize(c->backlog.back());
  schedule(c);
}

void onClosed(SoupWebsocketConnection*, gpointer data) {
  auto* raw = static_cast<Connection*>(data);
  auto it = server()->connections.find(raw);
  if (it == server()->connections.end()) return;
  std::shared_ptr<Connection> c = it->second;
  server()->connections.erase(it);
  c->backlog.clear();  // nobody is left to answer
  c->backlogBytes = 0;
  c->bridge->disconnect();
  g_signal_handlers_disconnect_by_data(c->ws, raw);
  // Dropped from the main loop, not inside libsoup's signal; the objects go
  // with the bridge once no member of theirs runs.
  postWork([c] {});
}

void websocketHandler(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws, gpointer) {
  auto c = std::make_shared<Connection>();
  c->ws = static_cast<SoupWebsocketConnection*>(g_object_ref(ws));
  // Beyond twice the message limit libsoup closes the connection (1009);
  // below it a long message gets an error and the connection stays.
  soup_websocket_connection_set_max_incoming_payload_size(ws, 2 * server()->limits.maxMessage);
  std::weak_ptr<Connection> weak = c;
  c->bridge = std::make_shared<Bridge>(
      [weak](std::string m) {
        if (auto k = weak.lock()) k->send(m);
      },
      server()->limits);
  server()->connections[c.get()] = c;
  g_signal_connect(ws, "message", G_CALLBACK(onMessage), c.get());
  g_signal_connect(ws, "closed", G_CALLBACK(onClosed), c.get());
}

// libsoup's own listening sockets keep GLib's backlog of 10: a page's burst
// of connections (the module client, the legacy script, reloads) would cost
// some of them a SYN retry, a second each.
constexpr int kListenBacklog = 128;

bool listen(const char* address, int port, GError** error) {
  GSocketAddress* where = g_inet_socket_address_new_from_string(address, port);
  GSocket* socket = g_socket_new(g_socket_address_get_family(where), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  bool ok = socket != nullptr;
  if (ok) {
    g_socket_set_listen_backlog(socket, kListenBacklog);
    ok = g_socket_bind(socket, where, TRUE, error) && g_socket_listen(socket, error) &&
         soup_server_listen_socket(server()->soup, socket, SoupServerListenOptions(0), error);
    g_object_unref(socket);
  }
  g_object_unref(where);
  return ok;
}

gboolean quit(gpointer loop) {
  // Calls waiting for a page's answer end now, not at their time-out: the
  // loop cannot stop while one waits inside it.
  for (const auto& [raw, c] : server()->connections) c->bridge->disconnect();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Who holds a port this server cannot listen on: this user's own server
// answers /status to the user's token; another user's refuses it, saying it
// is tulka; anything else is another program.
enum class PortHolder { ThisUser, OtherUser, OtherProgram };
PortHolder holderOf(int port, const std::string& token) {
  // No proxy: the question is for loopback.
  SoupSession* session = soup_session_new_with_options("timeout", 2, "proxy-resolver", nullptr, nullptr);
  SoupMessage* msg = soup_message_new("GET", fmt::format("http://127.0.0.1:{}/status", port).c_str());
  soup_message_headers_append(soup_message_get_request_headers(msg), "Authorization", ("Bearer " + token).c_str());
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr);
  const char* header = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Server");
  PortHolder holder = !body || !header || std::string(header) != "tulka" ? PortHolder::OtherProgram
                      : soup_message_get_status(msg) == SOUP_STATUS_OK   ? PortHolder::ThisUser
                                                                         : PortHolder::OtherUser;
  if (body) g_bytes_unref(body);
  g_object_unref(msg);
  g_object_unref(session);
  return holder;
}

}  // namespace

int runServe(int argc, char** argv) {
  int port = int(setting("Port", kDefaultPort));
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end;
      long p = std::strtol(argv[++i], &end, 10);
      if (*end || p < 0 || p > 65535) {
        std::cerr << "tulka serve: --port takes a number from 0 to 65535\n";
        return 2;
      }
      port = int(p);
    } else if (a == "--demo") {
      demo = true;
    } else {
      std::cerr << "usage: tulka serve [--port N] [--demo]\n";
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  Server& s = *server();
  auto token = ensureToken();
  if (!token) {
    std::cerr << "tulka serve: no token for local programs: " << token.status().message() << "\n";
    return 1;
  }
  s.token = *token;
  // Without a display the headless desktop answers questions with their
  // default: unlisted origins are refused.
  s.gate = OriginGate(setting("AskAgainAfter", 600));
  s.maxConnections = setting("MaxConnections", 512);
  std::string exe = tulka::module::executableFile();
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  for (const char* script : {"tulka.js", "tulka.classic.js", "tulka-legacy.js"})
    s.files[std::string("/") + script] = folder + "js/" + script;
  if (demo) {
    s.files["/"] = s.files["/pos.html"] = folder + "demo/pos.html";
    s.files["/sales-report.json"] = folder + "demo/sales-report.json";
  }
  s.limits.callbackTimeoutMs = setting("CallbackTimeout", 60) * 1000;
  s.limits.maxObjects = setting("MaxObjects", 10000);
  s.sessionTimeoutUs = gint64(std::max<uint32_t>(setting("SessionTimeout", 15 * 60), 1)) * G_TIME_SPAN_SECOND;

  s.soup = soup_server_new("server-header", "tulka", nullptr);
  // Compression would let a small frame grow past the limits once inflated.
  soup_server_remove_websocket_extension(s.soup, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  // libsoup runs the early handler of the path that matches best: every path
  // served gets it.
  for (const char* path : {"/", "/status", "/rpc"})
    soup_server_add_early_handler(s.soup, path, earlyHandler, nullptr, nullptr);
  soup_server_add_handler(s.soup, "/status", statusHandler, nullptr, nullptr);
  soup_server_add_handler(s.soup, "/rpc", rpcHandler, nullptr, nullptr);
  soup_server_add_handler(s.soup, "/", fileHandler, nullptr, nullptr);
  soup_server_add_websocket_handler(s.soup, "/", nullptr, nullptr, websocketHandler, nullptr, nullptr);

  GError* error = nullptr;
  bool listening = listen("127.0.0.1", port, &error);
  if (!listening) {
    const bool inUse = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    const PortHolder holder = inUse ? holderOf(port, s.token) : PortHolder::OtherProgram;
    // A second start in the same session (the unit and the autostart entry, a
    // user's click) leaves the running server alone, quietly.
    if (holder == PortHolder::ThisUser) {
      g_error_free(error);
      return 0;
    }
    if (holder == PortHolder::OtherUser) {
      // Another user's session on this machine (fast user switching): this
      // session's pages reach that server, which refuses them. Restarting
      // changes nothing, hence an exit status the unit does not restart on.
      std::string text = fmt::format(
          "127.0.0.1:{} is held by the tulka serve of another user logged in on this machine; the "
          "pages of this session cannot be served until that user logs out (or the administrator gives the "
          "users ports of their own)",
          port);
      std::cerr << "tulka serve: " << text << "\n";
      GlobalLog().Error("tulka serve: " + text);
      // The user sees no log: the desktop shows it too, where it can. Without
      // a notification service there is nothing more to say it with.
      (void)tulka::ui::notify("tulka cannot serve this session's pages", text);
      g_error_free(error);
      return kExitPortOfAnotherUser;
    }
    std::cerr << "tulka serve: cannot listen on 127.0.0.1:" << port << ": " << error->message << "\n";
    g_error_free(error);
    return 1;
  }
  GSList* uris = soup_server_get_uris(s.soup);
  port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (!listen("::1", port, &error)) {
    std::cerr << "tulka serve: not on [::1]:" << port << ": " << error->message << "\n";
    g_clear_error(&error);
  }
  if (demo)
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) s.ownOrigins.insert(fmt::format("http://{}:{}", host, port));
  // Stopped as soon as it says it listens, it still stops cleanly.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  std::cout << "tulka serve: listening on ws://127.0.0.1:" << port << "/" << std::endl;
  std::cout << "tulka serve: desktop: " << tulka::ui::sessionSummary() << std::endl;
  if (demo) std::cout << "tulka serve: the demo page is http://127.0.0.1:" << port << "/" << std::endl;
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  for (const auto& [raw, c] : s.connections) c->bridge->disconnect();
  // Requests waiting for pages were failed by that: they end now.
  while (liveFibers() > 0) g_main_context_iteration(nullptr, TRUE);
  s.connections.clear();
  s.sessions.clear();
  g_object_unref(s.soup);
  return 0;
}

}  // namespace tulka::agent
