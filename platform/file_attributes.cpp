#include "platform/file_attributes.h"

#include <errno.h>
#include <string.h>
#include <sys/xattr.h>

#include <vector>

namespace platform {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kUserPrefix[] = "user.";

// The entry as a path: the folder's own link under /proc, then the name,
// which the l* calls do not follow.
std::string EntryPath(FolderHandle folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(static_cast<int>(folder)) + "/" + name;
}

// Never empty, ".", ".." or holding a '/' or NUL: the path stays in its folder.
bool IsOneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool Carried(const char* name) {
  return strcmp(name, kAccessAcl) == 0 || strncmp(name, kUserPrefix, sizeof(kUserPrefix) - 1) == 0;
}

// Reads a list or a value of unknown size: fetch(nullptr, 0) asks for the
// size, which may grow between the two calls.
template <class Fetch>
bool ReadSized(Fetch fetch, std::vector<char>* out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = fetch(nullptr, 0);
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    ssize_t got = fetch(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  errno = ERANGE;
  return false;
}

}  // namespace

AttributeCopy CopyEntryAttributes(FolderHandle fromFolder, const std::string& from, FolderHandle toFolder,
                                  const std::string& to) {
  if (!IsOneName(from) || !IsOneName(to)) {
    errno = EINVAL;
    NoteSystemError();
    return ATTRIBUTES_LOST;
  }
  const std::string source = EntryPath(fromFolder, from), target = EntryPath(toFolder, to);
  std::vector<char> names;
  if (!ReadSized([&](char* buffer, size_t size) { return llistxattr(source.c_str(), buffer, size); }, &names)) {
    if (errno == ENOTSUP) return ATTRIBUTES_UNSUPPORTED;
    NoteSystemError();
    return ATTRIBUTES_LOST;
  }
  int lost = 0;
  bool acl = false;
  std::vector<char> value;
  // The user.* attributes first, the ACL last: writing a user.* attribute
  // needs write permission, which the copied ACL may take from the owner.
  for (bool aclPass : {false, true}) {
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
      const char* name = names.data() + at;
      if (!Carried(name) || (strcmp(name, kAccessAcl) == 0) != aclPass) continue;
      acl = acl || aclPass;
      if (!ReadSized([&](char* buffer, size_t size) { return lgetxattr(source.c_str(), name, buffer, size); },
                     &value)) {
        if (errno == ENODATA) continue;  // removed meanwhile
        if (!lost) lost = errno;
        continue;
      }
      if (lsetxattr(target.c_str(), name, value.data(), value.size(), 0) != 0 && !lost) lost = errno;
    }
  }
  // A file without an ACL of its own gives none: not the one a folder's
  // default ACL gave the new file.
  if (!acl && lremovexattr(target.c_str(), kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP && !lost)
    lost = errno;
  if (!lost) return ATTRIBUTES_KEPT;
  errno = lost;
  NoteSystemError();
  return ATTRIBUTES_LOST;
}

}  // namespace platform
