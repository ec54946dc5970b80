// The model's primitive records: the add, update and primitive-buffer
// slots that keep a record of each primitive before forwarding it, the
// winding repair, the rebuild of the device buffer and the morph targets.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "system/zsl_stub.h"

namespace MirelGL {

using MSystem::SString;

namespace {

// A block handed out by AllocatePrimitiveBuffer may not pass 2^31 bytes.
constexpr uint64_t kMaxPrimitiveBlock = uint64_t{1} << 31;

// What the device refuses (3) or records nothing for (1 here: nothing to
// record, the device answers): a type outside 0-5, no positions, an index
// at or above the vertex count, more indices than vertices without a list.
int32_t CheckPrimitive(int32_t type, uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                       const uint32_t* pIndex) {
  if (type < 0 || type > 5 || !vVertex) return 3;
  if (pIndex) {
    // With 4 vertices an index of 3 passes and 4 is refused. The whole list is checked before
    // RecordPrimitive changes anything, because winding repair and drawing reach vertices through
    // these numbers.
    for (uint32_t i = 0; i < countIndex; ++i)
      if (pIndex[i] >= countVertex) return 3;
  } else if (countIndex > countVertex) {
    // Without a list the vertices are taken in order, so 6 indices over 4 vertices would read two
    // past the end.
    return 3;
  }
  return 0;
}

// A missing list passes, since an update may leave the indices alone. The count is 64 bits wide so
// that callers can pass three times a triangle count without wrapping.
bool IndicesBelow(const uint32_t* pIndex, uint64_t count, uint32_t countVertex) {
  if (!pIndex) return true;
  for (uint64_t i = 0; i < count; ++i)
    if (pIndex[i] >= countVertex) return false;
  return true;
}

// The elements of from lying inside a's own elements (0 when from is not
// one of them): a caller may hand a record's array back to the call that
// stores into it, and growing the array would free what it reads.
template <class T>
uint32_t OwnElementsAt(const MSystem::SArray<T>& a, const T* from) {
  // std::less gives a total order even for pointers into unrelated arrays, where a plain < is
  // unspecified. In an array of 10 elements, a pointer to element 4 yields 6.
  const T* data = a.GetData();
  if (!from || !data || std::less<const T*>()(from, data) || !std::less<const T*>()(from, data + a.GetLength()))
    return 0;
  return a.GetLength() - static_cast<uint32_t>(from - data);
}

// n elements of from put aside in scratch when from lies inside a (those
// past a's end read as zeros); else from itself. Null when no room.
template <class T>
const T* AsideIfOwn(const MSystem::SArray<T>& a, const T* from, uint32_t n, MSystem::SArray<T>& scratch) {
  const uint32_t own = OwnElementsAt(a, from);
  if (!own || !n) return from;
  if (!scratch.TryReserve(n)) return nullptr;
  // Growing from length 0 supplies the zeros for the part that is not copied: with 6 own elements
  // and n = 8, six are copied and the last two stay zero.
  scratch.SetLength(0);
  scratch.SetLength(n);
  std::memcpy(static_cast<void*>(scratch.GetData()), from, size_t{std::min(own, n)} * sizeof(T));
  return scratch.GetData();
}

// Replaces the whole contents, so the length becomes n. It returns false with the array unchanged
// when from is null or there is no room; callers therefore handle a null source themselves.
template <class T>
bool SetArray(MSystem::SArray<T>& to, const T* from, uint32_t n) {
  MSystem::SArray<T> scratch;
  from = AsideIfOwn(to, from, n, scratch);
  if (!from || !to.TryReserve(n)) return false;
  to.SetLength(n);
  if (n) std::memcpy(static_cast<void*>(to.GetData()), from, size_t{n} * sizeof(T));
  return true;
}

// Overwrites the first n elements, growing a shorter array.
template <class T>
bool OverwriteArray(MSystem::SArray<T>& to, const T* from, uint32_t n) {
  MSystem::SArray<T> scratch;
  from = AsideIfOwn(to, from, n, scratch);
  if (!from) return false;
  // A longer array keeps its tail: writing 4 elements into one of 10 changes the first 4 and
  // leaves the length at 10, unlike SetArray, which would cut it to 4.
  if (to.GetLength() < n) {
    if (!to.TryReserve(n)) return false;
    to.SetLength(n);
  }
  if (n) std::memcpy(static_cast<void*>(to.GetData()), from, size_t{n} * sizeof(T));
  return true;
}

// Keeps the device from being given an array shorter than it will read: an incomplete array counts
// as absent. An empty one is null even when nothing is needed.
template <class T>
const T* DataOrNull(const MSystem::SArray<T>& a, uint64_t needed) {
  return a.GetLength() && a.GetLength() >= needed ? a.GetData() : nullptr;
}

}  // namespace

// ---- The record ----

S3DModelBuffer::PrimitiveRecord::PrimitiveRecord(const PrimitiveRecord& other)
    : S3DModelRecord(),
      pMaterial(other.pMaterial),
      typePrimitive(other.typePrimitive),
      countPrimitive(other.countPrimitive),
      nDensityFlags(other.nDensityFlags),
      fpDensity(other.fpDensity),
      countVertex(other.countVertex),
      countExtendAttribute(other.countExtendAttribute),
      iFirstPosition(other.iFirstPosition),
      iFirstNormal(other.iFirstNormal),
      uvs(other.uvs),
      colors(other.colors),
      indices(other.indices),
      extendAttributes(other.extendAttributes),
      boneBindings(other.boneBindings),
      morphingTargets(other.morphingTargets),
      morphingWeights(other.morphingWeights),
      nApplicationWord(other.nApplicationWord) {
  // This constructor copies what it names and nothing else, so a new field must be added here or
  // in the list above. The first-position and first-normal numbers are copied as numbers: the copy
  // refers to the same pool ranges, and no vertices are duplicated.
  for (int k = 0; k < 4; ++k) {
    countSubList[k] = other.countSubList[k];
    subIndices[k] = other.subIndices[k];
  }
  morphTargetNames.Copy(other.morphTargetNames);
}

S3DModelBuffer::PrimitiveRecord::~PrimitiveRecord() = default;

// Compares bone addresses, not names, and returns the first match, or -1 when there is none.
int32_t S3DModelBuffer::PrimitiveRecord::FindBoneBinding(const S3DModelBoneSpace* bone) const {
  for (uint32_t i = 0; i < boneBindings.GetLength(); ++i)
    if (boneBindings[i].pBone == bone) return static_cast<int32_t>(i);
  return -1;
}

// A null name is looked up as the empty string, and null entries are passed over. With duplicate
// names the first position is returned.
int32_t S3DModelBuffer::PrimitiveRecord::FindMorphTargetName(const char16_t* name) const {
  for (uint32_t i = 0; i < morphTargetNames.GetLength(); ++i) {
    const SString* own = morphTargetNames[i];
    if (own && own->Compare(name ? name : u"") == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- Pools ----

int32_t S3DModelBuffer::TakeVertices(MSystem::SArray<S4DFloatVector>& pool, const S4DFloatVector* p, uint32_t n) {
  // The two negative results differ: -1 means no array was given, which is valid for normals,
  // while -2 means the pool could not take the vertices. RecordPrimitive treats only -2 as a
  // failure.
  if (!p) return -1;
  const uint32_t length = pool.GetLength();
  const int32_t inside = IndexIn(pool, p);
  // A range that lies wholly in the pool is shared instead of appended. In a pool of 100, element
  // 40 with n = 50 ends at 90 and returns 40; with n = 70 it would end at 110, so 70 new elements
  // are appended.
  if (inside >= 0 && uint64_t(inside) + n <= length) return inside;
  // Positions are returned as int32_t, so the pool may not grow past 0x7FFFFFFF elements; the sum
  // is formed in 64 bits so that it cannot wrap before the test.
  if (uint64_t{length} + n > 0x7FFFFFFFu) return -2;
  // The pool grows by half its capacity at least, so a model made of many
  // meshes is not copied whole for each one.
  if (length + n > pool.GetCapacity()) {
    // A full pool of 1000 that needs 1001 reserves 1500, and one that needs 4000 reserves 4000. If
    // the generous size cannot be had, the exact size is tried before giving up.
    const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(uint64_t{pool.GetCapacity()} * 3 / 2, length + n), 0x7FFFFFFFu);
    if (!pool.TryReserve(static_cast<uint32_t>(grown)) && !pool.TryReserve(length + n)) return -2;
  }
  // A pointer into the pool whose range passes its end: the elements inside
  // are copied (the pool may move while it grows), the rest are zeros.
  const uint32_t fromPool = inside >= 0 ? length - static_cast<uint32_t>(inside) : 0;
  pool.SetLength(length + n);
  S4DFloatVector* to = pool.GetData() + length;
  if (inside >= 0) {
    // The source is found again from its index, because p may point to the old storage after the
    // reserve. In the case of 70 from element 40 of 100, fromPool is 60 and the last 10 elements
    // are zeros.
    std::memmove(to, pool.GetData() + inside, size_t{fromPool} * sizeof(S4DFloatVector));
  } else if (n) {
    std::memcpy(to, p, size_t{n} * sizeof(S4DFloatVector));
  }
  return static_cast<int32_t>(length);
}

const S4DFloatVector* S3DModelBuffer::PoolRange(const MSystem::SArray<S4DFloatVector>& pool, int32_t first,
                                                uint32_t n, MSystem::SArray<S4DFloatVector>& scratch) {
  // Returns a pointer straight into the pool when the range fits, else a copy in scratch padded
  // with zeros. The result holds until the pool grows or the same scratch is used again, so two
  // ranges needed at once take two scratch arrays. Null means no range or no room.
  if (first < 0) return nullptr;
  const uint32_t length = pool.GetLength();
  if (uint64_t(first) + n <= length) return pool.GetData() + first;
  if (!scratch.TryReserve(n)) return nullptr;
  scratch.SetLength(0);
  scratch.SetLength(n);
  if (static_cast<uint32_t>(first) < length)
    std::memcpy(scratch.GetData(), pool.GetData() + first, size_t{length - static_cast<uint32_t>(first)} * 16);
  return scratch.GetData();
}

void S3DModelBuffer::OverwritePool(MSystem::SArray<S4DFloatVector>& pool, int32_t first, uint32_t n,
                                   const S4DFloatVector* source, uint32_t& watermark) {
  // Nothing grows here, so a source inside the pool stays valid, and memmove copes with overlap.
  // The count is cut at the pool's end. Records sharing this range all see the new values.
  if (!source || first < 0 || static_cast<uint32_t>(first) >= pool.GetLength()) return;
  const uint32_t count = std::min<uint32_t>(n, pool.GetLength() - static_cast<uint32_t>(first));
  std::memmove(pool.GetData() + first, source, size_t{count} * sizeof(S4DFloatVector));
  // The watermark keeps the lowest element changed: at 500 a write from 200 lowers it to 200, and
  // a later write from 300 leaves it there.
  if (watermark > static_cast<uint32_t>(first)) watermark = static_cast<uint32_t>(first);
}

// ---- Adding ----

// A caller array that lies inside one of the pools (but is not the pool's
// own range being shared) would move when the pool grows: such an array is
// copied first, as far as it lies inside the pool, the rest zeros.
template <class T>
const T* S3DModelBuffer::CopyIfInPools(const T* p, uint64_t n, MSystem::SArray<T>& scratch) const {
  if (!p || !n) return p;
  // Addresses are compared as integers because p may have another element type than the pool it
  // points into.
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (const MSystem::SArray<S4DFloatVector>* pool : {&m_positions, &m_normals}) {
    const auto base = reinterpret_cast<uintptr_t>(pool->GetData());
    const uintptr_t end = base + uintptr_t{pool->GetLength()} * sizeof(S4DFloatVector);
    if (!base || at < base || at >= end) continue;
    // The bound keeps n times the element size within 31 bits, so the byte count below cannot
    // overflow. Null for a non-null p tells the caller that there was no room.
    if (n > 0x7FFFFFFFu / sizeof(T) || !scratch.TryReserve(static_cast<uint32_t>(n))) return nullptr;
    scratch.SetLength(0);
    scratch.SetLength(static_cast<uint32_t>(n));
    // Counted in bytes, as the element sizes may differ: six 8-byte UVs starting 32 bytes before
    // the pool's end copy four UVs and leave two at zero.
    std::memcpy(static_cast<void*>(scratch.GetData()), p, std::min<uint64_t>(n * sizeof(T), end - at));
    return scratch.GetData();
  }
  return p;
}

int32_t S3DModelBuffer::RecordPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t type, uint32_t countPrimitive,
                                        uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                                        const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                        const S3DColor* color, const uint32_t* pIndex, PrimitiveRecord** made) {
  *made = nullptr;
  // An instance's geometry is its reference model's: writing into the
  // shared device buffer would change the reference behind its records.
  if (m_pReferenceModel) return 1;
  const int32_t refused = CheckPrimitive(type, countIndex, countVertex, vVertex, pIndex);
  if (refused) return refused;
  // Success with *made still null tells the Add methods to forward the caller's own pointers and
  // not to touch the records afterwards.
  if (countVertex == 0) return 0;  // the device records nothing either
  MSystem::SArray<S4DFloatVector> normals;
  MSystem::SArray<S2DFloatVector> uvs;
  MSystem::SArray<S3DColor> colors;
  MSystem::SArray<uint32_t> indices;
  // A pool's own elements handed in for that pool follow the sharing rule.
  MSystem::SArray<S4DFloatVector> positions;
  const S4DFloatVector* givenVertex = vVertex;
  const S4DFloatVector* givenNormal = vNormal;
  const S2DFloatVector* givenUV = vUV;
  const S3DColor* givenColor = color;
  const uint32_t* givenIndex = pIndex;
  // A pointer into the matching pool is left as it is, since copying it would hide from
  // TakeVertices that the range can be shared. The other arrays are moved out of both pools before
  // either one grows.
  if (IndexIn(m_positions, vVertex) < 0) vVertex = CopyIfInPools(vVertex, countVertex, positions);
  if (IndexIn(m_normals, vNormal) < 0) vNormal = CopyIfInPools(vNormal, countVertex, normals);
  vUV = CopyIfInPools(vUV, countVertex, uvs);
  color = CopyIfInPools(color, countVertex, colors);
  pIndex = CopyIfInPools(pIndex, countIndex, indices);
  // An array that was given but is now null could not be copied. Comparing with the given pointers
  // separates this from an attribute the caller left out.
  if ((givenVertex && !vVertex) || (givenNormal && !vNormal) || (givenUV && !vUV) || (givenColor && !color) ||
      (givenIndex && !pIndex))
    return 1;
  auto* record = new PrimitiveRecord;
  if (!record) return 1;
  record->pMaterial = material;
  record->typePrimitive = type;
  record->countPrimitive = countPrimitive;
  record->countVertex = countVertex;
  // The lengths are noted so that a failure in any later step can take back what was appended. A
  // shared range appended nothing, and its pool then keeps its length.
  const uint32_t positionsBefore = m_positions.GetLength();
  const uint32_t normalsBefore = m_normals.GetLength();
  record->iFirstPosition = TakeVertices(m_positions, vVertex, countVertex);
  record->iFirstNormal = TakeVertices(m_normals, vNormal, countVertex);
  bool ok = record->iFirstPosition != -2 && record->iFirstNormal != -2;
  if (ok && vUV) ok = SetArray(record->uvs, vUV, countVertex);
  if (ok && color) ok = SetArray(record->colors, color, countVertex);
  // Without a list the record's indices stay empty. Rebuild relies on this to tell an indexed
  // strip from a plain one.
  if (ok && pIndex) ok = SetArray(record->indices, pIndex, countIndex);
  if (!ok) {
    delete record;
    m_positions.SetLength(std::min(positionsBefore, m_positions.GetLength()));
    m_normals.SetLength(std::min(normalsBefore, m_normals.GetLength()));
    return 1;
  }
  m_records.Add(record);
  // The repair runs on the record before the device is called, and AddIndexedTriangleList and
  // AddIndexedPrimitive forward the record's list, so record and device get the same turned
  // triangles.
  if ((nFlags & renderFixWinding) && pIndex) FixWinding(record);
  *made = record;
  (void)nFlags;
  return 0;
}

namespace {

// The record stays only when the device took the primitive too, so record
// i is always mesh i.
template <class Records>
int32_t KeepWhenForwarded(Records& records, int32_t forwarded) {
  // Works on the last record, so it must be called right after the RecordPrimitive that added it
  // and only when one was made; otherwise it would drop the record of an earlier mesh.
  if (forwarded != 0 && records.GetLength()) records.RemoveAt(records.GetLength() - 1);
  return forwarded;
}

}  // namespace

// The device gets the record's ranges of the pools and its arrays: the
// caller's pointer may point into a pool that has just moved while it
// grew, or claim more elements than the pool holds after it.
void S3DModelBuffer::ForwardedVertices(const PrimitiveRecord* record, const S4DFloatVector*& vVertex,
                                       const S4DFloatVector*& vNormal, const S2DFloatVector*& vUV,
                                       const S3DColor*& color) const {
  // Without a record the caller's pointers go through unchanged. With one, iFirstPosition is not
  // negative, because a primitive without positions was refused earlier. Attributes the caller
  // left out stay null.
  if (!record) return;
  vVertex = m_positions.GetData() + record->iFirstPosition;
  vNormal = record->iFirstNormal >= 0 ? m_normals.GetData() + record->iFirstNormal : nullptr;
  vUV = vUV ? record->uvs.GetData() : nullptr;
  color = color ? record->colors.GetData() : nullptr;
}

int32_t S3DModelBuffer::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                               uint32_t countVertex, const S4DFloatVector* vVertex,
                                               const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                               const S3DColor* color, const uint32_t* pIndex) {
  // 0xFFFFFFFF / 3 is 1431655765, the largest count whose triple still fits in 32 bits; one more
  // would wrap to a tiny index count and defeat the checks.
  if (countTriangle > 0xFFFFFFFFu / 3) return 3;
  PrimitiveRecord* record = nullptr;
  const int32_t result = RecordPrimitive(material, nFlags, primitiveTriangle, countTriangle, 3 * countTriangle,
                                         countVertex, vVertex, vNormal, vUV, color, pIndex, &record);
  if (result) return result;
  // The record's list is used because its winding may have been repaired, and because the caller's
  // list may have lain in a pool that has moved.
  const uint32_t* indices = record && pIndex ? record->indices.GetData() : pIndex;
  ForwardedVertices(record, vVertex, vNormal, vUV, color);
  const int32_t forwarded = S3DVertexBuffer::AddIndexedTriangleList(material, nFlags, countTriangle, countVertex,
                                                                    vVertex, vNormal, vUV, color, indices);
  return record ? KeepWhenForwarded(m_records, forwarded) : forwarded;
}

int32_t S3DModelBuffer::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                         const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                         const S2DFloatVector* vUV, const S3DColor* color) {
  // A strip of n triangles has n + 2 vertices, so 4 triangles need 6. The limit 0xFFFFFFFD is the
  // last count for which adding 2 does not wrap.
  if (countTriangle > 0xFFFFFFFDu) return 3;
  PrimitiveRecord* record = nullptr;
  const int32_t result = RecordPrimitive(material, nFlags, primitiveTriangleStrip, countTriangle, countTriangle + 2,
                                         countTriangle + 2, vVertex, vNormal, vUV, color, nullptr, &record);
  if (result) return result;
  ForwardedVertices(record, vVertex, vNormal, vUV, color);
  const int32_t forwarded =
      S3DVertexBuffer::AddTriangleStrip(material, nFlags, countTriangle, vVertex, vNormal, vUV, color);
  return record ? KeepWhenForwarded(m_records, forwarded) : forwarded;
}

