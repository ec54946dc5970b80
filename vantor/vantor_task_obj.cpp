#include "vantor/vantor_task_obj.h"

#include <atomic>
#include <limits>
#include <vector>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/compiler/vantor_messages.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Slices of tasks run inside slices of other tasks on one OS thread nest on
// its stack: beyond this depth a slice is refused.
constexpr int32_t kMaxNestedTasks = 256;
thread_local int32_t t_nestedTasks = 0;
thread_local LThreadObj* t_procedureThread = nullptr;
std::atomic<LTaskEndNotice> g_taskEndNotice{nullptr};

void NoticeTaskEnd(LTaskObj* task) {
  if (LTaskEndNotice notice = g_taskEndNotice.load(std::memory_order_acquire)) notice(task);
}

// The task is the thread's current one for one slice; the previous one
// comes back afterwards, so tasks nest.
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(LTaskObj* task) : m_previous(CurrentThreadState().task) {
    CurrentThreadState().task = task;
    t_nestedTasks++;
  }
  ~CurrentTaskScope() {
    t_nestedTasks--;
    CurrentThreadState().task = m_previous;
  }
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  LTaskObj* m_previous;
};

constexpr int64_t kLongestWaitMs = int64_t(1) << 31;
constexpr int64_t kThreadSliceMs = 10;
// proceed runs at most this long per call, whatever it is given.
constexpr int64_t kLongestProceedMs = 100;

constexpr const char16_t* kNoImplementation = MessageText(msgNoImplementation);

void ReturnBoolean(LContext& context, bool value) { context.rval = LValue(typeBoolean, value ? 1 : 0); }

// The whole length of the record has passed (never without a time-out).
bool IsTimeout(const LTimeoutRemaining& record) {
  return record.m_timeout >= 0 && (Ticks100ns() - record.m_start) / 10000 >= record.m_timeout;
}

// The milliseconds a wait of one slice may block: a negative slice (a
// proceed without limit) is bounded by the record's own time-out only.
int64_t SliceWait(const LTimeoutRemaining& record, int64_t slice) {
  if (slice < 0) return record.m_timeout < 0 ? -1 : record.GetRemaining(std::numeric_limits<int64_t>::max());
  return record.GetRemaining(slice);
}

std::vector<LType> TypesOf(const LValue* arguments, int32_t count) {
  std::vector<LType> types;
  for (int32_t i = 0; arguments && i < count; i++) types.push_back(arguments[i].m_type);
  return types;
}

// The object, then the arguments.
std::vector<LValue> ValuesOf(LObject* object, const LValue* arguments, int32_t count) {
  std::vector<LValue> values;
  if (object) {
    LPtr<LObject>::AddRef(object);
    values.emplace_back(object);
  }
  for (int32_t i = 0; arguments && i < count; i++) values.push_back(arguments[i]);
  return values;
}

}  // namespace

LTaskObj::LTaskObj(LClass* taskClass)
    : LGenericObj(taskClass), m_context(std::make_unique<LContext>(taskClass ? taskClass->m_machine : nullptr)) {}

LTaskObj::LTaskObj(const LTaskObj& other)
    : LGenericObj(other), m_context(std::make_unique<LContext>(other.m_context ? other.m_context->m_pVM : nullptr)) {}

LTaskObj::~LTaskObj() { NoticeTaskEnd(this); }

LTaskObj* LTaskObj::GetCurrent() { return CurrentThreadState().task; }

LTaskEndNotice LTaskObj::SetTaskEndNotice(LTaskEndNotice notice) {
  return g_taskEndNotice.exchange(notice, std::memory_order_acq_rel);
}

void LTaskObj::SetCurrent(LTaskObj* task) { CurrentThreadState().task = task; }

bool LTaskObj::IsFinished() const {
  std::lock_guard<std::mutex> lock(m_finishedMutex);
  return m_finished;
}

void LTaskObj::SetFinished() {
  NoticeTaskEnd(this);
  {
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    m_returned = m_call.result;
    m_unhandled = m_call.exception;
    m_finished = true;
  }
  m_finishedCondition.notify_all();
}

bool LTaskObj::BeginCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  // A call still going keeps its record: a second one would overwrite it.
  if (IsStarted() && !m_call.done) return false;
  m_proceedDriven = true;
  {
    std::lock_guard<std::mutex> finishedLock(m_finishedMutex);
    m_finished = false;
    m_returned = LValue();
    m_unhandled.Reset();
  }
  LPtr<LFunctionObj>::AddRef(function);
  m_function = LPtr<LFunctionObj>(function);
  m_started.store(true, std::memory_order_release);
  CurrentTaskScope current(this);
  const bool ended = m_context->BeginCall(m_call, function, arguments, count);
  if (ended) OnCallEnded();
  return ended;
}

