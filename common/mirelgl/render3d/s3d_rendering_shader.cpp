/*
 * Turns a light list into an ambient sum and three tables, then uses them to colour batches of
 * vertices. ShadeVertices writes starting pairs and hands them to ApplyLighting, which for each
 * vertex gathers vector, point and spot lights in a VertexLighting, adds the shade colours, then
 * applies transparency, fog lights and distance fog in that order. Lights, fog and shadow maps are
 * state kept between batches, so they have to be set before the batch that needs them, and the
 * shadow map array must outlive the batches that read it.
 */
#include "common/mirelgl/render3d/s3d_rendering_shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "system/zsl_stub.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderingShader, "MirelGL::S3DRenderingShader")

namespace {

// Selects bytes 0 and 2 of a word, which leaves eight clear bits above each for a product or a
// carry.
constexpr uint32_t kPairMask = 0x00FF00FFu;
constexpr uint32_t kRGBMask = 0x00FFFFFFu;

// Nearest integer, ties to even; NaN counts as 0 and the range is kept
// well inside 32 bits.
int32_t Nearest(double v) {
  if (!(v == v)) return 0;
  v = std::clamp(v, -1073741824.0, 1073741824.0);
  // Ties go to even under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  return int32_t(std::nearbyint(v));
}

int32_t Channel(uint32_t rgb, int c) { return int32_t((rgb >> (16 - 8 * c)) & 0xFF); }  // c: 0 red, 1 green, 2 blue

// Nothing is masked here, so each channel must already be 0..255 or it spills into its neighbour.
uint32_t FromChannels(const int32_t v[3]) {
  return (uint32_t(v[0]) << 16) | (uint32_t(v[1]) << 8) | uint32_t(v[2]);
}

// Every byte times k / 256, k in 0..256, two channels per word.
uint32_t ScaleBytes(uint32_t w, uint32_t k) {
  // The first pair is multiplied and shifted down; the second was shifted down beforehand, so its
  // product already lies in the right place. With k = 128, 0x00804020 becomes 0x00402010. A k
  // above 256 would overflow the 16-bit lanes.
  return ((((w & kPairMask) * k) >> 8) & kPairMask) | ((((w >> 8) & kPairMask) * k) & ~kPairMask);
}

// Byte-wise sum saturated at 255 without branches: a carry out of a byte
// becomes 0xFF in that byte.
uint32_t AddBytesSaturated(uint32_t a, uint32_t b) {
  uint32_t lo = (a & kPairMask) + (b & kPairMask);
  uint32_t hi = ((a >> 8) & kPairMask) + ((b >> 8) & kPairMask);
  // Bit 8 of a lane is its carry: 200 + 100 = 0x12C, the carry turns the low byte into 0xFF, and
  // the final mask drops the carry itself.
  lo |= ((lo >> 8) & 0x00010001u) * 0xFF;
  hi |= ((hi >> 8) & 0x00010001u) * 0xFF;
  return (lo & kPairMask) | ((hi & kPairMask) << 8);
}

// The fog blend with amount a of 256: the multiplier fades, the addend
// moves toward the fog colour.
void BlendFog(S3DColor& pair, uint32_t fog, int32_t a) {
  if (a >= 256) {
    pair.rgbMul = 0;
    pair.rgbAdd = fog & kRGBMask;
    return;
  }
  // Keeps both factors within the 0..256 that ScaleBytes needs. With a = 64 a multiplier channel
  // of 200 becomes 150, and an addend of 40 under a fog channel of 128 becomes 30 + 32 = 62.
  a = std::max(a, 0);
  pair.rgbMul = ScaleBytes(pair.rgbMul, uint32_t(256 - a)) & kRGBMask;
  pair.rgbAdd = AddBytesSaturated(ScaleBytes(pair.rgbAdd, uint32_t(256 - a)), ScaleBytes(fog, uint32_t(a))) & kRGBMask;
}

struct Vec3 {
  double x, y, z;
  double Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
  double Length() const { return std::sqrt(Dot(*this)); }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
  // Divided by its length when that is above 0.
  Vec3 Unit() const {
    const double l = Length();
    return l > 0.0 ? *this * (1.0 / l) : *this;
  }
};

Vec3 FromFloats(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec3 FromVector(const S4DFloatVector& v) { return {v.x, v.y, v.z}; }

// What one vertex sees and gathers while its lights are summed.
struct VertexLighting {
  // The unit normal and the unit direction from the eye to the vertex; e is their dot product,
  // below 0 when the eye sees the front.
  Vec3 n, v;
  double e;
  bool twoSided;
  double kd, ks;
  // 64-bit sums: many strong lights on extreme surface factors cannot wrap.
  int64_t diffuse[3];
  // Specular sums are colour levels added as they are, whereas diffuse sums are factors in 256ths
  // that later multiply the pair.
  int64_t specular[3];

  // A light of direction l (from the light) and colour c.
  void Add(const Vec3& l, const int32_t c[3]) {
    const double d = n.Dot(l);
    // Light directions run away from the light, so d below 0 means the front is hit. On a
    // two-sided surface a light behind it (d above 0) counts too, provided the eye also looks at
    // the back (e above 0).
    const bool reaches = d < 0.0 || (twoSided && ((d > 0.0 && e > 0.0) || (d < 0.0 && e < 0.0)));
    if (!reaches) return;
    const double weight = std::fabs(d) * kd;
    for (int i = 0; i < 3; ++i) diffuse[i] += Nearest(c[i] * weight);
    if (ks != 0.0) {
      // Mirrors the light direction at the surface. As v points away from the eye, a negative
      // product means the reflection heads back toward it; with rv = -0.5 and ks = 1 a channel of
      // 200 adds 50.
      const Vec3 r = l - n * (2.0 * d);
      const double rv = r.Dot(v);
      if (rv < 0.0) {
        const double w = rv * rv * ks;
        for (int i = 0; i < 3; ++i) specular[i] += Nearest(c[i] * w);
      }
    }
  }
};

}  // namespace

S3DRenderingShader::~S3DRenderingShader() { FreeTables(); }

void S3DRenderingShader::FreeTables() {
  // Pointer and count are reset together, because the shading loops trust count alone before
  // reading records.
  for (LightTable* t : {&m_vector, &m_point, &m_fog}) {
    zsl_stub_free(t->records);
    t->records = nullptr;
    t->count = 0;
  }
}

int32_t S3DRenderingShader::SetLights(const S3DLightEntry* entries, uint32_t count) {
  // Tested before FreeTables, so a refused call keeps the old lights. A null list with count 0
  // passes and clears them.
  if (!entries && count) return 3;
  FreeTables();
  m_ambient[0] = m_ambient[1] = m_ambient[2] = 0;
  // A first pass counts the entries so that each table is one exact allocation. The second pass
  // must sort the kinds in the same way, or it would write past a table's end.
  uint32_t sizes[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    switch (entries[i].typeLight & lightTypeMask) {
      case lightTypeVector: ++sizes[0]; break;
      case lightTypePoint:
      case lightTypeSpot: ++sizes[1]; break;
      case lightTypeFog: ++sizes[2]; break;
      default: break;
    }
  }
  LightTable* tables[3] = {&m_vector, &m_point, &m_fog};
  for (int t = 0; t < 3; ++t) {
    if (!sizes[t]) continue;
    tables[t]->records = static_cast<LightRecord*>(zsl_stub_malloc(size_t(sizes[t]) * sizeof(LightRecord)));
    if (!tables[t]->records) {
      FreeTables();
      return 1;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const S3DLightEntry& e = entries[i];
    const uint32_t kind = e.typeLight & lightTypeMask;
    if (kind == lightTypeAmbient) {
      // Held far below the 32-bit end; any sum above 65535 lights fully.
      for (int c = 0; c < 3; ++c) m_ambient[c] = std::min(m_ambient[c] + Channel(e.rgbColor, c), 1 << 24);
      continue;
    }
    LightTable* table = kind == lightTypeVector                          ? &m_vector
                        : (kind == lightTypePoint || kind == lightTypeSpot) ? &m_point
                        : kind == lightTypeFog                           ? &m_fog
                                                                         : nullptr;
    if (!table) continue;
    // count, reset to 0 by FreeTables, serves as the write position and ends at the counted size.
    LightRecord& r = table->records[table->count++];
    // The allocation is raw memory, so the record is given defined values before the fields that
    // not all kinds fill.
    r = LightRecord{};
    r.position[0] = e.vecPosition.x;
    r.position[1] = e.vecPosition.y;
    r.position[2] = e.vecPosition.z;
    const Vec3 direction = FromVector(e.vecDirection).Unit();
    r.direction[0] = float(direction.x);
    r.direction[1] = float(direction.y);
    r.direction[2] = float(direction.z);
    r.kind = kind;
    // ShadowShare matches this number against idLight of the shadow maps.
    r.id = e.nReserved2[0];
    r.shadowed = (e.typeLight & lightShadowMapping) != 0;
    for (int c = 0; c < 3; ++c) r.color[c] = Channel(e.rgbColor, c);
    if (kind == lightTypeVector) {
      // The brightness is folded into the colour, at most 256 (full).
      for (int c = 0; c < 3; ++c) r.color[c] = std::clamp(Nearest(r.color[c] * double(e.fpBrightness)), 0, 256);
    } else if (kind == lightTypeFog) {
      r.param[0] = float(1.0 / double(e.fpBrightness));
    } else {
      r.param[0] = e.fpBrightness;
      r.param[1] = e.fpAttenuationPower;
      r.param[2] = e.fpAngle;
      r.param[3] = e.fpGradation;
    }
  }
  return 0;
}

double S3DRenderingShader::ShadowShare(const LightRecord& light, const double p[3], const double n[3],
                                       const double l[3]) const {
  if (!light.shadowed) return 1.0;
  for (uint32_t k = 0; k < m_nShadowMaps; ++k) {
    const ShadowMapView& map = m_pShadowMaps[k];
    // The search goes on past maps that do not fit, so one light may have several maps; the first
    // that contains the point decides.
    if (map.idLight != light.id || !map.depths || map.width <= 0 || map.height <= 0) continue;
    double q[3];
    for (int r = 0; r < 3; ++r)
      q[r] = map.toLight[r][0] * p[0] + map.toLight[r][1] * p[1] + map.toLight[r][2] * p[2] + map.toLight[r][3];
    // A point level with or behind the light has no place in its view. The negated test also turns
    // away NaN.
    if (!(q[2] > 0.0) || !(map.zFar != map.zNear)) continue;
    const double x = map.screen * q[0] / q[2] + map.centreX, y = map.screen * q[1] / q[2] + map.centreY;
    if (!(x >= 0.0 && x < map.width && y >= 0.0 && y < map.height)) continue;
    // The light's perspective depth in 0 .. 1, as its own pass would
    // store it, with the gaps taken off the point's as the lights' programs
    // do (the steeper the light falls on the surface, the smaller the
    // variable gap).
    const double a = (map.zFar + map.zNear) / (map.zFar - map.zNear);
    const double b = -2.0 * map.zFar * map.zNear / (map.zFar - map.zNear);
    auto depth = [&](double z) { return 0.5 * (a + b / z) + 0.5; };
    const double t = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
    // The variable gap vanishes for light striking head-on and is full at grazing angles. With
    // gaps 0.001 and 0.01 and t = 0.5 the depth is multiplied by 0.9915.
    const double point = depth(q[2]) * (1.0 - map.fixGap - map.varGap * (1.0 - t * t));
    // This renderer's pixel i holds what lies at i itself (it samples
    // whole coordinates): the nearest one's depth, and its eight
    // neighbours'.
    const int32_t cx = int32_t(std::floor(x + 0.5)), cy = int32_t(std::floor(y + 0.5));
    int32_t lit = 0, samples = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      // At a border the edge pixels are counted again, so the share stays in ninths.
      const int32_t sy = std::clamp(cy + dy, 0, map.height - 1);
      const uint8_t* row = map.depths + intptr_t(sy) * map.pitch;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t sx = std::clamp(cx + dx, 0, map.width - 1);
        float stored;
        std::memcpy(&stored, row + intptr_t(sx) * 4, 4);
        ++samples;
        // Nothing drawn there (the far clear), or nothing nearer.
        if (!(stored > 0.0f) || !(stored < 1e30f) || point <= depth(double(stored))) ++lit;
      }
    }
    return double(lit) / double(samples);
  }
  return 1.0;
}

