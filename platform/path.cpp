#include "platform/path.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The key two names share when the engine cannot tell them apart: equal
// but for ASCII case, or a name that is not valid UTF-8 as the engine lists
// it (each bad byte U+FFFD), so a listed name opens the entry it came from.
std::string FoldCase(const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string folded = name;
  if (!ascii) {
    std::u16string wide = Utf8ToUtf16(name.data(), name.size());
    folded = Utf16ToUtf8(wide.data(), wide.size());
  }
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

enum Lookup {
  kFound,      // an entry with the same key (FoldCase)
  kAbsent,     // none in the folder
  kNoFolder,   // the folder cannot be read
  kExact,      // the name itself is in the folder
  kNotCached,  // the folder's names are not at hand
};

// Scans folder for an entry equal to name but for ASCII case. The folder ""
// is the root of an absolute path; a relative path's base is ".".
Lookup ScanFolder(const std::string& folder, const std::string& name, std::string* found) {
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return kNoFolder;
  std::string key = FoldCase(name);
  Lookup result = kAbsent;
  while (dirent* e = readdir(dir)) {
    if (FoldCase(e->d_name) == key) {
      *found = e->d_name;
      result = kFound;
      break;
    }
  }
  closedir(dir);
  return result;
}

// The names of recently searched folders, kept exact by inotify: a folder
// is watched before it is read, every change to it (by anyone) is queued as
// an event and applied before the next lookup, and the folder's identity is
// checked each time, so a lookup answers as a fresh scan would. Creating
// many files in one folder then costs no scan per file. Without inotify
// every lookup scans.
class FolderCache {
 public:
  ~FolderCache() {
    if (m_fd >= 0) close(m_fd);
  }

  Lookup Find(const std::string& folder, const std::string& name, std::string* found) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd == -1 && (m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) < 0) m_fd = -2;
    if (m_fd < 0) return ScanFolder(folder, name, found);
    Drain();
    struct stat st;
    std::string path = folder.empty() ? "/" : folder;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kNoFolder;
    Folder* f = Cached(path, st);
    if (!f) return ScanFolder(folder, name, found);
    m_checked = path;
    f->lastUse = ++m_clock;
    auto it = f->names.find(FoldCase(name));
    if (it == f->names.end() || it->second.empty()) return kAbsent;
    *found = it->second.front();
    return kFound;
  }

  // Starts the lookups of one operation: no folder counts as checked.
  void StartOperation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checked.clear();
  }

  // The answer of a folder's cached names alone, kExact when the name is
  // there as written: what a stat of the path and then Find would say,
  // without the stat (a name being created is looked up several times
  // before it exists). kNotCached when the folder is not cached as it is.
  // A folder already checked in this operation is taken as it is.
  Lookup FindCached(const std::string& folder, const std::string& name, std::string* found) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = folder.empty() ? "/" : folder;
    auto cached = [&] {
      for (Folder& f : m_folders)
        if (f.path == path) return &f;
      return static_cast<Folder*>(nullptr);
    };
    Folder* f = m_fd < 0 ? nullptr : cached();
    if (!f) return kNotCached;
    if (m_checked != path) {
      Drain();
      struct stat st;
      f = cached();
      if (!f || stat(path.c_str(), &st) != 0 || f->dev != st.st_dev || f->ino != st.st_ino) return kNotCached;
      m_checked = path;
    }
    f->lastUse = ++m_clock;
    auto it = f->names.find(FoldCase(name));
    if (it == f->names.end() || it->second.empty()) return kAbsent;
    if (std::find(it->second.begin(), it->second.end(), name) != it->second.end()) return kExact;
    *found = it->second.front();
    return kFound;
  }

 private:
  struct Folder {
    std::string path;
    dev_t dev;
    ino_t ino;
    int wd;
    uint64_t lastUse;
    std::unordered_map<std::string, std::vector<std::string>> names;  // folded name -> names
  };
  static constexpr size_t kFolders = 16;
  static constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;

  void Forget(size_t i) {
    inotify_rm_watch(m_fd, m_folders[i].wd);
    m_folders.erase(m_folders.begin() + static_cast<ptrdiff_t>(i));
  }

  // Applies the queued changes to the cached listings. A read takes every
  // queued event that fits, so one that leaves room for the largest event
  // has emptied the queue and needs no second read to show it.
  void Drain() {
    alignas(inotify_event) char buffer[16384];
    constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    for (;;) {
      ssize_t n = read(m_fd, buffer, sizeof(buffer));
      if (n <= 0) return;
      bool emptied = sizeof(buffer) - static_cast<size_t>(n) >= kLargestEvent;
      for (char* p = buffer; p < buffer + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          while (!m_folders.empty()) Forget(m_folders.size() - 1);
          continue;
        }
        for (size_t i = 0; i < m_folders.size(); ++i) {
          Folder& f = m_folders[i];
          if (f.wd != e->wd) continue;
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            Forget(i);
          } else if (e->len) {
            std::string name = e->name;
            auto& list = f.names[FoldCase(name)];
            auto at = std::find(list.begin(), list.end(), name);
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
              if (at == list.end()) list.push_back(name);
            } else if (at != list.end()) {
              list.erase(at);
            }
          }
          break;
        }
      }
      if (emptied) return;
    }
  }

  // The cached listing of the folder at path, read and watched when it is
  // not cached; null when it cannot be watched.
  Folder* Cached(const std::string& path, const struct stat& st) {
    for (size_t i = 0; i < m_folders.size(); ++i) {
      if (m_folders[i].path != path) continue;
      if (m_folders[i].dev == st.st_dev && m_folders[i].ino == st.st_ino) return &m_folders[i];
      Forget(i);  // another folder stands at that path now
      break;
    }
    int wd = inotify_add_watch(m_fd, path.c_str(), kEvents);
    if (wd < 0) return nullptr;
    for (size_t i = 0; i < m_folders.size(); ++i)
      if (m_folders[i].wd == wd) {  // the same folder by another path
        m_folders.erase(m_folders.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    // Watched first, read second: changes during the read arrive as events.
    Folder f{path, st.st_dev, st.st_ino, wd, ++m_clock, {}};
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      inotify_rm_watch(m_fd, wd);
      return nullptr;
    }
    while (dirent* e = readdir(dir)) f.names[FoldCase(e->d_name)].push_back(e->d_name);
    closedir(dir);
    if (m_folders.size() >= kFolders) {
      size_t oldest = 0;
      for (size_t i = 1; i < m_folders.size(); ++i)
        if (m_folders[i].lastUse < m_folders[oldest].lastUse) oldest = i;
      Forget(oldest);
    }
    m_folders.push_back(std::move(f));
    return &m_folders.back();
  }

  std::mutex m_mutex;
  std::string m_checked;  // the folder the last cached lookup checked
  int m_fd = -1;  // -1 until first use; below -1 when inotify is unavailable
  uint64_t m_clock = 0;
  std::vector<Folder> m_folders;
};

