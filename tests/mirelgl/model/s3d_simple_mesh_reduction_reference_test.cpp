// The mesh reduction against a plain reference written straight from its
// rules (edge lists searched in order, every normal computed afresh, the
// candidates sorted by a quadratic selection sort): after Initialize and
// after each of eight passes the results, collapse counts, candidate
// orders, vertex errors and flags must agree bit for bit on meshes with
// distinct errors, many equal errors, a closed surface and degenerate and
// surplus indices, a soup of triangles in any order, equal positions,
// coordinates whose squares overflow, one to three triangles, a closed fan
// and a reduced mesh reduced again. Errors that are no numbers have no order, so a mesh with
// such a position is pinned to what the reduction gave it before its
// candidate sort and cost search were made faster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"
#include "support/heap_balance.h"

namespace s3d_simple_mesh_reduction_reference_test {

using namespace MirelGL;

// Edges are indices into one table; lists hold those indices in order.
class Reference {
 public:
  struct Edge {
    uint32_t lo, hi;
    int32_t first;
    std::vector<int32_t> faces;
    float weight;
  };
  struct Vertex {
    bool boundary = false, touched = false, removed = false;
    float error = 0.0f;
    std::vector<int32_t> edges;
  };
  struct Face {
    bool dead = false;
    float normal[3] = {0, 0, 0};
    int32_t index[3] = {0, 0, 0};
    int32_t edges[3] = {-1, -1, -1};
  };

  std::vector<Edge> edges;
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  std::vector<uint32_t> candidates, result;
  double mean = 0.0, variance = 0.0;
  const std::vector<S4DFloatVector>* positions = nullptr;

  void Normal(float out[3], int32_t i0, int32_t i1, int32_t i2) const {
    const S4DFloatVector &p0 = (*positions)[i0], &p1 = (*positions)[i1], &p2 = (*positions)[i2];
    const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    float n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    if (length > 0.0)
      for (float& c : n) c = static_cast<float>(c / length);
    std::memcpy(out, n, sizeof n);
  }
  static float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  static bool Degenerate(const int32_t i[3]) { return i[0] == i[1] || i[1] == i[2] || i[0] == i[2]; }

  int32_t FindOrAddEdge(uint32_t a, uint32_t b, int32_t face) {
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    for (int32_t e : vertices[lo].edges)
      if (edges[e].lo == lo && edges[e].hi == hi) {
        edges[e].weight += 1.0f - Dot(faces[edges[e].first].normal, faces[face].normal);
        AddFace(e, face);
        return e;
      }
    edges.push_back(Edge{lo, hi, face, {face}, 0.0f});
    const int32_t e = int32_t(edges.size() - 1);
    vertices[lo].edges.push_back(e);
    if (hi != lo) vertices[hi].edges.push_back(e);
    return e;
  }
  void AddFace(int32_t e, int32_t face) {
    for (int32_t f : edges[e].faces)
      if (f == face) return;
    edges[e].faces.push_back(face);
  }

