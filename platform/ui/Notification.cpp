#include "Notification.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/ui/MainLoop.h"

namespace tulka::ui {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr unsigned char kCritical = 2;

// What the asynchronous steps leave for the waiting caller. Shared with the
// callbacks: one that comes after the wait gave up still has it to write to.
struct Outcome {
  bool done = false;
  std::string failure;
  std::string summary, body;
  int timeoutMs = 0;
};
using Shared = std::shared_ptr<Outcome>;

void finish(Shared* box, std::string failure) {
  (*box)->failure = std::move(failure);
  (*box)->done = true;
  delete box;
}

void onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* box = static_cast<Shared*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    finish(box, {});
    return;
  }
  std::string failure = std::string("桌面通知服务没有显示通知（") + error->message + "）";
  g_error_free(error);
  finish(box, failure);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* box = static_cast<Shared*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);  // the process's shared connection
  if (!bus) {
    std::string failure = std::string("没有会话总线，无法显示桌面通知（") + error->message + "）";
    g_error_free(error);
    finish(box, failure);
    return;
  }
  const Outcome& o = **box;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCritical));
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", "tulka", 0u, "", o.summary.c_str(), o.body.c_str(),
                                       nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, o.timeoutMs, nullptr, onNotified,
                         box);
  g_object_unref(bus);
}

}  // namespace

Status notify(const std::string& summary, const std::string& body, std::chrono::milliseconds bound) {
  auto outcome = std::make_shared<Outcome>();
  outcome->summary = summary;
  outcome->body = body;
  outcome->timeoutMs = static_cast<int>(bound.count());
  // Connecting may hang on a stuck bus, and the bus may have to start the
  // service first: both happen within the bound.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, new Shared(outcome));
  if (!runUntil([&] { return outcome->done; }, bound))
    return Status::error("桌面通知服务" + std::to_string(bound.count() / 1000) + "秒内没有回答");
  if (!outcome->failure.empty()) return Status::error(outcome->failure);
  return {};
}

}  // namespace tulka::ui
