#include "tkWinUtils.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/tkUtils.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"

std::string DebugSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/tulka-debug.sock";
  return "/tmp/tulka-debug-" + std::to_string(getuid()) + ".sock";
}

bool DebugOut(const std::string& text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = DebugSocketPath();
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ssize_t sent = sendto(fd, text.c_str(), text.size() + 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
  return sent == static_cast<ssize_t>(text.size() + 1);
}

void ShellOpen(const std::string& path, int) { tulka::ui::desktop().shellOpen(NativePath(path)); }

std::string SpecialFolderPath(int folderId) {
  const char* dir = nullptr;
  switch (folderId) {
    case CSIDL_DESKTOP: dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); break;
    case CSIDL_PERSONAL: dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    // The recent-documents list lives in the user's data folder ("recently-used.xbel").
    case CSIDL_RECENT: dir = g_get_user_data_dir(); break;
    case CSIDL_APPDATA: dir = g_get_user_config_dir(); break;
    default: break;
  }
  if (!dir) {
    if (folderId == CSIDL_PERSONAL || folderId == CSIDL_DESKTOP) dir = g_get_home_dir();
    else return {};
  }
  return dir;
}

bool ForgetRecentDocument(const std::string& file) {
  std::string list = SpecialFolderPath(CSIDL_RECENT) + "/recently-used.xbel";
  GBookmarkFile* bookmarks = g_bookmark_file_new();
  bool removed = false;
  if (g_bookmark_file_load_from_file(bookmarks, list.c_str(), nullptr)) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri && g_bookmark_file_remove_item(bookmarks, uri, nullptr))
      removed = g_bookmark_file_to_file(bookmarks, list.c_str(), nullptr);
    g_free(uri);
  }
  g_bookmark_file_free(bookmarks);
  return removed;
}

bool CopyFileTo(const std::string& source, const std::string& dest) {
  std::string from = NativePath(source), to = NativePath(dest);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  fstat(in, &st);
  size_t slash = to.rfind('/');
  std::string tmp = (slash == std::string::npos ? std::string(".") : to.substr(0, slash)) + "/.copy.XXXXXX";
  int out = mkstemp(tmp.data());
  if (out < 0) {
    close(in);
    return false;
  }
  fchmod(out, st.st_mode & 0777);
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w;
    }
    if (!ok) break;
  }
  int saved = errno;
  close(in);
  ok = ok && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) {
    saved = errno;
    unlink(tmp.c_str());
  }
  errno = saved;
  return ok;
}

namespace {

// The spreadsheet program registered as Excel's local server, if any.
std::string registeredSpreadsheetProgram() {
  using tulka::registry::Hive;
  auto clsid = tulka::registry::readString(Hive::ClassesRoot, "Excel.Application\\CLSID", "");
  if (!clsid || clsid->empty()) return {};
  auto command = tulka::registry::readString(Hive::ClassesRoot, "CLSID\\" + *clsid + "\\LocalServer", "");
  if (!command) return {};
  // The command line is cut where its switches start ("... /automation"). Paths
  // here begin with "/", so a switch is a "/" after a blank, not the first "/".
  size_t cut = command->find(" /");
  return std::string(tulka::text::trim(command->substr(0, cut)));
}

// Whether the system would run the file rather than open it.
bool isProgramFile(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
  GFile* f = g_file_new_for_path(file.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  bool program = false;
  if (info) {
    const char* type = g_file_info_get_content_type(info);
    program = type && (g_content_type_can_be_executable(type) ||
                       g_content_type_is_a(type, "application/x-desktop"));
    g_object_unref(info);
  }
  g_object_unref(f);
  return program;
}

}  // namespace

void OpenExcelFile(const std::string& fileName) {
  std::string file = NativePath(fileName);
  // The same file, but never an option of the program it is handed to
  // ("--accept=..." would open a spreadsheet program's remote-control socket).
  if (file.starts_with('-')) file = "./" + file;
  try {
    std::string program;
    if (FileSizeOf(file) < 5242880) program = registeredSpreadsheetProgram();
    struct stat st;
    if (!program.empty() && stat(NativePath(program).c_str(), &st) == 0) {
      std::string exe = NativePath(program);
      gchar* argv[] = {exe.data(), file.data(), nullptr};
      GError* err = nullptr;
      if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : LastErrorText();
        g_clear_error(&err);
        throw Exception(why);
      }
    } else {
      if (isProgramFile(file)) throw Exception("使用另一种方式打开也失败，" + std::string(std::strerror(EACCES)));
      errno = 0;
      if (!tulka::ui::desktop().shellOpen(file))
        throw Exception("使用另一种方式打开也失败，" + std::string(std::strerror(errno ? errno : ENOENT)));
    }
    // Give the application time to start, then take the file off the recent list.
    for (int i = 0; i < 20; ++i) {
      g_usleep(100 * 1000);
      tulka::ui::desktop().processMessages();
    }
    ForgetRecentDocument(file);
  } catch (const std::exception& e) {
    ShowError(std::string("打开Excel文件失败：") + e.what());
  }
}

tulka::ui::WindowHandle FindBrowserFrame() { return tulka::ui::desktop().ownerWindow(); }
