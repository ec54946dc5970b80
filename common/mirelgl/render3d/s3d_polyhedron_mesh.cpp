/*
 * Builds an icosahedron, splits its triangles step by step into a finer sphere, optionally cuts
 * the result into truncated faces, and writes either form into a vertex buffer. CreatePolyhedron
 * drives the building: CreateIcosahedron comes first because Subdivide works from the vertex,
 * triangle and neighbour arrays it leaves, and BuildFaces reads those same arrays after the last
 * step. The neighbour records tie the stages together, giving Subdivide its edges and BuildFaces
 * its corners. Rendering fills a newly allocated buffer, shows it to the colouring callback and
 * hands it over with the counts really used.
 */
#include "common/mirelgl/render3d/s3d_polyhedron_mesh.h"

#include <cmath>
#include <cstring>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DPolyhedronMesh, "MirelGL::S3DPolyhedronMesh")

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr S3DColor kWhite{0xFFFFFFFFu, 0u};

inline S3DFloatVector Sub(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline S3DFloatVector Cross(const S3DFloatVector& a, const S3DFloatVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const S3DFloatVector& a, const S3DFloatVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline S4DFloatVector Point(const S3DFloatVector& v) { return {v.x, v.y, v.z, 0.0f}; }

// A kind-4 buffer for the counts with every array there; else the result
// (1 for a buffer without arrays), the buffer given back.
int32_t Allocate(S3DVertexBufferInterface* vb, S3DVertexBufferInterface::PrimitiveBuffer& buffer, uint32_t indices,
                 uint32_t vertices) {
  // Cleared first, so the pointer tests below see only what this allocation put there.
  buffer = {};
  const int32_t result = vb->AllocatePrimitiveBuffer(buffer, primitiveTriangle, indices, vertices);
  if (result == 0 && buffer.pvVertex && buffer.pvNormal && buffer.pvUVMap && buffer.pColor && buffer.pIndexedList)
    return 0;
  vb->FreePrimitiveBuffer(buffer);
  return result != 0 ? result : 1;
}

// The texture coordinate is the position seen along the y axis: (0.5, 0.8, 0.1) and (0.5, -0.8,
// 0.1) both get (0.5, 0.1).
void PutVertex(S3DVertexBufferInterface::PrimitiveBuffer& b, uint32_t i, const S3DFloatVector& p,
               const S3DFloatVector& n) {
  b.pvVertex[i] = Point(p);
  b.pvNormal[i] = Point(n);
  b.pvUVMap[i] = {p.x, p.z};
  b.pColor[i] = kWhite;
}

// Bounds a stored count before it is used as a loop limit. It serves neighbour records as well as
// faces, which holds only while kMaxNeighbours and kMaxCorners are both 6.
uint32_t CornerCount(uint32_t n) {
  return n < PolyhedronFace::kMaxCorners ? n : PolyhedronFace::kMaxCorners;
}

}  // namespace

int32_t FindNeighbour(const PolyhedronNeighbours& record, uint32_t vertex) {
  const uint32_t n = CornerCount(record.count);
  for (uint32_t i = 0; i < n; ++i)
    if (record.vertex[i] == vertex) return static_cast<int32_t>(i);
  return -1;
}

void AddNeighbour(PolyhedronNeighbours& record, uint32_t vertex) {
  // The search keeps a vertex from taking two slots: every inner edge is linked once by each of
  // its two triangles.
  if (record.count >= PolyhedronNeighbours::kMaxNeighbours || FindNeighbour(record, vertex) >= 0) return;
  record.vertex[record.count++] = vertex;
}

// ---- the sphere ----

PolyhedronSphere::~PolyhedronSphere() {
  m_edgeMidpoints.FreeStorage();
  m_previousNeighbours.FreeStorage();
  m_neighbours.FreeStorage();
  m_triangles.FreeStorage();
  m_vertices.FreeStorage();
}

// The bound is the neighbour table, not the vertex array, so the table must have its new length
// before links to new vertices are made.
void PolyhedronSphere::LinkVertices(uint32_t a, uint32_t b) {
  const uint32_t n = m_neighbours.GetLength();
  if (a >= n || b >= n) return;
  AddNeighbour(m_neighbours[a], b);
  AddNeighbour(m_neighbours[b], a);
}

void PolyhedronSphere::CreateIcosahedron() {
  m_neighbours.Clear();
  m_triangles.Clear();
  m_vertices.Clear();
  // The two rings lie at y = -0.5 and y = 0.5 with radius sin 60 = 0.866, and 0.75 + 0.25 = 1 puts
  // their points on the unit sphere.
  const double s60 = std::sin(kPi / 3), c120 = std::cos(2 * kPi / 3), c60 = std::cos(kPi / 3);
  m_vertices.SetLength(12);
  S3DFloatVector* p = m_vertices.GetData();
  p[0] = {0, -1, 0};
  p[11] = {0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    // The upper ring is turned by half a step, 36 degrees, so each of its points stands between
    // two of the lower ring.
    const double lower = 2 * kPi * i / 5, upper = 2 * kPi * (i + 0.5) / 5;
    p[1 + i] = {static_cast<float>(std::cos(lower) * s60), static_cast<float>(c120),
                static_cast<float>(std::sin(lower) * s60)};
    p[6 + i] = {static_cast<float>(std::cos(upper) * s60), static_cast<float>(c60),
                static_cast<float>(std::sin(upper) * s60)};
  }
  // Vertex 0 is the bottom, 1 to 5 the lower ring, 6 to 10 the upper ring and 11 the top. Each
  // triple is wound so that (b - a) x (c - a) points outward; RenderTriangles takes its normals
  // from that order.
  static const PolyhedronTriangle kTriangles[20] = {
      {0, 1, 2},  {1, 6, 2},  {2, 6, 7},  {6, 11, 7},  {0, 2, 3},  {2, 7, 3},  {3, 7, 8},
      {7, 11, 8}, {0, 3, 4},  {3, 8, 4},  {4, 8, 9},   {8, 11, 9}, {0, 4, 5},  {4, 9, 5},
      {5, 9, 10}, {9, 11, 10}, {0, 5, 1}, {5, 10, 1},  {1, 10, 6}, {10, 11, 6},
  };
  m_triangles.SetLength(20);
  std::memcpy(m_triangles.GetData(), kTriangles, sizeof kTriangles);
  m_neighbours.SetLength(12);
  // The counts must be 0 before linking, since AddNeighbour appends at count.
  std::memset(m_neighbours.GetData(), 0, 12 * sizeof(PolyhedronNeighbours));
  for (const PolyhedronTriangle& t : kTriangles) {
    LinkVertices(t.a, t.b);
    LinkVertices(t.b, t.c);
    LinkVertices(t.c, t.a);
  }
}

// Gives each edge one shared midpoint vertex, then replaces each triangle by its middle part and
// three corner parts. Old vertices keep their indices; midpoints get indices from v upward, and
// that split is what tells a finished midpoint from an empty slot.
bool PolyhedronSphere::Subdivide() {
  const uint32_t v = m_vertices.GetLength();
  const uint32_t t = m_triangles.GetLength();
  // The product is taken in 64 bits so it cannot wrap. The limit 20 x 65536 is met exactly by the
  // eighth step from 20 triangles; a ninth is refused.
  if (t == 0 || uint64_t{t} * 4 > kMaxTriangles) return false;
  // At most one new vertex per neighbour slot pair (every edge once).
  const uint64_t most = uint64_t{v} + uint64_t{v} * PolyhedronNeighbours::kMaxNeighbours / 2;
  // Half the 32-bit range, so that 2 * v below cannot overflow either. For the icosahedron most is
  // 12 + 36 = 48, of which 42 are used.
  if (most > UINT32_MAX / 2) return false;
  const uint32_t vMost = static_cast<uint32_t>(most);
  // Every array's room first, so a failure changes nothing.
  if (!m_vertices.TryReserve(vMost > 2 * v ? vMost : 2 * v) || !m_triangles.TryReserve(4 * t) ||
      !m_previousNeighbours.TryReserve(v) || !m_edgeMidpoints.TryReserve(vMost) ||
      !m_neighbours.TryReserve(vMost))
    return false;
  // A table shorter than the vertices (a caller's data) counts as empty
  // records for the rest.
  const uint32_t known = m_neighbours.GetLength() < v ? m_neighbours.GetLength() : v;
  m_neighbours.SetLength(v);
  if (known < v) std::memset(m_neighbours.GetData() + known, 0, (v - known) * sizeof(PolyhedronNeighbours));
  // Copies into the room reserved above (an assignment would allocate).
  m_previousNeighbours.SetLength(v);
  std::memcpy(m_previousNeighbours.GetData(), m_neighbours.GetData(), v * sizeof(PolyhedronNeighbours));
  m_edgeMidpoints.SetLength(v);
  // m_edgeMidpoints runs parallel to the previous records: slot j of vertex i holds the midpoint
  // of the edge to neighbour j. Zero is below v and so means not made yet.
  std::memset(m_edgeMidpoints.GetData(), 0, v * sizeof(PolyhedronNeighbours));

  const PolyhedronNeighbours* prev = m_previousNeighbours.GetData();
  for (uint32_t i = 0; i < v; ++i) {
    const uint32_t count = CornerCount(prev[i].count);
    m_edgeMidpoints[i].count = count;
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t b = prev[i].vertex[j];
      // A slot already at v or above was filled from the other end of the edge; going on would
      // give the edge a second midpoint and tear the mesh.
      if (b >= v || m_edgeMidpoints[i].vertex[j] >= v) continue;
      S3DFloatVector m = m_vertices[i] + m_vertices[b];
      // The midpoint of a chord lies inside the sphere; normalizing pushes it out to radius 1.
      m.Normalize();
      const uint32_t index = m_vertices.Add(m);
      m_edgeMidpoints[i].vertex[j] = index;
      // Stores the same index at the other end, so the edge is not split again when the loop
      // reaches b.
      const int32_t back = FindNeighbour(prev[b], i);
      if (back >= 0) m_edgeMidpoints[b].vertex[back] = index;
    }
  }
  const uint32_t vNew = m_vertices.GetLength();
  m_neighbours.SetLength(vNew);
  // After the split an old vertex touches the midpoints of its edges instead of its old
  // neighbours, so the midpoint table is its new record, slot for slot. The new vertices start
  // empty and are filled by LinkVertices below.
  std::memcpy(m_neighbours.GetData(), m_edgeMidpoints.GetData(), v * sizeof(PolyhedronNeighbours));
  std::memset(m_neighbours.GetData() + v, 0, (vNew - v) * sizeof(PolyhedronNeighbours));

  // The midpoint of a-b: through a's previous record, else through b's.
  auto midpoint = [&](uint32_t a, uint32_t b, uint32_t& m) {
    // A link can exist on one side only when the other record was full, hence the second lookup
    // from b.
    int32_t slot = FindNeighbour(prev[a], b);
    if (slot >= 0 && m_edgeMidpoints[a].vertex[slot] >= v) {
      m = m_edgeMidpoints[a].vertex[slot];
      return true;
    }
    slot = FindNeighbour(prev[b], a);
    if (slot >= 0 && m_edgeMidpoints[b].vertex[slot] >= v) {
      m = m_edgeMidpoints[b].vertex[slot];
      return true;
    }
    return false;
  };
  for (uint32_t i = 0; i < t; ++i) {
    // A copy, because slot i is overwritten below and Add appends to the same array.
    const PolyhedronTriangle old = m_triangles[i];
    uint32_t ab, bc, ca;
    // A triangle naming a vertex it has no edge to stays whole.
    if (old.a >= v || old.b >= v || old.c >= v || !midpoint(old.a, old.b, ab) || !midpoint(old.b, old.c, bc) ||
        !midpoint(old.c, old.a, ca))
      continue;
    // The parts keep the winding of the whole. In the first step {0, 1, 2} gets midpoints 12, 17
    // and 13 for its edges and becomes {0, 12, 13}, {1, 17, 12}, {2, 13, 17} and {12, 17, 13}.
    const PolyhedronTriangle parts[4] = {{old.a, ab, ca}, {old.b, bc, ab}, {old.c, ca, bc}, {ab, bc, ca}};
    for (const PolyhedronTriangle& p : parts) {
      LinkVertices(p.a, p.b);
      LinkVertices(p.b, p.c);
      LinkVertices(p.c, p.a);
    }
    // The middle part takes the old slot and the corner parts go to the end; the loop stops at the
    // old count t, so new triangles are not split again in this step.
    m_triangles[i] = parts[3];
    for (int k = 0; k < 3; ++k) m_triangles.Add(parts[k]);
  }
  return true;
}

