// The model buffer: tables, flags, physics materials, device resources,
// pools, drawing, instances, clearing and the life cycle. The primitive
// records and their slots are in s3d_model_buffer_records.cpp.
#include "common/mirelgl/model/s3d_model_buffer.h"

#include <algorithm>

#include "common/mirelgl/render3d/mgl_vector_kernels.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/zsl_stub.h"

namespace MirelGL {

using MSystem::SString;

ZSLRuntimeClass S3DModelBuffer::m_RuntimeClass = {"MirelGL::S3DModelBuffer", &S3DVertexBuffer::m_RuntimeClass,
                                                  nullptr};

const ZSLRuntimeClass* S3DModelBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DModelBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The chain behind m_RuntimeClass runs through S3DVertexBuffer; S3DVertexVariantBuffer is accepted
// by a comparison of its own.
bool S3DModelBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}
ZSLObject* S3DModelBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The inner cast names the base path to ZSLObject, so the pointer handed out is the one of the
  // S3DRenderBufferInterface part.
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this));
  return S3DVertexBuffer::DynamicCast(rc);
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DModelData::MarkerInfo, "MirelGL::S3DModelData::MarkerInfo")
S3DModelData::MarkerInfo::~MarkerInfo() = default;

// ---- Mesh divisions ----

uint32_t S3DModelBuffer::MeshDivision::AddName(const char16_t* name) {
  // The list keeps the names in the order they were added and the index leads from a name back to
  // its place, which MapName uses to pair two lists.
  const uint32_t at = m_names.Add(new SString(name ? name : u""));
  if (auto* position = new Position) {
    position->index = at;
    m_index.Insert(name, position);
  }
  return at;
}

S3DModelBuffer::MeshDivision::Member* S3DModelBuffer::MeshDivision::AddMember(const char16_t* meshName) {
  auto* member = new Member;
  if (!member) return nullptr;
  member->meshName.SetString(meshName ? meshName : u"");
  m_members.Add(member);
  return member;
}

const char16_t* S3DModelBuffer::MeshDivision::MapName(const MSystem::SObjectArray<SString>& list,
                                                      const char16_t* name) const {
  // Translates by place: with own names {a, b} and a list {x, y}, "b" is found at 1 and answers
  // "y". The result is either the caller's own pointer or text owned by the list, so it lives no
  // longer than that one.
  const Position* position = m_index.Find(name);
  if (!position) return name;
  const uint32_t i = position->index;
  // The stored place is checked against the name list before use. A mismatch, a place past the end
  // of the other list or a null entry there gives the name back untranslated.
  const SString* own = m_names.GetAt(i);
  if (!own || own->Compare(name ? name : u"") != 0 || i >= list.GetLength() || !list.GetAt(i)) return name;
  return list.GetAt(i)->GetString();
}

// ---- Construction ----

S3DModelBuffer::S3DModelBuffer() {
  // The root bone is a member and not an entry of the bone table, so it gets its owner here.
  // AdoptOwnerModel sets only the pointer, where SetOwnerModel would also empty weights and
  // bindings.
  m_rootBone.AdoptOwnerModel(this);
  m_materials.SetTextureLibrary(&m_textures);
}

namespace {

// Copies a sorted table into an empty one in its order. Inserted in order,
// each key lands at the end (no elements move), but among equal keys an
// insert lands before one of them: the values are put back in the
// source's order afterwards, the keys being the same sequence. A value
// that cannot be copied is left out.
template <class T, class Copy>
void CopyTable(MSystem::SStrSortObjectArray<T>& to, const MSystem::SStrSortObjectArray<T>& from, Copy copy) {
  MSystem::SArray<T*> made;
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const T* value = from.GetValueAt(i);
    T* copied = value ? copy(*value) : nullptr;
    // A null value in the source is kept as a null entry under its key; only a failed copy is
    // skipped.
    if (value && !copied) continue;
    to.Insert(from.GetTagAt(i).GetString(), copied);
    made.Add(copied);
  }
  // With entries k:A and k:B the second insert may land before the first and leave B, A. Writing
  // the values back by place restores A, B without touching the keys. This relies on the target
  // having been empty at the start.
  for (uint32_t i = 0; i < made.GetLength() && i < to.GetLength(); ++i) to.GetData()[i]->m_pValue = made[i];
  made.FreeStorage();
}

}  // namespace

