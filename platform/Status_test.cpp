#include "platform/Status.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tulka::Result;
using tulka::Status;

namespace {
enum class Own { First = 1, Second = 2 };
}

TEST(Status, EveryCodeSaysWhatKindOfNumberItIs) {
  struct Case {
    Status status;
    Status::Domain domain;
    int code;
    const char* message;
  } cases[] = {
      {Status::error("plain"), Status::Domain::None, 0, "plain"},
      {Status::error("busy", tulka::Errno{EBUSY}), Status::Domain::Errno, EBUSY, "busy"},
      {Status::fromErrno(ENOENT, "x"), Status::Domain::Errno, ENOENT, "x: No such file or directory"},
      {Status::error("gone", tulka::WinError{1801}), Status::Domain::Windows, 1801, "gone"},
      {Status::error("class", tulka::HResultCode{int32_t(0x80040154)}), Status::Domain::HResult,
       int32_t(0x80040154), "class"},
      {Status::error("own", Own::Second), Status::Domain::Unit, 2, "own"},
      // A new message keeps the failure's kind and number.
      {Status::error("own", Own::Second).withMessage("file: own"), Status::Domain::Unit, 2, "file: own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.domain(), c.domain);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.message(), c.message);
  }
  EXPECT_TRUE(Status().withMessage("nothing failed").ok());
}

TEST(Status, AResultIsAValueOrAFailureNeverNeither) {
  EXPECT_THROW((void)Result<int>{Status()}, std::logic_error);
  Result<int> failed = Status::error("no number");
  EXPECT_THROW((void)failed.value(), std::logic_error);
  EXPECT_EQ(failed.status().message(), "no number");
  EXPECT_EQ(*Result<int>(7), 7);
}
