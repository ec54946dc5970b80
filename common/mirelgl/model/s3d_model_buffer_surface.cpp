// Repairs and queries of the model's mesh surfaces: triangle orientation,
// flipping, normal smoothing and bone-weight unification of coincident
// vertices, mesh-group renaming and the usage tests.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

using MSystem::SArray;
using MSystem::SString;

namespace {

struct Vec3 {
  double x, y, z;
};

inline Vec3 Of(const S4DFloatVector& v) { return Vec3{v.x, v.y, v.z}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The coordinates are widened to double before the subtraction, so the difference of two large
// floats can't overflow. The result stays squared, and callers compare it with a squared distance.
inline double Distance2(const S4DFloatVector& a, const S4DFloatVector& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}
// A vector of length zero comes back unchanged instead of being divided by zero, so a caller may
// get a result that isn't of unit length.
inline Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(Dot(v, v));
  if (length > 0.0) v = Vec3{v.x / length, v.y / length, v.z / length};
  return v;
}

// Points [0, n) sorted by x, so that the points within a distance of one
// are found in a slab of the order instead of by a scan of all of them.
// Candidates come back in ascending index order, the order a scan meets
// them in; the exact distance test is still the caller's. A point with a
// coordinate that is not finite can pass that test from anywhere (its
// distance is NaN), so it is always a candidate, and from such a point, or
// for a distance that is not finite, every point is.
class XOrder {
 public:
  // Only the pointer is kept, so the point array must outlive this object and must not be moved or
  // changed while it is in use. Both callers build it over the position pool, which they only
  // read.
  XOrder(const S4DFloatVector* p, uint32_t n, double distance) : m_p(p), m_n(n) {
    m_all = !std::isfinite(distance);
    // The reach is a little wider than the distance, so rounding at the slab's edges can't drop a
    // point that the caller's exact test would accept; the tiny addend keeps it above zero for a
    // distance of 0. The absolute value matches callers that square the distance, where the sign
    // is lost as well.
    m_reach = std::fabs(distance) * (1.0 + 1e-9) + 1e-300;
    for (uint32_t i = 0; i < n; ++i) (Finite(p[i]) ? m_order : m_special).push_back(i);
    // Equal x values are ordered by index, which makes the order total and the same on each run.
    std::sort(m_order.begin(), m_order.end(),
              [p](uint32_t a, uint32_t b) { return p[a].x < p[b].x || (p[a].x == p[b].x && a < b); });
  }
  // The points after `from` and below `end` that `skip` does not refuse
  // and that may lie within reach of point `from`, ascending.
  template <class Skip>
  void Near(uint32_t from, uint32_t end, Skip skip, std::vector<uint32_t>& out) const {
    out.clear();
    end = std::min(end, m_n);
    if (m_all || !Finite(m_p[from])) {
      for (uint32_t i = from + 1; i < end; ++i)
        if (!skip(i)) out.push_back(i);
      return;
    }
    // With x = 2 and a reach of 0.5, the two searches cut out the points whose x lies from 1.5 to
    // 2.5, both ends included. y and z are not looked at here.
    const double x = m_p[from].x;
    auto lo = std::lower_bound(m_order.begin(), m_order.end(), x - m_reach,
                               [this](uint32_t a, double v) { return double(m_p[a].x) < v; });
    auto hi = std::upper_bound(lo, m_order.end(), x + m_reach,
                               [this](double v, uint32_t a) { return v < double(m_p[a].x); });
    // A slab as wide as the rest of the points (coincident or crowded
    // points) is no cheaper than the scan itself, which needs no sort.
    if (static_cast<uint64_t>(hi - lo) + m_special.size() >= end - std::min(end, from + 1)) {
      for (uint32_t i = from + 1; i < end; ++i)
        if (!skip(i)) out.push_back(i);
      return;
    }
    for (auto it = lo; it != hi; ++it)
      if (*it > from && *it < end && !skip(*it)) out.push_back(*it);
    for (uint32_t i : m_special)
      if (i > from && i < end && !skip(i)) out.push_back(i);
    // The slab is in x order and the special points were appended after it, so sorting restores
    // the ascending index order that callers depend on.
    std::sort(out.begin(), out.end());
  }

