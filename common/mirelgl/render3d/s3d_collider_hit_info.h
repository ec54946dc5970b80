// S3DColliderHitInfo: the one record a collision query reads its options
// from and writes its results to.
//
// The class words (maskExclude, maskInclude) have the layout of
// s3d_collider.h. The filter and the chain queries combine whole words; the accessors read
// and write the two named parts (SetIgnoreUserClasses writes 22 bits only
// and GetIgnoreUserClasses does not mask: both kept as the engine has them).
//
// Candidate filter (IsIgnoredEntry), first rule that applies decides:
//   1. entry classes AND maskInclude == 0         -> skip
//   2. entry classes AND maskExclude != 0         -> skip
//   3. entry owner == pSkipOwner                  -> skip
//   4. entry among the first nExcludeEntries of ppExcludeEntries -> skip
//      (no list: nothing excluded, whatever the count)
//   5. otherwise the entry is tested.
// pSkipOwner starts as the record itself, which no entry carries.
//
// Callback protocol: 0 accepts the candidate; any other value rejects it;
// in a triangle-mesh scan 2 also ends the scan of that entry.
//
// The chain of enclosing entries (pParentChain) lists, innermost first,
// the entries that hold the nested set now being searched; its links live
// on the stack of the query that descends. A copy of a record starts with
// an empty chain.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"

namespace MirelGL {

// The transformation from a hit entry's space to the queried collider's
// space, with the outermost entry's identifiers.
struct S3DColliderHitObject {
  S3DFloatMatrix matRotation;
  S3DFloatVector vTranslation;
  ZSLObject* pOwner = nullptr;
  int32_t nUserValue = -1;
  S3DCollision::MeshCollision* pEntry = nullptr;
};

struct S3DColliderHitInfo {
  // One link of the enclosing-entry chain (owned by the descending query).
  struct ParentLink {
    ParentLink* pPrevious = nullptr;
    S3DCollision::MeshCollision* pEntry = nullptr;
    ParentLink() = default;
    explicit ParentLink(S3DCollision::MeshCollision* entry) : pEntry(entry) {}
  };
  // Walks the chain innermost first.
  struct EntryCursor {
    ParentLink* pCurrent;
    explicit EntryCursor(const S3DColliderHitInfo& info) : pCurrent(info.pParentChain) {}
    bool HasMore() const { return pCurrent != nullptr; }
    // The current link's entry, then on to the next; null when exhausted.
    S3DCollision::MeshCollision* Next() {
      if (!pCurrent) return nullptr;
      S3DCollision::MeshCollision* entry = pCurrent->pEntry;
      pCurrent = pCurrent->pPrevious;
      return entry;
    }
  };
  // (record, candidate point, candidate normal, candidate entry, index).
  using Callback = int32_t (*)(S3DColliderHitInfo* info, const S3DFloatVector* point, const S3DFloatVector* normal,
                               S3DCollision::MeshCollision* entry, int32_t index);

  S3DFloatVector ptLocalHit;
  S3DFloatVector ptHit;
  S3DFloatVector vLocalNormal;
  S3DFloatVector vNormal;
  S3DFloatVector vReflection;
  float fpWeight1 = 0.0f;
  float fpWeight2 = 0.0f;
  float fpTexU = 0.0f;
  float fpTexV = 0.0f;
  uint32_t rgbVertexColor = 0xFFFFFF;
  uint32_t rgbVertexColor2 = 0;
  S3DMaterial* pMaterial = nullptr;
  S3DMaterialSample sample;
  S3DFloatMatrix matObject;
  S3DFloatVector vObjectPos;
  float fpDistance = 1e30f;
  int32_t nUserValue = -1;
  int32_t nPrimitive = -1;
  int32_t iPrimitive = -1;
  S3DCollision::MeshCollision* pHitEntry = nullptr;
  S3DCollision::MeshCollision* pHitSubEntry = nullptr;
  const void* pTriangleBlock = nullptr;
  uint64_t maskExclude = 0;
  uint64_t maskInclude = ~uint64_t{0};
  const void* pSkipOwner;
  S3DCollision::MeshCollision* const* ppExcludeEntries = nullptr;
  uint32_t nExcludeEntries = 0;
  Callback pfnCallback = nullptr;
  void* pCallbackContext = nullptr;
  ParentLink* pParentChain = nullptr;

  S3DColliderHitInfo() : pSkipOwner(this) {}
  // Every field copied (the skipped owner and the callback too) but the
  // chain, which starts empty.
  S3DColliderHitInfo(const S3DColliderHitInfo& other);
  S3DColliderHitInfo& operator=(const S3DColliderHitInfo&) = default;

