// LightPoints: per point, ambient + directional + point lights (diffuse and
// a linear specular ramp) in signed 16-bit lanes where 256 is full light,
// with ray-traced shadows, the vertex colours, fog, a fade, a texel and
// the colour seen along a refracted or reflected ray.
//
// Units: D and S are 16-bit lanes (256 = full light); a light's intensity
// I is 2.14 fixed point capped at 16384; the specular shadow factor is
// 16384 for no shadow. Reciprocal roots are the fixed estimate, so traced
// images are the same on every processor.
//
// Ray records come from the render context's heap, one block per call
// sized by the recursion depth plus the extra hits, so deep recursion or a
// large extra-hit count never grows the thread's stack; the nesting of
// secondary rays is bounded by ZGL_RAY_MAX_DEPTH.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "simd/zgl_estimate.h"
#include "simd/zgl_lighting_lanes.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_ray_trace.h"

namespace {

using zgl_lanes::Byte;
using zgl_lanes::Low16;
using zgl_lanes::Sat16;
using zgl_lanes::ToInt;
float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Lane 0 lands in the low byte. The clamp keeps a lane from spilling into its neighbours: 300 is
// stored as 255 and -5 as 0.
uint32_t Pack(const int32_t* v) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= uint32_t(std::clamp(v[c], 0, 255)) << (c * 8);
  return out;
}
float FarBits() {
  float f;
  std::memcpy(&f, &ZGL_RAY_FAR_BITS, 4);
  return f;
}

// |x| / 2^k by lowering the exponent: 0 when the result would leave the
// normal range.
float LowerExponent(float x, int k) {
  // Works on the exponent bits alone. For 2048 and k = 10 the biased exponent 138 becomes 128,
  // which is 2.0.
  uint32_t b;
  std::memcpy(&b, &x, 4);
  b &= 0x7fffffffu;
  // With a biased exponent of k or less, the subtraction below would reach zero or borrow from the
  // sign bit, so the result is cut to 0.
  if ((b >> 23) <= uint32_t(k)) return 0.0f;
  b -= uint32_t(k) << 23;
  float r;
  std::memcpy(&r, &b, 4);
  return r;
}

// The texel folded into a pair: B = (A + 1) t / 256 + B ta / 256, A = 255 - ta.
void FoldTexel(int32_t* A, int32_t* B, uint32_t texel) {
  // B has to be computed before A is replaced, since it uses the old A. The + 1 lets a full A pass
  // the texel unchanged: A = 255, t = 200, ta = 0 gives 256 * 200 / 256 = 200.
  const int32_t ta = Byte(texel, 3);
  for (int c = 0; c < 4; ++c) {
    B[c] = Sat16(((int64_t(A[c]) + 1) * Byte(texel, c) >> 8) + ((int64_t(B[c]) * ta) >> 8));
    A[c] = 255 - ta;
  }
}

// Relaxed order is enough, because the counter orders no other memory between threads.
std::atomic<uint64_t> g_calls{0};

// Opaque asks for a single hit and dims by its distance. Translucent collects up to rayCapacity
// hits and multiplies their transmissions per colour channel.
enum class Shadow { None, Opaque, Translucent };
// RefractReflect comes from flag 0x40 and Reflect from 0x20 alone. The reflection step tests 0x20
// again, so 0x40 without it refracts but doesn't reflect.
enum class Secondary { None, Reflect, RefractReflect };

// State shared by the points of one zglLightPoints call. The single ray record is reused for every
// shadow and secondary ray, so each trace must set its limits, origin and hit count anew. ray is
// null when both shadow and secondary are None.
struct Call {
  RenderKernelTable* ctx;
  const E3D_SURFACE_ATTRIBUTE* m;
  const ZGLEyeRecord* eye;
  int32_t depth;
  uint32_t flags;
  Shadow shadow;
  Secondary secondary;
  ZGLRay* ray;  // maxHits = depth + extra hits
  int32_t rayCapacity;
};

