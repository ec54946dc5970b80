// Folders held open, and the files in them named relative to the folder.
//
// A FolderHandle is an open folder: every name given with it is one entry
// of that folder (never a path), so a folder renamed or replaced by a link
// after it was opened cannot lead an operation elsewhere. A folder reached
// through a link is opened where the link leads; RealPath tells where that
// is, so a caller can refuse folders outside a tree it works in.
//
// Names are the OS's own (UTF-8 bytes). Every failing call leaves its reason
// for SystemErrorText of the same thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

using FolderHandle = intptr_t;
constexpr FolderHandle kInvalidFolder = -1;

// Opens the folder at an engine path (mapped as path.h says), following
// links.
FolderHandle OpenFolder(const char* ansiPath);
// Opens the folder name of parent, following a link.
FolderHandle OpenSubfolder(FolderHandle parent, const std::string& name);
void CloseFolder(FolderHandle folder);
// Where the open folder is: its absolute path without links.
bool RealPath(FolderHandle folder, std::string* path);
// True when path is base or lies below it (both real paths).
bool IsPathWithin(const std::string& path, const std::string& base);

// The names of the folder's entries, without "." and "..".
bool ListFolder(FolderHandle folder, std::vector<std::string>* names);

enum EntryKind : uint32_t {
  ENTRY_MISSING = 0,
  ENTRY_FILE = 1,       // a regular file
  ENTRY_DIRECTORY = 2,
  ENTRY_LINK = 3,       // a symbolic link, not followed
  ENTRY_OTHER = 4,      // a FIFO, socket or device
};
struct EntryInfo {
  EntryKind kind = ENTRY_MISSING;
  uint32_t mode = 0;  // permission bits
  uint64_t size = 0;
  uint32_t owner = 0;  // user and group ids
  uint32_t group = 0;
  // Which file it is: the same pair only for the same file (or folder).
  uint64_t device = 0;
  uint64_t inode = 0;
};
// The user id this process acts as for files.
uint32_t EffectiveUserId();
// What name is, without following a link. A missing entry is no failure.
bool QueryEntry(FolderHandle folder, const std::string& name, EntryInfo* info);

// Creates a new file for writing under a random name that nothing has
// (".qlnpatch-" and 16 hexadecimal digits, then "." and tag), never
// following a link. The name goes to *name.
FileHandle CreateUniqueFile(FolderHandle folder, const char* tag, std::string* name);
// Creates the file name, which must not exist, never following a link.
FileHandle CreateNewFile(FolderHandle folder, const std::string& name);
// A random name of the form CreateUniqueFile uses, not yet created.
std::string UniqueName(const char* tag);
// Opens name for reading without waiting (a FIFO does not block) and
// without following a link when noFollow is set.
FileHandle OpenEntryForReading(FolderHandle folder, const std::string& name, bool noFollow);
// The kind and size of an open file.
bool QueryOpenFile(FileHandle file, EntryInfo* info);
// The same of an open folder (its device and inode tell it from another).
bool QueryOpenFolder(FolderHandle folder, EntryInfo* info);
// When the folder was made, in nanoseconds since 1970, where the file
// system keeps it; 0 otherwise. With device and inode it tells a folder
// from one made later under its inode number, handed out again.
uint64_t FolderBirthTime(FolderHandle folder);
// Appends to an existing file, never following a link.
FileHandle OpenEntryForAppending(FolderHandle folder, const std::string& name);

// True when this process may write name (its permissions for our user).
bool CanWriteEntry(FolderHandle folder, const std::string& name);

// Moves from to to within the folder; an existing to is replaced only when
// replace is set.
bool RenameEntry(FolderHandle folder, const std::string& from, const std::string& to, bool replace);
// Removes a file or link (never a folder).
bool RemoveEntry(FolderHandle folder, const std::string& name);
bool SetFileMode(FileHandle file, uint32_t mode);
bool SetEntryMode(FolderHandle folder, const std::string& name, uint32_t mode);
// Gives name (never a link's target) to the user and group; only root may
// give a file away.
bool SetEntryOwner(FolderHandle folder, const std::string& name, uint32_t owner, uint32_t group);

// Makes the folder's entries (creations, renames, removals) durable.
bool SyncFolder(FolderHandle folder);
// Makes everything written to the folder's file system durable.
bool SyncFileSystem(FolderHandle folder);

// Takes the folder's exclusive lock (held until the handle is closed),
// trying for up to timeoutMs milliseconds. stop, when set, is asked between
// tries and ends the wait early.
bool LockFolder(FolderHandle folder, uint32_t timeoutMs, bool (*stop)() = nullptr);

// The reason of the last failure of a call of this file (or of file.h) in
// this thread, in the system's words (UTF-8).
std::string SystemErrorText();
// True when the last failure was a name already taken.
bool LastErrorIsExists();
// True when the last failure was a missing entry (a path component too).
bool LastErrorIsMissing();
// True when the last failure was the process (or system) out of descriptors.
bool LastErrorIsOutOfDescriptors();
// Keeps the current system error as the reason SystemErrorText gives.
void NoteSystemError();

}  // namespace platform
