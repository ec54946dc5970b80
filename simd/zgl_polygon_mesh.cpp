// DrawPolygonMesh: the SSE DrawPrimitive of a polygon mesh. The set-up has
// chosen the span routines and the row driver once for the mesh; this
// routine walks the polygon list ({bytes, count, then per polygon n and n
// vertex indices}), and per polygon gathers, culls, near-clips, projects,
// builds the span list, sets up the gradients and draws.
//
// Rules: the polygon index counts every entry, drawn or skipped, so the
// indices the ray tracer sees are the mesh's own. A walk that would leave
// the list's bytes or an index past the vertex count ends the mesh.
// Per-polygon scratch comes from the context heap (a polygon may have any
// number of vertices), never from the thread's stack.
#include "simd/zgl_polygon_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_ray_trace.h"
#include "simd/zgl_span_list.h"

namespace {

using Record = ZGLPreparedPrimitive;

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Cross(const float* a, const float* b, float* r) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

// Scratch for one polygon of n vertices: gathered arrays (n) and clipped
// ones (2n), 16-byte aligned.
struct Scratch {
  float* positions = nullptr;  // 2n x 4
  float* normals = nullptr;    // 2n x 4
  uint32_t* colours = nullptr; // 2n x 2
  float* screen = nullptr;     // 2n x 2
  float* clipPositions = nullptr;
  float* clipNormals = nullptr;
  uint32_t* clipColours = nullptr;
  void* block = nullptr;
  size_t capacity = 0;

  bool Reserve(ZSLHeapHandle heap, size_t n) {
    if (n <= capacity) return true;
    if (block) zslHeapFree(heap, block, 0);
    const size_t bytes = n * (16 + 16 + 8) + 2 * n * (16 + 16 + 8 + 8) + 16 * 8;
    block = zslHeapAllocate(heap, bytes, ZSL_HEAP_NO_MESSAGE);
    capacity = block ? n : 0;
    if (!block) return false;
    auto p = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15};
    auto take = [&p](size_t b) {
      const uintptr_t at = p;
      p = (p + b + 15) & ~uintptr_t{15};
      return at;
    };
    positions = reinterpret_cast<float*>(take(n * 16));
    normals = reinterpret_cast<float*>(take(n * 16));
    colours = reinterpret_cast<uint32_t*>(take(n * 8));
    clipPositions = reinterpret_cast<float*>(take(2 * n * 16));
    clipNormals = reinterpret_cast<float*>(take(2 * n * 16));
    clipColours = reinterpret_cast<uint32_t*>(take(2 * n * 8));
    screen = reinterpret_cast<float*>(take(2 * n * 8));
    return true;
  }
};

// Texture frame (origin, u axis, v axis) of three vertices with texture
// coordinates, as the SSE preparation derives it for a polygon.
void TextureFrame(const float* p0, const float* p1, const float* p2, const float* t0, const float* t1, const float* t2,
                  float* origin, float* uAxis, float* vAxis) {
  float d1u = t1[0] - t0[0], d1v = t1[1] - t0[1];
  float d2u = t2[0] - t0[0], d2v = t2[1] - t0[1];
  if (std::fabs(d1u) < 1e-13f && std::fabs(d1v) < 1e-13f) {
    const float k = 1.0f / std::sqrt(d2u * d2u + d2v * d2v);
    d1u = -d2v * k;
    d1v = d2u * k;
  }
  if (std::fabs(d2u) < 1e-13f && std::fabs(d2v) < 1e-13f) {
    const float k = 1.0f / std::sqrt(d1u * d1u + d1v * d1v);
    d2u = -d1v * k;
    d2v = d1u * k;
  }
  const float det = d1u * d2v - d1v * d2u;
  for (int c = 0; c < 3; ++c) {
    const float e1 = p1[c] - p0[c], e2 = p2[c] - p0[c];
    const float u = (d2v * e1 - d1v * e2) / det;
    const float v = (d1u * e2 - d2u * e1) / det;
    uAxis[c] = u;
    vAxis[c] = v;
    origin[c] = p0[c] - (t0[0] * u + t0[1] * v);
  }
  uAxis[3] = vAxis[3] = origin[3] = 0;
}

}  // namespace

