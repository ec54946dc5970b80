// Ray intersection and hit shading: group tests, the packet test of a ray
// against four triangles, the sorted hit list, ShadeRayHit and the
// collection of groups near a sphere.
//
// The packet test runs four triangles per SSE operation; the other kernels
// compute lane by lane in the same single-precision order. Reciprocals and
// reciprocal roots go through the fixed estimate, so every processor finds
// the same hits.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_ray_trace.h"

namespace {

// Finds where a ray meets triangle meshes and turns one hit into weights, normals, colours and a
// texel. The search runs from coarse to fine: the group methods test one sphere per object,
// zglIntersectRayMesh tests spheres over runs of 32 triangles, and TestPacket tests the triangles
// and hands hits to zglInsertRayHit. The ray is the shared state, as its limits and origin
// triangle steer the tests and its hit list takes the results. Directions must have unit length,
// because the sphere tests use D . (C - O) as a distance. Shading runs later and needs just the
// hit record and its mesh.
float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One sphere against the ray: tc = D . (C - O); a candidate when
// self - r < tc < max + r and |C - O|^2 - tc^2 < r^2.
bool SphereCandidate(float cx, float cy, float cz, float r, const float* d, const float* o, float self, float max) {
  const float oc[3] = {cx - o[0], cy - o[1], cz - o[2]};
  const float tc = Dot3(d, oc);
  // Written as a negated test so that a NaN in the sphere or the ray counts as a miss.
  if (!(self - r < tc && tc < max + r)) return false;
  return Dot3(oc, oc) - tc * tc < r * r;
}

// 1/x as the packet test takes it: r0 = estimate, refined by one more
// estimate of x * r0.
float RefinedReciprocal(float x) {
  // x * r0 is close to 1, so its reciprocal is the correction for r0. With x = 4 and a rough r0 of
  // 0.24, x * r0 is 0.96, 1 / 0.96 is about 1.0417, and 0.24 * 1.0417 gives 0.25.
  const float r0 = zglRcpEstimate(x);
  return r0 * zglRcpEstimate(x * r0);
}

// Four triangles at once; lanes past `lanes` do not count.
void TestPacket(const ZGLPreparedPrimitive* mesh, const float* pk, int32_t firstTriangle, int32_t lanes, ZGLRay* ray,
                const float* d, const float* o, float self) {
  // Each field is four consecutive floats, one per triangle. _mm_load_ps needs 16-byte alignment,
  // so the packet memory must have it.
  auto f = [pk](int field) { return _mm_load_ps(pk + field * 4); };
  auto dot = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
  };
  const __m128 dx = _mm_set1_ps(d[0]), dy = _mm_set1_ps(d[1]), dz = _mm_set1_ps(d[2]);
  const __m128 ox = _mm_set1_ps(o[0]), oy = _mm_set1_ps(o[1]), oz = _mm_set1_ps(o[2]);
  const __m128 ocx = _mm_sub_ps(f(ZGL_PK_CENTRE), ox), ocy = _mm_sub_ps(f(ZGL_PK_CENTRE + 1), oy),
               ocz = _mm_sub_ps(f(ZGL_PK_CENTRE + 2), oz);
  const __m128 tc = dot(dx, dy, dz, ocx, ocy, ocz);
  // The sphere centre is the triangle's V0, as PackLane stores it. The left side is the squared
  // distance from V0 to the ray's line, which avoids a square root.
  __m128 pass = _mm_cmple_ps(_mm_sub_ps(dot(ocx, ocy, ocz, ocx, ocy, ocz), _mm_mul_ps(tc, tc)), f(ZGL_PK_RADIUS2));
  const __m128 nx = f(ZGL_PK_NORMAL), ny = f(ZGL_PK_NORMAL + 1), nz = f(ZGL_PK_NORMAL + 2);
  const __m128 nd = dot(nx, ny, nz, dx, dy, dz);
  const __m128 r0 = zglRcpEstimatePs(nd);
  // Plane distance t = N . (V0 - O) / (N . D), with the division done as in RefinedReciprocal. N
  // need not have unit length, since its length cancels out.
  const __m128 t = _mm_mul_ps(dot(nx, ny, nz, ocx, ocy, ocz), _mm_mul_ps(r0, zglRcpEstimatePs(_mm_mul_ps(nd, r0))));
  // The lower limit is inclusive and the upper one exclusive. A NaN in t fails both compares and
  // drops the lane.
  const __m128 inRange = _mm_and_ps(_mm_cmple_ps(_mm_set1_ps(self), t), _mm_cmplt_ps(t, _mm_set1_ps(ray->maxDistance)));
  pass = _mm_and_ps(pass, inRange);
  const __m128 hx = _mm_add_ps(ox, _mm_mul_ps(t, dx)), hy = _mm_add_ps(oy, _mm_mul_ps(t, dy)),
               hz = _mm_add_ps(oz, _mm_mul_ps(t, dz));
  const __m128 ax = _mm_sub_ps(hx, f(ZGL_PK_A)), ay = _mm_sub_ps(hy, f(ZGL_PK_A + 1));
  const __m128 az = _mm_sub_ps(hz, f(ZGL_PK_A + 2));
  const __m128 bx = _mm_sub_ps(hx, f(ZGL_PK_B)), by = _mm_sub_ps(hy, f(ZGL_PK_B + 1));
  const __m128 bz = _mm_sub_ps(hz, f(ZGL_PK_B + 2));
  const __m128 k0 = f(ZGL_PK_K0);
  // K1 is the cosine of the corner angle at A, so |P - A| * K1 is the least projection a point
  // inside that corner has on either side. K0 is slack for points on an edge: with a 60 degree
  // corner, a point on one side projects to exactly 0.5 * |P - A| on the other, and rounding could
  // otherwise lose it.
  const __m128 atA = _mm_sub_ps(_mm_mul_ps(_mm_sqrt_ps(dot(ax, ay, az, ax, ay, az)), f(ZGL_PK_K1)), k0);
  const __m128 atB = _mm_sub_ps(_mm_mul_ps(_mm_sqrt_ps(dot(bx, by, bz, bx, by, bz)), f(ZGL_PK_K2)), k0);
  const __m128 e3x = f(ZGL_PK_E3), e3y = f(ZGL_PK_E3 + 1), e3z = f(ZGL_PK_E3 + 2);
  const __m128 sign = _mm_set1_ps(-0.0f);
  // Inside the corner at A and inside the corner at B together means inside the triangle, so the
  // corner at V0 needs no test. E3 points from B to A, which is why its sign is flipped for the
  // test at A.
  pass = _mm_and_ps(pass, _mm_cmpge_ps(dot(ax, ay, az, f(ZGL_PK_E1), f(ZGL_PK_E1 + 1), f(ZGL_PK_E1 + 2)), atA));
  pass = _mm_and_ps(pass, _mm_cmpge_ps(_mm_xor_ps(dot(ax, ay, az, e3x, e3y, e3z), sign), atA));
  pass = _mm_and_ps(pass, _mm_cmpge_ps(dot(bx, by, bz, f(ZGL_PK_E2), f(ZGL_PK_E2 + 1), f(ZGL_PK_E2 + 2)), atB));
  pass = _mm_and_ps(pass, _mm_cmpge_ps(dot(bx, by, bz, e3x, e3y, e3z), atB));
  // Drops padding lanes: three lanes give the mask 0111, so a result in the fourth is ignored.
  int bits = _mm_movemask_ps(pass) & ((1 << lanes) - 1);
  if (!bits) return;
  alignas(16) float tv[4], px[4], py[4], pz[4];
  _mm_store_ps(tv, t);
  _mm_store_ps(px, hx);
  _mm_store_ps(py, hy);
  _mm_store_ps(pz, hz);
  for (int i = 0; bits; ++i, bits >>= 1) {
    if (!(bits & 1)) continue;
    const int32_t index = firstTriangle + i;
    // A ray that continues from a triangle must not find that same triangle again.
    if (mesh == ray->originObject && index == ray->originTriangle) continue;
    const float h[3] = {px[i], py[i], pz[i]};
    zglInsertRayHit(ray, h, mesh, index, tv[i]);
  }
}

