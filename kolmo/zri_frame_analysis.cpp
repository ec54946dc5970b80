// Difference-frame analysis; the rules are in zri_frame_analysis.h.
#include "kolmo/zri_frame_analysis.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "system/s_system.h"

namespace Kolmo {

namespace {

using MirelGL::MGLImageBuffer;

constexpr int kEdge = 16;
// Prediction limits on the difference variance of a macroblock.
constexpr int64_t kVarianceCeiling = 0x180000;
constexpr int64_t kVarianceAccepted = 0xC0000;
constexpr int kCoarseReach = 17;
constexpr int kVectorLimit = 127;
constexpr int64_t kIncomparable = 2147483647;

// A frame in record order; pixel (x, y) at pixels + y x pitch + x x bpp.
struct Frame {
  uint8_t* pixels;
  ptrdiff_t pitch;
  int width;
  int height;
  int bpp;  // 3 or 4
  uint32_t format;
};

// An area of pixels: the first pixel and the line pitch.
struct Area {
  const uint8_t* p;
  ptrdiff_t pitch;
};

Frame FrameOf(const MGLImageBuffer* image) {
  Frame f;
  f.pixels = image->pixels;
  f.pitch = image->info.pitchLine;
  f.width = image->info.width;
  f.height = std::abs(image->info.height);
  f.bpp = static_cast<int>(image->info.depth / 8);
  f.format = image->info.format;
  return f;
}

Area AreaAt(const Frame& f, int x, int y) { return {f.pixels + y * f.pitch + x * f.bpp, f.pitch}; }

// The sum of |a - b| over the first `bytes` bytes of every pixel.
int64_t AbsoluteDifference(Area a, Area b, int w, int h, int bpp, int bytes) {
  int64_t sum = 0;
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a.p + j * a.pitch;
    const uint8_t* pb = b.p + j * b.pitch;
    int32_t line = 0;
    for (int i = 0; i < w; ++i, pa += bpp, pb += bpp)
      for (int k = 0; k < bytes; ++k) line += std::abs(int32_t{pa[k]} - int32_t{pb[k]});
    sum += line;
  }
  return sum;
}

// The same for a whole 16 x 16 area with SSE2: 16 pixels a line are 48 or
// 64 bytes; at 32 bits without the fourth byte it is masked out. The sum
// stops growing once it reaches bound (every 4 lines): the caller only
// asks whether it is below.
// a is a packed, aligned and already masked copy of the current area (16
// lines of lineBytes).
int64_t AbsoluteDifference16SSE2(const uint8_t* a, Area b, int bpp, int bytes, int64_t bound) {
  const int lineBytes = kEdge * bpp;
  const __m128i mask = bytes == 4 || bpp == 3 ? _mm_set1_epi32(-1) : _mm_set1_epi32(0x00FFFFFF);
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < kEdge; ++j) {
    const uint8_t* pa = a + j * lineBytes;
    const uint8_t* pb = b.p + j * b.pitch;
    for (int i = 0; i < lineBytes; i += 16) {
      const __m128i va = _mm_load_si128(reinterpret_cast<const __m128i*>(pa + i));
      const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)), mask);
      sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    }
    if ((j & 3) == 3) {
      const int64_t partial = _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
      if (partial >= bound) return partial;
    }
  }
  return _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
}

// The current area for the SSE2 sums: packed and with the bytes that do
// not count cleared.
void PackArea(uint8_t* packed, Area a, int bpp, int bytes) {
  const int lineBytes = kEdge * bpp;
  for (int j = 0; j < kEdge; ++j) {
    std::memcpy(packed + j * lineBytes, a.p + j * a.pitch, size_t(lineBytes));
    if (bytes < bpp)
      for (int i = bytes; i < lineBytes; i += bpp) packed[j * lineBytes + i] = 0;
  }
}

