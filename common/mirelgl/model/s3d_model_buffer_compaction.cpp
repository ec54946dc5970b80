// Renumbering the model's vertices through a vertex map, dropping the
// vertices no primitive uses, and removing meshes with what only they use.
#include <algorithm>
#include <cstring>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"

namespace MirelGL {

using MSystem::SArray;
using MSystem::SString;

namespace {

constexpr uint32_t kDropped = 0xFFFFFFFFu;

// The map entry of old vertex k, dropped outside the map.
inline uint32_t MapAt(const uint32_t* map, uint32_t oldCount, uint64_t k) {
  return k < oldCount ? map[k] : kDropped;
}

// A per-vertex array of n entries of `per` elements renumbered in place:
// entry l goes to slot map[first + l] - z of a new array of c entries, new
// slots zero. Left alone unless it holds at least n entries.
template <class T>
bool RenumberArray(SArray<T>& a, uint32_t per, const uint32_t* map, uint32_t oldCount, uint32_t first, uint32_t n,
                   uint32_t z, uint32_t c) {
  if (per == 0 || uint64_t{a.GetLength()} < uint64_t{n} * per) return true;
  const uint64_t total = uint64_t{c} * per;
  if (total > kMaxModelPoolEntries) return false;
  SArray<T> out;
  if (!out.TryReserve(static_cast<uint32_t>(total))) return false;
  out.SetLength(static_cast<uint32_t>(total));
  const T* in = a.GetData();
  for (uint32_t l = 0; l < n; ++l) {
    const uint32_t m = MapAt(map, oldCount, uint64_t{first} + l);
    if (m == kDropped) continue;
    std::memcpy(static_cast<void*>(out.GetData() + uint64_t{m - z} * per), in + uint64_t{l} * per, sizeof(T) * per);
  }
  a = std::move(out);
  return true;
}

// Indices relative to the old first vertex rewritten relative to the new
// one; an index naming a dropped or foreign vertex becomes 0.
void RenumberIndices(SArray<uint32_t>& indices, const uint32_t* map, uint32_t oldCount, uint32_t first, uint32_t n,
                     uint32_t z) {
  uint32_t* p = indices.GetData();
  for (uint32_t i = 0; i < indices.GetLength(); ++i) {
    const uint32_t m = p[i] < n ? MapAt(map, oldCount, uint64_t{first} + p[i]) : kDropped;
    p[i] = m == kDropped ? 0 : m - z;
  }
}

// The record's vertex range clipped to the pool; false when it has none.
bool RangeOf(const S3DModelBuffer::PrimitiveRecord* record, uint32_t pool, uint32_t& first, uint32_t& n) {
  if (!record || record->iFirstPosition < 0 || record->countVertex == 0) return false;
  first = static_cast<uint32_t>(record->iFirstPosition);
  if (first >= pool) return false;
  n = static_cast<uint32_t>(std::min<uint64_t>(record->countVertex, pool - first));
  return true;
}

}  // namespace

int32_t S3DModelBuffer::RemapVertices(const uint32_t* map, uint32_t oldCount, uint32_t newCount) {
  if (m_pReferenceModel) return 1;
  if ((!map && oldCount) || oldCount != m_positions.GetLength() || newCount > kMaxModelPoolEntries) return 3;
  // Every kept vertex gets an index of its own below the new count.
  {
    SArray<uint8_t> taken;
    if (!taken.TryReserve(newCount)) return 1;
    taken.SetLength(newCount);
    for (uint32_t k = 0; k < oldCount; ++k) {
      const uint32_t m = map[k];
      if (m == kDropped) continue;
      if (m >= newCount || taken[m]) return 3;
      taken[m] = 1;
    }
  }
  // 1. The pools, moved into new arrays. The normal pool comes out parallel
  // to the positions: vertex k's normal is the one its mesh pairs with it.
  const bool withNormals = m_normals.GetLength() != 0;
  SArray<S4DFloatVector> positions, normals;
  if (!positions.TryReserve(newCount) || (withNormals && !normals.TryReserve(newCount))) return 1;
  positions.SetLength(newCount);
  if (withNormals) normals.SetLength(newCount);
  for (uint32_t k = 0; k < oldCount; ++k) {
    const uint32_t m = map[k];
    if (m == kDropped) continue;
    positions[m] = m_positions[k];
    if (withNormals && k < m_normals.GetLength()) normals[m] = m_normals[k];
  }
  if (withNormals) {
    for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
      const PrimitiveRecord* record = m_records[i];
      uint32_t first, n;
      if (!RangeOf(record, oldCount, first, n) || record->iFirstNormal < 0 ||
          record->iFirstNormal == record->iFirstPosition)
        continue;
      const uint32_t fn = static_cast<uint32_t>(record->iFirstNormal);
      for (uint32_t l = 0; l < n; ++l) {
        const uint32_t m = map[first + l];
        if (m == kDropped) continue;
        normals[m] = uint64_t{fn} + l < m_normals.GetLength() ? m_normals[fn + l] : S4DFloatVector{};
      }
    }
  }
  // 3. Per record: range, per-vertex arrays, index lists, morph targets.
  // Done before the pools are replaced so that a failure changes nothing of
  // them; the record arrays are renumbered only once all fit.
  SArray<MorphTarget*> handled;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    PrimitiveRecord* record = m_records[i];
    if (!record) continue;
    uint32_t first, n;
    if (!RangeOf(record, oldCount, first, n)) {
      if (record->iFirstPosition >= 0 && record->countVertex) {
        // A range wholly past the pool refers to nothing left.
        record->iFirstPosition = record->iFirstNormal = -1;
        record->countVertex = 0;
      }
      continue;
    }
    const uint32_t oldN = record->countVertex;
    uint32_t z = kDropped, d = 0;
    for (uint32_t l = 0; l < n; ++l) {
      const uint32_t m = map[first + l];
      if (m == kDropped) continue;
      z = std::min(z, m);
      d = std::max(d, m);
    }
    if (z == kDropped) {
      // Nothing of the mesh survives: it refers to no vertex.
      record->iFirstPosition = record->iFirstNormal = -1;
      record->countVertex = 0;
      record->countPrimitive = 0;
      record->uvs.SetLength(0);
      record->colors.SetLength(0);
      record->indices.SetLength(0);
      record->extendAttributes.SetLength(0);
      for (int k = 0; k < 4; ++k) {
        record->subIndices[k].SetLength(0);
        record->countSubList[k] = 0;
      }
      continue;
    }
    const uint32_t c = d - z + 1;
    RenumberArray(record->uvs, 1, map, oldCount, first, oldN, z, c);
    RenumberArray(record->colors, 1, map, oldCount, first, oldN, z, c);
    RenumberArray(record->extendAttributes, record->countExtendAttribute, map, oldCount, first, oldN, z, c);
    // A plain strip has no list; an indexed one's is renumbered as a list's.
    RenumberIndices(record->indices, map, oldCount, first, oldN, z);
    for (int k = 0; k < 4; ++k) RenumberIndices(record->subIndices[k], map, oldCount, first, oldN, z);
    for (uint32_t j = 0; j < record->morphTargetNames.GetLength(); ++j) {
      const SString* name = record->morphTargetNames[j];
      MorphTarget* target = name ? m_morphTargets.Find(name->GetString()) : nullptr;
      if (!target || target->countVertex != oldN) continue;
      MorphTarget** begin = handled.GetData();
      MorphTarget** end = begin + handled.GetLength();
      MorphTarget** at = std::lower_bound(begin, end, target);
      if (at != end && *at == target) continue;
      handled.Insert(static_cast<uint32_t>(at - begin), target);
      const uint32_t full = oldN;
      // The position deltas always, the others when they cover the mesh.
      if (target->positionDeltas.GetLength() < full) target->positionDeltas.SetLength(full);
      RenumberArray(target->positionDeltas, 1, map, oldCount, first, full, z, c);
      RenumberArray(target->normalDeltas, 1, map, oldCount, first, full, z, c);
      RenumberArray(target->uvDeltas, 1, map, oldCount, first, full, z, c);
      RenumberArray(target->colorDeltas, 1, map, oldCount, first, full, z, c);
      target->countVertex = c;
    }
    record->iFirstPosition = static_cast<int32_t>(z);
    record->iFirstNormal = record->iFirstNormal >= 0 ? static_cast<int32_t>(z) : -1;
    record->countVertex = c;
  }
  handled.FreeStorage();
  // 2. The pools replaced and committed from 0.
  m_positions = std::move(positions);
  m_normals = std::move(normals);
  m_nPositionWatermark = std::min(m_nPositionWatermark, newCount);
  m_nNormalWatermark = std::min(m_nNormalWatermark, m_normals.GetLength());
  CommitPositions(0, newCount);
  CommitNormals(0, m_normals.GetLength());
  // 4. The weight maps, each over its surviving vertices widened to whole
  // meshes.
  SArray<float> weights, dense;
  for (uint32_t b = 0; b < m_bones.GetLength(); ++b) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(b);
    if (!bone) continue;
    S3DBoneWeightMap& wm = bone->GetWeightMap();
    if (wm.GetLength() == 0) continue;
    const uint32_t base = wm.GetBase();
    if (base >= oldCount) {
      wm.Clear();
      continue;
    }
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(wm.GetLength(), oldCount - base));
    uint32_t lo = kDropped, hi = 0;
    for (uint32_t l = 0; l < length; ++l) {
      const uint32_t m = map[base + l];
      if (m == kDropped) continue;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    if (lo == kDropped) {
      // None of its vertices survives: the indices now name other vertices.
      wm.Clear();
      continue;
    }
    for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
      const PrimitiveRecord* record = m_records[i];
      if (!record || record->iFirstPosition < 0 || record->countVertex == 0) continue;
      const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
      const uint32_t last = f + record->countVertex - 1;
      if (lo >= f && lo <= last) lo = f;
      if (hi >= f && hi <= last) hi = last;
    }
    const uint32_t span = hi - lo + 1;
    if (!weights.TryReserve(length) || !dense.TryReserve(span)) {
      wm.Clear();
      continue;
    }
    weights.SetLength(length);
    wm.Read(base, weights.GetData(), length);
    dense.SetLength(0);
    dense.SetLength(span);
    for (uint32_t l = 0; l < length; ++l) {
      const uint32_t m = map[base + l];
      if (m != kDropped && m >= lo && m <= hi) dense[m - lo] = weights[l];
    }
    wm.ResetRange(lo, span);
    wm.Write(lo, dense.GetData(), span);
  }
  return 0;
}