int32_t S3DModelBuffer::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                            uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                                            const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                            const S3DColor* color, const uint32_t* pIndex) {
  const int32_t per = GetPrimitiveVertexCount(typePrimitive);
  // Also keeps the division below from meeting zero. That division drops an incomplete last
  // primitive from the count: 10 indices at 3 per primitive count as 3.
  if (per <= 0) return 3;
  PrimitiveRecord* record = nullptr;
  const int32_t result = RecordPrimitive(material, nFlags, typePrimitive, countIndex / static_cast<uint32_t>(per),
                                         countIndex, countVertex, vVertex, vNormal, vUV, color, pIndex, &record);
  if (result) return result;
  const uint32_t* indices = record && pIndex ? record->indices.GetData() : pIndex;
  ForwardedVertices(record, vVertex, vNormal, vUV, color);
  const int32_t forwarded = S3DVertexBuffer::AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex,
                                                                 countVertex, vVertex, vNormal, vUV, color, indices);
  return record ? KeepWhenForwarded(m_records, forwarded) : forwarded;
}

// ---- Primitive buffers ----

int32_t S3DModelBuffer::AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t, uint32_t countIndex,
                                                uint32_t countVertex) {
  // Cleared first, so a failed call leaves null pointers that AddPrimitiveBuffer and
  // FreePrimitiveBuffer both turn away.
  prmbuf = PrimitiveBuffer{};
  // A vertex takes 48 bytes (position 16, normal 16, UV 8, colour 8) and an index 4. For 100
  // vertices and 300 indices that is (300 + 1200) * 4 = 6000 bytes.
  const uint64_t bytes = (uint64_t{countIndex} + 12 * uint64_t{countVertex}) * 4;
  if (bytes > kMaxPrimitiveBlock) return 1;
  // A request for nothing still gets 4 bytes, so that its block has an address by which it can be
  // found again.
  auto* block = static_cast<uint8_t*>(zsl_stub_malloc(bytes ? bytes : 4));
  if (!block) return 1;
  std::memset(block, 0, bytes ? bytes : 4);
  m_handedOut.Add(HandedOutBuffer{block, countIndex, countVertex});
  const size_t v = countVertex;
  // The arrays lie one after another in the single block. For 100 vertices the normals start at
  // byte 1600, the UVs at 3200, the colours at 4000 and the indices at 4800.
  prmbuf.pvVertex = reinterpret_cast<S4DFloatVector*>(block);
  prmbuf.pvNormal = reinterpret_cast<S4DFloatVector*>(block + 16 * v);
  prmbuf.pvUVMap = reinterpret_cast<S2DFloatVector*>(block + 32 * v);
  prmbuf.pColor = reinterpret_cast<S3DColor*>(block + 40 * v);
  prmbuf.pIndexedList = countIndex ? reinterpret_cast<uint32_t*>(block + 48 * v) : nullptr;
  return 0;
}

