// Variant buffers: taking the per-mesh state out of a render buffer,
// editing it, applying it back, and the vertex buffer that draws a render
// buffer's meshes with a state of its own.
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"

#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

// Copies each mesh's enable flag, material, bone matrices and morph weights out of a render
// buffer, lets callers edit that copy, and writes it back on request. CreateVariantBuffer packs
// one record per mesh plus flat arrays shared by the meshes; the setters touch only this copy and
// raise change flags, which UpdateVertexVariant reads to decide what the render buffer must take
// over. S3DRenderVariantBuffer owns such a copy, forwards per-mesh calls to it and hands itself to
// its target's RenderMeshRangesTo when drawing. It also keeps a list of instances under a lock of
// its own. Calls with an int32_t result return 0 on success and 1 on refusal.
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderBuffer::VariantBuffer, "MirelGL::S3DRenderBuffer::VariantBuffer")

// ---- VariantBuffer ----

int32_t S3DRenderBuffer::VariantBuffer::SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* matrices,
                                                      const S3DFloatVector* positions) {
  Record* r = RecordAt(iMesh);
  // The count must match the mesh's bone count exactly, so a partial skeleton is refused and
  // nothing is written.
  if (!r || !r->countBone || nCount != r->countBone || !matrices) return 1;
  // Bones of all meshes lie end to end. With 3 bones in mesh 0 and 5 in mesh 1, mesh 1 has
  // iFirstBone 3, and its bone 2 sits at index 5.
  std::memcpy(m_boneMatrices.GetData() + r->iFirstBone, matrices, size_t{nCount} * sizeof(S3DFloatMatrix));
  // Without positions the offsets are reset to a default vector, not left at their earlier values.
  for (uint32_t b = 0; b < nCount; ++b)
    m_boneOffsets[r->iFirstBone + b] = positions ? positions[b] : S3DFloatVector{};
  // Raised even when the new matrices equal the old ones; no comparison is made here, unlike for
  // morph weights.
  r->fBonesChanged = 1;
  return 0;
}

// Returns the mesh's full bone count, not the number copied: asking for 4 of 10 bones copies 4 and
// returns 10. A call with nCount 0 therefore just queries the size needed.
uint32_t S3DRenderBuffer::VariantBuffer::GetBoneMatrix(int32_t iMesh, uint32_t nCount, S3DFloatMatrix* matrices,
                                                       S3DFloatVector* positions) {
  Record* r = RecordAt(iMesh);
  if (!r) return 0;
  const uint32_t copy = nCount < r->countBone ? nCount : r->countBone;
  if (copy && matrices)
    std::memcpy(matrices, m_boneMatrices.GetData() + r->iFirstBone, size_t{copy} * sizeof(S3DFloatMatrix));
  if (copy && positions)
    std::memcpy(positions, m_boneOffsets.GetData() + r->iFirstBone, size_t{copy} * sizeof(S3DFloatVector));
  return r->countBone;
}

int32_t S3DRenderBuffer::VariantBuffer::SetMorphingApplication(int32_t iMesh, const int32_t* pTarget,
                                                               const float* pApplication, uint32_t n) {
  Record* r = RecordAt(iMesh);
  // A mesh with 4 targets takes at most 5 pairs, the room CreateVariantBuffer set aside for it.
  // The sum is done in 64 bits so that the added 1 cannot wrap.
  if (!r || !r->countMorphTarget || uint64_t{n} > uint64_t{r->countMorphTarget} + 1) return 1;
  if (n && (!pTarget || !pApplication)) return 1;
  // All indices are checked before the first write, so a refused call leaves the old pairs whole.
  // Negative indices are let through and mark a pair that uses no target; UpdateVertexVariant
  // skips them when it gathers the weight bits.
  for (uint32_t i = 0; i < n; ++i)
    if (pTarget[i] >= 0 && static_cast<uint32_t>(pTarget[i]) >= r->countMorphTarget) return 1;
  // A different pair count is already a change, even if the remaining pairs hold the same values.
  bool changed = n != r->countApplication;
  int32_t* targets = m_applicationTargets.GetData() + r->iFirstPair;
  float* weights = m_applicationWeights.GetData() + r->iFirstPair;
  for (uint32_t i = 0; i < n; ++i) {
    // The comparison has to come before the two assignments, which overwrite the old pair.
    if (targets[i] != pTarget[i] || weights[i] != pApplication[i]) changed = true;
    targets[i] = pTarget[i];
    weights[i] = pApplication[i];
  }
  r->countApplication = n;
  // A repeat before UpdateVertexVariant keeps the change pending.
  if (changed) r->fApplicationChanged = 1;
  return 0;
}

