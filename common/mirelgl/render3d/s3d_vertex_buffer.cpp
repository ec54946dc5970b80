// S3DVertexBuffer: every slot goes to the inner buffer but the few the
// header lists.
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"

#include "common/mirelgl/render3d/s3d_primitive_batch.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"

namespace MirelGL {

// Forwards calls on a vertex buffer to the buffer in m_pTarget and answers with a fixed fallback
// when there is none. The code with logic of its own guards lifetimes: SetRenderVertexBuffer and
// AddTemporaryObject both walk chains of inner buffers, so that no chain turns into a loop and
// nothing reachable through m_pTarget is also held for deletion in m_subBuffers. Clearing and
// destruction depend on that split and on their order, inner buffer first and temporary objects
// second. MergeMeshes is the one operation that reads the recorded meshes back, empties the target
// and records again through this object.
ZSLRuntimeClass S3DVertexBuffer::m_RuntimeClass = {"MirelGL::S3DVertexBuffer",
                                                   &S3DVertexBufferInterface::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DVertexBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DVertexBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class record names S3DVertexBufferInterface as its only parent, so the variant buffer side
// of the inheritance is compared separately. Only that exact class is matched there, not its
// parents.
bool S3DVertexBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}

// The object contains more than one ZSLObject sub-object, so the cast has to say which one it goes
// through. A request for the variant class gets the address inside the variant part, and other
// matching classes get the one inside the render buffer part. The two addresses can differ for the
// same buffer, which AddTemporaryObject has to allow for.
ZSLObject* S3DVertexBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &S3DVertexVariantBuffer::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this))
                                              : nullptr;
}

// A forwarder over itself would forward each slot to itself without end:
// it has no target.
S3DVertexBuffer::S3DVertexBuffer(S3DVertexBufferInterface* target, bool owned)
    : m_pTarget(target == this ? nullptr : target), m_fOwned(owned && m_pTarget ? 1 : 0) {}

// The flag reads m_pTarget, which works because m_pTarget is declared before m_fOwned and so is
// initialised first. If creation gives null, the flag stays 0 and the object runs on the
// fallbacks.
S3DVertexBuffer::S3DVertexBuffer() : m_pTarget(NewRenderVertexBuffer()), m_fOwned(m_pTarget ? 1 : 0) {}

// The inner buffer goes first: its entries may still refer to the
// temporary objects (materials given for the recording).
S3DVertexBuffer::~S3DVertexBuffer() {
  if (m_fOwned) delete m_pTarget;
  // The pointer is cleared before the temporary objects are deleted, so a forwarded call made from
  // one of their destructors finds no inner buffer instead of a deleted one.
  m_pTarget = nullptr;
  m_fOwned = 0;
  m_subBuffers.RemoveAll();
}

namespace {

// Inner buffers are followed at most this deep when a new one is checked; a
// longer chain is refused like a cycle.
constexpr int kMaxInnerChain = 64;

// Whether the chain of inner buffers from start reaches node (start
// included); a chain longer than kMaxInnerChain counts as reaching it.
bool ChainReaches(S3DVertexBufferInterface* start, const S3DVertexBufferInterface* node) {
  S3DVertexBufferInterface* at = start;
  for (int depth = 0; at; ++depth) {
    // Depth counts from 0, so a chain of 64 buffers is compared to its end and can still answer
    // false, while a 65th buffer is met at depth 64 and answers true. The limit also ends the walk
    // on a loop that does not contain node.
    if (at == node || depth >= kMaxInnerChain) return true;
    S3DVertexBufferInterface* next = at->GetRenderVertexBuffer();
    // A buffer that names itself as its inner buffer is the end of the chain. Without this test
    // the walk would stay on it until the depth limit and report a false match.
    if (next == at) return false;
    at = next;
  }
  return false;
}

// Whether the chains of inner buffers from a and from b share a buffer.
bool ChainsMeet(S3DVertexBufferInterface* a, S3DVertexBufferInterface* b) {
  S3DVertexBufferInterface* at = a;
  for (int depth = 0; at; ++depth) {
    // Each buffer of a's chain is searched for in the whole chain of b. With a over x over r and b
    // over y over r, the walk reaches r at depth 2 and answers true. An overlong chain on either
    // side counts as meeting, and a null a or b gives false.
    if (depth >= kMaxInnerChain || ChainReaches(b, at)) return true;
    S3DVertexBufferInterface* next = at->GetRenderVertexBuffer();
    if (next == at) return false;
    at = next;
  }
  return false;
}

}  // namespace

