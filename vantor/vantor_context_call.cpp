// Calls of script functions from native code: synchronous, in slices, and
// with the context's registers saved around them so that calls nest.
#include <algorithm>
#include <cstdint>
#include <thread>

#include "platform/thread.h"
#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Calls from native code nest on the host stack (a finalizer dropping an
// object of its own class, a comparator sorting inside a comparator): past
// kMaxNestedSyncCalls on one thread, or with less than kMinimumStackLeft
// bytes of its stack left, a call ends at once with
// IndexOutOfBoundsException instead of overflowing the stack. On a thread
// whose stack was short already at its outermost call (a host thread made
// with a small stack) the margin is half of what was left there, so the
// outermost call and some nesting still run.
constexpr int32_t kMaxNestedSyncCalls = 256;
constexpr size_t kMinimumStackLeft = 256 * 1024;
thread_local int32_t t_nestedSyncCalls = 0;
thread_local size_t t_outerStackLeft = SIZE_MAX;
thread_local uint64_t t_idleSyncCalls = 0;

class NestedSyncCall {
 public:
  NestedSyncCall() {
    if (t_nestedSyncCalls++ == 0) t_outerStackLeft = platform::GetStackRemaining();
  }
  ~NestedSyncCall() { t_nestedSyncCalls--; }
  NestedSyncCall(const NestedSyncCall&) = delete;
  NestedSyncCall& operator=(const NestedSyncCall&) = delete;
};

// The outermost call measured the stack as it began; with more than four
// times the largest margin left there, this frame is far above the margin.
// Inline: every idle call asks. Only SyncCallFunction's own entry may ask
// it: a call begun and continued by a native keeps the count at one
// however deep the host stack has grown, so NestedTooDeep measures.
inline bool OutermostWithRoom() { return t_nestedSyncCalls == 1 && t_outerStackLeft > 4 * kMinimumStackLeft; }

bool NestedTooDeep() {
  const size_t margin = std::min(kMinimumStackLeft, t_outerStackLeft / 2);
  return t_nestedSyncCalls > kMaxNestedSyncCalls || platform::GetStackRemaining() < margin;
}

LStackWord ValueWord(const LValue& value) {
  LStackWord word;
  word.bits = 0;
  if (value.m_type.m_code > typeDouble)
    word.object = value.m_object.Ptr();
  else
    word.bits = value.m_slot;
  return word;
}

// Hands from's value to to, its object's reference with it (not counted
// again: the pointers have no moves of their own). to's old object is let
// go of after to holds the new one.
void TakeValue(LValue& to, LValue& from) {
  to.m_type = from.m_type;
  to.m_slot = from.m_slot;
  to.m_object = from.m_object.Detach();
}

// Whether a host's arguments fit a compiled function's parameters: a plain
// value for each plain parameter and an object word for each object one,
// an object of the parameter's class where that class is a plain one (its
// object first for a method). Code reads each word as its parameter's
// kind, so a word of the other kind would be taken for an object's
// address. Words past the parameters are popped unread, except before a
// closure's captured values or a function's value list, which its body
// reads right after its parameters. Natives read their arguments
// themselves.
bool ArgumentsFit(const LFunctionObj* function, const LValue* arguments, int32_t count) {
  const LPrototype* prototype = function->m_prototype.get();
  if (function->m_native || !prototype) return true;
  // A compiled method reads its receiver from the first word: without one
  // it would read the frame's return address as an object.
  if (!arguments || count <= 0) return !prototype->m_ownerClass;
  int32_t next = 0;
  if (prototype->m_ownerClass) {
    if (arguments[0].m_type.m_code <= typeDouble) return false;
    next = 1;
  }
  const size_t declared = prototype->m_arguments.size();
  if (size_t(count - next) > declared && !(function->m_captured.empty() && function->m_values.empty())) return false;
  for (int32_t i = next; i < count && size_t(i - next) < declared; i++) {
    const LType& parameter = prototype->m_arguments[size_t(i - next)].m_type;
    const LValue& given = arguments[i];
    if ((parameter.m_code > typeDouble) != (given.m_type.m_code > typeDouble)) return false;
    if (parameter.m_code <= typeDouble || !given.m_object || !parameter.m_class) continue;
    const int32_t code = parameter.m_code;
    if (code == typeDataArray || code == typeStructure || code == typePointer) continue;
    LClass* cls = given.m_object->m_class;
    if (cls && !cls->IsInstanceOf(parameter.m_class)) return false;
  }
  return true;
}

