// S3DRenderBufferedContext: slots, the batch, paint recording and replay.
#include "common/mirelgl/gl/s3d_render_buffered_context.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "zsl/zsl_scoped_locks.h"
#include "system/s_limits.h"

namespace MirelGL {

// Records 2D paint calls and 3D primitives into one render buffer per parallax view and later
// plays them into another context. Small primitives gather in a shared batch first, which is
// written to its buffer when it is full, before state it depends on changes, and before a flush or
// replay. Paint calls hold m_recordLock while they use the member scratch arrays, m_slotLock
// guards the slots, and m_replayLock keeps the buffers alive during a replay. Where a buffer's
// lock and m_batchLock are both needed, the buffer's is taken first.
S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DRenderBufferedContext, "MirelGL::S3DRenderBufferedContext")

namespace {

using AutoLock = MSystem::SCriticalSection::AutoLock;

// A render buffer's own lock for a scope.
using BufferLock = ZSLLockHold<S3DRenderBuffer>;

constexpr double kTwoPi = 6.283185307179586;
// Bound for Nearest: converting a double outside the int64_t range is undefined, so values are
// clamped to plus or minus 2^46, which a double holds exactly.
constexpr int64_t kPositionLimit = int64_t(1) << 46;
// Multiplies the three colour bytes by FF and adds nothing, so a primitive drawn under it keeps
// its own colours.
constexpr S3DColor kNeutral{0x00FFFFFFu, 0};

// Sets the array to exactly n elements (fewer than before as well as more) and returns its data. A
// count beyond 32 bits or a failed reservation gives null and leaves the length as it was. A
// pointer from an earlier Grow of the same array must not be used after the next one, as the
// storage may move.
template <typename T>
T* Grow(MSystem::SArray<T>& array, uint64_t n) {
  if (n > 0xFFFFFFFFu || !array.TryReserve(uint32_t(n))) return nullptr;
  array.SetLength(uint32_t(n));
  return array.GetData();
}

// Rounds in the current floating-point mode, by default half to even: 2.5 gives 2 and 3.5 gives 4.
// A NaN gives 0, since it fails the comparison with itself.
int64_t Nearest(double v) {
  if (!(v == v)) return 0;
  if (v > double(kPositionLimit)) return kPositionLimit;
  if (v < -double(kPositionLimit)) return -kPositionLimit;
  return int64_t(std::nearbyint(v));
}

// Adds byte by byte, so an overflow stops at 255 and does not carry into the next channel: F0 + 20
// in one byte gives FF.
uint32_t AddSaturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const uint32_t c = ((a >> s) & 255) + ((b >> s) & 255);
    out |= (c > 255 ? 255 : c) << s;
  }
  return out;
}

// The weights add up to 256; the callers pass w from 0 to 255. With w = 64, a is scaled by 192 and
// b by 64.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  return AddSaturated(mglScaleColor(a, 256 - w), mglScaleColor(b, w));
}

// Multiplier 0xFF000000 with each colour byte 255 - alpha; adder the RGB.
S3DColor WordsOf(uint32_t c) {
  // For c = 0x80FF0000 the alpha is 128, so k is 127 (7F): the multiplier becomes 0xFF7F7F7F and
  // the adder 0x00FF0000. The RGB is taken as it stands, not multiplied by the alpha.
  const uint32_t k = 255 - (c >> 24);
  return S3DColor{0xFF000000u | (k << 16) | (k << 8) | k, c & 0x00FFFFFFu};
}

// Batches merge only lists whose pieces stay separate when joined.
bool IsBatchableKind(int32_t type) {
  // A strip is left out because its corners run on from one triangle to the next: two strips
  // joined end to end would also draw triangles across the gap between them.
  return type == primitivePoint || type == primitiveLine || type == primitiveTriangle;
}

// The no-write flag is tested first and so wins when both depth flags are set; GetPaintMaterial
// uses the same precedence. Without either flag the depth buffer is not used at all.
uint64_t DepthShading(uint64_t paintFlags) {
  if (paintFlags & paintWithZOrderNoWrite) return shadingZBufferNoWrite;
  if (paintFlags & paintWithZOrder) return 0;
  return shadingNoZBuffer;
}

}  // namespace

// ---- construction ----

S3DRenderBufferedContext::S3DRenderBufferedContext() {
  // The order is what GetPaintMaterial indexes: 0 tests and writes depth, 1 ignores depth, 2 tests
  // without writing.
  static constexpr uint64_t kDepth[3] = {0, shadingNoZBuffer, shadingZBufferNoWrite};
  for (int i = 0; i < 3; ++i) {
    S3DSurfaceAttribute attr;
    attr.flagsShading = kPaintMaterialFlags | kDepth[i];
    attr.colorBase = S3DColor{0x00FFFFFFu, 0};
    m_pPaintMaterials[i] = new S3DMaterial(attr);
  }
  // Makes the common buffer, so that recording can start as soon as the constructor returns.
  ResetRecordBuffers();
}

// Waits for a running replay, then frees what the context owns. The paint materials go after the
// buffers, because entries in the buffers were recorded with pointers to them. The lock guard is a
// local, so it lets go of m_replayLock before the members themselves are destroyed.
S3DRenderBufferedContext::~S3DRenderBufferedContext() {
  AutoLock replay(&m_replayLock);
  DeleteRecordedObjects();
  m_batch.Free();
  for (ViewSlot& slot : m_slots) {
    delete slot.pBuffer;
    slot.pBuffer = nullptr;
  }
  m_pCurrentBuffer = nullptr;
  for (S3DMaterial*& material : m_pPaintMaterials) {
    delete material;
    material = nullptr;
  }
}

// The class has two bases with runtime class data; the first base knows nothing of the draw
// context interface, so that branch is asked separately.
bool S3DRenderBufferedContext::IsKindOf(const ZSLRuntimeClass* rc) const {
  return S3DRenderParameterContext::IsKindOf(rc) || MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

// A class reached only through the draw context interface needs the address of that base, which
// differs from the address of the first one. Ancestors of the object's own runtime class, and the
// render buffer interface, are left to the first base.
ZSLObject* S3DRenderBufferedContext::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc && !GetRuntimeClass()->IsDerivedFrom(rc) && rc != &S3DRenderBufferInterface::m_RuntimeClass &&
      MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLDrawContextInterface*>(this));
  return S3DRenderParameterContext::DynamicCast(rc);
}

S3DRenderBuffer* S3DRenderBufferedContext::CreateRenderBuffer() { return new S3DRenderBuffer; }

// Turns on sorting at flush time, which is why the code flushes wherever entries must keep their
// order. A null from CreateRenderBuffer is passed on.
S3DRenderBuffer* S3DRenderBufferedContext::NewFlaggedBuffer() {
  S3DRenderBuffer* buffer = CreateRenderBuffer();
  if (buffer) buffer->EnableSortOnFlush(true);
  return buffer;
}

// Copies shading flags, shader, border and camera from the context into a buffer that has not seen
// the setter calls made before it existed. The camera is read from the base class's copy. A null
// buffer is ignored.
void S3DRenderBufferedContext::GiveBaseState(S3DRenderBuffer* buffer) {
  if (!buffer) return;
  const OptionalContextSet& state = GetRenderBufferState();
  buffer->SetShadingFlag(state.nShadingFlags);
  buffer->AttachCustomShader(state.pShader);
  buffer->SetOffsetBorderColor(state.opbBorder.rgbBorder);
  buffer->SetOffsetBorderCoefficient(state.opbBorder.aThickness, state.opbBorder.bThickness);
  S3DMatrix matrix;
  S3DVector vector;
  S3DRenderParameterContext::GetCamera(matrix, vector);
  buffer->SetViewTransformation(matrix, vector);
}

