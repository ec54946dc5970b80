// S3DRenderBuffer: bones and morph targets of the meshes, and the
// deformed arrays that playback and the mesh queries send.
//
// Every array lives in the scratch memory (carved zeroed, sizes in 64 bits,
// none above 2 GiB) and goes with ClearBuffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/mgl_vector_kernels.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"

namespace MirelGL {

namespace {

// 2^31 bytes, the 2 GiB limit that ArrayBytes holds a single array to.
constexpr uint64_t kLargestArray = uint64_t{1} << 31;

// Bytes of count elements of size bytes; 0 when above 2 GiB.
uint64_t ArrayBytes(uint64_t count, uint64_t size) {
  // Dividing the limit instead of multiplying first keeps a huge count from wrapping: 2^29
  // elements of 16 bytes give 2^31 / 2^29 = 4, 16 is above 4, so the answer is 0. A count of 0
  // also gives 0, which is why callers test the count beside the result to tell an empty array
  // from one too large.
  if (count && size > kLargestArray / count) return 0;
  const uint64_t bytes = count * size;
  return bytes > kLargestArray ? 0 : bytes;
}

}  // namespace

// ---- bones ----

int32_t S3DRenderBuffer::SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                                         const uint32_t* pJointMaps) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->typePrimitive < 0) return 1;
  // Bones that came with joint rows are final: a second joint map returns 1. Bones made by
  // SetBoneWeightMap alone have no joint rows, so a joint map may still replace them.
  if (e->countBone && e->ppJointRows) return 1;
  const uint64_t n = e->countVertex;
  // The map is nJointCount rows of countVertex cells, row after row: with 100 vertices, row 2
  // starts at cell 200. The product is taken in 64 bits because two 32-bit counts can exceed 32
  // bits.
  const uint64_t cells = uint64_t{nJointCount} * n;
  if (cells && !pJointMaps) return 1;
  const uint64_t rowBytes = ArrayBytes(n, 4);
  const uint64_t pointers = ArrayBytes(nJointCount, sizeof(void*));
  if ((n && !rowBytes) || (nJointCount && !pointers) || (cells && !ArrayBytes(cells, 4))) return 1;
  // A joint names a bone matrix: one past the bones would be read unchecked.
  for (uint64_t i = 0; i < cells; ++i)
    if (pJointMaps[i] >= nBoneCount) return 3;
  // The new rows stay in locals until the last carve has succeeded, so a failed call leaves the
  // entry's bones and counts as they were.
  float** weights = nullptr;
  uint32_t** joints = nullptr;
  if (nJointCount) {
    weights = static_cast<float**>(Carve(pointers));
    joints = weights ? static_cast<uint32_t**>(Carve(pointers)) : nullptr;
    if (!joints) return 1;
    for (uint32_t r = 0; r < nJointCount; ++r) {
      // An entry without vertices still asks for 4 bytes, so a null row here means that the carve
      // failed. Weight rows come zeroed and hold no influence until SetBoneWeightMap fills them.
      weights[r] = static_cast<float*>(Carve(rowBytes ? rowBytes : 4));
      joints[r] = static_cast<uint32_t*>(Carve(rowBytes ? rowBytes : 4));
      if (!weights[r] || !joints[r]) return 1;
      if (n) std::memcpy(joints[r], pJointMaps + r * n, rowBytes);
    }
  }
  // Matrices sized for another bone count are dropped (SetBoneMatrix carves
  // them anew).
  if (e->countBone != nBoneCount || !e->countBone) {
    e->pBoneMatrix = nullptr;
    e->pBoneOffset = nullptr;
  }
  e->countBone = nBoneCount;
  // From here on SetBoneWeightMap accepts just this number of maps, one weight row for each joint
  // row.
  e->countWeightMap = nJointCount;
  e->ppWeightRows = weights;
  e->ppJointRows = joints;
  e->countFullWeight = 0;
  e->fDeformChanged = 1;
  return 0;
}

// Copies the caller's weights into the entry's rows. After SetBoneJointMap the rows exist and the
// number of maps must match them; without it this call carves the rows and, if the entry has no
// bones yet, makes one bone for each map.
int32_t S3DRenderBuffer::SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->typePrimitive < 0) return 1;
  if (nCount && !pWeightMaps) return 1;
  // The row pointers are checked before anything is carved or copied, so a null in the last one
  // cannot leave half of the maps replaced.
  for (uint32_t r = 0; r < nCount; ++r)
    if (!pWeightMaps[r]) return 1;
  const uint64_t n = e->countVertex;
  const uint64_t rowBytes = ArrayBytes(n, 4);
  if (n && !rowBytes) return 1;
  if (!e->countWeightMap) {
    if (!nCount) return 0;
    const uint64_t pointers = ArrayBytes(nCount, sizeof(void*));
    float** rows = pointers ? static_cast<float**>(Carve(pointers)) : nullptr;
    if (!rows) return 1;
    for (uint32_t r = 0; r < nCount; ++r) {
      rows[r] = static_cast<float*>(Carve(rowBytes ? rowBytes : 4));
      if (!rows[r]) return 1;
    }
    e->ppWeightRows = rows;
    e->countWeightMap = nCount;
    e->fDeformChanged = 1;
    if (!e->countBone) {
      // Weight map i belongs to bone i; the matrices come with
      // SetBoneMatrix (until then the entry is drawn unskinned).
      e->countBone = nCount;
      // Null joint rows are what tells ApplySkinning and SkinRange to use row r with bone r.
      e->ppJointRows = nullptr;
      e->pBoneMatrix = nullptr;
      e->pBoneOffset = nullptr;
    }
  } else if (nCount != e->countWeightMap) {
    return 1;
  }
  // Counts the rows at the front whose weights are 1 (from 0.999999 up) at every vertex, and stops
  // at the first that falls short: full, full, half, full gives 2. With no vertices each row
  // counts as full.
  uint32_t full = 0;
  bool leading = true;
  for (uint32_t r = 0; r < nCount; ++r) {
    if (n) std::memcpy(e->ppWeightRows[r], pWeightMaps[r], rowBytes);
    if (!leading) continue;
    for (uint64_t v = 0; v < n && leading; ++v) leading = pWeightMaps[r][v] >= 0.999999f;
    if (leading) ++full;
  }
  e->countFullWeight = full;
  e->fDeformChanged = 1;
  // The device side is told last, when the entry already holds the new rows and counts.
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnSetBoneWeightMap(this, iMesh, nCount, pWeightMaps);
  return 0;
}

