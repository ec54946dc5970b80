// Task and thread objects: generic objects of their class that own an
// execution context of 256 words and drive one call of a function on it.
// A task runs when its owner gives it slices (proceed); a thread runs its
// call on an operating-system thread of its own, in 10 ms slices to the
// end, listed in its machine's thread list meanwhile.
//
// Rules that always hold:
// - The context runs only under its execution lock; the call record, the
//   function and the begun flag change only under it.
// - `finished` changes only under the finished mutex, and waiters are woken
//   after every change to true. The returned value and uncaught exception
//   that scripts read are copied there when the call ends, so a reader
//   never needs another task's execution lock.
// - A running thread's procedure holds a reference of its own from before
//   its OS thread starts until it returns: the object outlives the
//   procedure's last step. The list's reference is dropped while the
//   procedure still holds its own, so it is never the last one.
// - A destructor running on the object's own OS thread detaches it; any
//   other joins it (the procedure no longer touches the object by then).
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor {

class LTaskObj;
// Told when a task's call ends (on the thread that ended it, before its
// waiters are woken) and when a task object is destroyed, so that a
// library above the runtime can let go of what the task still holds.
using LTaskEndNotice = void (*)(LTaskObj* task);

class LTaskObj : public LGenericObj {
 public:
  explicit LTaskObj(LClass* taskClass);
  ~LTaskObj() override;
  // The generic-object part copied; an idle task part of its own (a new
  // context on the same machine, no function, result or call state).
  LTaskObj(const LTaskObj& other);
  LObject* CloneObject() override { return new LTaskObj(*this); }
  LObject* DuplicateObject() override { return new LTaskObj(*this); }

  // The calling thread's current task (set while a task runs a slice).
  static LTaskObj* GetCurrent();
  // Installs the one task-end notice (null: none); returns the previous.
  static LTaskEndNotice SetTaskEndNotice(LTaskEndNotice notice);

  // Begins a call of function with the arguments, proceed-driven; true
  // when it already ended (a native that did not wait, or a failure kept
  // as the call's exception). A task whose call is still running is left
  // alone (false).
  bool BeginCall(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0);
  // FindFunctionAs, then BeginCall; without a function the task is
  // finished with a NullPointerException as its uncaught exception.
  bool BeginFunctionAs(LObject* object, const std::u16string& name, const LValue* arguments = nullptr,
                       int32_t count = 0);
  // With an object: among the overloads of name in its class, chosen by
  // the types of the object and the arguments (public access). Without:
  // the first overload of the global namespace accepting the arguments.
  LPtr<LFunctionObj> FindFunctionAs(LObject* object, const std::u16string& name, const LValue* arguments,
                                    int32_t count) const;
  // Runs the function to its end at once on the task's context.
  LContext::CallResult SyncCallFunction(LFunctionObj* function, const LValue* arguments = nullptr,
                                        int32_t count = 0, int64_t timeLimitMs = -1);
  LContext::CallResult SyncCallFunctionAs(LObject* object, const std::u16string& name,
                                          const LValue* arguments = nullptr, int32_t count = 0);
  // One slice of at most timeoutMs (negative: until the call waits, ends
  // or is interrupted); true once finished. A task never begun is finished
  // by it with a null result. From inside the task's own slice it runs
  // nothing (false).
  bool ContinueCall(int64_t timeoutMs);
  // Finishes the call: interrupt level 3 on the context, then, when
  // proceed-driven, one slice so the interrupt is taken (not from inside
  // its own slice). A task never begun is finished at once.
  void Abort();
  // Throws object (its reference taken over; null allowed) into the running
  // or waiting call; with no call going it is dropped.
  void Throw(LObject* object);
  // Waits until finished, at most timeoutMs (negative: no limit); true
  // when finished.
  bool WaitUntilFinished(int64_t timeoutMs);
  bool IsFinished() const;
  // The context runs or waits.
  bool IsRunning() const { return m_context->GetState() > 0; }
  bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
  // Asks the running slice to stop (rest) and takes the execution lock
  // ahead of the task's drivers: the task stands still while the caller
  // keeps the suspension.
  LContext::Suspension SuspendAndLock();
  // The uncaught exception of the ended call (a reference for the caller),
  // or null.
  LPtr<LObject> GetUnhandledException() const;
  // The returned value of the ended call; a primitive is boxed into an
  // Integer or a Double when the class's result type is an object type.
  LValue GetReturned(LContext& context) const;
  // The result type (@Type) of the task class this object's class is or
  // derives from.
  LType GetResultType() const;

  // Script methods.
  static void method_begin(LContext& context);
  static void method_proceed(LContext& context);
  static void method_isFinished(LContext& context);
  static void method_waitFor0(LContext& context);
  static void method_waitFor1(LContext& context);
  static void method_getReturned(LContext& context);
  static void method_getUnhandledException(LContext& context);
  static void method_finish(LContext& context);
  static void method_throw(LContext& context);
  static void method_getCurrent(LContext& context);
  static void method_rest(LContext& context);

  std::unique_ptr<LContext> m_context;
  LPtr<LFunctionObj> m_function;
  LContext::CallState m_call;
  std::atomic<bool> m_proceedDriven{false};
  bool m_finished = false;
  mutable std::mutex m_finishedMutex;
  std::condition_variable m_finishedCondition;
  // A call was begun once (never reset).
  std::atomic<bool> m_started{false};
  // Copies of the call's end for readers, under m_finishedMutex.
  LValue m_returned;
  LPtr<LObject> m_unhandled;

 protected:
  static void SetCurrent(LTaskObj* task);
  // Sets finished (with the call's result) and wakes the waiters.
  void SetFinished();
  // The call ended (returned, threw or was finished): a task is finished.
  virtual void OnCallEnded() { SetFinished(); }
};

class LThreadObj : public LTaskObj {
 public:
  explicit LThreadObj(LClass* threadClass) : LTaskObj(threadClass) {}
  // An idle copy: no thread record, no links.
  LThreadObj(const LThreadObj& other) : LTaskObj(other) {}
  ~LThreadObj() override;
  LObject* CloneObject() override { return new LThreadObj(*this); }
  LObject* DuplicateObject() override { return new LThreadObj(*this); }

  enum class StartResult { refused, ended, started };
  // Begins the call and, unless it ended at once (no thread), runs it on a
  // new OS thread to its end. Refused (nothing changed) while an earlier OS
  // thread of the object still runs or its call is still going; an ended
  // one is joined first. When no thread can be made the list entry and the
  // procedure's reference are undone and the call is finished with a null
  // result (ended).
  StartResult StartThread(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0);
  // The script's begin: true when the call ended at once, false when a
  // thread runs it or the start was refused.
  bool BeginThread(LFunctionObj* function) { return StartThread(function) == StartResult::ended; }
  // True unless refused.
  bool Start(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0) {
    return StartThread(function, arguments, count) != StartResult::refused;
  }

  // The thread whose procedure runs on the calling OS thread (whatever
  // task it drives at the moment), or null.
  static LThreadObj* GetProcedureThread();

  static void method_begin(LContext& context);
  static void method_getReturned(LContext& context);
  static void method_getCurrent(LContext& context);
  static void method_sleep(LContext& context);
  // For tests: script sleeps so far that ran to their time.
  static uint64_t SleepsRunOutForTests();

  // The OS thread of the last start, and the machine's list links.
  std::unique_ptr<std::thread> m_thread;
  LThreadObj* m_prevThread = nullptr;
  LThreadObj* m_nextThread = nullptr;
  // Makes the check and the start one step for concurrent callers.
  std::mutex m_startMutex;
  // From the start until the procedure has let its reference go.
  std::atomic<bool> m_procedureRunning{false};

 protected:
  // Unlinks from the machine's list (unless proceed-driven), then finished.
  void OnCallEnded() override;

 private:
  static void ThreadProcedure(LThreadObj* thread);
};

}  // namespace Vantor
