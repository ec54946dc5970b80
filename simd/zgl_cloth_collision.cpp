// Cloth collision mesh. Primitive records are read through e3d_records.h:
// an indexed list (kind with bit 0x10) gives the first three indices of each
// polygon of 3 or more indices; a single polygon (kind below 8) its first
// three vertices. Indices outside the vertex array and walks past the index
// block are skipped.
//
// Corner test of a point q in a triangle's plane, tolerance t: at P1 and at
// P2 both edge cosines must reach cos - t / |q - corner| (cos - 2 when that
// distance is zero or denormal, so 0/0 is outside).
#include "simd/zgl_cloth_collision.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "simd/e3d_records.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace {

// Both forms add x and y first, then z, like the four-lane Dot in namespace sse. Changing the
// order in one place could make a tail triangle decide differently from one tested in a group of
// four.
template <bool Sse>
float Dot(const float* a, const float* b) {
  if constexpr (Sse) {
    const __m128 va = _mm_setr_ps(a[0], a[1], a[2], 0.0f), vb = _mm_setr_ps(b[0], b[1], b[2], 0.0f);
    const __m128 m = _mm_mul_ps(va, vb);
    alignas(16) float r[4];
    _mm_store_ps(r, m);
    return (r[0] + r[1]) + r[2];
  } else {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  }
}