// The shadow step for one light: scales (I, I, I, 0) and sets the specular
// shadow factor. toLight is unit length.
void ShadowStep(const Call& k, const float* P, const float* n, const float* toLight, float limit, int32_t I,
                int32_t* intensity, int32_t* specular) {
  // These defaults are the unshadowed result, and the early returns below rely on them. Lane 3
  // stays 0, so lights add nothing to the fourth channel.
  for (int c = 0; c < 3; ++c) intensity[c] = I, specular[c] = 16384;
  intensity[3] = specular[3] = 0;
  if (k.shadow == Shadow::None) return;
  const RenderKernelTable* ctx = k.ctx;
  // The start offset is a 1024th of the depth: at P[2] = 2048 the ray starts 2 units off the
  // surface.
  const float e = LowerExponent(P[2], 10);
  // Moves the start to the side of the surface the light is on, so that the ray doesn't have to
  // cross its own surface first.
  const float sign = Dot3(toLight, n) < 0 ? -1.0f : 1.0f;
  const float o[4] = {P[0] + n[0] * e * sign, P[1] + n[1] * e * sign, P[2] + n[2] * e * sign, 0};
  ZGLRay* ray = k.ray;
  ray->selfDistance = e;
  ray->maxDistance = limit;
  ray->originObject = static_cast<const ZGLPreparedPrimitive*>(k.eye->primitive);
  ray->originTriangle = k.eye->polygon;
  ray->excluded = (k.m->flags & 0x2000000) ? ray->originObject : nullptr;
  ray->hitCount = 0;
  const float fade = ctx->ray.shadowFade;
  if (k.shadow == Shadow::Opaque) {
    ray->maxHits = 1;
    zglIntersectRayGroupList(ctx->ray.shadowList.entries, ctx->ray.shadowList.count, ray, toLight, o);
    if (ray->hitCount == 0) return;
    // An occluder at distance 0 blocks the light fully and a farther one less. With fade 0.01 and
    // t = 50, g is 0.5, so I = 8192 becomes 4096 and the specular factor 8192.
    const float g = fade * std::max(ray->hits[0].t, 0.0f);
    for (int c = 0; c < 3; ++c) {
      intensity[c] = ToInt(float(I) * g);
      specular[c] = ToInt(16384.0f * g);
    }
    return;
  }
  // Set again for each light, because a secondary ray of the previous point leaves maxHits at 1 in
  // the shared record.
  ray->maxHits = k.rayCapacity;
  zglIntersectRayGroupList(ctx->ray.shadowList.entries, ctx->ray.shadowList.count, ray, toLight, o);
  if (ray->hitCount == 0) return;
  // Transmission per channel, with 16384 as unshadowed. Each hit multiplies into it, so the order
  // of the hits doesn't matter beyond rounding.
  float F[3] = {16384, 16384, 16384};
  for (int32_t h = 0; h < ray->hitCount; ++h) {
    ZGLHitSurface s;
    zglShadeRayHit(ctx, &s, &ray->hits[h]);
    int32_t T[3];
    const bool textured = s.flags & E3D_SURF_TEXTURED;
    // A textured hit dims the three channels alike by its texel's top byte; an untextured one
    // filters each channel by its colour A, which tints the shadow.
    for (int c = 0; c < 3; ++c) T[c] = textured ? 255 - Byte(s.texel, 3) : Byte(s.colourA, c);
    if (!(textured && (s.flags & 0x2))) {
      const float dn = Dot3(toLight, s.normal);
      // The hit's view-angle fade, taken along the light ray, lifts T towards 256. With T = 128
      // and t2 = 128 the result is 256 + (-128 * 128 >> 8) = 192.
      const int32_t t2 = s.viewBase + ToInt(dn * dn * float(s.viewFactor));
      if (t2 > 0)
        for (int c = 0; c < 3; ++c) T[c] = 256 + (((T[c] - 256) * (256 - t2)) >> 8);
    }
    // In the product below, T = 256 makes the bracket equal shadowDistance whatever t is, while T
    // = 0 leaves just t, the same ramp as the opaque case.
    const float t = std::max(ray->hits[h].t, 0.0f);
    for (int c = 0; c < 3; ++c)
      F[c] = F[c] * fade * (float(T[c]) * (ctx->ray.shadowDistance - t) / 256.0f + t);
  }
  for (int c = 0; c < 3; ++c) {
    // The cap comes before the conversion, so a large product can't overflow the integer. A NaN
    // fails both comparisons and becomes 0.
    const int32_t f = F[c] >= 16383.0f ? 16383 : (F[c] > 0 ? int32_t(F[c]) : 0);
    specular[c] = f;
    intensity[c] = static_cast<int32_t>((int64_t(f) * (4 * I)) >> 16);
  }
}

