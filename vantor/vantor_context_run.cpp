// The context's current-thread pointer, factories, stack release, the run
// loop with its slices, interrupts and waits, and script exceptions.
#include <cstring>
#include <thread>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr uint64_t kNoIndex = ~uint64_t(0);

// The exception class of each runtime error code (the codes below
// kRuntimeMessageEnd).
const char16_t* const kRuntimeErrorClasses[kRuntimeMessageEnd] = {
    u"",
    u"NullPointerException",
    u"NullPointerException",
    u"NullPointerException",
    u"IndexOutOfBoundsException",
    u"PointerOutOfBoundsException",
    u"IllegalMonitorStateException",
    u"ClassCastException",
    u"AlignmentMismatchException",
    u"ArithmeticException",
    u"ClockException",
    u"IOException",
};

const char16_t* RuntimeErrorClass(int32_t code) {
  return code >= 0 && code < kRuntimeMessageEnd ? kRuntimeErrorClasses[code] : u"";
}

LStackWord WordOf(uint64_t bits) {
  LStackWord word;
  word.bits = bits;
  return word;
}

}  // namespace

LContext* LContext::GetCurrent() { return CurrentThreadState().context; }
void LContext::SetCurrent() { CurrentThreadState().context = this; }
void LContext::SetCurrent(LContext* context) { CurrentThreadState().context = context; }

LObject* LContext::NewString(const LString& text) {
  return new LStringObj(m_pVM ? m_pVM->GetStringClass() : nullptr, text);
}
LObject* LContext::NewString(const char16_t* text) {
  return new LStringObj(m_pVM ? m_pVM->GetStringClass() : nullptr, text);
}
LObject* LContext::NewInteger(int64_t value) {
  return new LIntegerObj(m_pVM ? m_pVM->GetIntegerClass() : nullptr, value);
}
LObject* LContext::NewDouble(double value) {
  return new LDoubleObj(m_pVM ? m_pVM->GetDoubleClass() : nullptr, value);
}

LObject* LContext::NewPointer(int64_t bytes) {
  if (bytes < 0 || bytes > 0x7FFFFFFF) return nullptr;
  auto buffer = std::make_shared<LArrayBufStorage>(size_t(bytes));
  if (buffer->size() != size_t(bytes)) return nullptr;
  return NewPointerOn(std::move(buffer));
}

LObject* LContext::NewPointer(const void* data, int64_t bytes) {
  if (!data || bytes < 0 || bytes > 0x7FFFFFFF) return nullptr;
  auto buffer = std::make_shared<LArrayBufStorage>(data, size_t(bytes));
  if (buffer->size() != size_t(bytes)) return nullptr;
  return NewPointerOn(std::move(buffer));
}

LObject* LContext::NewPointerOn(std::shared_ptr<LArrayBuffer> buffer) {
  auto* pointer = new LPointerObj(m_pVM ? m_pVM->GetPointerClass() : nullptr);
  if (!pointer) return nullptr;
  const uint32_t bytes = buffer ? buffer->GetBufferBytes() : 0;
  pointer->SetPointer(std::move(buffer), 0, bytes);
  return pointer;
}

LObject* LContext::NewArray(LClass* elementClass) {
  LClass* cls = nullptr;
  if (m_pVM) cls = elementClass ? m_pVM->GetArrayClassOf(elementClass) : m_pVM->GetArrayClass();
  return new LArrayObj(cls);
}

LObject* LContext::NewSceneManagerContext() {
  LClass* cls = m_pVM ? m_pVM->GetClassByPath(u"Quillon4.SceneManager.Context") : nullptr;
  return cls ? cls->NewInstance() : nullptr;
}

LObject* LContext::NewRuntimeException(int32_t code) {
  LClass* cls = m_pVM ? m_pVM->GetExceptionClassAs(RuntimeErrorClass(code)) : nullptr;
  return new LExceptionObj(cls, LCompiler::GetLocalMessageText(code));
}

void LContext::ClearException() {
  std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
  LPtr<LObject>::Release(except);
  except = nullptr;
}