int32_t S3DModelBuffer::AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                           PrimitiveBuffer& prmbuf, uint32_t countIndex, uint32_t countVertex) {
  // The block is recognised by pvVertex, its start address, so a caller must leave that pointer as
  // it was handed out. The other pointers may be set to null to leave an attribute out.
  uint32_t at = 0;
  while (at < m_handedOut.GetLength() && m_handedOut[at].block != prmbuf.pvVertex) ++at;
  // Only a block handed out here, with counts inside what it holds.
  if (!prmbuf.pvVertex || at == m_handedOut.GetLength()) return 3;
  const HandedOutBuffer held = m_handedOut[at];
  // The result stays 3 when the counts claim more than was allocated. Smaller counts are fine, so
  // a caller may allocate for the worst case and add less.
  int32_t result = 3;
  if (countIndex <= held.countIndex && countVertex <= held.countVertex)
    result = AddIndexedPrimitive(material ? material : GetDefaultMaterial(), nFlags, typePrimitive, countIndex,
                                 countVertex, prmbuf.pvVertex, prmbuf.pvNormal, prmbuf.pvUVMap, prmbuf.pColor,
                                 countIndex ? prmbuf.pIndexedList : nullptr);
  // A recognised block is given back whether or not the primitive was accepted, so the caller must
  // not use or free it afterwards. The record does not need it, having its own copies.
  FreePrimitiveBuffer(prmbuf);
  return result;
}

