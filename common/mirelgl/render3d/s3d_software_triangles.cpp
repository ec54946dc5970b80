// Triangle set-up and row drawing of the software renderer.
//
// A triangle arrives in view space (+z into the screen). It is culled, clipped
// against the near plane z = zMin, projected with Q = zScale x screen z and
// scan-converted by the 2D polygon converter into one span per row. Depth and
// texture coordinates are not interpolated in screen space: each pixel casts
// a ray through the triangle's plane n.p = k, so with
//   t = n.x (x - cx) + n.y (y - cy) + n.z Q
// the view-space point is ((x - cx) k, (y - cy) k, Q k) / t and its depth
// Q k / t, one reciprocal per pixel.
//
// Pixel stages, in order: source (texel or shaded colour, and depth), texel
// format, alpha mask, vertex colours, opacity, depth test and premultiplied
// "over" blend. Pixels are 0xAARRGGBB, premultiplied.
#include "common/mirelgl/render3d/s3d_software_triangles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

namespace {

using Job = S3DSoftwareRenderer::TriangleJob;

struct ClipVertex {
  float x, y, z;
  uint32_t mul, add;
};

// The 16.16 edge tables stay far inside their range: the projected polygon
// is cut to the view port widened by this many pixels.
constexpr float kGuardBand = 4096.0f;

inline int32_t Nearest(float f) {
  // NaN and far values would make the conversion undefined.
  if (!(f > -1073741824.0f && f < 1073741824.0f)) return f > 0.0f ? 1073741824 : (f < 0.0f ? -1073741824 : 0);
  return static_cast<int32_t>(std::lrintf(f));
}

inline uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// Per channel (c_a x wa + c_b x wb) >> 8, saturating at 255. The sum is
// shifted once, so that a colour blended with itself stays the same.
uint32_t BlendWords(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = (Channel(a, shift) * wa + Channel(b, shift) * wb) >> 8;
    out |= std::min<uint32_t>(v, 255) << shift;
  }
  return out;
}

inline bool Finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One side of the guard band: keeps the points with sign x (coord - limit) <= 0.
struct Projected {
  S2DFloatVector p;
  MGLVertexColor c;
};

uint32_t ClipSide(const Projected* in, uint32_t n, Projected* out, int axis, float limit, float sign) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Projected& a = in[i];
    const Projected& b = in[(i + 1) % n];
    const float da = sign * ((axis ? a.p.y : a.p.x) - limit);
    const float db = sign * ((axis ? b.p.y : b.p.x) - limit);
    if (da <= 0.0f) out[m++] = a;
    if ((da <= 0.0f) != (db <= 0.0f)) {
      const float s = da / (da - db);
      Projected v;
      v.p.x = a.p.x + (b.p.x - a.p.x) * s;
      v.p.y = a.p.y + (b.p.y - a.p.y) * s;
      if (axis) v.p.y = limit; else v.p.x = limit;
      const uint32_t wb = uint32_t(std::clamp(Nearest(s * 256.0f), 0, 256)), wa = 256 - wb;
      v.c.rgb = BlendWords(a.c.rgb, b.c.rgb, wa, wb);
      v.c.rgb2 = BlendWords(a.c.rgb2, b.c.rgb2, wa, wb);
      out[m++] = v;
    }
  }
  return m;
}

}  // namespace

int32_t S3DSoftwareTriangles::DepthKey(float z) {
  int32_t x;
  std::memcpy(&x, &z, 4);
  return x ^ ((x >> 31) & 0x7FFFFFFF);
}

uint32_t S3DSoftwareTriangles::Blend(uint32_t s, uint32_t d) {
  const uint32_t sa = s >> 24;
  if (sa >= 0xFE) return s | 0xFF000000u;
  const uint32_t w = 256 - sa;
  // Two channels at a time; each sum stays below 511, so saturate per lane.
  uint32_t rb = (s & 0x00FF00FF) + ((((d & 0x00FF00FF) * w) >> 8) & 0x00FF00FF);
  uint32_t g = ((s >> 8) & 0xFF) + ((((d >> 8) & 0xFF) * w) >> 8);
  rb |= ((rb & 0x01000100) - ((rb & 0x01000100) >> 8)) & 0x00FF00FF;  // saturate red and blue
  rb &= 0x00FF00FF;
  g = std::min<uint32_t>(g, 255);
  const uint32_t a = 255 - (((255 - (d >> 24)) * w) >> 8);
  return a << 24 | rb | g << 8;
}

