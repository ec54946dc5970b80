// VertexBuffer: construction, primitive lists, mesh information and
// measures of a vertex buffer.
//
// The generated openings (this file's and vantor_bind_vertex_buffer_drawing.cpp's
// bodies) resolve the receiver as S3DVertexBufferInterface (its script
// objects refer to its render-buffer part); no lock, as in the Kavren
// vertex buffer natives. Counts that size Pointers are read once
// and checked by RequireBytes; optional Pointers given but too short raise
// NullPointerException like missing required ones.
//
// Primitive lists. An allocation holds the buffer's lock until its add or
// free, on the allocating thread. The binding keeps the allocation's record
// and counts itself, per buffer and thread, and never takes addresses back
// from script Pointers: the script's five members are live views over the
// allocated arrays, revoked at the add or free that ends the allocation.
// A second allocation on the same buffer and thread, or an add or free
// without one (another thread's included), answers false and touches no
// lock. An add whose counts or type exceed the allocation's ends it (freed)
// and answers false. A task that ends with an allocation open frees it,
// with a trace line (the script-held lock rule).
//
// Materials and instances. The engine buffer names its default material,
// each mesh's material and its listed instance variants by plain pointers.
// What a script hands it is kept (its script reference) until the buffer
// dies, or until the binding's clearBuffer drops the meshes (the default
// material stays kept) or clearAllInstance the instances, so an object the
// script drops is never read or drawn from freed memory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_live_view.h"
#include "vantor/bindings/vantor_script_lock.h"

#include "openings/quillon4_VertexBuffer.h"

namespace Vantor::Binding {

using ImageBinding::NextOptionalPointer;
using ImageBinding::OptionalBytes;
using MirelGL::S3DFloatVector;
using MirelGL::S3DMaterial;
using MirelGL::S3DVertexBufferInterface;
using PrimitiveBuffer = S3DVertexBufferInterface::PrimitiveBuffer;
using MeshInfo = S3DVertexBufferInterface::MeshInfo;

namespace {

constexpr int64_t kVertexBytes = 16;
constexpr int64_t kUVBytes = 8;
constexpr int64_t kColorBytes = 8;
constexpr int64_t kIndexBytes = 4;
constexpr int64_t kCentreBytes = 12;
static_assert(sizeof(S3DFloatVector) == kCentreBytes);

// ---- open allocations ----

struct Allocation {
  MSystem::SSyncReference link;  // the buffer; cleared when it dies
  S3DVertexBufferInterface* buffer = nullptr;
  std::thread::id thread;
  PrimitiveBuffer record;
  int32_t type = 0;
  uint32_t countIndex = 0;
  uint32_t countVertex = 0;
  LLiveViewList views;
};

std::mutex& AllocationMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::unique_ptr<Allocation>>& Allocations() {
  static std::vector<std::unique_ptr<Allocation>> list;
  return list;
}

bool IsOpen(S3DVertexBufferInterface* buffer) {
  std::lock_guard<std::mutex> lock(AllocationMutex());
  for (const auto& a : Allocations())
    if (a->buffer == buffer && a->link.GetTarget() && a->thread == std::this_thread::get_id()) return true;
  return false;
}

// The calling thread's allocation on buffer, taken off the list (null for
// none). Entries of buffers that died are dropped on the way.
std::unique_ptr<Allocation> TakeAllocation(MSystem::SObject* part) {
  std::lock_guard<std::mutex> lock(AllocationMutex());
  auto& list = Allocations();
  std::unique_ptr<Allocation> found;
  for (size_t i = 0; i < list.size();) {
    Allocation& a = *list[i];
    if (!a.link.GetTarget()) {
      list.erase(list.begin() + std::ptrdiff_t(i));
      continue;
    }
    if (!found && a.link.GetTarget() == part && a.thread == std::this_thread::get_id()) {
      found = std::move(list[i]);
      list.erase(list.begin() + std::ptrdiff_t(i));
      continue;
    }
    ++i;
  }
  return found;
}

// Ends an allocation the engine still holds: frees it, revokes the views.
int32_t FreeAllocation(Allocation& a) {
  const int32_t code = a.buffer->FreePrimitiveBuffer(a.record);
  a.views.RevokeAll();
  return code;
}

// The script-held lock's release at the end of a task.
void FreeForEndedTask(MSystem::SObject* part) {
  std::unique_ptr<Allocation> a = TakeAllocation(part);
  if (a) FreeAllocation(*a);
}

// ---- objects named by buffers ----

// What one buffer keeps, until it dies.
class KeptObjects : public MSystem::SSyncReference {
 public:
  void OnTargetDeleted() override;
  struct Entry {
    KeptFor kind;
    std::shared_ptr<LReference> object;  // null for a note
    std::weak_ptr<LReference> noted;
  };
  std::vector<Entry> entries;
};

// The lists are guarded by the engine's global lock, the one a dying
// buffer's references are cleared under.
struct KeptLock {
  MSystem::SSectionHold hold{MSystem::g_csmutexGlobal};
};
std::vector<std::unique_ptr<KeptObjects>>& KeptLists() {
  static std::vector<std::unique_ptr<KeptObjects>> lists;
  return lists;
}

// The buffer died: what it kept and this list go (the list last).
void KeptObjects::OnTargetDeleted() {
  std::unique_ptr<KeptObjects> self;
  std::vector<Entry> released;
  KeptLock lock;
  released.swap(entries);
  auto& lists = KeptLists();
  for (auto i = lists.begin(); i != lists.end(); ++i) {
    if (i->get() != this) continue;
    self = std::move(*i);
    lists.erase(i);
    break;
  }
}

// The engine object behind a kept reference (a script-made object's
// holder stands for what it holds).
const ZSLObject* EngineObjectOf(const LReference& reference) {
  MSystem::SObject* target = reference.GetTarget();
  if (target && target->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass))
    return static_cast<MSystem::SSmartObject*>(target)->GetObject();
  return target;
}

// A live view of bytes over address on the allocation's list, as member
// name of the script object (null address: a null member).
bool SetView(LObject& script, const char16_t* name, void* address, int64_t bytes, MSystem::SObject* owner,
             LLiveViewList& views) {
  if (!address) {
    script.SetPointerAs(name, nullptr);
    return true;
  }
  std::shared_ptr<LLiveView> view = MakeLiveView(address, bytes, owner);
  if (!view) return false;
  views.Add(view);
  script.SetPointerAs(name, view);
  return true;
}

// A required 12-byte vector out of an engine vector.
void PutVector(uint8_t* out, const S3DFloatVector& v) { std::memcpy(out, &v, kCentreBytes); }

// The kept list of owner, made on first use; the caller holds KeptLock.
KeptObjects& KeptListOf(MSystem::SObject* owner) {
  auto& lists = KeptLists();
  for (const auto& list : lists)
    if (list->GetTarget() == owner) return *list;
  lists.push_back(std::make_unique<KeptObjects>());
  lists.back()->SetReference(owner);
  return *lists.back();
}

}  // namespace