// Stores one matrix and one offset per bone. The bones must exist first, and nCount must equal
// their number, since the copies below and the skinning loops rely on arrays of exactly that size.
int32_t S3DRenderBuffer::SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices,
                                       const S3DFloatVector* positions) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || !e->countBone || nCount != e->countBone || !matrices) return 1;
  // The two arrays are carved on the first call and reused by later ones. They are stored as a
  // pair, so code that finds pBoneMatrix set may read pBoneOffset too.
  if (!e->pBoneMatrix || !e->pBoneOffset) {
    const uint64_t mb = ArrayBytes(nCount, sizeof(S3DFloatMatrix));
    const uint64_t ob = ArrayBytes(nCount, sizeof(S3DFloatVector));
    if (!mb || !ob) return 1;
    auto* m = static_cast<S3DFloatMatrix*>(Carve(mb));
    auto* o = m ? static_cast<S3DFloatVector*>(Carve(ob)) : nullptr;
    if (!o) return 1;
    e->pBoneMatrix = m;
    e->pBoneOffset = o;
  }
  std::memcpy(e->pBoneMatrix, matrices, size_t{nCount} * sizeof(S3DFloatMatrix));
  // Without positions the offsets are cleared, because the arrays may still hold those of an
  // earlier call.
  if (positions)
    std::memcpy(e->pBoneOffset, positions, size_t{nCount} * sizeof(S3DFloatVector));
  else
    for (uint32_t b = 0; b < nCount; ++b) e->pBoneOffset[b] = S3DFloatVector{};
  // The skinned arrays are now out of date; the next ApplySkinning sees the mark and computes them
  // again.
  e->fDeformChanged = 1;
  return 0;
}

// Returns the entry's bone count whatever was copied, so a caller can ask with nCount 0 and then
// size its arrays. With 20 bones and nCount 8 it copies 8 and returns 20. While no matrices are
// set the outputs are left untouched.
uint32_t S3DRenderBuffer::GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices,
                                        S3DFloatVector* positions) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e) return 0;
  const uint32_t copy = nCount < e->countBone ? nCount : e->countBone;
  if (copy && e->pBoneMatrix) {
    if (matrices) std::memcpy(matrices, e->pBoneMatrix, size_t{copy} * sizeof(S3DFloatMatrix));
    if (positions) std::memcpy(positions, e->pBoneOffset, size_t{copy} * sizeof(S3DFloatVector));
  }
  return e->countBone;
}

// Brings the skinned arrays up to date when fDeformChanged asks for it, and otherwise leaves the
// cached result alone. It reads the morphed arrays if there are any, so a pending morph has to be
// applied first, as ApplyMorphing does.
void S3DRenderBuffer::ApplySkinning(RenderEntry* e) {
  if (!e || !e->countBone || !e->fDeformChanged) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Without matrices there is nothing to multiply by: the entry stays as
  // recorded until SetBoneMatrix.
  if (!e->pBoneMatrix || !e->pvVertex) return;
  const uint64_t n = e->countVertex;
  const uint64_t bytes = ArrayBytes(n, sizeof(S4DFloatVector));
  if (!bytes) return;
  // The input is the morph or the recorded arrays, never pvDeformedVertex: that may already point
  // at the skinned result, and bones would then be applied twice.
  const bool morphed = IsMorphed(e) && e->pvMorphedVertex;
  const S4DFloatVector* inVertex = morphed ? e->pvMorphedVertex : e->pvVertex;
  const S4DFloatVector* inNormal = morphed ? e->pvMorphedNormal : e->pvNormal;
  // Carved once and overwritten by later calls, as scratch memory is not given back before
  // ClearBuffer.
  if (!e->pvSkinnedVertex) e->pvSkinnedVertex = static_cast<S4DFloatVector*>(Carve(bytes));
  if (inNormal && !e->pvSkinnedNormal) e->pvSkinnedNormal = static_cast<S4DFloatVector*>(Carve(bytes));
  if (!e->pvSkinnedVertex || (inNormal && !e->pvSkinnedNormal)) return;
  const uint32_t count = e->countVertex;
  // The sums start at zero; w keeps the input's (1 for points, 0 for
  // normals) so the skinned arrays stay homogeneous.
  for (uint64_t v = 0; v < n; ++v) e->pvSkinnedVertex[v] = S4DFloatVector{0, 0, 0, inVertex[v].w};
  if (inNormal)
    for (uint64_t v = 0; v < n; ++v) e->pvSkinnedNormal[v] = S4DFloatVector{0, 0, 0, inNormal[v].w};
  // Each weight row adds its share to the sums. A vertex that two bones put at x = 10 and x = 20
  // with weights 0.75 and 0.25 ends at 7.5 + 5 = 12.5.
  for (uint32_t r = 0; r < e->countWeightMap; ++r) {
    const float* weights = e->ppWeightRows[r];
    if (e->ppJointRows) {
      const uint32_t* joints = e->ppJointRows[r];
      mglAddSkinnedVectors(e->pvSkinnedVertex, e->pBoneMatrix, e->pBoneOffset, inVertex, joints, weights, count);
      // Normals pass no offsets: they are directions, which a bone's translation must not shift.
      if (inNormal) mglAddSkinnedVectors(e->pvSkinnedNormal, e->pBoneMatrix, nullptr, inNormal, joints, weights, count);
    } else if (r < e->countBone) {
      mglAddBoneVectors(e->pvSkinnedVertex, e->pBoneMatrix[r], &e->pBoneOffset[r], inVertex, weights, count);
      if (inNormal) mglAddBoneVectors(e->pvSkinnedNormal, e->pBoneMatrix[r], nullptr, inNormal, weights, count);
    }
  }
  // The result is published and the mark cleared only at this point. After an early return the
  // mark is still set, which ProcessBatchOnCPU reads as a failure.
  e->pvDeformedVertex = e->pvSkinnedVertex;
  e->pvDeformedNormal = inNormal ? e->pvSkinnedNormal : nullptr;
  e->fDeformChanged = 0;
}

