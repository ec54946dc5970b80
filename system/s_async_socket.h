// MSystem::SAsyncSocket: a socket served by a worker on the stock thread
// pool, which moves bytes between the network and a receive queue and a
// send queue. The caller's operations touch only the queues and never
// block; events and an optional listener report progress.
//
// Both queues are used only under the socket's lock; network calls and
// listener calls are made outside it. Events (manual reset): received is
// set while the receive queue holds data, sent while the send queue is
// empty, activity by every caller operation on the queues (it wakes the
// worker), ended once the worker has ended; the worker's end sets received
// and sent too, so waiters wake. The worker stops receiving while the
// receive queue holds the receive limit or more. The running flag stays
// set from the worker's start until Close, even after the worker ended by
// itself; Close and the destructor wait for the worker before the socket
// closes. Listener calls come on the worker's thread, which must not call
// Close or destroy the socket.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_queue_buffer.h"
#include "system/s_socket.h"
#include "system/s_synchronism.h"

namespace MSystem {

class SAsyncSocket;

// Receiver of an asynchronous socket's notifications (not owned by it).
class SAsyncSocketListener {
 public:
  static ZSLRuntimeClass m_RuntimeClass;  // "MSystem::SAsyncSocketListener"
  virtual ~SAsyncSocketListener() = default;
  // Data was added to the receive queue.
  virtual void OnReceived(SAsyncSocket* socket);
  // The send queue has just become empty.
  virtual void OnSent(SAsyncSocket* socket);
  // The worker is ending.
  virtual void OnClosed(SAsyncSocket* socket);
};

class SAsyncSocket : public SSocket {
  ZSL_DECLARE_CLASS(SAsyncSocket, SSocket)
 public:
  static constexpr uint32_t kDefaultReceiveLimit = 0x100000;  // 1 MiB
  static constexpr uint32_t kMinReceiveLimit = 256;
  static constexpr uint32_t kReceivePiece = 4096;
  static constexpr uint32_t kSendPiece = 1024;
  static constexpr uint64_t kWorkerPollMs = 5;
  static constexpr int64_t kSentWaitMs = 1000;

  SAsyncSocket() = default;
  ~SAsyncSocket() override;

  SFileInterface* Duplicate() override;  // a new, unconnected socket

  void Close() override;
  // Starts the worker when the connection is made.
  int32_t Connect(const char16_t* host, uint16_t port) override;
  // From the receive queue only; 0 when nothing is queued.
  uint32_t Receive(void* buffer, uint32_t size) override;
  // Queues the data for the worker; returns size.
  uint32_t Send(const void* data, uint32_t size) override;
  // Starts the worker for an accepted connection.
  void OnAccepted() override;
  // Up to size queued bytes, up to and including the first line feed (a
  // line still incomplete comes in part); never waits.
  virtual uint32_t ReceiveLine(void* buffer, uint32_t size);

  void SetListener(SAsyncSocketListener* listener) { m_pListener.store(listener, std::memory_order_release); }
  // At least kMinReceiveLimit.
  void SetReceiveLimit(uint32_t bytes);
  uint32_t GetReceiveLimit() const { return m_nReceiveLimit.load(std::memory_order_relaxed); }
  uint32_t GetSendQueueLength();
  uint32_t GetReceiveQueueLength();
  // The wait results: 0 signalled, 4 time-out, 1 error.
  int32_t WaitForReceived(int64_t timeoutMs);
  int32_t WaitForSent();  // at most kSentWaitMs
  // 1 when no worker was started.
  int32_t WaitForEnd(int64_t timeoutMs);
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire) != 0; }

 private:
  static void WorkerEntry(void* argument);
  void StartWorker();
  void RunWorker();
  void StopWorker();

  std::atomic<SAsyncSocketListener*> m_pListener{nullptr};
  std::atomic<uint8_t> m_bRunning{0};
  std::atomic<uint8_t> m_bStopRequest{0};
  std::atomic<uint32_t> m_nReceiveLimit{kDefaultReceiveLimit};
  SCriticalSection m_cs;
  SQueueBuffer m_receiveQueue;
  SQueueBuffer m_sendQueue;
  SSignalEvent m_evEnded;
  SSignalEvent m_evActivity;
  SSignalEvent m_evReceived;
  SSignalEvent m_evSent;
};

}  // namespace MSystem
