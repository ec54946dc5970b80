// S3DRenderBuffer: primitive buffers and batching slots, mesh queries and
// updates, sub-index lists, extended attributes, bounds, clearing, normals,
// merging, and the variant slots.
#include <algorithm>
#include <cstring>

#include "common/mirelgl/render3d/s3d_primitive_batch.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"

namespace MirelGL {

namespace {

// A count of 0 passes whatever the limit, while a limit of 0 fails as soon as there is one index.
// The pointer is read only when count is above 0.
bool IndicesBelow(const uint32_t* indices, uint32_t count, uint32_t limit) {
  for (uint32_t i = 0; i < count; ++i)
    if (indices[i] >= limit) return false;
  return true;
}

// Rounds up to a multiple of unit, which must not be 0: 300 with unit 256 gives 555 / 256 = 2
// units, so 512, and 0 stays 0. The sum is formed in 64 bits so it cannot wrap; a result too large
// for 32 bits becomes the largest multiple that still fits.
uint32_t RoundUp(uint32_t n, uint32_t unit) {
  const uint64_t r = (uint64_t{n} + unit - 1) / unit * unit;
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu / unit * unit : static_cast<uint32_t>(r);
}

// Must run after the box is final, because centre and radius both derive from it. Each bound is
// halved before the addition, so two huge bounds of the same sign do not overflow. A box from
// (0,0,0) to (2,4,4) gives centre (1,2,2) and radius 3, the distance from the centre to a corner.
void SetSphereFromBox(S3DRenderBuffer::RenderEntry* e) {
  const S3DFloatVector& mx = e->vBoxMax;
  const S3DFloatVector& mn = e->vBoxMin;
  e->vCenter = S3DFloatVector{mx.x * 0.5f + mn.x * 0.5f, mx.y * 0.5f + mn.y * 0.5f, mx.z * 0.5f + mn.z * 0.5f};
  e->fpRadius =
      static_cast<float>(S3DFloatVector{mx.x - e->vCenter.x, mx.y - e->vCenter.y, mx.z - e->vCenter.z}.Length());
}

}  // namespace

// ---- flags and material ----

uint32_t S3DRenderBuffer::GetBufferControlFlags() { return m_nControlFlags; }

// Replaces the whole flag word without taking the lock. The bufferAutoMerge bit is looked at both
// when a primitive buffer is allocated and when it is added, so changing it in between affects how
// that part is counted.
void S3DRenderBuffer::SetBufferControlFlags(uint32_t flags) { m_nControlFlags = flags; }

S3DMaterial* S3DRenderBuffer::GetDefaultMaterial() { return m_pDefaultMaterial; }

// Only the pointer is stored, and null simply leaves the buffer without a default.
void S3DRenderBuffer::AttachDefaultMaterial(S3DMaterial* material) { m_pDefaultMaterial = material; }

// Mesh numbers count from the read cursor, not from the start of the list: with the cursor at 2,
// mesh 1 is m_entries[3]. Negative and too large numbers give null. No lock is taken here, so
// callers hold m_lock for as long as they use the entry.
S3DRenderBuffer::RenderEntry* S3DRenderBuffer::GetEntryAt(int32_t iMesh) {
  if (iMesh < 0) return nullptr;
  const uint64_t i = uint64_t{m_nReadCursor} + static_cast<uint32_t>(iMesh);
  return i < m_entries.GetLength() ? m_entries[static_cast<uint32_t>(i)] : nullptr;
}

// ---- primitive buffers ----

int32_t S3DRenderBuffer::AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                                 uint32_t countVertex) {
  // This lock stays held on every return, the failing ones included, so the slots and the scratch
  // memory cannot move while the caller fills the arrays. AddPrimitiveBuffer or
  // FreePrimitiveBuffer releases it; each successful or failed call needs exactly one of them on
  // the same thread.
  m_lock.Lock();
  prmbuf = PrimitiveBuffer{};
  if (typePrimitive < 0 || typePrimitive > 5) return 3;
  if (m_nControlFlags & bufferAutoMerge) {
    DeviceBatchSlot& slot = m_slots[SlotOf(typePrimitive)];
    // A slot serves one part at a time, only indexed parts, and only when the part fits both the
    // planned capacity and the arrays as they really are. Capacity can run ahead of the arrays
    // during a frame, since they grow only in ClearBuffer, when no entry points into them any
    // more. Everything else falls through to scratch memory.
    if (!slot.fHandedOut && countIndex > 0 && uint64_t{slot.usedVertex} + countVertex <= slot.capacityVertex &&
        uint64_t{slot.usedIndex} + countIndex <= slot.capacityIndex &&
        slot.positions.GetLength() >= slot.capacityVertex && slot.indices.GetLength() >= slot.capacityIndex) {
      // Parts are placed back to back in the slot. AppendToBatchSlot depends on this, as it
      // extends an entry only when the new part starts exactly where the entry's arrays end.
      prmbuf.pvVertex = slot.positions.GetData() + slot.usedVertex;
      prmbuf.pvNormal = slot.normals.GetData() + slot.usedVertex;
      prmbuf.pvUVMap = slot.uvs.GetData() + slot.usedVertex;
      prmbuf.pColor = slot.colors.GetData() + slot.usedVertex;
      prmbuf.pIndexedList = slot.indices.GetData() + slot.usedIndex;
      // The slot arrays keep the last frame's values: hand them out zeroed
      // as scratch buffers are.
      std::memset(static_cast<void*>(prmbuf.pvVertex), 0, size_t{countVertex} * 16);
      std::memset(static_cast<void*>(prmbuf.pvNormal), 0, size_t{countVertex} * 16);
      std::memset(static_cast<void*>(prmbuf.pvUVMap), 0, size_t{countVertex} * 8);
      std::memset(static_cast<void*>(prmbuf.pColor), 0, size_t{countVertex} * 8);
      std::memset(prmbuf.pIndexedList, 0, size_t{countIndex} * 4);
      // The pointers and sizes are kept so that AddPrimitiveBuffer can recognise the part and
      // check its counts. The used counts do not move yet, so giving the part back needs no more
      // than clearing fHandedOut.
      slot.handed = prmbuf;
      slot.handedVertex = countVertex;
      slot.handedIndex = countIndex;
      slot.fHandedOut = 1;
      return 0;
    }
  }
  // One vertex takes 48 bytes: 16 for the position, 16 for the normal, 8 for the UV pair and 8 for
  // the colour. The products are 64-bit, so the 2 GiB limits below are tested on values that have
  // not wrapped.
  const uint64_t vertexBytes = uint64_t{countVertex} * 48;
  const uint64_t indexBytes = uint64_t{countIndex} * 4;
  if (vertexBytes > (uint64_t{1} << 31) || indexBytes > (uint64_t{1} << 31)) return 1;
  // Even a part of no vertices gets 16 bytes, so that pvVertex is not null; AddPrimitiveBuffer
  // rejects a null one.
  auto* block = static_cast<uint8_t*>(Carve(vertexBytes ? vertexBytes : 16));
  uint32_t* indices = nullptr;
  if (block && countIndex) {
    indices = static_cast<uint32_t*>(Carve(indexBytes));
    if (!indices) {
      // Vertices without their indices are of no use, so the first carve is undone and the call
      // fails as a whole.
      m_scratch.RewindTo(block);
      block = nullptr;
    }
  }
  if (!block) return 1;
  const size_t v = countVertex;
  // The four arrays lie one after the other in the single block. For 10 vertices they start at
  // bytes 0, 160, 320 and 400, and the block ends at 480.
  prmbuf.pvVertex = reinterpret_cast<S4DFloatVector*>(block);
  prmbuf.pvNormal = reinterpret_cast<S4DFloatVector*>(block + 16 * v);
  prmbuf.pvUVMap = reinterpret_cast<S2DFloatVector*>(block + 32 * v);
  prmbuf.pColor = reinterpret_cast<S3DColor*>(block + 40 * v);
  prmbuf.pIndexedList = indices;
  // Only the latest scratch part is remembered. AddPrimitiveBuffer checks its counts against this
  // record, and GiveBackPrimitiveBuffer can rewind just this one.
  m_lastCarved = prmbuf;
  m_lastCarvedVertex = countVertex;
  m_lastCarvedIndex = countIndex;
  return 0;
}

