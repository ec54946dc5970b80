/*
 * Wraps Linux calls that act on one entry of a folder already held open. Handles are plain file
 * descriptors widened to intptr_t, and calls that take an entry name first check it with
 * IsEntryName, before the kernel sees it. When a system call fails, its errno is copied into a
 * per-thread variable that SystemErrorText and the LastErrorIs functions read later. Success does
 * not clear that variable, so it has a meaning just after a failure.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/path.h"

namespace platform {

namespace {

// Kept apart from errno, which a cleanup call such as close may overwrite before the caller asks
// for the reason.
thread_local int t_error = 0;

// Records errno as the reason and gives failure, for one-line returns.
bool Failed() {
  t_error = errno;
  return false;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// A name must be one entry: never empty, ".", "..", or holding a '/'.
bool IsEntryName(const std::string& name) {
  // The NUL test matters because c_str() ends at the first NUL: "a\0b" would reach the kernel as
  // "a", another entry.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    t_error = EINVAL;
    return false;
  }
  return true;
}

void Describe(const struct stat& st, EntryInfo* info) {
  info->kind = S_ISREG(st.st_mode) ? ENTRY_FILE : S_ISDIR(st.st_mode) ? ENTRY_DIRECTORY
               : S_ISLNK(st.st_mode) ? ENTRY_LINK : ENTRY_OTHER;
  // Drops the file type bits and keeps the permissions with the set-user-ID, set-group-ID and
  // sticky bits: 0100644 becomes 0644.
  info->mode = st.st_mode & 07777;
  info->size = static_cast<uint64_t>(st.st_size);
  info->owner = st.st_uid;
  info->group = st.st_gid;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
}

uint64_t RandomNumber() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof(value), 0) == sizeof(value)) return value;
  // No entropy call: the clock and the process still differ between tries.
  static uint64_t s_state = 0;
  // A repeated number does little harm: CreateNewFile refuses a taken name, and CreateUniqueFile
  // then draws again.
  s_state = s_state * 6364136223846793005ull + 1442695040888963407ull + TickCount64() + getpid();
  return s_state;
}

}  // namespace

FolderHandle OpenFolder(const char* ansiPath) {
  std::string path;
  if (!MapPath(ansiPath, &path)) {
    // A path that cannot be mapped counts as missing, so LastErrorIsMissing holds for it.
    t_error = ENOENT;
    return kInvalidFolder;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The comma operator runs Failed for its record of errno, then yields the invalid handle.
  if (fd < 0) return Failed(), kInvalidFolder;
  return fd;
}

FolderHandle OpenSubfolder(FolderHandle parent, const std::string& name) {
  if (!IsEntryName(name)) return kInvalidFolder;
  int fd = openat(Fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(), kInvalidFolder;
  return fd;
}

void CloseFolder(FolderHandle folder) {
  if (folder != kInvalidFolder) close(Fd(folder));
}

bool RealPath(FolderHandle folder, std::string* path) {
  char link[64];
  // The kernel shows each open descriptor as a link under /proc/self/fd, and reading that link
  // gives the folder's present path, even after a rename.
  snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd(folder));
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(link, buffer, PATH_MAX);
  if (n <= 0) return Failed();
  // readlink adds no terminating NUL, so the length it returned must be passed on.
  path->assign(buffer, static_cast<size_t>(n));
  // A folder removed while open reads " (deleted)": it is nowhere.
  if ((*path)[0] != '/') {
    t_error = ENOENT;
    return false;
  }
  return true;
}

bool IsPathWithin(const std::string& path, const std::string& base) {
  // The root needs its own case: it already ends in '/', so the test below would look for a second
  // one and refuse "/a".
  if (base == "/") return !path.empty() && path[0] == '/';
  // The character after the base must be '/', or "/data/base2" would count as lying within
  // "/data/base".
  return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

bool ListFolder(FolderHandle folder, std::vector<std::string>* names) {
  names->clear();
  // Opening "." anew gives a separate read position, so listing starts at the first entry each
  // time, and closedir can close this descriptor while the caller's handle stays open.
  int fd = openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // The reason is recorded before close, which may change errno. Until fdopendir succeeds, the
    // descriptor is still ours to close.
    Failed();
    close(fd);
    return false;
  }
  // readdir returns null both at the end and on an error; errno, cleared beforehand, tells the two
  // apart.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  bool ok = errno == 0 || Failed();
  closedir(dir);
  return ok;
}

bool QueryEntry(FolderHandle folder, const std::string& name, EntryInfo* info) {
  *info = EntryInfo();
  if (!IsEntryName(name)) return false;
  struct stat st;
  // A missing entry gives true, with the kind left at ENTRY_MISSING by the reset above; other
  // errors are recorded and give false.
  if (fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || Failed();
  Describe(st, info);
  return true;
}

bool QueryOpenFile(FileHandle file, EntryInfo* info) {
  *info = EntryInfo();
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return Failed();
  Describe(st, info);
  return true;
}

bool QueryOpenFolder(FolderHandle folder, EntryInfo* info) { return QueryOpenFile(folder, info); }

uint64_t FolderBirthTime(FolderHandle folder) {
  struct statx st;
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself. The mask must be checked
  // too, because statx succeeds even where the file system has no birth time to give.
  if (statx(Fd(folder), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
      !(st.stx_mask & STATX_BTIME))
    return 0;
  return static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

std::string UniqueName(const char* tag) {
  char name[64];
  // The fixed part takes 27 characters, so the buffer holds a tag of up to 36; snprintf cuts off a
  // longer one.
  snprintf(name, sizeof(name), ".qlnpatch-%016llx.%s", static_cast<unsigned long long>(RandomNumber()), tag);
  return name;
}

FileHandle CreateNewFile(FolderHandle folder, const std::string& name) {
  if (!IsEntryName(name)) return kInvalidFile;
  // O_EXCL makes the kernel test and create in one step, and it refuses an existing link even if
  // that leads nowhere. The process's umask takes its bits away from 0666.
  int fd = openat(Fd(folder), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(), kInvalidFile;
  return fd;
}

FileHandle CreateUniqueFile(FolderHandle folder, const char* tag, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = UniqueName(tag);
    FileHandle file = CreateNewFile(folder, *name);
    // Just a taken name is worth another try; a full disk or a missing permission would fail the
    // same way again. After 100 taken names the recorded reason stays EEXIST.
    if (file != kInvalidFile || t_error != EEXIST) return file;
  }
  return kInvalidFile;
}

FileHandle OpenEntryForReading(FolderHandle folder, const std::string& name, bool noFollow) {
  if (!IsEntryName(name)) return kInvalidFile;
  // Folders and FIFOs open here as well, so a caller that needs a regular file must check the
  // handle with QueryOpenFile. O_NOCTTY keeps a terminal from becoming the process's controlling
  // one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = openat(Fd(folder), name.c_str(), flags);
  if (fd < 0) return Failed(), kInvalidFile;
  return fd;
}

FileHandle OpenEntryForAppending(FolderHandle folder, const std::string& name) {
  if (!IsEntryName(name)) return kInvalidFile;
  // Without O_CREAT a missing name fails. O_NONBLOCK makes a FIFO that has no reader fail at once
  // instead of waiting for one.
  int fd = openat(Fd(folder), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(), kInvalidFile;
  return fd;
}

bool CanWriteEntry(FolderHandle folder, const std::string& name) {
  if (!IsEntryName(name)) return false;
  return faccessat(Fd(folder), name.c_str(), W_OK, AT_EACCESS) == 0 || Failed();
}

bool RenameEntry(FolderHandle folder, const std::string& from, const std::string& to, bool replace) {
  if (!IsEntryName(from) || !IsEntryName(to)) return false;
  int fd = Fd(folder);
  if (replace) return renameat(fd, from.c_str(), fd, to.c_str()) == 0 || Failed();
  // Here the kernel itself refuses an existing target, with EEXIST, in the same step as the move.
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return Failed();
  // File systems without the no-replace flag: test first.
  struct stat st;
  if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    t_error = EEXIST;
    return false;
  }
  return renameat(fd, from.c_str(), fd, to.c_str()) == 0 || Failed();
}

bool RemoveEntry(FolderHandle folder, const std::string& name) {
  if (!IsEntryName(name)) return false;
  return unlinkat(Fd(folder), name.c_str(), 0) == 0 || Failed();
}

bool SetFileMode(FileHandle file, uint32_t mode) { return fchmod(Fd(file), mode & 07777) == 0 || Failed(); }

bool SetEntryMode(FolderHandle folder, const std::string& name, uint32_t mode) {
  if (!IsEntryName(name)) return false;
  return fchmodat(Fd(folder), name.c_str(), mode & 07777, 0) == 0 || Failed();
}

bool SetEntryOwner(FolderHandle folder, const std::string& name, uint32_t owner, uint32_t group) {
  if (!IsEntryName(name)) return false;
  // Changing the owner can clear the set-user-ID and set-group-ID bits, so a mode that has them
  // must be set after this call.
  return fchownat(Fd(folder), name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) == 0 || Failed();
}

bool SyncFolder(FolderHandle folder) { return fsync(Fd(folder)) == 0 || Failed(); }

bool SyncFileSystem(FolderHandle folder) { return syncfs(Fd(folder)) == 0 || Failed(); }

bool LockFolder(FolderHandle folder, uint32_t timeoutMs, bool (*stop)()) {
  uint64_t start = TickCount64();
  for (;;) {
    // LOCK_NB returns at once when another holder has the lock, which lets the loop watch the time
    // and ask stop. A signal's EINTR just leads to another try.
    if (flock(Fd(folder), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return Failed();
    // Checked after a try, so a timeout of 0 still makes one attempt. With 50 ms, tries come at
    // about 0, 20, 40 and 60 ms, and the last one gives up.
    if ((stop && stop()) || TickCount64() - start >= timeoutMs) {
      t_error = EWOULDBLOCK;
      return false;
    }
    Sleep(20);
  }
}

std::string SystemErrorText() {
  char buffer[256];
  // The GNU form returns the text, which may not be the buffer.
  return strerror_r(t_error, buffer, sizeof(buffer));
}

bool LastErrorIsExists() { return t_error == EEXIST; }

bool LastErrorIsMissing() { return t_error == ENOENT; }

bool LastErrorIsOutOfDescriptors() { return t_error == EMFILE || t_error == ENFILE; }

uint32_t EffectiveUserId() { return geteuid(); }

// Must directly follow the failing call, or errno may already hold something else.
void NoteSystemError() { t_error = errno; }

}  // namespace platform