int32_t S3DModelBuffer::FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  // The address is looked up before anything is freed, and the caller's struct is cleared on
  // success, so a second call with the same struct finds no block and returns 1.
  for (uint32_t i = 0; i < m_handedOut.GetLength(); ++i)
    if (m_handedOut[i].block == prmbuf.pvVertex && prmbuf.pvVertex) {
      zsl_stub_free(m_handedOut[i].block);
      m_handedOut.RemoveAt(i);
      prmbuf = PrimitiveBuffer{};
      return 0;
    }
  return 1;  // not a block of this model: nothing freed
}

// ---- Updating ----

void S3DModelBuffer::UpdateRecord(PrimitiveRecord* record, bool strip, uint32_t countIndex,
                                  const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                  const S2DFloatVector* vUVMap, const S3DColor* pColor, const uint32_t* pIndex) {
  // Callers have already matched their vertex count to the record's, so n is valid for the given
  // arrays. A null array leaves that part of the record unchanged.
  const uint32_t n = record->countVertex;
  OverwritePool(m_positions, record->iFirstPosition, n, vVertex, m_nPositionWatermark);
  OverwritePool(m_normals, record->iFirstNormal, n, vNormal, m_nNormalWatermark);
  // A strip's UVs and colours are replaced whole and end up exactly n long; for other primitives
  // the first n are overwritten and a longer array keeps its tail.
  if (strip) {
    if (vUVMap) SetArray(record->uvs, vUVMap, n);
    if (pColor) SetArray(record->colors, pColor, n);
  } else {
    if (vUVMap) OverwriteArray(record->uvs, vUVMap, n);
    if (pColor) OverwriteArray(record->colors, pColor, n);
  }
  if (pIndex) SetArray(record->indices, pIndex, countIndex);
}

