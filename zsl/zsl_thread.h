// ZSLThread, the old layer's thread object: a thread that runs a routine or
// a message loop, waited for with or without pumping the caller's messages.
//
// Life of a thread object: idle until Begin; Begin returns once the new
// thread has its message queue and has run OnBeginThread (or has ended);
// the routine (or Run) then runs on the new thread while the creating
// thread may wait, post and close. Close only drops the handles; it does
// not stop the thread. The destructor waits for a thread that still runs,
// since the thread calls the object until it ends.
#pragma once
#include <cstdint>

#include "platform/message_queue.h"
#include "zsl/zsl_sync_object.h"

class ZSLThread;

// A thread routine: returns the thread's exit code.
typedef uint32_t (*ZSLThreadProc)(ZSLThread* thread, uintptr_t userValue);

class ZSLThread : public ZSLSyncObject {
  // Its class record names ZSLObject as the base: a thread is not a kind of
  // ZSLSyncObject for IsKindOf.
  ZSL_DECLARE_CLASS(ZSLThread, ZSLObject)
 public:
  ZSLThread() = default;
  ~ZSLThread() override;

  void Close() override;
  // 1 when a thread handle is held already, when the thread that this
  // object started before still runs, or when the thread cannot start.
  // Without a routine the thread runs Run. Creation flags are not used:
  // the thread always starts at once.
  virtual ZSLResult Begin(uint32_t stackSize, uint32_t creationFlags, ZSLThreadProc routine, uintptr_t userValue);
  // Called on the new thread before and after its work.
  virtual void OnBeginThread() {}
  virtual void OnEndThread() {}
  // The message loop: takes the thread's messages until WM_QUIT; returns 0.
  virtual uint32_t Run();
  virtual void ProcessMessage(const platform::ThreadMessage* message);

  // ZSL_SUCCESS with the exit code once the thread has ended, ZSL_TIMEOUT,
  // or ZSL_FAILURE.
  ZSLResult WaitForExit(uint32_t milliseconds, uint32_t* exitCode);
  // Waits for the thread to end while dispatching the calling thread's
  // messages for the window and message range: ZSL_SUCCESS when it ended,
  // ZSL_TIMEOUT, or ZSL_ABORTED when WM_QUIT was taken.
  ZSLResult WaitWithMessages(uint32_t milliseconds, void* window, uint32_t first, uint32_t last);
  int PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  uint32_t GetThreadId() const { return m_dwThreadID; }
  // Processors the process may run on; 0 when unknown.
  static uint32_t GetProcessorCount();

 protected:
  // Waits until a running thread of this object has ended (not when called
  // on that thread itself). Destructors of derived classes call it first.
  void WaitUntilThreadEnds();

  ZSLEventObject m_eventStarted;
  uint32_t m_dwThreadID = 0;
  ZSLThreadProc m_pfnThreadProc = nullptr;
  uintptr_t m_dwUserValue = 0;

 private:
  static uint32_t ThreadEntry(void* self);
  // A second handle to the running thread that Close leaves alone, for the
  // destructor's wait.
  platform::Handle m_hRunning = platform::kNoHandle;
};
