// Pixel measures of the lossy encoder's motion search over areas of 24- or
// 32-bit pixels (bpp 3 or 4 bytes), lines `pitch` bytes apart (either sign).
//
// Every kernel has a plain form and SIMD forms (SSE2, and AVX2 where the
// processor has it); all forms give the same integers. The caller picks the
// form once per frame with kolmoMotionForm.
//
// Early stop: kolmoSad16x16 takes a bound and may return as soon as its
// running sum reaches it. Its result is exact when below the bound, and at
// least the bound otherwise, so callers only ask "below the bound?".
#pragma once
#include <cstddef>
#include <cstdint>

enum class KolmoMotionForm { Plain, SSE2, AVX2 };

// The widest form the processor offers; Plain when simd is false.
KolmoMotionForm kolmoMotionForm(bool simd);

// Packs a 16 x 16 area into `packed` (16 lines of 16 x bpp bytes, 32-byte
// aligned) as kolmoSad16x16 reads it: with `bytes` 3 of bpp 4 the fourth
// byte of every pixel is cleared.
void kolmoPackArea16(uint8_t* packed, const uint8_t* area, ptrdiff_t pitch, int bpp, int bytes);

// The sum of |a - b| over the first `bytes` bytes of every pixel of a
// 16 x 16 area: a is packed (kolmoPackArea16), b is the reference area.
int64_t kolmoSad16x16(KolmoMotionForm form, const uint8_t* packed, const uint8_t* b, ptrdiff_t pitch, int bpp,
                      int bytes, int64_t bound);

// The same over any w x h area (w, h up to 16) of two unpacked areas, without
// an early stop.
int64_t kolmoSadArea(KolmoMotionForm form, const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB,
                     int w, int h, int bpp, int bytes);

// Per channel (the first three bytes of every pixel) the sum of a - b, and
// over the three channels together the sum of (a - b)^2, for a w x h area
// (w, h up to 16). b null stands for an area of zeros.
struct KolmoDifferenceSums {
  int64_t sum[3];
  int64_t squares;
};
KolmoDifferenceSums kolmoDifferenceSums(KolmoMotionForm form, const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b,
                                        ptrdiff_t pitchB, int w, int h, int bpp);

// Per byte floor((a + b) / 2) of n bytes.
void kolmoAverageBytes(KolmoMotionForm form, uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n);

// The prediction of a w x h area (w, h up to 16) whose source lies inside
// its reference: source pixel (i, j) averaged with the pixel to its right
// when hx is 1, with the pixel below when hy is 1, and with both (the two
// line averages averaged) when both are; averages per byte floor((a + b) /
// 2). out holds 16 pixels a line.
void kolmoPredictArea(KolmoMotionForm form, uint8_t* out, const uint8_t* source, ptrdiff_t pitch, int w, int h,
                      int bpp, int hx, int hy);

// Replaces a w x h area of the current frame by (current - prediction) / 2
// rounded toward zero (prediction: 16 pixels a line) and returns the
// largest jump of the per-byte difference from one pixel to the next over
// the first `channels` bytes of every pixel (lines one after another, the
// first pixel against 0).
int32_t kolmoFormResidual(KolmoMotionForm form, uint8_t* current, ptrdiff_t pitch, const uint8_t* prediction, int w,
                          int h, int bpp, int channels);

// Sums of the 16 x 16 areas of a frame at odd positions (x, y), the ones a
// search on an odd grid visits from macroblock corners: entry
// ((y - 1) / 2) x columns + (x - 1) / 2 holds four int32, the sums of each
// of the first `bytes` bytes of the area's pixels (the fourth 0 when bytes
// is 3), for columns = (width - 15) / 2 and rows = (height - 15) / 2 (none
// under 17). Per byte, |sum(a) - sum(b)| never exceeds the area's sum of
// absolute differences, so the distance of two entries bounds it below.
struct KolmoAreaSums {
  int columns = 0;
  int rows = 0;
  int32_t* table = nullptr;  // columns x rows x 4, the caller's
};
size_t kolmoOddAreaSumsSize(int width, int height);  // int32 entries
KolmoAreaSums kolmoOddAreaSums(int32_t* table, const uint8_t* frame, ptrdiff_t pitch, int width, int height, int bpp,
                               int bytes);

// The four sums of one packed 16 x 16 area (kolmoPackArea16).
void kolmoPackedAreaSums(int32_t* sums, const uint8_t* packed, int bpp, int bytes);

// out[i] = sum over k < 4 of |sums[k] - entries[4 i + k]| for count
// consecutive entries.
void kolmoAreaSumsDistances(KolmoMotionForm form, const int32_t* sums, const int32_t* entries, int count,
                            int32_t* out);