int32_t S3DModelBuffer::UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle,
                                                  uint32_t countVertex, const S4DFloatVector* vVertex,
                                                  const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                                  const S3DColor* pColor, const uint32_t* pIndex) {
  if (m_pReferenceModel) return 1;
  // The count is tested before the 32-bit product further down is formed, and the indices before
  // the record is written, so a refused call leaves the record as it was.
  if (countTriangle > 0xFFFFFFFFu / 3 || !IndicesBelow(pIndex, 3 * uint64_t{countTriangle}, countVertex)) return 3;
  PrimitiveRecord* record = GetPrimitiveRecord(iMesh);
  // The record follows when both counts are the ones it was made with. On a mismatch it is left
  // alone, and the call still goes to the device, whose answer is returned.
  if (record && record->countPrimitive == countTriangle && record->countVertex == countVertex)
    UpdateRecord(record, false, 3 * countTriangle, vVertex, vNormal, vUVMap, pColor, pIndex);
  return S3DVertexBuffer::UpdateIndexedTriangleList(iMesh, nFlags, countTriangle, countVertex, vVertex, vNormal,
                                                    vUVMap, pColor, pIndex);
}

int32_t S3DModelBuffer::UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle,
                                            const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                            const S2DFloatVector* vUVMap, const S3DColor* pColor) {
  if (m_pReferenceModel) return 1;
  PrimitiveRecord* record = GetPrimitiveRecord(iMesh);
  // The upper bound comes before the comparison because countTriangle + 2 would wrap for the two
  // largest values. A strip has no index list, so none is passed on.
  if (record && countTriangle <= 0xFFFFFFFDu && record->countPrimitive == countTriangle &&
      record->countVertex == countTriangle + 2)
    UpdateRecord(record, true, 0, vVertex, vNormal, vUVMap, pColor, nullptr);
  return S3DVertexBuffer::UpdateTriangleStrip(iMesh, nFlags, countTriangle, vVertex, vNormal, vUVMap, pColor);
}

