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

// The start of the temporary files' names of `path`: ".NAME.tulka-"; mkstemp
// adds six characters.
std::string temporaryPrefix(const std::string& path);

// Replaces `path` by a new file holding `content` with permission bits `mode`
// (through a temporary file beside it, flushed, renamed over it).
Status replaceFile(const std::string& path, std::string_view content, mode_t mode);

// Makes the file open at `fd` (at `path`, not a symbolic link) hold
// `content`: replaced through a temporary file with its permission bits, or
// rewritten in place when it has other hard links.
Status replaceContent(int fd, const std::string& path, std::string_view content);

// Removes temporary files of `path` more than ten minutes old: without a lock
// a writer cannot tell another's that is still being written from one whose
// writer died, but one that old is the latter.
void removeOldTemporaries(const std::string& path);

}  // namespace tulka::file
