/*
 * Carries out file and folder operations with Linux system calls and reports failure through the
 * result. ANSI and UTF-8 paths first go through MapPath, MapPaths or MapUtf8Path, and the system
 * sees the mapped name; calls that take a handle use the descriptor number it carries. The opens
 * share OpenFlags and end in OpenNativeFile or, where just a regular file will do,
 * OpenRegularNativeFile. Reads and writes loop over short counts and interrupted calls, and
 * CopyFileRange falls back on WriteFile when the kernel's own copy is refused. The only state kept
 * between calls is s_kernelCopy.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/regular_file.h"

namespace platform {

namespace {

// The open(2) flags for an access and disposition; -1 for an unknown
// disposition.
int OpenFlags(uint32_t access, FileDisposition disposition) {
  int flags = O_CLOEXEC;
  bool read = access & FILE_ACCESS_READ, write = access & FILE_ACCESS_WRITE;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case FILE_CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case FILE_CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case FILE_OPEN_EXISTING: return flags;
    case FILE_OPEN_ALWAYS: return flags | O_CREAT;
    case FILE_TRUNCATE_EXISTING: return flags | O_TRUNC;
    default: return -1;
  }
}


int Fd(FileHandle file) { return static_cast<int>(file); }

bool Native(const char* ansiPath, std::string* native) { return MapPath(ansiPath, native); }

// Fields are checked one by one because mktime would accept bad ones and shift them: 31 April
// would become 1 May instead of failing. The fields are read as local time in the process's time
// zone.
bool FromLocalTime(const LocalTime& in, timespec* out) {
  static const uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.day > kDays[in.month - 1] || in.hour > 23 || in.minute > 59 || in.second > 59 || in.milliseconds > 999)
    return false;
  bool leap = (in.year % 4 == 0 && in.year % 100 != 0) || in.year % 400 == 0;
  // The table allows 29 February in any year; this takes it back for common years, so 1900 fails
  // and 2000 passes.
  if (in.month == 2 && in.day == 29 && !leap) return false;
  tm t{};
  t.tm_year = in.year - 1900;
  t.tm_mon = in.month - 1;
  t.tm_mday = in.day;
  t.tm_hour = in.hour;
  t.tm_min = in.minute;
  t.tm_sec = in.second;
  t.tm_isdst = -1;
  // -1 is also a valid result, one second before the start of 1970 UTC, so only errno, cleared
  // here first, tells it from a failure.
  errno = 0;
  time_t seconds = mktime(&t);
  if (seconds == static_cast<time_t>(-1) && errno != 0) return false;
  out->tv_sec = seconds;
  out->tv_nsec = static_cast<long>(in.milliseconds) * 1000000;
  return true;
}

std::atomic<bool> s_kernelCopy{true};

// The kernel's copy is refused with these where a buffered copy can still
// succeed: across file systems (older kernels), a file system or kernel
// without the call, files it cannot pair.
bool KernelCopyRefused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The buffered copy: blocks up to 1 MiB, read at explicit offsets so the
// source's position stays where it is.
bool CopyThroughBuffer(int source, uint64_t offset, int target, uint64_t length, uint64_t* done) {
  constexpr uint64_t kBlock = uint64_t{1} << 20;
  std::vector<char> buffer(static_cast<size_t>(std::min(length - *done, kBlock)));
  while (*done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - *done));
    ssize_t n = pread(source, buffer.data(), want, static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A short source is no error: the result is true and *done stays below length, so a caller
    // that needs the whole range compares the two.
    if (n == 0) return true;  // the source ends here
    size_t written = 0;
    // WriteFile reports its count on failure too, so *done matches what the target took even when
    // the copy breaks off.
    bool ok = WriteFile(static_cast<FileHandle>(target), buffer.data(), static_cast<size_t>(n), &written);
    *done += written;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

FileHandle OpenFile(const char* ansiPath, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!Native(ansiPath, &path)) return kInvalidFile;
  return OpenNativeFile(path, access, disposition);
}

FileHandle OpenFileUtf8(const std::string& utf8Path, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!MapUtf8Path(utf8Path, &path)) return kInvalidFile;
  return OpenNativeFile(path, access, disposition);
}

FileHandle OpenRegularFileUtf8(const std::string& utf8Path) {
  return OpenRegularFileUtf8(utf8Path, FILE_ACCESS_READ, FILE_OPEN_EXISTING);
}

namespace {

// The native open behind both regular-file opens: never waits, refuses
// anything but a regular file.
FileHandle OpenRegularNativeFile(const std::string& path, uint32_t access, FileDisposition disposition) {
  int flags = OpenFlags(access, disposition);
  if (flags < 0) return kInvalidFile;
  // Without O_NONBLOCK, opening a named pipe could wait for its other end before the type is
  // checked; O_NOCTTY keeps a terminal from becoming the process's controlling terminal. The umask
  // still takes bits from 0666.
  int fd = open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  // F_SETFL sets the status flags as a whole, so the present ones are read first and only
  // O_NONBLOCK is taken out.
  int status = fcntl(fd, F_GETFL);
  // Reads and writes of the file then wait as for any other.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return kInvalidFile;
  }
  return static_cast<FileHandle>(fd);
}

}  // namespace

FileHandle OpenRegularFileUtf8(const std::string& utf8Path, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!MapUtf8Path(utf8Path, &path)) return kInvalidFile;
  return OpenRegularNativeFile(path, access, disposition);
}

FileHandle OpenRegularFile(const char* ansiPath, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!Native(ansiPath, &path)) return kInvalidFile;
  return OpenRegularNativeFile(path, access, disposition);
}

// Takes a path that is already native. Unlike OpenRegularNativeFile it also opens devices and
// pipes, and opening a pipe may wait for its other end.
FileHandle OpenNativeFile(const std::string& path, uint32_t access, FileDisposition disposition) {
  int flags = OpenFlags(access, disposition);
  if (flags < 0) return kInvalidFile;
  bool write = access & FILE_ACCESS_WRITE;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return kInvalidFile;
  // A folder opens only for reading (for writing the OS refuses it).
  struct stat st;
  if (!write && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);
    return kInvalidFile;
  }
  return static_cast<FileHandle>(fd);
}

// Linux frees the descriptor even when close reports an interrupted call, so false must not lead
// to a second close: the number may already belong to another file.
bool CloseFile(FileHandle file) { return file != kInvalidFile && close(Fd(file)) == 0; }

// Reads on until size bytes are there or the file ends. The end is a success with a short count:
// asking for 100 bytes with 30 left gives true and *done 30. After an error *done still tells how
// many arrived.
bool ReadFile(FileHandle file, void* buffer, size_t size, size_t* done) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = read(Fd(file), static_cast<char*>(buffer) + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done) *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, size_t size, size_t* done) {
  size_t total = 0;
  // Testing offset first keeps the subtraction from wrapping, and both tests together keep offset
  // + total within off_t. A range beyond it gives false with *done 0.
  bool ok = offset <= uint64_t{INT64_MAX} && size <= uint64_t{INT64_MAX} - offset;
  while (ok && total < size) {
    ssize_t n = pread(Fd(file), static_cast<char*>(buffer) + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return ok;
}

bool WriteFile(FileHandle file, const void* buffer, size_t size, size_t* done) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = write(Fd(file), static_cast<const char*>(buffer) + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure; repeating it could loop without end.
    if (n <= 0) {
      if (done) *done = total;
      return false;
    }
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool FlushFile(FileHandle file) { return fsync(Fd(file)) == 0; }

void UseKernelCopy(bool enabled) { s_kernelCopy = enabled; }

bool CopyFileRange(FileHandle source, uint64_t sourceOffset, FileHandle target, uint64_t length, uint64_t* done) {
  *done = 0;
  if (source == kInvalidFile || target == kInvalidFile) return false;
  // Every offset of the range must be a valid file offset.
  if (sourceOffset > uint64_t{INT64_MAX} || length > uint64_t{INT64_MAX} - sourceOffset) return false;
  if (s_kernelCopy) {
    // The kernel moves this local offset instead of the source's position. The target is given no
    // offset, so bytes land at its current position and move it, just as with WriteFile.
    loff_t in = static_cast<loff_t>(sourceOffset);
    while (*done < length) {
      // At most 1 GiB a call, so no count is cut short by ssize_t.
      size_t want = static_cast<size_t>(std::min<uint64_t>(length - *done, uint64_t{1} << 30));
      ssize_t n = copy_file_range(Fd(source), &in, Fd(target), nullptr, want, 0);
      if (n > 0) {
        *done += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !KernelCopyRefused(errno)) return false;
      // Refused, or 0: the end of the source, or a file system that reports
      // nothing to copy (some special files); the buffered copy tells which.
      break;
    }
  }
  // Goes on from *done, not from the start: the target's position already stands behind the bytes
  // the kernel copied. When everything is copied, the loop there does not run and the result is
  // true.
  return CopyThroughBuffer(Fd(source), sourceOffset, Fd(target), length, done);
}

// The new descriptor shares the file position with the old one, so a read or seek through either
// moves both. Each needs its own CloseFile.
FileHandle DuplicateFile(FileHandle file) {
  if (file == kInvalidFile) return kInvalidFile;
  int fd = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kInvalidFile : static_cast<FileHandle>(fd);
}

bool SeekFile(FileHandle file, int64_t distance, uint32_t origin, uint64_t* position) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin > SEEK_FROM_END) return false;
  off_t at = lseek(Fd(file), static_cast<off_t>(distance), kWhence[origin]);
  if (at < 0) return false;
  if (position) *position = static_cast<uint64_t>(at);
  return true;
}

bool GetFileLength(FileHandle file, uint64_t* length) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool GetOpenFilePath(FileHandle file, std::string* path) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd(file));
  std::string buffer(4096, '\0');
  // readlink adds no terminator and cuts a long path silently, so a count that fills the buffer is
  // taken as cut. Pipes and sockets give names such as "pipe:[123]", which the test for a leading
  // '/' turns away.
  ssize_t n = readlink(link, buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size() || buffer[0] != '/') return false;
  // A file removed while open has no name left (its link reads " (deleted)").
  struct stat st;
  if (fstat(Fd(file), &st) != 0 || st.st_nlink == 0) return false;
  buffer.resize(static_cast<size_t>(n));
  *path = std::move(buffer);
  return true;
}

// Cuts or grows the file to the current position, which itself stays put: a 100-byte file
// positioned at 40 ends there, and one positioned at 150 gains 50 zero bytes.
bool SetFileEndAtPosition(FileHandle file) {
  off_t at = lseek(Fd(file), 0, SEEK_CUR);
  return at >= 0 && ftruncate(Fd(file), at) == 0;
}

bool GetFileTimes(FileHandle file, LocalTime* creation, LocalTime* lastAccess, LocalTime* lastWrite) {
  struct statx sx;
  if (statx(Fd(file), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  auto ts = [](const statx_timestamp& s) { return timespec{static_cast<time_t>(s.tv_sec), static_cast<long>(s.tv_nsec)}; };
  timespec born = ts(sx.stx_btime);
  // Where the file system gives no birth time, the earlier of the status-change and write times
  // stands in. A file changed today, with its write time set back to 2001, gives 2001.
  if (!(sx.stx_mask & STATX_BTIME)) {
    timespec c = ts(sx.stx_ctime), m = ts(sx.stx_mtime);
    born = (c.tv_sec < m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec < m.tv_nsec)) ? c : m;
  }
  if (creation && !ToLocalTime(born, creation)) return false;
  if (lastAccess && !ToLocalTime(ts(sx.stx_atime), lastAccess)) return false;
  if (lastWrite && !ToLocalTime(ts(sx.stx_mtime), lastWrite)) return false;
  return true;
}

bool SetFileTimes(FileHandle file, const LocalTime* creation, const LocalTime* lastAccess,
                  const LocalTime* lastWrite) {
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  timespec unused;
  // futimens has no slot for a creation time, so it is only checked: an invalid one fails the call
  // before any time is changed.
  if (creation && !FromLocalTime(*creation, &unused)) return false;
  if (lastAccess && !FromLocalTime(*lastAccess, &times[0])) return false;
  if (lastWrite && !FromLocalTime(*lastWrite, &times[1])) return false;
  return futimens(Fd(file), times) == 0;
}

const void* MapFileReadOnly(FileHandle file, uint64_t length) {
  if (length == 0 || length > SIZE_MAX) return nullptr;
  // The mapping outlives CloseFile and lasts until UnmapFile, which needs the same length.
  // Touching pages past the file's end, for instance after it was cut, raises SIGBUS.
  void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, Fd(file), 0);
  return view == MAP_FAILED ? nullptr : view;
}

void UnmapFile(const void* view, uint64_t length) {
  if (view) munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

bool DeleteFile(const char* ansiPath) {
  std::string path;
  if (!Native(ansiPath, &path)) return false;
  struct stat st;
  // lstat looks at a symbolic link itself, so a link to a folder is removed like a file and the
  // folder stays.
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

namespace {

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // File systems without the no-replace flag: test first.
  struct stat st;
  // Only ENOENT shows the name to be free; another error gives false. lstat also finds a link
  // whose target is gone, which stat would miss.
  return lstat(to.c_str(), &st) != 0 && errno == ENOENT && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

bool RenameFile(const char* ansiFrom, const char* ansiTo, bool replace) {
  std::string from, to;
  bool missing;
  if (!MapPaths(ansiFrom, &from, &missing, ansiTo, &to)) return false;
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  return RenameWithoutReplacing(from, to);
}

// On false, *found tells a taken name (file or folder) from a failed mapping or rename
// (PATH_MISSING). A dangling link at the target falls in the second group: stat does not find it,
// yet the rename will not replace it.
bool RenameFileToFreeName(const char* ansiFrom, const char* ansiTo, PathKind* found) {
  *found = PATH_MISSING;
  std::string from, to;
  bool missing;
  if (!MapPaths(ansiTo, &to, &missing, ansiFrom, &from)) return false;
  struct stat st;
  if (!missing && stat(to.c_str(), &st) == 0) {
    *found = S_ISDIR(st.st_mode) ? PATH_DIRECTORY : PATH_FILE;
    return false;
  }
  return RenameWithoutReplacing(from, to);
}

bool CreateDirectory(const char* ansiPath) {
  std::string path;
  return Native(ansiPath, &path) && mkdir(path.c_str(), 0777) == 0;
}

bool RemoveDirectory(const char* ansiPath) {
  std::string path;
  return Native(ansiPath, &path) && rmdir(path.c_str()) == 0;
}

// stat follows links, so a link counts as what it points to and a broken one as missing. Devices
// and pipes count as PATH_FILE.
PathKind GetPathKind(const char* ansiPath) {
  std::string path;
  bool missing;
  struct stat st;
  if (!MapPath(ansiPath, &path, &missing) || missing || stat(path.c_str(), &st) != 0) return PATH_MISSING;
  return S_ISDIR(st.st_mode) ? PATH_DIRECTORY : PATH_FILE;
}

}  // namespace platform

namespace platform {

bool IsReadOnlyFile(const char* ansiPath) {
  std::string path;
  bool missing;
  struct stat st;
  if (!MapPath(ansiPath, &path, &missing) || missing || stat(path.c_str(), &st) != 0) return false;
  // Read-only means no write bit for owner, group or others: 0444 passes, 0644 does not. The
  // caller's own rights play no part.
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool IsExecutableFile(const char* ansiPath) {
  std::string path;
  bool missing;
  struct stat st;
  if (!MapPath(ansiPath, &path, &missing) || missing || stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool CopyFilePermissions(const char* ansiFrom, const char* ansiTo) {
  std::string from, to;
  struct stat st;
  if (!MapPath(ansiFrom, &from) || !MapPath(ansiTo, &to) || stat(from.c_str(), &st) != 0) return false;
  // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100755 becomes
  // 0755.
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

}  // namespace platform

namespace platform {

bool IsDriveMapped(const std::string& utf8Path) {
  std::string native;
  return MapUtf8Path(utf8Path, &native);
}

bool GetPathStatusUtf8(const std::string& utf8Path, PathStatus* status) {
  std::string path;
  bool missing;
  if (!MapUtf8Path(utf8Path, &path, &missing) || missing) return false;
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  auto ts = [](const statx_timestamp& t) { return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)}; };
  *status = PathStatus{};
  status->directory = S_ISDIR(sx.stx_mode);
  status->special = !status->directory && !S_ISREG(sx.stx_mode);
  status->size = status->directory ? 0 : sx.stx_size;
  status->hasLastAccess = ToLocalTime(ts(sx.stx_atime), &status->lastAccess);
  status->hasLastWrite = ToLocalTime(ts(sx.stx_mtime), &status->lastWrite);
  status->hasCreation = (sx.stx_mask & STATX_BTIME) && ToLocalTime(ts(sx.stx_btime), &status->creation);
  return true;
}

// Appends to entries without clearing it, in the order readdir gives, and that includes "." and
// "..".
bool ListDirectoryUtf8(const std::string& utf8Path, std::vector<DirectoryEntry>* entries) {
  std::string path;
  bool missing;
  if (!MapUtf8Path(utf8Path.empty() ? std::string(".") : utf8Path, &path, &missing) || missing) return false;
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    DirectoryEntry entry;
    entry.name = e->d_name;
    bool directory = e->d_type == DT_DIR;
    // Some file systems give no type, and a link's type says nothing about its target, so both are
    // looked up with stat. A broken link ends as not a directory.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      std::string full = path + "/" + entry.name;
      directory = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entry.directory = directory;
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

bool DeleteFileUtf8(const std::string& utf8Path) {
  std::string path;
  bool missing;
  if (!MapUtf8Path(utf8Path, &path, &missing) || missing) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool RenameFileUtf8(const std::string& from, const std::string& to) {
  std::string a, b;
  bool missing;
  if (!MapUtf8Path(from, &a, &missing) || missing || !MapUtf8Path(to, &b)) return false;
  // Never replaces: renameat2 with RENAME_NOREPLACE refuses an existing target.
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0;
}

bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  std::string a, b;
  bool missing;
  struct stat st;
  if (!MapUtf8Path(from, &a, &missing) || missing || lstat(a.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!MapUtf8Path(to, &b)) return false;
  // rename swaps the name in one step, so others opening it get either the old or the new file. It
  // works within one file system only, and a link at the target is itself replaced.
  return rename(a.c_str(), b.c_str()) == 0;
}

bool IsReadOnlyFileUtf8(const std::string& utf8Path) {
  std::string path;
  bool missing;
  struct stat st;
  if (!MapUtf8Path(utf8Path, &path, &missing) || missing || stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// True for a symbolic link or a regular file with a further hard link. It matters before
// ReplaceFileUtf8: renaming over one of two hard links leaves the other name with the old content.
bool HasOtherNamesUtf8(const std::string& utf8Path) {
  std::string path;
  bool missing;
  struct stat st;
  if (!MapUtf8Path(utf8Path, &path, &missing) || missing || lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

bool CopyFilePermissionsUtf8(const std::string& utf8From, const std::string& utf8To) {
  std::string from, to;
  struct stat st;
  if (!MapUtf8Path(utf8From, &from) || !MapUtf8Path(utf8To, &to) || stat(from.c_str(), &st) != 0) return false;
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool CreateDirectoryUtf8(const std::string& utf8Path) {
  std::string path;
  if (!MapUtf8Path(utf8Path, &path)) return false;
  return mkdir(path.c_str(), 0777) == 0;
}

bool RemoveDirectoryUtf8(const std::string& utf8Path) {
  std::string path;
  bool missing;
  if (!MapUtf8Path(utf8Path, &path, &missing) || missing) return false;
  // rmdir refuses a folder that still has entries, and a link to a folder.
  return rmdir(path.c_str()) == 0;
}

}  // namespace platform
