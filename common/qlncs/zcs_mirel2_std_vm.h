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
  // other the local heap. The handle in the high word; 0 for no object.
  uint64_t RegisterObject(Object* object, uint32_t kind) override;
  // Kinds 7, 8, 9 only: takes the object out (processor lock, then the
  // machine's), then closes and deletes it outside both locks.
  void ReleaseHandle(uint64_t address, ZCSMirel2Processor::Context* context) override;

  // The object at a wanted segment word of kind 7, 8 or 9 (another object
  // there: a free index instead); the handle as a VM address, 0 for any
  // other kind.
  uint64_t RegisterObjectAt(ZCSMirel2Processor::Context* context, uint32_t segment, Object* object);
  // Resets the address space and the default kind, closes and deletes the
  // objects of heaps 7, 8, 9 in that order and forgets the contexts.
  // Modules stay attached.
  void ReleaseAllObjects();

  Object* GetObjectLocked(uint32_t segment);
  BufferInfo* GetMemoryBlockLocked(BufferInfo* info, uint32_t segment);
  // The host address of size bytes at offset of the segment, or null when
  // any of them lies outside the block.
  void* TranslateAddress(uint32_t offset, uint32_t segment, uint64_t size);
  void SetExceptionHandler(ExceptionHandler* handler) { m_pExceptionHandler = handler; }
  ExceptionHandler* GetExceptionHandler() const { return m_pExceptionHandler; }
  void SetEnvironment(MSystem::SEnvironmentInterface* environment) { m_pEnvironment = environment; }

  ObjectHeap& GetObjectHeap(uint32_t segmentKind);
  const ObjectArray* GetSegmentArray(uint32_t kind) const { return m_tableSegment[kind & 0xFF]; }
  const IMPORT_TABLE& GetClassImports() const { return m_importClass; }

 protected:
  void ResetSegmentTable();

  const ObjectArray* m_tableSegment[256];
  MSystem::SArray<ExecutableModule*> m_arrayModule;
  MSystem::SEnvironmentInterface* m_pEnvironment = nullptr;
  ThreadObject* m_pSystemThread = nullptr;
  MSystem::SArray<ThreadObject*> m_arrayFreeThread;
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
};

}  // namespace ZCSMirel2