void S3DSoftwareTriangles::InterpolatePairs(S3DColor* out, uint32_t n, const S3DColor& start, const S3DColor& end) {
  if (!n) return;
  const int32_t g = 16384 / int32_t(n);
  int32_t acc[6], step[6];
  const uint32_t words0[2] = {start.rgbMul, start.rgbAdd}, words1[2] = {end.rgbMul, end.rgbAdd};
  for (int c = 0; c < 6; ++c) {
    const int32_t s = int32_t(Channel(words0[c / 3], 8 * (c % 3)));
    const int32_t e = int32_t(Channel(words1[c / 3], 8 * (c % 3)));
    acc[c] = s << 7;
    step[c] = (g * (e - s)) >> 7;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w[2] = {0, 0};
    for (int c = 0; c < 6; ++c) {
      const int32_t v = std::clamp(acc[c] >> 7, 0, 255);
      w[c / 3] |= uint32_t(v) << (8 * (c % 3));
      acc[c] += step[c];
    }
    out[i] = S3DColor{w[0], w[1]};
  }
}

bool S3DSoftwareTriangles::SetUp(S3DSoftwareRenderer& r, Job& job, uint32_t t) {
  job.edges->firstRow = 0;
  job.edges->lastRow = -1;
  const S3DSoftwareRenderer::Batch& b = *r.m_pBatch;
  if (t >= b.countTriangle) return false;
  const uint32_t* idx = b.indices + size_t(t) * 3;
  float P[3][3];
  float UV[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  ClipVertex v[3];
  for (int i = 0; i < 3; ++i) {
    if (idx[i] >= b.countVertex) return false;
    const S4DFloatVector& p = b.positions[idx[i]];
    if (!Finite3(p.x, p.y, p.z)) return false;
    P[i][0] = p.x;
    P[i][1] = p.y;
    P[i][2] = p.z;
    if (b.uvs) {
      UV[i][0] = b.uvs[idx[i]].x;
      UV[i][1] = b.uvs[idx[i]].y;
    }
    v[i] = ClipVertex{p.x, p.y, p.z, 0x00FFFFFFu, 0};
    // Pairs are 0x00RRGGBB: a top byte (a vertex alpha of a mesh builder)
    // would reach the pixel only where the pair is not interpolated.
    if (b.colors) {
      v[i].mul = b.colors[idx[i]].rgbMul & 0x00FFFFFFu;
      v[i].add = b.colors[idx[i]].rgbAdd & 0x00FFFFFFu;
    }
  }
  float e1[3], e2[3];
  for (int c = 0; c < 3; ++c) {
    e1[c] = P[1][c] - P[0][c];
    e2[c] = P[2][c] - P[0][c];
  }
  // The face normal in double: edges past 1e19 would overflow its float
  // products and drop the triangle.
  double face[3];
  face[0] = double(e1[1]) * e2[2] - double(e1[2]) * e2[1];
  face[1] = double(e1[2]) * e2[0] - double(e1[0]) * e2[2];
  face[2] = double(e1[0]) * e2[1] - double(e1[1]) * e2[0];
  if ((r.m_pixel.flags & shadingSingleSidePlane) &&
      face[0] * P[0][0] + face[1] * P[0][1] + face[2] * P[0][2] > 0.0)
    return false;

  // Near clipping (Sutherland-Hodgman against z = zMin).
  float zMin = float(r.GetZClipMin());
  if (!(zMin > 1e-6f)) zMin = 1e-6f;  // projection needs z > 0
  ClipVertex poly[6];
  uint32_t count = 0;
  for (int i = 0; i < 3; ++i) {
    const ClipVertex& a = v[i];
    const ClipVertex& c = v[(i + 1) % 3];
    const bool ain = a.z >= zMin, cin = c.z >= zMin;
    if (ain) poly[count++] = a;
    if (ain != cin) {
      const float s = (zMin - a.z) / (c.z - a.z);
      const uint32_t wb = uint32_t(std::clamp(Nearest(s * 256.0f), 0, 256)), wa = 256 - wb;
      ClipVertex n{a.x + (c.x - a.x) * s, a.y + (c.y - a.y) * s, zMin, BlendWords(a.mul, c.mul, wa, wb),
                   BlendWords(a.add, c.add, wa, wb)};
      poly[count++] = n;
    }
  }
  if (count < 3) return false;

  // Projection, then the guard band.
  const float* screen = r.S3DRenderParameterContext::GetProjectionScreen();
  const float q = float(r.GetZScale() * screen[2]);
  const float cx = screen[0], cy = screen[1];
  if (!std::isfinite(q) || !std::isfinite(cx) || !std::isfinite(cy)) return false;
  Projected bufA[16], bufB[16];
  bool outside = false;
  const MGLImageRect& view = r.m_rectView;
  const float left = float(view.x) - kGuardBand, top = float(view.y) - kGuardBand;
  const float right = float(view.x + view.w) + kGuardBand, bottom = float(view.y + view.h) + kGuardBand;
  for (uint32_t i = 0; i < count; ++i) {
    const float f = q / poly[i].z;
    bufA[i].p.x = f * poly[i].x + cx;
    bufA[i].p.y = f * poly[i].y + cy;
    if (!std::isfinite(bufA[i].p.x) || !std::isfinite(bufA[i].p.y)) return false;
    bufA[i].c = MGLVertexColor{poly[i].mul, poly[i].add};
    outside = outside || bufA[i].p.x < left || bufA[i].p.x > right || bufA[i].p.y < top || bufA[i].p.y > bottom;
  }
  Projected* pts = bufA;
  if (outside) {
    count = ClipSide(bufA, count, bufB, 0, left, -1.0f);
    count = ClipSide(bufB, count, bufA, 0, right, 1.0f);
    count = ClipSide(bufA, count, bufB, 1, top, -1.0f);
    count = ClipSide(bufB, count, bufA, 1, bottom, 1.0f);
    if (count < 3) return false;
  }
  S2DFloatVector points[16];
  MGLVertexColor colors[16];
  for (uint32_t i = 0; i < count; ++i) {
    points[i] = pts[i].p;
    colors[i] = pts[i].c;
  }
  // Equal pairs need no interpolation (the converter's weights would lose
  // a step of each channel).
  job.colored = false;
  job.flat = S3DColor{colors[0].rgb, colors[0].rgb2};
  for (uint32_t i = 1; i < count; ++i)
    job.colored = job.colored || colors[i].rgb != colors[0].rgb || colors[i].rgb2 != colors[0].rgb2;
  const MGLImageBounds clip = MGLImageBounds::FromRect(view);
  if (!mglScanPolygon(job.edges, clip, points, int32_t(count), job.colored ? colors : nullptr)) {
    job.edges->firstRow = 0;
    job.edges->lastRow = -1;
    return false;
  }
  job.centerX = cx;
  job.centerY = cy;
  job.q = q;

  // The depth plane and, textured, the texture mapping of the unclipped
  // triangle.
  float n[3];
  float origin[3] = {P[0][0], P[0][1], P[0][2]};
  std::memset(job.uRow, 0, sizeof(job.uRow));
  std::memset(job.vRow, 0, sizeof(job.vRow));
  auto normalized_face = [&](float out[3]) {
    const double len = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
    for (int c = 0; c < 3; ++c) out[c] = float(len > 0.0 ? face[c] / len : face[c]);
  };
  if (r.m_pixel.textured) {
    // In double and free of the scene's scale: texel coordinates over a
    // small triangle give tiny position gradients whose products would
    // vanish (or, over a huge one, overflow) in float.
    const double du1 = double(UV[1][0]) - UV[0][0], dv1 = double(UV[1][1]) - UV[0][1];
    const double du2 = double(UV[2][0]) - UV[0][0], dv2 = double(UV[2][1]) - UV[0][1];
    const double d = dv2 * du1 - du2 * dv1;
    double dpdu[3] = {0, 0, 0}, dpdv[3] = {0, 0, 0};
    if (std::fabs(d) > 1e-8) {
      // e1 = du1 a + dv1 b, e2 = du2 a + dv2 b.
      for (int c = 0; c < 3; ++c) {
        const double a1 = double(P[1][c]) - P[0][c], a2 = double(P[2][c]) - P[0][c];
        dpdu[c] = (a1 * dv2 - a2 * dv1) / d;
        dpdv[c] = (a2 * du1 - a1 * du2) / d;
      }
    }
    double o[3];
    for (int c = 0; c < 3; ++c) o[c] = P[0][c] - UV[0][0] * dpdu[c] - UV[0][1] * dpdv[c];
    auto cross = [](const double x[3], const double y[3], double out[3]) {
      out[0] = x[1] * y[2] - x[2] * y[1];
      out[1] = x[2] * y[0] - x[0] * y[2];
      out[2] = x[0] * y[1] - x[1] * y[0];
    };
    double nc[3], ur[3], vr[3], nd[3];
    cross(dpdu, dpdv, nc);
    const double len2 = nc[0] * nc[0] + nc[1] * nc[1] + nc[2] * nc[2];
    if (len2 > 0.0 && std::isfinite(len2)) {
      // u = (dpdv x nc) . (p - o) / |nc|^2, v = (nc x dpdu) . (p - o) / |nc|^2.
      cross(dpdv, nc, ur);
      cross(nc, dpdu, vr);
      const double len = std::sqrt(len2);
      for (int c = 0; c < 3; ++c) {
        ur[c] /= len2;
        vr[c] /= len2;
        nd[c] = nc[c] / len;
      }
    } else {
      const double len = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
      for (int c = 0; c < 3; ++c) nd[c] = len > 0.0 ? face[c] / len : face[c];
      cross(dpdv, nd, ur);
      cross(nd, dpdu, vr);
    }
    for (int c = 0; c < 3; ++c) {
      job.uRow[c] = float(ur[c]);
      job.vRow[c] = float(vr[c]);
      n[c] = float(nd[c]);
      origin[c] = float(o[c]);
    }
    job.uRow[3] = float(-(ur[0] * o[0] + ur[1] * o[1] + ur[2] * o[2]));
    job.vRow[3] = float(-(vr[0] * o[0] + vr[1] * o[1] + vr[2] * o[2]));
  } else {
    normalized_face(n);
  }
  std::memcpy(job.n, n, sizeof(n));
  job.k = Dot(n, origin);
  job.c0 = (float(job.edges->firstRow) - cy) * n[1] - n[0] * cx + q * n[2];
  if (!std::isfinite(job.k) || !std::isfinite(job.c0) || !Finite3(n[0], n[1], n[2])) return false;
  return true;
}

namespace {

// Texel (x, y) of a 32-bit texture, coordinates already in range.
inline uint32_t Texel(const S3DSoftwareRenderer::TextureView& tex, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, tex.pixels + intptr_t(y) * tex.info.pitchLine + intptr_t(x) * 4, 4);
  return v;
}

inline uint32_t Lerp4(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t rb = ((((a & 0x00FF00FF) * (256 - f)) + ((b & 0x00FF00FF) * f)) >> 8) & 0x00FF00FF;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FF) * (256 - f)) + (((b >> 8) & 0x00FF00FF) * f)) & 0xFF00FF00;
  return rb | ag;
}