// Per channel (three) the sum of (a - b - d)^2 with d the integer mean of
// a - b over the area.
int64_t DifferenceVariance(Area a, Area b, int w, int h, int bpp) {
  int64_t sum[3] = {0, 0, 0};
  int64_t squares[3] = {0, 0, 0};
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a.p + j * a.pitch;
    const uint8_t* pb = b.p + j * b.pitch;
    for (int i = 0; i < w; ++i, pa += bpp, pb += bpp)
      for (int k = 0; k < 3; ++k) {
        const int64_t d = int32_t{pa[k]} - int32_t{pb[k]};
        sum[k] += d;
        squares[k] += d * d;
      }
  }
  const int64_t n = int64_t{w} * h;
  int64_t total = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t d = sum[k] / n;
    total += squares[k] - 2 * d * sum[k] + n * d * d;
  }
  return total;
}

// The sum of squared deviations of the first three channels from their
// integer means.
int64_t AreaVariance(Area a, int w, int h, int bpp) {
  int64_t sum[3] = {0, 0, 0};
  int64_t squares[3] = {0, 0, 0};
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a.p + j * a.pitch;
    for (int i = 0; i < w; ++i, pa += bpp)
      for (int k = 0; k < 3; ++k) {
        sum[k] += pa[k];
        squares[k] += int64_t{pa[k]} * pa[k];
      }
  }
  const int64_t n = int64_t{w} * h;
  int64_t total = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t m = sum[k] / n;
    total += squares[k] - 2 * m * sum[k] + n * m * m;
  }
  return total;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The reference's w x h area at vector (vx, vy) (half pixels) from (x, y)
// into out (16 pixels a line). Odd components average with the pixel to
// the right or below, per byte floor((a + b) / 2); reads stay inside the
// reference, its last column and line repeated.
void Predict(uint8_t* out, const Frame& ref, int x, int y, int w, int h, int vx, int vy) {
  const int bx = x + (vx >> 1);
  const int by = y + (vy >> 1);
  const int hx = vx & 1;
  const int hy = vy & 1;
  const int bpp = ref.bpp;
  if (bx >= 0 && by >= 0 && bx + w + hx <= ref.width && by + h + hy <= ref.height) {
    // Inside the reference: no clamping.
    const int n = w * bpp;
    for (int j = 0; j < h; ++j) {
      const uint8_t* l0 = ref.pixels + (by + j) * ref.pitch + bx * bpp;
      const uint8_t* l1 = l0 + hy * ref.pitch;
      const int r = hx * bpp;
      uint8_t* o = out + j * kEdge * bpp;
      if (hx == 0 && hy == 0) {
        std::memcpy(o, l0, size_t(n));
      } else if (hy == 0) {
        for (int i = 0; i < n; ++i) o[i] = static_cast<uint8_t>((l0[i] + l0[i + r]) >> 1);
      } else {
        for (int i = 0; i < n; ++i)
          o[i] = static_cast<uint8_t>((((l0[i] + l0[i + r]) >> 1) + ((l1[i] + l1[i + r]) >> 1)) >> 1);
      }
    }
    return;
  }
  for (int j = 0; j < h; ++j) {
    const uint8_t* l0 = ref.pixels + Clamp(by + j, 0, ref.height - 1) * ref.pitch;
    const uint8_t* l1 = ref.pixels + Clamp(by + j + hy, 0, ref.height - 1) * ref.pitch;
    uint8_t* o = out + j * kEdge * bpp;
    for (int i = 0; i < w; ++i) {
      const int c0 = Clamp(bx + i, 0, ref.width - 1) * bpp;
      const int c1 = Clamp(bx + i + hx, 0, ref.width - 1) * bpp;
      for (int k = 0; k < bpp; ++k) {
        const int top = (l0[c0 + k] + l0[c1 + k]) >> 1;
        if (hy == 0) {
          o[i * bpp + k] = static_cast<uint8_t>(top);
        } else {
          const int bottom = (l1[c0 + k] + l1[c1 + k]) >> 1;
          o[i * bpp + k] = static_cast<uint8_t>((top + bottom) >> 1);
        }
      }
    }
  }
}

