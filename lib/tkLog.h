// The log and the error reports of the library.
//
// Each library appends its errors and unhandled exceptions to "tulka.elf", an
// XML-like text file in the ANSI code page: one "Log" element per entry, the
// root element never closed. GlobalLog() is the process-wide log object of
// this library (its own object, lock and folder); ShowException and
// DescribeException decide what a user sees of an exception.
//
// Writing never raises: a failure ends on the debug channel and the caller goes
// on. Entries are whole even when several libraries or processes append to one
// file: each entry is written under the log object's lock and an advisory lock
// (flock) on the file.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "lib/tkXMLObject.h"

enum TtkLogType : uint8_t {
  ltDebug,
  ltInfo,
  ltWarning,
  ltError,
  ltException,
  ltSystem,
  ltDesign,
  ltOperation,
  ltIntrusion,
  ltDelete,
};
// The text written in the LogType attribute ("错误", "异常", ...).
const char* LogTypeText(TtkLogType type);

// One entry: element "Log" with the attributes Time, ClientVersion, Host,
// IPAddress, Log and LogType.
class TtkCustomLogItem : public TtkXMLElementObject {
 public:
  TtkCustomLogItem(std::string log, TtkLogType logType);

  std::string ClassName() const override { return "TtkCustomLogItem"; }
  std::vector<TtkXMLProperty> Properties() const override;

  std::string Time() const;  // now, "yyyy-mm-dd hh:nn:ss"
  std::string ClientVersion() const;
  // The computer name in upper case, looked up per entry unless assigned.
  std::string Host() const;
  void SetHost(std::string host) { host_ = std::move(host); hostAssigned_ = true; }
  // The first local address ("127.0.0.1" when the lookup fails) unless assigned.
  std::string IPAddress() const;
  void SetIPAddress(std::string address) { ip_ = std::move(address); ipAssigned_ = true; }
  const std::string& Log() const { return log_; }
  TtkLogType LogType() const { return type_; }

 private:
  std::string log_;
  TtkLogType type_;
  std::string host_, ip_;
  bool hostAssigned_ = false, ipAssigned_ = false;
};

// "TulkaBase.so 1.0.0.1": the library file's name, a blank and its FileVersion;
// the name and a blank when the file has no version block; the name alone when
// the version is not four parts. ClientVersion() is this library's, computed once.
std::string ClientVersionOf(const std::string& libraryFile);
std::string ClientVersion();

class TtkCustomLog : public TObject {
 public:
  TtkCustomLog() = default;
  TtkCustomLog(const TtkCustomLog&) = delete;
  TtkCustomLog& operator=(const TtkCustomLog&) = delete;

  // Whether the crash reporter may show its own dialog: while a development
  // environment (a top-level window of class "TAppBuilder") is running.
  virtual bool AllowReporterDialog();
  // The folder of the log file, ending with a separator.
  virtual std::string GetFolder();
  // Appends one serialised entry (code-page bytes) to the log. Never raises.
  virtual void DoClientLog(const std::string& entry) = 0;
  virtual std::string GetLogFileName() { return "tulka.elf"; }

  // GetFolder, created with its missing parents; raises when that fails.
  std::string GetLogFolder();
  std::string GetLogFileFullName();

  void Error(const std::string& text);
  template <class... Args>
  void ErrorFmt(const char* format, const Args&... args) {
    std::string text;
    try {
      text = fmt::sprintf(format, args...);
    } catch (const std::exception& e) {
      text = std::string(format) + " (" + e.what() + ")";
    }
    Error(text);
  }
  // An exception entry: Prefix followed by DescribeException(E).
  void LogException(const std::string& prefix, const std::exception& e);
  // For callers that catch an exception themselves: the friendly message in an
  // error box, after Prefix and CR when Prefix is not empty. Writes no entry.
  void ShowException(std::exception& e, const std::string& prefix = {});

  // Serialises an entry of that type and hands it to DoClientLog.
  void Append(TtkLogType type, const std::string& text);

  // The message of the last exception the crash hook logged.
  std::string LastExceptionMessage;
};

// Writes entries to GetLogFileFullName(), opening and closing the file for each.
class TtkLog : public TtkCustomLog {
 public:
  void DoClientLog(const std::string& entry) override;

 private:
  std::mutex lock_;  // held from the path to the file's close: threads append whole entries
};

// A log class: what GlobalLog creates its object from.
using TtkLogClass = TtkCustomLog* (*)();
template <class T>
TtkCustomLog* NewLogObject() {
  return new T;
}
template <class T>
TtkLogClass LogClassOf() {
  return &NewLogObject<T>;
}

// The process-wide log object of this library, created on first use from the
// registered class (TtkLog until one is registered).
TtkCustomLog& GlobalLog();
// Frees the current log object, records the class and installs the crash hook
// and the error handler (ReportError texts become Error entries). Registering
// the class in use does nothing.
void RegisterLogClass(TtkLogClass logClass);
// Removes the hooks RegisterLogClass installed and frees the log object; for
// the library's unload.
void UnregisterLogHooks();

// "光标在表单“caption”(name:class) 中控件“text”(name:class) 时, 发生 EClass 异常：message",
// from the active window and the focused control at the time of the call.
std::string DescribeException(const std::exception& e);
// Rewrites the message of an exception of the system's own classes (and returns
// it): file-creation failures become the advice about the browser's protected
// mode, access violations "操作失败！".
std::string ToFriendlyMessage(std::exception& e);

// The message of any exception (what() for others).
std::string ExceptionMessage(const std::exception& e);

