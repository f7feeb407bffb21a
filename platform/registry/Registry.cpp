#include "Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/Waits.h"
#include "platform/file/WholeFile.h"
#include "platform/text/CodePage.h"

namespace tulka::registry {
namespace {

// The printer model's forms reach the registry from any thread.
std::mutex& dirMutex() {
  static std::mutex m;
  return m;
}
std::string& dirOverride() {
  static std::string dir;
  return dir;
}

}  // namespace

std::string hivePath(Hive hive) { return registryDir() + "/" + hiveName(hive) + ".reg"; }

namespace {

Status makeDirs(const std::string& dir) {
  std::string path;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      path = dir.substr(0, i);
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Status::fromErrno(errno, "mkdir " + path);
    }
  }
  return {};
}

// A reader or writer waits for the hive at most waits::kRegistryLock: a holder
// that hangs (stopped, or stuck on a network folder) must not hang every other
// process with it.

// An advisory lock on a side file, so that the hive file itself can be replaced.
class HiveLock {
 public:
  HiveLock(Hive hive, bool exclusive) {
    std::string path = hivePath(hive) + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == ENOENT && exclusive) {
      if (makeDirs(registryDir()).ok()) fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ >= 0) wait(exclusive ? LOCK_EX : LOCK_SH, path);
  }
  bool held() const { return fd_ >= 0; }
  // Fails when another process held the hive for the whole wait.
  const Status& status() const { return status_; }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  void wait(int how, const std::string& path) {
    const auto wait = waits::scaled(waits::kRegistryLock);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (flock(fd_, how | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
        continue;
      }
      status_ = errno == EWOULDBLOCK ? Status::error(path + ": another process has held the registry for " +
                                                         waits::secondsText(wait) + " s",
                                                     Errno{EBUSY})
                                     : Status::fromErrno(errno, "lock " + path);
      close(fd_);
      fd_ = -1;
      return;
    }
  }

  int fd_ = -1;
  Status status_;
};

Result<std::string> readFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return std::string();
    return Status::fromErrno(errno, "open " + path);
  }
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return Status::error("read " + path);
  return data;
}

// Temporary files are written only under the hive's exclusive lock: one found
// while holding it was left by a writer that died before its rename. Earlier
// versions named theirs "NAME.reg.XXXXXX"; now they are file::replaceFile's.
void removeStaleTemporaries(Hive hive) {
  const std::string path = hivePath(hive);
  const std::string earlier = std::string(hiveName(hive)) + ".reg.", prefix = file::temporaryPrefix(path);
  DIR* dir = opendir(registryDir().c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if ((name.size() == earlier.size() + 6 && name.starts_with(earlier)) ||
        (name.size() == prefix.size() + 6 && name.starts_with(prefix)))
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

std::string escape(std::string_view s, bool quotes) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"':
        out += quotes ? "\\\"" : "\"";
        break;
      default: out += c;
    }
  }
  return out;
}

// A backslash before anything escape() does not write stands for itself, so
// that a hive written by hand (an administrator's policy) may spell key paths
// as the registry shows them: "[Software\Wendo\Tulka\Bridge]".
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && std::string_view("nr\\\"").find(s[i + 1]) != std::string_view::npos) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

const char* hiveName(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_UNKNOWN";
}

namespace {

// The folder and what chose it.
std::pair<std::string, std::string> chooseRegistryDir() {
  std::lock_guard<std::mutex> lock(dirMutex());
  if (!dirOverride().empty()) return {dirOverride(), "set by the program"};
  if (const char* env = std::getenv("TULKA_REGISTRY_DIR"); env && *env) return {env, "TULKA_REGISTRY_DIR"};
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return {std::string(xdg) + "/tulka", "$XDG_CONFIG_HOME/tulka"};
  const char* home = std::getenv("HOME");
  return {std::string(home && *home ? home : "/tmp") + "/.config/tulka", "~/.config/tulka"};
}

}  // namespace

std::string registryDir() { return chooseRegistryDir().first; }

std::string registryDirSource() { return chooseRegistryDir().second; }

void setRegistryDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dirMutex());
  dirOverride() = dir;
}

