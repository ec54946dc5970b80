// A patch as a mesh record of the mesh data set, and the loaders that turn
// triangle data into a patch without a grid.
//
// Record (all words little-endian uint32):
//   mesh: type 4, V = point count, indices = the extra triangles, then two
//   triangles (c,l)(c,l1)(c1,l1) and (c,l)(c1,l1)(c1,l) per present face.
//   "patch_header" 64 bytes: flags, columns, lines, layers, extra
//     triangles, output slot, 40 zero bytes.
//   "weight_maps" V x layers floats, layer after layer.
//   "face_maps", "face_shifter": one byte per face slot (grid, triangles).
//   "edge_set" {smaller, larger} pairs, ascending.
//   "degenerate_map" one word per point; "degenerate_set" {G, M, 12 G, 4 M}.
// Reading checks the grid (columns x lines in 64 bits) and the triangle
// count against the record before it sizes anything.
//
// Welding of LoadPlainMesh: for each point i in increasing order that is in
// no group, the later points j in no group whose position lies nearer than
// (float)1.0e-5 and whose normal has a dot product above 0.999f join i's
// group (i first, then the j ascending). Candidates come from a hash of
// cells of that size: a point nearer than a cell lies in one of the 27
// cells around, and every candidate's distance is tested, so a hash
// collision costs time only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using Mesh = S3DMeshData::Mesh;
using meshedit::GetWord;
using meshedit::PutWord;

namespace {

constexpr uint32_t kPatchHeaderSize = 64;
constexpr float kWeldDistance = static_cast<float>(1.0e-5);
constexpr float kWeldCosine = 0.999f;

void SetBlock(Mesh& mesh, const char16_t* name, const void* data, uint64_t length) {
  mesh.SetAttribute(name, data, static_cast<uint32_t>(length));
}

// Normalised in place; a zero vector stays as it is.
void Normalize(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0)
    for (int k = 0; k < 3; ++k) v[k] /= length;
}

// The cell of one coordinate; clamped so that huge and infinite values
// share the end cells (their distance test still decides).
int64_t CellOf(float v) {
  const double q = std::floor(static_cast<double>(v) / static_cast<double>(kWeldDistance));
  if (!(q > -4.0e18)) return q != q ? 0 : INT64_MIN / 2;
  if (q > 4.0e18) return INT64_MAX / 2;
  return static_cast<int64_t>(q);
}

uint64_t HashCell(int64_t x, int64_t y, int64_t z) {
  uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return h ^ (h >> 29);
}

std::atomic<uint64_t> g_droppedTriangleMoves{0};

}  // namespace

void Patch::WriteMeshRecord(Mesh& mesh) const {
  const uint32_t V = GetPointCount(), C = m_nColumns, L = m_nLines;
  mesh.m_name = m_strName;
  mesh.m_primitiveType = 4;
  mesh.m_vertexCount = V;

  uint8_t header[kPatchHeaderSize] = {};
  PutWord(header + 0, m_flags);
  PutWord(header + 4, C);
  PutWord(header + 8, L);
  PutWord(header + 12, m_nWeightLayers);
  PutWord(header + 16, GetExtraTriangleCount());
  PutWord(header + 20, static_cast<uint32_t>(m_iLayer));
  SetBlock(mesh, u"patch_header", header, sizeof header);

  mesh.m_positions.SetLength(V);
  mesh.m_normals.SetLength(V);
  mesh.m_texCoords.SetLength(V);
  mesh.m_colors.SetLength(V);
  for (uint32_t p = 0; p < V; ++p) {
    const Vector3& v = m_arrayPosition[p];
    const Vector3 n = m_arrayNormal.GetAt(p);
    const TexCoord uv = m_arrayUV.GetAt(p);
    mesh.m_positions[p].x = v.x, mesh.m_positions[p].y = v.y, mesh.m_positions[p].z = v.z;
    mesh.m_normals[p].x = n.x, mesh.m_normals[p].y = n.y, mesh.m_normals[p].z = n.z;
    mesh.m_texCoords[p] = S2DFloatVector(uv.u, uv.v);
    mesh.m_colors[p] = m_arrayColor.GetAt(p);
  }

  MSystem::SArray<uint32_t>& indices = mesh.m_indices;
  indices = m_arrayTriangle;
  const uint32_t fc = GetFaceColumnCount(), fl = GetFaceLineCount();
  for (uint32_t l = 0; l < fl; ++l)
    for (uint32_t c = 0; c < fc; ++c) {
      if (!m_arrayFaceMap.GetAt(c + l * C)) continue;
      const uint32_t c1 = (c + 1) % C, l1 = (l + 1) % L;
      const uint32_t a = c + l * C, b = c + l1 * C, d = c1 + l1 * C, e = c1 + l * C;
      const uint32_t six[6] = {a, b, d, a, d, e};
      for (uint32_t k : six) indices.Add(k);
    }
  mesh.m_indexCount = indices.GetLength();
  mesh.m_primitiveCount = static_cast<int32_t>(mesh.m_indexCount / 3);

  SetBlock(mesh, u"weight_maps", m_arrayWeight.GetData(), uint64_t{m_arrayWeight.GetLength()} * 4);
  SetBlock(mesh, u"face_maps", m_arrayFaceMap.GetData(), m_arrayFaceMap.GetLength());
  SetBlock(mesh, u"face_shifter", m_arrayFaceShifter.GetData(), m_arrayFaceShifter.GetLength());
  SetBlock(mesh, u"edge_set", m_setEdge.GetData(), uint64_t{m_setEdge.GetLength()} * 8);
  SetBlock(mesh, u"degenerate_map", DegenMap().GetData(), uint64_t{DegenMap().GetLength()} * 4);
  MSystem::SArray<uint8_t> groups;
  DegenSet().WriteBlob(groups);
  SetBlock(mesh, u"degenerate_set", groups.GetData(), groups.GetLength());
}

