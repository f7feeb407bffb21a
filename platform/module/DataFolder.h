// Where the deliverables keep the files they write: the data folder that
// TulkaBase, the log, the report engine and the device modules share. Part of
// what the plug-ins may see. The one rule: a copy whose folder is this user's
// to write (unpacked for one user, build/dist) keeps its files beside itself;
// an installed copy (its folder the system's) keeps each user's in that
// user's "$XDG_DATA_HOME/tulka/", laid out as beside the libraries ("Data" in
// it, the modules' settings at its top), so the same relative names hold.
#pragma once

#include <string>

#include "platform/Status.h"

namespace tulka::module {

// A folder in use, ending in "/", and in words why it is that one.
struct Place {
  std::string path;
  std::string why;
};

// Where the deliverables in `folder` (ending in "/") write: `folder` itself
// when this user may write there and it is not under /usr (whoever runs an
// installed copy, root too, leaves the system's folder alone), else the
// user's own "$XDG_DATA_HOME/tulka/" (by default "~/.local/share/tulka/").
// Makes nothing.
Place writablePlaceFor(const std::string& folder);
// writablePlaceFor(folder).path, made (0700) when missing.
std::string writableFolderFor(const std::string& folder);
// `name` inside `parent` (ending in "/"): the entry of that name, else a
// folder whose name matches without regard to case, else `name` as spelled.
// "data" and "Data" are one folder.
std::string folderEntry(const std::string& parent, const std::string& name);
// The data folder of the deliverables in `folder`: "Data" (as folderEntry
// finds it) in writableFolderFor(folder), made when missing. Ends in "/".
std::string dataFolderFor(const std::string& folder);
// The data folder and why, made with its missing parents; fails naming the
// folder that could not be made and the reason (a read-only home).
Result<Place> makeDataFolder(const std::string& folder);
// Where the device modules in `folder` keep their settings files:
// TULKA_POS_SETTINGS_DIR when set (tests, several tills on one machine),
// else writablePlaceFor(folder). Makes nothing.
Place settingsPlaceFor(const std::string& folder);
// settingsPlaceFor(folder).path, the user's own folder made when missing.
std::string settingsFolderFor(const std::string& folder);

}  // namespace tulka::module
