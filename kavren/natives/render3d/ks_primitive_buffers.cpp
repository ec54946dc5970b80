// The allocations of the primitive-buffer protocol and the views of their
// arrays (see the header for the rules).
#include "kavren/natives/render3d/ks_primitive_buffers.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_structure.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "platform/lock.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/s_object.h"

namespace Kavren {

using MirelGL::S3DVertexBufferInterface;

namespace {

// One open allocation.
struct Allocation {
  MSystem::SSyncReference buffer;  // the engine buffer (its render buffer root)
  uintptr_t thread = 0;
  S3DVertexBufferInterface::PrimitiveBuffer record;
  uint32_t countIndex = 0;
  uint32_t countVertex = 0;
  uint32_t tag = 0;  // of its views
  KSNativeObject* owner = nullptr;              // the wrapper that allocated (not counted)
  S3DVertexBufferInterface* engine = nullptr;   // the buffer, while the reference holds
};

std::vector<std::unique_ptr<Allocation>>& Table() {
  static std::vector<std::unique_ptr<Allocation>> table;
  return table;
}

// The engine buffer as the table names it.
MSystem::SObject* KeyOf(S3DVertexBufferInterface* buffer) { return static_cast<MirelGL::S3DRenderBufferInterface*>(buffer); }

// Drops entries whose buffer went; the calling thread's entry for the
// buffer, or the end. Under the global lock.
std::vector<std::unique_ptr<Allocation>>::iterator FindOwn(S3DVertexBufferInterface* buffer) {
  auto& table = Table();
  for (size_t i = 0; i < table.size();) {
    if (!table[i]->buffer.GetTarget()) {
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  const uintptr_t self = platform::CurrentThreadTag();
  MSystem::SObject* key = KeyOf(buffer);
  for (auto it = table.begin(); it != table.end(); ++it)
    if ((*it)->thread == self && (*it)->buffer.GetTarget() == key) return it;
  return table.end();
}

// Takes the calling thread's allocation of the buffer out of the table.
std::unique_ptr<Allocation> TakeOwn(S3DVertexBufferInterface* buffer) {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  auto it = FindOwn(buffer);
  if (it == Table().end()) return nullptr;
  std::unique_ptr<Allocation> taken = std::move(*it);
  Table().erase(it);
  return taken;
}

// The allocating wrapper lets go of its buffer (dispose, reset, deletion):
// the allocation ends first, so a buffer that lives on (a borrowed
// wrapper's) is not left locked by this thread for good. Every wrapper's
// release comes here: the entry is found by the wrapper alone, and only an
// allocating wrapper's buffer is touched (another wrapper's engine object
// may be going on another thread, a borrowed image a skin reload frees).
void OnWrapperReleased(KSNativeObject* wrapper) {
  if (!wrapper) return;
  std::unique_ptr<Allocation> taken;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    auto& table = Table();
    const uintptr_t self = platform::CurrentThreadTag();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if ((*it)->owner == wrapper && (*it)->thread == self && (*it)->buffer.GetTarget()) {
        taken = std::move(*it);
        table.erase(it);
        break;
      }
    }
  }
  if (!taken) return;
  // The wrapper still holds its buffer while the notice runs.
  KSEngineMemoryViews::RevokeViewsOf(KeyOf(taken->engine), taken->tag);
  taken->engine->FreePrimitiveBuffer(taken->record);
}

// A thread that ends during an allocation (a script thread returning
// without adding or freeing) would leave the engine's lock held by no
// thread, and a later thread given the same tag would pass for its owner.
// Its allocations end as it ends, on it (the lock's owner). Under the
// global lock, which the buffer's deletion notice needs.
void EndAllocationsOfThisThread() {
  const uintptr_t self = platform::CurrentThreadTag();
  for (;;) {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    auto& table = Table();
    auto it = table.begin();
    while (it != table.end() && ((*it)->thread != self || !(*it)->buffer.GetTarget())) ++it;
    if (it == table.end()) return;
    std::unique_ptr<Allocation> taken = std::move(*it);
    table.erase(it);
    KSEngineMemoryViews::RevokeViewsOf(taken->buffer.GetTarget(), taken->tag);
    taken->engine->FreePrimitiveBuffer(taken->record);
  }
}

struct ThreadEnd {
  ~ThreadEnd() { EndAllocationsOfThisThread(); }
};

uint32_t NextTag() {
  // High tags, apart from the small ones other views of a buffer may use.
  static std::atomic<uint32_t> next{0};
  return 0x80000000u | (next.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
}

// The member becomes a view over bytes of engine memory: a structure
// pointer of the class, or a 32-bit typed array without class. Nothing
// (the member stays as it was) for no memory; raised exceptions dropped.
void SetViewMember(KSContext* context, KSObject* record, const char16_t* name, const char16_t* className,
                   S3DVertexBufferInterface* buffer, KSNativeObject* wrapper, void* address, uint64_t bytes,
                   uint32_t tag) {
  if (!address || bytes == 0 || bytes > UINT32_MAX) return;
  KSArrayBuffer* view = KSEngineMemoryViews::NewView(context, KeyOf(buffer), wrapper, static_cast<uint8_t*>(address),
                                                     static_cast<uint32_t>(bytes), tag);
  if (!view) return;
  const bool pendingBefore = context->HasException();
  KSObject* pointer = nullptr;
  if (className) {
    auto* cls = ks_cast<KSStructuredPointerClass>(context->GetClassByPath(className));
    if (cls) pointer = context->NewStructuredPointer(cls, view, 0, -1);
    else
      context->ReleaseObject(view);
  } else {
    pointer = context->NewTypedArrayPointer(view, kElementUint32, 0, -1, nullptr, false);
  }
  if (pointer) context->ReleaseObject(record->SetMember(context, name, pointer));
  if (!pendingBefore && context->HasException()) context->ClearException();
}

// Ends an allocation in the engine (add or free) after its views.
void RevokeViews(S3DVertexBufferInterface* buffer, const Allocation& allocation) {
  KSEngineMemoryViews::RevokeViewsOf(KeyOf(buffer), allocation.tag);
}

}  // namespace

bool KSPrimitiveBuffers::Allocate(KSContext* context, S3DVertexBufferInterface* buffer, KSNativeObject* wrapper,
                                  KSObject* record, int64_t typePrimitive, int64_t countIndex, int64_t countVertex) {
  if (!buffer || !record) return false;
  if (countIndex < 0 || countVertex < 0 || countIndex > UINT32_MAX || countVertex > UINT32_MAX) return false;
  if (typePrimitive < INT32_MIN || typePrimitive > INT32_MAX) return false;
  KSEngineMemoryViews::AddReleaseHook(OnWrapperReleased);
  auto allocation = std::unique_ptr<Allocation>(new (std::nothrow) Allocation);
  if (!allocation) return false;
  {
    // A second allocation would take the engine's lock a second time and
    // lose the first record.
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    // FindOwn drops entries first: end() is read after it.
    const auto found = FindOwn(buffer);
    if (found != Table().end()) return false;
  }
  allocation->thread = platform::CurrentThreadTag();
  allocation->countIndex = static_cast<uint32_t>(countIndex);
  allocation->countVertex = static_cast<uint32_t>(countVertex);
  allocation->tag = NextTag();
  allocation->owner = wrapper;
  allocation->engine = buffer;
  static thread_local ThreadEnd threadEnd;
  (void)threadEnd;
  const int32_t code = buffer->AllocatePrimitiveBuffer(allocation->record, static_cast<int32_t>(typePrimitive),
                                                       allocation->countIndex, allocation->countVertex);
  if (code != 0) {
    // The recorded buffer keeps its lock on failure too: give it back.
    S3DVertexBufferInterface::PrimitiveBuffer empty;
    buffer->FreePrimitiveBuffer(empty);
    return false;
  }
  Allocation& a = *allocation;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    a.buffer.SetReference(KeyOf(buffer));
    Table().push_back(std::move(allocation));
  }
  const uint64_t v = a.countVertex;
  SetViewMember(context, record, u"pvVertex", u"Vector3D4", buffer, wrapper, a.record.pvVertex, v * 16, a.tag);
  SetViewMember(context, record, u"pvNormal", u"Vector3D4", buffer, wrapper, a.record.pvNormal, v * 16, a.tag);
  SetViewMember(context, record, u"pvUVMap", u"Vector2D", buffer, wrapper, a.record.pvUVMap, v * 8, a.tag);
  SetViewMember(context, record, u"pColor", u"Color3D", buffer, wrapper, a.record.pColor, v * 8, a.tag);
  SetViewMember(context, record, u"pIndexedList", nullptr, buffer, wrapper, a.record.pIndexedList,
                uint64_t{a.countIndex} * 4, a.tag);
  return true;
}

bool KSPrimitiveBuffers::Add(S3DVertexBufferInterface* buffer, MirelGL::S3DMaterial* material, uint32_t nFlags,
                             int32_t typePrimitive, int64_t countIndex, int64_t countVertex) {
  if (!buffer) return false;
  std::unique_ptr<Allocation> a = TakeOwn(buffer);
  if (!a) return false;
  RevokeViews(buffer, *a);
  if (countIndex < 0 || countVertex < 0) {
    buffer->FreePrimitiveBuffer(a->record);
    return false;
  }
  const uint32_t nIndex = countIndex < a->countIndex ? static_cast<uint32_t>(countIndex) : a->countIndex;
  const uint32_t nVertex = countVertex < a->countVertex ? static_cast<uint32_t>(countVertex) : a->countVertex;
  return buffer->AddPrimitiveBuffer(material, nFlags, typePrimitive, a->record, nIndex, nVertex) == 0;
}

bool KSPrimitiveBuffers::Free(S3DVertexBufferInterface* buffer) {
  if (!buffer) return false;
  std::unique_ptr<Allocation> a = TakeOwn(buffer);
  if (!a) return false;
  RevokeViews(buffer, *a);
  return buffer->FreePrimitiveBuffer(a->record) == 0;
}

uint32_t KSPrimitiveBuffers::GetOpenCount() {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  uint32_t count = 0;
  for (const auto& a : Table())
    if (a->buffer.GetTarget()) ++count;
  return count;
}

}  // namespace Kavren
