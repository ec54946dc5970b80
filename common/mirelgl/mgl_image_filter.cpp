// Image filters, tone makers and the separable Gaussian blur.
#include "common/mirelgl/mgl_image_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "common/mirelgl/mgl_pixel_convert.h"
#include "system/s_system.h"

namespace MirelGL {

namespace {

// Takes 64 bits so that a caller's sum or product with any int32_t amount is still exact when it
// is clamped.
inline uint32_t Clamp255(int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline bool Is32(const MGLImageBuffer* b) { return b->info.depth == 32 && b->info.pitchPixel == 4; }

// 32-bit pixels of a buffer, line by line.
template <class F>
void ForEachLine(const MGLImageBuffer& view, F f) {
  uint8_t* line = view.pixels;
  for (int32_t y = 0; y < view.info.height; ++y, line += view.info.pitchLine)
    f(reinterpret_cast<uint32_t*>(line), static_cast<uint32_t>(view.info.width));
}

// The common checks of a whole-buffer 32-bit operation: 3 for a missing
// buffer or pixels, 1 for another layout, else 0.
int32_t Check32(const MGLImageBuffer* b) {
  // Callers test the result as a condition, so they go on only because mglResultOK is 0.
  if (!b || !b->pixels) return mglResultInvalid;
  return Is32(b) ? mglResultOK : mglResultNothing;
}

// The factor is alpha + 1, so that a shift by 8 can replace a division by 255: alpha 255 keeps a
// channel exactly and alpha 0 clears it. With alpha 128 a channel of 200 becomes 200 * 129 >> 8 =
// 100. Two channels share one multiplication because a product is at most 255 * 256 = 65280 and
// cannot carry into its neighbour. Alpha itself is kept.
inline uint32_t MultiplyByAlpha(uint32_t p) {
  const uint32_t k = (p >> 24) + 1;
  return (((p & 0x00FF00FF) * k >> 8) & 0x00FF00FF) | (((p & 0x0000FF00) * k >> 8) & 0x0000FF00) | (p & 0xFF000000);
}

// All four channels times (e + 1) / 256.
inline uint32_t Scale4(uint32_t p, uint32_t f) {
  // f must lie in 1 to 256, or a product would outgrow its 16 bits and spill into the next
  // channel. The upper pair is shifted down before the multiplication, which leaves its result
  // already in place.
  return (((p & 0x00FF00FF) * f >> 8) & 0x00FF00FF) | ((((p >> 8) & 0x00FF00FF) * f) & 0xFF00FF00);
}

// Puts a premultiplied pixel over the colour. With pixel alpha 128, channel 100 and colour channel
// 200, k is 128 and the result 100 + (200 * 128 >> 8) = 200.
inline uint32_t OverColour(uint32_t p, uint32_t colour) {
  if (p == 0) return colour;
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  const uint32_t k = 256 - a;
  uint32_t out = 0;
  for (int c = 0; c < 24; c += 8) {
    // A channel no greater than its pixel's alpha gives at most 255 here; the cap below is for
    // pixels that are not premultiplied, whose sum would otherwise run into the next byte.
    const uint32_t v = ((p >> c) & 255) + ((((colour >> c) & 255) * k) >> 8);
    out |= std::min<uint32_t>(v, 255) << c;
  }
  // Alpha is combined through its complement, so an opaque colour always gives 255. Over a colour
  // of alpha 0, a pixel alpha of 128 stays 255 - (255 * 128 >> 8) = 128.
  return out | ((255 - (((255 - (colour >> 24)) * k) >> 8)) << 24);
}

}  // namespace

// ---- Line forms ----

void mglMultiplyRGBAlphaLine(uint32_t* pixels, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) pixels[i] = MultiplyByAlpha(pixels[i]);
}

void mglBlendBackgroundColorLine(uint32_t* pixels, uint32_t count, uint32_t colour) {
  for (uint32_t i = 0; i < count; ++i) pixels[i] = OverColour(pixels[i], colour);
}

// The tables follow the bytes of the pixel value from the lowest up: t0 serves bits 0 to 7, t3
// bits 24 to 31.
void mglApplyToneLine(uint32_t* pixels, uint32_t count, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                      const uint8_t* t3) {
  // A missing table is the identity.
  uint8_t identity[256];
  if (!t0 || !t1 || !t2 || !t3)
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  if (!t0) t0 = identity;
  if (!t1) t1 = identity;
  if (!t2) t2 = identity;
  if (!t3) t3 = identity;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    // The top byte is made unsigned before its shift, since a level of 128 or more moved up by 24
    // bits does not fit a signed int.
    pixels[i] = t0[p & 255] | (t1[(p >> 8) & 255] << 8) | (t2[(p >> 16) & 255] << 16) | (uint32_t(t3[p >> 24]) << 24);
  }
}

