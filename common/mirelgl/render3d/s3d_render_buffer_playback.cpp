// S3DRenderBuffer: playing the recorded entries into a target, the
// instance arrays of merged vertex-buffer runs, the device-buffer release
// and the attribute preparation of the device copies.
#include <atomic>
#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {

namespace {

// Taken by atomic exchange while the instance arrays of any buffer are
// refilled (renderers call BuildInstanceArrays of buffers they share).
std::atomic<bool> g_instanceSpin{false};

// Holds g_instanceSpin for its own lifetime. The constructor busy-waits without yielding, so
// guarded scopes should stay short, and it is not recursive: a second lock taken on the same
// thread would spin forever.
class InstanceSpinLock {
 public:
  InstanceSpinLock() {
    while (g_instanceSpin.exchange(true, std::memory_order_acquire)) {
    }
  }
  ~InstanceSpinLock() { g_instanceSpin.store(false, std::memory_order_release); }
  InstanceSpinLock(const InstanceSpinLock&) = delete;
  InstanceSpinLock& operator=(const InstanceSpinLock&) = delete;
};

// A material whose front shading meets the mask is skipped, unless its
// enabled back surface does not meet it.
bool IsFilteredOut(const S3DMaterial* material, uint64_t mask) {
  // A zero mask or a missing material filters nothing.
  if (!material || !mask) return false;
  if (!(material->SurfaceAttribute().flagsShading & mask)) return false;
  return !(material->IsEnabledBackSurfaceAttribute() && !(material->BackSurfaceAttribute().flagsShading & mask));
}

// What the target was last given, so that consecutive entries with the same context do not send it
// again. One cache belongs to one target and one playback pass.
struct ContextCache {
  const S3DRenderBuffer::ContextRecord* last = nullptr;
  OptionalContextSet copy;
  bool copyValid = false;

