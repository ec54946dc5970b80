// ZCSMirel2Processor::ContextShell: a context wrapped in a polymorphic
// object that owns the policy around the interpreter loop. It prepares each
// run, acts on the control bits that stop the loop, turns faults into
// machine exceptions and calls VM functions from the host with its stack
// helpers. The thread object derives from it and supplies the stack block,
// its growth and suspension.
//
// ZSLObject comes first and the context second; the shell is placed on a
// 16-byte boundary (its operator new over-allocates through
// zsl_stub_malloc and keeps the raw pointer just below the object), so the
// context inside it keeps its alignment.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/qlncs/zcs_mirel2_context.h"
#include "zsl/zsl_object.h"

namespace ZCSMirel2Processor {

class ContextShell : public ZSLObject, public Context {
  ZSL_DECLARE_CLASS(ContextShell, ZSLObject)
 public:
  ContextShell() = default;
  ~ContextShell() override = default;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  // --- slots, in order
  // Flushes the caches, resolves ip's code block (status 0, else 0x2) and
  // refreshes the stack record from sp; true when the stack was found.
  virtual bool PrepareToRun();
  virtual uint32_t Run();
  // Runs until something needs the caller; an unhandled exception's text,
  // else null.
  virtual const char16_t* Execute();
  // Dispatches to the handler record at xp; the text back when none
  // translates, else null.
  virtual const char16_t* RaiseException(const char16_t* message);
  virtual uint32_t WaitWhileSuspended();
  // 5 while still sleeping, else 0.
  virtual uint32_t CountDownSleep();
  virtual const char16_t* CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count);
  virtual const char16_t* CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments, uint32_t count);
  virtual const char16_t* PushValues(const uint64_t* values, uint32_t count);
  virtual const char16_t* PushBytes(uint32_t* slots, const void* bytes, uint32_t count);
  virtual const char16_t* PushString(uint32_t* slots, const char16_t* text, int32_t length);
  virtual const char16_t* AllocateStack(uint8_t** host, int32_t slots);
  virtual uint32_t FreeStack(uint32_t slots);
  virtual uint32_t OnGlobalInterrupt(uint32_t flags);
  virtual uint32_t OnSystemCall(uint32_t flags);
  // Grows the stack: the owner's.
  virtual uint32_t OnStackExtension(uint32_t flags) = 0;
  virtual uint32_t OnFarJump(uint32_t flags);
  virtual uint32_t OnMachineInterrupt(uint32_t flags);
  virtual const char16_t* GetExceptionMessage(uint32_t flags);

  // True while a Run of this context is under way on some thread, also
  // while it waits inside a system call or for the processor-wide lock:
  // deleting the object then would pull the run away under its thread.
  bool IsInRun() const { return m_countRuns.load() != 0; }

 protected:
  // The entry at index of an object's function table; false (traced) when
  // the object or its table entry lies outside the address space.
  bool TranslateVirtualEntry(uint64_t object, uint32_t index, uint64_t* entry);

 private:
  // Sets the run state under the global lock without the state-change bit.
  void StoreRunState(uint32_t state);

  // Runs under way (a run may nest in a system call of another context).
  std::atomic<uint32_t> m_countRuns{0};
};

}  // namespace ZCSMirel2Processor
