// Merging meshes of one material into a single indexed triangle list.
#include <algorithm>
#include <cstring>

#include "common/mirelgl/model/s3d_model_buffer.h"

namespace MirelGL {

using MSystem::SArray;
using MSystem::SString;

namespace {

constexpr uint32_t kDropped = 0xFFFFFFFFu;
constexpr uint32_t kMaxArray = 0x7FFFFFFFu;

// The filler of a vertex without colour.
const S3DColor kNoColor{0xFFFFFFFFu, 0};

template <class T>
bool Grow(SArray<T>& a, uint64_t length) {
  if (length > kMaxArray || !a.TryReserve(static_cast<uint32_t>(length))) return false;
  a.SetLength(static_cast<uint32_t>(length));
  return true;
}

// For lengths already checked against kMaxArray: running out of memory
// there ends the process, as for any engine array.
template <class T>
void Extend(SArray<T>& a, uint64_t length) {
  a.SetLength(static_cast<uint32_t>(std::min<uint64_t>(length, kMaxArray)));
}

}  // namespace

bool S3DModelBuffer::ToIndexedTriangleList(PrimitiveRecord* record) {
  if (!record) return false;
  const uint32_t n = record->countVertex;
  if (record->typePrimitive == primitiveTriangleStrip) {
    // Triangle i of a strip is (i, i + 1 + (i & 1), i + 2 - (i & 1)).
    const uint32_t t = n >= 3 ? std::min(record->countPrimitive, n - 2) : 0;
    SArray<uint32_t> indices;
    if (!Grow(indices, 3 * uint64_t{t})) return false;
    for (uint32_t i = 0; i < t; ++i) {
      indices[3 * i] = i;
      indices[3 * i + 1] = i + 1 + (i & 1);
      indices[3 * i + 2] = i + 2 - (i & 1);
    }
    record->indices = std::move(indices);
    record->typePrimitive = primitiveTriangle;
    record->countPrimitive = t;
    return true;
  }
  if (record->typePrimitive != primitiveTriangle) return false;
  const uint64_t wanted = 3 * uint64_t{record->countPrimitive};
  if (record->indices.GetLength() >= wanted) return true;
  if (record->indices.GetLength() == 0) {
    // An unindexed list draws its vertices in order.
    const uint32_t t = static_cast<uint32_t>(std::min<uint64_t>(record->countPrimitive, n / 3));
    if (!Grow(record->indices, 3 * uint64_t{t})) return false;
    for (uint32_t i = 0; i < 3 * t; ++i) record->indices[i] = i;
    record->countPrimitive = t;
  } else {
    record->countPrimitive = record->indices.GetLength() / 3;
  }
  return true;
}

int32_t S3DModelBuffer::ShiftMorphTarget(MorphTarget* target, int32_t offset, uint32_t length) {
  if (!target) return 3;
  if (length > kMaxArray) return 1;
  // Room for every array first, so that the target changes whole or not.
  const uint64_t extra = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  auto fits = [&](auto& a) {
    return a.GetLength() == 0 ||
           (uint64_t{a.GetLength()} + extra <= kMaxArray &&
            a.TryReserve(static_cast<uint32_t>(std::max<uint64_t>(a.GetLength() + extra, length))));
  };
  if (!fits(target->positionDeltas) || !fits(target->normalDeltas) || !fits(target->uvDeltas) ||
      !fits(target->colorDeltas) || !fits(target->weights))
    return 1;
  auto shift = [&](auto& a) {
    if (a.GetLength() == 0) return;
    if (offset > 0) {
      a.InsertSpace(0, static_cast<uint32_t>(offset));
    } else if (offset < 0) {
      a.RemoveBetween(0, static_cast<uint32_t>(-static_cast<int64_t>(offset)));
    }
    a.SetLength(length);
  };
  shift(target->positionDeltas);
  shift(target->normalDeltas);
  shift(target->uvDeltas);
  shift(target->colorDeltas);
  shift(target->weights);
  target->countVertex = length;
  return 0;
}

int32_t S3DModelBuffer::MergeMeshesOfMaterial(S3DMaterial* material) {
  if (m_pReferenceModel) return 1;
  SArray<uint32_t> found;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    PrimitiveRecord* record = m_records[i];
    if (!record || record->pMaterial != material) continue;
    if (record->typePrimitive != primitiveTriangle && record->typePrimitive != primitiveTriangleStrip) continue;
    if (!ToIndexedTriangleList(record)) continue;
    found.Add(i);
  }
  const int32_t result = found.GetLength() >= 2 ? MergeMeshes(found.GetData(), found.GetLength()) : 0;
  found.FreeStorage();
  return result;
}