// Traces one secondary ray; true with the lit pair (As, Bs) of a hit.
bool TraceSecondary(const Call& k, const float* origin, const float* dir, float self, int32_t* As, int32_t* Bs) {
  RenderKernelTable* ctx = k.ctx;
  ZGLRay* ray = k.ray;
  float o[4] = {origin[0], origin[1], origin[2], 0};
  ray->selfDistance = self;
  ray->originObject = static_cast<const ZGLPreparedPrimitive*>(k.eye->primitive);
  ray->originTriangle = k.eye->polygon;
  ray->excluded = nullptr;
  ray->maxHits = 1;
  ZGLHitSurface s;
  ZGLRayHit hit{};
  bool found = false;
  // Each pass may step through one surface seen from behind, so at most depth + 1 traces are made
  // before the ray counts as a miss.
  for (int32_t pass = 0; pass <= k.depth; ++pass) {
    // Reset on every pass, since the background attempt below raises the distance in the same
    // record.
    ray->maxDistance = ctx->ray.secondaryDistance;
    ray->hitCount = 0;
    zglIntersectRayGroupList(ctx->ray.secondaryList.entries, ctx->ray.secondaryList.count, ray, dir, o);
    // The background is tried only after the secondary list has missed, so a hit in the list wins
    // even if a background object is nearer.
    if (ray->hitCount == 0) {
      ray->maxDistance = FarBits();
      zglIntersectRayGroupArray(ctx->ray.background.groups, ctx->ray.background.objectCount, ray, dir, o);
    }
    if (ray->hitCount == 0) return false;
    hit = ray->hits[0];
    zglShadeRayHit(ctx, &s, &hit);
    // A one-sided surface whose normal points along the ray is seen from its back and is skipped.
    // The ray goes on from that hit, with the hit triangle as its new origin.
    if (!((s.flags & E3D_SURF_ONE_SIDED) && Dot3(s.normal, dir) > 0)) {
      found = true;
      break;
    }
    std::memcpy(o, hit.point, 12);
    ray->originObject = hit.object;
    ray->originTriangle = hit.triangle;
  }
  if (!found) return false;
  uint32_t pair[2] = {s.colourA, s.colourB};
  const uint32_t texel = s.texel;
  // The hit is lit as if seen from the start of the last ray segment, so its view vector,
  // highlights and fog distance are measured from there and not from the first eye.
  ZGLEyeRecord eye{};
  std::memcpy(eye.position, o, 16);
  std::memcpy(eye.face, s.face, 16);
  eye.primitive = hit.object;
  eye.polygon = hit.triangle;
  const float P[4] = {hit.point[0], hit.point[1], hit.point[2], 0};
  // Recursion ends because depth drops by one each time, and at depth 0 the callee enables neither
  // shadows nor secondary rays. The callee allocates its own ray block, so this call's record
  // isn't overwritten.
  zglLightPoints(ctx, s.material, s.normal, P, pair, (s.flags & E3D_SURF_TEXTURED) ? &texel : nullptr, 1, &eye,
                 k.depth - 1);
  for (int c = 0; c < 4; ++c) As[c] = Byte(pair[0], c), Bs[c] = Byte(pair[1], c);
  return true;
}

}  // namespace

