#include "Portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/ui/MainLoop.h"
#include "platform/ui/ScreenGrab.h"

namespace tulka::ui::portal {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
// A portal the bus has to start first may take a while to answer a call:
// the call's bound, in the milliseconds GDBus takes.
int callMilliseconds() { return int(waits::scaled(waits::kPortalCall).count()); }

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

const std::string kNoPortal = "需要桌面门户服务（xdg-desktop-portal）";

// The process's shared connection, taken once: each g_bus_get_sync adds a
// reference of its own. A bus that is not there is asked for again next time.
Result<GDBusConnection*> sessionBus() {
  static GDBusConnection* bus = nullptr;
  if (bus) return bus;
  GError* raw = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!bus) return Status::error(kNoPortal + "，但没有会话总线（" + error->message + "）");
  return bus;
}

// What a failed call to the portal says, in the user's words, after what
// needed it ("截屏", "热键").
std::string portalFailure(const GError* error, const char* interface) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
    return kNoPortal + "，但它没有运行（" + error->message + "）";
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return kNoPortal + "，但它" + waits::secondsText(waits::scaled(waits::kPortalCall)) + "秒内没有回答";
  return kNoPortal + "提供" + interface + "，但它没有（" + error->message + "）";
}

// One portal request: its Response signal, subscribed before the call so
// that a quick answer is not missed.
class Request {
 public:
  explicit Request(GDBusConnection* bus) : bus_(bus) {
    static std::atomic<unsigned> counter{0};
    token_ = "tulka" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    listen(std::string(kPath) + "/request/" + sender + "/" + token_);
  }
  ~Request() { stop(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& token() const { return token_; }
  // Older portals choose the request's path themselves: it comes back from the call.
  void calledAt(const std::string& path) {
    if (path != path_) listen(path);
  }
  // Runs the main loop until the answer comes, at most `bound`.
  bool wait(std::chrono::milliseconds bound) {
    return runUntil([this] { return answered_; }, bound);
  }
  unsigned response() const { return response_; }
  GVariant* results() const { return results_.get(); }

 private:
  void listen(const std::string& path) {
    stop();
    path_ = path;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kService, "org.freedesktop.portal.Request", "Response", path_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse,
        this, nullptr);
  }
  void stop() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
  }
  static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
    auto* r = static_cast<Request*>(self);
    if (r->answered_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    r->response_ = response;
    r->results_.reset(results);
    r->answered_ = true;
  }

  GDBusConnection* bus_;
  std::string token_, path_;
  guint subscription_ = 0;
  bool answered_ = false;
  unsigned response_ = 2;
  VariantPtr results_;
};

struct Answer {
  unsigned response = 2;
  VariantPtr results;
};

// Calls a portal method whose last argument is its options: `arguments`
// builds the call's arguments around the options given (the request's
// handle_token added), and the Response is waited for at most `bound`.
Result<Answer> ask(GDBusConnection* bus, const char* interface, const char* method,
                   const std::vector<std::pair<const char*, GVariant*>>& options,
                   const std::function<GVariant*(GVariant* options)>& arguments, std::chrono::milliseconds bound,
                   const std::string& what) {
  Request request(bus);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(request.token().c_str()));
  for (const auto& [key, value] : options) g_variant_builder_add(&builder, "{sv}", key, value);
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kService, kPath, interface, method,
                                               arguments(g_variant_builder_end(&builder)), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, callMilliseconds(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return Status::error(what + portalFailure(error.get(), interface));
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  request.calledAt(handle);
  if (!request.wait(bound))
    return Status::error(what + "时桌面门户服务" + waits::secondsText(bound) + "秒内没有回答");
  Answer answer;
  answer.response = request.response();
  if (request.results()) answer.results.reset(g_variant_ref(request.results()));
  return answer;
}

Result<std::vector<uint8_t>> readAndRemove(const std::string& uri) {
  GError* raw = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!path) return Status::error("桌面门户服务给出的截屏地址不是文件：" + uri);
  std::unique_ptr<gchar, decltype(&g_free)> owned(path, g_free);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &data, &size, &raw)) {
    error.reset(raw);
    return Status::error(std::string("无法读取截屏文件“") + path + "”：" + error->message);
  }
  std::vector<uint8_t> bytes(data, data + size);
  g_free(data);
  // The file was made for this request alone: the capture is what the caller keeps.
  unlink(path);
  return bytes;
}

}  // namespace

