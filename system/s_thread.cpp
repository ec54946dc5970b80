/*
 * Starts a procedure on a thread of its own, passes control back and forth with frame procedures,
 * and lends parked workers to short jobs. BeginThread and BeginFrameThread create a thread whose
 * entry function fills the thread-local slots, runs the procedure and frees the named-object
 * table. A controller calls BeginFrameThread first, then ContinueFrameThread and WaitForFrame in
 * turn until the latter returns 0. Stock workers are plain threads as well: RunOnStockThread fills
 * in a job and wakes a worker, which afterwards parks itself or has itself deleted by another.
 */
#include "system/s_thread.h"

#include <new>

#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/thread_local.h"
#include "system/s_date_time.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_system.h"
#include "system/s_trace.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SThread, "MSystem::SThread")

namespace {

// The named-object table of a thread: entries sorted by name, objects not
// owned (freeing the table frees names and entries only).
class ThreadStorage : public SStrSortArrayCore {
 public:
  ~ThreadStorage() {
    SStrSortArrayCore::RemoveBetween(0, GetLength(), &KeepObject);
    FreeStorage();
  }
  static void* operator new(size_t size) noexcept { return SString::operator new(size); }
  static void operator delete(void* block) noexcept { SString::operator delete(block); }

  ZSLObject* Find(const char16_t* name) const {
    int32_t i = FindIndex(name ? name : u"");
    return i < 0 ? nullptr : static_cast<ZSLObject*>(GetData()[i]->m_pValue);
  }
  // A null name shares the entry of the empty name. Storing a null object keeps the entry, and
  // Find then gives null just as for an unknown name.
  ZSLObject* Set(const char16_t* name, ZSLObject* object) {
    if (!name) name = u"";
    int32_t i = FindIndex(name);
    if (i >= 0) {
      auto* previous = static_cast<ZSLObject*>(GetData()[i]->m_pValue);
      GetData()[i]->m_pValue = object;
      return previous;
    }
    InsertValue(name, object);
    return nullptr;
  }

 private:
  static void KeepObject(void*) {}
};

ThreadStorage* CurrentStorage() {
  if (g_tlsStorage == kNoTlsSlot) return nullptr;
  return static_cast<ThreadStorage*>(platform::TlsGetValue(g_tlsStorage));
}

}  // namespace

// ---- Thread object ----

SThread::SThread() = default;

// A frame thread held at a yield would not end by itself, so it is made to throw before the wait,
// which has no time limit.
SThread::~SThread() {
  if (m_pProcedure && m_hHandle && !IsCurrentThread() && IsRunning()) {
    if (m_bFrame && !m_bEnded.load()) ThrowException(u"");
    SSynchronism::Wait(-1);
  }
  Close();
}

void SThread::Close() {
  m_evYielded.Close();
  m_evContinue.Close();
  SSynchronism::Close();
  m_pProcedure = nullptr;
}

int32_t SThread::GetValue() const {
  return m_hHandle && platform::WaitForOne(m_hHandle, 0) == platform::WAIT_SIGNALLED ? 1 : 0;
}

bool SThread::IsRunning() const {
  return m_hHandle && platform::WaitForOne(m_hHandle, 0) != platform::WAIT_SIGNALLED;
}

bool SThread::IsCurrentThread() const {
  return m_threadId.load() != 0 && m_threadId.load() == platform::CurrentThreadId32();
}

// m_pProcedure marks the object as begun. It stays set when CreateThread fails, so Close must come
// before another attempt.
int32_t SThread::BeginThread(SProcedure* procedure) {
  if (m_pProcedure) return 1;
  m_pProcedure = procedure;
  m_bFrame = false;
  uint32_t id = 0;
  m_hHandle = platform::CreateThread(&PlainStart, this, 0, &id);
  if (!m_hHandle) return 1;
  m_threadId.store(id);
  return 0;
}

// The state is reset before the thread exists, because FrameStart yields at once and changes
// m_nPending and m_evYielded. On success m_nPending is 1 and BeginProcedure has not run yet; the
// first ContinueFrameThread lets it start.
int32_t SThread::BeginFrameThread(SProcedure* procedure) {
  if (m_pProcedure) return 1;
  m_pProcedure = procedure;
  m_bFrame = true;
  platform::AtomicStore(&m_nPending, 0);
  m_bEnded.store(0);
  m_bException.store(0);
  m_evYielded.Create(0);
  m_evContinue.Create(0);
  uint32_t id = 0;
  m_hHandle = platform::CreateThread(&FrameStart, this, 0, &id);
  if (!m_hHandle) {
    m_bEnded.store(1);
    return 1;
  }
  m_threadId.store(id);
  m_evYielded.Wait(-1);
  m_evYielded.ResetSignal();
  return kFrameGoing;
}