// Samples a texture at texel coordinates (u, v) by the batch's sampler.
uint32_t Sample(const S3DSoftwareRenderer::TextureView& tex, int32_t sampler, float u, float v) {
  const int32_t w = tex.info.width, h = tex.info.height;
  if (sampler == 0) {
    const int32_t x = std::clamp(Nearest(u), 0, w - 1), y = std::clamp(Nearest(v), 0, h - 1);
    return Texel(tex, x, y);
  }
  if (sampler == 1) return Texel(tex, Nearest(u) & (w - 1), Nearest(v) & (h - 1));
  const int32_t fu = Nearest(u * 256.0f), fv = Nearest(v * 256.0f);
  const int32_t x0 = (fu >> 8) & (w - 1), x1 = ((fu >> 8) + 1) & (w - 1);
  const int32_t y0 = (fv >> 8) & (h - 1), y1 = ((fv >> 8) + 1) & (h - 1);
  const uint32_t fx = uint32_t(fu & 255), fy = uint32_t(fv & 255);
  const uint32_t topRow = Lerp4(Texel(tex, x0, y0), Texel(tex, x1, y0), fx);
  const uint32_t bottomRow = Lerp4(Texel(tex, x0, y1), Texel(tex, x1, y1), fx);
  return Lerp4(topRow, bottomRow, fy);
}