Result<unsigned> interfaceVersion(const char* interface) {
  auto bus = sessionBus();
  if (!bus) return bus.status();
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(*bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                                               g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                               G_DBUS_CALL_FLAGS_NONE, callMilliseconds(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return Status::error(portalFailure(error.get(), interface));
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  VariantPtr value(inner);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
    return Status::error(std::string("桌面门户服务的") + interface + "版本不是数字");
  return static_cast<unsigned>(g_variant_get_uint32(value.get()));
}

Result<picture::Picture> screenshot(std::chrono::milliseconds bound) {
  if (auto offered = interfaceVersion(kScreenshot); !offered) return Status::error("截屏" + offered.status().message());
  auto answer = ask(
      *sessionBus(), kScreenshot, "Screenshot",
      {{"modal", g_variant_new_boolean(TRUE)}, {"interactive", g_variant_new_boolean(FALSE)}},
      [](GVariant* options) { return g_variant_new("(s@a{sv})", "", options); }, bound, "截屏");
  if (!answer) return answer.status();
  if (answer->response == 1) return Status::error("截屏已取消", kGrabCancelled);
  if (answer->response != 0) return Status::error("桌面门户服务拒绝了截屏", kGrabRefused);
  const gchar* uri = nullptr;
  if (!answer->results || !g_variant_lookup(answer->results.get(), "uri", "&s", &uri))
    return Status::error("桌面门户服务的截屏回答里没有文件地址");
  auto bytes = readAndRemove(uri);
  if (!bytes) return bytes.status();
  auto picture = picture::decodePicture(*bytes);
  if (!picture) return Status::error("桌面门户服务给出的截屏无法读取：" + picture.status().message());
  return picture;
}

namespace {

// The process's one shortcuts session: its object path, and who hears its keys.
struct ShortcutSession {
  std::string handle;
  guint subscription = 0;
  std::function<void(const std::string&)> activated;
};
ShortcutSession& shortcutSession() {
  static ShortcutSession s;
  return s;
}

void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar *session = nullptr, *id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  ShortcutSession& s = shortcutSession();
  if (s.handle != session || !s.activated) return;
  auto activated = s.activated;  // the call may bind a new set
  runGuarded([&] { activated(id); });
}

void endShortcutSession(GDBusConnection* bus) {
  ShortcutSession& s = shortcutSession();
  if (s.subscription) g_dbus_connection_signal_unsubscribe(bus, s.subscription);
  s.subscription = 0;
  if (!s.handle.empty()) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kService, s.handle.c_str(), "org.freedesktop.portal.Session",
                                                 "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 callMilliseconds(), nullptr, &raw));
    g_clear_error(&raw);  // a session the portal already ended is ended
  }
  s.handle.clear();
  s.activated = nullptr;
}

std::string sessionHandleOf(GVariant* results) {
  if (!results) return {};
  VariantPtr value(g_variant_lookup_value(results, "session_handle", nullptr));
  if (value && (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return g_variant_get_string(value.get(), nullptr);
  return {};
}

}  // namespace

Status bindShortcuts(const std::vector<Shortcut>& shortcuts, std::function<void(const std::string& id)> activated,
                     std::chrono::milliseconds bound) {
  const std::string what = "此桌面不提供全局热键：";
  if (auto offered = interfaceVersion(kGlobalShortcuts); !offered)
    return Status::error(what + "热键" + offered.status().message());
  GDBusConnection* bus = *sessionBus();
  endShortcutSession(bus);
  if (shortcuts.empty()) return {};
  static unsigned sessions = 0;
  const std::string token = "tulka" + std::to_string(getpid()) + "_" + std::to_string(++sessions);
  auto created = ask(
      bus, kGlobalShortcuts, "CreateSession", {{"session_handle_token", g_variant_new_string(token.c_str())}},
      [](GVariant* options) { return g_variant_new("(@a{sv})", options); }, waits::scaled(waits::kPortalAnswer), "绑定热键");
  if (!created) return Status::error(what + created.status().message());
  const std::string handle = sessionHandleOf(created->results.get());
  if (created->response != 0 || handle.empty()) return Status::error(what + "桌面门户服务没有建立热键会话");
  ShortcutSession& s = shortcutSession();
  s.handle = handle;
  s.activated = std::move(activated);
  s.subscription = g_dbus_connection_signal_subscribe(bus, kService, kGlobalShortcuts, "Activated", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, onActivated, nullptr, nullptr);

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& k : shortcuts) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(k.description.c_str()));
    g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(k.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", k.id.c_str(), &info);
  }
  GVariant* keys = g_variant_builder_end(&list);
  auto bound_ = ask(
      bus, kGlobalShortcuts, "BindShortcuts", {},
      [&](GVariant* options) { return g_variant_new("(o@a(sa{sv})s@a{sv})", handle.c_str(), keys, "", options); },
      bound, "绑定热键");
  Status failure;
  if (!bound_) {
    failure = Status::error(what + bound_.status().message());
  } else if (bound_->response == 1) {
    failure = Status::error(what + "用户没有同意这些热键");
  } else if (bound_->response != 0) {
    failure = Status::error(what + "桌面门户服务拒绝了这些热键");
  } else {
    // A key the desktop left out is not bound, whatever else was.
    std::vector<std::string> missing;
    VariantPtr given(bound_->results ? g_variant_lookup_value(bound_->results.get(), "shortcuts",
                                                              G_VARIANT_TYPE("a(sa{sv})"))
                                     : nullptr);
    for (const Shortcut& k : shortcuts) {
      bool found = false;
      for (gsize i = 0; given && !found && i < g_variant_n_children(given.get()); ++i) {
        const gchar* id = nullptr;
        g_variant_get_child(given.get(), i, "(&s@a{sv})", &id, nullptr);
        found = k.id == id;
      }
      if (!found) missing.push_back(k.trigger);
    }
    if (missing.empty()) return {};
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : "、") + m;
    failure = Status::error(what + "桌面没有绑定热键" + names);
  }
  endShortcutSession(bus);
  return failure;
}

}  // namespace tulka::ui::portal