int32_t S3DVertexBuffer::SetRenderVertexBuffer(S3DVertexBufferInterface* target, bool owned) {
  // This has to come before the other checks and the delete: a current owned buffer given again
  // would be refused as reaching itself, and without that refusal it would be deleted and then
  // kept as target. A null target skips every check, so it always succeeds and leaves the object
  // without an inner buffer.
  if (target && target == m_pTarget) {
    m_fOwned = owned ? 1 : 0;
    return 0;
  }
  if (target && ChainReaches(target, this)) return 3;
  // Matters only for an owned buffer, since one that is not owned survives the change. Example:
  // the current buffer A is owned and target B forwards to A; deleting A would leave B pointing at
  // freed memory, so the call answers 3.
  if (target && m_fOwned && m_pTarget && ChainReaches(target, m_pTarget)) return 3;
  // A temporary object on the new chain would be deleted under it by the
  // next ClearBuffer.
  if (target) {
    for (uint32_t i = 0; i < m_subBuffers.GetLength(); ++i) {
      // Temporary objects can be of other kinds, such as materials; the cast gives null for those
      // and they are skipped.
      S3DVertexBufferInterface* held = zsl_cast<S3DVertexBufferInterface>(m_subBuffers[i]);
      if (held && ChainsMeet(target, held)) return 3;
    }
  }
  // Every refusal has returned by now, so an answer of 3 leaves the target, the ownership and the
  // temporary objects as they were.
  if (m_fOwned) delete m_pTarget;
  m_pTarget = target;
  m_fOwned = owned && target ? 1 : 0;
  return 0;
}

int32_t S3DVertexBuffer::MergeMeshes() {
  if (!m_pTarget) return 0;
  // Gathering, clearing and recording again are one step for other threads.
  const S3DMeshLockScope hold(m_pTarget);
  S3DPrimitiveBatch batch;
  // Gathering comes before the clear because the clear drops the meshes it reads. A failure
  // returns here with the target's meshes still in place.
  const int32_t gathered = mglGatherMeshes(batch, m_pTarget);
  if (gathered != 0) return gathered;
  // A render buffer keeps its owned objects: the merged mesh may refer to
  // them.
  // The temporary objects here stay for the same reason.
  if (m_pTarget->IsKindOf(&S3DRenderBuffer::m_RuntimeClass))
    static_cast<S3DRenderBuffer*>(m_pTarget)->ClearKeepingOwned();
  else
    m_pTarget->ClearBuffer();
  // With no vertices gathered there is nothing to record, so the target stays empty and the call
  // still counts as success.
  if (!batch.m_countVertex) return 0;
  // Recording goes through this object, so it takes the same forwarding path as a caller's own
  // calls. The old meshes are already gone, so an error from here does not bring them back.
  return batch.EmitTo(this);
}

void S3DVertexBuffer::GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) {
  if (m_pTarget) {
    m_pTarget->GetMatrixTransformation(mat, pos, color, transparency);
    return;
  }
  // The method returns no status, so the outputs are always filled: identity matrix, zero
  // position, a colour of 0x00FFFFFF and 0, and no transparency.
  mat.SetIdentity();
  pos = S3DVector{};
  color = S3DColor{0x00FFFFFF, 0};
  transparency = 0;
}

