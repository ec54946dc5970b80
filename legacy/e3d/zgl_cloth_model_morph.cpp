// The cloth object: tree building over the mesh's polygons, one step under
// inertia, gravity, gusts, springs and colliders, and the snap onto the
// bone's pose.
#include "legacy/e3d/zgl_cloth_model_morph.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "legacy/e3d/e3d_bone_model.h"
#include "platform/clock.h"
#include "simd/zgl_cloth_collision.h"
#include "zsl/zsl_heap.h"

namespace {

using Object = ZGLClothModelMorphObject;
using Vec = E3D_FLOAT_VECTOR;

// The constructor and NextRandom step the same generator with this constant, so changing it
// changes the gusts that a given seed produces.
constexpr uint32_t kStep = 1166650455u;
constexpr double kPi = 3.14159265358979323846;

Vec Add(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec Scale(const Vec& a, float k) { return {a.x * k, a.y * k, a.z * k, 0.0f}; }
float Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec& a) { return std::sqrt(Dot(a, a)); }
Vec Cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// Unchanged when its squared length is not above the smallest normal float.
Vec Normalise(const Vec& a) {
  // Written as a negated comparison so that a NaN length also returns the vector unchanged instead
  // of being divided by.
  const float q = Dot(a, a);
  if (!(q > 1.17549435e-38f)) return a;
  return Scale(a, 1.0f / std::sqrt(q));
}
// A null matrix stands for no turn. The w of the result is 0 either way.
Vec Turn(const E3D_FLOAT_MATRIX* matrix, const Vec& v) {
  if (!matrix) return {v.x, v.y, v.z, 0.0f};
  const auto& m = matrix->m;
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z, 0.0f};
}
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
Vec FromFloats(const float* f) { return {f[0], f[1], f[2], 0.0f}; }

// Every number a step reads is finite: one that is not would turn the
// cloth's places and speeds into NaN for good.
bool FiniteStep(const ZGL_CLOTH_MORPH_STEP* step) {
  const float* groups[3] = {step->gravity, step->windDirection, step->displacement};
  for (const float* g : groups)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(g[k])) return false;
  if (!std::isfinite(step->dt) || !std::isfinite(step->windStrength) || !std::isfinite(step->gustTimeScale))
    return false;
  if (step->boneMatrix)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (!std::isfinite(step->boneMatrix->m[r][c])) return false;
  return true;
}

// The polygons of a mesh's index block: corner lists, each corner below
// the mesh's count (a polygon naming one outside is left out), and for
// each vertex the polygons that contain it.
struct Polygons {
  std::vector<uint32_t> start, corners;  // polygon p: corners[start[p] .. start[p + 1])
  std::vector<uint32_t> firstOf, of;     // vertex v: of[firstOf[v] .. firstOf[v + 1])

  // A null mesh gives no polygons.
  explicit Polygons(E3D_PRIMITIVE_MESH_POLY* mesh) {
    // Leaves firstOf empty, so look-ups by vertex are not possible on such an object. BuildMesh
    // makes one only when it uses the caller's polygons instead.
    if (!mesh) {
      start.push_back(0);
      return;
    }
    const uint32_t n = mesh->header.count;
    const uint32_t* block = e3dMeshIndexBlock(mesh);
    // Word 0 is the block's length in bytes, word 1 the polygon count, and from word 2 on each
    // polygon is a corner count followed by its corners. {24, 1, 3, 0, 1, 2} has 6 words and holds
    // one triangle: at = 2, k = 3, and 2 + 1 + 3 just fits.
    const uint64_t words = block[0] / 4;
    start.push_back(0);
    uint64_t at = 2;
    for (uint32_t p = 0; words >= 2 && p < block[1] && at < words; ++p) {
      const uint32_t k = block[at];
      // The sum is taken in 64 bits, since a huge corner count would wrap in 32 and pass the test.
      // A polygon running past the block ends the reading, as nothing after it can be located.
      if (at + 1 + uint64_t{k} > words) break;
      bool inside = k >= 2;
      for (uint32_t j = 0; j < k && inside; ++j) inside = block[at + 1 + j] < n;
      if (inside) {
        corners.insert(corners.end(), block + at + 1, block + at + 1 + k);
        start.push_back(static_cast<uint32_t>(corners.size()));
      }
      // A polygon left out is still stepped over, so the next one is read from its proper place.
      at += uint64_t{k} + 1;
    }
    // Counts go one slot further on, so that the running sum turns them into starts. For triangles
    // {0, 1, 2} and {2, 1, 3} the vertices have 1, 2, 2 and 1 uses, and firstOf becomes {0, 1, 3,
    // 5, 6}.
    firstOf.assign(size_t{n} + 1, 0);
    for (uint32_t c : corners) ++firstOf[c + 1];
    for (uint32_t v = 0; v < n; ++v) firstOf[v + 1] += firstOf[v];
    of.resize(corners.size());
    std::vector<uint32_t> fill(firstOf.begin(), firstOf.end() - 1);
    for (uint32_t p = 0; p + 1 < start.size(); ++p)
      for (uint32_t j = start[p]; j < start[p + 1]; ++j) {
        // A corner listed twice in one polygon names the polygon once.
        const uint32_t c = corners[j];
        // Polygons are entered in ascending order, so a repeat within this polygon can only be the
        // entry written last for the vertex.
        if (fill[c] > firstOf[c] && of[fill[c] - 1] == p) continue;
        of[fill[c]++] = p;
      }
    // Repeated corners leave slots unused at the end of a vertex's range. They are marked
    // UINT32_MAX, which readers of this table must skip.
    for (uint32_t v = 0; v < n; ++v)
      for (uint32_t j = fill[v]; j < firstOf[v + 1]; ++j) of[j] = UINT32_MAX;
  }
  uint32_t Count() const { return static_cast<uint32_t>(start.size() - 1); }
};

