// Image buffers from the icons, cursors and bitmaps of
// platform/window_icon.h, as the sprite cursor and the image objects use
// them.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

// A new formatRGB 32-bit buffer with the bitmap's pixels (pitch 4, line
// pitch width x 4): null for 0, a number that names no bitmap, or a size
// the platform's store would not keep.
MGLImageBuffer* mglCreateImageBufferFromBitmap(uintptr_t bitmap);
// A new 32-bit buffer with the icon's or cursor's picture, alpha from its
// mask and the hot spot as ptOrigin; null when the icon cannot be read or
// no bitmap converts.
MGLImageBuffer* mglCreateImageBufferFromIcon(uintptr_t icon);
// Combines a mask into a colour buffer in place (see the .cpp); nothing
// unless both are 32-bit with 4-byte pixels.
void mglApplyIconMask(MGLImageBuffer* color, const MGLImageBuffer* mask);

}  // namespace MirelGL