void Sub(const float* a, const float* b, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

template <bool Sse>
float Length(const float* a) {
  return std::sqrt(Dot<Sse>(a, a));
}

// Written as a negated >= so that NaN, which fails every ordered comparison, counts as tiny.
bool Tiny(float u) { return !(u >= 1.17549435e-38f); }  // zero or denormal (or NaN)

// The point lies in the corner wedge at P1 when its angle to either edge there is no larger than
// the corner's own angle, that is, when both cosines reach cos1. The wedges at P1 and P2 together
// bound the triangle, so P0 needs no test. q must already lie in the triangle's plane.
template <bool Sse>
bool Corner(const ClothTriangle& t, const float* q, float tolerance) {
  float a[3], b[3], qv[3];
  Sub(q, t.p1, qv);
  const float u = Length<Sse>(qv);
  // The slack grows as q nears the corner: cos1 = 0, tolerance 0.1 and u = 0.5 give a threshold of
  // -0.2, about 101.5 degrees instead of 90.
  const float d1 = t.cos1 - (Tiny(u) ? 2.0f : tolerance / u);
  Sub(t.p0, t.p1, a);
  Sub(t.p2, t.p1, b);
  // The negated comparison also rejects NaN, as from a zero-length edge.
  if (!(Dot<Sse>(a, qv) / (t.edge01 * u) >= d1)) return false;
  if (!(Dot<Sse>(b, qv) / (t.edge12 * u) >= d1)) return false;
  Sub(q, t.p2, qv);
  const float w = Length<Sse>(qv);
  const float d2 = t.cos2 - (Tiny(w) ? 2.0f : tolerance / w);
  Sub(t.p0, t.p2, a);
  Sub(t.p1, t.p2, b);
  if (!(Dot<Sse>(a, qv) / (t.edge20 * w) >= d2)) return false;
  if (!(Dot<Sse>(b, qv) / (t.edge12 * w) >= d2)) return false;
  return true;
}

// Grows the box by one point. The first point after SetMesh clears boundsStarted sets both limits
// on the three axes, which is why the mark is set after the loop and not within it.
void Extend(ClothCollisionMesh* m, const float* p) {
  for (int i = 0; i < 3; ++i) {
    if (!m->boundsStarted || p[i] < m->minimum[i]) m->minimum[i] = p[i];
    if (!m->boundsStarted || p[i] > m->maximum[i]) m->maximum[i] = p[i];
  }
  m->boundsStarted = 1;
}

// Fills one triangle with what the queries use: corners, unit normal, edge lengths and the cosines
// at P1 and P2. These are derived once here, so changing a corner later would require building the
// triangle again.
template <bool Sse>
void Build(ClothCollisionMesh* m, ClothTriangle& t, const float* v0, const float* v1, const float* v2,
           const float* reference) {
  std::memcpy(t.p0, v0, 12);
  std::memcpy(t.p1, v1, 12);
  std::memcpy(t.p2, v2, 12);
  Extend(m, v0);
  Extend(m, v1);
  Extend(m, v2);
  float e1[3], e2[3];
  Sub(v1, v0, e1);
  Sub(v2, v0, e2);
  float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // The winding decides the normal's side unless a reference normal is given; then the normal is
  // flipped to point to the same side as the reference.
  if (reference && Dot<Sse>(reference, n) < 0) {
    for (float& c : n) c = -c;
  }
  const float len = Length<Sse>(n);
  // If the cross product is exactly zero, this is 0/0 and the normal becomes NaN. Such a triangle
  // fails the distance comparisons of the collide queries, and in ContainsSphere it does not rule
  // the point out.
  for (int i = 0; i < 3; ++i) t.n[i] = n[i] / len;
  float a[3], b[3];
  Sub(v0, v1, a);
  t.edge01 = Length<Sse>(a);
  Sub(v1, v2, a);
  t.edge12 = Length<Sse>(a);
  Sub(v2, v0, a);
  t.edge20 = Length<Sse>(a);
  Sub(v0, v1, a);
  Sub(v2, v1, b);
  // With P0 = (3,0,0), P1 = (0,0,0) and P2 = (0,4,0) the edges are 3, 4 and 5, cos1 is 0 and cos2
  // is 16 / (4 x 5) = 0.8.
  t.cos1 = Dot<Sse>(a, b) / (t.edge01 * t.edge12);
  Sub(v1, v2, a);
  Sub(v0, v2, b);
  t.cos2 = Dot<Sse>(a, b) / (t.edge12 * t.edge20);
}

// Calls f(v0, v1, v2, reference) for every triangle of a primitive record.
template <typename F>
void EachTriangle(const void* record, F&& f) {
  const auto* header = static_cast<const E3D_PRIMITIVE_HEADER*>(record);
  if (header->kind & E3D_PRIM_MESH) {
    auto* mesh = const_cast<E3D_PRIMITIVE_MESH_POLY*>(static_cast<const E3D_PRIMITIVE_MESH_POLY*>(record));
    const uint32_t vertices = mesh->header.count;
    const uint32_t* block = e3dMeshIndexBlock(mesh);
    // Word 0 of the block is its size in bytes, word 1 the polygon count; from word 2 on, each
    // polygon is a count followed by that many indices. A 40-byte block has 10 words and holds two
    // triangles, at words 2 to 5 and 6 to 9.
    const uint64_t words = block[0] / 4;
    const uint32_t polygons = block[1];
    uint64_t at = 2;
    for (uint32_t p = 0; p < polygons && at < words; ++p) {
      const uint32_t k = block[at];
      // The sum is made in 64 bits, so a huge count cannot wrap around and pass the check.
      if (at + 1 + uint64_t(k) > words) break;
      if (k >= 3) {
        // The address of x is handed on as a float triple and Build copies 12 bytes from it, so x,
        // y and z must lie next to each other.
        const uint32_t i1 = block[at + 1], i2 = block[at + 2], i3 = block[at + 3];
        if (i1 < vertices && i2 < vertices && i3 < vertices && mesh->positions)
          f(&mesh->positions[i1].x, &mesh->positions[i2].x, &mesh->positions[i3].x,
            mesh->normals ? &mesh->normals[i1].x : nullptr);
      }
      // Steps over the count and its indices even when the polygon was skipped, so that the next
      // read lands on a count again.
      at += uint64_t(k) + 1;
    }
  } else if (header->kind < 8) {
    const auto* poly = static_cast<const E3D_PRIMITIVE_POLYGON*>(record);
    if (poly->header.count >= 3) {
      const bool normals = (header->kind & E3D_PRIM_NORMALS) != 0;
      f(&poly->vertices[0].position->x, &poly->vertices[1].position->x, &poly->vertices[2].position->x,
        normals && poly->vertices[0].normal ? &poly->vertices[0].normal->x : nullptr);
    }
  }
}

// An upper limit on what EachTriangle delivers: polygons with too few or invalid indices are
// counted here but skipped there.
uint32_t CountTriangles(const void* record) {
  const auto* header = static_cast<const E3D_PRIMITIVE_HEADER*>(record);
  if (header->kind & E3D_PRIM_MESH) {
    auto* mesh = const_cast<E3D_PRIMITIVE_MESH_POLY*>(static_cast<const E3D_PRIMITIVE_MESH_POLY*>(record));
    return e3dMeshIndexBlock(mesh)[1];
  }
  return header->kind < 8 ? 1 : 0;
}

// Frees the block address kept in allocation, not triangles, which was rounded up and may differ
// from it. The mesh object goes too, so the pointer is dead after this call.
uint32_t Release(ClothCollisionMesh* self) {
  ZSLHeapHandle heap = qlnGetImageGlobalHeap();
  if (self->allocation) zslHeapFree(heap, self->allocation, 0);
  zslHeapFree(heap, self, 0);
  return 0;
}

// Replaces the mesh in two passes: count to size the array, then build. The return value is 0 even
// if the allocation fails; the mesh then holds no triangles.
template <bool Sse>
uint32_t SetMesh(ClothCollisionMesh* self, const void* const* primitives, uint32_t count) {
  self->boundsStarted = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (primitives[i]) total += CountTriangles(primitives[i]);
  if (total > 0x7FFFFFF) total = 0;  // more than a heap block can hold
  ZSLHeapHandle heap = qlnGetImageGlobalHeap();
  // triangleCount is the number built last time, which never exceeds the array's capacity, so
  // keeping the block when the new total equals it cannot overrun. A total that differs, even a
  // smaller one, allocates anew.
  if (!self->allocation || total != self->triangleCount) {
    if (self->allocation) zslHeapFree(heap, self->allocation, 0);
    self->allocation = zslHeapAllocate(heap, size_t(total) * sizeof(ClothTriangle) + 16, 0);
    // The 16 spare bytes leave room to round the start up to a multiple of 16: an address ending
    // in 0x08 moves to the next one ending in 0x10.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(self->allocation) + 15) & ~uintptr_t(15);
    self->triangles = self->allocation ? reinterpret_cast<ClothTriangle*>(at) : nullptr;
  }
  uint32_t built = 0;
  if (self->triangles) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!primitives[i]) continue;
      EachTriangle(primitives[i], [&](const float* a, const float* b, const float* c, const float* r) {
        // The limit matters when total was forced to 0 above, since the walk still delivers
        // triangles.
        if (built < total) Build<Sse>(self, self->triangles[built++], a, b, c, r);
      });
    }
  }
  self->triangleCount = built;
  if (self->boundsStarted) {
    float diag[3];
    for (int i = 0; i < 3; ++i) {
      self->centre[i] = (self->minimum[i] + self->maximum[i]) * 0.5f;
      diag[i] = self->maximum[i] - self->minimum[i];
    }
    // Half the box diagonal reaches every corner, and the extra 0.1 percent keeps rounding from
    // rejecting contacts at the rim. A 2 x 2 x 1 box has diagonal 3 and radius 1.5015.
    self->radius = Length<Sse>(diag) * 0.5f * 1.001f;
  }
  return 0;
}

