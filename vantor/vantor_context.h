// The execution context of a script thread: its registers, its word stack,
// its execution state and locks. The instruction runs, interrupts and
// waiting come with the interpreter; this is the context's data and its
// making and ending.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LBufferAccess;
class LClass;
class LCodeBuffer;
class LFunctionObj;
class LObject;
class LVirtualMachine;

class LContext : public Object {
 public:
  enum State : int32_t { stateAborted = -1, stateFinished = 0, stateRunning = 1, stateWaiting = 2 };
  enum Interrupt : int32_t { interruptNone = 0, interruptBreak = 1, interruptThrow = 2, interruptAbort = 3 };
  using StepRoutine = void (LContext::*)();

  // A stack of stackWords words (256 for script threads); the machine's
  // debugger, when it has one, chooses the debugging run.
  explicit LContext(LVirtualMachine* machine, uint32_t stackWords = 256);
  ~LContext() override;
  LContext(const LContext&) = delete;
  LContext& operator=(const LContext&) = delete;

  using Word = LCodeBuffer::Word;
  using Handler = void (LContext::*)(const Word&);
  static constexpr uint32_t kJumpsPerRun = 65535;
  // An instruction run also ends after this many instructions (as many as
  // a loop of bare jumps runs), so a loop of many plain instructions and
  // one jump still returns from Step after bounded work: a host giving a
  // script one run a frame gets its frame back.
  static constexpr uint32_t kInstructionsPerRun = 65536;
  // Zeroing stack words counts against a run as well: one jump for this
  // many words, so a loop over large frames still ends its run.
  static constexpr uint32_t kZeroedWordsPerJump = 16;

  // The registers that are plain numbers: the state, the stack's
  // registers, ip and the mark of an unowned word on top.
  struct StackRegisters {
    int32_t state = stateFinished;
    int32_t sp = 0, ap = 0, fp = 0, lp = 0, tp = -1, chain = -1;
    int32_t ip = -1;
    bool unownedWordOnTop = false;
  };
  // The registers a call from native code saves and restores.
  struct Registers : StackRegisters {
    LValue rval;
    LPtr<LObject> throwing;
    LPtr<LObject> except;
    LCodeBuffer* code = nullptr;
    // The share of the code that was running (see m_codeHold).
    std::shared_ptr<LCodeBuffer> codeHold;
    std::function<bool(int64_t)> wait;
  };
  // One call from native code, kept between its slices.
  struct CallState {
    int32_t done = 0;
    // The call's nesting level in its context (see m_callDepth).
    int32_t depth = 0;
    Registers saved;
    LValue result;
    LPtr<LObject> exception;
    // Default objects cloned for the call; they die when it ends.
    std::vector<LPtr<LObject>> clones;
    // A break or throw posted to the execution the call nests in, posted
    // again when the call ends.
    int32_t interrupt = interruptNone;
    LPtr<LObject> interruptException;
  };
  // The uncaught exception (null when none) and the returned value.
  struct CallResult {
    LPtr<LObject> exception;
    LValue value;
    // The call ran past its time limit and was aborted.
    bool timedOut = false;
    // The call was aborted by the stop flag it was given.
    bool stopped = false;
  };

  // The thread's current context.
  static LContext* GetCurrent();
  void SetCurrent();
  static void SetCurrent(LContext* context);

  // Factories: a new object with one reference for the caller, or null.
  LObject* NewString(const LString& text);
  LObject* NewString(const char16_t* text);
  LObject* NewInteger(int64_t value);
  LObject* NewDouble(double value);
  LObject* NewRuntimeException(int32_t code);
  // A Pointer over bytes zero bytes, or over a copy of bytes at data (null
  // data: null); null past 2^31-1 bytes or without memory.
  LObject* NewPointer(int64_t bytes);
  LObject* NewPointer(const void* data, int64_t bytes);
  LObject* NewPointerOn(std::shared_ptr<LArrayBuffer> buffer);
  LObject* NewArray(LClass* elementClass = nullptr);
  LObject* NewSceneManagerContext();

