// MGLImageObjectBufferInterface: the store (key 4) that keeps the image
// object made for a buffer. It holds no pixels: every store operation
// answers 0 and does nothing, and it stays through re-layouts and the death
// of any image object. Its reference is synchronised, so the object it
// keeps lives at least as long as the store.
#pragma once
#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLImageObjectBufferInterface : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLImageObjectBufferInterface, MGLImageBufferInterface)
 public:
  MGLImageObjectBufferInterface();
  // Refers to object as SetObject does.
  explicit MGLImageObjectBufferInterface(ZSLObject* object);
  ~MGLImageObjectBufferInterface() override;

  // An MSystem::SObject is referred to directly; any other object is
  // wrapped in an MSystem::SSmartObject, which deletes it when the last
  // reference lets go. Null drops the reference.
  void SetObject(ZSLObject* object);
  // The referenced object as an image object, or null when it is none.
  MGLImageObject* GetImageObject() const;
  MSystem::SObject* GetReferencedObject() const { return m_reference.GetTarget(); }

  int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Flush(MGLImageBuffer* buffer) override;
  int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Invalidate() override;
  bool IsReleasedOnRelayout(MGLImageBuffer* buffer) override;
  bool IsReleasedWithImage(MGLImageObject* image) override;

 private:
  MSystem::SSyncReference m_reference;
};

}  // namespace MirelGL
