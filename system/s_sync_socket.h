// MSystem::SSyncSocket: a socket whose stream Read and Write block until the
// whole request has moved or the connection ends, with a receive queue that
// lets it read text line by line.
//
// The receive queue holds bytes received ahead of the reader (what a line
// read took past its line feed); it is used only under the lock, while the
// blocking recv and send calls run outside it, so one reader and one writer
// may work at the same time. The disconnected flag, once set by a receive
// that found the connection ended or failed, stays set; writes then send
// nothing. A line read stops at the line limit (64 KiB unless set), so a
// peer that never sends a line feed cannot exhaust memory; the rest of such
// a line stays queued.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_queue_buffer.h"
#include "system/s_socket.h"

namespace MSystem {

class SSyncSocket : public SSocket {
  ZSL_DECLARE_CLASS(SSyncSocket, SSocket)
 public:
  static constexpr uint32_t kLinePiece = 256;
  static constexpr uint32_t kDefaultLineLimit = 0x10000;
  static constexpr uint64_t kStreamPollMs = 100;

  SSyncSocket() = default;
  ~SSyncSocket() override = default;

  SFileInterface* Duplicate() override;  // a new, unconnected socket
  // Blocks until bytes are read or the connection ends.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  // Blocks until bytes are sent or sending fails; 0 once disconnected.
  uint32_t Write(const void* data, uint32_t bytes) override;

  // Queued bytes count as readable without asking the socket.
  uint64_t Poll(uint64_t request, uint64_t timeoutMs) override;
  // Queued bytes first, then one recv for the rest.
  uint32_t Receive(void* buffer, uint32_t size) override;
  // One line into line (emptied first): up to and including its line feed,
  // or the bytes up to the line limit or the end of the connection without
  // one (callers treat a line without a line feed as an error). Returns the
  // line's length.
  virtual uint32_t ReadLine(SArray<unsigned char>& line);
  // Up to and including the next line feed, at most size bytes; bytes after
  // the line feed stay queued. Returns the bytes stored.
  virtual uint32_t ReceiveLine(void* buffer, uint32_t size);
  // The same, but it waits for the socket no longer than timeoutMs in all,
  // whatever the peer sends meanwhile: a line still open then is returned
  // without its line feed (the rest follows on the next call). A connection
  // found ended or failed is marked disconnected.
  uint32_t ReceiveLineWithin(void* buffer, uint32_t size, uint64_t timeoutMs);

  void SetLineLimit(uint32_t bytes) { m_nLineLimit = bytes ? bytes : 1; }
  uint32_t GetLineLimit() const { return m_nLineLimit; }
  bool IsDisconnected() const { return m_bDisconnected.load(std::memory_order_acquire) != 0; }
  uint32_t GetQueuedBytes();

 private:
  void SetDisconnected() { m_bDisconnected.store(1, std::memory_order_release); }
  // Queued bytes up to and including the first line feed, at most size.
  uint32_t TakeQueuedLine(unsigned char* out, uint32_t size);
  // One receive of what the socket holds into the queue; false when the
  // connection ended or failed.
  bool ReceiveIntoQueue();

  SCriticalSection m_cs;
  SQueueBuffer m_queue;
  std::atomic<uint8_t> m_bDisconnected{0};
  uint32_t m_nLineLimit = kDefaultLineLimit;
};

}  // namespace MSystem
