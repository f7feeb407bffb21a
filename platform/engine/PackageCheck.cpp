/*
 * Decides whether an engine package is intact, first by its ELF headers and then by its SHA-256
 * digest. checkPackage opens the package once, and both steps read through that descriptor, up to
 * the size fstat gave. The first failing step's Status is returned, so a truncated file is
 * reported by its sizes and not as a digest mismatch.
 */
#include "platform/engine/PackageCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <glib.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace tulka::engine {

namespace {

// Owns the descriptor; a copy would close it a second time, so copying is deleted. A failed open
// leaves fd_ at -1 for the caller to check.
class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // Exactly `size` bytes at `offset`.
  bool read(uint64_t offset, void* into, size_t size) const {
    auto* p = static_cast<char*>(into);
    while (size > 0) {
      ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the wanted bytes, which fails just as a read error does.
      if (n <= 0) return false;
      p += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

Status damaged(const std::string& package, const std::string& why) {
  return Status::error("报表引擎“" + package + "”已损坏：" + why);
}

// How long the file must be for what its headers describe.
Status checkHeaders(const std::string& package, const File& f, uint64_t size) {
  ElfW(Ehdr) h;
  if (!f.read(0, &h, sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
    return damaged(package, "不是 ELF 文件");
  const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (h.e_ident[EI_CLASS] != ownClass || h.e_phentsize != sizeof(ElfW(Phdr)) || h.e_phnum == 0)
    return damaged(package, "不是本机的共享库");
  // In a 64-bit file with e_phoff 64 and 9 entries of 56 bytes, the table ends at 64 + 504 = 568.
  uint64_t need = uint64_t{h.e_phoff} + uint64_t{h.e_phnum} * sizeof(ElfW(Phdr));
  if (h.e_shoff) need = std::max(need, uint64_t{h.e_shoff} + uint64_t{h.e_shnum} * h.e_shentsize);
  std::vector<ElfW(Phdr)> ph(h.e_phnum);
  // Entries are read only when the tables fit in the file. p_filesz is what counts, because the
  // zero-filled rest of a segment up to p_memsz takes no file space.
  if (need <= size && f.read(h.e_phoff, ph.data(), ph.size() * sizeof(ElfW(Phdr))))
    for (const ElfW(Phdr)& p : ph)
      if (p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) need = std::max(need, uint64_t{p.p_offset} + p.p_filesz);
  if (need > size)
    return damaged(package, "文件被截断：只有 " + std::to_string(size) + " 字节，其 ELF 头说有 " +
                                std::to_string(need) + " 字节");
  return {};
}

std::string digestOf(const File& f, uint64_t size) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<unsigned char> buf(1 << 20);
  bool ok = true;
  for (uint64_t at = 0; at < size && ok;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    ok = f.read(at, buf.data(), n);
    g_checksum_update(sum, buf.data(), static_cast<gssize>(n));
    at += n;
  }
  // Copied before g_checksum_free, which frees the string too. A failed read gives an empty text,
  // which no digest equals.
  std::string hex = ok ? g_checksum_get_string(sum) : "";
  g_checksum_free(sum);
  return hex;
}

}  // namespace

std::string checksumFileOf(const std::string& package) { return package + ".sha256"; }

Status checkPackage(const std::string& package) {
  File f(package);
  struct stat st;
  if (f.fd() < 0 || fstat(f.fd(), &st) != 0) return Status::fromErrno(errno, "无法读取报表引擎“" + package + "”");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (Status s = checkHeaders(package, f, size); !s) return s;

  const std::string sumFile = checksumFileOf(package);
  std::ifstream in(sumFile);
  std::string expected;
  // Takes the first word only, leaving the file name unread; an empty checksum file fails here
  // like a missing one.
  if (!(in >> expected)) return damaged(package, "没有校验文件“" + sumFile + "”");
  // GLib gives the digest in lower case, so upper-case digits from the file are folded before the
  // comparison.
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string actual = digestOf(f, size);
  if (actual.empty()) return Status::fromErrno(errno ? errno : EIO, "无法读取报表引擎“" + package + "”");
  if (actual != expected) return damaged(package, "内容与校验文件“" + sumFile + "”不符");
  return {};
}

}  // namespace tulka::engine
