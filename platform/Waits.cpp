#include "platform/Waits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tulka::waits {

namespace {

// The factor of TULKA_WAIT_SCALE; 1 when it is missing, unreadable or would
// lengthen the waits.
double scale() {
  const char* text = std::getenv("TULKA_WAIT_SCALE");
  if (!text || !*text) return 1;
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  return *end == '\0' && factor > 0 && factor <= 1 ? factor : 1;
}

}  // namespace

milliseconds scaled(milliseconds bound) {
  const double factor = scale();
  if (factor == 1) return bound;
  return std::max(milliseconds(1), milliseconds(std::llround(double(bound.count()) * factor)));
}

std::string secondsText(milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(wait.count()) / 1000);
  return text;
}

}  // namespace tulka::waits
