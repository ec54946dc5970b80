// MGLSpriteFilterShadingOff: blurs the sprite's rendered image in place
// with a strength of p0 x the strength factor, optionally lays a tint over
// it and, in drawing mode, draws the result with the extra transparency p1
// (transitions: SetTransitionOption).
//
// Two blurs:
// - device path, when the paint context is an S3DRenderContext whose
//   render device answers the "GAUSSIAN_BLUR_1X9" program: separable
//   passes through work image A (and B), at most four, radius
//   d = strength x p0 / 64 split into 8 and d / 8 above 8;
// - processor path otherwise: two halvings into the kept reduction
//   images, a Gaussian blur of the quarter copy (radius max(2, s / 4),
//   s = strength x p0 / 256) and a stretched draw back over the source.
// Both do nothing when strength x p0 <= 0 (worked out in 64 bits). The
// kept images are remade whenever their size, format or depth differ.
//
// Stream form, after the base's 32 bytes, little-endian: strength factor
// (4), tint (4), drawing (4, 1 or 0).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DGaussianBlurShaderInterface;
class S3DRenderContext;
class S3DCustomShader;

class MGLSpriteFilterShadingOff : public MGLSpriteFilter {
  ZSL_DECLARE_CLASS(MGLSpriteFilterShadingOff, MGLSpriteFilter)
 public:
  static constexpr int32_t kDefaultStrength = 32;

  MGLSpriteFilterShadingOff() = default;
  // Settings only; no images.
  MGLSpriteFilterShadingOff(const MGLSpriteFilterShadingOff& other);
  MGLSpriteFilterShadingOff& operator=(const MGLSpriteFilterShadingOff&) = delete;
  ~MGLSpriteFilterShadingOff() override;

  MGLObject* Duplicate() override;
  // 1 when one of the three own words is short (a short read changes
  // nothing of them).
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  bool IsDrawingFilter() override;
  // Drawing off: the image as given. Drawing on: p1 > 0 drops the draw for
  // p1 > 255 or a transparency above 255 (unsigned), else combines both;
  // p1 <= 0 keeps the parameters' transparency.
  void Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
  void ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image) override;

  void SetTransitionOption(bool drawing, uint32_t tint) {
    m_bDrawing = drawing;
    m_rgbTint = tint;
  }
  void SetStrengthFactor(int32_t strength) { m_nStrength = strength; }
  int32_t GetStrengthFactor() const { return m_nStrength; }
  bool IsDrawing() const { return m_bDrawing; }
  uint32_t GetTint() const { return m_rgbTint; }

  // The kept images (tests and diagnostics): the reduction image of a
  // level (0 half, 1 quarter) or null, and the work images.
  MGLImage* GetReductionImage(uint32_t level) const {
    return level < m_reductions.GetLength() ? m_reductions.GetAt(level) : nullptr;
  }
  MGLImage* GetWorkImageA() { return &m_imageA; }
  MGLImage* GetWorkImageB() { return &m_imageB; }

  // The tint with each channel x min(p1 as unsigned, 256) / 256, truncated.
  static uint32_t ScaledTint(uint32_t tint, int32_t p1);

 private:
  // False when the context offers no blur program (the processor path
  // runs instead).
  bool ApplyOnDevice(MGLPaintContextInterface* context, MGLImageObject* image, int64_t a);
  void ApplyOnProcessor(MGLPaintContextInterface* context, MGLImageObject* image, int64_t a);

  MSystem::SObjectArray<MGLImage> m_reductions;
  MGLImage m_imageA;
  MGLImage m_imageB;
  int32_t m_nStrength = kDefaultStrength;
  bool m_bDrawing = false;
  uint32_t m_rgbTint = 0;
};

}  // namespace MirelGL
