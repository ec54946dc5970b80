// Files of the OS, opened by Windows-style Shift-JIS paths (see path.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

enum FileAccess : uint32_t {
  FILE_ACCESS_READ = 1,
  FILE_ACCESS_WRITE = 2,
};

enum FileDisposition : uint32_t {
  FILE_CREATE_NEW = 1,         // fails when the file exists
  FILE_CREATE_ALWAYS = 2,      // creates or truncates
  FILE_OPEN_EXISTING = 3,      // fails when the file is missing
  FILE_OPEN_ALWAYS = 4,        // opens or creates
  FILE_TRUNCATE_EXISTING = 5,  // opens and truncates; fails when missing
};

FileHandle OpenFile(const char* ansiPath, uint32_t access, FileDisposition disposition);
bool CloseFile(FileHandle file);
// Each sets *done to the bytes moved (when done is not null); a read at the
// end moves 0 bytes and succeeds.
bool ReadFile(FileHandle file, void* buffer, size_t size, size_t* done);
bool WriteFile(FileHandle file, const void* buffer, size_t size, size_t* done);
bool FlushFile(FileHandle file);

}  // namespace platform
