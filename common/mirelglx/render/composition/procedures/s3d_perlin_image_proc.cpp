/*
 * Generates an image, or a stack of slices, of tileable gradient noise coloured through a ramp of
 * four colours. For each pixel the noise sums several octaves, the level object fades the sum and
 * stretches it between the low and high levels, and the ramp blends the two colours around the
 * result. The procedure holds the parameters and drives this slice by slice. Before the first
 * pixel it must write the alphas into the colours and build the noise from the same sizes as the
 * image, since those sizes decide where the pattern wraps.
 */
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"

#include <cmath>
#include <iterator>

#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"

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

// Gives a at t = 0 and b at t = 1; t is not clamped.
inline float Lerp(float t, float a, float b) { return a + t * (b - a); }

// Rounded to nearest even and held to a byte; NaN is 0.
uint32_t RoundByte(double v) {
  // Written as a negated comparison because every ordered comparison with NaN is false; a plain v
  // <= 0.0 would let NaN through to the integer cast.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  // Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 127.5 gives
  // 128.
  return uint32_t(std::nearbyint(v));
}

}  // namespace

// Builds the hash table from the seed and the number of lattice cells per axis for each octave.
// The same seed always gives the same table. Its entries are generated bytes, not a shuffled 0 to
// 255, so values may repeat.
S3DPerlinNoise::S3DPerlinNoise(int32_t seed, int32_t width, int32_t height, int32_t depth) {
  // Unsigned arithmetic wraps by definition, so negative and large seeds are fine.
  const uint32_t useed = uint32_t(seed);
  uint32_t s = (useed * 0xF14A83u - 0x5C6B5A99u) ^ useed;
  for (int32_t k = 0; k < 256; ++k) {
    s = s * 251u + 0x93C98Bu;
    // The second copy of the table lets a hash of up to 255 plus a coordinate of up to 255 be used
    // as an index without masking: the largest sum is 510.
    m_p[k] = m_p[k + 256] = int32_t((s >> 8) & 0xFFu);
  }
  int32_t cell = kFirstCell;
  for (Octave& octave : m_octaves) {
    // At least one cell, so the modulo in Tileable never divides by zero. With a cell of 64, a
    // width of 256 gives 4 cells and a width of 100 gives 1.
    octave.nx = width / cell > 1 ? width / cell : 1;
    octave.ny = height / cell > 1 ? height / cell : 1;
    octave.nz = depth / cell > 1 ? depth / cell : 1;
    // Halving the cell here goes with doubling the frequency in Tileable; the two must change
    // together or the wrap falls in the wrong place.
    cell /= 2;
  }
}