int32_t S3DModelBuffer::RemoveUnusedVertices() {
  if (m_pReferenceModel) return 1;
  const uint32_t v = m_positions.GetLength();
  SArray<uint32_t> map;
  if (!map.TryReserve(v)) return 1;
  map.SetLength(v);
  std::fill_n(map.GetData(), v, kDropped);
  auto mark = [&](uint32_t first, uint32_t n, uint32_t i) {
    if (i < n) map[first + i] = first + i;
  };
  for (uint32_t r = 0; r < m_records.GetLength(); ++r) {
    const PrimitiveRecord* record = m_records[r];
    uint32_t first, n;
    if (!RangeOf(record, v, first, n)) continue;
    if (record->typePrimitive == primitiveTriangleStrip && record->indices.GetLength()) {
      // An indexed strip uses the vertices its list names.
      for (uint32_t i = 0; i < record->indices.GetLength(); ++i) mark(first, n, record->indices[i]);
    } else if (record->typePrimitive == primitiveTriangleStrip) {
      // T triangles use the vertices 0 .. T + 1.
      const uint64_t used = record->countPrimitive ? uint64_t{record->countPrimitive} + 2 : 0;
      for (uint64_t i = 0; i < used && i < n; ++i) mark(first, n, static_cast<uint32_t>(i));
    } else if (record->typePrimitive == primitiveTriangle) {
      const uint64_t wanted = 3 * uint64_t{record->countPrimitive};
      if (record->indices.GetLength()) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(record->indices.GetLength(), wanted));
        for (uint32_t i = 0; i < count; ++i) mark(first, n, record->indices[i]);
      } else {
        // An unindexed list draws its vertices in order.
        for (uint64_t i = 0; i < wanted && i < n; ++i) mark(first, n, static_cast<uint32_t>(i));
      }
    } else {
      // Points and lines: every vertex counts as used.
      for (uint32_t i = 0; i < n; ++i) mark(first, n, i);
    }
    // Vertices named by a sub-index list stay too.
    for (int k = 0; k < 4; ++k)
      for (uint32_t i = 0; i < record->subIndices[k].GetLength(); ++i) mark(first, n, record->subIndices[k][i]);
  }
  uint32_t kept = 0;
  for (uint32_t k = 0; k < v; ++k)
    if (map[k] != kDropped) map[k] = kept++;
  const int32_t result = kept == v ? 0 : RemapVertices(map.GetData(), v, kept);
  map.FreeStorage();
  return result;
}

