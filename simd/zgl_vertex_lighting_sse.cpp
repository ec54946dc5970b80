// SSE-form vertex lighting: the per-point steps of the lighting kernel with
// the eye at the origin, no texel step and no rays, plus shadow-mapped
// directional lights. Units: D and S in signed 16-bit lanes with 256 = full
// light; light intensities I with 1024 = full at kd = 256 (capped 16384).
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

using zgl_lanes::Magnitude;
using zgl_lanes::WrapAdd;
using zgl_lanes::WrapMul;

struct Roots {
  bool exact;
  float Rsqrt(float x) const { return exact ? 1.0f / std::sqrt(x) : zglRsqrtEstimate(x); }
};

// True when the vertex at P with unit normal n lies in the light's shadow.
bool InShadow(const E3D_DIRECTIONAL_LIGHT& L, const float* P, const float* n) {
  const ZGL_IMAGE_INFO* map = L.depthImage;
  // The map holds one 32-bit float depth per pixel; another layout is
  // not read past its pixels.
  if (!map || !map->pixels || map->width <= 0 || map->height <= 0 || map->bitsPerPixel != 32 ||
      std::abs(int64_t{map->pitch}) < int64_t{map->width} * 4)
    return false;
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

// Four points a step: floats in one lane per point (in the scalar form's
// order of operations, so every lane gives its bits), light sums as 32-bit
// lanes per colour channel saturated to 16 bits at the same steps.
namespace four {

struct V3 {
  __m128 x, y, z;
};
inline __m128 Dot(const V3& a, const V3& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline V3 Scale(const V3& a, __m128 k) { return {_mm_mul_ps(a.x, k), _mm_mul_ps(a.y, k), _mm_mul_ps(a.z, k)}; }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Min(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), b, a); }
inline __m128i Max(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), a, b); }
inline __m128i Sat16(__m128i v) {
  const __m128i p = _mm_packs_epi32(v, v);
  return _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
}
// Low 32 bits of the lane products.
inline __m128i Mul32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
// min((a x k) >> shift, cap) with a 64-bit product; a and k below 2^32.
inline __m128i MulShiftCap(__m128i a, __m128i k, int shift, int32_t cap) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(a, k), count);
  const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(k, 32)), count);
  const __m128i bias = _mm_set1_epi32(INT32_MIN), capv = _mm_set1_epi32(cap);
  auto capped = [&](__m128i v) {  // two 64-bit values: cap when the high half is not 0 or the low one above cap
    const __m128i highZero = _mm_shuffle_epi32(_mm_cmpeq_epi32(v, _mm_setzero_si128()), _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(v, bias), _mm_xor_si128(capv, bias));
    return Select(_mm_andnot_si128(highZero, _mm_set1_epi32(-1)), capv, Select(over, capv, v));
  };
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(capped(even), _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(capped(odd), _MM_SHUFFLE(0, 0, 2, 0)));
}
inline __m128i Abs(__m128i v) {
  const __m128i s = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}
// Round to nearest; |f| of 2e9 or more (or NaN) as the scalar ToInt gives it.
inline __m128i ToInt(__m128 f) {
  const __m128 magnitude = _mm_and_ps(f, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128i big = _mm_castps_si128(_mm_cmpnlt_ps(magnitude, _mm_set1_ps(2.0e9f)));
  const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(f, _mm_setzero_ps()));
  const __m128i saturated = Select(positive, _mm_set1_epi32(INT32_MAX), _mm_set1_epi32(INT32_MIN));
  return Select(big, saturated, _mm_cvtps_epi32(f));
}
inline __m128i SignOf(__m128 f) { return _mm_srai_epi32(_mm_castps_si128(f), 31); }

// x, y, z of four 16-byte records.
inline V3 Load(const float* r) {
  __m128 a = _mm_loadu_ps(r), b = _mm_loadu_ps(r + 4), c = _mm_loadu_ps(r + 8), d = _mm_loadu_ps(r + 12);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  return {a, b, c};
}

struct Sums {
  __m128i D[4], S[4];
};

