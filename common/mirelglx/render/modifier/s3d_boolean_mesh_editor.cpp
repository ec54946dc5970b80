// The boolean mesh operation (s3d_boolean_mesh_editor.h).
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_editor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>

#include "common/mirelgl/render3d/mgl_polygon_triangulation.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"

namespace MirelGL {

using BME = S3DBooleanMeshEditor;
using Buffer = BME::MeshWorkBuffer;
using Node = BME::CutNode;
using Chain = BME::ChainList;
using Patch = S3DMeshEditor::Patch;

// Cuts two triangle meshes against each other and keeps the parts on a wanted side. Build flattens
// an editor into buffers with an edge table and a box tree. Intersect then takes one of two
// routes: edge crossings strung into chains inside each triangle, which SelectBuffer walks into
// polygons, or, for touching meshes, Split, which cuts triangles into convex pieces and gives each
// a class for SelectPieces. Mend closes the seams of split meshes and Emit makes patches. The
// order is Build, Intersect, Select, Mend, Emit, because the later steps read index lists that
// Select rewrites.
ZSL_IMPLEMENT_NAMED_CLASS(S3DBooleanMeshEditor::MeshWorkBuffer, "MirelGL::S3DBooleanMeshEditor::MeshWorkBuffer")

namespace {

inline void Sub(float* o, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] - b[i];
}
inline void Cross(float* o, const float* a, const float* b) {
  // Computed into locals first, so o may be the same array as a or b.
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  o[0] = x, o[1] = y, o[2] = z;
}
inline float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Distance(const float* a, const float* b) {
  float d[3];
  Sub(d, a, b);
  return std::sqrt(Dot(d, d));
}

// Points straight into the position array, so the pointer must not be kept across the adding of a
// vertex.
const float* Corner(const Buffer& b, uint32_t t, int e) { return b.Position(b.m_record.m_indices[3 * t + e]); }

// The most cells of the mend's corner grid one side is looked up in.
constexpr uint32_t kMaxSideCells = 64;

// Lengths of the split cut, as shares of the operands' joint diagonal: a
// corner this near a cutting plane lies on it, and kept corners this near
// one another are welded (above float rounding, far below any feature).
constexpr double kSnapShare = 1e-6;
// Ten times the snap share, so corners that snapping left slightly apart still weld. With a
// diagonal of 100 the snap length is 0.0001 and the weld length 0.001.
constexpr double kWeldShare = 1e-5;

// (u, v) of p along c1 and c2 of the triangle.
void Barycentric(const Buffer& b, uint32_t t, const float* p, float& u, float& v) {
  const float *c0 = Corner(b, t, 0), *c1 = Corner(b, t, 1), *c2 = Corner(b, t, 2);
  float e1[3], e2[3], n[3], q[3], a[3], c[3];
  Sub(e1, c1, c0);
  Sub(e2, c2, c0);
  Cross(n, e1, e2);
  // Dividing the normal by its squared length makes the two cross products below give u and v
  // directly. With c1 - c0 = (2, 0, 0) and c2 - c0 = (0, 2, 0) the scaled normal is (0, 0, 0.25),
  // a is (0.5, 0, 0), and a point one unit along x gets u = 0.5. A triangle without area keeps a
  // zero normal and gives 0, 0.
  const float n2 = Dot(n, n);
  if (n2 > 0.0f)
    for (float& x : n) x /= n2;
  Sub(q, p, c0);
  Cross(a, e2, n);
  Cross(c, n, e1);
  u = Dot(a, q);
  v = Dot(c, q);
}

// Whether the point (u, v) of triangle t lies within snap of one of its sides.
bool NearSide(const Buffer& b, uint32_t t, float u, float v, double snap) {
  double c[3][3];
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 3; ++k) c[e][k] = Corner(b, t, e)[k];
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) e1[k] = c[1][k] - c[0][k], e2[k] = c[2][k] - c[0][k];
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double area2 = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Each weight times the height over its opposite side.
  const double w[3] = {1.0 - double(u) - double(v), u, v};
  // Side i here is the one opposite corner i. In a right triangle with legs of 2, area2 is 4; at u
  // = v = 0.25 the weight of corner 0 is 0.5 and the long side measures 2.83, so the distance is
  // 0.5 * 4 / 2.83 = 0.71.
  for (int i = 0; i < 3; ++i) {
    const double* p = c[(i + 1) % 3];
    const double* q = c[(i + 2) % 3];
    const double side = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    if (side > 0 && std::fabs(w[i]) * area2 / side <= snap) return true;
  }
  return false;
}

// A border edge has -1 as its second triangle; the check on t keeps two border edges from matching
// through that value.
bool PairHas(const Node* n, int32_t t) { return t >= 0 && (n->pair[0] == t || n->pair[1] == t); }
bool Shares(const Node* n, int32_t b, int32_t c) { return PairHas(n, b) || PairHas(n, c); }

// Reverses a chain in place (bounded by its count).
void Reverse(Chain* c) {
  Node* prev = nullptr;
  Node* n = c->first;
  for (uint32_t i = 0; n && i < c->count; ++i) {
    Node* next = n->next;
    n->next = prev;
    prev = n;
    n = next;
  }
  std::swap(c->first, c->last);
  if (c->last) c->last->next = nullptr;
}

// Appends d to c (d's nodes after c's).
void Append(Chain* c, Chain* d) {
  // An empty d changes nothing. Otherwise d's header still names nodes that now belong to c, so
  // the callers unlink d from its list first.
  if (!d->first) return;
  if (c->last) c->last->next = d->first;
  else c->first = d->first;
  c->last = d->last;
  c->count += d->count;
}
// Puts d before c.
void Prepend(Chain* c, Chain* d) {
  if (!d->first) return;
  // Needs d's last node to be the one that meets c's first, so the callers reverse d beforehand
  // where it lies the other way round.
  d->last->next = c->first;
  if (!c->first) c->last = d->last;
  c->first = d->first;
  c->count += d->count;
}

// Walks the links themselves rather than the chains, so removing the head needs no special case. A
// chain that is not in the list changes nothing, and the removed chain keeps its own next pointer.
void Unlink(Chain*& head, Chain* c) {
  for (Chain** p = &head; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      return;
    }
}

// The Moeller-Trumbore test on a segment, carried out in double precision: t is the share of the
// way from p0 to p1, and u and v are the weights of c1 and c2. The sign of the determinant is not
// looked at, so a triangle is hit from either side; the callers read the direction from the
// normal.
bool TriangleHit(const float* p0, const float* p1, const float* c0, const float* c1, const float* c2, double& t,
                 double& u, double& v) {
  double d[3], e1[3], e2[3], pv[3], tv[3], qv[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = double(p1[i]) - p0[i];
    e1[i] = double(c1[i]) - c0[i];
    e2[i] = double(c2[i]) - c0[i];
    tv[i] = double(p0[i]) - c0[i];
  }
  pv[0] = d[1] * e2[2] - d[2] * e2[1];
  pv[1] = d[2] * e2[0] - d[0] * e2[2];
  pv[2] = d[0] * e2[1] - d[1] * e2[0];
  const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
  // A segment parallel to the plane, or a triangle without area, counts as no hit and spares the
  // division by zero.
  if (std::fabs(det) < 1e-30) return false;
  const double inv = 1.0 / det;
  u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
  qv[0] = tv[1] * e1[2] - tv[2] * e1[1];
  qv[1] = tv[2] * e1[0] - tv[0] * e1[2];
  qv[2] = tv[0] * e1[1] - tv[1] * e1[0];
  v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
  t = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
  // A hit exactly on a side shared by two triangles is accepted by both instead of slipping
  // between them through rounding.
  constexpr double kSlack = 1e-9;
  return u >= -kSlack && v >= -kSlack && u + v <= 1 + kSlack && t >= 0.0 && t <= 1.0;
}

// Whether the segment p0 p1 meets the box widened by slack (slabs in double
// precision, with a margin for the box's rounding): a long ray's own box
// overlaps most of a mesh's tree, which tested every triangle under it.
bool SegmentMeetsBox(const float* p0, const float* p1, const float* lo, const float* hi, double slack) {
  double enter = 0.0, leave = 1.0;
  for (int k = 0; k < 3; ++k) {
    // The box is stored in single precision, so the margin grows with its coordinates: with bounds
    // near 1000 on both sides it is about 0.002.
    const double margin = slack + 1e-6 * (std::fabs(double(lo[k])) + std::fabs(double(hi[k]))) + 1e-30;
    const double a = double(lo[k]) - margin, b = double(hi[k]) + margin;
    const double o = p0[k], d = double(p1[k]) - p0[k];
    // Parallel to this pair of planes the segment is either outside for good or not limited by
    // them at all, and a division by zero is avoided.
    if (d == 0.0) {
      if (o < a || o > b) return false;
      continue;
    }
    double t0 = (a - o) / d, t1 = (b - o) / d;
    if (t0 > t1) std::swap(t0, t1);
    // The share of the segment within all slabs so far is enter to leave; once the two have
    // crossed, no point of it lies in the box.
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ the index

BME::WorkMesh::~WorkMesh() {
  // Build makes the buffers with new and they are freed here. The chains they refer to belong to
  // the editor's area and are left alone.
  for (MeshWorkBuffer*& b : buffers) {
    delete b;
    b = nullptr;
  }
}

// Lists the triangles the segment passes through, nearest to p0 first. Each hit carries its place
// in the triangle struck, which Pass reuses for new vertices, and the triangle's unit normal,
// whose direction tells entering from leaving.
void BME::WorkMesh::Query(const float p0[3], const float p1[3], double tolerance, std::vector<Hit>& out) const {
  out.clear();
  if (nodes.empty()) return;
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    // The tolerance widens the search for candidates; TriangleHit still decides by the exact
    // segment.
    lo[i] = std::min(p0[i], p1[i]) - float(tolerance);
    hi[i] = std::max(p0[i], p1[i]) + float(tolerance);
  }
  const double length = std::sqrt(double(p1[0] - p0[0]) * (p1[0] - p0[0]) + double(p1[1] - p0[1]) * (p1[1] - p0[1]) +
                                  double(p1[2] - p0[2]) * (p1[2] - p0[2]));
  // Taking one node off and putting two on adds one entry for each level of the tree. Build stops
  // splitting at depth 60, so at most 61 entries are waiting and the limit of 128 is not reached.
  int32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[size_t(stack[--top])];
    // The cheap box comparison comes first; the slab test after it drops nodes that a long
    // slanting segment merely passes by.
    if (n.lo[0] > hi[0] || n.hi[0] < lo[0] || n.lo[1] > hi[1] || n.hi[1] < lo[1] || n.lo[2] > hi[2] || n.hi[2] < lo[2])
      continue;
    if (!SegmentMeetsBox(p0, p1, n.lo, n.hi, tolerance)) continue;
    if (n.left >= 0) {
      if (top + 2 <= 128) {
        stack[top++] = n.left;
        stack[top++] = n.right;
      }
      continue;
    }
    for (uint32_t k = n.begin; k < n.begin + n.count; ++k) {
      const Item& it = items[k];
      const Buffer& b = *it.buffer;
      const float *c0 = Corner(b, it.triangle, 0), *c1 = Corner(b, it.triangle, 1), *c2 = Corner(b, it.triangle, 2);
      double t = 0, u = 0, v = 0;
      if (!TriangleHit(p0, p1, c0, c1, c2, t, u, v)) continue;
      Hit h;
      // t is a share of the segment, so it is scaled by the length to let Pass compare it with the
      // snap length.
      h.distance = t * length;
      h.buffer = it.buffer;
      h.triangle = it.triangle;
      for (int i = 0; i < 3; ++i) h.point[i] = static_cast<float>(p0[i] + t * (double(p1[i]) - p0[i]));
      float e1[3], e2[3];
      Sub(e1, c1, c0);
      Sub(e2, c2, c0);
      Cross(h.normal, e1, e2);
      const float len = std::sqrt(Dot(h.normal, h.normal));
      if (len > 0)
        for (float& x : h.normal) x /= len;
      h.u = static_cast<float>(u);
      h.v = static_cast<float>(v);
      out.push_back(h);
    }
  }
  // By distance; equal distances keep the order found, made fixed by
  // (buffer slot order, triangle) so the result never depends on the walk.
  std::stable_sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.buffer != b.buffer) return std::less<const void*>()(a.buffer, b.buffer);
    return a.triangle < b.triangle;
  });
}

// ------------------------------------------------------------ build

