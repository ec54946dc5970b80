// IPv4 TCP and UDP sockets for the system layer's socket classes.
//
// Sockets are blocking. Addresses and ports cross this interface in host
// byte order (127.0.0.1 is 0x7F000001); only SocketAddressIn keeps the
// network's order, because bytecode programs hold it in their own memory.
// Transfers return the bytes moved, 0 when the peer closed (receive), and
// -1 on failure. Sending never raises SIGPIPE. Nothing needs starting up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using SocketHandle = int32_t;
constexpr SocketHandle kNoSocket = -1;  // all bits set, as a closed socket reads

// The 16-byte IPv4 address record of ReceiveFrom and SendTo: family 2, then
// port and address in network byte order, then eight zero bytes.
struct SocketAddressIn {
  uint16_t family;
  uint8_t port[2];
  uint8_t address[4];
  uint8_t zero[8];
};
static_assert(sizeof(SocketAddressIn) == 16, "the address record is a fixed 16-byte layout");
constexpr uint16_t kAddressFamilyIPv4 = 2;

SocketAddressIn MakeSocketAddressIn(uint32_t address, uint16_t port);
uint32_t GetSocketAddressHost(const SocketAddressIn& record);
uint16_t GetSocketAddressPort(const SocketAddressIn& record);

// A dotted IPv4 address "a.b.c.d" (nothing else is accepted).
bool ParseIPv4(const char* text, uint32_t* address);
std::string FormatIPv4(uint32_t address);
// The first IPv4 address of a host name (UTF-8), or a dotted address.
bool ResolveIPv4(const char* host, uint32_t* address);
// Every IPv4 address of this machine's interfaces.
std::vector<uint32_t> LocalIPv4Addresses();

SocketHandle OpenSocket(bool udp);
void CloseSocket(SocketHandle socket);
// A second handle on the same socket, closed on its own; kNoSocket on
// failure. The socket lives until both are closed.
SocketHandle DuplicateSocket(SocketHandle socket);
// Ends both directions of the connection: a send or receive that another
// thread is blocked in returns, and later ones fail. The handle stays open.
void ShutdownSocket(SocketHandle socket);
bool BindSocket(SocketHandle socket, uint32_t address, uint16_t port);
bool ConnectSocket(SocketHandle socket, uint32_t address, uint16_t port);
bool ListenSocket(SocketHandle socket, int32_t backlog);
// The new connection, kNoSocket on failure; the peer's address and port.
SocketHandle AcceptSocket(SocketHandle socket, uint32_t* peerAddress, uint16_t* peerPort);
bool GetSocketName(SocketHandle socket, uint32_t* address, uint16_t* port);

// Waits up to timeoutMs for the socket to become readable (bit 1) or
// writable (bit 2) as asked; 0 when the time ran out, -1 on failure. An
// error or hang-up counts as ready, as select reports it.
constexpr int32_t kSocketReadable = 1;
constexpr int32_t kSocketWritable = 2;
int32_t PollSocket(SocketHandle socket, bool read, bool write, uint32_t timeoutMs);

int32_t ReceiveSocket(SocketHandle socket, void* buffer, uint32_t size);
// A receive that waits longer than timeoutMs fails (0: wait without limit).
bool SetSocketReceiveTimeout(SocketHandle socket, uint32_t timeoutMs);
int32_t ReceiveSocketFrom(SocketHandle socket, void* buffer, uint32_t size, SocketAddressIn* from);
int32_t SendSocket(SocketHandle socket, const void* data, uint32_t size);
int32_t SendSocketTo(SocketHandle socket, const void* data, uint32_t size, const SocketAddressIn& to);

}  // namespace platform