  void Initialize(const std::vector<S4DFloatVector>& p, const std::vector<uint32_t>& index) {
    positions = &p;
    vertices.assign(p.size(), Vertex{});
    faces.assign(index.size() / 3, Face{});
    for (size_t f = 0; f < faces.size(); ++f) {
      for (int k = 0; k < 3; ++k) faces[f].index[k] = int32_t(index[3 * f + k]);
      faces[f].dead = Degenerate(faces[f].index);
      Normal(faces[f].normal, faces[f].index[0], faces[f].index[1], faces[f].index[2]);
    }
    for (size_t f = 0; f < faces.size(); ++f) {
      if (faces[f].dead) continue;
      const int32_t* i = faces[f].index;
      const int32_t e0 = FindOrAddEdge(i[0], i[1], int32_t(f));
      const int32_t e1 = FindOrAddEdge(i[1], i[2], int32_t(f));
      const int32_t e2 = FindOrAddEdge(i[0], i[2], int32_t(f));
      faces[f].edges[0] = e0;
      faces[f].edges[1] = e1;
      faces[f].edges[2] = e2;
    }
    for (Vertex& v : vertices) {
      for (int32_t e : v.edges) {
        v.error += edges[e].weight;
        if (edges[e].faces.size() < 2) v.boundary = true;
      }
    }
    Collect();
    uint32_t n = 0;
    double sum = 0.0, squares = 0.0;
    for (uint32_t c : candidates) {
      const float error = vertices[c].error;
      if (!std::isfinite(error)) continue;
      ++n;
      sum += error;
      squares += static_cast<float>(error * error);
    }
    if (n) {
      mean = sum / n;
      variance = std::max(0.0, squares / n - mean * mean);
    }
  }
  void Collect() {
    candidates.clear();
    for (uint32_t v = 0; v < vertices.size(); ++v)
      if (!vertices[v].boundary) candidates.push_back(v);
  }
  void Sort(float threshold) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      size_t best = i;
      for (size_t j = i + 1; j < candidates.size(); ++j) {
        const float ej = vertices[candidates[j]].error, eb = vertices[candidates[best]].error;
        if (ej < eb) best = j;
      }
      std::swap(candidates[i], candidates[best]);
      if (vertices[candidates[i]].error > threshold) break;
    }
  }
  float Cost(uint32_t v, uint32_t t) const {
    float cost = 0.0f;
    for (int32_t e : vertices[v].edges) {
      const Edge& edge = edges[e];
      if (edge.faces.size() < 2) continue;
      const Face &f0 = faces[edge.faces[0]], &f1 = faces[edge.faces[1]];
      if (f0.dead || f1.dead) continue;
      float old0[3], old1[3], new0[3] = {0, 0, 0}, new1[3] = {0, 0, 0};
      int32_t m0[3], m1[3];
      for (int k = 0; k < 3; ++k) {
        m0[k] = f0.index[k] == int32_t(v) ? int32_t(t) : f0.index[k];
        m1[k] = f1.index[k] == int32_t(v) ? int32_t(t) : f1.index[k];
      }
      Normal(old0, f0.index[0], f0.index[1], f0.index[2]);
      Normal(old1, f1.index[0], f1.index[1], f1.index[2]);
      if (!Degenerate(m0)) Normal(new0, m0[0], m0[1], m0[2]);
      if (!Degenerate(m1)) Normal(new1, m1[0], m1[1], m1[2]);
      cost = std::max(cost, std::fabs(Dot(old0, old1) - Dot(new0, new1)));
    }
    return cost;
  }
  void Collapse(uint32_t v, uint32_t t) {
    for (size_t n = 0; n < vertices[v].edges.size(); ++n) {
      const int32_t e = vertices[v].edges[n];
      for (size_t j = 0; j < edges[e].faces.size(); ++j) {
        const int32_t f = edges[e].faces[j];
        if (faces[f].dead) continue;
        for (int k = 0; k < 3; ++k) {
          if (faces[f].index[k] != int32_t(v)) continue;
          faces[f].index[k] = int32_t(t);
          const int next = (k + 1) % 3, previous = (k + 2) % 3;
          const int32_t a = FindOrAddEdge(t, uint32_t(faces[f].index[next]), f);
          faces[f].edges[k] = a;
          const int32_t b = FindOrAddEdge(t, uint32_t(faces[f].index[previous]), f);
          faces[f].edges[previous] = b;
        }
        faces[f].dead = Degenerate(faces[f].index);
      }
      if (edges[e].lo == v && edges[e].hi == v) continue;
      std::vector<int32_t>& other = vertices[edges[e].lo == v ? edges[e].hi : edges[e].lo].edges;
      for (size_t i = 0; i < other.size(); ++i)
        if (other[i] == e) {
          other.erase(other.begin() + i);
          break;
        }
    }
    vertices[v].edges.clear();
    vertices[v].removed = true;
    vertices[t].touched = true;
  }
  uint32_t Pass(double strength) {
    const float threshold = static_cast<float>(std::sqrt(variance) * (strength - 0.5) * 2.0 + mean);
    Sort(threshold);
    uint32_t collapses = 0;
    for (uint32_t v : candidates) {
      Vertex& vertex = vertices[v];
      if (vertex.boundary || vertex.touched || vertex.removed) continue;
      if (vertex.error > threshold) break;
      if (!std::isfinite(vertex.error) || !std::isfinite(threshold)) continue;
      float best = 1e38f;
      int32_t winner = -1;
      uint32_t target = 0;
      for (int32_t e : vertex.edges) {
        if (edges[e].lo == edges[e].hi) continue;
        const uint32_t neighbour = edges[e].lo == v ? edges[e].hi : edges[e].lo;
        const float cost = Cost(v, neighbour);
        if (cost < best) {
          best = cost;
          winner = e;
          target = neighbour;
        }
      }
      if (winner < 0) continue;
      for (size_t j = 0; j < edges[winner].faces.size(); ++j) {
        const int32_t f = edges[winner].faces[j];
        int32_t e1 = -1, e2 = -1;
        for (int32_t e : faces[f].edges) {
          if (e < 0 || e == winner) continue;
          const bool hasV = edges[e].lo == v || edges[e].hi == v;
          const bool hasT = edges[e].lo == target || edges[e].hi == target;
          if (e1 < 0 && hasV)
            e1 = e;
          else if (e2 < 0 && hasT)
            e2 = e;
        }
        if (e1 >= 0 && e2 >= 0)
          for (size_t g = 0; g < edges[e1].faces.size(); ++g)
            if (edges[e1].faces[g] != f) AddFace(e2, edges[e1].faces[g]);
        faces[f].dead = true;
      }
      Collapse(v, target);
      ++collapses;
    }
    result.clear();
    for (const Face& face : faces)
      if (!face.dead) result.insert(result.end(), face.index, face.index + 3);
    return collapses;
  }
  void Recompute() {
    for (Face& face : faces)
      if (!face.dead) Normal(face.normal, face.index[0], face.index[1], face.index[2]);
    for (Vertex& vertex : vertices) {
      vertex.touched = false;
      vertex.error = 0.0f;
      for (int32_t e : vertex.edges) {
        Edge& edge = edges[e];
        edge.weight = 0.0f;
        if (edge.faces.size() < 2) {
          vertex.boundary = true;
          continue;
        }
        float weight = 0.0f;
        for (size_t j = 1; j < edge.faces.size(); ++j) weight += 1.0f - Dot(faces[edge.faces[0]].normal, faces[edge.faces[j]].normal);
        edge.weight = weight;
        vertex.error += weight;
      }
    }
    Collect();
  }
};

