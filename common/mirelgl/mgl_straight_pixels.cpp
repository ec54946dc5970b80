/*
 * Gives readers pixels whose colours are not multiplied by alpha. Take points at the source where
 * its layout can be read as it is, and otherwise converts it into a 32-bit RGB copy that this
 * object owns until the next Take or its destruction.
 */
#include "common/mirelgl/mgl_straight_pixels.h"

#include "common/mirelgl/mgl_pixel_convert.h"

namespace MirelGL {

namespace {

// Colours multiplied by alpha: the alpha flag without its "no product" mark.
bool Premultiplied(uint32_t format) {
  return (format & formatFlagAlpha) && !(format & formatFlagNoProductOfAlpha);
}

}  // namespace

MGLStraightPixels::~MGLStraightPixels() { mglReleaseImageBuffer(m_copy); }

bool MGLStraightPixels::NeedsCopy(const MGLImageInfo& info) {
  const uint32_t type = info.format & formatTypeMask;
  // Indexed pixels hold no colours themselves; their palette is put right by StraightenPalette
  // instead.
  if (info.depth <= 8 || (info.format & formatFlagPalette)) return false;
  if (type == formatBGR || type == formatYUV || type == formatHSB) return true;
  if (type != formatRGB && type != formatGray) return false;  // not colours (depth values)
  // So 24-bit RGB is read in place, while 32-bit RGB is copied only if its colours are multiplied
  // by alpha.
  return info.depth == 16 || (info.depth == 32 && Premultiplied(info.format));
}

void MGLStraightPixels::StraightenPalette(const MGLImageInfo& info, uint32_t* entries, uint32_t count) {
  if (Premultiplied(info.format)) mglConvertLineDivideAlpha(entries, entries, count);
}

int32_t MGLStraightPixels::Take(const MGLImageInfo& info, const uint8_t* source, const uint32_t* palette) {
  mglReleaseImageBuffer(m_copy);
  m_copy = nullptr;
  copied = false;
  alpha = (info.format & formatFlagAlpha) != 0;
  if (!NeedsCopy(info)) {
    // Nothing is copied here, so the source must outlive the use of pixels.
    pixels = source;
    pitch = info.pitchLine;
    depth = int32_t(info.depth);
    return source ? 0 : 1;
  }
  MGLImageInfo layout;
  layout.format = formatRGB | (alpha ? formatFlagAlpha | formatFlagNoProductOfAlpha : 0);
  layout.depth = 32;
  layout.width = info.width;
  layout.height = info.height;
  m_copy = mglAllocateImageBuffer(layout, 0);
  if (!m_copy || !m_copy->pixels || !source) return 1;
  MGLImageBuffer from;
  from.info = info;
  from.pixels = const_cast<uint8_t*>(source);
  from.palette = const_cast<uint32_t*>(palette);
  if (mglConvertImageBuffer(m_copy, &from, 0, 0, nullptr) != mglResultOK) return 1;
  pixels = m_copy->pixels;
  pitch = m_copy->info.pitchLine;
  depth = 32;
  copied = true;
  return 0;
}

}  // namespace MirelGL