uint64_t Patch::DroppedTriangleMovesForTests() { return g_droppedTriangleMoves.load(std::memory_order_relaxed); }

bool Patch::ReadMeshRecord(const Mesh& mesh) {
  // Another type, or no header (the editor's lone record of an editor
  // without patches), is no patch: ignored, not refused.
  if (mesh.m_primitiveType != 4) return true;
  m_strName = mesh.m_name;
  SetModified();
  const MSystem::SArray<unsigned char>* head = mesh.FindAttribute(u"patch_header");
  if (!head) return true;
  if (head->GetLength() < kPatchHeaderSize) return false;
  const uint8_t* h = head->GetData();
  const uint32_t flags = GetWord(h), columns = GetWord(h + 4), lines = GetWord(h + 8);
  const uint32_t layers = GetWord(h + 12), triangles = GetWord(h + 16);
  const int32_t slot = static_cast<int32_t>(GetWord(h + 20));
  const uint32_t V = mesh.m_vertexCount;
  const uint64_t grid = uint64_t{columns} * lines;
  // The record holds the grid's points among its vertices and the extra
  // triangles at the head of its index list; anything larger is a lie.
  if (grid > V || !SceneLimits::WithinCap(V, MeshLimits::kMaxPrimitiveVertices)) return false;
  // Nor can a side be longer than a primitive's points: a grid of 0 columns
  // and billions of lines holds no point, yet every walk over its lines
  // would take minutes.
  if (!SceneLimits::WithinCap(columns, MeshLimits::kMaxPrimitiveVertices) ||
      !SceneLimits::WithinCap(lines, MeshLimits::kMaxPrimitiveVertices))
    return false;
  if (3 * uint64_t{triangles} > mesh.m_indices.GetLength()) return false;
  // Layers of weights must be in the weights block (a writer always puts
  // them there), so their count cannot ask for more than the record holds.
  const MSystem::SArray<unsigned char>* weights = mesh.FindAttribute(u"weight_maps");
  if (V && uint64_t{layers} * V * 4 > (weights ? weights->GetLength() : 0)) return false;
  if (!FitsPoints(uint64_t{V}) || uint64_t{layers} + m_nWeightLayers > 0xFFFFFFFFu) return false;

  m_flags = flags;
  m_iLayer = slot;
  SetSize(columns, lines);
  if (GetGridPointCount() != grid) return false;
  if (V > GetPointCount()) InsertPoints(GetPointCount(), V - GetPointCount());
  if (layers) {
    m_arrayWeight.InsertSpace(0, layers * V);
    m_nWeightLayers += layers;
  }
  for (uint32_t p = 0; p < V; ++p) {
    if (p < mesh.m_positions.GetLength()) {
      const S4DFloatVector& v = mesh.m_positions[p];
      m_arrayPosition[p] = Vector3{v.x, v.y, v.z};
    }
    if (p < mesh.m_normals.GetLength()) {
      const S4DFloatVector& n = mesh.m_normals[p];
      m_arrayNormal[p] = Vector3{n.x, n.y, n.z};
    }
    if (p < mesh.m_texCoords.GetLength()) m_arrayUV[p] = TexCoord{mesh.m_texCoords[p].x, mesh.m_texCoords[p].y};
    if (p < mesh.m_colors.GetLength()) m_arrayColor[p] = mesh.m_colors[p];
  }
  InsertFaces(GetGridPointCount(), triangles);
  m_arrayTriangle.SetLength(3 * triangles);
  if (triangles) std::memcpy(m_arrayTriangle.GetData(), mesh.m_indices.GetData(), size_t{triangles} * 12);

  bool clean = true;
  auto copy = [&mesh](const char16_t* name, void* target, uint64_t targetBytes) {
    const MSystem::SArray<unsigned char>* block = mesh.FindAttribute(name);
    if (!block) return;
    const uint64_t n = std::min<uint64_t>(block->GetLength(), targetBytes);
    if (n) std::memcpy(target, block->GetData(), n);
  };
  copy(u"weight_maps", m_arrayWeight.GetData(), uint64_t{m_arrayWeight.GetLength()} * 4);
  copy(u"face_maps", m_arrayFaceMap.GetData(), m_arrayFaceMap.GetLength());
  copy(u"face_shifter", m_arrayFaceShifter.GetData(), m_arrayFaceShifter.GetLength());
  copy(u"degenerate_map", DegenMap().GetData(), uint64_t{DegenMap().GetLength()} * 4);

  // Triangles with a corner past the points are dropped, face slot too, in
  // one pass that moves each kept triangle at most once, order kept.
  {
    const uint32_t g = GetGridPointCount(), n = GetTriangleCount();
    uint32_t* triangle = m_arrayTriangle.GetData();
    uint32_t kept = 0;
    uint64_t moves = 0;
    for (uint32_t t = 0; t < n; ++t) {
      const uint32_t* k = triangle + 3 * t;
      if (k[0] >= V || k[1] >= V || k[2] >= V) continue;
      if (kept != t) {
        std::memmove(triangle + 3 * kept, k, 12);
        m_arrayFaceNormal[g + kept] = m_arrayFaceNormal[g + t];
        m_arrayFaceMap[g + kept] = m_arrayFaceMap[g + t];
        m_arrayFaceShifter[g + kept] = m_arrayFaceShifter[g + t];
        ++moves;
      }
      ++kept;
    }
    if (kept != n) {
      m_arrayTriangle.SetLength(3 * kept);
      m_arrayFaceNormal.RemoveBetween(g + kept, n - kept);
      m_arrayFaceMap.RemoveBetween(g + kept, n - kept);
      m_arrayFaceShifter.RemoveBetween(g + kept, n - kept);
      clean = false;
    }
    g_droppedTriangleMoves.fetch_add(moves, std::memory_order_relaxed);
  }

  m_setEdge.Clear();
  if (const MSystem::SArray<unsigned char>* edges = mesh.FindAttribute(u"edge_set")) {
    const uint32_t pairs = edges->GetLength() / 8;
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint32_t a = GetWord(edges->GetData() + 8 * i), b = GetWord(edges->GetData() + 8 * i + 4);
      if (a < V && b < V && a != b) m_setEdge.Add(PointPair(a, b));
      else clean = false;
    }
    // Kept as the set it is meant to be: ascending, each pair once.
    m_setEdge.Sort();
    m_setEdge.Unique();
  }

  // The map is checked against the groups even without a groups block, so
  // a stray map entry never names a group that is not there.
  static const uint8_t kNoGroups[8] = {};
  const MSystem::SArray<unsigned char>* groups = mesh.FindAttribute(u"degenerate_set");
  const bool hasGroups = groups && groups->GetLength() >= 8;
  if (!ReadDegenerateSetBlob(hasGroups ? groups->GetData() : kNoGroups, hasGroups ? groups->GetLength() : 8)) {
    if (DegenSet().GetGroupCount() || DegenSet().GetMemberCount()) ClearDegenerateGroups();
    for (uint32_t p = 0; p < DegenMap().GetLength(); ++p) DegenMap()[p] = 0;
    clean = false;
  }
  SetAllChanged();
  return clean;
}