// Taken once: an object given again is already held. Not taken: this
// buffer, or a buffer whose chain of inner buffers leads here or meets this
// buffer's chain; ClearBuffer would delete the buffer it runs in or one
// still in use under it.
void S3DVertexBuffer::AddTemporaryObject(ZSLObject* object) {
  if (!object) return;
  // A vertex buffer is held by its render buffer sub-object, whichever
  // sub-object it was given by.
  if (S3DVertexBufferInterface* vb = zsl_cast<S3DVertexBufferInterface>(object)) {
    // Mirrors the checks in SetRenderVertexBuffer, so the rule holds whichever call comes first.
    // The inner buffer itself is refused too, as its chain meets its own. A refused object is not
    // stored, so it is not deleted here and stays the caller's concern.
    if (vb == this || ChainReaches(vb, this) || (m_pTarget && ChainsMeet(vb, m_pTarget))) return;
    // One buffer can arrive under two ZSLObject addresses, through its variant part or its render
    // buffer part. Without a single form, the search below would miss the second one and the
    // owning array would delete the buffer twice.
    object = static_cast<S3DRenderBufferInterface*>(vb);
  }
  for (uint32_t i = 0; i < m_subBuffers.GetLength(); ++i) {
    if (m_subBuffers[i] == object) return;
  }
  m_subBuffers.Add(object);
}

int32_t S3DVertexBuffer::AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                                 uint32_t countVertex) {
  if (m_pTarget) return m_pTarget->AllocatePrimitiveBuffer(prmbuf, typePrimitive, countIndex, countVertex);
  // The descriptor is reset so that a caller reusing one does not go on with values from an
  // earlier allocation.
  prmbuf = PrimitiveBuffer();
  return 1;
}

// Without an inner buffer prmbuf is left untouched, unlike in AllocatePrimitiveBuffer.
int32_t S3DVertexBuffer::AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                            PrimitiveBuffer& prmbuf, uint32_t countIndex, uint32_t countVertex) {
  if (m_pTarget) return m_pTarget->AddPrimitiveBuffer(material, nFlags, typePrimitive, prmbuf, countIndex, countVertex);
  return 1;
}

int32_t S3DVertexBuffer::FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  return m_pTarget ? m_pTarget->FreePrimitiveBuffer(prmbuf) : 1;
}

double S3DVertexBuffer::GetCircumscribedSphere(S3DFloatVector& vCenter) {
  if (m_pTarget) return m_pTarget->GetCircumscribedSphere(vCenter);
  vCenter = S3DFloatVector{};
  return 0.0;
}

// Goes one step down, not to the end of the chain. The chain walks above rely on this to visit
// each buffer in turn.
S3DVertexBufferInterface* S3DVertexBuffer::GetRenderVertexBuffer() { return m_pTarget; }

// The node is the buffer's from now on: without an inner buffer it goes at
// once.
void S3DVertexBuffer::AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) {
  if (m_pTarget)
    m_pTarget->AttachDeviceBuffer(node);
  else
    delete node;
}

void S3DVertexBuffer::SetShadingFlag(uint64_t a) {
  if (m_pTarget) m_pTarget->SetShadingFlag(a);
}

uint64_t S3DVertexBuffer::GetShadingFlag() { return m_pTarget ? m_pTarget->GetShadingFlag() : 0; }

void S3DVertexBuffer::AttachCustomShader(MSystem::SObject* a) {
  if (m_pTarget) m_pTarget->AttachCustomShader(a);
}

MSystem::SObject* S3DVertexBuffer::GetCustomShader() { return m_pTarget ? m_pTarget->GetCustomShader() : nullptr; }

void S3DVertexBuffer::AppendMatrixTransformation(const S3DMatrix& a, const S3DVector& b, const S3DColor* c, int32_t d) {
  if (m_pTarget) m_pTarget->AppendMatrixTransformation(a, b, c, d);
}