// Lets AddVertex, ChooseAnchor and BuildVertexLinks reach the polygons without a parameter. It
// points at a local of the function that set it, so that function has to put the old value back
// before returning.
thread_local const Polygons* g_polygons = nullptr;  // during one build

// The records of a mesh by place, for the search of a record nearer than
// kNear: cells of twice that size, so a pair nearer than it lies in one
// cell or two next to each other whatever the rounding. A coordinate of
// 2^20 or more keeps its own bits as its cell (floats there are farther
// apart than kNear, so only equal ones are near); a record with a place
// that is not finite is never near anything and is left out.
class NearGrid {
 public:
  static constexpr float kNear = 0.001f;
  void Add(const Vec& p, uint32_t record) {
    int64_t c[3];
    // Different cells may hash to one key. That only adds records to look at, since Nearest
    // measures the real distance of each.
    if (Cell(p, c)) m_cells[Key(c)].push_back(record);
  }
  // The first record (in record order) of those nearest to p and nearer
  // than kNear, as a search of every record in order finds it.
  template <class Records>
  int64_t Nearest(const Vec& p, const Records& records) const {
    int64_t c[3];
    if (!Cell(p, c)) return -1;
    int64_t best = -1;
    float bestDistance = kNear;
    int span[3];
    // Has to follow the call of Cell, which sets m_wide for the point it was last given. A wide
    // coordinate has its bits as its cell, so the cells beside it mean nothing and are not
    // visited.
    for (int k = 0; k < 3; ++k) span[k] = m_wide[k] ? 0 : 1;
    for (int dx = -span[0]; dx <= span[0]; ++dx)
      for (int dy = -span[1]; dy <= span[1]; ++dy)
        for (int dz = -span[2]; dz <= span[2]; ++dz) {
          const int64_t at[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          const auto found = m_cells.find(Key(at));
          if (found == m_cells.end()) continue;
          for (const uint32_t r : found->second) {
            const float d = Length(Sub(records[r].position, p));
            // Cells are visited in no record order, so a tie goes to the lower record here. Asking
            // for best >= 0 keeps a record at exactly kNear from passing as a tie with the
            // starting value.
            if (d < bestDistance || (d == bestDistance && best >= 0 && r < best)) {
              bestDistance = d;
              best = r;
            }
          }
        }
    return best;
  }

 private:
  bool Cell(const Vec& p, int64_t* c) const {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) return false;
      m_wide[k] = std::fabs(v[k]) >= 1048576.0f;
      if (m_wide[k]) {
        int32_t bits;
        std::memcpy(&bits, &v[k], 4);
        // Ordinary cells stay within about 2^29 of zero (2^20 / 0.002), so the 2^40 offset keeps
        // the two kinds of cell apart.
        c[k] = (int64_t{1} << 40) + bits;
      } else {
        // floor, not truncation, so that cells are equally wide on both sides of zero: 0.0031
        // falls in cell 1 and -0.0005 in cell -1, where truncation would put the latter in cell 0.
        c[k] = static_cast<int64_t>(std::floor(double(v[k]) / (2.0 * kNear)));
      }
    }
    return true;
  }
  static uint64_t Key(const int64_t* c) {
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < 3; ++k) h = (h ^ static_cast<uint64_t>(c[k])) * 1099511628211ull;
    return h;
  }
  mutable bool m_wide[3] = {false, false, false};
  std::unordered_map<uint64_t, std::vector<uint32_t>> m_cells;
};

// Makes room for one more entry after the used ones: 64 at first, then double. False means the
// table could not grow, and the caller then leaves that link out.
bool Grow(E3DHeapTable<Object::Pair>& table, uint32_t used) {
  return used < table.Count() || table.Resize(table.Count() ? table.Count() * 2 : 64);
}
bool Grow(E3DHeapTable<Object::Spring>& table, uint32_t used) {
  return used < table.Count() || table.Resize(table.Count() ? table.Count() * 2 : 64);
}