 private:
  static bool Finite(const S4DFloatVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  }
  const S4DFloatVector* m_p;
  uint32_t m_n;
  // Indices of the finite points, sorted by x. A NaN in here would break the ordering that the
  // sort and the binary searches need, hence the separate list below.
  std::vector<uint32_t> m_order;
  std::vector<uint32_t> m_special;
  double m_reach = 0.0;
  bool m_all = false;
};

}  // namespace

// Sends pool normals, the record's indices, or both to the vertex buffer; the other streams are
// passed as null. Call it after the pool or the record has been changed, since it reads the
// current values from there.
void S3DModelBuffer::ResubmitMesh(uint32_t index, bool withNormals, bool withIndices) {
  const PrimitiveRecord* record = GetPrimitiveRecord(static_cast<int32_t>(index));
  if (!record || record->countVertex == 0) return;
  const uint32_t n = record->countVertex;
  // Declared at function level because PoolRange is handed it and the normals pointer may refer to
  // its contents up to the last update call.
  MSystem::SArray<S4DFloatVector> scratch;
  const S4DFloatVector* normals = withNormals ? PoolRange(m_normals, record->iFirstNormal, n, scratch) : nullptr;
  const int32_t mesh = static_cast<int32_t>(index);
  // A strip is updated with normals only: withIndices has no effect on it.
  if (record->typePrimitive == primitiveTriangleStrip) {
    if (normals) S3DVertexBuffer::UpdateTriangleStrip(mesh, 0, record->countPrimitive, nullptr, normals, nullptr, nullptr);
    return;
  }
  // The product is formed in 64 bits so that it can't wrap. With 3 vertices per primitive and 1000
  // primitives, 3000 indices are needed; a shorter list is not sent at all, as the update would
  // read past its end.
  const uint64_t per = static_cast<uint64_t>(std::max(GetPrimitiveVertexCount(record->typePrimitive), 0));
  const uint64_t countIndex = per * record->countPrimitive;
  const uint32_t* indices =
      withIndices && record->indices.GetLength() >= countIndex && countIndex ? record->indices.GetData() : nullptr;
  if (!normals && !indices) return;
  if (record->typePrimitive == primitiveTriangle)
    S3DVertexBuffer::UpdateIndexedTriangleList(mesh, 0, record->countPrimitive, n, nullptr, normals, nullptr, nullptr,
                                               indices);
  else if (countIndex <= 0xFFFFFFFFu)
    S3DVertexBuffer::UpdateIndexedPrimitiveList(mesh, 0, static_cast<uint32_t>(countIndex), n, nullptr, normals,
                                                nullptr, nullptr, indices);
}

// Returns the number of meshes in which at least one triangle was turned, not the number of
// triangles. Models with a reference model, and records that aren't triangle lists, are left
// alone.
uint32_t S3DModelBuffer::FixWindingOfAllMeshes() {
  if (m_pReferenceModel) return 0;
  uint32_t changed = 0;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) {
    PrimitiveRecord* record = m_records[i];
    if (!record || record->typePrimitive != primitiveTriangle) continue;
    if (TurnOpposedTriangles(record) == 0) continue;
    ResubmitMesh(i, false, true);
    ++changed;
  }
  return changed;
}

