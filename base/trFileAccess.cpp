#include "base/trFileAccess.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "lib/Base64DecodeStream.h"
#include "lib/tkUtils.h"
#include "platform/file/WholeFile.h"

namespace {

// The system follows at most this many links in one name.
constexpr int kMaxLinks = 40;

std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

std::string parentOf(const std::string& resolved) {
  size_t slash = resolved.rfind('/');
  return slash == std::string::npos ? std::string() : resolved.substr(0, slash);
}

std::mutex& chosenMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& chosenFiles() {
  static std::set<std::string> files;
  return files;
}

bool isChosen(const std::string& path) {
  std::lock_guard<std::mutex> lock(chosenMutex());
  return chosenFiles().count(path) > 0;
}

std::string dataFolder() {
  std::string data = DataPath();
  return CanonicalPath(data);
}

void checkCharacters(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) throw EPathRefused("文件名中含有控制字符，拒绝访问");
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) RaiseFmt("无法读取当前目录：%s", LastErrorText());
    start = std::string(cwd) + "/" + start;
  }
  std::deque<std::string> todo = partsOf(start);
  std::string out;  // resolved so far; "" is the root
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // What is resolved so far holds no links, so its parent is the real one.
      out = parentOf(out);
      continue;
    }
    std::string next = out + "/" + part;
    // Every part is looked at, also after one that is missing: a ".." may
    // lead back to folders that exist, links among them.
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) RaiseFmt("无法读取“%s”：%s", next, LastErrorText());
    } else if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) RaiseFmt("“%s”的符号链接太多", path);
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
      ssize_t n = readlink(next.c_str(), target.data(), target.size());
      if (n < 0) RaiseFmt("无法读取“%s”：%s", next, LastErrorText());
      target.resize(static_cast<size_t>(n));
      std::deque<std::string> rest = partsOf(target);
      todo.insert(todo.begin(), rest.begin(), rest.end());
      if (!target.empty() && target[0] == '/') out.clear();
      continue;
    }
    out = std::move(next);
  }
  return out.empty() ? "/" : out;
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

void RememberChosenFile(const std::string& path) {
  std::string resolved = CanonicalPath(path);
  std::lock_guard<std::mutex> lock(chosenMutex());
  chosenFiles().insert(resolved);
}

std::string DocumentsFolder() {
  const char* home = g_get_home_dir();
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::string folder = docs ? std::string(docs) : home ? std::string(home) + "/Documents" : std::string();
  if (folder.empty() || folder[0] != '/') return {};
  folder = CanonicalPath(folder);
  // A documents folder set to the home folder (or above it) would open all of it.
  if (home && IsInsideFolder(CanonicalPath(home), folder)) return {};
  return folder;
}