  std::unique_lock<std::recursive_mutex> LockExecution() { return std::unique_lock<std::recursive_mutex>(m_mutexExec); }
  // The execution lock taken ahead of the context's drivers: the running
  // slice is asked to stop (a break), and no driver begins another slice
  // until the suspender holds the lock. The lock goes with the object.
  class Suspension {
   public:
    Suspension() = default;
    explicit Suspension(LContext& context);
    Suspension(Suspension&& other) noexcept;
    Suspension& operator=(Suspension&& other) noexcept;
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    ~Suspension() { Release(); }
    bool Holds() const { return m_context != nullptr; }
    void Release();

   private:
    LContext* m_context = nullptr;
    std::unique_lock<std::recursive_mutex> m_lock;
  };
  Suspension Suspend() { return Suspension(*this); }
  // A driver's point between slices: while a suspender waits for the
  // execution lock, waits until it has it. A thread that may hold the lock
  // already (inside the context's own slice, or holding its suspension)
  // goes on at once.
  void StandAsideForSuspenders();
  void ClearException();
  // The stepping record of the debugger (null until the first step).
  void SetDebuggerState(std::shared_ptr<LDebugger::Instance> state) { m_debugState = std::move(state); }
  const std::shared_ptr<LDebugger::Instance>& GetDebuggerState() const { return m_debugState; }

  // Releases the owned-reference chain down to level (all of it when
  // negative); lp is lowered to level (unsigned).
  void ReleaseStackTo(int32_t level);
  // Releases and pops count words.
  void FreeStack(uint32_t count);

  int32_t GetState() const { return m_state; }
  bool IsBusy() const { return m_state > 0; }

  // Running.
  void Step() { (this->*m_pfnStep)(); }
  int32_t Run(int64_t timeoutMs) { return RunSlice(timeoutMs, true); }
  // Run; with clockFirst false the time limit counts from the end of the
  // first instruction run (a call that ends in it reads no clock).
  int32_t RunSlice(int64_t timeoutMs, bool clockFirst);
  int32_t RunToEnd();
  void PostInterrupt(int32_t level, LObject* exception);
  bool HandleInterrupt();
  void WaitFor(std::function<bool(int64_t)> waitFunction);
  void StepInstructions();
  void StepInstructionsDebug();
  // Calls a function from an instruction: natives at once, code by a
  // pushed return address and a switch of code buffer.
  void CallFunction(LFunctionObj* function);

  // Calls from native code. With a time limit (milliseconds, negative:
  // none) a call still running when it passes is aborted: timedOut is set.
  // Once *stop (when given) turns true, another thread having set it, the
  // call still running is aborted as well.
  CallResult SyncCallFunction(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0,
                              int64_t timeLimitMs = -1, const std::atomic<bool>* stop = nullptr);
  // True when the call already ended.
  bool BeginCall(CallState& call, LFunctionObj* function, const LValue* arguments, int32_t count);
  bool ContinueCall(CallState& call, int64_t timeoutMs);
  void EndCall(CallState& call);
  void SaveRegisters(Registers& registers);
  void RestoreRegisters(Registers& registers);
  // Pushes the arguments (the object first for a method) and the declared
  // defaults beyond them; cloned default objects go to clones. Returns the
  // number of words pushed.
  int32_t PushArguments(LFunctionObj* function, const LValue* arguments, int32_t count,
                        std::vector<LPtr<LObject>>* clones = nullptr);
  void ResetForCall();
  // Injects a call of a script function at the current position: it runs
  // when the context runs next, then callback sees its value and the
  // interrupted code continues with rval unchanged. Null functions and
  // functions without code inject nothing.
  void InterruptFunction(LFunctionObj* function, const LValue* arguments, int32_t count,
                         std::function<void(LContext&, LValue&)> callback);

