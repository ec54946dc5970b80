/*
 * Wraps one platform socket handle and reports plain status codes and byte counts. A client calls
 * Create and then Connect; a server calls Create, Listen and Accept, which hands the new handle to
 * another SSocket. Connect and Listen need the handle that Create opens in m_socket. Transfers
 * turn the platform's negative results into 0 bytes, so a failure and an empty transfer look alike
 * to the caller.
 */
#include "system/s_socket.h"

#include <string>

#include "platform/text.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SSocket, "MSystem::SSocket")

namespace {

constexpr uint32_t kForeverStepMs = 10;
constexpr int32_t kAddressRecordSize = sizeof(platform::SocketAddressIn);

std::string ToUtf8(const char16_t* text) { return platform::Utf16ToUtf8(text); }

}  // namespace

// The qualified name fixes the call to this class's Close: by now any derived part is already
// destroyed.
SSocket::~SSocket() { SSocket::Close(); }

SFileInterface* SSocket::Duplicate() { return new SSocket; }

uint16_t SSocket::GetLocalPort() const {
  uint16_t port = 0;
  if (IsOpen() && !platform::GetSocketName(m_socket, nullptr, &port)) port = 0;
  return port;
}

int32_t SSocket::Create(uint16_t port, int32_t type, int32_t /*unused*/, const char16_t* address) {
  Close();
  m_socket = platform::OpenSocket((type & 0xFF) == typeUDP);
  if (!IsOpen()) return 1;
  uint32_t bindAddress = 0;  // any
  if (address && !platform::ParseIPv4(ToUtf8(address).c_str(), &bindAddress)) return 1;
  return platform::BindSocket(m_socket, bindAddress, port) ? 0 : 1;
}

void SSocket::Close() {
  if (!IsOpen()) return;
  platform::CloseSocket(m_socket);
  m_socket = platform::kNoSocket;
}

int32_t SSocket::Connect(const char16_t* host, uint16_t port) {
  if (!IsOpen()) return 1;
  uint32_t address = 0;
  if (!host || !platform::ResolveIPv4(ToUtf8(host).c_str(), &address)) return 1;
  // A missing or unresolved host has already given 1; 4 means the address was found but connecting
  // failed.
  return platform::ConnectSocket(m_socket, address, port) ? 0 : 4;
}

int32_t SSocket::Listen(int32_t backlog) {
  if (!IsOpen()) return 1;
  return platform::ListenSocket(m_socket, backlog) ? 0 : 4;
}

int32_t SSocket::Accept(SSocket* target) {
  if (!IsOpen() || !target) return 1;
  // target loses its old connection even when the accept below fails.
  target->Close();
  uint32_t peer = 0;
  platform::SocketHandle accepted = platform::AcceptSocket(m_socket, &peer, nullptr);
  if (accepted == platform::kNoSocket) return 1;
  target->m_socket = accepted;
  // The peer's address is kept in the listener, not in target, and is set before OnAccepted runs.
  // A failed accept leaves the previous one in place.
  m_strAcceptedClient.SetUTF8(platform::FormatIPv4(peer).c_str());
  target->OnAccepted();
  return 0;
}

uint64_t SSocket::Poll(uint64_t request, uint64_t timeoutMs) {
  if (!IsOpen()) return pollNoSocket;
  bool read = request == 0 || (request & pollReadable);
  bool write = request == 0 || (request & pollWritable);
  for (;;) {
    uint32_t wait = timeoutMs == kPollForever ? kForeverStepMs : static_cast<uint32_t>(timeoutMs);
    int32_t result = platform::PollSocket(m_socket, read, write, wait);
    if (result < 0) return pollFailed;
    // With a finite timeout the first answer is final, even 0; only the endless wait goes round
    // again.
    if (result != 0 || timeoutMs != kPollForever) return static_cast<uint64_t>(result);
  }
}

uint32_t SSocket::Receive(void* buffer, uint32_t size) {
  if (!IsOpen()) return 0;
  int32_t n = platform::ReceiveSocket(m_socket, buffer, size);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

uint32_t SSocket::ReceiveFrom(void* buffer, uint32_t size, platform::SocketAddressIn* address,
                              int32_t* addressLength) {
  if (!IsOpen()) return 0;
  // Checked before the system call, so a record too small for the address is refused without
  // consuming a datagram.
  if (address && (!addressLength || *addressLength < kAddressRecordSize)) return 0;
  int32_t n = platform::ReceiveSocketFrom(m_socket, buffer, size, address);
  if (n < 0) return 0;
  if (address) *addressLength = kAddressRecordSize;
  return static_cast<uint32_t>(n);
}

uint32_t SSocket::Send(const void* data, uint32_t size) {
  if (!IsOpen()) return 0;
  int32_t n = platform::SendSocket(m_socket, data, size);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

uint32_t SSocket::SendTo(const void* data, uint32_t size, const platform::SocketAddressIn* address,
                         int32_t addressLength) {
  if (!IsOpen() || !address || addressLength < kAddressRecordSize) return 0;
  int32_t n = platform::SendSocketTo(m_socket, data, size, *address);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

int32_t SSocket::GetAcceptedCleintIP(SString& address) {
  address = m_strAcceptedClient;
  return address.IsEmpty() ? 1 : 0;
}

int32_t SSocket::GetLocalMachineIP(SString& address) {
  platform::SocketHandle probe = platform::OpenSocket(true);
  if (probe == platform::kNoSocket) return 1;
  uint32_t local = 0;
  // Connecting a UDP socket makes the system choose a route and with it a local address, which
  // GetSocketName then reads back.
  bool found = platform::ConnectSocket(probe, kProbeAddress, 0) && platform::GetSocketName(probe, &local, nullptr);
  // Closed before found is tested, so both outcomes release the probe.
  platform::CloseSocket(probe);
  if (!found) return 1;
  address.SetUTF8(platform::FormatIPv4(local).c_str());
  return address.IsEmpty() ? 1 : 0;
}

}  // namespace MSystem
