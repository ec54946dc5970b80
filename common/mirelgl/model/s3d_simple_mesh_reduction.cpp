#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSimpleMeshReduction, "MirelGL::S3DSimpleMeshReduction")

namespace {

// Room for n more entries at the end of a pool; the first one's offset,
// false when the memory cannot be had (the pool is then as it was).
template <class T>
bool Extend(MSystem::SArray<T>& pool, uint64_t n, uint32_t& offset) {
  const uint64_t length = uint64_t{pool.GetLength()} + n;
  if (length >= 0xFFFFFFFFu) return false;
  if (length > pool.GetCapacity() &&
      !pool.TryReserve(MSystem::SArrayStorage::GrownCapacity(pool.GetCapacity(), static_cast<uint32_t>(length))))
    return false;
  offset = pool.GetLength();
  pool.SetLength(static_cast<uint32_t>(length));
  return true;
}

// A list in a pool with room for one more entry: a full one moves to a run
// of twice the capacity at the pool's end (or grows in place when it is the
// last run already).
template <class T>
bool MakeRoom(MSystem::SArray<T>& pool, uint32_t& first, uint32_t count, uint32_t& capacity) {
  if (count < capacity) return true;
  const uint64_t grown = capacity ? uint64_t{capacity} * 2 : 2;
  if (grown > 0xFFFFFFFFu) return false;
  uint32_t fresh = 0;
  if (capacity && uint64_t{first} + capacity == pool.GetLength()) {
    if (!Extend(pool, grown - capacity, fresh)) return false;
  } else {
    if (!Extend(pool, grown, fresh)) return false;
    if (count) std::memcpy(pool.GetData() + fresh, pool.GetData() + first, size_t{count} * sizeof(T));
    first = fresh;
  }
  capacity = static_cast<uint32_t>(grown);
  return true;
}

bool Contains(const S3DSimpleMeshReduction::Edge& edge, uint32_t v) { return edge.lo == v || edge.hi == v; }

}  // namespace

S3DSimpleMeshReduction::S3DSimpleMeshReduction() = default;

S3DSimpleMeshReduction::~S3DSimpleMeshReduction() { Release(); }

void S3DSimpleMeshReduction::Release() {
  m_pMesh = nullptr;
  m_candidates.FreeStorage();
  m_vertices.FreeStorage();
  m_faces.FreeStorage();
  m_result.FreeStorage();
  m_edges.FreeStorage();
  m_edgeFlags.FreeStorage();
  m_faceRenewed.FreeStorage();
  m_vertexDirty.FreeStorage();
  m_edgeLists.FreeStorage();
  m_faceLists.FreeStorage();
  m_costed = {};
  m_around = {};
  m_fpMean = m_fpVariance = 0.0;
  m_unweighed = m_unbuilt = false;
}

void S3DSimpleMeshReduction::ComputeFaceNormal(float normal[3], int32_t i0, int32_t i1, int32_t i2) const {
  const S4DFloatVector* p = m_pMesh->pvVertex;
  const S4DFloatVector& p0 = p[i0];
  const S4DFloatVector& p1 = p[i1];
  const S4DFloatVector& p2 = p[i2];
  const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
  const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
  float n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
  const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (length > 0.0)
    for (float& c : n) c = static_cast<float>(c / length);
  normal[0] = n[0];
  normal[1] = n[1];
  normal[2] = n[2];
}