// Plain entry points of the table; a null interface answers 1.
Object* Of(ZGL_CLOTH_MODEL_MORPH* self) { return Object::FromInterface(self); }
ZSLResult EntryRelease(ZGL_CLOTH_MODEL_MORPH* self) {
  Object* object = Of(self);
  if (!object) return 1;
  delete object;
  return 0;
}
ZSLResult EntryRemoveAllMeshes(ZGL_CLOTH_MODEL_MORPH* self) {
  Object* o = Of(self);
  return o ? o->RemoveAllMeshes() : 1;
}
ZSLResult EntryResetMotion(ZGL_CLOTH_MODEL_MORPH* self) {
  Object* o = Of(self);
  return o ? o->ResetMotion() : 1;
}
ZSLResult EntrySetColliders(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_COLLIDER* records, int32_t count) {
  Object* o = Of(self);
  return o ? o->SetColliders(records, count) : 1;
}
ZSLResult EntryAddClothMesh(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_PARAMETERS* parameters,
                            E3D_PRIMITIVE_MESH_POLY* mesh, const float* weights, uint32_t first, uint32_t count) {
  Object* o = Of(self);
  return o ? o->AddClothMesh(parameters, mesh, weights, first, count) : 1;
}
ZSLResult EntryAddClothMeshScaled(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_PARAMETERS* parameters,
                                  E3D_PRIMITIVE_MESH_POLY* mesh, float distance, const float* weights,
                                  uint32_t first, uint32_t count) {
  Object* o = Of(self);
  return o ? o->AddClothMeshScaled(parameters, mesh, distance, weights, first, count) : 1;
}
ZSLResult EntrySimulate(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_MORPH_STEP* step) {
  Object* o = Of(self);
  return o ? o->Simulate(step) : 1;
}
ZSLResult EntryFollowBone(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_MORPH_STEP* step) {
  Object* o = Of(self);
  return o ? o->FollowBone(step) : 1;
}

}  // namespace

// Being noexcept, a null answer makes the new expression yield null without running the
// constructor, and Create passes that null on.
void* Object::operator new(size_t size) noexcept {
  return zslHeapAllocate(zslGetGlobalHeap(), size, ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE);
}
void Object::operator delete(void* p) noexcept {
  if (p) zslHeapFree(zslGetGlobalHeap(), p, 0);
}

// A given seed repeats the same gusts; without one the tick count is used.
ZGL_CLOTH_MODEL_MORPH* Object::Create(const uint32_t* seed) {
  auto* object = new Object(seed ? *seed : platform::TickCount());
  return object ? &object->iface.table : nullptr;
}

// The table is the first member of a standard-layout record, so its
// address is the record's.
Object* Object::FromInterface(ZGL_CLOTH_MODEL_MORPH* self) {
  static_assert(std::is_standard_layout_v<Interface>);
  return self ? reinterpret_cast<Interface*>(self)->owner : nullptr;
}

Object::ZGLClothModelMorphObject(uint32_t seed) {
  iface.table = {EntryRelease, EntryRemoveAllMeshes, EntryResetMotion, EntrySetColliders, EntryAddClothMesh,
                 EntryAddClothMeshScaled, EntrySimulate, EntryFollowBone};
  iface.owner = this;
  // Each step yields one byte, from bits 16 to 23 of the state; the arithmetic wraps at 32 bits.
  uint32_t x = seed, v[7] = {};
  for (int k = 1; k <= 6; ++k) {
    x = x * 9u + kStep;
    v[k] = (x >> 16) & 0xff;
  }
  // The first wave is fixed and the second varies with the seed: amplitude in [0, 1), phase in [0,
  // pi), period in [0.5, 1.5). Bytes of 128, 64 and 128 give 0.5, a quarter of pi and 1.0.
  gustAmplitude[0] = 1.0;
  gustAmplitude[1] = v[1] / 256.0;
  gustPhase[0] = 0.0;
  gustPhase[1] = v[3] * kPi / 256.0;
  gustPeriod[0] = 1.0;
  gustPeriod[1] = 0.5 + v[5] / 256.0;
  randomState = x;
}

Object::~ZGLClothModelMorphObject() { RemoveAllMeshes(); }

// Answers 0 to n - 1 from the upper 16 bits of the state, so never more than 65535. An n of 0 or
// less gives 0, but the state still advances.
int32_t Object::NextRandom(int32_t n) {
  randomState = randomState * 9u + kStep;
  return n > 0 ? static_cast<int32_t>((randomState >> 16) % uint32_t(n)) : 0;
}

ZSLResult Object::RemoveAllMeshes() {
  meshes.RemoveAll();
  return 0;
}

// Places and links are kept; only the speeds are cleared, so the next step starts from rest where
// the cloth hangs.
ZSLResult Object::ResetMotion() {
  for (uint32_t i = 0; i < meshes.GetCount(); ++i) {
    Mesh* m = meshes.GetAt(i);
    for (uint32_t v = 0; v < m->vertexCount; ++v) m->vertices[v].velocity = {};
  }
  return 0;
}

ZSLResult Object::SetColliders(const ZGL_CLOTH_COLLIDER* records, int32_t count) {
  // The pointer is stored, not the records, so the array must stay valid for as long as steps are
  // run with it.
  colliders = records;
  colliderCount = records && count > 0 ? count : 0;
  return 0;
}