S3DModelBuffer::S3DModelBuffer(const S3DModelBuffer& other)
    : S3DVertexBuffer(),
      m_positions(other.m_positions),
      m_normals(other.m_normals),
      m_nPositionWatermark(other.m_nPositionWatermark),
      m_nNormalWatermark(other.m_nNormalWatermark),
      m_textures(other.m_textures),
      m_materials(other.m_materials),
      m_poses(other.m_poses),
      m_pReferenceModel(other.m_pReferenceModel),
      m_fPhysics(other.m_fPhysics) {
  // The copied records still name the source's bones in their bindings. LinkCopiedBones replaces
  // those pointers, so it can run only after both the records and the bone table are filled.
  m_records.Copy(other.m_records);
  CopyTable(m_meshGroups, other.m_meshGroups, [](const MeshGroup& g) { return new MeshGroup(g); });
  CopyTable(m_morphTargets, other.m_morphTargets, [](const MorphTarget& t) { return new MorphTarget(t); });
  CopyTable(m_physicsMaterials, other.m_physicsMaterials,
            [](const PhysicsMaterial& p) { return new PhysicsMaterial(p); });
  CopyTable(m_bones, other.m_bones, [this](const S3DModelBoneSpace& bone) {
    auto* copy = new S3DModelBoneSpace(bone);
    if (copy) {
      // The bone's copy constructor leaves matrix, position, offset and material name at their
      // defaults, so they are carried over by hand. It also copies the owner, which would stay the
      // source model without the adoption below.
      copy->SetLocalMatrix(bone.GetLocalMatrix());
      copy->SetLocalPosition(bone.GetLocalPosition());
      copy->SetBoneOffset(bone.GetBoneOffset());
      copy->SetPhysicsMaterialName(bone.GetPhysicsMaterialName().GetString());
      copy->AdoptOwnerModel(this);
    }
    return copy;
  });
  // Names every copy by the key it has in this model's own table.
  UpdateBoneNames();
  m_rootBone.AdoptOwnerModel(this);
  m_materials.SetTextureLibrary(&m_textures);
  LinkCopiedBones(other);
  // (A copy of an instance whose reference was deleted counts itself on
  // no model.)
  if (m_pReferenceModel && other.m_referenceLink.GetTarget()) {
    // Left with an empty device buffer of its own, the copied instance
    // would draw nothing: it draws its reference's geometry as the source
    // does.
    ++m_pReferenceModel->m_nInstances;
    m_referenceLink.SetReference(static_cast<S3DRenderBufferInterface*>(m_pReferenceModel));
    if (S3DVertexBufferInterface* shared = m_pReferenceModel->NewReferenceVariantBuffer()) {
      // The base constructor's buffer is deleted only once a shared one has been obtained, and
      // only if this model owns it; otherwise it is kept.
      if (m_fOwned) delete m_pTarget;
      m_pTarget = shared;
      m_fOwned = 1;
    }
  }
}

// The copied bones take the places of their sources in the tree, and the
// copied records' bindings name the copies: left as copied, the bones
// would hang nowhere and the bindings would point into the source model.
void S3DModelBuffer::LinkCopiedBones(const S3DModelBuffer& other) {
  MSystem::SArray<BoneCopy> map;
  // Pairs source and copy by table index, with the equal key as a check. The order restored by
  // CopyTable matters here, since among bones of the same name only the index tells them apart.
  for (uint32_t i = 0; i < other.m_bones.GetLength() && i < m_bones.GetLength(); ++i)
    if (other.m_bones.GetValueAt(i) && m_bones.GetValueAt(i) &&
        other.m_bones.GetTagAt(i).Compare(m_bones.GetTagAt(i)) == 0)
      map.Add(BoneCopy{other.m_bones.GetValueAt(i), m_bones.GetValueAt(i)});
  // FindCopy searches by halving, so the map must be sorted before the first lookup.
  SortBoneMap(map);
  // Depth-first over the source tree, so that children keep their order.
  MSystem::SArray<const S3DModelBoneSpace*> pending;
  pending.Add(&other.m_rootBone);
  while (pending.GetLength()) {
    const S3DModelBoneSpace* from = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    // The two root bones are members outside the tables, so the map cannot pair them.
    S3DModelBoneSpace* to = from == &other.m_rootBone ? &m_rootBone : FindCopy(map, from);
    // Pushed from last to first, so the first child is popped first. The children are pushed
    // before the test for a missing copy, so the bones below an uncopied one are still visited.
    for (uint32_t i = from->GetSpaceCount(); i-- > 0;) {
      const S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(from->GetSpace(i));
      if (child) pending.Add(child);
    }
    if (!to) continue;
    for (uint32_t i = 0; i < from->GetSpaceCount(); ++i) {
      const S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(from->GetSpace(i));
      S3DModelBoneSpace* copy = child ? FindCopy(map, child) : nullptr;
      // A copy that already hangs somewhere is left there, so no bone gets two parents.
      if (copy && !copy->GetParentSpace()) to->AddSpace(copy);
    }
  }
  pending.FreeStorage();
  for (uint32_t r = 0; r < m_records.GetLength(); ++r) {
    PrimitiveRecord* record = m_records[r];
    if (!record) continue;
    // Closes the gaps in place: kept never passes b, so no binding is overwritten before it is
    // read. Of three bindings whose second has no copy, the first and third end in slots 0 and 1
    // and the length becomes 2.
    uint32_t kept = 0;
    for (uint32_t b = 0; b < record->boneBindings.GetLength(); ++b) {
      BoneBinding binding = record->boneBindings[b];
      // A null bone is never in the map, so its binding is dropped like one whose bone was not
      // copied.
      binding.pBone = FindCopy(map, binding.pBone);
      if (binding.pBone) record->boneBindings[kept++] = binding;
    }
    record->boneBindings.SetLength(kept);
  }
  map.FreeStorage();
}

