#include "Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace tulka::module {
namespace {

std::string absolute(const char* path) {
  char buf[PATH_MAX];
  if (realpath(path, buf)) return buf;
  return path;
}

template <class Ehdr, class Shdr>
std::optional<std::string> findSection(std::ifstream& in, const char* wanted) {
  Ehdr eh;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return std::nullopt;
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum) return std::nullopt;
  std::vector<Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Shdr))))
    return std::nullopt;
  auto readBytes = [&](uint64_t off, uint64_t size) -> std::optional<std::string> {
    if (size > (16u << 20)) return std::nullopt;  // no sane name table or block is this large
    std::string data(size, '\0');
    in.seekg(static_cast<std::streamoff>(off));
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return data;
  };
  const Shdr& strtab = sections[eh.e_shstrndx];
  auto names = readBytes(strtab.sh_offset, strtab.sh_size);
  if (!names) return std::nullopt;
  for (const Shdr& s : sections) {
    if (s.sh_name >= names->size()) continue;
    if (std::strcmp(names->c_str() + s.sh_name, wanted) == 0 && s.sh_type != SHT_NOBITS)
      return readBytes(s.sh_offset, s.sh_size);
  }
  return std::nullopt;
}

}  // namespace

std::string fileOfAddress(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
    // The main program reports its name as it was started; resolve it.
    std::string name = info.dli_fname;
    if (name.find('/') == std::string::npos) return executableFile();
    return absolute(info.dli_fname);
  }
  return executableFile();
}

std::string executableFile() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

Result<Library> Library::load(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* err = dlerror();
    return Status::error(err ? err : ("cannot load " + path));
  }
  return Library(h, path);
}

void* Library::symbol(const char* name) const { return dlsym(handle_, name); }

std::optional<VersionBlock> readVersionBlock(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char ident[EI_NIDENT];
  if (!in.read(reinterpret_cast<char*>(ident), EI_NIDENT)) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  std::optional<std::string> raw;
  if (ident[EI_CLASS] == ELFCLASS64)
    raw = findSection<Elf64_Ehdr, Elf64_Shdr>(in, ".tulka.version");
  else if (ident[EI_CLASS] == ELFCLASS32)
    raw = findSection<Elf32_Ehdr, Elf32_Shdr>(in, ".tulka.version");
  if (!raw) return std::nullopt;
  VersionBlock block;
  size_t pos = 0;
  while (pos < raw->size()) {
    size_t end = raw->find('\0', pos);
    if (end == std::string::npos) end = raw->size();
    std::string entry = raw->substr(pos, end - pos);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) block[entry.substr(0, eq)] = entry.substr(eq + 1);
    pos = end + 1;
  }
  return block;
}

}  // namespace tulka::module