void BME::Build(const S3DMeshEditor& editor, WorkMesh& mesh, const S3DMeshEditor::BuildOptions& options,
                uint32_t selection, S3DMaterial* const materials[4]) {
  // Patches are removed from a copy, so the caller's editor stays as it was.
  S3DMeshEditor chosen;
  chosen.CopyFrom(editor);
  // From the back, since a removal moves the later patches down.
  for (uint32_t i = chosen.GetPatchCount(); i-- > 0;) {
    const uint32_t f = chosen.GetPatchAt(i) ? chosen.GetPatchAt(i)->GetFlags() : 0;
    bool take = true;
    // Bit 1 of selection takes all patches. Without it, bit 2 chooses collider patches instead of
    // those not hidden, and bit 4 further drops the ones flagged PATCH_NO_COLLIDER. A value of 6
    // thus means collider patches without that flag.
    if (!(selection & 1)) {
      take = (selection & 2) ? (f & Patch::PATCH_COLLIDER) != 0 : (f & Patch::PATCH_HIDDEN) == 0;
      if ((selection & 4) && (f & Patch::PATCH_NO_COLLIDER)) take = false;
    }
    if (!take) chosen.RemovePatchAt(i);
  }
  S3DVertexBuffer vbs[4];
  S3DVertexBufferInterface* list[4] = {&vbs[0], &vbs[1], &vbs[2], &vbs[3]};
  uint32_t counts[4] = {};
  S3DMeshEditor::BuildOptions o = options;
  chosen.BuildMeshBuffers(list, materials, counts, nullptr, o, 1);
  mesh.items.clear();
  mesh.nodes.clear();
  mesh.empty = true;
  for (int i = 0; i < 3; ++i) mesh.boxMin[i] = mesh.boxMax[i] = 0;
  for (uint32_t s = 0; s < 4; ++s) {
    auto* b = new MeshWorkBuffer;
    mesh.buffers[s] = b;
    // A slot that cannot be read becomes an empty record, so the four buffers exist in any case
    // and the slot numbers still match the layers Emit assigns.
    if (!b->m_record.FromVertexBuffer(&vbs[s])) b->m_record.Clear();
    // Whole triangles only, each corner a vertex.
    S3DPrimitiveData& r = b->m_record;
    uint32_t kept = 0;
    for (uint32_t t = 0; t + 3 <= r.m_indexCount; t += 3) {
      if (r.m_indices[t] >= r.m_vertexCount || r.m_indices[t + 1] >= r.m_vertexCount ||
          r.m_indices[t + 2] >= r.m_vertexCount)
        continue;
      // Compacts the list in place: kept does not overtake t, so no index is overwritten before it
      // has been read.
      for (int k = 0; k < 3; ++k) r.m_indices[kept + k] = r.m_indices[t + k];
      kept += 3;
    }
    r.m_indices.SetLength(kept);
    r.m_indexCount = kept;
    // 0 stands for a vertex not judged yet; Pass later writes 1 for outside and -1 for inside.
    b->m_arraySide.assign(r.m_vertexCount, 0);
    b->m_canon.resize(r.m_vertexCount);
    {
      std::vector<uint32_t> order(r.m_vertexCount);
      for (uint32_t v = 0; v < r.m_vertexCount; ++v) order[v] = v;
      auto key = [&](uint32_t v) {
        const S4DFloatVector& p = r.m_positions[v];
        return std::make_tuple(p.x, p.y, p.z);
      };
      // Vertices at the same position but with different normals or texture coordinates are
      // brought together, or a surface would look torn along such lines. The sort is stable, so
      // the lowest index of a group represents it: with vertices 2 and 5 in one place, m_canon[5]
      // is 2.
      std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t c) { return key(a) < key(c); });
      for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && key(order[j]) == key(order[i])) ++j;
        for (size_t k = i; k < j; ++k) b->m_canon[order[k]] = order[i];
        i = j;
      }
    }
    const uint32_t triangles = b->TriangleCount();
    b->m_arrayChain.assign(triangles, nullptr);
    // Edge table: every edge once, (lower, higher), its first and last triangle.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, int32_t>> all;
    all.reserve(size_t{triangles} * 3);
    for (uint32_t t = 0; t < triangles; ++t)
      for (int e = 0; e < 3; ++e) {
        const uint32_t a = b->m_canon[r.m_indices[3 * t + e]], c = b->m_canon[r.m_indices[3 * t + (e + 1) % 3]];
        // A side whose two ends share a position has no length and cannot cross anything.
        if (a == c) continue;
        all.push_back({{std::min(a, c), std::max(a, c)}, int32_t(t)});
      }
    // Sorting brings equal edges together, and among them the triangles in rising order.
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size();) {
      size_t j = i + 1;
      while (j < all.size() && all[j].first == all[i].first) ++j;
      // A border edge gets -1 as its second triangle. Where more than two triangles meet, the
      // lowest and the highest stay: 4, 7 and 9 give 4 and 9.
      b->m_arrayEdge.push_back({all[i].first.first, all[i].first.second, all[i].second, j - i > 1 ? all[j - 1].second : -1});
      i = j;
    }
    for (uint32_t t = 0; t < triangles; ++t) {
      WorkMesh::Item it{b, t, {}, {}};
      for (int k = 0; k < 3; ++k) {
        it.lo[k] = std::min({Corner(*b, t, 0)[k], Corner(*b, t, 1)[k], Corner(*b, t, 2)[k]});
        it.hi[k] = std::max({Corner(*b, t, 0)[k], Corner(*b, t, 1)[k], Corner(*b, t, 2)[k]});
      }
      mesh.items.push_back(it);
    }
    // The box starts at the mesh's first vertex (started again at every
    // vertex of the first slot it was that slot's last point, and the rays
    // that classify points, as long as its diagonal, fell short).
    for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
      for (int k = 0; k < 3; ++k) {
        const float x = (&r.m_positions[v].x)[k];
        if (mesh.empty) mesh.boxMin[k] = mesh.boxMax[k] = x;
        mesh.boxMin[k] = std::min(mesh.boxMin[k], x);
        mesh.boxMax[k] = std::max(mesh.boxMax[k], x);
      }
      mesh.empty = false;
    }
  }
  // The tree: median splits along the longest side, leaves of up to 8.
  if (mesh.items.empty()) return;
  std::function<int32_t(uint32_t, uint32_t, uint32_t)> make = [&](uint32_t begin, uint32_t count, uint32_t depth) {
    WorkMesh::Node n{};
    for (int k = 0; k < 3; ++k) {
      n.lo[k] = mesh.items[begin].lo[k];
      n.hi[k] = mesh.items[begin].hi[k];
    }
    for (uint32_t i = begin; i < begin + count; ++i)
      for (int k = 0; k < 3; ++k) {
        n.lo[k] = std::min(n.lo[k], mesh.items[i].lo[k]);
        n.hi[k] = std::max(n.hi[k], mesh.items[i].hi[k]);
      }
    n.left = n.right = -1;
    n.begin = begin;
    n.count = count;
    const int32_t self = int32_t(mesh.nodes.size());
    // The parent is stored before its children, so a child has a higher index than its parent.
    // SnapToPlanes relies on this when it refits the boxes in one backward pass.
    mesh.nodes.push_back(n);
    if (count > 8 && depth < 60) {
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (n.hi[k] - n.lo[k] > n.hi[axis] - n.lo[axis]) axis = k;
      auto mid = mesh.items.begin() + begin + count / 2;
      // Only partitions around the median, which is all the tree needs, and leaves each node with
      // one unbroken range of items. Twenty triangles become 10 and 10, then four leaves of 5.
      std::nth_element(mesh.items.begin() + begin, mid, mesh.items.begin() + begin + count,
                       [axis](const WorkMesh::Item& a, const WorkMesh::Item& b) {
                         // lo + hi is twice the centre of the box, which orders the same as the
                         // centre.
                         return a.lo[axis] + a.hi[axis] < b.lo[axis] + b.hi[axis];
                       });
      const int32_t l = make(begin, count / 2, depth + 1);
      const int32_t r = make(begin + count / 2, count - count / 2, depth + 1);
      // Written through the index after both calls, because the recursion grows the vector and a
      // reference taken earlier could be left dangling.
      mesh.nodes[size_t(self)].left = l;
      mesh.nodes[size_t(self)].right = r;
    }
    return self;
  };
  make(0, uint32_t(mesh.items.size()), 0);
}

// ------------------------------------------------------------ intersect

BME::CutNode* BME::NewNode() {
  auto* n = static_cast<CutNode*>(m_area.Allocate(sizeof(CutNode)));
  // Zeroed memory reads as edge 0, which is a real side, so whoever makes a node has to set edge
  // itself, to -1 for a point inside the triangle.
  if (n) std::memset(n, 0, sizeof *n);
  return n;
}

// Files a point where a side of triangle t passes through a triangle of the other mesh. Within t,
// the cut line of one such triangle is a straight stretch, so the point is tied to a chain end
// lying on the same triangle of the other mesh. If no chain offers such an end, the point starts a
// new one.
void BME::AddEdgePoint(MeshWorkBuffer& buffer, uint32_t t, CutNode* node) {
  Chain*& head = buffer.m_arrayChain[t];
  Chain* tail = nullptr;
  for (Chain* c = head; c; c = c->next) {
    tail = c;
    // Two cases fit: a lone point on a different side of t that struck the same triangle, so the
    // cut runs straight across t, or an inside point whose piercing edge borders the struck
    // triangle.
    const Node* l = c->last;
    if (l->other == node->other &&
        ((l->edge >= 0 && l->triangle == node->triangle && l->edge != node->edge && c->count == 1) ||
         (l->edge < 0 && PairHas(l, node->triangle)))) {
      c->last->next = node;
      node->next = nullptr;
      c->last = node;
      ++c->count;
      return;
    }
    const Node* f = c->first;
    // The front of the chain is tried as well. A chain of one node is left out, since its single
    // node was just tested as the last one.
    if (c->count > 1 && f->other == node->other && f->edge < 0 && PairHas(f, node->triangle)) {
      node->next = c->first;
      c->first = node;
      ++c->count;
      return;
    }
  }
  auto* c = static_cast<Chain*>(m_area.Allocate(sizeof(Chain)));
  if (!c) return;
  *c = Chain{nullptr, node, node, 1};
  node->next = nullptr;
  if (tail) tail->next = c;
  else head = c;
}

// Files a point where an edge of the other mesh pierces triangle t. Such an edge borders up to two
// triangles of its mesh, so the point lies on two cut lines and may be the missing link between
// two chains; that is why, unlike AddEdgePoint, this goes on to look for a second chain to join.
void BME::AddInsidePoint(MeshWorkBuffer& buffer, uint32_t t, CutNode* node) {
  Chain*& head = buffer.m_arrayChain[t];
  const int32_t b = node->pair[0], c2 = node->pair[1];
  // An inside point matches when its edge and this node's edge border a common triangle. A point
  // on a side matches when the triangle it struck is one of this pair, and only while it is alone
  // in its chain, since a longer chain has its end there.
  auto fits = [&](const Node* n, const Chain* c) {
    return n->other == node->other &&
           ((n->edge < 0 && Shares(n, b, c2)) || (n->edge >= 0 && (n->triangle == b || (c2 >= 0 && n->triangle == c2)) && c->count == 1));
  };
  auto startFits = [&](const Chain* c) {
    return c->count > 1 && c->first->edge < 0 && c->first->other == node->other && Shares(c->first, b, c2);
  };
  Chain* tail = nullptr;
  Chain* into = nullptr;
  bool atEnd = true;
  for (Chain* c = head; c; c = c->next) {
    tail = c;
    if (fits(c->last, c)) {
      c->last->next = node;
      node->next = nullptr;
      c->last = node;
      ++c->count;
      into = c;
      break;
    }
    if (startFits(c)) {
      node->next = c->first;
      c->first = node;
      ++c->count;
      into = c;
      atEnd = false;
      break;
    }
  }
  if (!into) {
    auto* c = static_cast<Chain*>(m_area.Allocate(sizeof(Chain)));
    if (!c) return;
    *c = Chain{nullptr, node, node, 1};
    node->next = nullptr;
    if (tail) tail->next = c;
    else head = c;
    return;
  }
  // A later chain that meets the same node joins this one, kept a path.
  for (Chain* d = into->next; d; d = d->next) {
    // Chains before the one extended were already tried and did not fit, so the search goes on
    // after it.
    const bool firstFits = fits(d->first, d) || startFits(d);
    const bool lastFits = fits(d->last, d);
    if (!firstFits && !lastFits) continue;
    Unlink(head, d);
    // The matching end of d has to come next to the new node. With A, B, node in hand and d being
    // C, D, where D matches, d is reversed and the result is A, B, node, D, C.
    if (atEnd) {
      if (!firstFits) Reverse(d);
      Append(into, d);
    } else {
      if (!lastFits) Reverse(d);
      Prepend(into, d);
    }
    break;
  }
}

int8_t BME::Classify(const float p[3], const WorkMesh& other, double reach) const {
  // Three rays in directions no axis, plane or diagonal of a model lies in;
  // along each, the crossings' signs sum to the winding of the other mesh
  // about the point (leaving the surface +1, entering it -1), which a ray
  // through a shared edge (two hits of one sense) leaves on the same side.
  // Two of three rays decide: one ray through a corner or along a face is
  // outvoted. The first hit's normal alone judged a point by a face the
  // ray only grazed.
  static const float kDirections[3][3] = {{0.5773503f, 0.6324555f, 0.5163978f},
                                          {-0.7071068f, 0.2672612f, -0.6546537f},
                                          {0.1543033f, -0.9258201f, 0.3450328f}};
  std::vector<Hit> hits;
  int inside = 0;
  for (const auto& d : kDirections) {
    const float end[3] = {static_cast<float>(p[0] + d[0] * reach), static_cast<float>(p[1] + d[1] * reach),
                          static_cast<float>(p[2] + d[2] * reach)};
    // The reach is longer than the joint diagonal, so a ray from a point of either mesh ends
    // beyond the other. With no hits at all the winding is 0 and the point counts as outside.
    other.Query(p, end, 0.0, hits);
    int winding = 0;
    for (const Hit& h : hits) {
      const float along = Dot(d, h.normal);
      if (along > 0) ++winding;
      else if (along < 0) --winding;
    }
    // From inside a convex mesh the ray leaves once, giving +1; from outside it enters and leaves,
    // giving 0. The sum relies on faces that point outward, which FaceOut arranges for the
    // operand.
    if (winding > 0) ++inside;
  }
  return inside >= 2 ? -1 : 1;
}

