// The ray-tracing front end: options, scene building and mesh packing,
// classification of prepared records, row claims shared by threads, and
// the tracing of claimed rows.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_ray_trace.h"
#include "simd/zgl_render_state.h"

namespace {

using Record = ZGLPreparedPrimitive;

// Turns primitive descriptions into mesh records, gathers them in groups of four and traces a
// 32-bit target row by row. Records are prepared first, then zglBuildRayScene packs them into the
// shadow, secondary and background scenes, zglBeginRowClaims opens a rectangle, and
// zglTraceClaimedRows does the work. The state lives in ctx->ray. Contexts that share a rectangle
// meet at its row flags, where an atomic exchange decides who gets a row. Scene data lies in the
// caller's stack heap, so it must stay in place while rays are traced.
float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Dist2(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return Dot3(d, d);
}
// The limit is kept as a bit pattern, and memcpy turns it into a float without a conversion or an
// aliasing problem.
float FarBits() {
  float f;
  std::memcpy(&f, &ZGL_RAY_FAR_BITS, 4);
  return f;
}

// Counts elements, not bytes. A count of zero still asks for 16 bytes.
template <class T>
T* Take(ZSLStackHeapHandle stack, size_t count) {
  return static_cast<T*>(zslStackHeapAllocate(stack, count > 0 ? count * sizeof(T) : 16));
}

// Forced bits are added after masking, but the low byte is cleared again if the surface has no bit
// of its own there. zglShadeRayHit works out its flags in the same way, so the two must change
// together.
uint32_t EffectiveFlags(const RenderKernelTable* ctx, const E3D_SURFACE_ATTRIBUTE* s) {
  if (!s) return 0;
  uint32_t f = (s->flags & ctx->primitiveMask) | ctx->forcedBits;
  if (!(s->flags & 0xff)) f &= ~0xffu;
  return f;
}

// Fills one packet lane from a triangle (V0, V1, V2).
void PackLane(float* pk, int lane, const float* v0, const float* v1, const float* v2) {
  // Stores by field and then by lane, the layout TestPacket loads as one register per field.
  auto set = [pk, lane](int field, float v) { pk[field * 4 + lane] = v; };
  float e1[3], e2[3], e3[3];
  const float l1 = std::sqrt(Dist2(v0, v1)), l2 = std::sqrt(Dist2(v0, v2)), l3 = std::sqrt(Dist2(v1, v2));
  for (int c = 0; c < 3; ++c) {
    e1[c] = (v0[c] - v1[c]) / l1;
    e2[c] = (v0[c] - v2[c]) / l2;
    e3[c] = (v1[c] - v2[c]) / l3;
  }
  // Left unnormalised: its length is the sine of the angle at V0, and TestPacket divides that
  // length out again.
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // With unit edges these are the cosines of the corner angles at V1 and V2.
  const float k1 = -Dot3(e1, e3), k2 = Dot3(e2, e3);
  const float c = std::max(k1, k2);
  // The edge slack grows with the distance from the eye or the size of the triangle, as rounding
  // errors do, and shrinks for thin corners. With |V0| = 100, l3 = 10 and a corner sine of at
  // least 1/8, it is 0.0002 * 100 = 0.02. The inner max keeps rounding from putting a negative
  // number under the root.
  const float k0 = 0.0002f * std::max(std::sqrt(Dot3(v0, v0)), 2.0f * l3) *
                   std::min(8.0f * std::sqrt(std::max(1.0f - c * c, 0.0f)), 1.0f);
  // The stored centre is V0 rather than the middle, so the sphere has to reach the farther of V1
  // and V2. Edges of 3 and 4 give a squared radius of 1.125 * 16 = 18, a little more than needed.
  for (int k = 0; k < 3; ++k) {
    set(ZGL_PK_CENTRE + k, v0[k]);
    set(ZGL_PK_NORMAL + k, n[k]);
    set(ZGL_PK_A + k, v1[k]);
    set(ZGL_PK_B + k, v2[k]);
    set(ZGL_PK_E1 + k, e1[k]);
    set(ZGL_PK_E2 + k, e2[k]);
    set(ZGL_PK_E3 + k, e3[k]);
  }
  set(ZGL_PK_RADIUS2, 1.125f * std::max(l1 * l1, l2 * l2));
  set(ZGL_PK_K0, k0);
  set(ZGL_PK_K1, k1);
  set(ZGL_PK_K2, k2);
}

// The whole scene as a group list: entry k = group k.
void RestoreList(ZGLGroupList& list, const ZGLRayScene& scene) {
  // Both places that fill entries reserve one pointer per group of the scene, which is what makes
  // this refill fit.
  const int32_t groups = (scene.objectCount + 3) >> 2;
  if (!list.entries || !scene.groups) {
    list.count = 0;
    return;
  }
  for (int32_t k = 0; k < groups; ++k) list.entries[k] = scene.groups + k;
  list.count = groups;
}

// Frees a list only if it came from this context's heap. Lists made by zglBuildRayScene lie in the
// stack heap and have no owned block, so their entries are left alone.
void FreeOwned(RenderKernelTable* ctx, ZGLGroupList& list) {
  if (list.owned) {
    zslHeapFree(ctx->paint.heap, list.owned, 0);
    list.entries = nullptr;
  }
  list.owned = nullptr;
}

// Casts the ray against the secondary group list, then the background.
void CastPrimary(const RenderKernelTable* ctx, ZGLRay* ray, const float* d, const float* o) {
  ray->hitCount = 0;
  zglIntersectRayGroupList(ctx->ray.secondaryList.entries, ctx->ray.secondaryList.count, ray, d, o);
  // The background is consulted only after a complete miss, so it lies behind the other objects
  // whatever its real distance.
  if (ray->hitCount == 0) {
    ray->hitCount = 0;
    zglIntersectRayGroupArray(ctx->ray.background.groups, ctx->ray.background.objectCount, ray, d, o);
  }
}

// Passes through one-sided surfaces seen from behind; false for a miss.
// A pass either excludes a mesh or moves the origin past a hit, so the
// walk ends; the bound only guards against degenerate geometry.
constexpr int32_t kMaxPasses = 4096;

bool TracePixel(const RenderKernelTable* ctx, ZGLRay* ray, const float* d, ZGLRayHit* hitOut, ZGLHitSurface* surf) {
  float o[4] = {0, 0, 0, 0};
  ray->selfDistance = 0;
  ray->maxDistance = FarBits();
  ray->originObject = nullptr;
  ray->originTriangle = -1;
  ray->excluded = nullptr;
  // One hit is enough, since the list keeps the nearest. The ray block in zglTraceClaimedRows has
  // room for exactly one, so raising this needs a larger block there.
  ray->maxHits = 1;
  const ZGLPreparedPrimitive* previous = nullptr;
  for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
    CastPrimary(ctx, ray, d, o);
    if (ray->hitCount == 0) return false;
    // Copied because the next cast overwrites the ray's hit list.
    const ZGLRayHit h = ray->hits[0];
    zglShadeRayHit(ctx, surf, &h);
    // A normal that points along the ray means the surface is seen from behind.
    if (!((surf->flags & E3D_SURF_ONE_SIDED) && Dot3(surf->normal, d) > 0)) {
      *hitOut = h;
      return true;
    }
    // The first rejected hit just bars its triangle, and the ray starts from the eye again. A
    // second rejection on the same mesh excludes the whole mesh. One on a different mesh moves the
    // origin past the hit by 1/1024 of its distance from the eye, so a hit at 2048 moves on by 2,
    // and lifts the exclusion.
    if (previous && h.object != previous) {
      const float e = std::sqrt(Dot3(h.point, h.point)) / 1024.0f;
      for (int c = 0; c < 3; ++c) o[c] = h.point[c] + d[c] * e;
      ray->selfDistance = e;
      ray->excluded = nullptr;
    } else if (previous) {
      ray->excluded = h.object;
    }
    ray->originObject = h.object;
    ray->originTriangle = h.triangle;
    ray->maxDistance = FarBits();
    previous = h.object;
  }
  return false;
}

}  // namespace

