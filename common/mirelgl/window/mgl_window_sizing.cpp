#include "common/mirelgl/window/mgl_window_sizing.h"

#include <cstdint>

namespace MirelGL {

bool mglKeepAspectRatio(uint32_t edge, platform::WindowRect* rect, int32_t frameWidth, int32_t frameHeight,
                        int32_t displayWidth, int32_t displayHeight) {
  // A display of no size has no aspect to keep (and would divide by zero).
  if (!rect || displayWidth <= 0 || displayHeight <= 0) return false;
  const int64_t dw = displayWidth, dh = displayHeight;
  const int64_t cw = int64_t(rect->right) - rect->left - frameWidth;
  const int64_t ch = int64_t(rect->bottom) - rect->top - frameHeight;
  int64_t nw = cw, nh = ch;
  bool widthFollows;
  if (edge == sizingLeft || edge == sizingRight)
    widthFollows = false;
  else if (edge == sizingTop || edge == sizingBottom)
    widthFollows = true;
  else
    widthFollows = cw * dh < dw * ch;
  if (widthFollows)
    nw = dw * ch / dh;
  else
    nh = cw * dh / dw;
  const int64_t ddx = nw - cw, ddy = nh - ch;
  int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
  switch (edge) {
    case sizingLeft:
    case sizingTop:
    case sizingTopLeft:
      left -= ddx;
      top -= ddy;
      break;
    case sizingTopRight:
      right += ddx;
      top -= ddy;
      break;
    case sizingBottomLeft:
      left -= ddx;
      bottom += ddy;
      break;
    default:
      right += ddx;
      bottom += ddy;
      break;
  }
  // A correction beyond the coordinate range is refused.
  for (int64_t v : {left, top, right, bottom})
    if (v < INT32_MIN || v > INT32_MAX) return false;
  *rect = platform::WindowRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
  return true;
}

}  // namespace MirelGL