void S3DModelBuffer::FlipMesh(uint32_t index, bool negateNormals) {
  if (m_pReferenceModel) return;
  PrimitiveRecord* record = GetPrimitiveRecord(index < m_records.GetLength() ? static_cast<int32_t>(index) : -1);
  if (!record || record->typePrimitive != primitiveTriangle) return;
  uint32_t* p = record->indices.GetData();
  // Swapping the second and third corner reverses the winding and keeps the first corner: 4, 7, 9
  // becomes 4, 9, 7. Indices beyond the last full triple are not touched.
  for (uint32_t t = 0; t < record->indices.GetLength() / 3; ++t) std::swap(p[3 * t + 1], p[3 * t + 2]);
  if (negateNormals && record->iFirstNormal >= 0) {
    const uint32_t first = static_cast<uint32_t>(record->iFirstNormal);
    // The end is computed in 64 bits and cut at the pool's length: a first normal of 90 with 20
    // vertices in a pool of 100 negates 90 to 99.
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + record->countVertex, m_normals.GetLength());
    for (uint64_t k = first; k < end; ++k) {
      S4DFloatVector& n = m_normals[static_cast<uint32_t>(k)];
      n.x = -n.x;
      n.y = -n.y;
      n.z = -n.z;
    }
  }
  ResubmitMesh(index, true, true);
}

