#include "tkLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "lib/tkNetUtils.h"
#include "lib/tkUtils.h"
#include "lib/tkVersionInfo.h"
#include "lib/tkWinUtils.h"
#include "platform/Waits.h"
#include "platform/text/CodePage.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/MainLoop.h"

namespace {

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Logs>\r\n";

// The deliverable's one log, reached from every thread that logs.
struct LogState {
  std::mutex mutex;
  TtkLogClass logClass = LogClassOf<TtkLog>();
  std::unique_ptr<TtkCustomLog> log;
  int crashHook = 0;
};
LogState& state() {
  static LogState s;
  return s;
}

// Waits for the file's advisory lock without hanging the user interface on a
// writer that never lets go: an entry that waited tulka::waits::kLogLock is
// given up.
bool lockFile(int fd) {
  auto deadline = std::chrono::steady_clock::now() + tulka::waits::scaled(tulka::waits::kLogLock);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

void crashReporterHook(const tulka::ui::CrashRecord& record, tulka::ui::CrashAction action, bool& execute) {
  if (action != tulka::ui::CrashAction::BeforeShowing) return;
  TtkCustomLog& log = GlobalLog();
  std::string m;
  bool logIt = true;
  if (InheritsFromName(record.object, "Exception")) {
    std::string em = ExceptionMessage(*record.object);
    m = em;
    logIt = em != log.LastExceptionMessage;
    log.LastExceptionMessage = em;
    execute = log.AllowReporterDialog();
    if (logIt) m = DescribeException(*record.object) + "\r\n\r\n";
    if (!execute) ShowError(em);
  }
  if (logIt) log.Append(ltException, m + record.report);
}

}  // namespace

const char* LogTypeText(TtkLogType type) {
  static const char* const texts[] = {"调试", "信息", "警告", "错误", "异常", "系统", "设计", "操作", "入侵", "删除"};
  return type <= ltDelete ? texts[type] : "";
}

TtkCustomLogItem::TtkCustomLogItem(std::string log, TtkLogType logType)
    : TtkXMLElementObject("Log"), log_(std::move(log)), type_(logType) {}

std::vector<TtkXMLProperty> TtkCustomLogItem::Properties() const {
  return {{"Time", [this] { return Time(); }},
          {"ClientVersion", [this] { return ClientVersion(); }},
          {"Host", [this] { return Host(); }},
          {"IPAddress", [this] { return IPAddress(); }},
          {"Log", [this] { return Log(); }},
          {"LogType", [this] { return std::string(LogTypeText(LogType())); }}};
}

std::string TtkCustomLogItem::Time() const { return NowText(); }

std::string TtkCustomLogItem::ClientVersion() const { return ::ClientVersion(); }

std::string TtkCustomLogItem::Host() const {
  if (hostAssigned_) return host_;
  try {
    return ComputerName();
  } catch (...) {
    // Not logged: this is part of writing an entry.
    DebugOut("TtkCustomLogItem.Host: " + tulka::com::exceptionText(std::current_exception()));
    return {};
  }
}

std::string TtkCustomLogItem::IPAddress() const {
  if (ipAssigned_) return ip_;
  try {
    return LocalIPAddress();
  } catch (...) {
    DebugOut("TtkCustomLogItem.IPAddress: " + tulka::com::exceptionText(std::current_exception()));
    return "127.0.0.1";
  }
}

std::string ClientVersionOf(const std::string& libraryFile) {
  std::string name = libraryFile.substr(libraryFile.rfind('/') + 1);
  try {
    return name + " " + TtkVersionInfo(libraryFile).Value(2);
  } catch (...) {
    DebugOut("ClientVersionOf " + libraryFile + ": " + tulka::com::exceptionText(std::current_exception()));
    return name;
  }
}

std::string ClientVersion() {
  static const std::string text = ClientVersionOf(ModuleFileName());
  return text;
}

bool TtkCustomLog::AllowReporterDialog() { return tulka::ui::desktop().findWindow("TAppBuilder", "") != 0; }

std::string TtkCustomLog::GetFolder() { throw EAbstractError("Abstract Error"); }

std::string TtkCustomLog::GetLogFolder() {
  std::string folder = GetFolder();
  ForceFolder(folder);
  return folder;
}

std::string TtkCustomLog::GetLogFileFullName() { return GetLogFolder() + GetLogFileName(); }

void TtkCustomLog::Append(TtkLogType type, const std::string& text) {
  std::string entry;
  try {
    TtkCustomLogItem item(text, type);
    entry = ObjectToXML(item);
  } catch (const std::exception& e) {
    DebugOutFmt("TtkLog.DoClientLog 出错在写文件: %s, %s, %s", "", e.what(), text);
    return;
  }
  DoClientLog(entry);
}

void TtkCustomLog::Error(const std::string& text) { Append(ltError, text); }

void TtkCustomLog::LogException(const std::string& prefix, const std::exception& e) {
  Append(ltException, prefix + DescribeException(e));
}

void TtkCustomLog::ShowException(std::exception& e, const std::string& prefix) {
  std::string message = ToFriendlyMessage(e);
  ShowError(prefix.empty() ? message : prefix + "\r" + message);
}

void TtkLog::DoClientLog(const std::string& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string path;
  try {
    path = GetLogFileFullName();
    std::string native = NativePath(path);
    // Appends to the file, creating it when missing; never blocks on a
    // special file that took the log's name. A log that cannot be opened is
    // left as it is (not replaced by an empty one): the entry is reported.
    int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      DebugOutFmt("TtkLog.DoClientLog 出错在打开文件: %s, %s, %s", path, LastErrorText(),
                  tulka::text::fromCodePage(entry));
      return;
    }
    FileCloser closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) throw Exception(LastErrorText());
    if (!S_ISREG(st.st_mode)) {
      DebugOutFmt("TtkLog.DoClientLog 出错在打开文件: %s, %s, %s", path, std::strerror(EINVAL),
                  tulka::text::fromCodePage(entry));
      return;
    }
    if (!lockFile(fd)) throw Exception(LastErrorText());
    // The size counts only now that no other writer is between.
    if (fstat(fd, &st) != 0) throw Exception(LastErrorText());
    std::string bytes = st.st_size == 0 ? kHeader : "";
    bytes += entry;
    bytes += "\r\n";
    if (!writeAll(fd, bytes)) {
      std::string why = LastErrorText();
      // No half entry stays behind for the next one to be glued to.
      int restored = ftruncate(fd, st.st_size);
      (void)restored;
      throw Exception(why);
    }
    if (close(fd) != 0) {
      closer.fd = -1;
      throw Exception(LastErrorText());
    }
    closer.fd = -1;
  } catch (...) {
    DebugOutFmt("TtkLog.DoClientLog 出错在写文件: %s, %s, %s", path, tulka::com::exceptionText(std::current_exception()),
                tulka::text::fromCodePage(entry));
  }
}

