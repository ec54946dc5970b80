#include "common/mirelgl/mgl_image_buffer_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageBufferInterface, "MirelGL::MGLImageBufferInterface")

MGLImageBufferInterface::~MGLImageBufferInterface() = default;

int32_t MGLImageBufferInterface::InvalidateAll(MGLImageBuffer* buffer, uintptr_t) {
  return InvalidateRect(buffer, nullptr);
}

bool MGLImageBufferInterface::IsReleasedOnRelayout(MGLImageBuffer*) { return true; }

}  // namespace MirelGL