// ---- Whole-buffer operations ----

int32_t mglMultiplyImageRGBAlpha(MGLImageBuffer* imgbuf) {
  // Works in place and keeps alpha, so a second call on the same buffer multiplies the colours
  // again and darkens translucent pixels further.
  if (const int32_t r = Check32(imgbuf)) return r;
  ForEachLine(*imgbuf, mglMultiplyRGBAlphaLine);
  return mglResultOK;
}

int32_t mglMakeGrayImageFromRGB(MGLImageBuffer* imgbuf) {
  if (const int32_t r = Check32(imgbuf)) return r;
  ForEachLine(*imgbuf, [](uint32_t* p, uint32_t n) { mglConvertLineRGBToGray(p, p, n); });
  return mglResultOK;
}

// Copies one byte per pixel between buffers whose pixel sizes may differ. Channels are byte
// offsets within a pixel: channelSrc 0 of a one-byte mask and channelDst 3 of a four-byte image
// put the mask into the top byte.
int32_t mglPutImageChannelTo(MGLImageBuffer* imgDst, int32_t channelDst, const MGLImageBuffer* imgSrc,
                             int32_t channelSrc, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  if (!imgDst || !imgSrc || !imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  if (channelDst < 0 || channelDst >= imgDst->info.pitchPixel || channelSrc < 0 ||
      channelSrc >= imgSrc->info.pitchPixel)
    return mglResultInvalid;
  MGLImageBuffer vd, vs;
  // From here on only the clipped views are used; a nonzero answer from the clipping ends the call
  // with that code and no pixel written.
  if (const int32_t r = mglClipImageBuffers(&vd, &vs, imgDst, imgSrc, x, y, rectSrc)) return r;
  // The channel offset is added once to the line start, and the pixel pitch then leads from one
  // sample to the next.
  uint8_t* dl = vd.pixels + channelDst;
  const uint8_t* sl = vs.pixels + channelSrc;
  for (int32_t row = 0; row < vd.info.height; ++row, dl += vd.info.pitchLine, sl += vs.info.pitchLine)
    for (int32_t i = 0; i < vd.info.width; ++i) dl[i * vd.info.pitchPixel] = sl[i * vs.info.pitchPixel];
  return mglResultOK;
}

// Writes a weighted sum of the four source channels into one destination channel. Byte k of
// weights belongs to source byte k.
int32_t mglPutImageMAddChannelTo(MGLImageBuffer* imgDst, int32_t channelDst, const MGLImageBuffer* imgSrc,
                                 uint32_t weights, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  if (!imgDst || !imgSrc || !imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  if (channelDst < 0 || channelDst >= imgDst->info.pitchPixel || imgSrc->info.depth < 32 ||
      imgSrc->info.pitchPixel < 4)
    return mglResultInvalid;
  MGLImageBuffer vd, vs;
  if (const int32_t r = mglClipImageBuffers(&vd, &vs, imgDst, imgSrc, x, y, rectSrc)) return r;
  uint32_t w[4];
  // One is added so that 255 means a full 256/256. A zero byte therefore still weighs 1/256.
  // Weights 0x00555555 give 86, 86, 86 and 1: three channels of 200 with a fourth of 255 yield
  // (51600 + 255) >> 8 = 202.
  for (int k = 0; k < 4; ++k) w[k] = ((weights >> (8 * k)) & 255) + 1;
  uint8_t* dl = vd.pixels + channelDst;
  const uint8_t* sl = vs.pixels;
  for (int32_t row = 0; row < vd.info.height; ++row, dl += vd.info.pitchLine, sl += vs.info.pitchLine) {
    for (int32_t i = 0; i < vd.info.width; ++i) {
      const uint8_t* s = sl + i * vs.info.pitchPixel;
      const uint32_t sum = (w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]) >> 8;
      // Weights may add up to more than 256, as four full ones do, so the sum is capped before it
      // is cut to a byte.
      dl[i * vd.info.pitchPixel] = static_cast<uint8_t>(std::min<uint32_t>(sum, 255));
    }
  }
  return mglResultOK;
}

int32_t mglApplyToneImageFilter(MGLImageBuffer* imgbuf, const MGLImageRect* rect, const uint8_t* red,
                                const uint8_t* green, const uint8_t* blue, const uint8_t* alpha) {
  if (const int32_t r = Check32(imgbuf)) return r;
  MGLImageBuffer view;
  const MGLImageRect whole(0, 0, imgbuf->info.width, imgbuf->info.height);
  if (!view.InitView(imgbuf, rect ? *rect : whole)) return mglResultNothing;
  // The parameters come in the order red, green, blue, but the line form counts from the lowest
  // byte, which is blue; hence the swapped order.
  ForEachLine(view, [&](uint32_t* p, uint32_t n) { mglApplyToneLine(p, n, blue, green, red, alpha); });
  return mglResultOK;
}

// Averages all four bytes, alpha included, rounding down. For 5 and 8 the common bits give 0 and
// the differing bits 13, masked to 12 and halved, give 6.
int32_t mglHalfBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                const MGLImageRect* rectSrc) {
  if (!imgDst || !imgSrc || !imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  if (imgDst->info.pitchPixel != 4 || imgSrc->info.pitchPixel != 4) return mglResultInvalid;
  MGLImageBuffer vd, vs;
  if (const int32_t r = mglClipImageBuffers(&vd, &vs, imgDst, imgSrc, x, y, rectSrc)) return r;
  uint8_t* dl = vd.pixels;
  const uint8_t* sl = vs.pixels;
  for (int32_t row = 0; row < vd.info.height; ++row, dl += vd.info.pitchLine, sl += vs.info.pitchLine) {
    auto* d = reinterpret_cast<uint32_t*>(dl);
    const auto* s = reinterpret_cast<const uint32_t*>(sl);
    // Per byte floor((d + s) / 2) without carries between bytes.
    for (int32_t i = 0; i < vd.info.width; ++i) d[i] = (d[i] & s[i]) + (((d[i] ^ s[i]) & 0xFEFEFEFE) >> 1);
  }
  return mglResultOK;
}

// Scales each destination pixel, alpha included, by a level computed from the mask: intercept +
// coefficient * mask. Coefficient -1 with intercept 255 inverts the mask, so a mask byte of 55
// gives level 200 and channels times 201 / 256.
int32_t mglBlendWithAlphaChannel(MGLImageBuffer* imgDst, const MGLImageBuffer* imgAlpha, int32_t fxCoefficient,
                                 int32_t fxIntercept, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  if (!imgDst || !imgAlpha || !imgDst->pixels || !imgAlpha->pixels) return mglResultInvalid;
  if (imgDst->info.pitchPixel != 4 || imgAlpha->info.pitchPixel != 1) return mglResultInvalid;
  MGLImageBuffer vd, va;
  if (const int32_t r = mglClipImageBuffers(&vd, &va, imgDst, imgAlpha, x, y, rectSrc)) return r;
  const int64_t c = std::min<int64_t>(fxCoefficient, 0xFFFF);
  uint8_t* dl = vd.pixels;
  const uint8_t* al = va.pixels;
  for (int32_t row = 0; row < vd.info.height; ++row, dl += vd.info.pitchLine, al += va.info.pitchLine) {
    auto* d = reinterpret_cast<uint32_t*>(dl);
    for (int32_t i = 0; i < vd.info.width; ++i) {
      // Computed in 64 bits, because a large negative coefficient times 255 does not fit 32.
      // Levels of 0 or less clear the pixel, and levels of 255 or more leave it untouched.
      const int64_t e = fxIntercept + c * al[i];
      if (e <= 0)
        d[i] = 0;
      else if (e < 255)
        d[i] = Scale4(d[i], static_cast<uint32_t>(e) + 1);
    }
  }
  return mglResultOK;
}

int32_t mglBlendImageBackgroundColor(MGLImageBuffer* imgbuf, uint32_t colour) {
  if (const int32_t r = Check32(imgbuf)) return r;
  ForEachLine(*imgbuf, [&](uint32_t* p, uint32_t n) { mglBlendBackgroundColorLine(p, n, colour); });
  return mglResultOK;
}

// ---- Tone makers ----

void mglMakeBrightnessTone(uint8_t* table, int32_t v) {
  // Zero or negative amounts scale towards black: -128 takes 200 to 200 * 128 >> 8 = 100, 0
  // changes nothing, and -256 or less gives all zeros.
  if (v <= 0) {
    const int64_t k = std::max<int64_t>(int64_t(v) + 256, 0);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * k) >> 8);
  } else {
    // Positive amounts squeeze the levels towards white: 128 takes level 0 to 127, and 256 or more
    // makes every level 255. Because v is at least 1, m stays at or below 255 and the first term
    // never goes negative.
    const int64_t m = std::max<int64_t>(256 - int64_t(v), 0);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(((255 - m) * 256 + i * m) >> 8);
  }
}