// Builds the packets and spheres the ray kernels read, and returns false for a mesh they cannot
// use. A record found in several scenes is packed once, as existing packets end the call early.
bool zglPackRayMesh(ZSLStackHeapHandle stack, ZGLPreparedPrimitive* m) {
  if (m->mesh.packets) return true;
  uint32_t* faces = m->mesh.faces;
  if (!faces || !m->positions) return false;
  const uint64_t bytes = faces[0], count = faces[1];
  // The list needs 8 header bytes and 16 per triangle, so two triangles take 40. The 64-bit
  // arithmetic keeps a huge count from wrapping round.
  if (count == 0 || bytes < 8 + count * 16) return false;
  const uint32_t vertices = static_cast<uint32_t>(std::max(m->vertexCount, 0));
  // Checks every index before anything is stored, because the packing below and the later shading
  // use them unchecked. One face that is not a triangle rejects the whole mesh.
  for (uint64_t t = 0; t < count; ++t) {
    const uint32_t* f = faces + 2 + t * 4;
    if (f[0] != 3 || f[1] >= vertices || f[2] >= vertices || f[3] >= vertices) return false;
  }
  // Rounds up: 130 triangles need 33 packets and 5 blocks, and the 5 blocks take 2 sphere groups.
  const uint64_t packets = (count + 3) / 4, blocks = (count + 31) / 32;
  auto* pk = static_cast<float*>(zslStackHeapAllocate(stack, packets * ZGL_RAY_PACKET_SIZE));
  auto* sp = static_cast<float*>(zslStackHeapAllocate(stack, (blocks + 3) / 4 * ZGL_RAY_SPHERE_GROUP_SIZE));
  std::memset(pk, 0, packets * ZGL_RAY_PACKET_SIZE);
  std::memset(sp, 0, (blocks + 3) / 4 * ZGL_RAY_SPHERE_GROUP_SIZE);
  const float* p = m->positions;
  for (uint64_t t = 0; t < count; ++t) {
    uint32_t* f = faces + 2 + t * 4;
    const float *v0 = p + size_t(f[1]) * 4, *v1 = p + size_t(f[2]) * 4, *v2 = p + size_t(f[3]) * 4;
    // Rotates the corners when the edge opposite V0 is the shortest, so (7, 8, 9) becomes (8, 9,
    // 7). A rotation keeps the winding. It is written to the face list itself so that
    // zglShadeRayHit sees the same order as the packet.
    if (Dist2(v1, v2) <= std::min(Dist2(v0, v1), Dist2(v0, v2))) {
      const uint32_t i0 = f[1];
      f[1] = f[2];
      f[2] = f[3];
      f[3] = i0;
    }
    PackLane(pk + (t / 4) * ZGL_PK_FIELDS * 4, int(t & 3), p + size_t(f[1]) * 4, p + size_t(f[2]) * 4,
             p + size_t(f[3]) * 4);
  }
  // Lanes past the last triangle stay zero apart from K0, which gets a fixed bit pattern. With 5
  // triangles these are lanes 1 to 3 of the second packet, and TestPacket masks them out as well.
  uint32_t padBits = ZGL_RAY_PAD_K0_BITS;
  for (uint64_t t = count; t < packets * 4; ++t)
    std::memcpy(pk + (t / 4) * ZGL_PK_FIELDS * 4 + ZGL_PK_K0 * 4 + (t & 3), &padBits, 4);
  for (uint64_t b = 0; b < blocks; ++b) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint64_t t = b * 32; t < std::min(count, b * 32 + 32); ++t)
      for (int k = 1; k <= 3; ++k)
        for (int c = 0; c < 3; ++c) {
          const float x = p[size_t(faces[2 + t * 4 + k]) * 4 + c];
          lo[c] = std::min(lo[c], x);
          hi[c] = std::max(hi[c], x);
        }
    float* g = sp + (b / 4) * 16;
    float r2 = 0;
    for (int c = 0; c < 3; ++c) {
      g[c * 4 + (b & 3)] = (lo[c] + hi[c]) * 0.5f;
      // Slightly more than half the extent, so rounding cannot leave a corner outside. A box of
      // side 2 gets a radius of about 1.734 instead of 1.732.
      const float h = (hi[c] - lo[c]) * 0.5005f;
      r2 += h * h;
    }
    g[12 + (b & 3)] = std::sqrt(r2);
  }
  // Set at the end, because non-null packets mark the mesh as ready for the kernels and for later
  // calls.
  m->mesh.packets = pk;
  m->mesh.spheres = sp;
  return true;
}

