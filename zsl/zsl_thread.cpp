#include "zsl/zsl_thread.h"

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/thread.h"

ZSL_IMPLEMENT_CLASS(ZSLThread)

namespace {
// WaitWithMessages looks at the thread at least this often, and dispatches
// at most this many messages between looks.
constexpr uint32_t kWaitSlice = 30;
constexpr int kMessagesPerSlice = 32;
}  // namespace

ZSLThread::~ZSLThread() {
  WaitUntilThreadEnds();
  ZSLThread::Close();
}

void ZSLThread::WaitUntilThreadEnds() {
  if (!m_hRunning) return;
  if (m_dwThreadID != platform::CurrentThreadId32()) platform::WaitForOne(m_hRunning, platform::kInfinite);
  platform::CloseHandle(m_hRunning);
  m_hRunning = platform::kNoHandle;
}

void ZSLThread::Close() {
  m_eventStarted.Close();
  m_pfnThreadProc = nullptr;
  ZSLSyncObject::Close();
}

uint32_t ZSLThread::ThreadEntry(void* p) {
  auto* self = static_cast<ZSLThread*>(p);
  self->OnBeginThread();
  platform::EnsureMessageQueue();  // so that posts from Begin's caller arrive
  // Read before Begin returns: the creator may Close (and clear them) at
  // once.
  ZSLThreadProc routine = self->m_pfnThreadProc;
  uintptr_t userValue = self->m_dwUserValue;
  if (self->m_eventStarted.GetHandle()) self->m_eventStarted.Set();
  uint32_t exitCode = routine ? routine(self, userValue) : self->Run();
  self->OnEndThread();
  return exitCode;
}

ZSLResult ZSLThread::Begin(uint32_t stackSize, uint32_t, ZSLThreadProc routine, uintptr_t userValue) {
  if (m_hHandle) return ZSL_FAILURE;
  // A closed object whose thread still runs is still in that thread's use.
  if (m_hRunning) {
    if (platform::WaitForOne(m_hRunning, 0) != platform::WAIT_SIGNALLED) return ZSL_FAILURE;
    WaitUntilThreadEnds();
  }
  m_pfnThreadProc = routine;
  m_dwUserValue = userValue;
  m_eventStarted.CreateManualEvent(0);
  uint32_t id = 0;
  platform::Handle thread = platform::CreateThread(ThreadEntry, this, stackSize, &id);
  if (!thread) {
    m_eventStarted.Close();
    return ZSL_FAILURE;
  }
  m_hHandle = thread;
  m_dwThreadID = id;
  m_hRunning = platform::DuplicateHandle(thread);
  platform::Handle both[] = {m_eventStarted.GetHandle(), thread};
  platform::WaitForAny(both, both[0] ? 2 : 1, platform::kInfinite, nullptr);
  return ZSL_SUCCESS;
}

uint32_t ZSLThread::Run() {
  platform::ThreadMessage message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) ProcessMessage(&message);
  return 0;
}

void ZSLThread::ProcessMessage(const platform::ThreadMessage* message) {
  platform::TranslateMessage(*message);
  platform::DispatchMessage(*message);
}

ZSLResult ZSLThread::WaitForExit(uint32_t milliseconds, uint32_t* exitCode) {
  if (!m_hHandle) return ZSL_FAILURE;
  platform::WaitResult r = platform::WaitForOne(m_hHandle, milliseconds);
  if (r == platform::WAIT_TIMED_OUT) return ZSL_TIMEOUT;
  uint32_t code;
  if (r != platform::WAIT_SIGNALLED || !platform::GetExitCode(m_hHandle, &code)) return ZSL_FAILURE;
  if (exitCode) *exitCode = code;
  return ZSL_SUCCESS;
}

ZSLResult ZSLThread::WaitWithMessages(uint32_t milliseconds, void* window, uint32_t first, uint32_t last) {
  if (!m_hHandle) return ZSL_FAILURE;
  uint32_t start = platform::TickCount();
  for (;;) {
    uint32_t slice = kWaitSlice;
    if (milliseconds != platform::kInfinite) {
      uint32_t elapsed = platform::TickCount() - start;
      if (elapsed >= milliseconds) return ZSL_TIMEOUT;
      if (elapsed + kWaitSlice >= milliseconds) slice = milliseconds - elapsed;
    }
    size_t index;
    platform::WaitResult r = platform::WaitForAnyOrMessage(&m_hHandle, 1, slice, &index);
    if (r == platform::WAIT_SIGNALLED && index == 0) return ZSL_SUCCESS;
    if (r == platform::WAIT_FAILED) return ZSL_FAILURE;
    platform::ThreadMessage message;
    for (int i = 0; i < kMessagesPerSlice && platform::PeekMessage(&message, window, first, last, false); ++i) {
      if (platform::GetMessage(&message, window, first, last) == 0) return ZSL_ABORTED;
      platform::TranslateMessage(message);
      platform::DispatchMessage(message);
    }
  }
}

int ZSLThread::PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return platform::PostThreadMessage(m_dwThreadID, message, wParam, lParam) ? 1 : 0;
}

uint32_t ZSLThread::GetProcessorCount() { return static_cast<uint32_t>(platform::AffinityProcessorCount()); }