// An amount of 256 is the identity. With 512, level 100 becomes 200, while level 200 reaches
// 102400 and is held at 65280, which shifts down to 255. Negative amounts give all zeros.
void mglMakeMultipleTone(uint8_t* table, int32_t v) {
  for (int i = 0; i < 256; ++i)
    table[i] = v < 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(int64_t(i) * v, 65280) >> 8);
}

void mglMakeAdditionalTone(uint8_t* table, int32_t v) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(Clamp255(int64_t(i) + v));
}

// Stretches the levels about a fixed point at 128, with 256 as the identity. At 512, level 100
// lies 28 below the middle and moves to 56 below it, that is 72.
void mglMakeOffsetMultipleTone(uint8_t* table, int32_t v) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(Clamp255((((i - 128) * int64_t(v)) >> 8) + 128));
}

void mglMakeGammaTone(uint8_t* table, int32_t v) {
  // In doubles, rounded and clamped: a negative v gives levels past 255 and
  // v = 0 an infinite exponent (taken as its limit from above: every level
  // but the top goes to 0), neither of which fits a byte as it stands.
  table[0] = 0;
  // Level 0 is set apart because a negative exponent would make its power infinite. The exponent
  // is 256 / v: 256 is the identity, and 512 takes a square root, which lifts level 64 to 127.75
  // and so to 128.
  for (int i = 1; i < 256; ++i) {
    const double level = v == 0 ? (i == 255 ? 255.0 : 0.0) : std::pow(i / 255.0, 256.0 / v) * 255.0;
    table[i] = static_cast<uint8_t>(std::clamp(std::nearbyint(level), 0.0, 255.0));
  }
}