// Walks the vertices of the meshes in the range, gathers later vertices that lie close and agree
// in normal (and in UV if asked) around each unvisited one, and gives the whole group one unit
// normal. Returns the number of vertices in the groups formed. Unless limitToRange is set,
// vertices of meshes after the range can join and are changed too.
uint32_t S3DModelBuffer::SmoothNormals(uint32_t first, uint32_t count, double maxDistance, double minCosine,
                                       bool limitToRange, bool matchUV) {
  if (m_pReferenceModel) return 0;
  const uint32_t records = m_records.GetLength();
  // The sum is taken in 64 bits, so a count of 0xFFFFFFFF means "to the end": with first = 2 and
  // 10 records, end is 10.
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + count, records));
  const uint32_t v = m_positions.GetLength();
  if (first >= end || v == 0 || m_normals.GetLength() == 0) return 0;
  // Which mesh holds each vertex (the first whose range covers it) and
  // where its normal is.
  SArray<int32_t> meshOf, normalOf;
  SArray<uint8_t> visited, changed;
  // All the large tables are reserved before anything is written, so running out of memory here
  // leaves the normals as they were.
  if (!meshOf.TryReserve(v) || !normalOf.TryReserve(v) || !visited.TryReserve(v) || !changed.TryReserve(records))
    return 0;
  meshOf.SetLength(v);
  normalOf.SetLength(v);
  visited.SetLength(v);
  changed.SetLength(records);
  std::fill_n(meshOf.GetData(), v, -1);
  // Starting values for vertices that no mesh covers: their normal is taken from the same index in
  // the normal pool, if there is one.
  for (uint32_t k = 0; k < v; ++k) normalOf[k] = k < m_normals.GetLength() ? static_cast<int32_t>(k) : -1;
  // Running backwards lets the lowest mesh index write last and win. If meshes 1 and 3 both cover
  // vertex 40, mesh 3 is entered first and mesh 1 replaces it.
  for (uint32_t i = records; i-- > 0;) {
    const PrimitiveRecord* record = m_records[i];
    if (!record || record->iFirstPosition < 0 || static_cast<uint32_t>(record->iFirstPosition) >= v) continue;
    const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(record->countVertex, v - f));
    for (uint32_t l = 0; l < n; ++l) {
      meshOf[f + l] = static_cast<int32_t>(i);
      // Positions and normals may start at different places: with a first position of 100 and a
      // first normal of 80, vertex 105 uses normal 85. The maximum value stands for "no normals"
      // and fails the length test below, giving -1.
      const uint64_t normal = record->iFirstNormal >= 0 ? uint64_t(record->iFirstNormal) + l : UINT64_MAX;
      normalOf[f + l] = normal < m_normals.GetLength() ? static_cast<int32_t>(normal) : -1;
    }
  }
  // The candidates end at the pool's end, or at the range's last mesh.
  uint32_t candidateEnd = v;
  // The last record present in the range sets the limit; missing ones are stepped over. A first
  // position of 200 with 50 vertices gives 250, and a record without positions gives 0, which
  // leaves no candidates.
  if (limitToRange) {
    for (uint32_t i = end; i-- > first;)
      if (const PrimitiveRecord* record = m_records[i]) {
        candidateEnd = record->iFirstPosition < 0
                           ? 0
                           : static_cast<uint32_t>(
                                 std::min<uint64_t>(uint64_t(record->iFirstPosition) + record->countVertex, v));
        break;
      }
  }
  // Returns false for a vertex outside all meshes. If the mesh has fewer UVs than vertices, its
  // vertices read as a zero pair and so match each other.
  auto uvOf = [&](uint32_t g, S2DFloatVector& uv) {
    const int32_t mesh = meshOf[g];
    if (mesh < 0) return false;
    const PrimitiveRecord* record = m_records[static_cast<uint32_t>(mesh)];
    const uint32_t l = g - static_cast<uint32_t>(record->iFirstPosition);
    uv = record->uvs.GetLength() >= record->countVertex && l < record->uvs.GetLength() ? record->uvs[l]
                                                                                     : S2DFloatVector{};
    return true;
  };
  const double d2 = maxDistance * maxDistance;
  uint32_t result = 0;
  SArray<uint32_t> group;
  XOrder order(m_positions.GetData(), candidateEnd, maxDistance);
  std::vector<uint32_t> near;
  for (uint32_t i = first; i < end; ++i) {
    const PrimitiveRecord* record = m_records[i];
    if (!record || record->iFirstPosition < 0) continue;
    const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
    if (f >= v) continue;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(record->countVertex, v - f));
    for (uint32_t l = 0; l < n; ++l) {
      const uint32_t g0 = f + l;
      if (visited[g0]) continue;
      // A vertex is marked as soon as it starts or joins a group, so it belongs to one group at
      // most and isn't averaged again.
      visited[g0] = 1;
      const S4DFloatVector p0 = m_positions[g0];
      Vec3 sum{0.0, 0.0, 0.0};
      if (normalOf[g0] >= 0) sum = Normalized(Of(m_normals[static_cast<uint32_t>(normalOf[g0])]));
      S2DFloatVector uv0{};
      if (matchUV) uvOf(g0, uv0);
      group.SetLength(0);
      if (g0 < candidateEnd)
        order.Near(g0, candidateEnd, [&](uint32_t g) { return visited[g] || normalOf[g] < 0; }, near);
      else
        near.clear();
      // The order matters: each vertex that joins changes sum, and the next one is tested against
      // the new sum. Ascending indices keep the grouping reproducible.
      for (const uint32_t g : near) {
        if (visited[g]) continue;
        if (Distance2(m_positions[g], p0) > d2) continue;
        const Vec3 raw = Of(m_normals[static_cast<uint32_t>(normalOf[g])]);
        if (Dot(sum, Normalized(raw)) < minCosine) continue;
        if (matchUV) {
          S2DFloatVector uv;
          if (!uvOf(g, uv) || uv.x != uv0.x || uv.y != uv0.y) continue;
        }
        visited[g] = 1;
        group.Add(g);
        sum = Vec3{sum.x + raw.x, sum.y + raw.y, sum.z + raw.z};
      }
      if (group.GetLength() == 0) continue;
      const Vec3 unit = Normalized(sum);
      // The starting vertex is added only now, so that an empty group above means that no partner
      // was found and its normal stays as it is.
      group.Add(g0);
      for (uint32_t k = 0; k < group.GetLength(); ++k) {
        const uint32_t g = group[k];
        if (normalOf[g] < 0) continue;
        S4DFloatVector& normal = m_normals[static_cast<uint32_t>(normalOf[g])];
        normal.x = static_cast<float>(unit.x);
        normal.y = static_cast<float>(unit.y);
        normal.z = static_cast<float>(unit.z);
        if (meshOf[g] >= 0) changed[static_cast<uint32_t>(meshOf[g])] = 1;
      }
      result += group.GetLength();
    }
  }
  // Meshes are resubmitted once each after all groups are done, however many groups touched them.
  // This covers meshes outside the range whose vertices joined a group.
  for (uint32_t i = 0; i < records; ++i)
    if (changed[i]) ResubmitMesh(i, true, false);
  return result;
}