// Motion search of one macroblock in one reference: the vector and the
// prediction (16 pixels a line).
void Search(const Frame& cur, const Frame& ref, int x, int y, int w, int h, int bytes, int* vx, int* vy,
            uint8_t* prediction) {
  *vx = 0;
  *vy = 0;
  if (w < kEdge || h < kEdge) {
    Predict(prediction, ref, x, y, w, h, 0, 0);
    return;
  }
  const int bpp = cur.bpp;
  const Area area = AreaAt(cur, x, y);
  auto inside = [&](int dx, int dy) {
    return x + dx >= 0 && y + dy >= 0 && x + dx + kEdge <= ref.width && y + dy + kEdge <= ref.height;
  };
  const bool sse2 = (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0;
  alignas(16) uint8_t packed[kEdge * kEdge * 4];
  if (sse2) PackArea(packed, area, bpp, bytes);
  auto sad = [&](int dx, int dy, int64_t bound) {
    const Area candidate = AreaAt(ref, x + dx, y + dy);
    if (sse2) return AbsoluteDifference16SSE2(packed, candidate, bpp, bytes, bound);
    return AbsoluteDifference(area, candidate, kEdge, kEdge, bpp, bytes);
  };

  const int64_t s0 = sad(0, 0, INT64_MAX);
  int cx = 0;
  int cy = 0;
  int64_t best = s0;
  for (int dy = -kCoarseReach; dy <= kCoarseReach; dy += 2)
    for (int dx = -kCoarseReach; dx <= kCoarseReach; dx += 2) {
      if (!inside(dx, dy)) continue;
      const int64_t s = sad(dx, dy, best);
      if (s < best) {
        best = s;
        cx = dx;
        cy = dy;
      }
    }
  if ((cx != 0 || cy != 0) &&
      DifferenceVariance(area, AreaAt(ref, x + cx, y + cy), kEdge, kEdge, bpp) >
          DifferenceVariance(area, AreaAt(ref, x, y), kEdge, kEdge, bpp)) {
    cx = 0;
    cy = 0;
    best = s0;
  }

  static const int8_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  int64_t refined = INT64_MAX;
  int rx = 0;
  int ry = 0;
  for (const auto& n : kNeighbours) {
    if (!inside(cx + n[0], cy + n[1])) continue;
    const int64_t s = sad(cx + n[0], cy + n[1], refined);
    if (s < refined) {
      refined = s;
      rx = n[0];
      ry = n[1];
    }
  }
  *vx = 2 * cx;
  *vy = 2 * cy;
  if (refined != INT64_MAX && refined < (5 * best) / 4) {
    *vx += rx;
    *vy += ry;
  }
  *vx = Clamp(*vx, -kVectorLimit, kVectorLimit);
  *vy = Clamp(*vy, -kVectorLimit, kVectorLimit);
  Predict(prediction, ref, x, y, w, h, *vx, *vy);
}

// Replaces the area by (current - prediction) / 2 toward zero and returns
// the largest jump of the per-channel difference from one pixel to the
// next (lines one after another, the first against 0).
int32_t FormResidual(const Frame& cur, int x, int y, int w, int h, const uint8_t* prediction, int channels) {
  int32_t previous[4] = {0, 0, 0, 0};
  int32_t change = 0;
  const int bpp = cur.bpp;
  for (int j = 0; j < h; ++j) {
    uint8_t* c = cur.pixels + (y + j) * cur.pitch + x * bpp;
    const uint8_t* p = prediction + j * kEdge * bpp;
    for (int i = 0; i < w * bpp; i += bpp) {
      for (int k = 0; k < bpp; ++k) {
        const int32_t d = int32_t{c[i + k]} - int32_t{p[i + k]};
        if (k < channels) {
          change = std::max(change, std::abs(d - previous[k]));
          previous[k] = d;
        }
        c[i + k] = static_cast<uint8_t>(static_cast<int8_t>(d / 2));
      }
    }
  }
  return change;
}

void HalveArea(const Frame& cur, int x, int y, int w, int h) {
  for (int j = 0; j < h; ++j) {
    uint8_t* c = cur.pixels + (y + j) * cur.pitch + x * cur.bpp;
    for (int i = 0; i < w * cur.bpp; ++i) c[i] = static_cast<uint8_t>(c[i] >> 1);
  }
}

void AverageBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
}