// Skins a range in place: the arrays of info hold vertices first to first + count - 1 on entry,
// already morphed if need be, and the skinned ones on return. The entry's own cached arrays are
// neither read nor changed.
void S3DRenderBuffer::SkinRange(MeshInfo& info, RenderEntry* e, uint32_t first, uint32_t count) {
  // The end of the range is summed in 64 bits, since a large first plus count could wrap in 32
  // bits and pass the test.
  if (!e || !IsSkinned(e) || !count || uint64_t{first} + count > e->countVertex) return;
  MSystem::SArray<S4DFloatVector> input;
  if (!input.TryReserve(count)) return;
  input.SetLength(count);
  S4DFloatVector* destinations[2] = {info.pvVertex, info.pvNormal};
  for (int kind = 0; kind < 2; ++kind) {
    S4DFloatVector* out = destinations[kind];
    if (!out) continue;
    // The output is also the input here, and the sums below start by zeroing it, so the input is
    // copied aside first.
    std::memcpy(input.GetData(), out, size_t{count} * sizeof(S4DFloatVector));
    for (uint32_t v = 0; v < count; ++v) out[v] = S4DFloatVector{0, 0, 0, input[v].w};
    const S3DFloatVector* offsets = kind == 0 ? e->pBoneOffset : nullptr;
    for (uint32_t r = 0; r < e->countWeightMap; ++r) {
      // The rows cover the whole mesh while the arrays of info start at vertex first, so weights
      // and joints are shifted by first to line up.
      const float* weights = e->ppWeightRows[r] + first;
      if (e->ppJointRows) {
        mglAddSkinnedVectors(out, e->pBoneMatrix, offsets, input.GetData(), e->ppJointRows[r] + first, weights,
                             count);
      } else if (r < e->countBone) {
        mglAddBoneVectors(out, e->pBoneMatrix[r], offsets ? &offsets[r] : nullptr, input.GetData(), weights, count);
      }
    }
  }
}

// ---- morphing ----

int32_t S3DRenderBuffer::AllocateMorphing(int32_t iMesh, uint32_t nTargetCount) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->typePrimitive < 0) return 1;
  // The arrays are never resized. With 4 targets allocated, asking for 3 succeeds and changes
  // nothing, while asking for 5 returns 1.
  if (e->countMorphTarget) return e->countMorphTarget < nTargetCount ? 1 : 0;
  if (!nTargetCount) return 0;
  // Target arrays are one block each, with target t starting at t x countVertex. With 100
  // vertices, target 2 holds cells 200 to 299.
  const uint64_t cells = uint64_t{nTargetCount} * e->countVertex;
  // One pair more than there are targets, because SetMorphingApplication may add an entry for the
  // mesh itself: 3 targets need room for 4 pairs.
  const uint64_t pairs = uint64_t{nTargetCount} + 1;
  const bool axes = (e->nFlags & renderAutoTexAxis) != 0;
  const uint64_t vec4 = ArrayBytes(cells, sizeof(S4DFloatVector));
  const uint64_t vec2 = ArrayBytes(cells, sizeof(S2DFloatVector));
  const uint64_t colors = ArrayBytes(cells, sizeof(S3DColor));
  const uint64_t floats = ArrayBytes(cells, sizeof(float));
  if (cells && (!vec4 || !vec2 || !colors || !floats)) return 1;
  // An entry without vertices still gets a small block, so a null pointer in the check below means
  // a failed carve.
  const auto room = [](uint64_t bytes) { return bytes ? bytes : 16; };
  auto* targets = static_cast<int32_t*>(Carve(pairs * 4));
  auto* weights = static_cast<float*>(Carve(pairs * 4));
  auto* vertex = static_cast<S4DFloatVector*>(Carve(room(vec4)));
  auto* normal = static_cast<S4DFloatVector*>(Carve(room(vec4)));
  auto* uv = static_cast<S2DFloatVector*>(Carve(room(vec2)));
  auto* color = static_cast<S3DColor*>(Carve(room(colors)));
  auto* axisU = axes ? static_cast<S4DFloatVector*>(Carve(room(vec4))) : nullptr;
  auto* axisV = axes ? static_cast<S4DFloatVector*>(Carve(room(vec4))) : nullptr;
  auto* full = static_cast<uint8_t*>(Carve(nTargetCount));
  auto* perVertex = static_cast<float*>(Carve(room(floats)));
  if (!targets || !weights || !vertex || !normal || !uv || !color || (axes && (!axisU || !axisV)) || !full ||
      !perVertex)
    return 1;
  // The entry is changed only after all carves have succeeded. countMorphTarget above 0 therefore
  // implies that the target arrays exist, and the setters below rely on that.
  e->countMorphTarget = nTargetCount;
  e->fApplicationChanged = 0;
  e->fPerVertexWeighted = 0;
  e->pApplicationTarget = targets;
  e->pApplicationWeight = weights;
  e->countApplication = 0;
  e->pvTargetVertex = vertex;
  e->pvTargetNormal = normal;
  e->pvTargetUVMap = uv;
  e->pTargetColor = color;
  e->pvTargetAxisU = axisU;
  e->pvTargetAxisV = axisV;
  e->pTargetFullWeight = full;
  e->pTargetWeight = perVertex;
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnAllocateMorphing(this, iMesh, nTargetCount);
  return 0;
}

