#include "ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return text::trim(t.substr(1, close - 1));
}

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

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno);
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> findValue(std::string_view content, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (const Line& l : splitLines(content)) {
    if (auto s = sectionOf(l.text)) {
      if (inSection) return std::nullopt;  // the first matching section is the one searched
      inSection = text::equalsIgnoreCase(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = keyOf(l.text); k && text::equalsIgnoreCase(*k, key)) return std::string(valueOf(l.text));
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
      if (text::equalsIgnoreCase(*s, section)) sectionLine = lastLine = i;
      continue;
    }
    if (!sectionLine) continue;
    if (!text::trim(lines[i].text).empty()) lastLine = i;
    if (auto k = keyOf(lines[i].text); k && text::equalsIgnoreCase(*k, key)) {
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

std::optional<std::string> readString(const std::string& path, std::string_view section, std::string_view key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto data = readAll(fd);
  close(fd);
  if (!data) return std::nullopt;
  return findValue(*data, section, key);
}

Status writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  // Lock the file itself; when another writer replaced it while we waited,
  // lock the new file instead, so no update is lost.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Status::fromErrno(errno, path);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held, now;
    if (fstat(fd, &held) != 0 || stat(path.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
        held.st_dev != now.st_dev) {
      close(fd);
      continue;
    }
    auto data = readAll(fd);
    if (!data) {
      close(fd);
      return data.status();
    }
    std::string updated = withValue(*data, section, key, value);
    std::string tmp = folderOf(path) + "/.ini.XXXXXX";
    int tfd = mkstemp(tmp.data());
    if (tfd < 0) {
      Status s = Status::fromErrno(errno, tmp);
      close(fd);
      return s;
    }
    fchmod(tfd, held.st_mode & 07777);
    Status s = writeAll(tfd, updated);
    if (s && fsync(tfd) != 0) s = Status::fromErrno(errno, tmp);
    if (close(tfd) != 0 && s) s = Status::fromErrno(errno, tmp);
    if (s && rename(tmp.c_str(), path.c_str()) != 0) s = Status::fromErrno(errno, path);
    if (!s) unlink(tmp.c_str());
    close(fd);
    return s;
  }
  return Status::error(path + ": the file keeps being replaced");
}

}  // namespace tulka::profile