// Replaces the buffers of all views by fresh ones. The old pointers are taken out of the slots
// under m_slotLock and deleted after it is released, while m_replayLock stays held to the end.
void S3DRenderBufferedContext::ResetRecordBuffers() {
  // Never while a replay plays the buffers that go now.
  AutoLock replay(&m_replayLock);
  S3DRenderBuffer* fresh = NewFlaggedBuffer();
  S3DRenderBuffer* old[kViewSlots];
  {
    // The batch belongs to a buffer that goes now.
    AutoLock batch(&m_batchLock);
    // The batch is dropped here, not written: the buffer it was meant for is deleted below.
    // Clearing the owner pointer keeps a later append or flush from reaching that buffer.
    m_batch.Reset();
    m_nBatchFlags = 0;
    m_pBatchBuffer.store(nullptr);
  }
  {
    AutoLock lock(&m_slotLock);
    for (uint32_t i = 0; i < kViewSlots; ++i) {
      old[i] = m_slots[i].pBuffer;
      m_slots[i] = ViewSlot();
    }
    m_slots[0].pBuffer = fresh;
    const int32_t view = CurrentParallaxView();
    // Views -1, 0 and 1 map to slots 0, 1 and 2; a view outside that range falls back to slot 0,
    // the common one.
    m_nCurrentSlot = view >= -1 && view <= 1 ? view + 1 : 0;
    ViewSlot& slot = m_slots[m_nCurrentSlot];
    // Slot 0 already has its buffer, so a second one is made only when a single eye is the current
    // view.
    if (!slot.pBuffer) slot.pBuffer = NewFlaggedBuffer();
    m_pCurrentBuffer = slot.pBuffer;
  }
  for (S3DRenderBuffer* buffer : old) delete buffer;
  GiveBaseState(m_pCurrentBuffer);
}

// Returns 1 for an index outside -1 to 1, before anything changes; otherwise the base class's
// result.
int32_t S3DRenderBufferedContext::SelectParallaxView(int32_t index) {
  if (index < -1 || index > 1) return 1;
  // Not in the middle of a paint call: it unlocks and pops the buffer it
  // began with, which is the current one.
  AutoLock record(&m_recordLock);
  // Done while the old buffer is still current, so that the gathered primitives land in the view
  // they were drawn for.
  RecordFlushBatch();
  const int32_t result = S3DRenderParameterContext::SelectParallaxView(index);
  S3DRenderBuffer* made = nullptr;
  {
    AutoLock lock(&m_slotLock);
    m_nCurrentSlot = index + 1;
    ViewSlot& slot = m_slots[m_nCurrentSlot];
    // Buffers of the single eyes are made at first use. Until then the slot holds null, which is
    // why the replay and the emptiness test check for it.
    if (!slot.pBuffer) slot.pBuffer = made = NewFlaggedBuffer();
    m_pCurrentBuffer = slot.pBuffer;
  }
  if (made) GiveBaseState(made);
  return result;
}

// Gives a copy taken under the lock, or an empty slot when i is out of range. The buffer pointer
// in the copy still belongs to the context and dies with ResetRecordBuffers.
S3DRenderBufferedContext::ViewSlot S3DRenderBufferedContext::GetViewSlot(uint32_t i) {
  AutoLock lock(&m_slotLock);
  return i < kViewSlots ? m_slots[i] : ViewSlot();
}

uint32_t S3DRenderBufferedContext::GetBatchVertexCount() {
  AutoLock lock(&m_batchLock);
  return m_batch.m_countVertex;
}

// ---- the batch ----

int32_t S3DRenderBufferedContext::WriteBatchLocked(S3DRenderBuffer* buffer) {
  // The caller holds the buffer's lock and m_batchLock, and buffer must be the batch's owner. An
  // empty batch returns before the transformation stack is touched.
  if (m_batch.m_countVertex == 0) return 0;
  // One fenced primitive fences the whole batch: what the buffer already holds is flushed first,
  // so the sort at the next flush cannot mix it with the batch.
  if (m_nBatchFlags & renderFenceOrder) buffer->Flush();
  buffer->PushTransformation();
  // Append was handed the matrix, offset, colour and transparency of each primitive, so the batch
  // is emitted under an identity transformation; the buffer's current one would be applied a
  // second time. The pop below gives the buffer its own back.
  buffer->SetMatrixTransformation(S3DMatrix(), S3DVector(), &kNeutral, 0);
  const int32_t result = m_batch.EmitWithoutAttributes(buffer);
  buffer->PopTransformation();
  m_batch.Reset();
  m_nBatchFlags = 0;
  // The owner pointer is non-null just while the batch holds vertices. Readers without the lock
  // rely on that to see whether there is anything to write.
  m_pBatchBuffer.store(nullptr);
  return result;
}

// The buffer's lock must be taken before m_batchLock, but the buffer is known only from the batch.
// So the pointer is read without a lock, both locks are taken in order, and the pointer is
// compared again; if it changed, the loop starts over. An empty batch returns 0. Vertices without
// an owner cannot be written: they are dropped and the result is 1.
int32_t S3DRenderBufferedContext::RecordFlushBatch() {
  for (;;) {
    S3DRenderBuffer* buffer = m_pBatchBuffer.load();
    if (!buffer) {
      AutoLock batch(&m_batchLock);
      if (m_pBatchBuffer.load()) continue;  // appended meanwhile
      if (m_batch.m_countVertex == 0) return 0;
      m_batch.Reset();
      m_nBatchFlags = 0;
      return 1;
    }
    BufferLock bufferLock(buffer);
    AutoLock batch(&m_batchLock);
    if (m_pBatchBuffer.load() != buffer) continue;  // written by another thread
    WriteBatchLocked(buffer);
    return 0;
  }
}

// For setters of state that the batch does not keep per primitive: what was gathered must be
// written under the old state. With no batch pending this costs one atomic read.
void S3DRenderBufferedContext::WriteBatchBeforeChange() {
  if (m_pBatchBuffer.load()) RecordFlushBatch();
}

// Takes a small primitive into the batch, or adds it straight to the current buffer when the batch
// cannot have it. The callers have already checked the counts and indices and made sure that there
// is a current buffer.
int32_t S3DRenderBufferedContext::RecordPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t type,
                                                  uint32_t countIndex, uint32_t countVertex,
                                                  const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                  const S2DFloatVector* vUV, const S3DColor* color,
                                                  const uint32_t* pIndex) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  // A batch of another buffer (a view changed on another thread) goes
  // first, into its own buffer.
  S3DRenderBuffer* owner = m_pBatchBuffer.load();
  if (owner && owner != buffer) RecordFlushBatch();
  BufferLock bufferLock(buffer);
  AutoLock batch(&m_batchLock);
  // Read again under both locks, since another thread may have started a batch after the flush
  // above. That batch cannot be written from here: its buffer's lock would have to be taken after
  // m_batchLock, against the order. The primitive goes unbatched into its own buffer.
  owner = m_pBatchBuffer.load();
  if (owner && owner != buffer) return buffer->AddIndexedPrimitive(material, nFlags, type, countIndex, countVertex,
                                                                   vVertex, vNormal, vUV, color, pIndex);
  // The sum is made in 64 bits so that a large countVertex cannot wrap around and slip under the
  // limit.
  if (uint64_t{m_batch.m_countVertex} + countVertex > kBatchVertexLimit) WriteBatchLocked(buffer);
  S3DRenderBuffer::TransformRecord transform{};
  S3DColor colour = kNeutral;
  int32_t transparency = 0;
  // The transformation is captured now, per primitive. This is why the matrix setters need not
  // write the batch before they change it.
  buffer->GetMatrixTransformation(transform.matrix, transform.offset, colour, transparency);
  transform.color = colour;
  transform.transparency = uint32_t(transparency < 0 ? 0 : transparency);
  int32_t result = m_batch.Append(material, type, countIndex, countVertex, 0, vVertex, vNormal, vUV, color, nullptr,
                                  pIndex, &transform);
  // A 1 from Append is answered by writing the batch and trying once more with an empty one. If
  // the second try fails as well, the primitive goes directly to the buffer below, except for a 3,
  // which is returned.
  if (result == 1) {
    WriteBatchLocked(buffer);
    result = m_batch.Append(material, type, countIndex, countVertex, 0, vVertex, vNormal, vUV, color, nullptr,
                            pIndex, &transform);
  }
  if (result == 0) {
    // An append that added no vertices must not set the owner, or the pointer would announce an
    // empty batch.
    if (m_batch.m_countVertex) {
      // Flags are collected over all primitives of the batch and take effect together in
      // WriteBatchLocked.
      m_nBatchFlags |= nFlags;
      m_pBatchBuffer.store(buffer);
    }
    return 0;
  }
  if (result == 3) return 3;
  return buffer->AddIndexedPrimitive(material, nFlags, type, countIndex, countVertex, vVertex, vNormal, vUV, color,
                                     pIndex);
}