void LContext::ReleaseStackTo(int32_t level) {
  LStackBuffer& stack = *m_stack;
  // Nodes are taken newest first; a link that does not lead strictly
  // downward inside the words in use ends the chain.
  while (stack.m_chain >= level && stack.m_chain >= 0) {
    const int32_t node = stack.m_chain;
    if (node + 1 >= int32_t(stack.m_capacity)) {
      stack.m_chain = -1;
      break;
    }
    LObject* object = stack.m_words[node].object;
    stack.m_words[node].bits = 0;
    const int32_t link = int32_t(uint32_t(stack.m_words[node + 1].bits));
    stack.m_chain = link < node ? link : -1;
    LPtr<LObject>::Release(object);
  }
  // Save areas of finally blocks whose words go: their records hold the
  // references.
  while (!m_finallySaves.empty() && int64_t(m_finallySaves.back().area) + 5 > int64_t(level)) {
    const int32_t area = m_finallySaves.back().area;
    if (area >= 0 && area + 5 <= int32_t(stack.m_capacity)) {
      stack.m_words[area].bits = 0;
      stack.m_words[area + 1].bits = 0;
      stack.m_words[area + 2].bits = 0;
    }
    FinallySave save = std::move(m_finallySaves.back());
    m_finallySaves.pop_back();
  }
  // Closures whose value lists go.
  while (!m_callHolds.empty() && m_callHolds.back().level >= level) {
    LObject* function = m_callHolds.back().function.Detach();
    m_callHolds.pop_back();
    LPtr<LObject>::Release(function);
  }
  if (uint32_t(level) < uint32_t(stack.m_lp)) stack.m_lp = level;
}

void LContext::FreeStack(uint32_t count) {
  if (count == 0) return;
  LStackBuffer& stack = *m_stack;
  const int32_t level = count >= uint32_t(stack.m_sp) ? 0 : stack.m_sp - int32_t(count);
  // Nothing owned or saved in the words popped: no walk.
  if (stack.m_chain >= level || !m_finallySaves.empty() || !m_callHolds.empty())
    ReleaseStackTo(level);
  else if (uint32_t(level) < uint32_t(stack.m_lp))
    stack.m_lp = level;
  stack.PopWords(count);
}

int32_t LContext::RunSlice(int64_t timeoutMs, bool clockFirst) {
  std::unique_lock<std::recursive_mutex> lock(m_mutexExec);
  // A call another thread began over this execution holds the registers
  // until it ends: running now would run its code.
  if (m_callDepth > m_runningCall) {
    const int32_t state = m_state;
    lock.unlock();
    std::this_thread::yield();
    return state;
  }
  return RunHeld(timeoutMs, clockFirst);
}

int32_t LContext::RunHeld(int64_t timeoutMs, bool clockFirst) {
  // Made current for the run (most often it is already: a call from
  // native code made it so); the previous one is current again after it,
  // whatever a native changed meanwhile.
  LContext* previous = GetCurrent();
  if (previous != this) SetCurrent();
  struct Restore {
    LContext* previous;
    ~Restore() { SetCurrent(previous); }
  } restore{previous};
  // The clock is read only for a run with a time limit.
  int64_t start = timeoutMs >= 0 && clockFirst ? Ticks100ns() : -1;
  // A pending interrupt is handled under the lock; seeing none needs none.
  auto pending = [this] { return m_interrupt.load(std::memory_order_acquire) != interruptNone; };
  if (pending() && HandleInterrupt()) return m_state;
  if (m_state == stateWaiting) {
    std::function<bool(int64_t)> wait;
    {
      std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
      wait = m_fnWait;
    }
    if (wait && !wait(timeoutMs)) return stateWaiting;
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    if (m_state == stateWaiting) m_state = stateRunning;
    m_fnWait = nullptr;
  }
  while (m_state == stateRunning) {
    if (!m_pCode || m_ip == -1) {
      m_state = stateFinished;
      break;
    }
    (this->*m_pfnStep)();
    if (pending() && HandleInterrupt()) break;
    // An execution that stopped running or returned from its outermost
    // frame ends the loop without the clock.
    if (m_state == stateRunning && m_pCode && m_ip != -1 && timeoutMs >= 0) {
      const int64_t now = Ticks100ns();
      if (start < 0) start = now;
      if ((now - start) / 10000 > timeoutMs) break;
    }
  }
  // An ended execution keeps no code alive.
  if (m_state <= 0) m_codeHold.reset();
  return m_state;
}