int32_t zglSetRayOptions(RenderKernelTable* ctx, const void* options) {
  const auto* o = static_cast<const ZGLRayOptions*>(options);
  ZGLRayContextState& r = ctx->ray;
  ctx->rayOptions = o->flags | ZGL_RAY_ALWAYS;
  r.shadowDistance = o->shadowDistance;
  r.secondaryDistance = o->secondaryDistance;
  r.recursionDepth = o->recursionDepth;
  // Looks at the caller's flags, not the stored ones, where the bit is always set. Extra hits
  // therefore count only if the caller asked for them.
  r.extraHits = (o->flags & ZGL_RAY_ALWAYS) ? o->extraHits : 0;
  r.shadowFade = 1.0f / o->shadowDistance;
  zglRenderSetFlags(ctx, ctx->renderFlags);
  return 0;
}

int32_t zglBuildRayScene(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* const* lists, const int32_t* counts) {
  ZGLRayContextState& r = ctx->ray;
  // The order is fixed by the caller's arrays: list 0 is shadow, 1 is secondary and 2 is
  // background. The background has no group list, since CastPrimary walks its array directly.
  ZGLRayScene* scenes[3] = {&r.shadow, &r.secondary, &r.background};
  ZGLGroupList* groupLists[3] = {&r.shadowList, &r.secondaryList, nullptr};
  for (int s = 0; s < 3; ++s) {
    const int32_t count = counts ? counts[s] : 0;
    auto* records = lists ? static_cast<Record* const*>(lists[s]) : nullptr;
    if (count <= 0 || !records) {
      scenes[s]->objectCount = 0;
      if (groupLists[s]) groupLists[s]->count = 0;
      continue;
    }
    const int32_t groupCount = (count + 3) >> 2;
    auto* groups = static_cast<ZGLObjectGroup*>(zslStackHeapAllocate(stack, size_t(groupCount) * ZGL_RAY_GROUP_SIZE));
    // Zeroing leaves null objects in unused lanes, which TestGroup relies on when it tests all
    // four.
    std::memset(groups, 0, size_t(groupCount) * ZGL_RAY_GROUP_SIZE);
    int32_t taken = 0;
    for (int32_t i = 0; i < count; ++i) {
      Record* m = records[i];
      if (!m || !e3dIsMesh(m->flags)) continue;
      if (!zglPackRayMesh(stack, m)) continue;
      // Places records by the number accepted, not by i, so rejected ones leave no gaps. If 5 of 6
      // are accepted, they fill group 0 and lane 0 of group 1, as the lane counts in the
      // intersection code expect.
      ZGLObjectGroup& g = groups[taken >> 2];
      const int lane = taken & 3;
      g.cx[lane] = m->centre[0];
      g.cy[lane] = m->centre[1];
      g.cz[lane] = m->centre[2];
      g.radius[lane] = m->mesh.radius;
      g.objects[lane] = m;
      ++taken;
    }
    scenes[s]->groups = groups;
    scenes[s]->objectCount = taken;
    if (groupLists[s]) {
      ZGLGroupList& list = *groupLists[s];
      const int32_t n = (taken + 3) >> 2;
      list.count = n;
      if (n) {
        list.entries = Take<ZGLObjectGroup*>(stack, size_t(n));
        list.owned = nullptr;
        for (int32_t k = 0; k < n; ++k) list.entries[k] = groups + k;
      }
    }
  }
  return 0;
}

