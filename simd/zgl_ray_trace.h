// Ray tracing in the SSE render context: the ray scene (object groups and
// triangle packets), the ray and hit records, the intersection and hit
// shading kernels, the lighting kernel with its ray-traced effects, and
// the row-claiming front end.
//
// Layout rules (64-bit: pointers widened, field order kept; sizes are the
// named constants below, never the 32-bit ones):
// - An object group holds four bounding spheres as SoA floats (centre x,
//   then y, then z, then radius) and four object pointers; a lane without
//   an object is all 0. A scene is one block of consecutive groups.
// - An object is a prepared mesh record (ZGLPreparedPrimitive) whose face
//   list holds triangles only: {bytes, count, then per triangle 3 and its
//   three vertex indices}. Its ray data (packets, block spheres) are built
//   once, on the first packing, and kept in the record.
// - A triangle packet holds four consecutive triangles as 26 SoA fields of
//   four floats; lanes past the last triangle are 0 with k0 = -2^32, which
//   no ray ever passes.
// - A ray record is followed by its hit list, nearest first, never longer
//   than maxHits entries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/e3d_records.h"
#include "simd/zgl_kernel_context.h"

struct ZGLPreparedPrimitive;

struct alignas(16) ZGLObjectGroup {
  float cx[4], cy[4], cz[4], radius[4];
  ZGLPreparedPrimitive* objects[4];
};
constexpr size_t ZGL_RAY_GROUP_SIZE = 96;  // 80 with 32-bit pointers
static_assert(sizeof(ZGLObjectGroup) == ZGL_RAY_GROUP_SIZE);

// Triangle packet fields (each four floats, lane i = triangle i).
enum : int32_t {
  ZGL_PK_CENTRE = 0,   // V0: centre of the triangle's bounding sphere
  ZGL_PK_NORMAL = 3,   // E1 x E2
  ZGL_PK_A = 6,        // V1
  ZGL_PK_B = 9,        // V2
  ZGL_PK_E1 = 12,      // (V0 - V1) / |V0 - V1|
  ZGL_PK_E2 = 15,      // (V0 - V2) / |V0 - V2|
  ZGL_PK_E3 = 18,      // (V1 - V2) / |V1 - V2|
  ZGL_PK_RADIUS2 = 21,
  ZGL_PK_K0 = 22,
  ZGL_PK_K1 = 23,
  ZGL_PK_K2 = 24,
  ZGL_PK_FIELDS = 26,
};
constexpr size_t ZGL_RAY_PACKET_SIZE = 416;
constexpr size_t ZGL_RAY_SPHERE_GROUP_SIZE = 64;
constexpr uint32_t ZGL_RAY_PAD_K0_BITS = 0xcf800000u;  // -2^32
constexpr uint32_t ZGL_RAY_FAR_BITS = 0x7f000000u;     // 2^127
constexpr int32_t ZGL_RAY_MAX_DEPTH = 64;              // deeper nesting counts as this

struct ZGLRayHit {
  float point[3];
  const ZGLPreparedPrimitive* object;
  int32_t triangle;
  float t;
};
constexpr size_t ZGL_RAY_HIT_SIZE = 32;  // 24 with 32-bit pointers
static_assert(sizeof(ZGLRayHit) == ZGL_RAY_HIT_SIZE);

struct ZGLRay {
  float selfDistance;
  float maxDistance;
  const ZGLPreparedPrimitive* originObject;
  int32_t originTriangle;
  const ZGLPreparedPrimitive* excluded;
  int32_t hitCount;
  int32_t maxHits;
  ZGLRayHit hits[1];  // maxHits entries
};
constexpr size_t ZGL_RAY_HEADER_SIZE = offsetof(ZGLRay, hits);
inline size_t zglRayBytes(int64_t maxHits) {
  return ZGL_RAY_HEADER_SIZE + size_t(maxHits < 1 ? 1 : maxHits) * ZGL_RAY_HIT_SIZE;
}

// What ShadeRayHit finds at a hit.
struct alignas(16) ZGLHitSurface {
  float normal[4];
  float face[4];  // turned to the normal's side
  float w1, w2;
  float u, v;
  uint32_t colourA, colourB;
  const E3D_SURFACE_ATTRIBUTE* material;
  uint32_t flags;
  uint32_t texel;  // 0 when untextured
  int32_t viewBase, viewFactor;
};

// The surface that rays leave and must not hit again.
struct alignas(16) ZGLEyeRecord {
  float position[4];
  float face[4];
  const void* primitive;
  int32_t polygon;
};

