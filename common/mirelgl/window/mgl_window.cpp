/*
 * Lets a window answer class queries for itself and for the view producer it carries. IsKindOf and
 * DynamicCast first walk the static chain of runtime classes, then turn to AskProducer. MGLWindow
 * repeats both so that the walk starts from its own class.
 */
#include "common/mirelgl/window/mgl_window.h"

namespace MirelGL {

ZSLRuntimeClass MGLGenericWindowQLN3View::m_RuntimeClass = {"MirelGL::MGLGenericWindowQLN3View",
                                                            &MGLGenericWindow::m_RuntimeClass, nullptr};
ZSLRuntimeClass MGLWindow::m_RuntimeClass = {"MirelGL::MGLWindow", &MGLGenericWindowQLN3View::m_RuntimeClass,
                                             nullptr};

const ZSLRuntimeClass* MGLGenericWindowQLN3View::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLGenericWindowQLN3View::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
const ZSLRuntimeClass* MGLWindow::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindow::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

MGLGenericWindowQLN3View::MGLGenericWindowQLN3View() : MGLGenericWindow(new MGLQuillon3WindowProducer) {}

MGLGenericWindowQLN3View::~MGLGenericWindowQLN3View() = default;

MGLQuillon3WindowProducer* MGLGenericWindowQLN3View::GetQuillon3Producer() {
  MGLWindowViewProducer* producer = GetViewProducer();
  // Compares the exact class, so a producer of a derived class gives null as well.
  return producer && producer->GetRuntimeClass() == &MGLQuillon3WindowProducer::m_RuntimeClass
             ? static_cast<MGLQuillon3WindowProducer*>(producer)
             : nullptr;
}

ZSLObject* MGLGenericWindowQLN3View::AskProducer(const ZSLRuntimeClass* rc) const {
  MGLWindowViewProducer* producer = GetViewProducer();
  // A window that is its own producer must stop here: its DynamicCast would call AskProducer again
  // without end.
  if (!producer || static_cast<const ZSLObject*>(producer) == static_cast<const ZSLObject*>(this)) return nullptr;
  return producer->DynamicCast(rc);
}

bool MGLGenericWindowQLN3View::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || AskProducer(rc) != nullptr;
}

ZSLObject* MGLGenericWindowQLN3View::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLGenericWindow*>(this));
  // The result may be the producer, a different object from this window, so a true IsKindOf does
  // not allow a static cast of the window pointer.
  return AskProducer(rc);
}

bool MGLWindow::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || AskProducer(rc) != nullptr;
}

ZSLObject* MGLWindow::DynamicCast(const ZSLRuntimeClass* rc) {
  // Goes up by way of MGLGenericWindow as the base class does, so both give the same ZSLObject
  // address.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLGenericWindow*>(this));
  return AskProducer(rc);
}

}  // namespace MirelGL
