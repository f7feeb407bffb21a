#include "base/trFileAccess.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "lib/Base64DecodeStream.h"
#include "lib/tkUtils.h"
#include "platform/file/WholeFile.h"
#include "platform/module/DataFolder.h"

namespace file = tulka::file;

namespace {

using Folder = std::shared_ptr<const file::Descriptor>;

bool hasHiddenPart(const std::string& path) {
  const std::vector<std::string_view> parts = file::partsOf(path);
  return std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p[0] == '.'; });
}

// The folder's path as the system spells it, without a trailing "/"; empty
// when there is no such folder.
std::string realFolder(const std::string& path) {
  char buf[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), buf)) return {};
  return buf;
}

// `path` with its "." parts left out and each ".." taking the part before it
// away, as a name to show (the kernel resolves the real one).
std::string shownPath(const std::string& folder, const std::string& rest) {
  std::vector<std::string_view> kept = file::partsOf(folder);
  for (std::string_view part : file::partsOf(rest)) {
    if (part == ".") continue;
    if (part != "..") kept.push_back(part);
    else if (!kept.empty()) kept.pop_back();
  }
  std::string out;
  for (std::string_view part : kept) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

Folder holdFolder(const std::string& path, const std::string& name) {
  auto fd = file::openFolder(path);
  if (!fd) throw EPathRefused(fmt::sprintf("无法打开“%s”所在的目录：%s", name, fd.status().message()));
  return std::make_shared<const file::Descriptor>(std::move(*fd));
}

struct Chosen {
  Folder folder;
  std::string name;
};

// Shared by every service object of the process, each on its own thread.
std::mutex& chosenMutex() {
  static std::mutex m;
  return m;
}
// By the path the dialog gave and by the path the system spells.
std::map<std::string, Chosen>& chosenFiles() {
  static std::map<std::string, Chosen> files;
  return files;
}

void checkCharacters(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) throw EPathRefused("文件名中含有控制字符，拒绝访问");
}

// The rest of `path` beneath `folder` (both spelled alike), if it lies there.
std::optional<std::string> restBeneath(const std::string& path, const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  if (path == folder) return std::string();
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
    return path.substr(folder.size() + 1);
  return std::nullopt;
}

// The rest of `path` beneath the folder as configured or as the system spells it.
std::optional<std::string> restBeneathEither(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (auto rest = restBeneath(path, folder)) return rest;
  return restBeneath(path, realFolder(folder));
}

// The documents folder as the user's settings name it.
std::string configuredDocuments() {
  const char* home = g_get_home_dir();
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::string folder = docs ? std::string(docs) : home ? std::string(home) + "/Documents" : std::string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.starts_with('/') ? folder : std::string();
}

[[noreturn]] void refuseHidden(const std::string& name) {
  throw EPathRefused(fmt::sprintf("拒绝访问“%s”：数据目录以外的文件和文件夹不能以“.”开头", name));
}

[[noreturn]] void refuseOutside(const std::string& name) {
  throw EPathRefused(
      fmt::sprintf("拒绝访问“%s”：只能访问数据目录、文档目录中的文件或在文件对话框中选择的文件", name));
}

TAllowedName inData(const std::string& rest, const std::string& name) {
  const std::string data = realFolder(DataPath());
  return {holdFolder(data, name), rest, shownPath(data, rest)};
}

// The allowed folder an absolute name lies in.
TAllowedName absoluteName(const std::string& path, const std::string& name, TPathRule rule) {
  if (auto rest = restBeneathEither(path, DataPath())) return inData(*rest, name);
  {
    std::lock_guard<std::mutex> lock(chosenMutex());
    auto& chosen = chosenFiles();
    if (auto it = chosen.find(path); it != chosen.end())
      return {it->second.folder, it->second.name, path};
  }
  auto held = [&](const std::string& folder, const std::string& rest) -> TAllowedName {
    if (hasHiddenPart(rest)) refuseHidden(name);
    const std::string real = realFolder(folder);
    return {holdFolder(real, name), rest, shownPath(real, rest)};
  };
  if (rule == TPathRule::IniFile) {
    const std::string settings = tulka::module::settingsFolderFor(ModulePath());
    // The settings folder holds the deliverables themselves where they are
    // the user's own copy: only its ini files are a page's to write.
    if (auto rest = restBeneathEither(path, settings); rest && !rest->empty()) {
      if (rest->find('/') == std::string::npos && rest->size() > 4 &&
          g_ascii_strcasecmp(rest->c_str() + rest->size() - 4, ".ini") == 0)
        return held(settings, *rest);
    }
  }
  if (const std::string docs = DocumentsFolder(); !docs.empty()) {
    if (auto rest = restBeneath(path, docs)) return held(docs, *rest);
    if (auto rest = restBeneath(path, configuredDocuments())) return held(docs, *rest);
  }
  if (hasHiddenPart(path)) refuseHidden(name);
  refuseOutside(name);
}