struct Mesh {
  std::string name;
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  bool reduces = true;  // some pass collapses a vertex at every strength
};

// A grid of cells x cells with heights from `height`.
template <class Height>
Mesh Field(const char* name, uint32_t cells, Height height) {
  Mesh m{name, {}, {}};
  const uint32_t side = cells + 1;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) m.positions.push_back(S4DFloatVector{float(x), float(y), height(x, y), 1.0f});
  for (uint32_t y = 0; y < cells; ++y)
    for (uint32_t x = 0; x < cells; ++x) {
      const uint32_t a = y * side + x;
      m.indices.insert(m.indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
    }
  return m;
}

// A closed box of n x n cells a side, its corners shared: no border at all.
Mesh Box(uint32_t n) {
  Mesh m{"closed box", {}, {}};
  const uint32_t side = n + 1;
  auto vertex = [&](float x, float y, float z) {
    for (uint32_t i = 0; i < m.positions.size(); ++i)
      if (m.positions[i].x == x && m.positions[i].y == y && m.positions[i].z == z) return i;
    m.positions.push_back(S4DFloatVector{x, y, z, 1.0f});
    return uint32_t(m.positions.size() - 1);
  };
  uint32_t state = 7;
  auto bump = [&]() {
    state = state * 1103515245u + 12345u;
    return float((state >> 16) % 5) * 0.01f;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = 0; sign < 2; ++sign) {
      std::vector<uint32_t> grid;
      for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i) {
          const bool inner = i > 0 && j > 0 && i < n && j < n;
          float c[3];
          c[axis] = sign ? float(n) + (inner ? bump() : 0.0f) : (inner ? -bump() : 0.0f);
          c[(axis + 1) % 3] = float(i);
          c[(axis + 2) % 3] = float(j);
          grid.push_back(vertex(c[0], c[1], c[2]));
        }
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t a = grid[j * side + i], b = grid[j * side + i + 1], c = grid[(j + 1) * side + i],
                         d = grid[(j + 1) * side + i + 1];
          if (sign)
            m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
          else
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    }
  return m;
}