S3DModelBuffer::~S3DModelBuffer() {
  for (uint32_t i = 0; i < m_handedOut.GetLength(); ++i) zsl_stub_free(m_handedOut[i].block);
  m_handedOut.FreeStorage();
  // Takes an instance off its reference model's count, which would otherwise keep that model from
  // ever being attached to another.
  LeaveReferenceModel();
  m_lock.UnlockAll();
  m_ownerItem.ReleaseReference();
  DeleteAllBones();
  m_records.RemoveAll();
}

// The tree is taken apart first, so that no bone's destructor searches its
// parent's child list.
void S3DModelBuffer::DeleteAllBones() {
  TablesChanged();
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (S3DModelBoneSpace* bone = m_bones.GetValueAt(i)) bone->ClearSpaces();
  m_rootBone.ClearSpaces();
  // Bones still with a parent here hang under a space that is neither a table bone nor the root
  // bone. They are taken out of it so that it keeps no pointer to a deleted bone.
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (S3DModelBoneSpace* bone = m_bones.GetValueAt(i)) {
      if (S3DScene::Space* parent = bone->GetParentSpace()) parent->RemoveSpace(bone);
    }
  m_bones.RemoveAll();
}

// ---- Tables ----

uint32_t S3DModelBuffer::AddBoneAs(const char16_t* name, S3DModelBoneSpace* bone) {
  // The table owns its bones: the model's own two spaces are not its to
  // own, and a bone it holds already would be deleted twice. A bone in a
  // table names itself, so only a named bone needs the search.
  if (bone == &m_rootBone || bone == &m_placement) return 0xFFFFFFFFu;
  if (bone && bone->GetName())
    for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
      if (m_bones.GetValueAt(i) == bone) return i;
  TablesChanged();
  // The table is sorted by name, so an insert can move later entries: an index answered here holds
  // only until the table next changes.
  const uint32_t at = m_bones.Insert(name, bone);
  if (bone) bone->SetName(m_bones.GetTagAt(at).GetString());
  return at;
}

const MSystem::SStrSortElement* S3DModelBuffer::GetBoneIdentityOf(const S3DModelBoneSpace* bone) const {
  // Compares pointers, not names, so it tells bones of equal name apart. The element belongs to
  // the table and must not be kept across a change of it.
  if (!bone) return nullptr;
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (m_bones.GetValueAt(i) == bone) return m_bones.GetData()[i];
  return nullptr;
}

S3DModelBuffer::MeshGroup* S3DModelBuffer::FindOwnSingleMeshGroup(int32_t iMesh) const {
  // Only a group of exactly this one mesh counts: mesh 3 matches a group with first mesh 3 and
  // count 1, but not one with first mesh 2 and count 4. The test for a negative index comes before
  // the cast, which would turn -1 into 4294967295.
  for (uint32_t i = 0; i < m_meshGroups.GetLength(); ++i) {
    MeshGroup* group = m_meshGroups.GetValueAt(i);
    if (group && iMesh >= 0 && group->iFirstMesh == static_cast<uint32_t>(iMesh) && group->countMesh == 1)
      return group;
  }
  return nullptr;
}

S3DModelBuffer::MorphTarget* S3DModelBuffer::AddMorphTargetAs(const char16_t* name, MorphTarget* target) {
  // Insert lets equal names stand side by side, so a second target of the same name does not
  // replace the first.
  m_morphTargets.Insert(name, target);
  return target;
}

