// Task and thread objects: generic objects of their class that own an
// execution context of 256 words and drive one call of a function on it.
// A task runs when its owner gives it slices; a thread runs its call on an
// operating-system thread of its own, in 10 ms slices to the end, listed in
// its machine's thread list meanwhile.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor {

class LTaskObj : public LGenericObj {
 public:
  explicit LTaskObj(LClass* taskClass);
  // A new context of its own, not started; the instance data is copied.
  LTaskObj(const LTaskObj& other);
  LObject* CloneObject() override { return new LTaskObj(*this); }
  LObject* DuplicateObject() override { return new LTaskObj(*this); }

  // The calling thread's current task (set while a task runs a slice).
  static LTaskObj* GetCurrent();

  // Begins a call of function with the arguments; true when it already
  // ended (a native that did not wait, or a failure kept as the call's
  // exception).
  bool BeginCall(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0);
  // One slice of at most timeoutMs; true once the call ended (or when no
  // call was begun).
  bool ContinueCall(int64_t timeoutMs);
  // Aborts the call: interrupt level 3 on the context, then one slice
  // when started, so the interrupt is taken; an unstarted task is
  // finished at once.
  void Abort();
  // Waits until finished, at most timeoutMs (negative: no limit); true
  // when finished.
  bool WaitUntilFinished(int64_t timeoutMs);
  bool IsFinished() const;
  bool IsStarted() const { return m_started.load(std::memory_order_acquire); }

  // What waiters wait on. Shared, so that a thread can tell its end after
  // the last reference to its object went.
  struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
  };

  std::unique_ptr<LContext> m_context;
  LContext::CallState m_call;
  std::atomic<bool> m_started{false};
  std::shared_ptr<Completion> m_completion;

 protected:
  // Sets finished and wakes the waiters.
  void SetFinished();
  // The call ended (returned or aborted): a task is finished then.
  virtual void OnCallEnded() { SetFinished(); }
};

class LThreadObj : public LTaskObj {
 public:
  explicit LThreadObj(LClass* threadClass) : LTaskObj(threadClass) {}
  LThreadObj(const LThreadObj& other) : LTaskObj(other) {}
  ~LThreadObj() override;
  LObject* CloneObject() override { return new LThreadObj(*this); }
  LObject* DuplicateObject() override { return new LThreadObj(*this); }

  // Begins the call and runs it on a new thread to its end. The thread is
  // linked at the head of its machine's list while it runs; it is finished
  // once it has unlinked itself. False (nothing started) when it already
  // runs or the thread cannot be made.
  bool Start(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0);

  // The running thread (detached), and the machine's list links.
  std::unique_ptr<std::thread> m_thread;
  LThreadObj* m_prevThread = nullptr;
  LThreadObj* m_nextThread = nullptr;
  // Makes the check and the start one step for concurrent callers.
  std::mutex m_startMutex;

 protected:
  // The thread's own procedure tells the end, after unlinking itself.
  void OnCallEnded() override {}

 private:
  void RunToEnd(std::shared_ptr<Completion> completion);
};

}  // namespace Vantor