// Fills one target's block, taking the entry's own array for one that is null, and widens the
// entry's bounds to take in the target's positions. Vertices past countVertex keep what the block
// held before.
int32_t S3DRenderBuffer::SetMorphingTargetMesh(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                               const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                               const S2DFloatVector* vUVMap, const S3DColor* pColor) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || iMorphTarget < 0 || static_cast<uint32_t>(iMorphTarget) >= e->countMorphTarget) return 1;
  const uint64_t n = e->countVertex;
  const uint64_t base = uint64_t{static_cast<uint32_t>(iMorphTarget)} * n;
  const uint32_t c = countVertex < e->countVertex ? countVertex : e->countVertex;
  if (!vVertex) vVertex = e->pvVertex;
  if (!vNormal) vNormal = e->pvNormal;
  if (!vUVMap) vUVMap = e->pvUVMap;
  if (!pColor) pColor = e->pColor;
  S4DFloatVector* tv = e->pvTargetVertex + base;
  if (vVertex && c) {
    std::memcpy(tv, vVertex, size_t{c} * sizeof(S4DFloatVector));
    S3DFloatVector lo, hi;
    CalcBox(lo, hi, tv, c);
    // The target's sphere sits at the middle of its box with half the diagonal as radius, which
    // reaches the corners and so every vertex in the box.
    const double cx = (double{lo.x} + hi.x) * 0.5, cy = (double{lo.y} + hi.y) * 0.5, cz = (double{lo.z} + hi.z) * 0.5;
    const double r = std::sqrt((double{hi.x} - lo.x) * (double{hi.x} - lo.x) + (double{hi.y} - lo.y) * (double{hi.y} - lo.y) +
                               (double{hi.z} - lo.z) * (double{hi.z} - lo.z)) *
                     0.5;
    const double dx = double{e->vCenter.x} - cx, dy = double{e->vCenter.y} - cy, dz = double{e->vCenter.z} - cz;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double radius = e->fpRadius;
    // Joins the two spheres along the line from the target's centre to the entry's, where they
    // span -r .. r and d - radius .. d + radius. With r = 1, radius = 2 and d = 5 the ends are -1
    // and 7: the joint radius is 4 and the centre lies 3 from the target's.
    const double nearSide = std::fmin(d - radius, -r);
    const double farSide = std::fmax(r, d + radius);
    // With d = 0 the spheres share a centre: it stays, the division is avoided, and the new radius
    // is the larger of the two.
    if (d > 0) {
      const double k = (farSide + nearSide) * 0.5 / d;
      e->vCenter = S3DFloatVector{float(cx + dx * k), float(cy + dy * k), float(cz + dz * k)};
    }
    e->fpRadius = float((farSide - nearSide) * 0.5);
    // The box only grows here. Replacing a target by a smaller one does not shrink it again.
    e->vBoxMax = S3DFloatVector{std::fmax(e->vBoxMax.x, hi.x), std::fmax(e->vBoxMax.y, hi.y),
                                std::fmax(e->vBoxMax.z, hi.z)};
    e->vBoxMin = S3DFloatVector{std::fmin(e->vBoxMin.x, lo.x), std::fmin(e->vBoxMin.y, lo.y),
                                std::fmin(e->vBoxMin.z, lo.z)};
    m_fBoundsValid = 0;
  }
  if (vNormal && c) std::memcpy(e->pvTargetNormal + base, vNormal, size_t{c} * sizeof(S4DFloatVector));
  S2DFloatVector* tuv = e->pvTargetUVMap + base;
  // Neither the caller nor the entry may have texture coordinates; the range is then zeroed, since
  // the block can hold those of an earlier call.
  if (vUVMap && c)
    std::memcpy(tuv, vUVMap, size_t{c} * sizeof(S2DFloatVector));
  else
    for (uint32_t v = 0; v < c; ++v) tuv[v] = S2DFloatVector{0, 0};
  S3DColor* tc = e->pTargetColor + base;
  if (pColor && c)
    std::memcpy(tc, pColor, size_t{c} * sizeof(S3DColor));
  else
    for (uint32_t v = 0; v < c; ++v) tc[v] = S3DColor{0xFFFFFFFFu, 0};
  // Axes are built from the triangles, which may use any vertex, so a target that covers just part
  // of the mesh leaves them as they were.
  if (e->pvTargetAxisU && e->pvTargetAxisV && vUVMap && c == e->countVertex) {
    bool built = false;
    // An indexed list (4) has countIndex / 3 triangles; an unindexed run of kind 5 has two fewer
    // than its vertices. Other forms get no axes.
    if (e->pIndex && e->typePrimitive == 4)
      built = m_tangentWork.Build(4, e->countIndex / 3, e->countVertex, tv, tuv, e->pIndex);
    else if (!e->pIndex && e->typePrimitive == 5 && e->countVertex >= 3)
      built = m_tangentWork.Build(5, e->countVertex - 2, e->countVertex, tv, tuv, nullptr);
    if (built && m_tangentWork.m_tangents.GetLength() >= n && m_tangentWork.m_bitangents.GetLength() >= n) {
      std::memcpy(e->pvTargetAxisU + base, m_tangentWork.m_tangents.GetData(), n * sizeof(S4DFloatVector));
      std::memcpy(e->pvTargetAxisV + base, m_tangentWork.m_bitangents.GetData(), n * sizeof(S4DFloatVector));
    }
  }
  float* weights = e->pTargetWeight + base;
  // Setting the mesh resets the target's weights to 1 for these vertices, so
  // SetMorphingTargetWeight has to come after this call to have effect.
  for (uint32_t v = 0; v < c; ++v) weights[v] = 1.0f;
  e->fApplicationChanged = 1;
  if (m_pDeviceBuffers)
    m_pDeviceBuffers->OnSetMorphingTargetMesh(this, iMesh, iMorphTarget, c, vVertex, vNormal, vUVMap, pColor);
  return 0;
}

// Sets a weight per vertex for one target and notes in pTargetFullWeight whether some vertex has
// the full weight 1. SetMorphingApplication reads that note when it picks the way of blending, so
// weights should be set before the application.
int32_t S3DRenderBuffer::SetMorphingTargetWeight(int32_t iMesh, int32_t iMorphTarget, uint32_t countVertex,
                                                 const float* pWeight) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || iMorphTarget < 0 || static_cast<uint32_t>(iMorphTarget) >= e->countMorphTarget) return 1;
  if (!e->pTargetWeight) return 0;
  const uint32_t t = static_cast<uint32_t>(iMorphTarget);
  // The note is cleared first. A null pWeight stops after that and leaves the weights themselves
  // as they are.
  e->pTargetFullWeight[t] = 0;
  if (!pWeight) return 0;
  const uint32_t c = countVertex < e->countVertex ? countVertex : e->countVertex;
  float* weights = e->pTargetWeight + uint64_t{t} * e->countVertex;
  for (uint32_t v = 0; v < c; ++v) {
    weights[v] = pWeight[v];
    // The floats next to 1 are about 6e-8 away or more, so in effect just 1 itself passes. One
    // such vertex is enough to mark the target.
    if (std::fabs(double{pWeight[v]} - 1.0) <= 1e-8) e->pTargetFullWeight[t] = 1;
  }
  e->fApplicationChanged = 1;
  return 0;
}