namespace {

// The hit nearest to `origin` among the colliders, each asked by
// collide(mesh, radius, &flag, at, normal); the hit is pushed out by the
// collider's radius along its normal. The first of equally near hits wins.
template <typename Collide>
bool NearestHit(const ZGL_CLOTH_COLLIDER* colliders, int32_t count, const Vec& origin, Collide collide,
                Vec* pushedOut, Vec* normal) {
  bool found = false;
  float best = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    ClothCollisionMesh* c = colliders[i].collider;
    if (!c) continue;
    // Cleared for each collider, so that a hit on one does not count for the next.
    int32_t flag = 0;
    float at[3], n[3];
    collide(c, colliders[i].radius, &flag, at, n);
    if (!flag) continue;
    const float d = Length(Sub(FromFloats(at), origin));
    if (found && !(d < best)) continue;
    found = true;
    best = d;
    *normal = FromFloats(n);
    *pushedOut = Add(FromFloats(at), Scale(*normal, colliders[i].radius));
  }
  return found;
}

}  // namespace

bool Object::FindCollision(const Vec* point, Vec* pushedOut, Vec* normal) {
  return NearestHit(
      colliders, colliderCount, *point,
      [&](ClothCollisionMesh* c, float radius, int32_t* flag, float* contact, float* n) {
        c->CollideSphere(c, &point->x, radius, flag, contact, n, nullptr);
      },
      pushedOut, normal);
}

bool Object::FindSweptCollision(const Vec* from, const Vec* to, Vec* pushedOut, Vec* normal) {
  return NearestHit(
      colliders, colliderCount, *from,
      [&](ClothCollisionMesh* c, float radius, int32_t* flag, float* crossing, float* n) {
        // The sweep uses three quarters of the radius while the push-out uses the whole of it.
        // With radius 2 the path is tested at 1.5 and the vertex ends 2 from the contact.
        // Distances are measured from the start of the move, so the hit met first wins.
        c->CollideSegment(c, &from->x, &to->x, 0.75f * radius, flag, crossing, n, nullptr);
      },
      pushedOut, normal);
}

ZSLResult Object::AddClothMesh(const ZGL_CLOTH_PARAMETERS* parameters, E3D_PRIMITIVE_MESH_POLY* mesh,
                               const float* weights, uint32_t first, uint32_t count) {
  if (!parameters || !mesh || !(mesh->header.kind & E3D_PRIM_MESH) || !mesh->positions) return 1;
  const uint32_t n = mesh->header.count;
  E3DHeapTable<float> w;
  if (n && !w.Resize(n)) return 1;
  if (first < n && weights) {
    // Clips the range to the mesh without overflowing: with 100 vertices, first 90 and count 20,
    // 10 weights are read.
    if (uint64_t{first} + count > n) count = n - first;
    for (uint32_t i = 0; i < count; ++i) w[first + i] = weights[i];
  }
  auto* m = new Mesh();
  // Parameters and mesh are kept by address and read again in each step, so both must outlive this
  // cloth mesh.
  m->parameters = parameters;
  m->mesh = mesh;
  if (const ZSLResult r = BuildMesh(m, w.Data())) {
    delete m;
    return r;
  }
  meshes.Add(m);
  return 0;
}

ZSLResult Object::AddClothMeshScaled(const ZGL_CLOTH_PARAMETERS* parameters, E3D_PRIMITIVE_MESH_POLY* mesh,
                                     float attachDistance, const float* weights, uint32_t first, uint32_t count) {
  if (!parameters || !mesh || !(mesh->header.kind & E3D_PRIM_MESH) || !mesh->positions) return 1;
  const uint32_t n = mesh->header.count;
  auto* m = new Mesh();
  m->parameters = parameters;
  m->mesh = mesh;
  E3DHeapTable<float> w;
  // The tables get their full size before the first AddVertex, because anchors are plain pointers
  // into vertices and a later resize could leave them dangling.
  if (n && (!w.Resize(n) || !m->vertices.Resize(n) || !m->recordOf.Resize(n))) {
    delete m;
    return 1;
  }
  // The vertices hung from earlier meshes get their links as any added
  // vertex does, so the polygons are known from here on.
  const Polygons polygons(mesh);
  g_polygons = &polygons;
  const bool ranged = first < n && weights;
  if (ranged && uint64_t{first} + count > n) count = n - first;
  for (uint32_t i = 0; i < n; ++i) {
    // Subtracting after the lower bound is checked avoids the overflow that first + count could
    // have.
    const bool inRange = ranged && i >= first && i - first < count;
    if (inRange && E3DBonePolygonModel::IsFullWeight(weights[i - first])) {
      w[i] = 1.0f;
      continue;
    }
    // The nearest record of the earlier meshes, strictly within attachDistance, becomes the
    // anchor. Records hold the cloth's current places, so a mesh added after some steps is hung
    // where the cloth is now.
    VertexInfo* nearest = nullptr;
    float best = attachDistance;
    const Vec p = mesh->positions[i];
    for (uint32_t e = 0; e < meshes.GetCount(); ++e) {
      Mesh* other = meshes.GetAt(e);
      for (uint32_t r = 0; r < other->vertexCount; ++r) {
        const float d = Length(Sub(other->vertices[r].position, p));
        if (d < best) {
          best = d;
          nearest = &other->vertices[r];
        }
      }
    }
    if (nearest) {
      AddVertex(m, 1.0f, nearest, i);
      // The record exists already, so this full weight does not make a root of it: BuildMesh
      // passes over vertices whose recordOf is set.
      w[i] = 1.0f;
    } else {
      w[i] = inRange ? weights[i - first] : 0.0f;
    }
  }
  const ZSLResult r = BuildMesh(m, w.Data());
  // Cleared before either return, as polygons dies with this call.
  g_polygons = nullptr;
  if (r) {
    delete m;
    return r;
  }
  meshes.Add(m);
  return 0;
}

