// Where the printing service's file members may reach, and the reading and
// writing they share.
//
// Pages are outside code: a name a page gives must not reach the user's other
// files (~/.ssh, ~/.bashrc). So every name is resolved the way the system
// would open it, symbolic links included (also where the rest of the path does
// not exist yet), and the result is held to a rule:
//
// - data-only: the path lies inside the data folder.
// - data-or-absolute and existing-or-data: the path lies inside the data
//   folder or the user's documents folder (XDG), or is a file the user chose
//   in this process through the open or save dialog.
//
// A name that breaks its rule is refused before anything is touched. Names
// with control characters (NUL included) are refused always.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/tkClasses.h"

TULKA_EXCEPTION_CLASS(EFOpenError, EFileStreamError);
// A name that its rule does not let the caller reach.
TULKA_EXCEPTION_CLASS(EPathRefused, Exception);

enum class TPathRule {
  DataOrAbsolute,  // an absolute name as given; a relative one in the data folder
  ExistingOrData,  // the name as given when such a file exists, else in the data folder
  DataOnly,        // always in the data folder
};

// The resolved absolute path that `name` ("\" or "/" separators) names under
// `rule`; raises EPathRefused when the rule refuses it.
std::string ResolveFileName(const std::string& name, TPathRule rule);
// The data-only name as the folder entry it is, for deleting and moving: the
// rule is held to as by ResolveFileName, but a last part that is a symbolic
// link stays the link (deleting it must not delete the file it names).
std::string ResolveEntryName(const std::string& name);

// The path with every symbolic link followed (a dangling one to its target),
// "." and ".." applied, relative names taken from the current directory.
// Raises on a link loop or a folder that cannot be read.
std::string CanonicalPath(const std::string& path);
// Whether `path` is `folder` or lies inside it (both canonical).
bool IsInsideFolder(const std::string& path, const std::string& folder);

// A file the user chose in a dialog: reachable for the rest of the process.
void RememberChosenFile(const std::string& path);
// The user's documents folder, canonical; empty when the user has none apart
// from the home folder itself.
std::string DocumentsFolder();

// Creates the missing folders on the way to `path` (those that cannot be made
// are passed over), then creates or truncates the file and writes `bytes`.
// Raises EFCreateError "Cannot create file ..." with the system's reason.
void WriteWholeFile(const std::string& path, const void* bytes, size_t size);
// The file's whole content; false when there is no such file (a folder
// counts as none). Raises EFOpenError when it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// The longest Base64 text the file members decode: 64 MiB of text, 48 MiB of bytes.
inline constexpr size_t kMaxBase64Text = size_t{64} << 20;
// The decoded bytes; a text over the limit is refused before any decoding,
// one whose length is no multiple of 4 raises "Uneven size in DecodeToStream.".
std::vector<uint8_t> DecodeBase64Text(const std::string& text);

// UTF-8 text as the text files hold it: a leading byte-order mark dropped,
// then the bytes if they are valid UTF-8 (a surrogate pair written as two
// three-byte sequences is taken as the character it stands for); empty when
// they are not.
std::string DecodeUtf8File(const std::vector<uint8_t>& bytes);

// Items joined by `separator`, an item holding a blank, a control character,
// the separator or a double quote written in double quotes with inner quotes
// doubled. CommaText: joined by ",".
std::string QuotedList(const std::vector<std::string>& items, char separator);
inline std::string CommaText(const std::vector<std::string>& items) { return QuotedList(items, ','); }
