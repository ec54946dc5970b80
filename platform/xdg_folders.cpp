#include "platform/xdg_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace platform {

namespace {

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

struct BaseRow {
  const char* variable;
  const char* belowHome;
};
constexpr BaseRow kBases[] = {
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_STATE_HOME", "/.local/state"},
    {"XDG_CACHE_HOME", "/.cache"},
};

struct UserRow {
  const char* key;  // the variable name in user-dirs.dirs
  const char* belowHome;
};
constexpr UserRow kUserFolders[] = {
    {"XDG_DESKTOP_DIR", "/Desktop"}, {"XDG_DOCUMENTS_DIR", "/Documents"}, {"XDG_MUSIC_DIR", "/Music"},
    {"XDG_PICTURES_DIR", "/Pictures"}, {"XDG_VIDEOS_DIR", "/Videos"},
};

// The value of one line KEY="value" of user-dirs.dirs: "$HOME" and what
// follows it, or an absolute path; a backslash keeps the next character.
// False for a line that sets something else or has another form.
bool ParseUserDirsLine(const std::string& line, const char* key, const std::string& home, std::string* value) {
  const size_t keyLength = std::char_traits<char>::length(key);
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, keyLength, key) != 0) return false;
  at += keyLength;
  at = line.find_first_not_of(" \t", at);
  if (at == std::string::npos || line[at] != '=') return false;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line[at] != '"') return false;
  ++at;
  std::string out;
  if (line.compare(at, 5, "$HOME") == 0) {
    if (home.empty()) return false;
    out = home;
    at += 5;
    if (at < line.size() && line[at] != '/' && line[at] != '"') return false;  // "$HOMEX" is no home path
  } else if (at >= line.size() || line[at] != '/') {
    return false;
  }
  for (; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    out += line[at];
  }
  if (at >= line.size()) return false;  // no closing quote
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  *value = out;
  return true;
}

}  // namespace

std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (IsAbsolute(home)) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && IsAbsolute(found->pw_dir))
    return found->pw_dir;
  return "";
}

std::string XdgBaseFolder(XdgBase base) {
  const BaseRow& row = kBases[static_cast<int>(base)];
  const char* value = getenv(row.variable);
  if (IsAbsolute(value)) return value;
  std::string home = HomeFolder();
  return home.empty() ? home : home + row.belowHome;
}

std::string XdgSharedDataFolder() {
  const char* dirs = getenv("XDG_DATA_DIRS");
  std::string list = dirs ? dirs : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && list[start] == '/') return list.substr(start, end - start);
    start = end + 1;
  }
  return "/usr/local/share";
}

std::string UserFolder(XdgUserFolder folder) {
  const UserRow& row = kUserFolders[static_cast<int>(folder)];
  std::string home = HomeFolder();
  std::string config = XdgBaseFolder(XdgBase::Config);
  std::string found;
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, value;
    // The last line that sets the folder counts, as when the file is sourced.
    while (std::getline(in, line))
      if (ParseUserDirsLine(line, row.key, home, &value)) found = value;
  }
  if (!found.empty()) return found;
  return home.empty() ? home : home + row.belowHome;
}

}  // namespace platform