  // Class words.
  uint32_t GetIgnoreSceneClasses() const { return static_cast<uint32_t>(maskExclude & kSceneClassMask); }
  // A bit in both arguments ends up set.
  void SetIgnoreSceneClasses(uint32_t classes, uint32_t mask) {
    maskExclude = (maskExclude & ~(uint64_t{mask} & kSceneClassMask)) | (uint64_t{classes} & kSceneClassMask);
  }
  uint32_t GetIgnoreUserClasses() const { return static_cast<uint32_t>(maskExclude >> kUserClassShift); }
  // Only the argument's low 22 bits, to bits 22-43.
  void SetIgnoreUserClasses(uint32_t classes) {
    constexpr uint64_t field = kSceneClassMask << kUserClassShift;
    maskExclude = (maskExclude & ~field) | ((uint64_t{classes} & kSceneClassMask) << kUserClassShift);
  }
  uint32_t GetHitSceneClasses() const { return static_cast<uint32_t>(maskInclude & kSceneClassMask); }
  void SetHitSceneClasses(uint32_t classes) {
    maskInclude = (maskInclude & ~kSceneClassMask) | (uint64_t{classes} & kSceneClassMask);
  }
  uint32_t GetHitUserClasses() const { return static_cast<uint32_t>(maskInclude >> kUserClassShift); }
  void SetHitUserClasses(uint32_t classes) {
    maskInclude = (maskInclude & ~kUserClassMask) | (uint64_t{classes} << kUserClassShift);
  }

  // True when a test must skip the entry.
  bool IsIgnoredEntry(const S3DCollision::MeshCollision* entry) const;
  // The requested user classes the entry carries, else those of the first
  // enclosing entry carrying any of them; 0 when none does.
  uint32_t FindUserClasses(const S3DCollision::MeshCollision* entry, uint32_t userClasses) const;
  // The same for a whole class word (64-bit intersection).
  uint64_t FindClasses(const S3DCollision::MeshCollision* entry, uint64_t classes) const;
  // The owner of the entry, else of the first enclosing entry, whose owner
  // is of the given class; null when none is.
  ZSLObject* FindOwnerOfClass(const S3DCollision::MeshCollision* entry, const ZSLRuntimeClass* rc) const;
  S3DCollision::MeshCollision* GetHitEntry() const { return pHitSubEntry ? pHitSubEntry : pHitEntry; }
  // The callback's answer, 0 without a callback.
  int32_t CallCandidateCallback(const S3DFloatVector* first, const S3DFloatVector* second, S3DCollision::MeshCollision* entry,
                                int32_t value) {
    return pfnCallback ? pfnCallback(this, first, second, entry, value) : 0;
  }
  void PushEnclosingEntry(ParentLink& link) {
    link.pPrevious = pParentChain;
    pParentChain = &link;
  }
  // The link pushed last.
  void PopEnclosingEntry(ParentLink& link) { pParentChain = link.pPrevious; }

  // Composes the transformation from entry's space outward through the
  // chain; the identifiers are those of the outermost entry.
  static void SetHitObject(S3DColliderHitObject& out, const S3DColliderHitInfo& info, S3DCollision::MeshCollision* entry);
  // Surface at a triangle hit, read from the hit entry (pHitSubEntry, else
  // pHitEntry) and its recorded primitive. Each gives 0, or 1 without a hit
  // entry, without a primitive, with iPrimitive outside the entry's
  // triangles or an index outside the vertices, or without the data it
  // needs. Run CalcHitBarycentric first; the texture reads use fpTexU/V.
  // fpWeight1, fpWeight2 from ptLocalHit (needs the triangle block).
  int32_t CalcHitBarycentric();
  // vLocalNormal = the interpolated vertex normal, normalised.
  int32_t CalcHitNormal();
  // fpTexU, fpTexV = the interpolated texture coordinates.
  int32_t CalcHitTexCoord();
  // rgbVertexColor, rgbVertexColor2 interpolated in fixed point (saturating).
  int32_t CalcHitColor();
  // The material's main texture at (fpTexU, fpTexV), else its shade colour.
  int32_t GetHitTextureColor(uint32_t& colour) const;
  // The material's luminous texture there; 0 (and success) without one.
  int32_t GetHitLuminousColor(uint32_t& colour) const;
  // Normal, texture coordinates, vertex colours (float path), material and
  // the sample of every front texture in one pass.
  int32_t CalcHitSurface();

  // d - 2 (n . d) n in single precision.
  static S3DFloatVector Reflect(const S3DFloatVector& d, const S3DFloatVector& n);
};

}  // namespace MirelGL
