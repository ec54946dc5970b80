// Machine memory: heap buffers for small blocks, buffer objects for large
// ones. Registration and in-place resizing of a large block happen under
// the processor-wide lock, taken before the machine's lock: running
// contexts read those arrays and that memory without the machine's lock.
#include <cstring>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_file_interface.h"

namespace ZCSMirel2 {

namespace {
constexpr uint32_t kDefaultMaxHeapBlock = 1024;

// By the object's own class: a reference answers IsKindOf for its target,
// yet its memory is no heap buffer or block of its own.
HeapBufferObject* AsHeapBuffer(Object* object) {
  return object && object->GetRuntimeClass()->IsDerivedFrom(&HeapBufferObject::m_RuntimeClass)
             ? static_cast<HeapBufferObject*>(object)
             : nullptr;
}
BufferObject* AsBufferObject(Object* object) {
  return object && object->GetRuntimeClass()->IsDerivedFrom(&BufferObject::m_RuntimeClass)
             ? static_cast<BufferObject*>(object)
             : nullptr;
}
// Heap buffers and large blocks live in the shared object heap for kind 2,
// in the local one otherwise.
uint32_t RegistrationKind(uint32_t kind) { return kind == kKindShared ? kKindShared : kKindLocal; }
}  // namespace

uint64_t StandardVM::AllocateBuffer(uint32_t size, uint32_t kind) {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  const uint32_t max = environment ? environment->GetMaxHeapBlock() : kDefaultMaxHeapBlock;
  if (size <= max) return AllocateHeapBlock(size, kind);
  BufferObject* block = new BufferObject;
  if (!block) return 0;
  if (block->Allocate(size, 0)) {
    delete block;
    return 0;
  }
  if (kind == kKindDefault) kind = m_kindDefaultObject;
  uint64_t address;
  {
    ZCSMirel2Processor::AutoLockAllContexts world;
    address = RegisterObject(block, RegistrationKind(kind));
  }
  if (!address) delete block;
  return address;
}

uint64_t StandardVM::AllocateHeapBlock(uint32_t size, uint32_t kind) {
  if (kind == kKindDefault) kind = m_kindDefaultObject;
  HEAP_SPACE& space = kind == kKindShared ? m_heapShared : m_heapLocal;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    uint32_t offset;
    if (HeapBufferObject* heap = AsHeapBuffer(GetObject(space.handleCurrent))) {
      if (heap->Alloc(offset, size)) return MakeAddress(space.handleCurrent, offset);
      space.handleCurrent = 0;
    }
    for (uint32_t i = 0; i < space.arrayHandle.GetLength();) {
      const uint32_t h = space.arrayHandle[i];
      HeapBufferObject* heap = AsHeapBuffer(GetObject(h));
      if (!heap) {
        // Released since: the next element moves into its place.
        space.arrayHandle.RemoveAt(i);
        continue;
      }
      if (heap->Alloc(offset, size)) {
        space.handleCurrent = h;
        return MakeAddress(h, offset);
      }
      ++i;
    }
  }
  uint64_t bytes = GetHeapBlockSize();
  if (bytes < uint64_t{size} + 256) bytes = (uint64_t{size} + 512) & ~uint64_t{255};
  if (bytes > UINT32_MAX) return 0;
  HeapBufferObject* heap = new HeapBufferObject;
  if (!heap) return 0;
  if (heap->Allocate(static_cast<uint32_t>(bytes), 0)) {
    delete heap;
    return 0;
  }
  // Registered, entered and allocated from in one hold of the machine's
  // lock: a free elsewhere must never find it registered and empty.
  ZCSMirel2Processor::AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  const uint64_t address = RegisterObject(heap, RegistrationKind(kind));
  if (!address) {
    delete heap;
    return 0;
  }
  const uint32_t h = SegmentOf(address);
  space.arrayHandle.Add(h);
  uint32_t offset;
  if (!heap->Alloc(offset, size)) return 0;
  space.handleCurrent = h;
  return MakeAddress(h, offset);
}

uint64_t StandardVM::ReallocateBuffer(uint64_t address, uint32_t size) {
  if (address == 0) return AllocateBuffer(size, kKindDefault);
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  const uint32_t max = environment ? environment->GetMaxHeapBlock() : kDefaultMaxHeapBlock;
  const uint32_t h = SegmentOf(address);
  const uint32_t l = static_cast<uint32_t>(address);
  BufferObject* block;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    HeapBufferObject* heap = AsHeapBuffer(GetObject(h));
    if (heap) {
      uint32_t offset = l;
      if (size <= max && heap->Realloc(offset, size)) return MakeAddress(h, offset);
      uint32_t n = heap->GetBlockSize(l);
      if (n > size) n = size;
      block = new BufferObject;
      if (!block) return 0;
      if (block->Allocate(size, 0)) {
        delete block;
        return 0;
      }
      if (n) std::memcpy(block->GetBuffer(), heap->GetBuffer() + l, n);
      heap->Free(l);
    }
    if (!heap) block = nullptr;
  }
  if (block) {
    uint64_t moved;
    {
      ZCSMirel2Processor::AutoLockAllContexts world;
      moved = RegisterObject(block, (h >> 24) == kSegmentSharedObject ? kKindShared : kKindLocal);
    }
    if (!moved) delete block;
    return moved;
  }
  // A large block resizes in place; contexts may be reading its memory. A
  // thread object's buffer is its stack, which no program may resize.
  ZCSMirel2Processor::AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  BufferObject* large = AsBufferObject(GetObject(h));
  if (!large || large->IsKindOf(&ThreadObject::m_RuntimeClass) || large->Reallocate(size, 0)) return 0;
  return address;
}

bool StandardVM::MayReleaseBlock(uint32_t segment) {
  Object* object = GetObject(segment);
  if (HeapBufferObject* heap = AsHeapBuffer(object)) {
    if (!heap->IsEmpty()) return false;
    const HEAP_SPACE& space = (segment >> 24) == kSegmentSharedObject ? m_heapShared : m_heapLocal;
    HeapBufferObject* current = AsHeapBuffer(GetObject(space.handleCurrent));
    return !current || current->IsEmpty();
  }
  // Only memory blocks: a thread, module or machine object is no block. A
  // thread object carries its stack as a buffer, yet freeing it would pull
  // a running context (perhaps the caller's own) away.
  return object && object->IsKindOf(&Buffer::m_RuntimeClass) && !object->IsKindOf(&ThreadObject::m_RuntimeClass);
}

void StandardVM::FreeBuffer(uint64_t address, ZCSMirel2Processor::Context* context) {
  const uint32_t h = SegmentOf(address);
  Object* object;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    object = GetObject(h);
    if (HeapBufferObject* heap = AsHeapBuffer(object)) heap->Free(static_cast<uint32_t>(address));
    if (!MayReleaseBlock(h)) return;
  }
  // Decided again under both locks, held through the release: meanwhile
  // another thread may have allocated in the empty heap buffer, or the
  // handle may name another object.
  ZCSMirel2Processor::AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  if (GetObject(h) == object && MayReleaseBlock(h)) ReleaseHandle(address, context);
}

void StandardVM::ListHeapBuffers(MSystem::SArray<uint32_t>& out, uint32_t segmentKind) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  out.Clear();
  const ObjectArray* array = m_tableSegment[segmentKind & 0xFF];
  for (uint32_t i = 0; i < array->GetLength(); ++i)
    if (AsHeapBuffer(array->GetAt(i))) out.Add((segmentKind & 0xFF) << 24 | i);
}

}  // namespace ZCSMirel2