int32_t S3DRenderBuffer::VariantBuffer::GetMorphingApplication(int32_t iMesh, int32_t* pTarget, float* pApplication,
                                                               int32_t i) {
  Record* r = RecordAt(iMesh);
  // The limit is the number of pairs in use, not the number of slots reserved.
  if (!r || i < 0 || static_cast<uint32_t>(i) >= r->countApplication) return 1;
  if (pTarget) *pTarget = m_applicationTargets[r->iFirstPair + i];
  if (pApplication) *pApplication = m_applicationWeights[r->iFirstPair + i];
  return 0;
}

// The range is half open: 2 and 5 switch meshes 2, 3 and 4. A negative iEnd means up to the last
// mesh, an iEnd past the last mesh is refused, and an empty range succeeds without effect.
int32_t S3DRenderBuffer::VariantBuffer::EnableToRenderMesh(int32_t iFirst, int32_t iEnd, bool fEnable) {
  const int64_t count = m_records.GetLength();
  const int64_t end = iEnd < 0 ? count : iEnd;
  if (iFirst < 0 || end > count) return 1;
  for (int64_t i = iFirst; i < end; ++i) m_records[static_cast<uint32_t>(i)].fEnabled = fEnable ? 1 : 0;
  return 0;
}

bool S3DRenderBuffer::VariantBuffer::IsEnabledToRenderMesh(int32_t iMesh) {
  const Record* r = RecordAt(iMesh);
  return r && r->fEnabled;
}

int32_t S3DRenderBuffer::VariantBuffer::SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) {
  Record* r = RecordAt(iMesh);
  if (!r) return 1;
  // The link lets MaterialAt notice that the material has gone. It is made before the record is
  // touched, so a failure keeps the former material.
  auto* link = material ? new MSystem::SSyncReference(material) : nullptr;
  if (material && !link) return 1;
  m_materialLinks.SetAt(static_cast<uint32_t>(iMesh), link);
  r->pMaterial = material;
  r->fMaterialChanged = 1;
  return 0;
}

// Null means either that no material is recorded or that the linked one has gone;
// UpdateVertexVariant tells these apart by looking at the record's pMaterial. Materials copied by
// CreateVariantBuffer get no link there and are returned as recorded.
S3DMaterial* S3DRenderBuffer::VariantBuffer::MaterialAt(uint32_t i) const {
  if (i >= m_records.GetLength()) return nullptr;
  const MSystem::SSyncReference* link = m_materialLinks.GetAt(i);
  if (link && !link->GetTarget()) return nullptr;
  return m_records[i].pMaterial;
}

S3DMaterial* S3DRenderBuffer::VariantBuffer::GetMaterialToRenderMesh(int32_t iMesh) {
  return iMesh < 0 ? nullptr : MaterialAt(static_cast<uint32_t>(iMesh));
}

// Carries over the enable flags alone, leaving materials, bones and weights as they are. Nothing
// happens when the mesh counts differ, since records and meshes are matched by index.
void S3DRenderBuffer::VariantBuffer::CopyEnabledTo(S3DRenderBuffer* buffer) {
  if (!buffer) return;
  MSystem::SCriticalSection::AutoLock lock(&buffer->m_lock);
  if (buffer->GetMeshCount() != m_records.GetLength()) return;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i)
    if (RenderEntry* e = buffer->GetEntryAt(static_cast<int32_t>(i))) e->fEnabled = m_records[i].fEnabled;
}

// ---- the buffer's side ----

