// The class macro of the canvas controllers (their two ZSLObject roots),
// shared by the files that define them.
#pragma once
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"

// The root operations of a canvas controller: the ImageDrawer part for the
// interface's class, the Controller side for every class it derives from.
#define CANVAS_CONTROLLER_CLASS(Class, Name, Creator)                                                      \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, Creator};          \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                       \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                      \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                                 \
    return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass;  \
  }                                                                                                       \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                              \
    if (rc == &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass)                                          \
      return static_cast<ZSLObject*>(static_cast<S3DCanvasSerializer::ImageDrawer*>(this));               \
    return m_RuntimeClass.IsDerivedFrom(rc)                                                               \
               ? static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this))                \
               : nullptr;                                                                                 \
  }