int32_t PolyhedronSphere::RenderTriangles(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring) {
  const uint32_t t = m_triangles.GetLength();
  if (!vb || t == 0 || t > kMaxTriangles) return 1;
  // Flat shading needs a separate normal per triangle, so corners are not shared: 20 triangles
  // make 60 vertices.
  const uint32_t n = 3 * t;
  S3DVertexBufferInterface::PrimitiveBuffer b;
  if (const int32_t result = Allocate(vb, b, n, n); result != 0) return result;
  const uint32_t v = m_vertices.GetLength();
  uint32_t at = 0;
  for (uint32_t i = 0; i < t; ++i) {
    const PolyhedronTriangle& tri = m_triangles[i];
    if (tri.a >= v || tri.b >= v || tri.c >= v) continue;
    const S3DFloatVector &pa = m_vertices[tri.a], &pb = m_vertices[tri.b], &pc = m_vertices[tri.c];
    // The cross product of two edges is perpendicular to the triangle and follows its winding,
    // outward for the icosahedron's table.
    S3DFloatVector normal = Cross(Sub(pb, pa), Sub(pc, pa));
    normal.Normalize();
    for (const S3DFloatVector* p : {&pa, &pb, &pc}) {
      PutVertex(b, at, *p, normal);
      b.pIndexedList[at] = at;
      ++at;
    }
  }
  if (coloring) coloring->ColorTriangles(b.pvVertex, b.pvNormal, b.pvUVMap, b.pColor, at);
  // A skipped triangle leaves no gap, so at, not n, is the number of vertices and indices filled.
  return vb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, b, at, at);
}