S3DVertexVariantBuffer* S3DRenderBuffer::CreateVariantBuffer() {
  // Held across both passes over the meshes, because the second fills arrays sized from the counts
  // the first one read.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint32_t meshes = GetMeshCount();
  // Summed in 64 bits so the limit check below sees the true totals; after it, the casts to 32
  // bits lose nothing.
  uint64_t bones = 0, pairs = 0;
  for (uint32_t i = 0; i < meshes; ++i) {
    const RenderEntry* e = GetEntryAt(static_cast<int32_t>(i));
    if (!e) continue;
    bones += e->countBone;
    // Each morphing mesh gets one slot more than it has targets, matching the limit in
    // SetMorphingApplication.
    if (e->countMorphTarget) pairs += uint64_t{e->countMorphTarget} + 1;
  }
  if (bones > 0x0FFFFFFF || pairs > 0x0FFFFFFF) return nullptr;
  auto* v = new VariantBuffer;
  if (!v) return nullptr;
  // Reserving everything up front leaves a single place where running out of memory must be
  // handled.
  if (!v->m_records.TryReserve(meshes) || !v->m_boneMatrices.TryReserve(static_cast<uint32_t>(bones)) ||
      !v->m_boneOffsets.TryReserve(static_cast<uint32_t>(bones)) ||
      !v->m_applicationTargets.TryReserve(static_cast<uint32_t>(pairs)) ||
      !v->m_applicationWeights.TryReserve(static_cast<uint32_t>(pairs))) {
    delete v;
    return nullptr;
  }
  // The bone and pair arrays get their full length now because they are filled by index; the
  // records are appended instead.
  v->m_boneMatrices.SetLength(static_cast<uint32_t>(bones));
  v->m_boneOffsets.SetLength(static_cast<uint32_t>(bones));
  v->m_applicationTargets.SetLength(static_cast<uint32_t>(pairs));
  v->m_applicationWeights.SetLength(static_cast<uint32_t>(pairs));
  // Running start positions. If mesh 0 has 2 bones and 4 targets, mesh 1 starts at bone 2 and pair
  // 5.
  uint32_t bone = 0, pair = 0;
  for (uint32_t i = 0; i < meshes; ++i) {
    const RenderEntry* e = GetEntryAt(static_cast<int32_t>(i));
    // A mesh without an entry still adds a zeroed record, so that record i keeps standing for mesh
    // i.
    VariantBuffer::Record r{};
    if (e) {
      r.fEnabled = e->fEnabled;
      r.pMaterial = e->pMaterial;
      r.countBone = e->countBone;
      r.iFirstBone = bone;
      r.countMorphTarget = e->countMorphTarget;
      r.iFirstPair = pair;
      r.countApplication = e->countMorphTarget ? e->countApplication : 0;
      for (uint32_t b = 0; b < e->countBone; ++b) {
        // A mesh with bones but no matrices gets default ones, so every slot holds a defined
        // value.
        v->m_boneMatrices[bone + b] = e->pBoneMatrix ? e->pBoneMatrix[b] : S3DFloatMatrix();
        v->m_boneOffsets[bone + b] = e->pBoneOffset ? e->pBoneOffset[b] : S3DFloatVector{};
      }
      // Runs through the extra slot as well. With 3 targets and 1 pair in use, slot 0 is copied
      // and slots 1 to 3 become target -1 with weight 0.
      for (uint32_t k = 0; e->countMorphTarget && k <= e->countMorphTarget; ++k) {
        v->m_applicationTargets[pair + k] = k < e->countApplication ? e->pApplicationTarget[k] : -1;
        v->m_applicationWeights[pair + k] = k < e->countApplication ? e->pApplicationWeight[k] : 0.0f;
      }
      bone += e->countBone;
      if (e->countMorphTarget) pair += e->countMorphTarget + 1;
    }
    v->m_records.Add(r);
  }
  return v;
}