std::string HiveData::normalize(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool HiveData::keyExists(std::string_view key) const { return keys_.count(normalize(key)) > 0; }

std::optional<Value> HiveData::value(std::string_view key, std::string_view name) const {
  auto k = keys_.find(normalize(key));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.values.find(text::asciiLower(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.second;
}

std::vector<std::string> HiveData::valueNames(std::string_view key) const {
  std::vector<std::string> names;
  auto k = keys_.find(normalize(key));
  if (k != keys_.end())
    for (const auto& [lower, v] : k->second.values) names.push_back(v.first);
  return names;
}

std::vector<std::string> HiveData::subKeys(std::string_view key) const {
  std::string prefix = normalize(key);
  if (!prefix.empty()) prefix += '\\';
  std::vector<std::string> out;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string rest = it->first.substr(prefix.size());
    if (rest.empty() || rest.find('\\') != std::string::npos) continue;
    const std::string& shown = it->second.path;
    out.push_back(shown.substr(shown.size() - rest.size()));
  }
  return out;
}

void HiveData::createKey(std::string_view key) {
  std::string norm = normalize(key);
  std::string shown;
  for (char c : key) {
    if (c == '/') c = '\\';
    if (c == '\\' && (shown.empty() || shown.back() == '\\')) continue;
    shown += c;
  }
  while (!shown.empty() && shown.back() == '\\') shown.pop_back();
  for (size_t i = 0; i <= norm.size(); ++i) {
    if (i == norm.size() || norm[i] == '\\') {
      auto& k = keys_[norm.substr(0, i)];
      if (k.path.empty()) k.path = shown.substr(0, i);
    }
  }
}

void HiveData::setValue(std::string_view key, std::string_view name, Value value) {
  createKey(key);
  // A value keeps the spelling of its name as first written.
  auto& slot = keys_[normalize(key)].values[text::asciiLower(name)];
  if (slot.first.empty()) slot.first = std::string(name);
  slot.second = std::move(value);
}

bool HiveData::deleteValue(std::string_view key, std::string_view name) {
  auto k = keys_.find(normalize(key));
  return k != keys_.end() && k->second.values.erase(text::asciiLower(name)) > 0;
}

bool HiveData::deleteKey(std::string_view key) {
  std::string norm = normalize(key);
  if (norm.empty()) return false;
  bool any = keys_.erase(norm) > 0;
  std::string prefix = norm + '\\';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = keys_.erase(it);
    any = true;
  }
  return any;
}

std::string HiveData::serialize(Hive hive) const {
  std::string out = std::string("; Tulka registry hive ") + hiveName(hive) + "\n";
  for (const auto& [norm, key] : keys_) {
    if (norm.empty()) continue;
    out += "\n[" + escape(key.path, false) + "]\n";
    for (const auto& [lower, nv] : key.values) {
      out += nv.first.empty() ? std::string("@") : "\"" + escape(nv.first, true) + "\"";
      if (const auto* s = std::get_if<std::string>(&nv.second)) {
        out += "=sz:" + escape(*s, false) + "\n";
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", std::get<uint32_t>(nv.second));
        out += std::string("=dword:") + buf + "\n";
      }
    }
  }
  return out;
}

Result<HiveData> HiveData::parse(std::string_view text) {
  HiveData hive;
  std::string current;
  bool inKey = false;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (line.empty() || line[0] == ';') continue;
    auto bad = [&] { return Status::error("the hive is damaged at line " + std::to_string(lineNo), Errno{kHiveDamaged}); };
    if (line[0] == '[') {
      if (line.back() != ']') return bad();
      current = unescape(line.substr(1, line.size() - 2));
      hive.createKey(current);
      inKey = true;
      continue;
    }
    if (!inKey) return bad();
    std::string name;
    size_t pos;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      size_t i = 1;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
      }
      if (i >= line.size()) return bad();
      name = unescape(line.substr(1, i - 1));
      pos = i + 1;
    } else {
      return bad();
    }
    std::string_view rest = line.substr(pos);
    if (rest.rfind("=sz:", 0) == 0) {
      hive.setValue(current, name, unescape(rest.substr(4)));
    } else if (rest.rfind("=dword:", 0) == 0) {
      std::string digits(rest.substr(7));
      char* end = nullptr;
      unsigned long v = std::strtoul(digits.c_str(), &end, 16);
      if (digits.empty() || *end) return bad();
      hive.setValue(current, name, static_cast<uint32_t>(v));
    } else {
      return bad();
    }
  }
  return hive;
}

namespace {

// The hive in `text` of the file at `path`; a damaged one names the file.
Result<HiveData> parseFile(const std::string& path, std::string_view text) {
  auto parsed = HiveData::parse(text);
  if (!parsed) return parsed.status().withMessage(path + ": " + parsed.status().message());
  return parsed;
}

}  // namespace

Result<HiveData> load(Hive hive) {
  HiveLock lock(hive, false);
  if (!lock.status()) return lock.status();
  std::string path = hivePath(hive);
  auto data = readFile(path);
  if (!data) return data.status();
  return parseFile(path, *data);
}

Status checkWritable(Hive hive) {
  if (auto data = load(hive); !data) return data.status();
  // The folder, or the nearest one on its way that exists: where the file is made.
  std::string dir = registryDir();
  while (access(dir.c_str(), F_OK) != 0 && dir.rfind('/') != std::string::npos && dir.rfind('/') > 0)
    dir.erase(dir.rfind('/'));
  if (access(dir.c_str(), W_OK | X_OK) != 0) return Status::fromErrno(errno, dir);
  return {};
}

Result<std::string> setAsideDamaged(Hive hive) {
  HiveLock lock(hive, true);
  if (!lock.status()) return lock.status();
  std::string path = hivePath(hive);
  auto data = readFile(path);
  if (!data) return data.status();
  if (auto parsed = parseFile(path, *data); parsed || parsed.status().code() != kHiveDamaged)
    return Status::error(path + ": the hive is not damaged");
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string aside = path + ".damaged-" + stamp;
  // Never over an earlier copy of the same second.
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  if (rename(path.c_str(), aside.c_str()) != 0) return Status::fromErrno(errno, "rename " + path);
  return aside;
}

Status update(Hive hive, const std::function<void(HiveData&)>& change) {
  HiveLock lock(hive, true);
  if (!lock.status()) return lock.status();
  std::string path = hivePath(hive);
  auto data = readFile(path);
  if (!data) return data.status();
  auto parsed = parseFile(path, *data);
  if (!parsed) return parsed.status();
  change(*parsed);
  std::string text = parsed->serialize(hive);
  if (text == *data) return {};
  if (Status s = makeDirs(registryDir()); !s) return s;
  if (lock.held()) removeStaleTemporaries(hive);
  return file::replaceFile(path, text, 0600);
}

std::optional<Value> readValue(Hive hive, std::string_view key, std::string_view name) {
  auto data = load(hive);
  if (!data) return std::nullopt;
  return data->value(key, name);
}

std::optional<std::string> readString(Hive hive, std::string_view key, std::string_view name) {
  auto v = readValue(hive, key, name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::to_string(std::get<uint32_t>(*v));
}

Status writeValue(Hive hive, std::string_view key, std::string_view name, Value value) {
  return update(hive, [&](HiveData& data) { data.setValue(key, name, std::move(value)); });
}

}  // namespace tulka::registry
