/*
 * Blends rows of 32-bit pixels into 8, 24 and 32-bit targets, with plain and SSE2 forms for much
 * of the work. Blend operations rewrite the context's row buffer in place, while combiners and
 * blend modes read a source row and update a target row, some of them testing a depth row that
 * rejects pixels. Plain code fades bytes through the context's channel tables and vector code
 * multiplies by a factor made from transparency, so the two must describe the same level for the
 * forms to match. Operations and modes are published by index in g_zglBlendRoutineTables; the
 * single-pixel functions at the end stand apart.
 */
#include "simd/zgl_pixel_combiners.h"

#include <emmintrin.h>

#include <cstring>

#include "zsl/zsl_processor.h"

namespace {

// Bytes count from the low end: 0 to 2 are the colour bytes and 3 is alpha.
inline uint32_t Byte(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }
inline uint32_t Sat(uint32_t v) { return v > 255 ? 255 : v; }
// memcpy allows a target at any address, where a direct uint32_t store would need 4-byte
// alignment.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Premultiplied over of one pixel onto 3 or 4 target bytes; the general
// formula also gives the 0, alpha-0 and opaque cases.
inline void Over(uint8_t* t, uint32_t s, uint32_t a, bool withAlpha) {
  // Counting from 256 makes the end cases exact: alpha 0 gives k = 256 and keeps t, alpha 255
  // gives k = 1 and (t * 1) >> 8 = 0. With a = 128, t = 200 and a source byte of 100, the result
  // is ((200 * 128) >> 8) + 100 = 200.
  const uint32_t k = 256 - a;
  // Saturation is needed because a source colour may exceed its alpha; a pixel of alpha 0 with
  // colour is purely additive.
  for (int i = 0; i < 3; ++i) t[i] = static_cast<uint8_t>(Sat(((t[i] * k) >> 8) + Byte(s, i)));
  // Coverage is combined through its complement: target alpha 0 under a source alpha of 128
  // becomes 255 - ((255 * 128) >> 8) = 128, and a target alpha of 255 stays 255.
  if (withAlpha) t[3] = static_cast<uint8_t>(255 - (((255 - t[3]) * k) >> 8));
}

// The source faded through F.
inline uint32_t Faded(const uint8_t* f, uint32_t s) {
  // All four bytes use one table, so colour and alpha fade together. The alpha entry is widened to
  // unsigned before the shift because a promoted int of 128 or more would overflow when shifted by
  // 24.
  return f[Byte(s, 0)] | f[Byte(s, 1)] << 8 | f[Byte(s, 2)] << 16 | uint32_t{f[Byte(s, 3)]} << 24;
}

// An equal depth passes, the comparison is unsigned, and a null depth row rejects nothing.
inline bool DepthFails(const uint32_t* depth, int32_t i, uint32_t z) { return depth && z > depth[i]; }

uint32_t* Row(PaintKernelTable* ctx) { return reinterpret_cast<uint32_t*>(ctx->rowBuffer); }

// Two (or four) pixels over at once with 16-bit lanes; one pixel per 32-bit
// lane in the in/out registers.
inline __m128i OverVector(__m128i s, __m128i t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaMask = _mm_set_epi32(0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000);
  // Target alpha complemented so that one multiply serves colour and alpha.
  const __m128i tc = _mm_xor_si128(t, alphaMask);
  // Handles the two pixels in the low 8 bytes. The shuffles copy each pixel's alpha word over its
  // four lanes, so every channel gets the same k = 256 - a. The largest product, 255 * 256 =
  // 65280, still fits an unsigned 16-bit lane, which is why the shift must be the logical one.
  auto half = [&](__m128i sv, __m128i tv) {
    __m128i s16 = _mm_unpacklo_epi8(sv, zero);
    __m128i t16 = _mm_unpacklo_epi8(tv, zero);
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    __m128i k = _mm_sub_epi16(_mm_set1_epi16(256), a);
    return _mm_srli_epi16(_mm_mullo_epi16(t16, k), 8);
  };
  __m128i lo = half(s, tc);
  __m128i hi = half(_mm_srli_si128(s, 8), _mm_srli_si128(tc, 8));
  // After the shift no lane exceeds 255, so this pack only narrows and never clamps.
  __m128i scaled = _mm_packus_epi16(lo, hi);
  // Colour: scaled + s saturated; alpha: 255 - scaled.
  __m128i colour = _mm_adds_epu8(scaled, _mm_andnot_si128(alphaMask, s));
  // Flipping all eight bits is 255 - x, which undoes the complement taken before the multiply.
  __m128i alpha = _mm_xor_si128(scaled, alphaMask);
  return _mm_or_si128(_mm_andnot_si128(alphaMask, colour), _mm_and_si128(alphaMask, alpha));
}

// Every byte x becomes (x * m) >> 8, m = 0..256 in each 16-bit lane.
inline __m128i FadeVector(__m128i x, __m128i m) {
  // A factor of 256 returns x unchanged and 0 clears it; the product stays within 16 unsigned bits
  // for the whole range.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), m), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), m), 8);
  return _mm_packus_epi16(lo, hi);
}

// Every byte x becomes (x * f) >> 8, f = 0..256 per byte lane of one pixel
// (f holds the four 16-bit factors of a pixel twice).
inline __m128i ScaleBytes(__m128i x, __m128i fLo, __m128i fHi) {
  // fLo serves the first two pixels and fHi the last two, so the pixels can carry different
  // factors. A caller with one constant factor set passes the same register twice.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), fLo), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), fHi), 8);
  return _mm_packus_epi16(lo, hi);
}

// Each pixel's alpha + 1 in its four 16-bit lanes (alpha lane: 256 when
// keepAlpha, so that (alpha x 256) >> 8 keeps the byte).
inline void AlphaFactors(__m128i x, bool keepAlpha, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i l = _mm_unpacklo_epi8(x, zero), h = _mm_unpackhi_epi8(x, zero);
  l = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xFF), 0xFF);
  h = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF);
  // Adding 1 makes alpha 255 a factor of 256, an exact identity, while alpha 0 becomes 1 and still
  // clears any byte, since (255 * 1) >> 8 = 0.
  const __m128i one = _mm_set1_epi16(1);
  l = _mm_add_epi16(l, one);
  h = _mm_add_epi16(h, one);
  if (keepAlpha) {
    // The intrinsic lists the highest lane first, so the -1 entries land in lanes 7 and 3, the
    // alpha lanes of the two pixels.
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i full = _mm_set1_epi16(256);
    l = _mm_or_si128(_mm_andnot_si128(alphaLanes, l), _mm_and_si128(alphaLanes, full));
    h = _mm_or_si128(_mm_andnot_si128(alphaLanes, h), _mm_and_si128(alphaLanes, full));
  }
  *lo = l;
  *hi = h;
}