  void Fill(S3DRenderBufferInterface* target) {
    last = nullptr;
    // When the target cannot report its state, copyValid stays false and the first recorded
    // context is sent without a comparison.
    copyValid = target->GetOptionalFeature(featureContextSet, 0, &copy, kOptionalContextSetSize) == 0;
  }
};

// A recorded context whose shader was deleted since draws with the default
// program: its state is sent without the shader.
void SendContext(const S3DRenderBuffer* buffer, S3DRenderBufferInterface* target,
                 const S3DRenderBuffer::ContextRecord* record, const S3DRenderBuffer::ContextRecord*& last,
                 OptionalContextSet& copy, bool& copyValid) {
  // Records are compared by address. With last still null, leading entries without a context
  // change nothing on the target and keep whatever shader the caller attached.
  if (record == last) return;
  last = record;
  if (record) {
    OptionalContextSet state = record->state;
    // Done on the local copy, so the record stays as recorded, and before the comparison, so that
    // copy matches what the target really received.
    if (state.pShader) state.pShader = buffer->LiveShaderOf(record);
    if (!copyValid || !copy.IsEqual(state)) {
      target->SetOptionalFeature(featureContextSet, 0, &state, kOptionalContextSetSize);
      copy = state;
      copyValid = true;
    }
    // Uniforms are not part of the state comparison: two records may have equal state but
    // different uniforms, so they are replaced whenever the record changes.
    target->ResetCustomShaderUniform();
    for (uint32_t u = 0; u < record->countUniform; ++u) {
      const S3DRenderBuffer::UniformRecord& r = record->pUniforms[u];
      target->SetCustomShaderUniform(r.pName, r.type, r.pData, r.count);
    }
  } else {
    target->AttachCustomShader(nullptr);
    // Keeps the copy in step with the detached shader. Otherwise a later record with the former
    // shader would compare equal and be drawn without it.
    copy.pShader = nullptr;
    target->ResetCustomShaderUniform();
  }
}

void SendTransform(S3DRenderBufferInterface* target, const S3DRenderBuffer::RenderEntry* e) {
  // Without a transform record the target keeps the transformation it has.
  if (!e->pTransform) return;
  const S3DRenderBuffer::TransformRecord& t = *e->pTransform;
  target->SetMatrixTransformation(t.matrix, t.offset, &t.color, static_cast<int32_t>(t.transparency));
}

// Morphed (and then skinned) arrays, skinned positions and normals with the
// entry's own texture coordinates and colours, or the entry's own arrays.
int32_t SendPrimitive(S3DRenderBuffer* buffer, S3DRenderBufferInterface* target, S3DRenderBuffer::RenderEntry* e) {
  const S4DFloatVector* v = e->pvVertex;
  const S4DFloatVector* n = e->pvNormal;
  const S2DFloatVector* uv = e->pvUVMap;
  const S3DColor* c = e->pColor;
  if (S3DRenderBuffer::IsMorphed(e)) {
    buffer->ApplyMorphing(e);
    // If morphing left no deformed positions, the entry is drawn with its own arrays.
    if (e->pvDeformedVertex) {
      v = e->pvDeformedVertex;
      n = e->pvDeformedNormal;
      if (e->pvDeformedUVMap) uv = e->pvDeformedUVMap;
      if (e->pDeformedColor) c = e->pDeformedColor;
    }
  } else if (S3DRenderBuffer::IsSkinned(e)) {
    buffer->ApplySkinning(e);
    // The skinned arrays are used only while the entry's deformed pointer refers to them;
    // otherwise the undeformed arrays are drawn.
    if (e->pvSkinnedVertex && e->pvDeformedVertex == e->pvSkinnedVertex) {
      v = e->pvSkinnedVertex;
      // An entry recorded without normals still passes null here.
      if (e->pvNormal) n = e->pvSkinnedNormal;
    }
  }
  return target->AddIndexedPrimitive(e->pMaterial, e->nFlags, e->typePrimitive, e->countIndex, e->countVertex, v,
                                     n, uv, c, e->pIndex);
}

int32_t SendOwnVertexBuffer(S3DRenderBufferInterface* target, const S3DRenderBuffer::RenderEntry* e) {
  return target->AddVertexBuffer(e->pMaterial, e->nFlags, e->pVertexBuffer, e->iFirstMesh, e->iEndMesh,
                                 static_cast<int32_t>(e->countInstance), e->pInstanceMatrix, e->pInstanceColor);
}

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. Low 0x1 and high 0x2
// give 0x200000001.
uint64_t MaskOf(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

}  // namespace

// ---- device buffers ----

void S3DRenderBuffer::ReleaseAllDeviceResources() {
  S3DVertexDeviceBufferInterface* chain = nullptr;
  {
    // The chain is only detached under the lock and deleted after it is released, so the
    // destructors do not run with m_lock held. A second call finds null and does nothing.
    MSystem::SCriticalSection::AutoLock lock(&m_lock);
    chain = m_pDeviceBuffers;
    m_pDeviceBuffers = nullptr;
  }
  delete chain;
}

// ---- attribute preparation ----

void S3DRenderBuffer::PrepareVertexAttributes(RenderEntry* e, uint32_t flags) {
  if (!e || e->typePrimitive < 0) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // 64 bits wide, so the byte sizes below cannot wrap at 32 bits.
  const uint64_t n = e->countVertex;
  if (!n) return;
  if ((flags & renderAutoNormal) && !e->pvNormal) {
    e->pvNormal = static_cast<S4DFloatVector*>(Carve(n * sizeof(S4DFloatVector)));
    ComputeNormals(e);
  }
  if ((flags & renderAutoColor) && !e->pColor) {
    e->pColor = static_cast<S3DColor*>(Carve(n * sizeof(S3DColor)));
    if (e->pColor)
      for (uint64_t i = 0; i < n; ++i) e->pColor[i] = S3DColor{0xFFFFFFFFu, 0};
  }
  if ((flags & renderAutoTexAxis) && e->pvUVMap && !e->pvTexAxisU && !e->pvTexAxisV) {
    S4DFloatVector* u = static_cast<S4DFloatVector*>(Carve(n * sizeof(S4DFloatVector)));
    S4DFloatVector* v = u ? static_cast<S4DFloatVector*>(Carve(n * sizeof(S4DFloatVector))) : nullptr;
    // Both arrays must exist before either pointer is stored, so a failed allocation does not
    // leave the entry with one axis only.
    if (!v) return;
    e->pvTexAxisU = u;
    e->pvTexAxisV = v;
    bool built = false;
    // Type 4 takes three indices per triangle, so 12 indices make 4 triangles. Type 5 without
    // indices makes a triangle from each vertex after the second, so 6 vertices also make 4; the
    // test for 3 vertices keeps the subtraction from wrapping.
    if (e->pIndex && e->typePrimitive == 4)
      built = m_tangentWork.Build(4, e->countIndex / 3, e->countVertex, e->pvVertex, e->pvUVMap, e->pIndex);
    else if (!e->pIndex && e->typePrimitive == 5 && e->countVertex >= 3)
      built = m_tangentWork.Build(5, e->countVertex - 2, e->countVertex, e->pvVertex, e->pvUVMap, nullptr);
    // The lengths are checked because the copies below read n elements from each work array.
    if (built && m_tangentWork.m_tangents.GetLength() >= n && m_tangentWork.m_bitangents.GetLength() >= n) {
      std::memcpy(u, m_tangentWork.m_tangents.GetData(), n * sizeof(S4DFloatVector));
      std::memcpy(v, m_tangentWork.m_bitangents.GetData(), n * sizeof(S4DFloatVector));
    }
  }
}

// ---- playback ----

uint32_t S3DRenderBuffer::BuildInstanceArrays(uint32_t iFirst, uint32_t count, const S3DVector& q) {
  // Turns the enabled entries of the range into matrix and colour pairs with offsets relative to
  // q, and returns the number of pairs. That number can be below count when entries are disabled,
  // or above it when entries bring their own instances. The spin lock is held until any of the
  // returns.
  const InstanceSpinLock spin;
  m_instanceMatrices.Clear();
  m_instanceColors.Clear();
  // Appends one instance; false when the arrays cannot grow.
  const auto append = [this](const S4DFloatMatrix& matrix, const S3DColor& color) {
    const uint32_t length = m_instanceMatrices.GetLength();
    if (length >= 0x7FFFFFFFu) return false;
    // Powers of two, so the arrays grow in few steps.
    uint32_t room = 16;
    while (room <= length) room *= 2;
    // Room is reserved in both arrays before anything is added, so they keep equal lengths even on
    // failure. A length of 15 asks for 16, a length of 16 for 32.
    if (!m_instanceMatrices.TryReserve(room) || !m_instanceColors.TryReserve(room)) return false;
    m_instanceMatrices.Add(matrix);
    m_instanceColors.Add(color);
    return true;
  };
  uint32_t made = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // The 64-bit sum cannot wrap, and the loop stops where the index no longer fits the int32_t
    // that GetEntryAt receives.
    const uint64_t index = uint64_t{iFirst} + k;
    if (index > 0x7FFFFFFF) break;
    const RenderEntry* e = GetEntryAt(static_cast<int32_t>(index));
    if (!e || !e->fEnabled) continue;
    S3DMatrix m;
    S3DVector offset;
    S3DColor color{0x00FFFFFF, 0};
    uint32_t transparency = 0;
    if (e->pTransform) {
      m = e->pTransform->matrix;
      offset = e->pTransform->offset;
      color = e->pTransform->color;
      transparency = e->pTransform->transparency;
    }
    // PlayRange sets q as the target's offset, which adds back what is subtracted here: with q.x =
    // 1000, an entry at x = 1005 is stored as 5.
    S4DFloatMatrix matrix(m, S3DVector{offset.x - q.x, offset.y - q.y, offset.z - q.z});
    // Transparency 0 gives 256, clamped to alpha 255; 128 gives 128; 256 and above give 0. The
    // signed 64-bit type lets large values go negative instead of wrapping.
    const int64_t a = 256 - int64_t{transparency};
    const uint32_t alpha = static_cast<uint32_t>(a < 0 ? 0 : (a > 255 ? 255 : a));
    if (e->countInstance && e->pInstanceMatrix) {
      for (uint32_t j = 0; j < e->countInstance; ++j) {
        S4DFloatMatrix each = matrix;
        // The entry's transform stands on the left and the instance's own matrix on the right;
        // swapping them changes the placement.
        each *= e->pInstanceMatrix[j];
        S3DColor c = color;
        S3DColor own = e->pInstanceColor ? e->pInstanceColor[j] : S3DColor{0xFFFFFFFFu, 0};
        c *= own;
        const uint32_t instanceAlpha = own.rgbMul >> 24;
        // Replaces the alpha left by the colour product. Adding 1 makes alpha 255 a factor of
        // exactly one: instance alpha 128 stays 128, while instance alpha 255 with entry alpha 128
        // gives 255 * 129 >> 8 = 128.
        c.rgbMul = (c.rgbMul & 0x00FFFFFF) | (((instanceAlpha * (alpha + 1)) >> 8) << 24);
        // When growth fails, the pairs made so far stay valid and the returned count matches them.
        if (!append(each, c)) return made;
        ++made;
      }
    } else {
      S3DColor c = color;
      c.rgbMul = (c.rgbMul & 0x00FFFFFF) | (alpha << 24);
      if (!append(matrix, c)) return made;
      ++made;
    }
  }
  return made;
}

