#include "ProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/Waits.h"
#include "platform/file/Beneath.h"
#include "platform/file/WholeFile.h"
#include "platform/profile/TurnLock.h"
#include "platform/text/CodePage.h"

namespace tulka::profile {
namespace {

struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" (last line)
};

std::vector<Line> splitLines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({content, {}});
      break;
    }
    size_t textEnd = nl > 0 && content[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({content.substr(0, textEnd), content.substr(textEnd, nl + 1 - textEnd)});
    content.remove_prefix(nl + 1);
  }
  return lines;
}

// The section a line opens, if it is a section header.
std::optional<std::string_view> sectionOf(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  // By character: the trail byte of a double-byte character may be "]".
  for (size_t i = 1; i < t.size(); i += text::codePageCharLength(t, i))
    if (t[i] == ']') return text::trim(t.substr(1, i - 1));
  return std::nullopt;
}

bool sameName(std::string_view a, std::string_view b) { return text::equalsIgnoreCaseCodePage(a, b); }

// The key of a key line; none for comments, blanks and lines without "=".
std::optional<std::string_view> keyOf(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return text::trim(t.substr(0, eq));
}

std::string_view valueOf(std::string_view line) {
  std::string_view v = text::trim(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

Result<std::string> readAll(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Writers of one file take turns, in the order they came, on a lock file
// beside it that no rename replaces, hidden as the temporary files are:
// ".NAME.lock". Bounded (waits::kIniTurn), so a stuck writer elsewhere cannot
// hang the caller.
Result<TurnLock> takeTurn(const file::Entry& e, const std::string& shown) {
  const auto wait = waits::scaled(waits::kIniTurn);
  auto lock = TurnLock::take(e.folder.get(), "." + e.name + ".lock", wait);
  if (!lock && lock.status().code() == EBUSY)
    return Status::error(shown + ": other writers kept the file locked for " + waits::secondsText(wait) + " seconds",
                         Errno{EBUSY});
  return lock;
}

// Under the file's lock no other writer has a temporary file open, so every
// temporary file of this ini file is one a killed writer left behind. Earlier
// versions named theirs ".ini.XXXXXX" for every file of the folder and took
// no such lock: theirs go once they are ten minutes old.
void removeStaleTemporaries(const file::Entry& e) {
  constexpr time_t kOldEnough = 600;
  const std::string prefix = file::temporaryPrefix(e.name);
  const std::string_view earlier = ".ini.";
  int fd = openat(e.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    struct stat st;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    } else if (name.size() == earlier.size() + 6 && name.starts_with(earlier) &&
               fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               now - st.st_mtime > kOldEnough) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// The content of an ordinary file opened at `fd` (without blocking on a pipe
// or a device that is no file).
Result<std::string> readFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::fromErrno(errno);
  if (!S_ISREG(st.st_mode)) return Status::fromErrno(EINVAL);
  return readAll(fd);
}

bool hasLineBreak(std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; }
bool hasBlankEnds(std::string_view t) { return text::trim(t).size() != t.size(); }

bool endsWithLeadByte(std::string_view t) {
  size_t last = 0, length = 0;
  for (size_t i = 0; i < t.size(); i += length) {
    last = i;
    length = text::codePageCharLength(t, i);
  }
  auto b = t.empty() ? 0 : static_cast<unsigned char>(t[last]);
  return length == 1 && b >= 0x81 && b <= 0xFE;
}

bool containsChar(std::string_view t, char c) {
  for (size_t i = 0; i < t.size(); i += text::codePageCharLength(t, i))
    if (t[i] == c) return true;
  return false;
}

}  // namespace

std::optional<std::string> findValue(std::string_view content, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (const Line& l : splitLines(content)) {
    if (auto s = sectionOf(l.text)) {
      if (inSection) return std::nullopt;  // the first matching section is the one searched
      inSection = sameName(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = keyOf(l.text); k && sameName(*k, key)) return std::string(valueOf(l.text));
  }
  return std::nullopt;
}

std::string withValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
  std::vector<Line> lines = splitLines(content);
  std::string eol = "\r\n";
  for (const Line& l : lines)
    if (!l.end.empty()) {
      eol = std::string(l.end);
      break;
    }
  std::string newLine = std::string(key) + "=" + std::string(value);

  // Find the first matching section, its matching key, and its last content line.
  std::optional<size_t> sectionLine, keyLine, lastLine;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto s = sectionOf(lines[i].text)) {
      if (sectionLine) break;
      if (sameName(*s, section)) sectionLine = lastLine = i;
      continue;
    }
    if (!sectionLine) continue;
    if (!text::trim(lines[i].text).empty()) lastLine = i;
    if (auto k = keyOf(lines[i].text); k && sameName(*k, key)) {
      keyLine = i;
      break;
    }
  }

  std::string out;
  auto emit = [&](size_t i) {
    out += lines[i].text;
    out += lines[i].end;
  };
  if (!sectionLine) {
    for (size_t i = 0; i < lines.size(); ++i) emit(i);
    if (!out.empty() && out.back() != '\n') out += eol;
    out += "[" + std::string(section) + "]" + eol + newLine + eol;
    return out;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keyLine && i == *keyLine) {
      out += newLine;
      out += lines[i].end;
      continue;
    }
    emit(i);
    if (!keyLine && i == *lastLine) {
      if (lines[i].end.empty()) out += eol;
      out += newLine + eol;
    }
  }
  return out;
}