// Takes a where the mask is set and b elsewhere, bit by bit, so a mask lane must be all ones or
// all zeros.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Lanes whose depth test fails: z above the entry, compared signed or
// unsigned; none without a depth row.
inline __m128i DepthFailVector(const uint32_t* depth, uint32_t z, bool isSigned) {
  if (!depth) return _mm_setzero_si128();
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth));
  const __m128i zv = _mm_set1_epi32(static_cast<int32_t>(z));
  if (isSigned) return _mm_cmpgt_epi32(zv, d);
  // SSE2 has only a signed 32-bit greater-than. Flipping the top bit of both operands maps
  // unsigned order onto signed order: 0x80000000 against 1 becomes 0 against a large negative
  // number, so it compares as greater.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  return _mm_cmpgt_epi32(_mm_xor_si128(zv, bias), _mm_xor_si128(d, bias));
}

// Unaligned forms are used because the source, target and depth rows may start at any pixel.
inline __m128i LoadPixels(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StorePixels(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Runs a four-pixel body over a combiner's row; the last one to three
// pixels go through stack copies so that they take the same code.
template <typename Body>
inline void FourAtATime(const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n, Body body) {
  // The body must treat its four pixels independently, since the number of real pixels in the last
  // call varies. With n = 7 there is one direct call, then one on copies holding three pixels. A
  // count of 0 or less calls nothing.
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) body(s + i, t + 4 * i, depth ? depth + i : nullptr);
  if (i < n) {
    const size_t bytes = static_cast<size_t>(n - i) * 4;
    // Unused entries stay zero and only the real pixels are copied back, so nothing past the end
    // of a row is read or written.
    alignas(16) uint32_t sl[4] = {}, tl[4] = {}, dl[4] = {};
    std::memcpy(sl, s + i, bytes);
    std::memcpy(tl, t + 4 * i, bytes);
    if (depth) std::memcpy(dl, depth + i, bytes);
    // A null depth stays null here too, so the body makes the same choice for the tail as for full
    // steps.
    body(sl, reinterpret_cast<uint8_t*>(tl), depth ? dl : nullptr);
    std::memcpy(t + 4 * i, tl, bytes);
    if (depth) std::memcpy(depth + i, dl, bytes);
  }
}

// The same for a blend operation working in place on the row buffer.
template <typename Body>
inline void RowFourAtATime(uint32_t* r, int32_t n, Body body) {
  // As in FourAtATime, the tail is worked on in a local copy, so entries beyond n in the row
  // buffer are left untouched.
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) StorePixels(r + i, body(LoadPixels(r + i)));
  if (i < n) {
    const size_t bytes = static_cast<size_t>(n - i) * 4;
    alignas(16) uint32_t l[4] = {};
    std::memcpy(l, r + i, bytes);
    StorePixels(l, body(LoadPixels(l)));
    std::memcpy(r + i, l, bytes);
  }
}

// Transparency 0 gives 256, which changes nothing, and 256 gives 0, which clears. At 64 the factor
// is 192, so a byte of 200 becomes (200 * 192) >> 8 = 150.
inline __m128i LevelFactor(const PaintKernelTable* ctx) {
  return _mm_set1_epi16(static_cast<int16_t>(256 - ctx->transparency));
}

}  // namespace

// --- default combiners ---------------------------------------------------

void zglCombine8Grey(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t p = s[i], a = p >> 24;
    // Weights 1, 2, 1 over 4: colour bytes 40, 80 and 120 give (40 + 160 + 120) >> 2 = 80.
    const uint32_t grey = (Byte(p, 0) + 2 * Byte(p, 1) + Byte(p, 2)) >> 2;
    // The + 1 on the target makes alpha 0 exact, as (255 * (t + 1)) >> 8 equals t for every byte,
    // so a zero source needs no separate test. Alpha 255 leaves the grey alone.
    t[i] = static_cast<uint8_t>(Sat((((255 - a) * (t[i] + 1u)) >> 8) + grey));
  }
}