// Makes context current until the scope ends.
class CurrentScope {
 public:
  explicit CurrentScope(LContext* context) : m_previous(LContext::GetCurrent()) { LContext::SetCurrent(context); }
  ~CurrentScope() { LContext::SetCurrent(m_previous); }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  LContext* m_previous;
};

// CurrentScope through the thread's block read once: the idle call path
// makes the context current, runs and ends with no further look-up of the
// thread's state.
class ThreadCurrentScope {
 public:
  explicit ThreadCurrentScope(LContext* context) : m_thread(CurrentThreadState()), m_previous(m_thread.context) {
    m_thread.context = context;
  }
  ~ThreadCurrentScope() { m_thread.context = m_previous; }
  void MakeCurrent(LContext* context) { m_thread.context = context; }
  ThreadCurrentScope(const ThreadCurrentScope&) = delete;
  ThreadCurrentScope& operator=(const ThreadCurrentScope&) = delete;

 private:
  LThreadState& m_thread;
  LContext* m_previous;
};

}  // namespace

uint64_t IdleSyncCallsOnThisThread() { return t_idleSyncCalls; }

void LContext::SaveRegisters(Registers& registers) {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  SaveRegistersHeld(registers);
}

void LContext::SaveRegistersHeld(Registers& registers) {
  SavePlainRegisters(registers);
  std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
  registers.wait = m_fnWait;
}

void LContext::SaveStackRegisters(StackRegisters& registers) const {
  const LStackBuffer& stack = *m_stack;
  registers.state = m_state;
  registers.sp = stack.m_sp;
  registers.ap = stack.m_ap;
  registers.fp = stack.m_fp;
  registers.lp = stack.m_lp;
  registers.tp = stack.m_tp;
  registers.chain = stack.m_chain;
  registers.ip = m_ip;
  registers.unownedWordOnTop = m_unownedWordOnTop;
}

void LContext::RestoreStackRegisters(const StackRegisters& registers) {
  LStackBuffer& stack = *m_stack;
  stack.m_sp = registers.sp;
  stack.m_ap = registers.ap;
  stack.m_fp = registers.fp;
  stack.m_lp = registers.lp;
  stack.m_tp = registers.tp;
  stack.m_chain = registers.chain;
  m_ip = registers.ip;
  m_unownedWordOnTop = registers.unownedWordOnTop;
}

void LContext::SavePlainRegisters(Registers& registers) {
  SaveStackRegisters(registers);
  registers.rval = rval;
  LPtr<LObject>::AddRef(m_pThrowing);
  registers.throwing = m_pThrowing;
  LPtr<LObject>::AddRef(except);
  registers.except = except;
  registers.code = m_pCode;
  registers.codeHold = m_codeHold;
}

void LContext::RestoreRegisters(Registers& registers) {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  RestoreRegistersHeld(registers);
}

void LContext::RestoreRegistersHeld(Registers& registers) {
  RestoreStackRegisters(registers);
  rval = registers.rval;
  LObject* throwing = registers.throwing.Ptr();
  LPtr<LObject>::AddRef(throwing);
  LPtr<LObject>::Release(m_pThrowing);
  m_pThrowing = throwing;
  LObject* saved = registers.except.Ptr();
  LPtr<LObject>::AddRef(saved);
  LPtr<LObject>::Release(except);
  except = saved;
  m_pCode = registers.code;
  m_codeHold = registers.codeHold;
  std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
  m_state = registers.state;
  m_fnWait = registers.wait;
}

void LContext::SaveAndResetPlainForCall(Registers& registers) {
  LStackBuffer& stack = *m_stack;
  SaveStackRegisters(registers);
  registers.rval = rval;
  registers.throwing = m_pThrowing;
  m_pThrowing = nullptr;
  registers.except = except;
  except = nullptr;
  registers.code = m_pCode;
  registers.codeHold = std::move(m_codeHold);
  m_unownedWordOnTop = false;
  stack.m_tp = -1;
  stack.m_chain = -1;
  m_ip = -1;
  m_pCode = nullptr;
}