void mglMakeToneFilter(uint8_t* table, int32_t v, int32_t kind) {
  using Maker = void (*)(uint8_t*, int32_t);
  // The position in this array is the meaning of kind, so the order must stay as it is. A kind
  // outside 0 to 4 falls back to the brightness tone.
  static constexpr Maker kMakers[] = {mglMakeBrightnessTone, mglMakeMultipleTone, mglMakeAdditionalTone,
                                      mglMakeOffsetMultipleTone, mglMakeGammaTone};
  const Maker maker = kind >= 0 && kind < 5 ? kMakers[kind] : mglMakeBrightnessTone;
  maker(table, v);
}

// ---- Gaussian blur ----

void mglMakeGaussianKernel(MGLGaussianKernel* kernel, float v, int32_t radiusLimit) {
  // A spread that is not positive (or NaN) and a negative limit give one
  // tap: the weights would overflow the integers otherwise.
  int32_t n = std::clamp(radiusLimit, 0, 126);
  if (!(v > 0.0f)) n = 0;
  // Raw weights in 1/256. Only the centre is held at 1 or more: a tail tap
  // that rounds to 0 ends the kernel, so that a small spread stays narrow
  // rather than turning into a box of floored weights.
  int64_t w[127];
  // Tap i is weighed at the odd distance 2i + 1, with v in the place of the variance. For v = 8
  // the raw weights are 240, 146, 54, 12 and 2; the next rounds to 0, so the radius becomes 4 if
  // the limit allows it.
  for (int32_t i = 0; i <= n; ++i) {
    const double x = double(2 * i + 1);
    w[i] = static_cast<int64_t>(std::rint(std::exp(-(x * x) / (2.0 * double(v))) * 256.0));
    if (i == 0) {
      w[0] = std::max<int64_t>(w[0], 1);
    } else if (w[i] == 0) {
      n = i - 1;
      break;
    }
  }
  // Normalised to 256; the first tap whose share truncates to 0 cuts the
  // radius, and the taps left share the whole weight again, so a blur
  // never darkens by more than its rounding.
  for (;;) {
    // The centre counts once and every other tap twice, for its mirror image. The example weights
    // total 668, which leaves the last tap 2 * 256 / 668 = 0 and cuts the radius to 3. The second
    // round divides by 664 and gives 92, 56, 20 and 4, or 252 in all with the mirrored taps.
    int64_t total = w[0];
    for (int32_t i = 1; i <= n; ++i) total += 2 * w[i];
    int32_t cut = n;
    for (int32_t i = 0; i <= n; ++i) {
      kernel->k[i] = static_cast<int32_t>(w[i] * 256 / total);
      if (kernel->k[i] == 0 && cut == n) cut = i == 0 ? 0 : i - 1;
    }
    // Each further round has a smaller radius, so the loop ends, at the latest with the centre
    // alone at 256.
    if (cut == n) break;
    n = cut;
  }
  // Entries of k past the radius hold leftovers of earlier rounds or nothing at all and must not
  // be read.
  kernel->radius = n;
}