// ---- 3D recording ----

int32_t S3DRenderBufferedContext::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                      uint32_t countIndex, uint32_t countVertex,
                                                      const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                      const S2DFloatVector* vUV, const S3DColor* color,
                                                      const uint32_t* pIndex) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  if (!buffer) return 1;
  if (countVertex == 0) return 0;
  // Bit 0x2 in nFlags keeps a primitive out of the batch; the image calls pass 3 for that and 1 to
  // allow batching. Both counts must also be below kSmallPrimitive and the kind must survive
  // joining.
  if (!(nFlags & 0x2) && countIndex < kSmallPrimitive && countVertex < kSmallPrimitive &&
      IsBatchableKind(typePrimitive)) {
    // The batch joins its primitives end to end: a part of a piece left
    // over would take the next primitive's first corners, so it goes, as
    // the buffer drops it. The same counts as the buffer are refused.
    const uint32_t per = typePrimitive == primitivePoint ? 1 : typePrimitive == primitiveLine ? 2 : 3;
    if (!vVertex) return 3;
    if (pIndex) {
      // An index past this primitive's own vertices would point at a neighbour's vertices once
      // they share one array, so it is refused here.
      for (uint32_t k = 0; k < countIndex; ++k)
        if (pIndex[k] >= countVertex) return 3;
      // With 8 indices of a triangle list, 8 % 3 = 2 are dropped and 6 remain.
      countIndex -= countIndex % per;
    } else {
      if (countIndex > countVertex) return 3;
      // Without indices the vertices themselves are the corners: 8 vertices of a triangle list
      // become 6, and countIndex is cut to match. Fewer than one whole piece records nothing and
      // still counts as success.
      countVertex -= countVertex % per;
      if (countIndex > countVertex) countIndex = countVertex;
      if (countVertex == 0) return 0;
    }
    return RecordPrimitive(material, nFlags, typePrimitive, countIndex, countVertex, vVertex, vNormal, vUV, color,
                           pIndex);
  }
  // A primitive that bypasses the batch overtakes it: without the fence flag the batch stays open,
  // and primitives drawn earlier may enter the buffer after this one.
  if (nFlags & renderFenceOrder) RecordFlushBatch();
  return buffer->AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex, countVertex, vVertex, vNormal, vUV,
                                     color, pIndex);
}

int32_t S3DRenderBufferedContext::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags,
                                                         uint32_t countTriangle, uint32_t countVertex,
                                                         const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                         const S2DFloatVector* vUV, const S3DColor* color,
                                                         const uint32_t* pIndex) {
  // Three corners per triangle must fit in 32 bits, so the largest accepted count is 1431655765.
  if (uint64_t{countTriangle} * 3 > 0xFFFFFFFFu) return 3;
  return AddIndexedPrimitive(material, nFlags, primitiveTriangle, countTriangle * 3, countVertex, vVertex, vNormal,
                             vUV, color, pIndex);
}

int32_t S3DRenderBufferedContext::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                                   const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                   const S2DFloatVector* vUV, const S3DColor* color) {
  // A strip of n triangles has n + 2 corners; 0xFFFFFFFD is the largest n for which that sum does
  // not wrap. A strip is not batchable and goes directly to the buffer.
  if (countTriangle > 0xFFFFFFFDu) return 3;
  return AddIndexedPrimitive(material, nFlags, primitiveTriangleStrip, countTriangle + 2, countTriangle + 2, vVertex,
                             vNormal, vUV, color, nullptr);
}

int32_t S3DRenderBufferedContext::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb,
                                                  int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                                  const S4DFloatMatrix* pMatrixInstance,
                                                  const S3DColor* pColorInstance) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  if (!buffer) return 1;
  // Vertex buffers are not batched; as with large primitives, the pending batch is written first
  // only on request of the fence flag.
  if (nFlags & renderFenceOrder) RecordFlushBatch();
  return buffer->AddVertexBuffer(material, nFlags, vb, iFirst, iEnd, nInstancing, pMatrixInstance, pColorInstance);
}

// Takes ownership of the object: it is deleted by the next ClearRecordBuffers or by the
// destructor, so it must come from new. The most derived addresses are compared because the
// context has several bases at different addresses.
void S3DRenderBufferedContext::AddTemporaryObject(ZSLObject* object) {
  // The context cannot own itself (by any of its faces): the clear would
  // delete the context it runs in.
  if (!object || dynamic_cast<void*>(object) == dynamic_cast<void*>(this)) return;
  AutoLock lock(&m_slotLock);
  // Kept where the rendering thread's clear finds it; unkept, it would be
  // lost, so it goes at once.
  if (!m_temporaries.TryReserve(m_temporaries.GetLength() + 1)) {
    delete object;
    return;
  }
  m_temporaries.Add(object);
}

void S3DRenderBufferedContext::DeleteRecordedObjects() {
  AutoLock lock(&m_slotLock);
  // A destructor may hand over further objects: take them one by one.
  while (uint32_t n = m_temporaries.GetLength()) {
    ZSLObject* object = m_temporaries.GetData()[n - 1];
    // The entry leaves the array before its object is deleted. An object added by that destructor
    // then takes the free place and is found by the next pass, and nothing is deleted twice.
    m_temporaries.SetLength(n - 1);
    delete object;
  }
}

// ---- forwarded setters ----

void S3DRenderBufferedContext::SetShadingFlag(uint64_t flags) {
  // Setting the flags they already have leaves the batch open, so repeated calls do not break it
  // into small pieces.
  if (flags != GetRenderBufferState().nShadingFlags) WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->SetShadingFlag(flags);
  S3DRenderParameterContext::SetShadingFlag(flags);
}

void S3DRenderBufferedContext::AttachCustomShader(MSystem::SObject* shader) {
  // No comparison with the current shader is made here, so the batch ends even when the same one
  // is attached again.
  WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->AttachCustomShader(shader);
  S3DRenderParameterContext::AttachCustomShader(shader);
}

void S3DRenderBufferedContext::AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos,
                                                          const S3DColor* color, int32_t transparency) {
  // The batch stays open across matrix changes, since RecordPrimitive captures the transformation
  // with each primitive. The buffer and the context's own copy get the same change.
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->AppendMatrixTransformation(mat, pos, color, transparency);
  S3DRenderParameterContext::AppendMatrixTransformation(mat, pos, color, transparency);
}

void S3DRenderBufferedContext::SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos,
                                                       const S3DColor* color, int32_t transparency) {
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->SetMatrixTransformation(mat, pos, color, transparency);
  S3DRenderParameterContext::SetMatrixTransformation(mat, pos, color, transparency);
}

