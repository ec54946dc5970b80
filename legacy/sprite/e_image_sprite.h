// EImageSprite: a sprite that shows the image it holds.
//
// Invariants: the derived state (draw block, 2x2 matrix, bounding and
// inner rectangles) is rebuilt by UpdateTransform after every parameter
// change, so it always matches the parameters and the held buffer. The draw
// block always holds a 16.16 position. Every setter invalidates the old
// area in the parent, stores, rebuilds and invalidates the new area.
//
// The draw block's extra, depth and polygon-clip words start at zero and
// base depth at 1024; flag 0x80 (polygon clip) never reaches the draw
// engine from the sprite parameters, since the sprite sets no vertex list.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/sprite/e_sprite.h"

// Sprite parameters, 60 bytes, moved whole.
struct ZGL_SPRITE_PARAM {
  uint32_t flags;
  int32_t x, y;
  int32_t hotX, hotY;
  float scaleX, scaleY;
  float angle;      // degrees
  float axisAngle;  // degrees; 90 = no skew
  uint32_t colour1, colour2;
  int32_t transparency;
  float depth;
  uint32_t extra;
  float baseDepth;
};
static_assert(sizeof(ZGL_SPRITE_PARAM) == 60);

// Sprite flag bits (the others pass to the draw block).
constexpr uint32_t ZGL_SPRITE_BLEND_MASK = 0x03;
constexpr uint32_t ZGL_SPRITE_SUBPIXEL = 0x10;
constexpr uint32_t ZGL_SPRITE_FIXED = 0x40;
constexpr uint32_t ZGL_SPRITE_PARALLEL = 0x4000;
constexpr uint32_t ZGL_SPRITE_PERSPECTIVE = 0x8000;
constexpr uint32_t ZGL_SPRITE_OWN_FLAGS = 0xF000;

class EImageSprite : public ESprite, public ZGLImage {
 public:
  using ZSLBaseClass = ESprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using ESprite::operator new;
  using ESprite::operator delete;

  EImageSprite();
  ~EImageSprite() override;

  bool IsVisible() override;
  bool IsDrawable() override;
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override;
  ZGL_RECT& GetViewRectangle(ZGL_RECT& out, const ZGL_STEREO_VIEW* view) override;
  bool GetOpaqueRectangle(ZGL_RECT& out) override;
  void Draw(ZGLRenderContext* context) override;
  void DrawInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) override;
  void PrepareDraw() override;
  void Render(ZGLRenderContext* context) override;
  void RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) override;
  void LocalRectToParent(ZGL_RECT& rect, const ZGL_STEREO_VIEW* view) override;
  float GetDepth() override;

  virtual uintptr_t LoadSpriteImage(ZSLFileObject* file);
  virtual void CopyParameters(const EImageSprite& other);
  virtual ZGL_POINT GetSpritePosition();
  virtual void SetSpritePosition(int32_t x, int32_t y);
  virtual void SetDepth(float depth);
  virtual float GetBaseDepth();
  virtual void SetBaseDepth(float depth);

  void AttachImage(ZGL_IMAGE_INFO* image) override;
  void CreateImageView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect) override;
  ZGL_IMAGE_INFO* CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                              uint32_t creationFlags) override;
  ZGL_IMAGE_INFO* DuplicateImage(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) override;

  void GetParameters(ZGL_SPRITE_PARAM& out) const { out = m_param; }
  void SetParameters(const ZGL_SPRITE_PARAM& param);
  void SetTransparency(int32_t transparency);
  int32_t GetTransparency() const { return m_param.transparency; }

  const ZGL_DRAW_IMAGE_PARAM& GetDrawParameters() const { return m_draw; }
  const ZGL_RECT& GetInnerRectangle() const { return m_inner; }
  const float* GetMatrix() const { return m_matrix; }

  // Parent point of local (u, v) through block.
  static ZGL_POINT LocalToParent(const ZGL_DRAW_IMAGE_PARAM& block, int32_t u, int32_t v);
  void ParentToLocal(ZGL_POINT& out, int32_t x, int32_t y) const;
  static ZGL_RECT TransformRectangle(const ZGL_RECT& rect, const ZGL_DRAW_IMAGE_PARAM& block);
  // The draw block shifted for one eye.
  ZGL_DRAW_IMAGE_PARAM ApplyStereoView(const ZGL_STEREO_VIEW& view);

  void UpdateTransform();

 protected:
  // Invalidation around a parameter change.
  void InvalidateInParent();
  void DrawBlock(ZGLRenderContext* context, const ZGL_DRAW_IMAGE_PARAM& block);
  // Flags after a new buffer by its format type, the 0xF000 bits kept.
  void FlagsForNewBuffer();

  ZGL_SPRITE_PARAM m_param;
  ZGL_RECT m_bounds{0, 0, -1, -1};
  ZGL_RECT m_inner{0, 0, -1, -1};
  ZGL_DRAW_IMAGE_PARAM m_draw{};
  float m_matrix[4] = {1, 0, 0, 1};
  float m_drawDepth = 0.0f;  // the block's depth as a float
};
