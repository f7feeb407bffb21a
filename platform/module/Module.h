// Library files: loading by path, finding the file that holds some code, and
// the version block each deliverable carries in its ELF section ".tulka.version".
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Status.h"

namespace tulka::module {

// Absolute path of the loaded file (executable or shared object) that holds `address`.
std::string fileOfAddress(const void* address);
// Absolute path of the running executable.
std::string executableFile();

// A shared object loaded by path. Libraries stay loaded for the life of the
// process, as in-process servers and device modules do: no unloading.
class Library {
 public:
  static Result<Library> load(const std::string& path);
  void* symbol(const char* name) const;
  void* handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  Library(void* h, std::string p) : handle_(h), path_(std::move(p)) {}
  void* handle_;
  std::string path_;
};

// The version block as "\VarFileInfo\Translation" or "\StringFileInfo\<key>\<name>"
// paths and their values, the way a version resource is queried.
using VersionBlock = std::map<std::string, std::string>;

// The version block of any file; none when the file has no such section, is no
// ELF file or cannot be read (as a file without a version resource).
std::optional<VersionBlock> readVersionBlock(const std::string& path);

}  // namespace tulka::module