LPtr<LFunctionObj> LTaskObj::FindFunctionAs(LObject* object, const std::u16string& name, const LValue* arguments,
                                            int32_t count) const {
  const std::vector<LType> types = TypesOf(arguments, count);
  if (object) {
    LClass* cls = object->m_class;
    if (!cls) return LPtr<LFunctionObj>();
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    LFunctionTable& table = cls->m_functionTable;
    const int32_t index = table.SelectVariation(table.FindVariation(name), types, cls, accessPublic);
    return LPtr<LFunctionObj>(table.GetFunctionAt(index));
  }
  LVirtualMachine* machine = m_context->m_pVM;
  LPtr<LNamespace> global(machine ? machine->GetGlobalNamespace() : nullptr);
  if (!global) return LPtr<LFunctionObj>();
  std::lock_guard<std::recursive_mutex> lock(global->GetLock());
  LFunctionList* list = global->GetFunctionListAs(name);
  return LPtr<LFunctionObj>(list ? list->FindFunction(types) : nullptr);
}

bool LTaskObj::BeginFunctionAs(LObject* object, const std::u16string& name, const LValue* arguments, int32_t count) {
  LPtr<LFunctionObj> function = FindFunctionAs(object, name, arguments, count);
  if (!function) {
    std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
    if (IsStarted() && !m_call.done) return false;
    m_proceedDriven = true;
    m_function.Reset();
    m_call.result = LValue();
    m_call.exception = LPtr<LObject>(m_context->NewRuntimeException(1));
    m_call.done = 1;
    m_started.store(true, std::memory_order_release);
    SetFinished();
    return true;
  }
  const std::vector<LValue> values = ValuesOf(object, arguments, count);
  return BeginCall(function.Ptr(), values.data(), static_cast<int32_t>(values.size()));
}

LContext::CallResult LTaskObj::SyncCallFunction(LFunctionObj* function, const LValue* arguments, int32_t count,
                                                int64_t timeLimitMs) {
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  CurrentTaskScope current(this);
  return m_context->SyncCallFunction(function, arguments, count, timeLimitMs);
}

LContext::CallResult LTaskObj::SyncCallFunctionAs(LObject* object, const std::u16string& name,
                                                  const LValue* arguments, int32_t count) {
  LPtr<LFunctionObj> function = FindFunctionAs(object, name, arguments, count);
  if (!function) {
    LContext::CallResult result;
    LVirtualMachine* machine = m_context->m_pVM;
    LClass* cls = machine ? machine->GetExceptionClassAs(u"NullPointerException") : nullptr;
    result.exception = LPtr<LObject>(new LExceptionObj(cls, kNoImplementation));
    return result;
  }
  const std::vector<LValue> values = ValuesOf(object, arguments, count);
  return SyncCallFunction(function.Ptr(), values.data(), static_cast<int32_t>(values.size()));
}

bool LTaskObj::ContinueCall(int64_t timeoutMs) {
  if (IsFinished()) return true;
  // A suspender waiting for the task gets it before the next slice: a
  // driver calling again at once would otherwise keep it out for good.
  m_context->StandAsideForSuspenders();
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  // Never begun: nothing to run; finished with a null result.
  if (!IsStarted()) {
    SetFinished();
    return true;
  }
  if (m_call.done) return IsFinished();
  // Called from inside the task's own slice (its function proceeding
  // itself, or a task it proceeds proceeding it back): running the context
  // again there would end the call under the running instruction.
  if (m_context->m_runningCall != 0) return false;
  // Too deep a nest of tasks proceeding tasks: the caller gets
  // IndexOutOfBoundsException instead of a host stack overflow.
  if (t_nestedTasks >= kMaxNestedTasks) {
    lock.unlock();
    LContext::ThrowRuntimeErrorOnCurrent(msgIndexOutOfRange);
    return false;
  }
  CurrentTaskScope current(this);
  const bool ended = m_context->ContinueCall(m_call, timeoutMs);
  if (ended) OnCallEnded();
  return ended;
}

void LTaskObj::Abort() {
  if (IsFinished()) return;
  if (!IsStarted()) {
    std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
    if (!IsStarted()) {
      SetFinished();
      return;
    }
  }
  m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  if (m_proceedDriven.load()) ContinueCall(0);
}