// The quintic 6t^5 - 15t^4 + 10t^3: 0 at 0, 0.5 at 0.5, 1 at 1, with zero slope at both ends, so
// neighbouring cells join smoothly. S3DPerlinLevel applies it again to the finished noise.
float S3DPerlinNoise::Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Only the low four bits of the hash choose the direction: a hash of 17 uses entry 1 and gives y -
// x.
float S3DPerlinNoise::Grad(int32_t hash, float x, float y, float z) {
  const float* g = kGradients[hash & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}

float S3DPerlinNoise::Tileable(int32_t x, int32_t y, int32_t z) const {
  // Samples at pixel centres. On a lattice point the gradient noise is 0 whatever the seed, so
  // whole coordinates would put such points into the picture.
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
    // Wraps the far corner to the first cell, which makes opposite edges meet. With a width of 256
    // and the first frequency, x = 255 gives fx = 3.99 and ix = 3; nx is 4, so ix1 is 0, the same
    // column that x = 0 starts from.
    const int32_t ix1 = ((ix + 1) % octave.nx) & 255;
    const int32_t iy1 = ((iy + 1) % octave.ny) & 255;
    const int32_t iz1 = ((iz + 1) % octave.nz) & 255;
    const float u = fx - float(tx);
    const float v = fy - float(ty);
    const float w = fz - float(tz);
    const float fu = Fade(u), fv = Fade(v), fw = Fade(w);
    const int32_t A = P[ix], B = P[ix1];
    // Hashes are chained x, then y, then z, so that a corner shared by two cells gets the same
    // gradient from both sides.
    const int32_t AA = P[A + iy], BA = P[B + iy], AB = P[A + iy1], BB = P[B + iy1];
    // Each corner's gradient is taken with the offset from that corner, hence the - 1.0f on each
    // axis where it is the far one.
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
    // Moves the signed noise to a range centred on 0.5 before weighting it.
    sum += amplitude * (n * 0.5f + 0.5f);
    weight += amplitude;
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  // Divides by the amplitudes actually added, so the range does not depend on the number of
  // octaves: two octaves weigh 0.5 + 0.25 = 0.75.
  return sum / weight;
}

// Replaces the top byte of each colour and keeps the rest. The inner alphas lie at one and two
// thirds: 0 and 1 give 0, 85, 170, 255. Inputs outside 0 to 1 are held by RoundByte.
void S3DPerlinSetRampAlphas(uint32_t colors[4], double alpha0, double alpha3) {
  const double a0 = alpha0 * 255.0;
  const double a3 = alpha3 * 255.0;
  const double d = (a3 - a0) / 3.0;
  const double alphas[4] = {a0, a0 + d, a3 - d, a3};
  for (int32_t i = 0; i < 4; ++i) colors[i] = (colors[i] & 0x00FFFFFFu) | (RoundByte(alphas[i]) << 24);
}

// Levels that practically coincide, or a NaN difference, select a hard threshold instead of a
// ramp, and the division below is skipped.
S3DPerlinLevel::S3DPerlinLevel(double low, double high)
    : m_low(float(low)), m_scale(0.0f), m_step(!(std::fabs(high - low) > 1e-12)) {
  // A high level below the low one gives a negative scale and so a reversed ramp: with 0.8 and
  // 0.2, a faded 0.8 maps to 0 and 0.2 to 1.
  if (!m_step) m_scale = float(1.0 / (high - low));
}

float S3DPerlinLevel::operator()(float noise) const {
  const float faded = S3DPerlinNoise::Fade(noise);
  if (m_step) return faded > m_low ? 1.0f : 0.0f;
  // Not clamped here: with levels 0.25 and 0.75, a faded 1.0 gives 1.5. S3DPerlinRampColor does
  // the holding.
  return (faded - m_low) * m_scale;
}

// Scales all four bytes, alpha included, in steps of 1/256. A factor of 1 gives k = 256 and leaves
// the colour unchanged; 0.5 turns 255 into 127, since the shift truncates.
uint32_t S3DPerlinScaleColor(uint32_t color, double f) {
  const double held = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;  // NaN 0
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
  // Picks the segment the level falls in and its position t there. With positions 0.25 and 0.75, a
  // level of 0.5 takes colours 1 and 2 with t = 0.5.
  if (p1 > level) {
    pair = 0;
    t = level / p1;
  } else if (p2 > level) {
    pair = 1;
    t = (level - p1) / (p2 - p1);
  } else {
    pair = 2;
    t = (level - p2) / (1.0f - p2);
  }
  double held = double(t);
  // Also settles levels beyond the ramp: with positive positions, -0.25 gives a negative t and so
  // pure colors[0].
  held = held > 0.0 ? (held < 1.0 ? held : 1.0) : 0.0;  // NaN 0
  MGLColorARGB out(S3DPerlinScaleColor(param.colors[pair], 1.0 - held));
  // Both parts are truncated separately, so a blend can come out slightly dark: two halves of 255
  // add up to 127 + 127 = 254.
  return out.AddSaturate(S3DPerlinScaleColor(param.colors[pair + 1], held)).argb;
}

void S3DPerlinFillSlice(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, int32_t z,
                        const S3DPerlinNoise& noise, const S3DPerlinNoiseParam& param) {
  const S3DPerlinLevel level(param.lowLevel, param.highLevel);
  for (int32_t y = 0; y < height; ++y) {
    // The pitch is in bytes, so the row is found before the cast to 32-bit pixels; the 64-bit
    // product keeps large images from overflowing.
    auto* line = reinterpret_cast<uint32_t*>(pixels + int64_t(pitch) * y);
    for (int32_t x = 0; x < width; ++x) line[x] = S3DPerlinRampColor(level(noise.Tileable(x, y, z)), param);
  }
}

// --- the procedure

MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DRsrcImagePerlinProc, "MirelGL::S3DRsrcImagePerlinProc")