void LContext::RestoreRegistersAfterCall(Registers& registers) {
  RestoreStackRegisters(registers);
  rval = std::move(registers.rval);
  // The saved references are in place before the call's are let go of: a
  // finalizer that release runs sees the restored registers.
  LObject* throwing = m_pThrowing;
  m_pThrowing = registers.throwing.Detach();
  LObject* exception = except;
  except = registers.except.Detach();
  m_pCode = registers.code;
  m_codeHold = std::move(registers.codeHold);
  {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    m_state = registers.state;
    m_fnWait = std::move(registers.wait);
  }
  LPtr<LObject>::Release(throwing);
  LPtr<LObject>::Release(exception);
}

void LContext::ResetForCall() {
  ResetPlainForCall();
  std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
  m_state = stateRunning;
  m_fnWait = nullptr;
  m_interrupt = interruptNone;
}

void LContext::ResetPlainForCall() {
  LStackBuffer& stack = *m_stack;
  stack.m_tp = -1;
  stack.m_chain = -1;
  m_ip = -1;
  m_pCode = nullptr;
  LPtr<LObject>::Release(m_pThrowing);
  m_pThrowing = nullptr;
  LPtr<LObject>::Release(except);
  except = nullptr;
}

int32_t LContext::PushArguments(LFunctionObj* function, const LValue* arguments, int32_t count,
                                std::vector<LPtr<LObject>>* clones) {
  LStackBuffer& stack = *m_stack;
  stack.m_ap = stack.m_sp;
  const int32_t start = stack.m_sp;
  if (!arguments || count < 0) count = 0;
  const LPrototype* prototype = function ? function->m_prototype.get() : nullptr;
  int32_t next = 0;
  // A method takes its object first.
  if (prototype && prototype->m_ownerClass && count >= 1) {
    if (!stack.PushWord(ValueWord(arguments[0]))) return stack.m_sp - start;
    next = 1;
  }
  int32_t declared = 0;
  for (; next < count; next++, declared++)
    if (!stack.PushWord(ValueWord(arguments[next]))) return stack.m_sp - start;
  const size_t total = prototype ? prototype->m_arguments.size() : 0;
  for (size_t index = size_t(declared); index < total; index++) {
    const LValue& fallback = prototype->m_arguments[index];
    LStackWord word = ValueWord(fallback);
    if (fallback.m_type.m_code > typeDouble && fallback.m_object) {
      LObject* clone = fallback.m_object->CloneObject();
      word.bits = 0;
      word.object = clone;
      if (clones)
        clones->emplace_back(clone);
      else
        LPtr<LObject>::Release(clone), word.object = nullptr;
    }
    if (!stack.PushWord(word)) break;
  }
  return stack.m_sp - start;
}

bool LContext::BeginCall(CallState& call, LFunctionObj* function, const LValue* arguments, int32_t count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  CurrentScope current(this);
  return BeginCallHeld(call, function, arguments, count);
}

