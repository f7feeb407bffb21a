#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "platform/module/Module.h"

namespace tulka::text {

std::string shippedFontConfigFile() {
  std::string lib = tulka::module::fileOfAddress(reinterpret_cast<const void*>(&shippedFontConfigFile));
  return lib.substr(0, lib.rfind('/') + 1) + "fonts/tulka-fonts.conf";
}

bool useShippedFontAliases() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    // Added to the configuration in force: the system's rules stay, ours follow them.
    FcConfig* config = FcConfigGetCurrent();
    std::string file = shippedFontConfigFile();
    loaded = config && FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue);
  });
  return loaded;
}

}  // namespace tulka::text
