/*
 * Looks users and groups up in the system's databases, then switches the process's ids or hands a
 * directory tree to a new owner.
 */
#include "platform/user.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {
// nftw passes its callback no context, so the new owner travels through these globals.
uid_t g_treeUser;
gid_t g_treeGroup;

int GiveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return lchown(path, g_treeUser, g_treeGroup) == 0 ? 0 : -1;
}
}  // namespace

bool IsSuperUser() { return geteuid() == 0; }

bool BecomeUser(const char* name) {
  struct passwd* pw = getpwnam(name);
  if (!pw) return false;
  // The user id goes last: once it is dropped, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
}

bool GiveTreeToUser(const char* path, const char* name, const char* group) {
  struct passwd* pw = getpwnam(name);
  if (!pw) return false;
  g_treeUser = pw->pw_uid;
  g_treeGroup = pw->pw_gid;
  if (group) {
    struct group* gr = getgrnam(group);
    if (!gr) return false;
    g_treeGroup = gr->gr_gid;
  }
  return nftw(path, GiveEntry, 16, FTW_PHYS) == 0;
}

}  // namespace platform
