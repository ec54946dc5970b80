// The user's folders as the XDG base-directory and user-dirs conventions
// name them; the special folders of Windows map to these.
//
// Paths are the OS's own (UTF-8, absolute). A variable that does not hold
// an absolute path is ignored, as the conventions say; an empty result
// means the folder cannot be known (no home folder).
#pragma once
#include <string>

namespace platform {

// $HOME when absolute, else the home folder of the user's password entry.
std::string HomeFolder();

enum class XdgBase {
  Config,  // XDG_CONFIG_HOME, default ~/.config
  Data,    // XDG_DATA_HOME, default ~/.local/share
  State,   // XDG_STATE_HOME, default ~/.local/state
  Cache,   // XDG_CACHE_HOME, default ~/.cache
};
std::string XdgBaseFolder(XdgBase base);

// The first absolute folder of XDG_DATA_DIRS, default /usr/local/share:
// data shared by every user.
std::string XdgSharedDataFolder();

enum class XdgUserFolder { Desktop, Documents, Music, Pictures, Videos };
// The folder named in ${XDG_CONFIG_HOME}/user-dirs.dirs (XDG_DESKTOP_DIR
// and the like, "$HOME/..." or an absolute path), else its usual English
// name below the home folder (~/Desktop, ~/Documents, ~/Music, ~/Pictures,
// ~/Videos).
std::string UserFolder(XdgUserFolder folder);

}  // namespace platform