void Patch::LoadPlainMesh(const Mesh& mesh) {
  if (mesh.m_primitiveType != 4) return;
  m_strName = mesh.m_name;
  SetModified();
  const uint32_t V = mesh.m_vertexCount < mesh.m_positions.GetLength() ? mesh.m_vertexCount
                                                                       : mesh.m_positions.GetLength();
  const uint32_t held = mesh.m_indexCount < mesh.m_indices.GetLength() ? mesh.m_indexCount
                                                                       : mesh.m_indices.GetLength();
  const uint32_t base = GetPointCount();
  InsertPoints(base, V);
  if (GetPointCount() != base + V) return;
  const bool normals = mesh.m_normals.GetLength() >= mesh.m_vertexCount;
  const bool uvs = mesh.m_texCoords.GetLength() >= mesh.m_vertexCount;
  const bool colors = mesh.m_colors.GetLength() >= mesh.m_vertexCount;
  for (uint32_t i = 0; i < V; ++i) {
    const uint32_t p = base + i;
    const S4DFloatVector& v = mesh.m_positions[i];
    m_arrayPosition[p] = Vector3{v.x, v.y, v.z};
    if (normals) {
      float n[3] = {mesh.m_normals[i].x, mesh.m_normals[i].y, mesh.m_normals[i].z};
      Normalize(n);
      m_arrayNormal[p] = Vector3{n[0], n[1], n[2]};
    }
    if (uvs) m_arrayUV[p] = TexCoord{mesh.m_texCoords[i].x, mesh.m_texCoords[i].y};
    m_arrayColor[p] = colors ? mesh.m_colors[i] : S3DColor{0xFFFFFFFFu, 0};
  }
  // Triangles whose corners pass the points are not taken.
  const uint32_t* k = mesh.m_indices.GetData();
  for (uint32_t t = 0; t + 3 <= (held / 3) * 3; t += 3)
    if (k[t] < V && k[t + 1] < V && k[t + 2] < V) {
      m_arrayTriangle.Add(base + k[t]);
      m_arrayTriangle.Add(base + k[t + 1]);
      m_arrayTriangle.Add(base + k[t + 2]);
    }
  const uint32_t faces = m_arrayTriangle.GetLength() / 3 - (m_arrayFaceMap.GetLength() - GetGridPointCount());
  InsertFaces(m_arrayFaceMap.GetLength(), faces);

  if (normals && V > 1) {
    // Open-addressing buckets by counting sort: each bucket lists its
    // points in increasing order.
    uint32_t bits = 1;
    while ((1u << bits) < V && bits < 30) ++bits;
    const uint32_t mask = (1u << bits) - 1;
    MSystem::SArray<uint32_t> bucketOf, start;
    MSystem::SArray<int64_t> cells;
    bucketOf.SetLength(V);
    cells.SetLength(3 * V);
    start.SetLength(mask + 2);
    // A point whose position is no finite number, or whose normal is no
    // unit vector (zero, or no number), passes neither test with any point:
    // it is marked grouped and left out of the buckets, so that a crowd of
    // them in one cell is not tested pair by pair.
    MSystem::SArray<uint8_t> grouped;
    grouped.SetLength(V);
    uint32_t usable = 0;
    for (uint32_t i = 0; i < V; ++i) {
      const Vector3& v = m_arrayPosition[base + i];
      const Vector3& n = m_arrayNormal[base + i];
      const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
      if (!finite || !(n.x * n.x + n.y * n.y + n.z * n.z > 0.5f)) grouped[i] = 1;
      else ++usable;
    }
    for (uint32_t i = 0; i < V; ++i) {
      if (grouped[i]) continue;
      const Vector3& v = m_arrayPosition[base + i];
      cells[3 * i] = CellOf(v.x), cells[3 * i + 1] = CellOf(v.y), cells[3 * i + 2] = CellOf(v.z);
      bucketOf[i] = static_cast<uint32_t>(HashCell(cells[3 * i], cells[3 * i + 1], cells[3 * i + 2])) & mask;
      ++start[bucketOf[i] + 1];
    }
    for (uint32_t b = 0; b <= mask; ++b) start[b + 1] += start[b];
    // The points in bucket order with what the test reads, so that a
    // bucket's candidates are read side by side.
    struct Candidate {
      Vector3 position, normal;
      uint32_t index;
    };
    MSystem::SArray<Candidate> order;
    order.SetLength(usable);
    {
      MSystem::SArray<uint32_t> fill(start);
      for (uint32_t i = 0; i < V; ++i)
        if (!grouped[i]) order[fill[bucketOf[i]]++] = Candidate{m_arrayPosition[base + i], m_arrayNormal[base + i], i};
    }
    // One bit per bucket: most of the 27 neighbour cells are empty, and the
    // bits (V / 4 bytes) stay in the cache where the run starts would not.
    MSystem::SArray<uint64_t> occupied;
    occupied.SetLength((mask >> 6) + 1);
    for (uint32_t b = 0; b <= mask; ++b)
      if (start[b + 1] != start[b]) occupied[b >> 6] |= uint64_t{1} << (b & 63);
    MSystem::SArray<uint32_t> collected;
    uint32_t near[27];
    for (uint32_t i = 0; i < V; ++i) {
      if (grouped[i]) continue;
      const Vector3 pi = m_arrayPosition[base + i], ni = m_arrayNormal[base + i];
      uint32_t n = 0;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const uint32_t b = static_cast<uint32_t>(HashCell(cells[3 * i] + dx, cells[3 * i + 1] + dy,
                                                              cells[3 * i + 2] + dz)) & mask;
            if (!(occupied[b >> 6] >> (b & 63) & 1)) continue;
            // Each bucket once: two cells may hash to one bucket.
            bool seen = false;
            for (uint32_t k = 0; k < n && !seen; ++k) seen = near[k] == b;
            if (!seen) near[n++] = b;
          }
      collected.Clear();
      for (uint32_t b = 0; b < n; ++b)
        for (uint32_t s = start[near[b]]; s < start[near[b] + 1]; ++s) {
          const Candidate& candidate = order[s];
          const uint32_t j = candidate.index;
          if (j <= i || grouped[j]) continue;
          const Vector3 pj = candidate.position, nj = candidate.normal;
          const float dx = pj.x - pi.x, dy = pj.y - pi.y, dz = pj.z - pi.z;
          if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < kWeldDistance)) continue;
          if (!(ni.x * nj.x + ni.y * nj.y + ni.z * nj.z > kWeldCosine)) continue;
          collected.Add(j);
        }
      if (!collected.GetLength()) continue;
      std::sort(collected.GetData(), collected.GetData() + collected.GetLength());
      collected.Insert(0, i);
      for (uint32_t k2 = 0; k2 < collected.GetLength(); ++k2) {
        grouped[collected[k2]] = 1;
        collected[k2] += base;
      }
      MakeDegenerateGroup(0, collected.GetData(), collected.GetLength());
    }
  }
  SetFaceNormalsStale();
}