// Roots, then growth passes outwards over the polygons (those of the
// caller when it has them already).
ZSLResult Object::BuildMesh(Mesh* m, const float* w) {
  const uint32_t n = m->mesh->header.count;
  // Tables already of the right size are left alone, since AddClothMeshScaled may have put hung
  // records in them.
  if (n == 0 || (m->vertices.Count() != n && !m->vertices.Resize(n)) ||
      (m->recordOf.Count() != n && !m->recordOf.Resize(n)))
    return 1;
  const Polygons* given = g_polygons;
  const Polygons own(given ? nullptr : m->mesh);
  const Polygons& polygons = given ? *given : own;
  g_polygons = &polygons;
  // Fully weighted vertices become the roots: no anchor and weight 0, so they take their places
  // from the mesh.
  for (uint32_t i = 0; i < n; ++i)
    if (E3DBonePolygonModel::IsFullWeight(w[i]) && !m->recordOf[i]) AddVertex(m, 0.0f, nullptr, i);
  NearGrid near;
  for (uint32_t r = 0; r < m->vertexCount; ++r) near.Add(m->vertices[r].position, r);
  // With neither roots nor hung vertices there is nothing to grow from, and the build is refused.
  if (m->vertexCount == 0) {
    g_polygons = given;
    return 1;
  }
  // One vertex reached in the current pass: discoverer is the record that reached it first, index
  // its mesh vertex, hits how often it was reached.
  struct Candidate {
    uint32_t discoverer, index, hits;
  };
  std::vector<Candidate> list;
  // Each vertex's place in list, or -1 when it is not in it. It must follow each swap below and is
  // reset as the list is consumed.
  std::vector<int64_t> where(n, -1);
  uint32_t s = 0;
  bool added = true;
  while (added && m->vertexCount < n) {
    const uint32_t k = m->vertexCount;
    list.clear();
    // Only the records added by the previous pass, s up to k, are walked; the neighbours of older
    // ones were handled before.
    for (uint32_t r = s; r < k; ++r) {
      const uint32_t vi = m->vertices[r].index;
      for (uint32_t j = polygons.firstOf[vi]; j < polygons.firstOf[vi + 1]; ++j) {
        const uint32_t p = polygons.of[j];
        if (p == UINT32_MAX) continue;
        for (uint32_t q = polygons.start[p]; q < polygons.start[p + 1]; ++q) {
          const uint32_t c = polygons.corners[q];
          if (c == vi || m->recordOf[c]) continue;
          if (where[c] < 0) {
            where[c] = static_cast<int64_t>(list.size());
            list.push_back({r, c, 1});
            continue;
          }
          size_t at = static_cast<size_t>(where[c]);
          ++list[at].hits;
          // Keeps the list in descending order of hits. With hits {2, 1, 1}, a second hit on the
          // last entry moves it ahead of the middle one but not of the first, as the comparison is
          // strict.
          while (at > 0 && list[at - 1].hits < list[at].hits) {
            std::swap(list[at - 1], list[at]);
            where[list[at].index] = static_cast<int64_t>(at);
            --at;
          }
          where[c] = static_cast<int64_t>(at);
        }
      }
    }
    for (const Candidate& candidate : list) {
      where[candidate.index] = -1;
      const uint32_t c = candidate.index;
      if (E3DBonePolygonModel::IsFullWeight(w[c]) || m->recordOf[c]) continue;
      const Vec p = m->mesh->positions[c];
      // A record at (nearly) the same place anchors the vertex.
      const int64_t nearest = near.Nearest(p, m->vertices);
      VertexInfo* anchor = nearest >= 0 ? &m->vertices[static_cast<uint32_t>(nearest)] : nullptr;
      if (!anchor) anchor = ChooseAnchor(m, &m->vertices[candidate.discoverer], c, k);
      // The caller's weight says how far the vertex is held, the record's how far it is free: 0.25
      // is stored as 0.75, and 0 as fully free.
      if (const VertexInfo* added = AddVertex(m, 1.0f - w[c], anchor, c)) near.Add(added->position, m->vertexCount - 1);
    }
    // A pass that adds nothing ends the growth. Vertices not connected to any record stay without
    // one, and the steps do not move them.
    added = m->vertexCount > k;
    s = k;
  }
  g_polygons = given;
  return 0;
}

