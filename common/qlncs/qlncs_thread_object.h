// ZCSMirel2::ThreadObject: a context of a machine as a VM object. It owns
// the context, the memory block of the context's stack, an optional system
// thread that runs it and a table of named 64-bit values local to it.
//
// The stack covers [m_base, 0x01000000) of the object's own handle and grows
// down; it starts empty and doubles on demand up to 16 MiB.
//
// A procedure object is a VM object whose function table holds at index 1
// the function run first, at index 0 the body and at index 2 the function
// run last; each gets the procedure's address as its one argument.
//
// The context's owner (m_pOwner) of every context a machine runs is the
// ZCSMirel2::Object part of the object that owns it; for a thread object
// that is the thread object itself.
//
// Four ZSLObject roots (the Object and Buffer parts, the shell and the
// synchronism part): IsKindOf answers for every chain, DynamicCast gives the
// part of the chain asked for. The object is placed on a 16-byte boundary
// (the shell's allocator) so that its context keeps its alignment.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context_shell.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_string_keyed_array.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SThread;
}

namespace ZCSMirel2 {

// The procedure part: its Run is the system thread's body. A part of its
// own because the shell's Run has another signature.
class ThreadProcedurePart : public MSystem::SProcedure {
 public:
  int32_t Run() override { return RunThread(); }

 protected:
  virtual int32_t RunThread() = 0;
};

class ThreadObject : public BufferObject,
                     public ZCSMirel2Processor::ContextShell,
                     public MSystem::SSynchronismInterface,
                     public ThreadProcedurePart {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  static void* operator new(size_t size) noexcept { return ContextShell::operator new(size); }
  static void operator delete(void* p) noexcept { ContextShell::operator delete(p); }

  static constexpr uint32_t kStackTop = 0x01000000;
  static constexpr uint32_t kMaxStack = 0x01000000;
  static constexpr uint32_t kMinStackStart = 4096;

  ThreadObject();
  ~ThreadObject() override;

  // --- object operations
  const char16_t* GetTypeName() override { return u"MSystem::Thread"; }
  uint32_t Suspend(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t Resume(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;

  // --- the thread object's own operations, in order
  // Registers the object with kind 3 when it has no handle, initialises the
  // context with an empty stack and announces it to the machine.
  virtual void Attach(VirtualMachine* machine);
  // Runs the function until it returns, also through sleeps and
  // suspensions; the text of an exception, else null.
  virtual const char16_t* CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count) override;
  virtual const char16_t* CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments,
                                      uint32_t count) override;
  virtual const char16_t* ContinueCall();
  virtual const char16_t* EndFrameCall();
  // acc of the caller: 0 started, 1 failed.
  virtual uint32_t BeginThread(ZCSMirel2Processor::Context* caller, uint64_t procedure);
  // acc of the caller: 0 finished, 5 still running.
  virtual const char16_t* BeginFrameThread(ZCSMirel2Processor::Context* caller, uint64_t procedure,
                                           uint32_t stackSize);
  virtual const char16_t* ContinueFrameThread(ZCSMirel2Processor::Context* caller);
  virtual const char16_t* ThrowException(ZCSMirel2Processor::Context* caller, uint64_t text);
  virtual bool IsRunning();

  // --- shell operations
  // Slots that fit the own stack block are written without the machine's
  // lock (the block changes only while this context does not run); any
  // other push goes the shell's way.
  const char16_t* PushValues(const uint64_t* values, uint32_t count) override;
  uint32_t WaitWhileSuspended() override;
  uint32_t OnStackExtension(uint32_t flags) override;

  // --- synchronism part: waits for the system thread (1 without one).
  int32_t Wait(int64_t timeoutMs) override;

  // Aborts the system thread (1 s steps, traced) and takes the context out
  // of its machine.
  void Terminate();
  // Ends a run on a thread other than its own system thread (a host call):
  // run state 0 and the state-change bit, as Terminate does.
  void AbortRun();

  // The local storage: the value under the name, or null.
  uint64_t* FindStorage(const char16_t* name) { return m_tableStorage.FindValue(name); }
  // Stores the value; the old one, or 0 for a new name.
  uint64_t SetStorage(const char16_t* name, uint64_t value);

  uint64_t GetProcedure() const { return m_addrProcedure; }
  uint32_t GetPhase() const { return m_phase; }
  uint32_t GetSavedState() const { return m_stateSaved; }
  bool HasSystemThread() const { return m_pThread != nullptr; }
  // True while deleting the object would pull a run away: its context runs
  // a call on the calling thread, or on another thread without a system
  // thread of its own that a Terminate could stop.
  bool IsHeldByARun() const;
  // Set (under the machine's lock) once a program's delete of the object is
  // under way; such a thread deletes no other thread object.
  void MarkBeingDeleted() { m_beingDeleted = true; }
  bool IsBeingDeleted() const { return m_beingDeleted.load(); }
  // The thread object whose context this is, or null.
  static ThreadObject* FromContext(ZCSMirel2Processor::Context* context);
  // The thread object of an owner word (a context's m_pOwner), or null.
  static ThreadObject* FromOwner(void* owner);

 protected:
  int32_t RunThread() override;

 private:
  // Translates the object's function table entry and calls it through the
  // shell's own CallFunction (which returns when the function sleeps).
  const char16_t* ShellCallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments, uint32_t count);
  void ReportToMachine(const char16_t* text);
  // One call of function index with the procedure as its argument.
  const char16_t* CallProcedure(uint32_t index) { return CallVirtual(m_addrProcedure, index, &m_addrProcedure, 1); }
  bool StartSystemThread();
  // Whether Suspend parked the thread, clearing the mark; a thread not
  // parked takes its current run state as the one saved.
  bool TakeParked();

