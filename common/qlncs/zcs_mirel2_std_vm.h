// ZCSMirel2::StandardVM: the complete machine. This file holds its data,
// the address space, the object heaps and handles, and the import-name
// tables; modules, contexts and host calls, native lookup, allocation,
// state saving and the exception report come with their own files.
//
// Address space: m_tableSegment[k] points at the array of the blocks or
// objects of kind k: 1, 4, 5, 6 the modules' image arrays, 7, 8, 9 the
// object heaps' arrays, every other entry the empty array. The table is
// set up by the constructor and ReleaseAllObjects and never changed
// otherwise, so a segment word's kind selects a fixed array and its index
// an element.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/qlncs/zcs_mirel2_object_heap.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "system/s_array.h"
#include "system/s_sorted_string_array.h"
#include "system/s_string.h"
#include "system/s_string_keyed_array.h"

namespace ZCSMirel2 {

class StandardVM : public VirtualMachine {
  ZSL_DECLARE_CLASS(StandardVM, VirtualMachine)
 public:
  // Heap buffers of one allocation kind.
  struct HEAP_SPACE {
    MSystem::SArray<uint32_t> arrayHandle;  // segment words, in creation order
    uint32_t handleCurrent = 0;             // the buffer of the last allocation, 0 for none
  };
  // Import names and their resolved functions; a name's position in
  // arrayName is its machine-wide number and never changes.
  struct IMPORT_TABLE {
    MSystem::SArray<void*> arrayFunction;  // by import number, null until resolved
    MSystem::SSortedStringArray arrayName;
  };
  // A native function registered by name: {name, function}.
  using EXTERNAL_ENTRY = MSystem::SStringKeyedArray<void*>::Element;
  using ObjectArray = MSystem::SArray<Object*>;

  StandardVM();
  ~StandardVM() override;

  const char16_t* GetTypeName() override { return u"MSystem::Mirel2VM"; }

  Object* GetObject(uint32_t segment) override;
  BufferInfo* GetMemoryBlock(BufferInfo* info, uint32_t segment) override;
  int32_t FindImportIndex(const char16_t* className) override;
  int32_t GetImportIndex(const char16_t* className) override;
  MSystem::SEnvironmentInterface* GetEnvironment() override;
  // Kind 0: the default kind; 2 the shared heap, 3 the context heap, any
  // other the local heap. The handle in the high word; 0 for no object. An
  // object this machine already holds keeps its handle.
  uint64_t RegisterObject(Object* object, uint32_t kind) override;
  // Kinds 7, 8, 9 only: takes the object out and empties the references
  // to it (processor lock, then the machine's), then closes and deletes it
  // outside both locks.
  void ReleaseHandle(uint64_t address, ZCSMirel2Processor::Context* context) override;

  // The object at a wanted segment word of kind 7, 8 or 9 (another object
  // there: a free index instead; an object this machine already holds
  // stays where it is); the handle as a VM address, 0 for any other kind.
  uint64_t RegisterObjectAt(ZCSMirel2Processor::Context* context, uint32_t segment, Object* object);
  // Resets the address space and the default kind, closes and deletes the
  // objects of heaps 7, 8, 9 in that order and forgets the contexts.
  // Modules stay attached.
  void ReleaseAllObjects();

  Object* GetObjectLocked(uint32_t segment);
  BufferInfo* GetMemoryBlockLocked(BufferInfo* info, uint32_t segment);
  // The host address of size bytes at offset of the segment, or null when
  // any of them lies outside the block or the block has no memory.
  void* TranslateAddress(uint32_t offset, uint32_t segment, uint64_t size);
  void SetExceptionHandler(ExceptionHandler* handler) { m_pExceptionHandler = handler; }
  ExceptionHandler* GetExceptionHandler() const { return m_pExceptionHandler; }
  void SetEnvironment(MSystem::SEnvironmentInterface* environment) { m_pEnvironment = environment; }

  ObjectHeap& GetObjectHeap(uint32_t segmentKind);

