#include "WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace tulka::file {
namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

}  // namespace

std::string temporaryPrefix(const std::string& path) {
  size_t slash = path.rfind('/');
  return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tulka-";
}

Status replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  std::string tmp = folderOf(path) + "/" + temporaryPrefix(path) + "XXXXXX";
  int tfd = mkostemp(tmp.data(), O_CLOEXEC);
  if (tfd < 0) return Status::fromErrno(errno, tmp);
  fchmod(tfd, mode);
  Status s = writeAll(tfd, content);
  if (s && fsync(tfd) != 0) s = Status::fromErrno(errno, tmp);
  if (close(tfd) != 0 && s) s = Status::fromErrno(errno, tmp);
  if (s && rename(tmp.c_str(), path.c_str()) != 0) s = Status::fromErrno(errno, path);
  if (!s) unlink(tmp.c_str());
  return s;
}

namespace {

Status rewriteInPlace(int fd, const std::string& path, std::string_view content) {
  if (lseek(fd, 0, SEEK_SET) < 0) return Status::fromErrno(errno, path);
  Status s = writeAll(fd, content);
  if (s && ftruncate(fd, static_cast<off_t>(content.size())) != 0) s = Status::fromErrno(errno, path);
  if (s && fsync(fd) != 0) s = Status::fromErrno(errno, path);
  return s;
}

}  // namespace

Status replaceContent(int fd, const std::string& path, std::string_view content) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::fromErrno(errno, path);
  return st.st_nlink > 1 ? rewriteInPlace(fd, path, content) : replaceFile(path, content, st.st_mode & 07777);
}

void removeOldTemporaries(const std::string& path) {
  constexpr time_t kOldEnough = 600;
  const std::string prefix = temporaryPrefix(path);
  DIR* dir = opendir(folderOf(path).c_str());
  if (!dir) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    struct stat st;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime > kOldEnough)
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace tulka::file