// Compares squares to avoid a square root. With a mesh radius of 1.5 and x = 0.5, points farther
// than 2 from the centre are rejected; exactly 2 still goes on to the triangles.
template <bool Sse>
bool OutsideBounds(const ClothCollisionMesh* self, const float* p, float x) {
  float s[3];
  Sub(p, self->centre, s);
  return (x + self->radius) * (x + self->radius) < Dot<Sse>(s, s);
}

// Treats the mesh as the space behind its triangle planes: the flag becomes -1 when the signed
// distance to each plane is below x, so a point up to x in front of a plane still counts as
// inside. That describes the solid just for a convex mesh with outward normals. The answer is in
// the flag, not in the return value.
template <bool Sse>
uint32_t ContainsSphere(ClothCollisionMesh* self, const float p[3], float x, int32_t* flag) {
  *flag = 0;
  if (OutsideBounds<Sse>(self, p, x)) return 0;
  for (uint32_t i = 0; i < self->triangleCount; ++i) {
    float d[3];
    Sub(p, self->triangles[i].p0, d);
    if (Dot<Sse>(d, self->triangles[i].n) >= x) return 0;
  }
  *flag = -1;
  return 0;
}

// Looks for the nearest triangle within x of p, on either side of its plane. The limit shrinks
// with each contact, so the outputs end up describing the closest one accepted; they are not
// written when there is none.
template <bool Sse>
uint32_t CollideSphere(ClothCollisionMesh* self, const float p[3], float x, int32_t* flag, float* contact,
                       float* normal, float* velocity) {
  *flag = 0;
  if (OutsideBounds<Sse>(self, p, x)) return 0;
  float best = x;
  float g[3] = {};
  // Keeps the incoming velocity, so that a nearer triangle found later reflects the original and
  // not an already reflected one.
  if (velocity) std::memcpy(g, velocity, 12);
  for (uint32_t i = 0; i < self->triangleCount; ++i) {
    const ClothTriangle& t = self->triangles[i];
    float s[3];
    Sub(p, t.p0, s);
    const float d = Dot<Sse>(s, t.n);
    if (!(std::fabs(d) < best)) continue;
    // Drops p perpendicularly onto the plane, which gives the in-plane point that Corner requires.
    const float q[3] = {p[0] - t.n[0] * d, p[1] - t.n[1] * d, p[2] - t.n[2] * d};
    if (!Corner<Sse>(t, q, best)) continue;
    *flag = -1;
    best = std::fabs(d);
    if (contact) std::memcpy(contact, q, 12);
    if (normal) std::memcpy(normal, t.n, 12);
    if (velocity) {
      const float gn = Dot<Sse>(g, t.n);
      // Mirrors the velocity at the plane: (1, -1, 0) against the normal (0, 1, 0) has gn = -1 and
      // becomes (1, 1, 0).
      for (int c = 0; c < 3; ++c) velocity[c] = g[c] - 2.0f * gn * t.n[c];
    }
  }
  return 0;
}