  // Script exceptions.
  void ThrowException(const char16_t* message, const char16_t* className);
  // Takes over the reference to exception.
  void ThrowObject(LObject* exception);
  void ThrowRuntimeError(int32_t code);
  static void ThrowExceptionOnCurrent(const char16_t* message, const char16_t* className);
  static void ThrowRuntimeErrorOnCurrent(int32_t code);
  void ThrowNullPointer();
  void ThrowIndexOutOfBounds();
  void ThrowPointerOutOfBounds();
  void ThrowAlignmentMismatch();
  void ThrowNoImplementation(LFunctionObj* function);
  void ThrowNoVirtualTable(LClass* objectClass, LClass* requested);
  // Pops the exception object and sends it to its handler.
  void DispatchException();
  void EnterFinally();
  void ReturnFromFinally();
  // keepReturn: a return inside the clause set the return register; the
  // value put aside when the clause began is dropped, not restored.
  void LeaveFinally(bool keepReturn = false);
  void LeaveTry();

  LVirtualMachine* m_pVM;
  LCodeBuffer* m_pCode = nullptr;
  std::shared_ptr<LStackBuffer> m_stack;
  int32_t m_ip = -1;
  uint64_t eximm;
  LValue rval;
  LObject* m_pThrowing = nullptr;
  LObject* m_pNullException = nullptr;
  LObject* except = nullptr;
  std::unique_ptr<Object> m_pWaitNode;
  int32_t m_state = stateFinished;
  std::function<bool(int64_t)> m_fnWait;
  std::atomic<bool> m_bBreak{false};
  bool m_bThrowing = false;
  uint32_t m_nJumps = 0;
  // The last instruction run left an object reference on the stack that
  // no chain node owns yet and the next instruction takes (push.new before
  // its push.chain, push.obj before a throw). A posted throw or abort taken
  // there would unwind past it and keep the object alive for good, so it
  // is taken one instruction later; the deferrals are counted so that code
  // made of nothing but such pushes cannot hold one off for good.
  bool m_unownedWordOnTop = false;
  uint32_t m_interruptDeferrals = 0;
  static bool LeavesUnownedWord(uint8_t code);
  // True when a posted throw or abort waits for the next instruction.
  bool DeferInterrupt();
  // The instruction budget of a slice: one instruction while a posted
  // interrupt is deferred, so that it is taken right after it.
  uint32_t SliceBudget() const;
  // Changed under m_mutexInterrupt; atomic so the run loop can see that
  // none is pending without taking the lock.
  std::atomic<int32_t> m_interrupt{interruptNone};
  LObject* m_pInterruptException = nullptr;
  std::recursive_mutex m_mutexExec;
  // Suspenders asking for the execution lock and not yet holding it; the
  // hand-over mutex and condition wake the drivers standing aside.
  std::atomic<int32_t> m_suspendersWaiting{0};
  std::mutex m_handOverMutex;
  std::condition_variable m_handOverCondition;
  // The thread holding a suspension (none: a default id), and how deep it
  // nests its suspensions (under the execution lock).
  std::atomic<std::thread::id> m_suspensionHolder{};
  int32_t m_suspensionDepth = 0;
  std::mutex m_mutexInterrupt;
  std::shared_ptr<LDebugger::Instance> m_debugState;
  StepRoutine m_pfnStep = &LContext::StepInstructions;
  // The finally save areas in use, by stack index. The record holds the
  // saved exception and value with their references; the stack words are
  // copies without references (a script overwriting them changes nothing
  // the runtime releases). Released when the stack is released below them.
  struct FinallySave {
    int32_t area = 0;
    LPtr<LObject> exception;
    LValue value;
  };
  std::vector<FinallySave> m_finallySaves;
  // A share of the code the last instruction run executed: a native may
  // drop the last holder of the function whose code is running.
  std::shared_ptr<LCodeBuffer> m_codeHold;
  // Calls from native code begun and not yet ended. Only the innermost one
  // runs: a call another thread began over it keeps the registers until it
  // ends.
  int32_t m_callDepth = 0;
  // The level of the call whose slice ContinueCall runs (0: none). Run
  // runs nothing while a call above that level is active.
  int32_t m_runningCall = 0;
  // Closures entered by CallFunction, held while their value list is on the
  // stack (from level up): a closure that drops the last reference to
  // itself still reads its captured objects. Released with the stack.
  struct CallHold {
    int32_t level = 0;
    LPtr<LObject> function;
  };
  std::vector<CallHold> m_callHolds;