const char16_t* S3DModelBuffer::GetMarkerIdentityAt(uint32_t index) const {
  // An instance answers with the markers of its reference model. The text belongs to that model's
  // table.
  const auto& markers = TableModel()->m_markers;
  return index < markers.GetLength() ? markers.GetTagAt(index).GetString() : nullptr;
}

S3DModelData::MarkerInfo* S3DModelBuffer::GetMarkerAt(uint32_t index) const {
  const auto& markers = TableModel()->m_markers;
  return index < markers.GetLength() ? markers.GetValueAt(index) : nullptr;
}

// ---- Owner item and bones ----

void S3DModelBuffer::SetOwnerItem(MSystem::SObject* item) { m_ownerItem.SetReference(item); }

S3DScene::Item* S3DModelBuffer::GetOwnerItem() const {
  // SetOwnerItem takes any object; the class is tested only here, so an owner that is not an Item
  // answers null, as does no owner.
  MSystem::SObject* target = m_ownerItem.GetTarget();
  return target ? zsl_cast<S3DScene::Item>(static_cast<ZSLObject*>(target)) : nullptr;
}

// Touches only the space flags of the root bone and the bones below it; matrices, positions and
// physics states stay.
void S3DModelBuffer::ResetBoneTree() { m_rootBone.ClearSpaceFlags(); }

void S3DModelBuffer::RefreshPhysicsFlag() {
  // Walks the tree and not the table, so a bone that is in the table but hangs nowhere does not
  // count.
  m_fPhysics = 0;
  m_rootBone.ForEachBone([this](const S3DModelBoneSpace* bone) {
    if (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) m_fPhysics = 1;
  });
}

void S3DModelBuffer::UpdateBoneNames() {
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (S3DModelBoneSpace* bone = m_bones.GetValueAt(i)) bone->SetName(m_bones.GetTagAt(i).GetString());
}

// ---- Physics materials ----

namespace {

// A null name counts as empty, so a null or empty name selects the bones that have no material
// name.
bool SameMaterial(const SString& bone, const char16_t* name) { return bone.Compare(name ? name : u"") == 0; }

}  // namespace

void S3DModelBuffer::SetPhysicsMaterial(const char16_t* name, const S3DBonePhysicsParameters& parameters) {
  // Each matching bone gets its own copy of the parameters. The palette entry is updated only when
  // there is one; none is added for an unknown name.
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    if (bone && SameMaterial(bone->GetPhysicsMaterialName(), name)) bone->SetPhysicsParameters(parameters);
  }
  if (PhysicsMaterial* entry = m_physicsMaterials.Find(name)) *entry = parameters;
}

void S3DModelBuffer::RemovePhysicsMaterial(const char16_t* given) {
  // The name may be the text of a bone's material name or of the palette's
  // key, which the removal empties or frees: compared as a copy.
  const SString copy(given ? given : u"");
  const char16_t* name = copy.GetString();
  // The bones lose only the name; the parameters they took from the material stay in force.
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    if (bone && SameMaterial(bone->GetPhysicsMaterialName(), name)) bone->SetPhysicsMaterialName(u"");
  }
  const int32_t at = m_physicsMaterials.FindIndex(name);
  if (at >= 0) m_physicsMaterials.RemoveAt(static_cast<uint32_t>(at));
}

void S3DModelBuffer::CopyBonePhysicsState(const MSystem::SStrSortObjectArray<S3DModelBoneSpace>& otherBones) {
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    // Matched by name: a bone without a namesake in the other table keeps its state. The test
    // against itself covers a call with this model's own table. Only the state is taken, not the
    // physics parameters.
    const S3DModelBoneSpace* other = otherBones.Find(m_bones.GetTagAt(i).GetString());
    if (bone && other && other != bone) bone->SetPhysicsState(other->GetPhysicsState());
  }
}

void S3DModelBuffer::CopyBonePhysicsState(const MSystem::SStrSortObjectArray<S3DBonePhysicsState>& states) {
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    const S3DBonePhysicsState* state = states.Find(m_bones.GetTagAt(i).GetString());
    if (bone && state) bone->SetPhysicsState(*state);
  }
}

void S3DModelBuffer::ExportBonePhysicsState(MSystem::SStrSortObjectArray<S3DBonePhysicsState>& states) const {
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    const S3DModelBoneSpace* bone = m_bones.GetValueAt(i);
    if (!bone) continue;
    // Each record is a snapshot that later physics steps do not change. The table is not emptied
    // first, so entries under other names remain, and the overload above can put the states back
    // by name.
    if (auto* state = new S3DBonePhysicsState(bone->GetPhysicsState()))
      states.SetAs(m_bones.GetTagAt(i).GetString(), state);
  }
}

