// The root of the system's exception classes. Each class knows its name and its
// ancestors' names, so that a class test by name works across libraries, where
// the same class exists once per library.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/com/HResult.h"

namespace tulka::com {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // Rewrites the message of a caught exception before it is shown or raised again.
  void setMessage(std::string message) { message_ = std::move(message); }

  virtual const char* className() const noexcept { return "Exception"; }
  // The class's name first, then each ancestor's, ending with "Exception".
  virtual void collectClassNames(std::vector<std::string>& names) const { names.push_back("Exception"); }
  std::vector<std::string> classNames() const {
    std::vector<std::string> names;
    collectClassNames(names);
    return names;
  }
  // The result code an automation call ends with when this escapes it: a system
  // error's own negative code, otherwise E_UNEXPECTED.
  virtual HRESULT resultCode() const noexcept { return E_UNEXPECTED; }

 private:
  std::string message_;
};

// Declares an exception class `Name` derived from `Base` with its class name.
#define TULKA_EXCEPTION_CLASS(Name, Base)                                    \
  class Name : public Base {                                                 \
   public:                                                                   \
    using Base::Base;                                                        \
    const char* className() const noexcept override { return #Name; }        \
    void collectClassNames(std::vector<std::string>& names) const override { \
      names.push_back(#Name);                                                \
      Base::collectClassNames(names);                                        \
    }                                                                        \
  }

// An error that carries a result code of the object model (a system error).
class EOleSysError : public Exception {
 public:
  EOleSysError(std::string message, HRESULT code) : Exception(std::move(message)), code_(code) {}
  const char* className() const noexcept override { return "EOleSysError"; }
  void collectClassNames(std::vector<std::string>& names) const override {
    names.push_back("EOleSysError");
    names.push_back("EOleError");
    Exception::collectClassNames(names);
  }
  HRESULT errorCode() const noexcept { return code_; }
  HRESULT resultCode() const noexcept override { return code_ < 0 ? code_ : E_UNEXPECTED; }

 private:
  HRESULT code_;
};

// An operating-system call that failed; carries errno.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int err) : Exception(std::move(message)), errno_(err) {}
  const char* className() const noexcept override { return "EOSError"; }
  void collectClassNames(std::vector<std::string>& names) const override {
    names.push_back("EOSError");
    Exception::collectClassNames(names);
  }
  int errorCode() const noexcept { return errno_; }

 private:
  int errno_;
};

// The result code and description an escaping exception becomes at an
// automation boundary.
struct ErrorInfo {
  HRESULT code = S_OK;
  std::string description;
};
ErrorInfo errorInfoOf(const std::exception_ptr& e);

// What an exception says: an Exception's whole message, a std::exception's
// what(), else "Unknown exception".
std::string exceptionText(const std::exception_ptr& e);
// For a handler that goes on without the exception it caught: "WHERE: TEXT"
// of the exception being handled, on standard error (the journal of the
// platform and of the plug-ins, which have no log of their own). Call it only
// inside a handler.
void reportSwallowed(const char* where) noexcept;

}  // namespace tulka::com
