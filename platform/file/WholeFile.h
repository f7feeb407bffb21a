// A file's content replaced whole: a write that fails, or a writer killed in
// the middle, leaves the old content, never half of the new one or an empty
// file. The new content goes into a temporary file beside the old one,
// ".NAME.tulka-XXXXXX", flushed and renamed over it; the old file's
// permission bits stay. A file with other hard links is rewritten in place
// instead (a rename would leave its other names with the old content).
// Symbolic links are the caller's to follow: the rename replaces the name it
// is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tulka::file {

// Writes all of `data` to `fd`.
Status writeAll(int fd, std::string_view data);

// The start of the temporary files' names of `path`: ".NAME.tulka-"; mkstemp
// adds six characters.
std::string temporaryPrefix(const std::string& path);

// Makes the file open at `fd` (at `path`, not a symbolic link) hold
// `content`: replaced through a temporary file with its permission bits, or
// rewritten in place when it has other hard links. Temporary files of this
// file more than ten minutes old, left by writers that died, are removed.
Status replaceContent(int fd, const std::string& path, std::string_view content);

}  // namespace tulka::file