// Stores the list of targets and their weights that BlendMorphRange follows; a negative target
// stands for the mesh's own arrays. If any listed target is marked full, blending goes by vertex;
// otherwise the list is completed so that its weights sum to 1.
int32_t S3DRenderBuffer::SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                                uint32_t nTargetCount) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || !e->countMorphTarget || !e->pApplicationTarget) return 1;
  const uint32_t targets = e->countMorphTarget;
  uint32_t n = nTargetCount;
  // The list was carved with one pair more than the targets, and this test keeps the writes below
  // inside it.
  if (uint64_t{n} > uint64_t{targets} + 1) return 1;
  if (n && (!pTarget || !pApplication)) return 1;
  bool changed = n != e->countApplication;
  uint8_t bits = 0;
  double sum = 0;
  int64_t baseEntry = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t t = pTarget[i];
    if (t >= 0 && static_cast<uint32_t>(t) >= targets) return 1;
    if (e->pApplicationTarget[i] != t || e->pApplicationWeight[i] != pApplication[i]) changed = true;
    e->pApplicationTarget[i] = t;
    e->pApplicationWeight[i] = pApplication[i];
    if (t < 0)
      baseEntry = i;
    else
      bits |= e->pTargetFullWeight[t];
    sum += pApplication[i];
  }
  if (!bits) {
    // With no entry for the mesh itself, one is added for the rest: targets at 0.25 and 0.5 leave
    // it 0.25. The test targets >= n makes sure that pair n exists.
    if (baseEntry < 0 && targets >= n) {
      e->pApplicationTarget[n] = -1;
      e->pApplicationWeight[n] = static_cast<float>(1.0 - sum);
      ++n;
      changed = true;
    } else if (baseEntry >= 0) {
      // The sum already includes this entry, so adding what is missing brings the total to 1: a
      // target at 0.5 and the mesh at 0.1 sum to 0.6, and the mesh becomes 0.5.
      e->pApplicationWeight[baseEntry] += static_cast<float>(1.0 - sum);
    }
  }
  e->countApplication = n;
  // An unchanged list keeps the mark as it was instead of clearing it, or a change that MorphEntry
  // has not taken up yet would be lost.
  e->fApplicationChanged = changed ? 1 : e->fApplicationChanged;
  e->fPerVertexWeighted = bits;
  return 0;
}

// Reads one pair as stored, which includes the entry of target -1 that SetMorphingApplication may
// have added. Either output may be null, and an index past the list returns 1.
int32_t S3DRenderBuffer::GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication,
                                                int32_t iTargetIndex) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || iTargetIndex < 0 || static_cast<uint32_t>(iTargetIndex) >= e->countApplication) return 1;
  if (pTarget) *pTarget = e->pApplicationTarget[iTargetIndex];
  if (pApplication) *pApplication = e->pApplicationWeight[iTargetIndex];
  return 0;
}

