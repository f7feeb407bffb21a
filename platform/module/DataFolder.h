// Where the deliverables keep the files they write: the data folder that
// TulkaBase, the log, the report engine and the device modules share. Part of
// what the plug-ins may see.
#pragma once

#include <string>

namespace tulka::module {

// The folder where the deliverables in `folder` (ending in "/") keep the files
// they write: `folder` itself when this user may write there (a copy unpacked
// for one user), else the user's own "$XDG_DATA_HOME/tulka/" (by default
// "~/.local/share/tulka/"), made when missing: an installed copy's folder
// belongs to the system. Ends in "/".
std::string writableFolderFor(const std::string& folder);
// `name` inside `parent` (ending in "/"): the entry of that name, else a
// folder whose name matches without regard to case, else `name` as spelled.
// "data" and "Data" are one folder.
std::string folderEntry(const std::string& parent, const std::string& name);
// The data folder of the deliverables in `folder`: "Data" (as folderEntry
// finds it) in writableFolderFor(folder), made when missing. Ends in "/".
std::string dataFolderFor(const std::string& folder);

// Where the device modules of `folder` keep their settings files:
// $TULKA_POS_SETTINGS_DIR when set (tests, several tills on one machine),
// else writableFolderFor(folder). Ends in "/".
std::string settingsFolderFor(const std::string& folder);

}  // namespace tulka::module