namespace {

// A mesh record for ray tracing, from a mesh or a polygon description; not
// rejected for being out of view.
Record* PrepareRayMesh(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const E3D_PRIMITIVE_HEADER* h) {
  const int32_t n = static_cast<int32_t>(h->count);
  // The upper limit also guarantees that the signed n is positive and that the sizes below stay
  // small.
  if (h->count < 3 || h->count > 0x1000000) return nullptr;
  auto* r = static_cast<Record*>(zslStackHeapAllocate(stack, sizeof(Record)));
  // Optional arrays start as null, which later code reads as absent, and null packets mean the
  // mesh is not packed yet.
  std::memset(r, 0, sizeof(Record));
  r->flags = E3D_PRIM_MESH | (h->kind & E3D_PRIM_FEATURE_BITS);
  r->surface = h->surface;
  r->surfaceFlags = EffectiveFlags(ctx, h->surface);
  const E3D_SURFACE_ATTRIBUTE* s = h->surface;
  const bool textured = (h->kind & E3D_PRIM_TEXCOORDS) && s && (s->flags & E3D_SURF_TEXTURED);
  r->vertexCount = n;
  r->positions = Take<float>(stack, size_t(n) * 4);
  r->screen = Take<float>(stack, size_t(n) * 2);
  r->colours = Take<uint32_t>(stack, size_t(n) * 2);
  const bool normals = h->kind & E3D_PRIM_NORMALS;
  if (normals) r->normals = Take<float>(stack, size_t(n) * 4);
  if (textured) r->mesh.texcoords = Take<E3D_VERTEX_DATA>(stack, size_t(n));
  // The record is the first block taken here, so it is the mark handed back when a later step
  // fails.
  auto fail = [&]() -> Record* {
    zslStackHeapLeave(stack, r);
    return nullptr;
  };
  if (e3dIsMesh(h->kind)) {
    const auto* d = reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(h);
    if (!d->positions || (normals && !d->normals)) return fail();
    std::memcpy(r->positions, d->positions, size_t(n) * 16);
    if (normals) std::memcpy(r->normals, d->normals, size_t(n) * 16);
    for (int32_t i = 0; i < n; ++i) {
      if (textured) r->mesh.texcoords[i] = d->items[i];
      if (h->kind & E3D_PRIM_COLORS) std::memcpy(r->colours + i * 2, &d->items[i].color, 8);
    }
    // The face list directly follows the n vertex items.
    const uint32_t* faces = reinterpret_cast<const uint32_t*>(d->items + n);
    // At least the two header words are copied, and the stored size is raised to match. The
    // contents are checked later, in zglPackRayMesh.
    const uint32_t faceBytes = std::max<uint32_t>(faces[0], 8);
    r->mesh.faces = Take<uint32_t>(stack, (faceBytes + 3) / 4);
    std::memcpy(r->mesh.faces, faces, faceBytes);
    r->mesh.faces[0] = faceBytes;
  } else {
    const auto* d = reinterpret_cast<const E3D_PRIMITIVE_POLYGON*>(h);
    for (int32_t i = 0; i < n; ++i) {
      const E3D_POLYGON_VERTEX& v = d->vertices[i];
      if (!v.position || (normals && !v.normal)) return fail();
      std::memcpy(r->positions + i * 4, v.position, 16);
      r->positions[i * 4 + 3] = 0;
      if (normals) {
        const float* q = &v.normal->x;
        // Polygon normals are brought to unit length here, whereas mesh normals are copied as
        // given.
        const float k = zglRsqrtEstimate(Dot3(q, q));
        for (int c = 0; c < 3; ++c) r->normals[i * 4 + c] = q[c] * k;
        r->normals[i * 4 + 3] = 0;
      }
      if (textured) r->mesh.texcoords[i] = v.data;
      if (h->kind & E3D_PRIM_COLORS) std::memcpy(r->colours + i * 2, &v.data.color, 8);
    }
    // The fan {0, m, m + 1}.
    const uint32_t triangles = uint32_t(n - 2);
    // Five corners give three triangles, (0,1,2), (0,2,3) and (0,3,4), with a list size of 8 + 3 *
    // 16 = 56 bytes.
    r->mesh.faces = Take<uint32_t>(stack, 2 + size_t(triangles) * 4);
    r->mesh.faces[0] = 8 + triangles * 16;
    r->mesh.faces[1] = triangles;
    for (uint32_t m = 1; m <= triangles; ++m) {
      uint32_t* f = r->mesh.faces + 2 + (m - 1) * 4;
      f[0] = 3, f[1] = 0, f[2] = m, f[3] = m + 1;
    }
  }
  if (!(h->kind & E3D_PRIM_COLORS))
    for (int32_t i = 0; i < n; ++i) {
      r->colours[i * 2] = s ? s->color : 0xffffff;
      r->colours[i * 2 + 1] = s ? s->color2 : 0;
    }
  // Without texture coordinates in the record, its flags must not promise any.
  if (!textured) {
    r->flags &= ~E3D_PRIM_TEXCOORDS;
    r->surfaceFlags &= ~E3D_SURF_TEXTURED;
  }
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], r->positions[i * 4 + c]);
      hi[c] = std::max(hi[c], r->positions[i * 4 + c]);
    }
  float len2 = 0;
  for (int c = 0; c < 3; ++c) {
    r->mesh.boundsMin[c] = lo[c];
    r->mesh.boundsMax[c] = hi[c];
    r->centre[c] = (lo[c] + hi[c]) / 2;
    len2 += (hi[c] - lo[c]) * (hi[c] - lo[c]);
  }
  // Half the box diagonal: a box of 2 by 4 by 4 has a diagonal of 6 and a radius of 3. Together
  // with centre it forms the sphere that TestGroup checks.
  r->mesh.radius = std::sqrt(len2) / 2;
  return r;
}

