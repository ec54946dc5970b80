/*
 * Joins a sprite and a polygon renderer in one object, with drawing passed on to the renderer and
 * the prepared polygons giving the sprite its rectangle.
 */
#include "legacy/sprite/e3d_render_sprite.h"

ZSLRuntimeClass E3DRenderSprite::m_RuntimeClass = {"E3DRenderSprite", &ESprite::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* E3DRenderSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* E3DRenderSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool E3DRenderSprite::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* E3DRenderSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  // The sprite side is tried first, so a class that both bases derive from resolves to ESprite.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);
  if (E3DRenderPolygon::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<E3DRenderPolygon*>(this);
  return nullptr;
}

void E3DRenderSprite::Render(ZGLRenderContext* context) { E3DRenderPolygon::Render(context, false, 0); }

int32_t E3DRenderSprite::PrepareRender() {
  ESprite::Invalidate(nullptr);
  const int32_t prepared = E3DRenderPolygon::PrepareRender();
  // On failure m_area keeps its previous value.
  if (prepared != 0) return prepared;
  int32_t result = 0;
  if (RenderKernelTable* k = m_pContext) {
    const POLYGON_LIST& list = CurrentList(kListDraw);
    result = k->slots.GetPrimitivesBounds(k, &m_area, list.items, static_cast<int32_t>(list.count));
  } else {
    // Without a context there is nothing to measure, so the rectangle becomes the empty one.
    m_area = ZGL_RECT(0, 0, -1, -1);
  }
  ESprite::Invalidate(nullptr);
  return result;
}