int32_t S3DRenderBuffer::PlayRange(S3DRenderBufferInterface* target, uint64_t mask, uint32_t first, int32_t end) {
  // Positions are relative to the read cursor, which is not moved. With the cursor at 10 and
  // enough entries, first 5 and end 20 cover m_entries[15] to m_entries[29].
  const uint32_t total = m_entries.GetLength();
  const uint32_t n = total > m_nReadCursor ? total - m_nReadCursor : 0;
  if (!n || first >= n) return 0;
  ContextCache cache;
  cache.Fill(target);
  int32_t result = 0;
  // A failed call does not stop playback; the last nonzero result is returned.
  const auto keep = [&result](int32_t r) {
    if (r) result = r;
  };
  keep(target->PushTransformation());
  // An end that is negative or below first means up to the last entry.
  uint64_t last = (end < 0 || static_cast<uint32_t>(end) < first) ? n : static_cast<uint32_t>(end);
  if (last > n) last = n;
  for (uint32_t i = first; i < last; ++i) {
    RenderEntry* e = m_entries[m_nReadCursor + i];
    if (!e || !e->fEnabled || IsFilteredOut(e->pMaterial, mask)) continue;
    SendContext(this, target, e->pContext, cache.last, cache.copy, cache.copyValid);
    SendTransform(target, e);
    if (e->typePrimitive != -1) {
      keep(SendPrimitive(this, target, e));
      continue;
    }
    // Counts the consecutive vertex-buffer entries that share buffer, mesh range and context, so
    // they can go out as one instanced call.
    uint32_t k = 1;
    while (i + k < last) {
      const RenderEntry* f = m_entries[m_nReadCursor + i + k];
      if (!f || !f->fEnabled || f->typePrimitive != -1 || f->pVertexBuffer != e->pVertexBuffer ||
          f->iFirstMesh != e->iFirstMesh || f->iEndMesh != e->iEndMesh || f->pContext != e->pContext)
        break;
      ++k;
    }
    // A lone entry keeps its own transform and instance arrays, so nothing is rebuilt.
    if (k == 1) {
      keep(SendOwnVertexBuffer(target, e));
      continue;
    }
    const S3DVector q = e->pTransform ? e->pTransform->offset : S3DVector{};
    const uint32_t m = BuildInstanceArrays(i, k, q);
    const S3DColor plain{0x00FFFFFF, 0};
    // Overrides the transform SendTransform just set for the first entry. The instance arrays
    // already contain each entry's matrix, colour and transparency, which would otherwise be
    // applied twice.
    target->SetMatrixTransformation(S3DMatrix(), q, &plain, 0);
    keep(target->AddVertexBuffer(e->pMaterial, e->nFlags, e->pVertexBuffer, e->iFirstMesh, e->iEndMesh,
                                 static_cast<int32_t>(m), m_instanceMatrices.GetData(), m_instanceColors.GetData()));
    // The loop's own increment adds the last step: with i = 4 and k = 3, the next entry looked at
    // is 7.
    i += k - 1;
  }
  keep(target->PopTransformation());
  return result;
}