int32_t S3DModelBuffer::UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                                                   uint32_t countVertex, const S4DFloatVector* vVertex,
                                                   const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                                   const S3DColor* pColor, const uint32_t* pIndex) {
  if (m_pReferenceModel) return 1;
  if (!IndicesBelow(pIndex, countIndex, countVertex)) return 3;
  PrimitiveRecord* record = GetPrimitiveRecord(iMesh);
  if (record) {
    // A negative vertex count is raised to 0 before the cast, which would otherwise make it huge.
    // A triangle record of 20 primitives matches an update of 60 indices.
    const uint64_t per = static_cast<uint64_t>(std::max(GetPrimitiveVertexCount(record->typePrimitive), 0));
    if (countIndex == per * record->countPrimitive && record->countVertex == countVertex)
      UpdateRecord(record, false, countIndex, vVertex, vNormal, vUVMap, pColor, pIndex);
  }
  return S3DVertexBuffer::UpdateIndexedPrimitiveList(iMesh, nFlags, countIndex, countVertex, vVertex, vNormal, vUVMap,
                                                     pColor, pIndex);
}

int32_t S3DModelBuffer::UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved,
                                                     uint32_t countTriangle, const uint32_t* pIndex) {
  if (m_pReferenceModel) return 1;
  PrimitiveRecord* record = GetPrimitiveRecord(iMesh);
  if (record && iSubList >= 0 && iSubList < 4) {
    // The call brings no vertex count, so the indices are measured against the record's own.
    if (countTriangle > 0xFFFFFFFFu / 3 || !IndicesBelow(pIndex, 3 * uint64_t{countTriangle}, record->countVertex))
      return 3;
    // With a null list the count is stored while the indices are emptied. Rebuild compares the two
    // and does not send a list shorter than its count.
    record->countSubList[iSubList] = countTriangle;
    if (pIndex)
      SetArray(record->subIndices[iSubList], pIndex, 3 * countTriangle);
    else
      record->subIndices[iSubList].SetLength(0);
  }
  return S3DVertexBuffer::UpdateSubIndexedTriangleList(iMesh, iSubList, nReserved, countTriangle, pIndex);
}

int32_t S3DModelBuffer::SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex,
                                                 const uint32_t* pData) {
  if (m_pReferenceModel) return 1;
  PrimitiveRecord* record = GetPrimitiveRecord(iMesh);
  // The record's own words handed back are put aside first: the record's
  // array is emptied and may move before they are read (by it and by the
  // device).
  MSystem::SArray<uint32_t> aside;
  uint64_t total = 0;
  if (record) {
    const uint64_t given = uint64_t{nWordsPerVertex} * countVertex;
    if (OwnElementsAt(record->extendAttributes, pData)) {
      // 0x1FFFFFFF words are just under 2^31 bytes. The product was formed in 64 bits, so it is
      // tested before being narrowed to 32.
      if (given > 0x1FFFFFFFu) return 1;
      pData = AsideIfOwn(record->extendAttributes, pData, static_cast<uint32_t>(given), aside);
      if (!pData && given) return 1;
    }
    total = uint64_t{nWordsPerVertex} * record->countVertex;
    // Room is reserved before the record is altered, so a failure here leaves the old attributes
    // and their word count in place.
    if (total > 0x1FFFFFFFu || !record->extendAttributes.TryReserve(static_cast<uint32_t>(total))) return 1;
    record->countExtendAttribute = nWordsPerVertex;
    record->extendAttributes.SetLength(0);
    record->extendAttributes.SetLength(static_cast<uint32_t>(total));
    // The record always gets words for its full vertex count. With 3 words, 100 vertices and data
    // for 80, it holds 300 words: 240 copied and the last 60 zero.
    const uint64_t copied = uint64_t{nWordsPerVertex} * std::min(countVertex, record->countVertex);
    if (pData && copied) std::memcpy(record->extendAttributes.GetData(), pData, copied * 4);
  }
  return S3DVertexBuffer::SetExtendVertexAttribute(iMesh, nWordsPerVertex, countVertex, pData);
}

int32_t S3DModelBuffer::SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) {
  if (m_pReferenceModel) return 1;
  // Kept in the record so that Rebuild can send the density again after it has cleared the device
  // buffer.
  if (PrimitiveRecord* record = GetPrimitiveRecord(iMesh)) {
    record->fpDensity = fpDensity;
    record->nDensityFlags = flags;
  }
  return S3DVertexBuffer::SetSubMeshDensity(iMesh, fpDensity, flags);
}

int32_t S3DModelBuffer::SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                               uint32_t nTargetCount) {
  // Unlike the geometry updates, this is not refused for an instance. A null array empties its
  // side of the pair, so the two lengths may differ, and passing null for both clears the
  // application.
  if (PrimitiveRecord* record = GetPrimitiveRecord(iMesh)) {
    if (pTarget)
      SetArray(record->morphingTargets, pTarget, nTargetCount);
    else
      record->morphingTargets.SetLength(0);
    if (pApplication)
      SetArray(record->morphingWeights, pApplication, nTargetCount);
    else
      record->morphingWeights.SetLength(0);
  }
  return S3DVertexBuffer::SetMorphingApplication(iMesh, pTarget, pApplication, nTargetCount);
}

// ---- Winding ----

void S3DModelBuffer::FixWinding(PrimitiveRecord* record) { TurnOpposedTriangles(record); }