void KeepWithBuffer(MSystem::SObject* part, const std::shared_ptr<LReference>& object, KeptFor kind) {
  if (!part || !object || !object->GetTarget()) return;
  KeptLock lock;
  KeptObjects* found = &KeptListOf(part);
  for (const auto& held : found->entries)
    if (held.kind == kind && held.object && held.object->GetTarget() == object->GetTarget()) return;
  found->entries.push_back({kind, object, {}});
}

void NoteVariantMaterial(MSystem::SObject* variant, const std::shared_ptr<LReference>& material) {
  if (!variant || !material || !material->GetTarget()) return;
  KeptLock lock;
  KeptObjects* found = &KeptListOf(variant);
  // Notes of materials that went are dropped on the way.
  std::erase_if(found->entries, [](const KeptObjects::Entry& held) { return held.noted.expired(); });
  for (const auto& held : found->entries)
    if (held.noted.lock() == material) return;
  found->entries.push_back({KeptFor::variantMaterial, nullptr, material});
}

void KeepVariantMaterials(MSystem::SObject* variant, MSystem::SObject* part) {
  std::vector<std::shared_ptr<LReference>> alive;
  {
    KeptLock lock;
    for (const auto& list : KeptLists()) {
      if (list->GetTarget() != variant) continue;
      for (const auto& held : list->entries)
        if (std::shared_ptr<LReference> material = held.noted.lock()) alive.push_back(std::move(material));
    }
  }
  for (const auto& material : alive) KeepWithBuffer(part, material, KeptFor::material);
}