int32_t S3DRenderBuffer::UpdateVertexVariant(S3DVertexVariantBuffer* vvb, int32_t iFirst, int32_t iEnd) {
  // The static_cast below is valid only for this class, while the parameter admits any
  // S3DVertexVariantBuffer.
  if (!vvb || !vvb->IsKindOf(&VariantBuffer::m_RuntimeClass)) return 1;
  auto* v = static_cast<VariantBuffer*>(vvb);
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint32_t meshes = GetMeshCount();
  if (v->m_records.GetLength() != meshes) return 1;
  // Unlike EnableToRenderMesh, this clamps the range: with 8 meshes, an iEnd of 20 or -1 both
  // become 8, and a negative iFirst becomes 0.
  const int64_t end = iEnd < 0 || static_cast<uint32_t>(iEnd) > meshes ? meshes : iEnd;
  // When another variant was applied last, the buffer may still hold that one's bones and weights,
  // so values this variant never changed have to be written too.
  const bool other = m_pLastVariant != v;
  for (int64_t i = iFirst < 0 ? 0 : iFirst; i < end; ++i) {
    RenderEntry* e = GetEntryAt(static_cast<int32_t>(i));
    if (!e) continue;
    const VariantBuffer::Record& r = v->m_records[static_cast<uint32_t>(i)];
    e->fEnabled = r.fEnabled;
    // A material the variant was given and that has gone since is not
    // drawn from freed memory: the mesh takes the buffer's default.
    S3DMaterial* material = v->MaterialAt(static_cast<uint32_t>(i));
    // Three cases: a live material is used, a record without one passes on null, and a recorded
    // material that has gone gives the default.
    e->pMaterial = material || !r.pMaterial ? material : m_pDefaultMaterial;
    // Bones the variant never set give a mesh without matrices none: it
    // stays unskinned, as it was.
    if (e->countBone && (r.fBonesChanged || (other && e->pBoneMatrix)) && r.countBone == e->countBone &&
        SetBoneMatrix(static_cast<int32_t>(i), r.countBone, v->m_boneMatrices.GetData() + r.iFirstBone,
                      v->m_boneOffsets.GetData() + r.iFirstBone) == 0)
      e->fDeformChanged = 1;
    // The target counts must agree, since the copies below rely on the buffer's arrays having room
    // for this record's pairs.
    if (e->countMorphTarget && e->pApplicationTarget && (r.fApplicationChanged || other) &&
        r.countMorphTarget == e->countMorphTarget) {
      const uint32_t n = r.countApplication;
      std::memcpy(e->pApplicationTarget, v->m_applicationTargets.GetData() + r.iFirstPair, size_t{n} * 4);
      std::memcpy(e->pApplicationWeight, v->m_applicationWeights.GetData() + r.iFirstPair, size_t{n} * 4);
      e->countApplication = n;
      // Rebuilt from nothing as the union of the bits of all targets in use, so targets dropped
      // since the last update leave no trace. A target counts even at weight 0.
      uint8_t bits = 0;
      for (uint32_t k = 0; k < n; ++k)
        if (e->pApplicationTarget[k] >= 0) bits |= e->pTargetFullWeight[e->pApplicationTarget[k]];
      e->fPerVertexWeighted = bits;
      e->fApplicationChanged = 1;
      // Skinning reads the morphed or the own positions: either may change.
      if (e->countBone) e->fDeformChanged = 1;
    }
  }
  m_pLastVariant = v;
  return 0;
}

S3DVertexBufferInterface* S3DRenderBuffer::NewReferenceVariantBuffer() {
  S3DVertexVariantBuffer* made = CreateVariantBuffer();
  // CreateVariantBuffer makes nothing but VariantBuffer objects, so the downcast holds; null stays
  // null.
  auto* variant = static_cast<VariantBuffer*>(made);
  if (!variant) return nullptr;
  // The new buffer takes over the variant and deletes it in its destructor; only if construction
  // yields nothing must it be deleted here.
  auto* buffer = new S3DRenderVariantBuffer(this, variant);
  if (!buffer) delete variant;
  return buffer;
}

// ---- S3DRenderVariantBuffer ----

ZSLRuntimeClass S3DRenderVariantBuffer::m_RuntimeClass = {"MirelGL::S3DRenderVariantBuffer",
                                                          &S3DVertexBuffer::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DRenderVariantBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DRenderVariantBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DRenderVariantBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class names a single base, S3DVertexBuffer, so the second base has to be matched
  // by hand.
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}

// With two bases the object may hold them at different addresses, so the pointer is converted
// through the base that was asked for before it becomes a ZSLObject pointer.
ZSLObject* S3DRenderVariantBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &S3DVertexVariantBuffer::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this))
                                              : nullptr;
}

S3DRenderVariantBuffer::S3DRenderVariantBuffer(S3DRenderBuffer* source, S3DRenderBuffer::VariantBuffer* variant)
    : S3DVertexBuffer(source, false), m_pVariant(variant) {
  if (source) m_sourceLink.SetReference(static_cast<S3DRenderBufferInterface*>(source));
}

S3DRenderVariantBuffer::~S3DRenderVariantBuffer() { delete m_pVariant; }

int32_t S3DRenderVariantBuffer::RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh,
                                               int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                               const S4DFloatMatrix* pMatrixInstance,
                                               const S3DColor* pColorInstance) {
  if (!m_pTarget || !m_pTarget->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) return 1;
  // Passing this object along supplies the state to draw with, while the meshes come from the
  // target buffer.
  return static_cast<S3DRenderBuffer*>(m_pTarget)
      ->RenderMeshRangesTo(target, this, maskLow, maskHigh, static_cast<uint32_t>(iFirst), iEnd, nInstancing,
                           pMatrixInstance, pColorInstance);
}

int32_t S3DRenderVariantBuffer::EnableMultiInstancingMode(bool flagEnable) {
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  m_fMultiInstancing = flagEnable ? 1 : 0;
  return 0;
}

bool S3DRenderVariantBuffer::IsMultiInstancingMode() {
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  return m_fMultiInstancing != 0;
}

uint32_t S3DRenderVariantBuffer::GetInstancingCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  // The matrices can speak for all three lists because adding and clearing keep them equally long.
  return m_instanceMatrices.GetLength();
}

