// A desktop notification (the "tray" message) through the notification
// service on the session bus, org.freedesktop.Notifications.
#pragma once

#include <chrono>
#include <string>

#include "platform/Status.h"
#include "platform/Waits.h"

namespace tulka::ui {

// Shows `summary` and `body` as a notification of "tulka" that stays until
// the user closes it. Fails, saying why, without a session bus, without a
// notification service, or when no answer comes within `bound`; the main
// loop runs meanwhile.
Status notify(const std::string& summary, const std::string& body,
              std::chrono::milliseconds bound = waits::scaled(waits::kNotification));

}  // namespace tulka::ui
