#include "Paths.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "lib/tkLog.h"
#include "platform/module/DataFolder.h"
#include "platform/print/PdfSpooler.h"
#include "platform/print/Spooler.h"
#include "platform/registry/Policy.h"
#include "platform/registry/Registry.h"

namespace mod = tulka::module;

namespace tulka::agent {

int runPaths(const std::string& folder) {
  auto show = [](const char* name, const std::string& path, const std::string& why) {
    std::printf("%-9s %s  (%s)\n", name, path.c_str(), why.c_str());
  };
  // Made first, so that the log's "data" and the data folder's "Data" show as the one folder they are.
  const auto data = mod::makeDataFolder(folder);
  const mod::Place own = mod::writablePlaceFor(folder);
  show("data", data ? data->path : mod::folderEntry(own.path, "Data") + "/",
       "templates, dataset files, the pages' files; " + own.why + (data ? "" : "; " + data.status().message()));
  const mod::Place settings = mod::settingsPlaceFor(folder);
  show("settings", settings.path, "the device modules' settings files; " + settings.why);
  show("registry", tulka::registry::registryDir() + "/",
       "the registered classes and this user's settings; " + tulka::registry::registryDirSource());
  const char* policy = std::getenv("TULKA_POLICY_DIR");
  show("policy", tulka::registry::policyDir() + "/",
       std::string("the administrator's settings, read only; ") + (policy && *policy ? "TULKA_POLICY_DIR" : "machine-wide"));
  const tulka::print::SpoolerSettings print = tulka::print::spoolerSettings();
  show("PDF", (print.pdfFolder.empty() ? tulka::print::PdfSpooler::defaultFolder() : print.pdfFolder) + "/",
       "the built-in PDF printer's jobs; " + (print.pdfFolderFrom.empty() ? "the user's documents folder"
                                                                          : print.pdfFolderFrom));
  show("log", GlobalLog().GetFolder() + GlobalLog().GetLogFileName(), "the libraries' log, in the data folder");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  show("runtime", std::string(g_get_user_runtime_dir()) + "/tulka/",
       std::string("the token of local programs; ") + (runtime && *runtime ? "$XDG_RUNTIME_DIR/tulka" : "no $XDG_RUNTIME_DIR: the user's cache folder"));
  return data ? 0 : 1;
}

}  // namespace tulka::agent