int32_t S3DRenderBuffer::RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh,
                                        int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                        const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) {
  if (!target) return 3;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint64_t mask = MaskOf(maskLow, maskHigh);
  // A negative iFirst becomes a huge unsigned value, fails the range test and plays nothing.
  const uint32_t first = static_cast<uint32_t>(iFirst);
  if (nInstancing <= 0 || !pMatrixInstance) return PlayRange(target, mask, first, iEnd);
  const uint32_t total = m_entries.GetLength();
  const uint32_t n = total > m_nReadCursor ? total - m_nReadCursor : 0;
  if (!n || first >= n) return 0;
  int32_t result = 0;
  // The whole range is replayed once per instance, not drawn with one instanced call.
  for (int32_t k = 0; k < nInstancing; ++k) {
    S3DMatrix linear;
    S3DVector offset;
    // A zero m[3][3] counts as 1.
    pMatrixInstance[k].SplitTransform(linear, offset);
    S3DColor color{0xFFFFFFFFu, 0};
    int32_t transparency = 0;
    if (pColorInstance) {
      color = pColorInstance[k];
      // Alpha 255 becomes transparency 0, and alpha 0 becomes 255.
      transparency = 255 - static_cast<int32_t>(color.rgbMul >> 24);
    }
    // Each instance gets its own push and pop, so its appended matrix does not accumulate into the
    // next one.
    target->PushTransformation();
    target->AppendMatrixTransformation(linear, offset, pColorInstance ? &color : nullptr, transparency);
    const int32_t r = PlayRange(target, mask, first, iEnd);
    if (r) result = r;
    target->PopTransformation();
  }
  return result;
}