// Takes the closest corner that shares a polygon with c and was recorded before this pass (below
// k). Barring vertices of the current pass makes the cloth grow in rings instead of chaining
// within one. The discoverer wins ties.
Object::VertexInfo* Object::ChooseAnchor(Mesh* m, VertexInfo* fallback, uint32_t c, uint32_t k) {
  const Polygons& polygons = *g_polygons;
  const Vec p = m->mesh->positions[c];
  VertexInfo* best = fallback;
  float bestDistance = Length(Sub(fallback->position, p));
  for (uint32_t j = polygons.firstOf[c]; j < polygons.firstOf[c + 1]; ++j) {
    const uint32_t poly = polygons.of[j];
    if (poly == UINT32_MAX) continue;
    for (uint32_t q = polygons.start[poly]; q < polygons.start[poly + 1]; ++q) {
      const uint32_t g = polygons.corners[q];
      if (g == c || !m->recordOf[g] || m->recordOf[g] - 1 >= k) continue;
      const float d = Length(Sub(m->mesh->positions[g], p));
      if (d < bestDistance) {
        bestDistance = d;
        best = &m->vertices[m->recordOf[g] - 1];
      }
    }
  }
  return best;
}

Object::VertexInfo* Object::AddVertex(Mesh* m, float weight, VertexInfo* anchor, uint32_t index) {
  const uint32_t n = m->mesh->header.count;
  if (m->vertexCount >= n || index >= n || m->vertices.Count() < n) return nullptr;
  VertexInfo& v = m->vertices[m->vertexCount];
  v = {};
  v.position = m->mesh->positions[index];
  v.position.w = 0.0f;
  if (m->mesh->normals) {
    v.normal = m->mesh->normals[index];
    v.normal.w = 0.0f;
  }
  v.index = index;
  v.anchor = anchor;
  v.owner = m->mesh;
  v.weight = weight;
  // The offset from the anchor at build time; the steps turn it by the bone's matrix to get the
  // vertex's pose and use its length as the length to hold.
  if (anchor) v.rest = Sub(v.position, anchor->position);
  // Stored one higher than the record's index, so that 0 can mean no record. Records are appended
  // after their anchors, and the steps rely on that order.
  m->recordOf[index] = ++m->vertexCount;
  // Roots have weight 0 and need no links, as their places and normals come from the mesh.
  if (weight != 0.0f && g_polygons) BuildVertexLinks(m, &v);
  return &v;
}

void Object::BuildVertexLinks(Mesh* m, VertexInfo* v) {
  const Polygons& polygons = *g_polygons;
  const uint32_t i = v->index;
  const Vec* positions = m->mesh->positions;
  const Vec normal = m->mesh->normals ? m->mesh->normals[i] : Vec{};
  // A vertex's pairs and springs are added in one go, so a first index and a count describe them.
  v->firstPair = m->pairsUsed;
  v->firstSpring = m->springsUsed;
  const uint32_t anchorIndex = v->anchor && v->anchor->owner == m->mesh ? v->anchor->index : UINT32_MAX;
  for (uint32_t j = polygons.firstOf[i]; j < polygons.firstOf[i + 1]; ++j) {
    const uint32_t poly = polygons.of[j];
    if (poly == UINT32_MAX) continue;
    const uint32_t a = polygons.start[poly], b = polygons.start[poly + 1], k = b - a;
    // Ends because a polygon is listed for a vertex only when it contains it.
    uint32_t at = a;
    while (polygons.corners[at] != i) ++at;
    // Neighbours around the polygon, wrapping at its ends: in a quad, the corner in place 0 has
    // place 3 before it and place 1 after it.
    const uint32_t before = polygons.corners[a + (at - a + k - 1) % k];
    const uint32_t after = polygons.corners[a + (at - a + 1) % k];
    // A pair is made only when the other corners have records already. Those records come earlier,
    // so StepMesh has moved both pair corners by the time it works out this vertex's normal.
    bool all = true;
    for (uint32_t q = a; q < b && all; ++q) all = polygons.corners[q] == i || m->recordOf[polygons.corners[q]];
    if (all && Grow(m->pairs, m->pairsUsed)) {
      const Vec V = positions[i];
      // Orders the pair so that its cross product agrees with the mesh's normal, whichever way the
      // polygon winds. Without normals the side is 0 and the order stays before, after.
      const float side = Dot(Cross(Sub(positions[before], V), Sub(positions[after], V)), normal);
      m->pairs[m->pairsUsed++] = side >= 0.0f ? Pair{before, after} : Pair{after, before};
      ++v->normalPairCount;
    }
    for (uint32_t corner : {before, after}) {
      // The anchor gets no spring, since the rest length already ties the vertex to it.
      if (corner == i || corner == anchorIndex) continue;
      bool listed = false;
      // Polygons sharing an edge name the same neighbour twice, and a second spring would double
      // its pull.
      for (uint32_t s = v->firstSpring; s < m->springsUsed && !listed; ++s) listed = m->springs[s].vertex == corner;
      if (listed || !Grow(m->springs, m->springsUsed)) continue;
      m->springs[m->springsUsed++] = {corner, Length(Sub(positions[corner], positions[i]))};
      ++v->springCount;
    }
  }
}

