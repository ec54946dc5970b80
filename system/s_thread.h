// MSystem::SThread: one procedure on a thread of its own, plain or frame
// driven, and the stock pool of parked workers for short jobs.
//
// A frame thread runs in lock step with its controller: it stops at each
// YieldFrame (pending > 0, yielded event set) until ContinueFrameThread
// lowers pending to 0 and sets the continue event; ThrowException makes its
// next yield throw SException. pending changes only with locked operations;
// the message is written before the continue event is set.
//
// Stock pool: parked workers form a list (most recently parked first) with
// its count, both changed only under g_csmutexGlobal; a worker's job fields
// are written under that lock before its wake-up event is set. A worker that
// finds the limit of parked workers reached retires through another worker,
// so no thread waits for itself.
//
// Thread-local state of a thread started here: g_tlsThread holds its
// SThread, g_tlsStorage null or its named-object table (sorted by name; the
// objects are not owned).
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_procedure.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MSystem {

class SThread : public SSynchronism {
  ZSL_DECLARE_CLASS(SThread, SSynchronism)
 public:
  // Result codes of the frame operations.
  static constexpr int32_t kFramePaused = 5;
  static constexpr int32_t kFrameGoing = 6;

  using StockJob = void (*)(void* argument);
  class StockThreadProcedure;

  SThread();
  // A begun thread that still runs is waited for (a frame thread is first
  // ended through ThrowException); a thread deleting itself does not wait.
  ~SThread() override;

  void Close() override;
  // 1 once the thread has ended.
  int32_t GetValue() const override;
  virtual bool IsRunning() const;
  // 1 when already begun or the thread cannot start, else 0.
  virtual int32_t BeginThread(SProcedure* procedure);

  // 6 once the thread waits at its first yield point; 1 on failure.
  int32_t BeginFrameThread(SProcedure* procedure);
  int32_t ContinueFrameThread();
  // 5 when the thread waits at a yield point again, 0 once it has ended.
  int32_t WaitForFrame();
  int32_t ThrowException(const char16_t* message);
  // Called on a frame thread; throws SException when asked to.
  static void YieldFrame();

  static SThread* GetCurrentThread();
  static SProcedure* GetCurrentThreadProc();
  bool IsCurrentThread() const;
  SProcedure* GetProcedure() const { return m_pProcedure; }

  static void EnterThreadContext(SThread* thread);
  static void LeaveThreadContext();
  static ZSLObject* GetLocalStorageAs(const char16_t* name);
  // Returns the object replaced, or null for a new entry.
  static ZSLObject* SetLocalStorageAs(const char16_t* name, ZSLObject* object);
  // Takes the calling thread's table out of g_tlsStorage and frees it.
  static void FreeLocalStorage();

  // Null when no worker could be started (the job does not run then).
  static SThread* RunOnStockThread(StockJob job, void* argument);
  static void ReleaseStockThreads();
  // Milliseconds per meeting of the calling thread and one job per
  // processor.
  static double MeasureThreadSwitching();
  // The parking limit a worker starting now would pick.
  static int32_t StockLimit();
  // Workers in existence (running, parked or retiring), for shut-down checks.
  static int32_t CountStockWorkers();

  static StockThreadProcedure* m_pStockThread;
  static int32_t m_countStockedThread;
  static volatile int32_t m_countRunningStockThread;

 private:
  static uint32_t PlainStart(void* argument);
  static uint32_t FrameStart(void* argument);
  void SetUpThreadContext();

  SProcedure* m_pProcedure = nullptr;
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<uint8_t> m_bEnded{1};
  std::atomic<uint8_t> m_bException{0};
  bool m_bFrame = false;
  volatile int32_t m_nPending = 0;
  SSignalEvent m_evYielded;
  SSignalEvent m_evContinue;
  SString m_strException;
};

}  // namespace MSystem
