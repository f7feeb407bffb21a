// Errors as values inside the platform layer: a call that can fail returns a
// Status (or a Result<T>) instead of throwing, so error paths stay visible.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace tulka {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status error(std::string message, int code = 0) { return Status(std::move(message), code, true); }
  // The errno text of `err`, prefixed by `what` when given.
  static Status fromErrno(int err, const std::string& what = {});

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  // errno value (or another code the caller documents); 0 when there is none.
  int code() const { return code_; }

 private:
  Status(std::string m, int c, bool f) : message_(std::move(m)), code_(c), failed_(f) {}
  std::string message_;
  int code_ = 0;
  bool failed_ = false;
};

// Reading the value of a failed Result is a fault of the caller's: it raises,
// naming what failed, instead of reading a value that is not there.
[[noreturn]] void readOfFailedResult(const Status& status);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  T& value() {
    if (!value_) readOfFailedResult(status_);
    return *value_;
  }
  const T& value() const {
    if (!value_) readOfFailedResult(status_);
    return *value_;
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace tulka