// Records the part currently handed out from the slot, either by growing the slot's current entry
// or by starting a new one. The caller has checked counts and indices and holds the lock. On every
// return the slot is free to hand out again, but its used counts advance only on success, so a
// failed part's range is used again.
int32_t S3DRenderBuffer::AppendToBatchSlot(DeviceBatchSlot& slot, uint32_t nFlags, int32_t type, uint32_t countIndex,
                                           uint32_t countVertex) {
  const uint32_t per = static_cast<uint32_t>(GetPrimitiveVertexCount(type));
  RenderEntry* e = slot.pEntry;
  // The current entry grows only when the new part follows its arrays
  // directly and has its type, and the entry has no extended attributes or
  // sub-index lists of its own (those are sized for its present counts);
  // otherwise the part starts a new entry.
  if (e && (e->typePrimitive != type || e->pvVertex + e->countVertex != slot.handed.pvVertex ||
            e->pIndex + e->countIndex != slot.handed.pIndexedList ||
            uint64_t{e->countVertex} + countVertex > 0xFFFFFFFFu || e->pExtendAttribute))
    e = nullptr;
  // An entry starts with its four sub-index lists aliasing the main list. Once
  // UpdateSubIndexedTriangleList has given it a list of its own, growing the main list would leave
  // that list behind, so the entry is closed to further parts.
  for (int k = 0; e && k < 4; ++k)
    if (e->pSubIndex[k] != e->pIndex) e = nullptr;
  if (e) {
    S4DFloatVector* p = slot.handed.pvVertex;
    S4DFloatVector* nrm = slot.handed.pvNormal;
    // Without a current node the new part is untransformed (identity), which
    // differs from an entry recorded under a transformation.
    if (m_pCurrent ? m_pCurrent->pRecord != e->pTransform : e->pTransform != nullptr) {
      S3DMatrix inverse;
      S3DVector eOffset;
      if (e->pTransform) {
        // A merged entry has one transformation, so the new vertices are rewritten into the
        // entry's space: the inverse of the entry's matrix applied to (current matrix * p +
        // current offset - entry offset). With identity matrices and x offsets of 10 for the entry
        // and 12 now, the part moves by 2 along x.
        inverse.SetInverse(e->pTransform->matrix);
        eOffset = e->pTransform->offset;
      }
      S3DMatrix current;
      S3DVector currentOffset;
      if (m_pCurrent) {
        current = m_pCurrent->matrix;
        currentOffset = m_pCurrent->offset;
      }
      const S3DMatrix relative = inverse * current;
      const S3DVector o = inverse * S3DVector{currentOffset.x - eOffset.x, currentOffset.y - eOffset.y,
                                              currentOffset.z - eOffset.z};
      const S3DFloatMatrix fm(relative);
      // The offsets are subtracted before the conversion to float, so two large but close offsets
      // do not lose their small difference.
      const S3DFloatVector fo{static_cast<float>(o.x), static_cast<float>(o.y), static_cast<float>(o.z)};
      for (uint32_t i = 0; i < countVertex; ++i) {
        const S3DFloatVector q = fm * S3DFloatVector{p[i].x, p[i].y, p[i].z};
        p[i].x = q.x + fo.x;
        p[i].y = q.y + fo.y;
        p[i].z = q.z + fo.z;
        // Normals are directions, so they take the matrix but not the offset.
        const S3DFloatVector r = fm * S3DFloatVector{nrm[i].x, nrm[i].y, nrm[i].z};
        nrm[i].x = r.x;
        nrm[i].y = r.y;
        nrm[i].z = r.z;
      }
    }
    // The part's indices count from its own first vertex. After an entry of 4 vertices, index 0
    // becomes 4. This has to come before countVertex grows, or the shift would be too large by the
    // part's own vertices.
    uint32_t* idx = slot.handed.pIndexedList;
    for (uint32_t i = 0; i < countIndex; ++i) idx[i] += e->countVertex;
    e->countPrimitive += countIndex / per;
    e->countIndex += countIndex;
    // Capacity grows along with the count, so UpdateIndexedPrimitiveList can later replace the
    // merged list at its full length.
    e->capacityIndex += countIndex;
    e->countVertex += countVertex;
    // The four lists still alias the main one here, so their counts have to follow it.
    for (int k = 0; k < 4; ++k) e->countSubIndex[k] = e->countIndex;
    S3DFloatVector mn, mx;
    // The box is taken from the rewritten positions, so it is in the entry's space like the box it
    // is joined to. A part without vertices leaves box and sphere as they were.
    CalcBox(mn, mx, p, countVertex);
    if (countVertex) {
      e->vBoxMin = S3DFloatVector{std::min(e->vBoxMin.x, mn.x), std::min(e->vBoxMin.y, mn.y),
                                  std::min(e->vBoxMin.z, mn.z)};
      e->vBoxMax = S3DFloatVector{std::max(e->vBoxMax.x, mx.x), std::max(e->vBoxMax.y, mx.y),
                                  std::max(e->vBoxMax.z, mx.z)};
      SetSphereFromBox(e);
    }
    e->fDeformChanged = 1;
    // The entry was already in the list and its box may have grown, so the cached box of the whole
    // buffer has to be computed again.
    m_fBoundsValid = 0;
  } else {
    // Flushing comes before the new entry is made and appended, so this part is not among the
    // entries when Flush runs.
    if (nFlags & renderFenceOrder) Flush();
    e = NewEntry(nullptr, nFlags, type, countIndex, countVertex);
    if (!e) {
      slot.fHandedOut = 0;
      return 1;
    }
    e->countPrimitive = countIndex / per;
    e->pvVertex = slot.handed.pvVertex;
    e->pvNormal = slot.handed.pvNormal;
    e->pvUVMap = slot.handed.pvUVMap;
    e->pColor = slot.handed.pColor;
    e->pIndex = slot.handed.pIndexedList;
    for (int k = 0; k < 4; ++k) {
      e->pSubIndex[k] = e->pIndex;
      e->countSubIndex[k] = countIndex;
    }
    if (!AddEntryData(e, e->pvVertex, e->pvNormal, e->pvUVMap, e->pColor)) {
      slot.fHandedOut = 0;
      return 1;
    }
    AppendEntry(e);
    // From here on this is the entry that following parts of the slot try to extend.
    slot.pEntry = e;
  }
  slot.fHandedOut = 0;
  // Advances by what was added, not by what was handed out. If 100 vertices were handed out and 60
  // added, the next part starts 60 further on, right behind the entry's last vertex, and can still
  // be merged.
  slot.usedVertex += countVertex;
  slot.usedIndex += countIndex;
  slot.capacityVertex = std::max(slot.capacityVertex, slot.usedVertex);
  slot.capacityIndex = std::max(slot.capacityIndex, slot.usedIndex);
  return 0;
}

