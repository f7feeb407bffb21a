// The administrator's settings: hive files in the registry's own text form,
// "*.reg" in /etc/tulka (TULKA_POLICY_DIR moves the folder), read in name
// order and never written by the programs of users. A file is taken whole or
// not at all: one that does not parse is set aside with the reason, naming its
// line, and the others still hold. Where two files set one value, the later
// name wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "platform/registry/Registry.h"

namespace tulka::registry {

// The policy folder: TULKA_POLICY_DIR, else /etc/tulka.
std::string policyDir();

struct PolicyFile {
  std::string path;
  HiveData data;
};

struct Policy {
  std::vector<PolicyFile> files;  // those taken, in name order
  std::vector<Status> ignored;    // why each other one is not taken

  // The file whose value `name` of `key` holds, the last in order; null when none sets it.
  const PolicyFile* fileSetting(std::string_view key, std::string_view name) const;
};

// The policy as the folder holds it now; a missing folder is an empty policy.
Policy loadPolicy();

}  // namespace tulka::registry
