#include "common/mirelgl/mgl_image_buffer.h"

#include "common/mirelgl/mgl_image_buffer_interface.h"

namespace MirelGL {

// Placeholder bodies; the records' operations follow.
MGLImageBuffer* MGLImageBuffer::ptrFirstBufChain = nullptr;
uint32_t g_defaultImageFormat = formatARGB;
uint32_t g_defaultImageDepth = 32;
int32_t g_countUsedImageBuffer = 0;
int64_t g_bytesUsedImageBuffer = 0;
int64_t g_bytesMaxUsedImageBuffer = 0;

}  // namespace MirelGL
