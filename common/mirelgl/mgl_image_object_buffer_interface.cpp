/*
 * Ties a buffer to the image object made for it through a single reference. SetObject fills or
 * empties that reference, the second constructor by calling it, and GetImageObject reads it back
 * with a runtime class test at each call. The remaining overrides touch neither the reference nor
 * their arguments.
 */
#include "common/mirelgl/mgl_image_object_buffer_interface.h"

#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageObjectBufferInterface, "MirelGL::MGLImageObjectBufferInterface")

MGLImageObjectBufferInterface::MGLImageObjectBufferInterface() : MGLImageBufferInterface(mglStoreKeyImageObject) {}

MGLImageObjectBufferInterface::MGLImageObjectBufferInterface(ZSLObject* object)
    : MGLImageBufferInterface(mglStoreKeyImageObject) {
  SetObject(object);
}

MGLImageObjectBufferInterface::~MGLImageObjectBufferInterface() = default;

void MGLImageObjectBufferInterface::SetObject(ZSLObject* object) {
  if (!object) {
    m_reference.ReleaseReference();
    return;
  }
  if (auto* direct = static_cast<MSystem::SObject*>(object->DynamicCast(&MSystem::SObject::m_RuntimeClass))) {
    m_reference.SetReference(direct);
    return;
  }
  m_reference.SetReference(new MSystem::SSmartObject(object));
}

MGLImageObject* MGLImageObjectBufferInterface::GetImageObject() const {
  MSystem::SObject* target = m_reference.GetTarget();
  // The class is tested here and not in SetObject, so an object of another class is kept without
  // complaint and only this lookup answers null.
  return target ? static_cast<MGLImageObject*>(target->DynamicCast(&MGLImageObject::m_RuntimeClass)) : nullptr;
}

int32_t MGLImageObjectBufferInterface::InvalidateRect(MGLImageBuffer*, const MGLImageRect*) { return 0; }
int32_t MGLImageObjectBufferInterface::Flush(MGLImageBuffer*) { return 0; }
int32_t MGLImageObjectBufferInterface::Reload(MGLImageBuffer*, const MGLImageRect*) { return 0; }
int32_t MGLImageObjectBufferInterface::Invalidate() { return 0; }
bool MGLImageObjectBufferInterface::IsReleasedOnRelayout(MGLImageBuffer*) { return false; }
bool MGLImageObjectBufferInterface::IsReleasedWithImage(MGLImageObject*) { return false; }

}  // namespace MirelGL
