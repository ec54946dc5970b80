/*
 * Turns plug-in names into files in or below the executable's folder, loads them with dlopen and
 * finds their own exports. LoadSharedObject passes its name through SharedObjectFileName, so
 * folders in the name never reach the search; LoadProgramFolderSharedObject keeps folders but
 * checks each component. Both return a dlopen handle for FindSharedObjectSymbol, given back
 * through UnloadSharedObject. The loader counts the references; no state is kept here.
 */
#include "platform/shared_object.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>

#include <cstring>

#include "platform/process.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr size_t kMaxName = 255;  // one path component

// Setting bit 0x20 folds ASCII case: 'D' (0x44) becomes 'd' (0x64). The length test keeps tail
// inside the string.
bool EndsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

}  // namespace

std::string SharedObjectFileName(const char* ansiName) {
  if (!ansiName) return {};
  std::string name = ansiName;
  // Shift-JIS trail bytes may be 0x5C: find the last separator by lead bytes.
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A lead byte takes the next byte with it, so in 0x83 0x5C the 0x5C is not read as a
    // separator.
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/' || c == ':') start = i + 1;
  }
  name.erase(0, start);
  if (EndsWithDll(name)) name.replace(name.size() - 4, 4, ".so");
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxName) return {};
  std::string utf8 = AnsiToUtf8(name.c_str(), name.size());
  // The length is checked again because conversion can lengthen the name: a two-byte kanji takes
  // three bytes in UTF-8.
  if (utf8.empty() || utf8.size() > kMaxName || utf8.find('\0') != std::string::npos) return {};
  return utf8;
}

void* LoadSharedObject(const char* ansiName) {
  const std::string file = SharedObjectFileName(ansiName);
  if (file.empty()) return nullptr;
  std::string folder = ModuleFileNameUtf8();
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  // Each path holds a '/', so dlopen opens just that file and skips the library search path.
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  for (const std::string& path : {folder + "/" + file, folder + "/plugins/" + file}) {
    if (path.size() >= PATH_MAX) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

void* LoadProgramFolderSharedObject(const std::string& relativePath) {
  if (relativePath.empty() || relativePath.find('\0') != std::string::npos ||
      relativePath.find('\\') != std::string::npos)
    return nullptr;
  size_t start = 0;
  while (true) {
    const size_t slash = relativePath.find('/', start);
    const std::string part = relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty part catches a leading, trailing or doubled '/': "a//b" yields "a", then "", and is
    // refused.
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxName) return nullptr;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string folder = ModuleFileNameUtf8();
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  const std::string path = folder + "/" + relativePath;
  if (path.size() >= PATH_MAX) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSharedObjectSymbol(void* handle, const char* name) {
  if (!handle || !name) return nullptr;
  void* symbol = dlsym(handle, name);
  if (!symbol) return nullptr;
  // dlsym also searches the libraries the object depends on (the C library
  // among them); only a definition in the object itself is its export.
  link_map* own = nullptr;
  link_map* defining = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(symbol, &info, reinterpret_cast<void**>(&defining), RTLD_DL_LINKMAP) || defining != own)
    return nullptr;
  return symbol;
}

bool IsSharedObjectResident(const std::string& path) {
  // RTLD_NOLOAD yields a handle only for an object already loaded, but that handle adds a
  // reference, which dlclose gives back.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

void UnloadSharedObject(void* handle) {
  if (handle) dlclose(handle);
}

}  // namespace platform