void S3DRenderingShader::SetFog(uint32_t rgbFog, double zNear, double zFar) {
  m_rgbFog = rgbFog & kRGBMask;
  m_zFogNear = float(zNear);
  // Stored as a factor to spare a division per vertex: near 100 and far 300 give 0.005, so z = 150
  // is a quarter fogged.
  m_fogScale = float(1.0 / (zFar - zNear));
}

void S3DRenderingShader::ShadeVertices(S3DColor* pairs, const S3DSurfaceAttribute& surface,
                                       const S4DFloatVector* normals, const S4DFloatVector* positions,
                                       const S3DColor* vertexColors, uint32_t count) {
  if (!pairs || !count) return;
  int32_t d0[3], d1[3];
  for (int c = 0; c < 3; ++c) {
    // Only the distance from shade to base is kept, since ApplyLighting adds the shade back. Base
    // 200 and shade 50 leave 150; a diffuse sum of 128 then gives 75 + 50 = 125, and 256 gives the
    // full 200.
    d0[c] = std::max(0, Channel(surface.colorBase.rgbMul, c) - Channel(surface.colorShade.rgbMul, c));
    d1[c] = std::max(0, Channel(surface.colorBase.rgbAdd, c) - Channel(surface.colorShade.rgbAdd, c));
  }
  if (!vertexColors) {
    const S3DColor base{FromChannels(d0), FromChannels(d1)};
    for (uint32_t i = 0; i < count; ++i) pairs[i] = base;
  } else if ((surface.flagsShading & 0xFF) == shadingMethodNothing) {
    for (uint32_t i = 0; i < count; ++i) pairs[i] = vertexColors[i];
    return;
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      int32_t first[3], second[3];
      for (int c = 0; c < 3; ++c) {
        // The extra 1 lets a full 255 act as 256 and leave the vertex colour unchanged; 127 gives
        // k = 128, which halves it.
        const int32_t k = d0[c] + 1;
        first[c] = (Channel(vertexColors[i].rgbMul, c) * k) >> 8;
        second[c] = std::min(255, ((Channel(vertexColors[i].rgbAdd, c) * k) >> 8) + d1[c]);
      }
      pairs[i] = S3DColor{FromChannels(first), FromChannels(second)};
    }
  }
  ApplyLighting(surface, normals, positions, pairs, count);
}

