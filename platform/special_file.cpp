/*
 * Thin wrappers over POSIX calls that leave a FIFO or a socket file behind, or open a FIFO's write
 * end for a moment; failure comes back as false.
 */
#include "platform/special_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform {

bool MakeFifo(const char* path) { return mkfifo(path, 0600) == 0; }

bool TouchFifoWriter(const char* path) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool MakeSocketFile(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminator must fit too, so a length equal to the array's size is refused.
  if (std::strlen(path) >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, path);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) return false;
  bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(sock);
  return bound;
}

}  // namespace platform
