/*
 * Reads the hive files of the policy folder into memory and tells which of them sets a value.
 * loadPolicy sorts the names first, then puts a parsed file in files and the reason for a failed
 * one in ignored. fileSetting searches files from the end, so its answer rests on that sorted
 * order.
 */
#include "Policy.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tulka::registry {

std::string policyDir() {
  if (const char* env = std::getenv("TULKA_POLICY_DIR"); env && *env) return env;
  return "/etc/tulka";
}

const PolicyFile* Policy::fileSetting(std::string_view key, std::string_view name) const {
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (it->data.value(key, name)) return &*it;
  return nullptr;
}

Policy loadPolicy() {
  Policy policy;
  const std::string dir = policyDir();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (errno != ENOENT) policy.ignored.push_back(Status::fromErrno(errno, dir));
    return policy;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() > 4 && name.ends_with(".reg") && name[0] != '.') names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // A folder named like a hive file is passed over without a reason; when stat fails, the open
    // below is tried and reports the error.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      policy.ignored.push_back(Status::fromErrno(errno, path));
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = HiveData::parse(text.str());
    if (!parsed) {
      policy.ignored.push_back(parsed.status().withMessage(path + ": " + parsed.status().message()));
      continue;
    }
    policy.files.push_back({path, std::move(*parsed)});
  }
  return policy;
}

}  // namespace tulka::registry
