// SSE-form vertex lighting: the per-point steps of the lighting kernel with
// the eye at the origin, no texel step and no rays, plus shadow-mapped
// directional lights. Units: D and S in signed 16-bit lanes with 256 = full
// light; light intensities I with 1024 = full at kd = 256 (capped 16384).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/e3d_records.h"
#include "simd/zgl_estimate.h"
#include "simd/zgl_lighting_lanes.h"
#include "simd/zgl_vertex_lighting.h"

namespace {

using zgl_lanes::Byte;
using zgl_lanes::Low16;
using zgl_lanes::Sat16;
using zgl_lanes::ToInt;

struct Roots {
  bool exact;
  float Rsqrt(float x) const { return exact ? 1.0f / std::sqrt(x) : zglRsqrtEstimate(x); }
};

// True when the vertex at P with unit normal n lies in the light's shadow.
bool InShadow(const E3D_DIRECTIONAL_LIGHT& L, const float* P, const float* n) {
  const ZGL_IMAGE_INFO* map = L.depthImage;
  if (!map || !map->pixels || map->width <= 0 || map->height <= 0) return false;
  float d[3];
  for (int c = 0; c < 3; ++c) d[c] = P[c] - L.position[c];
  const float w = L.unitDirection[0] * d[0] + L.unitDirection[1] * d[1] + L.unitDirection[2] * d[2];
  if (!(w > 0)) return false;  // behind the projector: outside its map
  const float k = L.planeDistance / w;
  float m[3];
  for (int c = 0; c < 3; ++c) m[c] = L.position[c] + d[c] * k - L.mapOrigin[c];
  const float fu = m[0] * L.mapU[0] + m[1] * L.mapU[1] + m[2] * L.mapU[2];
  const float fv = m[0] * L.mapV[0] + m[1] * L.mapV[1] + m[2] * L.mapV[2];
  if (!(fu > -1.0f && fv > -1.0f && fu < float(map->width) && fv < float(map->height))) return false;
  const int32_t i = static_cast<int32_t>(fu), j = static_cast<int32_t>(fv);  // towards zero
  if (i < 0 || j < 0 || i >= map->width || j >= map->height) return false;
  const int32_t i1 = std::min(i + 1, map->width - 1), j1 = std::min(j + 1, map->height - 1);
  auto at = [map](int32_t x, int32_t y) {
    float f;
    std::memcpy(&f, map->pixels + int64_t(y) * map->pitch + int64_t(x) * 4, 4);
    return f;
  };
  const float stored = std::max(std::max(at(i, j), at(i1, j)), std::max(at(i, j1), at(i1, j1)));
  const float c = -(L.dirf[0] * n[0] + L.dirf[1] * n[1] + L.dirf[2] * n[2]) / 256.0f;
  const float scaled = w * (1.0f - L.depthBias - (1.0f - c * c) * L.slopeBias);
  return scaled >= stored;
}

// The environment texel for view vector v and unit normal n: the direction
// e = v + 2 (v . n) n, scaled per component by the sum of the light
// matrix's rows, mapped from [-1, 1] onto the image; indices saturate as
// unsigned values (a negative one goes to the last column or row).
uint32_t EnvironmentTexel(const RenderKernelTable* ctx, const ZGL_IMAGE_INFO* image, const float* v, const float* n) {
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0 || image->bitsPerPixel != 32) return 0;
  const float vn = 2.0f * (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]);
  float e[2];
  for (int c = 0; c < 2; ++c) {
    const float rows = ctx->lightMatrix[c] + ctx->lightMatrix[4 + c] + ctx->lightMatrix[8 + c];
    e[c] = (v[c] + vn * n[c]) * rows;
  }
  auto index = [](float x, int32_t size) {
    const int32_t i = ToInt((x + 1.0f) * 0.5f * float(size - 1));
    return static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(i), uint32_t(size - 1)));
  };
  const int32_t column = index(e[0], image->width), row = index(e[1], image->height);
  uint32_t texel;
  std::memcpy(&texel, image->pixels + int64_t(column) * 4 + int64_t(row) * image->pitch, 4);
  return texel;
}

}  // namespace

