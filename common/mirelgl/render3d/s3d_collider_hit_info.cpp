/*
 * Decides which entries a collision query may test, and finds classes, owners and transformations
 * through the entries that enclose the nested set being searched. The lookups start at the given
 * entry and follow pParentChain outward, so they must run while the descending query still has its
 * links pushed.
 */
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DCollider, "MirelGL::S3DCollider")

S3DColliderHitInfo::S3DColliderHitInfo(const S3DColliderHitInfo& other) : S3DColliderHitInfo() {
  *this = other;
  // The assignment also brought over the source's chain pointer, whose links belong to another
  // query's stack.
  pParentChain = nullptr;
}

bool S3DColliderHitInfo::IsIgnoredEntry(const S3DCollision::MeshCollision* entry) const {
  // An entry without any class bit is skipped whatever maskInclude holds.
  if ((entry->maskClasses & maskInclude) == 0) return true;
  if ((entry->maskClasses & maskExclude) != 0) return true;
  if (static_cast<const void*>(entry->pOwner) == pSkipOwner) return true;
  // A count without a list excludes nothing.
  if (!ppExcludeEntries) return false;
  for (uint32_t i = 0; i < nExcludeEntries; ++i)
    if (ppExcludeEntries[i] == entry) return true;
  return false;
}

// User class 3 is moved to bit 25 for the search and back to bit 3 in the result.
uint32_t S3DColliderHitInfo::FindUserClasses(const S3DCollision::MeshCollision* entry, uint32_t userClasses) const {
  return static_cast<uint32_t>(FindClasses(entry, uint64_t{userClasses} << kUserClassShift) >> kUserClassShift);
}

// Bits are not merged along the chain: if the entry has one requested class and its parent
// another, only the entry's is returned.
uint64_t S3DColliderHitInfo::FindClasses(const S3DCollision::MeshCollision* entry, uint64_t classes) const {
  if (entry && (entry->maskClasses & classes)) return entry->maskClasses & classes;
  for (const ParentLink* link = pParentChain; link; link = link->pPrevious) {
    const S3DCollision::MeshCollision* e = link->pEntry;
    if (e && (e->maskClasses & classes)) return e->maskClasses & classes;
  }
  return 0;
}

ZSLObject* S3DColliderHitInfo::FindOwnerOfClass(const S3DCollision::MeshCollision* entry,
                                                const ZSLRuntimeClass* rc) const {
  if (entry && entry->pOwner && entry->pOwner->IsKindOf(rc)) return entry->pOwner;
  for (const ParentLink* link = pParentChain; link; link = link->pPrevious) {
    const S3DCollision::MeshCollision* e = link->pEntry;
    if (e && e->pOwner && e->pOwner->IsKindOf(rc)) return e->pOwner;
  }
  return nullptr;
}

namespace {

// The transformation of an entry: its primitive's when it has one.
void EntryTransform(const S3DCollision::MeshCollision* entry, S3DFloatMatrix& rotation, S3DFloatVector& position) {
  // A primitive's transform record takes precedence over the entry's own rotation and position.
  const S3DRenderBuffer::TransformRecord* t = entry->pPrimitive ? entry->pPrimitive->pTransform : nullptr;
  if (t) {
    rotation = S3DFloatMatrix(t->matrix);
    position = S3DFloatVector{static_cast<float>(t->offset.x), static_cast<float>(t->offset.y),
                              static_cast<float>(t->offset.z)};
    return;
  }
  rotation = entry->matRotation;
  position = S3DFloatVector{static_cast<float>(entry->vPosition.x), static_cast<float>(entry->vPosition.y),
                            static_cast<float>(entry->vPosition.z)};
}

// Puts one more outer transformation around out: a translation of (1, 0, 0) inside an unrotated
// entry at (0, 5, 0) becomes (1, 5, 0). Identifiers are overwritten at each step, so the last
// entry composed supplies them.
void ComposeStep(S3DColliderHitObject& out, S3DCollision::MeshCollision* entry) {
  S3DFloatMatrix rotation;
  S3DFloatVector position;
  EntryTransform(entry, rotation, position);
  const S3DFloatVector moved = rotation * out.vTranslation;
  out.vTranslation = moved + position;
  out.matRotation = rotation * out.matRotation;
  out.pOwner = entry->pOwner;
  out.nUserValue = entry->nUserValue;
  out.pEntry = entry;
}

}  // namespace

void S3DColliderHitInfo::SetHitObject(S3DColliderHitObject& out, const S3DColliderHitInfo& info,
                                      S3DCollision::MeshCollision* entry) {
  out.matRotation.SetIdentity();
  out.vTranslation = S3DFloatVector{};
  // Steps must go from the innermost entry outward, as matrix products depend on order. Without an
  // entry or chain, out is the identity and keeps its old identifiers.
  if (entry) ComposeStep(out, entry);
  for (const ParentLink* link = info.pParentChain; link; link = link->pPrevious)
    if (link->pEntry) ComposeStep(out, link->pEntry);
}

// n must have unit length. d = (1, -1, 0) and n = (0, 1, 0) give k = -2 and the result (1, 1, 0);
// reversing n changes nothing.
S3DFloatVector S3DColliderHitInfo::Reflect(const S3DFloatVector& d, const S3DFloatVector& n) {
  const float k = 2.0f * n.InnerProduct(d);
  return S3DFloatVector{d.x - k * n.x, d.y - k * n.y, d.z - k * n.z};
}

}  // namespace MirelGL