int32_t S3DRenderBufferedContext::SetCustomShaderUniformResult(const char16_t* idUniform, int32_t type,
                                                               const void* pData, uint32_t count) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  if (!buffer) return 1;
  // Checked before the batch is written, so a refused call leaves the recording untouched. Null
  // data is accepted with a count of 0; an element type of unknown size is refused with 3.
  if (!idUniform || (count && !pData) || S3DRenderBuffer::UniformElementSize(type) == 0) return 3;
  WriteBatchBeforeChange();
  buffer->SetCustomShaderUniform(idUniform, type, pData, count);
  return 0;
}

void S3DRenderBufferedContext::SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData,
                                                      uint32_t count) {
  SetCustomShaderUniformResult(idUniform, type, pData, count);
}

void S3DRenderBufferedContext::KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                                             MSystem::SObject* keeper) {
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->KeepCustomShaderUniformObject(idUniform, image, keeper);
}

void S3DRenderBufferedContext::ResetCustomShaderUniform() {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  if (!buffer) return;
  // Primitives gathered so far were drawn with the uniforms as set, so they are written before
  // those are reset.
  WriteBatchBeforeChange();
  buffer->ResetCustomShaderUniform();
}

void S3DRenderBufferedContext::SetOffsetBorderColor(uint32_t rgb) {
  WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->SetOffsetBorderColor(rgb);
  S3DRenderParameterContext::SetOffsetBorderColor(rgb);
}

void S3DRenderBufferedContext::SetOffsetBorderCoefficient(float a, float b) {
  WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->SetOffsetBorderCoefficient(a, b);
  S3DRenderParameterContext::SetOffsetBorderCoefficient(a, b);
}

int32_t S3DRenderBufferedContext::SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2,
                                                     uint32_t sizeOfParam2) {
  WriteBatchBeforeChange();
  const int32_t base = S3DRenderParameterContext::SetOptionalFeature(feature, param1, pParam2, sizeOfParam2);
  // A feature the recorded buffer does not keep (the environment maps) is
  // the context's own: its answer is the context's.
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) {
    // Any answer of the buffer other than 1, an error included, takes precedence over the
    // context's own.
    const int32_t recorded = buffer->SetOptionalFeature(feature, param1, pParam2, sizeOfParam2);
    return recorded == 1 ? base : recorded;
  }
  return base;
}

int32_t S3DRenderBufferedContext::GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2,
                                                     uint32_t sizeOfParam2) {
  // The recorded buffer answers what it keeps; the rest (environment maps,
  // the whole context set) is read from the context's own state.
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) {
    const int32_t recorded = buffer->GetOptionalFeature(feature, param1, pParam2, sizeOfParam2);
    if (recorded != 1) return recorded;
  }
  return S3DRenderParameterContext::GetOptionalFeature(feature, param1, pParam2, sizeOfParam2);
}

void S3DRenderBufferedContext::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  S3DRenderParameterContext::SetCamera(matCamera, vCamera);
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->SetViewTransformation(matCamera, vCamera);
}

// ---- the transformation stack ----

int32_t S3DRenderBufferedContext::PushTransformation() {
  // The buffer's stack and the context's move together, so that a later pop finds the matching
  // level in both. The context's result is the one returned.
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->PushTransformation();
  return S3DRenderParameterContext::PushTransformation();
}

int32_t S3DRenderBufferedContext::PopTransformation() {
  // The pop restores the state saved with the level below; primitives of
  // the batch keep the state they were recorded with.
  const TransformEntry* top = GetTopEntry();
  // The level below holds the state the pop will restore. If it equals the current state the batch
  // can stay open; with no level below nothing is compared.
  if (top && top->next && !top->next->state.IsEqual(GetRenderBufferState())) WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->PopTransformation();
  return S3DRenderParameterContext::PopTransformation();
}

int32_t S3DRenderBufferedContext::ResetTransformation() {
  WriteBatchBeforeChange();
  if (S3DRenderBuffer* buffer = m_pCurrentBuffer) buffer->ResetTransformation();
  return S3DRenderParameterContext::ResetTransformation();
}

// ---- frames ----

int32_t S3DRenderBufferedContext::Flush() {
  // The batch goes in first, so that its primitives belong to the entries being flushed and not to
  // those after them.
  RecordFlushBatch();
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  return buffer ? buffer->Flush() : 0;
}

// Writes the batch but does not flush the buffer, and reports success in either case.
int32_t S3DRenderBufferedContext::Finish() {
  RecordFlushBatch();
  return 0;
}

int32_t S3DRenderBufferedContext::FillClearTarget(uint32_t argb, uint64_t flags) {
  if (m_nCurrentSlot < 0) return 1;
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  // With flags of 0 the recorded entries are thrown away; with other flags they are kept and
  // flushed.
  if (buffer && flags == 0) {
    // A full clear makes everything recorded before it void. The buffer's
    // clear waits for entries in play, so no lock is held around it.
    {
      BufferLock bufferLock(buffer);
      AutoLock batch(&m_batchLock);
      // A batch that belongs to another view's buffer is left alone, as this clear does not
      // concern that view.
      if (m_pBatchBuffer.load() == buffer) {
        m_batch.Reset();
        m_nBatchFlags = 0;
        m_pBatchBuffer.store(nullptr);
      }
    }
    buffer->ClearBuffer();
  } else {
    Flush();
  }
  AutoLock lock(&m_slotLock);
  ViewSlot& slot = m_slots[m_nCurrentSlot];
  // The clear is only noted here and carried out by ReplayRecorded on its target. A further
  // request overwrites one that no replay has taken yet.
  slot.fClearRequest = 1;
  slot.argbClear = argb;
  slot.flagsClear = flags;
  return 0;
}

int32_t S3DRenderBufferedContext::GetRenderingCapacity(void* record) {
  if (!record) return 3;
  uint32_t* words = static_cast<uint32_t*>(record);
  // The caller's record must have room for 16 words of 32 bits, 64 bytes, and be aligned for them;
  // all are cleared before the bits are set.
  std::memset(words, 0, 16 * 4);
  words[0] |= 0x3;
  words[2] |= 0x1;
  return 0;
}

int32_t S3DRenderBufferedContext::SetRenderingBufferSize(const MGLSize& size) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  if (!buffer) return 1;
  // A side of zero or less counts as 1, so the unit size does not come out as zero. The limit
  // below bounds the byte count before it is narrowed to 32 bits.
  const uint64_t w = size.w > 0 ? uint64_t(size.w) : 1, h = size.h > 0 ? uint64_t(size.h) : 1;
  uint64_t bytes = w * h * kBufferUnitBytes;
  if (bytes > MSystem::Limits::kMaxWholeBlockBytes) bytes = MSystem::Limits::kMaxWholeBlockBytes;
  buffer->SetBufferUnitSize(uint32_t(bytes));
  return 0;
}

// ---- gradations ----

int32_t S3DRenderBufferedContext::FreeGradation() {
  AutoLock record(&m_recordLock);
  // The colour table keeps its contents; the mode alone makes GradationColor return to the plain
  // fill colour.
  m_nGradationMode = gradationNone;
  return 0;
}

int32_t S3DRenderBufferedContext::SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end,
                                                     const uint32_t* colors, uint32_t count) {
  AutoLock record(&m_recordLock);
  if (count && !colors) return 3;
  if (count > kMaxPaintPoints) return 3;
  // On a failed reservation the previous gradation stays in force, since neither the table nor the
  // mode has been changed yet.
  if (count && !Grow(m_gradationColors, count)) return 1;
  m_gradationColors.SetLength(count);
  if (count) std::memcpy(m_gradationColors.GetData(), colors, size_t(count) * 4);
  const double dx = double(end.x) - start.x, dy = double(end.y) - start.y, l2 = dx * dx + dy * dy;
  // The step turns a distance from the start into a position in the table. From (0, 0) to (100, 0)
  // with 3 colours, k is 2 / 10000 and the step is (0.02, 0), so x = 50 gives 1.0, the middle
  // colour. If start and end coincide the step is (0, 0), which gives the first colour everywhere;
  // k = 1 avoids the division by zero.
  const double k = l2 > 0 ? (double(count) - 1) / l2 : 1.0;
  m_gradationOrigin = start;
  m_gradationStep = S2DFloatVector(float(dx * k), float(dy * k));
  m_nGradationMode = gradationLinear;
  return 0;
}

