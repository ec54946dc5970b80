// Icons, cursors and bitmaps made from pixels.
//
// A bitmap number names a copy of 32-bit pixels (0xAARRGGBB, rows top to
// bottom) kept until DeleteBitmap. An icon or cursor number names a picture
// kept until DestroyIcon:
// - a colour bitmap (absent for a monochrome cursor) and a mask bitmap of
//   the same width. A mask pixel's low byte is how transparent the pixel
//   is (255 transparent, 0 opaque). A monochrome cursor's mask is twice as
//   tall: the AND mask above the XOR mask, each pixel 0x00FFFFFF (set) or 0
//   (clear);
// - a hot spot, and whether it is an icon or a cursor.
// The standard cursors (LoadStandardCursor) are pictures of this program's
// own, made once and never destroyed: a monochrome 32 x 32 arrow that every
// standard number shows. A window shows the big icon it is given
// (WM_SETICON with ICON_BIG) as its SDL window's icon; numbers not made
// here show nothing.
#pragma once
#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

namespace platform {

// Largest icon side kept; a bitmap may be twice as tall (a monochrome
// cursor's two masks).
constexpr int kMaxIconSide = 1024;
constexpr int kMaxBitmapHeight = 2 * kMaxIconSide;

// 0 for an empty image, a side above the limits, or pixels that do not
// match the size.
uintptr_t CreateBitmapFromPixels(const PixelImage& image);
bool GetBitmapPixels(uintptr_t bitmap, PixelImage* out);
bool DeleteBitmap(uintptr_t bitmap);

struct IconInfo {
  bool icon = true;  // false for a cursor
  int32_t xHotspot = 0, yHotspot = 0;
  uintptr_t mask = 0;   // bitmap
  uintptr_t color = 0;  // bitmap, 0 for a monochrome cursor
};

// An icon whose colour is the image (alpha kept), its mask made from the
// alpha; hot spot in the middle. 0 as CreateBitmapFromPixels.
uintptr_t CreateIconFromPixels(const PixelImage& image);
// An icon or cursor from copies of the bitmaps: 0 without a mask, with a
// colour bitmap of another size than the mask, or, without colour, a mask
// of odd height; sides as for icons (the mask of a monochrome cursor twice
// as tall).
uintptr_t CreateIconIndirect(const IconInfo& info);
// Standard cursors (not destroyable) are refused.
bool DestroyIcon(uintptr_t icon);
// New bitmaps of the icon's colour (0 for a monochrome cursor) and mask,
// which the caller deletes, and its hot spot.
bool GetIconInfo(uintptr_t icon, IconInfo* out);
// The picture as shown: colour with the mask's transparency, or for a
// monochrome cursor the XOR mask where the AND mask is clear (pixels where
// both are set, which would invert the screen, show black).
bool GetIconPixels(uintptr_t icon, PixelImage* out);
// The cursor of a standard number (kCursorArrow ...); 0 for another number.
uintptr_t LoadStandardCursor(uint32_t id);
// The standard number of a standard cursor's handle, else 0.
uint32_t StandardCursorOf(uintptr_t cursor);
// Sets the icon of the top-level window that holds the window; false for a
// number not made here or a window without an SDL window.
bool ShowWindowIcon(WindowHandle window, uintptr_t icon);

}  // namespace platform
