// The access control list and the user's extended attributes of a file,
// carried over to a file that takes its place.
//
// What carries over is what cp -a and rsync -AX keep: the POSIX access ACL
// (the system.posix_acl_access attribute; a file without one leaves the
// other without one, whatever its folder's default ACL gave it) and every
// user.* attribute.
// Other namespaces stay behind on purpose: security.* holds labels and file
// capabilities that a copy must not hand on, trusted.* is root's own. Both
// files are named in open folders and never followed when they are links.
#pragma once
#include <cstdint>
#include <string>

#include "platform/folder.h"

namespace platform {

enum AttributeCopy : uint32_t {
  ATTRIBUTES_KEPT = 0,         // every one copied (or the file had none)
  ATTRIBUTES_UNSUPPORTED = 1,  // the file system holds none: nothing to keep
  ATTRIBUTES_LOST = 2,         // one or more not copied (SystemErrorText says why); the others were
};

// Copies the ACL and user.* attributes of from onto to. The caller must
// own to (setting an ACL needs it) and be able to write it (user.* needs it).
AttributeCopy CopyEntryAttributes(FolderHandle fromFolder, const std::string& from, FolderHandle toFolder,
                                  const std::string& to);

}  // namespace platform
