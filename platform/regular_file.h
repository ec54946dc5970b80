// Opening regular files for any access without waiting (Windows-style UTF-8
// paths, mapped as in file.h).
#pragma once
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// OpenRegularFileUtf8 with any access and disposition: what the
// disposition creates or empties is a regular file; anything else found at
// the path (a folder, FIFO, device) is refused, and the opening never waits
// (a FIFO's missing reader or writer cannot hold it).
FileHandle OpenRegularFileUtf8(const std::string& utf8Path, uint32_t access, FileDisposition disposition);
// The same for a path in the code page (as OpenFile takes it).
FileHandle OpenRegularFile(const char* ansiPath, uint32_t access, FileDisposition disposition);

}  // namespace platform