std::string ResolveFileName(const std::string& name, TPathRule rule) {
  checkCharacters(name);
  std::string native = NativePath(name);
  // "/..." is this platform's absolute form; two leading separators (a network
  // name where the system comes from) count as relative, as they do there.
  const bool absolute = !native.empty() && native[0] == '/' && (native.size() < 2 || native[1] != '/');
  const std::string data = dataFolder();
  if (rule == TPathRule::DataOnly) {
    if (absolute) throw EPathRefused(fmt::sprintf("“%s”不是数据目录中的文件名，拒绝访问", name));
    std::string path = CanonicalPath(data + "/" + native);
    if (!IsInsideFolder(path, data)) throw EPathRefused(fmt::sprintf("“%s”不在数据目录中，拒绝访问", name));
    return path;
  }
  std::string path;
  struct stat st;
  if (rule == TPathRule::ExistingOrData && stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    path = CanonicalPath(native);
  else
    path = CanonicalPath(absolute ? native : data + "/" + native);
  if (IsInsideFolder(path, data) || isChosen(path)) return path;
  const std::string docs = DocumentsFolder();
  if (!docs.empty() && IsInsideFolder(path, docs)) return path;
  throw EPathRefused(fmt::sprintf("拒绝访问“%s”：只能访问数据目录、文档目录中的文件或在文件对话框中选择的文件", name));
}

std::string ResolveEntryName(const std::string& name) {
  const std::string resolved = ResolveFileName(name, TPathRule::DataOnly);
  const std::string native = NativePath(name);
  const size_t slash = native.rfind('/');
  const std::string last = slash == std::string::npos ? native : native.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return resolved;
  return ResolveFileName(slash == std::string::npos ? std::string() : native.substr(0, slash), TPathRule::DataOnly) +
         "/" + last;
}

void WriteWholeFile(const std::string& path, const void* bytes, size_t size) {
  // Outermost first; a folder that cannot be made leaves the open to fail.
  std::string folder;
  std::deque<std::string> parts = partsOf(parentOf(path));
  for (const std::string& part : parts) {
    folder += "/" + part;
    mkdir(folder.c_str(), 0777);
  }
  // No O_TRUNC: a write that fails keeps the file as it was.
  bool created = true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) throw EFCreateError(fmt::sprintf("Cannot create file \"%s\". %s", path, LastErrorText()));
  tulka::file::removeOldTemporaries(path);
  tulka::Status written = tulka::file::replaceContent(fd, path, std::string_view(static_cast<const char*>(bytes), size));
  close(fd);
  if (!written) {
    if (created) unlink(path.c_str());  // nothing was there before
    RaiseFmt("写入文件“%s”失败：%s", path, std::strerror(written.code()));
  }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(fmt::sprintf("Cannot open file \"%s\". %s", path, LastErrorText()));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      throw EFOpenError(fmt::sprintf("Cannot open file \"%s\". %s", path, std::strerror(saved)));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

std::vector<uint8_t> DecodeBase64Text(const std::string& text) {
  if (text.size() > kMaxBase64Text)
    RaiseFmt("Base64内容太长（%d个字符），最多%d个字符", static_cast<int64_t>(text.size()),
             static_cast<int64_t>(kMaxBase64Text));
  TBase64DecodeStream stream(text);
  return stream.Bytes();
}

std::string DecodeUtf8File(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  std::string out;
  out.reserve(bytes.size() - i);
  auto cont = [&](size_t k) { return k < bytes.size() && (bytes[k] & 0xC0) == 0x80; };
  auto append = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
  };
  // One character at `k`: its code point and length, or 0 for invalid bytes.
  auto decode = [&](size_t k, uint32_t& cp) -> size_t {
    const uint8_t b = bytes[k];
    if (b < 0x80) return cp = b, 1;
    if (b >= 0xC2 && b < 0xE0 && cont(k + 1)) return cp = ((b & 0x1Fu) << 6) | (bytes[k + 1] & 0x3F), 2;
    if (b >= 0xE0 && b < 0xF0 && cont(k + 1) && cont(k + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((bytes[k + 1] & 0x3Fu) << 6) | (bytes[k + 2] & 0x3F);
      return cp >= 0x800 ? 3 : 0;
    }
    if (b >= 0xF0 && b < 0xF5 && cont(k + 1) && cont(k + 2) && cont(k + 3)) {
      cp = ((b & 0x07u) << 18) | ((bytes[k + 1] & 0x3Fu) << 12) | ((bytes[k + 2] & 0x3Fu) << 6) | (bytes[k + 3] & 0x3F);
      return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
  };
  while (i < bytes.size()) {
    uint32_t cp = 0;
    size_t n = decode(i, cp);
    if (n == 0) return {};
    if (cp >= 0xD800 && cp < 0xDC00) {
      // The high half of a pair written unit by unit: its low half must follow.
      uint32_t low = 0;
      if (i + n >= bytes.size() || decode(i + n, low) != 3 || low < 0xDC00 || low >= 0xE000) return {};
      append(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      i += n + 3;
      continue;
    }
    if (cp >= 0xDC00 && cp < 0xE000) return {};
    append(cp);
    i += n;
  }
  return out;
}

std::string QuotedList(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += separator;
    const std::string& item = items[i];
    const bool quoted = std::any_of(item.begin(), item.end(), [separator](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == separator;
    });
    if (!quoted) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) {
      text += c;
      if (c == '"') text += '"';
    }
    text += '"';
  }
  return text;
}