namespace {

// Entry order is the property index and must match the enum; the colours sit at 6, 8, 10 and 12,
// as ColorOf expects.
const PROPERTY_DESCRIPTOR kPerlinProperties[] = {
    {u"width", 7, 1, u"幅", nullptr, 0, 0},
    {u"height", 7, 1, u"高さ", nullptr, 0, 0},
    {u"depth", 7, 1, u"奥行き", nullptr, 0, 0},
    {u"random_seek", 7, 1, u"乱数種", nullptr, 0, 0},
    {u"low_level", 6, 0x41, u"カットオフ値", nullptr, 0, 1},
    {u"high_level", 6, 0x41, u"飽和値", nullptr, 0, 1},
    {u"color_map0", 5, 1, u"色[0]", nullptr, 0, 0},
    {u"alpha_fill0", 6, 0x41, u"α値[0]", nullptr, 0, 1},
    {u"color_map1", 5, 1, u"色[1]", nullptr, 0, 0},
    {u"color_pos1", 6, 0x41, u"色[1]補完レベル", nullptr, 0, 1},
    {u"color_map2", 5, 1, u"色[2]", nullptr, 0, 0},
    {u"color_pos2", 6, 0x41, u"色[2]補完レベル", nullptr, 0, 1},
    {u"color_map3", 5, 1, u"色[3]", nullptr, 0, 0},
    {u"alpha_fill3", 6, 0x41, u"α値[3]", nullptr, 0, 1},
};
static_assert(std::size(kPerlinProperties) == S3DRsrcImagePerlinProc::propCount);

// Multiplied by the depth when the image is created: 30 slices give 990.
constexpr int64_t kSliceMilliseconds = 33;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The colour property of an index (6, 8, 10, 12), or -1.
int32_t ColorOf(uint32_t index) {
  switch (index) {
    case S3DRsrcImagePerlinProc::propColor0: return 0;
    case S3DRsrcImagePerlinProc::propColor1: return 1;
    case S3DRsrcImagePerlinProc::propColor2: return 2;
    case S3DRsrcImagePerlinProc::propColor3: return 3;
    default: return -1;
  }
}

}  // namespace

S3DRsrcImagePerlinProc::S3DRsrcImagePerlinProc() : S3DResourceProcedureFrame(u"perlin_image") {
  ReserveProperties(propCount);
  for (const PROPERTY_DESCRIPTOR& d : kPerlinProperties) AddProperty(d);
}

int32_t S3DRsrcImagePerlinProc::GetInteger(uint32_t index) {
  switch (index) {
    case propWidth: return m_width;
    case propHeight: return m_height;
    case propDepth: return m_depth;
    case propSeed: return m_param.seed;
    default: return 0;
  }
}

// Sizes are held to at least 1, so there is always a slice to fill; the seed accepts any value.
void S3DRsrcImagePerlinProc::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case propWidth: m_width = Clamp(value, 1, SceneLimits::kMaxProcedureImageSide); break;
    case propHeight: m_height = Clamp(value, 1, SceneLimits::kMaxProcedureImageSide); break;
    case propDepth: m_depth = Clamp(value, 1, SceneLimits::kMaxProcedureImageDepth); break;
    case propSeed: m_param.seed = value; break;
    default: break;
  }
}