int32_t S3DRenderBuffer::AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                            PrimitiveBuffer& prmbuf, uint32_t countIndex, uint32_t countVertex) {
  // The hold of AllocatePrimitiveBuffer is released on return; a caller
  // that adds its own arrays without one still records under the lock.
  struct Release {
    // The member held is read before this call takes its own lock, so it tells whether the thread
    // came in with a hold. The destructor then undoes one level, or two when there was such a
    // hold, on every return path.
    MSystem::SCriticalSection& lock;
    bool held;
    ~Release() {
      lock.Unlock();
      if (held) lock.Unlock();
    }
  } release{m_lock, IsLockedByCurrentThread()};
  m_lock.Lock();
  // Giving the buffer back on a refusal matters: a slot left marked as handed out would serve no
  // further part.
  if (typePrimitive < 0 || typePrimitive > 5 || !prmbuf.pvVertex) {
    GiveBackPrimitiveBuffer(prmbuf);
    return 3;
  }
  DeviceBatchSlot& slot = m_slots[SlotOf(typePrimitive)];
  // Both pointers must match. A caller that kept the slot's vertices but put in another index list
  // is not treated as a slot part, since merging relies on the indices lying in the slot too.
  const bool fromSlot = slot.fHandedOut && prmbuf.pvVertex == slot.handed.pvVertex &&
                        prmbuf.pIndexedList == slot.handed.pIndexedList;
  const bool fromScratch = !fromSlot && prmbuf.pvVertex == m_lastCarved.pvVertex;
  // Counts beyond what was handed out, or indices outside the vertices,
  // would make every reader run past the arrays.
  bool bad = (prmbuf.pIndexedList && !IndicesBelow(prmbuf.pIndexedList, countIndex, countVertex)) ||
             (!prmbuf.pIndexedList && countIndex > countVertex);
  // Fewer vertices or indices than were handed out are accepted, more are not. A slot part must
  // also have indices, because slots hold indexed parts only.
  if (fromSlot) bad = bad || countVertex > slot.handedVertex || countIndex > slot.handedIndex || countIndex == 0;
  if (fromScratch) bad = bad || countVertex > m_lastCarvedVertex || countIndex > m_lastCarvedIndex;
  if (bad) {
    GiveBackPrimitiveBuffer(prmbuf);
    return 3;
  }
  if (fromSlot) return AppendToBatchSlot(slot, nFlags, typePrimitive, countIndex, countVertex);
  // The memory is about to lie under a live entry. Forgetting the record keeps a later give-back
  // from rewinding it, and lets ClearBuffer reset the scratch memory.
  if (fromScratch) m_lastCarved = PrimitiveBuffer{};
  // Counts what the slot would have needed, so ClearBuffer can grow it for the next frame. With
  // 200 of 256 vertices used, a part of 100 goes to scratch and raises used and capacity to 300.
  // The arrays still hold 256, so later parts go to scratch as well, until ClearBuffer rounds 300
  // up to 512.
  if ((m_nControlFlags & bufferAutoMerge) && !material) {
    slot.usedVertex += countVertex;
    slot.usedIndex += countIndex;
    slot.capacityVertex = std::max(slot.capacityVertex, slot.usedVertex);
    slot.capacityIndex = std::max(slot.capacityIndex, slot.usedIndex);
  }
  // A part of no vertices succeeds without making an entry. This also keeps the countVertex - 1
  // below from wrapping.
  if (countVertex == 0) return 0;
  if (nFlags & renderFenceOrder) Flush();
  RenderEntry* e = NewEntry(material, nFlags, typePrimitive, countIndex, countVertex);
  if (!e) return 1;
  const uint32_t per = static_cast<uint32_t>(GetPrimitiveVertexCount(typePrimitive));
  // With indices, or for types whose primitives share no vertices, the count is a plain division
  // that drops an incomplete last primitive. Types 3 and 5 share vertices between neighbours: 6
  // vertices make 5 primitives of type 3 and 4 of type 5.
  e->countPrimitive = prmbuf.pIndexedList ? countIndex / per
                                          : (typePrimitive == 5 ? (countVertex >= 2 ? countVertex - 2 : 0)
                                             : typePrimitive == 3 ? countVertex - 1
                                                                  : countVertex / per);
  // The pointers are taken as given, with no copy made at this point.
  e->pvVertex = prmbuf.pvVertex;
  e->pvNormal = prmbuf.pvNormal;
  e->pvUVMap = prmbuf.pvUVMap;
  e->pColor = prmbuf.pColor;
  e->pIndex = prmbuf.pIndexedList;
  // All four sub-index lists start as aliases of the main list. UpdateSubIndexedTriangleList
  // recognises an alias by the equal pointer and then carves a separate list.
  for (int k = 0; k < 4; ++k) {
    e->pSubIndex[k] = e->pIndex;
    e->countSubIndex[k] = countIndex;
  }
  if (nFlags & renderAutoTexAxis) {
    e->pvTexAxisU = static_cast<S4DFloatVector*>(Carve(uint64_t{countVertex} * 16));
    e->pvTexAxisV = static_cast<S4DFloatVector*>(Carve(uint64_t{countVertex} * 16));
  }
  if (!AddEntryData(e, e->pvVertex, e->pvNormal, e->pvUVMap, e->pColor)) return 1;
  AppendEntry(e);
  return 0;
}