FolderCache& Cache() {
  static FolderCache cache;
  return cache;
}

Lookup FindCaseInsensitive(const std::string& folder, const std::string& name, std::string* found) {
  return Cache().Find(folder, name, found);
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

// MapUtf8Path; sameOperation continues the lookups of the call before.
// *rootLength (when not null) gets the length of the native path's part
// that stands for the drive ("X:"), 0 for any other path.
bool MapUtf8PathIn(const std::string& windows, std::string* native, bool* missing, bool sameOperation,
                   size_t* rootLength = nullptr) {
  *missing = false;
  if (rootLength) *rootLength = 0;
  if (!sameOperation) Cache().StartOperation();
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
    if (base == "/") base.clear();  // a drive mapped to the root folder
    start = 2;
    if (rootLength) *rootLength = base.size();
  } else if (path[0] == '/') {
    base = "";
  } else {
    base = ".";
  }

  size_t i = start;
  std::vector<std::string> parts;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  auto join = [&](size_t n) {
    std::string r = base;
    r.reserve(path.size() + base.size() + 1);
    for (size_t k = 0; k < n; ++k) {
      r += '/';
      r += parts[k];
    }
    return r;
  };
  // Fix the case of the components that do not exist as written, up to the
  // first that exists in no case. A path in a folder whose names are cached
  // is answered from them; otherwise a path that exists as written costs
  // one lookup, one whose folder does (a file about to be created) two.
  std::string result;
  std::string found;
  size_t n = parts.size();
  std::string folder = n > 0 ? join(n - 1) : base;
  bool plain = n > 0 && parts[n - 1] != "." && parts[n - 1] != "..";
  Lookup last;
  if (plain && (last = Cache().FindCached(folder, parts[n - 1], &found)) != kNotCached) {
    result = std::move(folder);
    result += '/';
    result += last == kFound ? found : parts[n - 1];
    *missing = last == kAbsent;
  } else if (n == 0 || Exists(join(n))) {
    result = join(n);
  } else if (plain && (last = FindCaseInsensitive(folder, parts[n - 1], &found)) != kNoFolder) {
    result = folder + "/" + (last == kFound ? found : parts[n - 1]);
    *missing = last == kAbsent;
  } else {
    result = base;
    bool existing = true;
    for (const std::string& part : parts) {
      std::string next = result + "/" + part;
      if (existing && part != "." && part != ".." && !Exists(next)) {
        if (FindCaseInsensitive(result, part, &found) == kFound) next = result + "/" + found;
        else existing = false;
      }
      result = next;
    }
    *missing = !existing;
  }
  if (result.empty()) result = "/";
  if (base == "." && result.size() >= 2) result = result.substr(2);
  if (path.back() == '/' && result.back() != '/') result += '/';
  if (result.empty()) result = ".";
  *native = result;
  return true;
}

