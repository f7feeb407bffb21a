#include "Registration.h"

#include <sys/stat.h>

#include <iostream>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "lib/tkLog.h"
#include "platform/com/Server.h"
#include "platform/module/Module.h"
#include "platform/registry/Policy.h"
#include "platform/registry/Registry.h"

using namespace tulka::com;
using tulka::registry::Hive;

namespace tulka::agent {

namespace {
const char* const kLibraries[] = {"TulkaBase.so", "TulkaHost.so"};

// Says a problem of the registry on standard error and in the log.
void tell(const std::string& text) {
  std::cerr << "tulka: " << text << "\n";
  GlobalLog().Error("tulka: " + text);
}

// A damaged hive of classes holds only what the registration writes again:
// it is moved aside (kept) and written afresh. The current user's hive holds
// the user's settings: it is never touched, only named with its line, or with
// the reason it cannot be read (until then its settings read as absent).
void checkHives() {
  namespace registry = tulka::registry;
  if (auto classes = registry::load(Hive::ClassesRoot); !classes && classes.status().code() == registry::kHiveDamaged) {
    auto aside = registry::setAsideDamaged(Hive::ClassesRoot);
    if (aside)
      tell(classes.status().message() + "; it holds only the registrations of the libraries, so it was moved to " +
           *aside + " and they are registered afresh");
    else
      tell(classes.status().message() + ", and it cannot be moved aside: " + aside.status().message() +
           "; remove it, and the libraries are registered afresh");
  }
  if (auto user = registry::load(Hive::CurrentUser); !user && user.status().code() == registry::kHiveDamaged)
    tell(user.status().message() + "; it holds your settings, so it is left as it is: repair or remove that line " +
         "(until then its settings read as absent)");
  else if (!user)
    tell("your settings cannot be read (" + user.status().message() + "): until they can, the allowed origins and " +
         "every other setting read as absent; the file is left as it is");
  for (const tulka::Status& ignored : registry::loadPolicy().ignored)
    tell("the administrator's settings " + ignored.message() + ": that file is ignored as a whole");
}

}  // namespace

bool registerLibrary(const std::string& path, bool unregister) {
  auto lib = tulka::module::Library::load(path);
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto reg = lib ? reinterpret_cast<RegisterServerFn>(lib->symbol(entry)) : nullptr;
  if (!reg || failed(reg())) {
    // The library cannot say why across its boundary; the registry can.
    tulka::Status why = lib ? tulka::registry::checkWritable(Hive::ClassesRoot) : lib.status();
    tell(std::string("cannot ") + (unregister ? "unregister " : "register ") + path +
         (why ? "" : ": " + why.message()));
    return false;
  }
  return true;
}

bool registerLibrariesBeside(const std::string& folder) {
  checkHives();
  bool ok = true;
  for (const char* name : kLibraries) {
    std::string path = folder + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    ok = registerLibrary(path) && ok;
  }
  return ok;
}

int registerTool(const std::string& folder, bool unregister, int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    // A bare name is a file of the current folder to the user; the loader
    // would look for it on the library path instead.
    std::string file = argv[i];
    struct stat st;
    files.push_back(file.find('/') == std::string::npos && stat(file.c_str(), &st) == 0 ? "./" + file : file);
  }
  if (files.empty())
    for (const char* name : kLibraries) files.push_back(folder + name);
  bool ok = true;
  for (const std::string& file : files) ok = registerLibrary(file, unregister) && ok;
  return ok ? 0 : 1;
}

namespace {

std::string signature(const MemberInfo& m) {
  std::string params;
  for (const ParamInfo& p : m.params) {
    if (!params.empty()) params += "; ";
    params += fmt::format("{}{}: {}", p.out ? "out " : "", p.name, valueTypeName(p.type));
  }
  const char* kind = m.kind == InvokeKind::PropertyGet ? "property get "
                     : m.kind == InvokeKind::PropertyPut ? "property put "
                                                         : "";
  std::string result = m.result == ValueType::None ? "" : std::string(": ") + valueTypeName(m.result);
  return fmt::format("{}{}({}){}", kind, m.name, params, result);
}

}  // namespace

void printTypeLibraries(std::ostream& out) {
  auto hive = tulka::registry::load(Hive::ClassesRoot);
  if (!hive) {
    out << "registry unreadable: " << hive.status().message() << "\n";
    return;
  }
  std::set<std::string> servers;
  for (const std::string& clsid : hive->subKeys("CLSID")) {
    auto file = hive->value("CLSID\\" + clsid + "\\InprocServer32", "");
    if (file) servers.insert(std::get<std::string>(*file));
  }
  for (const std::string& file : servers) {
    auto lib = tulka::module::Library::load(file);
    auto getTypeLib = lib ? reinterpret_cast<GetTypeLibFn>(lib->symbol("DllGetTypeLib")) : nullptr;
    if (!getTypeLib) continue;
    const TypeLibrary* t = getTypeLib();
    out << fmt::format("library {} {} version {} ({})\n", t->name, t->libid.toString(), t->version, file);
    for (const ClassEntry& c : t->classes) {
      const TypeInfo* info = c.typeInfo();
      out << fmt::format("  class {}.{} {}\n    interface {} {}\n", t->name, c.name, c.clsid.toString(), info->name,
                         info->iid.toString());
      for (const MemberInfo& m : info->members) out << fmt::format("      0x{:X} {}\n", m.id, signature(m));
    }
  }
}

}  // namespace tulka::agent
