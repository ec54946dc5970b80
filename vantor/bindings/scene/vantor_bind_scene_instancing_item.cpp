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
//   the engine's own work on the lists takes the same lock. The scene's
//   step takes the scene lock and then the list's, and a script may keep
//   the list's across calls ("lockInstancing"), so no method here takes
//   the scene call lock (the opening takes none): under a kept list lock
//   it would be taken in the other order and could deadlock the step.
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

#include "openings/quillon4_SceneInstancingItem.h"

namespace Vantor::Binding::SceneInstancingItemBody {

using MirelGL::S3DColor;
using MirelGL::S4DFloatMatrix;
using Member = MirelGL::S3DItemInstancingSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

static_assert(sizeof(MirelGL::S3DQuaternion) == 32, "a rotation crosses as four doubles");
static_assert(sizeof(MirelGL::S3DVector) == 24, "a zoom crosses as three doubles");
static_assert(sizeof(S4DFloatMatrix) == 64, "a transform crosses as 16 floats");
static_assert(sizeof(S3DColor) == 8, "an instance record crosses as two 32-bit values");

namespace {

// The item's instance list; an item without one is a missing receiver.
Member* MemberOf(LContext& context, Self& item) {
  Member* member = item.GetInstancingSerializer();
  if (!member) ThrowNull(context);
  return member;
}

// The item as a composition item, for the list's notices to its children
// (null for an item of another shape).
Item* AsItem(Self& item) { return dynamic_cast<Item*>(&item); }

template <class T>
T Read(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The level a task ends holding goes back through the list's own unlock.
void UnlockForEndedTask(MSystem::SObject* owner) {
  auto* item = dynamic_cast<Self*>(owner);
  Member* member = item ? item->GetInstancingSerializer() : nullptr;
  if (member) member->Unlock();
}

}  // namespace

void getBaseRotation(LContext& context, Self& item) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  MirelGL::S3DQuaternion rotation;
  {
    Member::ScopedLock hold(member);
    rotation = member->GetBaseRotation();
  }
  ReturnCopy(context, &rotation, int64_t(sizeof rotation));
}

// The list recomputes its matrices only when the rotation changes.
void setBaseRotation(LContext& context, Self& item, uint8_t* data) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  const auto rotation = Read<MirelGL::S3DQuaternion>(data);
  Member::ScopedLock hold(member);
  member->SetBaseRotation(rotation);
}

void getBaseZoom(LContext& context, Self& item) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  MirelGL::S3DVector zoom;
  {
    Member::ScopedLock hold(member);
    zoom = member->GetBaseScale();
  }
  ReturnCopy(context, &zoom, int64_t(sizeof zoom));
}

void setBaseZoom(LContext& context, Self& item, uint8_t* data) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  const auto zoom = Read<MirelGL::S3DVector>(data);
  Member::ScopedLock hold(member);
  member->SetBaseScale(zoom);
}

// Reads its own arguments: the count after the two Pointers sizes them.
// Arguments: transforms (count x 64 bytes), records (count x 8 bytes),
// count, source item or null; the count is taken from its slot first,
// once.
void addTemporaryInstances(LContext& context, Self& item, LNativeArguments& arguments) {
  if (!MemberOf(context, item)) return;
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
  item.AddInstances(matrices.data(), colors.data(), uint32_t(count), source.object);
  // The temporary instances name their source: a script's object is kept
  // with the item, so dropping it leaves no instance naming freed memory.
  // It is kept with the receiver's target, read again from its slot.
  if (!source) return;
  LNativeArguments receiver(context);
  KeepWithBuffer(OwnerOf(ResolveThis<Self>(receiver)), source.reference, KeptFor::source);
}

int64_t getStaticInstanceCount(LContext& context, Self& item) {
  Member* member = MemberOf(context, item);
  if (!member) return 0;
  Member::ScopedLock hold(member);
  return member->GetInstanceCount();
}

// In generated mode the generated list (the own instances as the item's
// children left them) answers the indices it holds; otherwise, and past
// it, the own list. Outside both: false, the buffers untouched.
bool getStaticInstanceAt(LContext& context, Self& item, int32_t at, uint8_t* transformOut, uint8_t* recordOut) {
  Member* member = MemberOf(context, item);
  if (!member) return false;
  const uint32_t index = uint32_t(at);
  Member::ScopedLock hold(member);
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  uint32_t count = 0;
  if (member->IsGeneratedMode()) count = member->GetGeneratedInstances(matrices, colors);
  if (index >= count) count = member->GetOwnInstances(matrices, colors);
  const bool found = index < count && matrices && colors;
  if (found) {
    std::memcpy(transformOut, &matrices[index], sizeof(S4DFloatMatrix));
    std::memcpy(recordOut, &colors[index], sizeof(S3DColor));
  }
  return found;
}

void insertStaticInstanceAt(LContext& context, Self& item, int32_t at, uint8_t* transformIn, uint8_t* recordIn) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  const uint32_t index = uint32_t(at);
  const auto transform = Read<S4DFloatMatrix>(transformIn);
  const auto record = Read<S3DColor>(recordIn);
  Member::ScopedLock hold(member);
  const uint32_t count = member->GetInstanceCount();
  member->InsertInstance(index < count ? index : count, transform, record, AsItem(item));
}

void removeStaticInstanceAt(LContext& context, Self& item, int32_t at) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  const uint32_t index = uint32_t(at);
  Member::ScopedLock hold(member);
  if (index < member->GetInstanceCount()) member->RemoveInstance(index, AsItem(item));
}

void lockInstancing(LContext& context, Self& item) {
  Member* member = MemberOf(context, item);
  if (!member) return;
  member->Lock();
  NoteScriptLockTaken(&item, &UnlockForEndedTask, "SceneInstancingItem");
}

void unlockInstancing(LContext& context, Self& item) {
  Member* member = MemberOf(context, item);
  if (member && TakeBackScriptLock(&item)) member->Unlock();
}

}  // namespace Vantor::Binding::SceneInstancingItemBody