float S3DSimpleMeshReduction::FaceDot(const float a[3], const float b[3]) const {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

uint32_t S3DSimpleMeshReduction::FindEdgeIndex(uint32_t lo, uint32_t hi) const {
  const Vertex& vertex = m_vertices[lo];
  // The edge of lo listing hi as its other vertex is (lo, hi) itself.
  const Link* list = m_edgeLists.GetData() + vertex.edges;
  for (uint32_t i = 0; i < vertex.countEdge; ++i)
    if (list[i].other == hi) return list[i].edge;
  return kNoEdge;
}

const S3DSimpleMeshReduction::Edge* S3DSimpleMeshReduction::FindEdge(uint32_t a, uint32_t b) const {
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  if (lo >= m_vertices.GetLength()) return nullptr;
  const uint32_t edge = FindEdgeIndex(lo, hi);
  return edge == kNoEdge ? nullptr : &m_edges[edge];
}

const S3DSimpleMeshReduction::Edge* S3DSimpleMeshReduction::GetVertexEdge(uint32_t v, uint32_t e) const {
  if (v >= m_vertices.GetLength() || e >= m_vertices[v].countEdge) return nullptr;
  return &m_edges[m_edgeLists[m_vertices[v].edges + e].edge];
}

bool S3DSimpleMeshReduction::AddFaceToEdge(uint32_t index, int32_t face) {
  Edge& edge = m_edges[index];
  m_edgeFlags[index] |= kEdgeDirty;
  for (uint32_t i = 0; i < edge.countFace; ++i)
    if (FaceOf(edge, i) == face) return true;
  if (edge.countFace < 2) {
    edge.secondFace = face;
    ++edge.countFace;
    return true;
  }
  if (!MakeRoom(m_faceLists, edge.faces, edge.countFace - 2, edge.capacityFace)) return false;
  m_faceLists[edge.faces + edge.countFace++ - 2] = face;
  return true;
}

bool S3DSimpleMeshReduction::AddEdgeToVertex(uint32_t v, uint32_t other, uint32_t edge) {
  Vertex& vertex = m_vertices[v];
  m_vertexDirty[v] = 1;
  if (!MakeRoom(m_edgeLists, vertex.edges, vertex.countEdge, vertex.capacityEdge)) return false;
  m_edgeLists[vertex.edges + vertex.countEdge++] = Link{other, edge};
  return true;
}

uint32_t S3DSimpleMeshReduction::FindOrAddEdge(uint32_t a, uint32_t b, int32_t face) {
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint32_t found = FindEdgeIndex(lo, hi);
  if (found != kNoEdge) {
    Edge& edge = m_edges[found];
    // The weight changes here even when the face is listed already.
    m_edgeFlags[found] |= kEdgeDirty;
    edge.weight += 1.0f - FaceDot(m_faces[static_cast<uint32_t>(edge.firstFace)].normal,
                                  m_faces[static_cast<uint32_t>(face)].normal);
    AddFaceToEdge(found, face);
    return found;
  }
  uint32_t index = 0, flag = 0;
  if (!Extend(m_edges, 1, index)) return kNoEdge;
  if (!Extend(m_edgeFlags, 1, flag)) {
    m_edges.SetLength(index);
    return kNoEdge;
  }
  m_edges[index] = Edge{lo, hi, face, -1, 1, 0, 0, 0.0f};
  m_edgeFlags[index] = kEdgeListed | kEdgeDirty;
  if (!AddEdgeToVertex(lo, hi, index)) return kNoEdge;
  // An edge of one vertex (a face turned degenerate) is listed once.
  if (hi != lo && !AddEdgeToVertex(hi, lo, index)) return kNoEdge;
  return index;
}

void S3DSimpleMeshReduction::CollectCandidates() {
  uint32_t inner = 0;
  for (uint32_t i = 0; i < m_vertices.GetLength(); ++i) inner += m_vertices[i].boundary ? 0 : 1;
  m_candidates.SetLength(0);
  m_candidates.SetLength(inner);
  uint32_t* out = m_candidates.GetData();
  for (uint32_t i = 0; i < m_vertices.GetLength(); ++i)
    if (!m_vertices[i].boundary) *out++ = i;
}

int32_t S3DSimpleMeshReduction::Initialize(const Mesh* mesh) {
  if (!mesh || mesh->typePrimitive != primitiveTriangle) return 1;
  const uint32_t vertices = mesh->countVertex;
  const uint32_t faces = mesh->countIndex / 3;
  if (faces && (!mesh->pIndex || !mesh->pvVertex)) return 1;
  // Indices are checked before anything is built: one past the vertices
  // would write outside the vertex records.
  for (uint64_t i = 0; i < 3 * uint64_t{faces}; ++i)
    if (mesh->pIndex[i] >= vertices || mesh->pIndex[i] > 0x7FFFFFFFu) return 1;
  // Each vertex: its record, flag and two list entries; each face: its
  // record, flag, three list entries and one and a half edges.
  const uint64_t workBytes = uint64_t{vertices} * (sizeof(Vertex) + 1 + 2 * sizeof(Link)) +
                             uint64_t{faces} * (sizeof(Face) + 1 + 3 * sizeof(Link) + 2 * (sizeof(Edge) + 1));
  if (workBytes > kMaxWorkBytes) return 1;
  Release();
  m_pMesh = mesh;
  if (!m_vertices.TryReserve(vertices) || !m_faces.TryReserve(faces) || !m_faceRenewed.TryReserve(faces) ||
      !m_vertexDirty.TryReserve(vertices)) {
    Release();
    return 1;
  }
  m_faces.SetLength(faces);
  for (uint32_t f = 0; f < faces; ++f) {
    Face& face = m_faces[f];
    const uint32_t* index = mesh->pIndex + 3 * uint64_t{f};
    for (int k = 0; k < 3; ++k) {
      face.index[k] = static_cast<int32_t>(index[k]);
      face.edges[k] = kNoEdge;
    }
    face.dead = face.index[0] == face.index[1] || face.index[1] == face.index[2] || face.index[0] == face.index[2];
    face.stale = 0;
    ComputeFaceNormal(face.normal, face.index[0], face.index[1], face.index[2]);
  }
  // Each vertex's edge list gets a run of its face count plus two (room
  // for the edges of a closed fan and of a border, and a collapse or two),
  // one after another in vertex order.
  m_vertices.SetLength(vertices);
  m_faceRenewed.SetLength(faces);
  m_vertexDirty.SetLength(vertices);
  for (uint32_t v = 0; v < vertices; ++v) m_vertexDirty[v] = 1;
  for (uint32_t f = 0; f < faces; ++f)
    if (!m_faces[f].dead)
      for (int k = 0; k < 3; ++k) ++m_vertices[static_cast<uint32_t>(m_faces[f].index[k])].capacityEdge;
  uint64_t runs = 0;
  for (uint32_t v = 0; v < vertices; ++v) {
    Vertex& vertex = m_vertices[v];
    const uint32_t capacity = vertex.capacityEdge + 2;
    vertex = Vertex{0, 0, 0, 0.0f, 0, capacity, static_cast<uint32_t>(runs)};
    runs += capacity;
  }
  uint32_t first = 0;
  // About one edge and a half per face.
  const uint64_t edges = uint64_t{faces} * 3 / 2 + 16;
  if (runs >= 0xFFFFFFFFu || !Extend(m_edgeLists, runs, first) ||
      (edges < 0xFFFFFFFFu && (!m_edges.TryReserve(static_cast<uint32_t>(edges)) ||
                               !m_edgeFlags.TryReserve(static_cast<uint32_t>(edges))))) {
    Release();
    return 1;
  }
  for (uint32_t f = 0; f < faces; ++f) {
    Face& face = m_faces[f];
    if (face.dead) continue;
    const int32_t i0 = face.index[0], i1 = face.index[1], i2 = face.index[2];
    face.edges[0] = FindOrAddEdge(uint32_t(i0), uint32_t(i1), int32_t(f));
    face.edges[1] = FindOrAddEdge(uint32_t(i1), uint32_t(i2), int32_t(f));
    face.edges[2] = FindOrAddEdge(uint32_t(i0), uint32_t(i2), int32_t(f));
    if (face.edges[0] == kNoEdge || face.edges[1] == kNoEdge || face.edges[2] == kNoEdge) {
      Release();
      return 1;
    }
  }
  for (uint32_t v = 0; v < vertices; ++v) {
    Vertex& vertex = m_vertices[v];
    const Link* list = m_edgeLists.GetData() + vertex.edges;
    float error = 0.0f;
    for (uint32_t e = 0; e < vertex.countEdge; ++e) {
      error += m_edges[list[e].edge].weight;
      if (m_edges[list[e].edge].countFace < 2) vertex.boundary = 1;
    }
    vertex.error = error;
  }
  CollectCandidates();
  m_unweighed = m_unbuilt = true;
  // Errors that are no numbers (from positions that are none) take no
  // part: one of them would make the threshold NaN, which no error
  // exceeds, and a pass would collapse everything it reaches.
  uint32_t n = 0;
  double sum = 0.0, squares = 0.0;
  for (uint32_t i = 0; i < m_candidates.GetLength(); ++i) {
    const float error = m_vertices[m_candidates[i]].error;
    if (!std::isfinite(error)) continue;
    ++n;
    sum += error;
    squares += static_cast<float>(error * error);
  }
  if (n) {
    m_fpMean = sum / n;
    // Equal errors can leave the difference a little below 0, whose root
    // would make every threshold NaN.
    m_fpVariance = std::max(0.0, squares / n - m_fpMean * m_fpMean);
  }
  return 0;
}

void S3DSimpleMeshReduction::PresentNormal(float normal[3], const Face& face) const {
  if (face.stale)
    ComputeFaceNormal(normal, face.index[0], face.index[1], face.index[2]);
  else
    std::memcpy(normal, face.normal, sizeof face.normal);
}

float S3DSimpleMeshReduction::CollapseCost(uint32_t v, uint32_t t) const {
  float cost = 0.0f;
  const Vertex& vertex = m_vertices[v];
  const Link* list = m_edgeLists.GetData() + vertex.edges;
  for (uint32_t e = 0; e < vertex.countEdge; ++e) {
    const Edge& edge = m_edges[list[e].edge];
    if (edge.countFace < 2) continue;
    const Face& f0 = m_faces[static_cast<uint32_t>(edge.firstFace)];
    const Face& f1 = m_faces[static_cast<uint32_t>(edge.secondFace)];
    if (f0.dead || f1.dead) continue;
    float old0[3], old1[3], new0[3] = {0, 0, 0}, new1[3] = {0, 0, 0};
    int32_t m0[3], m1[3];
    for (int k = 0; k < 3; ++k) {
      m0[k] = f0.index[k] == int32_t(v) ? int32_t(t) : f0.index[k];
      m1[k] = f1.index[k] == int32_t(v) ? int32_t(t) : f1.index[k];
    }
    PresentNormal(old0, f0);
    PresentNormal(old1, f1);
    if (m0[0] != m0[1] && m0[1] != m0[2] && m0[0] != m0[2]) ComputeFaceNormal(new0, m0[0], m0[1], m0[2]);
    if (m1[0] != m1[1] && m1[1] != m1[2] && m1[0] != m1[2]) ComputeFaceNormal(new1, m1[0], m1[1], m1[2]);
    cost = std::max(cost, std::fabs(FaceDot(old0, old1) - FaceDot(new0, new1)));
  }
  return cost;
}

bool S3DSimpleMeshReduction::ChooseTarget(uint32_t v, uint32_t& winner, uint32_t& target) {
  const Vertex& vertex = m_vertices[v];
  const Link* list = m_edgeLists.GetData() + vertex.edges;
  m_costed.clear();
  m_around.clear();
  auto slotOf = [&](uint32_t face) {
    for (uint32_t i = 0; i < m_around.size(); ++i)
      if (m_around[i].face == face) return i;
    m_around.push_back(AroundFace{face, kNoEdge, {0, 0, 0}});
    return static_cast<uint32_t>(m_around.size() - 1);
  };
  for (uint32_t e = 0; e < vertex.countEdge; ++e) {
    const Edge& edge = m_edges[list[e].edge];
    if (edge.countFace < 2) continue;
    const uint32_t i0 = static_cast<uint32_t>(edge.firstFace);
    const uint32_t i1 = static_cast<uint32_t>(edge.secondFace);
    const Face& f0 = m_faces[i0];
    const Face& f1 = m_faces[i1];
    if (f0.dead || f1.dead) continue;
    float old0[3], old1[3];
    PresentNormal(old0, f0);
    PresentNormal(old1, f1);
    m_costed.push_back(CostedEdge{slotOf(i0), slotOf(i1), FaceDot(old0, old1)});
  }
  float best = 1e38f;
  winner = kNoEdge;
  // A neighbour's cost is the largest of its edges' terms, so it stops
  // being summed once it reaches the best so far (only a smaller cost
  // wins), and a face's moved normal is computed only when a term needs
  // it. The winner is the one the full costs give.
  for (AroundFace& around : m_around) around.target = kNoEdge;
  for (uint32_t e = 0; e < vertex.countEdge; ++e) {
    // The other vertex is v itself only for an edge of one vertex.
    const uint32_t t = list[e].other;
    if (t == v) continue;
    auto moved = [&](uint32_t slot) -> const float* {
      AroundFace& around = m_around[slot];
      if (around.target == t) return around.moved;
      around.target = t;
      const Face& face = m_faces[around.face];
      int32_t m[3];
      for (int k = 0; k < 3; ++k) m[k] = face.index[k] == int32_t(v) ? int32_t(t) : face.index[k];
      if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2])
        ComputeFaceNormal(around.moved, m[0], m[1], m[2]);
      else
        around.moved[0] = around.moved[1] = around.moved[2] = 0.0f;
      return around.moved;
    };
    float cost = 0.0f;
    for (const CostedEdge& c : m_costed) {
      cost = std::max(cost, std::fabs(c.oldDot - FaceDot(moved(c.slot0), moved(c.slot1))));
      if (!(cost < best)) break;
    }
    if (cost < best) {
      best = cost;
      winner = list[e].edge;
      target = t;
    }
  }
  return winner != kNoEdge;
}

