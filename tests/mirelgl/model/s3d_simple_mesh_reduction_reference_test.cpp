// The mesh reduction against a plain reference written straight from its
// rules (edge lists searched in order, every normal computed afresh, the
// candidates sorted by a quadratic selection sort): after Initialize and
// after each of eight passes the results, collapse counts, candidate
// orders, vertex errors and flags must agree bit for bit on meshes with
// distinct errors, many equal errors, a closed surface and degenerate and
// surplus indices, a soup of triangles in any order, equal positions,
// coordinates whose squares overflow, one to three triangles, a closed fan,
// a reduced mesh reduced again, and closed and non-manifold shapes (fins,
// faces of no area, unused vertices, doubled indices, surfaces meeting at a
// vertex, shapes one pass takes whole, no face at all), also with passes and
// Recomputes in any order and the mesh initialised again. Positions that are
// no finite numbers must leave sound index lists. Errors that are no numbers have no order, so a mesh with
// such a position is pinned to what the reduction gave it before its
// candidate sort and cost search were made faster.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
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

// A closed box of n x n cells a side, its corners shared: no border at all;
// its inner vertices bumped by `seed`.
Mesh Box(uint32_t n, uint32_t seed = 7, const char* name = "closed box") {
  Mesh m{name, {}, {}};
  const uint32_t side = n + 1;
  auto vertex = [&](float x, float y, float z) {
    for (uint32_t i = 0; i < m.positions.size(); ++i)
      if (m.positions[i].x == x && m.positions[i].y == y && m.positions[i].z == z) return i;
    m.positions.push_back(S4DFloatVector{x, y, z, 1.0f});
    return uint32_t(m.positions.size() - 1);
  };
  uint32_t state = seed;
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

// A closed surface round the origin: an octahedron's faces split four
// ways `levels` times, its vertices at seeded radii.
Mesh Ball(uint32_t levels, uint32_t seed) {
  Mesh m{"ball", {}, {}};
  std::vector<std::array<double, 3>> p = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<uint32_t> faces = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  for (uint32_t level = 0; level < levels; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
    auto middle = [&](uint32_t a, uint32_t b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      const auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      std::array<double, 3> c;
      double length = 0;
      for (int k = 0; k < 3; ++k) length += (c[k] = p[a][k] + p[b][k]) * c[k];
      for (double& x : c) x /= std::sqrt(length);
      p.push_back(c);
      return middles[key] = uint32_t(p.size() - 1);
    };
    std::vector<uint32_t> split;
    for (size_t f = 0; f < faces.size(); f += 3) {
      const uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
      const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      split.insert(split.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    faces = split;
  }
  uint32_t state = seed;
  for (const auto& c : p) {
    state = state * 1664525u + 1013904223u;
    const double r = 4.0 + double(state >> 24) / 256.0;
    m.positions.push_back(S4DFloatVector{float(c[0] * r), float(c[1] * r), float(c[2] * r), 1.0f});
  }
  m.indices = faces;
  return m;
}

// Closed and non-manifold shapes every vertex of which may collapse, with
// the oddities a collapse must carry along: edges of three and more faces,
// faces of no area, positions shared by several vertices, vertices no face
// uses, faces using a vertex twice, repeated faces, surfaces meeting at one
// vertex, and shapes a pass collapses completely.
std::vector<Mesh> Hostile() {
  std::vector<Mesh> meshes;
  meshes.push_back(Box(3, 11, "closed box, seed 11"));
  meshes.push_back(Box(5, 23, "closed box, seed 23"));
  Mesh big = Box(9, 19, "closed box, seed 19");
  big.reduces = false;  // the corners' errors put a low strength's threshold below every error
  meshes.push_back(big);
  meshes.push_back(Ball(3, 1));
  // A larger closed surface: long chains of collapses over the passes.
  Mesh large = Ball(4, 3);
  large.name = "ball of 2048 faces";
  meshes.push_back(large);
  Mesh ball = Ball(2, 77);
  ball.name = "ball, seed 77";
  meshes.push_back(ball);
  // Fins of two faces (both windings) on edges of the surface: those edges
  // have four faces.
  Mesh fins = Box(4, 3, "box with fins");
  for (uint32_t f : {5u, 17u, 30u, 31u, 60u}) {
    const uint32_t a = fins.indices[3 * f], b = fins.indices[3 * f + 1];
    const S4DFloatVector &pa = fins.positions[a], &pb = fins.positions[b];
    fins.positions.push_back(S4DFloatVector{(pa.x + pb.x) * 0.5f + 0.3f, (pa.y + pb.y) * 0.5f + 0.7f,
                                            (pa.z + pb.z) * 0.5f - 0.4f, 1.0f});
    const uint32_t p = uint32_t(fins.positions.size() - 1);
    fins.indices.insert(fins.indices.end(), {a, b, p, b, a, p});
  }
  meshes.push_back(fins);
  // A vertex moved onto another's position and one onto the middle of its
  // face's other two: faces of no area, whose normals are zero.
  Mesh flat = Box(5, 9, "box with faces of no area");
  for (uint32_t f : {7u, 40u, 41u, 90u, 123u}) {
    const uint32_t a = flat.indices[3 * f], b = flat.indices[3 * f + 1], c = flat.indices[3 * f + 2];
    if (f % 2)
      flat.positions[c] = flat.positions[a];
    else
      flat.positions[c] = S4DFloatVector{(flat.positions[a].x + flat.positions[b].x) * 0.5f,
                                         (flat.positions[a].y + flat.positions[b].y) * 0.5f,
                                         (flat.positions[a].z + flat.positions[b].z) * 0.5f, 1.0f};
  }
  meshes.push_back(flat);
  // Vertices no face uses: candidates without an edge.
  Mesh lonely = Box(4, 13, "box with vertices no face uses");
  for (int i = 0; i < 5; ++i) lonely.positions.push_back(S4DFloatVector{float(i), 1.5f, 2.5f, 1.0f});
  lonely.positions.insert(lonely.positions.begin() + 0, S4DFloatVector{9, 9, 9, 1});
  for (uint32_t& i : lonely.indices) ++i;  // vertex 0 is unused too
  meshes.push_back(lonely);
  // Faces using one vertex twice, a repeated face and its reversed copy.
  Mesh doubled = Box(4, 17, "box with doubled indices and repeated faces");
  const std::vector<uint32_t> some(doubled.indices.begin() + 30, doubled.indices.begin() + 36);
  doubled.indices.insert(doubled.indices.end(), {some[0], some[0], some[1], some[2], some[1], some[2]});
  doubled.indices.insert(doubled.indices.end(), {some[3], some[4], some[5], some[5], some[4], some[3]});
  doubled.indices.insert(doubled.indices.begin(), {some[1], some[2], some[1]});
  meshes.push_back(doubled);
  // Two closed boxes sharing one vertex.
  Mesh pair = Box(3, 29, "two boxes meeting at a vertex");
  const Mesh other = Box(3, 31);
  const uint32_t offset = uint32_t(pair.positions.size()), shared = pair.indices[40];
  const S4DFloatVector at = pair.positions[shared];
  const S4DFloatVector origin = other.positions[other.indices[0]];
  for (const S4DFloatVector& q : other.positions)
    pair.positions.push_back(S4DFloatVector{q.x - origin.x + at.x, q.y - origin.y + at.y + 0.01f,
                                            q.z - origin.z + at.z, 1.0f});
  for (uint32_t i : other.indices) pair.indices.push_back(i == other.indices[0] ? shared : i + offset);
  meshes.push_back(pair);
  // Closed soups: random triangles over few vertices, each in both
  // windings, so every edge has two faces or more and every vertex may
  // collapse through edges of many faces.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    Mesh soup{"closed soup, seed " + std::to_string(seed), {}, {}};
    uint32_t state = seed * 7919u;
    auto next = [&](uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    const uint32_t vertices = 12 + 6 * seed;
    for (uint32_t i = 0; i < vertices; ++i)
      soup.positions.push_back(S4DFloatVector{float(next(17)) * 0.25f, float(next(13)) * 0.5f, float(next(7)), 1.0f});
    for (uint32_t i = 0; i < 2 * vertices; ++i) {
      const uint32_t a = next(vertices), b = next(vertices), c = next(vertices);
      soup.indices.insert(soup.indices.end(), {a, b, c, c, b, a});
    }
    meshes.push_back(soup);
  }
  // Exact symmetry: equal collapse costs among neighbours.
  Mesh round = Ball(2, 1);
  round.name = "ball of one radius";
  for (S4DFloatVector& p : round.positions) {
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) / 4.0f;
    p = S4DFloatVector{p.x / r, p.y / r, p.z / r, 1.0f};
  }
  meshes.push_back(round);
  // Two candidates: two closed fans.
  meshes.push_back(Mesh{"two closed fans",
                        {{0, 0, 0.3f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {5, 5, 0.2f, 1},
                         {6, 5, 0, 1}, {5, 6, 0, 1}, {4, 5, 0, 1}},
                        {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 5, 6, 7, 5, 7, 8, 5, 8, 6},
                        false});
  // Small closed shapes: one pass may take every vertex it reaches.
  const std::vector<S4DFloatVector> tetra = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0.2f, 0.3f, 1, 1}};
  meshes.push_back(Mesh{"two triangles back to back", tetra, {0, 1, 2, 0, 2, 1}, false});
  meshes.push_back(Mesh{"tetrahedron", tetra, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}, false});
  meshes.push_back(Mesh{"tetrahedron with a doubled face", tetra, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2, 0, 1, 3}, false});
  // Without faces Recompute has no face array to clear.
  meshes.push_back(Mesh{"no triangle", tetra, {}, false});
  meshes.push_back(Mesh{"nothing at all", {}, {}, false});
  return meshes;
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
  for (Mesh& m : Hostile()) meshes.push_back(std::move(m));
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
    for (double strength : {0.5, 0.9, 0.2, 40.0}) {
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

// The reduction only reads the arrays.
S3DRenderBuffer::RenderEntry EntryOf(Mesh& mesh) {
  S3DRenderBuffer::RenderEntry entry{};
  entry.typePrimitive = primitiveTriangle;
  entry.countVertex = uint32_t(mesh.positions.size());
  entry.countIndex = uint32_t(mesh.indices.size());
  entry.pvVertex = mesh.positions.data();
  entry.pIndex = mesh.indices.data();
  return entry;
}

TEST_F(ReductionReference, PassesAndRecomputesInAnyOrderMatchThePlainRules) {
  // P a pass, R a Recompute, I the mesh initialised again on the same
  // object, X an Initialize refused (an index past the vertices, no mesh, a
  // primitive of lines), which changes nothing: passes one after another
  // without weighing, weighings with no pass between, and a work area built
  // again after collapses.
  const char* sequences[] = {"PPRP", "RRPRRP", "PPPRRPP", "RPRPRPRP", "PRIPRP", "PRPIRRPP", "PXRPXPRXP"};
  std::vector<Mesh> meshes = Hostile();
  meshes.push_back(Meshes()[0]);
  for (Mesh& mesh : meshes)
    for (const char* sequence : sequences)
      for (double strength : {0.5, 40.0}) {
        SCOPED_TRACE(mesh.name + ", " + sequence + " at " + std::to_string(strength));
        const S3DRenderBuffer::RenderEntry entry = EntryOf(mesh);
        S3DSimpleMeshReduction ours;
        ASSERT_EQ(ours.Initialize(&entry), 0);
        Reference ref;
        ref.Initialize(mesh.positions, mesh.indices);
        for (const char* op = sequence; *op; ++op) {
          SCOPED_TRACE(op - sequence);
          if (*op == 'P') {
            EXPECT_EQ(ours.ReducePass(strength), ref.Pass(strength));
            EXPECT_EQ(Copy(ours.GetResult()), ref.result);
          } else if (*op == 'R') {
            ours.Recompute();
            ref.Recompute();
          } else if (*op == 'X') {
            std::vector<uint32_t> past = mesh.indices;
            past.insert(past.end(), {0, 1, uint32_t(mesh.positions.size())});
            S3DRenderBuffer::RenderEntry bad = entry;
            bad.countIndex = uint32_t(past.size());
            bad.pIndex = past.data();
            EXPECT_EQ(ours.Initialize(&bad), 1);
            EXPECT_EQ(ours.Initialize(nullptr), 1);
            bad = entry;
            bad.typePrimitive = primitiveTriangle + 1;
            EXPECT_EQ(ours.Initialize(&bad), 1);
          } else {
            ASSERT_EQ(ours.Initialize(&entry), 0);
            ref = Reference{};
            ref.Initialize(mesh.positions, mesh.indices);
            EXPECT_EQ(ours.GetMean(), ref.mean);
          }
          ExpectSameState(ours, ref);
          if (HasFatalFailure()) return;
        }
      }
}

TEST_F(ReductionReference, PositionsThatAreNoFiniteNumbersGiveSoundResults) {
  // Infinite coordinates, ones whose differences overflow and ones that are
  // no number: no crash, and every pass leaves live faces of three distinct
  // vertices of the mesh, fewer or as many as before.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::vector<uint32_t> vertices;  // of a closed box of 4 x 4 cells a side
    float value;
  } cases[] = {{"one at infinity", {30}, inf},
               {"several at minus infinity", {3, 30, 31, 55}, -inf},
               {"all at the largest float", {}, std::numeric_limits<float>::max()},
               {"some no number", {7, 8, 40}, std::nanf("")}};
  for (const auto& c : cases)
    for (double strength : {0.5, 40.0, std::nan(""), double(inf)}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(strength));
      Mesh mesh = Box(4, 41);
      if (c.vertices.empty())
        for (S4DFloatVector& p : mesh.positions) p.x = p.x > 1.0f ? c.value : -c.value;
      for (uint32_t v : c.vertices) mesh.positions[v].y = c.value;
      const S3DRenderBuffer::RenderEntry entry = EntryOf(mesh);
      S3DSimpleMeshReduction ours;
      ASSERT_EQ(ours.Initialize(&entry), 0);
      size_t faces = mesh.indices.size();
      for (int pass = 0; pass < 6; ++pass) {
        if (pass) ours.Recompute();
        ours.ReducePass(strength);
        const std::vector<uint32_t> result = Copy(ours.GetResult());
        ASSERT_EQ(result.size() % 3, 0u);
        ASSERT_LE(result.size(), faces);
        faces = result.size();
        for (size_t i = 0; i < result.size(); i += 3) {
          ASSERT_LT(std::max({result[i], result[i + 1], result[i + 2]}), mesh.positions.size());
          ASSERT_TRUE(result[i] != result[i + 1] && result[i + 1] != result[i + 2] && result[i] != result[i + 2]);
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