// Groups are formed within one mesh at a time, so vertices of different meshes are never compared.
// Returns the number of vertices in the groups whose weights were rewritten.
uint32_t S3DModelBuffer::UnifyBoneWeights(uint32_t first, uint32_t count, double maxDistance) {
  if (m_pReferenceModel) return 0;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + count, m_records.GetLength()));
  const uint32_t v = m_positions.GetLength();
  const double d2 = maxDistance * maxDistance;
  uint32_t result = 0;
  bool formed = false;
  SArray<uint8_t> visited;
  SArray<uint32_t> group;
  SArray<double> averages;
  for (uint32_t i = first; i < end; ++i) {
    const PrimitiveRecord* record = m_records[i];
    if (!record || record->boneBindings.GetLength() == 0 || record->iFirstPosition < 0) continue;
    const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
    if (f >= v) continue;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(record->countVertex, v - f));
    const uint32_t bindings = record->boneBindings.GetLength();
    // On failed allocation the loop ends but the function doesn't return: meshes already finished
    // keep their new weights and still get their skinning rebuilt below.
    if (!visited.TryReserve(n) || !averages.TryReserve(bindings)) break;
    // The array is reused from mesh to mesh. Cutting it to zero before growing it is what clears
    // the previous mesh's marks.
    visited.SetLength(0);
    visited.SetLength(n);
    averages.SetLength(bindings);
    // From here on vertices are numbered within the mesh; f is added back where a bone's weights
    // are read or written, as those use pool indices.
    const S4DFloatVector* p = m_positions.GetData() + f;
    XOrder order(p, n, maxDistance);
    std::vector<uint32_t> near;
    for (uint32_t j = 0; j < n; ++j) {
      if (visited[j]) continue;
      visited[j] = 1;
      group.SetLength(0);
      // Every earlier vertex is visited already: the candidates follow j.
      order.Near(j, n, [&](uint32_t k) { return visited[k] != 0; }, near);
      for (const uint32_t k : near) {
        if (visited[k] || Distance2(p[k], p[j]) > d2) continue;
        visited[k] = 1;
        group.Add(k);
      }
      // One coincident vertex (a seam pair) forms no group.
      if (group.GetLength() < 2) continue;
      group.Add(j);
      double sum = 0.0;
      for (uint32_t b = 0; b < bindings; ++b) {
        const S3DModelBoneSpace* bone = record->boneBindings[b].pBone;
        // A binding without a bone keeps an average of 0, so it adds nothing to the sum.
        double total = 0.0;
        if (bone)
          for (uint32_t k = 0; k < group.GetLength(); ++k) total += bone->GetWeight(f + group[k]);
        averages[b] = total / group.GetLength();
        sum += averages[b];
      }
      // Weights summing to nothing cannot be normalised: left as they are.
      if (!(sum > 0.0) || !std::isfinite(sum)) continue;
      formed = true;
      result += group.GetLength();
      for (uint32_t b = 0; b < bindings; ++b) {
        S3DModelBoneSpace* bone = record->boneBindings[b].pBone;
        if (!bone) continue;
        // A bone bound twice to the mesh is written once.
        bool repeated = false;
        for (uint32_t e = 0; e < b && !repeated; ++e) repeated = record->boneBindings[e].pBone == bone;
        if (repeated) continue;
        // All averages are read before the first weight is written, so the writes can't influence
        // them. Example: three vertices weighted 1.0, 0.5, 0.6 on one bone and 0.0, 0.2, 0.1 on
        // another average 0.7 and 0.1; divided by their sum 0.8, each vertex gets 0.875 and 0.125.
        const float w = static_cast<float>(averages[b] / sum);
        S3DBoneWeightMap& wm = bone->GetWeightMap();
        for (uint32_t k = 0; k < group.GetLength(); ++k) {
          const uint32_t g = f + group[k];
          // The map is extended only for a weight above the threshold. A map with base 100 and
          // length 50 covers 100 to 149, so vertex 150 needs the extension. Testing g against the
          // base first keeps the unsigned subtraction from wrapping.
          if (w > S3DBoneWeightMap::kStoreThreshold &&
              (wm.GetLength() == 0 || g < wm.GetBase() || g - wm.GetBase() >= wm.GetLength()))
            wm.ExtendRange(f, n);
          wm.SetWeight(w, g);
        }
      }
    }
  }
  visited.FreeStorage();
  group.FreeStorage();
  averages.FreeStorage();
  // Runs once, after all meshes, and only if some weights were rewritten.
  if (formed) RebuildSkinning();
  return result;
}