int32_t LContext::RunToEnd() {
  // The state read under the execution lock: a call another thread began
  // over this run shows its own state until it has put the run's back, and
  // ends and restores under that lock.
  const auto state = [this] {
    std::lock_guard<std::recursive_mutex> lock(m_mutexExec);
    return m_state;
  };
  while (state() > 0) {
    Run(10);
    for (;;) {
      std::function<bool(int64_t)> wait;
      {
        std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
        // A posted interrupt (abort) is taken by the next Run.
        if (m_state != stateWaiting || m_interrupt != interruptNone) break;
        wait = m_fnWait;
      }
      if (wait && !wait(100)) continue;
      std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
      if (m_state == stateWaiting) m_state = stateRunning;
      m_fnWait = nullptr;
      break;
    }
  }
  return state();
}

void LContext::PostInterrupt(int32_t level, LObject* exception) {
  std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
  // A level above abort is none the run knows: it would stay pending and
  // shadow every later interrupt, an abort too. It only ends the run.
  if (level > m_interrupt && level <= interruptAbort) {
    m_interrupt = level;
    LPtr<LObject>::AddRef(exception);
    LPtr<LObject>::Release(m_pInterruptException);
    m_pInterruptException = exception;
  }
  m_bBreak = true;
}

bool LContext::DeferInterrupt() {
  constexpr uint32_t kMostDeferrals = 64;
  if (m_unownedWordOnTop && m_state == stateRunning && m_pCode && m_ip != -1 &&
      m_interruptDeferrals < kMostDeferrals) {
    m_interruptDeferrals++;
    return true;
  }
  m_interruptDeferrals = 0;
  return false;
}

uint32_t LContext::SliceBudget() const {
  // A count left over from an interrupt a call moved aside shortens no
  // slice of its own.
  const bool deferred = m_interruptDeferrals > 0 && m_interrupt.load(std::memory_order_relaxed) != interruptNone;
  return deferred ? 1 : kInstructionsPerRun;
}

bool LContext::HandleInterrupt() {
  std::unique_lock<std::mutex> interruptLock(m_mutexInterrupt);
  switch (m_interrupt) {
    case interruptAbort:
      // Left pending: the next slice runs the one instruction that takes
      // the reference and ends.
      if (DeferInterrupt()) return false;
      rval = LValue();
      m_state = stateAborted;
      m_fnWait = nullptr;
      m_interrupt = interruptNone;
      return true;
    case interruptThrow: {
      if (DeferInterrupt()) return false;
      LObject* exception = m_pInterruptException;
      m_pInterruptException = nullptr;
      m_interrupt = interruptNone;
      interruptLock.unlock();
      ThrowObject(exception);
      return false;
    }
    case interruptBreak:
      m_interrupt = interruptNone;
      return true;
    default:
      return false;
  }
}

LContext::Suspension::Suspension(LContext& context) : m_context(&context) {
  context.m_suspendersWaiting.fetch_add(1, std::memory_order_acq_rel);
  // Ends the running slice; a break posted between slices ends the next
  // one at its first step.
  context.PostInterrupt(interruptBreak, nullptr);
  m_lock = context.LockExecution();
  if (context.m_suspensionDepth++ == 0) context.m_suspensionHolder.store(std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> handOver(context.m_handOverMutex);
    context.m_suspendersWaiting.fetch_sub(1, std::memory_order_acq_rel);
  }
  context.m_handOverCondition.notify_all();
}

LContext::Suspension::Suspension(Suspension&& other) noexcept
    : m_context(other.m_context), m_lock(std::move(other.m_lock)) {
  other.m_context = nullptr;
}

LContext::Suspension& LContext::Suspension::operator=(Suspension&& other) noexcept {
  if (this != &other) {
    Release();
    m_context = other.m_context;
    m_lock = std::move(other.m_lock);
    other.m_context = nullptr;
  }
  return *this;
}