// Finds the first triangle crossed on the way from p0 to p1. x is no thickness of the segment; it
// is just the tolerance passed to Corner.
template <bool Sse>
uint32_t CollideSegment(ClothCollisionMesh* self, const float p0[3], const float p1[3], float x, int32_t* flag,
                        float* crossing, float* normal, float* reflected) {
  *flag = 0;
  float D[3];
  Sub(p1, p0, D);
  const float L = Length<Sse>(D);
  if (!(L >= 1e-7f)) return 0;
  float s[3];
  Sub(self->centre, p0, s);
  const float t = Dot<Sse>(s, D) / L;
  const float ss = Dot<Sse>(s, s), r2 = self->radius * self->radius;
  // t is how far along the segment's direction the centre lies, so ss - t x t is the squared
  // distance from the centre to the line.
  if (r2 < ss - t * t) return 0;
  // A centre behind p0 can matter just when p0 is inside the sphere. Ahead of it, radius 1, length
  // 5 and t = 7 give 6 < 7, so the segment ends short of the sphere.
  if (t < 0 ? r2 < ss : self->radius + L < t) return 0;
  // These bits are the float 1 + 1023 / 2^23, just above 1, so a crossing exactly at p1, where k =
  // 1, still passes k < best.
  uint32_t bits = 0x3F8003FF;
  float best;
  std::memcpy(&best, &bits, 4);
  for (uint32_t i = 0; i < self->triangleCount; ++i) {
    const ClothTriangle& tri = self->triangles[i];
    const float e = Dot<Sse>(D, tri.n);
    // Skips segments parallel to the plane before the division by e.
    if (!(std::fabs(e) >= 0x1p-124f)) continue;
    float a[3];
    Sub(tri.p0, p0, a);
    // k is the fraction of the way to the plane. From (0, 2, 0) to (0, -2, 0) with a plane at y =
    // 1 and normal (0, 1, 0), e is -4 and k is -1 / -4 = 0.25, so q is (0, 1, 0) and the reflected
    // direction (0, 4, 0).
    const float k = Dot<Sse>(a, tri.n) / e;
    // Testing the sign bit rejects -0 as well as negative values; sse::CollideSegment does the
    // same with its sign mask.
    if (std::signbit(k) || !(k < best)) continue;
    const float q[3] = {p0[0] + D[0] * k, p0[1] + D[1] * k, p0[2] + D[2] * k};
    if (!Corner<Sse>(tri, q, x)) continue;
    *flag = -1;
    best = k;
    if (crossing) std::memcpy(crossing, q, 12);
    if (normal) std::memcpy(normal, tri.n, 12);
    if (reflected)
      for (int c = 0; c < 3; ++c) reflected[c] = D[c] - 2.0f * e * tri.n[c];
  }
  return 0;
}

