// Presenting engine pixels in a window's client area, and reading the
// client area back (for tests and screenshots).
#pragma once
#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

namespace platform {

// 32-bit pixels, one 0xAARRGGBB word each; pitch in bytes between lines as
// stored (at least 4 x width). Bottom-up stores keep the lowest line first.
struct PresentSource {
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int64_t pitch = 0;
  bool bottomUp = false;
};

// Draws the source at (x, y) of the client area, stretched (nearest pixel)
// to width x height when that differs from the source's size, clipped to
// the client area; a child window draws into its top-level window's area.
// False for an invalid window or source, or a window without pixels.
bool PresentPixels(WindowHandle window, const PresentSource& source, int32_t x, int32_t y, int32_t width,
                   int32_t height);
// The client area's pixels as last presented, 0xFFRRGGBB.
bool ReadClientPixels(WindowHandle window, PixelImage* out);

}  // namespace platform
