/*
 * Wraps the POSIX IPv4 socket calls so that callers see host-order addresses and plain results.
 * ToSockaddr converts addresses on the way in, ntohl and ntohs on the way out, while the
 * SocketAddressIn record is built and read byte by byte. A server goes through OpenSocket,
 * BindSocket, ListenSocket and AcceptSocket, a client through OpenSocket and ConnectSocket;
 * CloseSocket ends each handle. Accepts, polls, sends and receives interrupted by a signal are
 * taken up again here.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/clock.h"

namespace platform {

namespace {

sockaddr_in ToSockaddr(uint32_t address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(address);
  return in;
}

// Keeps a transfer's byte count within the int32_t that the send and receive calls return. A
// larger request is shortened, not refused.
size_t Clamp(uint32_t size) { return size > INT_MAX ? INT_MAX : size; }

}  // namespace

SocketAddressIn MakeSocketAddressIn(uint32_t address, uint16_t port) {
  SocketAddressIn record{};
  record.family = kAddressFamilyIPv4;
  // High byte first, whatever the machine's byte order: port 8080 (0x1F90) is stored as 0x1F,
  // 0x90.
  record.port[0] = static_cast<uint8_t>(port >> 8);
  record.port[1] = static_cast<uint8_t>(port);
  // The shifts run 24, 16, 8, 0, so 0x7F000001 is stored as 127, 0, 0, 1.
  for (int i = 0; i < 4; ++i) record.address[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return record;
}

uint32_t GetSocketAddressHost(const SocketAddressIn& record) {
  return uint32_t{record.address[0]} << 24 | uint32_t{record.address[1]} << 16 | uint32_t{record.address[2]} << 8 |
         record.address[3];
}

uint16_t GetSocketAddressPort(const SocketAddressIn& record) {
  return static_cast<uint16_t>(record.port[0] << 8 | record.port[1]);
}

bool ParseIPv4(const char* text, uint32_t* address) {
  in_addr in{};
  // On failure *address keeps its old value.
  if (!text || inet_pton(AF_INET, text, &in) != 1) return false;
  *address = ntohl(in.s_addr);
  return true;
}

std::string FormatIPv4(uint32_t address) {
  in_addr in{};
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof(text));
  return text;
}

bool ResolveIPv4(const char* host, uint32_t* address) {
  if (!host || !*host) return false;
  // A dotted address is answered here without asking the resolver.
  if (ParseIPv4(host, address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  bool found = false;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

std::vector<uint32_t> LocalIPv4Addresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
      addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

SocketHandle OpenSocket(bool udp) {
  int s = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, udp ? IPPROTO_UDP : IPPROTO_TCP);
  return s < 0 ? kNoSocket : s;
}

void CloseSocket(SocketHandle socket) {
  if (socket >= 0) close(socket);
}

SocketHandle DuplicateSocket(SocketHandle socket) {
  if (socket < 0) return kNoSocket;
  // The close-on-exec flag belongs to the descriptor, not the socket, so the copy has to ask for
  // it itself.
  int copy = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? kNoSocket : copy;
}

void ShutdownSocket(SocketHandle socket) {
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

bool BindSocket(SocketHandle socket, uint32_t address, uint16_t port) {
  sockaddr_in in = ToSockaddr(address, port);
  return bind(socket, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) == 0;
}

bool ConnectSocket(SocketHandle socket, uint32_t address, uint16_t port) {
  sockaddr_in in = ToSockaddr(address, port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd p{socket, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  // The socket also turns writable when the connection fails, so SO_ERROR, not the poll, tells
  // whether it succeeded.
  int error = 0;
  socklen_t length = sizeof(error);
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool ListenSocket(SocketHandle socket, int32_t backlog) { return listen(socket, backlog) == 0; }

SocketHandle AcceptSocket(SocketHandle socket, uint32_t* peerAddress, uint16_t* peerPort) {
  sockaddr_in in{};
  socklen_t length = sizeof(in);
  int s;
  // An accepted socket does not inherit close-on-exec from the listening one, so the flag is
  // passed again.
  do s = accept4(socket, reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) return kNoSocket;
  if (peerAddress) *peerAddress = ntohl(in.sin_addr.s_addr);
  if (peerPort) *peerPort = ntohs(in.sin_port);
  return s;
}

bool GetSocketName(SocketHandle socket, uint32_t* address, uint16_t* port) {
  sockaddr_in in{};
  socklen_t length = sizeof(in);
  // Both outputs stay unwritten when the call fails or the socket is not IPv4.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&in), &length) != 0 || in.sin_family != AF_INET) return false;
  if (address) *address = ntohl(in.sin_addr.s_addr);
  if (port) *port = ntohs(in.sin_port);
  return true;
}

int32_t PollSocket(SocketHandle socket, bool read, bool write, uint32_t timeoutMs) {
  if (socket < 0) return -1;
  pollfd p{socket, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  // The start is taken once and the time left worked out on each pass, so signals cannot stretch
  // the wait: with 500 ms asked and a signal after 200, the next poll gets 300.
  const uint64_t start = TickCount64();
  for (;;) {
    uint64_t elapsed = TickCount64() - start;
    uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    // poll takes a signed int, and a negative value would wait forever. A timeout of 3000000000 ms
    // therefore waits 2147483647 first and about 852516353 on the next pass.
    int result = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 || (p.revents & POLLNVAL)) return -1;
    if (result == 0) {
      // left was measured before this poll, so a value that fitted an int means the whole
      // remaining time has passed.
      if (left <= INT_MAX) return 0;
      continue;  // a wait longer than poll takes goes on
    }
    int32_t ready = 0;
    // A hang-up or error counts as readable because a receive then returns at once, with the end
    // of the stream or the failure.
    if (read && (p.revents & (POLLIN | POLLHUP | POLLERR))) ready |= kSocketReadable;
    if (write && (p.revents & (POLLOUT | POLLERR))) ready |= kSocketWritable;
    return ready;
  }
}

// 0 means the peer closed a TCP connection, so it is kept apart from the -1 of a failure, which
// includes a receive timeout running out.
int32_t ReceiveSocket(SocketHandle socket, void* buffer, uint32_t size) {
  ssize_t n;
  do n = recv(socket, buffer, Clamp(size), 0);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

bool SetSocketReceiveTimeout(SocketHandle socket, uint32_t timeoutMs) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  // The remainder goes from milliseconds to microseconds: 1500 ms becomes 1 s and 500000 us, which
  // keeps tv_usec below one million.
  limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

int32_t ReceiveSocketFrom(SocketHandle socket, void* buffer, uint32_t size, SocketAddressIn* from) {
  sockaddr_in in{};
  socklen_t length = sizeof(in);
  ssize_t n;
  do n = recvfrom(socket, buffer, Clamp(size), 0, reinterpret_cast<sockaddr*>(&in), &length);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  // The sender is written only after a successful receive; from may be null when it is not wanted.
  if (from) *from = MakeSocketAddressIn(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
  return static_cast<int32_t>(n);
}

int32_t SendSocket(SocketHandle socket, const void* data, uint32_t size) {
  ssize_t n;
  // MSG_NOSIGNAL turns a send to a closed connection into a -1 result instead of SIGPIPE. The
  // count returned can be less than size, and the rest is left to the caller.
  do n = send(socket, data, Clamp(size), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t SendSocketTo(SocketHandle socket, const void* data, uint32_t size, const SocketAddressIn& to) {
  // The record comes from the caller, so another family is refused before its bytes are read as an
  // IPv4 address.
  if (to.family != kAddressFamilyIPv4) return -1;
  sockaddr_in in = ToSockaddr(GetSocketAddressHost(to), GetSocketAddressPort(to));
  ssize_t n;
  do n = sendto(socket, data, Clamp(size), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&in), sizeof(in));
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

}  // namespace platform