  MSystem::SThread* m_pThread = nullptr;
  uint64_t m_addrProcedure = 0;
  uint32_t m_phase = 0;
  uint32_t m_countPushed = 0;
  bool m_flagAbort = false;
  MSystem::SSignalEvent m_signalSuspended;
  uint32_t m_stateSaved = 0;
  // Set while Suspend holds the thread parked for a save, under
  // MSystem::g_csmutexGlobal: only such a thread is let go again (by
  // SaveState or Resume), and a second Suspend keeps its saved run state.
  bool m_parked = false;
  MSystem::SStringKeyedArray<uint64_t> m_tableStorage;
  // Set while a BeginThread replaces the system thread: a second begin from
  // another thread meanwhile would lose a thread or delete one twice.
  std::atomic<bool> m_beginning{false};
  // Guards m_pThread against its deletion while other threads wait on it;
  // m_countWaiters counts those waits.
  MSystem::SCriticalSection m_lockThread;
  std::atomic<uint32_t> m_countWaiters{0};
  std::atomic<bool> m_beingDeleted{false};
};

// The creation function behind zcs_new_object_MSystem_Thread: a new thread
// object, not attached; null when there is no memory.
ThreadObject* NewThreadObject();

}  // namespace ZCSMirel2

// The thread natives (naked-call convention: the caller's context and its
// argument slots, the thread object's address first for the instance
// natives; null or an exception text, results in the caller's acc).
extern "C" {
ZCSMirel2::Object* zcs_new_object_MSystem_Thread(ZCSMirel2Processor::Context* context, uint32_t classNumber);
const char16_t* zcs_nakedcall_MSystem_Thread_IsRunning(ZCSMirel2Processor::Context* context, uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_Wait(ZCSMirel2Processor::Context* context, uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_BeginThread(ZCSMirel2Processor::Context* context, uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_BeginFrameThread(ZCSMirel2Processor::Context* context,
                                                              uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_ContinueFrameThread(ZCSMirel2Processor::Context* context,
                                                                 uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_ThrowException(ZCSMirel2Processor::Context* context,
                                                           uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_GetCurrentThread(ZCSMirel2Processor::Context* context,
                                                             uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_GetCurrentThreadProc(ZCSMirel2Processor::Context* context,
                                                                 uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_GetLocalStorageAs(ZCSMirel2Processor::Context* context,
                                                              uint64_t* arguments);
const char16_t* zcs_nakedcall_MSystem_Thread_SetLocalStorageAs(ZCSMirel2Processor::Context* context,
                                                              uint64_t* arguments);
}