// Bit 1 means the box is in view, but bits 2 and 4 mean the opposite of use: no part in shadows,
// and no part in reflection or refraction. Code 0 is thus an unseen object that still matters to
// both, and code 6 is one that nothing needs.
uint32_t Classify(const RenderKernelTable* ctx, const Record* r) {
  uint32_t code = 0;
  const float* lo = r->mesh.boundsMin;
  const float* hi = r->mesh.boundsMax;
  if (lo[2] < ctx->farPlane && hi[2] > ctx->nearPlane) {
    const float k = ctx->workingProjection[2] / hi[2];
    const float x0 = lo[0] * k + ctx->workingProjection[0], y0 = lo[1] * k + ctx->workingProjection[1];
    const float x1 = hi[0] * k + ctx->workingProjection[0], y1 = hi[1] * k + ctx->workingProjection[1];
    const ZGL_RECT& c = ctx->paint.clip;
    if (!(x1 < c.left || y1 < c.top || x0 > c.right || y0 > c.bottom)) code |= 1;
  }
  const uint32_t f = r->surfaceFlags, o = ctx->rayOptions;
  // Set when shadows are off or when the surface has bit 24.
  if (!((o & ZGL_RAY_SHADOWS) && !(f & (1u << 24)))) code |= 2;
  if (!(o & (ZGL_RAY_REFLECTION | ZGL_RAY_REFRACTION)))
    code |= 4;
  else if ((f & (1u << 26)) || ((o & ZGL_RAY_MARKED_ONLY) && !(f & (1u << 27))))
    code |= 4;
  return code;
}

}  // namespace