// Sends each edge of x through y. A crossing is stored twice: as a side point in the triangles of
// x that share the edge, and as an inside point in the triangle of y it pierced. It also judges
// the vertices of x on the way. Intersect calls it in both directions, so each mesh ends up with
// both kinds of points in its chains.
void BME::Pass(WorkMesh& x, WorkMesh& y, double tolerance, double reach) {
  std::vector<Hit> hits;
  for (MeshWorkBuffer* bx : x.buffers) {
    if (!bx) continue;
    S3DPrimitiveData& r = bx->m_record;
    for (const MeshWorkBuffer::Edge& edge : bx->m_arrayEdge) {
      // Starts from an end that still needs a side where there is one. Edges come sorted by their
      // lower end, so for an uncrossed triangle 1, 2, 3 edge (1,2) judges vertex 1, edge (1,3)
      // starts from 3 because 1 is known, and edge (2,3) judges 2.
      const bool fromLow = bx->Side(edge.lo) == 0;
      const uint32_t i0 = fromLow ? edge.lo : edge.hi, i1 = fromLow ? edge.hi : edge.lo;
      const float* p0 = &r.m_positions[i0].x;
      const float* p1 = &r.m_positions[i1].x;
      double d[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (len > 0)
        for (double& v : d) v /= len;
      y.Query(p0, p1, tolerance, hits);
      int8_t& s0 = bx->Side(i0);
      if (hits.empty()) {
        // The rays are costly, so they are used just for a vertex no earlier edge has settled.
        if (s0 == 0) s0 = Classify(p0, y, reach);
        continue;
      }
      // A crossing near an end of the edge, or near a side of the triangle struck, may be found by
      // one neighbour and missed by another, which would break the chains. The flag makes
      // Intersect discard them and split instead.
      for (const Hit& h : hits)
        if (!m_degenerate && (h.distance <= m_snap || h.distance >= len - m_snap ||
                              NearSide(*h.buffer, h.triangle, h.u, h.v, m_snap)))
          m_degenerate = true;
      auto along = [&](const Hit& h) { return d[0] * h.normal[0] + d[1] * h.normal[1] + d[2] * h.normal[2]; };
      // Entering at the first crossing means the edge began outside, and leaving there means it
      // began inside.
      if (s0 == 0) s0 = along(hits.front()) < 0 ? 1 : -1;
      int8_t s = 1;
      for (const Hit& h : hits) {
        for (int32_t t : {edge.t1, edge.t2}) {
          if (t < 0) continue;
          const uint32_t* c = &r.m_indices[3 * uint32_t(t)];
          // The record of the triangle gives its corners in winding order, so the side number is
          // found by comparing canonical ends; SelectBuffer needs it to place the point on the
          // outline.
          int32_t e = -1;
          for (int k = 0; k < 3; ++k) {
            const uint32_t a = bx->m_canon[c[k]], b = bx->m_canon[c[(k + 1) % 3]];
            if (std::min(a, b) == edge.lo && std::max(a, b) == edge.hi) e = k;
          }
          if (e < 0) continue;
          CutNode* n = NewNode();
          if (!n) return;
          n->edge = e;
          n->other = h.buffer;
          n->triangle = int32_t(h.triangle);
          std::memcpy(n->position, h.point, sizeof n->position);
          // The weights are those in x's own triangle, because the new vertex takes its normal,
          // texture coordinates and colours from there. The inside point below uses the hit's
          // weights in y's triangle for the same reason.
          Barycentric(*bx, uint32_t(t), h.point, n->u, n->v);
          AddEdgePoint(*bx, uint32_t(t), n);
        }
        CutNode* n = NewNode();
        if (!n) return;
        n->edge = -1;
        // Here other names the buffer that owns the edge, and pair its two triangles. For a side
        // point other and triangle name what was struck. In both cases they refer to the mesh
        // opposite the one whose chain holds the node, which is what the chain tests compare.
        n->other = bx;
        n->lo = edge.lo;
        n->hi = edge.hi;
        n->pair[0] = edge.t1;
        n->pair[1] = edge.t2;
        std::memcpy(n->position, h.point, sizeof n->position);
        n->u = h.u;
        n->v = h.v;
        AddInsidePoint(*h.buffer, h.triangle, n);
        // After the loop s is the side beyond the last crossing: an edge that went in there ends
        // inside.
        s = along(h) < 0 ? -1 : 1;
      }
      int8_t& s1 = bx->Side(i1);
      // The far vertex takes the result if it had none. If another edge judged it differently,
      // outside wins.
      if (s1 == 0 || s == 1) s1 = s;
    }
  }
}

// Chooses the route for a pair of meshes and leaves both ready for Select: with chains and vertex
// sides, or with pieces and split set. An empty mesh adds nothing to the joint box, whose diagonal
// sets the lengths used from here on.
void BME::Intersect(WorkMesh& a, WorkMesh& b) {
  if (a.empty || b.empty) {
    // Nothing to cut: every vertex by the rays (none hit an empty mesh).
  }
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = a.empty ? b.boxMin[k] : b.empty ? a.boxMin[k] : std::min(a.boxMin[k], b.boxMin[k]);
    hi[k] = a.empty ? b.boxMax[k] : b.empty ? a.boxMax[k] : std::max(a.boxMax[k], b.boxMax[k]);
  }
  const double diagonal = std::sqrt(double(hi[0] - lo[0]) * (hi[0] - lo[0]) + double(hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                    double(hi[2] - lo[2]) * (hi[2] - lo[2]));
  // All lengths scale with the model: a diagonal of 10 gives a tolerance of 0.001, a reach of 11
  // and a snap length of 0.00001.
  const double tolerance = diagonal * 0.0001, reach = 1.1 * diagonal;
  // Faces in one plane, or points of one on the other's surface: rays judge
  // such points either way and edges running in the other's faces cross
  // nothing, so such operands (and a mesh already cut so against the same
  // operand) take the split cut.
  const double snap = diagonal * kSnapShare;
  // Moves corners of b onto planes of a. In ApplyToMesh b is the operand, so the working mesh
  // keeps its place. A mesh that is already split is not moved, since its pieces and their classes
  // were made for the present positions.
  if (!a.split && !b.split) SnapToPlanes(b, a, tolerance, snap);
  if (a.split || b.split || Touching(a, b, tolerance)) {
    if (!a.split) Split(a, b, tolerance, snap, reach);
    // Splitting a adds vertices but does not touch its index list or tree, so b is still cut
    // against the uncut triangles of a.
    if (!b.split) Split(b, a, tolerance, snap, reach);
    return;
  }
  m_degenerate = false;
  m_snap = snap;
  Pass(b, a, tolerance, reach);
  Pass(a, b, tolerance, reach);
  // An edge through a side of the other (grid lines of both in one line):
  // the chains of such crossings are not sound, so the split cut instead.
  if (m_degenerate) {
    for (WorkMesh* m : {&a, &b})
      for (MeshWorkBuffer* buffer : m->buffers)
        if (buffer) {
          // The nodes stay in the area until it is reset; dropping the heads is enough to forget
          // them. Pass moves no vertex, so the split starts from the same geometry.
          std::fill(buffer->m_arrayChain.begin(), buffer->m_arrayChain.end(), nullptr);
          std::fill(buffer->m_arraySide.begin(), buffer->m_arraySide.end(), int8_t{0});
        }
    Split(a, b, tolerance, snap, reach);
    Split(b, a, tolerance, snap, reach);
  }
  // Vertices no edge reached (a lone triangle's corners are on edges, so
  // this is only for vertices of no triangle): left unclassified.
}

// ------------------------------------------------------------ select

namespace {

// Most corners a polygon is clipped again with (the clipping is cubic).
constexpr size_t kMaxClippedCorners = 512;

// A point of a polygon: a corner of the triangle (0..2) or a node.
struct PolyPoint {
  // corner is used while node is null; for a node it is -1.
  int32_t corner;
  const Node* node;
};

// A new vertex at pos, (u, v) along c1 and c2 of triangle (c0, c1, c2), its
// attributes blended from the corners; its index.
uint32_t AddBlendVertex(S3DPrimitiveData& r, const uint32_t c[3], float u, float v, const float position[3]) {
  // The weight of corner c[0]; the three weights sum to 1 before they are rounded for the colours.
  const float w = 1.0f - u - v;
  S4DFloatVector pos{position[0], position[1], position[2], 0.0f};
  const S4DFloatVector& n0 = r.m_normals[c[0]];
  const S4DFloatVector& n1 = r.m_normals[c[1]];
  const S4DFloatVector& n2 = r.m_normals[c[2]];
  S4DFloatVector nor{n0.x + (n1.x - n0.x) * u + (n2.x - n0.x) * v, n0.y + (n1.y - n0.y) * u + (n2.y - n0.y) * v,
                     n0.z + (n1.z - n0.z) * u + (n2.z - n0.z) * v, 0.0f};
  const float len = std::sqrt(nor.x * nor.x + nor.y * nor.y + nor.z * nor.z);
  // Blending unit normals shortens them, so the length is restored. A sum of zero stays as it is.
  if (len > 0) nor.x /= len, nor.y /= len, nor.z /= len;
  const S2DFloatVector& t0 = r.m_texCoords[c[0]];
  const S2DFloatVector& t1 = r.m_texCoords[c[1]];
  const S2DFloatVector& t2 = r.m_texCoords[c[2]];
  S2DFloatVector uv{t0.x + (t1.x - t0.x) * u + (t2.x - t0.x) * v, t0.y + (t1.y - t0.y) * u + (t2.y - t0.y) * v};
  auto weight = [](float f) {
    // Colours are blended in steps of 1/256: a weight of 0.25 becomes 64, and a channel value of
    // 200 adds 200 * 64 / 256 = 50.
    const long k = std::lround(double(f) * 256.0);
    return uint32_t(std::clamp<long>(k, 0, 256));
  };
  const uint32_t a = weight(w), b = weight(u), cw = weight(v);
  auto blend = [&](uint32_t x0, uint32_t x1, uint32_t x2) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
      const uint32_t sum = ((((x0 >> s) & 0xFF) * a) >> 8) + ((((x1 >> s) & 0xFF) * b) >> 8) + ((((x2 >> s) & 0xFF) * cw) >> 8);
      // The four channels share one word, so a sum past 255 would carry into the channel above.
      out |= std::min<uint32_t>(sum, 255) << s;
    }
    return out;
  };
  const S3DColor& k0 = r.m_colors[c[0]];
  const S3DColor& k1 = r.m_colors[c[1]];
  const S3DColor& k2 = r.m_colors[c[2]];
  const S3DColor color{blend(k0.rgbMul, k1.rgbMul, k2.rgbMul), blend(k0.rgbAdd, k1.rgbAdd, k2.rgbAdd)};
  // The blends are complete before the first Add, as growing an array can move the corners that
  // the references above point to. The four arrays grow in step, which keeps one index valid for
  // all of them.
  r.m_positions.Add(pos);
  r.m_normals.Add(nor);
  r.m_texCoords.Add(uv);
  r.m_colors.Add(color);
  return r.m_vertexCount++;
}

// The new vertex of a node in triangle (c0, c1, c2); its index.
uint32_t AddNodeVertex(S3DPrimitiveData& r, const uint32_t c[3], const Node* n) {
  return AddBlendVertex(r, c, n->u, n->v, n->position);
}

