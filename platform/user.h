// The user the process runs as.
#pragma once

namespace platform {

// True for the super-user, whom file permissions do not bind.
bool IsSuperUser();
// Makes the process run as the named user (and that user's group) for
// good; for tests of what an ordinary user may do. False when the user is
// unknown or the change is refused.
bool BecomeUser(const char* name);
// Gives the tree at a path (UTF-8) to the named user, for the same tests,
// and to the named group when one is given (else the user's own).
bool GiveTreeToUser(const char* path, const char* name, const char* group = nullptr);

}  // namespace platform