// ---- the truncated faces ----

bool PolyhedronFaces::BuildFaces(const PolyhedronSphere& sphere) {
  // Emptied before anything can fail, so a false result never leaves faces of an earlier sphere.
  Clear();
  const uint32_t v = sphere.m_vertices.GetLength();
  const uint32_t t = sphere.m_triangles.GetLength();
  // One face per vertex and one per triangle at most: the plain icosahedron gives 12 pentagons and
  // 20 hexagons, 32 faces.
  if (uint64_t{v} + t > UINT32_MAX || !TryReserve(v + t)) return false;
  const S3DFloatVector* p = sphere.m_vertices.GetData();
  const uint32_t records = sphere.m_neighbours.GetLength() < v ? sphere.m_neighbours.GetLength() : v;
  for (uint32_t i = 0; i < records; ++i) {
    const PolyhedronNeighbours& nb = sphere.m_neighbours[i];
    PolyhedronFace face{};
    uint32_t k = 0;
    for (uint32_t j = 0; j < CornerCount(nb.count); ++j)
      if (nb.vertex[j] < v) face.vCorners[k++] = p[i] + Sub(p[nb.vertex[j]], p[i]) / 3;
    if (k < 3) continue;
    face.countCorner = k;
    S3DFloatVector sum;
    for (uint32_t j = 0; j < k; ++j) sum = sum + face.vCorners[j];
    // The mean does not depend on corner order, so it can be taken before the sorting.
    face.vCenter = sum / k;
    // Each next corner is the remaining one nearest to the one before.
    for (uint32_t r = 2; r < k; ++r) {
      // Corners 0 and 1 stay as they are, so the walk needs the first two neighbours to be
      // adjacent. They are, because the first triangle linked at a vertex adds both its other
      // corners.
      uint32_t best = r;
      float bestD = -1;
      for (uint32_t q = r; q < k; ++q) {
        const S3DFloatVector d = Sub(face.vCorners[q], face.vCorners[r - 1]);
        const float d2 = Dot(d, d);
        if (bestD < 0 || d2 < bestD) {
          best = q;
          bestD = d2;
        }
      }
      const S3DFloatVector swap = face.vCorners[r];
      face.vCorners[r] = face.vCorners[best];
      face.vCorners[best] = swap;
    }
    const S3DFloatVector turn =
        Cross(Sub(face.vCorners[1], face.vCorners[0]), Sub(face.vCorners[2], face.vCorners[0]));
    // The sum points from the origin towards the face. A turn against it means the corners run
    // inward, and reversing the whole list flips them while keeping neighbours side by side.
    if (Dot(turn, sum) < 0)
      for (uint32_t lo = 0, hi = k - 1; lo < hi; ++lo, --hi) {
        const S3DFloatVector swap = face.vCorners[lo];
        face.vCorners[lo] = face.vCorners[hi];
        face.vCorners[hi] = swap;
      }
    Add(face);
  }
  for (uint32_t i = 0; i < t; ++i) {
    const PolyhedronTriangle& tri = sphere.m_triangles[i];
    if (tri.a >= v || tri.b >= v || tri.c >= v) continue;
    const S3DFloatVector &a = p[tri.a], &b = p[tri.b], &c = p[tri.c];
    const S3DFloatVector ab = Sub(b, a), bc = Sub(c, b), ca = Sub(a, c);
    PolyhedronFace face{};
    face.countCorner = 6;
    // Each edge is cut at one and two thirds. These are the same points the vertex faces use: a +
    // ab / 3 is a's corner towards b, and a + 2ab / 3 is b's corner towards a, so the faces meet.
    face.vCorners[0] = a + ab / 3;
    face.vCorners[1] = a + (ab + ab) / 3;
    face.vCorners[2] = b + bc / 3;
    face.vCorners[3] = b + (bc + bc) / 3;
    face.vCorners[4] = c + ca / 3;
    face.vCorners[5] = c + (ca + ca) / 3;
    face.vCenter = (a + b + c) / 3;
    Add(face);
  }
  return true;
}