// Ear clipping without a merge tolerance, in double precision, in the plane
// across the polygon's largest normal component: every corner is kept, so
// the polygon gives n - 2 triangles, slivers included, in its own winding.
uint32_t ClipEars(const std::vector<S4DFloatVector>& pts, MSystem::SArray<uint32_t>& out) {
  const size_t n = pts.size();
  double normal[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const S4DFloatVector& a = pts[i];
    const S4DFloatVector& b = pts[(i + 1) % n];
    // Newell's sum gives a usable normal for concave outlines and for runs of points in one line,
    // where the cross product at a single corner could be zero or point the wrong way.
    normal[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
    normal[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
    normal[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(normal[k]) > std::fabs(normal[axis])) axis = k;
  // Makes a positive turn mean a convex corner whichever way the outline winds, so the triangles
  // keep its winding.
  const double sense = normal[axis] < 0 ? -1.0 : 1.0;
  std::vector<double> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    const float* p = &pts[i].x;
    x[i] = p[(axis + 1) % 3];
    y[i] = p[(axis + 2) % 3];
  }
  auto turn = [&](size_t a, size_t b, size_t c) {
    return sense * ((x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]));
  };
  std::vector<size_t> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = i;
  out.SetLength(0);
  while (ring.size() > 3) {
    const size_t m = ring.size();
    size_t pick = m, best = 0;
    double most = -1e300;
    // Stops at the first clean ear; most and best remember the most convex corner for the case
    // that none is found.
    for (size_t i = 0; i < m && pick == m; ++i) {
      const size_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
      const double t = turn(a, b, c);
      if (t > most) most = t, best = i;
      if (t <= 0) continue;
      bool blocked = false;
      for (size_t k = 0; k < m && !blocked; ++k) {
        const size_t q = ring[k];
        if (q == a || q == b || q == c) continue;
        // The keyhole to a hole visits two points twice. A twin lying on a corner of the ear must
        // not block it.
        if ((x[q] == x[a] && y[q] == y[a]) || (x[q] == x[b] && y[q] == y[b]) || (x[q] == x[c] && y[q] == y[c])) continue;
        blocked = turn(a, b, q) > 0 && turn(b, c, q) > 0 && turn(c, a, q) > 0;
      }
      if (!blocked) pick = i;
    }
    if (pick == m) pick = best;  // no clean ear (rounding): the most convex corner
    // The ear is written as previous, corner, next, and its corner then leaves the ring. Five
    // points give two ears and the final three, so 9 indices in all.
    out.Add(uint32_t(ring[(pick + m - 1) % m])), out.Add(uint32_t(ring[pick])), out.Add(uint32_t(ring[(pick + 1) % m]));
    ring.erase(ring.begin() + std::ptrdiff_t(pick));
  }
  out.Add(uint32_t(ring[0])), out.Add(uint32_t(ring[1])), out.Add(uint32_t(ring[2]));
  return out.GetLength();
}

// Triangle indices into pts (three each); empty when refused. A polygon the
// triangulator gives fewer than n - 2 triangles (corners closer than its
// merge tolerance dropped a sliver, which left a hole beside the cut) is
// clipped again keeping every corner.
uint32_t Triangulate(const std::vector<S4DFloatVector>& pts, MSystem::SArray<uint32_t>& out) {
  out.SetLength(0);
  if (pts.size() < 3) return 0;
  if (pts.size() == 3) {
    out.Add(0), out.Add(1), out.Add(2);
    return 3;
  }
  MSystem::SArray<int32_t> ring;
  const uint32_t made = TriangulatePolygon(out, ring, pts.data(), uint32_t(pts.size()));
  // made counts indices: six points should give 3 * 4 = 12. A polygon the triangulator refused, or
  // one above the size limit, keeps the first answer.
  if (made == 0 || made == 3 * (pts.size() - 2) || pts.size() > kMaxClippedCorners) return made;
  return ClipEars(pts, out);
}

void CrossSum(const std::vector<S4DFloatVector>& pts, const MSystem::SArray<uint32_t>& tri, float sum[3]) {
  // Each cross product is as long as twice the area of its triangle, so large triangles decide the
  // direction and slivers hardly matter. The callers compare directions by the sign of a dot
  // product.
  sum[0] = sum[1] = sum[2] = 0;
  for (uint32_t i = 0; i + 2 < tri.GetLength(); i += 3) {
    float e1[3], e2[3], n[3];
    Sub(e1, &pts[tri[i + 1]].x, &pts[tri[i]].x);
    Sub(e2, &pts[tri[i + 2]].x, &pts[tri[i]].x);
    Cross(n, e1, e2);
    for (int k = 0; k < 3; ++k) sum[k] += n[k];
  }
}

}  // namespace

// Rewrites the index list so that it holds the parts on the side keep. Loose chains are joined
// first. An uncut triangle is then kept or dropped whole, while a cut one is walked along its
// outline into polygons, which are triangulated with the triangle's own attributes. Vertices are
// added but not removed.
void BME::SelectBuffer(MeshWorkBuffer& buffer, int32_t keep, bool flip, float tolerance) {
  S3DPrimitiveData& r = buffer.m_record;
  const uint32_t triangles = buffer.TriangleCount();
  // Chains closed up: inside ends within the tolerance joined.
  for (uint32_t t = 0; t < triangles; ++t) {
    Chain*& head = buffer.m_arrayChain[t];
    uint32_t steps = 0;
    for (Chain* c = head; c && steps < kMaxWalk; c = c->next, ++steps) {
      for (bool atEnd : {true, false}) {
        for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
          const Node* end = atEnd ? c->last : c->first;
          // A chain end on a side of the triangle is finished; just ends in the interior look for
          // a partner.
          if (end->edge >= 0) break;
          Chain* found = nullptr;
          bool firstMatched = false;
          // Only later chains are searched: the earlier ones have already looked through all that
          // follow them, this one included.
          for (Chain* d = c->next; d; d = d->next) {
            if (d->first->edge < 0 && Distance(d->first->position, end->position) < tolerance) {
              found = d, firstMatched = true;
              break;
            }
            if (d->last->edge < 0 && Distance(d->last->position, end->position) < tolerance) {
              found = d, firstMatched = false;
              break;
            }
          }
          if (!found) break;
          Unlink(head, found);
          if (atEnd) {
            if (!firstMatched) Reverse(found);
            Append(c, found);
          } else {
            // The partner must finish at this chain's first node, so it is turned round if its own
            // first node was the one that matched.
            if (firstMatched) Reverse(found);
            Prepend(c, found);
          }
        }
      }
    }
  }
  MSystem::SArray<uint32_t> old;
  // The new list is written into the same array, so the triangles are read from this copy.
  old.SetLength(r.m_indexCount);
  if (r.m_indexCount) std::memcpy(old.GetData(), r.m_indices.GetData(), r.m_indexCount * sizeof(uint32_t));
  r.m_indices.SetLength(0);
  auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
    // Swapping two corners reverses the winding for a flipped result; the normals are turned at
    // the end of the function.
    if (flip) std::swap(a, c);
    r.m_indices.Add(a), r.m_indices.Add(b), r.m_indices.Add(c);
  };
  std::vector<PolyPoint> poly;
  std::vector<S4DFloatVector> pts;
  MSystem::SArray<uint32_t> tri;
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t c[3] = {old[3 * t], old[3 * t + 1], old[3 * t + 2]};
    const int32_t sum = buffer.Side(c[0]) + buffer.Side(c[1]) + buffer.Side(c[2]);
    Chain*& head = buffer.m_arrayChain[t];
    if (!head) {
      // Without a chain the corners should agree. For keep = -1 a sum of 3 gives -3 and the
      // triangle goes, a sum of -3 gives 3 and it stays. A sum of 0, with corners not judged,
      // keeps it.
      if (keep * sum >= 0) emit(c[0], c[1], c[2]);
      continue;
    }
    bool live[3];
    // True while a corner on the kept side has not gone into a polygon yet; it is cleared when the
    // corner is used, so a later pass cannot use it again.
    for (int e = 0; e < 3; ++e) live[e] = buffer.Side(c[e]) == keep;
    // Copied: new vertices grow the position array under these.
    float cornerAt[3][3];
    for (int e = 0; e < 3; ++e) std::memcpy(cornerAt[e], buffer.Position(c[e]), sizeof cornerAt[e]);
    const float* corner[3] = {cornerAt[0], cornerAt[1], cornerAt[2]};
    bool failed = false;
    // Each pass makes one polygon, since a triangle cut more than once can leave several kept
    // parts. Chains are unlinked as they are used, and the passes end when a walk yields nothing.
    for (uint32_t pass = 0; pass < kMaxWalk && !failed; ++pass) {
      bool pending[3], inside[3];
      float walk[3][3];
      for (int e = 0; e < 3; ++e) {
        // inside says whether the walk along side e is in the kept part, and pending whether
        // corner e may still be added from that side; walk is the point reached on it.
        pending[e] = inside[e] = live[e];
        std::memcpy(walk[e], corner[e], sizeof walk[e]);
      }
      poly.clear();
      bool consumed = false;
      // A polygon that begins with a chain from an edge closes where the
      // walk comes back to that chain's first node: walking on past it took
      // the next piece's nodes into this polygon.
      const Node* start = nullptr;
      bool closed = false;
      uint32_t steps = 0;
      // e is advanced in the body, because following a chain can jump to another side; steps
      // bounds the walk in case the chains send it round in circles.
      for (int e = 0; e < 3 && steps < kMaxWalk && !closed; ++steps) {
        const float* to = corner[(e + 1) % 3];
        float dir[3];
        Sub(dir, to, walk[e]);
        const float len = std::sqrt(Dot(dir, dir));
        const Node* f = nullptr;
        Chain* fc = nullptr;
        if (len > 0.0f) {
          for (float& x : dir) x /= len;
          // Looks for the nearest chain end ahead on this side. The start value lies beyond the
          // far corner, so a crossing right at that corner is still accepted.
          float best = len + 1.0f;
          for (Chain* ch = head; ch; ch = ch->next)
            for (const Node* n : {ch->first, ch->last}) {
              if (n->edge != e) continue;
              float q[3];
              Sub(q, n->position, walk[e]);
              const float proj = Dot(q, dir);
              if (proj > 0 && proj < best) best = proj, f = n, fc = ch;
            }
          if (start && start->edge == e) {
            float q[3];
            Sub(q, start->position, walk[e]);
            const float proj = Dot(q, dir);
            if (proj > 0 && proj < best) {
              if (inside[e] && live[e] && pending[e]) {
                poly.push_back({e, nullptr});
                live[e] = false;
              }
              closed = true;
              continue;
            }
          }
        }
        // Nothing more is crossed on this side: its corner is added if it is kept and unused, and
        // the walk turns the corner.
        if (!f) {
          if (live[e] && pending[e]) {
            poly.push_back({e, nullptr});
            live[e] = false;
            consumed = true;
          }
          ++e;
          continue;
        }
        const Node* other = fc->first == f ? fc->last : fc->first;
        // The outline leaves the kept part here and the chain becomes the border. With corner 0
        // alone kept and a chain from side 0 to side 2, the polygon takes corner 0 and the chain's
        // nodes, then jumps to side 2, whose remainder leads back to corner 0.
        if (inside[e]) {
          if (live[e] && pending[e]) {
            poly.push_back({e, nullptr});
            live[e] = false;
          }
          if (other->edge >= 0) {
            if (fc->first != f) Reverse(fc);
            uint32_t k = 0;
            for (const Node* n = fc->first; n && k < fc->count; n = n->next, ++k) poly.push_back({-1, n});
            inside[e] = false;
            std::memcpy(walk[e], f->position, sizeof walk[e]);
            const int e2 = fc->last->edge;
            inside[e2] = true;
            // The walk joined side e2 partway, after its starting corner, so that corner must not
            // be added.
            pending[e2] = false;
            std::memcpy(walk[e2], fc->last->position, sizeof walk[e2]);
            Unlink(head, fc);
            e = e2;
          } else {
            poly.push_back({-1, f});
            std::memcpy(walk[e], f->position, sizeof walk[e]);
            Unlink(head, fc);
          }
        } else {
          // The outline enters the kept part here. The chain is turned to finish at this point, so
          // the polygon begins at the chain's far end. With corner 1 alone kept, the chain runs
          // from side 1 to side 0, corner 1 follows, and the walk closes at the chain's first node
          // on side 1.
          if (other->edge >= 0) {
            if (fc->last != f) Reverse(fc);
            if (poly.empty()) start = fc->first;
            uint32_t k = 0;
            for (const Node* n = fc->first; n && k < fc->count; n = n->next, ++k) poly.push_back({-1, n});
          } else {
            poly.push_back({-1, f});
          }
          inside[e] = true;
          pending[e] = false;
          std::memcpy(walk[e], f->position, sizeof walk[e]);
          Unlink(head, fc);
        }
        consumed = true;
      }
      if (poly.size() < 3 || !consumed) break;
      pts.clear();
      for (const PolyPoint& p : poly) {
        const float* x = p.node ? p.node->position : corner[p.corner];
        pts.push_back(S4DFloatVector{x[0], x[1], x[2], 0.0f});
      }
      if (Triangulate(pts, tri) == 0) {
        failed = true;
        break;
      }
      // A closed loop inside the polygon becomes its hole, stitched in
      // through a keyhole from the polygon's first point.
      for (Chain* loop = head; loop; loop = loop->next) {
        // Both ends in the interior and at least three nodes: the chain is taken as a ring that
        // touches no side.
        if (loop->first->edge >= 0 || loop->last->edge >= 0 || loop->count < 3) continue;
        float normal[3];
        CrossSum(pts, tri, normal);
        bool in = false;
        // One node of the ring lying in one triangle of the polygon is enough. The signs are
        // compared with the polygon's own normal, so the winding does not matter.
        for (const Node* n = loop->first; n && !in; n = n->next)
          for (uint32_t i = 0; i + 2 < tri.GetLength() && !in; i += 3) {
            bool all = true;
            for (int k = 0; k < 3 && all; ++k) {
              float e1[3], e2[3], x[3];
              Sub(e1, &pts[tri[i + (k + 1) % 3]].x, &pts[tri[i + k]].x);
              Sub(e2, n->position, &pts[tri[i + k]].x);
              Cross(x, e1, e2);
              all = Dot(x, normal) >= 0;
            }
            in = all;
          }
        if (!in) continue;
        Unlink(head, loop);
        std::vector<const Node*> ring;
        uint32_t k = 0;
        for (const Node* n = loop->first; n && k < loop->count; n = n->next, ++k) ring.push_back(n);
        std::vector<S4DFloatVector> lp;
        for (const Node* n : ring) lp.push_back(S4DFloatVector{n->position[0], n->position[1], n->position[2], 0});
        MSystem::SArray<uint32_t> ltri;
        float n2[3] = {0, 0, 0};
        if (Triangulate(lp, ltri)) CrossSum(lp, ltri, n2);
        // A hole has to run against the outline for the joined ring to be a valid polygon, so it
        // is reversed when both run the same way.
        if (Dot(normal, n2) >= 0) std::reverse(ring.begin(), ring.end());
        size_t nearest = 0;
        float best = 1000000000.0f;
        for (size_t i = 0; i < ring.size(); ++i) {
          const float d = Distance(ring[i]->position, &pts[0].x);
          if (d < best) best = d, nearest = i;
        }
        // The bridge is walked both ways. Outline P0 P1 P2 P3 and ring R0 R1 R2 with R1 nearest
        // become P0 P1 P2 P3 P0 R1 R2 R0 R1: nine points and seven triangles.
        poly.push_back(poly.front());
        for (size_t i = 0; i < ring.size(); ++i) poly.push_back({-1, ring[(nearest + i) % ring.size()]});
        poly.push_back({-1, ring[nearest]});
        pts.clear();
        for (const PolyPoint& p : poly) {
          const float* x = p.node ? p.node->position : corner[p.corner];
          pts.push_back(S4DFloatVector{x[0], x[1], x[2], 0.0f});
        }
        if (Triangulate(pts, tri) == 0) failed = true;
        break;
      }
      if (failed) break;
      // Each node one new vertex (a node repeated by the keyhole shares it).
      std::vector<uint32_t> map(poly.size());
      std::vector<std::pair<const Node*, uint32_t>> made;
      for (size_t i = 0; i < poly.size(); ++i) {
        if (!poly[i].node) {
          // Corners keep the vertex they had, so their attributes are unchanged.
          map[i] = c[poly[i].corner];
          continue;
        }
        uint32_t index = 0xFFFFFFFFu;
        for (const auto& m : made)
          if (m.first == poly[i].node) index = m.second;
        if (index == 0xFFFFFFFFu) {
          index = AddNodeVertex(r, c, poly[i].node);
          made.push_back({poly[i].node, index});
        }
        map[i] = index;
      }
      for (uint32_t i = 0; i + 2 < tri.GetLength(); i += 3) emit(map[tri[i]], map[tri[i + 1]], map[tri[i + 2]]);
    }
    if (failed && keep * sum >= 0) emit(c[0], c[1], c[2]);  // a cut that cannot be made leaves the triangle whole
    // An island: no corner on the kept side, yet a closed loop of the cut
    // bounds a kept piece inside the triangle (the other mesh pokes through
    // it). The walk above never reaches it; left out it would be a hole.
    bool anyKept = false;
    for (int e = 0; e < 3; ++e) anyKept = anyKept || buffer.Side(c[e]) == keep;
    for (Chain* loop = head; loop && !failed && !anyKept; loop = loop->next) {
      if (loop->first->edge >= 0 || loop->last->edge >= 0 || loop->count < 3) continue;
      poly.clear();
      pts.clear();
      uint32_t k = 0;
      for (const Node* n = loop->first; n && k < loop->count; n = n->next, ++k) {
        poly.push_back({-1, n});
        pts.push_back(S4DFloatVector{n->position[0], n->position[1], n->position[2], 0.0f});
      }
      if (Triangulate(pts, tri) == 0) continue;
      // Wound as the triangle is.
      float n1[3], e1[3], e2[3], n2[3];
      // The triangle's normal is compared with the summed normal of the loop, because a loop's
      // nodes may run either way round.
      Sub(e1, corner[1], corner[0]);
      Sub(e2, corner[2], corner[0]);
      Cross(n1, e1, e2);
      CrossSum(pts, tri, n2);
      const bool reverse = Dot(n1, n2) < 0;
      std::vector<uint32_t> map(poly.size());
      for (size_t i = 0; i < poly.size(); ++i) map[i] = AddNodeVertex(r, c, poly[i].node);
      for (uint32_t i = 0; i + 2 < tri.GetLength(); i += 3) {
        if (reverse) emit(map[tri[i + 2]], map[tri[i + 1]], map[tri[i]]);
        else emit(map[tri[i]], map[tri[i + 1]], map[tri[i + 2]]);
      }
    }
  }
  r.m_indexCount = r.m_indices.GetLength();
  // The per-vertex arrays are brought up to the new vertex count, each added vertex standing for
  // itself.
  buffer.m_arraySide.resize(r.m_vertexCount, 0);
  for (uint32_t v = uint32_t(buffer.m_canon.size()); v < r.m_vertexCount; ++v) buffer.m_canon.push_back(v);
  // Turns the normals of all vertices in the buffer, used or not, to agree with the reversed
  // winding.
  if (flip)
    for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
      S4DFloatVector& n = r.m_normals[v];
      n.x = -n.x, n.y = -n.y, n.z = -n.z;
    }
}