// Takes back a part that was handed out but not added. It does not touch the lock, which stays the
// caller's matter, and a buffer that matches neither a slot nor the last scratch part is ignored.
void S3DRenderBuffer::GiveBackPrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  bool released = false;
  for (DeviceBatchSlot& slot : m_slots) {
    if (slot.fHandedOut && prmbuf.pvVertex && slot.handed.pvVertex == prmbuf.pvVertex) {
      slot.fHandedOut = 0;
      released = true;
    }
  }
  // Only the scratch buffer handed out last and not yet added is rolled
  // back: an older or already added one lies under live entries.
  if (!released && prmbuf.pvVertex && prmbuf.pvVertex == m_lastCarved.pvVertex) {
    // Indices were carved after the vertices, so they are rewound first, in the reverse order of
    // AllocatePrimitiveBuffer.
    if (m_lastCarved.pIndexedList) m_scratch.RewindTo(m_lastCarved.pIndexedList);
    m_scratch.RewindTo(m_lastCarved.pvVertex);
    m_lastCarved = PrimitiveBuffer{};
  }
}

int32_t S3DRenderBuffer::FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  // A thread that does not hold the buffer has nothing to give back.
  if (!IsLockedByCurrentThread()) return 1;
  GiveBackPrimitiveBuffer(prmbuf);
  // Drops the one level that AllocatePrimitiveBuffer left held.
  m_lock.Unlock();
  return 0;
}

// ---- mesh queries ----

uint32_t S3DRenderBuffer::GetMeshCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint32_t count = m_entries.GetLength();
  // Entries before the read cursor do not count: 5 entries with the cursor at 2 give 3. The
  // comparison keeps the unsigned subtraction from wrapping.
  return count > m_nReadCursor ? count - m_nReadCursor : 0;
}