// The same position in a mask of its own size: wrapped or clamped.
uint32_t SampleMask(const S3DSoftwareRenderer::TextureView& mask, int32_t sampler, float u, float v) {
  return Sample(mask, sampler, u, v);
}

inline uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16); }

inline uint32_t Sat(uint32_t v) { return v > 255 ? 255 : v; }

}  // namespace

void S3DSoftwareTriangles::DrawRow(S3DSoftwareRenderer& r, const Job& job, S3DSoftwareRenderer::WorkerRecord& rec,
                                   int32_t y) {
  const MGLScanSpanList* list = job.edges;
  if (y < list->firstRow || y > list->lastRow) return;
  const MGLScanSpan& s = list->Spans()[y - list->firstRow];
  const MGLImageRect& view = r.m_rectView;
  int64_t x0 = (int64_t(s.xStart) + 0xFFFF) >> 16, x1 = ((int64_t(s.xEnd) + 0xFFFF) >> 16) - 1;
  x0 = std::max<int64_t>(x0, view.x);
  x1 = std::min<int64_t>(x1, int64_t(view.x) + view.w - 1);
  if (x1 < x0 || y < view.y || y >= view.y + view.h) return;
  const uint32_t n = uint32_t(x1 - x0 + 1);
  if (int64_t(n) > rec.spanCapacity) return;
  const S3DSoftwareRenderer::PixelSetup& px = r.m_pixel;
  uint32_t* color = rec.colorSpan;
  float* depth = rec.depthSpan;
  S3DColor* pairs = rec.pairSpan;
  const bool needPairs = !px.textured || px.vertexColors;
  if (needPairs) {
    if (job.colored) {
      InterpolatePairs(pairs, n, S3DColor{s.rgbStart, s.rgbStart2}, S3DColor{s.rgbEnd, s.rgbEnd2});
    } else {
      for (uint32_t i = 0; i < n; ++i) pairs[i] = job.flat;
    }
  }
  const float k = job.k, qk = job.q * job.k;
  const float t0 = float(y - list->firstRow) * job.n[1] + float(x0) * job.n[0] + job.c0;
  const float rayY = (float(y) - job.centerY) * k;
  const float rayX0 = (float(x0) - job.centerX) * k;

  // Source stage.
  if (px.textured) {
    for (uint32_t i = 0; i < n; ++i) {
      const float inv = 1.0f / (t0 + float(i) * job.n[0]);
      const float pxv = (rayX0 + float(i) * k) * inv, pyv = rayY * inv, pz = qk * inv;
      depth[i] = pz;
      const float u = job.uRow[0] * pxv + job.uRow[1] * pyv + job.uRow[2] * pz + job.uRow[3];
      const float v = job.vRow[0] * pxv + job.vRow[1] * pyv + job.vRow[2] * pz + job.vRow[3];
      color[i] = Sample(r.m_texture, px.sampler, u, v);
      if (px.mask) rec.maskSpan[i] = SampleMask(r.m_mask, px.sampler, u, v);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      depth[i] = qk / (t0 + float(i) * job.n[0]);
      const uint32_t m = pairs[i].rgbMul;
      const uint32_t lum = (Channel(m, 0) + 2 * Channel(m, 8) + Channel(m, 16)) >> 2;
      color[i] = ((255 - lum) << 24) | pairs[i].rgbAdd;
    }
  }
  // Texel format stage.
  if (px.texelFormat) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = color[i];
      if (px.texelFormat == 1 || px.texelFormat == 2) c |= 0xFF000000u;
      if (px.texelFormat >= 2) c = SwapRedBlue(c);
      color[i] = c;
    }
  }
  // Alpha mask stage: all four channels times (m + 1) >> 8.
  if (px.mask) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t mk = rec.maskSpan[i];
      if (px.maskSwap) mk = SwapRedBlue(mk);
      const uint32_t m = px.maskHasAlpha ? mk >> 24 : (Channel(mk, 0) + Channel(mk, 8) + Channel(mk, 16)) / 3;
      const uint32_t f = m + 1;
      const uint32_t c = color[i];
      color[i] = ((((c & 0x00FF00FF) * f) >> 8) & 0x00FF00FF) | ((((c >> 8) & 0x00FF00FF) * f) & 0xFF00FF00);
    }
  }
  // Vertex-colour stage.
  if (px.textured && px.vertexColors) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t x = color[i], m = pairs[i].rgbMul, a = pairs[i].rgbAdd;
      const uint32_t xa = x >> 24;
      uint32_t out = Sat(xa + ((Channel(a, 24) * (xa + 1)) >> 8)) << 24;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = ((Channel(m, shift) * (Channel(x, shift) + 1)) >> 8) + ((Channel(a, shift) * (xa + 1)) >> 8);
        out |= Sat(c) << shift;
      }
      color[i] = out;
    }
  }
  // Opacity stage.
  if (px.opacity >= 2 && px.opacity <= 254) {
    const uint32_t o = uint32_t(px.opacity);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = color[i];
      color[i] = ((((c & 0x00FF00FF) * o) >> 8) & 0x00FF00FF) | ((((c >> 8) & 0x00FF00FF) * o) & 0xFF00FF00);
    }
  }
  // Depth and blend.
  uint32_t* dst = reinterpret_cast<uint32_t*>(r.m_pTargetPixels + intptr_t(y) * r.m_targetPitch) + x0;
  float* zrow = r.m_pZPixels ? reinterpret_cast<float*>(r.m_pZPixels + intptr_t(y) * r.m_zPitch) + x0 : nullptr;
  const int32_t mode = zrow ? px.depthMode : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t src = color[i];
    if (!src) continue;
    if (mode) {
      if (DepthKey(depth[i]) > DepthKey(zrow[i])) continue;
      if (mode == 2) zrow[i] = depth[i];
    }
    dst[i] = Blend(src, dst[i]);
  }
}

}  // namespace MirelGL
