#include "system/s_async_socket.h"

#include "system/s_thread.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SAsyncSocket, "MSystem::SAsyncSocket")

ZSLRuntimeClass SAsyncSocketListener::m_RuntimeClass = {"MSystem::SAsyncSocketListener", nullptr, nullptr};

void SAsyncSocketListener::OnReceived(SAsyncSocket*) {}
void SAsyncSocketListener::OnSent(SAsyncSocket*) {}
void SAsyncSocketListener::OnClosed(SAsyncSocket*) {}

namespace {

constexpr uint64_t kEndingPoll = SSocket::pollFailed | SSocket::pollNoSocket;
constexpr int64_t kIdlePauseMs = 1;
constexpr int64_t kFullPauseMs = 10;

}  // namespace

SAsyncSocket::~SAsyncSocket() { SAsyncSocket::Close(); }

SFileInterface* SAsyncSocket::Duplicate() { return new SAsyncSocket; }

void SAsyncSocket::SetReceiveLimit(uint32_t bytes) {
  m_nReceiveLimit.store(bytes < kMinReceiveLimit ? kMinReceiveLimit : bytes, std::memory_order_relaxed);
}

void SAsyncSocket::StopWorker() {
  if (!IsRunning()) return;
  m_bStopRequest.store(1, std::memory_order_release);
  m_evEnded.Wait(-1);
  m_evEnded.Close();
  m_evActivity.Close();
  m_evReceived.Close();
  m_evSent.Close();
  m_bRunning.store(0, std::memory_order_release);
}

void SAsyncSocket::Close() {
  StopWorker();
  {
    SCriticalSection::AutoLock lock(&m_cs);
    m_receiveQueue.Clear();
    m_sendQueue.Clear();
  }
  SSocket::Close();
}

int32_t SAsyncSocket::Connect(const char16_t* host, uint16_t port) {
  int32_t result = SSocket::Connect(host, port);
  if (result == 0) StartWorker();
  return result;
}

void SAsyncSocket::OnAccepted() { StartWorker(); }

void SAsyncSocket::StartWorker() {
  if (IsRunning()) return;
  m_evEnded.Create(0);
  m_evActivity.Create(0);
  m_evReceived.Create(0);
  m_evSent.Create(1);
  {
    SCriticalSection::AutoLock lock(&m_cs);
    m_receiveQueue.Clear();
    m_sendQueue.Clear();
  }
  m_bStopRequest.store(0, std::memory_order_release);
  if (SThread::RunOnStockThread(&SAsyncSocket::WorkerEntry, this)) m_bRunning.store(1, std::memory_order_release);
}

void SAsyncSocket::WorkerEntry(void* argument) { static_cast<SAsyncSocket*>(argument)->RunWorker(); }

void SAsyncSocket::RunWorker() {
  SArray<unsigned char> piece;
  piece.SetLength(kReceivePiece);
  unsigned char outgoing[kSendPiece];
  while (!m_bStopRequest.load(std::memory_order_acquire)) {
    bool sending;
    {
      SCriticalSection::AutoLock lock(&m_cs);
      sending = m_sendQueue.GetQueuedBytes() != 0;
    }
    uint64_t ready = SSocket::Poll(sending ? pollReadable | pollWritable : pollReadable, kWorkerPollMs);
    if (ready & kEndingPoll) break;
    bool moved = false;
    int64_t pause = kIdlePauseMs;
    if (ready & pollReadable) {
      bool below;
      {
        SCriticalSection::AutoLock lock(&m_cs);
        below = m_receiveQueue.GetQueuedBytes() < GetReceiveLimit();
      }
      if (below) {
        uint32_t got = SSocket::Receive(piece.GetData(), kReceivePiece);
        if (got == 0) break;  // failed, or the peer closed
        {
          SCriticalSection::AutoLock lock(&m_cs);
          m_receiveQueue.Write(piece.GetData(), got);
          m_evReceived.SetSignal();
        }
        if (SAsyncSocketListener* listener = m_pListener.load(std::memory_order_acquire)) listener->OnReceived(this);
        moved = true;
      } else {
        pause = kFullPauseMs;
      }
    }
    if (ready & pollWritable) {
      uint32_t n = kSendPiece;
      {
        SCriticalSection::AutoLock lock(&m_cs);
        const unsigned char* front = m_sendQueue.PeekContiguous(n);
        if (n) zslMoveMemory(outgoing, front, n);
      }
      if (n) {
        uint32_t sent = SSocket::Send(outgoing, n);
        bool emptied = false;
        if (sent) {
          SCriticalSection::AutoLock lock(&m_cs);
          uint32_t k = sent;
          m_sendQueue.PeekContiguous(k);
          m_sendQueue.ConsumeBuffer(static_cast<int32_t>(sent));
          if (m_sendQueue.GetQueuedBytes() == 0) {
            m_evSent.SetSignal();
            emptied = true;
          }
          moved = true;
        }
        if (emptied) {
          if (SAsyncSocketListener* listener = m_pListener.load(std::memory_order_acquire)) listener->OnSent(this);
        }
      }
    }
    if (!moved) {
      m_evActivity.Wait(pause);
      m_evActivity.ResetSignal();
    }
  }
  if (SAsyncSocketListener* listener = m_pListener.load(std::memory_order_acquire)) listener->OnClosed(this);
  m_evSent.SetSignal();
  m_evReceived.SetSignal();
  piece.FreeStorage();
  m_evEnded.SetSignal();  // last: Close may destroy the socket once it is set
}

uint32_t SAsyncSocket::Receive(void* buffer, uint32_t size) {
  SCriticalSection::AutoLock lock(&m_cs);
  uint32_t n = m_receiveQueue.Read(buffer, size);
  if (m_receiveQueue.GetQueuedBytes() == 0) m_evReceived.ResetSignal();
  m_evActivity.SetSignal();
  return n;
}

uint32_t SAsyncSocket::Send(const void* data, uint32_t size) {
  SCriticalSection::AutoLock lock(&m_cs);
  m_sendQueue.Write(data, size);
  if (m_sendQueue.GetQueuedBytes() != 0) m_evSent.ResetSignal();
  m_evActivity.SetSignal();
  return size;
}

uint32_t SAsyncSocket::ReceiveLine(void* buffer, uint32_t size) {
  SCriticalSection::AutoLock lock(&m_cs);
  uint32_t n = size;
  const unsigned char* front = m_receiveQueue.PeekContiguous(n);
  uint32_t k = 0;
  while (k < n) {
    if (front[k++] == '\n') break;
  }
  if (k) zslMoveMemory(buffer, front, k);
  m_receiveQueue.ConsumeBuffer(static_cast<int32_t>(k));
  if (m_receiveQueue.GetQueuedBytes() == 0) m_evReceived.ResetSignal();
  m_evActivity.SetSignal();
  return k;
}

uint32_t SAsyncSocket::GetSendQueueLength() {
  SCriticalSection::AutoLock lock(&m_cs);
  return m_sendQueue.GetQueuedBytes();
}

uint32_t SAsyncSocket::GetReceiveQueueLength() {
  SCriticalSection::AutoLock lock(&m_cs);
  return m_receiveQueue.GetQueuedBytes();
}

int32_t SAsyncSocket::WaitForReceived(int64_t timeoutMs) { return m_evReceived.Wait(timeoutMs); }

int32_t SAsyncSocket::WaitForSent() { return m_evSent.Wait(kSentWaitMs); }

int32_t SAsyncSocket::WaitForEnd(int64_t timeoutMs) { return IsRunning() ? m_evEnded.Wait(timeoutMs) : 1; }

}  // namespace MSystem
