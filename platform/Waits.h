// How long the platform and the libraries wait on other processes, servers
// and the desktop: every bound the code sets itself is named here (waits
// whose bound is a setting, as the HTTP client's, the bridge's callbacks' and
// the device ports', take it from there). The product waits as long as below;
// TULKA_WAIT_SCALE, a factor above 0 and at most 1, shortens every bound
// alike, so a test watches a wait run out in a fraction of the time.
#pragma once

#include <chrono>
#include <string>

namespace tulka::waits {

using std::chrono::milliseconds;

inline constexpr milliseconds kEngineConnect{30'000};  // a loaded report engine's Facade
inline constexpr milliseconds kPrintQuery{5'000};      // the print server's silence on a list or a question
inline constexpr milliseconds kPrintJob{60'000};       // the print server's silence while it takes a job
inline constexpr milliseconds kRegistryLock{10'000};   // another process holding a hive
inline constexpr milliseconds kIniTurn{10'000};        // other writers' turns on an ini file
inline constexpr milliseconds kLogLock{2'000};         // another writer of the log file
inline constexpr milliseconds kPortalCall{10'000};     // the desktop portal's reply to a call on the session bus
inline constexpr milliseconds kPortalAnswer{30'000};   // the desktop portal's answer to a request (a screenshot)
inline constexpr milliseconds kPortalBind{120'000};    // a person over the desktop's dialog that binds keys
inline constexpr milliseconds kNotification{2'000};    // the session bus and the notification service, together

// `bound` as this process waits it: times TULKA_WAIT_SCALE when that is set
// and in range (anything else leaves it whole), never below a millisecond.
milliseconds scaled(milliseconds bound);

// A wait in seconds as messages give it: "10", "0.25".
std::string secondsText(milliseconds wait);

}  // namespace tulka::waits