int32_t zglClipPolygonNear(const float* positions, const float* normals, const uint32_t* colours, int32_t n,
                           float zn, float* outPositions, float* outNormals, uint32_t* outColours) {
  int32_t m = 0;
  for (int32_t cur = 0, prev = n - 1; cur < n; prev = cur++) {
    const float zc = positions[cur * 4 + 2], zp = positions[prev * 4 + 2];
    if ((zc >= zn) != (zp >= zn)) {
      const float t = (zc - zn) / (zc - zp);
      for (int c = 0; c < 4; ++c) {
        const float pc = positions[cur * 4 + c], pp = positions[prev * 4 + c];
        const float nc = normals[cur * 4 + c], np = normals[prev * 4 + c];
        outPositions[m * 4 + c] = pc + (pp - pc) * t;
        outNormals[m * 4 + c] = nc + (np - nc) * t;
      }
      outPositions[m * 4 + 2] = zn;
      const int32_t w = int32_t(512.0f * t) * 128;
      for (int k = 0; k < 2; ++k) {
        const uint32_t cc = colours[cur * 2 + k], cp = colours[prev * 2 + k];
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
          const int32_t a = int32_t((cc >> (8 * c)) & 0xff), b = int32_t((cp >> (8 * c)) & 0xff);
          out |= uint32_t(std::clamp(a + (((b - a) * w) >> 16), 0, 255)) << (8 * c);
        }
        outColours[m * 2 + k] = out;
      }
      ++m;
    }
    if (zc >= zn) {
      std::memcpy(outPositions + m * 4, positions + cur * 4, 16);
      std::memcpy(outNormals + m * 4, normals + cur * 4, 16);
      std::memcpy(outColours + m * 2, colours + cur * 2, 8);
      ++m;
    }
  }
  return m;
}