// SetRayOptions' argument.
struct ZGLRayOptions {
  uint32_t flags;
  float shadowDistance;
  float secondaryDistance;
  int32_t recursionDepth;
  int32_t extraHits;
};
constexpr uint32_t ZGL_RAY_SHADOWS = 0x1;
constexpr uint32_t ZGL_RAY_TRANSLUCENT_SHADOWS = 0x2;
constexpr uint32_t ZGL_RAY_ALWAYS = 0x4;
constexpr uint32_t ZGL_RAY_REFLECTION = 0x10;
constexpr uint32_t ZGL_RAY_REFRACTION = 0x20;
constexpr uint32_t ZGL_RAY_MARKED_ONLY = 0x40;

// BuildRayScene's lists: shadow, secondary, background.
struct ZGLRaySceneLists {
  void* const* records[3];
  int32_t counts[3];
};

// Kernels (zgl_ray_intersect.cpp).
void zglIntersectRayGroupList(ZGLObjectGroup* const* groups, int32_t groupCount, ZGLRay* ray, const float* direction,
                              const float* origin);
void zglIntersectRayGroupArray(const ZGLObjectGroup* groups, int32_t objectCount, ZGLRay* ray,
                               const float* direction, const float* origin);
void zglIntersectRayMesh(const ZGLPreparedPrimitive* mesh, ZGLRay* ray, const float* direction, const float* origin);
void zglShadeRayHit(const RenderKernelTable* ctx, ZGLHitSurface* out, const ZGLRayHit* hit);
int32_t zglCollectGroupsNearSphere(ZGLObjectGroup** out, const ZGLObjectGroup* groups, int32_t objectCount,
                                   const float* centre, float radius);
// Inserts a hit into the ray's sorted list (the rule of the mesh test).
void zglInsertRayHit(ZGLRay* ray, const float* point, const ZGLPreparedPrimitive* object, int32_t triangle, float t);

// Scene set-up (zgl_ray_scene.cpp). Packing rewrites the face list's
// indices in place; false when the face list is not all triangles with
// indices below the vertex count (the mesh is then left out).
bool zglPackRayMesh(ZSLStackHeapHandle stack, ZGLPreparedPrimitive* mesh);
int32_t zglSetRayOptions(RenderKernelTable* ctx, const void* options);
int32_t zglBuildRayScene(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* const* lists, const int32_t* counts);
void* zglSsePreparePrimitiveEx(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description,
                               uint32_t* code);
int32_t zglBeginRowClaims(RenderKernelTable* ctx, const ZGL_RECT* rect);
int32_t zglClaimRows(RenderKernelTable* ctx, ZGL_RECT* out, int32_t maxRows, int32_t reserve);
int32_t zglTraceClaimedRows(RenderKernelTable* ctx, RenderKernelTable* shared);
int32_t zglCancelRayTracing(RenderKernelTable* ctx);
int32_t zglGetRayStatus(RenderKernelTable* ctx, uint32_t* out);
// The ray part of InheritState and of AttachTarget (which empties the
// group lists and frees blocks a worker owns).
void zglRayInheritState(RenderKernelTable* ctx, const RenderKernelTable* source);
void zglRayDetach(RenderKernelTable* ctx);

// The lighting kernel (zgl_light_points.cpp). Always 0.
int32_t zglLightPoints(RenderKernelTable* ctx, const void* material, const float* normals, const float* positions,
                       uint32_t* pairs, const uint32_t* texels, int32_t count, const ZGLEyeRecord* eye,
                       int32_t depth);
// Calls of zglLightPoints so far in this process (relaxed; for tests of
// how the front end batches its hits).
uint64_t zglLightPointsCalls();

// The per-pixel lighting buffers of AttachTarget ((width + 16) x 44 bytes):
// normals and positions (16 bytes per pixel), colour pairs (8), texels (4).
struct ZGLLightingBuffers {
  float* normals;
  float* positions;
  uint32_t* colours;
  uint32_t* texels;
  int32_t capacity;  // pixels
};
inline ZGLLightingBuffers zglLightingBuffers(RenderKernelTable* ctx) {
  ZGLLightingBuffers b{};
  if (!ctx->lightingBuffers || !ctx->paint.target) return b;
  const size_t n = size_t(ctx->paint.target->width) + 16;
  b.normals = reinterpret_cast<float*>(ctx->lightingBuffers);
  b.positions = reinterpret_cast<float*>(ctx->lightingBuffers + n * 16);
  b.colours = reinterpret_cast<uint32_t*>(ctx->lightingBuffers + n * 32);
  b.texels = reinterpret_cast<uint32_t*>(ctx->lightingBuffers + n * 40);
  b.capacity = static_cast<int32_t>(n);
  return b;
}
