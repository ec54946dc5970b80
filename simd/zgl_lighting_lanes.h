// The per-point lighting steps both lighting kernels share (vertex lighting
// and the ray-traced point lighting): lane helpers, the material's terms,
// the colour mix of step 6, fog and fade. Lanes are signed 16-bit values
// with 256 = full light, as the packed code holds them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simd/e3d_records.h"
#include "simd/zgl_kernel_context.h"

namespace zgl_lanes {

inline int32_t Sat16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }
inline int32_t Byte(uint32_t c, int k) { return static_cast<int32_t>((c >> (k * 8)) & 0xff); }
inline int32_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Round to nearest; out of range gives cvtps2dq's overflow value.
inline int32_t ToInt(float f) {
  if (!(std::fabs(f) < 2.0e9f)) return f > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(std::lrint(f));
}

// Lane arithmetic as the packed form has it: 32-bit products and sums wrap
// (a zero normal gives the integer indefinite), magnitudes are unsigned.
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline uint32_t Magnitude(int32_t a) { return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a); }

enum Fade { kNone, kFull, kTexel };

// What a material contributes to every point of one call.
struct MaterialTerms {
  bool oneSided;
  int32_t kd, ks;               // diffuse and specular strength, 0..4096
  int32_t threshold, slope;     // specular ramp: e * 256 and -65536 / (256 - e)
  int32_t ambient[4];           // the light sum's start
  int32_t m0[4], m1[4];         // base colours A and B scaled by the ambient factors
  int32_t c0, c1;               // transparency and view-angle factor
  Fade fade;
};

inline MaterialTerms MaterialTermsOf(const RenderKernelTable* ctx, const E3D_SURFACE_ATTRIBUTE* m, uint32_t flags) {
  MaterialTerms t;
  t.oneSided = flags & E3D_SURF_ONE_SIDED;
  const int32_t ka = Low16(m->ambientLevel);
  t.kd = std::clamp(Low16(m->diffuse), 0, 4096);
  t.ks = std::clamp(Low16(m->specular), 0, 4096);
  const int32_t e = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(m->sharpness), 256));
  t.threshold = e * 256;
  t.slope = -(65536 / std::max(256 - e, 1));
  for (int c = 0; c < 4; ++c) {
    const int32_t factor = ctx->ambientFactors[c];
    t.ambient[c] = Sat16(int32_t(ctx->ambientSums[c]) + (((ka * 16) * (factor * 16)) >> 16));
    t.m0[c] = (Byte(m->baseColorA, c) * factor) >> 8;
    t.m1[c] = (Byte(m->baseColorB, c) * factor) >> 8;
  }
  t.c0 = m->transparency;
  t.c1 = m->viewAngleFactor;
  const bool texelVariant = (flags & E3D_SURF_TEXTURED) && (flags & 6) != 4;
  t.fade = kNone;
  if (t.c1 != 0) t.fade = texelVariant ? kTexel : kFull;
  else if (t.c0 > 0 && !texelVariant) t.fade = kFull;
  return t;
}

// 5. Over-bright light goes into B.
inline void OverBright(int32_t* S, const int32_t* D) {
  for (int c = 0; c < 4; ++c) S[c] = Sat16(S[c] + std::max(D[c] - 256, 0));
}

// 6. The point's colours A and B (incoming a, b) lit by the sums D and S.
inline void MixColours(const MaterialTerms& t, const int32_t* a, const int32_t* b, const int32_t* D, const int32_t* S,
                       int32_t* A, int32_t* B) {
  for (int c = 0; c < 4; ++c) {
    A[c] = Sat16(t.m0[c] + ((int32_t(Sat16((a[c] - t.m0[c]) * 128)) * Sat16(2 * D[c])) >> 16));
    B[c] = Sat16(S[c] + t.m1[c] + ((int32_t(Sat16((b[c] - t.m1[c]) * 128)) * Sat16(2 * D[c])) >> 16));
  }
}

// 7. Fog of strength f (256: all fog).
inline void Fog(const RenderKernelTable* ctx, int32_t f, int32_t* A, int32_t* B) {
  if (f >= 256) {
    for (int c = 0; c < 4; ++c) A[c] = 0, B[c] = ctx->fogColour[c];
  } else if (f >= 1) {
    for (int c = 0; c < 4; ++c) {
      B[c] = Sat16(B[c] + (((int32_t(ctx->fogColour[c]) - B[c]) * f) >> 8));
      A[c] = (A[c] * (256 - f)) >> 8;
    }
  }
}

// 8. View-angle or constant fade.
inline void FadeColours(const MaterialTerms& t, float cosVN, int32_t* A, int32_t* B) {
  if (t.fade == kNone) return;
  // The sum wraps as the packed lanes do.
  const int32_t k = t.c1 != 0 ? WrapAdd(t.c0, ToInt(cosVN * cosVN * float(t.c1))) : t.c0;
  if (k <= 0) return;
  const int32_t w = std::max(256 - k, 0);
  for (int c = 0; c < 3; ++c) {
    A[c] = t.fade == kFull ? 256 + (((A[c] - 256) * w) >> 8) : (A[c] * w) >> 8;
    B[c] = (B[c] * w) >> 8;
  }
  A[3] = t.fade == kFull ? 256 : 0;
  B[3] = 0;
}

// Where four points are seen from, for the four-points-a-step form of the
// steps above (both lighting kernels): the eye position, the vector of the
// two-sided test (null: each point's own normal) and whether fog grows with
// the distance from the eye (ray effects) or with the depth (vertices).
struct FourPointsView {
  const float* eye;
  const float* sideVector;
  bool fogByDistance;
};

// Steps 1 to 8 and 11 for four points without shadow maps, shadow rays,
// secondary rays, texels or environment texels: colours holds the four
// points' incoming A and B words and receives the results, bit for bit as
// the per-point steps give them.
void LightFourPoints(RenderKernelTable* ctx, const MaterialTerms& terms, const float* normals, const float* positions,
                     uint32_t* colours, const FourPointsView& view);

}  // namespace zgl_lanes