namespace {

// The morph of vertices first .. first + count - 1 of e as its application
// gives it, into mv (and mn, muv, mc where not null): one blend for the
// whole-mesh form and for ranges. sums: count floats of scratch, needed
// when the entry is weighted per vertex. False, nothing written, when that
// scratch is missing.
bool BlendMorphRange(const S3DRenderBuffer::RenderEntry& e, uint32_t first, uint32_t count, S4DFloatVector* mv,
                     S4DFloatVector* mn, S2DFloatVector* muv, S3DColor* mc, float* sums) {
  const uint64_t n = e.countVertex;
  const S4DFloatVector* ownV = e.pvVertex + first;
  const S4DFloatVector* ownN = e.pvNormal ? e.pvNormal + first : nullptr;
  const S2DFloatVector* ownUV = e.pvUVMap ? e.pvUVMap + first : nullptr;
  const S3DColor* ownC = e.pColor ? e.pColor + first : nullptr;
  // An attribute that the entry itself lacks is dropped from the blend, even if the caller gave
  // room for it.
  if (!ownN) mn = nullptr;
  if (!ownUV) muv = nullptr;
  if (!ownC) mc = nullptr;
  // Tested before the first write, so that false means untouched outputs.
  if (e.countApplication && e.fPerVertexWeighted && !sums) return false;
  if (!e.countApplication) {
    std::memcpy(mv, ownV, size_t{count} * sizeof(S4DFloatVector));
    if (mn) std::memcpy(mn, ownN, size_t{count} * sizeof(S4DFloatVector));
    if (muv) std::memcpy(muv, ownUV, size_t{count} * sizeof(S2DFloatVector));
    if (mc) std::memcpy(mc, ownC, size_t{count} * sizeof(S3DColor));
    return true;
  }
  // w keeps the entry's own value; only x, y and z are blended.
  for (uint32_t v = 0; v < count; ++v) mv[v] = S4DFloatVector{0, 0, 0, ownV[v].w};
  if (mn)
    for (uint32_t v = 0; v < count; ++v) mn[v] = S4DFloatVector{0, 0, 0, ownN[v].w};
  if (muv)
    for (uint32_t v = 0; v < count; ++v) muv[v] = S2DFloatVector{0, 0};
  if (mc)
    for (uint32_t v = 0; v < count; ++v) mc[v] = S3DColor{0, 0};
  // One step of the sum, applied alike to the attributes in use. The inverse form gives each
  // vertex what its mask leaves of 1 and ignores x; the masked form scales by x and the mask; the
  // plain form scales by x alone.
  const auto add = [&](const S4DFloatVector* v4, const S4DFloatVector* n4, const S2DFloatVector* uv,
                       const S3DColor* c, float x, const float* mask, bool inverse) {
    if (inverse) {
      mglAddInverseMaskedVectors4(mv, v4, mask, count);
      if (mn) mglAddInverseMaskedVectors4(mn, n4, mask, count);
      if (muv) mglAddInverseMaskedVectors2(muv, uv, mask, count);
      if (mc) mglAddInverseMaskedColorPairs(mc, c, mask, count);
    } else if (mask) {
      mglAddMaskedVectors4(mv, v4, x, mask, count);
      if (mn) mglAddMaskedVectors4(mn, n4, x, mask, count);
      if (muv) mglAddMaskedVectors2(muv, uv, x, mask, count);
      if (mc) mglAddMaskedColorPairs(mc, c, x, mask, count);
    } else {
      mglAddWeightedVectors4(mv, v4, x, count);
      if (mn) mglAddWeightedVectors4(mn, n4, x, count);
      if (muv) mglAddWeightedVectors2(muv, uv, x, count);
      if (mc) mglAddWeightedColorPairs(mc, c, x, count);
    }
  };
  // Target t's arrays start at t x n; the range lies first into them.
  const auto target = [&](int32_t t) { return uint64_t{static_cast<uint32_t>(t)} * n + first; };
  // A weight that is no finite number counts as 0, as the program takes it.
  const auto weightOf = [&](uint32_t k) {
    const float w = e.pApplicationWeight[k];
    return std::isfinite(w) ? w : 0.0f;
  };
  // Per vertex: sums gathers application weight times target weight, and the mesh's own arrays
  // take the rest. An application of 0.5 on a vertex weight of 0.4 gives the target 0.2 and the
  // mesh 0.8.
  if (e.fPerVertexWeighted) {
    std::memset(sums, 0, size_t{count} * 4);
    for (uint32_t k = 0; k < e.countApplication; ++k)
      if (e.pApplicationTarget[k] >= 0)
        mglAddWeightedFloats(sums, e.pTargetWeight + target(e.pApplicationTarget[k]), weightOf(k), count);
    add(ownV, ownN, ownUV, ownC, 0, sums, true);
    for (uint32_t k = 0; k < e.countApplication; ++k) {
      const int32_t t = e.pApplicationTarget[k];
      // The mesh's own share went in before this loop, so its entry in the list must not add it
      // again.
      if (t < 0) continue;
      const uint64_t b = target(t);
      add(e.pvTargetVertex + b, e.pvTargetNormal + b, e.pvTargetUVMap + b, e.pTargetColor + b, weightOf(k),
          e.pTargetWeight + b, false);
    }
  } else {
    // Only targets are summed. With targets at 0.25 and 0.5 the mesh's own entry gets 0.25 below,
    // even if a non-finite weight was counted as 0.
    double sum = 0;
    for (uint32_t k = 0; k < e.countApplication; ++k)
      if (e.pApplicationTarget[k] >= 0) sum += weightOf(k);
    for (uint32_t k = 0; k < e.countApplication; ++k) {
      const int32_t t = e.pApplicationTarget[k];
      // The base entry takes what the targets leave (its stored weight is
      // not used).
      const float x = t < 0 ? static_cast<float>(1.0 - sum) : weightOf(k);
      // A share this small would not show, so the pass over the vertices is saved.
      if (std::fabs(x) < 1e-8f) continue;
      if (t < 0) {
        add(ownV, ownN, ownUV, ownC, x, nullptr, false);
      } else {
        const uint64_t b = target(t);
        add(e.pvTargetVertex + b, e.pvTargetNormal + b, e.pvTargetUVMap + b, e.pTargetColor + b, x, nullptr, false);
      }
    }
  }
  // The blends add w too: each vertex keeps its own (1 for points, 0 for
  // normals) whatever the weights sum to.
  for (uint32_t v = 0; v < count; ++v) mv[v].w = ownV[v].w;
  if (mn)
    for (uint32_t v = 0; v < count; ++v) mn[v].w = ownN[v].w;
  return true;
}

}  // namespace

// Morphs a range straight into the arrays of info, whose element 0 is vertex first. The entry's
// cached arrays and its changed mark stay as they are, so this works independently of MorphEntry.
void S3DRenderBuffer::MorphRange(MeshInfo& info, RenderEntry* e, uint32_t first, uint32_t count) {
  if (!e || !e->countMorphTarget || !e->pvVertex || !info.pvVertex || !count ||
      uint64_t{first} + count > e->countVertex)
    return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SArray<float> sums;
  // The per-vertex sums are local to this call and sized to the range. If they cannot be had, info
  // is left unwritten.
  if (e->countApplication && e->fPerVertexWeighted) {
    if (!sums.TryReserve(count)) return;
    sums.SetLength(count);
  }
  BlendMorphRange(*e, first, count, info.pvVertex, info.pvNormal, info.pvUVMap, info.pColor,
                  sums.GetLength() ? sums.GetData() : nullptr);
}

