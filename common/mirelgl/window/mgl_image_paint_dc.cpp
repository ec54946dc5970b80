// MGLImageObject::PaintToDC: presents an image object's pixels in a
// platform pixel image through the image's DIB store.
#include <algorithm>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/window/mgl_image_dib_section.h"
#include "platform/canvas.h"

namespace MirelGL {

// Works in three steps: bring the section up to date, turn the wanted part into 32-bit words, then
// stretch those into the target. The caller's rectangles may reach outside the section or the
// target.
int32_t MGLImageObject::PaintToDC(void* deviceContext, int32_t x, int32_t y, const MGLSize* sizeDst,
                                  const MGLImageRect* rectSrc, uint32_t rasterOperation) {
  auto* target = static_cast<platform::PixelImage*>(deviceContext);
  if (!target || (rasterOperation != 0 && rasterOperation != mglRasterCopy)) return mglResultNothing;
  MGLImageWin32DIBitmap* store = mglFindImageWin32DIBitmap(this);
  if (!store) return mglResultNothing;
  // Has to follow the store lookup: a store attached just now has no section until it is flushed.
  FlushBufferInterfaces();
  const MGLImageBuffer& section = store->GetSectionBuffer();
  if (!store->GetSectionPixels()) return mglResultNothing;

  // The source rectangle, clipped to the section.
  MGLImageRect src = rectSrc ? *rectSrc : MGLImageRect(0, 0, section.info.width, section.info.height);
  // Right and bottom are summed in 64 bits, so a large x plus width cannot wrap before clipping.
  const int64_t left = std::max<int64_t>(src.x, 0), top = std::max<int64_t>(src.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(src.x) + src.w, section.info.width);
  const int64_t bottom = std::min<int64_t>(int64_t(src.y) + src.h, section.info.height);
  if (right <= left || bottom <= top) return mglResultNothing;
  src = MGLImageRect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top));
  // Without a given size the clipped source size is used, at scale 1. A given size is filled by
  // whatever part of the source survived the clipping.
  const MGLSize dst = sizeDst ? *sizeDst : src.GetSize();
  if (dst.w <= 0 || dst.h <= 0) return mglResultNothing;

  // The rectangle as 0xAARRGGBB words, top line first.
  std::vector<uint32_t> words(size_t(src.w) * size_t(src.h));
  MGLImageBuffer argb;
  argb.info.format = formatARGB;
  argb.info.depth = 32;
  argb.info.width = src.w;
  argb.info.height = src.h;
  argb.info.pitchPixel = 4;
  argb.info.pitchLine = 4 * src.w;
  argb.pixels = reinterpret_cast<uint8_t*>(words.data());
  // A copy, because the next line changes the record and the store's own must stay as it is.
  MGLImageBuffer from = section;
  from.interfaces = nullptr;
  if (section.info.format == formatARGB && section.info.depth == 32) {
    if (mglCopyImageBuffer(&argb, &from, 0, 0, &src) != mglResultOK) return mglResultNothing;
  } else if (mglConvertImageBuffer(&argb, &from, 0, 0, &src) != mglResultOK) {
    return mglResultNothing;
  }

  // Nearest-pixel stretch into the target, clipped to it.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  // Only the loop bounds are clipped. The offsets below still count from the unclipped x and y, so
  // a target starting at -2 begins with offset 2 and the picture is cut, not shifted.
  const int64_t x1 = std::min<int64_t>(int64_t(x) + dst.w, target->width);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + dst.h, target->height);
  for (int64_t ty = y0; ty < y1; ++ty) {
    const int64_t sy = (ty - y) * src.h / dst.h;
    uint32_t* row = target->pixels.data() + ty * target->width;
    for (int64_t tx = x0; tx < x1; ++tx) row[tx] = words[size_t(sy * src.w + (tx - x) * src.w / dst.w)];
  }
  // A destination wholly outside the target also ends here: the loops do not run and the call
  // still succeeds.
  return mglResultOK;
}

}  // namespace MirelGL