void S3DVertexBuffer::SetMatrixTransformation(const S3DMatrix& a, const S3DVector& b, const S3DColor* c, int32_t d) {
  if (m_pTarget) m_pTarget->SetMatrixTransformation(a, b, c, d);
}

// The transformation stack is the inner buffer's, and nothing of it is kept here. After
// SetRenderVertexBuffer a pop therefore works on the new target's stack, not on the one an earlier
// push went to.
int32_t S3DVertexBuffer::PushTransformation() { return m_pTarget ? m_pTarget->PushTransformation() : 1; }

int32_t S3DVertexBuffer::PopTransformation() { return m_pTarget ? m_pTarget->PopTransformation() : 1; }

int32_t S3DVertexBuffer::ResetTransformation() { return m_pTarget ? m_pTarget->ResetTransformation() : 1; }

// Without an inner buffer the keeper is neither stored nor released here.
void S3DVertexBuffer::KeepCustomShaderUniformObject(const char16_t* id, const MGLImageObject* image,
                                                    MSystem::SObject* keeper) {
  if (m_pTarget) m_pTarget->KeepCustomShaderUniformObject(id, image, keeper);
}

void S3DVertexBuffer::SetCustomShaderUniform(const char16_t* a, int32_t b, const void* c, uint32_t d) {
  if (m_pTarget) m_pTarget->SetCustomShaderUniform(a, b, c, d);
}

void S3DVertexBuffer::ResetCustomShaderUniform() {
  if (m_pTarget) m_pTarget->ResetCustomShaderUniform();
}

void S3DVertexBuffer::SetOffsetBorderColor(uint32_t a) {
  if (m_pTarget) m_pTarget->SetOffsetBorderColor(a);
}

void S3DVertexBuffer::SetOffsetBorderCoefficient(float a, float b) {
  if (m_pTarget) m_pTarget->SetOffsetBorderCoefficient(a, b);
}

int32_t S3DVertexBuffer::SetOptionalFeature(int32_t a, int32_t b, const void* c, uint32_t d) {
  return m_pTarget ? m_pTarget->SetOptionalFeature(a, b, c, d) : 1;
}

// On the fallback answer of 1 the memory behind c is not written, so the result has to be checked
// before reading it.
int32_t S3DVertexBuffer::GetOptionalFeature(int32_t a, int32_t b, void* c, uint32_t d) {
  return m_pTarget ? m_pTarget->GetOptionalFeature(a, b, c, d) : 1;
}

int32_t S3DVertexBuffer::AddIndexedTriangleList(S3DMaterial* a, uint32_t b, uint32_t c, uint32_t d,
                                                const S4DFloatVector* e, const S4DFloatVector* f,
                                                const S2DFloatVector* g, const S3DColor* h, const uint32_t* i) {
  return m_pTarget ? m_pTarget->AddIndexedTriangleList(a, b, c, d, e, f, g, h, i) : 1;
}

int32_t S3DVertexBuffer::AddTriangleStrip(S3DMaterial* a, uint32_t b, uint32_t c, const S4DFloatVector* d,
                                          const S4DFloatVector* e, const S2DFloatVector* f, const S3DColor* g) {
  return m_pTarget ? m_pTarget->AddTriangleStrip(a, b, c, d, e, f, g) : 1;
}

int32_t S3DVertexBuffer::AddIndexedPrimitive(S3DMaterial* a, uint32_t b, int32_t c, uint32_t d, uint32_t e,
                                             const S4DFloatVector* f, const S4DFloatVector* g, const S2DFloatVector* h,
                                             const S3DColor* i, const uint32_t* j) {
  return m_pTarget ? m_pTarget->AddIndexedPrimitive(a, b, c, d, e, f, g, h, i, j) : 1;
}