void S3DModelBuffer::UpdateBoneWeightRanges() {
  for (uint32_t b = 0; b < m_bones.GetLength(); ++b) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(b);
    if (!bone) continue;
    S3DBoneWeightMap& wm = bone->GetWeightMap();
    wm.Trim();
    uint64_t lo = UINT64_MAX, hi = 0;
    if (wm.GetLength()) {
      lo = wm.GetBase();
      hi = uint64_t{wm.GetBase()} + wm.GetLength() - 1;
    }
    SArray<S3DBoneMeshBinding>& bindings = bone->GetMeshBindings();
    for (uint32_t i = 0; i < bindings.GetLength();) {
      const PrimitiveRecord* record = GetPrimitiveRecord(bindings[i].iMesh);
      if (!record) {
        bindings.RemoveAt(i);
        continue;
      }
      if (record->iFirstPosition >= 0 && record->countVertex) {
        const uint64_t f = static_cast<uint32_t>(record->iFirstPosition);
        lo = std::min(lo, f);
        hi = std::max(hi, f + record->countVertex - 1);
      }
      ++i;
    }
    if (lo > hi || hi > 0xFFFFFFFEu) continue;
    const uint64_t span = hi - lo + 1;
    if (wm.GetLength() < span) wm.ExtendRange(static_cast<uint32_t>(lo), static_cast<uint32_t>(span));
  }
}