uint32_t S3DModelBuffer::TurnOpposedTriangles(PrimitiveRecord* record) {
  // The test works on separate triangles, three indices at a time, so primitives with another
  // vertex count are left alone.
  if (!record || GetPrimitiveVertexCount(record->typePrimitive) != 3) return 0;
  // Nothing to compare without positions or normals.
  if (record->iFirstPosition < 0 || record->iFirstNormal < 0) return 0;
  MSystem::SArray<S4DFloatVector> scratchP, scratchN;
  const S4DFloatVector* p = PoolRange(m_positions, record->iFirstPosition, record->countVertex, scratchP);
  const S4DFloatVector* n = PoolRange(m_normals, record->iFirstNormal, record->countVertex, scratchN);
  if (!p || !n) return 0;
  uint32_t turned = 0;
  // May be null for a record without indices; the triangle count is then 0 and the pointer is not
  // read. One or two indices left over at the end are not touched.
  uint32_t* index = record->indices.GetData();
  const uint32_t triangles = record->indices.GetLength() / 3;
  for (uint32_t t = 0; t < triangles; ++t, index += 3) {
    const uint32_t i0 = index[0], i1 = index[1], i2 = index[2];
    // The index is checked again because p and n cover just countVertex elements; a triangle
    // reaching outside is skipped, not turned.
    if (i0 >= record->countVertex || i1 >= record->countVertex || i2 >= record->countVertex) continue;
    const S3DVector a{p[i1].x - p[i0].x, p[i1].y - p[i0].y, p[i1].z - p[i0].z};
    const S3DVector b{p[i2].x - p[i0].x, p[i2].y - p[i0].y, p[i2].z - p[i0].z};
    S3DVector face;
    a.ExteriorProduct(face, b);
    const S3DVector normal{double(n[i0].x) + n[i1].x + n[i2].x, double(n[i0].y) + n[i1].y + n[i2].y,
                           double(n[i0].z) + n[i1].z + n[i2].z};
    // The sum of the three normals stands for their average, as only the sign matters. A face
    // vector (0, 0, 1) against three normals (0, 0, -1) gives -3, so 0, 1, 2 becomes 0, 2, 1.
    // Swapping reverses the face vector, so a second run leaves it alone, and a product of exactly
    // 0 changes nothing.
    if (normal.InnerProduct(face) < 0.0) {
      std::swap(index[1], index[2]);
      ++turned;
    }
  }
  return turned;
}

// ---- Rebuilding ----

int32_t S3DModelBuffer::Rebuild() {
  // An instance draws its reference model's device buffer: nothing of it is
  // rebuilt from the instance's records (they hold no geometry).
  if (m_pReferenceModel) return RebuildSkinning();
  // The device buffer is emptied first so that the meshes are numbered from 0 again and mesh i can
  // match record i.
  S3DVertexBuffer::ClearBuffer();
  m_subBuffers.RemoveAll();
  // Holds the first failure. The loop goes on after it, because stopping would leave the later
  // records without meshes.
  int32_t failed = 0;
  MSystem::SArray<S4DFloatVector> scratchP, scratchN;
  const auto AddEmptySlot = [this](S3DMaterial* material) {
    static const S4DFloatVector kOrigin{0.0f, 0.0f, 0.0f, 1.0f};
    const uint32_t none = 0;
    S3DVertexBuffer::AddIndexedPrimitive(material, 0, primitiveTriangle, 0, 1, &kOrigin, nullptr, nullptr, nullptr,
                                         &none);
  };
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    const PrimitiveRecord* record = m_records[i];
    // Even a null record takes up a mesh number, so it gets a slot too.
    if (!record) {
      AddEmptySlot(nullptr);
      continue;
    }
    const uint32_t n = record->countVertex;
    // A range passing the pool's end is completed with zeros, and a record without normals gives
    // null. The scratch arrays are reused for each record, so these pointers serve this pass
    // alone.
    const S4DFloatVector* p = PoolRange(m_positions, record->iFirstPosition, n, scratchP);
    const S4DFloatVector* nm = PoolRange(m_normals, record->iFirstNormal, n, scratchN);
    const S2DFloatVector* uv = DataOrNull(record->uvs, n);
    const S3DColor* color = DataOrNull(record->colors, n);
    // Whether a mesh came into being is read from the count, not from the result, since an empty
    // record can succeed without making one.
    const uint32_t meshesBefore = GetMeshCount();
    int32_t result;
    // Flags are passed as 0 throughout: the recorded indices already carry any winding repair, so
    // it is not asked for again.
    if (record->typePrimitive == primitiveTriangle) {
      result = S3DVertexBuffer::AddIndexedTriangleList(record->pMaterial, 0, record->countPrimitive, n, p, nm, uv,
                                                       color, DataOrNull(record->indices, 3 * uint64_t{record->countPrimitive}));
    } else if (record->typePrimitive == primitiveTriangleStrip && record->indices.GetLength()) {
      // An indexed strip goes with its whole list, as it was added.
      result = S3DVertexBuffer::AddIndexedPrimitive(record->pMaterial, 0, primitiveTriangleStrip,
                                                    record->indices.GetLength(), n, p, nm, uv, color,
                                                    record->indices.GetData());
    } else if (record->typePrimitive == primitiveTriangleStrip) {
      result = S3DVertexBuffer::AddTriangleStrip(record->pMaterial, 0, record->countPrimitive, p, nm, uv, color);
    } else {
      const uint64_t per = static_cast<uint64_t>(std::max(GetPrimitiveVertexCount(record->typePrimitive), 0));
      // The product is formed in 64 bits and capped, so a large primitive count cannot wrap into a
      // small index count.
      const uint32_t countIndex = static_cast<uint32_t>(std::min<uint64_t>(per * record->countPrimitive, 0xFFFFFFFFu));
      result = S3DVertexBuffer::AddIndexedPrimitive(record->pMaterial, 0, record->typePrimitive, countIndex, n, p,
                                                    nm, uv, color, DataOrNull(record->indices, countIndex));
    }
    if (GetMeshCount() == meshesBefore) {
      // Record i is device mesh i: a record that made no mesh (emptied, or
      // refused) keeps a slot of one vertex and no primitive, which draws
      // nothing, so the records after it keep their meshes. Only a refusal
      // is a failure; an empty record is no fault.
      AddEmptySlot(record->pMaterial);
      if (n != 0 && !failed) failed = result ? result : 1;
      if (GetMeshCount() == meshesBefore && !failed) failed = 1;
      continue;
    }
    if (result != 0 && !failed) failed = result;
    const int32_t mesh = static_cast<int32_t>(GetMeshCount() - 1);
    // The new mesh starts without attributes, density or sub lists, so these are sent again from
    // the record under the number of the mesh just added.
    if (record->countExtendAttribute)
      S3DVertexBuffer::SetExtendVertexAttribute(mesh, record->countExtendAttribute, n,
                                                record->extendAttributes.GetData());
    S3DVertexBuffer::SetSubMeshDensity(mesh, record->fpDensity, record->nDensityFlags);
    for (int k = 0; k < 4; ++k)
      if (record->countSubList[k] && record->subIndices[k].GetLength() >= 3 * uint64_t{record->countSubList[k]})
        S3DVertexBuffer::UpdateSubIndexedTriangleList(mesh, k, 0, record->countSubList[k],
                                                      record->subIndices[k].GetData());
  }
  // Morph targets are addressed by record number, so this waits until all the meshes exist.
  ApplyMorphTargets();
  // The flag is raised just for this call and then put back to its former value, which may already
  // have been 1.
  const uint8_t fresh = m_fFreshSkinning;
  m_fFreshSkinning = 1;
  const int32_t skinning = RebuildSkinning();
  m_fFreshSkinning = fresh;
  return failed ? failed : skinning;
}