bool LContext::BeginCallHeld(CallState& call, LFunctionObj* function, const LValue* arguments, int32_t count) {
  call.done = 0;
  if (!function) {
    call.done = 1;
    call.result = LValue();
    call.exception = LPtr<LObject>(NewRuntimeException(1));
    return true;
  }
  if (!function->m_native && !function->m_code) {
    call.done = 1;
    call.result = LValue();
    call.exception = LPtr<LObject>(NewRuntimeException(2));
    return true;
  }
  if (!ArgumentsFit(function, arguments, count)) {
    call.done = 1;
    call.result = LValue();
    call.exception = LPtr<LObject>(NewRuntimeException(7));
    return true;
  }
  if (NestedTooDeep()) {
    call.done = 1;
    call.result = LValue();
    call.exception = LPtr<LObject>(NewRuntimeException(4));
    return true;
  }
  call.depth = ++m_callDepth;
  // The registers are saved and reset (the references the context let go
  // of are the saved ones' too, so nothing is freed here), then the wait,
  // the pending interrupt and the call's state change under one hold of
  // the interrupt lock: an interrupt posted meanwhile is either taken
  // here or posted to the call.
  SaveAndResetPlainForCall(call.saved);
  {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    call.saved.wait = std::move(m_fnWait);
    m_fnWait = nullptr;
    // An interrupt posted to a running execution this call nests in (a
    // native's call, a finalizer) is that execution's: an abort stops the
    // call too and, through EndCall, the execution; a break or a throw is
    // kept for the execution and posted again when the call ends.
    const int32_t pending = call.saved.state > 0 ? m_interrupt.load() : int32_t(interruptNone);
    if (pending != interruptAbort && pending != interruptNone) {
      call.interrupt = pending;
      call.interruptException = LPtr<LObject>(m_pInterruptException);
      m_pInterruptException = nullptr;
    }
    m_state = stateRunning;
    m_interrupt = pending == interruptAbort ? int32_t(interruptAbort) : int32_t(interruptNone);
    if (pending == interruptAbort) m_bBreak = true;
  }
  PushArguments(function, arguments, count, &call.clones);
  if (function->m_native) {
    m_bBreak = false;
    LNativeEntry native = function->m_native;
    native(*this);
    // A native that neither waits, nor injected code, nor asked the run to
    // stop, with no interrupt pending (an abort kept for the execution the
    // call nests in ends it through the run), has completed its call.
    if (!m_bBreak && m_state == stateRunning && (!m_pCode || m_ip == -1)) {
      std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
      if (m_state == stateRunning && m_interrupt == interruptNone) m_state = stateFinished;
    }
    if (!m_bBreak && m_state <= 0) {
      EndCallHeld(call);
      return true;
    }
    return false;
  }
  CallFunction(function);
  // The code about to run is the function's, which the caller holds: the
  // share is taken here, without the run's lookup of a live code buffer.
  if (m_pCode && m_pCode == function->m_code.get()) m_codeHold = function->m_code;
  return false;
}

bool LContext::ContinueCall(CallState& call, int64_t timeoutMs) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
    CurrentScope current(this);
    if (call.done) return true;
    // A call another thread began over this one runs first: running now
    // would run its code and take its result.
    if (call.depth == m_callDepth) return RunCallSliceHeld(call, timeoutMs);
  }
  std::this_thread::yield();
  return false;
}

bool LContext::RunCallSliceHeld(CallState& call, int64_t timeoutMs) {
  const int32_t running = m_runningCall;
  m_runningCall = call.depth;
  // A call ending in its first instruction run reads no clock.
  const int32_t state = RunHeld(timeoutMs, false);
  m_runningCall = running;
  if (state > 0) return false;
  EndCallHeld(call);
  return true;
}

void LContext::EndCall(CallState& call) {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  EndCallHeld(call);
}

void LContext::EndCallHeld(CallState& call) {
  call.result = rval;
  LPtr<LObject>::AddRef(except);
  call.exception = except;
  call.done = 1;
  if (call.depth != 0 && call.depth == m_callDepth) m_callDepth--;
  call.depth = 0;
  ReleaseStackTo(call.saved.sp);
  const int32_t ended = m_state;
  RestoreRegistersAfterCall(call.saved);
  // Pointers into the call's frames fall out of range, however it ended.
  m_stack->RefreshPointers();
  // The saved references go; the plain registers need no clearing.
  call.saved.rval = LValue();
  call.saved.throwing.Reset();
  call.saved.except.Reset();
  call.saved.codeHold.reset();
  call.saved.wait = nullptr;
  call.clones.clear();
  if (ended == stateAborted) {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    m_interrupt = interruptAbort;
    // The outer instruction run ends after the instruction that called.
    m_bBreak = true;
  }
  if (call.interrupt != interruptNone) {
    PostInterrupt(call.interrupt, call.interruptException.Ptr());
    call.interrupt = interruptNone;
    call.interruptException.Reset();
  }
}

bool LContext::IdleCallFitsHeld(const LFunctionObj* function, const LValue* arguments, int32_t count) const {
  // The wait function is changed by the thread holding the execution lock,
  // or by RunToEnd while the state is waiting, which an idle one is not.
  if (!(function && function->m_code && !function->m_native && function->m_captured.empty() &&
        function->m_values.empty() && m_callDepth == 0 && m_state <= 0 && !m_pCode && !m_pThrowing && !except &&
        !m_codeHold && m_interrupt.load(std::memory_order_acquire) == interruptNone && !m_fnWait))
    return false;
  // No arguments fit anything but a method (ArgumentsFit's first rule).
  if (!arguments || count <= 0) {
    const LPrototype* prototype = function->m_prototype.get();
    return !prototype || !prototype->m_ownerClass;
  }
  return ArgumentsFit(function, arguments, count);
}