int32_t DrawPolygonMesh(RenderKernelTable* ctx) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const auto* mesh = static_cast<const Record*>(st->mesh);
  if (!mesh || !mesh->mesh.faces || !mesh->positions || st->driver <= 0 || st->driver > 4) return 0;
  const uint32_t flags = mesh->surfaceFlags;
  ZGLRayContextState& ray = ctx->ray;

  // Scene groups near the mesh for shadow and secondary rays.
  if ((flags & 0x10) && ray.shadow.objectCount > 0 && ray.shadowList.entries)
    ray.shadowList.count = zglCollectGroupsNearSphere(ray.shadowList.entries, ray.shadow.groups,
                                                      ray.shadow.objectCount, mesh->centre,
                                                      mesh->mesh.radius + ray.shadowDistance);
  if ((flags & 0x60) && ray.secondary.objectCount > 0 && ray.secondaryList.entries)
    ray.secondaryList.count = zglCollectGroupsNearSphere(ray.secondaryList.entries, ray.secondary.groups,
                                                         ray.secondary.objectCount, mesh->centre,
                                                         mesh->mesh.radius + ray.secondaryDistance);
  ray.currentPrimitive = mesh;
  ray.litMaterial = mesh->surface;
  ray.polygonIndex = 0;

  const uint32_t* list = mesh->mesh.faces;
  const uint64_t words = list[0] / 4;
  const uint32_t polygons = words >= 2 ? list[1] : 0;
  const uint32_t vertices = uint32_t(std::max(mesh->vertexCount, 0));
  const bool perPixel = flags & E3D_SURF_PER_PIXEL;
  const bool textured = (flags & E3D_SURF_TEXTURED) && mesh->mesh.texcoords && st->texture.image;
  const bool oneSided = flags & E3D_SURF_ONE_SIDED;
  const float zn = ctx->nearPlane;
  auto driver = g_zglSpanDriverTable[st->driver];
  Scratch s;
  uint64_t at = 2;
  for (uint32_t k = 0; k < polygons; ++k, ++ray.polygonIndex) {
    if (at >= words) break;
    const uint32_t n = list[at];
    const uint64_t next = at + 1 + uint64_t(n);
    if (next > words) break;
    const uint32_t* index = list + at + 1;
    at = next;
    if (n < 3) continue;
    bool valid = true;
    for (uint32_t i = 0; i < n && valid; ++i) valid = index[i] < vertices;
    if (!valid) break;
    if (!s.Reserve(ctx->paint.heap, n)) break;

    // Gather; skip when nothing lies beyond the near plane.
    float maxZ = -INFINITY;
    bool nearer = false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = index[i];
      std::memcpy(s.positions + i * 4, mesh->positions + size_t(v) * 4, 16);
      s.positions[i * 4 + 3] = 0;
      if (mesh->normals) std::memcpy(s.normals + i * 4, mesh->normals + size_t(v) * 4, 16);
      std::memcpy(s.colours + i * 2, mesh->colours + size_t(v) * 2, 8);
      const float z = s.positions[i * 4 + 2];
      maxZ = std::max(maxZ, z);
      nearer |= z < zn;
    }
    if (!(maxZ > zn)) continue;

    // Plane of the first three positions.
    const float* p0 = s.positions;
    float e1[3], e2[3], N[3];
    for (int c = 0; c < 3; ++c) {
      e1[c] = s.positions[4 + c] - p0[c];
      e2[c] = s.positions[8 + c] - p0[c];
    }
    Cross(e1, e2, N);
    const float len2 = Dot3(N, N);
    if (!(len2 > 0) || !std::isfinite(len2)) continue;
    const float kn = zglRsqrtEstimate(len2);
    for (float& x : N) x *= kn;
    // The plane turned to the side of the first vertex normal; a one-sided
    // polygon whose plane faces away from the eye is skipped; the face
    // vector is turned towards the eye.
    if (mesh->normals && Dot3(N, s.normals) < 0)
      for (float& x : N) x = -x;
    const float side = Dot3(N, p0);
    if (oneSided && side > 0) continue;
    float face[4] = {N[0], N[1], N[2], -side};
    if (side > 0)
      for (float& x : face) x = -x;
    if (!(std::fabs(face[3]) >= 1e-13f)) continue;
    // Without vertex normals every vertex takes the face's, so that the
    // normal and the face vector agree on the side.
    if (!mesh->normals)
      for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(s.normals + i * 4, face, 12);
        s.normals[i * 4 + 3] = 0;
      }

    // The polygon as a face record for the gradient set-up.
    ZGLPreparedPrimitive faceRecord{};
    std::memcpy(faceRecord.polygon.normal, face, 12);
    faceRecord.polygon.constant = face[3];
    if (textured) {
      const E3D_VERTEX_DATA* uv = mesh->mesh.texcoords;
      const float scale = st->levelScale;
      const float t[3][2] = {{uv[index[0]].uv.u * scale, uv[index[0]].uv.v * scale},
                             {uv[index[1]].uv.u * scale, uv[index[1]].uv.v * scale},
                             {uv[index[2]].uv.u * scale, uv[index[2]].uv.v * scale}};
      TextureFrame(p0, s.positions + 4, s.positions + 8, t[0], t[1], t[2], faceRecord.polygon.frameOrigin,
                   faceRecord.polygon.uAxis, faceRecord.polygon.vAxis);
    }

    const float* positions = s.positions;
    const float* normals = s.normals;
    const uint32_t* colours = s.colours;
    int32_t m = int32_t(n);
    if (nearer) {
      m = zglClipPolygonNear(s.positions, s.normals, s.colours, m, zn, s.clipPositions, s.clipNormals, s.clipColours);
      if (m < 3) continue;
      positions = s.clipPositions;
      normals = s.clipNormals;
      colours = s.clipColours;
    }
    ctx->slots.ProjectVertices(ctx, s.screen, positions, m);
    SpanList* spans = zglBuildSpanListInside(ctx->paint.spanList, &ctx->paint.clip, zglGeometryClip(ctx), m, s.screen,
                                       reinterpret_cast<const uint8_t*>(colours), perPixel ? normals : nullptr);
    if (!spans) continue;
    st->firstRow = spans->firstY;
    if (textured) {
      if (zglSetUpFaceTexture(ctx, &faceRecord) != 0) continue;
    } else {
      zglSetUpFacePlane(ctx, &faceRecord);
    }
    std::memcpy(ray.faceVector, face, 16);
    driver(ctx);
  }
  if (s.block) zslHeapFree(ctx->paint.heap, s.block, 0);
  return 0;
}