void zglCombine24Copy(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  // The target advances three bytes a pixel and the source alpha is dropped without being applied.
  for (int32_t i = 0; i < n; ++i, t += 3) {
    t[0] = static_cast<uint8_t>(s[i]);
    t[1] = static_cast<uint8_t>(s[i] >> 8);
    t[2] = static_cast<uint8_t>(s[i] >> 16);
  }
}

void zglCombine24Alpha(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  // The whole pixel is tested and not just its alpha, because alpha 0 with non-zero colour still
  // adds light. Skipping a zero pixel only saves work, as Over would leave the target as it is.
  for (int32_t i = 0; i < n; ++i, t += 3)
    if (s[i]) Over(t, s[i], s[i] >> 24, false);
}

void zglCombine24Level(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  for (int32_t i = 0; i < n; ++i, t += 3) {
    // The zero test follows the fade, since the table can turn a non-zero source into 0.
    const uint32_t p = Faded(f, s[i]);
    if (p) Over(t, p, p >> 24, false);
  }
}

void zglCombine24Depth(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i, t += 3) {
    if (DepthFails(depth, i, z)) continue;
    // The depth entry is claimed by any source pixel with non-zero alpha, judged before the fade;
    // a pixel of alpha 0 may still add colour but leaves the depth alone.
    if ((s[i] >> 24) && depth) depth[i] = z;
    const uint32_t p = Faded(f, s[i]);
    if (p) Over(t, p, p >> 24, false);
  }
}

void zglCombine32Copy(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  // The guard keeps a negative count from turning into a huge size_t.
  if (n > 0) std::memcpy(t, s, static_cast<size_t>(n) * 4);
}

void zglCombine32CopySSE(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  int32_t i = 0;
  // Streaming is kept for rows of at least 128 pixels. The target must be 4-byte aligned, because
  // stepping by whole pixels could otherwise never reach the 16-byte alignment that the stream
  // stores require.
  if (n >= 128 && (reinterpret_cast<uintptr_t>(t) & 3) == 0) {
    // At most three pixels are stored here: a target 8 bytes past a boundary takes two.
    for (; i < n && (reinterpret_cast<uintptr_t>(t + 4 * i) & 15); ++i) Store32(t + 4 * i, s[i]);
    for (; i + 8 <= n; i += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
      _mm_stream_si128(reinterpret_cast<__m128i*>(t + 4 * i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(t + 4 * i + 16), b);
    }
    // Streamed stores are weakly ordered; the fence makes them visible before any store that
    // follows.
    _mm_sfence();
  }
  // Finishes the up to seven pixels left by the 32-byte steps, or copies the whole row when
  // streaming was not chosen.
  for (; i < n; ++i) Store32(t + 4 * i, s[i]);
}

void zglCombine32Alpha(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  for (int32_t i = 0; i < n; ++i, t += 4)
    if (s[i]) Over(t, s[i], s[i] >> 24, true);
}

// Pairs of pixels: both 0 skipped, both alphas 0 added, both 255 copied,
// others through the general formula (which agrees with each case).
void zglCombine32AlphaMMX(PaintKernelTable*, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    // The first pixel goes in the low half, so on a little-endian processor the 8-byte copy below
    // writes the pair in row order.
    const uint64_t pair = uint64_t{s[i]} | uint64_t{s[i + 1]} << 32;
    if (pair == 0) continue;
    // Both pixels opaque: the target is replaced without being read.
    if ((pair & 0xFF000000FF000000ull) == 0xFF000000FF000000ull) {
      std::memcpy(t + 4 * i, &pair, 8);
      continue;
    }
    __m128i sv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    // With both source alphas 0 the saturating add touches colour only, because adding 0 to the
    // target alpha leaves it as it was.
    if ((pair & 0xFF000000FF000000ull) == 0) {
      __m128i tv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 4 * i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(t + 4 * i), _mm_adds_epu8(tv, sv));
      continue;
    }
    __m128i tv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 4 * i));
    // Only the low 8 bytes are stored, so the upper half that OverVector also computes is
    // discarded and the next pixels are not overwritten.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(t + 4 * i), OverVector(sv, tv));
  }
  // An odd count leaves one pixel, handled by the scalar formula that OverVector reproduces.
  if (i < n && s[i]) Over(t + 4 * i, s[i], s[i] >> 24, true);
}

void zglCombine32AlphaSSE(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // The mask is 0xFFFF only when all four pixels are 0, in which case neither the load nor the
    // store of the target is needed.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, _mm_setzero_si128())) == 0xFFFF) continue;
    __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4 * i), OverVector(sv, tv));
  }
  // The last zero to three pixels go to the pair routine, with every row pointer it uses moved on
  // by i.
  zglCombine32AlphaMMX(ctx, s + i, t + 4 * i, d, n - i);
}

void zglCombine32Level(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  for (int32_t i = 0; i < n; ++i, t += 4) {
    const uint32_t p = Faded(f, s[i]);
    if (p) Over(t, p, p >> 24, true);
  }
}

