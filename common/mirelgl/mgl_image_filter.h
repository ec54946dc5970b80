// Whole-buffer pixel operations: colours by alpha, grey, channel moves, tone
// tables, half blends, alpha masks, background compositing and a separable
// Gaussian blur run as parallel jobs.
//
// Pixels are 32-bit words of the working form of mgl_pixel_convert.h; most
// operations need depth 32 with pitchPixel 4 and answer 1 otherwise. The
// channel operations take any pitchPixel and address a channel as a byte
// offset in the pixel. Results: 0 done, 1 wrong format or nothing to do,
// 3 invalid argument or missing pixels, or the clipping step's code where a
// source rectangle is placed at (x, y).
//
// A tone table has 256 bytes, entry i the output level of input level i.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "system/s_parallel_procedure.h"

namespace MirelGL {

// Tone kinds.
constexpr int32_t toneBrightness = 0;
constexpr int32_t toneMultiple = 1;
constexpr int32_t toneAdditional = 2;
constexpr int32_t toneOffsetMultiple = 3;
constexpr int32_t toneGamma = 4;

int32_t mglMultiplyImageRGBAlpha(MGLImageBuffer* imgbuf);
int32_t mglMakeGrayImageFromRGB(MGLImageBuffer* imgbuf);
int32_t mglPutImageChannelTo(MGLImageBuffer* imgDst, int32_t channelDst, const MGLImageBuffer* imgSrc,
                             int32_t channelSrc, int32_t x, int32_t y, const MGLImageRect* rectSrc);
// weights: w0 in bits 0 to 7 ... w3 in bits 24 to 31; the destination byte
// is min(255, (sum of (wk + 1) x source byte k) >> 8).
int32_t mglPutImageMAddChannelTo(MGLImageBuffer* imgDst, int32_t channelDst, const MGLImageBuffer* imgSrc,
                                 uint32_t weights, int32_t x, int32_t y, const MGLImageRect* rectSrc);
// Tables for the bytes red, green, blue and alpha of a formatRGB pixel; a
// null table leaves its channel.
int32_t mglApplyToneImageFilter(MGLImageBuffer* imgbuf, const MGLImageRect* rect, const uint8_t* red,
                                const uint8_t* green, const uint8_t* blue, const uint8_t* alpha);
int32_t mglHalfBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                const MGLImageRect* rectSrc);
int32_t mglBlendWithAlphaChannel(MGLImageBuffer* imgDst, const MGLImageBuffer* imgAlpha, int32_t fxCoefficient = 0x100,
                                 int32_t fxIntercept = 0, int32_t x = 0, int32_t y = 0,
                                 const MGLImageRect* rectSrc = nullptr);
// colour is 0xAARRGGBB.
int32_t mglBlendImageBackgroundColor(MGLImageBuffer* imgbuf, uint32_t colour);
// Blurs src into dst (they may be one buffer) through tmp, of the same size,
// all with pitchPixel 4: 0; -1 for another pixel size; 3 for other sizes,
// missing pixels or tmp sharing pixels with src or dst. v is the spread:
// tap i (0 the centre) weighs exp(-(2i + 1)^2 / (2v)), so sigma is about
// sqrt(v) / 2 pixels; radiusLimit caps the radius (at most 126). v <= 0, NaN
// or a negative limit mean radius 0.
int32_t mglGaussianBlur(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, float v, MGLImageBuffer* imgTmp,
                        int32_t radiusLimit);

// Tone makers.
void mglMakeBrightnessTone(uint8_t* table, int32_t v);
void mglMakeMultipleTone(uint8_t* table, int32_t v);
void mglMakeAdditionalTone(uint8_t* table, int32_t v);
void mglMakeOffsetMultipleTone(uint8_t* table, int32_t v);
void mglMakeGammaTone(uint8_t* table, int32_t v);
// By kind; another kind makes a brightness tone.
void mglMakeToneFilter(uint8_t* table, int32_t v, int32_t kind);

// Line forms.
void mglMultiplyRGBAlphaLine(uint32_t* pixels, uint32_t count);
void mglBlendBackgroundColorLine(uint32_t* pixels, uint32_t count, uint32_t colour);
// Bytes 0 to 3 of each pixel through four tables (null: unchanged).
void mglApplyToneLine(uint32_t* pixels, uint32_t count, const uint8_t* table0, const uint8_t* table1,
                      const uint8_t* table2, const uint8_t* table3);

// The blur's kernel: taps k[0] (centre) to k[radius] (each used on both
// sides).
struct MGLGaussianKernel {
  int32_t radius;
  int32_t k[127];
};
void mglMakeGaussianKernel(MGLGaussianKernel* kernel, float v, int32_t radiusLimit);

// One pass of the blur as a parallel procedure. A job record carries the
// input pointer, the output pointer and the index of the column
// (horizontal) or row (vertical); handing out advances both pointers by one
// pixel or by each side's pitchLine.
struct GaussianBlurJob {
  const uint8_t* input;
  uint8_t* output;
  int32_t index;
};

class GaussianBlurProc : public MSystem::SParallelProcedure {
 public:
  GaussianBlurProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output, const MGLImageBuffer& input);
  bool PrepareProcedure(void* context) override;

 protected:
  const MGLGaussianKernel& m_kernel;
  const uint8_t* m_input;
  uint8_t* m_output;
  int32_t m_pitchIn, m_pitchOut;
  int32_t m_width, m_height;
  int32_t m_next = 0, m_count = 0;
  int32_t m_stepIn = 0, m_stepOut = 0;
};

// One job a column: the column blurred along its rows.
class GaussianBlurHorizontalProc : public GaussianBlurProc {
 public:
  GaussianBlurHorizontalProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output,
                             const MGLImageBuffer& input);
  void RunProcedure(void* context) override;
};

// One job a row: every pixel of the row blurred along its column.
class GaussianBlurVerticalProc : public GaussianBlurProc {
 public:
  GaussianBlurVerticalProc(const MGLGaussianKernel& kernel, const MGLImageBuffer& output,
                           const MGLImageBuffer& input);
  void RunProcedure(void* context) override;
};

}  // namespace MirelGL
