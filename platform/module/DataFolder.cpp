#include "DataFolder.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tulka::module {
namespace {

// Makes the folder and its missing parents (0700 for those it makes: the
// user's data); fails naming the first one that cannot be made.
Status makeFolders(const std::string& path, mode_t mode = 0700) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  for (size_t slash = clean.find('/', 1);; slash = clean.find('/', slash + 1)) {
    std::string part = clean.substr(0, slash);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Status::fromErrno(ENOTDIR, part);
    } else if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::fromErrno(errno, part);
    }
    if (slash == std::string::npos) return {};
  }
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Place writablePlaceFor(const std::string& folder) {
  const bool system = folder.starts_with("/usr/");
  if (!system && access(folder.c_str(), W_OK) == 0) return {folder, "beside the libraries: this user may write their folder"};
  std::string own, how;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    own = std::string(xdg) + "/tulka/";
    how = "$XDG_DATA_HOME/tulka";
  } else {
    const char* home = std::getenv("HOME");
    own = std::string(home && *home ? home : "/tmp") + "/.local/share/tulka/";
    how = "~/.local/share/tulka";
  }
  return {own, "the user's own (" + how + "): the libraries' folder " + folder +
                   (system ? " is the system's" : " is not this user's to write")};
}

std::string writableFolderFor(const std::string& folder) {
  Place place = writablePlaceFor(folder);
  if (place.path != folder) (void)makeFolders(place.path);  // makeDataFolder says why at start
  return place.path;
}

std::string folderEntry(const std::string& parent, const std::string& name) {
  if (DIR* d = opendir(parent.c_str())) {
    std::string found;
    while (dirent* e = readdir(d)) {
      if (name == e->d_name) {
        found = e->d_name;
        break;
      }
      // ASCII letters only, as text::equalsIgnoreCase compares: module lies below text.
      if (found.empty() && g_ascii_strcasecmp(name.c_str(), e->d_name) == 0 && isFolder(parent + e->d_name))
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

Result<Place> makeDataFolder(const std::string& folder) {
  Place place = writablePlaceFor(folder);
  if (place.path != folder)
    if (Status s = makeFolders(place.path); !s)
      return s.withMessage("cannot create the data folder " + place.path + "Data/: " + s.message());
  place.path = folderEntry(place.path, "Data") + "/";
  if (Status s = makeFolders(place.path, 0755); !s)
    return s.withMessage("cannot create the data folder " + place.path + ": " + s.message());
  return place;
}

namespace {

// TULKA_POS_SETTINGS_DIR, ending in "/"; empty when not set.
std::string settingsOverride() {
  const char* dir = std::getenv("TULKA_POS_SETTINGS_DIR");
  if (!dir || !*dir) return {};
  std::string d = dir;
  return d.back() == '/' ? d : d + "/";
}

}  // namespace

Place settingsPlaceFor(const std::string& folder) {
  if (std::string d = settingsOverride(); !d.empty()) return {d, "TULKA_POS_SETTINGS_DIR"};
  return writablePlaceFor(folder);
}

std::string settingsFolderFor(const std::string& folder) {
  if (std::string d = settingsOverride(); !d.empty()) return d;
  return writableFolderFor(folder);
}

}  // namespace tulka::module