// Goes by the split flag Intersect left: a split mesh has its pieces and classes, any other its
// chains and vertex sides. same and opposite concern pieces lying in a face of the other mesh,
// which exist on the split route alone.
void BME::Select(WorkMesh& mesh, int32_t keep, bool flip, bool same, bool opposite) {
  if (mesh.split) {
    for (MeshWorkBuffer* b : mesh.buffers)
      if (b) SelectPieces(*b, keep, flip, same, opposite);
    return;
  }
  // The joining tolerance of loose chains is taken from this mesh's own diagonal, with the same
  // share of 0.0001 that Intersect uses.
  const float d = std::sqrt((mesh.boxMax[0] - mesh.boxMin[0]) * (mesh.boxMax[0] - mesh.boxMin[0]) +
                            (mesh.boxMax[1] - mesh.boxMin[1]) * (mesh.boxMax[1] - mesh.boxMin[1]) +
                            (mesh.boxMax[2] - mesh.boxMin[2]) * (mesh.boxMax[2] - mesh.boxMin[2]));
  for (MeshWorkBuffer* b : mesh.buffers)
    if (b) SelectBuffer(*b, keep, flip, 0.0001f * d);
}

void BME::Emit(S3DMeshEditor& editor, WorkMesh& mesh, const char16_t* name, uint32_t flags, int32_t material) {
  for (uint32_t i = 0; i < 4; ++i) {
    MeshWorkBuffer* b = mesh.buffers[i];
    // A slot with nothing left makes no patch.
    if (!b || b->m_record.m_indexCount == 0) continue;
    auto* patch = new Patch(&editor.GetSeams());
    patch->InsertWeightLayers(0, editor.GetWeightLayerCount());
    // The slot number is added to the name: "bool_src" from buffer 1 becomes "bool_src1".
    MSystem::SString text(name);
    text += MSystem::SString(int64_t{i}, 0, 10);
    patch->SetName(text);
    patch->SetFlags(patch->GetFlags() | flags | Patch::PATCH_TRIANGLE_MESH);
    patch->SetModified();
    patch->SetLayer(material >= 0 ? material : int32_t(i));
    patch->LoadTriangleMesh(b->m_record);
    editor.InsertPatchAt(editor.GetPatchCount(), patch);
  }
}

// ------------------------------------------------------------ the split cut

void BME::WorkMesh::Overlapping(const double lo[3], const double hi[3], std::vector<const Item*>& out) const {
  // The pointers go into items, so they hold as long as that vector is neither grown nor sorted
  // again.
  out.clear();
  if (nodes.empty()) return;
  auto apart = [&](const float* l, const float* h) {
    // Boxes that just touch count as overlapping; the callers then test the triangles themselves.
    return l[0] > hi[0] || h[0] < lo[0] || l[1] > hi[1] || h[1] < lo[1] || l[2] > hi[2] || h[2] < lo[2];
  };
  int32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[size_t(stack[--top])];
    if (apart(n.lo, n.hi)) continue;
    if (n.left >= 0) {
      if (top + 2 <= 128) {
        stack[top++] = n.left;
        stack[top++] = n.right;
      }
      continue;
    }
    for (uint32_t k = n.begin; k < n.begin + n.count; ++k)
      if (!apart(items[k].lo, items[k].hi)) out.push_back(&items[k]);
  }
}

namespace {

inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Cross3(double* o, const double* a, const double* b) {
  // Unlike Cross, this writes while it reads, so o must be a different array from a and b.
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
inline double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot3(d, d));
}

void Corners(const Buffer& b, uint32_t t, double p[3][3]) {
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 3; ++k) p[e][k] = Corner(b, t, e)[k];
}

// The unit normal of a triangle; false when it has no area (or is not finite).
bool UnitNormal(const double p[3][3], double n[3]) {
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) e1[k] = p[1][k] - p[0][k], e2[k] = p[2][k] - p[0][k];
  Cross3(n, e1, e2);
  const double len = std::sqrt(Dot3(n, n));
  // Written as a negation so that a length that is not a number is refused too. On false the
  // contents of n are not a unit vector and are not to be used.
  if (!(len > 0) || !std::isfinite(len)) return false;
  for (int k = 0; k < 3; ++k) n[k] /= len;
  return true;
}

// A cutting plane: a point's side is Dot(n, p) - d.
struct CutPlane {
  double n[3];
  double d;
};

// The plane through side e of triangle q, normal in q's plane, facing in.
CutPlane SidePlane(const double q[3][3], const double nq[3], int e) {
  CutPlane c{};
  double dir[3];
  for (int k = 0; k < 3; ++k) dir[k] = q[(e + 1) % 3][k] - q[e][k];
  // For corners in turning order about nq this points into the triangle, so a point is over the
  // triangle when it is at or above zero for all three sides. With nq = (0, 0, 1) and a side along
  // +x the normal is +y.
  Cross3(c.n, nq, dir);
  const double len = std::sqrt(Dot3(c.n, c.n));
  if (len > 0)
    for (double& x : c.n) x /= len;
  c.d = Dot3(c.n, q[e]);
  return c;
}

// Whether triangles t and s (unit normals nt, ns) lie in one plane within
// tolerance, every corner of each near the other's plane, and overlap there
// by more than snap across every side of either.
bool CoplanarOverlap(const double t[3][3], const double nt[3], const double s[3][3], const double ns[3],
                     double tolerance, double snap) {
  for (int i = 0; i < 3; ++i) {
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) a[k] = t[i][k] - s[0][k], b[k] = s[i][k] - t[0][k];
    // The negated comparisons also reject values that are not numbers.
    if (!(std::fabs(Dot3(ns, a)) <= tolerance) || !(std::fabs(Dot3(nt, b)) <= tolerance)) return false;
  }
  for (int which = 0; which < 2; ++which)
    for (int e = 0; e < 3; ++e) {
      const CutPlane c = which ? SidePlane(s, ns, e) : SidePlane(t, nt, e);
      double tlo = 1e300, thi = -1e300, slo = 1e300, shi = -1e300;
      for (int i = 0; i < 3; ++i) {
        const double x = Dot3(c.n, t[i]), y = Dot3(c.n, s[i]);
        tlo = std::min(tlo, x), thi = std::max(thi, x), slo = std::min(slo, y), shi = std::max(shi, y);
      }
      // The two triangles are projected across each side; a range that does not overlap by more
      // than snap separates them. Neighbours that share just an edge, with ranges 0 to 1 and 1 to
      // 2, therefore do not count as overlapping.
      if (!(thi > slo + snap) || !(shi > tlo + snap)) return false;
    }
  return true;
}

// A corner of a piece: its position, (u, v) in the cut triangle, and which
// of the triangle's corners it is (-1: a new point).
struct PieceCorner {
  // Kept in double precision through repeated cuts and rounded when Split makes vertices of the
  // corners. u and v are cut along with the position, so attributes can be blended from the
  // triangle whatever the number of cuts.
  double p[3];
  double u, v;
  int32_t corner;
};
using Piece = std::vector<PieceCorner>;

// Cuts a convex piece by a plane into its parts on both sides, corners
// within snap of the plane in both; false when the plane leaves it whole.
std::atomic<uint64_t> g_pieceCuts{0};

bool CutPiece(const Piece& in, const CutPlane& plane, double snap, Piece& front, Piece& back) {
  // Counts each attempt, whether or not it cuts. The order is relaxed because no other data
  // depends on the counter.
  g_pieceCuts.fetch_add(1, std::memory_order_relaxed);
  const size_t n = in.size();
  bool pos = false, neg = false;
  std::vector<double> d(n);
  for (size_t i = 0; i < n; ++i) {
    d[i] = Dot3(plane.n, in[i].p) - plane.d;
    pos = pos || d[i] > snap;
    neg = neg || d[i] < -snap;
  }
  // The piece lies on one side apart from the snap margin; front and back are untouched and the
  // caller keeps the piece as it is.
  if (!pos || !neg) return false;
  front.clear();
  back.clear();
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const PieceCorner& a = in[i];
    const PieceCorner& b = in[j];
    // A corner on the plane goes to both parts, and a side touching it gets no new point, which
    // avoids slivers thinner than snap.
    const bool aOn = std::fabs(d[i]) <= snap, bOn = std::fabs(d[j]) <= snap;
    if (aOn || d[i] > 0) front.push_back(a);
    if (aOn || d[i] < 0) back.push_back(a);
    if (!aOn && !bOn && (d[i] > 0) != (d[j] > 0)) {
      // The share of the way from a to b at the plane: distances 3 and -1 give 3 / 4 = 0.75.
      const double f = d[i] / (d[i] - d[j]);
      PieceCorner m{};
      for (int k = 0; k < 3; ++k) m.p[k] = a.p[k] + f * (b.p[k] - a.p[k]);
      m.u = a.u + f * (b.u - a.u);
      m.v = a.v + f * (b.v - a.v);
      m.corner = -1;
      front.push_back(m);
      back.push_back(m);
    }
  }
  // A part with fewer than three corners counts as no cut either, and the contents of front and
  // back are then to be ignored.
  return front.size() >= 3 && back.size() >= 3;
}