  // A range of bytes a Pointer verified when its address was fetched
  // (push.faddr). Raw accesses are allowed only from the very address
  // fetched, inside the bytes verified, while the buffer lives, has not
  // moved and still holds them.
  struct VerifiedRange {
    std::weak_ptr<LArrayBuffer> buffer;
    uint8_t* base = nullptr;
    uint32_t offset = 0;
    uint32_t bytes = 0;
    int32_t frame = 0;
    uint64_t order = 0;
  };
  static constexpr size_t kMaxVerifiedRanges = 4096;
  std::unordered_map<const uint8_t*, VerifiedRange> m_verified;
  uint64_t m_verifiedOrder = 0;
  // The address of bytes bytes at address + displacement when a verified
  // range of this context holds them, else null. With access, the access
  // to that range's buffer is opened for the caller's memory operation
  // (null when it cannot be: the buffer was revoked).
  uint8_t* VerifiedAddress(const uint8_t* address, int64_t displacement, int64_t bytes,
                           LBufferAccess* access = nullptr);

 protected:
  // Sends exception (its reference taken over) to the innermost handler.
  void Dispatch(LObject* exception);
  void RaiseRuntimeError(int32_t code, const char16_t* message = nullptr);
  // Pushes, raising IndexOutOfBoundsException when the stack cannot grow.
  bool Push(LStackWord word);
  bool PushObject(LObject* owned);
  // st(n) and the word at an index; null after raising
  // IndexOutOfBoundsException when outside the words in use.
  LStackWord* St(uint32_t n);
  LStackWord* WordRef(int64_t index);
  bool CheckTryFrame();
  // Pushes a script function's captured values and the return address and
  // switches to its code, without ending the instruction run; false after
  // raising when the stack cannot grow.
  bool EnterCode(LFunctionObj* function);
  // SaveRegisters and RestoreRegisters for a caller holding the execution
  // lock.
  void SaveRegistersHeld(Registers& registers);
  void RestoreRegistersHeld(Registers& registers);
  // The registers the interrupt lock does not guard (all but the state's
  // wait function), saved; and ResetForCall's part outside that lock.
  // The stack's registers, ip, the state (saved only) and the mark of an
  // unowned word on top.
  void SaveStackRegisters(StackRegisters& registers) const;
  void RestoreStackRegisters(const StackRegisters& registers);
  void SavePlainRegisters(Registers& registers);
  void ResetPlainForCall();
  // Both at once for a call, the references and the code's share moved to
  // the saved registers rather than counted there and let go of here; and
  // RestoreRegistersHeld moving them back when the call ends.
  void SaveAndResetPlainForCall(Registers& registers);
  void RestoreRegistersAfterCall(Registers& registers);
  // RunSlice for a caller holding the execution lock whose call is the
  // innermost one (ContinueCall).
  int32_t RunHeld(int64_t timeoutMs, bool clockFirst);
  // BeginCall and EndCall for a caller holding the execution lock with this
  // context current; and one slice of a call that is the innermost one,
  // true when the call ended in it.
  bool BeginCallHeld(CallState& call, LFunctionObj* function, const LValue* arguments, int32_t count);
  void EndCallHeld(CallState& call);
  bool RunCallSliceHeld(CallState& call, int64_t timeoutMs);
  // The call path for the common case, with the execution lock held: a
  // context that is idle (no execution, exception, thrown object, code,
  // wait, pending interrupt or outer call) and a script function without
  // captured values or a value list. Its saved registers are plain numbers
  // and the return value, so the interrupt lock is not taken and no
  // reference is put aside. IdleCallFitsHeld says whether a call may take
  // it (its arguments' fit included).
  //
  // Such a call keeps no CallState while its first slice runs: its saved
  // registers are plain numbers and the caller's return value (IdleCall),
  // built in place. One that ends there ends from them; one that does not
  // gets a CallState made from them (a full register set: the rest of an
  // idle context's registers are empty) and goes on as any other call.
  struct IdleCall {
    // Saved from context as the call begins: its plain registers and a
    // copy of its return value, which the callee starts with.
    explicit IdleCall(const LContext& context) : rval(context.rval) { context.SaveStackRegisters(saved); }
    StackRegisters saved;
    LValue rval;
    int32_t depth = 0;
    // Default objects cloned for the call (most calls clone none).
    std::vector<LPtr<LObject>> clones;
  };
  bool IdleCallFitsHeld(const LFunctionObj* function, const LValue* arguments, int32_t count) const;
  void BeginIdleCallHeld(IdleCall& call, LFunctionObj* function, const LValue* arguments, int32_t count);
  // Begins the call, runs its first slice and, when the call ends there,
  // ends it into result: true. False when it goes on (still running or
  // waiting).
  bool SyncCallIdleHeld(IdleCall& call, CallResult& result, LFunctionObj* function, const LValue* arguments,
                        int32_t count);
  // Ends an idle call whose first slice ended it, its value and exception
  // handed to result.
  void EndIdleCallHeld(IdleCall& call, CallResult& result);
  // SyncCallFunction's other ways: an idle call that did not end in its
  // first slice, and the general path; each releases lock between slices
  // and fills result. FinishSyncCall runs the slices after the first.
  void ContinueIdleSyncCall(std::unique_lock<std::recursive_mutex>& lock, IdleCall& idle, CallResult& result,
                            int64_t timeLimitMs, const std::atomic<bool>* stop, int64_t start);
  void SyncCallGeneral(std::unique_lock<std::recursive_mutex>& lock, CallResult& result, LFunctionObj* function,
                       const LValue* arguments, int32_t count, int64_t timeLimitMs, const std::atomic<bool>* stop,
                       int64_t start);
  void FinishSyncCall(CallState& call, CallResult& result, bool ended, int64_t timeLimitMs,
                      const std::atomic<bool>* stop, int64_t start);
  // Takes a share of m_pCode before it runs; false after raising when it
  // is no longer a live code buffer.
  bool HoldCode();
  // Takes the record of the save area at stack index area; false when
  // none is there.
  bool TakeFinallySave(FinallySave& save, int32_t area);
  // With access, the buffer's access is opened for the caller's memory
  // operation.
  uint8_t* GetPointerAddress(int64_t index, int64_t offset, int64_t count, uint8_t nullRaises,
                             VerifiedRange* range = nullptr, LBufferAccess* access = nullptr);
  void RecordVerifiedRange(uint8_t* address, VerifiedRange range);
  void LoadRaw(uint8_t* address, int64_t displacement, uint8_t code);
  void StoreRaw(uint8_t* address, int64_t displacement, const Word& w);
  bool CheckAlignment(const uint8_t* address, uint8_t alignment);
  void PushFieldAddress(int64_t index, int64_t offset, const Word& w);
  void LoadThrough(int64_t index, int64_t offset, uint8_t code);
  void StoreThrough(int64_t index, int64_t offset, const Word& w);
  void CountJump();
  void CountZeroedWords(uint32_t words);

#define VANTOR_INSTRUCTION(name) void instruction_##name(const Word& w);
#include "vantor/vantor_instruction_list.h"
#undef VANTOR_INSTRUCTION

  static const std::array<Handler, 256> s_handlers;
};

}  // namespace Vantor