// Can be used in two steps: with nCopyVertices 0 it reports only the counts and properties, from
// which the caller sizes its arrays, and a second call fills those arrays. The pointers in info
// are the caller's destinations; one that comes back null had no data or was too small.
int32_t S3DRenderBuffer::GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopyVertices, uint32_t iFirstVertex,
                                       uint32_t flags) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e) return 1;
  // Set before the type test, so for an entry of type -1 the caller still gets the material
  // although the result is 1.
  info.pMaterial = e->pMaterial;
  if (e->typePrimitive == -1) return 1;
  info.typeMesh = e->typePrimitive;
  info.countPrimitive = e->countPrimitive;
  info.countVertex = e->countVertex;
  info.vCenter = e->vCenter;
  info.fpRadius = e->fpRadius;
  info.nSubMeshFlags = static_cast<uint32_t>(e->nSubMeshSelector);
  info.fpSubMeshDensity = e->fpSubMeshDensity;
  info.nExtendAttributeSize = e->nExtendAttributes;
  if (nCopyVertices == 0) return 0;
  if (iFirstVertex >= e->countVertex) return 3;
  // Clamped to the end of the entry: from vertex 90 of 100, a request for 50 copies 10. The test
  // above guarantees that the subtraction does not wrap.
  const uint32_t n = std::min(nCopyVertices, e->countVertex - iFirstVertex);
  // A null destination is skipped. A missing source sets the destination pointer to null, so the
  // caller can tell an absent array from a copied one. The offset counts elements while size is in
  // bytes, so size has to match the element type.
  auto copy = [n, iFirstVertex](auto*& dst, const auto* src, size_t size) {
    if (!dst) return;
    if (!src) {
      dst = nullptr;
      return;
    }
    std::memcpy(static_cast<void*>(dst), src + iFirstVertex, size_t{n} * size);
  };
  // Flag 1: the arrays as the current morphing gives them.
  const bool morph = (flags & 1) && IsMorphed(e);
  if (morph) ApplyMorphing(e);
  // Each array falls back on its own to the unmorphed one, so a morph that moves only positions
  // still returns normals, UVs and colours.
  const bool morphed = morph && e->pvMorphedVertex;
  copy(info.pvVertex, morphed ? e->pvMorphedVertex : e->pvVertex, 16);
  copy(info.pvNormal, morphed && e->pvMorphedNormal ? e->pvMorphedNormal : e->pvNormal, 16);
  copy(info.pvUVMap, morphed && e->pvDeformedUVMap ? e->pvDeformedUVMap : e->pvUVMap, 8);
  copy(info.pColor, morphed && e->pDeformedColor ? e->pDeformedColor : e->pColor, 8);
  // Flag 2: the copied positions and normals deformed by the bones.
  if ((flags & 2) && IsSkinned(e)) SkinRange(info, e, iFirstVertex, n);
  // Indices are copied for the whole entry, whatever the vertex range, and refer to the entry's
  // full vertex array rather than to iFirstVertex.
  if (info.pIndexedList) {
    if (e->pIndex) {
      const uint64_t whole =
          uint64_t{e->countPrimitive} * static_cast<uint32_t>(GetPrimitiveVertexCount(e->typePrimitive));
      // Only whole primitives are returned: 7 indices at 3 per primitive give 2 primitives and 6
      // indices. A countIndexCapacity of 0 switches off the size test below, so the caller's array
      // must then be known to be large enough.
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(e->countIndex, whole));
      if (info.countIndexCapacity && count > info.countIndexCapacity)
        info.pIndexedList = nullptr;
      else
        std::memcpy(info.pIndexedList, e->pIndex, size_t{count} * 4);
    } else {
      info.pIndexedList = nullptr;
    }
  }
  for (int k = 0; k < 4; ++k) {
    // countSubIndex is the caller's capacity on entry and the real count on return, so it must be
    // read before it is overwritten. A list that does not fit comes back null, but its count is
    // still reported and the caller can try again with more room.
    const uint32_t capacity = info.countSubIndex[k];
    const uint32_t count = e->pSubIndex[k] ? e->countSubIndex[k] : 0;
    if (info.pSubIndexedList[k]) {
      if (e->pSubIndex[k] && count <= capacity)
        std::memcpy(info.pSubIndexedList[k], e->pSubIndex[k], size_t{count} * 4);
      else
        info.pSubIndexedList[k] = nullptr;
    }
    info.countSubIndex[k] = count;
  }
  if (info.pExtendAttribute) {
    if (e->pExtendAttribute && e->nExtendAttributes)
      std::memcpy(info.pExtendAttribute, e->pExtendAttribute + size_t{iFirstVertex} * e->nExtendAttributes,
                  size_t{n} * e->nExtendAttributes * 4);
    else
      info.pExtendAttribute = nullptr;
  }
  return 0;
}

// ---- updates ----

int32_t S3DRenderBuffer::UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle,
                                                   uint32_t countVertex, const S4DFloatVector* vVertex,
                                                   const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                                   const S3DColor* pColor, const uint32_t* pIndex) {
  // The largest count allowed is 1431655765; one more would make the product by 3 wrap.
  if (countTriangle > 0xFFFFFFFFu / 3) return 3;
  return UpdateIndexedPrimitiveList(iMesh, nFlags, 3 * countTriangle, countVertex, vVertex, vNormal, vUVMap, pColor,
                                    pIndex);
}

int32_t S3DRenderBuffer::UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle,
                                             const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                             const S2DFloatVector* vUVMap, const S3DColor* pColor) {
  // The largest count allowed is the one for which adding 2 still fits in 32 bits.
  if (countTriangle > 0xFFFFFFFDu) return 3;
  // A strip has two more vertices than triangles, so 10 triangles pass 12 for both counts, and
  // there are no indices.
  return UpdateIndexedPrimitiveList(iMesh, nFlags, countTriangle + 2, countTriangle + 2, vVertex, vNormal, vUVMap,
                                    pColor, nullptr);
}