void S3DRenderingShader::ApplyLighting(const S3DSurfaceAttribute& surface, const S4DFloatVector* normals,
                                       const S4DFloatVector* positions, S3DColor* pairs, uint32_t count) {
  if ((surface.flagsShading & 0xFF) == shadingMethodNothing || !pairs || !normals || !positions) return;
  const uint64_t flags = surface.flagsShading;
  // Opacity in 256ths, 256 being opaque; the 64-bit subtraction cannot overflow for extreme
  // transparencies.
  const int32_t opacity = int32_t(std::clamp<int64_t>(256 - int64_t(surface.nTransparency), 0, 256));
  // Plain transparency on a texture-mapped surface is not applied to the pair here, but with a
  // deepness set it counts through opacity.
  const bool transparent =
      surface.nDeepness != 0 || (!(flags & shadingTextureMapping) && surface.nTransparency != 0);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 p = FromVector(positions[i]);
    VertexLighting lit{};
    lit.n = FromVector(normals[i]).Unit();
    lit.v = p.Unit();
    lit.e = lit.n.Dot(lit.v);
    lit.twoSided = !(flags & shadingSingleSidePlane);
    lit.kd = surface.nDiffusion / 256.0;
    lit.ks = surface.nSpecular / 256.0;
    for (int c = 0; c < 3; ++c) lit.diffuse[c] = surface.nAmbient;

    const double pv[3] = {p.x, p.y, p.z}, nv[3] = {lit.n.x, lit.n.y, lit.n.z};
    for (uint32_t k = 0; k < m_vector.count; ++k) {
      const LightRecord& light = m_vector.records[k];
      const Vec3 l = FromFloats(light.direction);
      const double lv[3] = {l.x, l.y, l.z};
      const double share = light.shadowed ? ShadowShare(light, pv, nv, lv) : 1.0;
      if (share >= 1.0) {
        lit.Add(l, light.color);
      } else if (share > 0.0) {
        int32_t color[3];
        for (int c = 0; c < 3; ++c) color[c] = Nearest(light.color[c] * share);
        lit.Add(l, color);
      }
    }

    for (uint32_t k = 0; k < m_point.count; ++k) {
      const LightRecord& light = m_point.records[k];
      const Vec3 d = p - FromFloats(light.position);
      const double r = d.Length();
      // A vertex practically at the light has no usable direction, and 1 / r would blow up.
      if (!(r >= 1e-5)) continue;
      const Vec3 l = d * (1.0 / r);
      // Brightness over distance to the attenuation power: brightness 2 at distance 4 with power 1
      // gives 0.5.
      double s = std::pow(1.0 / r, double(light.param[1])) * light.param[0];
      if (light.kind == lightTypeSpot) {
        const double cosine = FromFloats(light.direction).Dot(l);
        const double angle = light.param[2];
        // The angle parameter is compared as a cosine, so a larger value means a narrower cone.
        if (angle >= cosine) continue;
        s = std::min(s, 1.0);
        // Fades the light across the cone's rim. With angle 0.8, gradation 0.1 and cosine 0.85
        // half remains. A gradation of 0 cannot pass the test, so there is no division by zero.
        if (light.param[3] >= cosine - angle) s = s * (cosine - angle) / light.param[3];
      } else if (s > 1.0) {
        // Close point lights brighten with the root, at most twice.
        s = std::min(2.0, std::sqrt(s));
      }
      if (light.shadowed) {
        const double lv[3] = {l.x, l.y, l.z};
        // Applied after the limits above, so that a shadow dims the final strength instead of
        // being lost in the capping.
        s *= ShadowShare(light, pv, nv, lv);
        if (!(s > 0.0)) continue;
      }
      int32_t color[3];
      for (int c = 0; c < 3; ++c) color[c] = Nearest(light.color[c] * s);
      lit.Add(l, color);
    }

    S3DColor& pair = pairs[i];
    int32_t first[3], second[3];
    for (int c = 0; c < 3; ++c) {
      // Clamped where a byte times either sum still fits 64 bits.
      constexpr int64_t kBound = int64_t(1) << 40;
      const int64_t diff = std::clamp<int64_t>(lit.diffuse[c] + m_ambient[c], -kBound, kBound);
      const int64_t add = int64_t(Channel(surface.colorShade.rgbAdd, c)) +
                          std::clamp<int64_t>(lit.specular[c], -kBound, kBound) +
                          ((int64_t(Channel(pair.rgbAdd, c)) * diff) >> 8);
      const int64_t mul =
          int64_t(Channel(surface.colorShade.rgbMul, c)) + ((int64_t(Channel(pair.rgbMul, c)) * diff) >> 8);
      second[c] = int32_t(std::clamp<int64_t>(add, 0, 255));
      first[c] = int32_t(std::clamp<int64_t>(mul, 0, 255));
    }
    pair.rgbMul = FromChannels(first);
    pair.rgbAdd = FromChannels(second);

    if (transparent) {
      // Deepness makes a surface clearer where it is seen head-on and more solid toward its
      // outline. With opacity 256 and deepness 128, e = 0.5 gives 193 and e = 0 gives 256.
      const int32_t j = surface.nDeepness == 0
                            ? opacity
                            : std::clamp(opacity - Nearest(std::fabs(lit.e) * surface.nDeepness), 0, 255) + 1;
      pair.rgbAdd = ScaleBytes(pair.rgbAdd, uint32_t(j)) & kRGBMask;
      // The addend fades to black but the multiplier to white, so it is scaled through its
      // complement: with j = 128 a channel of 55 becomes 155.
      pair.rgbMul = ~ScaleBytes(~pair.rgbMul & kRGBMask, uint32_t(j)) & kRGBMask;
    }

    if (!(flags & shadingNoFogEffect)) {
      for (uint32_t k = 0; k < m_fog.count; ++k) {
        const LightRecord& fog = m_fog.records[k];
        const Vec3 f = FromFloats(fog.position);
        const Vec3 g = FromFloats(fog.direction);
        // Only vertices on the side the fog's direction points to are affected.
        const double along = g.Dot((p - f).Unit());
        if (!(along > 0.0)) continue;
        // When the eye is on that side as well, the view depth sets the amount: p.z = 125 with
        // brightness 500 gives 0.25, or 64 of 256.
        const double amount = (f.Dot(g) < 0.0 ? p.z : along) * fog.param[0];
        const uint32_t colour = FromChannels(fog.color);
        if (amount >= 1.0)
          BlendFog(pair, colour, 256);
        else if (amount > 0.0)
          BlendFog(pair, colour, Nearest(amount * 256.0));
      }
    }

    // Blended last, so it also covers the fog lights' colour; it is switched by EnableFog alone.
    if (m_bFog && p.z > m_zFogNear) {
      const double g = (p.z - m_zFogNear) * m_fogScale;
      if (g >= 1.0)
        BlendFog(pair, m_rgbFog, 256);
      else if (g > 0.0)
        BlendFog(pair, m_rgbFog, Nearest(g * 256.0));
    }
  }
}

}  // namespace MirelGL