void zglCombine32LevelSSE(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t*, int32_t n) {
  // The fade is computed from transparency here, so this form does not read the channel tables.
  const __m128i m = LevelFactor(ctx);
  FourAtATime(s, t, nullptr, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t*) {
    StorePixels(tp, OverVector(FadeVector(LoadPixels(sp), m), LoadPixels(tp)));
  });
}

void zglCombine32Depth(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i, t += 4) {
    if (DepthFails(depth, i, z)) continue;
    const uint32_t p = Faded(f, s[i]);
    // Depth is written only where the pixel is still opaque after the fade. A translucent pixel is
    // blended but leaves the entry, so something between it and the old depth can still be drawn
    // later.
    if ((s[i] >> 24) && (p >> 24) == 255 && depth) depth[i] = z;
    if (p) Over(t, p, p >> 24, true);
  }
}

// Over gives a copy for alpha 255 and leaves the target for a 0 source, so
// only the depth test selects.
void zglCombine32DepthSSE(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  // The source is used as it comes: neither the channel tables nor transparency are applied in
  // this form.
  const uint32_t z = ctx->depthValue;
  const __m128i zv = _mm_set1_epi32(static_cast<int32_t>(z));
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000));
  FourAtATime(s, t, depth, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    const __m128i sv = LoadPixels(sp), tv = LoadPixels(tp);
    // The test is finished before the depth row is updated below, so each pixel is judged against
    // the entry it found.
    const __m128i fail = DepthFailVector(dp, z, true);
    StorePixels(tp, Select(fail, tv, OverVector(sv, tv)));
    if (dp) {
      // An entry takes the new depth only if its pixel passed the test and has alpha 255; every
      // other lane is written back with its old value.
      const __m128i opaque = _mm_andnot_si128(fail, _mm_cmpeq_epi32(_mm_and_si128(sv, alphaMask), alphaMask));
      StorePixels(dp, Select(opaque, zv, LoadPixels(dp)));
    }
  });
}

void zglCombine32DepthLevelSSE(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint32_t z = ctx->depthValue;
  // Depth is tested but never written in this form, because the pixels it draws are faded.
  const __m128i m = LevelFactor(ctx);
  FourAtATime(s, t, depth, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    const __m128i tv = LoadPixels(tp);
    StorePixels(tp, Select(DepthFailVector(dp, z, false), tv, OverVector(FadeVector(LoadPixels(sp), m), tv)));
  });
}

// --- blend operations ----------------------------------------------------

void zglBlendNone(PaintKernelTable*, int32_t) {}

// Fades the first n pixels of the row buffer in place, alpha included. Several plain operations
// below end with this step when transparency is above 0.
void zglBlendLevel(PaintKernelTable* ctx, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  uint32_t* r = Row(ctx);
  for (int32_t i = 0; i < n; ++i) r[i] = Faded(f, r[i]);
}

void zglBlendLevelMMX(PaintKernelTable* ctx, int32_t n) {
  const __m128i m = LevelFactor(ctx);
  RowFourAtATime(Row(ctx), n, [&](__m128i x) { return FadeVector(x, m); });
}
void zglBlendComplementLevel(PaintKernelTable* ctx, int32_t n) {
  const uint8_t* f = ctx->channelTables[0];
  uint32_t* r = Row(ctx);
  // Fading the complement moves bytes towards 255 where the plain fade moves them towards 0. With
  // a table that halves, 55 becomes 255 - 100 = 155.
  for (int32_t i = 0; i < n; ++i) r[i] = ~Faded(f, ~r[i]);
}

void zglBlendComplementLevelMMX(PaintKernelTable* ctx, int32_t n) {
  // XOR with all ones complements every byte, once before the fade and once after it.
  const __m128i m = LevelFactor(ctx), ones = _mm_set1_epi32(-1);
  RowFourAtATime(Row(ctx), n, [&](__m128i x) { return _mm_xor_si128(FadeVector(_mm_xor_si128(x, ones), m), ones); });
}
void zglBlendAddColour(PaintKernelTable* ctx, int32_t n) {
  uint32_t* r = Row(ctx);
  const uint32_t P = ctx->colour;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t p = r[i], a = p >> 24;
    // A fully transparent pixel takes none of the colour, so cleared areas stay clear.
    if (a == 0) continue;
    uint32_t out = p & 0xFF000000;
    for (int c = 0; c < 3; ++c) {
      // The colour is weighted by the pixel's own alpha: with a = 127 a colour byte of 100 adds
      // (100 * 128) >> 8 = 50. The alpha byte of the colour is not used.
      const uint32_t add = a == 255 ? Byte(P, c) : (Byte(P, c) * (a + 1)) >> 8;
      out |= Sat(Byte(p, c) + add) << (8 * c);
    }
    r[i] = out;
  }
  // The fade comes last, so the added colour fades with the pixel and the weighting above sees the
  // unfaded alpha.
  if (ctx->transparency > 0) zglBlendLevel(ctx, n);
}