// ---- Device resources ----

namespace {

S3DRenderBuffer* DeviceRenderBuffer(S3DVertexBufferInterface* vb) {
  // The class is tested before the cast, because the target may be a vertex buffer of another
  // kind; that gives null, as does no buffer.
  return vb && vb->IsKindOf(&S3DRenderBuffer::m_RuntimeClass) ? static_cast<S3DRenderBuffer*>(vb) : nullptr;
}

}  // namespace

int32_t S3DModelBuffer::CommitToDevice(S3DRenderDevice* device, int64_t timeoutMs) {
  if (!device) return 3;
  // The textures come from this model's own library, even for an instance. Their outcome is not
  // part of the answer: 3 means no device, 1 no device buffer for the geometry, and anything else
  // is the device's own result.
  m_textures.CommitToDevice(device, timeoutMs);
  // An instance commits the geometry it shares: its reference model's.
  S3DRenderBuffer* rb = DeviceRenderBuffer(TableModel()->GetRenderVertexBuffer());
  return rb ? device->CommitVertexBuffer(rb, timeoutMs) : 1;
}

int32_t S3DModelBuffer::ReleaseDeviceResources(S3DRenderDevice* device) {
  // The textures are released even without a device; only the geometry needs one.
  m_textures.ReleaseAllDeviceResources();
  // An instance leaves the shared geometry to its reference model.
  if (!device || m_pReferenceModel) return 0;
  S3DRenderBuffer* rb = DeviceRenderBuffer(GetRenderVertexBuffer());
  // The two words of the 64-bit time-out: 1 ms.
  return rb ? device->ReleaseVertexBuffer(rb, 1) : 0;
}

// ---- Pools ----

int32_t S3DModelBuffer::SetPositionCount(uint32_t n) {
  // The length changes only after the room is reserved, so a failed reservation answers 1 with the
  // count as it was.
  if (!m_positions.TryReserve(n)) return 1;
  m_positions.SetLength(n);
  return 0;
}

int32_t S3DModelBuffer::SetNormalCount(uint32_t n) {
  if (!m_normals.TryReserve(n)) return 1;
  m_normals.SetLength(n);
  return 0;
}

int32_t S3DModelBuffer::IndexIn(const MSystem::SArray<S4DFloatVector>& pool, const S4DFloatVector* p) {
  if (!p || pool.GetLength() == 0) return -1;
  // Works on addresses as integers, since p may point outside the pool, where comparing pointers
  // has no defined order. With 16-byte vectors an address 48 bytes past the start gives 3, and one
  // 40 bytes past it leaves a remainder and gives -1. The address just past the last element also
  // gives -1.
  const auto base = reinterpret_cast<uintptr_t>(pool.GetData());
  const auto at = reinterpret_cast<uintptr_t>(p);
  if (at < base || (at - base) % sizeof(S4DFloatVector) != 0) return -1;
  const uintptr_t i = (at - base) / sizeof(S4DFloatVector);
  return i < pool.GetLength() ? static_cast<int32_t>(i) : -1;
}

namespace {

void Commit(uint32_t& watermark, uint32_t length, uint32_t first, uint32_t count) {
  // The watermark is the end of one unbroken stretch from 0, so a range starting beyond it is
  // ignored rather than leaving a gap. With a length of 100 and a watermark of 10, (5, 10) raises
  // it to 15, (12, 5) does nothing and (10, 200) stops at 100. It never goes down here.
  if (first >= length || watermark < first) return;
  // Added in 64 bits, because first + count could wrap in 32 and look like a small end.
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, length);
  if (watermark < end) watermark = static_cast<uint32_t>(end);
}

}  // namespace

void S3DModelBuffer::CommitPositions(uint32_t first, uint32_t count) {
  Commit(m_nPositionWatermark, m_positions.GetLength(), first, count);
}

void S3DModelBuffer::CommitNormals(uint32_t first, uint32_t count) {
  Commit(m_nNormalWatermark, m_normals.GetLength(), first, count);
}

S3DModelBuffer::PrimitiveRecord* S3DModelBuffer::GetPrimitiveRecord(int32_t index) const {
  // Takes signed mesh indices, so -1 for no mesh answers null like an index past the end. A slot
  // inside the table may itself hold null, so callers test the result in every case.
  return index >= 0 && static_cast<uint32_t>(index) < m_records.GetLength()
             ? m_records.GetAt(static_cast<uint32_t>(index))
             : nullptr;
}