double S3DRsrcImagePerlinProc::GetScalar(uint32_t index) {
  switch (index) {
    case propLowLevel: return m_param.lowLevel;
    case propHighLevel: return m_param.highLevel;
    case propAlpha0: return m_alpha0;
    case propColorPos1: return m_param.colorPos1;
    case propColorPos2: return m_param.colorPos2;
    case propAlpha3: return m_alpha3;
    default: return 0.0;
  }
}

void S3DRsrcImagePerlinProc::SetScalar(uint32_t index, double value) {
  // A value that is not finite leaves the old one in place. Others are stored unclamped, as the
  // alphas and the ramp position are held later, during colouring.
  if (!S3DIsFiniteOption(value)) return;
  switch (index) {
    case propLowLevel: m_param.lowLevel = value; break;
    case propHighLevel: m_param.highLevel = value; break;
    case propAlpha0: m_alpha0 = value; break;
    case propColorPos1: m_param.colorPos1 = float(value); break;
    case propColorPos2: m_param.colorPos2 = float(value); break;
    case propAlpha3: m_alpha3 = value; break;
    default: break;
  }
}

S3DVector& S3DRsrcImagePerlinProc::GetVector(S3DVector& out, uint32_t index) {
  const int32_t c = ColorOf(index);
  if (c < 0) {
    out = S3DVector{};
    return out;
  }
  const uint32_t rgb = m_param.colors[c];
  // Components come out as 0 to 255 in the order red, green, blue: 0xFF8040 gives (255, 128, 64).
  // Alpha has properties of its own.
  out = S3DVector{double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
  return out;
}

void S3DRsrcImagePerlinProc::SetVector(uint32_t index, const S3DVector& value) {
  const int32_t c = ColorOf(index);
  // The alpha byte left here does not matter, as Run writes all four again.
  if (c >= 0) S3DColorFromVector(m_param.colors[c], value);
}

ZSLResult S3DRsrcImagePerlinProc::Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets*) {
  object = nullptr;
  // Sizes come from documents: checked in 64 bits before anything is made.
  const uint64_t bytes = uint64_t(m_width) * uint64_t(m_height) * 4u * uint64_t(m_depth);
  if (m_width > mglImageMaxSide || m_height > mglImageMaxSide || bytes > mglImageMaxBlockBytes) return 1;
  MGLImage* image = new MGLImage;
  if (!image) return 1;
  // A single slice stays a plain image; only a greater depth asks for a 3D texture.
  const uint64_t flags = m_depth <= 1 ? MGLImageObject::bufferSampleTiling
                                      : MGLImageObject::bufferSampleTiling | MGLImageObject::bufferTexture3D;
  if (image->CreateImage(m_width, m_height, formatARGB, 32, flags, uint32_t(m_depth),
                         int64_t(m_depth) * kSliceMilliseconds) != 0) {
    delete image;
    return 1;
  }
  // Done here rather than in the setters, so the order in which colours and alphas are set has no
  // effect. It changes the members, but a second run computes the same bytes again.
  S3DPerlinSetRampAlphas(m_param.colors, m_alpha0, m_alpha3);
  const S3DPerlinNoise noise(m_param.seed, m_width, m_height, m_depth);
  for (int32_t z = 0; z < m_depth; ++z) {
    // The slice has to be selected before it is locked; the lock ends with the loop body, ahead of
    // the next selection.
    image->SelectFrame(uint32_t(z), 0);
    MGLImageBuffer slice;
    MGLImageBufferLock lock(image, slice, MGLImageObject::lockWrite);
    if (!lock.IsLocked()) continue;
    // Takes the smaller of the locked buffer's size and the requested size, so writing stays
    // inside the buffer.
    S3DPerlinFillSlice(slice.pixels, slice.info.pitchLine, slice.info.width < m_width ? slice.info.width : m_width,
                       slice.info.height < m_height ? slice.info.height : m_height, z, noise, m_param);
  }
  // The loop leaves the last slice selected; this puts the first one back for whoever reads the
  // selected frame.
  image->SelectFrame(0, 0);
  object = image;
  return 0;
}

}  // namespace MirelGL