// Returns a prepared record, or null if the input is unusable or no kind of ray needs it. The code
// is zeroed first, so a null result from the mesh path reports 0.
void* zglSsePreparePrimitiveEx(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description,
                               uint32_t* code) {
  const auto* h = static_cast<const E3D_PRIMITIVE_HEADER*>(description);
  if (code) *code = 0;
  if (!stack || !h) return nullptr;
  // Kinds that are neither a mesh nor a plain polygon go to the ordinary preparation. They report
  // 6, so they count for neither shadow nor secondary rays.
  if (!(h->kind & E3D_PRIM_MESH) && (h->kind & ~E3D_PRIM_FEATURE_BITS)) {
    void* r = zglSsePreparePrimitive(ctx, stack, description);
    if (code) *code = 6;
    return r;
  }
  if ((h->kind & E3D_PRIM_MESH) && !e3dIsMesh(h->kind)) return nullptr;
  Record* r = PrepareRayMesh(ctx, stack, h);
  if (!r) return nullptr;
  const uint32_t c = Classify(ctx, r);
  if (c == 6) {
    zslStackHeapLeave(stack, r);
    return nullptr;
  }
  if (code) *code = c;
  return r;
}

// Run this before any claiming starts, since it rewinds the cursor and clears the flags, and rows
// already taken would be handed out again. The edges are inclusive, and flag 0 belongs to the top
// row, so rowClaims needs bottom - top + 1 entries.
int32_t zglBeginRowClaims(RenderKernelTable* ctx, const ZGL_RECT* rect) {
  ZGL_RECT c = ctx->paint.clip;
  if (rect) {
    c.left = std::max(c.left, rect->left);
    c.top = std::max(c.top, rect->top);
    c.right = std::min(c.right, rect->right);
    c.bottom = std::min(c.bottom, rect->bottom);
  }
  ctx->ray.claimRect = c;
  ctx->ray.claimCursor = 0;
  if (ctx->rowClaims)
    for (int32_t y = c.top; y <= c.bottom; ++y) std::atomic_ref<uint32_t>(ctx->rowClaims[y - c.top]).store(0);
  return 0;
}