void S3DModelBuffer::RemoveMeshAt(uint32_t index) {
  if (index >= m_records.GetLength()) return;
  TablesChanged();
  m_records.RemoveAt(index);
  const int32_t removed = static_cast<int32_t>(index);
  auto renumber = [removed](S3DModelBoneSpace* bone) {
    SArray<S3DBoneMeshBinding>& bindings = bone->GetMeshBindings();
    for (uint32_t i = 0; i < bindings.GetLength();) {
      if (bindings[i].iMesh == removed) {
        bindings.RemoveAt(i);
        continue;
      }
      if (bindings[i].iMesh > removed) --bindings[i].iMesh;
      ++i;
    }
  };
  // The tree from the root, then the bones of the table that hang outside
  // it (their bindings would otherwise name the wrong meshes).
  SArray<S3DModelBoneSpace*> seen;
  m_rootBone.ForEachBone([&](S3DModelBoneSpace* bone) {
    renumber(bone);
    seen.Add(bone);
  });
  std::sort(seen.GetData(), seen.GetData() + seen.GetLength());
  for (uint32_t b = 0; b < m_bones.GetLength(); ++b) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(b);
    if (bone && !std::binary_search(seen.GetData(), seen.GetData() + seen.GetLength(), bone)) renumber(bone);
  }
  seen.FreeStorage();
  for (uint32_t g = 0; g < m_meshGroups.GetLength();) {
    MeshGroup* group = m_meshGroups.GetValueAt(g);
    if (group) {
      if (index < group->iFirstMesh) {
        --group->iFirstMesh;
      } else if (uint64_t{index} < uint64_t{group->iFirstMesh} + group->countMesh) {
        if (group->countMesh == 1) {
          m_meshGroups.RemoveAt(g);
          continue;
        }
        --group->countMesh;
      }
    }
    ++g;
  }
}

int32_t S3DModelBuffer::DeleteMesh(uint32_t index) {
  PrimitiveRecord* record = GetPrimitiveRecord(index < m_records.GetLength() ? static_cast<int32_t>(index) : -1);
  if (!record || m_pReferenceModel) return 1;
  MSystem::SObjectArray<SString> names;
  names.Copy(record->morphTargetNames);
  const uint32_t v = m_positions.GetLength();
  uint32_t first = 0, n = 0;
  const bool hasRange = RangeOf(record, v, first, n);
  RemoveMeshAt(index);
  for (uint32_t j = 0; j < names.GetLength(); ++j) {
    const SString* name = names[j];
    if (!name || IsMorphTargetListed(name->GetString())) continue;
    const int32_t at = m_morphTargets.FindIndex(name->GetString());
    if (at >= 0) m_morphTargets.RemoveAt(static_cast<uint32_t>(at));
  }
  if (hasRange) {
    // The mesh's vertices go, except those another mesh's range covers.
    SArray<uint32_t> map;
    if (map.TryReserve(v)) {
      map.SetLength(v);
      for (uint32_t k = 0; k < v; ++k) map[k] = k - first < n ? kDropped : 0;
      for (uint32_t r = 0; r < m_records.GetLength(); ++r) {
        uint32_t f, c;
        if (!RangeOf(m_records[r], v, f, c) || f >= first + n || f + c <= first) continue;
        for (uint32_t k = std::max(f, first); k < std::min(f + c, first + n); ++k) map[k] = 0;
      }
      uint32_t kept = 0;
      for (uint32_t k = 0; k < v; ++k)
        if (map[k] != kDropped) map[k] = kept++;
      if (kept != v) RemapVertices(map.GetData(), v, kept);
    }
  }
  UpdateBoneWeightRanges();
  return 0;
}

}  // namespace MirelGL