// A yield raises m_nPending from 0 to 1; this call takes it back to 0, sets the event and returns
// 6. From 2 it would fall only to 1 and return 5 with the thread still held. At 0 the decrement is
// skipped.
int32_t SThread::ContinueFrameThread() {
  if (!m_pProcedure || m_bEnded.load()) return 1;
  if (platform::AtomicLoad(&m_nPending) > 0 && platform::InterlockedDecrement(&m_nPending) > 0) return kFramePaused;
  m_evContinue.SetSignal();
  return kFrameGoing;
}

// The flag and the counter decide, and the event only shortens the wait: a signal consumed too
// early costs about one 10 ms round.
int32_t SThread::WaitForFrame() {
  while (!m_bEnded.load()) {
    if (platform::AtomicLoad(&m_nPending) != 0) return kFramePaused;
    if (m_evYielded.Wait(10) == 0) m_evYielded.ResetSignal();
  }
  return 0;
}

// m_strException is written before the atomic flag, so YieldFrame reads a complete message. The
// flag stays set until the next BeginFrameThread, so a procedure that catches the exception gets
// it again at its next yield.
int32_t SThread::ThrowException(const char16_t* message) {
  if (!m_pProcedure || m_bEnded.load()) return 1;
  m_strException = message ? message : u"";
  m_bException.store(1);
  platform::AtomicStore(&m_nPending, 0);
  m_evContinue.SetSignal();
  return 0;
}

void SThread::YieldFrame() {
  SThread* self = GetCurrentThread();
  if (!self) return;
  // Raised before the signal, so a controller woken in WaitForFrame already sees the thread as
  // paused.
  platform::InterlockedIncrement(&self->m_nPending);
  self->m_evYielded.SetSignal();
  // An exception asked for while the thread was running (pending cleared
  // before this yield raised it) also ends the wait.
  while (platform::AtomicLoad(&self->m_nPending) > 0 && !self->m_bException.load()) {
    if (self->m_evContinue.Wait(10) == 0) self->m_evContinue.ResetSignal();
  }
  if (self->m_bException.load()) throw SException(0, self->m_strException.GetString());
}

SThread* SThread::GetCurrentThread() {
  if (g_tlsThread == kNoTlsSlot) return nullptr;
  return static_cast<SThread*>(platform::TlsGetValue(g_tlsThread));
}

SProcedure* SThread::GetCurrentThreadProc() {
  SThread* thread = GetCurrentThread();
  return thread ? thread->m_pProcedure : nullptr;
}

// Runs on the new thread, which may get here before its creator has stored the id; storing it here
// too lets IsCurrentThread work from the start.
void SThread::SetUpThreadContext() {
  m_threadId.store(platform::CurrentThreadId32());
  if (g_tlsThread != kNoTlsSlot) platform::TlsSetValue(g_tlsThread, this);
  if (g_tlsStorage != kNoTlsSlot) platform::TlsSetValue(g_tlsStorage, nullptr);
  // COM has no counterpart here.
}

void SThread::EnterThreadContext(SThread* thread) {
  if (g_tlsThread != kNoTlsSlot) platform::TlsSetValue(g_tlsThread, thread);
  if (g_tlsStorage != kNoTlsSlot) platform::TlsSetValue(g_tlsStorage, nullptr);
}

void SThread::LeaveThreadContext() { FreeLocalStorage(); }

void SThread::FreeLocalStorage() {
  ThreadStorage* table = CurrentStorage();
  if (!table) return;
  platform::TlsSetValue(g_tlsStorage, nullptr);
  delete table;
}

ZSLObject* SThread::GetLocalStorageAs(const char16_t* name) {
  ThreadStorage* table = CurrentStorage();
  return table ? table->Find(name) : nullptr;
}

// Makes the table on first use. Null can mean a new entry, a missing slot or a failed allocation,
// so it does not prove that the object was stored.
ZSLObject* SThread::SetLocalStorageAs(const char16_t* name, ZSLObject* object) {
  if (g_tlsStorage == kNoTlsSlot) return nullptr;
  ThreadStorage* table = CurrentStorage();
  if (!table) {
    table = new ThreadStorage;
    if (!table) return nullptr;
    platform::TlsSetValue(g_tlsStorage, table);
  }
  return table->Set(name, object);
}