void LContext::BeginIdleCallHeld(IdleCall& call, LFunctionObj* function, const LValue* arguments, int32_t count) {
  LStackBuffer& stack = *m_stack;
  // The registers were saved as the call state was made (the callee starts
  // with the caller's return value, as on every call).
  m_unownedWordOnTop = false;
  stack.m_tp = -1;
  stack.m_chain = -1;
  call.depth = ++m_callDepth;
  // No interrupt is pending (an interrupt posted from now on is the
  // call's), and nothing else writes the state of an idle context.
  m_state = stateRunning;
  if (!arguments || count < 0) count = 0;
  const LPrototype* prototype = function->m_prototype.get();
  const int32_t receiver = prototype && prototype->m_ownerClass && count >= 1 ? 1 : 0;
  const size_t declared = prototype ? prototype->m_arguments.size() : 0;
  // The return address of the outermost frame: no position, no code.
  LStackWord position;
  position.bits = uint64_t(int64_t(-1));
  LStackWord noCode;
  noCode.bits = 0;
  if (size_t(count - receiver) >= declared && uint64_t(uint32_t(stack.m_sp)) + uint64_t(count) + 2 <= stack.m_capacity) {
    // Every parameter given and room for all the words (the common case):
    // the words as PushArguments and two pushes write them, in place.
    stack.m_ap = stack.m_sp;
    LStackWord* words = stack.m_words + stack.m_sp;
    for (int32_t i = 0; i < count; i++) words[i] = ValueWord(arguments[i]);
    words[count] = position;
    words[count + 1] = noCode;
    stack.m_sp += count + 2;
  } else {
    PushArguments(function, arguments, count, &call.clones);
    if (!stack.PushWord(position) || !stack.PushWord(noCode)) {
      // A stack that cannot grow: raised as a call from code raises it.
      m_ip = -1;
      ThrowIndexOutOfBounds();
      return;
    }
  }
  m_pCode = function->m_code.get();
  m_ip = function->m_entryIndex;
  // The caller holds the function and so its code: the run needs no
  // lookup of a live code buffer.
  m_codeHold = function->m_code;
}

bool LContext::SyncCallIdleHeld(IdleCall& call, CallResult& result, LFunctionObj* function, const LValue* arguments,
                                int32_t count) {
  ThreadCurrentScope current(this);
  t_idleSyncCalls++;
  BeginIdleCallHeld(call, function, arguments, count);
  const int32_t running = m_runningCall;
  m_runningCall = call.depth;
  // The first instruction run is entered at once: the context is current,
  // its state running, no interrupt was pending when the call began and
  // the code is held. What RunHeld does around it follows as RunHeld's
  // loop does it after a run.
  int32_t state = stateFinished;
  if (m_pCode && m_ip != -1) {
    (this->*m_pfnStep)();
    // Current again whatever a native changed, as RunHeld leaves it.
    current.MakeCurrent(this);
    if (m_interrupt.load(std::memory_order_acquire) != interruptNone && HandleInterrupt()) {
      state = m_state;
    } else if (m_state == stateRunning && m_pCode && m_ip != -1) {
      // The rest of the slice, its time counted from here as a call's
      // slice counts it from the end of its first instruction run.
      state = RunHeld(10, true);
    } else {
      if (m_state == stateRunning) m_state = stateFinished;
      state = m_state;
    }
  } else {
    // Nothing to run: the push of the arguments raised.
    if (m_state == stateRunning) m_state = stateFinished;
    state = m_state;
  }
  m_runningCall = running;
  if (state > 0) return false;
  EndIdleCallHeld(call, result);
  return true;
}