// Measures the meshes from the read cursor on, as deformed, in two passes: the first finds the box
// and takes its middle as vCenter, the second takes the farthest vertex from there as radius. With
// x from -1 to 3 and the rest 0, the centre is 1 and the radius 2.
double S3DRenderBuffer::GetDeformedBoundingSphere(S3DFloatVector& vCenter) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The positions as playback draws them: morphed, then skinned.
  const auto positionsOf = [this](RenderEntry* e) -> const S4DFloatVector* {
    // ApplyMorphing also runs the skinning, so pvDeformedVertex then holds the final positions for
    // entries with and without bones.
    if (IsMorphed(e)) {
      ApplyMorphing(e);
      if (e->pvDeformedVertex) return e->pvDeformedVertex;
    } else if (IsSkinned(e)) {
      // Without a skinned array ApplySkinning has never produced a result, so the mark is set to
      // keep it from returning at once.
      if (!e->pvSkinnedVertex) e->fDeformChanged = 1;
      ApplySkinning(e);
      // The skinned array counts only once it has been published; after a failed carve the
      // recorded positions are measured instead.
      if (e->pvSkinnedVertex && e->pvDeformedVertex == e->pvSkinnedVertex) return e->pvSkinnedVertex;
    }
    return e->pvVertex;
  };
  bool any = false;
  S3DFloatVector mn{}, mx{};
  for (int pass = 0; pass < 2; ++pass) {
    double radius2 = 0;
    for (uint32_t i = m_nReadCursor; i < m_entries.GetLength(); ++i) {
      RenderEntry* e = m_entries[i];
      // A mesh of no primitives draws nothing (a model's emptied record).
      if (!e || e->typePrimitive < 0 || !e->pvVertex || !e->countVertex || !e->countPrimitive) continue;
      // The second pass asks again but finds the marks cleared, so it gets the cached arrays
      // instead of deforming twice.
      const S4DFloatVector* p = positionsOf(e);
      for (uint32_t v = 0; v < e->countVertex; ++v) {
        if (pass == 0) {
          const S3DFloatVector q{p[v].x, p[v].y, p[v].z};
          if (!any) {
            mn = mx = q;
            any = true;
          }
          mn = S3DFloatVector{std::min(mn.x, q.x), std::min(mn.y, q.y), std::min(mn.z, q.z)};
          mx = S3DFloatVector{std::max(mx.x, q.x), std::max(mx.y, q.y), std::max(mx.z, q.z)};
        } else {
          const double dx = double(p[v].x) - vCenter.x, dy = double(p[v].y) - vCenter.y,
                       dz = double(p[v].z) - vCenter.z;
          // Squares are compared, which needs a single root at the end.
          radius2 = std::max(radius2, dx * dx + dy * dy + dz * dz);
        }
      }
    }
    if (pass == 0) {
      vCenter = any ? S3DFloatVector{(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, (mn.z + mx.z) * 0.5f}
                    : S3DFloatVector{};
      // With nothing to draw the centre is the origin and the radius 0, and the second pass is not
      // needed.
      if (!any) return 0.0;
    } else {
      return std::sqrt(radius2);
    }
  }
  return 0.0;
}

// Morph first, then skin, because the bones work on the morphed positions. The lock is taken again
// inside both calls, so m_lock has to allow the same thread to enter repeatedly.
void S3DRenderBuffer::ApplyMorphing(RenderEntry* e) {
  if (!e) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MorphEntry(e);
  ApplySkinning(e);
}

// Makes the morphed arrays of the whole mesh if the targets or their application have changed. On
// failure it returns with fApplicationChanged still set, so that a later call tries again and
// ProcessBatchOnCPU can notice.
void S3DRenderBuffer::MorphEntry(RenderEntry* e) {
  if (!e) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (e->countMorphTarget && e->fApplicationChanged && e->pvVertex) {
    const uint64_t n = e->countVertex;
    const uint32_t count = e->countVertex;
    const uint64_t vec4 = ArrayBytes(n, sizeof(S4DFloatVector));
    if (!vec4) return;
    if (!e->pvMorphedVertex) e->pvMorphedVertex = static_cast<S4DFloatVector*>(Carve(vec4));
    if (e->pvNormal && !e->pvMorphedNormal) e->pvMorphedNormal = static_cast<S4DFloatVector*>(Carve(vec4));
    if (e->pvUVMap && !e->pvDeformedUVMap) e->pvDeformedUVMap = static_cast<S2DFloatVector*>(Carve(n * 8));
    if (e->pColor && !e->pDeformedColor) e->pDeformedColor = static_cast<S3DColor*>(Carve(n * 8));
    if (!e->pvMorphedVertex || (e->pvNormal && !e->pvMorphedNormal) || (e->pvUVMap && !e->pvDeformedUVMap) ||
        (e->pColor && !e->pDeformedColor))
      return;
    S4DFloatVector* mv = e->pvMorphedVertex;
    S4DFloatVector* mn = e->pvNormal ? e->pvMorphedNormal : nullptr;
    S2DFloatVector* muv = e->pvUVMap ? e->pvDeformedUVMap : nullptr;
    S3DColor* mc = e->pColor ? e->pDeformedColor : nullptr;
    // The sums are needed for per-vertex weights only and are carved on first use. If that fails,
    // BlendMorphRange gets a null pointer and returns false.
    if (e->countApplication && e->fPerVertexWeighted && !e->pMorphWeightSum)
      e->pMorphWeightSum = static_cast<float*>(Carve(n ? n * 4 : 4));
    if (!BlendMorphRange(*e, 0, count, mv, mn, muv, mc, e->pMorphWeightSum)) return;
    // Until ApplySkinning replaces them, the deformed arrays are the morphed ones.
    e->pvDeformedVertex = mv;
    e->pvDeformedNormal = mn;
    e->fApplicationChanged = 0;
    // New morphed positions make an earlier skinning stale, so an entry with bones is marked for
    // it.
    e->fDeformChanged = e->countBone ? 1 : 0;
  }
}

// ---- the draw paths' operations ----

int32_t S3DRenderBuffer::ProcessBatchOnCPU(RenderEntry* e, bool skin, ProcessedArrays& out) {
  // Cleared ahead of the checks, so that no pointers of an earlier batch remain in out.
  out = ProcessedArrays{};
  if (!e || !e->pvVertex || e->typePrimitive < 0) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const bool morphed = IsMorphed(e);
  const bool skinned = skin && IsSkinned(e);
  // MorphEntry rather than ApplyMorphing, because skin may be false and the bones must then be
  // left out.
  if (morphed) MorphEntry(e);
  // A morph that could not be carved keeps its changed mark.
  if (morphed && (e->fApplicationChanged || !e->pvMorphedVertex)) return 1;
  if (skinned) {
    // Skinning after a morph, or of the recorded arrays.
    if (!morphed && !e->pvSkinnedVertex) e->fDeformChanged = 1;
    ApplySkinning(e);
    // ApplySkinning returns nothing; a mark that is still set shows that it stopped early.
    if (e->fDeformChanged || !e->pvSkinnedVertex) return 1;
  }
  // The last step that ran supplies the positions. The pointers lead into the entry's arrays, so
  // they go with ClearBuffer and change with the next deformation.
  out.positions = skinned ? e->pvSkinnedVertex : morphed ? e->pvMorphedVertex : e->pvVertex;
  out.normals = !e->pvNormal ? nullptr
                : skinned    ? e->pvSkinnedNormal
                : morphed    ? e->pvMorphedNormal
                             : e->pvNormal;
  // Skinning moves positions and normals alone, so texture coordinates and colours come from the
  // morph or from the recorded arrays.
  out.texCoords = e->pvUVMap && morphed && e->pvDeformedUVMap ? e->pvDeformedUVMap : e->pvUVMap;
  out.colors = e->pColor && morphed && e->pDeformedColor ? e->pDeformedColor : e->pColor;
  // An entry that has normals must also yield processed ones; if they are missing the batch counts
  // as failed.
  return out.normals || !e->pvNormal ? 0 : 1;
}