// The full form of a path that needs no folder, resolving or dropping
// (what the engine builds mostly): rooted by "X:" and a separator or by a
// single separator, names without "." or "..", no doubled separators, not
// ending in a double-byte character. False for any other path.
bool FullFormInPlace(const char* path, std::string* full, size_t* filePart) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  size_t k;
  if (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' && separator(path[2])) k = 2;
  else if (separator(path[0]) && !separator(path[1]) && path[1] != ':') k = 0;
  else return false;
  std::string out(path, k);
  size_t start = k + 1;  // of the current name
  auto dots = [&](size_t end) {
    size_t n = end - start;
    return (n == 1 && path[start] == '.') || (n == 2 && path[start] == '.' && path[start + 1] == '.');
  };
  out += '\\';
  for (k = start; path[k]; ++k) {
    if (IsAnsiLeadByte(static_cast<unsigned char>(path[k]))) {
      if (!path[k + 1] || !path[k + 2]) return false;
      out += path[k];
      out += path[++k];
    } else if (separator(path[k])) {
      if (k == start || dots(k)) return false;
      out += '\\';
      start = k + 1;
    } else {
      out += path[k];
    }
  }
  if (dots(k)) return false;
  *full = std::move(out);
  *filePart = start;
  return true;
}

}  // namespace

bool MapUtf8Path(const std::string& windows, std::string* native) {
  bool missing;
  return MapUtf8PathIn(windows, native, &missing, false);
}

bool MapUtf8Path(const std::string& windows, std::string* native, bool* missing) {
  return MapUtf8PathIn(windows, native, missing, false);
}

bool GetCurrentFolder(std::string* utf8Path) {
  // getcwd(nullptr, 0) allocates what the path needs, however long.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return false;
  *utf8Path = cwd;
  free(cwd);
  return true;
}

bool GetFullPath(const char* ansiPath, std::string* full, size_t* filePart) {
  if (!ansiPath || !*ansiPath) return false;
  if (size_t part; FullFormInPlace(ansiPath, full, &part)) {
    if (filePart) *filePart = part;
    return true;
  }
  // Separators become '\\'; a trail byte of a double-byte character is never
  // taken for one.
  std::string path;
  bool trailingSeparator = false;  // the last byte may be a trail byte 0x5C
  for (const char* p = ansiPath; *p; ++p) {
    if (IsAnsiLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      path += p[0];
      path += *++p;
      trailingSeparator = false;
    } else {
      path += *p == '/' ? '\\' : *p;
      trailingSeparator = path.back() == '\\';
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
  if (parts.empty() || trailingSeparator) result += '\\';
  size_t last = 0;
  for (size_t k = 0; k < result.size(); k += IsAnsiLeadByte(static_cast<unsigned char>(result[k])) ? 2 : 1)
    if (result[k] == '\\') last = k + 1;
  *full = result;
  if (filePart) *filePart = last;
  return true;
}

bool ResolveAnsiPath(const char* ansiPath, std::string* resolved) {
  if (!ansiPath) return false;
  std::string windows = AnsiToUtf8(ansiPath);
  std::string native;
  bool missing;
  size_t root;
  if (!MapUtf8PathIn(windows, &native, &missing, false, &root)) return false;
  // A drive's root folder is a path of the OS (any bytes it allows) and
  // stays the drive letter; only the names below it are engine text.
  std::string prefix, below = native;
  if (root > 0 || (windows.size() >= 2 && windows[1] == ':')) {
    prefix = windows.substr(0, 2);
    below = native.substr(root);
    for (char& c : below)
      if (c == '/') c = '\\';
  }
  std::string ansi = Utf8ToAnsi(below.c_str(), below.size());
  if (AnsiToUtf8(ansi.c_str(), ansi.size()) != below) return false;
  *resolved = Utf8ToAnsi(prefix.c_str(), prefix.size()) + ansi;
  return true;
}

bool MapPath(const char* ansiPath, std::string* nativePath) {
  if (!ansiPath) return false;
  return MapUtf8Path(AnsiToUtf8(ansiPath), nativePath);
}

bool MapPath(const char* ansiPath, std::string* nativePath, bool* missing) {
  *missing = false;
  if (!ansiPath) return false;
  return MapUtf8Path(AnsiToUtf8(ansiPath), nativePath, missing);
}

bool MapPaths(const char* ansiFirst, std::string* first, bool* firstMissing, const char* ansiSecond,
              std::string* second) {
  bool secondMissing;
  *firstMissing = false;
  return ansiFirst && ansiSecond && MapUtf8PathIn(AnsiToUtf8(ansiFirst), first, firstMissing, false) &&
         MapUtf8PathIn(AnsiToUtf8(ansiSecond), second, &secondMissing, true);
}

}  // namespace platform
