/*
 * Keeps the four name-sorted tables of a pose in memory: copying, renaming, merging, dropping
 * disabled entries and counting uses. Whole-pose calls take m_lock and then call per-table
 * operations that take it again, so the lock has to be recursive. Changes to a table end by
 * clearing m_pBoundModel, which marks the cached lookups as out of date; only some paths also
 * empty the cached arrays. Copies are deep, so two poses share no entry, though copied material
 * selectors still point at the same materials.
 */
#include "common/mirelgl/model/s3d_model_pose.h"

#include <functional>

#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DModelPose, "MirelGL::S3DModelPose")

using MSystem::SString;

// Being noexcept, this makes a new expression yield null, without running the constructor, when
// the heap has no memory. That is why the code below tests the result of new.
void* S3DPoseRecord::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DPoseRecord::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

void CopyStrings(MSystem::SObjectArray<SString>& to, const MSystem::SObjectArray<SString>& from) {
  // The target is emptied first, so to and from must be different arrays.
  to.RemoveAll();
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const SString* s = from.GetAt(i);
    // A null slot is copied as null and not skipped, because weights and sequences refer to names
    // by position.
    to.Add(s ? new SString(*s) : nullptr);
  }
}

}  // namespace

MorphTarget::MorphTarget(const MorphTarget& other)
    : S3DPoseRecord(), disabled(other.disabled), target(other.target), weights(other.weights) {
  CopyStrings(target_names, other.target_names);
}

// The names are copied as new strings, but materials copies only pointers, which neither entry
// owns.
MaterialSelector::MaterialSelector(const MaterialSelector& other)
    : S3DPoseRecord(), disabled(other.disabled), materials(other.materials), sequence(other.sequence) {
  CopyStrings(material_names, other.material_names);
}

// ---------------------------------------------------------------- whole pose

template <class T>
void S3DModelPose::CopyTable(Table<T>& to, const Table<T>& from) {
  to.RemoveAll();
  // The source is in order already, so its elements are appended as they
  // stand: an insertion by bisection lands before some equal key, not
  // always the first, and would shuffle three or more equal keys.
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const T* entry = from.GetValueAt(i);
    // The element is built directly with a copy of the entry, so later changes to one pose do not
    // reach the other.
    to.Add(new MSystem::SStrSortElement{from.GetTagAt(i), entry ? new T(*entry) : nullptr});
  }
}

// Only the source is locked, since no other thread can know the new pose yet. The cached lookups
// and the use count are not copied: the new pose starts unbound with a count of 0.
S3DModelPose::S3DModelPose(const S3DModelPose& other) : MSystem::SObject(other) {
  MSystem::SCriticalSection::AutoLock hold(&const_cast<S3DModelPose&>(other).m_lock);
  m_meta = other.m_meta;
  CopyTable(m_joints, other.m_joints);
  CopyTable(m_morphs, other.m_morphs);
  CopyTable(m_meshSelectors, other.m_meshSelectors);
  CopyTable(m_materialSelectors, other.m_materialSelectors);
}

// Takes no lock, so no other thread may still be using the pose.
S3DModelPose::~S3DModelPose() {
  DropCachedArrays();
  m_bones.FreeStorage();
  m_expandedMorphs.FreeStorage();
  m_expandedMeshSelectors.FreeStorage();
  m_expandedMaterialSelectors.FreeStorage();
  m_meshSelectorRanges.FreeStorage();
  m_materialSelectorRanges.FreeStorage();
}

void S3DModelPose::CopyFrom(const S3DModelPose& other) {
  // Copying a pose onto itself would empty each table before reading from it.
  if (&other == this) return;
  // Both locks, always in address order, so two threads copying two poses
  // into each other cannot wait on each other.
  S3DModelPose& source = const_cast<S3DModelPose&>(other);
  MSystem::SCriticalSection* first = this < &other ? &m_lock : &source.m_lock;
  MSystem::SCriticalSection* second = this < &other ? &source.m_lock : &m_lock;
  MSystem::SCriticalSection::AutoLock holdFirst(first);
  MSystem::SCriticalSection::AutoLock holdSecond(second);
  m_meta = other.m_meta;
  CopyTable(m_joints, other.m_joints);
  CopyTable(m_morphs, other.m_morphs);
  CopyTable(m_meshSelectors, other.m_meshSelectors);
  CopyTable(m_materialSelectors, other.m_materialSelectors);
  // The use count stays, since it belongs to this object and not to its contents.
  m_pBoundModel = nullptr;
}