// The specular ramp of one light: S += (colour * 4 * J) >> 16 where the
// lanes' s = ToInt(r . vs) + threshold is negative; J = min((s ks slope) >> 18,
// 16384) with the (positive) product taken as |s| x (ks |slope|).
inline void Specular(const V3& r, const V3& vs, const int32_t colour[3], const zgl_lanes::MaterialTerms& t,
                     __m128i mask, Sums& sums) {
  const __m128i s = _mm_add_epi32(ToInt(Dot(r, vs)), _mm_set1_epi32(t.threshold));
  const __m128i lit = _mm_and_si128(mask, _mm_srai_epi32(s, 31));
  const __m128i J = MulShiftCap(Abs(s), _mm_set1_epi32(t.ks * -t.slope), 18, 16384);
  for (int c = 0; c < 3; ++c) {
    const __m128i add = _mm_srli_epi32(Mul32(_mm_set1_epi32(colour[c] * 4), J), 16);
    sums.S[c] = Select(lit, Sat16(_mm_add_epi32(sums.S[c], add)), sums.S[c]);
  }
}

void LightFour(RenderKernelTable* ctx, const zgl_lanes::MaterialTerms& t, const float* normals, const float* positions,
               uint32_t* colours, const zgl_lanes::FourPointsView& view) {
  const V3 P = Load(positions), N = Load(normals);
  const V3 V{_mm_sub_ps(P.x, _mm_set1_ps(view.eye[0])), _mm_sub_ps(P.y, _mm_set1_ps(view.eye[1])),
             _mm_sub_ps(P.z, _mm_set1_ps(view.eye[2]))};
  const __m128 lenV2 = Dot(V, V);
  const __m128 iv = zglRsqrtEstimatePs(lenV2), in = zglRsqrtEstimatePs(Dot(N, N));
  const V3 v = Scale(V, iv), n = Scale(N, in);
  const V3 vs = Scale(v, _mm_set1_ps(256.0f)), ns = Scale(n, _mm_set1_ps(-256.0f));
  const __m128i nsi[3] = {ToInt(ns.x), ToInt(ns.y), ToInt(ns.z)};
  const __m128 cosVN = Dot(v, n);
  const float* face = view.sideVector;
  const V3 sideVector = face ? V3{_mm_set1_ps(face[0]), _mm_set1_ps(face[1]), _mm_set1_ps(face[2])} : N;
  const __m128i sideSign = SignOf(Dot(sideVector, V));
  // Lanes whose light counts: by the sign of the light's value.
  auto counts = [&](__m128i valueSign) {
    return t.oneSided ? _mm_andnot_si128(valueSign, _mm_set1_epi32(-1)) : _mm_xor_si128(valueSign, sideSign);
  };
  Sums sums;
  for (int c = 0; c < 4; ++c) {
    sums.D[c] = _mm_set1_epi32(t.ambient[c]);
    sums.S[c] = _mm_setzero_si128();
  }

  for (int32_t l = 0; l < ctx->directionalCount; ++l) {
    const E3D_DIRECTIONAL_LIGHT& L = ctx->directionalLights[l];
    const __m128i d =
        _mm_add_epi32(_mm_add_epi32(Mul32(_mm_set1_epi32(L.dir[0]), nsi[0]), Mul32(_mm_set1_epi32(L.dir[1]), nsi[1])),
                      Mul32(_mm_set1_epi32(L.dir[2]), nsi[2]));
    const __m128i mask = _mm_andnot_si128(_mm_cmpeq_epi32(d, _mm_setzero_si128()), counts(_mm_srai_epi32(d, 31)));
    if (_mm_movemask_epi8(mask) == 0) continue;
    const __m128i I = MulShiftCap(Abs(d), _mm_set1_epi32(t.kd), 14, 16384);
    const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
    for (int c = 0; c < 3; ++c) {
      const __m128i add = _mm_srai_epi32(Mul32(_mm_set1_epi32(colour[c]), I), 10);
      sums.D[c] = Select(mask, Sat16(_mm_add_epi32(sums.D[c], add)), sums.D[c]);
    }
    if (t.ks > 0) {
      const V3 dirf{_mm_set1_ps(L.dirf[0]), _mm_set1_ps(L.dirf[1]), _mm_set1_ps(L.dirf[2])};
      const __m128 k = _mm_mul_ps(Dot(dirf, ns), _mm_set1_ps(1.0f / 32768));
      const V3 r{_mm_sub_ps(dirf.x, _mm_mul_ps(ns.x, k)), _mm_sub_ps(dirf.y, _mm_mul_ps(ns.y, k)),
                 _mm_sub_ps(dirf.z, _mm_mul_ps(ns.z, k))};
      Specular(r, vs, colour, t, mask, sums);
    }
  }

  for (int32_t l = 0; l < ctx->pointCount; ++l) {
    const E3D_POINT_LIGHT& L = ctx->pointLights[l];
    const V3 d{_mm_sub_ps(P.x, _mm_set1_ps(L.position[0])), _mm_sub_ps(P.y, _mm_set1_ps(L.position[1])),
               _mm_sub_ps(P.z, _mm_set1_ps(L.position[2]))};
    const __m128 il = zglRsqrtEstimatePs(Dot(d, d));
    const V3 u = Scale(d, il);
    const __m128 att = _mm_mul_ps(_mm_set1_ps(L.intensity), il);
    const __m128 dl = Dot(ns, u);
    const __m128 value = _mm_mul_ps(dl, att);
    const __m128i mask = counts(SignOf(value));
    if (_mm_movemask_epi8(mask) == 0) continue;
    const __m128i I =
        Min(_mm_srli_epi32(Abs(ToInt(_mm_mul_ps(value, _mm_set1_ps(float(t.kd))))), 6), _mm_set1_epi32(16384));
    const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
    for (int c = 0; c < 3; ++c) {
      // (I x colour x 64) >> 16 is (I x colour) >> 10: below 2^30, no 64-bit product needed.
      const __m128i add = _mm_srli_epi32(Mul32(I, _mm_set1_epi32(colour[c])), 10);
      sums.D[c] = Select(mask, Sat16(_mm_add_epi32(sums.D[c], add)), sums.D[c]);
    }
    if (t.ks > 0) {
      const __m128 k = _mm_div_ps(dl, _mm_set1_ps(128.0f));
      const __m128 s256 = _mm_set1_ps(256.0f);
      const V3 r{_mm_sub_ps(_mm_mul_ps(s256, u.x), _mm_mul_ps(ns.x, k)),
                 _mm_sub_ps(_mm_mul_ps(s256, u.y), _mm_mul_ps(ns.y, k)),
                 _mm_sub_ps(_mm_mul_ps(s256, u.z), _mm_mul_ps(ns.z, k))};
      Specular(r, vs, colour, t, mask, sums);
    }
  }

  // 5. Over-bright light into B.
  for (int c = 0; c < 4; ++c)
    sums.S[c] =
        Sat16(_mm_add_epi32(sums.S[c], Max(_mm_sub_epi32(sums.D[c], _mm_set1_epi32(256)), _mm_setzero_si128())));

  // 6. Vertex colours: the four points' incoming A and B words.
  const __m128 c01 = _mm_loadu_ps(reinterpret_cast<const float*>(colours));
  const __m128 c23 = _mm_loadu_ps(reinterpret_cast<const float*>(colours + 4));
  const __m128i inA = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i inB = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i byteMask = _mm_set1_epi32(0xff);
  __m128i A[4], B[4];
  for (int c = 0; c < 4; ++c) {
    const __m128i a = _mm_and_si128(_mm_srli_epi32(inA, 8 * c), byteMask);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(inB, 8 * c), byteMask);
    const __m128i m0 = _mm_set1_epi32(t.m0[c]), m1 = _mm_set1_epi32(t.m1[c]);
    const __m128i twoD = Sat16(_mm_slli_epi32(sums.D[c], 1));
    const __m128i fa = Sat16(_mm_slli_epi32(_mm_sub_epi32(a, m0), 7));
    const __m128i fb = Sat16(_mm_slli_epi32(_mm_sub_epi32(b, m1), 7));
    A[c] = Sat16(_mm_add_epi32(m0, _mm_srai_epi32(Mul32(fa, twoD), 16)));
    B[c] = Sat16(_mm_add_epi32(_mm_add_epi32(sums.S[c], m1), _mm_srai_epi32(Mul32(fb, twoD), 16)));
  }

  // 7. Fog by depth, or by the distance from the eye.
  const __m128i f =
      view.fogByDistance
          ? ToInt(_mm_mul_ps(_mm_set1_ps(ctx->fogScale), _mm_sub_ps(_mm_mul_ps(lenV2, iv), _mm_set1_ps(ctx->fogStart))))
          : ToInt(_mm_mul_ps(_mm_sub_ps(P.z, _mm_set1_ps(ctx->fogStart)), _mm_set1_ps(ctx->fogScale)));
  const __m128i all = _mm_cmpgt_epi32(f, _mm_set1_epi32(255));
  const __m128i part = _mm_andnot_si128(all, _mm_cmpgt_epi32(f, _mm_setzero_si128()));
  for (int c = 0; c < 4; ++c) {
    const __m128i fog = _mm_set1_epi32(ctx->fogColour[c]);
    const __m128i b = Sat16(_mm_add_epi32(B[c], _mm_srai_epi32(Mul32(_mm_sub_epi32(fog, B[c]), f), 8)));
    const __m128i a = _mm_srai_epi32(Mul32(A[c], _mm_sub_epi32(_mm_set1_epi32(256), f)), 8);
    B[c] = Select(all, fog, Select(part, b, B[c]));
    A[c] = Select(all, _mm_setzero_si128(), Select(part, a, A[c]));
  }

  // 8. View-angle or constant fade.
  if (t.fade != zgl_lanes::kNone) {
    const __m128i k = t.c1 != 0 ? _mm_add_epi32(_mm_set1_epi32(t.c0),
                                                ToInt(_mm_mul_ps(_mm_mul_ps(cosVN, cosVN), _mm_set1_ps(float(t.c1)))))
                                : _mm_set1_epi32(t.c0);
    const __m128i fade = _mm_cmpgt_epi32(k, _mm_setzero_si128());
    const __m128i w = Max(_mm_sub_epi32(_mm_set1_epi32(256), k), _mm_setzero_si128());
    const bool full = t.fade == zgl_lanes::kFull;
    const __m128i c256 = _mm_set1_epi32(256);
    for (int c = 0; c < 3; ++c) {
      const __m128i a = full ? _mm_add_epi32(c256, _mm_srai_epi32(Mul32(_mm_sub_epi32(A[c], c256), w), 8))
                             : _mm_srai_epi32(Mul32(A[c], w), 8);
      A[c] = Select(fade, a, A[c]);
      B[c] = Select(fade, _mm_srai_epi32(Mul32(B[c], w), 8), B[c]);
    }
    A[3] = Select(fade, full ? c256 : _mm_setzero_si128(), A[3]);
    B[3] = Select(fade, _mm_setzero_si128(), B[3]);
  }

  // 11. Saturate and store all eight bytes of the four entries.
  auto pack = [](__m128i* x) {
    __m128i r0 = x[0], r1 = x[1], r2 = x[2], r3 = x[3];  // channel rows -> point rows
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
    return _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
  };
  const __m128i outA = pack(A), outB = pack(B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(colours), _mm_unpacklo_epi32(outA, outB));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + 4), _mm_unpackhi_epi32(outA, outB));
}

}  // namespace four

}  // namespace

