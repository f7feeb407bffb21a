/*
 * Resolves relative names beneath a folder descriptor, so that the kernel or a part-by-part walk
 * keeps them inside it. entryBeneath splits off the last part, opens its parent through
 * openBeneath, and turns to makeMissingFolders when that parent is missing and may be made.
 * openBeneath falls back to walkBeneath where openat2 is absent. The root is borrowed as a plain
 * number and stays the caller's to close, while each folder opened on the way is held by a
 * Descriptor. Errors travel as errno values in a Status, so errno must be read before another call
 * can change it.
 */
#include "Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace tulka::file {
namespace {

// The system follows at most this many links in one name.
constexpr int kMaxLinks = 40;
// openat2 answers EAGAIN when a rename elsewhere raced a ".." of the name.
constexpr int kRetries = 64;

Result<Descriptor> opened(int fd) {
  if (fd < 0) return Status::fromErrno(errno);
  return Descriptor(fd);
}

// Gives the caller a descriptor of its own for `folder`, so the result can be closed without
// closing the borrowed root.
Result<Descriptor> reopen(int folder) { return opened(openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// The folder `part` of `folder`, not through a link.
Result<Descriptor> subfolder(int folder, std::string_view part) {
  const std::string name(part);
  int fd = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // With O_DIRECTORY and O_NOFOLLOW together a link is reported as ENOTDIR, just like a plain
  // file. The fstatat tells them apart so that a link gives ELOOP. Both branches set errno because
  // fstatat may have changed it.
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return opened(fd);
}

// The folder `path` beneath `root`, its missing folders made one by one, each
// beneath the one before, so none can be a link that leads out. Nothing is
// made until the whole way is known to stay inside: a ".." after a missing
// folder takes back that folder, not one of the folders that exist.
Result<Descriptor> makeMissingFolders(int root, const std::string& path) {
  // Together the two lists are the path so far. For "x/../../outside" with x missing, x enters
  // `made`, the first ".." removes it, and the second finds both lists empty and ends in EXDEV
  // before any mkdirat.
  std::vector<Descriptor> down;   // the existing folders below the root
  std::vector<std::string> made;  // the missing ones after them
  for (std::string_view part : partsOf(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!made.empty()) made.pop_back();
      else if (!down.empty()) down.pop_back();
      else return Status::fromErrno(EXDEV);
      continue;
    }
    // Once a part is missing, what follows it lies in a folder that does not exist yet, so it is
    // not looked up. Lookups resume when ".." has emptied `made` again.
    if (made.empty()) {
      auto next = openBeneath(down.empty() ? root : down.back().get(), part, O_PATH | O_DIRECTORY);
      if (next) {
        down.push_back(std::move(*next));
        continue;
      }
      if (next.status().code() != ENOENT) return next.status();
    }
    made.emplace_back(part);
  }
  for (const std::string& part : made) {
    int here = down.empty() ? root : down.back().get();
    // EEXIST is accepted because another process may have made the folder since the lookup. The
    // open that follows still decides whether it is a folder lying inside.
    if (mkdirat(here, part.c_str(), 0777) != 0 && errno != EEXIST) return Status::fromErrno(errno);
    auto next = openBeneath(here, part, O_PATH | O_DIRECTORY);
    if (!next) return next.status();
    down.push_back(std::move(*next));
  }
  // Reached when the parts cancel out, as in "x/.." with x missing: the root itself is the answer
  // and x is not made.
  if (down.empty()) return reopen(root);
  return std::move(down.back());
}

}  // namespace

// Repeated, leading and trailing slashes yield no part: "a//b/" gives "a" and "b". The views point
// into the text of `name`, which must outlive them.
std::vector<std::string_view> partsOf(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash > pos) parts.push_back(name.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number, which the
  // system may since have given to another file.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Result<Descriptor> openFolder(const std::string& path) {
  auto fd = opened(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Status::fromErrno(fd.status().code(), path);
  return fd;
}

Result<Descriptor> openBeneath(int root, std::string_view name, int flags, mode_t mode) {
  // The copy supplies the terminating zero that a string_view need not have. An empty name becomes
  // ".", which opens the root itself.
  const std::string path = name.empty() ? std::string(".") : std::string(name);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2, unlike openat, rejects a nonzero mode with EINVAL when the flags create nothing.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Descriptor(static_cast<int>(fd));
    if (errno == ENOSYS) return walkBeneath(root, name, flags, mode);
    if (errno != EAGAIN && errno != EINTR) return Status::fromErrno(errno);
  }
  return Status::fromErrno(EAGAIN);
}

Result<Descriptor> walkBeneath(int root, std::string_view name, int flags, mode_t mode) {
  // partsOf drops the leading slash, so without this test "/etc/passwd" would be looked up as
  // "etc/passwd" beneath the root.
  if (name.starts_with('/')) return Status::fromErrno(EXDEV);
  std::vector<std::string_view> parts = partsOf(name);
  std::string_view last = parts.empty() ? std::string_view(".") : parts.back();
  if (!parts.empty()) parts.pop_back();
  std::vector<Descriptor> down;  // the folders below the root, outermost first
  auto here = [&] { return down.empty() ? root : down.back().get(); };
  auto step = [&](std::string_view part) -> Status {
    if (part == ".") return {};
    // Going up drops the last held descriptor instead of asking the system for the parent, so a
    // folder moved elsewhere meanwhile cannot lead the walk above the root.
    if (part == "..") {
      if (down.empty()) return Status::fromErrno(EXDEV);
      down.pop_back();
      return {};
    }
    auto next = subfolder(here(), part);
    if (!next) return next.status();
    down.push_back(std::move(*next));
    return {};
  };
  for (std::string_view part : parts)
    if (Status s = step(part); !s) return s;
  if (last == "." || last == "..") {
    if (Status s = step(last); !s) return s;
    return opened(openat(here(), ".", flags | O_CLOEXEC));
  }
  return opened(openat(here(), std::string(last).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

Result<Entry> entryBeneath(int root, std::string_view given, bool makeFolders, bool followLink) {
  std::string name(given);
  // Each round handles one name and each link followed starts another: "a/in" with target "b.txt"
  // becomes "a/b.txt". Forty links are followed, and a forty-first ends in ELOOP.
  for (int links = 0;; ++links) {
    while (name.ends_with('/')) name.pop_back();
    const size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash);
    if (last.empty() || last == "." || last == "..") return Status::fromErrno(EISDIR);
    auto folder = parent.empty() ? reopen(root) : openBeneath(root, parent, O_PATH | O_DIRECTORY);
    if (!folder && folder.status().code() == ENOENT && makeFolders) {
      auto made = makeMissingFolders(root, parent);
      if (!made) return made.status();
      folder = std::move(made);
    }
    if (!folder) return folder.status();
    if (followLink) {
      std::string target(4096, '\0');
      // A negative result covers an entry that is no link and one that does not exist. Both are
      // returned as they are, so a new file can be named.
      ssize_t n = readlinkat(folder->get(), last.c_str(), target.data(), target.size());
      if (n >= 0) {
        if (links >= kMaxLinks) return Status::fromErrno(ELOOP);
        target.resize(static_cast<size_t>(n));
        // Must come before the join: "a" + "/" + "/etc/passwd" would otherwise turn an absolute
        // target into a name beneath the root.
        if (target.starts_with('/')) return Status::fromErrno(EXDEV);
        // A relative target counts from the folder holding the link. Any ".." in it is resolved
        // from the root in the next round, under the same confinement.
        name = parent.empty() ? target : parent + "/" + target;
        continue;
      }
    }
    return Entry{std::move(*folder), last};
  }
}

}  // namespace tulka::file