void LContext::EndIdleCallHeld(IdleCall& call, CallResult& result) {
  m_callDepth--;
  call.depth = 0;
  const StackRegisters& saved = call.saved;
  LStackBuffer& stack = *m_stack;
  // Nothing owned or saved in the call's words (the common case): no walk.
  if (stack.m_chain >= saved.sp || !m_finallySaves.empty() || !m_callHolds.empty()) ReleaseStackTo(saved.sp);
  const int32_t ended = m_state;
  // The value and the exception change hands without being counted again
  // (a finalizer the release above ran has put the return register back).
  TakeValue(result.value, rval);
  result.exception = except;
  except = nullptr;
  RestoreStackRegisters(saved);
  TakeValue(rval, call.rval);
  // The registers are the idle ones again before the call's thrown object
  // is let go of: a finalizer that release runs sees them.
  LObject* throwing = m_pThrowing;
  m_pThrowing = nullptr;
  m_pCode = nullptr;
  m_codeHold.reset();
  m_state = saved.state;
  // An ended run leaves no wait function; one a native set without waiting
  // is dropped as the general end drops it.
  if (m_fnWait) {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    m_fnWait = nullptr;
  }
  LPtr<LObject>::Release(throwing);
  // Pointers into the call's frames fall out of range, however it ended.
  stack.RefreshPointers();
  if (!call.clones.empty()) call.clones.clear();
  if (ended == stateAborted) {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    m_interrupt = interruptAbort;
    m_bBreak = true;
  }
}

LContext::CallResult LContext::SyncCallFunction(LFunctionObj* function, const LValue* arguments, int32_t count,
                                                int64_t timeLimitMs, const std::atomic<bool>* stop) {
  NestedSyncCall nested;
  CallResult result;
  // The clock only for a limit: an evaluation run per frame pays for
  // nothing it does not use.
  const int64_t start = timeLimitMs >= 0 ? Ticks100ns() : 0;
  // The call begins, runs its first slice and, when it ends there, ends
  // under one hold of the execution lock with this context current once:
  // no other call can begin over it between the three. Just begun, it is
  // the innermost call.
  std::unique_lock<std::recursive_mutex> lock(m_mutexExec);
  if (IdleCallFitsHeld(function, arguments, count) && (OutermostWithRoom() || !NestedTooDeep())) {
    IdleCall idle(*this);
    if (SyncCallIdleHeld(idle, result, function, arguments, count)) return result;
    ContinueIdleSyncCall(lock, idle, result, timeLimitMs, stop, start);
    return result;
  }
  SyncCallGeneral(lock, result, function, arguments, count, timeLimitMs, stop, start);
  return result;
}

void LContext::ContinueIdleSyncCall(std::unique_lock<std::recursive_mutex>& lock, IdleCall& idle,
                                    CallResult& result, int64_t timeLimitMs, const std::atomic<bool>* stop,
                                    int64_t start) {
  // Still running or waiting: it goes on as any call, from a full register
  // set (an idle context's references, code, share and wait were empty).
  CallState call;
  static_cast<StackRegisters&>(call.saved) = idle.saved;
  TakeValue(call.saved.rval, idle.rval);
  call.depth = idle.depth;
  call.clones = std::move(idle.clones);
  lock.unlock();
  FinishSyncCall(call, result, false, timeLimitMs, stop, start);
}

void LContext::SyncCallGeneral(std::unique_lock<std::recursive_mutex>& lock, CallResult& result,
                               LFunctionObj* function, const LValue* arguments, int32_t count, int64_t timeLimitMs,
                               const std::atomic<bool>* stop, int64_t start) {
  CallState call;
  bool ended = false;
  {
    CurrentScope current(this);
    ended = BeginCallHeld(call, function, arguments, count) || RunCallSliceHeld(call, 10);
  }
  lock.unlock();
  FinishSyncCall(call, result, ended, timeLimitMs, stop, start);
}

void LContext::FinishSyncCall(CallState& call, CallResult& result, bool ended, int64_t timeLimitMs,
                              const std::atomic<bool>* stop, int64_t start) {
  bool timedOut = false;
  bool stopped = false;
  if (!ended) {
    while (!ContinueCall(call, 10)) {
      // The abort is taken at the next instruction (or wait) of the call.
      if (timeLimitMs >= 0 && !timedOut && !stopped && (Ticks100ns() - start) / 10000 >= timeLimitMs) {
        timedOut = true;
        PostInterrupt(interruptAbort, nullptr);
      }
      // Read between slices, after the call began: a stop set before it
      // is not lost to the call's start.
      if (stop && !stopped && !timedOut && stop->load(std::memory_order_acquire)) {
        stopped = true;
        PostInterrupt(interruptAbort, nullptr);
      }
    }
  }
  result.exception = LPtr<LObject>(call.exception.Detach());
  if (!timedOut && !stopped) result.value = call.result;
  result.timedOut = timedOut;
  result.stopped = stopped;
}

}  // namespace Vantor