// c + ((a x (P.c + 1)) >> 8) also gives alpha 0 unchanged and alpha 255
// plus P.c, so the pairs need no cases.
void zglBlendAddColourMMX(PaintKernelTable* ctx, int32_t n) {
  const uint32_t P = ctx->colour;
  // The zero weight in each alpha lane makes the added amount 0 there, which preserves alpha. The
  // + 1 sits on the colour here and on the alpha in the plain form, so partial alphas can round
  // one apart: alpha 1 with colour 128 adds 0 here and 1 there.
  const __m128i weights = _mm_set_epi16(0, static_cast<int16_t>(Byte(P, 2) + 1), static_cast<int16_t>(Byte(P, 1) + 1),
                                        static_cast<int16_t>(Byte(P, 0) + 1), 0, static_cast<int16_t>(Byte(P, 2) + 1),
                                        static_cast<int16_t>(Byte(P, 1) + 1), static_cast<int16_t>(Byte(P, 0) + 1));
  const __m128i zero = _mm_setzero_si128();
  RowFourAtATime(Row(ctx), n, [&](__m128i x) {
    __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
    hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
    lo = _mm_srli_epi16(_mm_mullo_epi16(lo, weights), 8);
    hi = _mm_srli_epi16(_mm_mullo_epi16(hi, weights), 8);
    return _mm_adds_epu8(x, _mm_packus_epi16(lo, hi));
  });
  if (ctx->transparency > 0) zglBlendLevelMMX(ctx, n);
}
void zglBlendMultiplyColour(PaintKernelTable* ctx, int32_t n) {
  uint32_t* r = Row(ctx);
  const uint32_t P = ctx->colour;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t out = 0;
    // Alpha is multiplied as well as colour. The + 1 on the pixel makes a byte of 255 return the
    // colour byte exactly, and 127 with a colour byte of 200 gives (128 * 200) >> 8 = 100.
    for (int c = 0; c < 4; ++c) out |= (((Byte(r[i], c) + 1) * Byte(P, c)) >> 8) << (8 * c);
    r[i] = out;
  }
  if (ctx->transparency > 0) zglBlendLevel(ctx, n);
}

void zglBlendMultiplyColourMMX(PaintKernelTable* ctx, int32_t n) {
  const uint32_t P = ctx->colour, m = 256 - static_cast<uint32_t>(ctx->transparency);
  int16_t f[4];
  // The fade is folded into the colour, so one multiply does both and no level pass follows. With
  // a colour byte of 200 and transparency 64, m is 192 and the factor 150 + 1 = 151, so a pixel
  // byte of 255 becomes (255 * 151) >> 8 = 150.
  for (int c = 0; c < 4; ++c) f[c] = static_cast<int16_t>(((Byte(P, c) * m) >> 8) + 1);
  const __m128i factors = _mm_set_epi16(f[3], f[2], f[1], f[0], f[3], f[2], f[1], f[0]);
  RowFourAtATime(Row(ctx), n, [&](__m128i x) { return ScaleBytes(x, factors, factors); });
}
void zglBlendPremultiply(PaintKernelTable* ctx, int32_t n) {
  uint32_t* r = Row(ctx);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t p = r[i], a = p >> 24;
    if (a == 255) continue;
    // The whole pixel is cleared, because leftover colour with alpha 0 would be added to the
    // target by the over formula.
    if (a == 0) {
      r[i] = 0;
      continue;
    }
    uint32_t out = p & 0xFF000000;
    // A colour byte of 200 at alpha 127 becomes (200 * 128) >> 8 = 100; the alpha byte itself is
    // kept.
    for (int c = 0; c < 3; ++c) out |= ((Byte(p, c) * (a + 1)) >> 8) << (8 * c);
    r[i] = out;
  }
  if (ctx->transparency > 0) zglBlendLevel(ctx, n);
}

// c = (c x (a + 1)) >> 8 keeps alpha 255 and clears a pixel of alpha 0, so
// the plain form's cases need no branches; with L above 0 every byte is
// faded first and the colour weighted by the alpha before the fade.
void zglBlendPremultiplyMMX(PaintKernelTable* ctx, int32_t n) {
  // The factor 256 makes the fade an identity when no transparency is set, so the loop needs no
  // second version.
  const __m128i m = _mm_set1_epi16(static_cast<int16_t>(ctx->transparency > 0 ? 256 - ctx->transparency : 256));
  RowFourAtATime(Row(ctx), n, [&](__m128i x) {
    __m128i lo, hi;
    // The alpha lanes get factor 256, so alpha receives the fade alone and is not also multiplied
    // by itself.
    AlphaFactors(x, true, &lo, &hi);
    return ScaleBytes(FadeVector(x, m), lo, hi);
  });
}
void zglBlendColourKey(PaintKernelTable* ctx, int32_t n) {
  uint32_t* r = Row(ctx);
  // All 32 bits must match, alpha included, so a pixel of the key's colour but another alpha is
  // kept. Keying precedes the fade, which would change the bytes being compared.
  for (int32_t i = 0; i < n; ++i)
    if (r[i] == ctx->colour) r[i] = 0;
  if (ctx->transparency > 0) zglBlendLevel(ctx, n);
}

void zglBlendColourKeyMMX(PaintKernelTable* ctx, int32_t n) {
  const __m128i key = _mm_set1_epi32(static_cast<int32_t>(ctx->colour));
  // Equal lanes give all ones, and the and-not turns exactly those pixels into 0.
  RowFourAtATime(Row(ctx), n, [&](__m128i x) { return _mm_andnot_si128(_mm_cmpeq_epi32(x, key), x); });
  if (ctx->transparency > 0) zglBlendLevelMMX(ctx, n);
}

