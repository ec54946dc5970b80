// The aspect rule of a scaled display's window: a dragged outer rectangle
// is corrected so that its client area keeps the display's aspect ratio.
#pragma once
#include <cstdint>

#include "platform/window.h"

namespace MirelGL {

// The dragged edge or corner.
enum MGLSizingEdge : uint32_t {
  sizingLeft = 1,
  sizingRight = 2,
  sizingTop = 3,
  sizingTopLeft = 4,
  sizingTopRight = 5,
  sizingBottom = 6,
  sizingBottomLeft = 7,
  sizingBottomRight = 8,
};

// Corrects *rect (outer rectangle; frameWidth and frameHeight are what the
// frame adds to the client size) for a display of displayWidth x
// displayHeight: a side edge makes the other dimension follow, a corner the
// larger one lead; the edges being dragged move. False, with the rectangle
// left alone, when a display dimension is not positive.
bool mglKeepAspectRatio(uint32_t edge, platform::WindowRect* rect, int32_t frameWidth, int32_t frameHeight,
                        int32_t displayWidth, int32_t displayHeight);

}  // namespace MirelGL