S3DRenderBuffer::RenderEntry* S3DRenderBuffer::TakeNextEntry() { return TakeNextEntryBefore(0xFFFFFFFFu); }

S3DRenderBuffer::RenderEntry* S3DRenderBuffer::TakeNextEntryBefore(uint32_t end) {
  // Moving the cursor under the lock gives an entry to one caller only. Each non-null result must
  // be matched by a ReturnEntry call, or m_idle is not signalled again.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Here end is an absolute index into m_entries, not relative to the cursor as in PlayRange.
  // Entries past m_nPublished are not handed out.
  if (m_nReadCursor >= m_nPublished || m_nReadCursor >= m_entries.GetLength() || m_nReadCursor >= end)
    return nullptr;
  RenderEntry* e = m_entries[m_nReadCursor++];
  if (++m_nInPlay == 1) m_idle.ResetSignal();
  return e;
}

void S3DRenderBuffer::ReturnEntry(RenderEntry*) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The last entry returned signals m_idle. Clamping to zero keeps a surplus return from leaving
  // the count negative.
  if (--m_nInPlay <= 0) {
    m_nInPlay = 0;
    m_idle.SetSignal();
  }
}

int32_t S3DRenderBuffer::PlayBackEntry(S3DRenderBufferInterface* target, RenderEntry* e,
                                       const ContextRecord*& lastContext, OptionalContextSet& contextCopy,
                                       bool& copyValid) {
  // The caller keeps lastContext, contextCopy and copyValid between entries of one target, and
  // checks fEnabled itself.
  if (!target || !e) return 3;
  SendContext(this, target, e->pContext, lastContext, contextCopy, copyValid);
  SendTransform(target, e);
  return e->typePrimitive == -1 ? SendOwnVertexBuffer(target, e) : SendPrimitive(this, target, e);
}

int32_t S3DRenderBuffer::PlayBackEntries(S3DRenderBufferInterface* target) {
  return PlayBackEntriesBefore(target, 0xFFFFFFFFu);
}

void S3DRenderBuffer::GetPlaybackRange(uint32_t& cursor, uint32_t& published) {
  // Both values are read under one lock, so they belong to the same moment.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  cursor = m_nReadCursor;
  published = m_nPublished;
}

bool S3DRenderBuffer::RewindReadCursor(uint32_t cursor) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The cursor moves back only, and not while entries are in play. Passing the current cursor
  // succeeds without change.
  if (m_nInPlay > 0 || cursor > m_nReadCursor || cursor > m_entries.GetLength()) return false;
  m_nReadCursor = cursor;
  return true;
}