// Ear clipping of a ring in the plane across axis, wound by sense: an ear
// is a strictly convex corner with no other ring point in or on it, so
// points on a straight run of the ring stay corners of the triangles.
void ClipRing(const std::vector<std::array<double, 3>>& pts, int axis, double sense, std::vector<uint32_t>& out) {
  const size_t n = pts.size();
  const int a0 = (axis + 1) % 3, a1 = (axis + 2) % 3;
  double extent = 0;
  for (const auto& p : pts)
    for (const auto& q : pts) extent = std::max({extent, std::fabs(p[a0] - q[a0]), std::fabs(p[a1] - q[a1])});
  // turn gives twice an area, so its threshold grows with the square of the size: an extent of 10
  // gives 1e-7.
  const double flat = 1e-9 * extent * extent;
  auto turn = [&](size_t a, size_t b, size_t c) {
    return sense * ((pts[b][a0] - pts[a][a0]) * (pts[c][a1] - pts[a][a1]) -
                    (pts[b][a1] - pts[a][a1]) * (pts[c][a0] - pts[a][a0]));
  };
  std::vector<size_t> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = i;
  out.clear();
  while (ring.size() > 3) {
    const size_t m = ring.size();
    size_t pick = m, best = 0;
    double most = -1e300;
    for (size_t i = 0; i < m && pick == m; ++i) {
      const size_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
      const double t = turn(a, b, c);
      if (t > most) most = t, best = i;
      if (t <= flat) continue;
      bool blocked = false;
      for (size_t k = 0; k < m && !blocked; ++k) {
        const size_t q = ring[k];
        if (q == a || q == b || q == c || pts[q] == pts[a] || pts[q] == pts[b] || pts[q] == pts[c]) continue;
        // Points on the border of the ear block it as well, not just points inside as in ClipEars.
        // Mend puts points on the sides of a triangle, and an ear laid over one of them would
        // bring back the gap it is meant to close.
        blocked = turn(a, b, q) >= -flat && turn(b, c, q) >= -flat && turn(c, a, q) >= -flat;
      }
      if (!blocked) pick = i;
    }
    if (pick == m) pick = best;  // no clean ear (rounding): the most convex corner
    out.push_back(uint32_t(ring[(pick + m - 1) % m]));
    out.push_back(uint32_t(ring[pick]));
    out.push_back(uint32_t(ring[(pick + 1) % m]));
    ring.erase(ring.begin() + std::ptrdiff_t(pick));
  }
  out.push_back(uint32_t(ring[0]));
  out.push_back(uint32_t(ring[1]));
  out.push_back(uint32_t(ring[2]));
}

// The distance from x to triangle q (normal nq).
double PointTriangleDistance(const double x[3], const double q[3][3], const double nq[3]) {
  bool inside = true;
  for (int e = 0; e < 3 && inside; ++e) {
    const CutPlane side = SidePlane(q, nq, e);
    // The point is above the triangle when it is on the inner side of all three side planes; the
    // distance to the plane is then the answer. Otherwise the nearest point is on one of the
    // sides.
    inside = Dot3(side.n, x) - side.d >= 0;
  }
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = x[k] - q[0][k];
  if (inside) return std::fabs(Dot3(nq, d));
  double best = 1e300;
  for (int e = 0; e < 3; ++e) {
    const double* a = q[e];
    const double* b = q[(e + 1) % 3];
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ax[3] = {x[0] - a[0], x[1] - a[1], x[2] - a[2]};
    const double len2 = Dot3(ab, ab);
    // Held to the ends of the side; a side without length is treated as its first point.
    const double s = len2 > 0 ? std::clamp(Dot3(ax, ab) / len2, 0.0, 1.0) : 0.0;
    const double m[3] = {a[0] + s * ab[0], a[1] + s * ab[1], a[2] + s * ab[2]};
    best = std::min(best, Distance3(m, x));
  }
  return best;
}

}  // namespace

// Finds whether the chain route would be unsound for this pair: a vertex of either mesh lies on
// the surface of the other, or faces of both lie in one plane. Stops at the first case found.
bool BME::Touching(const WorkMesh& a, const WorkMesh& b, double tolerance) {
  std::vector<const WorkMesh::Item*> near;
  for (const WorkMesh* m : {&a, &b}) {
    const WorkMesh& other = m == &a ? b : a;
    for (const MeshWorkBuffer* buffer : m->buffers) {
      if (!buffer) continue;
      const S3DPrimitiveData& r = buffer->m_record;
      for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
        // Vertices sharing a position are tested once, through their representative.
        if (buffer->m_canon[v] != v) continue;
        const double x[3] = {r.m_positions[v].x, r.m_positions[v].y, r.m_positions[v].z};
        const double lo[3] = {x[0] - tolerance, x[1] - tolerance, x[2] - tolerance};
        const double hi[3] = {x[0] + tolerance, x[1] + tolerance, x[2] + tolerance};
        other.Overlapping(lo, hi, near);
        for (const WorkMesh::Item* it : near) {
          double q[3][3], nq[3];
          Corners(*it->buffer, it->triangle, q);
          if (UnitNormal(q, nq) && PointTriangleDistance(x, q, nq) <= tolerance) return true;
        }
      }
    }
  }
  // Faces can overlap in one plane without any corner lying on the other, like two triangles
  // forming a star, so the vertex test alone does not settle it.
  return Coplanar(a, b, tolerance);
}

bool BME::Coplanar(const WorkMesh& a, const WorkMesh& b, double tolerance) {
  std::vector<const WorkMesh::Item*> near;
  for (const WorkMesh::Item& it : a.items) {
    double p[3][3], nt[3];
    Corners(*it.buffer, it.triangle, p);
    if (!UnitNormal(p, nt)) continue;
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = it.lo[k] - tolerance, hi[k] = it.hi[k] + tolerance;
    b.Overlapping(lo, hi, near);
    for (const WorkMesh::Item* other : near) {
      double q[3][3], ns[3];
      Corners(*other->buffer, other->triangle, q);
      // A hundredth of the tolerance equals the snap length of Intersect, both being 1e-6 of the
      // diagonal.
      if (UnitNormal(q, ns) && CoplanarOverlap(p, nt, q, ns, tolerance, 0.01 * tolerance)) return true;
    }
  }
  return false;
}

// Reverses a mesh whose faces point inward overall. The sum below is six times the signed volume,
// positive for outward faces: in the corner tetrahedron with legs of 1, the slanting face gives 1
// and the three faces at the origin give 0.
void BME::FaceOut(WorkMesh& mesh) {
  double volume = 0;
  for (const MeshWorkBuffer* b : mesh.buffers) {
    if (!b) continue;
    for (uint32_t t = 0; t < b->TriangleCount(); ++t) {
      double p[3][3];
      Corners(*b, t, p);
      double c[3];
      Cross3(c, p[1], p[2]);
      const double v = Dot3(p[0], c);
      if (std::isfinite(v)) volume += v;
    }
  }
  // A sum of zero, as for a flat sheet, leaves the mesh as it is.
  if (!(volume < 0)) return;
  for (MeshWorkBuffer* b : mesh.buffers) {
    if (!b) continue;
    S3DPrimitiveData& r = b->m_record;
    // Edge table, item boxes and tree do not depend on the order of corners, so they remain valid.
    for (uint32_t i = 0; i + 2 < r.m_indexCount; i += 3) std::swap(r.m_indices[i], r.m_indices[i + 2]);
    for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
      S4DFloatVector& n = r.m_normals[v];
      n.x = -n.x, n.y = -n.y, n.z = -n.z;
    }
  }
}

uint64_t BME::PieceCutCount() { return g_pieceCuts.load(std::memory_order_relaxed); }

// Puts corners of x that lie within the tolerance of a coplanar face of y onto that face's plane.
// Split works with the much smaller snap length, and without this step two nearly equal planes
// would cut each other into thin slivers.
void BME::SnapToPlanes(WorkMesh& x, const WorkMesh& y, double tolerance, double snap) {
  // The planes of y each corner position of x is to lie in.
  std::map<std::array<float, 3>, std::vector<CutPlane>> targets;
  std::vector<const WorkMesh::Item*> near;
  for (const WorkMesh::Item& it : x.items) {
    double p[3][3], nt[3];
    Corners(*it.buffer, it.triangle, p);
    if (!UnitNormal(p, nt)) continue;
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = it.lo[k] - tolerance, hi[k] = it.hi[k] + tolerance;
    y.Overlapping(lo, hi, near);
    for (const WorkMesh::Item* other : near) {
      double q[3][3], ns[3];
      Corners(*other->buffer, other->triangle, q);
      if (!UnitNormal(q, ns) || !CoplanarOverlap(p, nt, q, ns, tolerance, snap)) continue;
      const CutPlane plane{{ns[0], ns[1], ns[2]}, Dot3(ns, q[0])};
      for (int e = 0; e < 3; ++e) {
        // A corner already within snap of the plane needs no move.
        if (std::fabs(Dot3(ns, p[e]) - plane.d) <= snap) continue;
        const float* c = Corner(*it.buffer, it.triangle, e);
        // Keyed by the exact position, so triangles meeting there collect their planes in one list
        // and the corner moves as a whole, without tearing the surface.
        std::vector<CutPlane>& list = targets[{c[0], c[1], c[2]}];
        bool known = false;
        // Neighbouring triangles of one flat face give the same plane again and again; one entry
        // is enough.
        for (const CutPlane& k : list)
          known = known || (Dot3(k.n, plane.n) > 1 - 1e-12 && std::fabs(k.d - plane.d) <= snap);
        if (!known) list.push_back(plane);
      }
    }
  }
  // With no corner to move, boxes and tree are still right as built.
  if (targets.empty()) return;
  // Each position projected onto its planes in turn (a few rounds settle
  // corners in two or three planes), and every vertex there moved alike.
  std::map<std::array<float, 3>, std::array<float, 3>> moved;
  for (const auto& [from, planes] : targets) {
    double p[3] = {from[0], from[1], from[2]};
    for (int round = 0; round < 4; ++round)
      for (const CutPlane& plane : planes) {
        const double d = Dot3(plane.n, p) - plane.d;
        for (int k = 0; k < 3; ++k) p[k] -= d * plane.n[k];
      }
    double shift[3] = {p[0] - from[0], p[1] - from[1], p[2] - from[2]};
    // Nearly parallel planes can meet far away, so a move of more than twice the tolerance is
    // refused and the corner stays.
    if (!std::isfinite(p[0] + p[1] + p[2]) || Dot3(shift, shift) > 4 * tolerance * tolerance) continue;
    moved[from] = {float(p[0]), float(p[1]), float(p[2])};
  }
  for (MeshWorkBuffer* b : x.buffers) {
    if (!b) continue;
    S3DPrimitiveData& r = b->m_record;
    for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
      S4DFloatVector& pos = r.m_positions[v];
      // Positions that are not numbers match nothing (they do not order).
      if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) continue;
      auto found = moved.find({pos.x, pos.y, pos.z});
      if (found == moved.end()) continue;
      // Vertices that shared a position still share one after the move, so m_canon and the edge
      // table stay usable.
      pos.x = found->second[0], pos.y = found->second[1], pos.z = found->second[2];
    }
  }
  // The boxes of the moved triangles and of the tree above them.
  for (WorkMesh::Item& it : x.items)
    for (int k = 0; k < 3; ++k) {
      it.lo[k] = std::min({Corner(*it.buffer, it.triangle, 0)[k], Corner(*it.buffer, it.triangle, 1)[k],
                           Corner(*it.buffer, it.triangle, 2)[k]});
      it.hi[k] = std::max({Corner(*it.buffer, it.triangle, 0)[k], Corner(*it.buffer, it.triangle, 1)[k],
                           Corner(*it.buffer, it.triangle, 2)[k]});
    }
  // Children have higher indices than their parent, so going backward a node finds both child
  // boxes already renewed.
  for (size_t i = x.nodes.size(); i-- > 0;) {
    WorkMesh::Node& n = x.nodes[i];
    for (int k = 0; k < 3; ++k) {
      if (n.left >= 0) {
        n.lo[k] = std::min(x.nodes[size_t(n.left)].lo[k], x.nodes[size_t(n.right)].lo[k]);
        n.hi[k] = std::max(x.nodes[size_t(n.left)].hi[k], x.nodes[size_t(n.right)].hi[k]);
        continue;
      }
      n.lo[k] = x.items[n.begin].lo[k];
      n.hi[k] = x.items[n.begin].hi[k];
      for (uint32_t j = n.begin; j < n.begin + n.count; ++j) {
        n.lo[k] = std::min(n.lo[k], x.items[j].lo[k]);
        n.hi[k] = std::max(n.hi[k], x.items[j].hi[k]);
      }
    }
  }
  bool first = true;
  for (MeshWorkBuffer* b : x.buffers) {
    if (!b) continue;
    const S3DPrimitiveData& r = b->m_record;
    for (uint32_t v = 0; v < r.m_vertexCount; ++v)
      for (int k = 0; k < 3; ++k) {
        const float c = (&r.m_positions[v].x)[k];
        if (first) x.boxMin[k] = x.boxMax[k] = c;
        x.boxMin[k] = std::min(x.boxMin[k], c);
        x.boxMax[k] = std::max(x.boxMax[k], c);
        // Stays true through all three axes of the first vertex and turns false at the last, so
        // that vertex sets the starting box on each axis.
        first = k < 2 && first;
      }
  }
}

