#include "DataFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/text/CodePage.h"

namespace tulka::module {
namespace {

// Makes the folder and its missing parents (0700 for those it makes: the
// user's data).
void makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string writableFolderFor(const std::string& folder) {
  if (access(folder.c_str(), W_OK) == 0) return folder;
  std::string own;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    own = std::string(xdg) + "/tulka";
  } else {
    const char* home = std::getenv("HOME");
    own = std::string(home && *home ? home : "/tmp") + "/.local/share/tulka";
  }
  makeFolders(own);
  return own + "/";
}

std::string folderEntry(const std::string& parent, const std::string& name) {
  if (DIR* d = opendir(parent.c_str())) {
    std::string found;
    while (dirent* e = readdir(d)) {
      if (name == e->d_name) {
        found = e->d_name;
        break;
      }
      if (found.empty() && tulka::text::equalsIgnoreCase(name, e->d_name) && isFolder(parent + e->d_name))
        found = e->d_name;
    }
    closedir(d);
    if (!found.empty()) return parent + found;
  }
  return parent + name;
}

std::string dataFolderFor(const std::string& folder) {
  std::string path = folderEntry(writableFolderFor(folder), "Data");
  if (!isFolder(path)) mkdir(path.c_str(), 0755);
  return path + "/";
}

std::string settingsFolderFor(const std::string& folder) {
  if (const char* dir = std::getenv("TULKA_POS_SETTINGS_DIR"); dir && *dir) {
    std::string d = dir;
    if (d.back() != '/') d += '/';
    return d;
  }
  return writableFolderFor(folder);
}

}  // namespace tulka::module
