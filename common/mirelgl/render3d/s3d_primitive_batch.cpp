// S3DPrimitiveBatch: appending, emitting and gathering meshes.
#include "common/mirelgl/render3d/s3d_primitive_batch.h"

#include <cstring>

namespace MirelGL {

namespace {

// Grows the array to n entries, the new ones white, so vertices that came without colours keep a
// neutral one. It never shortens.
void ExtendTo(MSystem::SArray<S3DColor>& colors, uint32_t n) {
  const uint32_t from = colors.GetLength();
  if (from >= n) return;
  colors.SetLength(n);
  for (uint32_t i = from; i < n; ++i) colors[i] = S3DColor{0xFFFFFFFF, 0};
}

}  // namespace

// Follows GetRenderVertexBuffer from wrapper to wrapper until it meets an S3DRenderBuffer, and
// locks that one. A null, a buffer that returns itself or 16 steps without success end the search
// with no lock taken.
S3DMeshLockScope::S3DMeshLockScope(S3DVertexBufferInterface* vb) {
  for (int depth = 0; vb && depth < 16; ++depth) {
    if (vb->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) {
      m_pBuffer = static_cast<S3DRenderBuffer*>(vb);
      m_pBuffer->Lock();
      return;
    }
    S3DVertexBufferInterface* inner = vb->GetRenderVertexBuffer();
    if (inner == vb) return;
    vb = inner;
  }
}

S3DMeshLockScope::~S3DMeshLockScope() {
  // Unlocks only what the constructor found and locked.
  if (m_pBuffer) m_pBuffer->Unlock();
}

// Adds one mesh behind those already held, optionally transformed. The result is 0 when added or
// when there are no vertices, 1 when the mesh does not match the batch or has no positions, and 3
// for a bad type, an index out of range or counts past 32 bits. All these checks come before the
// first change, so a refused mesh leaves the batch as it was and the caller can emit it and start
// again.
int32_t S3DPrimitiveBatch::Append(S3DMaterial* material, int32_t type, uint32_t countIndex, uint32_t countVertex,
                                  uint32_t per, const S4DFloatVector* positions, const S4DFloatVector* normals,
                                  const S2DFloatVector* uvs, const S3DColor* colors, const uint32_t* ext,
                                  const uint32_t* indices, const S3DRenderBuffer::TransformRecord* transform) {
  if (countVertex == 0) return 0;
  if (type < 0 || type > 5) return 3;
  const uint32_t t = m_countVertex;
  // A mesh without extended attributes (per 0) fits any batch, but one with them needs the same
  // size per vertex as the batch's first mesh.
  if (t != 0 && (material != m_pMaterial || type != m_type || (per != 0 && per != m_nPerVertex))) return 1;
  if (!positions) return 1;
  if (indices) {
    // Checked against this mesh's own vertices, since the indices are shifted by t only when
    // stored.
    for (uint32_t k = 0; k < countIndex; ++k)
      if (indices[k] >= countVertex) return 3;
  }
  const uint64_t total = uint64_t{t} + countVertex;
  // Without indices one is made per vertex, so the vertex count is what adds to the total.
  const uint64_t totalIndex = uint64_t{m_countIndex} + (indices ? countIndex : countVertex);
  if (total > 0xFFFFFFFFu || totalIndex > 0xFFFFFFFFu ||
      uint64_t{per ? per : m_nPerVertex} * total > 0xFFFFFFFFu)
    return 3;
  // The first mesh decides material, type and attribute size for those that follow.
  if (t == 0) {
    m_pMaterial = material;
    m_type = type;
    m_nPerVertex = per;
    m_positions.Clear();
    m_normals.Clear();
    m_uvs.Clear();
    m_colors.Clear();
    m_ext.Clear();
    m_indices.Clear();
    m_countIndex = 0;
  }
  const uint32_t n = countVertex;
  S3DFloatMatrix matrix;
  S3DFloatVector offset;
  if (transform) {
    matrix = S3DFloatMatrix(transform->matrix);
    offset = S3DFloatVector{static_cast<float>(transform->offset.x), static_cast<float>(transform->offset.y),
                            static_cast<float>(transform->offset.z)};
  }
  // Positions.
  m_positions.SetLength(t + n);
  S4DFloatVector* p = m_positions.GetData() + t;
  std::memcpy(p, positions, size_t{n} * 16);
  if (transform) {
    for (uint32_t i = 0; i < n; ++i) {
      // Only x, y and z are transformed; the fourth component stays as copied.
      const S3DFloatVector q = matrix * S3DFloatVector{p[i].x, p[i].y, p[i].z};
      p[i].x = q.x + offset.x;
      p[i].y = q.y + offset.y;
      p[i].z = q.z + offset.z;
    }
  }
  // Normals.
  if (normals) {
    // Optional arrays are either empty or as long as the positions. If 8 vertices came without
    // normals and 4 now bring some, the array first grows to 8 and the new ones go to entries 8 to
    // 11, so entry i still belongs to vertex i.
    m_normals.SetLength(t);
    m_normals.SetLength(t + n);
    S4DFloatVector* q = m_normals.GetData() + t;
    std::memcpy(q, normals, size_t{n} * 16);
    if (transform) {
      for (uint32_t i = 0; i < n; ++i) {
        // Normals are directions, so the offset is left out.
        const S3DFloatVector r = matrix * S3DFloatVector{q[i].x, q[i].y, q[i].z};
        q[i].x = r.x;
        q[i].y = r.y;
        q[i].z = r.z;
      }
    }
  } else if (m_normals.GetLength()) {
    m_normals.SetLength(t + n);
  }
  // Texture coordinates.
  if (uvs) {
    m_uvs.SetLength(t);
    m_uvs.SetLength(t + n);
    std::memcpy(m_uvs.GetData() + t, uvs, size_t{n} * 8);
  } else if (m_uvs.GetLength()) {
    m_uvs.SetLength(t + n);
  }
  // Colours.
  const uint32_t a = transform ? transform->transparency : 0;
  if (m_colors.GetLength() || colors || a != 0) {
    // Earlier vertices without colours become white, and so do the new ones before any given
    // colours are copied over them. The transform's colour and transparency therefore always have
    // a value to work on.
    ExtendTo(m_colors, t);
    m_colors.SetLength(t);
    ExtendTo(m_colors, t + n);
    S3DColor* c = m_colors.GetData() + t;
    if (colors) std::memcpy(c, colors, size_t{n} * 8);
    if (transform && !S3DRenderBuffer::IsDefaultColor(transform->color)) {
      for (uint32_t i = 0; i < n; ++i) {
        S3DColor composed = transform->color;
        composed *= c[i];
        c[i] = composed;
      }
    }
    if (a != 0) {
      for (uint32_t i = 0; i < n; ++i) {
        // Transparency scales alpha by (256 - a) / 256: alpha 255 with a = 128 gives 255 * 128 >>
        // 8 = 127. From 256 on the vertex is fully transparent.
        const uint32_t alpha = a < 256 ? ((c[i].rgbMul >> 24) * (256 - a)) >> 8 : 0;
        c[i].rgbMul = (c[i].rgbMul & 0x00FFFFFF) | (alpha << 24);
      }
    }
  }
  // Extended attributes.
  if (per > 0) {
    // Counted in 32-bit words, per of them for each vertex.
    m_ext.SetLength(t * per);
    m_ext.SetLength((t + n) * per);
    if (ext) std::memcpy(m_ext.GetData() + size_t{t} * per, ext, size_t{n} * per * 4);
  } else if (m_ext.GetLength()) {
    // A mesh without attributes still takes its share of words, or those of later meshes would
    // land on the wrong vertices.
    m_ext.SetLength((t + n) * m_nPerVertex);
  }
  m_countVertex = t + n;
  // Indices.
  if (indices) {
    m_indices.SetLength(m_countIndex + countIndex);
    uint32_t* d = m_indices.GetData() + m_countIndex;
    // Indices counted from the mesh's first vertex are shifted to its place in the batch: behind 8
    // vertices, 0, 1, 2 become 8, 9, 10.
    for (uint32_t k = 0; k < countIndex; ++k) d[k] = indices[k] + t;
    m_countIndex += countIndex;
  } else {
    m_indices.SetLength(m_countIndex + n);
    uint32_t* d = m_indices.GetData() + m_countIndex;
    for (uint32_t k = 0; k < n; ++k) d[k] = t + k;
    m_countIndex += n;
  }
  return 0;
}

// Material, type and attribute size may stay, because the next Append sees a vertex count of 0 and
// sets them anew.
void S3DPrimitiveBatch::Reset() {
  m_countVertex = 0;
  m_countIndex = 0;
  m_positions.Clear();
  m_normals.Clear();
  m_uvs.Clear();
  m_colors.Clear();
  m_ext.Clear();
  m_indices.Clear();
}

// Unlike Reset, this also releases the arrays' storage.
void S3DPrimitiveBatch::Free() {
  Reset();
  m_positions.FreeStorage();
  m_normals.FreeStorage();
  m_uvs.FreeStorage();
  m_colors.FreeStorage();
  m_ext.FreeStorage();
  m_indices.FreeStorage();
}

// Adds the batch as one indexed primitive and leaves the extended attributes out. An empty
// optional array is passed as null, which marks it as absent. The batch keeps its contents;
// emptying it is up to the caller.
int32_t S3DPrimitiveBatch::EmitWithoutAttributes(S3DRenderBufferInterface* target) {
  if (!target) return 3;
  return target->AddIndexedPrimitive(m_pMaterial, 0, m_type, m_countIndex, m_countVertex, m_positions.GetData(),
                                     m_normals.GetLength() ? m_normals.GetData() : nullptr,
                                     m_uvs.GetLength() ? m_uvs.GetData() : nullptr,
                                     m_colors.GetLength() ? m_colors.GetData() : nullptr, m_indices.GetData());
}

int32_t S3DPrimitiveBatch::EmitTo(S3DRenderBufferInterface* target) {
  const int32_t result = EmitWithoutAttributes(target);
  // Attributes follow only a successful add, and only for a target that is a vertex buffer; any
  // other target gets the mesh without them.
  if (result == 0 && m_nPerVertex && m_ext.GetLength()) {
    if (auto* vb = zsl_cast<S3DVertexBufferInterface>(target))
      vb->SetExtendVertexAttribute(0, m_nPerVertex, m_countVertex, m_ext.GetData());
  }
  return result;
}

// Changes the stored vertices in place, so a second call works on the result of the first. As in
// Append, normals take the matrix without the offset.
void S3DPrimitiveBatch::Transform(const S3DFloatMatrix& matrix, const S3DFloatVector& offset) {
  for (uint32_t i = 0; i < m_positions.GetLength(); ++i) {
    S4DFloatVector& p = m_positions[i];
    const S3DFloatVector q = matrix * S3DFloatVector{p.x, p.y, p.z};
    p.x = q.x + offset.x;
    p.y = q.y + offset.y;
    p.z = q.z + offset.z;
  }
  for (uint32_t i = 0; i < m_normals.GetLength(); ++i) {
    S4DFloatVector& p = m_normals[i];
    const S3DFloatVector q = matrix * S3DFloatVector{p.x, p.y, p.z};
    p.x = q.x;
    p.y = q.y;
    p.z = q.z;
  }
}

bool S3DPrimitiveBatch::GetBoundingBox(S3DFloatVector& min, S3DFloatVector& max) const {
  // An empty batch has no box; min and max are then left untouched.
  if (!m_countVertex) return false;
  S3DRenderBuffer::CalcBox(min, max, m_positions.GetData(), m_countVertex);
  return true;
}

void S3DPrimitiveBatch::CopyFrom(const S3DPrimitiveBatch& other) {
  // Copying onto itself would gain nothing and is skipped before any array is assigned.
  if (&other == this) return;
  // The pointer is copied, so both batches refer to the same material.
  m_pMaterial = other.m_pMaterial;
  m_type = other.m_type;
  m_countVertex = other.m_countVertex;
  m_nPerVertex = other.m_nPerVertex;
  m_countIndex = other.m_countIndex;
  m_positions = other.m_positions;
  m_normals = other.m_normals;
  m_uvs = other.m_uvs;
  m_colors = other.m_colors;
  m_ext = other.m_ext;
  m_indices = other.m_indices;
}

// Appends the meshes of vb to the batch, asking for each one twice: first for its counts, then for
// its data into arrays of that size. Meshes that cannot be read or have no vertices are skipped.
// Running out of memory ends with 1 and a refused Append with its own result; meshes gathered
// before that stay in the batch.
int32_t mglGatherMeshes(S3DPrimitiveBatch& batch, S3DVertexBufferInterface* vb) {
  if (!vb) return 3;
  // The meshes of a render buffer do not change between the two queries of
  // one mesh: the index array is sized from the first.
  const S3DMeshLockScope hold(vb);
  const uint32_t meshes = vb->GetMeshCount();
  // Shared by all rounds, so a later mesh can reuse the room of an earlier one.
  MSystem::SArray<S4DFloatVector> positions, normals;
  MSystem::SArray<S2DFloatVector> uvs;
  MSystem::SArray<S3DColor> colors;
  MSystem::SArray<uint32_t> indices, ext;
  for (uint32_t m = 0; m < meshes; ++m) {
    S3DVertexBufferInterface::MeshInfo info{};
    if (vb->GetMeshInfoAt(info, static_cast<int32_t>(m), 0) != 0) continue;
    const uint32_t v = info.countVertex;
    const int32_t per = GetPrimitiveVertexCount(info.typeMesh);
    // Indices needed: 12 primitives of 3 vertices want 36. The product is taken in 64 bits so the
    // test below can catch an overflow.
    const uint64_t wanted = uint64_t{info.countPrimitive} * static_cast<uint32_t>(per);
    if (v == 0 || per == 0 || wanted > 0xFFFFFFFFu) continue;
    const uint32_t countIndex = static_cast<uint32_t>(wanted);
    // Reserving first turns a lack of memory into a result before any length is set.
    if (!positions.TryReserve(v) || !normals.TryReserve(v) || !uvs.TryReserve(v) || !colors.TryReserve(v) ||
        !indices.TryReserve(countIndex))
      return 1;
    positions.SetLength(v);
    normals.SetLength(v);
    uvs.SetLength(v);
    colors.SetLength(v);
    indices.SetLength(countIndex);
    const uint64_t extWords = uint64_t{info.nExtendAttributeSize} * v;
    if (extWords > 0xFFFFFFFFu || !ext.TryReserve(static_cast<uint32_t>(extWords))) return 1;
    ext.SetLength(static_cast<uint32_t>(extWords));
    S3DVertexBufferInterface::MeshInfo copy{};
    copy.pvVertex = positions.GetData();
    copy.pvNormal = normals.GetData();
    copy.pvUVMap = uvs.GetData();
    copy.pColor = colors.GetData();
    copy.pIndexedList = countIndex ? indices.GetData() : nullptr;
    copy.pExtendAttribute = extWords ? ext.GetData() : nullptr;
    if (vb->GetMeshInfoAt(copy, static_cast<int32_t>(m), v, 0, 0) != 0 || !copy.pvVertex) continue;
    // The pointers come from copy as the second query left them, not from the local arrays, so a
    // stream it set to null reaches Append as absent.
    const int32_t result = batch.Append(copy.pMaterial, copy.typeMesh, countIndex, v, info.nExtendAttributeSize,
                                        copy.pvVertex, copy.pvNormal, copy.pvUVMap, copy.pColor,
                                        copy.pExtendAttribute, copy.pIndexedList);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace MirelGL
