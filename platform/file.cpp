#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/path.h"

namespace platform {

FileHandle OpenFile(const char* ansiPath, uint32_t access, FileDisposition disposition) {
  std::string path;
  if (!MapPath(ansiPath, &path)) return kInvalidFile;
  int flags = O_CLOEXEC;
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
  return fd < 0 ? kInvalidFile : static_cast<FileHandle>(fd);
}

bool CloseFile(FileHandle file) { return file != kInvalidFile && close(static_cast<int>(file)) == 0; }

bool ReadFile(FileHandle file, void* buffer, size_t size, size_t* done) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = read(static_cast<int>(file), static_cast<char*>(buffer) + total, size - total);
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

bool WriteFile(FileHandle file, const void* buffer, size_t size, size_t* done) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = write(static_cast<int>(file), static_cast<const char*>(buffer) + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done) *done = total;
      return false;
    }
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool FlushFile(FileHandle file) { return fsync(static_cast<int>(file)) == 0; }

}  // namespace platform