void S3DModelPose::Clear() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_meta = MetaInfo();
  m_joints.RemoveAll();
  m_morphs.RemoveAll();
  m_meshSelectors.RemoveAll();
  m_materialSelectors.RemoveAll();
  m_pBoundModel = nullptr;
}

S3DModelPose::MetaInfo S3DModelPose::GetMetaInfo() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Returned by value under the lock, so the caller sees fields that belong together.
  return m_meta;
}

void S3DModelPose::SetMetaInfo(const MetaInfo& info) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_meta = info;
}

// Takes no lock itself; callers other than the destructor hold it. The resolved materials inside
// the selector entries stay, and ResetPoseTarget clears those separately.
void S3DModelPose::DropCachedArrays() {
  m_pBoundModel = nullptr;
  m_bones.Clear();
  m_morphBindings.RemoveAll();
  m_expandedMorphs.Clear();
  m_expandedMeshSelectors.Clear();
  m_expandedMaterialSelectors.Clear();
  m_meshSelectorRanges.Clear();
  m_materialSelectorRanges.Clear();
}

void S3DModelPose::ResetPoseTarget() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  DropCachedArrays();
  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i) {
    if (MaterialSelector* entry = m_materialSelectors.GetValueAt(i)) entry->materials.Clear();
  }
}

template <class T>
void S3DModelPose::RemoveDisabled(Table<T>& table) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // The index moves on only when an entry is kept, because RemoveAt slides the next one into its
  // place. With two disabled entries before an enabled one, index 0 is removed twice and then
  // passed. Null entries go too.
  for (uint32_t i = 0; i < table.GetLength();) {
    const T* entry = table.GetValueAt(i);
    if (!entry || entry->disabled) {
      table.RemoveAt(i);
    } else {
      ++i;
    }
  }
  m_pBoundModel = nullptr;
}

void S3DModelPose::RemoveDisabledEntries() {
  // The outer lock makes the four sweeps one step for other threads.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  RemoveDisabled(m_joints);
  RemoveDisabled(m_morphs);
  RemoveDisabled(m_meshSelectors);
  RemoveDisabled(m_materialSelectors);
}

void S3DModelPose::CompactJointPoses() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) {
    if (JointPose* entry = m_joints.GetValueAt(i)) CompactTracks(*entry);
  }
  // The entries are edited in place and no element comes or goes, so the binding has to be dropped
  // by hand.
  m_pBoundModel = nullptr;
}

namespace {

// Moves the entry stored under oldName to a new element under newName.
template <class T>
void RenameIn(MSystem::SStrSortObjectArray<T>& table, const char16_t* oldName, const char16_t* newName) {
  // The table is searched by its sort order, so a key cannot be edited where it stands; the entry
  // is taken out and inserted again at the place of its new name. One call moves one entry.
  const int32_t i = table.FindIndex(oldName);
  if (i < 0) return;
  T* entry = table.GetValueAt(uint32_t(i));
  // Without this, RemoveAt would delete the entry that is about to be inserted again.
  table.GetData()[i]->m_pValue = nullptr;  // the element gives its entry up
  table.RemoveAt(uint32_t(i));
  if (entry) table.Insert(newName, entry);
}

}  // namespace

void S3DModelPose::RenameMeshEntries(const char16_t* oldName, const char16_t* newName) {
  // Joint poses are left out because their names are bones, not meshes.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  RenameIn(m_morphs, oldName, newName);
  RenameIn(m_meshSelectors, oldName, newName);
  RenameIn(m_materialSelectors, oldName, newName);
  m_pBoundModel = nullptr;
}

