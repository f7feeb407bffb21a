/*
 * Writes a finished PDF into the PDF folder under a name made of kind, local time and, after a
 * clash, a number, claiming each name by creating the file exclusively.
 */
#include "modules/common/PdfFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "modules/common/PosCommon.h"

namespace tulka::pos {

std::string pdfFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = getenv("TULKA_PDF_DIR"); dir && *dir) return std::string(dir) + "/";
  const char* home = getenv("HOME");
  return std::string(home ? home : "/tmp") + "/Documents/Tulka/";
}

std::string writePdf(const std::string& kind, const std::string& pdf) {
  const std::string folder = pdfFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows at the open below
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  // The second document of one kind in the same second meets EEXIST on the plain name and becomes
  // "...-2.pdf"; another open error ends the search at once.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = folder + kind + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".pdf";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) fail("无法写入%s文件<%s>：%s", kind, name, strerror(errno));
    if (const int err = writeAndClose(fd, pdf)) {
      ::unlink(name.c_str());
      fail("无法写入%s文件<%s>：%s", kind, name, strerror(err));
    }
    return name;
  }
  fail("%s文件夹<%s>中同名文件太多", kind, folder);
}

}  // namespace tulka::pos