// Returns 0 on success and 1, with nothing changed, if a name is null, the old name isn't found or
// the new one is already taken. Renaming a group to its own name therefore gives 1.
int32_t S3DModelBuffer::RenameMeshGroup(const char16_t* oldName, const char16_t* newName) {
  if (!oldName || !newName) return 1;
  // The names may be the texts of elements about to move.
  const SString from(oldName), to(newName);
  const int32_t at = m_meshGroups.FindIndex(from.GetString());
  if (at < 0 || m_meshGroups.FindIndex(to.GetString()) >= 0) return 1;
  MeshGroup* group = m_meshGroups.GetValueAt(static_cast<uint32_t>(at));
  // The record is taken out of its element, which goes, and stored again.
  m_meshGroups.GetData()[at]->m_pValue = nullptr;
  TablesChanged();
  // The index found above holds only until the table changes, so the removal comes before the
  // insertion, which could shift the elements.
  m_meshGroups.RemoveAt(static_cast<uint32_t>(at));
  m_meshGroups.Insert(to.GetString(), group);
  // The poses refer to meshes by name as well and have to follow the change.
  m_poses.RenameMesh(from.GetString(), to.GetString());
  return 0;
}

// Looks in the reference model's materials when there is one, otherwise in its own. Images are
// compared by address, so a second object with the same content doesn't count as used.
bool S3DModelBuffer::IsImageUsedByMaterials(const MGLImageObject* image) const {
  if (!image) return false;
  const S3DMaterialLibrary& library = m_pReferenceModel ? m_pReferenceModel->m_materials : m_materials;
  for (int32_t i = 0; i < library.GetMaterialCount(); ++i) {
    const S3DMaterial* material = library.GetMaterialAt(i);
    if (!material) continue;
    // Front and back textures share the slot numbers 0 to 4, so one pass tests both.
    for (int32_t slot = 0; slot < 5; ++slot)
      if (material->GetTexture(slot) == image || material->GetBackTexture(slot) == image) return true;
  }
  return false;
}

// Tests this model's own records even when it has a reference model, unlike the image test above,
// and compares materials by address.
bool S3DModelBuffer::IsMaterialUsedByMeshes(const S3DMaterial* material) const {
  if (!material) return false;
  for (uint32_t i = 0; i < m_records.GetLength(); ++i)
    if (m_records[i] && m_records[i]->pMaterial == material) return true;
  return false;
}

// The name goes unchecked to each record in turn until one reports an index of 0 or more.
bool S3DModelBuffer::IsMorphTargetListed(const char16_t* name) const {
  for (uint32_t i = 0; i < m_records.GetLength(); ++i)
    if (m_records[i] && m_records[i]->FindMorphTargetName(name) >= 0) return true;
  return false;
}

}  // namespace MirelGL