void LContext::Suspension::Release() {
  if (!m_context) return;
  if (--m_context->m_suspensionDepth == 0) m_context->m_suspensionHolder.store(std::thread::id());
  m_context = nullptr;
  m_lock.unlock();
}

void LContext::StandAsideForSuspenders() {
  if (m_suspendersWaiting.load(std::memory_order_acquire) == 0) return;
  if (GetCurrent() == this || m_suspensionHolder.load() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> handOver(m_handOverMutex);
  m_handOverCondition.wait(handOver, [this] { return m_suspendersWaiting.load(std::memory_order_acquire) == 0; });
}

void LContext::WaitFor(std::function<bool(int64_t)> waitFunction) {
  std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
  m_state = stateWaiting;
  m_fnWait = std::move(waitFunction);
}

// ---- script exceptions ----

void LContext::ThrowException(const char16_t* message, const char16_t* className) {
  LClass* cls = m_pVM ? m_pVM->GetExceptionClassAs(className) : nullptr;
  ThrowObject(new LExceptionObj(cls, message));
}

void LContext::ThrowRuntimeError(int32_t code) {
  ThrowException(LCompiler::GetLocalMessageText(code), RuntimeErrorClass(code));
}

void LContext::ThrowObject(LObject* exception) {
  std::unique_lock<std::recursive_mutex> lock(m_mutexExec, std::defer_lock);
  const bool own = GetCurrent() == this;
  // Another thread never blocks on a running slice: it posts the throw.
  if (own)
    lock.lock();
  else if (!lock.try_lock()) {
    PostInterrupt(interruptThrow, exception);
    LPtr<LObject>::Release(exception);
    return;
  }
  if (m_state <= 0 || !m_pCode || m_ip == -1) {
    LPtr<LObject>::Release(except);
    except = exception;
    return;
  }
  if (!own) {
    PostInterrupt(interruptThrow, exception);
    LPtr<LObject>::Release(exception);
    return;
  }
  if (m_state == stateWaiting) {
    std::lock_guard<std::mutex> interruptLock(m_mutexInterrupt);
    m_state = stateRunning;
    m_fnWait = nullptr;
  }
  Dispatch(exception);
}

void LContext::ThrowExceptionOnCurrent(const char16_t* message, const char16_t* className) {
  if (LContext* context = GetCurrent()) {
    context->ThrowException(message, className);
    return;
  }
  // At compile time: the message table's own text names the error.
  for (const auto& row : LCompiler::s_messageTable) {
    if (row.text == message) {
      if (row.code != 0) LCompiler::ReportErrorOnCurrent(row.code, className, nullptr);
      return;
    }
  }
}

void LContext::ThrowRuntimeErrorOnCurrent(int32_t code) {
  // At compile time the table's own text is what names the error.
  if (LContext* context = GetCurrent()) {
    context->ThrowException(LCompiler::GetLocalMessageText(code), RuntimeErrorClass(code));
    return;
  }
  ThrowExceptionOnCurrent(LCompiler::GetMessageText(code), RuntimeErrorClass(code));
}

void LContext::RaiseRuntimeError(int32_t code, const char16_t* message) {
  LClass* cls = m_pVM ? m_pVM->GetExceptionClassAs(RuntimeErrorClass(code)) : nullptr;
  Dispatch(new LExceptionObj(cls, message ? message : LCompiler::GetLocalMessageText(code)));
}

void LContext::ThrowNullPointer() { RaiseRuntimeError(msgNullPointer); }
void LContext::ThrowIndexOutOfBounds() { RaiseRuntimeError(msgIndexOutOfRange); }
void LContext::ThrowPointerOutOfBounds() { RaiseRuntimeError(msgPointerOutOfBuffer); }
void LContext::ThrowAlignmentMismatch() { RaiseRuntimeError(msgMisalignedAccess); }

void LContext::ThrowNoImplementation(LFunctionObj* function) {
  LString text;
  if (function && function->m_prototype) function->m_prototype->GetPrototypeString(text);
  if (function && !function->m_name.empty()) {
    LString name;
    function->GetFullName(name);
    text = name + text;
  }
  text += u": ";
  text += LCompiler::GetLocalMessageText(msgNoImplementation);
  RaiseRuntimeError(msgNoImplementation, text.c_str());
}

void LContext::ThrowNoVirtualTable(LClass* objectClass, LClass* requested) {
  LString text, name;
  if (objectClass) objectClass->GetFullName(name);
  text = name + u" -> ";
  name.clear();
  if (requested) requested->GetFullName(name);
  text += name + u" : ";
  text += LCompiler::GetLocalMessageText(msgNoVirtualTable);
  RaiseRuntimeError(msgNoVirtualTable, text.c_str());
}

void LContext::DispatchException() { Dispatch(m_stack->PopWord().object); }

bool LContext::CheckTryFrame() {
  const LStackBuffer& stack = *m_stack;
  return stack.m_tp >= 0 && stack.m_tp <= stack.m_sp - 5 && LCodeBuffer::IsLive(stack.m_words[stack.m_tp + 2].codeBuffer);
}

void LContext::Dispatch(LObject* exception) {
  LStackBuffer& stack = *m_stack;
  LPtr<LObject>::Release(m_pThrowing);
  m_pThrowing = exception;
  if (LDebugger* debugger = m_pVM ? m_pVM->GetDebugger() : nullptr) {
    std::unique_lock<std::recursive_mutex> lock = debugger->Lock();
    LPtr<LObject> thrown = debugger->OnThrowException(*this, LPtr<LObject>(m_pThrowing));
    m_pThrowing = thrown.Ptr();
    LPtr<LObject>::AddRef(m_pThrowing);
  }
  m_bThrowing = true;
  if (auto* raised = dynamic_cast<LExceptionObj*>(m_pThrowing)) {
    raised->SetThrownPlace(m_pCode, uint32_t(m_ip));
  } else if (!m_pThrowing) {
    m_pThrowing = m_pNullException;
    LPtr<LObject>::AddRef(m_pThrowing);
  }
  // The innermost frame with a catch block, or one whose finally runs first.
  while (stack.m_tp != -1) {
    if (!CheckTryFrame()) {
      stack.m_tp = -1;
      break;
    }
    const int32_t tp = stack.m_tp;
    if (stack.m_words[tp].bits != kNoIndex) break;
    if (stack.m_words[tp + 1].bits != kNoIndex) {
      // Wrapping: the index may be any value a jump left (it raised).
      m_ip = int32_t(uint32_t(m_ip) - 1u);
      EnterFinally();
      return;
    }
    const int32_t previous = int32_t(uint32_t(stack.m_words[tp + 4].bits));
    stack.m_tp = previous < tp ? previous : -1;
  }
  LPtr<LObject>::Release(except);
  except = m_pThrowing;
  m_pThrowing = nullptr;
  if (except == m_pNullException) {
    LPtr<LObject>::Release(except);
    except = nullptr;
  }
  if (stack.m_tp < 0) {
    stack.m_tp = -1;
    m_state = stateFinished;
  } else {
    const int32_t tp = stack.m_tp;
    ReleaseStackTo(tp);
    stack.m_sp = tp + 5;
    // Pointers into the unwound frames fall out of range, as on a return.
    stack.RefreshPointers();
    m_pCode = static_cast<LCodeBuffer*>(stack.m_words[tp + 2].codeBuffer);
    m_ip = int32_t(uint32_t(stack.m_words[tp].bits));
    stack.m_fp = int32_t(uint32_t(stack.m_words[tp + 3].bits));
    stack.m_words[tp].bits = kNoIndex;
  }
  m_bBreak = true;
}

void LContext::EnterFinally() {
  LStackBuffer& stack = *m_stack;
  if (!CheckTryFrame()) {
    ThrowIndexOutOfBounds();
    return;
  }
  const int32_t tp = stack.m_tp;
  if (stack.m_words[tp + 1].bits == kNoIndex) {
    LeaveTry();
    return;
  }
  ReleaseStackTo(tp);
  stack.m_sp = tp + 5;
  stack.RefreshPointers();
  if (!stack.Grow(uint32_t(tp) + 10)) {
    // No room for the save area: the exception ends the execution.
    LPtr<LObject>::Release(except);
    except = m_pThrowing == m_pNullException ? nullptr : m_pThrowing;
    if (m_pThrowing == m_pNullException) LPtr<LObject>::Release(m_pThrowing);
    m_pThrowing = nullptr;
    m_state = stateFinished;
    m_bBreak = true;
    return;
  }
  FinallySave save;
  save.area = tp + 5;
  save.exception = LPtr<LObject>(m_pThrowing);
  m_pThrowing = nullptr;
  save.value = rval;
  LStackWord word{};
  word.object = save.exception.Ptr();
  stack.PushWord(word);
  word.bits = 0;
  if (rval.m_type.m_code > typeDouble)
    word.object = rval.m_object.Ptr();
  else
    word.bits = rval.m_slot;
  stack.PushWord(word);
  stack.PushWord(WordOf(uint64_t(int64_t(rval.m_type.m_code))));
  stack.PushWord(WordOf(uint64_t(int64_t(m_ip))));
  word.bits = 0;
  word.codeBuffer = m_pCode;
  stack.PushWord(word);
  m_finallySaves.push_back(std::move(save));
  m_pCode = static_cast<LCodeBuffer*>(stack.m_words[tp + 2].codeBuffer);
  m_ip = int32_t(uint32_t(stack.m_words[tp + 1].bits));
  stack.m_words[tp].bits = kNoIndex;
  stack.m_words[tp + 1].bits = kNoIndex;
  stack.m_fp = int32_t(uint32_t(stack.m_words[tp + 3].bits));
  m_bBreak = true;
}

bool LContext::TakeFinallySave(FinallySave& save, int32_t area) {
  if (m_finallySaves.empty() || m_finallySaves.back().area != area) return false;
  save = std::move(m_finallySaves.back());
  m_finallySaves.pop_back();
  return true;
}

// The saved value and exception come from the save area's record, never
// from the stack words; a top without a record is a corrupt frame.
void LContext::ReturnFromFinally() {
  LStackBuffer& stack = *m_stack;
  if (!CheckTryFrame() || stack.m_sp - 5 < stack.m_tp + 5) {
    ThrowIndexOutOfBounds();
    return;
  }
  void* returnCode = stack.StackAt(0).codeBuffer;
  if (!LCodeBuffer::IsLive(returnCode)) {
    ThrowIndexOutOfBounds();
    return;
  }
  FinallySave save;
  if (!TakeFinallySave(save, stack.m_sp - 5)) {
    ThrowIndexOutOfBounds();
    return;
  }
  stack.PopWords(1);
  m_pCode = static_cast<LCodeBuffer*>(returnCode);
  m_ip = int32_t(uint32_t(stack.PopWord().bits));
  stack.PopWords(3);
  rval = std::move(save.value);
  LObject* saved = save.exception.Detach();
  LeaveTry();
  if (!saved) {
    m_bBreak = true;
    return;
  }
  m_ip = int32_t(uint32_t(m_ip) + 1u);
  Dispatch(saved);
}

// The save area lies right above the try frame; words the clause still
// holds above it (a return's locals) go with the frame.
void LContext::LeaveFinally(bool keepReturn) {
  LStackBuffer& stack = *m_stack;
  if (!CheckTryFrame() || stack.m_sp - 5 < stack.m_tp + 5) {
    ThrowIndexOutOfBounds();
    return;
  }
  FinallySave save;
  if (!TakeFinallySave(save, stack.m_tp + 5)) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (!keepReturn) rval = std::move(save.value);
  LeaveTry();
}

void LContext::LeaveTry() {
  LStackBuffer& stack = *m_stack;
  if (!CheckTryFrame()) {
    ThrowIndexOutOfBounds();
    return;
  }
  const int32_t tp = stack.m_tp;
  const int32_t fp = int32_t(uint32_t(stack.m_words[tp + 3].bits));
  const int32_t previous = int32_t(uint32_t(stack.m_words[tp + 4].bits));
  ReleaseStackTo(tp);
  stack.m_sp = tp;
  stack.m_fp = fp;
  stack.m_tp = previous < tp ? previous : -1;
  LPtr<LObject>::Release(m_pThrowing);
  m_pThrowing = nullptr;
}

}  // namespace Vantor
