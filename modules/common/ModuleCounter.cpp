// Each module counts its own live objects (pulled in only where nothing else
// of the program defines the count).
#include <atomic>

#include "platform/com/Dispatch.h"

std::atomic<long>& tulka::com::moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}