namespace {

// Null and empty names count as equal.
bool SameName(const char16_t* a, const char16_t* b) { return SString(a ? a : u"") == SString(b ? b : u""); }

// tgt's rows followed by src's, over the smaller frame count.
void MergeMorphRows(MorphTarget& tgt, const MorphTarget& src) {
  // Both name counts must be non-zero, as they are divisors below; MergeMeshEntries checks this
  // before calling. With 2 names over 3 frames in tgt and 1 name over 2 frames in src, 2 frames
  // remain and each row holds 3 weights, 6 in all.
  const uint64_t nt = tgt.target_names.GetLength();
  const uint64_t ns = src.target_names.GetLength();
  const uint64_t ft = tgt.weights.GetLength() / nt;
  const uint64_t fs = src.weights.GetLength() / ns;
  const uint64_t frames = ft < fs ? ft : fs;
  // Built apart from tgt.weights, whose old rows are still being read at the old row width.
  MSystem::SArray<float> weights;
  weights.SetLength(static_cast<uint32_t>(frames * (nt + ns)));
  float* out = weights.GetData();
  for (uint64_t f = 0; f < frames; ++f) {
    for (uint64_t i = 0; i < nt; ++i) *out++ = tgt.weights.GetData()[f * nt + i];
    for (uint64_t i = 0; i < ns; ++i) *out++ = src.weights.GetData()[f * ns + i];
  }
  for (uint32_t i = 0; i < src.target_names.GetLength(); ++i) {
    const SString* name = src.target_names.GetAt(i);
    // A null name becomes an empty string, so there is still one name for each weight column. A
    // name both sides have is not joined and ends up with two columns.
    tgt.target_names.Add(new SString(name ? *name : SString()));
  }
  tgt.weights = weights;
}

}  // namespace

void S3DModelPose::MergeMeshEntries(const char16_t* target, const char16_t* const* sources, uint32_t count) {
  if (!target || !sources || count == 0) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t k = 0; k < count; ++k) {
    const char16_t* name = sources[k];
    if (!name || SameName(name, target)) continue;
    // Names may repeat, so this runs until no entry is left under the source name. Each pass
    // removes one, which is what ends the loop.
    while (MorphTarget* src = GetMorphTargetAs(name)) {
      MorphTarget* tgt = GetMorphTargetAs(target);
      if (!tgt) {
        // Without a target entry the first source becomes the target as a copy, since the original
        // is deleted with its element below.
        if (MorphTarget* copy = new MorphTarget(*src)) SetMorphTargetAs(target, copy);
      } else {
        // The result is disabled only if both were: one enabled entry keeps the merged one
        // enabled.
        tgt->disabled = tgt->disabled && src->disabled;
        if (tgt->target.IsEmpty() && !src->target.IsEmpty()) tgt->target = src->target;
        if (tgt->weights.GetLength() == 0 && src->weights.GetLength() != 0) {
          // Names and weights are taken over together, because the name count is the row width of
          // the weights.
          CopyStrings(tgt->target_names, src->target_names);
          tgt->weights = src->weights;
        } else if (tgt->target_names.GetLength() && tgt->weights.GetLength() && src->target_names.GetLength() &&
                   src->weights.GetLength()) {
          MergeMorphRows(*tgt, *src);
        }
      }
      RemoveMorphTargetAs(name);
    }
  }
  // Looked up once and kept through the loop: the table holds pointers, and the removals below
  // concern other names only.
  MeshSelector* meshTarget = GetMeshSelectorAs(target);
  for (uint32_t k = 0; k < count; ++k) {
    const char16_t* name = sources[k];
    if (!name || SameName(name, target)) continue;
    while (MeshSelector* src = GetMeshSelectorAs(name)) {
      if (!meshTarget) {
        if (MeshSelector* copy = new MeshSelector(*src)) meshTarget = SetMeshSelectorAs(target, copy);
      } else {
        meshTarget->disabled = meshTarget->disabled && src->disabled;
        meshTarget->visible = meshTarget->visible || src->visible;
        if (meshTarget->sequence.GetLength() < src->sequence.GetLength())
          meshTarget->sequence.SetLength(src->sequence.GetLength());
        // A frame shows if either mesh shows in it: a target of 1, 0, 0 and a source of 0, 1 give
        // 1, 1, 0.
        for (uint32_t i = 0; i < src->sequence.GetLength(); ++i)
          meshTarget->sequence.GetData()[i] |= src->sequence.GetData()[i];
      }
      RemoveMeshSelectorAs(name);
    }
  }
  MaterialSelector* materialTarget = GetMaterialSelectorAs(target);
  for (uint32_t k = 0; k < count; ++k) {
    const char16_t* name = sources[k];
    if (!name || SameName(name, target)) continue;
    while (MaterialSelector* src = GetMaterialSelectorAs(name)) {
      if (!materialTarget) {
        if (MaterialSelector* copy = new MaterialSelector(*src)) materialTarget = SetMaterialSelectorAs(target, copy);
      } else {
        // When a target exists, only the flag is merged. Its own material names and sequence
        // stand, and the source's go with its entry.
        materialTarget->disabled = materialTarget->disabled && src->disabled;
      }
      RemoveMaterialSelectorAs(name);
    }
  }
  DropCachedArrays();
}