namespace Vantor {

void LContext::InterruptFunction(LFunctionObj* function, const LValue* arguments, int32_t count,
                                 std::function<void(LContext&, LValue&)> callback) {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  if (!function || !function->m_code || !ArgumentsFit(function, arguments, count)) return;
  LStackBuffer& stack = *m_stack;
  const LValue savedValue = rval;
  const int32_t savedAp = stack.m_ap;
  LClass* functionClass = m_pVM ? m_pVM->GetFunctionClass() : nullptr;
  LPtr<LFunctionObj> trampoline(new LFunctionObj(functionClass, std::make_shared<LPrototype>()));
  LPtr<LFunctionObj> completion(new LFunctionObj(functionClass, std::make_shared<LPrototype>()));
  std::shared_ptr<LCodeBuffer> code(new LCodeBuffer);
  if (!trampoline || !completion || !code) return;
  // The stack owns both through the chain: the trampoline's return 4
  // releases them.
  const int32_t base = stack.m_sp;
  const int32_t chain = stack.m_chain;
  auto pushNode = [&](LFunctionObj* object) {
    LStackWord word{};
    word.object = object;
    LStackWord link{};
    link.bits = uint64_t(int64_t(stack.m_chain));
    if (!stack.PushWord(word) || !stack.PushWord(link)) return false;
    LPtr<LObject>::AddRef(object);
    stack.m_chain = stack.m_sp - 2;
    return true;
  };
  LStackWord position{};
  position.bits = uint64_t(int64_t(m_ip));
  LStackWord current{};
  current.codeBuffer = m_pCode;
  auto clones = std::make_shared<std::vector<LPtr<LObject>>>();
  if (!pushNode(trampoline.Ptr()) || !pushNode(completion.Ptr()) || !stack.PushWord(position) ||
      !stack.PushWord(current)) {
    ReleaseStackTo(base);
    stack.m_chain = chain;
    stack.m_sp = base;
    return;
  }
  const int32_t words = PushArguments(function, arguments, count, clones.get());
  // The value list, as CallFunction pushes it (the function's return pops
  // it); the function is held while its words are on the stack, so the
  // caller may drop it at once.
  const int32_t argumentsAt = stack.m_sp - words;
  // A closure's captured values come first, where its body reads them.
  for (const std::vector<LValue>* list : {&function->m_captured, &function->m_values}) {
    for (const LValue& value : *list) {
      if (!stack.PushWord(ValueWord(value))) {
        ReleaseStackTo(base);
        stack.m_chain = chain;
        stack.m_sp = base;
        return;
      }
    }
  }
  LPtr<LObject>::AddRef(function);
  m_callHolds.push_back(CallHold{argumentsAt, LPtr<LObject>(function)});
  Word step{};
  step.code = 10;  // pop.free n
  step.imm = words;
  code->m_code.push_back(step);
  step = Word{};
  step.code = 19;  // call the completion
  step.imop.pointer = completion.Ptr();
  code->m_code.push_back(step);
  step = Word{};
  step.code = 16;  // return 4
  step.imm = 4;
  code->m_code.push_back(step);
  completion->SetNativeEntry(
      [savedAp, savedValue, callback, clones](LContext& context) {
        LValue value = savedValue;
        LValue returned = context.rval;
        if (callback) callback(context, returned);
        context.m_stack->m_ap = savedAp;
        context.rval = value;
      },
      0);
  LCodeBuffer* trampolineCode = code.get();
  trampoline->SetCode(0, std::move(code));
  LStackWord entry{};
  entry.bits = 0;
  LStackWord codeWord{};
  codeWord.codeBuffer = trampolineCode;
  stack.PushWord(entry);
  stack.PushWord(codeWord);
  m_pCode = function->m_code.get();
  m_ip = function->m_entryIndex;
  m_bBreak = true;
}

}  // namespace Vantor
