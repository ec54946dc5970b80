/*
 * Lights vertices one at a time with scalar arithmetic, rewriting each vertex's pair of colour
 * words in place. Light gathers in two sums per channel: D, which scales the vertex colours, and
 * S, the highlights added to B. Contribution decides how much of each light reaches D. The sums
 * are then mixed with the base colours, and fog, transparency and the overflow of A into B follow
 * in that order, each working on the result of the one before. Values stay in 64-bit integers and
 * are clamped to bytes only when stored.
 */
#include "simd/zgl_vertex_lighting.h"

#include <algorithm>
#include <cmath>

#include "simd/e3d_records.h"

namespace {

int32_t Byte(uint32_t c, int k) { return static_cast<int32_t>((c >> (k * 8)) & 0xff); }

// Contribution of a light with diffuse value j at a vertex of facing s
// (s > 0: the eye sees the back side). A two-sided surface seen from behind
// takes the light that reaches its back side (j < 0) reversed; otherwise a
// light counts when j and s differ in sign.
int64_t Contribution(int64_t j, long double s, bool twoSided) {
  int64_t k = 0;
  if (twoSided && j < 0 && s > 0)
    k = -j;
  else if (j != 0 && s != 0 && (j < 0) != (s < 0))
    k = j;
  // The clamp also drops a negative k, so a one-sided surface seen from behind gets nothing from a
  // light with j < 0.
  return std::clamp<int64_t>(k, 0, 0x100000);
}

}  // namespace