int32_t S3DRenderBufferedContext::SetRingedGradation(const S2DFloatVector& centre, double angle,
                                                     const uint32_t* colors, uint32_t count) {
  AutoLock record(&m_recordLock);
  if (count && !colors) return 3;
  if (count > kMaxPaintPoints) return 3;
  if (count && !Grow(m_gradationColors, count)) return 1;
  m_gradationColors.SetLength(count);
  if (count) std::memcpy(m_gradationColors.GetData(), colors, size_t(count) * 4);
  m_gradationOrigin = centre;
  // (2 floor(angle / 2pi) + 4) pi - angle: 4 pi less angle's remainder.
  double rest = std::isfinite(angle) ? std::fmod(angle, kTwoPi) : 0.0;
  // fmod keeps the sign of its argument, so -pi/2 becomes 3pi/2 here. The stored angle then lies
  // between 2 pi and 4 pi, and adding atan2's result, -pi at the least, keeps the sum positive. An
  // infinite angle or a NaN counts as 0.
  if (rest < 0) rest += kTwoPi;
  m_fpRingAngle = 2.0 * kTwoPi - rest;
  m_nGradationMode = gradationRinged;
  return 0;
}

S3DColor S3DRenderBufferedContext::GradationColor(float x, float y, uint32_t argb, uint64_t paintFlags) const {
  const uint32_t n = m_gradationColors.GetLength();
  const uint32_t* c = const_cast<MSystem::SArray<uint32_t>&>(m_gradationColors).GetData();
  // A linear table needs one colour, a ring two: else the fill colour.
  if (m_nGradationMode == gradationLinear && n >= 1) {
    // Position in the table as a fixed-point number with 16 fraction bits. In a table of 3
    // colours, position 1.25 gives t = 81920: the index is 1 and the weight (81920 >> 8) & 255 =
    // 64, so colour 2 contributes 64 parts of 256.
    const int64_t t = Nearest(65536.0 * ((double(x) - m_gradationOrigin.x) * m_gradationStep.x +
                                         (double(y) - m_gradationOrigin.y) * m_gradationStep.y));
    const uint32_t last = n - 1;
    if (t < 0) return WordsOf(c[0]);
    const uint64_t index = uint64_t(t) >> 16;
    // Points past the end take the last colour. The test also keeps index + 1 inside the table,
    // and covers a table of a single colour.
    if (index >= last) return WordsOf(c[last]);
    return WordsOf(Blend(c[index], c[index + 1], uint32_t(t >> 8) & 255));
  }
  if (m_nGradationMode == gradationRinged && n >= 2) {
    // The y difference is negated because y grows downwards in 2D coordinates, which makes the
    // angle grow counterclockwise as seen on the screen.
    const double theta = std::atan2(-(double(y) - m_gradationOrigin.y), double(x) - m_gradationOrigin.x);
    const int64_t v = Nearest(256.0 * double(n - 2) / kTwoPi * (theta + m_fpRingAngle));
    // The remainder keeps i at n - 2 or less, so c[i + 1] is still in the table; n is at least 2
    // here, so the divisor is not zero.
    const uint32_t i = uint32_t(uint64_t(v < 0 ? 0 : v) >> 8) % (n - 1);
    return WordsOf(Blend(c[i], c[i + 1], uint32_t(v) & 255));
  }
  const uint32_t a = argb >> 24;
  const uint32_t k = 255 - a;
  const S3DColor plain{0xFF000000u | (k << 16) | (k << 8) | k, argb & 0x00FFFFFFu};
  if (paintFlags & paintApplyAlphaMul) return S3DColor{plain.rgbMul, mglScaleColor(argb & 0x00FFFFFFu, 256 - a)};
  return plain;
}

// The gradation is sampled at the given points alone, so a colour stop that falls between two
// corners of a large polygon does not show. The result lives in m_colors until the next call that
// grows it; null means that memory ran out.
S3DColor* S3DRenderBufferedContext::GradationColors(const S2DFloatVector* points, uint32_t count, uint32_t argb,
                                                    uint64_t paintFlags) {
  S3DColor* out = Grow(m_colors, count);
  if (!out) return nullptr;
  for (uint32_t i = 0; i < count; ++i) out[i] = GradationColor(points[i].x, points[i].y, argb, paintFlags);
  return out;
}

// ---- paint calls ----

S3DMaterial* S3DRenderBufferedContext::GetPaintMaterial(uint64_t paintFlags) const {
  if (paintFlags & paintWithZOrderNoWrite) return m_pPaintMaterials[2];
  if (paintFlags & paintWithZOrder) return m_pPaintMaterials[0];
  return m_pPaintMaterials[1];
}

S3DMaterial* S3DRenderBufferedContext::MakePaintMaterial(MGLImageObject* texture, uint64_t paintFlags,
                                                         uint64_t extraShading, bool& batchable) {
  uint64_t shading = DepthShading(paintFlags) | extraShading;
  batchable = false;
  // The paint function is a whole byte of the flags, so it is compared as a value and not tested
  // as a bit. Additive and unsmoothed paint leave batchable false.
  if (((paintFlags >> paintFunctionShifter) & 0xFF) == (paintFunctionAdd >> paintFunctionShifter)) {
    shading |= shadingTextureSmoothing | shadingMakeBlendAdd;
  } else if (paintFlags & paintUnsmoothStretch) {
    // The image materials have no unsmoothed vertex-alpha kind: the
    // unfiltered one of the depth flags.
  } else {
    shading |= shadingVertexAlpha | shadingTextureSmoothing;
    batchable = true;
  }
  return MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(texture, nullptr, shading);
}

// The caller holds m_recordLock and has checked that there is a current buffer. Pushes the stack
// and leaves the buffer locked, so each call must be matched by an unlock and a pop; for that
// reason the paint calls do all that can fail on memory or arguments before it.
void S3DRenderBufferedContext::BeginPaint(const MGLPaintParam* param, double z, uint64_t flags) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  buffer->PushTransformation();
  buffer->Lock();
  // The 2D plane in front of the camera (at depth z for depth-tested
  // paint), then the call's own transformation, colour and transparency.
  const bool atDepth = (flags & (paintWithZOrder | paintWithZOrderNoWrite)) && z > 0.0;
  Place2DInSpace(z, buffer, atDepth ? 0x6 : 0);
  if (!param) return;
  MGLAffine affine;
  param->GetTransformation(affine);
  // The 2 x 2 part of the affine map becomes the upper left of the matrix, and its third column,
  // a13 and a23, becomes the offset. Depth passes through unchanged.
  const S3DMatrix matrix(affine.a11, affine.a12, 0.0, affine.a21, affine.a22, 0.0, 0.0, 0.0, 1.0);
  const S3DVector offset{double(affine.a13), double(affine.a23), 0.0};
  const uint32_t apply = (param->nFlags >> paintApplyShifter) & 0xFF;
  S3DColor colour = kNeutral;
  if (apply == (paintApplyColorAdd >> paintApplyShifter))
    colour.rgbAdd = param->rgbColorParam & 0x00FFFFFFu;
  else if (apply == (paintApplyColorMul >> paintApplyShifter))
    colour.rgbMul = param->rgbColorParam & 0x00FFFFFFu;
  buffer->AppendMatrixTransformation(matrix, offset, &colour, param->nTransparency);
}

