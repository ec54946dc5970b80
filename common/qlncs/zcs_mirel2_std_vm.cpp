/*
 * Turns segment numbers into objects and host addresses, and keeps the heaps that own those
 * objects. The top byte of a segment picks an array from m_tableSegment and the index bits pick
 * the slot in it. Registering puts an object in one of three heaps and returns an address built
 * from its handle; releasing takes it out, then closes and deletes it. Registration, single
 * release, import names and the Locked lookups take GetLock() themselves, while the plain lookups
 * leave that to their caller.
 */
#include "common/qlncs/zcs_mirel2_std_vm.h"

#include "common/qlncs/zcs_mirel2_processor.h"
#include "system/s_file_interface.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(StandardVM, "ZCSMirel2::StandardVM")

StandardVM::StandardVM() { ResetSegmentTable(); }

// Shutdown runs in this body because the heaps and the table are members, destroyed as soon as it
// ends.
StandardVM::~StandardVM() { Shutdown(); }

void StandardVM::ResetSegmentTable() {
  // Kinds without an array point at an empty one, so GetObject can follow any entry without a null
  // test.
  for (const ObjectArray*& entry : m_tableSegment) entry = &m_arrayEmpty;
  m_tableSegment[kSegmentCode] = &m_arrayCodeImage;
  m_tableSegment[kSegmentGlobal] = &m_arrayGlobalImage;
  m_tableSegment[kSegmentConst] = &m_arrayConstImage;
  m_tableSegment[kSegmentShared] = &m_arraySharedImage;
  m_tableSegment[kSegmentLocalObject] = &m_heapObject;
  m_tableSegment[kSegmentSharedObject] = &m_heapSharedObject;
  m_tableSegment[kSegmentContextObject] = &m_heapContext;
}

// Any other kind falls back to the local heap, so callers handling an arbitrary segment check its
// range first.
ObjectHeap& StandardVM::GetObjectHeap(uint32_t segmentKind) {
  if (segmentKind == kSegmentSharedObject) return m_heapSharedObject;
  if (segmentKind == kSegmentContextObject) return m_heapContext;
  return m_heapObject;
}

// --- address space ---

Object* StandardVM::GetObject(uint32_t segment) {
  const ObjectArray* entry = m_tableSegment[segment >> 24];
  return entry->GetAt(segment & ObjectHeap::kIndexMask);
}

// On a missing object info is left untouched; otherwise segment is filled in before the object
// adds the rest.
BufferInfo* StandardVM::GetMemoryBlock(BufferInfo* info, uint32_t segment) {
  Object* object = GetObject(segment);
  if (!object) return nullptr;
  info->segment = segment;
  return object->GetBufferInfo(info);
}

// The lock covers the lookup only and does not keep the returned object alive.
Object* StandardVM::GetObjectLocked(uint32_t segment) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  return GetObject(segment);
}

BufferInfo* StandardVM::GetMemoryBlockLocked(BufferInfo* info, uint32_t segment) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  return GetMemoryBlock(info, segment);
}

void* StandardVM::TranslateAddress(uint32_t offset, uint32_t segment, uint64_t size) {
  BufferInfo info{};
  // A block that reports no memory has no byte to give.
  if (!GetMemoryBlockLocked(&info, segment) || !info.host) return nullptr;
  // An offset below the base wraps to a large d, which the sign test refuses. With base 0x1000 and
  // length 0x100, offset 0x10F0 gives d = 0xF0: size 0x10 fits, 0x11 does not.
  const uint32_t d = offset - info.base;
  // d + size in 64 bits and without wrapping: no size slips past the end.
  if (static_cast<int32_t>(d) < 0 || d > info.length || size > info.length - d) return nullptr;
  return info.host + d;
}

// --- objects ---

uint64_t StandardVM::RegisterObject(Object* object, uint32_t kind) {
  if (!object) return 0;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  // An object already in one of the heaps keeps its handle: a second slot
  // would delete it twice.
  if (GetObject(object->m_handle) == object) return MakeAddress(object->m_handle, 0);
  if (kind == kKindDefault) kind = m_kindDefaultObject;
  ObjectHeap& heap = kind == kKindShared ? m_heapSharedObject : kind == kKindContext ? m_heapContext : m_heapObject;
  heap.Add(object);
  return MakeAddress(object->m_handle, 0);
}

// Puts the object in a slot the caller chose. If it is already registered, the existing address
// comes back instead of the requested one, so callers must use the result.
uint64_t StandardVM::RegisterObjectAt(ZCSMirel2Processor::Context*, uint32_t segment, Object* object) {
  const uint32_t kind = segment >> 24;
  if (!object || kind < kSegmentLocalObject || kind > kSegmentContextObject) return 0;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  if (GetObject(object->m_handle) == object) return MakeAddress(object->m_handle, 0);
  GetObjectHeap(kind).SetAt(segment & ObjectHeap::kIndexMask, object);
  return MakeAddress(object->m_handle, 0);
}

void StandardVM::ReleaseHandle(uint64_t address, ZCSMirel2Processor::Context* context) {
  const uint32_t segment = SegmentOf(address);
  const uint32_t kind = segment >> 24;
  if (kind < kSegmentLocalObject || kind > kSegmentContextObject) return;
  Object* object;
  {
    // The world lock comes before GetLock(): in the other order, a running context blocked on
    // GetLock() could never leave its loop, and both sides would wait forever. For the same
    // reason, the calling thread must not itself be counted as running.
    ZCSMirel2Processor::AutoLockAllContexts world;
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    object = GetObjectHeap(kind).TakeAt(segment & ObjectHeap::kIndexMask);
    // References to the object let go of it here, while readers that
    // forward through them (under this lock) and contexts (stopped) cannot
    // be looking: its Close and destruction run after both locks.
    if (object)
      if (MSystem::SReference* first = object->GetFirstReference()) first->DetachReferenceChain();
  }
  if (!object) return;
  object->Close(this, context);
  delete object;
}

void StandardVM::ReleaseAllObjects() {
  ResetSegmentTable();
  m_kindDefaultObject = kKindLocal;
  // The context heap goes last, so objects in the first two are closed while the contexts still
  // exist.
  m_heapObject.CloseAll(this, nullptr);
  m_heapSharedObject.CloseAll(this, nullptr);
  m_heapContext.CloseAll(this, nullptr);
  // The contexts were objects of the context heap.
  m_pSystemThread = nullptr;
  // Only cleared, not deleted, since the heap owned the thread.
  m_pPrimaryThread = nullptr;
  m_arrayFreeThread.Clear();
}

// --- import names ---

int32_t StandardVM::FindImportIndex(const char16_t* className) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  return m_importClass.arrayName.Find(className);
}

int32_t StandardVM::GetImportIndex(const char16_t* className) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  // Search and insertion share one lock, so two threads asking for the same new name get one
  // number.
  int32_t number = m_importClass.arrayName.Find(className);
  if (number >= 0) return number;
  number = static_cast<int32_t>(m_importClass.arrayName.Add(new MSystem::SString(className ? className : u"")));
  // Keeps both arrays the same length, so a name's number is also a valid index into
  // arrayFunction.
  m_importClass.arrayFunction.SetLength(m_importClass.arrayName.GetLength());
  return number;
}

// An environment set on this machine takes precedence over the base class's.
MSystem::SEnvironmentInterface* StandardVM::GetEnvironment() {
  return m_pEnvironment ? m_pEnvironment : VirtualMachine::GetEnvironment();
}

}  // namespace ZCSMirel2
