#include "system/s_synchronism.h"

#include "platform/thread.h"
#include "system/s_critical_section.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SSynchronismInterface, "MSystem::SSynchronismInterface")
ZSL_IMPLEMENT_NAMED_CLASS(SSynchronism, "MSystem::SSynchronism")
ZSL_IMPLEMENT_NAMED_CLASS(SSignalEvent, "MSystem::SSignalEvent")
ZSL_IMPLEMENT_NAMED_CLASS(SSemaphore, "MSystem::SSemaphore")
ZSL_IMPLEMENT_NAMED_CLASS(SMutex, "MSystem::SMutex")
ZSL_IMPLEMENT_NAMED_CLASS(SSharableMutex, "MSystem::SSharableMutex")

SSharableMutex* g_mutexGlobal = nullptr;

namespace {
uint32_t Self() { return platform::CurrentThreadId32(); }
}  // namespace

// --- SSynchronism -------------------------------------------------------

SSynchronism::~SSynchronism() {
  if (m_hHandle) platform::CloseHandle(m_hHandle);
}

bool SSynchronism::Taken(platform::WaitResult result) {
  if (result == platform::WAIT_ABANDONED) {
    OnAbandoned();
    return true;
  }
  return result == platform::WAIT_SIGNALLED;
}

void SSynchronism::Close() {
  if (m_hHandle) platform::CloseHandle(m_hHandle);
  m_hHandle = platform::kNoHandle;
}

int32_t SSynchronism::Wait(int64_t timeoutMs) {
  if (!m_hHandle) return 1;
  platform::WaitResult r;
  if (timeoutMs < 0 || timeoutMs >= 0x7FFFFFFF) {
    // A short first wait catches a signal that is nearly there.
    r = platform::WaitForOne(m_hHandle, 10);
    if (r == platform::WAIT_TIMED_OUT) r = platform::WaitForOne(m_hHandle, platform::kInfinite);
  } else {
    r = platform::WaitForOne(m_hHandle, static_cast<uint32_t>(timeoutMs));
  }
  if (r == platform::WAIT_TIMED_OUT) return 4;
  if (!Taken(r)) return 1;
  OnAcquired();
  return 0;
}

// --- SSignalEvent -------------------------------------------------------

int32_t SSignalEvent::Create(int32_t initialState) {
  Close();
  m_hHandle = platform::CreateEvent(true, initialState != 0);
  m_nValue = initialState;
  return m_hHandle ? 0 : 1;
}

int32_t SSignalEvent::GetValue() const { return m_hHandle && platform::IsEventSet(m_hHandle) ? 1 : 0; }

int32_t SSignalEvent::SetSignal() {
  m_nValue = 1;
  return platform::SetEvent(m_hHandle) ? 1 : 0;
}

int32_t SSignalEvent::ResetSignal() {
  m_nValue = 0;
  return platform::ResetEvent(m_hHandle) ? 1 : 0;
}

SSignalEvent* SSignalEvent::NewSignalEvent(int32_t initialState) {
  SSignalEvent* event = new SSignalEvent;
  if (event) event->Create(initialState);
  return event;
}

// --- SSemaphore ---------------------------------------------------------

int32_t SSemaphore::Create(int32_t initialCount) {
  Close();
  if (initialCount < 0) initialCount = 0;
  m_hHandle = platform::CreateSemaphore(initialCount, kMaximumCount);
  m_nValue = initialCount;
  return m_hHandle ? 0 : 1;
}

int32_t SSemaphore::Release() {
  int32_t previous = 0;
  if (!m_hHandle || !platform::ReleaseSemaphore(m_hHandle, 1, &previous)) return -1;
  m_nValue = previous + 1;
  return m_nValue;
}

SSemaphore* SSemaphore::NewSemaphore(int32_t initialCount) {
  SSemaphore* semaphore = new SSemaphore;
  if (semaphore) semaphore->Create(initialCount);
  return semaphore;
}

// --- SMutex -------------------------------------------------------------

int32_t SMutex::Create() {
  Close();
  m_hHandle = platform::CreateMutex(false);
  m_nValue = 1;
  m_owner.store(0, std::memory_order_relaxed);
  m_nLockCount.store(0);
  return m_hHandle ? 0 : 1;
}

void SMutex::OnAcquired() {
  m_owner.store(Self(), std::memory_order_relaxed);
  m_nLockCount.fetch_add(1);
  m_nValue = 0;
}

void SMutex::OnAbandoned() { m_nLockCount.store(0); }

int32_t SMutex::Release() {
  int32_t value = m_nValue;
  if (m_nLockCount.fetch_sub(1) == 1) m_nValue = 1;
  if (platform::ReleaseMutex(m_hHandle)) return 0;
  m_nLockCount.fetch_add(1);
  m_nValue = value;
  return 1;
}