// Hands out a run of neighbouring free rows and returns its length. For rows 10 to 19 with row 10
// taken and maxRows 4, the result is rows 11 to 14 and the cursor moves to 5. When it returns 0,
// top and bottom in out are not set.
int32_t zglClaimRows(RenderKernelTable* ctx, ZGL_RECT* out, int32_t maxRows, int32_t reserve) {
  const ZGL_RECT& c = ctx->ray.claimRect;
  out->left = c.left;
  out->right = c.right;
  if (!ctx->rowClaims || maxRows <= 0) return 0;
  int64_t y = int64_t(c.top) + ctx->ray.claimCursor;
  // Holds back the end of the rectangle: at row 90 with bottom 99, a reserve of 9 still passes and
  // 10 returns 0.
  if (y + reserve > c.bottom) return 0;
  auto flag = [&](int64_t row) { return std::atomic_ref<uint32_t>(ctx->rowClaims[row - c.top]); };
  while (y <= c.bottom && flag(y).exchange(1) != 0) ++y;
  if (y > c.bottom) {
    ctx->ray.claimCursor = c.bottom - c.top + 1;
    return 0;
  }
  out->top = static_cast<int32_t>(y);
  int32_t taken = 1;
  // The run stops at the first row someone else holds, because out can describe only one unbroken
  // range.
  while (taken < maxRows && y + 1 <= c.bottom && flag(y + 1).exchange(1) == 0) {
    ++y;
    ++taken;
  }
  out->bottom = static_cast<int32_t>(y);
  ctx->ray.claimCursor = static_cast<int32_t>(y + 1 - c.top);
  return taken;
}

// Returns 0 when the rows are done, 1 when the context is not ready and 2 when cancelled. Rows
// come from the shared context if one is given, while the scene, target and buffers are those of
// ctx.
int32_t zglTraceClaimedRows(RenderKernelTable* ctx, RenderKernelTable* shared) {
  // Traced pixels are 32-bit: another target depth counts as no target.
  if (!ctx->rowClaims || !ctx->paint.target || ctx->paint.target->bitsPerPixel != 32) return 1;
  const ZGLLightingBuffers buf = zglLightingBuffers(ctx);
  if (!buf.normals) return 1;
  ZGLRayContextState& r = ctx->ray;
  r.traced.store(0, std::memory_order_relaxed);
  // Clears an earlier cancel request, so only requests made after this point stop the trace.
  r.cancel.store(0, std::memory_order_relaxed);
  RestoreList(r.shadowList, r.shadow);
  RestoreList(r.secondaryList, r.secondary);
  RenderKernelTable* owner = shared ? shared : ctx;
  const ZGL_RECT rect = owner->ray.claimRect;
  uint32_t* flags = owner->rowClaims;
  if (!flags) return 1;
  // A shared rectangle may reach past this context's own target: such rows
  // are left to others and columns are cut to the target.
  const ZGL_IMAGE_INFO* own = ctx->paint.target;
  const int32_t left = std::max(rect.left, 0), right = std::min(rect.right, own->width - 1);

  const ZGL_IMAGE_INFO* target = ctx->paint.target;
  const float cx = ctx->workingProjection[0], cy = ctx->workingProjection[1], f = ctx->workingProjection[2];
  alignas(16) unsigned char rayBlock[ZGL_RAY_HEADER_SIZE + ZGL_RAY_HIT_SIZE];
  auto* ray = reinterpret_cast<ZGLRay*>(rayBlock);

  for (int32_t y = rect.top; y <= rect.bottom; ++y) {
    if (y < 0 || y >= own->height) continue;
    // The exchange claims the row: only the caller that reads 0 traces it. Rows outside the target
    // are skipped before this, so their flags stay clear.
    if (std::atomic_ref<uint32_t>(flags[y - rect.top]).exchange(1) != 0) continue;
    auto* row = reinterpret_cast<uint32_t*>(target->pixels + int64_t(y) * target->pitch);
    int32_t batch = 0, batchX = left;
    const ZGLPreparedPrimitive* batchObject = nullptr;
    int32_t batchTriangle = -1;
    const E3D_SURFACE_ATTRIBUTE* material = nullptr;
    ZGLEyeRecord eye{};
    // Lights the collected points in one call and stores the second colour of each pair, made
    // opaque. A batch can span a whole row, so the lighting buffers must hold right - left + 1
    // points.
    auto flush = [&]() {
      if (batch > 0) {
        eye.primitive = batchObject;
        eye.polygon = batchTriangle;
        zglLightPoints(ctx, material, buf.normals, buf.positions, buf.colours, buf.texels, batch, &eye,
                       r.recursionDepth);
        for (int32_t i = 0; i < batch; ++i) row[batchX + i] = buf.colours[i * 2 + 1] | 0xff000000u;
        r.traced.fetch_add(uint32_t(batch), std::memory_order_relaxed);
      }
      batch = 0;
    };
    for (int32_t x = left; x <= right; ++x) {
      float d[4] = {float(x) - cx, float(y) - cy, f, 0};
      // Gives the direction unit length, as the sphere tests and the distances along the ray
      // require.
      const float k = zglRsqrtEstimate(Dot3(d, d));
      for (int c = 0; c < 3; ++c) d[c] *= k;
      ZGLRayHit hit{};
      ZGLHitSurface s{};
      if (!TracePixel(ctx, ray, d, &hit, &s)) {
        // Flushes before batchX moves, because the pending points are written relative to it.
        flush();
        row[x] = 0;
        r.traced.fetch_add(1, std::memory_order_relaxed);
        batchX = x + 1;
      } else {
        // A batch covers neighbouring pixels on one triangle, since a single material and eye
        // record serve all its points. The flush must come before these are replaced below.
        if (batch == 0 || hit.object != batchObject || hit.triangle != batchTriangle) {
          flush();
          batchX = x;
          batchObject = hit.object;
          batchTriangle = hit.triangle;
        }
        std::memcpy(buf.normals + batch * 4, s.normal, 16);
        const float p[4] = {hit.point[0], hit.point[1], hit.point[2], 0};
        std::memcpy(buf.positions + batch * 4, p, 16);
        buf.colours[batch * 2] = s.colourA;
        buf.colours[batch * 2 + 1] = s.colourB;
        buf.texels[batch] = s.texel;
        material = s.material;
        std::memcpy(eye.face, s.face, 16);
        ++batch;
      }
      // Checked after each pixel, and the exchange uses up the request. Points still waiting in
      // the batch are not written.
      if (r.cancel.exchange(0, std::memory_order_relaxed) != 0) return 2;
    }
    // Batches end with the row, since flush writes through this row's pointer.
    flush();
  }
  return 0;
}