void TestGroup(const ZGLObjectGroup& g, int32_t lanes, ZGLRay* ray, const float* d, const float* o) {
  for (int i = 0; i < lanes; ++i) {
    // Unfilled lanes hold a null object. Group lists carry no object count, so this check is what
    // ends a partly filled group there.
    if (!g.objects[i]) continue;
    if (SphereCandidate(g.cx[i], g.cy[i], g.cz[i], g.radius[i], d, o, ray->selfDistance, ray->maxDistance))
      zglIntersectRayMesh(g.objects[i], ray, d, o);
  }
}

int32_t Byte(uint32_t c, int k) { return static_cast<int32_t>((c >> (k * 8)) & 0xff); }

// Texel of a 32-bit texture at (u, v) by the surface flags.
uint32_t SampleTexel(const ZGL_IMAGE_INFO* tex, float u, float v, uint32_t flags) {
  const int32_t w = tex->width, h = tex->height;
  const bool wrap = flags & 0x100;
  // Wrapping uses the buffer's masks: the largest 2^k - 1 not above the size.
  auto mask = [](int32_t size) {
    // m ends as the largest power of two not above size, so m - 1 is a valid index: size 6 gives 3
    // and size 8 gives 7. The and-mask also wraps negative texels, as -1 & 3 is 3.
    int32_t m = 1;
    while (m <= size / 2) m <<= 1;
    return m - 1;
  };
  auto fix = [wrap, mask](int32_t i, int32_t size) { return wrap ? (i & mask(size)) : std::clamp(i, 0, size - 1); };
  auto at = [tex](int32_t x, int32_t y) {
    uint32_t p;
    std::memcpy(&p, tex->pixels + int64_t(x) * 4 + int64_t(y) * tex->pitch, 4);
    return p;
  };
  auto toInt = [](float x) -> int32_t {
    // Keeps the float within int32 range before lrint. NaN fails the compare and ends as
    // INT32_MIN, which the index mapping still brings into the image.
    if (!(std::fabs(x) < 2.0e9f)) return x > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(std::lrint(x));
  };
  uint32_t texel;
  if (flags & E3D_SURF_BILINEAR) {
    // Coordinates are in texels, held here in 1/256 steps. For u = 2.75, U is 704, the column is
    // 704 >> 8 = 2 and the weight is (704 & 255) >> 1 = 96 of 128. The shift rounds down, so
    // negative coordinates blend correctly too.
    const int32_t U = toInt(256.0f * u), V = toInt(256.0f * v);
    const int32_t x0 = fix(U >> 8, w), x1 = fix((U >> 8) + 1, w);
    const int32_t y0 = fix(V >> 8, h), y1 = fix((V >> 8) + 1, h);
    const int32_t wu = (U & 255) >> 1, wv = (V & 255) >> 1;
    const uint32_t p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
    texel = 0;
    for (int c = 0; c < 4; ++c) {
      // Blends along the row first, then between the rows. From 10 to 20 at weight 96 this gives
      // 10 + ((10 * 96) >> 7) = 17.
      const int32_t top = Byte(p00, c) + (((Byte(p10, c) - Byte(p00, c)) * wu) >> 7);
      const int32_t bottom = Byte(p01, c) + (((Byte(p11, c) - Byte(p01, c)) * wu) >> 7);
      texel |= uint32_t(std::clamp(top + (((bottom - top) * wv) >> 7), 0, 255)) << (c * 8);
    }
  } else {
    texel = at(fix(toInt(u), w), fix(toInt(v), h));
  }
  // Must come before the alpha test, so that an image without alpha passes it whatever its top
  // byte holds.
  if (!(tex->formatFlags & ZGL_IMAGE_ALPHA)) texel |= 0xff000000u;
  if (flags & E3D_SURF_ALPHA_TEST) texel = (texel >> 24) >= 128 ? (texel | 0xff000000u) : 0;
  return texel;
}

}  // namespace

