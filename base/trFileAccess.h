// Where the file members of the printing service and the ini file service
// may reach, and the reading and writing they share.
//
// Pages are outside code: a name a page gives must not reach the user's other
// files (~/.ssh, ~/.bashrc, ~/.config/autostart). So a name is taken apart
// into an allowed folder and the rest of the name, and the rest is resolved
// by the kernel beneath the folder's descriptor (file::openBeneath): a "..",
// a link or a folder swapped for a link meanwhile cannot lead out of it. The
// allowed folders:
//
// - the data folder: every rule; relative names always mean a name in it;
// - the user's documents folder (XDG) and the files the user chose in this
//   process through the open or save dialog: the rules but data-only;
// - the device modules' settings folder, for ini files of its own ("*.ini").
//
// Outside the data folder no part of a name may begin with "." (hidden files
// and folders: ~/.config, .bashrc), and a documents folder that is hidden, or
// the home folder itself, is none. A name that breaks its rule is refused
// before anything is touched. Names with control characters (NUL included)
// are refused always.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/tkClasses.h"
#include "platform/file/Beneath.h"

TULKA_EXCEPTION_CLASS(EFOpenError, EFileStreamError);
// A name that its rule does not let the caller reach.
TULKA_EXCEPTION_CLASS(EPathRefused, Exception);

enum class TPathRule {
  DataOrAbsolute,  // an absolute name as given; a relative one in the data folder
  ExistingOrData,  // the name as given when such a file exists, else in the data folder
  DataOnly,        // always in the data folder
  IniFile,         // DataOrAbsolute, and the module settings folder's ini files
};

// A name as a rule lets the caller reach it: the allowed folder it lies in
// and the rest of the name beneath that folder.
struct TAllowedName {
  std::shared_ptr<const tulka::file::Descriptor> folder;
  std::string rest;  // beneath the folder, "/" between its parts; empty for the folder itself
  std::string path;  // the whole path, for messages and answers
};

// The allowed folder and rest that `name` ("\" or "/" separators) stands
// for under `rule`; raises EPathRefused when the rule refuses it.
TAllowedName ResolveFileName(const std::string& name, TPathRule rule);

// A file the user chose in a dialog: reachable for the rest of the process
// (the folder it is in is held from now on). Hidden ones are not.
void RememberChosenFile(const std::string& path);
// The user's documents folder, canonical; empty when the user has none apart
// from the home folder itself, or it is hidden.
std::string DocumentsFolder();

// Creates the missing folders on the way (those that cannot be made are
// passed over), then replaces the file by a new one holding `bytes` (a link
// inside the folder is followed). The name appears only once the content is
// whole. Raises EFCreateError "Cannot create file ..." with the system's
// reason.
void WriteWholeFile(const TAllowedName& name, const void* bytes, size_t size);
// Hands the file's whole content to `take`, in pieces of kReadPiece bytes
// (the last one shorter) with the file's size; false when there is no such
// file (a folder counts as none). `answerSize` says how long the text made of
// a file of a given size is: a file whose text would pass kMaxFileText is
// refused before it is read. Raises EFOpenError when it exists but cannot be
// read.
bool ReadWholeFile(const TAllowedName& name, uint64_t (*answerSize)(uint64_t bytes),
                   const std::function<void(std::string_view piece, uint64_t size)>& take);
// A multiple of 3, so that the pieces' base64 texts join into the whole's.
inline constexpr size_t kReadPiece = size_t{3} << 18;
// Deletes the entry (a link as the link); false when it could not.
bool DeleteEntry(const TAllowedName& name);
// Moves the entry (a link as the link), replacing `to`; false when it could not.
bool MoveEntry(const TAllowedName& from, const TAllowedName& to);
// Replaces `to` by a copy of the file `from`; false when it could not.
bool CopyWholeFile(const TAllowedName& from, const TAllowedName& to);
// Whether the name is a folder.
bool IsFolder(const TAllowedName& name);

// The longest text a file member takes or gives: a file's content must fit
// in one message of the container (32 MiB) with the rest of the answer.
inline constexpr size_t kMaxFileText = (size_t{32} << 20) - 4096;
// The decoded bytes; a text over the limit is refused before any decoding,
// one whose length is no multiple of 4 raises "Uneven size in DecodeToStream.".
std::vector<uint8_t> DecodeBase64Text(const std::string& text);

// UTF-8 text as the text files hold it: a leading byte-order mark dropped,
// then the bytes if they are valid UTF-8 (a surrogate pair written as two
// three-byte sequences is taken as the character it stands for); empty when
// they are not.
std::string DecodeUtf8File(const std::string& bytes);

// Items joined by `separator`, an item holding a blank, a control character,
// the separator or a double quote written in double quotes with inner quotes
// doubled. CommaText: joined by ",".
std::string QuotedList(const std::vector<std::string>& items, char separator);
inline std::string CommaText(const std::vector<std::string>& items) { return QuotedList(items, ','); }