void S3DRenderBufferedContext::EndPaint(uint64_t flags) {
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  // Undoes BeginPaint. The flush comes after the unlock, and the pop comes last, so the batch is
  // written before the saved transformation returns.
  buffer->Unlock();
  // Unless the caller allows delay or any order, the paint is flushed at once, which keeps it from
  // being sorted together with later paint. The flags must be the merged ones that BeginPaint got.
  if (!(flags & (paintDelayable | paintOrderNoCare))) Flush();
  buffer->PopTransformation();
}

int32_t S3DRenderBufferedContext::RecordFill(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                             uint64_t flags) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  if (!points || count < 3 || count > kMaxPaintPoints) return 3;
  // The three scratch arrays are different members, so growing one does not disturb the pointers
  // into the others. They are all tested before BeginPaint, so a failure leaves no lock or pushed
  // level behind.
  S4DFloatVector* v = Grow(m_positions, count);
  uint32_t* index = Grow(m_indices, uint64_t(count - 2) * 3);
  S3DColor* colours = GradationColors(points, count, argb, flags);
  if (!v || !index || !colours) return 1;
  for (uint32_t i = 0; i < count; ++i) v[i] = S4DFloatVector{points[i].x, points[i].y, 0.0f, 1.0f};
  // A fan around the first point: 5 corners give the triangles 0 1 2, 0 2 3 and 0 3 4. It fills
  // the outline properly when the whole of it can be seen from that point, as with a convex
  // polygon.
  for (uint32_t i = 1; i + 1 < count; ++i) {
    index[(i - 1) * 3] = 0;
    index[(i - 1) * 3 + 1] = i;
    index[(i - 1) * 3 + 2] = i + 1;
  }
  BeginPaint(nullptr, z, flags);
  const int32_t result =
      AddIndexedTriangleList(GetPaintMaterial(flags), 1, count - 2, count, v, nullptr, nullptr, colours, index);
  EndPaint(flags);
  return result;
}

int32_t S3DRenderBufferedContext::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                                double z, uint64_t flags) {
  // The far edges are added in 64 bits, since x near the int32_t maximum plus a width would
  // overflow.
  const float l = float(x), t = float(y), r = float(int64_t(x) + width), b = float(int64_t(y) + height);
  const S2DFloatVector corners[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  return FillPolygon(corners, 4, argb, z, flags);
}

int32_t S3DRenderBufferedContext::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                              uint64_t flags) {
  // RecordFill takes flags as final, so the context's own paint flags are merged in here.
  return RecordFill(points, count, argb, z, flags | GetPaintFlags());
}

int32_t S3DRenderBufferedContext::DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                             uint64_t flags) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  if (!points || count == 0 || count > kMaxPaintPoints) return 3;
  // Merged before the colours are computed, as GradationColor looks at the paint flags too.
  flags |= GetPaintFlags();
  S4DFloatVector* v = Grow(m_positions, count);
  S3DColor* colours = GradationColors(points, count, argb, flags);
  if (!v || !colours) return 1;
  for (uint32_t i = 0; i < count; ++i) v[i] = S4DFloatVector{points[i].x, points[i].y, 0.0f, 1.0f};
  BeginPaint(nullptr, z, flags);
  const int32_t result =
      AddIndexedPrimitive(GetPaintMaterial(flags), 1, primitivePoint, count, count, v, nullptr, nullptr, colours,
                          nullptr);
  EndPaint(flags);
  return result;
}

int32_t S3DRenderBufferedContext::DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                                uint64_t flags) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  // count is the number of lines, so points must hold count + 1 entries. The limit is tested with
  // >= so that this extra point still fits.
  if (!points || count == 0 || count >= kMaxPaintPoints) return 3;
  flags |= GetPaintFlags();
  const uint32_t n = count + 1;
  S4DFloatVector* v = Grow(m_positions, n);
  uint32_t* index = Grow(m_indices, uint64_t(count) * 2);
  S3DColor* colours = GradationColors(points, n, argb, flags);
  if (!v || !index || !colours) return 1;
  for (uint32_t i = 0; i < n; ++i) v[i] = S4DFloatVector{points[i].x, points[i].y, 0.0f, 1.0f};
  // The lines form one connected path: 3 lines over 4 points give the indices 0 1, 1 2, 2 3.
  for (uint32_t i = 0; i < count; ++i) {
    index[i * 2] = i;
    index[i * 2 + 1] = i + 1;
  }
  BeginPaint(nullptr, z, flags);
  const int32_t result = AddIndexedPrimitive(GetPaintMaterial(flags), 1, primitiveLine, count * 2, n, v, nullptr,
                                             nullptr, colours, index);
  EndPaint(flags);
  return result;
}

int32_t S3DRenderBufferedContext::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                            const MGLImageRect* clip) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  if (!image) return 3;
  MGLImageRect sub;
  // The image may be a part of a larger atlas texture; sub receives its rectangle there, and the
  // texture coordinates below are shifted by it.
  MGLImageObject* texture = image->GetAtlasImageObject(&sub, image->GetSelectedFrame(nullptr));
  if (!texture) return 1;
  const uint64_t flags = GetPaintFlags() | param.nFlags;
  bool batchable = false;
  S3DMaterial* material = MakePaintMaterial(texture, flags, 0, batchable);
  const int32_t tw = texture->GetWidth(), th = texture->GetHeight();
  if (!material || tw <= 0 || th <= 0) return 1;
  // A clip is relative to the image, not to the texture. It replaces the size drawn and adds to
  // the offset: with sub at (64, 32) and a clip of 16 x 16 at (8, 0), the texels run from (72, 32)
  // to (88, 48).
  const float w = float(clip ? clip->w : sub.w), h = float(clip ? clip->h : sub.h);
  if (!(w > 0.0f) || !(h > 0.0f)) return 1;
  const float ox = float(sub.x + (clip ? clip->x : 0)), oy = float(sub.y + (clip ? clip->y : 0));
  S4DFloatVector* v = Grow(m_positions, 4);
  S2DFloatVector* uv = Grow(m_texCoords, 4);
  uint32_t* index = Grow(m_indices, 6);
  if (!v || !uv || !index) return 1;
  // Texture coordinates are texels of the texture, as every playback
  // renderer reads them (its materials carry no normalised-coordinate flag).
  const S2DFloatVector corners[4] = {{0.0f, 0.0f}, {0.0f, h}, {w, h}, {w, 0.0f}};
  for (int i = 0; i < 4; ++i) {
    v[i] = S4DFloatVector{corners[i].x, corners[i].y, 0.0f, 1.0f};
    uv[i] = S2DFloatVector(corners[i].x + ox, corners[i].y + oy);
  }
  // Two triangles that share the diagonal from corner 0 to corner 2.
  static constexpr uint32_t kFan[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(index, kFan, sizeof kFan);
  // The quad may join the batch only if its material allows it and the caller accepts a delay or
  // any order; otherwise 3 sends it directly to the buffer.
  const uint32_t option = batchable && (flags & (paintDelayable | paintOrderNoCare)) ? 1 : 3;
  BeginPaint(&param, param.zOrder, flags);
  const int32_t result = AddIndexedTriangleList(material, option, 2, 4, v, nullptr, uv, nullptr, index);
  EndPaint(flags);
  return result;
}