// Keeps the list sorted by rising t with an insertion step. Limit 3 with hits at 1, 4 and 9 and a
// new hit at 2 ends as 1, 2, 4. A hit equal to a stored one goes after it, and when the list is
// full it is dropped if it ties with the last. The ray must have room for maxHits records.
void zglInsertRayHit(ZGLRay* ray, const float* point, const ZGLPreparedPrimitive* object, int32_t triangle, float t) {
  // The negated compare also rejects a NaN distance, which would break the sort order.
  if (!(t < ray->maxDistance) || ray->maxHits < 1) return;
  int32_t n = ray->hitCount;
  if (n >= ray->maxHits) {
    if (!(t < ray->hits[ray->maxHits - 1].t)) return;
    n = ray->maxHits - 1;  // the last one falls off
  } else {
    ray->hitCount = n + 1;
  }
  int32_t at = n;
  while (at > 0 && ray->hits[at - 1].t > t) {
    ray->hits[at] = ray->hits[at - 1];
    --at;
  }
  ZGLRayHit& h = ray->hits[at];
  std::memcpy(h.point, point, sizeof h.point);
  h.object = object;
  h.triangle = triangle;
  h.t = t;
}

void zglIntersectRayMesh(const ZGLPreparedPrimitive* mesh, ZGLRay* ray, const float* d, const float* o) {
  if (!mesh || mesh == ray->excluded || !mesh->mesh.packets || !mesh->mesh.faces) return;
  // The minimum distance applies just to the mesh the ray starts on; other meshes may be hit from
  // zero on.
  const float self = mesh == ray->originObject ? ray->selfDistance : 0.0f;
  const int32_t count = static_cast<int32_t>(mesh->mesh.faces[1]);
  const auto* packets = static_cast<const float*>(mesh->mesh.packets);
  const auto* spheres = static_cast<const float*>(mesh->mesh.spheres);
  // A sphere group covers 4 * 32 = 128 triangles. Spheres are consulted for full groups alone; a
  // rest such as triangles 256 to 299 of 300 goes straight to the packet test.
  const int32_t fullBlocks = count / 128;
  for (int32_t b = 0; b < fullBlocks; ++b) {
    const float* s = spheres + b * 16;
    for (int k = 0; k < 4; ++k) {
      if (!SphereCandidate(s[k], s[4 + k], s[8 + k], s[12 + k], d, o, self, ray->maxDistance)) continue;
      // For b = 1 and k = 2 the first triangle is 192, so packets 48 to 55 are tested.
      const int32_t first = b * 128 + k * 32;
      for (int32_t p = 0; p < 8; ++p)
        TestPacket(mesh, packets + size_t(first / 4 + p) * ZGL_PK_FIELDS * 4, first + p * 4, 4, ray, d, o, self);
    }
  }
  for (int32_t first = fullBlocks * 128; first < count; first += 4) {
    const int32_t lanes = std::min(count - first, 4);
    TestPacket(mesh, packets + size_t(first / 4) * ZGL_PK_FIELDS * 4, first, lanes, ray, d, o, self);
  }
}