// A refusal of the kernel's: the name leads out of its folder.
bool leadsOut(int err) { return err == EXDEV || err == ELOOP; }

[[noreturn]] void refuseEscape(const TAllowedName& name) {
  throw EPathRefused(fmt::sprintf("拒绝访问“%s”：它经由“..”或链接通向允许的目录以外", name.path));
}

}  // namespace

void RememberChosenFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || hasHiddenPart(path)) return;
  auto fd = file::openFolder(slash == 0 ? "/" : path.substr(0, slash));
  if (!fd) return;
  Chosen chosen{std::make_shared<const file::Descriptor>(std::move(*fd)), path.substr(slash + 1)};
  const std::string real = realFolder(slash == 0 ? "/" : path.substr(0, slash));
  std::lock_guard<std::mutex> lock(chosenMutex());
  chosenFiles()[path] = chosen;
  if (!real.empty()) chosenFiles()[(real == "/" ? "" : real) + "/" + chosen.name] = chosen;
}

std::string DocumentsFolder() {
  const char* home = g_get_home_dir();
  const std::string folder = realFolder(configuredDocuments());
  if (folder.empty() || hasHiddenPart(folder)) return {};
  // A documents folder set to the home folder (or above it) would open all of it.
  const std::string realHome = home ? realFolder(home) : std::string();
  if (!realHome.empty() && (folder == "/" || realHome == folder || restBeneath(realHome, folder))) return {};
  return folder;
}

TAllowedName ResolveFileName(const std::string& name, TPathRule rule) {
  checkCharacters(name);
  std::string native = NativePath(name);
  // "/..." is this platform's absolute form; two leading separators (a network
  // name where the system comes from) count as relative, as they do there.
  bool absolute = !native.empty() && native[0] == '/' && (native.size() < 2 || native[1] != '/');
  if (rule == TPathRule::DataOnly && absolute)
    throw EPathRefused(fmt::sprintf("“%s”不是数据目录中的文件名，拒绝访问", name));
  if (rule == TPathRule::ExistingOrData && !absolute) {
    // A file of that name in the current folder is the one meant, where an
    // allowed folder holds it.
    struct stat st;
    char cwd[PATH_MAX];
    if (stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && getcwd(cwd, sizeof cwd)) {
      native = std::string(cwd) + "/" + native;
      absolute = true;
    }
  }
  if (!absolute) native.erase(0, native.find_first_not_of('/'));
  TAllowedName allowed = absolute ? absoluteName(native, name, rule) : inData(native, name);
  // Refused now when it leads out already, so that nothing is touched; every
  // use holds to that again.
  auto entry = file::entryBeneath(allowed.folder->get(), allowed.rest, false, true);
  if (!entry && leadsOut(entry.status().code())) refuseEscape(allowed);
  return allowed;
}

void WriteWholeFile(const TAllowedName& name, const void* bytes, size_t size) {
  auto entry = file::entryBeneath(name.folder->get(), name.rest, true, true);
  if (!entry && leadsOut(entry.status().code())) refuseEscape(name);
  if (!entry)
    throw EFCreateError(fmt::sprintf("Cannot create file \"%s\". %s", name.path, std::strerror(entry.status().code())));
  // Replaced, never written in place: a hard link to a file elsewhere keeps
  // that file as it is.
  file::removeOldTemporaries(entry->folder.get(), entry->name);
  tulka::Status written =
      file::replaceAt(entry->folder.get(), entry->name, std::string_view(static_cast<const char*>(bytes), size));
  if (!written) {
    const int err = written.code();
    if (err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == ENOTDIR || err == EISDIR)
      throw EFCreateError(fmt::sprintf("Cannot create file \"%s\". %s", name.path, std::strerror(written.code())));
    RaiseFmt("写入文件“%s”失败：%s", name.path, std::strerror(written.code()));
  }
}

