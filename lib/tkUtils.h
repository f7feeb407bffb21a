// Small operations every part of both libraries uses: where the library and
// its host program live, folders, message boxes, the error handler hook, the
// busy cursor, class tests by name, text helpers and numeric helpers.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "lib/tkClasses.h"
#include "platform/com/Variant.h"
#include "platform/module/DataFolder.h"

// Paths. Every folder name ends with "/". Names given by callers may use "\".
std::string ModuleFileName();  // this library's own file
std::string ModulePath();
// ModulePath when this user may write there, else the user's own folder for
// tulka: an installed copy's folder belongs to the system.
std::string WritableModulePath();
std::string DataPath();  // WritableModulePath + "Data/", created (one level) when missing
std::string HostProgramPath();
// `name` inside `parent` (ending in "/"), "data" and "Data" one folder
// (tulka::module::folderEntry).
inline std::string FolderEntry(const std::string& parent, const std::string& name) {
  return tulka::module::folderEntry(parent, name);
}
// "\" separators as "/".
std::string NativePath(std::string_view name);
bool ForceFolder(const std::string& path);
int64_t FileSizeOf(const std::string& path);
std::string IncludeTrailingSeparator(std::string_view text);
std::string LastErrorText();  // the errno text of the calling thread

// Message boxes, owned by the foreground window (or none and system-modal when
// the library file is an ".ocx", compared in lower case).
int ShowMessageBox(const std::string& caption, const std::string& text, unsigned flags);
int ShowMessageBoxFrom(const std::string& libraryFile, const std::string& caption, const std::string& text,
                       unsigned flags);
// The platform's simple box: the text alone, an OK button, the program's name
// as its caption.
void ShowMessage(const std::string& text);
void ShowInfo(const std::string& text);
void ShowError(const std::string& text);

// The hook through which low-level code reports errors without depending on the log.
using TErrorHandler = std::function<void(const std::string&)>;
void SetErrorHandler(TErrorHandler handler);
void ReportError(const std::string& text);
// For a handler that goes on without the exception it caught: a warning
// "WHERE: MESSAGE" of the exception being handled, through the hook the log
// sets when it starts (lib/tkLog.cpp); without one, on standard error. Call it
// only inside a handler; never raises.
using TSwallowedHandler = void (*)(const std::string& where) noexcept;
void SetSwallowedHandler(TSwallowedHandler handler);
void LogSwallowed(const std::string& where) noexcept;
template <class... Args>
void ReportErrorFmt(const char* format, const Args&... args) {
  ReportError(fmt::sprintf(format, args...));
}

// The nested busy cursor.
void BeginBusy();
void EndBusy();
int BusyCount();

// Whether the exception's class or an ancestor is named `className` (letter
// case ignored). Exceptions from outside the system count as "Exception".
bool InheritsFromName(const std::exception* object, std::string_view className);
// The class name of an exception: the system's own name, or for a C++
// exception from elsewhere its type's name without namespaces.
std::string ExceptionClassName(const std::exception& object);

bool StartsText(std::string_view text, std::string_view prefix);  // letter case ignored
// The items of a list text: ";" between them, an item in quotes where it
// holds one, with its quotes doubled ("a;\"b;c\";\"\"" is a, b;c and "").
std::vector<std::string> ListTextItems(std::string_view text);
int CharPos(char ch, std::string_view text);                      // 1-based, 0 when absent

// The process-wide date and time formats: "yyyy-mm-dd" and "hh:nn:ss".
extern const char* const ShortDateFormat;
extern const char* const LongTimeFormat;
std::string DateTimeText(std::time_t when);  // "yyyy-mm-dd hh:nn:ss", local time
std::string NowText();

// Numeric helpers.
bool IsZero(double x);
int64_t RoundHalfAway(double x);
double RoundToDigit(int digit, double x);
double PowerOfTen(int n);  // 10^n; exact (and without pow) for 0 to 22
double VarToFloatDef(const tulka::com::Variant& value, double defaultValue);
