#include "system/s_sync_socket.h"

#include "platform/clock.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SSyncSocket, "MSystem::SSyncSocket")

namespace {

// The stream operations' poll requests: only bit 0 of 21 and bit 1 of 22
// count.
constexpr uint64_t kReadRequest = 21;
constexpr uint64_t kWriteRequest = 22;
constexpr uint64_t kEndingPoll = SSocket::pollFailed | SSocket::pollNoSocket;

}  // namespace

SFileInterface* SSyncSocket::Duplicate() { return new SSyncSocket; }

uint32_t SSyncSocket::GetQueuedBytes() {
  SCriticalSection::AutoLock lock(&m_cs);
  return m_queue.GetQueuedBytes();
}

uint64_t SSyncSocket::Poll(uint64_t request, uint64_t timeoutMs) {
  uint64_t queued = 0;
  if (request & pollReadable) {
    SCriticalSection::AutoLock lock(&m_cs);
    if (m_queue.GetQueuedBytes()) queued = pollReadable;
  }
  if (!queued) return SSocket::Poll(request, timeoutMs);
  return queued | SSocket::Poll(request & ~pollReadable, timeoutMs);
}

uint32_t SSyncSocket::Receive(void* buffer, uint32_t size) {
  uint32_t taken;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    taken = m_queue.Read(buffer, size);
  }
  if (taken < size && IsOpen()) taken += SSocket::Receive(static_cast<unsigned char*>(buffer) + taken, size - taken);
  return taken;
}

uint32_t SSyncSocket::Read(void* buffer, uint32_t bytes) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t got;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    got = m_queue.Read(out, bytes);
  }
  while (got < bytes) {
    if (!IsOpen()) {
      SetDisconnected();
      break;
    }
    uint32_t n = SSocket::Receive(out + got, bytes - got);
    if (n == 0) {  // failed, or the peer closed
      SetDisconnected();
      break;
    }
    got += n;
    if (got < bytes && (SSocket::Poll(kReadRequest, kStreamPollMs) & kEndingPoll)) break;
  }
  return got;
}

uint32_t SSyncSocket::Write(const void* data, uint32_t bytes) {
  if (IsDisconnected() || bytes == 0) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  uint32_t sent = 0;
  while (sent < bytes && IsOpen()) {
    int32_t n = platform::SendSocket(m_socket, in + sent, bytes - sent);
    if (n < 0) break;
    sent += static_cast<uint32_t>(n);
    if (sent < bytes && (SSocket::Poll(kWriteRequest, kStreamPollMs) & kEndingPoll)) break;
  }
  return sent;
}

uint32_t SSyncSocket::TakeQueuedLine(unsigned char* out, uint32_t size) {
  SCriticalSection::AutoLock lock(&m_cs);
  uint32_t total = 0;
  while (total < size) {
    uint32_t n = kLinePiece;
    const unsigned char* front = m_queue.PeekContiguous(n);
    if (!front) break;
    uint32_t k = 0;
    bool lineFeed = false;
    while (k < n && total + k < size && !lineFeed) lineFeed = front[k++] == '\n';
    zslMoveMemory(out + total, front, k);
    m_queue.ConsumeBuffer(static_cast<int32_t>(k));
    total += k;
    if (lineFeed) break;
  }
  return total;
}

bool SSyncSocket::ReceiveIntoQueue() {
  unsigned char piece[kLinePiece];
  uint32_t got = IsOpen() ? SSocket::Receive(piece, kLinePiece) : 0;
  if (got == 0) {
    SetDisconnected();
    return false;
  }
  SCriticalSection::AutoLock lock(&m_cs);
  m_queue.Write(piece, got);
  return true;
}

uint32_t SSyncSocket::ReceiveLine(void* buffer, uint32_t size) {
  if (size == 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  for (;;) {
    total += TakeQueuedLine(out + total, size - total);
    if (total == size || (total && out[total - 1] == '\n')) return total;
    if (SSocket::Poll(pollReadable, kStreamPollMs) & kEndingPoll) return total;
    if (!ReceiveIntoQueue()) return total;
  }
}

uint32_t SSyncSocket::ReceiveLineWithin(void* buffer, uint32_t size, uint64_t timeoutMs) {
  if (size == 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const uint64_t start = platform::TickCount64();
  uint32_t total = 0;
  for (;;) {
    total += TakeQueuedLine(out + total, size - total);
    if (total == size || (total && out[total - 1] == '\n')) return total;
    const uint64_t spent = platform::TickCount64() - start;
    if (spent >= timeoutMs) return total;
    // A receive only follows a poll that found bytes (or the end), so it
    // never waits on its own.
    const uint64_t left = timeoutMs - spent;
    const uint64_t ready = SSocket::Poll(pollReadable, left < UINT32_MAX ? left : UINT32_MAX);
    if (ready & kEndingPoll) {
      SetDisconnected();
      return total;
    }
    if (!(ready & pollReadable)) return total;
    if (!ReceiveIntoQueue()) return total;
  }
}

uint32_t SSyncSocket::ReadLine(SArray<unsigned char>& line) {
  line.SetLength(0);
  uint32_t total = 0;
  while (total < m_nLineLimit) {
    uint32_t room = m_nLineLimit - total < kLinePiece ? m_nLineLimit - total : kLinePiece;
    line.SetLength(total + room);
    uint32_t got = ReceiveLine(line.GetData() + total, room);
    total += got;
    if (got == 0 || line[total - 1] == '\n') break;
  }
  line.SetLength(total);
  return total;
}

}  // namespace MSystem

