// MGLSpriteFilter: the base of the filters a sprite applies in list order;
// a filter is a drawer too, and may be the sprite's drawer at once.
//
// Protocol (the sprite drives it, mgl_sprite_paint.cpp and UpdateFrame):
// every frame tick calls UpdateFilter; each repaint of a buffered sprite
// gives every filter the sprite's two filter parameters (SetFilterParameter,
// through the parameter transform into p0 and p1), then ApplyFilter on the
// current image; a drawing filter may draw the image into the other image
// of a pair (the buffer or the filter's work image).
//
// Stream form, 32 bytes little-endian: the transform m0..m5 (six 32-bit
// floats), p0, p1 (32-bit signed). Derived filters append their fields.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MirelGL {

class MGLSpriteFilter : public MGLSpriteDrawer {
  ZSL_DECLARE_CLASS(MGLSpriteFilter, MGLSpriteDrawer)
 public:
  static constexpr uint32_t kStreamBytes = 32;

  MGLSpriteFilter() = default;
  // Transform, p0 and p1; never the work image.
  MGLSpriteFilter(const MGLSpriteFilter& other);
  MGLSpriteFilter& operator=(const MGLSpriteFilter&) = delete;
  ~MGLSpriteFilter() override;

  MGLObject* Duplicate() override;
  // 0, or 1 on a short write or read (a short read leaves the filter as it
  // was).
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  // ---- Virtual operations after the drawer's, in slot order ----
  // Whether the filter draws the image itself; the base does not.
  virtual bool IsDrawingFilter();
  // The scratch image, created on the first call and given a buffer of the
  // record's size, format and depth whenever its size differs; null when
  // it cannot be had.
  virtual MGLImage* GetWorkImage(const MGLImageInfo& info);
  // Changes the image in place; the base does nothing.
  virtual void ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image);
  // p0 = m0 a + m2 b + m4, p1 = m1 a + m3 b + m5 in 32-bit floats, rounded
  // half to even (saturated to the 32-bit range; NaN gives 0).
  virtual void SetFilterParameter(int32_t a, int32_t b);
  // Called on every frame tick of the sprite; the base does nothing.
  virtual void UpdateFilter(MGLSprite* sprite, uint32_t msecElapsed);

  void SetParameterTransform(float m0, float m1, float m2, float m3, float m4, float m5);
  const float* GetParameterTransform() const { return m_transform; }
  int32_t GetParameter0() const { return m_p0; }
  int32_t GetParameter1() const { return m_p1; }

  // The transparency a drawing filter draws with: its own t0 over the paint
  // parameters' t, 256 - (256 - t0)(256 - t) / 256, truncated.
  static int32_t CombineTransparency(int32_t t0, int32_t t);

 protected:
  MGLImage* m_pWorkImage = nullptr;
  bool m_bOwnsWorkImage = false;
  float m_transform[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  int32_t m_p0 = 0;
  int32_t m_p1 = 0;
};

}  // namespace MirelGL