void zglIntersectRayGroupList(ZGLObjectGroup* const* groups, int32_t groupCount, ZGLRay* ray, const float* d,
                              const float* o) {
  for (int32_t g = 0; g < groupCount; ++g)
    if (groups[g]) TestGroup(*groups[g], 4, ray, d, o);
}

void zglIntersectRayGroupArray(const ZGLObjectGroup* groups, int32_t objectCount, ZGLRay* ray, const float* d,
                               const float* o) {
  if (!groups || objectCount <= 0) return;
  const int32_t groupCount = (objectCount + 3) >> 2;
  for (int32_t g = 0; g < groupCount; ++g) {
    // The last group may be partly filled: 6 objects make two groups with 4 and 2 lanes, while 8
    // objects leave no remainder and use all 4.
    const int32_t lanes = (g == groupCount - 1 && (objectCount & 3)) ? (objectCount & 3) : 4;
    TestGroup(groups[g], lanes, ray, d, o);
  }
}

// Writes each group at most once, so out needs room for (objectCount + 3) / 4 pointers. They point
// into the given array, which must outlive their use. Spheres that merely touch do not count.
int32_t zglCollectGroupsNearSphere(ZGLObjectGroup** out, const ZGLObjectGroup* groups, int32_t objectCount,
                                   const float* centre, float radius) {
  if (!groups || objectCount <= 0) return 0;
  const int32_t groupCount = (objectCount + 3) >> 2;
  int32_t written = 0;
  for (int32_t g = 0; g < groupCount; ++g) {
    const int32_t lanes = (g == groupCount - 1 && (objectCount & 3)) ? (objectCount & 3) : 4;
    const ZGLObjectGroup& grp = groups[g];
    for (int i = 0; i < lanes; ++i) {
      const float d[3] = {grp.cx[i] - centre[0], grp.cy[i] - centre[1], grp.cz[i] - centre[2]};
      const float reach = radius + grp.radius[i];
      if (Dot3(d, d) < reach * reach) {
        out[written++] = const_cast<ZGLObjectGroup*>(&grp);
        break;
      }
    }
  }
  return written;
}