int32_t S3DModelBuffer::MergeMeshes(const uint32_t* list, uint32_t count) {
  if (count < 2) return 0;
  if (!list) return 3;
  if (m_pReferenceModel) return 1;
  const uint32_t records = m_records.GetLength();
  // The list names existing records, each once, all triangle meshes.
  {
    SArray<uint8_t> listed;
    if (!listed.TryReserve(records)) return 1;
    listed.SetLength(records);
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t i = list[j];
      if (i >= records || listed[i] || !m_records[i]) return 3;
      listed[i] = 1;
      const int32_t type = m_records[i]->typePrimitive;
      if (type != primitiveTriangle && type != primitiveTriangleStrip) return 3;
    }
  }
  PrimitiveRecord* target = m_records[list[0]];
  for (uint32_t j = 1; j < count; ++j)
    if (m_records[list[j]]->pMaterial != target->pMaterial) return 1;
  // A listed mesh sharing vertices with another mesh cannot move to the end
  // of the pools without taking them from that mesh.
  const uint32_t v = m_positions.GetLength();
  {
    SArray<uint8_t> cover;
    if (!cover.TryReserve(v)) return 1;
    cover.SetLength(v);
    for (uint32_t i = 0; i < records; ++i) {
      const PrimitiveRecord* record = m_records[i];
      if (!record || record->iFirstPosition < 0 || record->countVertex == 0) continue;
      const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
      if (uint64_t{f} + record->countVertex > v) return 3;
      for (uint32_t k = f; k < f + record->countVertex; ++k)
        if (cover[k] < 2) ++cover[k];
    }
    for (uint32_t j = 0; j < count; ++j) {
      const PrimitiveRecord* record = m_records[list[j]];
      if (record->iFirstPosition < 0) continue;
      const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
      for (uint32_t k = f; k < f + record->countVertex; ++k)
        if (cover[k] > 1) return 3;
    }
  }
  // A morph target an unlisted mesh lists too would be shifted away from
  // that mesh's vertices.
  {
    SArray<uint8_t> listed;
    if (!listed.TryReserve(records)) return 1;
    listed.SetLength(records);
    for (uint32_t j = 0; j < count; ++j) listed[list[j]] = 1;
    for (uint32_t j = 0; j < count; ++j) {
      const PrimitiveRecord* record = m_records[list[j]];
      for (uint32_t t = 0; t < record->morphTargetNames.GetLength(); ++t) {
        const SString* name = record->morphTargetNames[t];
        if (!name || !m_morphTargets.Find(name->GetString())) continue;
        for (uint32_t i = 0; i < records; ++i)
          if (!listed[i] && m_records[i] && m_records[i]->FindMorphTargetName(name->GetString()) >= 0) return 3;
      }
    }
  }
  // The merged sizes must stay within the record's limits.
  uint64_t s = 0, triangles = 0, sub[4] = {0, 0, 0, 0};
  uint32_t a = 0;
  bool colors = false;
  for (uint32_t j = 0; j < count; ++j) {
    const PrimitiveRecord* record = m_records[list[j]];
    s += record->countVertex;
    triangles += record->countPrimitive;
    a = std::max(a, record->countExtendAttribute);
    for (int k = 0; k < 4; ++k) sub[k] += record->countSubList[k];
    if (record->countVertex && record->colors.GetLength() >= record->countVertex) colors = true;
  }
  if (s > kMaxArray || 3 * triangles > kMaxArray || s * std::max<uint32_t>(a, 1) > kMaxArray) return 1;
  for (int k = 0; k < 4; ++k)
    if (3 * sub[k] > kMaxArray) return 1;
  for (uint32_t j = 0; j < count; ++j)
    if (!ToIndexedTriangleList(m_records[list[j]])) return 1;

  // Vertex order: the other meshes first, then the listed ones in list
  // order; vertices of no mesh are dropped.
  {
    SArray<uint32_t> map;
    SArray<uint8_t> listed;
    if (!map.TryReserve(v) || !listed.TryReserve(records)) return 1;
    map.SetLength(v);
    std::fill_n(map.GetData(), v, kDropped);
    listed.SetLength(records);
    for (uint32_t j = 0; j < count; ++j) listed[list[j]] = 1;
    uint32_t next = 0;
    auto number = [&](const PrimitiveRecord* record) {
      if (!record || record->iFirstPosition < 0) return;
      const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
      for (uint32_t k = f; k < f + record->countVertex; ++k)
        if (map[k] == kDropped) map[k] = next++;
    };
    for (uint32_t i = 0; i < records; ++i)
      if (!listed[i]) number(m_records[i]);
    const uint32_t listedStart = next;
    for (uint32_t j = 0; j < count; ++j) number(m_records[list[j]]);
    const int32_t remapped = RemapVertices(map.GetData(), v, next);
    if (remapped) return remapped;
    // A target without vertices starts where the listed vertices do, so
    // that the appended meshes' indices (raised by its count of 0) name
    // them; whatever it listed named no vertex.
    if (target->countVertex == 0 || target->iFirstPosition < 0) {
      target->countVertex = 0;
      target->countPrimitive = 0;
      target->indices.SetLength(0);
      target->uvs.SetLength(0);
      target->colors.SetLength(0);
      target->extendAttributes.SetLength(0);
      for (int k = 0; k < 4; ++k) {
        target->subIndices[k].SetLength(0);
        target->countSubList[k] = 0;
      }
      target->iFirstPosition = target->iFirstNormal = -1;
      for (uint32_t j = 1; j < count; ++j) {
        const PrimitiveRecord* other = m_records[list[j]];
        if (other->countVertex && other->iFirstPosition >= 0) {
          target->iFirstPosition = static_cast<int32_t>(listedStart);
          target->iFirstNormal = other->iFirstNormal >= 0 ? target->iFirstPosition : -1;
          break;
        }
      }
    }
  }
  const int32_t iTarget = static_cast<int32_t>(list[0]);

  // Bone bindings to the merged meshes become bindings to the target.
  for (uint32_t b = 0; b < m_bones.GetLength(); ++b)
    if (S3DModelBoneSpace* bone = m_bones.GetValueAt(b))
      for (uint32_t j = 1; j < count; ++j) bone->CopyBinding(iTarget, static_cast<int32_t>(list[j]));

  // Morph targets cover the merged mesh, each shifted to its mesh's place.
  {
    SArray<MorphTarget*> handled;
    uint32_t offset = 0;
    for (uint32_t j = 0; j < count; ++j) {
      PrimitiveRecord* mesh = m_records[list[j]];
      for (uint32_t t = 0; t < mesh->morphTargetNames.GetLength(); ++t) {
        const SString* name = mesh->morphTargetNames[t];
        MorphTarget* morph = name ? m_morphTargets.Find(name->GetString()) : nullptr;
        if (!morph) continue;
        bool seen = false;
        for (uint32_t h = 0; h < handled.GetLength() && !seen; ++h) seen = handled[h] == morph;
        if (seen) continue;
        handled.Add(morph);
        ShiftMorphTarget(morph, static_cast<int32_t>(offset), static_cast<uint32_t>(s));
        if (j && target->FindMorphTargetName(name->GetString()) < 0) target->morphTargetNames.Add(new SString(*name));
      }
      offset += mesh->countVertex;
      if (j) mesh->morphTargetNames.RemoveAll();
    }
    handled.FreeStorage();
  }

  // The target's colours and extended attributes made ready for the rest.
  if (colors && target->colors.GetLength() < target->countVertex) {
    const uint32_t had = target->colors.GetLength();
    Extend(target->colors, target->countVertex);
    for (uint32_t k = had; k < target->countVertex; ++k) target->colors[k] = kNoColor;
  }
  if (a > target->countExtendAttribute) {
    const uint32_t old = target->countExtendAttribute;
    SArray<uint32_t> words;
    Extend(words, uint64_t{a} * target->countVertex);
    for (uint32_t k = 0; k < target->countVertex; ++k)
      for (uint32_t w = 0; w < old; ++w) {
        const uint64_t from = uint64_t{k} * old + w;
        if (from < target->extendAttributes.GetLength()) words[k * a + w] = target->extendAttributes[from];
      }
    target->extendAttributes = std::move(words);
    target->countExtendAttribute = a;
  }

  // The other meshes appended to the target.
  for (uint32_t j = 1; j < count; ++j) {
    const PrimitiveRecord* other = m_records[list[j]];
    const uint32_t r = target->countVertex;
    const uint32_t on = other->countVertex;
    target->countVertex += on;
    // UVs: the other's, or (0, 0); a target without UVs gets zeros for its
    // own vertices when the other brings some.
    const bool otherUV = on && other->uvs.GetLength() >= on;
    if (otherUV || target->uvs.GetLength()) {
      const uint32_t had = std::min(target->uvs.GetLength(), r);
      Extend(target->uvs, r);
      std::fill(target->uvs.GetData() + had, target->uvs.GetData() + r, S2DFloatVector{});
      Extend(target->uvs, uint64_t{r} + on);
      if (otherUV) std::memcpy(static_cast<void*>(target->uvs.GetData() + r), other->uvs.GetData(), size_t{on} * 8);
    }
    // Colours: the other's, or the filler.
    const bool otherColor = on && other->colors.GetLength() >= on;
    if (colors || target->colors.GetLength()) {
      const uint32_t had = std::min(target->colors.GetLength(), r);
      Extend(target->colors, uint64_t{r} + on);
      std::fill(target->colors.GetData() + had, target->colors.GetData() + r + on, kNoColor);
      if (otherColor)
        std::memcpy(static_cast<void*>(target->colors.GetData() + r), other->colors.GetData(), size_t{on} * 8);
    }
    // Extended attributes: the other's values in front of each slot.
    if (const uint32_t per = target->countExtendAttribute) {
      const uint32_t own = other->countExtendAttribute;
      Extend(target->extendAttributes, uint64_t{r} * per);
      Extend(target->extendAttributes, (uint64_t{r} + on) * per);
      uint32_t* to = target->extendAttributes.GetData() + uint64_t{r} * per;
      std::fill(to, to + uint64_t{on} * per, 0u);
      for (uint32_t k = 0; k < on; ++k)
        for (uint32_t w = 0; w < std::min(own, per); ++w) {
          const uint64_t from = uint64_t{k} * own + w;
          if (from < other->extendAttributes.GetLength()) to[uint64_t{k} * per + w] = other->extendAttributes[from];
        }
    }
    // Triangles and the four sub-lists, raised by the target's old count.
    // A triangle naming a vertex past the other mesh's (as one of a mesh
    // without vertices does) would name the next mesh's or none: dropped.
    auto append = [r, on](SArray<uint32_t>& to, uint32_t toCount, const SArray<uint32_t>& from, uint32_t fromCount) {
      const uint32_t keep = std::min<uint32_t>(to.GetLength(), 3 * toCount);
      const uint32_t add = std::min<uint32_t>(from.GetLength(), 3 * fromCount) / 3 * 3;
      to.SetLength(keep);
      Extend(to, uint64_t{keep} + add);
      uint32_t at = keep;
      for (uint32_t i = 0; i < add; i += 3) {
        if (from[i] >= on || from[i + 1] >= on || from[i + 2] >= on) continue;
        for (uint32_t k = 0; k < 3; ++k) to[at + k] = from[i + k] + r;
        at += 3;
      }
      to.SetLength(at);
      return at / 3;
    };
    target->countPrimitive = append(target->indices, target->countPrimitive, other->indices, other->countPrimitive);
    for (int k = 0; k < 4; ++k)
      target->countSubList[k] =
          append(target->subIndices[k], target->countSubList[k], other->subIndices[k], other->countSubList[k]);
  }

  // Pose entries of the merged meshes' groups join the target's group.
  {
    const MeshGroup* group = nullptr;
    const char16_t* targetName = nullptr;
    const S3DModelBuffer* table = TableModel();
    MSystem::SObjectArray<SString> sources;
    for (uint32_t g = 0; g < table->m_meshGroups.GetLength(); ++g) {
      const MeshGroup* candidate = table->m_meshGroups.GetValueAt(g);
      if (!candidate) continue;
      if (!group && candidate->iFirstMesh == list[0]) {
        group = candidate;
        targetName = table->m_meshGroups.GetTagAt(g).GetString();
      }
      for (uint32_t j = 1; j < count; ++j)
        if (candidate->iFirstMesh == list[j]) {
          sources.Add(new SString(table->m_meshGroups.GetTagAt(g)));
          break;
        }
    }
    if (group && sources.GetLength()) {
      const SString name(targetName ? targetName : u"");
      SArray<const char16_t*> texts;
      for (uint32_t i = 0; i < sources.GetLength(); ++i) texts.Add(sources[i]->GetString());
      m_poses.MergeMeshes(name.GetString(), texts.GetData(), texts.GetLength());
      texts.FreeStorage();
    }
  }

  // The merged meshes go, largest index first so the others stay valid.
  {
    SArray<uint32_t> gone;
    for (uint32_t j = 1; j < count; ++j) gone.Add(list[j]);
    std::sort(gone.GetData(), gone.GetData() + gone.GetLength());
    for (uint32_t i = gone.GetLength(); i-- > 0;) RemoveMeshAt(gone[i]);
    gone.FreeStorage();
  }
  UpdateBoneWeightRanges();
  Rebuild();
  return 0;
}

}  // namespace MirelGL