namespace {

// Each output channel is (sum over the taps of channel x k) >> 8. The taps
// sum to at most 256, so the sum never passes 255 x 256 and fits a 16-bit
// lane; symmetric taps are added before their common weight multiplies
// them, and wrapping 16-bit arithmetic gives the exact sum.

inline __m128i Widen(uint32_t pixel) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(pixel)), _mm_setzero_si128()); }

// Copies the bytes instead of casting the pointer, so p needs no alignment.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One pixel's four channels from the centre and the pairs of taps.
inline uint32_t BlurPixel(const uint8_t* const* taps, const MGLGaussianKernel& kernel, ptrdiff_t offset) {
  // taps holds 2r + 1 pointers with the centre at index r; the two taps at distance i share weight
  // k[i].
  const int32_t r = kernel.radius;
  __m128i acc = _mm_mullo_epi16(Widen(Load32(taps[r] + offset)), _mm_set1_epi16(int16_t(kernel.k[0])));
  for (int32_t i = 1; i <= r; ++i) {
    const __m128i pair = _mm_add_epi16(Widen(Load32(taps[r - i] + offset)), Widen(Load32(taps[r + i] + offset)));
    acc = _mm_add_epi16(acc, _mm_mullo_epi16(pair, _mm_set1_epi16(int16_t(kernel.k[i]))));
  }
  // The shift is a logical one, as the sums use all 16 bits and would look negative to a signed
  // shift. Only the low four bytes are taken, so the second operand of the pack is mere filler.
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(acc, 8), acc)));
}

// A pixel size other than 4 bytes answers -1, unlike a difference in size, which answers
// mglResultInvalid.
int32_t CheckPass(const MGLImageBuffer* out, const MGLImageBuffer* in) {
  if (out->info.pitchPixel != 4 || in->info.pitchPixel != 4) return -1;
  if (out->info.width != in->info.width || out->info.height != in->info.height) return mglResultInvalid;
  return mglResultOK;
}

// The first and one past the last byte of a buffer's pixels.
bool Overlap(const MGLImageBuffer* a, const MGLImageBuffer* b) {
  // The last line counts only up to its width, not its full pitch, and the height must be at least
  // 1. Bytes between lines count as part of the buffer, so two views side by side in one image are
  // reported as overlapping.
  auto span = [](const MGLImageBuffer* m, const uint8_t** lo, const uint8_t** hi) {
    *lo = m->pixels;
    *hi = m->pixels + ptrdiff_t(m->info.pitchLine) * (m->info.height - 1) + ptrdiff_t(m->info.width) * 4;
  };
  const uint8_t *alo, *ahi, *blo, *bhi;
  span(a, &alo, &ahi);
  span(b, &blo, &bhi);
  return alo < bhi && blo < ahi;
}