void zgl_lanes::LightFourPoints(RenderKernelTable* ctx, const MaterialTerms& terms, const float* normals,
                                const float* positions, uint32_t* colours, const FourPointsView& view) {
  four::LightFour(ctx, terms, normals, positions, colours, view);
}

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

  // Four points a step unless a shadow map or an environment texel is in
  // play (or exact roots are asked for); the last one to three one by one.
  int32_t first = 0;
  bool shadowMaps = false;
  for (int32_t l = 0; l < ctx->directionalCount; ++l) shadowMaps |= ctx->directionalLights[l].depthImage != nullptr;
  const float origin[3] = {0, 0, 0};
  const zgl_lanes::FourPointsView view{origin, face, false};
  if (!exactRoots && !envImage && !shadowMaps)
    for (; first + 4 <= count; first += 4)
      four::LightFour(ctx, terms, normals + first * 4, positions + first * 4, colours + first * 2, view);

  for (int32_t p = first; p < count; ++p) {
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
      const int32_t s = WrapAdd(ToInt(r[0] * vs[0] + r[1] * vs[1] + r[2] * vs[2]), threshold);
      if (s >= 0) return;
      const int32_t J = static_cast<int32_t>(std::min<int64_t>((int64_t(s) * ks * slope) >> 18, 16384));
      for (int c = 0; c < 3; ++c) S[c] = Sat16(S[c] + ((int64_t(colour[c]) * 4 * J) >> 16));
    };

    // 2. Sums.
    int32_t D[4] = {terms.ambient[0], terms.ambient[1], terms.ambient[2], terms.ambient[3]}, S[4] = {0, 0, 0, 0};

    // 3. Directional lights.
    for (int32_t l = 0; l < ctx->directionalCount; ++l) {
      const E3D_DIRECTIONAL_LIGHT& L = ctx->directionalLights[l];
      const int32_t d =
          WrapAdd(WrapAdd(WrapMul(L.dir[0], nsi[0]), WrapMul(L.dir[1], nsi[1])), WrapMul(L.dir[2], nsi[2]));
      if (!counts(float(d)) || d == 0) continue;
      if (InShadow(L, P, n)) continue;
      const int32_t I = static_cast<int32_t>(std::min<int64_t>((int64_t(Magnitude(d)) * kd) >> 14, 16384));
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
      const int32_t I = static_cast<int32_t>(std::min<uint32_t>(Magnitude(ToInt(dl * att * float(kd))) >> 6, 16384));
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