int32_t S3DRenderBufferedContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                           int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                           const MGLImageRect* clip) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  if (!image || !dst || width <= 0 || height <= 0) return 3;
  // Computed in 64 bits, where the largest possible product of 2^31 by 2^31 still fits. The limit
  // below is what makes the later 32-bit casts of points and indices valid.
  const uint64_t points = (uint64_t(width) + 1) * (uint64_t(height) + 1);
  if (points > kMaxPaintPoints) return 3;
  MGLImageRect sub;
  MGLImageObject* texture = image->GetAtlasImageObject(&sub, image->GetSelectedFrame(nullptr));
  if (!texture) return 1;
  const uint64_t flags = GetPaintFlags() | param.nFlags;
  bool batchable = false;
  S3DMaterial* material = MakePaintMaterial(texture, flags, 0, batchable);
  const int32_t tw = texture->GetWidth(), th = texture->GetHeight();
  if (!material || tw <= 0 || th <= 0) return 1;
  const float w = float(clip ? clip->w : sub.w), h = float(clip ? clip->h : sub.h);
  const float ox = float(sub.x + (clip ? clip->x : 0)), oy = float(sub.y + (clip ? clip->y : 0));
  const uint64_t cells = uint64_t(width) * uint64_t(height);
  S4DFloatVector* v = Grow(m_positions, points);
  S2DFloatVector* uv = Grow(m_texCoords, points);
  uint32_t* index = Grow(m_indices, cells * 6);
  if (!v || !uv || !index) return 1;
  const uint32_t row = uint32_t(width) + 1;
  for (uint32_t j = 0; j <= uint32_t(height); ++j) {
    for (uint32_t i = 0; i < row; ++i) {
      const uint32_t k = j * row + i;
      v[k] = S4DFloatVector{dst[k].x, dst[k].y, 0.0f, 1.0f};
      // Without source points the image is spread evenly over the grid: at w = 100 and width = 4,
      // column 1 reads from texel 25. Given points are relative to the clip's corner, or to the
      // image's without a clip.
      const S2DFloatVector s = src ? src[k] : S2DFloatVector(w * float(i) / float(width), h * float(j) / float(height));
      uv[k] = S2DFloatVector(s.x + ox, s.y + oy);
    }
  }
  uint32_t* p = index;
  for (uint32_t j = 0; j < uint32_t(height); ++j) {
    for (uint32_t i = 0; i < uint32_t(width); ++i) {
      // dst is read row by row, width + 1 points to a row. In a mesh 2 cells wide, the first cell
      // has a = 0, b = 1, c = 3, d = 4 and gives the triangles 0 3 4 and 0 4 1.
      const uint32_t a = j * row + i, b = a + 1, c = a + row, d = c + 1;
      const uint32_t cell[6] = {a, c, d, a, d, b};
      std::memcpy(p, cell, sizeof cell);
      p += 6;
    }
  }
  const uint32_t option = batchable && (flags & (paintDelayable | paintOrderNoCare)) ? 1 : 3;
  BeginPaint(&param, param.zOrder, flags);
  const int32_t result =
      AddIndexedTriangleList(material, option, uint32_t(cells * 2), uint32_t(points), v, nullptr, uv, nullptr, index);
  EndPaint(flags);
  return result;
}

// Records entries first to end - 1, which share one texture, as a single triangle list. Material
// and depth come from the first entry; placement, colour and transparency are read per entry and
// worked into the vertices, because one list has just one transformation.
int32_t S3DRenderBufferedContext::RecordImageRun(uint32_t first, uint32_t end, const MGLPaintParam* params,
                                                 const MGLImageRect* clips, MGLImageObject* texture) {
  const uint64_t flags = GetPaintFlags() | params[first].nFlags;
  bool batchable = false;
  S3DMaterial* material = MakePaintMaterial(texture, flags, shadingVertexAlpha, batchable);
  const int32_t tw = texture->GetWidth(), th = texture->GetHeight();
  if (!material || tw <= 0 || th <= 0) return 1;
  // Corners of each entry: 4, or its polygon's.
  uint64_t vertices = 0, indices = 0;
  // A first pass adds up the sizes so that each array is grown once. Its polygon test must stay
  // the same as the one in the second pass, or the writes there would not match the space
  // reserved.
  for (uint32_t k = first; k < end; ++k) {
    const MGLPaintParam& p = params[k];
    const bool polygon = (p.nFlags & paintPolygonShaped) && p.pVertices && p.countVertex >= 3;
    const uint64_t n = polygon ? uint64_t(p.countVertex) : 4;
    vertices += n;
    indices += (n - 2) * 3;
  }
  if (vertices > kMaxPaintPoints || indices > uint64_t(kMaxPaintPoints) * 3) return 3;
  S4DFloatVector* v = Grow(m_positions, vertices);
  S2DFloatVector* uv = Grow(m_texCoords, vertices);
  S3DColor* colours = Grow(m_colors, vertices);
  uint32_t* index = Grow(m_indices, indices);
  if (!v || !uv || !colours || !index) return 1;
  uint32_t base = 0, at = 0;
  for (uint32_t k = first; k < end; ++k) {
    const MGLPaintParam& p = params[k];
    // DrawImages filled m_subRects before this call; k counts over its whole list, not within the
    // run.
    const MGLImageRect& sub = m_subRects.GetData()[k];
    const MGLImageRect* clip = clips ? &clips[k] : nullptr;
    const float w = float(clip ? clip->w : sub.w), h = float(clip ? clip->h : sub.h);
    const float ox = float(sub.x + (clip ? clip->x : 0)), oy = float(sub.y + (clip ? clip->y : 0));
    const bool polygon = (p.nFlags & paintPolygonShaped) && p.pVertices && p.countVertex >= 3;
    const uint32_t n = polygon ? uint32_t(p.countVertex) : 4;
    MGLAffine affine;
    p.GetTransformation(affine);
    const uint32_t apply = (p.nFlags >> paintApplyShifter) & 0xFF;
    // The transparency is held to 0 to 256 and turned into what remains: 64 gives keep = 192.
    const uint32_t keep = uint32_t(256 - (p.nTransparency < 0 ? 0 : p.nTransparency > 256 ? 256 : p.nTransparency));
    S3DColor colour{0xFFFFFFFFu, 0};
    if (apply == (paintApplyColorMul >> paintApplyShifter)) colour.rgbMul = 0xFF000000u | p.rgbColorParam;
    if (apply == (paintApplyColorAdd >> paintApplyShifter)) colour.rgbAdd = p.rgbColorParam & 0x00FFFFFFu;
    // The top byte of the multiplier carries the opacity: 255 * 192 >> 8 = 191 for a keep of 192.
    // The added colour is scaled by the same factor, so it fades with the image.
    colour.rgbMul = (colour.rgbMul & 0x00FFFFFFu) | (((colour.rgbMul >> 24) * keep >> 8) << 24);
    colour.rgbAdd = mglScaleColor(colour.rgbAdd, keep);
    for (uint32_t i = 0; i < n; ++i) {
      S2DFloatVector local;
      if (polygon)
        local = S2DFloatVector(p.pVertices[i * 2], p.pVertices[i * 2 + 1]);
      else
        local = S2DFloatVector(i == 2 || i == 3 ? w : 0.0f, i == 1 || i == 2 ? h : 0.0f);
      // Only the position goes through the entry's transformation; the untransformed point also
      // serves as the texture coordinate.
      const S2DFloatVector placed = affine.Transform(local);
      v[base + i] = S4DFloatVector{placed.x, placed.y, 0.0f, 1.0f};
      uv[base + i] = S2DFloatVector(local.x + ox, local.y + oy);
      colours[base + i] = colour;
    }
    // A fan per entry, shifted by the vertices of the entries before it. A quad starting at base 4
    // gives 4 5 6 and 4 6 7.
    for (uint32_t i = 1; i + 1 < n; ++i) {
      index[at++] = base;
      index[at++] = base + i;
      index[at++] = base + i + 1;
    }
    base += n;
  }
  BeginPaint(nullptr, params[first].zOrder, flags);
  const int32_t result =
      AddIndexedTriangleList(material, 3, at / 3, base, v, nullptr, uv, colours, index);
  // A list does not flush: only the stack and the lock are given back.
  S3DRenderBuffer* buffer = m_pCurrentBuffer;
  buffer->Unlock();
  buffer->PopTransformation();
  return result;
}