std::optional<std::string> readString(int root, const std::string& name, std::string_view section,
                                      std::string_view key) {
  auto fd = file::openBeneath(root, name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  auto data = readFile(fd->get());
  if (!data) return std::nullopt;
  return findValue(*data, section, key);
}

Status checkEntry(std::string_view section, std::string_view key, std::string_view value) {
  auto refuse = [](const char* what) { return Status::error(what, Errno{EINVAL}); };
  if (hasLineBreak(section) || hasLineBreak(key)) return refuse("a name may not hold a line break");
  if (hasLineBreak(value)) return refuse("a value may not hold a line break");
  if (hasBlankEnds(section) || hasBlankEnds(key)) return refuse("a name may not begin or end with a blank");
  if (containsChar(section, ']')) return refuse("a section name may not hold \"]\"");
  // A lead byte at the end would take the closing "]" as its trail byte.
  if (endsWithLeadByte(section)) return refuse("a section name may not end with half a character");
  if (containsChar(key, '=')) return refuse("a key name may not hold \"=\"");
  if (key.starts_with(';') || key.starts_with('[')) return refuse("a key name may not begin with \";\" or \"[\"");
  return {};
}

Status writeString(int root, const std::string& name, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (Status s = checkEntry(section, key, value); !s) return s;
  auto entry = file::entryBeneath(root, name, false, true);
  if (!entry) return Status::fromErrno(entry.status().code(), name);
  auto lock = takeTurn(*entry, name);
  if (!lock) return lock.status();
  removeStaleTemporaries(*entry);

  std::string data;
  int fd = openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // A file the user made read-only stays as it is, although its folder
    // would let a rename replace it.
    Result<std::string> read = faccessat(entry->folder.get(), entry->name.c_str(), W_OK, AT_EACCESS) == 0
                                   ? readFile(fd)
                                   : Result<std::string>(Status::fromErrno(errno));
    close(fd);
    if (!read) return Status::fromErrno(read.status().code(), name);
    data = std::move(*read);
  } else if (errno != ENOENT) {
    return Status::fromErrno(errno, name);
  }
  Status s = file::replaceAt(entry->folder.get(), entry->name, withValue(data, section, key, value), 0644);
  if (!s) return Status::fromErrno(s.code(), name);
  return s;
}

}  // namespace tulka::profile