int32_t PolyhedronFaces::RenderFaces(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring) {
  const uint32_t f = GetLength();
  // 7F vertices and 18F indices must fit one buffer's 32-bit counts.
  if (!vb || f == 0 || uint64_t{f} * 18 > UINT32_MAX) return 1;
  S3DVertexBufferInterface::PrimitiveBuffer buffer;
  // Room for the largest case, a hexagon with 7 vertices and 18 indices. A pentagon uses 6 and 15,
  // so the icosahedron's 32 faces fill 212 of 224 vertices and 540 of 576 indices.
  if (const int32_t result = Allocate(vb, buffer, 18 * f, 7 * f); result != 0) return result;
  uint32_t b = 0, at = 0;
  // The colouring callback may rebuild or free these faces: the loop reads
  // only what is still there, and the callback gets a copy of its face.
  for (uint32_t i = 0; i < f && i < GetLength(); ++i) {
    const PolyhedronFace face = GetData()[i];
    const uint32_t k = CornerCount(face.countCorner);
    if (k < 3) continue;
    // The direction from the origin to the centre serves as the normal of the whole face.
    S3DFloatVector normal = face.vCenter;
    normal.Normalize();
    for (uint32_t j = 0; j < k; ++j) PutVertex(buffer, b + j, face.vCorners[j], normal);
    PutVertex(buffer, b + k, face.vCenter, normal);
    uint32_t* index = buffer.pIndexedList + at;
    // A fan of k triangles around the centre at b + k. The first closes the ring from the last
    // corner to corner 0; for a pentagon at b = 0 it is 4, 0, 5, followed by 0, 1, 5 and so on.
    index[0] = b + k - 1;
    index[1] = b;
    index[2] = b + k;
    for (uint32_t j = 1; j < k; ++j) {
      index[3 * j] = b + j - 1;
      index[3 * j + 1] = b + j;
      index[3 * j + 2] = b + k;
    }
    at += 3 * k;
    if (coloring)
      coloring->ColorFace(buffer.pvVertex + b, buffer.pvNormal + b, buffer.pvUVMap + b, buffer.pColor + b, k + 1,
                          face);
    // Advanced after the callback, whose pointers start at this face's own first vertex.
    b += k + 1;
  }
  return vb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, buffer, at, b);
}

// ---- the mesh ----

S3DPolyhedronMesh::~S3DPolyhedronMesh() { m_faces.FreeStorage(); }

// Two steps give 162 vertices and 320 triangles, or 482 faces when truncated.
bool S3DPolyhedronMesh::CreatePolyhedron(uint32_t countSubdivision, bool fTruncated) {
  if (countSubdivision > kMaxSubdivisions) return false;
  m_sphere.CreateIcosahedron();
  for (uint32_t i = 0; i < countSubdivision; ++i)
    if (!m_sphere.Subdivide()) return false;
  m_faces.Clear();
  if (fTruncated && !m_faces.BuildFaces(m_sphere)) return false;
  // Written last, so a failed call does not change which form RenderPolyhedron picks.
  m_fTruncated = fTruncated ? 1 : 0;
  return true;
}

int32_t S3DPolyhedronMesh::RenderPolyhedron(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring) {
  return m_fTruncated ? m_faces.RenderFaces(vb, coloring) : m_sphere.RenderTriangles(vb, coloring);
}

}  // namespace MirelGL
