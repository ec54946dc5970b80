// ESprite: a node of the old layer's sprite tree.
//
// Invariants: a sprite belongs to at most one server (its parent), which
// sets and clears the parent pointer and keeps its children sorted by
// ascending priority, drawing the highest priority first, so that smaller
// priorities lie in front. A new sprite is hidden, without a parent and of
// priority 0. The virtual operations keep the old order: containers
// measure, invalidate and draw a sprite only through them.
#pragma once
#include <cstdint>

#include "legacy/sprite/zgl_render_context.h"
#include "zsl/zsl_object.h"

class ESpriteServer;

class ESprite : public ZSLObject {
  ZSL_DECLARE_CLASS(ESprite, ZSLObject)
 public:
  ESprite() = default;
  ~ESprite() override = default;
  ESprite(const ESprite&) = delete;
  ESprite& operator=(const ESprite&) = delete;

  virtual bool IsVisible();
  virtual bool IsDrawable();
  virtual void Show(bool show);
  virtual ZGL_RECT& GetRectangle(ZGL_RECT& out) = 0;
  virtual ZGL_RECT& GetViewRectangle(ZGL_RECT& out, const ZGL_STEREO_VIEW* view);
  virtual bool GetOpaqueRectangle(ZGL_RECT& out);
  virtual void Draw(ZGLRenderContext* context);
  virtual void DrawInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view);
  virtual void PrepareDraw();
  virtual void Render(ZGLRenderContext* context) = 0;
  virtual void RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view);
  // Null = the whole sprite.
  virtual bool Invalidate(const ZGL_RECT* rect);
  virtual bool InvalidateChild(ESprite* child, const ZGL_RECT* rect);
  virtual void LocalRectToParent(ZGL_RECT& rect, const ZGL_STEREO_VIEW* view);
  // {x, y, view distance}, or null.
  virtual const float* GetViewPoint();
  virtual void SetChildPriority(ESprite* child, int32_t priority);
  virtual int32_t OnTimeElapsed(uint32_t milliseconds);
  virtual float GetDepth();
  virtual bool GetViewTransform(float centre[3], float axisPoint[3], double& angle);

  void SetPriority(int32_t priority);
  int32_t GetPriority() const { return m_nPriority; }
  ESpriteServer* GetParent() const { return m_pParent; }
  bool IsVisibleFlag() const { return m_bVisible; }
  bool IsPerFrameUpdate() const { return m_bPerFrameUpdate; }

  // Used by the server that holds the sprite.
  void SetParentServer(ESpriteServer* parent) { m_pParent = parent; }
  void StorePriority(int32_t priority) { m_nPriority = priority; }

 protected:
  // The parent as a sprite (its ESprite operations).
  ESprite* ParentSprite() const;

  int32_t m_nPriority = 0;
  ESpriteServer* m_pParent = nullptr;
  bool m_bVisible = false;
  bool m_bPerFrameUpdate = false;
};