// The device holds every target of a mesh over all its vertices. A mesh
// keeps up to 64 targets, or 4096 cells (targets x vertices), freely; past
// that only while its cells stay within 16 per delta its targets hold, so
// many targets holding little or nothing (a few bytes each in a file)
// cannot make targets x vertices of them: the mesh then gets its first
// max(64, 4096 / vertices, 16 x deltas / vertices) targets.
uint32_t S3DModelBuffer::MorphTargetsKept(const PrimitiveRecord& record) const {
  constexpr uint64_t kFreeTargets = 64, kFreeCells = 4096, kCellsPerDelta = 16;
  const uint64_t count = record.morphTargetNames.GetLength(), n = record.countVertex;
  // A record without vertices has 0 cells and leaves here, so the divisions by n at the end do not
  // meet zero.
  if (count <= kFreeTargets || count * n <= kFreeCells) return static_cast<uint32_t>(count);
  uint64_t deltas = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const SString* name = record.morphTargetNames[j];
    const MorphTarget* target = name ? m_morphTargets.Find(name->GetString()) : nullptr;
    if (!target || target->countVertex == 0) continue;
    const uint32_t c = target->countVertex;
    // A target counts once however many kinds of delta it has, and only if at least one of its
    // arrays covers all its vertices.
    const bool held = DataOrNull(target->positionDeltas, c) || DataOrNull(target->normalDeltas, c) ||
                      DataOrNull(target->uvDeltas, c) || DataOrNull(target->colorDeltas, c);
    if (held) deltas += std::min<uint64_t>(c, n);
  }
  // For 200 targets on 1000 vertices there are 200000 cells. At 100 deltas each, 16 * 20000 =
  // 320000 covers them and all stay. At 50 each, 160000 does not, and max(64, 4, 160) keeps the
  // first 160.
  if (count * n <= kCellsPerDelta * deltas) return static_cast<uint32_t>(count);
  return static_cast<uint32_t>(std::max({kFreeTargets, kFreeCells / n, kCellsPerDelta * deltas / n}));
}

void S3DModelBuffer::ApplyMorphTargets() {
  if (m_pReferenceModel) return;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    const PrimitiveRecord* record = m_records[i];
    if (!record || record->morphTargetNames.GetLength() == 0) continue;
    const int32_t mesh = static_cast<int32_t>(i);
    const uint32_t count = MorphTargetsKept(*record);
    // The slots are allocated before they are filled, and with the reduced count, so the loop
    // below must stop at the same number.
    S3DVertexBuffer::AllocateMorphing(mesh, count);
    for (uint32_t j = 0; j < count; ++j) {
      const SString* name = record->morphTargetNames[j];
      const MorphTarget* target = name ? m_morphTargets.Find(name->GetString()) : nullptr;
      // A name without a target leaves slot j unfilled instead of closing the gap, because
      // applications refer to targets by their position in morphTargetNames.
      if (!target) continue;
      const uint32_t n = target->countVertex;
      S3DVertexBuffer::SetMorphingTargetMesh(mesh, static_cast<int32_t>(j), n, DataOrNull(target->positionDeltas, n),
                                             DataOrNull(target->normalDeltas, n), DataOrNull(target->uvDeltas, n),
                                             DataOrNull(target->colorDeltas, n));
      // Weights are sent only when they cover all the target's vertices; a shorter array is passed
      // over.
      if (target->weights.GetLength() >= n && n)
        S3DVertexBuffer::SetMorphingTargetWeight(mesh, static_cast<int32_t>(j), n, target->weights.GetData());
    }
    // This is the class's own method, so it empties the record's targets and weights as well as
    // the device's. After a Rebuild the application has to be set again on meshes with morph
    // targets.
    SetMorphingApplication(mesh, nullptr, nullptr, 0);
  }
}

}  // namespace MirelGL
