#include "platform/path.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

bool Exists(const std::string& path, struct stat* st = nullptr) {
  struct stat local;
  return lstat(path.c_str(), st ? st : &local) == 0;
}

// The names of recently searched folders, so that creating many files in
// one folder does not list it again for every new name. An entry holds the
// folder's names by their ASCII-lower-case form and the folder's identity
// and modification time when they were read. It is trusted only while the
// folder still has that identity and time, and only when that time was at
// least a clock tick old when the names were read (a change in the same
// tick would not move the time). Changes this process makes through the
// platform are applied to the entry (FolderChange), keeping it trusted; a
// change made elsewhere within the same clock tick as one of ours goes
// unseen until the folder changes again.
struct FolderNames {
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified = {0, 0};
  bool trusted = false;
  std::unordered_map<std::string, std::string> byLowerName;
};

std::mutex g_folderMutex;
FolderNames g_folders[4];
unsigned g_nextFolder = 0;

std::string Lower(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True when a modification time lies at least 50 ms before now.
bool SettledTime(const timespec& modified) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t age = (int64_t{now.tv_sec} - modified.tv_sec) * 1000000000 + (now.tv_nsec - modified.tv_nsec);
  return age >= 50000000;
}

FolderNames* FindFolder(const std::string& folder) {
  for (FolderNames& f : g_folders)
    if (!f.folder.empty() && f.folder == folder) return &f;
  return nullptr;
}

// Finds an entry of folder equal to name but for ASCII case. known, when
// given, is the folder's status as just read.
bool FindCaseInsensitive(const std::string& folder, const std::string& name, std::string* found,
                         const struct stat* known = nullptr) {
  const std::string path = folder.empty() ? "." : folder;
  struct stat st;
  if (known && S_ISDIR(known->st_mode)) st = *known;
  else if (stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> lock(g_folderMutex);
  FolderNames* f = FindFolder(path);
  if (!f || !f->trusted || f->device != st.st_dev || f->inode != st.st_ino || !SameTime(f->modified, st.st_mtim)) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    if (!f) {
      f = &g_folders[g_nextFolder++ % 4];
      f->folder = path;
    }
    f->byLowerName.clear();
    while (dirent* e = readdir(dir)) f->byLowerName.emplace(Lower(e->d_name), e->d_name);
    closedir(dir);
    f->device = st.st_dev;
    f->inode = st.st_ino;
    f->modified = st.st_mtim;
    f->trusted = SettledTime(st.st_mtim);
  }
  auto it = f->byLowerName.find(Lower(name));
  if (it == f->byLowerName.end()) return false;
  *found = it->second;
  return true;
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

  std::vector<std::string> parts;
  for (size_t i = start; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  auto join = [&](size_t count) {
    std::string joined = base;
    for (size_t k = 0; k < count; ++k) joined += "/" + parts[k];
    return joined;
  };

  // Most paths exist as written, or all but their last component does: one
  // or two lookups then. Otherwise walk the components, fixing the case of
  // those that do not exist.
  std::string result = join(parts.size());
  size_t known = 0;  // components known to exist as written
  struct stat parent;
  bool parentKnown = false;
  if (Exists(result)) {
    known = parts.size();
  } else if (parts.size() >= 1 && Exists(join(parts.size() - 1), &parent)) {
    known = parts.size() - 1;
    parentKnown = true;
  }
  if (known < parts.size()) {
    result = join(known);
    bool existing = true;
    for (size_t k = known; k < parts.size(); ++k) {
      const std::string& part = parts[k];
      std::string next = result + "/" + part;
      if (existing && part != "." && part != ".." && ((k == known && parentKnown) || !Exists(next))) {
        std::string found;
        if (FindCaseInsensitive(result, part, &found, k == known && parentKnown ? &parent : nullptr))
          next = result + "/" + found;
        else existing = false;
      }
      result = next;
    }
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

FolderChange::FolderChange(const std::string& nativePath) {
  size_t slash = nativePath.rfind('/');
  m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : nativePath.substr(0, slash);
  m_name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
  struct stat st;
  std::lock_guard<std::mutex> lock(g_folderMutex);
  FolderNames* f = FindFolder(m_folder);
  m_valid = f && f->trusted && stat(m_folder.c_str(), &st) == 0 && f->device == st.st_dev &&
            f->inode == st.st_ino && SameTime(f->modified, st.st_mtim);
}

void FolderChange::Done(bool changed, bool present) {
  if (!changed) return;  // the folder is as it was; the entry stays as good as it was
  std::lock_guard<std::mutex> lock(g_folderMutex);
  FolderNames* f = FindFolder(m_folder);
  if (!f) return;
  struct stat st;
  if (!m_valid || stat(m_folder.c_str(), &st) != 0) {
    f->trusted = false;
    return;
  }
  if (present) f->byLowerName[Lower(m_name)] = m_name;
  else f->byLowerName.erase(Lower(m_name));
  f->modified = st.st_mtim;
}

bool ResolveAnsiPath(const char* ansiPath, std::string* resolved) {
  std::string native;
  if (!MapPath(ansiPath, &native)) return false;
  std::string ansi = Utf8ToAnsi(native.c_str(), native.size());
  if (AnsiToUtf8(ansi.c_str(), ansi.size()) != native) return false;
  *resolved = ansi;
  return true;
}

bool MapPath(const char* ansiPath, std::string* nativePath) {
  if (!ansiPath) return false;
  return MapUtf8Path(AnsiToUtf8(ansiPath), nativePath);
}

}  // namespace platform
