// S3DRsrcImagePerlinProc ("perlin_image"): a seamlessly tiling image (or a
// stack of slices) of fractal Perlin noise through a four-colour ramp.
//
// The noise, in single precision throughout (no fused products):
// - a table P of 512 entries, P[k] = P[k + 256] for k < 256, drawn from the
//   seed by the 32-bit sequence s <- s x 251 + 0x93C98B (wrapping), so no
//   index needs a wrap (entries may repeat: it is no permutation);
// - 6 octaves, the first of 64-pixel cells; octave o has cells of 64 >> o
//   pixels and its far corners wrap at max(1, size div cell) cells, so the
//   noise tiles at the image size in x, y and z (slices);
// - the improved-noise gradients of h & 15 and the quintic fade.
// The level of a pixel is (fade(noise) - low) x scale, scale = 1 / (high -
// low); when high and low are closer than 1e-12 the level is a hard step at
// low (0 at or below, 1 above), so no division by zero reaches a pixel.
//
// The procedure has no sources. Its result is always a new image of width x
// height pixels and depth slices (frames), formatARGB 32 bits, buffer flags
// 0x20000 (tiling) for one slice, 0x21000 (tiling, 3D texture) for more,
// each slice 33 ms long. A size past the image limits (a side above
// mglImageMaxSide, width x height x depth x 4 bytes above
// mglImageMaxBlockBytes, computed in 64 bits) answers 1 and makes nothing.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure.h"

namespace MirelGL {

// The generator's record, in field order; colours are 0xAARRGGBB.
struct S3DPerlinNoiseParam {
  int32_t seed = 1;
  double lowLevel = 0.0;
  double highLevel = 1.0;
  uint32_t colors[4] = {0x000000u, 0x555555u, 0xAAAAAAu, 0xFFFFFFu};
  float colorPos1 = 0.3333333f;
  float colorPos2 = 0.6666666f;
};

// The octaves of one image size and the table of one seed.
class S3DPerlinNoise {
 public:
  static constexpr int32_t kOctaves = 6;
  static constexpr int32_t kFirstCell = 64;

  S3DPerlinNoise(int32_t seed, int32_t width, int32_t height, int32_t depth);

  // The fractal noise at the centre of pixel (x, y) of slice z, 0 to 1.
  float Tileable(int32_t x, int32_t y, int32_t z) const;
  const int32_t* Table() const { return m_p; }

  static float Fade(float t);
  static float Grad(int32_t hash, float x, float y, float z);

 private:
  struct Octave {
    int32_t nx, ny, nz;  // periods in cells
  };
  int32_t m_p[512];
  Octave m_octaves[kOctaves];
};

// The ramp's alpha bytes R(a0), R(a0 + d), R(a3 - d), R(a3) with a0 =
// alpha0 x 255, a3 = alpha3 x 255, d = (a3 - a0) / 3, R rounding to nearest
// even and holding to 0..255 (NaN 0), put into the top bytes of the colours.
void S3DPerlinSetRampAlphas(uint32_t colors[4], double alpha0, double alpha3);

// The level of a noise value: (fade(n) - low) x scale, or the hard step.
class S3DPerlinLevel {
 public:
  S3DPerlinLevel(double low, double high);
  float operator()(float noise) const;

 private:
  float m_low;
  float m_scale;
  bool m_step;
};

// The colour of a level through the ramp: t between two neighbouring colours
// (clamped to 0..1, NaN 0), the pair scaled by 1 - t and t (k = trunc(f x
// 256), each byte x k >> 8) and added with saturation.
uint32_t S3DPerlinRampColor(float level, const S3DPerlinNoiseParam& param);

// Byte-wise (c x trunc(f x 256)) >> 8, f held to 0..1.
uint32_t S3DPerlinScaleColor(uint32_t color, double f);

// Slice z of the noise through level and ramp into width x height pixels
// (0xAARRGGBB words), rows pitch bytes apart. The colours of param carry
// their alpha bytes already.
void S3DPerlinFillSlice(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, int32_t z,
                        const S3DPerlinNoise& noise, const S3DPerlinNoiseParam& param);

class S3DRsrcImagePerlinProc : public S3DResourceProcedureFrame<S3DSceneComposer::ImageRsrcProcedure> {
  ZSL_DECLARE_CLASS(S3DRsrcImagePerlinProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  // Property indexes.
  enum : uint32_t {
    propWidth,
    propHeight,
    propDepth,
    propSeed,
    propLowLevel,
    propHighLevel,
    propColor0,
    propAlpha0,
    propColor1,
    propColorPos1,
    propColor2,
    propColorPos2,
    propColor3,
    propAlpha3,
    propCount
  };

  S3DRsrcImagePerlinProc();

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;

  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;
  // Nothing of the result is shared with anything.
  ZSLResult CollectSourceBuffers(S3DSceneComposer::ResourceAssets*, MSystem::SArray<MGLImageBuffer*>&) override {
    return 0;
  }

  const S3DPerlinNoiseParam& GetNoiseParam() const { return m_param; }

 private:
  int32_t m_width = 256;
  int32_t m_height = 256;
  int32_t m_depth = 1;
  double m_alpha0 = 1.0;
  double m_alpha3 = 1.0;
  S3DPerlinNoiseParam m_param;
};

}  // namespace MirelGL
