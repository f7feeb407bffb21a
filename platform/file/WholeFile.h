// A file's content replaced whole: a write that fails, or a writer killed in
// the middle, leaves the old content (or no file at all), never half of the
// new one or an empty file. The new content goes into a temporary file beside
// the old one, ".NAME.tulka-XXXXXX", flushed and renamed over the name, so the
// name appears only when its content is whole. The name gets a new file: a
// hard link elsewhere keeps the old content, a symbolic link of that name is
// replaced (following links is the caller's to decide).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tulka::file {

// The start of the temporary files' names of `name`: ".NAME.tulka-"; six
// characters follow.
std::string temporaryPrefix(const std::string& name);

// Writes a new file's content into `fd`.
using Filler = std::function<Status(int fd)>;

// Replaces the entry `name` of the folder open at `folder` by a new file that
// `fill` writes. The permission bits of the file it replaces stay; a new
// file gets `mode` (less the umask).
Status replaceAt(int folder, const std::string& name, const Filler& fill, mode_t mode = 0666);
Status replaceAt(int folder, const std::string& name, std::string_view content, mode_t mode = 0666);

// Replaces the file `path` by a new file holding `content` with permission
// bits `mode`, whatever the old file's were.
Status replaceFile(const std::string& path, std::string_view content, mode_t mode);

// Writes all of `data` to `fd`.
Status writeAll(int fd, std::string_view data);

// Removes temporary files of `name` in the folder open at `folder` that are
// more than ten minutes old: without a lock a writer cannot tell another's
// that is still being written from one whose writer died, but one that old
// is the latter.
void removeOldTemporaries(int folder, const std::string& name);

}  // namespace tulka::file
