// Window icons made from pixels: an icon number names a copy of 32-bit
// pixels (0xAARRGGBB, rows top to bottom) that the platform keeps until
// DestroyIcon. A window shows the big icon it is given (WM_SETICON with
// ICON_BIG) as its SDL window's icon; numbers not made here show nothing.
#pragma once
#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

namespace platform {

// Largest icon side kept.
constexpr int kMaxIconSide = 1024;

// 0 for an empty image, one with a side above kMaxIconSide, or pixels that
// do not match the size.
uintptr_t CreateIconFromPixels(const PixelImage& image);
bool DestroyIcon(uintptr_t icon);
bool GetIconPixels(uintptr_t icon, PixelImage* out);
// Sets the icon of the top-level window that holds the window; false for a
// number not made here or a window without an SDL window.
bool ShowWindowIcon(WindowHandle window, uintptr_t icon);

}  // namespace platform