// The SSE forms: four triangles a step for the plane distances and crossing
// parameters, in the per-triangle order of operations (so each lane gives
// the bits of the one-at-a-time form); the triangles that pass go through
// the corner test one by one, in array order, against the best so far.
namespace sse {

// Four vectors stored by component: lane i of x, y and z belongs to the i-th triangle of the
// group.
struct V3 {
  __m128 x, y, z;
};

// The float triple at `offset` floats into each of four consecutive triangles.
inline V3 Gather(const ClothTriangle* t, size_t offset) {
  // Each load takes four floats, one more than the triple, so a further readable float must follow
  // the field. The transpose moves these extras into d, which is dropped.
  __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(t) + offset);
  __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(t + 1) + offset);
  __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(t + 2) + offset);
  __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(t + 3) + offset);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  return {a, b, c};
}
constexpr size_t kP0 = offsetof(ClothTriangle, p0) / 4, kN = offsetof(ClothTriangle, n) / 4;

inline V3 Splat(const float* v) { return {_mm_set1_ps(v[0]), _mm_set1_ps(v[1]), _mm_set1_ps(v[2])}; }
inline V3 Sub(const V3& a, const V3& b) { return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)}; }
inline __m128 Dot(const V3& a, const V3& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline __m128 Abs(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

inline __m128 Norm(const V3& a) { return _mm_sqrt_ps(Dot(a, a)); }
inline __m128 Tiny(__m128 u) { return _mm_cmpnge_ps(u, _mm_set1_ps(1.17549435e-38f)); }  // zero, denormal or NaN

// The corner test of four triangles with the points q and tolerance t: the
// lanes that pass, each lane deciding as Corner<true> does.
int CornerFour(const ClothTriangle* tri, const V3& q, __m128 t) {
  const V3 p0 = Gather(tri, kP0), p1 = Gather(tri, offsetof(ClothTriangle, p1) / 4);
  const V3 p2 = Gather(tri, offsetof(ClothTriangle, p2) / 4);
  alignas(16) float edge01[4], edge12[4], edge20[4], cos1[4], cos2[4];
  // The lengths and cosines are single floats, not triples, so they are collected one by one
  // instead of through Gather.
  for (int k = 0; k < 4; ++k) {
    edge01[k] = tri[k].edge01;
    edge12[k] = tri[k].edge12;
    edge20[k] = tri[k].edge20;
    cos1[k] = tri[k].cos1;
    cos2[k] = tri[k].cos2;
  }
  const __m128 two = _mm_set1_ps(2.0f);
  V3 qv = Sub(q, p1);
  const __m128 u = Norm(qv);
  // Picks 2 or t / u per lane with masks. The division also runs in lanes where u is zero, but the
  // mask discards what it gives there.
  const __m128 d1 =
      _mm_sub_ps(_mm_load_ps(cos1), _mm_or_ps(_mm_and_ps(Tiny(u), two), _mm_andnot_ps(Tiny(u), _mm_div_ps(t, u))));
  __m128 pass = _mm_cmpge_ps(_mm_div_ps(Dot(Sub(p0, p1), qv), _mm_mul_ps(_mm_load_ps(edge01), u)), d1);
  pass = _mm_and_ps(pass, _mm_cmpge_ps(_mm_div_ps(Dot(Sub(p2, p1), qv), _mm_mul_ps(_mm_load_ps(edge12), u)), d1));
  qv = Sub(q, p2);
  const __m128 w = Norm(qv);
  const __m128 d2 =
      _mm_sub_ps(_mm_load_ps(cos2), _mm_or_ps(_mm_and_ps(Tiny(w), two), _mm_andnot_ps(Tiny(w), _mm_div_ps(t, w))));
  pass = _mm_and_ps(pass, _mm_cmpge_ps(_mm_div_ps(Dot(Sub(p0, p2), qv), _mm_mul_ps(_mm_load_ps(edge20), w)), d2));
  pass = _mm_and_ps(pass, _mm_cmpge_ps(_mm_div_ps(Dot(Sub(p1, p2), qv), _mm_mul_ps(_mm_load_ps(edge12), w)), d2));
  // Bit k stands for tri[k]: a result of 5 means the first and third triangles passed.
  return _mm_movemask_ps(pass);
}

uint32_t ContainsSphere(ClothCollisionMesh* self, const float p[3], float x, int32_t* flag) {
  *flag = 0;
  if (OutsideBounds<true>(self, p, x)) return 0;
  const V3 pv = Splat(p);
  const __m128 xv = _mm_set1_ps(x);
  uint32_t i = 0;
  for (; i + 4 <= self->triangleCount; i += 4) {
    const ClothTriangle* t = self->triangles + i;
    const __m128 d = Dot(Sub(pv, Gather(t, kP0)), Gather(t, kN));
    // One lane at or beyond x settles the answer for the whole mesh, so which lane it was does not
    // matter.
    if (_mm_movemask_ps(_mm_cmpge_ps(d, xv))) return 0;
  }
  for (; i < self->triangleCount; ++i) {
    float d[3];
    ::Sub(p, self->triangles[i].p0, d);
    if (::Dot<true>(d, self->triangles[i].n) >= x) return 0;
  }
  *flag = -1;
  return 0;
}

uint32_t CollideSphere(ClothCollisionMesh* self, const float p[3], float x, int32_t* flag, float* contact,
                       float* normal, float* velocity) {
  *flag = 0;
  if (OutsideBounds<true>(self, p, x)) return 0;
  float best = x;
  float g[3] = {};
  if (velocity) std::memcpy(g, velocity, 12);
  // Records a contact without testing it; callers must have checked both the distance and the
  // corners against the current best.
  auto hit = [&](const ClothTriangle& t, float d) {
    const float q[3] = {p[0] - t.n[0] * d, p[1] - t.n[1] * d, p[2] - t.n[2] * d};
    *flag = -1;
    best = std::fabs(d);
    if (contact) std::memcpy(contact, q, 12);
    if (normal) std::memcpy(normal, t.n, 12);
    if (velocity) {
      const float gn = ::Dot<true>(g, t.n);
      for (int c = 0; c < 3; ++c) velocity[c] = g[c] - 2.0f * gn * t.n[c];
    }
  };
  // The complete one-triangle test, used for the tail and for lanes that follow a contact in the
  // same group.
  auto visit = [&](const ClothTriangle& t, float d) {
    if (!(std::fabs(d) < best)) return;
    const float q[3] = {p[0] - t.n[0] * d, p[1] - t.n[1] * d, p[2] - t.n[2] * d};
    if (Corner<true>(t, q, best)) hit(t, d);
  };
  const V3 pv = Splat(p);
  uint32_t i = 0;
  for (; i + 4 <= self->triangleCount; i += 4) {
    const ClothTriangle* t = self->triangles + i;
    const V3 n = Gather(t, kN);
    const __m128 d = Dot(Sub(pv, Gather(t, kP0)), n);
    int near = _mm_movemask_ps(_mm_cmplt_ps(Abs(d), _mm_set1_ps(best)));
    if (!near) continue;
    // The corner tests of all four with the best so far; after a contact in
    // this step the later ones are asked again with the new best.
    const V3 q{_mm_sub_ps(pv.x, _mm_mul_ps(n.x, d)), _mm_sub_ps(pv.y, _mm_mul_ps(n.y, d)),
               _mm_sub_ps(pv.z, _mm_mul_ps(n.z, d))};
    const int inside = CornerFour(t, q, _mm_set1_ps(best));
    alignas(16) float ds[4];
    _mm_store_ps(ds, d);
    bool found = false;
    // With best 0.5 and distances 0.4, 0.3, 0.45 and 0.9, near has its lowest three bits set. If
    // the first lane hits, best drops to 0.4; visit then tests the second against 0.4 and turns
    // the third away by its distance.
    for (int k = 0; near; ++k, near >>= 1) {
      if (!(near & 1)) continue;
      if (found) {
        visit(t[k], ds[k]);
      } else if (inside & (1 << k)) {
        hit(t[k], ds[k]);
        found = true;
      }
    }
  }
  for (; i < self->triangleCount; ++i) {
    float s[3];
    ::Sub(p, self->triangles[i].p0, s);
    visit(self->triangles[i], ::Dot<true>(s, self->triangles[i].n));
  }
  return 0;
}

uint32_t CollideSegment(ClothCollisionMesh* self, const float p0[3], const float p1[3], float x, int32_t* flag,
                        float* crossing, float* normal, float* reflected) {
  *flag = 0;
  float D[3];
  ::Sub(p1, p0, D);
  const float L = ::Length<true>(D);
  if (!(L >= 1e-7f)) return 0;
  float s[3];
  ::Sub(self->centre, p0, s);
  const float t = ::Dot<true>(s, D) / L;
  const float ss = ::Dot<true>(s, s), r2 = self->radius * self->radius;
  if (r2 < ss - t * t) return 0;
  if (t < 0 ? r2 < ss : self->radius + L < t) return 0;
  uint32_t bits = 0x3F8003FF;
  float best;
  std::memcpy(&best, &bits, 4);
  auto hit = [&](const ClothTriangle& tri, float e, float k) {
    const float q[3] = {p0[0] + D[0] * k, p0[1] + D[1] * k, p0[2] + D[2] * k};
    *flag = -1;
    best = k;
    if (crossing) std::memcpy(crossing, q, 12);
    if (normal) std::memcpy(normal, tri.n, 12);
    if (reflected)
      for (int c = 0; c < 3; ++c) reflected[c] = D[c] - 2.0f * e * tri.n[c];
  };
  auto visit = [&](const ClothTriangle& tri, float e, float k) {
    if (!(std::fabs(e) >= 0x1p-124f)) return;
    if (std::signbit(k) || !(k < best)) return;
    const float q[3] = {p0[0] + D[0] * k, p0[1] + D[1] * k, p0[2] + D[2] * k};
    if (Corner<true>(tri, q, x)) hit(tri, e, k);
  };
  const V3 Dv = Splat(D), p0v = Splat(p0);
  uint32_t i = 0;
  for (; i + 4 <= self->triangleCount; i += 4) {
    const ClothTriangle* tri = self->triangles + i;
    const V3 n = Gather(tri, kN);
    const __m128 e = Dot(Dv, n);
    // Lanes where e is zero yield infinity or NaN here. That is harmless, because the mask below
    // keeps just lanes whose |e| is large enough.
    const __m128 k = _mm_div_ps(Dot(Sub(Gather(tri, kP0), p0v), n), e);
    // |e| large enough, k with its sign bit clear and below the best so far.
    const __m128 pass = _mm_and_ps(
        _mm_cmpge_ps(Abs(e), _mm_set1_ps(0x1p-124f)),
        _mm_andnot_ps(_mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(k), 31)), _mm_cmplt_ps(k, _mm_set1_ps(best))));
    int candidates = _mm_movemask_ps(pass);
    if (!candidates) continue;
    // The tolerance is x for all, so the corner tests hold; only the best
    // may fall within the step.
    const V3 q{_mm_add_ps(p0v.x, _mm_mul_ps(Dv.x, k)), _mm_add_ps(p0v.y, _mm_mul_ps(Dv.y, k)),
               _mm_add_ps(p0v.z, _mm_mul_ps(Dv.z, k))};
    const int inside = CornerFour(tri, q, _mm_set1_ps(x));
    alignas(16) float es[4], ks[4];
    _mm_store_ps(es, e);
    _mm_store_ps(ks, k);
    // ks is compared with best again because an earlier lane may have lowered it: with 0.6, 0.3
    // and 0.5 all inside, the first two are recorded in turn and the third is dropped.
    for (int j = 0; candidates; ++j, candidates >>= 1)
      if ((candidates & 1) && (inside & (1 << j)) && ks[j] < best) hit(tri[j], es[j], ks[j]);
  }
  for (; i < self->triangleCount; ++i) {
    const ClothTriangle& tri = self->triangles[i];
    const float e = ::Dot<true>(D, tri.n);
    float a[3];
    ::Sub(tri.p0, p0, a);
    // k is computed before e has been checked, but visit looks at e first and leaves without using
    // k when e is too small.
    visit(tri, e, ::Dot<true>(a, tri.n) / e);
  }
  return 0;
}

}  // namespace sse

}  // namespace

// Returns null when the allocation fails. The queries depend on the centre, radius and triangles
// that SetMesh stores, so SetMesh comes first, and the object is given back through its own
// Release pointer.
ClothCollisionMesh* zglCreateClothCollisionMesh() {
  void* block = zslHeapAllocate(qlnGetImageGlobalHeap(), sizeof(ClothCollisionMesh), 1);
  if (!block) return nullptr;
  // SetMesh and Release read allocation to decide whether there is a block to free, so the object
  // has to start out initialised and not as raw heap memory.
  auto* m = new (block) ClothCollisionMesh{};
  m->Release = Release;
  // The processor flags are consulted once, here. The mesh keeps the chosen functions for its
  // lifetime, and both sets take the same arguments, so callers need not know which one they have.
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) {
    m->SetMesh = SetMesh<true>;
    m->ContainsSphere = sse::ContainsSphere;
    m->CollideSphere = sse::CollideSphere;
    m->CollideSegment = sse::CollideSegment;
  } else {
    m->SetMesh = SetMesh<false>;
    m->ContainsSphere = ContainsSphere<false>;
    m->CollideSphere = CollideSphere<false>;
    m->CollideSegment = CollideSegment<false>;
  }
  return m;
}