int32_t S3DVertexBuffer::AddVertexBuffer(S3DMaterial* a, uint32_t b, S3DVertexBufferInterface* c, int32_t d, int32_t e,
                                         int32_t f, const S4DFloatMatrix* g, const S3DColor* h) {
  if (!m_pTarget) return 1;
  // With this object over R2 and c a forwarder over R1, R2 is given R1 and never sees c. A null c
  // and a forwarder without an inner buffer both arrive as null, and the target decides the
  // answer.
  return m_pTarget->AddVertexBuffer(a, b, c ? c->GetRenderVertexBuffer() : nullptr, d, e, f, g, h);
}

int32_t S3DVertexBuffer::Flush() { return m_pTarget ? m_pTarget->Flush() : 1; }

int32_t S3DVertexBuffer::SetBoneMatrix(int32_t a, uint32_t b, const S3DFloatMatrix* c, const S3DFloatVector* d) {
  return m_pTarget ? m_pTarget->SetBoneMatrix(a, b, c, d) : 1;
}

// The fallback is 0 rather than the usual 1 because the result is unsigned and not a status; the
// output arrays are not written then.
uint32_t S3DVertexBuffer::GetBoneMatrix(int32_t a, uint32_t b, S3DFloatMatrix* c, S3DFloatVector* d) {
  return m_pTarget ? m_pTarget->GetBoneMatrix(a, b, c, d) : 0;
}

int32_t S3DVertexBuffer::SetMorphingApplication(int32_t a, const int32_t* b, const float* c, uint32_t d) {
  return m_pTarget ? m_pTarget->SetMorphingApplication(a, b, c, d) : 1;
}

int32_t S3DVertexBuffer::GetMorphingApplication(int32_t a, int32_t* b, float* c, int32_t d) {
  return m_pTarget ? m_pTarget->GetMorphingApplication(a, b, c, d) : 1;
}

int32_t S3DVertexBuffer::EnableToRenderMesh(int32_t a, int32_t b, bool c) {
  return m_pTarget ? m_pTarget->EnableToRenderMesh(a, b, c) : 1;
}

bool S3DVertexBuffer::IsEnabledToRenderMesh(int32_t a) {
  return m_pTarget ? m_pTarget->IsEnabledToRenderMesh(a) : false;
}

int32_t S3DVertexBuffer::SetMaterialToRenderMesh(int32_t a, S3DMaterial* b) {
  return m_pTarget ? m_pTarget->SetMaterialToRenderMesh(a, b) : 1;
}

S3DMaterial* S3DVertexBuffer::GetMaterialToRenderMesh(int32_t a) {
  return m_pTarget ? m_pTarget->GetMaterialToRenderMesh(a) : nullptr;
}

uint32_t S3DVertexBuffer::GetBufferControlFlags() { return m_pTarget ? m_pTarget->GetBufferControlFlags() : 0; }

void S3DVertexBuffer::SetBufferControlFlags(uint32_t a) {
  if (m_pTarget) m_pTarget->SetBufferControlFlags(a);
}

S3DMaterial* S3DVertexBuffer::GetDefaultMaterial() { return m_pTarget ? m_pTarget->GetDefaultMaterial() : nullptr; }

void S3DVertexBuffer::AttachDefaultMaterial(S3DMaterial* a) {
  if (m_pTarget) m_pTarget->AttachDefaultMaterial(a);
}

// A count of 0 lets a loop over the meshes simply do nothing when there is no inner buffer.
uint32_t S3DVertexBuffer::GetMeshCount() { return m_pTarget ? m_pTarget->GetMeshCount() : 0; }

int32_t S3DVertexBuffer::GetMeshInfoAt(MeshInfo& a, int32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return m_pTarget ? m_pTarget->GetMeshInfoAt(a, b, c, d, e) : 1;
}

int32_t S3DVertexBuffer::UpdateIndexedTriangleList(int32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                   const S4DFloatVector* e, const S4DFloatVector* f,
                                                   const S2DFloatVector* g, const S3DColor* h, const uint32_t* i) {
  return m_pTarget ? m_pTarget->UpdateIndexedTriangleList(a, b, c, d, e, f, g, h, i) : 1;
}

