// E3DRenderSprite: a sprite that shows what the old-layer polygon renderer
// draws. PrepareRender (the start of each rendering) invalidates the old
// area, runs the renderer's own preparation, takes the area the prepared
// polygons cover from the renderer's context as the sprite's rectangle and
// invalidates that. Render draws the current polygon list into the
// server's render context.
#pragma once
#include <cstdint>

#include "legacy/sprite/e_sprite.h"
#include "simd/e3d_render_polygon.h"

class E3DRenderSprite : public ESprite, public E3DRenderPolygon {
 public:
  using ZSLBaseClass = ESprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using ESprite::operator new;
  using ESprite::operator delete;

  E3DRenderSprite() = default;
  ~E3DRenderSprite() override = default;

  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_area; }
  void Render(ZGLRenderContext* context) override;
  using E3DRenderPolygon::Render;
  int32_t PrepareRender() override;

 private:
  ZGL_RECT m_area{0, 0, -1, -1};
};