bool S3DModelBuffer::GetMeshBounds(S3DFloatVector& min, S3DFloatVector& max, const PrimitiveRecord* record) const {
  // Both corners are zero whenever the answer is false.
  min = max = S3DFloatVector{};
  if (!record || record->countVertex == 0 || record->iFirstPosition < 0 ||
      static_cast<uint32_t>(record->iFirstPosition) >= m_positions.GetLength())
    return false;
  const uint32_t first = static_cast<uint32_t>(record->iFirstPosition);
  // Cuts the count to what the pool holds: first 90 and count 20 in a pool of 100 measures 10
  // positions. The tests above ensure that at least one remains.
  const uint32_t n = std::min(record->countVertex, m_positions.GetLength() - first);
  S4DFloatVector lo, hi;
  mglCalcVectorBounds(&lo, &hi, m_positions.GetData() + first, n);
  min = S3DFloatVector{lo.x, lo.y, lo.z};
  max = S3DFloatVector{hi.x, hi.y, hi.z};
  return true;
}

bool S3DModelBuffer::GetMeshBounds(S3DFloatVector& min, S3DFloatVector& max, int32_t iMesh) const {
  return GetMeshBounds(min, max, GetPrimitiveRecord(iMesh));
}

void S3DModelBuffer::GetBoneBounds(S3DVector& min, S3DVector& max) const {
  // The box starts as the zero point and only grows, so it contains the model's origin even when
  // no bone reaches it.
  min = max = S3DVector{};
  m_rootBone.ExtendBoneBounds(min, max, S3DMatrix(), S3DVector{});
}

// ---- Drawing ----

int32_t S3DModelBuffer::RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh,
                                       int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                       const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) {
  if (!target) return 3;
  // The matrices must be current before the base class draws, since a pose may have changed them
  // since the last call.
  if (m_fBoneMatrixDirty) UpdateBoneMatrices();
  target->PushTransformation();
  target->AppendMatrixTransformation(m_placement.GetLocalMatrix(),
                                     m_placement.GetLocalPosition() + m_placement.GetBoneOffset());
  // The result is held until the pop, so the target gets its transformation back even when drawing
  // fails.
  const int32_t result = S3DVertexBuffer::RenderBufferTo(target, maskLow, maskHigh, iFirst, iEnd, nInstancing,
                                                         pMatrixInstance, pColorInstance);
  target->PopTransformation();
  return result;
}

bool S3DModelBuffer::IsModelIntoView(S3DRenderContextInterface* rc, double scale, double margin) {
  if (!rc) return false;
  S3DFloatVector centre;
  const double radius = GetCircumscribedSphere(centre);
  const S3DVector placed = S3DVector{centre.x, centre.y, centre.z} + m_placement.GetLocalPosition() +
                           m_placement.GetBoneOffset();
  // The radius grows by the share scale and then by the fixed margin: radius 2, scale 0.5 and
  // margin 1 test a sphere of radius 4, while two zeros test the plain sphere.
  return rc->IsSphereIntoView(placed, (scale + 1.0) * radius + margin);
}

// ---- Instances ----

S3DModelBoneSpace* S3DModelBuffer::FindCopy(const MSystem::SArray<BoneCopy>& map, const S3DModelBoneSpace* source) {
  const BoneCopy* begin = map.GetData();
  const BoneCopy* end = begin + map.GetLength();
  // Valid only on a map ordered by SortBoneMap. Both use std::less, which orders pointers to
  // unrelated objects where the built-in comparison need not.
  const BoneCopy* at = std::lower_bound(begin, end, source, [](const BoneCopy& c, const S3DModelBoneSpace* s) {
    return std::less<const S3DModelBoneSpace*>()(c.source, s);
  });
  return at != end && at->source == source ? at->copy : nullptr;
}

void S3DModelBuffer::SortBoneMap(MSystem::SArray<BoneCopy>& map) {
  std::sort(map.GetData(), map.GetData() + map.GetLength(), [](const BoneCopy& a, const BoneCopy& b) {
    return std::less<const S3DModelBoneSpace*>()(a.source, b.source);
  });
}