uint32_t SThread::PlainStart(void* argument) {
  auto* self = static_cast<SThread*>(argument);
  self->SetUpThreadContext();
  SProcedure* procedure = self->m_pProcedure;
  procedure->BeginProcedure();
  procedure->Run();
  procedure->EndProcedure();
  // The procedure may have deleted this thread object: only thread-local
  // state from here on.
  FreeLocalStorage();
  return 0;
}

// The first YieldFrame holds the thread until the controller continues it; an exception requested
// there ends it before BeginProcedure. An SException during the run skips EndProcedure. Unlike in
// PlainStart, the thread object is used after the procedure returns, so the procedure must not
// delete it.
uint32_t SThread::FrameStart(void* argument) {
  auto* self = static_cast<SThread*>(argument);
  self->SetUpThreadContext();
  SProcedure* procedure = self->m_pProcedure;
  try {
    YieldFrame();
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
  } catch (const SException& e) {
    SArray<unsigned char> bytes;
    const unsigned char* text = e.GetMessage().ToMultiByte(bytes);
    Trace("処理されない例外がフレーム駆動スレッドで投げられました\n%s\n",
          text ? reinterpret_cast<const char*>(text) : "");
  }
  self->m_bEnded.store(1);
  self->m_evYielded.SetSignal();
  FreeLocalStorage();
  return 0;
}

// ---- Stock pool ----

namespace {
volatile int32_t s_stockWorkers = 0;
}  // namespace

// A worker of the pool. It owns its SThread and is at the same time that thread's procedure, so it
// must be deleted from another thread, as RetireJob and ReleaseStockThreads do.
class SThread::StockThreadProcedure : public SProcedure {
 public:
  StockThreadProcedure() { platform::InterlockedIncrement(&s_stockWorkers); }
  ~StockThreadProcedure() override {
    m_evWakeUp.Close();
    delete m_pThread;
    platform::InterlockedDecrement(&s_stockWorkers);
  }
  int32_t Run() override;

  StockThreadProcedure* m_pNext = nullptr;
  SThread* m_pThread = nullptr;
  SSignalEvent m_evWakeUp;
  StockJob m_pfnJob = nullptr;
  void* m_pArgument = nullptr;
};

SThread::StockThreadProcedure* SThread::m_pStockThread = nullptr;
int32_t SThread::m_countStockedThread = 0;
volatile int32_t SThread::m_countRunningStockThread = 0;

namespace {

constexpr uint32_t kRetireWaitMs = 10000;

// Runs on another worker: waits for the retiring worker's thread to end,
// then deletes the worker.
void RetireJob(void* argument) {
  auto* worker = static_cast<SThread::StockThreadProcedure*>(argument);
  worker->m_pThread->SSynchronism::Wait(kRetireWaitMs);
  delete worker;
  ReportTrace("delete StockThread\n");
}

}  // namespace

int32_t SThread::CountStockWorkers() { return platform::AtomicLoad(&s_stockWorkers); }

int32_t SThread::StockLimit() { return 2 * static_cast<int32_t>(GetProcessorCount()) + 8; }

int32_t SThread::StockThreadProcedure::Run() {
  // Read once, so a later change of the process affinity changes nothing.
  const int32_t limit = StockLimit();
  for (;;) {
    const int32_t waited = m_evWakeUp.Wait(-1);
    if (waited != 0) return waited;
    if (!m_pfnJob) return 0;
    m_evWakeUp.ResetSignal();
    m_pfnJob(m_pArgument);
    platform::InterlockedDecrement(&m_countRunningStockThread);
    // Cleared while the worker is still outside the list; once it is parked, another thread may
    // already be writing the next job here.
    m_pfnJob = nullptr;
    m_pArgument = nullptr;

    EnterGlobalCriticalSection();
    // With 4 processors the limit is 2 * 4 + 8 = 16. When 16 are parked, RunOnStockThread takes
    // one for RetireJob, leaving 15, and that one can park again as the 16th. If no worker can be
    // had, this one parks beyond the limit.
    if (m_countStockedThread >= limit) {
      LeaveGlobalCriticalSection();
      if (RunOnStockThread(&RetireJob, this)) return 1;
      EnterGlobalCriticalSection();
    }
    m_pNext = m_pStockThread;
    m_pStockThread = this;
    ++m_countStockedThread;
    LeaveGlobalCriticalSection();
  }
}