int32_t S3DRenderBuffer::UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                                                    uint32_t countVertex, const S4DFloatVector* vVertex,
                                                    const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                                    const S3DColor* pColor, const uint32_t* pIndex) {
  // Rewrites an entry in place. A null array means that part stays as it is. The vertex count is
  // fixed, and an update cannot bring in an array the entry was made without.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->typePrimitive < 0 || e->capacityIndex < countIndex || e->countVertex != countVertex) return 1;
  if ((vVertex && !e->pvVertex) || (vNormal && !e->pvNormal) || (vUVMap && !e->pvUVMap) || (pColor && !e->pColor))
    return 1;
  if (pIndex) {
    if (!e->pIndex) return 1;
    // Checked before the copy, so a refused list leaves the old indices intact.
    if (!IndicesBelow(pIndex, countIndex, e->countVertex)) return 3;
    std::memcpy(e->pIndex, pIndex, size_t{countIndex} * 4);
    // The count may shrink, but capacityIndex stays, so a later update may use the full original
    // length again.
    e->countIndex = countIndex;
    e->countPrimitive = countIndex / static_cast<uint32_t>(GetPrimitiveVertexCount(e->typePrimitive));
  }
  const S3DColor* colors = pColor ? pColor : e->pColor;
  if (vVertex || vNormal || vUVMap || pColor || pIndex) SetEntryVertexData(e, vVertex, vNormal, vUVMap, colors);
  // Device buffers are told last, once the entry has its new contents, and not at all when the
  // update was refused. They get the mesh number relative to the read cursor.
  if (m_pDeviceBuffers)
    m_pDeviceBuffers->OnUpdatePrimitive(this, iMesh, nFlags, countIndex, countVertex, vVertex, vNormal, vUVMap, colors,
                                        pIndex);
  return 0;
}

int32_t S3DRenderBuffer::UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved,
                                                      uint32_t countTriangle, const uint32_t* pIndex) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || iSubList < 0 || iSubList >= 4 || countTriangle > 0xFFFFFFFFu / 3) return 1;
  const uint32_t n = 3 * countTriangle;
  if (n && !pIndex) return 3;
  if (pIndex && !IndicesBelow(pIndex, n, e->countVertex)) return 3;
  uint32_t*& list = e->pSubIndex[iSubList];
  // An aliased list must not be written through, as that would change the main indices. A separate
  // one is carved instead, of at least one index, so that even an empty list has its own address
  // and is no longer taken for an alias.
  if (!list || list == e->pIndex) {
    uint32_t* fresh = static_cast<uint32_t*>(Carve(uint64_t{n ? n : 1} * 4));
    if (!fresh) return 1;
    list = fresh;
  } else if (e->countSubIndex[iSubList] < n) {
    // A separate list is never enlarged, and the limit is its present count, not the length first
    // carved: after going from 30 indices to 12, a list of 15 is refused.
    return 1;
  }
  e->countSubIndex[iSubList] = n;
  if (n) std::memcpy(list, pIndex, size_t{n} * 4);
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnUpdateSubIndices(this, iMesh, iSubList, nReserved, countTriangle, pIndex);
  return 0;
}

int32_t S3DRenderBuffer::SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex,
                                                  const uint32_t* pData) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e || e->countVertex != countVertex) return 1;
  const uint64_t words = uint64_t{nWordsPerVertex} * countVertex;
  if (words && !pData) return 3;
  // The first call sets the room, at least 16 bytes so that the pointer is set even for no data.
  // Having attributes also keeps AppendToBatchSlot from growing this entry.
  if (!e->pExtendAttribute) {
    e->pExtendAttribute = static_cast<uint32_t*>(Carve(words ? words * 4 : 16));
    if (!e->pExtendAttribute) return 1;
  } else if (e->nExtendAttributes < nWordsPerVertex) {
    return 1;
  }
  // The new width becomes the limit for later calls: after 4 words and then 2 per vertex, 3 are
  // refused.
  e->nExtendAttributes = nWordsPerVertex;
  if (words) std::memcpy(e->pExtendAttribute, pData, static_cast<size_t>(words) * 4);
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnSetExtendVertexAttribute(this, iMesh, nWordsPerVertex, countVertex, pData);
  return 0;
}

int32_t S3DRenderBuffer::SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) {
  // Under the lock: the entry list may be growing on the recording thread.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e) return 1;
  e->fpSubMeshDensity = fpDensity;
  e->nSubMeshSelector = static_cast<int32_t>(flags);
  return 0;
}

// ---- clearing ----