  // --- modules, contexts and host calls (qlncs_mirel2_std_vm_modules.cpp)
  // Where a code address lies: its module, function record and name.
  struct FUNCTION_LOCATION {
    ExecutableModule* module = nullptr;
    const void* function = nullptr;  // the module's FUNCTION_INFO
    const char16_t* name = nullptr;
  };

  // The module table: a module's slot is its index. Attaching binds the
  // module (relocation, linking, images at their segment words); the
  // plain table operations only store or clear the slot.
  int32_t AddModule(ExecutableModule* module);
  int32_t AttachModuleAt(int32_t slot, ExecutableModule* module);
  void DetachModule(ExecutableModule* module);
  int32_t InsertModule(ExecutableModule* module);
  int32_t SetModuleAt(int32_t slot, ExecutableModule* module);
  int32_t IndexOfModule(const ExecutableModule* module);
  void RemoveModule(const ExecutableModule* module);
  void ClearModuleAt(int32_t slot);
  uint32_t GetModuleCount() const { return m_arrayModule.GetLength(); }
  ExecutableModule* GetModuleAt(int32_t slot) const;
  ThreadObject* PeekPrimaryThread() const { return m_pPrimaryThread; }

  uint32_t GetStackSize() override;
  uint32_t GetHeapBlockSize() override;
  uint32_t WaitForContext(ZCSMirel2Processor::Context* context, MSystem::SSynchronismInterface* wait,
                          int64_t timeoutMs) override;
  uint32_t ClearInterrupt(ZCSMirel2Processor::Context* context, uint32_t flags) override;
  uint64_t FindFunction(const char16_t* name) override;
  MSystem::SFileInterface* OpenFile(const char16_t* name, uint32_t flags) override;
  bool CanOpenFile(const char16_t* name) override;