bool SMutex::ProbeHeld() {
  if (!m_hHandle || m_owner.load(std::memory_order_relaxed) != Self()) return false;
  return Taken(platform::WaitForOne(m_hHandle, 0));
}

int32_t SMutex::GetLockCount() {
  if (!ProbeHeld()) return 0;
  int32_t count = m_nLockCount.load();
  platform::ReleaseMutex(m_hHandle);
  return count;
}

int32_t SMutex::UnlockAll() {
  if (!ProbeHeld()) return 0;
  int32_t n = m_nLockCount.load();
  for (int32_t i = 0; i < n; ++i) {
    platform::ReleaseMutex(m_hHandle);
    if (m_nLockCount.fetch_sub(1) == 1) m_nValue = 1;
  }
  platform::ReleaseMutex(m_hHandle);
  return n;
}

int32_t SMutex::Relock(int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!Taken(platform::WaitForOne(m_hHandle, platform::kInfinite))) return 1;
    OnAcquired();
  }
  return 0;
}

SMutex* SMutex::NewMutex() { return new SMutex; }

// --- SSharableMutex -----------------------------------------------------

int SSharableMutex::FindEntry(uint32_t thread) const {
  for (int i = 0; i < m_nEntries; ++i)
    if (m_entries[i].thread == thread) return i;
  return -1;
}

void SSharableMutex::LowerEntry(int index) {
  if (--m_entries[index].count > 0) return;
  for (int i = index + 1; i < m_nEntries; ++i) m_entries[i - 1] = m_entries[i];
  --m_nEntries;
}

int32_t SSharableMutex::Wait(int64_t timeoutMs) {
  if (m_hHandle && Taken(platform::WaitForOne(m_hHandle, 0))) {
    OnAcquired();
    return 0;
  }
  {
    SCriticalSection::AutoLock lock(g_csmutexGlobal);
    int i = FindEntry(Self());
    if (i >= 0) {
      ++m_entries[i].count;
      return 0;
    }
  }
  return SSynchronism::Wait(timeoutMs);
}

void SSharableMutex::OnAcquired() {
  SMutex::OnAcquired();
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  uint32_t self = Self();
  if (m_nEntries == 0) {
    m_entries[0] = {self, 1};
    m_nEntries = 1;
  } else if (m_entries[0].thread == self) {
    ++m_entries[0].count;
  }
}

// The ended holder's entry becomes the caller's, which OnAcquired counts.
void SSharableMutex::OnAbandoned() {
  SMutex::OnAbandoned();
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  if (m_nEntries > 0) m_entries[0] = {Self(), 0};
}

int32_t SSharableMutex::Release() {
  bool holder;
  {
    SCriticalSection::AutoLock lock(g_csmutexGlobal);
    if (m_nEntries == 0) return 0;
    int i = FindEntry(Self());
    if (i < 0) return 0;
    LowerEntry(i);
    holder = i == 0;
  }
  return holder ? SMutex::Release() : 0;
}

int32_t SSharableMutex::Share() {
  if (!m_hHandle) return 0;
  platform::WaitResult r = platform::WaitForOne(m_hHandle, 0);
  if (Taken(r)) {
    OnAcquired();
    return 0;
  }
  if (r != platform::WAIT_TIMED_OUT) return 1;
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  uint32_t self = Self();
  int i = FindEntry(self);
  if (i >= 0) {
    ++m_entries[i].count;
  } else {
    if (m_nEntries >= kMaxEntries) return 1;
    m_entries[m_nEntries++] = {self, 1};
  }
  return 0;
}

int32_t SSharableMutex::Unshare() {
  bool holder;
  {
    SCriticalSection::AutoLock lock(g_csmutexGlobal);
    int i = FindEntry(Self());
    if (i < 0) return 1;
    LowerEntry(i);
    holder = i == 0;
  }
  if (holder) SMutex::Release();
  return 0;
}

int32_t SSharableMutex::GetLockCount() {
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  int i = FindEntry(Self());
  return i >= 0 ? m_entries[i].count : 0;
}

int32_t SSharableMutex::UnlockAllShared() {
  {
    SCriticalSection::AutoLock lock(g_csmutexGlobal);
    if (m_nEntries != 1) return 0;
    if (m_entries[0].thread == Self()) m_nEntries = 0;
  }
  return SMutex::UnlockAll();
}

// --- process-wide helpers -----------------------------------------------

int32_t LockSystem(int64_t timeoutMs) { return g_mutexGlobal ? g_mutexGlobal->Wait(timeoutMs) : 1; }
int32_t UnlockSystem() {
  if (g_mutexGlobal) g_mutexGlobal->Release();
  return 0;
}
int32_t UnlockAllSystem() { return g_mutexGlobal ? g_mutexGlobal->UnlockAllShared() : 0; }
int32_t RelockSystem(int32_t n) { return g_mutexGlobal ? g_mutexGlobal->Relock(n) : 1; }

}  // namespace MSystem
