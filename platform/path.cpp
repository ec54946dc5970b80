#include "platform/path.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Finds an entry of folder equal to name but for ASCII case.
bool FindCaseInsensitive(const std::string& folder, const std::string& name, std::string* found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool ok = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      *found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

bool DriveRoot(char letter, std::string* root) {
  char upper = static_cast<char>(letter & ~0x20);
  std::string var = std::string("QUILLON_DRIVE_") + upper;
  if (const char* v = getenv(var.c_str()); v && *v) {
    *root = v;
    return true;
  }
  std::string prefix;
  if (const char* w = getenv("WINEPREFIX"); w && *w) {
    prefix = w;
  } else if (const char* h = getenv("HOME"); h && *h) {
    prefix = std::string(h) + "/.wine";
  } else {
    return false;
  }
  std::string dos = prefix + "/dosdevices/" + static_cast<char>(upper | 0x20) + ":";
  if (!Exists(dos)) return false;
  *root = dos;
  return true;
}

}  // namespace

bool MapUtf8Path(const std::string& windows, std::string* native) {
  if (windows.empty()) return false;
  std::string path = windows;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return false;  // UNC

  std::string base;
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) {
    if (!DriveRoot(path[0], &base)) return false;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    start = 2;
  } else if (path[0] == '/') {
    base = "";
  } else {
    base = ".";
  }

  // Walk the components, fixing the case of those that do not exist.
  std::string result = base;
  bool existing = true;
  size_t i = start;
  std::vector<std::string> parts;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  for (const std::string& part : parts) {
    std::string next = result + "/" + part;
    if (existing && part != "." && part != ".." && !Exists(next)) {
      std::string found;
      if (FindCaseInsensitive(result, part, &found)) next = result + "/" + found;
      else existing = false;
    }
    result = next;
  }
  if (result.empty()) result = "/";
  if (base == "." && result.size() >= 2) result = result.substr(2);
  if (path.back() == '/' && result.back() != '/') result += '/';
  if (result.empty()) result = ".";
  *native = result;
  return true;
}

bool GetFullPath(const char* ansiPath, std::string* full, size_t* filePart) {
  if (!ansiPath || !*ansiPath) return false;
  // Separators become '\\'; a trail byte of a double-byte character is never
  // taken for one.
  std::string path;
  for (const char* p = ansiPath; *p; ++p) {
    if (IsAnsiLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      path += p[0];
      path += *++p;
    } else {
      path += *p == '/' ? '\\' : *p;
    }
  }
  std::string prefix;
  size_t start = 0;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // \\server\share stays the root of a UNC path.
    size_t server = path.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
    prefix = path.substr(0, share);
    start = share == std::string::npos ? path.size() : share;
  } else if (path.size() >= 2 && path[1] == ':') {
    prefix = path.substr(0, 2);
    start = 2;
  } else if (path[0] != '\\') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return false;
    std::string ansiCwd = Utf8ToAnsi(cwd);
    for (char& c : ansiCwd)
      if (c == '/') c = '\\';
    path = ansiCwd + "\\" + path;
  }

  std::vector<std::string> parts;
  size_t i = start;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != '\\') j += IsAnsiLeadByte(static_cast<unsigned char>(path[j])) ? 2 : 1;
    j = j > path.size() ? path.size() : j;
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result = prefix;
  for (const std::string& part : parts) result += "\\" + part;
  if (parts.empty() || path.back() == '\\') result += '\\';
  size_t last = 0;
  for (size_t k = 0; k < result.size(); k += IsAnsiLeadByte(static_cast<unsigned char>(result[k])) ? 2 : 1)
    if (result[k] == '\\') last = k + 1;
  *full = result;
  if (filePart) *filePart = last;
  return true;
}

bool MapPath(const char* ansiPath, std::string* nativePath) {
  if (!ansiPath) return false;
  return MapUtf8Path(AnsiToUtf8(ansiPath), nativePath);
}

}  // namespace platform
