/*
 * Fills slices of 32-bit colour images with seeded, repeating gradient noise. S3DPerlinFillSlice
 * takes each pixel through three steps: Tileable sums the octaves into a noise value,
 * S3DPerlinLevel stretches the part between two levels, and S3DPerlinRampColor blends neighbouring
 * ramp colours by the result. The noise constructor prepares the hash table and the repeat counts
 * of each octave; Tileable only reads them, so one noise object serves every slice of a volume.
 * Levels may leave 0 to 1 on the way and are held only when the colours are blended.
 */
#include "common/mirelglx/render/composition/s3d_perlin_image_proc.h"

#include <cmath>

#include "common/mirelgl/mgl_color_argb.h"

namespace MirelGL {
namespace {

// Gradient h & 15 as coefficients of (x, y, z): the twelve edge directions,
// then 12 to 15 repeating four of them.
constexpr float kGradients[16][3] = {
    {1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0},  // 0-3: x, y
    {1, 0, 1},  {-1, 0, 1},  {1, 0, -1}, {-1, 0, -1},  // 4-7: x, z
    {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},  // 8-11: y, z
    {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1},  // 12-15
};

inline float Lerp(float t, float a, float b) { return a + t * (b - a); }

// Rounded to nearest even and held to a byte; NaN is 0.
uint32_t RoundByte(double v) {
  // Negated so that NaN, which fails every comparison, also leaves here and never reaches the
  // integer conversion.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint32_t(std::nearbyint(v));
}

}  // namespace

S3DPerlinNoise::S3DPerlinNoise(int32_t seed, int32_t width, int32_t height, int32_t depth) {
  const uint32_t useed = uint32_t(seed);
  // Unsigned arithmetic wraps by definition; the same steps on int32_t could overflow, which is
  // undefined.
  uint32_t s = (useed * 0xF14A83u - 0x5C6B5A99u) ^ useed;
  for (int32_t k = 0; k < 256; ++k) {
    s = s * 251u + 0x93C98Bu;
    // The second copy lets Tileable add a coordinate to a hash without masking: the largest index
    // is 255 + 255 = 510. Values come from bits 8 to 15 and may repeat, so this is not a strict
    // permutation.
    m_p[k] = m_p[k + 256] = int32_t((s >> 8) & 0xFFu);
  }
  int32_t cell = kFirstCell;
  for (Octave& octave : m_octaves) {
    // Whole cells across the image: width 256 with a cell of 64 gives 4. The minimum of 1 keeps
    // the remainder in Tileable from dividing by zero.
    octave.nx = width / cell > 1 ? width / cell : 1;
    octave.ny = height / cell > 1 ? height / cell : 1;
    octave.nz = depth / cell > 1 ? depth / cell : 1;
    cell /= 2;
  }
}

float S3DPerlinNoise::Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float S3DPerlinNoise::Grad(int32_t hash, float x, float y, float z) {
  const float* g = kGradients[hash & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}

float S3DPerlinNoise::Tileable(int32_t x, int32_t y, int32_t z) const {
  // Samples lie at pixel centres; gradient noise is 0 at every lattice point, and the half pixel
  // keeps samples off them for cells of one pixel or more.
  const float px = float(x) + 0.5f;
  const float py = float(y) + 0.5f;
  const float pz = float(z) + 0.5f;
  float sum = 0.0f;
  float weight = 0.0f;
  float amplitude = 0.5f;
  float frequency = 1.0f / 64.0f;
  const int32_t* P = m_p;
  for (const Octave& octave : m_octaves) {
    const float fx = px * frequency;
    const float fy = py * frequency;
    const float fz = pz * frequency;
    const int32_t tx = int32_t(fx), ty = int32_t(fy), tz = int32_t(fz);  // positive: truncation
    const int32_t ix = tx & 255, iy = ty & 255, iz = tz & 255;
    // The far corner wraps to the first cell: with nx 4 and ix 3, (3 + 1) % 4 is 0, so the last
    // column blends towards the gradients of the first and the image repeats.
    const int32_t ix1 = ((ix + 1) % octave.nx) & 255;
    const int32_t iy1 = ((iy + 1) % octave.ny) & 255;
    const int32_t iz1 = ((iz + 1) % octave.nz) & 255;
    const float u = fx - float(tx);
    const float v = fy - float(ty);
    const float w = fz - float(tz);
    const float fu = Fade(u), fv = Fade(v), fw = Fade(w);
    const int32_t A = P[ix], B = P[ix1];
    const int32_t AA = P[A + iy], BA = P[B + iy], AB = P[A + iy1], BB = P[B + iy1];
    const float g000 = Grad(P[AA + iz], u, v, w);
    const float g100 = Grad(P[BA + iz], u - 1.0f, v, w);
    const float g010 = Grad(P[AB + iz], u, v - 1.0f, w);
    const float g110 = Grad(P[BB + iz], u - 1.0f, v - 1.0f, w);
    const float g001 = Grad(P[AA + iz1], u, v, w - 1.0f);
    const float g101 = Grad(P[BA + iz1], u - 1.0f, v, w - 1.0f);
    const float g011 = Grad(P[AB + iz1], u, v - 1.0f, w - 1.0f);
    const float g111 = Grad(P[BB + iz1], u - 1.0f, v - 1.0f, w - 1.0f);
    const float n = Lerp(fw, Lerp(fv, Lerp(fu, g000, g100), Lerp(fu, g010, g110)),
                         Lerp(fv, Lerp(fu, g001, g101), Lerp(fu, g011, g111)));
    // Brings the signed noise to around 0.5 before weighting; dividing by the summed weights below
    // keeps that range for any octave count.
    sum += amplitude * (n * 0.5f + 0.5f);
    weight += amplitude;
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  return sum / weight;
}

void S3DPerlinSetRampAlphas(uint32_t colors[4], double alpha0, double alpha3) {
  const double a0 = alpha0 * 255.0;
  const double a3 = alpha3 * 255.0;
  // Alphas 0 and 1 give 0, 85, 170 and 255.
  const double d = (a3 - a0) / 3.0;
  const double alphas[4] = {a0, a0 + d, a3 - d, a3};
  for (int32_t i = 0; i < 4; ++i) colors[i] = (colors[i] & 0x00FFFFFFu) | (RoundByte(alphas[i]) << 24);
}

S3DPerlinLevel::S3DPerlinLevel(double low, double high)
    : m_low(float(low)), m_scale(0.0f), m_step(!(std::fabs(high - low) > 1e-12)) {
  // A high level below the low one gives a negative scale, which inverts the ramp.
  if (!m_step) m_scale = float(1.0 / (high - low));
}

float S3DPerlinLevel::operator()(float noise) const {
  const float faded = S3DPerlinNoise::Fade(noise);
  if (m_step) return faded > m_low ? 1.0f : 0.0f;
  // Not clamped: levels 0.25 and 0.75 turn a faded 0.1 into -0.3.
  return (faded - m_low) * m_scale;
}

uint32_t S3DPerlinScaleColor(uint32_t color, double f) {
  const double held = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;  // NaN 0
  // A factor of 1 gives 256, so the shift by 8 returns each channel unchanged; 0.5 gives 128 and
  // turns 255 into 127.
  const uint32_t k = uint32_t(held * 256.0);
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8) out |= ((((color >> shift) & 0xFFu) * k) >> 8) << shift;
  return out;
}

uint32_t S3DPerlinRampColor(float level, const S3DPerlinNoiseParam& param) {
  const float p1 = param.colorPos1;
  const float p2 = param.colorPos2;
  int32_t pair;
  float t;
  if (p1 > level) {
    pair = 0;
    t = level / p1;
  } else if (p2 > level) {
    pair = 1;
    // The divisor is above 0 here, since p1 <= level < p2. With positions 0.25 and 0.75, level 0.5
    // gives t 0.5: half of colors[1] plus half of colors[2].
    t = (level - p1) / (p2 - p1);
  } else {
    pair = 2;
    t = (level - p2) / (1.0f - p2);
  }
  double held = double(t);
  held = held > 0.0 ? (held < 1.0 ? held : 1.0) : 0.0;  // NaN 0
  MGLColorARGB out(S3DPerlinScaleColor(param.colors[pair], 1.0 - held));
  return out.AddSaturate(S3DPerlinScaleColor(param.colors[pair + 1], held)).argb;
}

void S3DPerlinFillSlice(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, int32_t z,
                        const S3DPerlinNoise& noise, const S3DPerlinNoiseParam& param) {
  const S3DPerlinLevel level(param.lowLevel, param.highLevel);
  for (int32_t y = 0; y < height; ++y) {
    // The 64-bit product keeps large row offsets from overflowing.
    auto* line = reinterpret_cast<uint32_t*>(pixels + int64_t(pitch) * y);
    for (int32_t x = 0; x < width; ++x) line[x] = S3DPerlinRampColor(level(noise.Tileable(x, y, z)), param);
  }
}

}  // namespace MirelGL
