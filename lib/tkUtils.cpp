#include "tkUtils.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "platform/com/Exception.h"
#include "platform/module/DataFolder.h"
#include "platform/module/Module.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"
#include "platform/ui/Desktop.h"

namespace {

TErrorHandler& errorHandler() {
  static TErrorHandler handler;
  return handler;
}
TSwallowedHandler swallowedHandler = nullptr;
int busyCount = 0;

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

}  // namespace

std::string ModuleFileName() {
  // The address of a function of this library resolves to the file that holds
  // it: the deliverable this copy of the foundation is compiled into.
  return tulka::module::fileOfAddress(reinterpret_cast<const void*>(&ModuleFileName));
}

std::string ModulePath() { return folderOf(ModuleFileName()); }

std::string WritableModulePath() { return tulka::module::writableFolderFor(ModulePath()); }

std::string DataPath() { return tulka::module::dataFolderFor(ModulePath()); }

std::string HostProgramPath() { return folderOf(tulka::module::executableFile()); }

std::string NativePath(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {

// Creates the folder and its missing parents; on failure errno tells why.
bool forceDirectories(const std::string& p) {
  if (p.empty() || isFolder(p)) return true;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0 && !forceDirectories(p.substr(0, slash))) return false;
  if (mkdir(p.c_str(), 0755) == 0 || isFolder(p)) return true;
  if (errno == EEXIST) errno = ENOTDIR;
  return false;
}

}  // namespace

bool ForceFolder(const std::string& path) {
  std::string p = NativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!forceDirectories(p)) RaiseFmt("自动创建“%s”目录失败：%s", path, LastErrorText());
  return true;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

std::string IncludeTrailingSeparator(std::string_view text) {
  std::string t(tulka::text::trim(text));
  if (t.empty() || (t.back() != '/' && t.back() != '\\')) t += '/';
  return t;
}

std::string LastErrorText() { return std::strerror(errno); }

int ShowMessageBoxFrom(const std::string& libraryFile, const std::string& caption, const std::string& text,
                       unsigned flags) {
  auto& d = tulka::ui::desktop();
  size_t dot = libraryFile.rfind('.');
  std::string ext = dot == std::string::npos ? "" : tulka::text::asciiLower(libraryFile.substr(dot));
  if (ext == ".ocx") return d.messageBox(0, caption, text, flags | tulka::ui::MB_SYSTEMMODAL);
  return d.messageBox(d.foregroundWindow(), caption, text, flags);
}

int ShowMessageBox(const std::string& caption, const std::string& text, unsigned flags) {
  return ShowMessageBoxFrom(ModuleFileName(), caption, text, flags);
}

void ShowMessage(const std::string& text) {
  std::string program = tulka::module::executableFile();
  program = program.substr(program.rfind('/') + 1);
  ShowMessageBox(program.substr(0, program.find('.')), text, tulka::ui::MB_OK);
}

void ShowInfo(const std::string& text) { ShowMessageBox("系统提示", text, tulka::ui::MB_ICONINFORMATION); }
void ShowError(const std::string& text) { ShowMessageBox("系统提示", text, tulka::ui::MB_ICONERROR); }

void SetErrorHandler(TErrorHandler handler) { errorHandler() = std::move(handler); }

void SetSwallowedHandler(TSwallowedHandler handler) { swallowedHandler = handler; }

void LogSwallowed(const std::string& where) noexcept {
  if (swallowedHandler)
    swallowedHandler(where);
  else
    tulka::com::reportSwallowed(where.c_str());
}

void ReportError(const std::string& text) {
  if (errorHandler()) errorHandler()(text);
}

void BeginBusy() {
  if (busyCount < 0) busyCount = 0;
  if (++busyCount != 1) return;
  auto& d = tulka::ui::desktop();
  try {
    if (!d.hasCustomCursor()) {
      std::string ani = HostProgramPath() + "tkBusy.ani";
      struct stat st;
      if (stat(ani.c_str(), &st) == 0) d.loadCustomCursor(ani);
    }
    d.setCursor(d.hasCustomCursor() ? tulka::ui::CursorShape::Custom : tulka::ui::CursorShape::Hourglass);
  } catch (...) {
    LogSwallowed("BeginBusy");
    d.setCursor(tulka::ui::CursorShape::Hourglass);
  }
}

void EndBusy() {
  if (--busyCount == 0) tulka::ui::desktop().setCursor(tulka::ui::CursorShape::Default);
}

int BusyCount() { return busyCount; }

bool InheritsFromName(const std::exception* object, std::string_view className) {
  if (!object) return false;
  if (const auto* e = dynamic_cast<const Exception*>(object)) {
    for (const std::string& n : e->classNames())
      if (tulka::text::equalsIgnoreCase(n, className)) return true;
    return false;
  }
  // A C++ exception from elsewhere: its own type's name, then the root.
  return tulka::text::equalsIgnoreCase(ExceptionClassName(*object), className) ||
         tulka::text::equalsIgnoreCase("Exception", className);
}

std::string ExceptionClassName(const std::exception& object) {
  if (const auto* e = dynamic_cast<const Exception*>(&object)) return e->className();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status),
                                              std::free);
  std::string own = status == 0 && name ? name.get() : typeid(object).name();
  size_t colon = own.rfind("::");
  if (colon != std::string::npos) own = own.substr(colon + 2);
  return own;
}

bool StartsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && tulka::text::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> ListTextItems(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::string item;
  bool quoted = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ';';
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      item += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

int CharPos(char ch, std::string_view text) {
  size_t p = text.find(ch);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

const char* const ShortDateFormat = "yyyy-mm-dd";
const char* const LongTimeFormat = "hh:nn:ss";

std::string DateTimeText(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string NowText() { return DateTimeText(std::time(nullptr)); }

bool IsZero(double x) { return std::fabs(x) < 1e-11; }

int64_t RoundHalfAway(double x) {
  // Beyond 2^63 no 64-bit integer is near: hold the result at the ends instead
  // of converting out of range (which gives garbage).
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  double a = std::fabs(x);
  double whole = std::floor(a);
  int64_t r = static_cast<int64_t>(whole) + (a - whole >= 0.5 ? 1 : 0);
  return x < 0 ? -r : r;
}

double PowerOfTen(int n) {
  static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return n >= 0 && n <= 22 ? exact[n] : std::pow(10.0, n);
}

double RoundToDigit(int digit, double x) {
  // Dividing by the power of ten for negative digits gives the nearest double
  // (0.3, not 0.30000000000000004).
  double r = static_cast<double>(RoundHalfAway(x * PowerOfTen(-digit)));
  return digit < 0 ? r / PowerOfTen(-digit) : r * PowerOfTen(digit);
}

double VarToFloatDef(const tulka::com::Variant& value, double defaultValue) {
  using tulka::com::VarType;
  switch (value.type()) {
    case VarType::Null: return defaultValue;
    case VarType::Bool:
    case VarType::Int:
    case VarType::Double: return value.toDouble();
    case VarType::Text: {
      auto d = tulka::text::parseFloat(*value.as<std::string>());
      return d ? *d : defaultValue;
    }
    default: {
      std::string shown;
      try {
        shown = value.toText();
      } catch (...) {
        LogSwallowed("VarToFloatDef");  // the value is named by its type instead
        shown = tulka::com::varTypeName(value.type());
      }
      RaiseFmt("值“%s”不能转为Float类型", shown);
    }
  }
}
