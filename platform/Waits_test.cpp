#include "platform/Waits.h"

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

using std::chrono::milliseconds;
using tulka::waits::scaled;

TEST(Waits, TheScaleShortensEveryBoundAndNothingLengthensOne) {
  struct Case {
    const char* scale;  // null: not set
    milliseconds bound, waited;
  } cases[] = {
      {nullptr, tulka::waits::kEngineConnect, milliseconds(30'000)},
      {"0.03", tulka::waits::kEngineConnect, milliseconds(900)},
      {"0.1", tulka::waits::kPrintQuery, milliseconds(500)},
      {"1", tulka::waits::kPrintJob, milliseconds(60'000)},
      {"0.000001", tulka::waits::kIniTurn, milliseconds(1)},  // never no wait at all
      // Unreadable, out of range or lengthening: the product's bound.
      {"", tulka::waits::kRegistryLock, milliseconds(10'000)},
      {"fast", tulka::waits::kRegistryLock, milliseconds(10'000)},
      {"0.5s", tulka::waits::kRegistryLock, milliseconds(10'000)},
      {"0", tulka::waits::kRegistryLock, milliseconds(10'000)},
      {"-0.5", tulka::waits::kRegistryLock, milliseconds(10'000)},
      {"3", tulka::waits::kRegistryLock, milliseconds(10'000)},
  };
  for (const Case& c : cases) {
    tulka::test::ScopedEnv scale("TULKA_WAIT_SCALE", c.scale);
    EXPECT_EQ(scaled(c.bound), c.waited) << (c.scale ? c.scale : "(not set)");
  }
}

TEST(Waits, MessagesGiveSecondsWithoutNeedlessDecimals) {
  EXPECT_EQ(tulka::waits::secondsText(milliseconds(10'000)), "10");
  EXPECT_EQ(tulka::waits::secondsText(milliseconds(500)), "0.5");
  EXPECT_EQ(tulka::waits::secondsText(milliseconds(250)), "0.25");
}
