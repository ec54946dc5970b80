// MSystem::SSocket: an IPv4 TCP or UDP socket that is also a file, whose
// stream Read is Receive and stream Write is Send.
//
// The handle is platform::kNoSocket (all ones) while closed; every
// operation on a closed socket returns its failure value at once (1 for
// status operations, 0 bytes for transfers, 16 from Poll) and makes no
// system call. Status results: 0 success, 1 no socket or failure of socket,
// bind or accept, 4 failure of connect, listen or poll. Host and address
// texts are UTF-16 and go to the system as UTF-8. One thread at a time.
#pragma once
#include <cstdint>

#include "platform/socket.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"

namespace MSystem {

class SSocket : public SFileInterface {
  ZSL_DECLARE_CLASS(SSocket, SFileInterface)
 public:
  // Poll results.
  static constexpr uint64_t pollReadable = 1;
  static constexpr uint64_t pollWritable = 2;
  static constexpr uint64_t pollFailed = 4;
  static constexpr uint64_t pollNoSocket = 16;
  static constexpr uint64_t kPollForever = ~uint64_t{0};
  // Create's type: low byte 1 makes a UDP socket, anything else TCP.
  static constexpr int32_t typeUDP = 1;

  SSocket() = default;
  SSocket(const SSocket&) = delete;
  SSocket& operator=(const SSocket&) = delete;
  ~SSocket() override;

  // File face: a stream without length or position.
  SFileInterface* Duplicate() override;  // a new, unconnected socket
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return ~uint64_t{0}; }
  uint64_t Seek(int64_t, int32_t) override { return ~uint64_t{0}; }
  uint64_t GetPosition() override { return ~uint64_t{0}; }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override { return Receive(buffer, bytes); }
  uint32_t Write(const void* data, uint32_t bytes) override { return Send(data, bytes); }

  // Closes an open socket first; binds to the dotted address (any when
  // null) and the port (0: the system chooses). A text that is not a dotted
  // address gives 1 and leaves the new socket open.
  virtual int32_t Create(uint16_t port, int32_t type, int32_t unused, const char16_t* address);
  virtual void Close();
  // The host as a dotted address or else a name to look up.
  virtual int32_t Connect(const char16_t* host, uint16_t port);
  virtual int32_t Listen(int32_t backlog);
  // Accepts into target (its socket closed first), records the peer's
  // address here and calls target->OnAccepted().
  virtual int32_t Accept(SSocket* target);
  // request: bit 0 read, bit 1 write, 0 both; kPollForever waits in 10 ms
  // steps until something is reported. Returns the poll result bits, 0 when
  // the time ran out.
  virtual uint64_t Poll(uint64_t request, uint64_t timeoutMs);
  virtual uint32_t Receive(void* buffer, uint32_t size);
  // address may be null; else *addressLength must be at least 16 and is
  // set to 16.
  virtual uint32_t ReceiveFrom(void* buffer, uint32_t size, platform::SocketAddressIn* address,
                               int32_t* addressLength);
  virtual uint32_t Send(const void* data, uint32_t size);
  virtual uint32_t SendTo(const void* data, uint32_t size, const platform::SocketAddressIn* address,
                          int32_t addressLength);
  // 1 (and an empty text) before anything was accepted.
  virtual int32_t GetAcceptedCleintIP(SString& address);
  virtual void OnAccepted() {}

  // The local address of the interface that routes to kProbeAddress; 1 when
  // there is no such route.
  static int32_t GetLocalMachineIP(SString& address);
  // TEST-NET-1: a fixed address outside any local network. The probe socket
  // is only connected (UDP), so no packet is sent to it.
  static constexpr uint32_t kProbeAddress = 0xC0000201;  // 192.0.2.1

  bool IsOpen() const { return m_socket != platform::kNoSocket; }
  platform::SocketHandle GetHandle() const { return m_socket; }
  // The port the socket is bound to (0 when closed), for servers that let
  // the system choose.
  uint16_t GetLocalPort() const;

 protected:
  platform::SocketHandle m_socket = platform::kNoSocket;
  SString m_strAcceptedClient;
};

}  // namespace MSystem