void S3DSimpleMeshReduction::CollapseVertex(uint32_t v, uint32_t t) {
  // Indices throughout: adding an edge or a face slot may move the pools.
  for (uint32_t e = 0; e < m_vertices[v].countEdge; ++e) {
    const uint32_t edge = m_edgeLists[m_vertices[v].edges + e].edge;
    m_edgeFlags[edge] = 0;
    for (uint32_t j = 0; j < m_edges[edge].countFace; ++j) {
      const uint32_t f = static_cast<uint32_t>(FaceOf(m_edges[edge], j));
      Face& face = m_faces[f];
      if (face.dead) continue;
      for (int k = 0; k < 3; ++k) {
        if (face.index[k] != int32_t(v)) continue;
        face.index[k] = int32_t(t);
        face.stale = 1;
        const int next = (k + 1) % 3, previous = (k + 2) % 3;
        face.edges[k] = FindOrAddEdge(t, uint32_t(face.index[next]), int32_t(f));
        face.edges[previous] = FindOrAddEdge(t, uint32_t(face.index[previous]), int32_t(f));
      }
      face.dead = face.index[0] == face.index[1] || face.index[1] == face.index[2] || face.index[0] == face.index[2];
    }
    const uint32_t lo = m_edges[edge].lo, hi = m_edges[edge].hi;
    if (lo == v && hi == v) continue;
    Vertex& other = m_vertices[lo == v ? hi : lo];
    m_vertexDirty[lo == v ? hi : lo] = 1;
    Link* list = m_edgeLists.GetData() + other.edges;
    for (uint32_t i = 0; i < other.countEdge; ++i)
      if (list[i].edge == edge) {
        std::memmove(list + i, list + i + 1, size_t{other.countEdge - i - 1} * sizeof(Link));
        --other.countEdge;
        break;
      }
  }
  Vertex& vertex = m_vertices[v];
  vertex.countEdge = 0;
  vertex.removed = 1;
  m_vertexDirty[v] = 1;
  m_vertices[t].touched = 1;
  m_unweighed = m_unbuilt = true;
}