// --- blend modes ---------------------------------------------------------

namespace {

// One colour formula per mode, applied to B, G and R; the alpha byte is
// left alone.
template <typename Colour>
void ModeColour(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n, Colour colour) {
  // Depth is tested but not written, and the source alpha has no influence on the result.
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i, t += 4) {
    if (DepthFails(depth, i, z)) continue;
    for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(colour(Byte(s[i], c), uint32_t{t[c]}));
  }
}

template <typename Colour>
void Mode8(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n, Colour colour) {
  // An 8-bit target has one channel, so the formula is fed the lowest byte of each source pixel
  // and its other bytes are ignored.
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i)
    if (!DepthFails(depth, i, z)) t[i] = static_cast<uint8_t>(colour(Byte(s[i], 0), uint32_t{t[i]}));
}

constexpr auto kAdd = [](uint32_t s, uint32_t t) { return Sat(t + s); };
constexpr auto kSubtract = [](uint32_t s, uint32_t t) { return t > s ? t - s : 0u; };
// A source of 255 keeps t exactly, since (256 * t) >> 8 = t, and a source of 0 gives 0.
constexpr auto kMultiply = [](uint32_t s, uint32_t t) { return ((s + 1) * t) >> 8; };
// The table holds about 64 * 256 / (255 - s), and the shift by 6 removes the 64. For s = 0 the
// entry is 64 and t is unchanged; for s = 127 it is 128 and t doubles before saturation.
constexpr auto kDodge = [](uint32_t s, uint32_t t) { return Sat((t * g_zglDodgeTable[s]) >> 6); };
constexpr auto kLighten = [](uint32_t s, uint32_t t) { return t > s ? t : s; };
constexpr auto kDarken = [](uint32_t s, uint32_t t) { return t < s ? t : s; };
// Source 0 returns t and source 255 returns 255. For s = t = 128 the result is 255 - ((128 * 127)
// >> 8) = 192.
constexpr auto kScreen = [](uint32_t s, uint32_t t) { return 255 - (((256 - s) * (255 - t)) >> 8); };

// Four pixels a step of a saturating byte operation on the colour bytes;
// pixels failing the (signed) depth test take nothing from the source.
template <bool Add>
void ModeAddSubtractVector(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const __m128i colourMask = _mm_set1_epi32(0x00FFFFFF);
  const uint32_t z = ctx->depthValue;
  FourAtATime(s, t, depth, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    // Masking off the source alpha and zeroing rejected pixels makes the operation add or subtract
    // 0 there, so the target needs no select afterwards.
    const __m128i sv = _mm_andnot_si128(DepthFailVector(dp, z, true), _mm_and_si128(LoadPixels(sp), colourMask));
    const __m128i tv = LoadPixels(tp);
    StorePixels(tp, Add ? _mm_adds_epu8(tv, sv) : _mm_subs_epu8(tv, sv));
  });
}

void CrossFade(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint32_t z = ctx->depthValue;
  const uint8_t* k = ctx->channelTables[1];
  for (int32_t i = 0; i < n; ++i, t += 4) {
    if (DepthFails(depth, i, z)) continue;
    // The target, alpha included, is scaled through the second channel table and the source is
    // added unscaled, so any weight the source should have must already be in it.
    for (int c = 0; c < 4; ++c) t[c] = static_cast<uint8_t>(Sat(k[t[c]] + Byte(s[i], c)));
    // Every pixel that passes the test claims the depth, whatever its alpha.
    if (depth) depth[i] = z;
  }
}

void Mask(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i, t += 4) {
    if (DepthFails(depth, i, z)) continue;
    // The source alpha says how much of the target stays: 255 gives a factor of 256 and keeps it,
    // 0 gives 1 and clears it, with the source colour added on top.
    const uint32_t m = (s[i] >> 24) + 1;
    for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(Sat(((t[c] * m) >> 8) + Byte(s[i], c)));
    // The target alpha is only scaled; adding the source alpha as well would undo the masking.
    t[3] = static_cast<uint8_t>((t[3] * m) >> 8);
    if (depth) depth[i] = z;
  }
}

}  // namespace