// Cuts each triangle of x by the planes of nearby triangles of y into convex pieces and classes
// each piece as inside, outside or lying in a face of y. The result goes to m_pieces and m_class;
// the index list is left for SelectPieces. Vertices are added to the record, so triangles are read
// by index and copied first.
void BME::Split(WorkMesh& x, const WorkMesh& y, double tolerance, double snap, double reach) {
  std::vector<const WorkMesh::Item*> near;
  std::vector<CutPlane> planes;
  // A triangle of y in this triangle's plane: its three side planes from
  // index plane on, and whether it faces the same way.
  struct Partner {
    // An index rather than a pointer, because planes goes on growing while the partners are
    // collected.
    size_t plane;
    bool same;
    double lo[3], hi[3];  // its box
  };
  std::vector<Partner> partners;
  struct PieceCell {
    int64_t x, y, z;
    bool operator==(const PieceCell& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct PieceCellHash {
    size_t operator()(const PieceCell& k) const {
      return size_t(uint64_t(k.x) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full ^
                    uint64_t(k.z) * 0x165667B19E3779F9ull);
    }
  };
  std::unordered_map<PieceCell, std::vector<uint32_t>, PieceCellHash> pieceCells;
  // everywhere lists pieces too large for the cells, found those picked for the present partner,
  // and stamp the last partner that picked each piece, so one listed in several cells is taken
  // once.
  std::vector<uint32_t> everywhere, found, stamp;
  std::vector<std::array<double, 6>> boxes;
  std::vector<char> isSide;
  std::vector<Piece> pieces, next;
  Piece front, back, clean;
  std::vector<std::pair<std::array<float, 3>, uint32_t>> made;
  std::vector<uint32_t> index;
  for (MeshWorkBuffer* b : x.buffers) {
    if (!b) continue;
    S3DPrimitiveData& r = b->m_record;
    b->m_pieces.clear();
    b->m_class.clear();
    const uint32_t triangles = b->TriangleCount();
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t c[3] = {r.m_indices[3 * t], r.m_indices[3 * t + 1], r.m_indices[3 * t + 2]};
      double p[3][3], nt[3];
      Corners(*b, t, p);
      planes.clear();
      partners.clear();
      // A triangle without area gets no planes and goes on as a single piece.
      if (UnitNormal(p, nt)) {
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min({p[0][k], p[1][k], p[2][k]}) - tolerance;
          hi[k] = std::max({p[0][k], p[1][k], p[2][k]}) + tolerance;
        }
        y.Overlapping(lo, hi, near);
        for (const WorkMesh::Item* it : near) {
          double q[3][3], ns[3];
          Corners(*it->buffer, it->triangle, q);
          if (!UnitNormal(q, ns)) continue;
          if (CoplanarOverlap(p, nt, q, ns, tolerance, snap)) {
            // Normals (0, 0, 1) and (0, 0, -1) have a negative dot product, so such a partner
            // faces the opposite way.
            Partner partner{planes.size(), Dot3(nt, ns) > 0, {}, {}};
            for (int k = 0; k < 3; ++k) {
              partner.lo[k] = std::min({q[0][k], q[1][k], q[2][k]});
              partner.hi[k] = std::max({q[0][k], q[1][k], q[2][k]});
            }
            partners.push_back(partner);
            for (int e = 0; e < 3; ++e) planes.push_back(SidePlane(q, ns, e));
            continue;
          }
          // The other's plane cuts this triangle where it crosses that plane
          // and the other reaches this one's plane (touching it counts: a
          // face standing on a grid line of this mesh meets no triangle of
          // it across, yet its side must be cut there).
          bool tp = false, tn = false, sAbove = true, sBelow = true;
          for (int i = 0; i < 3; ++i) {
            double a[3], e[3];
            for (int k = 0; k < 3; ++k) a[k] = p[i][k] - q[0][k], e[k] = q[i][k] - p[0][k];
            const double dt = Dot3(ns, a), ds = Dot3(nt, e);
            // The triangle must have corners on both sides of the other's plane by more than snap,
            // or there is nothing to cut.
            tp = tp || dt > snap, tn = tn || dt < -snap;
            sAbove = sAbove && ds > snap, sBelow = sBelow && ds < -snap;
          }
          if (tp && tn && !sAbove && !sBelow) planes.push_back(CutPlane{{ns[0], ns[1], ns[2]}, Dot3(ns, q[0])});
        }
      }
      pieces.clear();
      // The whole triangle is the first piece, its corners with weights (0, 0), (1, 0) and (0, 1).
      // Cutting a convex piece by a plane leaves convex pieces, on which the centre test and the
      // fan below depend.
      pieces.push_back({PieceCorner{{p[0][0], p[0][1], p[0][2]}, 0, 0, 0},
                        PieceCorner{{p[1][0], p[1][1], p[1][2]}, 1, 0, 1},
                        PieceCorner{{p[2][0], p[2][1], p[2][2]}, 0, 1, 2}});
      // The planes that cross the triangle cut every piece; then each
      // triangle of y in its plane cuts, by its sides, only the pieces that
      // meet its box (a piece beyond the box lies outside it whole). The
      // pieces are found in cells of about a partner's size, so a dense
      // grid over a coarse face costs as its cells, not as cells times sides.
      isSide.assign(planes.size(), 0);
      // Marks the side planes of partners, which the general loop skips because they are applied
      // only to pieces near their partner.
      for (const Partner& partner : partners)
        for (int e = 0; e < 3; ++e) isSide[partner.plane + size_t(e)] = 1;
      for (size_t i = 0; i < planes.size(); ++i) {
        if (isSide[i]) continue;
        next.clear();
        for (Piece& piece : pieces) {
          // Above the piece limit the remaining pieces are passed on uncut, which bounds memory
          // and time.
          if (pieces.size() + next.size() < kMaxPieces && CutPiece(piece, planes[i], snap, front, back)) {
            next.push_back(front);
            next.push_back(back);
          } else {
            next.push_back(std::move(piece));
          }
        }
        pieces.swap(next);
      }
      if (!partners.empty()) {
        double cellSize = 0;
        for (const Partner& partner : partners)
          cellSize += std::max({partner.hi[0] - partner.lo[0], partner.hi[1] - partner.lo[1], partner.hi[2] - partner.lo[2]});
        // The mean of the partners' longest box sides, with a lower limit so that tiny partners do
        // not give cells near the snap length.
        cellSize = std::max(cellSize / double(partners.size()), 16 * snap);
        double origin[3];
        for (int k = 0; k < 3; ++k) origin[k] = std::min({p[0][k], p[1][k], p[2][k]});
        auto cellOf = [&](double x, int k) {
          // Held to a range that fits the integer type, as converting a larger value would be
          // undefined.
          return int64_t(std::clamp(std::floor((x - origin[k]) / cellSize), -1e15, 1e15));
        };
        pieceCells.clear();
        everywhere.clear();
        boxes.clear();
        stamp.clear();
        auto place = [&](uint32_t i) {
          std::array<double, 6> box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
          for (const PieceCorner& k : pieces[i])
            for (int j = 0; j < 3; ++j) box[j] = std::min(box[j], k.p[j]), box[3 + j] = std::max(box[3 + j], k.p[j]);
          if (boxes.size() <= i) boxes.resize(i + 1), stamp.resize(i + 1, 0);
          boxes[i] = box;
          int64_t c0[3], c1[3];
          double cells = 1;
          for (int k = 0; k < 3; ++k) {
            c0[k] = cellOf(box[k] - snap, k), c1[k] = cellOf(box[3 + k] + snap, k);
            cells *= double(c1[k] - c0[k] + 1);
          }
          // A box of 5 by 5 by 1 cells is entered in 25 of them; one of 9 by 9 by 1 would need 81
          // and is listed under everywhere instead. The negated test also sends a count that is
          // not a number there.
          if (!(cells <= double(kMaxSideCells))) {
            everywhere.push_back(i);
            return;
          }
          for (int64_t cx = c0[0]; cx <= c1[0]; ++cx)
            for (int64_t cy = c0[1]; cy <= c1[1]; ++cy)
              for (int64_t cz = c0[2]; cz <= c1[2]; ++cz) pieceCells[PieceCell{cx, cy, cz}].push_back(i);
        };
        for (uint32_t i = 0; i < pieces.size(); ++i) place(i);
        uint32_t query = 0;
        for (const Partner& partner : partners) {
          // Counts from 1, so the zeros that new stamps start with match no partner.
          ++query;
          found.clear();
          auto take = [&](uint32_t i) {
            if (stamp[i] == query) return;
            stamp[i] = query;
            found.push_back(i);
          };
          int64_t c0[3], c1[3];
          double cells = 1;
          for (int k = 0; k < 3; ++k) {
            c0[k] = cellOf(partner.lo[k] - snap, k), c1[k] = cellOf(partner.hi[k] + snap, k);
            cells *= double(c1[k] - c0[k] + 1);
          }
          if (cells <= double(kMaxSideCells)) {
            for (int64_t cx = c0[0]; cx <= c1[0]; ++cx)
              for (int64_t cy = c0[1]; cy <= c1[1]; ++cy)
                for (int64_t cz = c0[2]; cz <= c1[2]; ++cz) {
                  auto it = pieceCells.find(PieceCell{cx, cy, cz});
                  if (it != pieceCells.end())
                    for (uint32_t i : it->second) take(i);
                }
            for (uint32_t i : everywhere) take(i);
          } else {
            for (uint32_t i = 0; i < pieces.size(); ++i) take(i);
          }
          // Pieces cut off here are cut by the partner's later sides too.
          for (int e = 0; e < 3; ++e) {
            // The count is taken before the loop: the parts cut off by this side are added behind
            // it and meet the next sides, not the same one again.
            const size_t count = found.size();
            for (size_t f = 0; f < count; ++f) {
              const uint32_t i = found[f];
              bool meets = true;
              for (int k = 0; k < 3 && meets; ++k)
                meets = boxes[i][k] <= partner.hi[k] + snap && boxes[i][3 + k] >= partner.lo[k] - snap;
              if (!meets || pieces.size() >= kMaxPieces) continue;
              if (!CutPiece(pieces[i], planes[partner.plane + size_t(e)], snap, front, back)) continue;
              // The part on the partner's side of the plane stays in place and the part beyond it
              // is added at the end.
              pieces[i] = front;
              pieces.push_back(back);
              const uint32_t added = uint32_t(pieces.size() - 1);
              place(i);
              place(added);
              // Comes after place, which enlarges stamp to cover the new piece.
              stamp[added] = query;
              found.push_back(added);
            }
          }
        }
      }
      made.clear();
      for (const Piece& piece : pieces) {
        clean.clear();
        // Corners closer than snap are merged, also across the end of the list. A piece left with
        // fewer than three corners has no area worth keeping and is dropped.
        for (const PieceCorner& k : piece)
          if (clean.empty() || Distance3(clean.back().p, k.p) > snap) clean.push_back(k);
        while (clean.size() > 1 && Distance3(clean.front().p, clean.back().p) <= snap) clean.pop_back();
        if (clean.size() < 3) continue;
        double centre[3] = {0, 0, 0};
        for (const PieceCorner& k : clean)
          for (int i = 0; i < 3; ++i) centre[i] += k.p[i] / double(clean.size());
        // In a face of the other: on it, by facing; else by rays from the
        // centre, which no face of the other crosses the piece to reach.
        int8_t cls = 0;
        for (const Partner& partner : partners) {
          bool in = true;
          // At or above zero for the three side planes means within the partner.
          for (int e = 0; e < 3 && in; ++e) in = Dot3(planes[partner.plane + e].n, centre) - planes[partner.plane + e].d >= 0;
          if (in) {
            cls = partner.same ? kOnSame : kOnOpposite;
            break;
          }
        }
        if (!cls) {
          const float f[3] = {float(centre[0]), float(centre[1]), float(centre[2])};
          cls = Classify(f, y, reach);
        }
        index.clear();
        for (const PieceCorner& k : clean) {
          if (k.corner >= 0) {
            // Corners of the triangle keep their own vertex; just new points are added.
            index.push_back(c[k.corner]);
            continue;
          }
          // Pieces of one triangle share a new vertex when its rounded position is the same. The
          // list is cleared for each triangle, since the blended attributes belong to that
          // triangle.
          const std::array<float, 3> at = {float(k.p[0]), float(k.p[1]), float(k.p[2])};
          uint32_t v = 0xFFFFFFFFu;
          for (const auto& m : made)
            if (m.first == at) v = m.second;
          if (v == 0xFFFFFFFFu) {
            v = AddBlendVertex(r, c, float(k.u), float(k.v), at.data());
            made.push_back({at, v});
          }
          index.push_back(v);
        }
        // A fan from the first corner suits a convex piece: five corners give (0,1,2), (0,2,3) and
        // (0,3,4), each with the class of the piece.
        for (size_t i = 1; i + 1 < index.size(); ++i) {
          b->m_pieces.insert(b->m_pieces.end(), {index[0], index[i], index[i + 1]});
          b->m_class.push_back(cls);
        }
      }
    }
  }
  // From here on Intersect leaves x as it is, Select goes by pieces, and Mend takes the mesh in.
  x.split = true;
}

