// Where template files live: the folder SetSitePath named, else "Templates"
// in the engine's data folder (the folder beside the engine's own file whose
// name is "data" in any letter case, else "Data", created as spelled). A
// template's name is a file name inside that folder: never absolute, never
// with "..", never reached through a link that leads outside it.
#pragma once

#include <string>

namespace tulka::engine {

std::string engineDataFolder();
std::string templatesFolder(const std::string& sitePath);

// The file of the template `name` ("销售报表" or "销售报表.json", "\" and "/"
// separate subfolders) in `folder`; throws std::invalid_argument with
// `refusal` when the name would leave the folder.
std::string templateFile(const std::string& folder, const std::string& name, const std::string& refusal);

bool fileExists(const std::string& path);
std::string readFile(const std::string& path);
// Written whole or not at all (a temporary file beside it, then a rename),
// keeping the permission bits of the file it replaces.
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace tulka::engine
