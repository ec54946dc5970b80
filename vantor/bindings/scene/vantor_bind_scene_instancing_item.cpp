// SceneInstancingItem: the instance lists of an item that draws one model
// many times (multi-model, multi-instance, mesh-buffer, mesh-editor and
// sub-composition items): base rotation and zoom, the own ("static")
// instances by index, temporary instances for the current frame, and the
// instance-list lock held across calls.
//
// Invariants:
// - `this` is the engine object cast to the instancing item interface with
//   an instance list; either missing is a missing receiver.
// - Every read or edit of the lists runs under the list's recursive lock;
//   the engine's own work on the lists takes the same lock.
// - Indices are 32-bit and compared unsigned: a negative one is out of
//   range (a read answers false, a removal does nothing, an insert
//   appends). An insert never passes an index beyond the count to the list
//   (its index map would keep the index as given).
// - addTemporaryInstances reads its count once, from its slot, checks the
//   two sizes with RequireBytes, and hands that same value to the engine.
//   Its source item is kept with the item while the item lives.
// - A script's lock levels are noted per thread and task (script locks):
//   an unlock releases only a level its own thread and task took, and a
//   task that ends holding levels gives them back with a trace line.
#include <cstring>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_script_lock.h"

namespace Vantor::Binding {

using MirelGL::S3DColor;
using MirelGL::S3DInstancingItemInterface;
using MirelGL::S4DFloatMatrix;
using Member = MirelGL::S3DItemInstancingSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

static_assert(sizeof(MirelGL::S3DQuaternion) == 32, "a rotation crosses as four doubles");
static_assert(sizeof(MirelGL::S3DVector) == 24, "a zoom crosses as three doubles");
static_assert(sizeof(S4DFloatMatrix) == 64, "a transform crosses as 16 floats");
static_assert(sizeof(S3DColor) == 8, "an instance record crosses as two 32-bit values");

namespace {

struct ThisInstancing {
  Resolved<S3DInstancingItemInterface> item;
  Member* member = nullptr;
  explicit operator bool() const { return member != nullptr; }
  // The item as a composition item, for the list's notices to its
  // children (null for an item of another shape).
  Item* AsItem() const { return dynamic_cast<Item*>(item.object); }
};

ThisInstancing ResolveInstancing(LContext& context, LNativeArguments& arguments) {
  ThisInstancing self{ResolveThis<S3DInstancingItemInterface>(arguments)};
  if (!self.item) return self;
  self.member = self.item->GetInstancingSerializer();
  if (!self.member) ThrowNull(context);
  return self;
}

// A value of T from a checked Pointer argument; false (the exception
// raised) when it is missing or short.
template <class T>
bool ReadValue(LContext& context, LNativeArguments& arguments, T& out) {
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(T)));
  if (!data) {
    ThrowNull(context);
    return false;
  }
  std::memcpy(&out, data, sizeof(T));
  return true;
}

// The level a task ends holding goes back through the list's own unlock.
void UnlockForEndedTask(MSystem::SObject* owner) {
  auto* item = dynamic_cast<S3DInstancingItemInterface*>(owner);
  Member* member = item ? item->GetInstancingSerializer() : nullptr;
  if (member) member->Unlock();
}

}  // namespace

void Quillon4_SceneInstancingItem_getBaseRotation(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  MirelGL::S3DQuaternion rotation;
  {
    Member::ScopedLock hold(self.member);
    rotation = self.member->GetBaseRotation();
  }
  ReturnCopy(context, &rotation, int64_t(sizeof rotation));
}

// The list recomputes its matrices only when the rotation changes.
void Quillon4_SceneInstancingItem_setBaseRotation(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  MirelGL::S3DQuaternion rotation;
  if (!self || !ReadValue(context, arguments, rotation)) return;
  Member::ScopedLock hold(self.member);
  self.member->SetBaseRotation(rotation);
}

void Quillon4_SceneInstancingItem_getBaseZoom(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  MirelGL::S3DVector zoom;
  {
    Member::ScopedLock hold(self.member);
    zoom = self.member->GetBaseScale();
  }
  ReturnCopy(context, &zoom, int64_t(sizeof zoom));
}