// ---------------------------------------------------------------- use count

int32_t S3DModelPose::AddUse() { return __atomic_add_fetch(&m_nUseCount, 1, __ATOMIC_ACQ_REL); }

// Uses the count from before the subtraction, so just one thread can see the 1 that leads to
// deletion: 3 returns 2, while 1 deletes and returns 0. A pose whose count was never raised is
// deleted by the first call. The caller must not touch the pose after a 0.
int32_t S3DModelPose::ReleaseUse() {
  const int32_t old = __atomic_fetch_sub(&m_nUseCount, 1, __ATOMIC_ACQ_REL);
  if (old <= 1) {
    delete this;
    return 0;
  }
  return old - 1;
}

// Unlike ReleaseUse, this does not delete at 0; the caller has to deal with the pose itself.
int32_t S3DModelPose::DecrementUse() { return __atomic_sub_fetch(&m_nUseCount, 1, __ATOMIC_ACQ_REL); }

// ---------------------------------------------------------------- tables

// The nine operations of one table, the same for all four.
#define S3D_POSE_TABLE_OPERATIONS(Type, Name, table)                                   \
  const char16_t* S3DModelPose::Get##Name##NameAt(uint32_t i) {                       \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    return i < table.GetLength() ? table.GetTagAt(i).GetString() : nullptr;          \
  }                                                                                   \
  Type* S3DModelPose::Get##Name##At(uint32_t i) {                                     \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    return i < table.GetLength() ? table.GetValueAt(i) : nullptr;                     \
  }                                                                                   \
  Type* S3DModelPose::Get##Name##As(const char16_t* name) {                           \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    return table.Find(name);                                                          \
  }                                                                                   \
  Type* S3DModelPose::Set##Name##As(const char16_t* name, Type* entry) {              \
    if (!entry) return nullptr;                                                       \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    table.Insert(name, entry);                                                        \
    m_pBoundModel = nullptr;                                                          \
    return entry;                                                                     \
  }                                                                                   \
  void S3DModelPose::Remove##Name##At(uint32_t i) {                                   \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    if (i < table.GetLength()) table.RemoveAt(i);                                     \
    m_pBoundModel = nullptr;                                                          \
  }                                                                                   \
  void S3DModelPose::Remove##Name##As(const char16_t* name) {                         \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    const int32_t i = table.FindIndex(name);                                          \
    if (i >= 0) table.RemoveAt(uint32_t(i));                                          \
    m_pBoundModel = nullptr;                                                          \
  }                                                                                   \
  void S3DModelPose::RemoveAll##Name##s() {                                           \
    MSystem::SCriticalSection::AutoLock hold(&m_lock);                               \
    table.RemoveAll();                                                                \
    m_pBoundModel = nullptr;                                                          \
  }                                                                                   \
  void S3DModelPose::RemoveDisabled##Name##s() { RemoveDisabled(table); }

// The lookups lock only while they search. The entry or name pointer they return stays valid just
// until its element is removed, so a caller sharing the pose between threads must hold Lock while
// using it. An index out of range gives null. Setting hands the entry over to the table, and
// setting a null entry changes nothing.
S3D_POSE_TABLE_OPERATIONS(JointPose, JointPose, m_joints)
S3D_POSE_TABLE_OPERATIONS(MorphTarget, MorphTarget, m_morphs)
S3D_POSE_TABLE_OPERATIONS(MeshSelector, MeshSelector, m_meshSelectors)
S3D_POSE_TABLE_OPERATIONS(MaterialSelector, MaterialSelector, m_materialSelectors)

#undef S3D_POSE_TABLE_OPERATIONS

}  // namespace MirelGL