// The returned thread belongs to the worker and normally outlives the job, so waiting for it does
// not wait for the job; a job must report its own completion.
SThread* SThread::RunOnStockThread(StockJob job, void* argument) {
  EnterGlobalCriticalSection();
  StockThreadProcedure* worker = m_pStockThread;
  if (worker) {
    m_pStockThread = worker->m_pNext;
    worker->m_pNext = nullptr;
    --m_countStockedThread;
  } else {
    ReportTrace("new StockThread\n");
    worker = new (std::nothrow) StockThreadProcedure;
    if (worker) worker->m_pThread = new SThread;
    if (!worker || !worker->m_pThread || worker->m_evWakeUp.Create(0) != 0 ||
        worker->m_pThread->BeginThread(worker) != 0) {
      delete worker;
      LeaveGlobalCriticalSection();
      return nullptr;
    }
  }
  platform::InterlockedIncrement(&m_countRunningStockThread);
  worker->m_pArgument = argument;
  worker->m_pfnJob = job;
  worker->m_evWakeUp.SetSignal();
  SThread* thread = worker->m_pThread;
  LeaveGlobalCriticalSection();
  return thread;
}

void SThread::ReleaseStockThreads() {
  // A worker still running a job parks under the global lock when the job
  // ends; wait for it (a bounded time), so that none parks after the layer
  // has let the lock go.
  const uint64_t start = platform::TickCount64();
  for (;;) {
    EnterGlobalCriticalSection();
    const bool parked = m_countStockedThread >= CountStockWorkers();
    LeaveGlobalCriticalSection();
    if (parked || platform::TickCount64() - start >= kRetireWaitMs) break;
    platform::Sleep(1);
  }
  for (;;) {
    EnterGlobalCriticalSection();
    StockThreadProcedure* worker = m_pStockThread;
    if (!worker) {
      LeaveGlobalCriticalSection();
      return;
    }
    m_pStockThread = worker->m_pNext;
    worker->m_pfnJob = nullptr;
    worker->m_evWakeUp.SetSignal();
    --m_countStockedThread;
    LeaveGlobalCriticalSection();
    // Waits outside the lock, so a worker that finishes late can still park and be released by a
    // later pass.
    worker->m_pThread->SSynchronism::Wait(kRetireWaitMs);
    delete worker;
  }
}

// ---- Switching benchmark ----

namespace {

// Shared by the caller and the jobs; the last party to leave deletes it.
struct SwitchRecord {
  SSignalEvent barrier[3];
  SSemaphore arrived;
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> parties{0};

  void Leave() {
    if (parties.fetch_sub(1) == 1) delete this;
  }
};

void SwitchJob(void* argument) {
  auto* record = static_cast<SwitchRecord*>(argument);
  for (uint32_t cycle = 0;; ++cycle) {
    record->barrier[cycle % 3].Wait(-1);
    // Read before Release: once all arrivals are counted, the caller may set stop for the next
    // round. A job reading it late would leave a round early, and the caller would wait for its
    // arrival without end.
    const bool stop = record->stop.load() != 0;
    record->arrived.Release();
    if (stop) break;
  }
  record->Leave();
}

}  // namespace

static double s_threadSwitchingMs = 0;

double SThread::MeasureThreadSwitching() {
  const int32_t jobs = static_cast<int32_t>(GetProcessorCount());
  auto* record = new (std::nothrow) SwitchRecord;
  if (!record) return 0;
  for (auto& event : record->barrier) event.Create(0);
  record->arrived.Create(0);
  record->parties.store(1);
  int32_t started = 0;
  for (int32_t i = 0; i < jobs; ++i) {
    record->parties.fetch_add(1);
    if (!RunOnStockThread(&SwitchJob, record)) {
      record->parties.fetch_sub(1);
      break;
    }
    ++started;
  }
  SStopWatch watch;
  uint32_t cycle = 0;
  for (;; ++cycle) {
    const bool last = cycle >= 10000 || watch.GetTime() >= 50;
    if (last) record->stop.store(1);
    // Clears the event of the next round before letting this one go. In round 2 that is barrier 0,
    // still set from round 0; left set, it would let the jobs run ahead into round 3.
    record->barrier[(cycle + 1) % 3].ResetSignal();
    record->barrier[cycle % 3].SetSignal();
    for (int32_t i = 0; i < started; ++i) record->arrived.Wait(-1);
    if (last) break;
  }
  const double elapsed = watch.GetRealTime();
  record->Leave();
  const uint32_t cycles = cycle ? cycle : 1;
  s_threadSwitchingMs = elapsed / cycles;
  ReportTrace("switching thread %d times, %f [ms].\n", static_cast<int>(cycles), elapsed);
  ReportTrace("%f [ms] per thread switching\n", s_threadSwitchingMs);
  return s_threadSwitchingMs;
}

}  // namespace MSystem