// Normals and positions advance four floats per vertex, colours two words. The last parameter is
// not read. Without a surface or its lit bits the colours stay untouched and the result is still
// 0.
int32_t zglPlainLightVertices(RenderKernelTable* ctx, const void* surfaceRecord, const float* normals,
                              const float* positions, uint32_t* colours, int32_t count, const float*) {
  const auto* surface = static_cast<const E3D_SURFACE_ATTRIBUTE*>(surfaceRecord);
  if (!surface || !(surface->flags & E3D_SURF_LIT_BITS)) return 0;
  const bool twoSided = !(surface->flags & E3D_SURF_ONE_SIDED);
  const bool textured = surface->flags & E3D_SURF_TEXTURED;
  const int32_t diffuse = surface->diffuse;
  const int32_t specular = surface->specular;
  int32_t baseA[3], baseB[3];
  for (int c = 0; c < 3; ++c) {
    baseA[c] = (Byte(surface->baseColorA, c) * ctx->ambientFactors[c]) >> 8;
    baseB[c] = (Byte(surface->baseColorB, c) * ctx->ambientFactors[c]) >> 8;
  }
  // The transparency term, chosen once per call.
  const int32_t viewFactor = surface->viewAngleFactor;
  const bool constantFade = viewFactor == 0 && surface->transparency > 0 && !textured;

  for (int32_t v = 0; v < count; ++v) {
    const float* N = normals + v * 4;
    const float* P = positions + v * 4;
    // 1. Normal and view vectors, 256 long.
    const long double nl = std::sqrt((long double)N[0] * N[0] + (long double)N[1] * N[1] + (long double)N[2] * N[2]);
    const long double pl = std::sqrt((long double)P[0] * P[0] + (long double)P[1] * P[1] + (long double)P[2] * P[2]);
    long double nf[3], vf[3];
    int32_t ni[3], vi[3];
    for (int c = 0; c < 3; ++c) {
      // The normal is negated here. A zero-length normal or position gives a zero vector, hence s
      // = 0 and no diffuse light from any source.
      nf[c] = nl > 0 ? -256 * N[c] / nl : 0;
      vf[c] = pl > 0 ? 256 * P[c] / pl : 0;
      ni[c] = static_cast<int32_t>(std::lrint(static_cast<double>(nf[c])));
      vi[c] = static_cast<int32_t>(std::lrint(static_cast<double>(vf[c])));
    }
    const long double s = (nf[0] * vf[0] + nf[1] * vf[1] + nf[2] * vf[2]) / -65536;

    // 2. Sums.
    int64_t D[3], S[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) D[c] = ctx->ambientSums[c] + ((surface->ambientLevel * ctx->ambientFactors[c]) >> 8);

    // 3. Directional lights.
    for (int32_t l = 0; l < ctx->directionalCount; ++l) {
      const E3D_DIRECTIONAL_LIGHT& L = ctx->directionalLights[l];
      // With ni 256 long, the mirrored direction dir - 2(n.dir)n becomes dir - (ni * i >> 15),
      // which the highlight below uses.
      const int64_t i = int64_t(ni[0]) * L.dir[0] + int64_t(ni[1]) * L.dir[1] + int64_t(ni[2]) * L.dir[2];
      const int64_t j = (i * diffuse) >> 8;
      const int64_t k = Contribution(j, s, twoSided);
      for (int c = 0; c < 3; ++c) D[c] += (L.color[c] * k) >> 16;
      if (specular > 0) {
        int64_t r = 0;
        for (int c = 0; c < 3; ++c) r += (L.dir[c] - ((ni[c] * i) >> 15)) * vi[c];
        r >>= 8;
        if (r < 0) {
          // Only a ray mirrored back towards the eye (r < 0) shines. With specular 256, r = -256
          // gives the full 0x10000 and r = -128 a quarter of it.
          const int64_t e = std::min<int64_t>(0x10000, (r * r * specular) >> 8);
          for (int c = 0; c < 3; ++c) S[c] += (L.color[c] * e) >> 16;
        }
      }
    }

    // 4. Point lights.
    for (int32_t l = 0; l < ctx->pointCount; ++l) {
      const E3D_POINT_LIGHT& L = ctx->pointLights[l];
      long double d[3];
      for (int c = 0; c < 3; ++c) d[c] = (long double)P[c] - L.position[c];
      const long double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A light exactly at the vertex has no direction, and the divisions by dist below need a
      // positive value.
      if (!(dist > 0)) continue;
      long double u[3];
      for (int c = 0; c < 3; ++c) u[c] = d[c] / dist;
      const long double nu = nf[0] * u[0] + nf[1] * u[1] + nf[2] * u[2];
      const long double iv = nu * (L.intensity / dist) * diffuse;
      // Huge values are replaced before llrint, whose result would be unspecified; Contribution
      // then cuts them to its own range.
      const int64_t i = std::abs(iv) < 1e15L ? std::llrint(static_cast<double>(iv)) : (iv < 0 ? -(1LL << 50) : (1LL << 50));
      const int64_t k = Contribution(i, s, twoSided);
      for (int c = 0; c < 3; ++c) D[c] += (int64_t(L.color[c]) * k) >> 16;
      if (specular > 0) {
        long double rr = 0;
        for (int c = 0; c < 3; ++c) rr += (u[c] - nf[c] * nu * (1.0L / 32768)) * vf[c];
        // From -32768 down the highlight is full (r * r * specular >> 8 is
        // past 0x10000 for any specular > 0), so the clamp changes nothing
        // there and keeps r * r * specular inside 64 bits; a ray that is not
        // a number gives no highlight.
        const int64_t r = rr < -32768.0L ? -32768 : rr < 0 ? std::llrint(static_cast<double>(rr)) : 0;
        if (r < 0) {
          const int64_t e = std::min<int64_t>(0x10000, (r * r * specular) >> 8);
          for (int c = 0; c < 3; ++c) S[c] += (int64_t(L.color[c]) * e) >> 16;
        }
      }
    }

    // 5. Base colours.
    int64_t A[3], B[3];
    // D = 0 leaves the base colour and D = 256 the vertex colour: base 20, vertex 120 and D = 128
    // give 70. Larger D overshoots on purpose of step 8.
    for (int c = 0; c < 3; ++c) {
      A[c] = baseA[c] + (((Byte(colours[v * 2], c) - baseA[c]) * D[c]) >> 8);
      B[c] = S[c] + baseB[c] + (((Byte(colours[v * 2 + 1], c) - baseB[c]) * D[c]) >> 8);
    }

    // 6. Fog.
    const long double gf = ((long double)P[2] - ctx->fogStart) * ctx->fogScale;
    // A depth that is not a number ends as 256, full fog.
    const int64_t g = std::abs(gf) < 1e15L ? std::llrint(static_cast<double>(gf)) : (gf < 0 ? -1 : 256);
    if (g >= 256) {
      for (int c = 0; c < 3; ++c) B[c] = ctx->fogColour[c], A[c] = 0;
    } else if (g > 0) {
      for (int c = 0; c < 3; ++c) {
        B[c] += ((ctx->fogColour[c] - B[c]) * g) >> 8;
        A[c] = (A[c] * (256 - g)) >> 8;
      }
    }

    // 7. Transparency.
    int64_t a = 0;
    if (viewFactor != 0)
      a = surface->transparency + std::llrint(static_cast<double>(s * s * viewFactor));
    else if (constantFade)
      a = surface->transparency;
    if (a >= 1) {
      // A textured surface fades A towards 0, an untextured one towards 256, which leaves what A
      // multiplies unchanged. With a = 64, A = 128 becomes 96 or 160.
      const int64_t cf = 256 - std::min<int64_t>(a, 256);
      for (int c = 0; c < 3; ++c) {
        A[c] = textured ? (cf * A[c]) >> 8 : 256 + ((cf * (A[c] - 256)) >> 8);
        B[c] = (cf * B[c]) >> 8;
      }
    }

    // 8. A's excess into B, then clamp and store.
    uint32_t outA = colours[v * 2] & 0xff000000u, outB = colours[v * 2 + 1] & 0xff000000u;
    // A = 300 stores 255 and passes 45 to B. The top byte of both words keeps its incoming value.
    for (int c = 0; c < 3; ++c) {
      if (A[c] > 255) B[c] += A[c] - 255;
      outA |= uint32_t(std::clamp<int64_t>(A[c], 0, 255)) << (c * 8);
      outB |= uint32_t(std::clamp<int64_t>(B[c], 0, 255)) << (c * 8);
    }
    colours[v * 2] = outA;
    colours[v * 2 + 1] = outB;
  }
  return 0;
}