void zglMode32Add(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kAdd);
}
void zglMode32AddMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeAddSubtractVector<true>(c, s, t, d, n);
}
void zglMode32Subtract(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kSubtract);
}
void zglMode32SubtractMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeAddSubtractVector<false>(c, s, t, d, n);
}
void zglMode32Multiply(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kMultiply);
}
// The source alpha is taken as 255, so the target alpha is multiplied by
// 256 and kept.
void zglMode32MultiplyMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  const uint32_t z = c->depthValue;
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000)), zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  FourAtATime(s, t, d, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    // Forcing alpha to 255 makes its lane factor 256, which carries the target alpha through the
    // same multiply as the colours.
    const __m128i sv = _mm_or_si128(LoadPixels(sp), alphaMask), tv = LoadPixels(tp);
    const __m128i sLo = _mm_add_epi16(_mm_unpacklo_epi8(sv, zero), one);
    const __m128i sHi = _mm_add_epi16(_mm_unpackhi_epi8(sv, zero), one);
    StorePixels(tp, Select(DepthFailVector(dp, z, true), tv, ScaleBytes(tv, sLo, sHi)));
  });
}
void zglMode32Dodge(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kDodge);
}
// Each channel's product t x R[s] in a 32-bit lane through a multiply-add
// (alpha times 64, which the shift by 6 gives back); the two saturating
// packs give min(255, ...).
void zglMode32DodgeMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  const uint32_t z = c->depthValue;
  const __m128i zero = _mm_setzero_si128();
  // Weights differ per pixel and per channel, so they come from scalar table lookups, one register
  // a pixel with alpha in the highest lane.
  auto weights = [](uint32_t p) {
    return _mm_set_epi32(64, static_cast<int32_t>(g_zglDodgeTable[Byte(p, 2)]),
                         static_cast<int32_t>(g_zglDodgeTable[Byte(p, 1)]),
                         static_cast<int32_t>(g_zglDodgeTable[Byte(p, 0)]));
  };
  FourAtATime(s, t, d, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    const __m128i tv = LoadPixels(tp);
    const __m128i lo = _mm_unpacklo_epi8(tv, zero), hi = _mm_unpackhi_epi8(tv, zero);
    __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                    _mm_unpackhi_epi16(hi, zero)};
    // Each 32-bit lane holds a byte with a zero upper word, so the pairwise multiply-add yields a
    // single product. The largest table value, 16384, fits the signed 16-bit operand this
    // instruction takes.
    for (int k = 0; k < 4; ++k) q[k] = _mm_srli_epi32(_mm_madd_epi16(q[k], weights(sp[k])), 6);
    // A shifted product can reach (255 * 16384) >> 6 = 65280. The first pack limits it to 32767,
    // still positive as a signed word, so the second pack can then clamp it to 255.
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    StorePixels(tp, Select(DepthFailVector(dp, z, true), tv, r));
  });
}
void zglMode32Lighten(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kLighten);
}
void zglMode32Darken(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kDarken);
}
void zglMode32Screen(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  ModeColour(c, s, t, d, n, kScreen);
}
void zglMode32CrossFade(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  CrossFade(c, s, t, d, n);
}
void zglMode32CrossFadeMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  const uint32_t z = c->depthValue;
  // Here transparency itself is the target's factor, not 256 minus it: at 64 a target byte of 200
  // contributes 50, to which the source is added.
  const __m128i level = _mm_set1_epi16(static_cast<int16_t>(c->transparency));
  const __m128i zv = _mm_set1_epi32(static_cast<int32_t>(z));
  FourAtATime(s, t, d, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    const __m128i tv = LoadPixels(tp), fail = DepthFailVector(dp, z, true);
    StorePixels(tp, Select(fail, tv, _mm_adds_epu8(FadeVector(tv, level), LoadPixels(sp))));
    if (dp) StorePixels(dp, Select(fail, LoadPixels(dp), zv));
  });
}
void zglMode32Mask(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) { Mask(c, s, t, d, n); }
void zglMode32MaskMMX(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  const uint32_t z = c->depthValue;
  const __m128i colourMask = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zv = _mm_set1_epi32(static_cast<int32_t>(z));
  FourAtATime(s, t, d, n, [&](const uint32_t* sp, uint8_t* tp, uint32_t* dp) {
    const __m128i sv = LoadPixels(sp), tv = LoadPixels(tp), fail = DepthFailVector(dp, z, true);
    __m128i lo, hi;
    // keepAlpha is false so that the target alpha shrinks with the colours, as in the plain form.
    AlphaFactors(sv, false, &lo, &hi);
    const __m128i r = _mm_adds_epu8(ScaleBytes(tv, lo, hi), _mm_and_si128(sv, colourMask));
    StorePixels(tp, Select(fail, tv, r));
    if (dp) StorePixels(dp, Select(fail, LoadPixels(dp), zv));
  });
}
void zglMode32Atop(PaintKernelTable* ctx, const uint32_t* s, uint8_t* t, uint32_t* depth, int32_t n) {
  const uint32_t z = ctx->depthValue;
  for (int32_t i = 0; i < n; ++i, t += 4) {
    if (DepthFails(depth, i, z)) continue;
    // The source is first cut to the target's coverage: target alpha 255 leaves it whole, and
    // target alpha 0 reduces it to nothing, so the target pixel does not change.
    const uint32_t m = uint32_t{t[3]} + 1;
    uint32_t sp[4];
    for (int c = 0; c < 4; ++c) sp[c] = (Byte(s[i], c) * m) >> 8;
    // With target alpha 127, an opaque source byte of 200 becomes 100 and its alpha 127, so a
    // target byte of 100 gives 100 + ((100 * 129) >> 8) = 150. The target alpha is left as it was.
    for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(Sat(sp[c] + ((t[c] * (256 - sp[3])) >> 8)));
    if (depth) depth[i] = z;
  }
}
void zglMode8Add(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) { Mode8(c, s, t, d, n, kAdd); }
void zglMode8Subtract(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  Mode8(c, s, t, d, n, kSubtract);
}
void zglMode8Multiply(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  Mode8(c, s, t, d, n, kMultiply);
}
void zglMode8Dodge(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  Mode8(c, s, t, d, n, kDodge);
}
void zglMode8Lighten(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  Mode8(c, s, t, d, n, kLighten);
}
void zglMode8Darken(PaintKernelTable* c, const uint32_t* s, uint8_t* t, uint32_t* d, int32_t n) {
  Mode8(c, s, t, d, n, kDarken);
}