void zglShadeRayHit(const RenderKernelTable* ctx, ZGLHitSurface* out, const ZGLRayHit* hit) {
  const ZGLPreparedPrimitive* m = hit->object;
  // The face list starts with two header words, then has four words per triangle: the corner count
  // and three indices. zglPackRayMesh may rotate the indices, so they must be read from here to
  // match the packed triangle.
  const uint32_t* tri = m->mesh.faces + 2 + size_t(hit->triangle) * 4;
  const uint32_t i0 = tri[1], i1 = tri[2], i2 = tri[3];
  const float* v0 = m->positions + size_t(i0) * 4;
  const float* v1 = m->positions + size_t(i1) * 4;
  const float* v2 = m->positions + size_t(i2) * 4;
  float e1[3], e2[3], h[3];
  for (int c = 0; c < 3; ++c) {
    e1[c] = v1[c] - v0[c];
    e2[c] = v2[c] - v0[c];
    h[c] = hit->point[c] - v0[c];
  }
  auto cross = [](const float* a, const float* b, float* r) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
  };
  float face[3], c2[3], c1[3];
  cross(e1, e2, face);
  cross(e2, h, c2);
  cross(e1, h, c1);
  const float inv = RefinedReciprocal(Dot3(face, face));
  // The weights are ratios of areas. With e1 = (4,0,0), e2 = (0,4,0) and h = (1,2,0), the squared
  // lengths are 256 for face, 16 for c2 and 64 for c1, so w1 = sqrt(16 / 256) = 0.25 and w2 =
  // sqrt(64 / 256) = 0.5. V0 keeps the remaining 0.25.
  const float w1 = std::sqrt(Dot3(c2, c2) * inv), w2 = std::sqrt(Dot3(c1, c1) * inv);
  out->w1 = w1;
  out->w2 = w2;

  float n[3];
  if (m->normals) {
    const float* n0 = m->normals + size_t(i0) * 4;
    const float* n1 = m->normals + size_t(i1) * 4;
    const float* n2 = m->normals + size_t(i2) * 4;
    for (int c = 0; c < 3; ++c) n[c] = n0[c] + w1 * (n1[c] - n0[c]) + w2 * (n2[c] - n0[c]);
  } else {
    std::memcpy(n, face, sizeof n);
  }
  const float kn = zglRsqrtEstimate(Dot3(n, n));
  const float kf = zglRsqrtEstimate(Dot3(face, face));
  float f[3];
  for (int c = 0; c < 3; ++c) {
    n[c] *= kn;
    f[c] = face[c] * kf;
  }
  // Turns the face normal to the side of the interpolated one, so both agree about which side is
  // the front whatever the winding.
  if (Dot3(f, n) < 0)
    for (float& x : f) x = -x;
  for (int c = 0; c < 3; ++c) {
    out->normal[c] = n[c];
    out->face[c] = f[c];
  }
  out->normal[3] = out->face[3] = 0;

  // Weights become 1/128 steps for integer blending. With w1 = 0.25, r1 is 32, and a channel going
  // from 100 to 200 gains (100 * 32) >> 7 = 25. The clamp below is needed because edge slack and
  // rounding can push the weights slightly past the triangle.
  const int32_t r1 = static_cast<int32_t>(std::lrint(128.0f * w1)), r2 = static_cast<int32_t>(std::lrint(128.0f * w2));
  const uint32_t* col = m->colours;
  for (int k = 0; k < 2; ++k) {
    const uint32_t a0 = col[i0 * 2 + k], a1 = col[i1 * 2 + k], a2 = col[i2 * 2 + k];
    uint32_t v = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t b0 = Byte(a0, c);
      const int32_t x = b0 + (((Byte(a1, c) - b0) * r1) >> 7) + (((Byte(a2, c) - b0) * r2) >> 7);
      v |= uint32_t(std::clamp(x, 0, 255)) << (c * 8);
    }
    (k == 0 ? out->colourA : out->colourB) = v;
  }

  const E3D_SURFACE_ATTRIBUTE* s = m->surface;
  uint32_t flags = s ? ((s->flags & ctx->primitiveMask) | ctx->forcedBits) : 0;
  // Forced bits cannot switch on anything in the low byte when the surface itself has none of
  // those bits set.
  if (!s || !(s->flags & 0xff)) flags &= ~0xffu;
  out->flags = flags;
  out->material = s;
  out->viewBase = s ? s->transparency : 0;
  out->viewFactor = s ? s->viewAngleFactor : 0;

  out->u = out->v = 0;
  out->texel = 0;
  const E3D_VERTEX_DATA* uv = m->mesh.texcoords;
  if (uv) {
    out->u = uv[i0].uv.u + w1 * (uv[i1].uv.u - uv[i0].uv.u) + w2 * (uv[i2].uv.u - uv[i0].uv.u);
    out->v = uv[i0].uv.v + w1 * (uv[i1].uv.v - uv[i0].uv.v) + w2 * (uv[i2].uv.v - uv[i0].uv.v);
  }
  // Other image kinds and depths leave the texel at 0. The size check also protects the clamp in
  // SampleTexel, which needs at least one column and row.
  const ZGL_IMAGE_INFO* tex = s ? s->texture1 : nullptr;
  if ((flags & E3D_SURF_TEXTURED) && tex && tex->size == ZGL_IMAGE_INFO_BUFFER && tex->pixels &&
      tex->bitsPerPixel == 32 && tex->width > 0 && tex->height > 0)
    out->texel = SampleTexel(tex, out->u, out->v, flags);
}