std::vector<Mesh> Meshes() {
  std::vector<Mesh> meshes;
  meshes.push_back(Field("noisy hills", 16, [](uint32_t x, uint32_t y) {
    const uint32_t h = (x * 73856093u) ^ (y * 19349663u);
    return 3.0f * std::sin(x * 0.3f) * std::cos(y * 0.25f) + float(h % 1000) * 2e-5f;
  }));
  meshes.push_back(Field("few levels", 14, [](uint32_t x, uint32_t y) {
    return float(((x * 7 + y * 13) * 2654435761u >> 16) % 3);
  }));
  meshes.push_back(Field("flat", 12, [](uint32_t, uint32_t) { return 0.0f; }));
  meshes.push_back(Box(6));
  Mesh odd = Field("degenerate and surplus", 10, [](uint32_t x, uint32_t y) { return float((x * y) % 4) * 0.5f; });
  odd.indices.insert(odd.indices.end(), {5, 5, 6, 17, 30, 17, 40, 41});
  meshes.push_back(odd);
  // Triangles over few vertices in any order: edges of three and more
  // faces, both windings, repeated and degenerate faces.
  Mesh soup{"soup", {}, {}};
  uint32_t state = 99;
  auto next = [&](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  for (int i = 0; i < 40; ++i)
    soup.positions.push_back(S4DFloatVector{float(next(9)), float(next(9)), float(next(5)) * 0.5f, 1.0f});
  for (int i = 0; i < 3 * 140; ++i) soup.indices.push_back(next(40));
  soup.reduces = false;  // nothing of it collapses
  meshes.push_back(soup);
  Mesh same = Field("every position equal", 6, [](uint32_t, uint32_t) { return 0.0f; });
  for (S4DFloatVector& p : same.positions) p = S4DFloatVector{2.0f, 2.0f, 2.0f, 1.0f};
  same.reduces = false;
  meshes.push_back(same);
  Mesh huge = Field("coordinates whose squares overflow", 8, [](uint32_t x, uint32_t y) { return float((x + y) % 3); });
  for (S4DFloatVector& p : huge.positions) p = S4DFloatVector{p.x * 1e20f, p.y * 1e20f, p.z * 1e20f, 1.0f};
  huge.reduces = false;
  meshes.push_back(huge);
  const std::vector<S4DFloatVector> few = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0.5f, 1}, {-1, 0.5f, 0.2f, 1}};
  meshes.push_back(Mesh{"one triangle", few, {0, 1, 2}, false});
  meshes.push_back(Mesh{"two triangles", few, {0, 1, 2, 1, 3, 2}, false});
  meshes.push_back(Mesh{"three triangles round a corner", few, {0, 1, 2, 1, 3, 2, 0, 2, 4}, false});
  // A closed fan: its centre is the one inner vertex.
  meshes.push_back(Mesh{"closed fan",
                        {{0, 0, 0.3f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}},
                        {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1},
                        false});
  // A mesh the reduction has reduced, reduced again.
  const Mesh hills = meshes[0];
  Reference first;
  first.Initialize(hills.positions, hills.indices);
  for (int pass = 0; pass < 3; ++pass) {
    if (pass) first.Recompute();
    first.Pass(0.9);
  }
  meshes.push_back(Mesh{"reduced again", hills.positions, first.result, false});
  return meshes;
}