void S3DRenderBuffer::ClearBuffer() {
  // The first wait is done before locking, to avoid holding the lock for nothing. Work may begin
  // between the wait and the lock, so m_nInPlay is tested again under it.
  m_idle.Wait(-1);
  m_lock.Lock();
  while (m_nInPlay > 0) {
    // All levels are released, a caller's included, because the thread being waited for may need
    // the lock to finish. Relock then restores the same depth. Other threads can change the buffer
    // meanwhile, so a caller must not rely on entries it looked up before this call.
    const int levels = m_lock.UnlockAll();
    m_idle.Wait(-1);
    m_lock.Relock(levels);
  }
  // A primitive buffer handed out now is held by this thread (it holds the
  // lock): it stays valid and can still be added or freed. Its slot is not
  // regrown and later parts go after it; scratch memory under it is kept
  // until the next clear.
  const bool scratchHeld = m_lastCarved.pvVertex != nullptr;
  for (DeviceBatchSlot& slot : m_slots) {
    slot.nReserved = 0;
    slot.pEntry = nullptr;
    if (slot.fHandedOut) {
      // The used counts go back to where the held part begins. A part at vertex 120 sets 120, and
      // adding 30 vertices then makes 150. Skipping the rest matters because growing the arrays
      // could move them away from the pointers the caller is filling.
      slot.usedVertex = static_cast<uint32_t>(slot.handed.pvVertex - slot.positions.GetData());
      slot.usedIndex = static_cast<uint32_t>(slot.handed.pIndexedList - slot.indices.GetData());
      continue;
    }
    slot.usedVertex = 0;
    slot.usedIndex = 0;
    // Capacity reflects the demand since the last clear, including parts that went to scratch.
    // Rounding keeps small rises in demand from reallocating every frame.
    slot.capacityVertex = RoundUp(slot.capacityVertex, 256);
    slot.capacityIndex = RoundUp(slot.capacityIndex, 1024);
    const uint32_t v = slot.capacityVertex, i = slot.capacityIndex;
    if (slot.positions.GetLength() < v) {
      // All four arrays are reserved before any length changes, so they stay equally long. If one
      // reservation fails, the capacity falls back to the present length and the slot goes on at
      // its old size.
      if (!slot.positions.TryReserve(v) || !slot.normals.TryReserve(v) || !slot.uvs.TryReserve(v) ||
          !slot.colors.TryReserve(v)) {
        slot.capacityVertex = slot.positions.GetLength();
      } else {
        slot.positions.SetLength(v);
        slot.normals.SetLength(v);
        slot.uvs.SetLength(v);
        slot.colors.SetLength(v);
      }
    }
    if (slot.indices.GetLength() < i) {
      if (slot.indices.TryReserve(i))
        slot.indices.SetLength(i);
      else
        slot.capacityIndex = slot.indices.GetLength();
    }
  }
  // The entries point into the slots and the scratch memory, so the list is emptied before the
  // scratch memory is reset.
  m_entries.Clear();
  m_nReadCursor = 0;
  m_nInPlay = 0;
  m_nPublished = 0;
  if (!scratchHeld) m_scratch.Reset();
  m_pLastContext = nullptr;
  m_owned.RemoveAll();
  // The transformations in force stay; only the records made from them are dropped, so entries
  // recorded next do not refer to records from before the clear.
  for (TransformNode* node = m_pCurrent; node; node = node->pLink) {
    node->pRecord = nullptr;
    node->pContextRecord = nullptr;
    node->pUniformTable = nullptr;
    node->countUniform = 0;
  }
  m_fBoundsValid = 0;
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnClearBuffer(this);
  m_lock.Unlock();
}

// Scripts set the unit: a block of up to 4 GiB would be carved and zeroed
// whole for the first small entry. Larger units serve nothing (carves above
// half a block get a block of their own), so the unit stops at 64 MiB.
void S3DRenderBuffer::SetBufferUnitSize(uint32_t size) {
  constexpr uint32_t kLargestUnit = 64u << 20;
  m_scratch.SetBlockSize(std::min(size, kLargestUnit));
}

// ---- bounds ----

bool S3DRenderBuffer::GetCircumscribedParallelepiped(S3DFloatVector& vMin, S3DFloatVector& vMax) {
  // Wholly under the lock: another reader may be writing the cached box.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (!m_fBoundsValid) {
    const uint32_t count = m_entries.GetLength();
    S3DFloatVector mn, mx;
    // The box of the meshes that draw: a mesh of no primitives (a model's
    // slot for an emptied record) is left out unless nothing draws.
    const auto draws = [](const RenderEntry* e) { return e->typePrimitive < 0 || e->countPrimitive != 0; };
    bool any = false;
    // A first pass settles whether anything draws, because the second pass needs to know it from
    // its first entry on.
    for (uint32_t i = m_nReadCursor; i < count; ++i) any = any || draws(m_entries[i]);
    bool first = true;
    for (uint32_t i = m_nReadCursor; i < count; ++i) {
      const RenderEntry* e = m_entries[i];
      if (any && !draws(e)) continue;
      // The first box is taken over as it is. Starting from default values instead would stretch
      // the result towards them when the meshes lie elsewhere.
      if (first) {
        mn = e->vBoxMin;
        mx = e->vBoxMax;
        first = false;
        continue;
      }
      mn = S3DFloatVector{std::min(mn.x, e->vBoxMin.x), std::min(mn.y, e->vBoxMin.y), std::min(mn.z, e->vBoxMin.z)};
      mx = S3DFloatVector{std::max(mx.x, e->vBoxMax.x), std::max(mx.y, e->vBoxMax.y), std::max(mx.z, e->vBoxMax.z)};
    }
    m_boundsMin = mn;
    m_boundsMax = mx;
    m_fBoundsValid = 1;
  }
  vMin = m_boundsMin;
  vMax = m_boundsMax;
  // False means there are no meshes from the read cursor on, and the box then holds just default
  // vectors.
  return m_nReadCursor < m_entries.GetLength();
}