uint32_t S3DRenderVariantBuffer::GetInstancingEntries(S3DVertexVariantBuffer** variants, S4DFloatMatrix* matrices,
                                                      S3DColor* colors, uint32_t first, uint32_t count) {
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  // All or nothing: with 4 instances, first 2 and count 3 end at 5 and return 0 with no output
  // written. The 64-bit sum keeps a large first and count from wrapping past the check.
  const uint64_t end = uint64_t{first} + count;
  if (end > m_instanceMatrices.GetLength() || end > m_instanceColors.GetLength() ||
      end > m_instanceVariants.GetLength())
    return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (variants) variants[i] = m_instanceVariants[first + i];
    if (matrices) matrices[i] = m_instanceMatrices[first + i];
    if (colors) colors[i] = m_instanceColors[first + i];
  }
  return count;
}

int32_t S3DRenderVariantBuffer::ClearAllInstance() {
  // One lock spans all three lists, so a reader never meets them at different lengths.
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  m_instanceMatrices.Clear();
  m_instanceColors.Clear();
  m_instanceVariants.Clear();
  return 0;
}

int32_t S3DRenderVariantBuffer::AddInstanceVariant(S3DVertexVariantBuffer* vvb, const S4DFloatMatrix& matrix,
                                                   const S3DColor& color) {
  MSystem::SCriticalSection::AutoLock lock(&m_instanceLock);
  const uint32_t length = m_instanceMatrices.GetLength();
  // Keeps the doubling below within 32 bits; from a length of 0x80000000 on, room would wrap to 0
  // and the loop would not end.
  if (length >= 0x7FFFFFFFu) return 1;
  // Capacity goes 16, 32, 64 and so on, always above the current length: the 17th instance, at
  // length 16, asks for 32.
  uint32_t room = 16;
  while (room <= length) room *= 2;
  // Room is secured in all three lists before anything is added, so a failure cannot leave an
  // instance in only some of them.
  if (!m_instanceMatrices.TryReserve(room) || !m_instanceColors.TryReserve(room) ||
      !m_instanceVariants.TryReserve(room))
    return 1;
  m_instanceMatrices.Add(matrix);
  m_instanceColors.Add(color);
  // Stored without a check, so null is accepted and comes back as null from GetInstancingEntries.
  m_instanceVariants.Add(vvb);
  return 0;
}

S3DVertexBufferInterface* S3DRenderVariantBuffer::GetRenderVertexBuffer() { return this; }

// This and the calls below work on the owned copy, so the source buffer's meshes keep their state.
// Without a variant they answer as for an unknown mesh: 1, 0, false or null.
int32_t S3DRenderVariantBuffer::SetBoneMatrix(int32_t a, uint32_t b, const S3DFloatMatrix* c,
                                              const S3DFloatVector* d) {
  return m_pVariant ? m_pVariant->SetBoneMatrix(a, b, c, d) : 1;
}

uint32_t S3DRenderVariantBuffer::GetBoneMatrix(int32_t a, uint32_t b, S3DFloatMatrix* c, S3DFloatVector* d) {
  return m_pVariant ? m_pVariant->GetBoneMatrix(a, b, c, d) : 0;
}

int32_t S3DRenderVariantBuffer::SetMorphingApplication(int32_t a, const int32_t* b, const float* c, uint32_t d) {
  return m_pVariant ? m_pVariant->SetMorphingApplication(a, b, c, d) : 1;
}

int32_t S3DRenderVariantBuffer::GetMorphingApplication(int32_t a, int32_t* b, float* c, int32_t d) {
  return m_pVariant ? m_pVariant->GetMorphingApplication(a, b, c, d) : 1;
}

int32_t S3DRenderVariantBuffer::EnableToRenderMesh(int32_t a, int32_t b, bool c) {
  return m_pVariant ? m_pVariant->EnableToRenderMesh(a, b, c) : 1;
}

bool S3DRenderVariantBuffer::IsEnabledToRenderMesh(int32_t a) {
  return m_pVariant && m_pVariant->IsEnabledToRenderMesh(a);
}

int32_t S3DRenderVariantBuffer::SetMaterialToRenderMesh(int32_t a, S3DMaterial* b) {
  return m_pVariant ? m_pVariant->SetMaterialToRenderMesh(a, b) : 1;
}

S3DMaterial* S3DRenderVariantBuffer::GetMaterialToRenderMesh(int32_t a) {
  return m_pVariant ? m_pVariant->GetMaterialToRenderMesh(a) : nullptr;
}

}  // namespace MirelGL
