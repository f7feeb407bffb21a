// Errors as values inside the platform layer: a call that can fail returns a
// Status (or a Result<T>) instead of throwing, so error paths stay visible.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tulka {

// The kinds of number a Status's code() can be, each given its own type at
// the call that makes the Status, so a code never travels without its kind.
struct Errno {
  int value;  // <cerrno>
};
struct WinError {
  int value;  // a Windows error number (ERROR_*), as the spooler's callers know them
};
struct HResultCode {
  int32_t value;  // a result code of the object model (platform/com/HResult.h)
};

class [[nodiscard]] Status {
 public:
  enum class Domain {
    None,     // no code: the message says it all
    Errno,    // errno
    Windows,  // a Windows error number
    HResult,  // an HRESULT
    Unit,     // a value of an enum the unit that returns it declares in its header
  };

  Status() = default;
  static Status error(std::string message) { return Status(std::move(message), Domain::None, 0); }
  static Status error(std::string message, Errno code) { return Status(std::move(message), Domain::Errno, code.value); }
  static Status error(std::string message, WinError code) {
    return Status(std::move(message), Domain::Windows, code.value);
  }
  static Status error(std::string message, HResultCode code) {
    return Status(std::move(message), Domain::HResult, code.value);
  }
  template <class E>
    requires std::is_enum_v<E>
  static Status error(std::string message, E code) {
    return Status(std::move(message), Domain::Unit, static_cast<int>(code));
  }
  // The errno text of `err`, prefixed by `what` when given.
  static Status fromErrno(int err, const std::string& what = {});

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  // The number of the failure in domain(); 0 when there is none.
  int code() const { return code_; }
  Domain domain() const { return domain_; }
  // The same failure (code and domain) told by `message`; an ok Status stays ok.
  Status withMessage(std::string message) const {
    return failed_ ? Status(std::move(message), domain_, code_) : Status();
  }

 private:
  Status(std::string m, Domain d, int c) : message_(std::move(m)), domain_(d), code_(c), failed_(true) {}
  std::string message_;
  Domain domain_ = Domain::None;
  int code_ = 0;
  bool failed_ = false;
};

// Reading the value of a failed Result, or making a Result of a Status that
// did not fail, is a fault of the caller's: it raises, naming what it was,
// instead of reading a value that is not there.
[[noreturn]] void readOfFailedResult(const Status& status);
[[noreturn]] void resultOfOkStatus();

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {
    if (status_.ok()) resultOfOkStatus();
  }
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