double S3DRenderBuffer::GetCircumscribedSphere(S3DFloatVector& vCenter) {
  S3DFloatVector mn, mx;
  GetCircumscribedParallelepiped(mn, mx);
  vCenter = S3DFloatVector{(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, (mn.z + mx.z) * 0.5f};
  return S3DFloatVector{mx.x - mn.x, mx.y - mn.y, mx.z - mn.z}.Length();
}

// ---- normals ----

void S3DRenderBuffer::ComputeNormals(RenderEntry* e) {
  // Handles type 4 with or without indices, and type 5 without. For other combinations, or when
  // the normals cannot be made, the entry keeps those it has. The scratch array is a member shared
  // by all calls, so two must not run at once.
  if (!e->pvNormal || !e->pvVertex) return;
  const uint32_t n = e->countVertex;
  bool made = false;
  if (e->pIndex && e->typePrimitive == 4)
    made = mglMakeNormals(m_normalScratch, 4, e->countIndex / 3, n, e->pvVertex, e->pIndex);
  else if (!e->pIndex && e->typePrimitive == 5)
    made = n >= 2 && mglMakeNormals(m_normalScratch, 5, n - 2, n, e->pvVertex, nullptr);
  else if (!e->pIndex && e->typePrimitive == 4)
    made = mglMakeNormals(m_normalScratch, 4, n / 3, n, e->pvVertex, nullptr);
  // The length test keeps the copy of 16 bytes per vertex within the scratch array.
  if (made && m_normalScratch.GetLength() >= n) std::memcpy(e->pvNormal, m_normalScratch.GetData(), size_t{n} * 16);
}

// ---- merging ----

int32_t S3DRenderBuffer::GatherEntries(S3DPrimitiveBatch& batch) {
  // Stops at the first entry that cannot be merged: one with bones, morph targets or type -1 gives
  // 1, and a failed Append passes on its own code. The batch is then partly filled, but the
  // entries here are untouched.
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = m_nReadCursor; i < m_entries.GetLength(); ++i) {
    const RenderEntry* e = m_entries[i];
    if (!e) continue;
    if (e->countBone || e->countMorphTarget || e->typePrimitive == -1) return 1;
    const int32_t result =
        batch.Append(e->pMaterial, e->typePrimitive, e->countIndex, e->countVertex, e->nExtendAttributes, e->pvVertex,
                     e->pvNormal, e->pvUVMap, e->pColor, e->pExtendAttribute, e->pIndex, nullptr);
    if (result != 0) return result;
  }
  return 0;
}

int32_t S3DRenderBuffer::MergeEntries() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // With fewer than two meshes there is nothing to join, and the buffer is left alone.
  // GetMeshCount and the calls below lock again, which works because the lock is recursive.
  if (GetMeshCount() < 2) return 0;
  S3DPrimitiveBatch batch;
  const int32_t gathered = GatherEntries(batch);
  if (gathered != 0) return gathered;
  // Clearing waits until everything has been gathered, so a mesh that cannot be merged leaves the
  // buffer as it was.
  ClearKeepingOwned();
  if (!batch.m_countVertex) return 0;
  return batch.EmitTo(this);
}

// Moves the owned pointers into a local array and leaves nulls behind, so that RemoveAll in
// ClearBuffer finds no objects. Afterwards they are added back in the same order.
void S3DRenderBuffer::ClearKeepingOwned() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SArray<ZSLObject*> kept;
  for (uint32_t i = 0; i < m_owned.GetLength(); ++i) {
    kept.Add(m_owned.GetData()[i]);
    m_owned.GetData()[i] = nullptr;
  }
  ClearBuffer();
  for (uint32_t i = 0; i < kept.GetLength(); ++i) m_owned.Add(kept[i]);
}

// ---- device buffers ----

S3DVertexDeviceBufferInterface* S3DRenderBuffer::FindDeviceBuffer(uint32_t key) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The search starts at the head, so of several nodes with the same key the one attached last is
  // found.
  for (S3DVertexDeviceBufferInterface* node = m_pDeviceBuffers; node; node = node->GetNext())
    if (node->GetKey() == key) return node;
  return nullptr;
}

S3DVertexDeviceBufferInterface* S3DRenderBuffer::FindDeviceBufferOf(const ZSLRuntimeClass* rc) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (S3DVertexDeviceBufferInterface* node = m_pDeviceBuffers; node; node = node->GetNext())
    if (node->IsKindOf(rc)) return node;
  return nullptr;
}

void S3DRenderBuffer::AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) {
  if (!node) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // A chain is put in front whole; one that already leads to the head is
  // the buffer's already.
  S3DVertexDeviceBufferInterface* tail = node;
  // Walks to the end of the chain being attached. With A, B attached, adding the chain C, D gives
  // C, D, A, B.
  while (tail->GetNext()) {
    if (tail == m_pDeviceBuffers) return;
    tail = tail->GetNext();
  }
  // The loop tests only nodes that have a successor, so the last one is compared with the head
  // here; otherwise a sole attached node would be linked to itself. The head changes only after
  // the link has succeeded.
  if (tail == m_pDeviceBuffers || !tail->SetNext(m_pDeviceBuffers)) return;
  m_pDeviceBuffers = node;
}

// ---- variant slots: per-entry enabled byte and material; bones and
// morphing are not recorded here ----

int32_t S3DRenderBuffer::EnableToRenderMesh(int32_t iFirst, int32_t iEnd, bool fEnable) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // A negative end stands for all meshes up to the last. The end is exclusive, so 1 and 3 cover
  // meshes 1 and 2.
  if (iEnd < 0) iEnd = static_cast<int32_t>(GetMeshCount());
  // The whole range is checked before anything is changed, so a bad number leaves every mesh as it
  // was. An empty range succeeds.
  for (int32_t i = iFirst; i < iEnd; ++i)
    if (!GetEntryAt(i)) return 1;
  for (int32_t i = iFirst; i < iEnd; ++i) GetEntryAt(i)->fEnabled = fEnable ? 1 : 0;
  return 0;
}

bool S3DRenderBuffer::IsEnabledToRenderMesh(int32_t iMesh) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  // A mesh that does not exist gives false, the same as a disabled one.
  return e && e->fEnabled;
}

int32_t S3DRenderBuffer::SetMaterialToRenderMesh(int32_t iMesh, S3DMaterial* material) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  if (!e) return 1;
  // Null is accepted and leaves the mesh without a material of its own.
  e->pMaterial = material;
  return 0;
}

S3DMaterial* S3DRenderBuffer::GetMaterialToRenderMesh(int32_t iMesh) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  RenderEntry* e = GetEntryAt(iMesh);
  // Null can mean either that there is no such mesh or that it has no material.
  return e ? e->pMaterial : nullptr;
}

}  // namespace MirelGL