int32_t zglLightPoints(RenderKernelTable* ctx, const void* material, const float* normals, const float* positions,
                       uint32_t* pairs, const uint32_t* texels, int32_t count, const ZGLEyeRecord* eye,
                       int32_t depth) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  const auto* m = static_cast<const E3D_SURFACE_ATTRIBUTE*>(material);
  if (!m || count <= 0) return 0;
  depth = std::clamp(depth, 0, ZGL_RAY_MAX_DEPTH);
  uint32_t flags = (m->flags & ctx->primitiveMask) | ctx->forcedBits;
  // Forced bits can't switch lighting on for a material whose own low byte is empty; such a
  // material takes the short path below.
  if (!(m->flags & 0xff)) flags &= ~0xffu;

  if (!(flags & 0xff)) {
    if ((m->flags & E3D_SURF_TEXTURED) && texels) {
      for (int32_t p = 0; p < count; ++p) {
        int32_t A[4], B[4];
        for (int c = 0; c < 4; ++c) A[c] = Byte(pairs[p * 2], c), B[c] = Byte(pairs[p * 2 + 1], c);
        FoldTexel(A, B, texels[p]);
        pairs[p * 2] = Pack(A);
        pairs[p * 2 + 1] = Pack(B);
      }
    }
    return 0;
  }

  const zgl_lanes::MaterialTerms terms = zgl_lanes::MaterialTermsOf(ctx, m, flags);
  const bool oneSided = terms.oneSided;
  const int32_t kd = terms.kd, ks = terms.ks, threshold = terms.threshold, slope = terms.slope;
  const bool texelStep = (flags & E3D_SURF_TEXTURED) && texels;
  // Flag 0x2 folds the texel in after lighting, fog and fade. Without it the texel joins the
  // vertex colours first and is lit and fogged with them.
  const bool texelAfter = flags & 0x2;

  Call k{ctx, m, eye, depth, flags, Shadow::None, Secondary::None, nullptr, 0};
  if (depth > 0 && ctx->ray.shadowList.count > 0)
    k.shadow = (ctx->rayOptions & ZGL_RAY_TRANSLUCENT_SHADOWS) ? Shadow::Translucent : Shadow::Opaque;
  if (depth > 0)
    k.secondary = (flags & 0x40) ? Secondary::RefractReflect : (flags & 0x20) ? Secondary::Reflect : Secondary::None;
  void* block = nullptr;
  if (k.shadow != Shadow::None || k.secondary != Secondary::None) {
    // Summed in 64 bits, with a negative extraHits counted as 0.
    const int64_t hits = int64_t(depth) + std::max(ctx->ray.extraHits, 0);
    block = zslHeapAllocate(ctx->paint.heap, zglRayBytes(hits), ZSL_HEAP_NO_MESSAGE);
    if (block) {
      k.ray = static_cast<ZGLRay*>(block);
      k.rayCapacity = static_cast<int32_t>(std::max<int64_t>(hits, 1));
    } else {
      k.shadow = Shadow::None;  // no room for the rays: light as without them
      k.secondary = Secondary::None;
    }
  }
  // 256 is a full mirror. The upper limit also keeps the weight of B in step 10 from going
  // negative: 65535 - 255 * 256 = 255.
  const int32_t kr = std::clamp(Low16(static_cast<int32_t>(m->parameter)), 0, 256);
  const float eta = m->floatParameter;

  // Without rays or texels (whose fold sees the unsaturated sums), four
  // points a step; the last one to three by the per-point steps below.
  int32_t first = 0;
  if (k.shadow == Shadow::None && k.secondary == Secondary::None && !texelStep) {
    const zgl_lanes::FourPointsView view{eye->position, eye->face, true};
    for (; first + 4 <= count; first += 4)
      zgl_lanes::LightFourPoints(ctx, terms, normals + first * 4, positions + first * 4, pairs + first * 2, view);
  }

  // Continues where the four-point form stopped: with 10 points it did 0 to 7, leaving 8 and 9. If
  // that form wasn't used, first is 0 and all points are done here.
  for (int32_t p = first; p < count; ++p) {
    const float* N = normals + p * 4;
    const float* Pp = positions + p * 4;
    // 1. Unit vectors, 256 long, and the side of the two-sided test.
    const float V[3] = {Pp[0] - eye->position[0], Pp[1] - eye->position[1], Pp[2] - eye->position[2]};
    const float lenV2 = Dot3(V, V);
    const float iv = zglRsqrtEstimate(lenV2);
    const float in = zglRsqrtEstimate(Dot3(N, N));
    float v[3], n[3], vs[3], ns[3];
    int32_t nsi[3];
    for (int c = 0; c < 3; ++c) {
      v[c] = V[c] * iv;
      n[c] = N[c] * in;
      vs[c] = 256.0f * v[c];
      // ns is the negated normal, so its product with a light's direction of travel is positive
      // when the light falls on the front.
      ns[c] = -256.0f * n[c];
      nsi[c] = ToInt(ns[c]);
    }
    const float cosVN = Dot3(v, n);
    const float side = Dot3(eye->face, V);
    // One-sided surfaces take light from the front only. Two-sided ones take it when light and eye
    // are on the same side of the face: an eye in front makes side negative, and a front light
    // makes value positive.
    auto counts = [&](float value) {
      return oneSided ? !std::signbit(value) : std::signbit(value) != std::signbit(side);
    };
    auto specularOf = [&](const float* r, const int32_t* colour, const int32_t* shadowFactor, int32_t* S) {
      // r and vs are 256 long, so the product is -65536 when light is mirrored straight into the
      // eye. A sum of 0 or more lies outside the highlight.
      const int32_t s = zgl_lanes::WrapAdd(ToInt(Dot3(r, vs)), threshold);
      if (s >= 0) return;
      // With e = 128 the threshold is 32768 and the slope -512. A product of -49152 gives s =
      // -16384, and ks = 256 then gives J = 8192, half of full. The cap is applied in 64 bits,
      // before the narrowing.
      const int32_t J = static_cast<int32_t>(std::min<int64_t>((int64_t(s) * ks * slope) >> 18, 16384));
      for (int c = 0; c < 3; ++c) {
        const int64_t lit = (int64_t(colour[c]) * 4 * J) >> 16;
        S[c] = Sat16(S[c] + ((lit * 4 * shadowFactor[c]) >> 16));
      }
    };

    int32_t A[4], B[4];
    for (int c = 0; c < 4; ++c) A[c] = Byte(pairs[p * 2], c), B[c] = Byte(pairs[p * 2 + 1], c);
    if (texelStep && !texelAfter) FoldTexel(A, B, texels[p]);

    // 2. Sums.
    int32_t D[4] = {terms.ambient[0], terms.ambient[1], terms.ambient[2], terms.ambient[3]}, S[4] = {0, 0, 0, 0};
    int32_t intensity[4], shadowFactor[4];

    // 3. Directional lights.
    for (int32_t l = 0; l < ctx->directionalCount; ++l) {
      const E3D_DIRECTIONAL_LIGHT& L = ctx->directionalLights[l];
      const int32_t d = zgl_lanes::WrapAdd(
          zgl_lanes::WrapAdd(zgl_lanes::WrapMul(L.dir[0], nsi[0]), zgl_lanes::WrapMul(L.dir[1], nsi[1])),
          zgl_lanes::WrapMul(L.dir[2], nsi[2]));
      // The zero test is needed because counts looks at the sign bit alone and could accept a
      // grazing light.
      if (!counts(float(d)) || d == 0) continue;
      const int32_t I = static_cast<int32_t>(std::min<int64_t>((int64_t(zgl_lanes::Magnitude(d)) * kd) >> 14, 16384));
      const float toLight[3] = {L.dirf[0] * (-1.0f / 256), L.dirf[1] * (-1.0f / 256), L.dirf[2] * (-1.0f / 256)};
      ShadowStep(k, Pp, n, toLight, ctx->ray.shadowDistance, I, intensity, shadowFactor);
      const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
      for (int c = 0; c < 3; ++c) D[c] = Sat16(D[c] + ((int64_t(colour[c]) * intensity[c]) >> 10));
      if (ks > 0) {
        // Mirrors the light direction about the normal. The factor is 2 / 65536: the 2 of the
        // mirror formula over the squared length of ns.
        const float q = Dot3(L.dirf, ns) * (1.0f / 32768);
        const float r[3] = {L.dirf[0] - ns[0] * q, L.dirf[1] - ns[1] * q, L.dirf[2] - ns[2] * q};
        specularOf(r, colour, shadowFactor, S);
      }
    }

    // 4. Point lights.
    for (int32_t l = 0; l < ctx->pointCount; ++l) {
      const E3D_POINT_LIGHT& L = ctx->pointLights[l];
      const float d[3] = {Pp[0] - L.position[0], Pp[1] - L.position[1], Pp[2] - L.position[2]};
      const float d2 = Dot3(d, d);
      const float il = zglRsqrtEstimate(d2);
      const float u[3] = {d[0] * il, d[1] * il, d[2] * il};
      // Light falls off with the distance, not with its square.
      const float att = L.intensity * il;
      const float dl = Dot3(ns, u);
      if (!counts(dl * att)) continue;
      const int32_t I =
          static_cast<int32_t>(std::min<uint32_t>(zgl_lanes::Magnitude(ToInt(dl * att * float(kd))) >> 6, 16384));
      const float toLight[3] = {-u[0], -u[1], -u[2]};
      // The ray ends at the light, so objects beyond it cast no shadow on this point.
      const float limit = std::min(std::sqrt(d2), ctx->ray.shadowDistance);
      ShadowStep(k, Pp, n, toLight, limit, I, intensity, shadowFactor);
      const int32_t colour[3] = {L.color[0], L.color[1], L.color[2]};
      for (int c = 0; c < 3; ++c) D[c] = Sat16(D[c] + ((int64_t(intensity[c]) * (colour[c] * 64)) >> 16));
      if (ks > 0) {
        const float q = dl / 128.0f;
        const float r[3] = {256.0f * u[0] - ns[0] * q, 256.0f * u[1] - ns[1] * q, 256.0f * u[2] - ns[2] * q};
        specularOf(r, colour, shadowFactor, S);
      }
    }

    // 5. Over-bright light into B.
    zgl_lanes::OverBright(S, D);

    // 6. Vertex colours.
    {
      // S must already hold the over-bright part of D here, because MixColours adds S to B.
      const int32_t a[4] = {A[0], A[1], A[2], A[3]}, b[4] = {B[0], B[1], B[2], B[3]};
      zgl_lanes::MixColours(terms, a, b, D, S, A, B);
    }

    // 7. Fog by distance from the eye.
    const int32_t f = ToInt(ctx->fogScale * (lenV2 * iv - ctx->fogStart));
    // lenV2 * iv is the eye distance without a square root: 400 * 0.05 = 20.
    zgl_lanes::Fog(ctx, f, A, B);

    // 8. View-angle or constant fade.
    zgl_lanes::FadeColours(terms, cosVN, A, B);

    // 9. Texel after the light sum.
    if (texelStep && texelAfter) FoldTexel(A, B, texels[p]);

    // 10. Refraction, then reflection.
    if (k.secondary != Secondary::None) {
      const float ePrime = LowerExponent(Pp[2], 9);
      int32_t As[4], Bs[4];
      // A is what the surface lets through. If any colour channel is 0, no refracted ray is
      // traced.
      if (k.secondary == Secondary::RefractReflect && A[0] >= 1 && A[1] >= 1 && A[2] >= 1) {
        float dr[3], en[3];
        for (int c = 0; c < 3; ++c) {
          en[c] = eta * ns[c];
          dr[c] = vs[c] + en[c];
        }
        const float along = Dot3(dr, en);
        // The signs differ while the bent ray still passes through the surface. Seen from behind
        // (cosVN = 1) with eta = 2, dr turns from 256n to -256n and along is positive like cosVN,
        // so nothing is traced and A is kept.
        if (std::signbit(along) != std::signbit(cosVN)) {
          const float kdr = zglRsqrtEstimate(Dot3(dr, dr));
          for (float& x : dr) x *= kdr;
          // Starts the ray beyond the surface, on the side away from the eye.
          const float sg = cosVN < 0 ? -1.0f : 1.0f;
          const float o[3] = {Pp[0] + n[0] * ePrime * sg, Pp[1] + n[1] * ePrime * sg, Pp[2] + n[2] * ePrime * sg};
          if (TraceSecondary(k, o, dr, ePrime, As, Bs))
            for (int c = 0; c < 4; ++c) B[c] = Sat16(B[c] + ((int64_t(std::clamp(A[c], 0, 255)) * Bs[c]) >> 8));
          // A is cleared even when the ray hits nothing, and only after B has used it.
          for (int c = 0; c < 4; ++c) A[c] = 0;
        }
      }
      if ((flags & 0x20) && kr != 0) {
        const float q = Dot3(ns, vs) * (1.0f / 32768);
        float dir[3];
        for (int c = 0; c < 3; ++c) dir[c] = (vs[c] - ns[c] * q) / 256.0f;
        // Unlike refraction, this offset goes to the eye's side of the surface.
        const float sg = Dot3(ns, vs) < 0 ? -1.0f : 1.0f;
        const float o[3] = {Pp[0] - ns[0] * (ePrime / 256) * sg, Pp[1] - ns[1] * (ePrime / 256) * sg,
                            Pp[2] - ns[2] * (ePrime / 256) * sg};
        if (TraceSecondary(k, o, dir, ePrime, As, Bs))
          for (int c = 0; c < 4; ++c) {
            const int64_t b = std::clamp(B[c], 0, 255);
            // Example with kr = 128, B = 200, As = 0 and Bs = 100: the weight is 32895, so B keeps
            // 100 and gains 50, giving 150. A larger As lets more of the old B remain.
            B[c] = Sat16(((b * (65535 - (255 - As[c]) * kr)) >> 16) + ((int64_t(Bs[c]) * kr) >> 8));
          }
      }
    }

    // 11. Saturate and store.
    pairs[p * 2] = Pack(A);
    pairs[p * 2 + 1] = Pack(B);
  }
  // This is the only release of the block, so a return added after the allocation would have to
  // free it too.
  if (block) zslHeapFree(ctx->paint.heap, block, 0);
  return 0;
}

// Includes the nested calls made for secondary hits and the calls that returned early.
uint64_t zglLightPointsCalls() { return g_calls.load(std::memory_order_relaxed); }