void LTaskObj::Throw(LObject* object) {
  // Only a running or waiting call takes a throw: an idle context would
  // keep the object to no end, and a task thrown into itself would then
  // hold itself for good.
  if (!IsRunning()) {
    LPtr<LObject>::Release(object);
    return;
  }
  m_context->ThrowObject(object);
}

bool LTaskObj::WaitUntilFinished(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_finishedMutex);
  if (timeoutMs < 0) {
    m_finishedCondition.wait(lock, [&] { return m_finished; });
    return true;
  }
  if (timeoutMs > kLongestWaitMs) timeoutMs = kLongestWaitMs;
  return m_finishedCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_finished; });
}

LContext::Suspension LTaskObj::SuspendAndLock() { return m_context->Suspend(); }

LPtr<LObject> LTaskObj::GetUnhandledException() const {
  std::lock_guard<std::mutex> lock(m_finishedMutex);
  return m_unhandled;
}

LType LTaskObj::GetResultType() const {
  // A script class deriving from a task class has its base's @Type; a
  // malformed chain ends after as many steps as any real one has.
  int32_t steps = 0;
  for (LClass* cls = m_class; cls && steps < 4096; cls = cls->GetSuperClass(), steps++) {
    if (auto* task = dynamic_cast<LTaskClass*>(cls)) return task->m_resultType;
    if (auto* thread = dynamic_cast<LThreadClass*>(cls)) return thread->m_resultType;
  }
  return LType();
}

LValue LTaskObj::GetReturned(LContext& context) const {
  LValue value;
  {
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    value = m_returned;
  }
  if (GetResultType().m_code <= typeDouble || value.m_type.m_code > typeDouble) return value;
  if (value.m_type.m_code == typeFloat || value.m_type.m_code == typeDouble)
    return LValue(context.NewDouble(value.AsDouble()));
  return LValue(context.NewInteger(value.AsInteger()));
}

// ---- script methods ----

void LTaskObj::method_begin(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  LPtr<LFunctionObj> function = arguments.NextFunction();
  if (!function) {
    context.ThrowRuntimeError(msgNullPointer);
    return;
  }
  ReturnBoolean(context, self->BeginCall(function.Ptr()));
}

void LTaskObj::method_proceed(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  int64_t timeoutMs = arguments.NextInt64();
  if (timeoutMs > kLongestProceedMs) timeoutMs = kLongestProceedMs;
  ReturnBoolean(context, self->ContinueCall(timeoutMs));
}

void LTaskObj::method_isFinished(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  ReturnBoolean(context, self->IsFinished());
}

namespace {

// waitFor and join: the calling context waits for the task, blocking its
// thread for at most one slice at a time.
void WaitForTask(LContext& context, bool timed) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  const int64_t timeoutMs = timed ? arguments.NextInt64() : -1;
  if (self->IsFinished()) {
    ReturnBoolean(context, true);
    return;
  }
  ReturnBoolean(context, false);
  auto record = std::make_shared<LTimeoutRemaining>(timeoutMs);
  LContext* waiting = &context;
  context.WaitFor([task = std::move(self), record, waiting](int64_t slice) {
    if (record->m_done) return true;
    if (task->WaitUntilFinished(SliceWait(*record, slice))) {
      record->m_done = true;
      record->m_timeout = 0;
      ReturnBoolean(*waiting, true);
      return true;
    }
    // The length has passed: the wait ends, its result stays false.
    return IsTimeout(*record);
  });
}

}  // namespace

void LTaskObj::method_waitFor0(LContext& context) { WaitForTask(context, false); }
void LTaskObj::method_waitFor1(LContext& context) { WaitForTask(context, true); }

void LTaskObj::method_getReturned(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  context.rval = self->GetReturned(context);
}

void LTaskObj::method_getUnhandledException(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  LPtr<LObject> exception = self->GetUnhandledException();
  context.rval = LValue(exception.Detach());
}

void LTaskObj::method_finish(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  self->Abort();
}

void LTaskObj::method_throw(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LTaskObj> self = arguments.NextReceiver<LTaskObj>();
  if (!self) return;
  self->Throw(arguments.NextObject());
}

void LTaskObj::method_getCurrent(LContext& context) {
  LTaskObj* current = GetCurrent();
  LPtr<LObject>::AddRef(current);
  context.rval = LValue(current);
}

void LTaskObj::method_rest(LContext& context) { context.PostInterrupt(LContext::interruptBreak, nullptr); }

// ---- threads ----

LThreadObj::~LThreadObj() {
  if (!m_thread) return;
  // The last reference went on the thread itself (its procedure's own):
  // it cannot join itself and touches nothing of the object any more.
  if (m_thread->get_id() == std::this_thread::get_id())
    m_thread->detach();
  else if (m_thread->joinable())
    m_thread->join();
}

