// The runtime-class lines of the widget sprites. A widget is an ESprite
// first (its ZSLObject is the sprite's), so its kind test and cast answer
// for its own class and hand the rest to the base; From gives the widget
// of a sprite pointer, or null.
#pragma once
#include "legacy/sprite/e_sprite.h"

#define ZGL_DECLARE_WIDGET(Class, Base)                                                   \
 public:                                                                                  \
  using ZSLBaseClass = Base;                                                              \
  static ZSLRuntimeClass m_RuntimeClass;                                                  \
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }     \
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }     \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override { return m_RuntimeClass.IsDerivedFrom(rc); } \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {                            \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);             \
    return Base::DynamicCast(rc);                                                         \
  }                                                                                       \
  static Class* From(ESprite* sprite) {                                                   \
    return sprite && sprite->IsKindOf(&m_RuntimeClass) ? static_cast<Class*>(sprite) : nullptr; \
  }

#define ZGL_IMPLEMENT_WIDGET(Class, Base) ZSLRuntimeClass Class::m_RuntimeClass = {#Class, &Base::m_RuntimeClass, nullptr};