ZSLResult Object::Simulate(const ZGL_CLOTH_MORPH_STEP* step) {
  if (!step || step->dt < 0.0f || !FiniteStep(step)) return 1;
  double strength = 0.0;
  for (int k = 0; k < 2; ++k) {
    // A gust time scale of 0 would make the phase NaN for good: the phase
    // then stands still.
    const double span = double(step->gustTimeScale) * gustPeriod[k];
    if (span > 0.0 || span < 0.0) {
      // The phase advances a full turn per span: with a time scale of 4, period 1 and dt 1 it
      // moves a quarter turn. fmod keeps it small, so precision does not fade over a long run.
      const double phase = std::fmod(gustPhase[k] + double(step->dt) * 2.0 * kPi / span, 2.0 * kPi);
      if (std::isfinite(phase)) gustPhase[k] = phase;
    }
    // Each wave swings between 0 and its amplitude, so the gusts vary the wind's strength but
    // never reverse it.
    strength += gustAmplitude[k] * 0.5 * (std::sin(gustPhase[k]) + 1.0);
  }
  wind = Scale(FromFloats(step->windDirection), static_cast<float>(strength));
  // In the order of adding: a vertex hung from an earlier mesh copies a place already stepped.
  for (uint32_t i = 0; i < meshes.GetCount(); ++i) StepMesh(meshes.GetAt(i), step);
  return 0;
}

void Object::StepMesh(Mesh* m, const ZGL_CLOTH_MORPH_STEP* step) {
  const float dt = step->dt;
  Vec* out = m->mesh->positions;
  Vec* outNormal = m->mesh->normals;
  auto setNormal = [&](uint32_t i, const Vec& n) {
    if (outNormal) outNormal[i] = n;
  };
  auto getNormal = [&](uint32_t i, const Vec& keep) { return outNormal ? outNormal[i] : keep; };
  // Too short a step to divide by, which includes dt 0: the stored state is written back to the
  // mesh and nothing moves.
  if (dt < 0.001f) {
    for (uint32_t r = 0; r < m->vertexCount; ++r) {
      const VertexInfo& v = m->vertices[r];
      out[v.index] = v.position;
      setNormal(v.index, v.normal);
    }
    return;
  }
  const ZGL_CLOTH_PARAMETERS& p = *m->parameters;
  const float s1 = Clamp01(p.poseStiffness), s2 = Clamp01(p.lengthStiffness);
  // The share of speed kept over dt, so it does not depend on the frame rate: damping 0.25 keeps
  // 0.25 over dt 1 and 0.5 over dt 0.5. The cap means some speed is lost in each step, even with
  // damping 1 or more.
  const float d = std::fmin(0.999f, std::pow(p.damping, dt));
  const float f = p.windResistance > 0.0f ? step->windStrength / p.windResistance * dt : 0.0f;
  const Vec gravity = FromFloats(step->gravity), displacement = FromFloats(step->displacement);
  const float windLength = Length(wind);
  const bool windOn = !(step->flags & ZGL_CLOTH_MORPH_STEP::noWind) && windLength > 0.0f;
  for (uint32_t r = 0; r < m->vertexCount; ++r) {
    VertexInfo& v = m->vertices[r];
    const uint32_t i = v.index;
    // A root follows the mesh, so the caller must have put the root's current place there before
    // the step.
    if (!v.anchor) {
      v.position = out[i];
      v.position.w = 0.0f;
      v.normal = getNormal(i, v.normal);
      continue;
    }
    // Hung from another mesh: it copies that record and is not simulated here.
    if (v.anchor->owner != m->mesh) {
      v.position = out[i] = v.anchor->position;
      v.normal = v.anchor->normal;
      setNormal(i, v.normal);
      continue;
    }
    const Vec A = v.anchor->position;
    const Vec R = Turn(step->boneMatrix, v.rest);
    Vec C = Add(Add(v.position, Scale(v.velocity, dt * d)), displacement);
    // Blends the predicted offset from the anchor with the turned rest offset: s1 = 1 keeps the
    // prediction, s1 = 0 gives the pose.
    const Vec J = Add(Scale(Sub(C, A), s1), Scale(R, 1.0f - s1));
    const float L0 = Length(v.rest), L = Length(J);
    if (L0 < 0.001f) {
      v.position = out[i] = A;
      v.normal = v.anchor->normal;
      setNormal(i, v.normal);
      continue;
    }
    // Sets the distance from the anchor between the rest length (s2 = 0) and the blended one (s2 =
    // 1). With L0 = 2, L = 3 and s2 = 0.5 it becomes 2.5. A zero offset has no direction, so the
    // vertex goes to the anchor.
    C = L > 0.0f ? Add(A, Scale(J, (L0 - (L0 - L) * s2) / L)) : A;
    if (windOn) {
      // The cosine between wind and normal: cloth edge-on to the wind gets no push. Its sign makes
      // the push along the normal point downwind on whichever side the wind strikes.
      const float c = Dot(wind, v.normal) / windLength;
      C = Add(C, Add(Scale(wind, std::fabs(c) * f), Scale(v.normal, c * f)));
    }
    Vec pushed, normal;
    // The path is tested first, since a fast vertex could pass right through a thin collider and
    // end clear of it; the end place is tested only when the path hits nothing.
    if (FindSweptCollision(&v.position, &C, &pushed, &normal) || FindCollision(&C, &pushed, &normal)) {
      C = pushed;
      const float e = Dot(v.velocity, normal);
      if (e <= 0.0f) v.velocity = Sub(v.velocity, Scale(normal, e));
    }
    // Taken from the distance really covered, so limits and collisions shape the speed too. It
    // must come before position is overwritten. Gravity enters here and moves the vertex from the
    // next step on.
    v.velocity = Add(Scale(Sub(C, v.position), 1.0f / dt), Scale(gravity, dt));
    v.position = C;
    if (E3DBonePolygonModel::IsFullWeight(v.weight)) {
      out[i] = C;
    } else {
      // Only the mesh gets the blend with the pose; the record keeps the simulated place, so the
      // blend does not feed back into the next step.
      const Vec V = Add(R, A);
      out[i] = Add(V, Scale(Sub(C, V), v.weight));
    }
    if (v.normalPairCount) {
      Vec sum{};
      for (uint32_t q = 0; q < v.normalPairCount; ++q) {
        const Pair& pair = m->pairs[v.firstPair + q];
        sum = Add(sum, Normalise(Cross(Sub(out[pair.a], C), Sub(out[pair.b], C))));
      }
      v.normal = Normalise(sum);
      setNormal(i, v.normal);
    } else {
      v.normal = getNormal(i, v.normal);
    }
  }
  // A second pass, because a spring may lead to a vertex recorded later, whose new place is known
  // only now. It changes speeds alone, so the effect shows in the next step.
  for (uint32_t r = 0; r < m->vertexCount; ++r) {
    VertexInfo& v = m->vertices[r];
    for (uint32_t q = 0; q < v.springCount; ++q) {
      const Spring& spring = m->springs[v.firstSpring + q];
      const Vec toward = Sub(out[spring.vertex], v.position);
      const float l = Length(toward);
      // Pulls when stretched and pushes when squeezed. At rest length 1, distance 1.5, s1 = 0.5
      // and dt 0.1, the speed gains 0.5 * 0.5 / 0.1 = 2.5 towards the neighbour.
      if (l > 0.0f) v.velocity = Add(v.velocity, Scale(toward, (l - spring.length) * (1.0f - s1) / l / dt));
    }
  }
}