void S3DSimpleMeshReduction::SortCandidates(float threshold) {
  const uint32_t* c = m_candidates.GetData();
  for (uint32_t i = 0; i < m_candidates.GetLength(); ++i)
    if (std::isnan(m_vertices[c[i]].error)) {
      // No order holds among such errors: the comparisons of the tree
      // decide, as they always did.
      SortCandidatesByTree(threshold);
      return;
    }
  SortCandidatesByKeys(threshold);
}

// The partial selection sort (at position i the first smallest error of
// positions i on is swapped in; it stops after one above the threshold),
// with the smallest found by a tournament tree over the positions: the same
// swaps, in n log n instead of n^2 steps.
void S3DSimpleMeshReduction::SortCandidatesByTree(float threshold) {
  uint32_t* c = m_candidates.GetData();
  const uint32_t n = m_candidates.GetLength();
  if (n == 0) return;
  uint32_t leaves = 1;
  while (leaves < n) leaves <<= 1;
  // Node k holds the position of the first smallest error below it; leaves
  // past the end hold n, which loses to every position.
  std::vector<uint32_t> tree(2 * size_t{leaves}, n);
  auto better = [&](uint32_t a, uint32_t b) {
    if (a == n) return b;
    if (b == n) return a;
    const float ea = m_vertices[c[a]].error, eb = m_vertices[c[b]].error;
    return eb < ea || (!(ea < eb) && b < a) ? b : a;
  };
  for (uint32_t i = 0; i < n; ++i) tree[leaves + i] = i;
  for (uint32_t k = leaves; k-- > 1;) tree[k] = better(tree[2 * k], tree[2 * k + 1]);
  auto refresh = [&](uint32_t position, uint32_t value) {
    uint32_t k = leaves + position;
    tree[k] = value;
    for (k >>= 1; k; k >>= 1) tree[k] = better(tree[2 * k], tree[2 * k + 1]);
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t best = tree[1];
    std::swap(c[i], c[best]);
    // Position i leaves the race; position best now holds what i held.
    refresh(i, n);
    if (best != i) refresh(best, best);
    if (m_vertices[c[i]].error > threshold) break;
  }
}