LThreadObj::StartResult LThreadObj::StartThread(LFunctionObj* function, const LValue* arguments, int32_t count) {
  std::lock_guard<std::mutex> startLock(m_startMutex);
  // One context is never driven by two OS threads.
  if (m_procedureRunning.load()) return StartResult::refused;
  if (m_thread) {
    if (m_thread->joinable()) m_thread->join();
    m_thread.reset();
  }
  // The check and the begin in one hold: a Task.begin from another thread
  // cannot slip in between and have its call driven by this thread.
  std::unique_lock<std::recursive_mutex> lock = m_context->LockExecution();
  if (IsStarted() && !m_call.done) return StartResult::refused;
  if (BeginCall(function, arguments, count)) return StartResult::ended;
  m_proceedDriven = false;
  LVirtualMachine* machine = m_context->m_pVM;
  if (machine) {
    machine->AddThread(this);
    machine->OnThreadProcedureBegin();
  }
  LPtr<LObject>::AddRef(this);  // the procedure's own
  m_procedureRunning = true;
  try {
    m_thread = std::make_unique<std::thread>(ThreadProcedure, this);
  } catch (...) {
    m_thread.reset();
    m_procedureRunning = false;
    if (machine) {
      machine->RemoveThread(this);
      machine->OnThreadProcedureEnd();
    }
    // Nobody will run the call: it ends here, with a null result.
    m_context->PostInterrupt(LContext::interruptAbort, nullptr);
    {
      CurrentTaskScope current(this);
      while (!m_context->ContinueCall(m_call, 0)) {
      }
    }
    m_call.result = LValue();
    SetFinished();
    LThreadObj* self = this;
    LPtr<LObject>::Release(self);  // the caller holds its own
    return StartResult::ended;
  }
  return StartResult::started;
}

LThreadObj* LThreadObj::GetProcedureThread() { return t_procedureThread; }

void LThreadObj::ThreadProcedure(LThreadObj* thread) {
  t_procedureThread = thread;
  while (!thread->ContinueCall(kThreadSliceMs)) {
  }
  t_procedureThread = nullptr;
  LVirtualMachine* machine = thread->m_context->m_pVM;
  thread->m_procedureRunning = false;
  // May be the last reference: the destructor then runs here and detaches.
  LPtr<LObject>::Release(thread);
  if (machine) machine->OnThreadProcedureEnd();
}

void LThreadObj::OnCallEnded() {
  if (!m_proceedDriven.load()) {
    if (LVirtualMachine* machine = m_context->m_pVM) machine->RemoveThread(this);
  }
  SetFinished();
}

void LThreadObj::method_begin(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LThreadObj> self = arguments.NextReceiver<LThreadObj>();
  if (!self) return;
  LPtr<LFunctionObj> function = arguments.NextFunction();
  if (!function) {
    context.ThrowRuntimeError(msgNullPointer);
    return;
  }
  ReturnBoolean(context, self->BeginThread(function.Ptr()));
}

void LThreadObj::method_getReturned(LContext& context) { LTaskObj::method_getReturned(context); }

void LThreadObj::method_getCurrent(LContext& context) {
  auto* current = dynamic_cast<LThreadObj*>(GetCurrent());
  LPtr<LObject>::AddRef(current);
  context.rval = LValue(current);
}

namespace {
std::atomic<uint64_t> g_sleepsRunOut{0};
}  // namespace

uint64_t LThreadObj::SleepsRunOutForTests() { return g_sleepsRunOut.load(); }

void LThreadObj::method_sleep(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t timeoutMs = arguments.NextInt64();
  // The condition nothing signals: a timed wait that only time ends.
  struct Sleep {
    explicit Sleep(int64_t timeout) : record(timeout) {}
    LTimeoutRemaining record;
    std::mutex mutex;
    std::condition_variable never;
  };
  auto sleep = std::make_shared<Sleep>(timeoutMs < 0 ? 0 : timeoutMs);
  context.WaitFor([sleep](int64_t slice) {
    int64_t wait = SliceWait(sleep->record, slice);
    if (wait > kLongestWaitMs) wait = kLongestWaitMs;
    if (wait > 0) {
      std::unique_lock<std::mutex> lock(sleep->mutex);
      sleep->never.wait_for(lock, std::chrono::milliseconds(wait));
    }
    const bool runOut = IsTimeout(sleep->record);
    if (runOut) g_sleepsRunOut.fetch_add(1);
    return runOut;
  });
}

}  // namespace Vantor