bool ReadWholeFile(const TAllowedName& name, uint64_t (*answerSize)(uint64_t bytes),
                   const std::function<void(std::string_view piece, uint64_t size)>& take) {
  auto fd = file::openBeneath(name.folder->get(), name.rest, O_RDONLY | O_NONBLOCK);
  if (!fd && leadsOut(fd.status().code())) refuseEscape(name);
  if (!fd && (fd.status().code() == ENOENT || fd.status().code() == ENOTDIR)) return false;
  if (!fd)
    throw EFOpenError(fmt::sprintf("Cannot open file \"%s\". %s", name.path, std::strerror(fd.status().code())));
  struct stat st;
  if (fstat(fd->get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) throw EFOpenError(fmt::sprintf("Cannot open file \"%s\". 不是普通文件", name.path));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t answer = answerSize(size);
  if (answer > kMaxFileText)
    RaiseFmt("文件“%s”太大：%d字节，读出的内容有%d字节，超过了一次应答的上限%d字节", name.path,
             static_cast<int64_t>(size), static_cast<int64_t>(answer), static_cast<int64_t>(kMaxFileText));
  // Read to the size it had: a file that grows meanwhile is read as it was.
  std::string piece(static_cast<size_t>(std::min<uint64_t>(size, kReadPiece)), '\0');
  for (uint64_t left = size; left > 0;) {
    size_t got = 0, want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    while (got < want) {
      ssize_t n = read(fd->get(), piece.data() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFOpenError(fmt::sprintf("Cannot open file \"%s\". %s", name.path, std::strerror(errno)));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    take(std::string_view(piece.data(), got), size);
    if (got < want) break;  // it shrank meanwhile
    left -= got;
  }
  return true;
}

bool DeleteEntry(const TAllowedName& name) {
  auto entry = file::entryBeneath(name.folder->get(), name.rest, false, false);
  if (!entry && leadsOut(entry.status().code())) refuseEscape(name);
  return entry && unlinkat(entry->folder.get(), entry->name.c_str(), 0) == 0;
}

bool MoveEntry(const TAllowedName& from, const TAllowedName& to) {
  auto source = file::entryBeneath(from.folder->get(), from.rest, false, false);
  if (!source && leadsOut(source.status().code())) refuseEscape(from);
  auto target = file::entryBeneath(to.folder->get(), to.rest, false, false);
  if (!target && leadsOut(target.status().code())) refuseEscape(to);
  return source && target &&
         renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) == 0;
}

bool CopyWholeFile(const TAllowedName& from, const TAllowedName& to) {
  auto source = file::openBeneath(from.folder->get(), from.rest, O_RDONLY | O_NONBLOCK);
  if (!source && leadsOut(source.status().code())) refuseEscape(from);
  struct stat st;
  if (!source || fstat(source->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto target = file::entryBeneath(to.folder->get(), to.rest, false, true);
  if (!target && leadsOut(target.status().code())) refuseEscape(to);
  if (!target) return false;
  const int in = source->get();
  return file::replaceAt(target->folder.get(), target->name, [in](int out) -> tulka::Status {
           char buf[65536];
           for (;;) {
             ssize_t n = read(in, buf, sizeof buf);
             if (n < 0 && errno == EINTR) continue;
             if (n < 0) return tulka::Status::fromErrno(errno);
             if (n == 0) return {};
             if (tulka::Status s = file::writeAll(out, std::string_view(buf, static_cast<size_t>(n))); !s) return s;
           }
         }).ok();
}

bool IsFolder(const TAllowedName& name) {
  auto fd = file::openBeneath(name.folder->get(), name.rest, O_PATH | O_DIRECTORY);
  if (!fd && leadsOut(fd.status().code())) refuseEscape(name);
  return fd.ok();
}

std::vector<uint8_t> DecodeBase64Text(const std::string& text) {
  if (text.size() > kMaxFileText)
    RaiseFmt("Base64内容太长（%d个字符），最多%d个字符", static_cast<int64_t>(text.size()),
             static_cast<int64_t>(kMaxFileText));
  TBase64DecodeStream stream(text);
  return stream.Bytes();
}

std::string DecodeUtf8File(const std::string& text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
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