// The same tournament over 64-bit keys: the error's bits made to sort as
// unsigned numbers above, the position below. The smaller key is the
// smaller error, or the earlier position of equal ones (0 and -0 are made
// equal), so one comparison of integers replaces two of floats and the
// tree never reads the vertex records.
void S3DSimpleMeshReduction::SortCandidatesByKeys(float threshold) {
  uint32_t* c = m_candidates.GetData();
  const uint32_t n = m_candidates.GetLength();
  if (n == 0) return;
  uint32_t leaves = 1;
  while (leaves < n) leaves <<= 1;
  auto key = [&](uint32_t position) {
    const float error = m_vertices[c[position]].error + 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &error, 4);
    bits = bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    return uint64_t{bits} << 32 | position;
  };
  constexpr uint64_t kOut = ~uint64_t{0};
  std::vector<uint64_t> tree(2 * size_t{leaves}, kOut);
  for (uint32_t i = 0; i < n; ++i) tree[leaves + i] = key(i);
  for (uint32_t k = leaves; k-- > 1;) tree[k] = std::min(tree[2 * k], tree[2 * k + 1]);
  // Keys are unique, so a node whose minimum comes out unchanged leaves
  // every node above it as it is.
  auto refresh = [&](uint32_t position, uint64_t value) {
    uint32_t k = leaves + position;
    tree[k] = value;
    for (k >>= 1; k; k >>= 1) {
      const uint64_t least = std::min(tree[2 * k], tree[2 * k + 1]);
      if (least == tree[k]) break;
      tree[k] = least;
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t best = static_cast<uint32_t>(tree[1]);
    std::swap(c[i], c[best]);
    refresh(i, kOut);
    if (best != i) refresh(best, key(best));
    if (m_vertices[c[i]].error > threshold) break;
  }
}