// Builds the index list from the classed pieces. It starts from an empty list and reads m_pieces,
// so the triangles as they were before the cut play no part.
void BME::SelectPieces(MeshWorkBuffer& buffer, int32_t keep, bool flip, bool same, bool opposite) {
  S3DPrimitiveData& r = buffer.m_record;
  r.m_indices.SetLength(0);
  for (size_t i = 0; i < buffer.m_class.size(); ++i) {
    const int8_t k = buffer.m_class[i];
    // Pieces lying in a face of the other mesh go by same and opposite alone; the rest are kept
    // when their side equals keep. "or" keeps the outside and the same-facing shared pieces of the
    // working mesh.
    const bool take = k == kOnSame ? same : k == kOnOpposite ? opposite : k == keep;
    if (!take) continue;
    uint32_t a = buffer.m_pieces[3 * i], b = buffer.m_pieces[3 * i + 1], c = buffer.m_pieces[3 * i + 2];
    if (flip) std::swap(a, c);
    r.m_indices.Add(a), r.m_indices.Add(b), r.m_indices.Add(c);
  }
  r.m_indexCount = r.m_indices.GetLength();
  buffer.m_arraySide.resize(r.m_vertexCount, 0);
  for (uint32_t v = uint32_t(buffer.m_canon.size()); v < r.m_vertexCount; ++v) buffer.m_canon.push_back(v);
  if (flip)
    for (uint32_t v = 0; v < r.m_vertexCount; ++v) {
      S4DFloatVector& n = r.m_normals[v];
      n.x = -n.x, n.y = -n.y, n.z = -n.z;
    }
}

// Closes the seams that separate cutting leaves, first by welding corners that nearly agree, then
// by splitting sides that run past a corner of a neighbour. All meshes passed in are treated
// together, so the seams between operand and working mesh close as well. Meshes that were not
// split are skipped.
void BME::Mend(WorkMesh* const meshes[], uint32_t count) {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    const WorkMesh* m = meshes[i];
    if (!m || !m->split || m->empty) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = any ? std::min(lo[k], double(m->boxMin[k])) : m->boxMin[k];
      hi[k] = any ? std::max(hi[k], double(m->boxMax[k])) : m->boxMax[k];
    }
    any = true;
  }
  if (!any) return;
  const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                    (hi[2] - lo[2]) * (hi[2] - lo[2]));
  if (!(diagonal > 0) || !std::isfinite(diagonal)) return;
  const double weld = diagonal * kWeldShare;
  // A buffer listed twice would be mended twice, so each enters once.
  std::vector<MeshWorkBuffer*> buffers;
  for (uint32_t i = 0; i < count; ++i)
    if (meshes[i] && meshes[i]->split)
      for (MeshWorkBuffer* b : meshes[i]->buffers)
        if (b && std::find(buffers.begin(), buffers.end(), b) == buffers.end()) buffers.push_back(b);
  // Welding: each kept corner takes the position of the first one found
  // within the weld length (cells of that size, the 27 around it searched).
  struct CellKey {
    int64_t x, y, z;
    bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct CellHash {
    size_t operator()(const CellKey& k) const {
      return size_t(uint64_t(k.x) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full ^
                    uint64_t(k.z) * 0x165667B19E3779F9ull);
    }
  };
  std::unordered_map<CellKey, std::vector<uint32_t>, CellHash> cells;
  std::vector<std::array<float, 3>> kept;  // the distinct positions
  // Cells are as wide as the weld length, so a position within that length is in the same cell or
  // in one next to it.
  auto cell = [&](const float* p, int dx, int dy, int dz) {
    return CellKey{int64_t(std::floor((p[0] - lo[0]) / weld)) + dx, int64_t(std::floor((p[1] - lo[1]) / weld)) + dy,
                   int64_t(std::floor((p[2] - lo[2]) / weld)) + dz};
  };
  auto finite = [](const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); };
  for (MeshWorkBuffer* b : buffers) {
    S3DPrimitiveData& r = b->m_record;
    std::vector<char> seen(r.m_vertexCount, 0);
    // Goes through the index list, so vertices no kept triangle uses neither move nor attract
    // others.
    for (uint32_t i = 0; i < r.m_indexCount; ++i) {
      const uint32_t v = r.m_indices[i];
      if (v >= r.m_vertexCount || seen[v]) continue;
      seen[v] = 1;
      float* p = &r.m_positions[v].x;
      // Positions far outside the box are left alone; the rest have cell numbers small enough for
      // the integer conversion.
      if (!finite(p) || std::fabs(p[0] - lo[0]) > 2 * diagonal || std::fabs(p[1] - lo[1]) > 2 * diagonal ||
          std::fabs(p[2] - lo[2]) > 2 * diagonal)
        continue;
      int64_t found = -1;
      for (int dx = -1; dx <= 1 && found < 0; ++dx)
        for (int dy = -1; dy <= 1 && found < 0; ++dy)
          for (int dz = -1; dz <= 1 && found < 0; ++dz) {
            auto it = cells.find(cell(p, dx, dy, dz));
            if (it == cells.end()) continue;
            for (uint32_t k : it->second) {
              const double d[3] = {double(kept[k][0]) - p[0], double(kept[k][1]) - p[1], double(kept[k][2]) - p[2]};
              if (Dot3(d, d) <= weld * weld) {
                found = k;
                break;
              }
            }
          }
      if (found >= 0) {
        // The very same floats are copied, so corners that were merely close are equal afterwards.
        // The kept position does not move, so a row of close corners cannot drag it along.
        for (int k = 0; k < 3; ++k) p[k] = kept[size_t(found)][k];
      } else {
        cells[cell(p, 0, 0, 0)].push_back(uint32_t(kept.size()));
        kept.push_back({p[0], p[1], p[2]});
      }
    }
  }
  // Sides through another kept corner are split there. The corners are
  // found in cells of about the mean side's length; a side across more
  // than kMaxSideCells of them looks through the corners sorted along x.
  std::vector<uint32_t> byX(kept.size());
  for (uint32_t i = 0; i < byX.size(); ++i) byX[i] = i;
  std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) { return kept[a][0] < kept[b][0]; });
  double sideSum = 0;
  size_t sideCount = 0;
  for (MeshWorkBuffer* b : buffers) {
    const S3DPrimitiveData& r = b->m_record;
    for (uint32_t i = 0; i + 2 < r.m_indexCount; i += 3)
      for (int e = 0; e < 3; ++e) {
        const float* a = &r.m_positions[r.m_indices[i + e]].x;
        const float* q = &r.m_positions[r.m_indices[i + (e + 1) % 3]].x;
        const double d[3] = {double(q[0]) - a[0], double(q[1]) - a[1], double(q[2]) - a[2]};
        const double len = std::sqrt(Dot3(d, d));
        if (std::isfinite(len)) sideSum += len, ++sideCount;
      }
  }
  // Cells near the mean side length let most sides look in few cells. Without sides the diagonal
  // serves, and four weld lengths are the lower limit.
  const double cellSize = std::max(4 * weld, sideCount ? sideSum / double(sideCount) : diagonal);
  std::unordered_map<CellKey, std::vector<uint32_t>, CellHash> sideCells;
  auto sideCell = [&](double x, int k) {
    return int64_t(std::clamp(std::floor((x - lo[k]) / cellSize), -1e15, 1e15));
  };
  for (uint32_t k = 0; k < kept.size(); ++k)
    sideCells[CellKey{sideCell(kept[k][0], 0), sideCell(kept[k][1], 1), sideCell(kept[k][2], 2)}].push_back(k);
  std::vector<uint32_t> nearSide;
  std::vector<std::pair<double, uint32_t>> on[3];
  std::vector<std::array<double, 3>> ring;
  std::vector<std::array<double, 2>> weights;  // (u, v) of each ring point
  std::vector<uint32_t> tri;
  for (MeshWorkBuffer* b : buffers) {
    S3DPrimitiveData& r = b->m_record;
    // New triangles can outnumber the old ones, so the old list is copied and the new one
    // collected apart.
    std::vector<uint32_t> old(r.m_indices.GetData(), r.m_indices.GetData() + r.m_indexCount);
    std::vector<uint32_t> out;
    out.reserve(old.size());
    for (size_t t = 0; t + 2 < old.size(); t += 3) {
      const uint32_t c[3] = {old[t], old[t + 1], old[t + 2]};
      double p[3][3];
      for (int e = 0; e < 3; ++e)
        for (int k = 0; k < 3; ++k) p[e][k] = (&r.m_positions[c[e]].x)[k];
      bool split = false;
      for (int e = 0; e < 3; ++e) {
        on[e].clear();
        const double* a = p[e];
        const double* q = p[(e + 1) % 3];
        const double d[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
        const double len2 = Dot3(d, d);
        // A side no longer than two weld lengths is left whole, as a point along it would be about
        // as close as the weld length to one of its ends.
        if (!(len2 > 4 * weld * weld) || !std::isfinite(len2)) continue;
        nearSide.clear();
        int64_t c0[3], c1[3];
        double cells = 1;
        for (int k = 0; k < 3; ++k) {
          c0[k] = sideCell(std::min(a[k], q[k]) - weld, k);
          c1[k] = sideCell(std::max(a[k], q[k]) + weld, k);
          cells *= double(c1[k] - c0[k] + 1);
        }
        if (cells <= double(kMaxSideCells)) {
          for (int64_t x = c0[0]; x <= c1[0]; ++x)
            for (int64_t y = c0[1]; y <= c1[1]; ++y)
              for (int64_t z = c0[2]; z <= c1[2]; ++z) {
                auto it = sideCells.find(CellKey{x, y, z});
                if (it != sideCells.end()) nearSide.insert(nearSide.end(), it->second.begin(), it->second.end());
              }
        } else {
          const double x0 = std::min(a[0], q[0]) - weld, x1 = std::max(a[0], q[0]) + weld;
          // byX is sorted by x, so the corners within the side's range in x form one run starting
          // here.
          auto from = std::lower_bound(byX.begin(), byX.end(), x0, [&](uint32_t k, double x) { return kept[k][0] < x; });
          for (auto it = from; it != byX.end() && kept[*it][0] <= x1; ++it) nearSide.push_back(*it);
        }
        for (const uint32_t k : nearSide) {
          const double w[3] = {kept[k][0], kept[k][1], kept[k][2]};
          const double f[3] = {w[0] - a[0], w[1] - a[1], w[2] - a[2]};
          // The share of the way along the side of the nearest point to the corner. The corner
          // counts when that lies strictly between the ends, away from both of them, and within
          // the weld length of the line.
          const double s = Dot3(f, d) / len2;
          if (Distance3(w, a) <= weld || Distance3(w, q) <= weld || s <= 0 || s >= 1) continue;
          const double m[3] = {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
          if (Distance3(m, w) > weld) continue;
          on[e].push_back({s, k});
        }
        // Sorted by that share, so the points enter the ring in the order the side is walked.
        std::sort(on[e].begin(), on[e].end());
        split = split || !on[e].empty();
      }
      if (!split) {
        out.insert(out.end(), {c[0], c[1], c[2]});
        continue;
      }
      ring.clear();
      weights.clear();
      std::vector<uint32_t> vertex;
      static const double kCornerWeights[3][2] = {{0, 0}, {1, 0}, {0, 1}};
      for (int e = 0; e < 3; ++e) {
        // The ring follows the outline: with one point P on the side from corner 1 to corner 2 it
        // is c0, c1, P, c2 and gives two triangles.
        ring.push_back({p[e][0], p[e][1], p[e][2]});
        weights.push_back({kCornerWeights[e][0], kCornerWeights[e][1]});
        vertex.push_back(c[e]);
        const int f = (e + 1) % 3;
        for (const auto& [s, k] : on[e]) {
          ring.push_back({double(kept[k][0]), double(kept[k][1]), double(kept[k][2])});
          // The weights run along the side: a quarter of the way from (1, 0) to (0, 1) is (0.75,
          // 0.25).
          weights.push_back({kCornerWeights[e][0] * (1 - s) + kCornerWeights[f][0] * s,
                             kCornerWeights[e][1] * (1 - s) + kCornerWeights[f][1] * s});
          vertex.push_back(0xFFFFFFFFu);
        }
      }
      if (ring.size() > kMaxClippedCorners) {
        out.insert(out.end(), {c[0], c[1], c[2]});
        continue;
      }
      double n[3], e1[3], e2[3];
      for (int k = 0; k < 3; ++k) e1[k] = p[1][k] - p[0][k], e2[k] = p[2][k] - p[0][k];
      Cross3(n, e1, e2);
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
      // The axis and winding come from the triangle itself, since the added points may lie off its
      // plane by up to the weld length.
      ClipRing(ring, axis, n[axis] < 0 ? -1.0 : 1.0, tri);
      for (size_t i = 0; i < ring.size(); ++i)
        if (vertex[i] == 0xFFFFFFFFu) {
          const float at[3] = {float(ring[i][0]), float(ring[i][1]), float(ring[i][2])};
          // The vertex is made at the kept position and not at the nearest point on the side, so
          // it meets the neighbour's corner exactly.
          vertex[i] = AddBlendVertex(r, c, float(weights[i][0]), float(weights[i][1]), at);
        }
      for (uint32_t k : tri) out.push_back(vertex[k]);
    }
    r.m_indices.SetLength(0);
    for (uint32_t v : out) r.m_indices.Add(v);
    r.m_indexCount = r.m_indices.GetLength();
    b->m_arraySide.resize(r.m_vertexCount, 0);
    // Keeps m_canon as long as the vertex list, the new vertices standing for themselves.
    for (uint32_t v = uint32_t(b->m_canon.size()); v < r.m_vertexCount; ++v) b->m_canon.push_back(v);
  }
}

}  // namespace MirelGL