int32_t zglLightPointsCore(RenderKernelTable* ctx, const void* surfaceRecord, const float* normals,
                           const float* positions, uint32_t* colours, int32_t count, const float* face,
                           bool exactRoots) {
  const auto* m = static_cast<const E3D_SURFACE_ATTRIBUTE*>(surfaceRecord);
  if (!m || !(m->flags & E3D_SURF_LIT_BITS)) return 0;
  const Roots roots{exactRoots};
  const uint32_t flags = m->flags;
  const zgl_lanes::MaterialTerms terms = zgl_lanes::MaterialTermsOf(ctx, m, flags);
  const bool oneSided = terms.oneSided;
  const int32_t kd = terms.kd, ks = terms.ks, threshold = terms.threshold, slope = terms.slope;
  const ZGL_IMAGE_INFO* envImage = (flags & E3D_SURF_ENV_IMAGE) ? ctx->environmentImage
                                   : (flags & E3D_SURF_ENV_OWN)   ? m->texture1
                                                                  : nullptr;

  for (int32_t p = 0; p < count; ++p) {
    const float* N = normals + p * 4;
    const float* P = positions + p * 4;
    // 1. Unit vectors, 256 long, and the side of the two-sided test.
    const float iv = roots.Rsqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    const float in = roots.Rsqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    float v[3], n[3], vs[3], ns[3];
    int32_t nsi[3];
    for (int c = 0; c < 3; ++c) {
      v[c] = P[c] * iv;
      n[c] = N[c] * in;
      vs[c] = 256.0f * v[c];
      ns[c] = -256.0f * n[c];
      nsi[c] = ToInt(ns[c]);
    }
    const float cosVN = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    const float* sideVector = face ? face : N;
    const float side = sideVector[0] * P[0] + sideVector[1] * P[1] + sideVector[2] * P[2];
    auto counts = [&](float value) { return oneSided ? !std::signbit(value) : std::signbit(value) != std::signbit(side); };
    auto specularOf = [&](const float* r, const int32_t* colour, int32_t* S) {
      const int32_t s = ToInt(r[0] * vs[0] + r[1] * vs[1] + r[2] * vs[2]) + threshold;
      if (s >= 0) return;
      const int32_t J = static_cast<int32_t>(std::min<int64_t>((int64_t(s) * ks * slope) >> 18, 16384));
      for (int c = 0; c < 3; ++c) S[c] = Sat16(S[c] + ((int64_t(colour[c]) * 4 * J) >> 16));
    };

    // 2. Sums.
    int32_t D[4] = {terms.ambient[0], terms.ambient[1], terms.ambient[2], terms.ambient[3]}, S[4] = {0, 0, 0, 0};

    // 3. Directional lights.
    for (int32_t l = 0; l < ctx->directionalCount; ++l) {
      const E3D_DIRECTIONAL_LIGHT& L = ctx->directionalLights[l];
      const int32_t d = L.dir[0] * nsi[0] + L.dir[1] * nsi[1] + L.dir[2] * nsi[2];
      if (!counts(float(d)) || d == 0) continue;
      if (InShadow(L, P, n)) continue;
      const int32_t I = static_cast<int32_t>(std::min<int64_t>((int64_t(std::abs(d)) * kd) >> 14, 16384));
      const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
      for (int c = 0; c < 3; ++c) D[c] = Sat16(D[c] + ((colour[c] * I) >> 10));
      if (ks > 0) {
        const float k = (L.dirf[0] * ns[0] + L.dirf[1] * ns[1] + L.dirf[2] * ns[2]) * (1.0f / 32768);
        const float r[3] = {L.dirf[0] - ns[0] * k, L.dirf[1] - ns[1] * k, L.dirf[2] - ns[2] * k};
        specularOf(r, colour, S);
      }
    }

    // 4. Point lights.
    for (int32_t l = 0; l < ctx->pointCount; ++l) {
      const E3D_POINT_LIGHT& L = ctx->pointLights[l];
      const float d[3] = {P[0] - L.position[0], P[1] - L.position[1], P[2] - L.position[2]};
      const float il = roots.Rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const float u[3] = {d[0] * il, d[1] * il, d[2] * il};
      const float att = L.intensity * il;
      const float dl = ns[0] * u[0] + ns[1] * u[1] + ns[2] * u[2];
      if (!counts(dl * att)) continue;
      const int32_t I = std::min(std::abs(ToInt(dl * att * float(kd))) >> 6, 16384);
      const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
      for (int c = 0; c < 3; ++c) D[c] = Sat16(D[c] + ((int64_t(I) * (colour[c] * 64)) >> 16));
      if (ks > 0) {
        const float k = dl / 128.0f;
        const float r[3] = {256.0f * u[0] - ns[0] * k, 256.0f * u[1] - ns[1] * k, 256.0f * u[2] - ns[2] * k};
        specularOf(r, colour, S);
      }
    }

    // 5. Over-bright light into B.
    zgl_lanes::OverBright(S, D);

    // The environment texel joins the incoming colour B, lit like it.
    uint32_t incomingB = colours[p * 2 + 1];
    if (envImage) {
      const uint32_t texel = EnvironmentTexel(ctx, envImage, v, n);
      uint32_t sum = 0;
      for (int c = 0; c < 4; ++c) {
        const int32_t add = (Byte(texel, c) * (Byte(colours[p * 2], c) + 1)) >> 8;
        sum |= uint32_t(std::min(Byte(incomingB, c) + add, 255)) << (c * 8);
      }
      incomingB = sum;
    }

    // 6. Vertex colours.
    int32_t a[4], b[4], A[4], B[4];
    for (int c = 0; c < 4; ++c) a[c] = Byte(colours[p * 2], c), b[c] = Byte(incomingB, c);
    zgl_lanes::MixColours(terms, a, b, D, S, A, B);

    // 7. Fog by depth.
    const int32_t f = ToInt((P[2] - ctx->fogStart) * ctx->fogScale);
    zgl_lanes::Fog(ctx, f, A, B);

    // 8. View-angle or constant fade.
    zgl_lanes::FadeColours(terms, cosVN, A, B);

    // 11. Saturate and store all eight bytes.
    uint32_t outA = 0, outB = 0;
    for (int c = 0; c < 4; ++c) {
      outA |= uint32_t(std::clamp(A[c], 0, 255)) << (c * 8);
      outB |= uint32_t(std::clamp(B[c], 0, 255)) << (c * 8);
    }
    colours[p * 2] = outA;
    colours[p * 2 + 1] = outB;
  }
  return 0;
}

int32_t zglSseLightVertices(RenderKernelTable* ctx, const void* surface, const float* normals,
                            const float* positions, uint32_t* colours, int32_t count, const float* face) {
  return zglLightPointsCore(ctx, surface, normals, positions, colours, count, face, false);
}