void Quillon4_SceneInstancingItem_setBaseZoom(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  MirelGL::S3DVector zoom;
  if (!self || !ReadValue(context, arguments, zoom)) return;
  Member::ScopedLock hold(self.member);
  self.member->SetBaseScale(zoom);
}

// Arguments: transforms (count x 64 bytes), records (count x 8 bytes),
// count, source item or null. The count sizes the Pointers ahead of them,
// so it is taken from its slot first, once.
void Quillon4_SceneInstancingItem_addTemporaryInstances(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  constexpr int32_t kCountSlot = 3;  // after this, transforms and records
  const int64_t count = arguments.PeekInt64(kCountSlot);
  const int64_t transformBytes = RequireBytes(count, int64_t(sizeof(S4DFloatMatrix)));
  const int64_t recordBytes = RequireBytes(count, int64_t(sizeof(S3DColor)));
  const uint8_t* transforms = arguments.NextPointer(transformBytes);
  const uint8_t* records = arguments.NextPointer(recordBytes);
  if (!transforms || !records) return ThrowNull(context);
  arguments.m_next++;  // the count, read above
  Resolved<Item> source = ResolveArg<Item>(arguments);
  if (count == 0) return;
  // Copied out of the script's buffers: they need not be aligned for the
  // engine's types.
  std::vector<S4DFloatMatrix> matrices(static_cast<size_t>(count));
  std::vector<S3DColor> colors(static_cast<size_t>(count));
  std::memcpy(matrices.data(), transforms, size_t(transformBytes));
  std::memcpy(colors.data(), records, size_t(recordBytes));
  self.item->AddInstances(matrices.data(), colors.data(), uint32_t(count), source.object);
  // The temporary instances name their source: a script's object is kept
  // with the item, so dropping it leaves no instance naming freed memory.
  if (source) KeepWithBuffer(OwnerOf(self.item), source.reference, KeptFor::source);
}

void Quillon4_SceneInstancingItem_getStaticInstanceCount(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  Member::ScopedLock hold(self.member);
  ReturnInteger(context, self.member->GetInstanceCount());
}

// In generated mode the generated list (the own instances as the item's
// children left them) answers the indices it holds; otherwise, and past
// it, the own list. Outside both: false, the buffers untouched.
void Quillon4_SceneInstancingItem_getStaticInstanceAt(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  uint8_t* transformOut = arguments.NextPointer(int64_t(sizeof(S4DFloatMatrix)));
  uint8_t* recordOut = transformOut ? arguments.NextPointer(int64_t(sizeof(S3DColor))) : nullptr;
  if (!transformOut || !recordOut) return ThrowNull(context);
  Member::ScopedLock hold(self.member);
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  uint32_t count = 0;
  if (self.member->IsGeneratedMode()) count = self.member->GetGeneratedInstances(matrices, colors);
  if (index >= count) count = self.member->GetOwnInstances(matrices, colors);
  const bool found = index < count && matrices && colors;
  if (found) {
    std::memcpy(transformOut, &matrices[index], sizeof(S4DFloatMatrix));
    std::memcpy(recordOut, &colors[index], sizeof(S3DColor));
  }
  ReturnBoolean(context, found);
}

void Quillon4_SceneInstancingItem_insertStaticInstanceAt(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  S4DFloatMatrix transform;
  S3DColor record;
  if (!ReadValue(context, arguments, transform) || !ReadValue(context, arguments, record)) return;
  Member::ScopedLock hold(self.member);
  const uint32_t count = self.member->GetInstanceCount();
  self.member->InsertInstance(index < count ? index : count, transform, record, self.AsItem());
}

void Quillon4_SceneInstancingItem_removeStaticInstanceAt(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  Member::ScopedLock hold(self.member);
  if (index < self.member->GetInstanceCount()) self.member->RemoveInstance(index, self.AsItem());
}

void Quillon4_SceneInstancingItem_lockInstancing(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (!self) return;
  self.member->Lock();
  NoteScriptLockTaken(self.item.object, &UnlockForEndedTask, "SceneInstancingItem");
}

void Quillon4_SceneInstancingItem_unlockInstancing(LContext& context) {
  LNativeArguments arguments(context);
  ThisInstancing self = ResolveInstancing(context, arguments);
  if (self && TakeBackScriptLock(self.item.object)) self.member->Unlock();
}

}  // namespace Vantor::Binding