int32_t S3DRenderBufferedContext::DrawImages(uint32_t count, const MGLPaintParam* params,
                                             MGLImageObject* const* images, const MGLImageRect* clips) {
  AutoLock record(&m_recordLock);
  if (!m_pCurrentBuffer) return 1;
  // Dividing the limit by 4 leaves room for the four corners of each plain entry; polygons with
  // more corners are counted in RecordImageRun.
  if (!params || !images || count == 0 || count > kMaxPaintPoints / 4) return 3;
  MGLImageRect* subs = Grow(m_subRects, count);
  if (!subs) return 1;
  // The first entry must have a texture, or the whole call is refused with 3. Later ones without a
  // texture are skipped and turn the result into 1.
  MGLImageObject* first = images[0] ? images[0]->GetAtlasImageObject(&subs[0], images[0]->GetSelectedFrame(nullptr))
                                    : nullptr;
  if (!first) return 3;
  // Runs of entries in one texture; entries without one are left out.
  int32_t result = 0;
  uint32_t k = 0;
  MGLImageObject* texture = first;
  while (k < count) {
    if (!texture) {
      result = 1;
      ++k;
      if (k < count && images[k]) texture = images[k]->GetAtlasImageObject(&subs[k], images[k]->GetSelectedFrame(nullptr));
      continue;
    }
    uint32_t end = k + 1;
    MGLImageObject* next = nullptr;
    // The lookahead also fills the rectangle of the entry that ends the run, so the next run
    // starts with it ready. Textures A A B, none, B give the runs 0-1, 2 and 4.
    for (; end < count; ++end) {
      next = images[end] ? images[end]->GetAtlasImageObject(&subs[end], images[end]->GetSelectedFrame(nullptr))
                         : nullptr;
      if (next != texture) break;
    }
    // A run that fails does not stop the ones after it; the last non-zero code is returned.
    if (const int32_t r = RecordImageRun(k, end, params, clips, texture)) result = r;
    k = end;
    texture = end < count ? next : nullptr;
  }
  return result;
}

// ---- replay ----

bool S3DRenderBufferedContext::IsRecordingEmpty() {
  // A pending clear counts as content just as entries do, because a replay would still have to
  // carry it out.
  if (GetBatchVertexCount()) return false;
  AutoLock lock(&m_slotLock);
  for (const ViewSlot& slot : m_slots) {
    if (slot.fClearRequest) return false;
    if (slot.pBuffer && !slot.pBuffer->IsEmpty()) return false;
  }
  return true;
}

void S3DRenderBufferedContext::ClearRecordBuffers() {
  AutoLock lock(&m_slotLock);
  for (ViewSlot& slot : m_slots) {
    if (slot.pBuffer) slot.pBuffer->ClearBuffer();
    slot.fClearRequest = 0;
  }
  // The temporaries go after the entries, which may still refer to them. m_slotLock is taken a
  // second time in there, so it has to be re-entrant.
  DeleteRecordedObjects();
}

int32_t S3DRenderBufferedContext::ExecuteClear(S3DRenderContextInterface* target, const ViewSlot& request) {
  if (!request.fClearRequest) return 0;
  return target->FillClearTarget(request.argbClear, request.flagsClear);
}

int32_t S3DRenderBufferedContext::ReplayRecorded(S3DRenderContextInterface* target) {
  // Into itself the replay would record what it plays (and a clear would
  // wait for the entry in play for ever).
  if (!target || target == this) return 3;
  // The buffers taken below stay alive until the replay ends.
  AutoLock replay(&m_replayLock);
  // Primitives still in the batch would otherwise miss this replay.
  RecordFlushBatch();
  S3DRenderBuffer* buffers[kViewSlots];
  ViewSlot common;
  bool stereo = IsStereoTarget();
  {
    AutoLock lock(&m_slotLock);
    // The pointers are copied under the lock and used after it is released; m_replayLock keeps
    // ResetRecordBuffers from deleting them meanwhile.
    for (uint32_t i = 0; i < kViewSlots; ++i) buffers[i] = m_slots[i].pBuffer;
    if (buffers[0]) buffers[0]->Flush();
    for (uint32_t i = 1; i < kViewSlots; ++i) {
      uint32_t cursor = 0, published = 0;
      if (buffers[i]) buffers[i]->GetPlaybackRange(cursor, published);
      // A view that was recorded into this frame keeps the replay stereo
      // after its entries were played once.
      if (m_slots[i].fClearRequest || (buffers[i] && (published > 0 || !buffers[i]->IsEmpty()))) stereo = true;
    }
    // The common clear is taken once: in stereo it serves both views.
    common = m_slots[0];
    m_slots[0].fClearRequest = 0;
  }
  S3DRenderBufferInterface* sink = target;
  int32_t result = 0;
  // One view: the common clear comes first, then the common entries. A failing step is reported
  // but does not stop the next.
  if (!stereo) {
    target->SelectParallaxView(stereoViewAuto);
    if (const int32_t r = ExecuteClear(target, common)) result = r;
    if (buffers[0]) {
      if (const int32_t r = buffers[0]->PlayBackEntries(sink)) result = r;
    }
    return result;
  }
  const int32_t savedView = target->CurrentParallaxView();
  S3DMatrix savedMatrix;
  S3DVector savedVector;
  target->GetCamera(savedMatrix, savedVector);
  // Each eye may shift the screen centre: the target gets its own back.
  float savedScreen[3] = {0.0f, 0.0f, 0.0f};
  double savedZScale = 1.0, savedAspect = 1.0;
  // The screen is given back at the end only if it could be read here; the default values above
  // are not written to the target.
  const bool screenSaved = target->GetProjectionScreen(savedScreen, savedZScale, savedAspect) == 0;
  S3DMatrix baseMatrix;
  S3DVector baseVector;
  S3DRenderParameterContext::GetCamera(baseMatrix, baseVector);
  // Both views get the common entries published now; the cursor goes back
  // between them (entries published meanwhile wait for the next replay).
  uint32_t cursor = 0, published = 0;
  if (buffers[0]) buffers[0]->GetPlaybackRange(cursor, published);
  // Runs once per eye, with view + 1 as the slot index. The common entries are drawn first and the
  // eye's own after them.
  for (int32_t view = stereoViewRight; view <= stereoViewLeft; ++view) {
    target->SelectParallaxView(view);
    ViewSlot own;
    {
      AutoLock lock(&m_slotLock);
      // The eye's own request is taken and cleared even when the common clear is used in its
      // place, so it does not turn up again in the next replay.
      own = m_slots[view + 1];
      m_slots[view + 1].fClearRequest = 0;
    }
    if (const int32_t r = ExecuteClear(target, common.fClearRequest ? common : own)) result = r;
    ApplyStereoCamera(target, view);
    if (buffers[0]) {
      // The first eye's pass moved the read cursor forward; the second starts again from the
      // position saved before the loop. Both stop at the same published mark, so both eyes show
      // the same entries.
      if (view == stereoViewLeft) buffers[0]->RewindReadCursor(cursor);
      if (const int32_t r = buffers[0]->PlayBackEntriesBefore(sink, published)) result = r;
    }
    if (S3DRenderBuffer* buffer = buffers[view + 1]) {
      // Replaces the eye's camera from ApplyStereoCamera: entries recorded for one eye are played
      // with the context's camera as it was set.
      target->SetCamera(baseMatrix, baseVector);
      buffer->Flush();
      if (const int32_t r = buffer->PlayBackEntries(sink)) result = r;
    }
  }
  // The target's view, camera and, if it was read, projection screen go back to what they were
  // before the replay.
  target->SelectParallaxView(savedView);
  target->SetCamera(savedMatrix, savedVector);
  if (screenSaved) target->SetProjectionScreen(savedScreen, savedZScale, savedAspect);
  return result;
}

}  // namespace MirelGL