void ReleaseKept(MSystem::SObject* part, KeptFor kind, const ZSLObject* except) {
  std::vector<KeptObjects::Entry> released;
  KeptLock lock;
  for (const auto& list : KeptLists()) {
    if (list->GetTarget() != part) continue;
    std::erase_if(list->entries, [&](KeptObjects::Entry& held) {
      if (held.kind != kind || (except && held.object && EngineObjectOf(*held.object) == except)) return false;
      released.push_back(std::move(held));
      return true;
    });
  }
}

void ReturnMaterial(LContext& context, S3DMaterial* material) {
  ReturnEngineObject(context, kMaterialPath, material);
}

uint32_t MeshVertexCount(S3DVertexBufferInterface& buffer, int32_t iMesh) {
  MeshInfo info{};
  return buffer.GetMeshInfoAt(info, iMesh, 0) == 0 ? info.countVertex : 0;
}

void Quillon4_VertexBuffer_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  // Owned through its render-buffer part (it has two ZSLObject bases).
  if (self) self->AttachOwned(static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DVertexBuffer));
}

Resolved<S3DVertexBufferInterface> ReceiverOf(LContext& context) {
  LNativeArguments arguments(context);
  return ResolveThis<S3DVertexBufferInterface>(arguments);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::VertexBufferBody {

int64_t getBufferControlFlags(LContext&, Self& buffer) { return buffer.GetBufferControlFlags(); }

void setBufferControlFlags(LContext&, Self& buffer, int32_t flags) { buffer.SetBufferControlFlags(uint32_t(flags)); }

void getDefaultMaterial(LContext& context, Self& buffer) { ReturnMaterial(context, buffer.GetDefaultMaterial()); }

// Hand: the material's reference is kept, which a typed argument does not carry.
void attachDefaultMaterial(LContext&, Self& buffer, LNativeArguments& arguments) {
  auto material = ResolveArg<S3DMaterial>(arguments);
  if (material) KeepWithBuffer(BufferPartOf(&buffer), material.reference, KeptFor::material);
  buffer.AttachDefaultMaterial(material.object);
}

// Hand: the record is a structure, whose views the receiver's owner keeps.
void allocatePrimitiveBuffer(LContext& context, Self& buffer, LNativeArguments& arguments) {
  LPtr<LObject> prmbuf(arguments.NextObject());
  if (!prmbuf) {
    ThrowNull(context);
    return;
  }
  const int32_t type = arguments.NextInt32();
  const uint32_t countIndex = uint32_t(arguments.NextInt32());
  const uint32_t countVertex = uint32_t(arguments.NextInt32());
  if (IsOpen(&buffer)) {
    ReturnBoolean(context, false);
    return;
  }
  auto a = std::make_unique<Allocation>();
  a->buffer = &buffer;
  a->thread = std::this_thread::get_id();
  a->type = type;
  a->countIndex = countIndex;
  a->countVertex = countVertex;
  MSystem::SObject* part = BufferPartOf(&buffer);
  if (buffer.AllocatePrimitiveBuffer(a->record, type, countIndex, countVertex) != 0) {
    // A refused allocation may still hold the lock (the engine's own
    // callers free after every allocation).
    buffer.FreePrimitiveBuffer(a->record);
    ReturnBoolean(context, false);
    return;
  }
  MSystem::SObject* owner = OwnerOf(ReceiverOf(context));
  const int64_t n = countVertex;
  const PrimitiveBuffer& r = a->record;
  const bool made = SetView(*prmbuf, u"pvVertex", r.pvVertex, n * kVertexBytes, owner, a->views) &&
                    SetView(*prmbuf, u"pvNormal", r.pvNormal, n * kVertexBytes, owner, a->views) &&
                    SetView(*prmbuf, u"pvUVMap", r.pvUVMap, n * kUVBytes, owner, a->views) &&
                    SetView(*prmbuf, u"pColor", r.pColor, n * kColorBytes, owner, a->views) &&
                    SetView(*prmbuf, u"pIndexedList", countIndex ? r.pIndexedList : nullptr,
                            int64_t(countIndex) * kIndexBytes, owner, a->views);
  if (!made) {
    FreeAllocation(*a);
    ReturnBoolean(context, false);
    return;
  }
  a->link.SetReference(part);
  NoteScriptLockTaken(part, &FreeForEndedTask, "VertexBuffer primitive list");
  {
    std::lock_guard<std::mutex> lock(AllocationMutex());
    Allocations().push_back(std::move(a));
  }
  ReturnBoolean(context, true);
}

// Hand: the record is a structure; the material's reference is kept.
void addPrimitiveBuffer(LContext& context, Self& buffer, LNativeArguments& arguments) {
  auto material = ResolveArg<S3DMaterial>(arguments);
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const int32_t type = arguments.NextInt32();
  LPtr<LObject> prmbuf(arguments.NextObject());
  if (!prmbuf) {
    ThrowNull(context);
    return;
  }
  const uint32_t countIndex = uint32_t(arguments.NextInt32());
  const uint32_t countVertex = uint32_t(arguments.NextInt32());
  MSystem::SObject* part = BufferPartOf(&buffer);
  std::unique_ptr<Allocation> a = TakeAllocation(part);
  if (!a) {
    ReturnBoolean(context, false);
    return;
  }
  TakeBackScriptLock(part);
  // Only what was allocated is added: the kept arrays, no more of them.
  if (type != a->type || countIndex > a->countIndex || countVertex > a->countVertex) {
    FreeAllocation(*a);
    ReturnBoolean(context, false);
    return;
  }
  a->views.RevokeAll();
  if (material) KeepWithBuffer(part, material.reference, KeptFor::material);
  ReturnBoolean(context,
                buffer.AddPrimitiveBuffer(material.object, flags, type, a->record, countIndex, countVertex) == 0);
}

// Hand: the record is a structure.
void freePrimitiveBuffer(LContext& context, Self& buffer, LNativeArguments& arguments) {
  LPtr<LObject> prmbuf(arguments.NextObject());
  if (!prmbuf) {
    ThrowNull(context);
    return;
  }
  MSystem::SObject* part = BufferPartOf(&buffer);
  std::unique_ptr<Allocation> a = TakeAllocation(part);
  if (!a) {
    ReturnBoolean(context, false);
    return;
  }
  TakeBackScriptLock(part);
  ReturnBoolean(context, FreeAllocation(*a) == 0);
}

int64_t getMeshCount(LContext&, Self& buffer) { return buffer.GetMeshCount(); }

// Hand: the information is a structure.
void getMeshInfoAt(LContext& context, Self& buffer, LNativeArguments& arguments) {
  LPtr<LObject> script(arguments.NextObject());
  if (!script) {
    ThrowNull(context);
    return;
  }
  const int32_t iMesh = arguments.NextInt32();
  const uint32_t copy = uint32_t(arguments.NextInt32());
  const uint32_t first = uint32_t(arguments.NextInt32());
  const uint32_t flags = uint32_t(arguments.NextInt32());
  // The description first, copying nothing.
  MeshInfo described{};
  buffer.GetMeshInfoAt(described, iMesh, 0, 0, flags);
  const int64_t n = copy;
  const int64_t per = std::max(MirelGL::GetPrimitiveVertexCount(described.typeMesh), 0);
  const int64_t indices = per * int64_t(described.countPrimitive);
  MeshInfo info{};
  info.pvVertex = reinterpret_cast<MirelGL::S4DFloatVector*>(script->GetPointerAs(u"pvVertex", RequireBytes(n, kVertexBytes)));
  info.pvNormal = reinterpret_cast<MirelGL::S4DFloatVector*>(script->GetPointerAs(u"pvNormal", RequireBytes(n, kVertexBytes)));
  info.pvUVMap = reinterpret_cast<MirelGL::S2DFloatVector*>(script->GetPointerAs(u"pvUVMap", RequireBytes(n, kUVBytes)));
  info.pColor = reinterpret_cast<MirelGL::S3DColor*>(script->GetPointerAs(u"pColor", RequireBytes(n, kColorBytes)));
  // The index destination holds (indices per primitive) x primitives; a
  // list longer than that (a count that is no multiple) is not copied.
  info.pIndexedList = reinterpret_cast<uint32_t*>(script->GetPointerAs(u"pIndexedList", RequireBytes(indices, kIndexBytes)));
  info.countIndexCapacity = uint32_t(indices);
  if (info.pIndexedList && indices == 0) info.pIndexedList = nullptr;
  const int64_t words = RequireBytes(int64_t(described.nExtendAttributeSize), kIndexBytes);
  info.pExtendAttribute = reinterpret_cast<uint32_t*>(
      script->GetPointerAs(u"pfpExAttrElements", words < 0 ? -1 : RequireBytes(n, words)));
  const int32_t code = buffer.GetMeshInfoAt(info, iMesh, copy, first, flags);
  if (code == 0) {
    LClass* materialClass = info.pMaterial ? FindClass(context, kMaterialPath) : nullptr;
    LObject* material = materialClass ? NewEngineObject(materialClass, info.pMaterial) : nullptr;
    LPtr<LObject>::Release(script->SetElementAs(u"pMaterial", material));
    script->SetIntegerAs(u"typeMesh", info.typeMesh);
    script->SetIntegerAs(u"countPrimitive", int64_t(int32_t(info.countPrimitive)));
    script->SetIntegerAs(u"countVertex", int64_t(int32_t(info.countVertex)));
    if (uint8_t* centre = script->GetPointerAs(u"vCenter", kCentreBytes)) PutVector(centre, info.vCenter);
    script->SetDoubleAs(u"fpRadius", double(info.fpRadius));
    script->SetIntegerAs(u"nExAttrElements", int64_t(int32_t(info.nExtendAttributeSize)));
  }
  ReturnBoolean(context, code == 0);
}

// Hand: the counts size the arrays, which may be null.
void updateIndexedPrimitive(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const int32_t countIndex = arguments.NextInt32();
  const int32_t countVertex = arguments.NextInt32();
  const int64_t vertexBytes = RequireBytes(countVertex, kVertexBytes);
  const int64_t indexBytes = RequireBytes(countIndex, kIndexBytes);
  const OptionalBytes vertex = NextOptionalPointer(arguments, vertexBytes);
  const OptionalBytes normal = NextOptionalPointer(arguments, vertexBytes);
  const OptionalBytes uv = NextOptionalPointer(arguments, RequireBytes(countVertex, kUVBytes));
  const OptionalBytes color = NextOptionalPointer(arguments, RequireBytes(countVertex, kColorBytes));
  const OptionalBytes index = NextOptionalPointer(arguments, indexBytes);
  if (vertexBytes < 0 || indexBytes < 0 || !vertex.ok || !normal.ok || !uv.ok || !color.ok || !index.ok) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, buffer.UpdateIndexedPrimitiveList(
                             iMesh, flags, uint32_t(countIndex), uint32_t(countVertex),
                             reinterpret_cast<const MirelGL::S4DFloatVector*>(vertex.data),
                             reinterpret_cast<const MirelGL::S4DFloatVector*>(normal.data),
                             reinterpret_cast<const MirelGL::S2DFloatVector*>(uv.data),
                             reinterpret_cast<const MirelGL::S3DColor*>(color.data),
                             reinterpret_cast<const uint32_t*>(index.data)) == 0);
}

// Hand: the counts size the block.
void setExtendVertexAttribute(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const int32_t elements = arguments.NextInt32();
  const int32_t countVertex = arguments.NextInt32();
  const int64_t perVertex = RequireBytes(elements, kIndexBytes);
  const uint8_t* data = arguments.NextPointer(perVertex < 0 ? -1 : RequireBytes(countVertex, perVertex));
  if (!data) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, buffer.SetExtendVertexAttribute(iMesh, uint32_t(elements), uint32_t(countVertex),
                                                          reinterpret_cast<const uint32_t*>(data)) == 0);
}

