#include "WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

namespace tulka::file {
namespace {

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A temporary file of `name` in `folder`, created exclusively: no link of
// that name is followed and no other writer's file is opened.
int createTemporary(int folder, const std::string& name, mode_t mode, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    tmp = temporaryPrefix(name);
    for (unsigned char r : random) tmp += kNameChars[r % (sizeof kNameChars - 1)];
    int fd = openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

Status replaceIn(int folder, const std::string& name, const Filler& fill, mode_t mode, std::optional<mode_t> bits) {
  struct stat old;
  if (!bits && fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    bits = old.st_mode & 07777;
  std::string tmp;
  int tfd = createTemporary(folder, name, mode, tmp);
  if (tfd < 0) return Status::fromErrno(errno, name);
  if (bits) fchmod(tfd, *bits);
  Status s = fill(tfd);
  if (s && fsync(tfd) != 0) s = Status::fromErrno(errno, name);
  if (close(tfd) != 0 && s) s = Status::fromErrno(errno, name);
  if (s && renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) s = Status::fromErrno(errno, name);
  if (!s) unlinkat(folder, tmp.c_str(), 0);
  return s;
}

}  // namespace

std::string temporaryPrefix(const std::string& name) {
  size_t slash = name.rfind('/');
  return "." + (slash == std::string::npos ? name : name.substr(slash + 1)) + ".tulka-";
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno);
    }
    if (w == 0) return Status::fromErrno(EIO);
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

Status replaceAt(int folder, const std::string& name, const Filler& fill, mode_t mode) {
  return replaceIn(folder, name, fill, mode, std::nullopt);
}

Status replaceAt(int folder, const std::string& name, std::string_view content, mode_t mode) {
  return replaceAt(folder, name, [content](int fd) { return writeAll(fd, content); }, mode);
}

Status replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Status::fromErrno(errno, path);
  Status s = replaceIn(folder, path.substr(slash + 1), [content](int fd) { return writeAll(fd, content); }, mode, mode);
  close(folder);
  if (!s) return Status::fromErrno(s.code(), path);
  return s;
}

void removeOldTemporaries(int folder, const std::string& name) {
  constexpr time_t kOldEnough = 600;
  const std::string prefix = temporaryPrefix(name);
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* e = readdir(dir)) {
    std::string_view entry = e->d_name;
    struct stat st;
    if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix) &&
        fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime > kOldEnough)
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace tulka::file