int32_t S3DVertexBuffer::UpdateTriangleStrip(int32_t a, uint32_t b, uint32_t c, const S4DFloatVector* d,
                                             const S4DFloatVector* e, const S2DFloatVector* f, const S3DColor* g) {
  return m_pTarget ? m_pTarget->UpdateTriangleStrip(a, b, c, d, e, f, g) : 1;
}

int32_t S3DVertexBuffer::UpdateIndexedPrimitiveList(int32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                    const S4DFloatVector* e, const S4DFloatVector* f,
                                                    const S2DFloatVector* g, const S3DColor* h, const uint32_t* i) {
  return m_pTarget ? m_pTarget->UpdateIndexedPrimitiveList(a, b, c, d, e, f, g, h, i) : 1;
}

int32_t S3DVertexBuffer::UpdateSubIndexedTriangleList(int32_t a, int32_t b, uint32_t c, uint32_t d, const uint32_t* e) {
  return m_pTarget ? m_pTarget->UpdateSubIndexedTriangleList(a, b, c, d, e) : 1;
}

int32_t S3DVertexBuffer::SetExtendVertexAttribute(int32_t a, uint32_t b, uint32_t c, const uint32_t* d) {
  return m_pTarget ? m_pTarget->SetExtendVertexAttribute(a, b, c, d) : 1;
}

int32_t S3DVertexBuffer::SetSubMeshDensity(int32_t a, float b, uint32_t c) {
  return m_pTarget ? m_pTarget->SetSubMeshDensity(a, b, c) : 1;
}

int32_t S3DVertexBuffer::SetBoneWeightMap(int32_t a, uint32_t b, const float* const* c) {
  return m_pTarget ? m_pTarget->SetBoneWeightMap(a, b, c) : 1;
}

int32_t S3DVertexBuffer::SetBoneJointMap(int32_t a, uint32_t b, uint32_t c, const uint32_t* d) {
  return m_pTarget ? m_pTarget->SetBoneJointMap(a, b, c, d) : 1;
}

int32_t S3DVertexBuffer::AllocateMorphing(int32_t a, uint32_t b) {
  return m_pTarget ? m_pTarget->AllocateMorphing(a, b) : 1;
}

int32_t S3DVertexBuffer::SetMorphingTargetMesh(int32_t a, int32_t b, uint32_t c, const S4DFloatVector* d,
                                               const S4DFloatVector* e, const S2DFloatVector* f, const S3DColor* g) {
  return m_pTarget ? m_pTarget->SetMorphingTargetMesh(a, b, c, d, e, f, g) : 1;
}

int32_t S3DVertexBuffer::SetMorphingTargetWeight(int32_t a, int32_t b, uint32_t c, const float* d) {
  return m_pTarget ? m_pTarget->SetMorphingTargetWeight(a, b, c, d) : 1;
}

// The variant is made by the current inner buffer. If the target is replaced later,
// UpdateVertexVariant hands the same variant to the new one.
S3DVertexVariantBuffer* S3DVertexBuffer::CreateVariantBuffer() {
  return m_pTarget ? m_pTarget->CreateVariantBuffer() : nullptr;
}

int32_t S3DVertexBuffer::UpdateVertexVariant(S3DVertexVariantBuffer* a, int32_t b, int32_t c) {
  return m_pTarget ? m_pTarget->UpdateVertexVariant(a, b, c) : 1;
}

// The result comes from the inner buffer and is not tied to this forwarder; null without one.
S3DVertexBufferInterface* S3DVertexBuffer::NewReferenceVariantBuffer() {
  return m_pTarget ? m_pTarget->NewReferenceVariantBuffer() : nullptr;
}