void S3DModelBuffer::CopyBoneTree(const S3DModelBuffer* source, const S3DModelBoneSpace* from,
                                  S3DModelBoneSpace* to, MSystem::SArray<BoneCopy>& map) {
  // Depth-first on its own stack: each child is copied, then its subtree,
  // before its next sibling (the order the unnamed bones are numbered in).
  struct Frame {
    const S3DModelBoneSpace* child;
    S3DModelBoneSpace* parent;
  };
  MSystem::SArray<Frame> pending;
  auto pushChildren = [&pending](const S3DModelBoneSpace* space, S3DModelBoneSpace* parent) {
    for (uint32_t i = space->GetSpaceCount(); i-- > 0;)
      if (const S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(space->GetSpace(i)))
        pending.Add(Frame{child, parent});
  };
  pushChildren(from, to);
  // The source's table entries by bone, found by one search each; and the
  // number of the next "bone%d" name to try: every lower one is taken
  // already, so the names are those a search from 1 would give.
  struct Named {
    const S3DModelBoneSpace* bone;
    const MSystem::SStrSortElement* entry;
  };
  MSystem::SArray<Named> named;
  for (uint32_t i = 0; i < source->m_bones.GetLength(); ++i)
    if (const S3DModelBoneSpace* bone = source->m_bones.GetValueAt(i))
      named.Add(Named{bone, source->m_bones.GetData()[i]});
  // Stable, so a bone entered in the table twice is found under its first entry.
  std::stable_sort(named.GetData(), named.GetData() + named.GetLength(), [](const Named& a, const Named& b) {
    return std::less<const S3DModelBoneSpace*>()(a.bone, b.bone);
  });
  auto entryOf = [&named](const S3DModelBoneSpace* bone) -> const MSystem::SStrSortElement* {
    const Named* begin = named.GetData();
    const Named* end = begin + named.GetLength();
    const Named* at = std::lower_bound(begin, end, bone, [](const Named& n, const S3DModelBoneSpace* b) {
      return std::less<const S3DModelBoneSpace*>()(n.bone, b);
    });
    return at != end && at->bone == bone ? at->entry : nullptr;
  };
  int64_t next = 1;
  while (pending.GetLength()) {
    // Taken by value: pushChildren below reuses this slot and may move the whole array.
    const Frame frame = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    const S3DModelBoneSpace* child = frame.child;
    SString name;
    const MSystem::SStrSortElement* entry = entryOf(child);
    if (entry && !entry->m_strTag.IsEmpty()) {
      name = entry->m_strTag;
    } else {
      // With bone1 and bone3 taken, the first unnamed bone becomes bone2 and the next one bone4.
      for (;; ++next) {
        name.SetMultiByte("bone");
        name += SString(next, 0, 10);
        if (!m_bones.Find(name.GetString())) break;
      }
      ++next;
    }
    auto* copy = new S3DModelBoneSpace(*child);
    // Nothing is pushed for a bone that could not be copied, so its whole subtree is left out.
    if (!copy) continue;
    copy->SetLocalMatrix(child->GetLocalMatrix());
    copy->SetLocalPosition(child->GetLocalPosition());
    copy->SetBoneOffset(child->GetBoneOffset());
    copy->SetPhysicsParameters(child->GetPhysicsParameters());
    copy->SetPhysicsMaterialName(child->GetPhysicsMaterialName().GetString());
    // The copy keeps its weights and mesh bindings: the instance's
    // skinning binds its records from them.
    copy->AdoptOwnerModel(this);
    AddBoneAs(name.GetString(), copy);
    frame.parent->AddSpace(copy);
    if (copy->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) m_fPhysics = 1;
    // Added in tree order; the caller sorts the map before searching it.
    map.Add(BoneCopy{child, copy});
    pushChildren(child, copy);
  }
  named.FreeStorage();
  pending.FreeStorage();
}

void S3DModelBuffer::RenewDeviceBuffer() {
  if (m_fOwned) delete m_pTarget;
  m_pTarget = NewRenderVertexBuffer();
  // Without a new buffer the flag is 0 and the target null, so a later call has nothing to delete.
  m_fOwned = m_pTarget ? 1 : 0;
}

