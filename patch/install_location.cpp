#include "patch/install_location.h"

#include <vector>

#include "platform/text.h"

std::string NormalInstallLocation(const std::string& location, std::string* fault) {
  fault->clear();
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::string root;
  size_t at;
  if (location.size() >= 3 && ((location[0] | 0x20) >= 'a' && (location[0] | 0x20) <= 'z') && location[1] == ':' &&
      separator(location[2])) {
    root = location.substr(0, 2) + "\\";
    at = 3;
  } else if (!location.empty() && location[0] == '/') {
    root = "/";
    at = 1;
  } else {
    *fault = "\"InstallLocation\" is not an absolute path (a drive and a root, such as C:\\Games)";
    return std::string();
  }
  // Names between separators; a double-byte character's trail byte may equal
  // '\' and is none.
  std::vector<std::string> names;
  std::string name;
  auto close = [&] {
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    name.clear();
  };
  for (size_t i = at; i < location.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(location[i]);
    if (platform::IsAnsiLeadByte(c) && i + 1 < location.size()) {
      name += location.substr(i, 2);
      ++i;
    } else if (separator(location[i])) {
      close();
    } else {
      name += location[i];
    }
  }
  close();
  // Names of a drive path are joined with '\', those of a path of this
  // system with '/'; the trailing separator is the engine's '\' in both,
  // as folders are joined with the payload's names and the logs' paths
  // compared without it.
  const char joint = root == "/" ? '/' : '\\';
  std::string normal = root;
  for (size_t i = 0; i < names.size(); ++i) normal += (i ? std::string(1, joint) : "") + names[i];
  // Ends in '\' whenever names follow the root: the last byte cannot tell,
  // as a double-byte name may end in 0x5C.
  if (!names.empty()) normal += '\\';
  return normal;
}