// --- tables --------------------------------------------------------------

namespace {
constexpr BlendRoutineTables MakeTables() {
  BlendRoutineTables t{};
  // Every slot starts as the do-nothing operation, so an index without an operation of its own can
  // still be called.
  for (int i = 0; i < 16; ++i) t.operationsMMX[i] = t.operationsPlain[i] = zglBlendNone;
  t.operationsMMX[0] = zglBlendAddColourMMX;
  t.operationsMMX[2] = zglBlendMultiplyColourMMX;
  t.operationsMMX[8] = zglBlendPremultiplyMMX;
  t.operationsMMX[9] = zglBlendColourKeyMMX;
  t.operationsPlain[0] = zglBlendAddColour;
  t.operationsPlain[2] = zglBlendMultiplyColour;
  t.operationsPlain[8] = zglBlendPremultiply;
  t.operationsPlain[9] = zglBlendColourKey;
  // Slots 4, 5, 6 and 10 hold the same plain routine in both 32-bit tables. Slot 7 is null in
  // both, so an index has to be checked before the call. The order must stay in step with the
  // plain list and the first six entries with the 8-bit one.
  const ZGLPixelCombiner mmx[11] = {zglMode32AddMMX, zglMode32SubtractMMX, zglMode32MultiplyMMX, zglMode32DodgeMMX,
                                    zglMode32Lighten, zglMode32Darken,     zglMode32Screen,      nullptr,
                                    zglMode32CrossFadeMMX, zglMode32MaskMMX, zglMode32Atop};
  const ZGLPixelCombiner plain[11] = {zglMode32Add,     zglMode32Subtract, zglMode32Multiply, zglMode32Dodge,
                                      zglMode32Lighten, zglMode32Darken,   zglMode32Screen,   nullptr,
                                      zglMode32CrossFade, zglMode32Mask,   zglMode32Atop};
  const ZGLPixelCombiner eight[6] = {zglMode8Add,   zglMode8Subtract, zglMode8Multiply,
                                     zglMode8Dodge, zglMode8Lighten,  zglMode8Darken};
  for (int i = 0; i < 11; ++i) {
    t.modes32MMX[i] = mmx[i];
    t.modes32Plain[i] = plain[i];
  }
  for (int i = 0; i < 6; ++i) t.modes8[i] = eight[i];
  return t;
}

}  // namespace

// MakeTables is constexpr and uses only constants, so the table is filled before any dynamic
// initialiser runs.
const BlendRoutineTables g_zglBlendRoutineTables = MakeTables();
// The macros generate 256 entries of 16384 / (255 - i), rounded down, from 64 at index 0 up to
// 16384. Index 255 is given the value of 254 to avoid dividing by zero.
const uint32_t g_zglDodgeTable[256] = {
#define R(i) (i < 255 ? 16384u / (255u - (i)) : 16384u)
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
#undef R4
#undef R
};

// --- single pixel --------------------------------------------------------

uint32_t zglComposePixelPlain(uint32_t target, uint32_t source) {
  // The weight runs from 0 to 255 here, unlike the 256 - a of the row combiners, so results need
  // not match theirs bit for bit.
  const uint32_t k = 255 - (source >> 24);
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    // Adding bit 7 of the product rounds the division by 256 to nearest: 100 * 255 = 25500 gives
    // 99 + 1 = 100.
    const uint32_t m = Byte(target, c) * k;
    out |= Sat(Byte(source, c) + (m >> 8) + ((m >> 7) & 1)) << (8 * c);
  }
  // Alpha uses the same weight on the target's complement, so an opaque target stays opaque.
  const uint32_t m = (255 - (target >> 24)) * k;
  return out | (255 - ((m >> 8) + ((m >> 7) & 1))) << 24;
}

uint32_t zglComposePixelSse(uint32_t target, uint32_t source) {
  // x k in 16-bit lanes, then (y x 257) >> 16 as the high half of y x 257;
  // the target alpha lane is complemented before and after.
  const __m128i zero = _mm_setzero_si128(), alphaMask = _mm_cvtsi32_si128(static_cast<int32_t>(0xFF000000));
  const __m128i t = _mm_unpacklo_epi8(_mm_xor_si128(_mm_cvtsi32_si128(static_cast<int32_t>(target)), alphaMask), zero);
  const __m128i k = _mm_set1_epi16(static_cast<int16_t>(255 - (source >> 24)));
  // Products reach 255 * 255 = 65025, so the high multiply must be the unsigned one. It truncates
  // where the plain form rounds, so a byte can differ by one: 25500 gives 99 here.
  const __m128i scaled = _mm_packus_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(t, k), _mm_set1_epi16(257)), zero);
  const __m128i colour = _mm_adds_epu8(scaled, _mm_cvtsi32_si128(static_cast<int32_t>(source & 0x00FFFFFF)));
  const __m128i alpha = _mm_xor_si128(scaled, alphaMask);
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_or_si128(_mm_andnot_si128(alphaMask, colour), _mm_and_si128(alphaMask, alpha))));
}

// The flag is read on every call; the two forms take and return the same pixel layout.
uint32_t zglComposePixel(uint32_t target, uint32_t source) {
  return (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) ? zglComposePixelSse(target, source)
                                                   : zglComposePixelPlain(target, source);
}