// Only raises a flag, so the call returns before the trace has stopped.
int32_t zglCancelRayTracing(RenderKernelTable* ctx) {
  ctx->ray.cancel.store(1, std::memory_order_relaxed);
  return 0;
}

int32_t zglGetRayStatus(RenderKernelTable* ctx, uint32_t* out) {
  *out = ctx->ray.traced.load(std::memory_order_relaxed);
  return 0;
}

void zglRayDetach(RenderKernelTable* ctx) {
  FreeOwned(ctx, ctx->ray.shadowList);
  FreeOwned(ctx, ctx->ray.secondaryList);
  ctx->ray.shadowList.count = 0;
  ctx->ray.secondaryList.count = 0;
}

// Lets another context trace the same scenes. The group arrays are shared with the source and must
// outlive this use, while the pointer lists are copied into this context's own heap, so refilling
// them leaves the source alone.
void zglRayInheritState(RenderKernelTable* ctx, const RenderKernelTable* source) {
  const ZGLRayContextState& s = source->ray;
  const ZGLRayOptions o{source->rayOptions, s.shadowDistance, s.secondaryDistance, s.recursionDepth, s.extraHits};
  zglSetRayOptions(ctx, &o);
  // Set directly because zglSetRayOptions drops the extra hits when the source's options lack
  // ZGL_RAY_ALWAYS.
  ctx->ray.extraHits = s.extraHits;
  ctx->ray.shadow = s.shadow;
  ctx->ray.secondary = s.secondary;
  ctx->ray.background = s.background;
  auto copy = [ctx](ZGLGroupList& to, const ZGLGroupList& from, const ZGLRayScene& scene) {
    FreeOwned(ctx, to);
    to.count = 0;
    // Reserves room for the whole scene even if the source list is shorter, since RestoreList
    // later fills in every group. Ten objects need 3 entries though just one may be copied.
    const int32_t n = (scene.objectCount + 3) >> 2;
    if (n <= 0 || !from.entries) return;
    auto* block = static_cast<ZGLObjectGroup**>(
        zslHeapAllocate(ctx->paint.heap, size_t(n) * sizeof(void*), ZSL_HEAP_NO_MESSAGE));
    // If the heap has no room, the list stays empty instead of reporting a failure.
    if (!block) return;
    const int32_t count = std::min(from.count, n);
    std::memcpy(block, from.entries, size_t(count) * sizeof(void*));
    to.entries = block;
    to.owned = block;
    to.count = count;
  };
  copy(ctx->ray.shadowList, s.shadowList, s.shadow);
  copy(ctx->ray.secondaryList, s.secondaryList, s.secondary);
}