// Both lists are sized once, then written in place.
void S3DSimpleMeshReduction::BuildResult() {
  uint32_t alive = 0;
  for (uint32_t f = 0; f < m_faces.GetLength(); ++f) alive += m_faces[f].dead ? 0 : 1;
  m_result.SetLength(0);
  m_result.SetLength(3 * alive);
  uint32_t* out = m_result.GetData();
  for (uint32_t f = 0; f < m_faces.GetLength(); ++f) {
    const Face& face = m_faces[f];
    if (face.dead) continue;
    for (int k = 0; k < 3; ++k) *out++ = static_cast<uint32_t>(face.index[k]);
  }
}

uint32_t S3DSimpleMeshReduction::ReducePass(double strength) {
  if (!m_pMesh) return 0;
  const float threshold = static_cast<float>(std::sqrt(m_fpVariance) * (strength - 0.5) * 2.0 + m_fpMean);
  SortCandidates(threshold);
  uint32_t collapses = 0;
  const uint32_t count = m_candidates.GetLength();
  const uint32_t* order = m_candidates.GetData();
  for (uint32_t i = 0; i < count; ++i) {
    // Candidates come in order of error, scattered over the mesh: their
    // records, edge lists and edges are fetched a few steps ahead.
    if (i + 12 < count) __builtin_prefetch(&m_vertices[order[i + 12]]);
    if (i + 8 < count) __builtin_prefetch(m_edgeLists.GetData() + m_vertices[order[i + 8]].edges);
    if (i + 4 < count) {
      const Vertex& ahead = m_vertices[order[i + 4]];
      const Link* list = m_edgeLists.GetData() + ahead.edges;
      for (uint32_t e = 0; e < ahead.countEdge; ++e) __builtin_prefetch(m_edges.GetData() + list[e].edge);
    }
    // Then the faces those edges name and the neighbours' positions, which
    // the neighbour search reads.
    if (i + 2 < count && !m_vertices[order[i + 2]].touched) {
      const Vertex& ahead = m_vertices[order[i + 2]];
      const Link* list = m_edgeLists.GetData() + ahead.edges;
      for (uint32_t e = 0; e < ahead.countEdge; ++e) {
        const Edge& edge = m_edges[list[e].edge];
        __builtin_prefetch(m_faces.GetData() + edge.firstFace);
        if (edge.countFace > 1) __builtin_prefetch(m_faces.GetData() + edge.secondFace);
        __builtin_prefetch(m_pMesh->pvVertex + list[e].other);
      }
    }
    const uint32_t v = m_candidates[i];
    Vertex& vertex = m_vertices[v];
    if (vertex.boundary || vertex.touched || vertex.removed) continue;
    if (vertex.error > threshold) break;
    if (!std::isfinite(vertex.error) || !std::isfinite(threshold)) continue;
    uint32_t winner = kNoEdge;
    uint32_t target = 0;
    if (!ChooseTarget(v, winner, target)) continue;
    // The faces on the collapsing edge die; the faces beyond their vertex
    // side edge now border their target side edge.
    for (uint32_t j = 0; j < m_edges[winner].countFace; ++j) {
      const uint32_t f = static_cast<uint32_t>(FaceOf(m_edges[winner], j));
      Face& face = m_faces[f];
      uint32_t e1 = kNoEdge;
      uint32_t e2 = kNoEdge;
      for (uint32_t edge : face.edges) {
        if (edge == kNoEdge || edge == winner) continue;
        if (e1 == kNoEdge && Contains(m_edges[edge], v))
          e1 = edge;
        else if (e2 == kNoEdge && Contains(m_edges[edge], target))
          e2 = edge;
      }
      if (e1 != kNoEdge && e2 != kNoEdge)
        for (uint32_t g = 0; g < m_edges[e1].countFace; ++g) {
          const int32_t other = FaceOf(m_edges[e1], g);
          if (other != int32_t(f)) AddFaceToEdge(e2, other);
        }
      face.dead = 1;
    }
    CollapseVertex(v, target);
    ++collapses;
  }
  // A pass that collapsed nothing leaves the faces, so the list, as they were.
  if (m_unbuilt) BuildResult();
  m_unbuilt = false;
  return collapses;
}