// Runs every job of one pass. The proc and its job records are locals and the next pass reads this
// one's output, so the work has to be finished when this returns.
template <class Proc>
void RunPass(const MGLGaussianKernel& kernel, const MGLImageBuffer& out, const MGLImageBuffer& in) {
  Proc proc(kernel, out, in);
  GaussianBlurJob jobs[16];
  void* contexts[16];
  // Each slot gets a job record of its own, at most 16 in all. With fewer than two processors the
  // same prepare and run steps simply alternate on the calling thread.
  const uint32_t slots = std::min<uint32_t>(MSystem::g_cpuLogicalCount, 16);
  for (uint32_t i = 0; i < 16; ++i) contexts[i] = &jobs[i];
  if (slots >= 2) {
    proc.Execute(contexts, slots);
  } else {
    while (proc.PrepareProcedure(&jobs[0])) proc.RunProcedure(&jobs[0]);
  }
}

}  // namespace

// The size is taken from the output alone, which is enough because CheckPass has matched it with
// the input. The derived constructors then set the number of jobs and the steps between them.
GaussianBlurProc::GaussianBlurProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output,
                                   const MGLImageBuffer& input)
    : m_kernel(kernel),
      m_input(input.pixels),
      m_output(output.pixels),
      m_pitchIn(input.info.pitchLine),
      m_pitchOut(output.info.pitchLine),
      m_width(output.info.width),
      m_height(output.info.height) {}

// Hands out the next row or column. It advances members shared by all jobs without a lock, so
// calls must not overlap; RunProcedure only reads the members and may run side by side.
bool GaussianBlurProc::PrepareProcedure(void* context) {
  if (m_next >= m_count) return false;
  auto* job = static_cast<GaussianBlurJob*>(context);
  job->input = m_input;
  job->output = m_output;
  job->index = m_next++;
  m_input += m_stepIn;
  m_output += m_stepOut;
  return true;
}

// One job is one column, so the pointers move on by a single four-byte pixel.
GaussianBlurHorizontalProc::GaussianBlurHorizontalProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output,
                                                       const MGLImageBuffer& input)
    : GaussianBlurProc(kernel, output, input) {
  m_count = m_width;
  m_stepIn = m_stepOut = 4;
}

void GaussianBlurHorizontalProc::RunProcedure(void* context) {
  // The job's pointers address its column; the row's start is index pixels
  // before. Taps beyond the ends are the same columns on every row.
  const auto* job = static_cast<GaussianBlurJob*>(context);
  const int32_t r = m_kernel.radius, x = job->index;
  // 253 is 2 * 126 + 1, the tap count at the largest radius the kernel maker allows; raising that
  // limit means enlarging these arrays too.
  ptrdiff_t columns[253];
  // Offsets are in bytes relative to the job's column and clamped at the edges. For x = 1 and
  // radius 2 in a wide image they are -4, -4, 0, 4 and 8: the missing column on the left repeats
  // column 0.
  for (int32_t t = -r; t <= r; ++t) columns[t + r] = ptrdiff_t(std::clamp(x + t, 0, m_width - 1) - x) * 4;
  const uint8_t* in = job->input;
  uint8_t* out = job->output;
  const uint8_t* taps[253];
  int32_t y = 0;
  // Two rows a register: row y in the low lanes, row y + 1 in the high.
  for (; y + 1 < m_height; y += 2, in += 2 * ptrdiff_t(m_pitchIn), out += 2 * ptrdiff_t(m_pitchOut)) {
    // Within the buffer because the loop runs only while row y + 1 exists.
    const uint8_t* next = in + m_pitchIn;
    // Here t is an index into columns from 0 to 2r, with the centre at r, not a signed distance.
    auto both = [&](int32_t t) {
      const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(Load32(in + columns[t]))),
                                              _mm_cvtsi32_si128(int32_t(Load32(next + columns[t]))));
      return _mm_unpacklo_epi8(pair, _mm_setzero_si128());
    };
    __m128i acc = _mm_mullo_epi16(both(r), _mm_set1_epi16(int16_t(m_kernel.k[0])));
    for (int32_t i = 1; i <= r; ++i)
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_add_epi16(both(r - i), both(r + i)),
                                               _mm_set1_epi16(int16_t(m_kernel.k[i]))));
    const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(acc, 8), acc);
    // After packing, bytes 0 to 3 are the pixel of row y and bytes 4 to 7 that of row y + 1.
    const uint32_t first = uint32_t(_mm_cvtsi128_si32(packed)), second = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
    std::memcpy(out, &first, 4);
    std::memcpy(out + m_pitchOut, &second, 4);
  }
  // An odd height leaves one row without a partner; it goes through BlurPixel, which does the same
  // arithmetic for a single pixel.
  if (y < m_height) {
    for (int32_t t = 0; t <= 2 * r; ++t) taps[t] = in + columns[t];
    const uint32_t p = BlurPixel(taps, m_kernel, 0);
    std::memcpy(out, &p, 4);
  }
}

