/*
 * Gives a node of the sprite tree its default behaviour: drawing prepares and then renders, and
 * questions a node can't answer climb to its parent. An invalidation climbs too, turned into
 * parent coordinates at each level, until a node is hidden or has no parent.
 */
#include "legacy/sprite/e_sprite.h"

#include "legacy/sprite/e_sprite_server.h"

ZSL_IMPLEMENT_CLASS(ESprite)

ESprite* ESprite::ParentSprite() const { return m_pParent; }

bool ESprite::IsVisible() { return m_bVisible; }
bool ESprite::IsDrawable() { return m_bVisible; }

void ESprite::Show(bool show) {
  if (m_bVisible == show) return;
  // Through the parent's InvalidateChild: outside stereo that is the parent's
  // Invalidate of GetRectangle; a stereo server adds both eyes' areas, which
  // the plain rectangle missed (a hidden child stayed in the eyes' images).
  if (ESprite* parent = ParentSprite()) parent->InvalidateChild(this, nullptr);
  // Both calls go straight to the parent, since the sprite's own Invalidate gives up while it is
  // hidden, as it is on one side of this line.
  m_bVisible = show;
  if (ESprite* parent = ParentSprite()) parent->InvalidateChild(this, nullptr);
}

ZGL_RECT& ESprite::GetViewRectangle(ZGL_RECT& out, const ZGL_STEREO_VIEW*) { return GetRectangle(out); }
bool ESprite::GetOpaqueRectangle(ZGL_RECT&) { return false; }

void ESprite::Draw(ZGLRenderContext* context) {
  PrepareDraw();
  Render(context);
}

void ESprite::DrawInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) {
  PrepareDraw();
  RenderInView(context, view);
}

void ESprite::PrepareDraw() {}
void ESprite::RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW*) { Render(context); }

bool ESprite::Invalidate(const ZGL_RECT* rect) {
  ESprite* parent = ParentSprite();
  if (!parent || !IsVisible()) return false;
  return parent->InvalidateChild(this, rect);
}

// A given rectangle is in the child's own coordinates and must be converted; GetRectangle already
// answers in those of this sprite.
bool ESprite::InvalidateChild(ESprite* child, const ZGL_RECT* rect) {
  ZGL_RECT r;
  if (rect) {
    r = *rect;
    child->LocalRectToParent(r, nullptr);
  } else {
    child->GetRectangle(r);
  }
  return Invalidate(&r);
}

// By default a sprite's local coordinates are its parent's, so nothing changes.
void ESprite::LocalRectToParent(ZGL_RECT&, const ZGL_STEREO_VIEW*) {}

const float* ESprite::GetViewPoint() {
  ESprite* parent = ParentSprite();
  return parent ? parent->GetViewPoint() : nullptr;
}

void ESprite::SetChildPriority(ESprite* child, int32_t priority) { child->m_nPriority = priority; }
int32_t ESprite::OnTimeElapsed(uint32_t) { return 0; }
float ESprite::GetDepth() { return 0.0f; }

bool ESprite::GetViewTransform(float centre[3], float axisPoint[3], double& angle) {
  ESprite* parent = ParentSprite();
  return parent ? parent->GetViewTransform(centre, axisPoint, angle) : false;
}

// With a parent the change goes through it, because it keeps its children sorted by priority.
void ESprite::SetPriority(int32_t priority) {
  if (ESprite* parent = ParentSprite())
    parent->SetChildPriority(this, priority);
  else
    m_nPriority = priority;
}