bool SameShape(const MGLImageBuffer* a, const MGLImageBuffer* b) {
  return a->info.width == b->info.width && std::abs(a->info.height) == std::abs(b->info.height) &&
         a->info.depth == b->info.depth;
}

bool Usable(const MGLImageBuffer* image) {
  return image != nullptr && image->pixels != nullptr && (image->info.depth == 24 || image->info.depth == 32) &&
         image->info.width > 0 && image->info.height != 0;
}

}  // namespace

void ZRIMotionData::Clear() {
  modes.clear();
  vectors.clear();
  referenceKind = 0;
  macroblocks = 0;
  intraCount = 0;
  meanError = 0.0;
  largestError = 0.0;
}

void zriAverageImages(MGLImageBuffer* destination, const MGLImageBuffer* first, const MGLImageBuffer* second) {
  if (!Usable(destination) || !Usable(first) || !Usable(second)) return;
  if (!SameShape(destination, first) || !SameShape(destination, second)) return;
  const Frame d = FrameOf(destination);
  const Frame a = FrameOf(first);
  const Frame b = FrameOf(second);
  const size_t row = static_cast<size_t>(d.width) * d.bpp;
  for (int y = 0; y < d.height; ++y)
    AverageBytes(d.pixels + y * d.pitch, a.pixels + y * a.pitch, b.pixels + y * b.pitch, row);
}