void S3DSimpleMeshReduction::Recompute() {
  if (!m_pMesh) return;
  // Without a collapse since the last weighing every weight and error
  // stands and no vertex is touched: only the candidates start afresh.
  if (!m_unweighed) {
    CollectCandidates();
    return;
  }
  m_unweighed = false;
  // Only what a collapse changed is weighed again: a weight depends on the
  // edge's face list and those faces' normals, an error on the vertex's
  // list and those edges' weights, so the others come out as they are.
  Face* faces = m_faces.GetData();
  uint8_t* renewed = m_faceRenewed.GetData();
  for (uint32_t f = 0; f < m_faces.GetLength(); ++f) {
    Face& face = faces[f];
    if (face.dead || !face.stale) continue;
    ComputeFaceNormal(face.normal, face.index[0], face.index[1], face.index[2]);
    face.stale = 0;
    renewed[f] = 1;
  }
  const uint32_t edges = m_edges.GetLength();
  uint8_t* flags = m_edgeFlags.GetData();
  uint8_t* dirty = m_vertexDirty.GetData();
  const int32_t* lists = m_faceLists.GetData();
  for (uint32_t e = 0; e < edges; ++e) {
    // The further face lists lie scattered in their pool: fetched early.
    if (e + 16 < edges && m_edges[e + 16].countFace > 2) __builtin_prefetch(lists + m_edges[e + 16].faces);
    if (!(flags[e] & kEdgeListed)) continue;
    Edge& edge = m_edges[e];
    const int32_t* more = lists + edge.faces;
    bool stale = flags[e] & kEdgeDirty;
    if (!stale && edge.countFace >= 1) stale = renewed[static_cast<uint32_t>(edge.firstFace)];
    if (!stale && edge.countFace >= 2) stale = renewed[static_cast<uint32_t>(edge.secondFace)];
    for (uint32_t j = 2; !stale && j < edge.countFace; ++j) stale = renewed[static_cast<uint32_t>(more[j - 2])];
    if (!stale) continue;
    flags[e] = kEdgeListed;
    dirty[edge.lo] = dirty[edge.hi] = 1;
    if (edge.countFace < 2) {
      edge.weight = 0.0f;
      continue;
    }
    const float* first = faces[static_cast<uint32_t>(edge.firstFace)].normal;
    float weight = 0.0f;
    weight += 1.0f - FaceDot(first, faces[static_cast<uint32_t>(edge.secondFace)].normal);
    for (uint32_t j = 2; j < edge.countFace; ++j)
      weight += 1.0f - FaceDot(first, faces[static_cast<uint32_t>(more[j - 2])].normal);
    edge.weight = weight;
  }
  // A mesh of no face has no array to clear (memset must not see its null).
  if (m_faceRenewed.GetLength()) std::memset(renewed, 0, m_faceRenewed.GetLength());
  // A vertex's error sums its edges' weights in list order.
  const uint32_t count = m_vertices.GetLength();
  for (uint32_t v = 0; v < count; ++v) {
    Vertex& vertex = m_vertices[v];
    vertex.touched = 0;
    if (!dirty[v]) continue;
    dirty[v] = 0;
    float error = 0.0f;
    const Link* list = m_edgeLists.GetData() + vertex.edges;
    for (uint32_t e = 0; e < vertex.countEdge; ++e) {
      const Edge& edge = m_edges[list[e].edge];
      if (edge.countFace < 2) vertex.boundary = 1;
      error += edge.weight;
    }
    vertex.error = error;
  }
  CollectCandidates();
}

}  // namespace MirelGL