void Patch::LoadVertexBuffer(S3DVertexBufferInterface* buffer) {
  if (!buffer) return;
  S3DPrimitiveData data;
  if (!data.FromVertexBuffer(buffer)) return;
  Mesh* mesh = new Mesh;
  if (!mesh) return;
  mesh->m_primitiveType = 4;
  mesh->m_vertexCount = data.m_vertexCount;
  mesh->m_indexCount = data.m_indexCount;
  mesh->m_primitiveCount = static_cast<int32_t>(data.m_indexCount / 3);
  mesh->m_positions = data.m_positions;
  mesh->m_normals = data.m_normals;
  mesh->m_texCoords = data.m_texCoords;
  mesh->m_colors = data.m_colors;
  mesh->m_indices = data.m_indices;
  LoadPlainMesh(*mesh);
  delete mesh;
}

void Patch::LoadTriangleMesh(const S3DPrimitiveData& data) {
  if (data.m_primitiveType != 4) return;
  const uint32_t V = std::min({data.m_vertexCount, data.m_positions.GetLength()});
  const uint32_t base = GetPointCount();
  InsertPoints(base, V);
  if (GetPointCount() != base + V) return;
  const uint32_t per = data.m_weightsPerVertex;
  const uint32_t layers = std::min(m_nWeightLayers, per);
  for (uint32_t i = 0; i < V; ++i) {
    const uint32_t p = base + i;
    const S4DFloatVector& v = data.m_positions[i];
    m_arrayPosition[p] = Vector3{v.x, v.y, v.z};
    if (i < data.m_normals.GetLength()) {
      const S4DFloatVector& n = data.m_normals[i];
      m_arrayNormal[p] = Vector3{n.x, n.y, n.z};
    }
    if (i < data.m_texCoords.GetLength()) m_arrayUV[p] = TexCoord{data.m_texCoords[i].x, data.m_texCoords[i].y};
    if (i < data.m_colors.GetLength()) m_arrayColor[p] = data.m_colors[i];
    for (uint32_t j = 0; j < layers; ++j) {
      const uint64_t at = uint64_t{i} * per + j;
      if (at < data.m_weights.GetLength()) SetWeight(p, j, data.m_weights[static_cast<uint32_t>(at)]);
    }
  }
  // Triangles whose corners pass the points are dropped, so that every
  // face the patch holds can be drawn.
  const uint32_t held = std::min(data.m_indexCount, data.m_indices.GetLength());
  MSystem::SArray<uint32_t> kept;
  for (uint32_t t = 0; t + 3 <= held; t += 3) {
    const uint32_t* k = data.m_indices.GetData() + t;
    if (k[0] < V && k[1] < V && k[2] < V)
      for (int c = 0; c < 3; ++c) kept.Add(base + k[c]);
  }
  InsertFaces(GetGridPointCount(), kept.GetLength() / 3);
  m_arrayTriangle.InsertSpace(0, kept.GetLength());
  if (kept.GetLength()) std::memcpy(m_arrayTriangle.GetData(), kept.GetData(), size_t{kept.GetLength()} * 4);
  SetAllChanged();
}

