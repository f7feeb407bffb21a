/*
 * Turns a template's name into a path inside the templates folder and reads or replaces files
 * there. The folder comes from templatesFolder, which falls back on the engine's data folder;
 * templateFile then checks the name in two steps, first its spelling and then where the existing
 * part of the path really leads. Reading and writing take the finished path and do not repeat
 * these checks.
 */
#include "engine/model/TemplateStore.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file/WholeFile.h"
#include "platform/module/DataFolder.h"

namespace tulka::engine {

namespace {

// A bare name gives "." and "/a" gives "/", so the result is never empty.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Links and dot parts are resolved by realpath, which needs the path to exist; an empty result
// stands for any failure.
std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". A folder that is already
// there is no error.
void makeFolders(const std::string& path) {
  std::string sofar;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      sofar = path.substr(0, i);
      if (mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + sofar + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

std::string engineDataFolder() {
  Dl_info info{};
  // The address of this very function tells dladdr which loaded module holds it, so the path is
  // that of the engine's own file and not of the host program.
  std::string own = dladdr(reinterpret_cast<void*>(&engineDataFolder), &info) && info.dli_fname ? info.dli_fname : "";
  std::string base = own.empty() ? "." : folderOf(canonical(own).empty() ? own : canonical(own));
  // The folder TulkaBase writes into: files a page saved there load by name.
  std::string data = tulka::module::dataFolderFor(base + "/");
  data.pop_back();
  return data;
}

std::string templatesFolder(const std::string& sitePath) {
  std::string p = sitePath;
  for (char& c : p)
    if (c == '\\') c = '/';
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // An empty path selects the default and a relative one is taken from the data folder, not from
  // the process's working directory.
  if (p.empty()) return engineDataFolder() + "/Templates";
  if (p[0] != '/') return engineDataFolder() + "/" + p;
  return p;
}

std::string templateFile(const std::string& folder, const std::string& name, const std::string& refusal) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  // The trailing slash is tested here because getline yields no empty last part for "a/".
  if (n.empty() || n[0] == '/' || n.back() == '/') throw std::invalid_argument(refusal);
  std::stringstream parts(n);
  for (std::string part; std::getline(parts, part, '/');)
    if (part.empty() || part == "." || part == "..") throw std::invalid_argument(refusal);
  // The unsigned type keeps the bytes of UTF-8 names above 0x20; as signed char they would be
  // negative and refused.
  for (unsigned char c : n)
    if (c < 0x20) throw std::invalid_argument(refusal);
  if (n.size() < 5 || strcasecmp(n.c_str() + n.size() - 5, ".json") != 0) n += ".json";
  std::string path = folder + "/" + n;
  // What exists of the way must resolve inside the folder.
  std::string root = canonical(folder);
  // A new template does not exist yet, so the probe climbs to the nearest existing parent and that
  // is resolved. The slash after root keeps a sibling such as "Templates2" from passing as
  // "Templates".
  if (!root.empty()) {
    std::string probe = path;
    while (probe.size() > folder.size() && !fileExists(probe) && canonical(probe).empty()) probe = folderOf(probe);
    std::string real = canonical(probe);
    if (!real.empty() && real != root && real.rfind(root + "/", 0) != 0) throw std::invalid_argument(refusal);
  }
  return path;
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFileAtomically(const std::string& path, const std::string& text) {
  makeFolders(folderOf(path));
  int folder = open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw std::runtime_error(std::strerror(errno));
  // The file's permission bits stay: a folder shared by a shop's staff keeps working.
  tulka::Status s = tulka::file::replaceAt(folder, path.substr(path.rfind('/') + 1), text, 0644);
  // The handle is released before the result is tested, so the throw below cannot leak it.
  close(folder);
  if (!s) throw std::runtime_error(std::strerror(s.code()));
}

}  // namespace tulka::engine
