// ZCSMirel2::VirtualMachine: the abstract machine that processor contexts
// run in. It owns the address space through which every 64-bit VM address
// {offset: low word, segment word: high word} is translated, the objects
// that programs hold by handle, and the hooks through which contexts report
// exceptions, ask for memory and call native code.
//
// Segment word: kind in bits 24-31, index in bits 0-23. Kinds 0x01, 0x04,
// 0x05, 0x06 are a module's code, global, constant and shared images, 0x07,
// 0x08, 0x09 the local, shared and context object heaps; every other kind
// names nothing. An object's segment word is its handle.
//
// The machine's lock (m_lock, recursive) guards its tables. Changes that can
// move an object heap's array are also made under the processor-wide lock,
// taken first, because running contexts read those arrays without the
// machine's lock.
#pragma once
#include <cstdint>

#include "common/qlncs/zcs_mirel2_object.h"
#include "system/s_critical_section.h"
#include "system/s_string_format.h"

namespace MSystem {
class SEnvironmentInterface;
class SFileInterface;
class SString;
class SSynchronismInterface;
struct FILE_STATUS;
}  // namespace MSystem

namespace ZCSMirel2 {

class ExecutableModule;
class ThreadObject;
class StandardVM;

// Segment kinds.
constexpr uint32_t kSegmentCode = 0x01;
constexpr uint32_t kSegmentGlobal = 0x04;
constexpr uint32_t kSegmentConst = 0x05;
constexpr uint32_t kSegmentShared = 0x06;
constexpr uint32_t kSegmentLocalObject = 0x07;
constexpr uint32_t kSegmentSharedObject = 0x08;
constexpr uint32_t kSegmentContextObject = 0x09;

// Allocation and registration kinds.
constexpr uint32_t kKindDefault = 0;
constexpr uint32_t kKindLocal = 1;
constexpr uint32_t kKindShared = 2;
constexpr uint32_t kKindContext = 3;

constexpr uint64_t MakeAddress(uint32_t segment, uint32_t offset) { return uint64_t{segment} << 32 | offset; }
constexpr uint32_t SegmentOf(uint64_t address) { return static_cast<uint32_t>(address >> 32); }
constexpr uint32_t OffsetOf(uint64_t address) { return static_cast<uint32_t>(address); }

// Offered every exception of a machine first; true when it took it.
class ExceptionHandler {
 public:
  virtual bool HandleException(VirtualMachine* machine, ZCSMirel2Processor::Context* context,
                               const char16_t* message) = 0;

 protected:
  ~ExceptionHandler() = default;
};

class VirtualMachine : public Object {
  ZSL_DECLARE_CLASS(VirtualMachine, Object)
 public:
  VirtualMachine() = default;
  ~VirtualMachine() override = default;
  VirtualMachine(const VirtualMachine&) = delete;
  VirtualMachine& operator=(const VirtualMachine&) = delete;

  // --- Object operations: a machine is no memory block.
  BufferInfo* GetBufferInfo(BufferInfo*) override { return nullptr; }
  void* GetBufferAt(uint32_t) override { return nullptr; }

  // --- the machine's own slots, in order
  virtual Object* GetObject(uint32_t segment) = 0;
  virtual BufferInfo* GetMemoryBlock(BufferInfo* info, uint32_t segment) = 0;
  virtual int32_t FindImportIndex(const char16_t* className) = 0;
  virtual int32_t GetImportIndex(const char16_t* className) = 0;
  virtual Object* NewObject(ZCSMirel2Processor::Context* context, uint32_t classNumber) = 0;
  virtual const char16_t* CallNakedFunction(ZCSMirel2Processor::Context* context, uint32_t nakedNumber,
                                            uint64_t* arguments) = 0;
  virtual MSystem::SEnvironmentInterface* GetEnvironment();
  // The environment's initial stack size, else 4096.
  virtual uint32_t GetStackSize();
  // The environment's heap size, else 61440.
  virtual uint32_t GetHeapBlockSize();
  virtual uint64_t AllocateBuffer(uint32_t size, uint32_t kind) = 0;
  virtual uint64_t ReallocateBuffer(uint64_t address, uint32_t size) = 0;
  virtual void FreeBuffer(uint64_t address, ZCSMirel2Processor::Context* context) = 0;
  virtual uint64_t RegisterObject(Object* object, uint32_t kind) = 0;
  virtual void ReleaseHandle(uint64_t address, ZCSMirel2Processor::Context* context) = 0;
  virtual uint32_t WaitForContext(ZCSMirel2Processor::Context* context, MSystem::SSynchronismInterface* wait,
                                  int64_t timeoutMs) = 0;
  virtual void ReportException(ZCSMirel2Processor::Context* context, const char16_t* message) = 0;
  virtual uint32_t ClearInterrupt(ZCSMirel2Processor::Context* context, uint32_t flags);
  virtual void OnModuleLoaded(uint32_t, ExecutableModule*) {}
  virtual void OnModuleUnloaded(uint32_t, ExecutableModule*) {}
  virtual void OnContextStarted(ThreadObject*) {}
  virtual void OnContextEnded(ThreadObject*) {}
  virtual uint64_t FindFunction(const char16_t* name) = 0;
  // Through the environment; null without one.
  virtual MSystem::SFileInterface* OpenFile(const char16_t* name, uint32_t flags);
  // True when the environment or the current URL opener knows the file.
  virtual bool CanOpenFile(const char16_t* name);
  // 0, or 1 when neither the environment nor the URL opener gives it.
  virtual uint32_t GetFileStatus(const char16_t* name, MSystem::FILE_STATUS& status);
  // The environment's full path, else a copy of the name.
  virtual MSystem::SString& GetFullPath(MSystem::SString& out, const char16_t* name);

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  MSystem::SCriticalSection& GetLock() { return m_lock; }

  // Formats the text with printf-style directives, each argument taken from
  // the next of count 64-bit slots (StandardVM: strings are VM addresses).
  static void FormatString(StandardVM* machine, MSystem::SString& out, const char16_t* format, const uint64_t* slots,
                           uint32_t count);

  // The argument supplier of FormatString. Past the last slot integers,
  // reals and characters are 0 and strings "(null)".
  class SFormatVarArg : public MSystem::SStringFormatSupplier {
   public:
    SFormatVarArg(StandardVM* machine, const uint64_t* slots, uint32_t count)
        : m_pMachine(machine), m_pSlots(slots), m_count(count) {}
    int64_t GetNextInteger() override;
    double GetNextReal() override;
    char16_t GetNextChar() override;
    // The UTF-16 text at the slot's VM address, up to its terminator or its
    // block's end; "(null)" when the address does not translate for 2 bytes.
    const char16_t* GetNextString(MSystem::SString& out) override;

   private:
    bool Next(uint64_t& slot);

    StandardVM* m_pMachine;
    const uint64_t* m_pSlots;
    uint32_t m_count;
    uint32_t m_index = 0;
  };

 private:
  MSystem::SCriticalSection m_lock;
};

}  // namespace ZCSMirel2