// Makes normals from the triangles into work and returns a pointer to them, or null when there is
// no whole triangle, an index is out of range or memory runs out. The pointer lasts only as long
// as work is left unchanged.
const S4DFloatVector* S3DRenderBuffer::MakeFaceNormals(MSystem::SArray<S4DFloatVector>& work, int32_t kind,
                                                       uint32_t countIndex, uint32_t countVertex,
                                                       const S4DFloatVector* positions, const uint32_t* indices) {
  if (!positions || !countVertex) return nullptr;
  uint32_t triangles = 0;
  if (kind == 4) {
    // Vertices that do not fill a triangle are ignored: 10 of them make 3 triangles. Kind 5 with
    // indices stays at 0 triangles and returns null.
    triangles = (indices ? countIndex : countVertex) / 3;
  } else if (kind == 5 && !indices) {
    triangles = countVertex >= 3 ? countVertex - 2 : 0;
  }
  if (!triangles || !work.TryReserve(countVertex)) return nullptr;
  // Checked here because mglMakeNormals is given the indices as they are, and one past the
  // vertices would reach outside the positions.
  if (indices) {
    for (uint32_t i = 0; i < 3 * triangles; ++i)
      if (indices[i] >= countVertex) return nullptr;
  }
  if (!mglMakeNormals(work, kind, triangles, countVertex, positions, kind == 4 ? indices : nullptr)) return nullptr;
  return work.GetLength() >= countVertex ? work.GetData() : nullptr;
}

// Builds two unit axes per vertex from positions and texture coordinates. axisX and axisY point
// into the builder's own arrays, so they are good until the next call with the same work or
// ReleaseMorphArrays.
bool S3DRenderBuffer::MakeMorphArrays(MorphArrays& work, int32_t kind, uint32_t countIndex, uint32_t countVertex,
                                      const S4DFloatVector* positions, const S2DFloatVector* texCoords,
                                      const uint32_t* indices) {
  work.axisX = work.axisY = nullptr;
  if (!positions || !texCoords || !countVertex) return false;
  S3DTangentSpaceBuilder& b = work.builder;
  // Room for the results is reserved up front, so a shortage of memory returns false before any
  // work is done.
  if (!b.m_tangents.TryReserve(countVertex) || !b.m_bitangents.TryReserve(countVertex) ||
      !b.m_counts.TryReserve(countVertex))
    return false;
  // Nothing of an earlier call counts as made now.
  b.m_tangents.SetLength(0);
  b.m_bitangents.SetLength(0);
  b.m_counts.SetLength(0);
  uint32_t triangles = 0;
  if (kind == 4 && indices) {
    triangles = countIndex / 3;
    for (uint32_t i = 0; i < 3 * triangles; ++i)
      if (indices[i] >= countVertex) return false;
  } else if (kind == 5 && !indices) {
    triangles = countVertex >= 3 ? countVertex - 2 : 0;
  } else if (kind == 4) {
    // A plain list: triangle i is vertices 3i .. 3i + 2.
    triangles = countVertex / 3;
    MSystem::SArray<uint32_t> order;
    if (!triangles || !order.TryReserve(3 * triangles)) return false;
    order.SetLength(3 * triangles);
    // The builder gets an index list for kind 4, so a plain list is given the order 0, 1, 2 and so
    // on: 7 vertices make 2 triangles and 6 indices.
    for (uint32_t i = 0; i < 3 * triangles; ++i) order[i] = i;
    if (!work.builder.Build(4, triangles, countVertex, positions, texCoords, order.GetData())) return false;
    // The axes are built already; 0 keeps the shared call below from building them again.
    triangles = 0;
  }
  if (triangles && !work.builder.Build(kind, triangles, countVertex, positions, texCoords, kind == 4 ? indices : nullptr))
    return false;
  // This also catches input without triangles, such as two vertices of kind 5: the lengths were
  // set to 0 above and nothing has filled them.
  if (b.m_tangents.GetLength() < countVertex || b.m_bitangents.GetLength() < countVertex) {
    ReleaseMorphArrays(work);
    return false;
  }
  for (MSystem::SArray<S4DFloatVector>* axes : {&b.m_tangents, &b.m_bitangents}) {
    S4DFloatVector* v = axes->GetData();
    for (uint32_t i = 0; i < countVertex; ++i) {
      const float length = std::sqrt(v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z);
      // Scales to length 1: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A length near zero
      // or not finite cannot be divided by, so such an axis becomes zero.
      if (length > 1e-20f && std::isfinite(length)) {
        v[i].x /= length, v[i].y /= length, v[i].z /= length;
      } else {
        v[i].x = v[i].y = v[i].z = 0.0f;
      }
      v[i].w = 0.0f;
    }
  }
  work.axisX = b.m_tangents.GetData();
  work.axisY = b.m_bitangents.GetData();
  return true;
}

// The two pointers lead into the arrays cleared here, so they are set to null along with them.
void S3DRenderBuffer::ReleaseMorphArrays(MorphArrays& work) {
  work.axisX = work.axisY = nullptr;
  work.builder.m_tangents.Clear();
  work.builder.m_bitangents.Clear();
  work.builder.m_counts.Clear();
}

// Stores the entry's first bone. 0 and 1 are accepted even without bones, and larger values up to
// the bone count: with 4 bones, 4 is taken and 5 returns 1.
int32_t S3DRenderBuffer::SetFirstBone(int32_t iMesh, uint32_t firstBone) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->typePrimitive < 0 || (firstBone > 1 && firstBone > e->countBone)) return 1;
  e->nFirstBone = firstBone;
  return 0;
}

}  // namespace MirelGL
