#include "vantor/vantor_task_obj.h"

#include "vantor/vantor_class.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The task is the thread's current one for one slice.
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(LTaskObj* task) : m_previous(CurrentThreadState().task) {
    CurrentThreadState().task = task;
  }
  ~CurrentTaskScope() { CurrentThreadState().task = m_previous; }
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  LTaskObj* m_previous;
};

constexpr int64_t kLongestWaitMs = int64_t(1) << 31;
constexpr int64_t kThreadSliceMs = 10;

}  // namespace

LTaskObj::LTaskObj(LClass* taskClass)
    : LGenericObj(taskClass),
      m_context(std::make_unique<LContext>(taskClass ? taskClass->m_machine : nullptr)),
      m_completion(std::make_shared<Completion>()) {}

LTaskObj::LTaskObj(const LTaskObj& other)
    : LGenericObj(other),
      m_context(std::make_unique<LContext>(other.m_context ? other.m_context->m_pVM : nullptr)),
      m_completion(std::make_shared<Completion>()) {}

LTaskObj* LTaskObj::GetCurrent() { return CurrentThreadState().task; }

bool LTaskObj::IsFinished() const {
  std::lock_guard<std::mutex> lock(m_completion->mutex);
  return m_completion->finished;
}

void LTaskObj::SetFinished() {
  std::shared_ptr<Completion> completion = m_completion;
  {
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->finished = true;
  }
  completion->condition.notify_all();
}

bool LTaskObj::BeginCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  {
    std::lock_guard<std::mutex> completionLock(m_completion->mutex);
    m_completion->finished = false;
  }
  m_started.store(true, std::memory_order_release);
  CurrentTaskScope current(this);
  const bool ended = m_context->BeginCall(m_call, function, arguments, count);
  if (ended) OnCallEnded();
  return ended;
}

bool LTaskObj::ContinueCall(int64_t timeoutMs) {
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  // Nothing begun: nothing to run (the context's registers stay as they are).
  if (!IsStarted() || m_call.done) return true;
  CurrentTaskScope current(this);
  const bool ended = m_context->ContinueCall(m_call, timeoutMs);
  if (ended) OnCallEnded();
  return ended;
}

void LTaskObj::Abort() {
  m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  if (IsStarted())
    ContinueCall(0);
  else
    SetFinished();
}

bool LTaskObj::WaitUntilFinished(int64_t timeoutMs) {
  std::shared_ptr<Completion> completion = m_completion;
  std::unique_lock<std::mutex> lock(completion->mutex);
  if (timeoutMs < 0) {
    completion->condition.wait(lock, [&] { return completion->finished; });
    return true;
  }
  if (timeoutMs > kLongestWaitMs) timeoutMs = kLongestWaitMs;
  return completion->condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return completion->finished; });
}

LThreadObj::~LThreadObj() {
  // Detached when started; nothing to join.
  m_thread.reset();
}

bool LThreadObj::Start(LFunctionObj* function, const LValue* arguments, int32_t count) {
  std::lock_guard<std::mutex> startLock(m_startMutex);
  if (IsStarted() && !IsFinished()) return false;
  LVirtualMachine* machine = m_context->m_pVM;
  BeginCall(function, arguments, count);
  if (machine) {
    machine->AddThread(this);
    machine->OnThreadProcedureBegin();
  }
  // The procedure holds a reference of its own until it has unlinked.
  LPtr<LObject>::AddRef(this);
  std::shared_ptr<Completion> completion = m_completion;
  try {
    m_thread = std::make_unique<std::thread>([this, completion] { RunToEnd(completion); });
    m_thread->detach();
  } catch (...) {
    m_thread.reset();
    if (machine) {
      machine->RemoveThread(this);
      machine->OnThreadProcedureEnd();
    }
    SetFinished();
    LPtr<LObject>::Release(this);
    return false;
  }
  return true;
}

void LThreadObj::RunToEnd(std::shared_ptr<Completion> completion) {
  while (!ContinueCall(kThreadSliceMs)) {
  }
  LVirtualMachine* machine = m_context->m_pVM;
  if (machine) machine->RemoveThread(this);
  LThreadObj* self = this;
  LPtr<LObject>::Release(self);
  // The object may be gone now: only the shared record and the machine
  // (which waits for this procedure before it is released) are touched.
  {
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->finished = true;
  }
  completion->condition.notify_all();
  if (machine) machine->OnThreadProcedureEnd();
}

}  // namespace Vantor