void clearBuffer(LContext&, Self& buffer) {
  buffer.ClearBuffer();
  // Only the default material is still named.
  ReleaseKept(BufferPartOf(&buffer), KeptFor::material, buffer.GetDefaultMaterial());
}

void releaseAllDeviceResources(LContext&, Self& buffer) { buffer.ReleaseAllDeviceResources(); }

void setBufferUnitSize(LContext&, Self& buffer, int32_t bytes) { buffer.SetBufferUnitSize(uint32_t(bytes)); }

double getCircumscribedSphere(LContext&, Self& buffer, uint8_t* centre) {
  S3DFloatVector v{};
  const double radius = buffer.GetCircumscribedSphere(v);
  PutVector(centre, v);
  return radius;
}

bool getCircumscribedParallelepiped(LContext&, Self& buffer, uint8_t* low, uint8_t* high) {
  S3DFloatVector vMin{}, vMax{};
  const bool found = buffer.GetCircumscribedParallelepiped(vMin, vMax);
  if (found) {
    PutVector(low, vMin);
    PutVector(high, vMax);
  }
  return found;
}

int64_t countOfTotalPolygons(LContext&, Self& buffer) { return buffer.CountOfTotalPolygons(); }

int64_t countOfTotalVertices(LContext&, Self& buffer) { return buffer.CountOfTotalVertices(); }

}  // namespace Vantor::Binding::VertexBufferBody
