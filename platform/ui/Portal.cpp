#include "Portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ScreenGrab.h"

namespace tulka::ui::portal {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
// A portal the bus has to start first may take a while to answer a call.
constexpr int kCallMilliseconds = 10000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

const std::string kNoPortal = "需要桌面门户服务（xdg-desktop-portal）";

Result<GDBusConnection*> sessionBus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!bus) return Status::error(kNoPortal + "，但没有会话总线（" + error->message + "）");
  return bus;  // the process's shared connection: g_bus_get_sync keeps it alive
}

// What a failed call to the portal says, in the user's words.
std::string portalFailure(const GError* error, const char* interface) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
    return kNoPortal + "，但它没有运行（" + error->message + "）";
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return "桌面门户服务（xdg-desktop-portal）" + std::to_string(kCallMilliseconds / 1000) + "秒内没有回答";
  return std::string("桌面门户服务（xdg-desktop-portal）不提供") + interface + "（" + error->message + "）";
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
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(bound.count()),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late);
    while (!answered_ && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    return answered_;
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
                                               G_DBUS_CALL_FLAGS_NONE, kCallMilliseconds, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return Status::error(portalFailure(error.get(), interface));
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  VariantPtr value(inner);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
    return Status::error(std::string("桌面门户服务的") + interface + "版本不是数字");
  return static_cast<unsigned>(g_variant_get_uint32(value.get()));
}

Result<print::Picture> screenshot(std::chrono::milliseconds bound) {
  if (auto offered = interfaceVersion(kScreenshot); !offered) return Status::error("截屏" + offered.status().message());
  GDBusConnection* bus = *sessionBus();
  Request request(bus);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.token().c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kService, kPath, kScreenshot, "Screenshot",
                                               g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, kCallMilliseconds, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return Status::error("截屏" + portalFailure(error.get(), kScreenshot));
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  request.calledAt(handle);
  if (!request.wait(bound))
    return Status::error("桌面门户服务" + std::to_string(bound.count() / 1000) + "秒内没有给出截屏");
  if (request.response() == 1) return Status::error("截屏已取消", kGrabCancelled);
  if (request.response() != 0) return Status::error("桌面门户服务拒绝了截屏", kGrabRefused);
  const gchar* uri = nullptr;
  if (!request.results() || !g_variant_lookup(request.results(), "uri", "&s", &uri))
    return Status::error("桌面门户服务的截屏回答里没有文件地址");
  auto bytes = readAndRemove(uri);
  if (!bytes) return bytes.status();
  auto picture = print::decodePicture(*bytes);
  if (!picture) return Status::error("桌面门户服务给出的截屏无法读取：" + picture.status().message());
  return picture;
}

}  // namespace tulka::ui::portal
