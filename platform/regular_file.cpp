// Regular files opened for any access without waiting: the opening is
// non-blocking and checked for a regular file before the handle is used.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path.h"

namespace platform {

FileHandle OpenRegularFileUtf8(const std::string& utf8Path, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!MapUtf8Path(utf8Path, &path)) return kInvalidFile;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool read = access & FILE_ACCESS_READ, write = access & FILE_ACCESS_WRITE;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case FILE_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case FILE_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case FILE_OPEN_EXISTING: break;
    case FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
    case FILE_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return kInvalidFile;
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  int status = fcntl(fd, F_GETFL);
  // Reads and writes of the file then wait as for any other.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return kInvalidFile;
  }
  return static_cast<FileHandle>(fd);
}

}  // namespace platform