TtkCustomLog& GlobalLog() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.log) s.log.reset(s.logClass());
  return *s.log;
}

namespace {

// What LogSwallowed writes once a log class is registered.
void WriteSwallowed(const std::string& where) noexcept {
  try {
    GlobalLog().Append(ltWarning, where + ": " + tulka::com::exceptionText(std::current_exception()));
  } catch (const std::exception& e) {
    DebugOut("LogSwallowed " + where + ": " + e.what());
  }
}

}  // namespace

void RegisterLogClass(TtkLogClass logClass) {
  Assert(logClass != nullptr, "RegisterLogClass: no log class");
  LogState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (logClass == s.logClass && s.crashHook) return;
    s.log.reset();
    s.logClass = logClass;
    if (s.crashHook) tulka::ui::removeCrashHook(s.crashHook);
    s.crashHook = tulka::ui::installCrashHook(crashReporterHook);
  }
  SetErrorHandler([](const std::string& text) { GlobalLog().Error(text); });
  SetSwallowedHandler(WriteSwallowed);
}

void UnregisterLogHooks() {
  LogState& s = state();
  SetErrorHandler(nullptr);
  SetSwallowedHandler(nullptr);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.crashHook) tulka::ui::removeCrashHook(s.crashHook);
  s.crashHook = 0;
  s.log.reset();
}

std::string ExceptionMessage(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->message();
  return e.what();
}

std::string DescribeException(const std::exception& e) {
  auto& d = tulka::ui::desktop();
  std::string text;
  if (auto w = d.activeWindow()) text = "光标在表单“" + w->caption + "”(" + w->name + ":" + w->className + ")";
  if (auto c = d.focusedControl()) {
    std::string controlText = d.controlText(c->handle).value_or("");
    text += " 中控件“" + controlText + "”(" + c->name + ":" + c->className + ")";
  }
  if (!text.empty()) text += " 时, ";
  return text + "发生 " + ExceptionClassName(e) + " 异常：" + ExceptionMessage(e);
}

std::string ToFriendlyMessage(std::exception& e) {
  std::string message = ExceptionMessage(e);
  if (InheritsFromName(&e, "EFCreateError") || message.find("Cannot create file") != std::string::npos)
    message = "请到IE安全设置中不选“启用保护模式”，然后重新启动IE";
  else if (message.find("Access violation") != std::string::npos)
    message = "操作失败！";
  if (auto* ex = dynamic_cast<Exception*>(&e)) ex->setMessage(message);
  return message;
}
