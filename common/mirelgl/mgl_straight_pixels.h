// A frame's pixels in the form that file formats with straight alpha
// store: 32-bit formatRGB words (blue, green, red, alpha bytes) whose
// colours are not multiplied by alpha.
//
// Frames already in that form (or 24-bit RGB, grey, palette indices) are
// used where they lie. Other layouts are converted once into a copy through
// the engine's pixel conversion: 16-bit pixels (5-6-5, or 4-4-4-4 with
// alpha), colours multiplied by alpha, and the BGR, YUV and HSB models.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

class MGLStraightPixels {
 public:
  MGLStraightPixels() = default;
  ~MGLStraightPixels();
  MGLStraightPixels(const MGLStraightPixels&) = delete;
  MGLStraightPixels& operator=(const MGLStraightPixels&) = delete;

  // Whether frames of this layout are converted.
  static bool NeedsCopy(const MGLImageInfo& info);
  // Palette entries whose colours are multiplied by alpha, divided out in
  // place (rounded); other palettes stay.
  static void StraightenPalette(const MGLImageInfo& info, uint32_t* entries, uint32_t count);

  // Takes the pixels of a locked frame (palette for paletted layouts). 0
  // with pixels, pitch and alpha set; 1 when no copy can be made.
  int32_t Take(const MGLImageInfo& info, const uint8_t* source, const uint32_t* palette);

  const uint8_t* pixels = nullptr;
  int32_t pitch = 0;
  int32_t depth = 0;   // of the pixels handed out: the frame's, or 32 for a copy
  bool alpha = false;  // the copy's fourth byte is straight alpha
  bool copied = false;

 private:
  MGLImageBuffer* m_copy = nullptr;
};

}  // namespace MirelGL