int32_t S3DVertexBuffer::RenderBufferTo(S3DRenderBufferInterface* a, uint32_t b, uint32_t c, int32_t d, int32_t e,
                                        int32_t f, const S4DFloatMatrix* g, const S3DColor* h) {
  return m_pTarget ? m_pTarget->RenderBufferTo(a, b, c, d, e, f, g, h) : 1;
}

bool S3DVertexBuffer::IsModelIntoView(S3DRenderContextInterface* a, double b, double c) {
  // The qualified name calls the interface's version directly; an unqualified call would come back
  // to this method without end. It runs on this object, so an override in the inner buffer is not
  // consulted.
  return m_pTarget ? S3DVertexBufferInterface::IsModelIntoView(a, b, c) : false;
}

void S3DVertexBuffer::ClearBuffer() {
  // The inner buffer is emptied first because its entries may still refer to the temporary objects
  // deleted next. Those are deleted even when there is no inner buffer. MergeMeshes clears the
  // target directly instead of calling this, so as to keep them.
  if (m_pTarget) m_pTarget->ClearBuffer();
  m_subBuffers.RemoveAll();
}

void S3DVertexBuffer::ReleaseAllDeviceResources() {
  if (m_pTarget) m_pTarget->ReleaseAllDeviceResources();
}

void S3DVertexBuffer::SetBufferUnitSize(uint32_t a) {
  if (m_pTarget) m_pTarget->SetBufferUnitSize(a);
}

// On the false fallback neither corner is written, whereas GetCircumscribedSphere sets its centre
// to zero.
bool S3DVertexBuffer::GetCircumscribedParallelepiped(S3DFloatVector& a, S3DFloatVector& b) {
  return m_pTarget ? m_pTarget->GetCircumscribedParallelepiped(a, b) : false;
}

// The fallback is -1 here and in ClearAllInstance and AddInstanceVariant, so a test for 1 alone
// misses a missing inner buffer.
int32_t S3DVertexBuffer::EnableMultiInstancingMode(bool a) {
  return m_pTarget ? m_pTarget->EnableMultiInstancingMode(a) : -1;
}

bool S3DVertexBuffer::IsMultiInstancingMode() { return m_pTarget ? m_pTarget->IsMultiInstancingMode() : false; }

bool S3DVertexBuffer::IsMultiRendererWanted() { return m_pTarget ? m_pTarget->IsMultiRendererWanted() : false; }

uint32_t S3DVertexBuffer::GetInstancingCount() { return m_pTarget ? m_pTarget->GetInstancingCount() : 0; }

uint32_t S3DVertexBuffer::GetInstancingEntries(S3DVertexVariantBuffer** a, S4DFloatMatrix* b, S3DColor* c, uint32_t d,
                                               uint32_t e) {
  return m_pTarget ? m_pTarget->GetInstancingEntries(a, b, c, d, e) : 0;
}

int32_t S3DVertexBuffer::ClearAllInstance() { return m_pTarget ? m_pTarget->ClearAllInstance() : -1; }

int32_t S3DVertexBuffer::AddInstanceVariant(S3DVertexVariantBuffer* a, const S4DFloatMatrix& b, const S3DColor& c) {
  return m_pTarget ? m_pTarget->AddInstanceVariant(a, b, c) : -1;
}

// Nodes given to AttachDeviceBuffer are handed to the inner buffer, so a search covers the current
// target only. Without one the node was deleted on arrival, which matches the null answer.
S3DVertexDeviceBufferInterface* S3DVertexBuffer::FindDeviceBuffer(uint32_t a) {
  return m_pTarget ? m_pTarget->FindDeviceBuffer(a) : nullptr;
}

S3DVertexDeviceBufferInterface* S3DVertexBuffer::FindDeviceBufferOf(const ZSLRuntimeClass* a) {
  return m_pTarget ? m_pTarget->FindDeviceBufferOf(a) : nullptr;
}

}  // namespace MirelGL