ZSLResult Object::FollowBone(const ZGL_CLOTH_MORPH_STEP* step) {
  if (!step || step->dt < 0.0f || !FiniteStep(step)) return 1;
  for (uint32_t i = 0; i < meshes.GetCount(); ++i) FollowMesh(meshes.GetAt(i), step);
  return 0;
}

void Object::FollowMesh(Mesh* m, const ZGL_CLOTH_MORPH_STEP* step) {
  Vec* out = m->mesh->positions;
  Vec* outNormal = m->mesh->normals;
  for (uint32_t r = 0; r < m->vertexCount; ++r) {
    VertexInfo& v = m->vertices[r];
    if (!v.anchor) {
      v.position = out[v.index];
      v.position.w = 0.0f;
      if (outNormal) v.normal = outNormal[v.index];
      continue;
    }
    // The anchor's record comes earlier, in this mesh or in one added before, so its place is
    // already the new one.
    Vec V = Add(Turn(step->boneMatrix, v.rest), v.anchor->position);
    if (!E3DBonePolygonModel::IsFullWeight(v.weight)) V = Add(V, Scale(Sub(v.position, V), v.weight));
    v.position = V;
    // Drops the old motion, so that a Simulate after the snap does not carry on with it.
    v.velocity = {};
    out[v.index] = V;
  }
  // Normals wait until the whole mesh has been placed, then are worked out from the new places.
  for (uint32_t r = 0; r < m->vertexCount; ++r) {
    VertexInfo& v = m->vertices[r];
    if (!v.anchor || !v.normalPairCount) continue;
    Vec sum{};
    for (uint32_t q = 0; q < v.normalPairCount; ++q) {
      const Pair& pair = m->pairs[v.firstPair + q];
      sum = Add(sum, Normalise(Cross(Sub(out[pair.a], v.position), Sub(out[pair.b], v.position))));
    }
    v.normal = Normalise(sum);
    if (outNormal) outNormal[v.index] = v.normal;
  }
}