int32_t zriAnalyzeDifferentialFrame(ZRIMotionData* motion, int32_t headerWidth, int32_t headerHeight,
                                    MGLImageBuffer* current, const MGLImageBuffer* previous, int32_t* largestChange,
                                    const MGLImageBuffer* next) {
  if (!Usable(current) || !Usable(previous) || !SameShape(current, previous)) return 1;
  if (current->info.width != headerWidth || std::abs(current->info.height) != std::abs(headerHeight)) return 1;
  if (next != nullptr && (!Usable(next) || !SameShape(current, next))) return 1;

  const Frame cur = FrameOf(current);
  const Frame prev = FrameOf(previous);
  Frame nxt{};
  if (next != nullptr) nxt = FrameOf(next);
  const bool alpha = cur.bpp == 4 && (cur.format & MirelGL::formatFlagAlpha) != 0;
  const int bytes = alpha ? 4 : 3;

  const uint32_t across = static_cast<uint32_t>(cur.width + kEdge - 1) / kEdge;
  const uint32_t down = static_cast<uint32_t>(cur.height + kEdge - 1) / kEdge;
  const uint32_t count = across * down;
  motion->modes.assign(count, 0);
  motion->vectors.assign(size_t{count} * 4, 0);
  motion->referenceKind = next != nullptr ? kZRIReferenceBidirectional : kZRIReferenceForward;
  motion->intraCount = 0;
  motion->largestError = 0.0;

  int32_t change = 0;
  double errorSum = 0.0;
  uint8_t p1[kEdge * kEdge * 4];
  uint8_t p2[kEdge * kEdge * 4];
  uint8_t p3[kEdge * kEdge * 4];
  for (uint32_t my = 0; my < down; ++my)
    for (uint32_t mx = 0; mx < across; ++mx) {
      const int x = static_cast<int>(mx) * kEdge;
      const int y = static_cast<int>(my) * kEdge;
      const int w = std::min(kEdge, cur.width - x);
      const int h = std::min(kEdge, cur.height - y);
      const double area = double(w) * h;
      const Area here = AreaAt(cur, x, y);
      const Area predicted[3] = {{p1, kEdge * cur.bpp}, {p2, kEdge * cur.bpp}, {p3, kEdge * cur.bpp}};

      const int64_t v0 = AreaVariance(here, w, h, cur.bpp);
      int v[4] = {0, 0, 0, 0};
      Search(cur, prev, x, y, w, h, bytes, &v[0], &v[1], p1);
      const int64_t e1 = DifferenceVariance(here, predicted[0], w, h, cur.bpp);
      const int64_t s1 = AbsoluteDifference(here, predicted[0], w, h, cur.bpp, bytes);
      double error = std::sqrt(double(e1) / area);

      uint8_t mode = kZRIModeForward;
      const uint8_t* prediction = p1;
      if (next == nullptr) {
        const bool predictable = e1 <= kVarianceCeiling && (e1 < v0 || e1 <= kVarianceAccepted);
        if (!predictable) {
          mode = kZRIModeIntra;
          prediction = nullptr;
          v[0] = v[1] = 0;
        }
      } else {
        Search(cur, nxt, x, y, w, h, bytes, &v[2], &v[3], p2);
        const int64_t s2 = AbsoluteDifference(here, predicted[1], w, h, cur.bpp, bytes);
        error = (error + std::sqrt(double(DifferenceVariance(here, predicted[1], w, h, cur.bpp)) / area)) * 0.5;
        AverageBytes(p3, p1, p2, sizeof p3);
        const int64_t e3 = DifferenceVariance(here, predicted[2], w, h, cur.bpp);
        const int64_t s3 = AbsoluteDifference(here, predicted[2], w, h, cur.bpp, bytes);
        // One reference alone when the average is poor or when either side
        // is three times better than the other (symmetric, so that the
        // average stays reachable).
        const bool single = e3 > kVarianceCeiling || (e3 >= v0 && e3 > kVarianceAccepted) || s3 > s1 || s3 > s2 ||
                            3 * s1 <= s2 || 3 * s2 <= s1;
        if (!single) {
          mode = kZRIModeBidirectional;
          prediction = p3;
        } else if (s1 <= s2) {
          v[2] = v[3] = 0;
        } else {
          mode = kZRIModeBackward;
          prediction = p2;
          v[0] = v[1] = 0;
        }
      }

      if (prediction == nullptr) {
        HalveArea(cur, x, y, w, h);
        ++motion->intraCount;
      } else {
        change = std::max(change, FormResidual(cur, x, y, w, h, prediction, bytes));
      }
      errorSum += error;
      motion->largestError = std::max(motion->largestError, error);
      const size_t index = size_t{my} * across + mx;
      motion->modes[index] = mode;
      for (int k = 0; k < 4; ++k) motion->vectors[index * 4 + k] = static_cast<uint8_t>(v[k]);
    }

  // Difference the entries: within rows right to left, then rows bottom up.
  uint8_t* vec = motion->vectors.data();
  for (uint32_t my = 0; my < down; ++my)
    for (uint32_t mx = across - 1; mx >= 1; --mx)
      for (int k = 0; k < 4; ++k) {
        const size_t i = (size_t{my} * across + mx) * 4 + k;
        vec[i] = static_cast<uint8_t>(vec[i] - vec[i - 4]);
      }
  for (uint32_t my = down - 1; my >= 1; --my)
    for (size_t i = size_t{my} * across * 4; i < size_t{my + 1} * across * 4; ++i)
      vec[i] = static_cast<uint8_t>(vec[i] - vec[i - size_t{across} * 4]);

  motion->macroblocks = count;
  motion->meanError = errorSum / double(count - motion->intraCount + 1);
  *largestChange = motion->intraCount == count ? kZRIChangeAllIntra : change;
  return 0;
}

}  // namespace Kolmo