int32_t S3DRenderBuffer::PlayBackEntriesBefore(S3DRenderBufferInterface* target, uint32_t end) {
  if (!target) return 3;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_lock);
    // An early exit that leaves the target untouched. The lock is dropped afterwards, so
    // TakeNextEntryBefore tests again, as another thread may take the remaining entries meanwhile.
    if (m_nReadCursor >= m_nPublished || m_nReadCursor >= end) return 0;
  }
  ContextCache cache;
  cache.Fill(target);
  int32_t result = 0;
  target->PushTransformation();
  while (RenderEntry* e = TakeNextEntryBefore(end)) {
    // Disabled entries are still taken and returned, so the cursor passes them and the in-play
    // count stays balanced.
    if (e->fEnabled) {
      const int32_t r = PlayBackEntry(target, e, cache.last, cache.copy, cache.copyValid);
      if (r) result = r;
    }
    ReturnEntry(e);
  }
  target->PopTransformation();
  return result;
}

int32_t S3DRenderBuffer::RenderMeshRangesTo(S3DRenderBufferInterface* target, S3DVertexBufferInterface* v,
                                            uint32_t maskLow, uint32_t maskHigh, uint32_t first, int32_t end,
                                            int32_t d, const S4DFloatMatrix* e, const S3DColor* f) {
  if (!target) return 3;
  // v decides which meshes are enabled and whether multi-instancing applies; the entries
  // themselves come from this buffer.
  if (!v) v = this;
  const uint32_t total = m_entries.GetLength();
  const uint32_t n = total > m_nReadCursor ? total - m_nReadCursor : 0;
  if (!n || first >= n) return 0;
  const uint64_t mask = MaskOf(maskLow, maskHigh);
  int32_t result = 0;
  const auto keep = [&result](int32_t r) {
    if (r) result = r;
  };
  keep(target->PushTransformation());
  // Instances given by the caller take precedence over the multi-instancing of v.
  const bool multi = d == 0 && v->IsMultiInstancingMode() && v->GetInstancingCount() > 0;
  uint64_t last = (end < 0 || static_cast<uint32_t>(end) < first) ? n : static_cast<uint32_t>(end);
  if (last > n) last = n;
  for (uint32_t i = first; i < last; ++i) {
    const RenderEntry* entry = m_entries[m_nReadCursor + i];
    if (!entry || !v->IsEnabledToRenderMesh(static_cast<int32_t>(i)) || IsFilteredOut(entry->pMaterial, mask))
      continue;
    SendTransform(target, entry);
    if (entry->typePrimitive == -1) {
      // An entry with recorded instances uses those and ignores the caller's d, e and f.
      if (entry->countInstance)
        keep(SendOwnVertexBuffer(target, entry));
      else
        keep(target->AddVertexBuffer(entry->pMaterial, entry->nFlags, entry->pVertexBuffer, entry->iFirstMesh,
                                     entry->iEndMesh, d, e, f));
      continue;
    }
    bool deformed = entry->countBone || entry->countMorphTarget;
    uint32_t runEnd = i + 1;
    while (runEnd < last) {
      const RenderEntry* next = m_entries[m_nReadCursor + runEnd];
      // A mesh the variant disables ends the run: the range would draw it.
      if (!next || next->pMaterial != entry->pMaterial || next->pTransform != entry->pTransform ||
          !v->IsEnabledToRenderMesh(static_cast<int32_t>(runEnd)))
        break;
      deformed = deformed || next->countBone || next->countMorphTarget;
      ++runEnd;
    }
    // Multi-instancing or any bone or morph data in the run makes the draw refer to v; otherwise
    // it refers to this buffer. The mesh indices are the same in both cases.
    S3DVertexBufferInterface* buffer = (multi || deformed) ? v : this;
    keep(target->AddVertexBuffer(entry->pMaterial, entry->nFlags, buffer, static_cast<int32_t>(i),
                                 static_cast<int32_t>(runEnd), d, e, f));
    i = runEnd - 1;
  }
  keep(target->PopTransformation());
  return result;
}

int32_t S3DRenderBuffer::CopyFrom(S3DRenderBuffer* source) {
  // Copying from itself is refused because the clear below would discard the entries to be copied.
  if (!source || source == this) return 3;
  ClearBuffer();
  // This buffer acts as the target and records what the source plays. Mask 0 filters no material,
  // but disabled entries and those before the source's read cursor are not copied, and merged runs
  // arrive as one instanced entry.
  return source->PlayRange(this, 0, 0, -1);
}

}  // namespace MirelGL
