// Names resolved inside a folder held open by its descriptor. A name that
// outside code gives reaches only what lies inside the folder, also while
// someone swaps the folder's subfolders for symbolic links: the kernel
// resolves the name against the descriptor (openat2 RESOLVE_BENEATH), so no
// path is checked first and used afterwards.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Status.h"

namespace tulka::file {

// A file descriptor, closed with the object.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The parts of a name between its "/" (none empty).
std::vector<std::string_view> partsOf(std::string_view name);

// Opens the folder `path` itself (O_PATH), to resolve names beneath it.
Result<Descriptor> openFolder(const std::string& path);

// Opens `name` (parts separated by "/", relative) beneath the folder `root`:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, or walkBeneath where
// the kernel has no openat2. A name that would leave the folder (a "..", an
// absolute name or link) fails with EXDEV.
Result<Descriptor> openBeneath(int root, std::string_view name, int flags, mode_t mode = 0);
// The same by walking part by part, each opened with O_NOFOLLOW: a symbolic
// link on the way fails with ELOOP, a ".." above the folder with EXDEV.
Result<Descriptor> walkBeneath(int root, std::string_view name, int flags, mode_t mode = 0);

// A folder entry a name stands for: the folder holding it, open beneath the
// root, and the entry's own name there.
struct Entry {
  Descriptor folder;
  std::string name;
};
// The entry `name` names beneath `root`; ENOENT for an empty name or one
// whose last part is "." or "..". With `makeFolders`, the missing folders on
// the way are made first. With `followLink`, a last part that is a symbolic
// link is followed (to an entry beneath the root, which need not exist yet),
// so writing the entry replaces the file the link names, not the link.
Result<Entry> entryBeneath(int root, std::string_view name, bool makeFolders, bool followLink);

}  // namespace tulka::file