GaussianBlurVerticalProc::GaussianBlurVerticalProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output,
                                                   const MGLImageBuffer& input)
    : GaussianBlurProc(kernel, output, input) {
  // One job is one row, so the pointers move on by whole line pitches.
  m_count = m_height;
  m_stepIn = m_pitchIn;
  m_stepOut = m_pitchOut;
}

void GaussianBlurVerticalProc::RunProcedure(void* context) {
  // The job's pointers address its row; rows beyond the ends are the end
  // rows.
  const auto* job = static_cast<GaussianBlurJob*>(context);
  const int32_t r = m_kernel.radius, y = job->index;
  // Steps back from the job's row to row 0, so that the clamped row numbers can be used directly.
  // With five rows and radius 2, row 0 reads rows 0, 0, 0, 1, 2 and row 4 reads 2, 3, 4, 4, 4.
  const uint8_t* top = job->input - ptrdiff_t(y) * m_pitchIn;
  const uint8_t* taps[253];
  for (int32_t t = -r; t <= r; ++t) taps[t + r] = top + ptrdiff_t(std::clamp(y + t, 0, m_height - 1)) * m_pitchIn;
  uint8_t* out = job->output;
  const __m128i zero = _mm_setzero_si128();
  const __m128i k0 = _mm_set1_epi16(int16_t(m_kernel.k[0]));
  int32_t x = 0;
  // Four pixels a step, their sixteen channels in two registers.
  for (; x + 4 <= m_width; x += 4) {
    const ptrdiff_t offset = ptrdiff_t(x) * 4;
    // Unaligned loads, since nothing here demands 16-byte alignment of the rows. The loop
    // condition keeps all 16 bytes within the row's pixels.
    const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[r] + offset));
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(centre, zero), k0);
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(centre, zero), k0);
    for (int32_t i = 1; i <= r; ++i) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[r - i] + offset));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[r + i] + offset));
      const __m128i k = _mm_set1_epi16(int16_t(m_kernel.k[i]));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), k));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), k));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + offset),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  // The last one to three pixels go singly: a width of 10 takes columns 0 to 7 in two steps and
  // leaves 8 and 9.
  for (; x < m_width; ++x) {
    const uint32_t p = BlurPixel(taps, m_kernel, ptrdiff_t(x) * 4);
    std::memcpy(out + ptrdiff_t(x) * 4, &p, 4);
  }
}

// Blurs along the rows into imgTmp, then along the columns into imgDst. All three buffers need the
// same size and four-byte pixels.
int32_t mglGaussianBlur(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, float v, MGLImageBuffer* imgTmp,
                        int32_t radiusLimit) {
  if (!imgDst || !imgSrc || !imgTmp || !imgDst->pixels || !imgSrc->pixels || !imgTmp->pixels)
    return mglResultInvalid;
  if (const int32_t r = CheckPass(imgTmp, imgSrc)) return r;
  if (const int32_t r = CheckPass(imgDst, imgTmp)) return r;
  // Must come before the overlap test, whose byte range makes sense only for a height of at least
  // 1.
  if (imgDst->info.width <= 0 || imgDst->info.height <= 0) return mglResultNothing;
  // The passes run in columns and rows side by side: the temporary buffer
  // must not share pixels with either end.
  if (Overlap(imgTmp, imgSrc) || Overlap(imgTmp, imgDst)) return mglResultInvalid;
  MGLGaussianKernel kernel;
  // With radius 0 the only weight is 256, and both passes then copy the pixels unchanged.
  mglMakeGaussianKernel(&kernel, v, radiusLimit);
  RunPass<GaussianBlurHorizontalProc>(kernel, *imgTmp, *imgSrc);
  // The source is no longer needed at this point, which is why imgDst may be the same buffer as
  // imgSrc.
  RunPass<GaussianBlurVerticalProc>(kernel, *imgDst, *imgTmp);
  return mglResultOK;
}

}  // namespace MirelGL