  // Drops every object and makes fresh primary and system contexts.
  virtual void Reset();
  // Ends program threads, drops every object and forgets the module table.
  virtual void Shutdown();
  // Attach (slot < 0: the first free slot), then the initialisers in order
  // on the context; the first error text, else null. The module stays
  // attached when one fails.
  virtual const char16_t* InitializeModule(ThreadObject* context, ExecutableModule* module, int32_t slot);
  virtual const char16_t* LoadModule(ExecutableModule* module, int32_t slot);
  // A module a program loads while it runs: loaded as LoadModule does,
  // then compiled to native code by CompileRunTimeModule.
  const char16_t* LoadRunTimeModule(ExecutableModule* module, int32_t slot);
  // Compiles a module loaded at run time: with an environment only when
  // its JIT switch is on, with its boundary switch and feature word;
  // without one with (0, low word 0xFF, high word 0xFFFFFFFF). Never on a
  // thread inside the interpreter loop (the world lock would wait for that
  // thread): the module stays interpreted there. 0 when compiled.
  uint32_t CompileRunTimeModule(ExecutableModule* module);
  // The finalisers in order, then detach; the first error text (the module
  // stays attached then), else null.
  virtual const char16_t* FinalizeModule(ThreadObject* context, ExecutableModule* module);
  virtual const char16_t* UnloadModule(ExecutableModule* module);
  // Null when no thread object can be made.
  virtual ThreadObject* GetPrimaryThread();
  // Holds MSystem::g_mutexGlobal until UnlockSystemContext; null (and the
  // mutex free) when no context can be made.
  virtual ThreadObject* LockSystemContext();
  virtual void UnlockSystemContext(ThreadObject* context);
  virtual ThreadObject* AcquireContext();
  virtual void ReleaseContext(ThreadObject* context);
  // acc of the call, or 0 after an exception (reported) or without a
  // context (traced).
  virtual uint64_t CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count);
  virtual uint64_t CallFunctionPooled(uint64_t entry, const uint64_t* arguments, uint32_t count);
  virtual uint64_t CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments, uint32_t count);
  virtual uint64_t CallVirtualPooled(uint64_t object, uint32_t index, const uint64_t* arguments, uint32_t count);
  // 0 with the location filled when a function holds the offset, else 1.
  virtual uint32_t FindFunctionInfo(FUNCTION_LOCATION& result, uint32_t offset, uint32_t codeSegment);
  const ObjectArray* GetSegmentArray(uint32_t kind) const { return m_tableSegment[kind & 0xFF]; }
  const IMPORT_TABLE& GetClassImports() const { return m_importClass; }

  // --- native calls (qlncs_mirel2_std_vm_native.cpp)
  // The function of import number n, resolved once under the machine's
  // lock; an unresolved number is looked up again at every call.
  Object* NewObject(ZCSMirel2Processor::Context* context, uint32_t classNumber) override;
  // Without a function: "system call empty vector (name)", a text of the
  // calling thread that stays valid until its next such call.
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context* context, uint32_t nakedNumber,
                                    uint64_t* arguments) override;
  // The registered "zcs_nakedcall_" export, the naked-call rows, then the
  // system-call table by the name as imported.
  virtual void* FindNakedFunction(const char16_t* name);
  virtual void* FindNewObjectFunction(const char16_t* className);
  // The registered table by exact name (a found null entry ends the
  // search), then the program's own export.
  virtual void* FindExternalFunction(const char16_t* name);
  // Registers or replaces; the position in the table, -1 without memory.
  int32_t AddExternalFunction(const char16_t* name, void* function);
  // count entries in order; a negative count: up to the first null name.
  struct EXTERNAL_DEFINITION {
    const char16_t* name;
    void* function;
  };
  void AddExternalFunctions(const EXTERNAL_DEFINITION* entries, int32_t count);
  // Forgets every resolved import; only while no context runs.
  void ClearImportCaches();

  // --- state saving and loading (qlncs_mirel2_std_vm_state.cpp)
  // The object slots work under the system context; the machine and
  // context arguments are not used. The state: flags (7 with a primary
  // thread, else 0), then with the flags the primary thread's state and the
  // class and naked name tables, then the local object heap's section.
  uint32_t Suspend(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override;
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t LoadStateAll(MSystem::SInputStream& reader, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override;
  uint32_t RestoreLinks(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;
  uint32_t Resume(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;

  // Flag bits of the state: what follows the flags word.
  static constexpr uint32_t kStatePrimaryThread = 1;
  static constexpr uint32_t kStateClassNames = 2;
  static constexpr uint32_t kStateNakedNames = 4;
  // A name table: count, then per position the length in UTF-16 units (or
  // kMissingName for a position without a name) and the units. 1 on a
  // short write or read; a read grows with the data, so a forged count or
  // length allocates no more than the stream holds.
  static constexpr uint32_t kMissingName = 0xFFFFFFFF;
  static uint32_t WriteNameTable(const MSystem::SSortedStringArray& table, MSystem::SOutputStream& writer);
  static uint32_t ReadNameTable(MSystem::SSortedStringArray& table, MSystem::SInputStream& reader);
  uint32_t WriteClassNames(MSystem::SOutputStream& writer);
  uint32_t WriteNakedNames(MSystem::SOutputStream& writer);
  // Reads the flags and the items they announce into this machine.
  uint32_t LoadImportNames(MSystem::SInputStream& reader, ZCSMirel2Processor::Context* context);
  // Empty the table (names, index, resolved functions), then read it.
  uint32_t LoadClassNames(MSystem::SInputStream& reader);
  uint32_t LoadNakedNames(MSystem::SInputStream& reader);

  // --- exception report (qlncs_mirel2_std_vm_report.cpp)
  struct FRAME_INFO {
    const char16_t* name = nullptr;  // the function holding the frame's ip
    const void* function = nullptr;  // its FUNCTION_INFO
    const uint8_t* arguments = nullptr;  // host address of the caller's first argument slot
    uint32_t countArgument = 0;          // 64-bit slots, all inside the stack block
    uint64_t addressReturn = 0;
    uint64_t frameCaller = 0;
  };
  // Offers the exception to the handler; unless it takes it, stops the
  // context, traces registers and call trace and shows the report box.
  void ReportException(ZCSMirel2Processor::Context* context, const char16_t* message) override;
  // 0 with the frame filled, 1 when ip and bp give no readable frame.
  uint32_t GetCallerFrame(FRAME_INFO& frame, uint64_t ip, uint64_t bp);
  MSystem::SString FormatArguments(const FRAME_INFO& frame);
  MSystem::SString FormatValue(uint64_t value);
  // Appends the dump of the object the address names; false (nothing
  // appended) when it names none.
  bool FormatObject(MSystem::SString& out, const char16_t* label, uint64_t address);
  MSystem::SString FormatMemoryRow(uint64_t address);

  // --- machine memory (qlncs_mirel2_std_vm_memory.cpp)
  // Up to the largest heap allocation from a heap buffer, beyond it a block
  // of its own at offset 0; 0 on failure.
  uint64_t AllocateBuffer(uint32_t size, uint32_t kind) override;
  // 0 when nothing could be done; the old block is then untouched.
  uint64_t ReallocateBuffer(uint64_t address, uint32_t size) override;
  // Releases only buffer objects; an empty heap buffer goes when the
  // current one of its space is missing or empty as well.
  void FreeBuffer(uint64_t address, ZCSMirel2Processor::Context* context) override;
  uint64_t AllocateHeapBlock(uint32_t size, uint32_t kind);
  // (kind << 24) | i for every heap buffer at index i of that segment kind.
  void ListHeapBuffers(MSystem::SArray<uint32_t>& out, uint32_t segmentKind);

 private:
  // Whether FreeBuffer releases the object of the segment word: a memory
  // block, and for a heap buffer only when it and the current one of its
  // space are empty. Under the machine's lock.
  bool MayReleaseBlock(uint32_t segment);

 public:

 protected:
  void ResetSegmentTable();
  // A new thread object attached to this machine, or null.
  ThreadObject* MakeContext();
  // The entry of a virtual function, or 0 (traced).
  uint64_t FindVirtualEntry(uint64_t object, uint32_t index);

  const ObjectArray* m_tableSegment[256];
  MSystem::SArray<ExecutableModule*> m_arrayModule;
  MSystem::SEnvironmentInterface* m_pEnvironment = nullptr;
  ThreadObject* m_pSystemThread = nullptr;
  MSystem::SArray<ThreadObject*> m_arrayFreeThread;
  uint32_t SaveMachine(MSystem::SOutputStream& writer, bool all);
  uint32_t LoadMachine(MSystem::SInputStream& reader, bool all);
  // The flags, primary thread state and name tables, under the context.
  uint32_t SaveMachineHeader(MSystem::SOutputStream& writer, ThreadObject* context);
  // Every object's save (the primary thread's too) into a stream that keeps
  // nothing: after a failed suspend or save it lets parked threads go on.
  void SaveIntoNothing(ThreadObject* context, bool all);
  // Lists the local heap buffers of the loaded object heap again.
  void RebuildLocalHeapSpace();

  // Pooled host calls under way; a shut-down waits for them.
  std::atomic<uint32_t> m_countPooledCalls{0};
  ThreadObject* m_pPrimaryThread = nullptr;
  HEAP_SPACE m_heapLocal;
  HEAP_SPACE m_heapShared;
  MSystem::SString m_strErrorMessage;
  ExceptionHandler* m_pExceptionHandler = nullptr;
  MSystem::SStringKeyedArray<void*> m_tableExternal;  // EXTERNAL_ENTRYs in name order
  ObjectArray m_arrayEmpty;
  ObjectArray m_arrayCodeImage;
  ObjectArray m_arrayGlobalImage;
  ObjectArray m_arrayConstImage;
  ObjectArray m_arraySharedImage;
  uint32_t m_kindDefaultObject = kKindLocal;
  ObjectHeap m_heapObject{kSegmentLocalObject};
  ObjectHeap m_heapSharedObject{kSegmentSharedObject};
  ObjectHeap m_heapContext{kSegmentContextObject};
  IMPORT_TABLE m_importClass;
  IMPORT_TABLE m_importNaked;
  // The resolved naked functions of the first numbers, read by calls
  // without the machine's lock: the slots never move, and a slot is
  // written once (under the lock) and never changed. Numbers beyond them
  // are resolved under the lock at every call.
  static constexpr uint32_t kUnlockedNakedCount = 1024;
  std::atomic<void*> m_unlockedNaked[kUnlockedNakedCount] = {};
};

}  // namespace ZCSMirel2