int32_t S3DModelBuffer::AttachReferenceModel(S3DModelBuffer* model) {
  if (!model || model == this) return 3;
  // Keeps references one level deep: attaching to B, itself an instance of A, links to and counts
  // on A. The libraries, bones and records below still come from B.
  S3DModelBuffer* reference = model->m_pReferenceModel ? model->m_pReferenceModel : model;
  if (reference == this) return 3;
  // Instances draw this model's device buffer: deleting it for a shared
  // one would leave them drawing freed memory.
  if (m_nInstances.load()) return 3;
  // Obtained before anything is given up, so a failure leaves this model as it was.
  S3DVertexBufferInterface* shared = model->NewReferenceVariantBuffer();
  if (!shared) return 1;
  // Comes before the new count is taken, so attaching again to the same reference drops its count
  // by one and raises it again.
  LeaveReferenceModel();
  ++reference->m_nInstances;
  m_referenceLink.SetReference(static_cast<S3DRenderBufferInterface*>(reference));
  m_subBuffers.RemoveAll();
  if (m_fOwned) delete m_pTarget;
  m_pTarget = shared;
  m_fOwned = 1;
  m_pReferenceModel = reference;
  TablesChanged();

  // Attached again, the instance drops the bones it copied before: kept,
  // they would stand beside the new copies under the same names.
  if (m_pReferenceModel) {
    DeleteAllBones();
    m_fPhysics = 0;
  }
  m_textures.SetParentLibrary(&model->m_textures);
  m_materials.SetParentLibrary(&model->m_materials);
  m_poses.SetParentLibrary(&model->m_poses);

  MSystem::SArray<BoneCopy> map;
  CopyBoneTree(model, &model->m_rootBone, &m_rootBone, map);
  SortBoneMap(map);
  UpdateBoneNames();

  TablesChanged();
  m_records.RemoveAll();
  // Every record keeps its slot, because the bones' mesh bindings and the mesh groups refer to
  // meshes by index.
  m_records.SetLength(model->m_records.GetLength());
  for (uint32_t i = 0; i < model->m_records.GetLength(); ++i) {
    const PrimitiveRecord* from = model->m_records[i];
    if (!from) continue;
    auto* record = new PrimitiveRecord;
    if (!record) continue;
    // The material is shared with the source record, and the first position and normal are copied
    // as indices; no vertices are copied.
    record->pMaterial = from->pMaterial;
    record->typePrimitive = from->typePrimitive;
    record->countPrimitive = from->countPrimitive;
    for (int k = 0; k < 4; ++k) record->countSubList[k] = from->countSubList[k];
    record->fpDensity = from->fpDensity;
    record->countVertex = from->countVertex;
    record->iFirstPosition = from->iFirstPosition;
    record->iFirstNormal = from->iFirstNormal;
    record->morphTargetNames.Copy(from->morphTargetNames);
    record->morphingTargets = from->morphingTargets;
    record->morphingWeights = from->morphingWeights;
    record->nApplicationWord = from->nApplicationWord;
    for (uint32_t b = 0; b < from->boneBindings.GetLength(); ++b) {
      const BoneBinding& binding = from->boneBindings[b];
      if (S3DModelBoneSpace* copy = FindCopy(map, binding.pBone))
        record->boneBindings.Add(BoneBinding{copy, binding.matrixA, binding.matrixB});
    }
    m_records.SetAt(i, record);
  }
  map.FreeStorage();
  return 0;
}

void S3DModelBuffer::LeaveReferenceModel() {
  TablesChanged();
  // Cast back along the same base path by which the link was set. The target is null for a model
  // that is no instance or whose reference is gone. m_pReferenceModel is left for the caller to
  // change.
  auto* reference = static_cast<S3DModelBuffer*>(static_cast<S3DRenderBufferInterface*>(m_referenceLink.GetTarget()));
  if (reference) {
    uint32_t n = reference->m_nInstances.load();
    // Counts down but never below 0, as a wrapped count would make AttachReferenceModel refuse for
    // good. A failed exchange reloads n, so the test for 0 sees the latest value.
    while (n && !reference->m_nInstances.compare_exchange_weak(n, n - 1)) {
    }
  }
  m_referenceLink.ReleaseReference();
}

// ---- Clearing ----

void S3DModelBuffer::Clear() {
  TablesChanged();
  if (m_pReferenceModel) {
    // An instance becomes a model of its own, with a device buffer of its
    // own, so primitives added later are recorded and drawn as in any model.
    LeaveReferenceModel();
    m_pReferenceModel = nullptr;
    RenewDeviceBuffer();
  } else {
    S3DVertexBuffer::ClearBuffer();
  }
  m_subBuffers.RemoveAll();
  // The records go before the bones, since their bindings hold plain pointers to them.
  m_records.RemoveAll();
  m_records.FreeStorage();
  m_positions.FreeStorage();
  m_normals.FreeStorage();
  m_textures.RemoveAllTextures();
  m_materials.RemoveAllMaterials();
  m_poses.RemoveAllPoses();
  m_meshGroups.RemoveAll();
  m_morphTargets.RemoveAll();
  m_physicsMaterials.RemoveAll();
  DeleteAllBones();
  // The root bone is not in the table, so DeleteAllBones only detaches its children; its own data
  // is reset here, while its matrix and position stay.
  m_rootBone.ClearBone();
  // The pools are empty now; an old watermark would count new elements as committed before they
  // are written.
  m_nPositionWatermark = m_nNormalWatermark = 0;
}

}  // namespace MirelGL
