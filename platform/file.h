// Files of the OS, opened by Windows-style Shift-JIS paths (see path.h).
//
// A FileHandle is an open file with one position shared by every handle
// duplicated from it. Windows share modes have no counterpart here: Linux
// lets every process open a file whatever others do, so callers' share bits
// are not passed down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Opens a file, never a folder.
FileHandle OpenFile(const char* ansiPath, uint32_t access, FileDisposition disposition);
bool CloseFile(FileHandle file);
// Each sets *done to the bytes moved (when done is not null); a read at the
// end moves 0 bytes and succeeds.
bool ReadFile(FileHandle file, void* buffer, size_t size, size_t* done);
bool WriteFile(FileHandle file, const void* buffer, size_t size, size_t* done);
// Reads at offset without using or moving the position.
bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, size_t size, size_t* done);
bool FlushFile(FileHandle file);

// Copies length bytes of source, from sourceOffset on, to target at its
// position, which moves past them; the source's position is left alone. The
// kernel copies file to file where it can (no pass through user memory);
// where it refuses (across file systems, a file system without the call)
// the bytes go through a buffer. *done gets the bytes copied: fewer than
// length when the source ends first, which is no failure. False on an error
// of either file (a full disk), with *done what was copied before it.
bool CopyFileRange(FileHandle source, uint64_t sourceOffset, FileHandle target, uint64_t length, uint64_t* done);
// Test hook: false makes CopyFileRange copy through its buffer as where the
// kernel refuses; true (the default) lets the kernel copy again.
void UseKernelCopy(bool enabled);

// A second handle to the same open file; both share one position.
FileHandle DuplicateFile(FileHandle file);

enum SeekOrigin : uint32_t {
  SEEK_FROM_START = 0,
  SEEK_FROM_CURRENT = 1,
  SEEK_FROM_END = 2,
};
// Moves the position; a target before the start, an unknown origin or an OS
// failure leaves it and gives false. The new position goes to *position.
bool SeekFile(FileHandle file, int64_t distance, uint32_t origin, uint64_t* position);
bool GetFileLength(FileHandle file, uint64_t* length);
// Where an open file is: its absolute path without links (UTF-8). False
// when it is nowhere (removed while open).
bool GetOpenFilePath(FileHandle file, std::string* path);
// Makes the current position the end of the file, shortening or extending
// it (an extension reads as zeros).
bool SetFileEndAtPosition(FileHandle file);

// A moment in local time, field for field as the engine keeps file times.
struct LocalTime {
  uint16_t year;
  uint16_t month;      // 1 to 12
  uint16_t dayOfWeek;  // 0 = Sunday; ignored when setting
  uint16_t day;        // 1 to 31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
// Reads the times of an open file; each pointer may be null. The creation
// time is the file system's birth time when it keeps one, else the older of
// the change and modification times.
bool GetFileTimes(FileHandle file, LocalTime* creation, LocalTime* lastAccess, LocalTime* lastWrite);
// Sets the last access and last write times (null leaves one unchanged);
// false for an invalid date. Linux keeps no settable creation time, so that
// argument is only checked for validity.
bool SetFileTimes(FileHandle file, const LocalTime* creation, const LocalTime* lastAccess,
                  const LocalTime* lastWrite);

// A read-only view of the first length bytes of a file, or null. The view
// stays valid after the handle is closed, until UnmapFile.
const void* MapFileReadOnly(FileHandle file, uint64_t length);
void UnmapFile(const void* view, uint64_t length);

// Operations on paths.
bool DeleteFile(const char* ansiPath);
// Moves a file or folder; an existing target file is replaced only when
// replace is true.
bool RenameFile(const char* ansiFrom, const char* ansiTo, bool replace);
// Creates one folder; false when it exists or its parent is missing.
bool CreateDirectory(const char* ansiPath);
bool RemoveDirectory(const char* ansiPath);

enum PathKind : uint32_t {
  PATH_MISSING = 0,
  PATH_FILE = 1,
  PATH_DIRECTORY = 2,
};
PathKind GetPathKind(const char* ansiPath);
// Moves a file to a name where nothing is, in any case: RenameFile without
// replacing, after GetPathKind of the new name, in one lookup of it. False
// with *found the kind of what is there, or PATH_MISSING when the move
// failed for another reason.
bool RenameFileToFreeName(const char* ansiFrom, const char* ansiTo, PathKind* found);

}  // namespace platform

namespace platform {

// True when the file exists and nobody may write it (no write permission
// bit: the read-only attribute, which holds for every user, root included).
bool IsReadOnlyFile(const char* ansiPath);
// True when the path names a regular file that this user may run.
bool IsExecutableFile(const char* ansiPath);
// Gives to the permission bits of from (a file that exists). False when
// either cannot be reached.
bool CopyFilePermissions(const char* ansiFrom, const char* ansiTo);

}  // namespace platform

// The same operations on paths given in UTF-8 (Windows form, mapped by
// MapUtf8Path), so names outside Shift-JIS survive.
namespace platform {

FileHandle OpenFileUtf8(const std::string& utf8Path, uint32_t access, FileDisposition disposition);
// Opens an existing regular file for reading, never waiting: what is
// found at the path is opened without blocking and refused unless it is a
// regular file, so a FIFO or device put there after any earlier check
// cannot hold the caller.
FileHandle OpenRegularFileUtf8(const std::string& utf8Path);
// Opens a path of this system as it is.
FileHandle OpenNativeFile(const std::string& nativePath, uint32_t access, FileDisposition disposition);
// False when the path names a drive that maps nowhere (or cannot be mapped).
bool IsDriveMapped(const std::string& utf8Path);

struct PathStatus {
  bool directory;
  bool special;  // neither a regular file nor a folder
  uint64_t size;
  bool hasLastAccess, hasLastWrite, hasCreation;  // creation: only where the file system keeps it
  LocalTime lastAccess, lastWrite, creation;
};
bool GetPathStatusUtf8(const std::string& utf8Path, PathStatus* status);

struct DirectoryEntry {
  std::string name;  // UTF-8
  bool directory;
};
// Every entry of the folder, "." and ".." included, in the order the system
// reports them. An empty path is the current folder.
bool ListDirectoryUtf8(const std::string& utf8Path, std::vector<DirectoryEntry>* entries);
bool DeleteFileUtf8(const std::string& utf8Path);
// Never replaces an existing target.
bool RenameFileUtf8(const std::string& from, const std::string& to);
// Moves a regular file over the target in one step, replacing a file
// there: a reader of the target finds the old file or the new one, never
// none. False for anything else than a regular file to move, or a folder
// in the way.
bool ReplaceFileUtf8(const std::string& from, const std::string& to);
bool CreateDirectoryUtf8(const std::string& utf8Path);
bool RemoveDirectoryUtf8(const std::string& utf8Path);
// IsReadOnlyFile and CopyFilePermissions on UTF-8 paths.
bool IsReadOnlyFileUtf8(const std::string& utf8Path);
bool CopyFilePermissionsUtf8(const std::string& utf8From, const std::string& utf8To);
// True when the path is a symbolic link, or a file with more than one
// name (hard links): replacing it by another file would cut it off from
// the other names.
bool HasOtherNamesUtf8(const std::string& utf8Path);

}  // namespace platform