// --- S3DPrimitiveData

void S3DPrimitiveData::Clear() {
  m_primitiveType = 4;
  m_vertexCount = m_weightsPerVertex = m_indexCount = 0;
  m_positions.Clear();
  m_normals.Clear();
  m_texCoords.Clear();
  m_colors.Clear();
  m_weights.Clear();
  m_indices.Clear();
}

bool S3DPrimitiveData::FromVertexBuffer(S3DVertexBufferInterface* buffer) {
  Clear();
  if (!buffer) return false;
  const uint32_t meshes = buffer->GetMeshCount();
  uint64_t vertices = 0, indices = 0;
  for (uint32_t m = 0; m < meshes; ++m) {
    S3DVertexBufferInterface::MeshInfo info{};
    if (buffer->GetMeshInfoAt(info, static_cast<int32_t>(m), 0) != 0) continue;
    vertices += info.countVertex;
    if (info.typeMesh == 4) indices += 3 * uint64_t{info.countPrimitive};
  }
  if (!SceneLimits::WithinCap(vertices, MeshLimits::kMaxPrimitiveVertices) ||
      !SceneLimits::WithinCap(indices, MeshLimits::kMaxPrimitiveIndices))
    return false;
  m_vertexCount = static_cast<uint32_t>(vertices);
  m_positions.SetLength(m_vertexCount);
  m_normals.SetLength(m_vertexCount);
  m_texCoords.SetLength(m_vertexCount);
  m_colors.SetLength(m_vertexCount);
  MSystem::SArray<uint32_t> list;
  uint32_t a = 0;
  for (uint32_t m = 0; m < meshes && a < m_vertexCount; ++m) {
    // The header first, with no destinations: the counts may have changed
    // since the totals were taken, so the copy is bounded by what is left.
    S3DVertexBufferInterface::MeshInfo info{};
    if (buffer->GetMeshInfoAt(info, static_cast<int32_t>(m), 0) != 0) continue;
    const uint32_t n = std::min(info.countVertex, m_vertexCount - a);
    const bool triangles = info.typeMesh == 4;
    const uint64_t count = triangles ? 3 * uint64_t{info.countPrimitive} : 0;
    if (!SceneLimits::WithinCap(count, MeshLimits::kMaxPrimitiveIndices)) continue;
    list.SetLength(static_cast<uint32_t>(count));
    S3DVertexBufferInterface::MeshInfo copy{};
    copy.pvVertex = m_positions.GetData() + a;
    copy.pvNormal = m_normals.GetData() + a;
    copy.pvUVMap = m_texCoords.GetData() + a;
    copy.pColor = m_colors.GetData() + a;
    copy.pIndexedList = count ? list.GetData() : nullptr;
    copy.countIndexCapacity = static_cast<uint32_t>(count);
    if (n && buffer->GetMeshInfoAt(copy, static_cast<int32_t>(m), n) != 0) continue;
    // A mesh without colours gives its vertices the colour of a new point
    // (white): a colour of zero would draw them black and transparent.
    if (!copy.pColor)
      for (uint32_t v = 0; v < n; ++v) m_colors[a + v] = S3DColor{0xFFFFFFFFu, 0};
    if (triangles && copy.pIndexedList)
      for (uint32_t k = 0; k < count; ++k) m_indices.Add(list[k] + a);
    a += info.countVertex < n ? info.countVertex : n;
  }
  m_indexCount = m_indices.GetLength();
  return true;
}

}  // namespace MirelGL