std::vector<uint32_t> Copy(const MSystem::SArray<uint32_t>& a) {
  return std::vector<uint32_t>(a.GetData(), a.GetData() + a.GetLength());
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

void ExpectSameState(const S3DSimpleMeshReduction& ours, const Reference& ref) {
  EXPECT_EQ(Copy(ours.GetCandidates()), ref.candidates);
  ASSERT_EQ(ours.GetVertexCount(), ref.vertices.size());
  for (uint32_t v = 0; v < ours.GetVertexCount(); ++v) {
    const S3DSimpleMeshReduction::Vertex& a = *ours.GetVertexAt(v);
    const Reference::Vertex& b = ref.vertices[v];
    ASSERT_EQ(Bits(a.error), Bits(b.error)) << "vertex " << v;
    ASSERT_EQ(a.boundary != 0, b.boundary) << "vertex " << v;
    ASSERT_EQ(a.removed != 0, b.removed) << "vertex " << v;
    ASSERT_EQ(a.countEdge, b.edges.size()) << "vertex " << v;
  }
  for (uint32_t f = 0; f < ours.GetFaceCount(); ++f) {
    ASSERT_EQ(ours.GetFaceAt(f)->dead != 0, ref.faces[f].dead) << "face " << f;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(ours.GetFaceAt(f)->index[k], ref.faces[f].index[k]) << "face " << f;
  }
}

using ReductionReference = HeapBalancedTest;

TEST_F(ReductionReference, EightPassesMatchThePlainRulesBitForBit) {
  for (Mesh& mesh : Meshes()) {
    for (double strength : {0.5, 0.9, 0.2}) {
      SCOPED_TRACE(mesh.name + " at " + std::to_string(strength));
      S3DRenderBuffer::RenderEntry entry{};
      entry.typePrimitive = primitiveTriangle;
      entry.countVertex = uint32_t(mesh.positions.size());
      entry.countIndex = uint32_t(mesh.indices.size());
      entry.pvVertex = mesh.positions.data();
      entry.pIndex = mesh.indices.data();
      S3DSimpleMeshReduction ours;
      ASSERT_EQ(ours.Initialize(&entry), 0);
      Reference ref;
      ref.Initialize(mesh.positions, mesh.indices);
      EXPECT_EQ(ours.GetMean(), ref.mean);
      EXPECT_EQ(ours.GetVariance(), ref.variance);
      ExpectSameState(ours, ref);
      uint32_t collapsed = 0;
      for (int pass = 0; pass < 8; ++pass) {
        SCOPED_TRACE(pass);
        if (pass) {
          ours.Recompute();
          ref.Recompute();
          ExpectSameState(ours, ref);
        }
        const uint32_t n = ours.ReducePass(strength);
        EXPECT_EQ(n, ref.Pass(strength));
        collapsed += n;
        EXPECT_EQ(Copy(ours.GetResult()), ref.result);
        ExpectSameState(ours, ref);
        if (HasFatalFailure()) return;
      }
      if (mesh.reduces) {
        EXPECT_GT(collapsed, 0u);
      }
    }
  }
}

// FNV-1a over 32-bit words.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Add(uint32_t w) {
    for (int s = 0; s < 32; s += 8) h = (h ^ ((w >> s) & 255)) * 1099511628211ull;
  }
};

TEST_F(ReductionReference, AMeshWithAPositionThatIsNoNumberReducesAsBefore) {
  Mesh mesh = Field("not a number", 10, [](uint32_t x, uint32_t y) { return float((x + 2 * y) % 3); });
  mesh.positions[5 * 11 + 5].z = std::nanf("");
  S3DRenderBuffer::RenderEntry entry{};
  entry.typePrimitive = primitiveTriangle;
  entry.countVertex = uint32_t(mesh.positions.size());
  entry.countIndex = uint32_t(mesh.indices.size());
  entry.pvVertex = mesh.positions.data();
  entry.pIndex = mesh.indices.data();
  S3DSimpleMeshReduction ours;
  ASSERT_EQ(ours.Initialize(&entry), 0);
  Digest digest;
  std::vector<uint32_t> counts;
  for (int pass = 0; pass < 8; ++pass) {
    if (pass) ours.Recompute();
    counts.push_back(ours.ReducePass(0.5));
    for (uint32_t i : Copy(ours.GetCandidates())) digest.Add(i);
    for (uint32_t i : Copy(ours.GetResult())) digest.Add(i);
  }
  std::string line;
  for (uint32_t n : counts) line += std::to_string(n) + " ";
  EXPECT_EQ(line, "36 15 4 4 0 0 0 0 ");
  EXPECT_EQ(digest.h, 14781098845424477604ull);
}

}  // namespace
