// PNG files for icons and screenshots.
//
// The program's icons are kept as 32-bit PNG files in the repository (or
// built into the executable as their bytes) and become DialogIcons here;
// screenshots are written as PNG. Pixels are 0xAARRGGBB words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/canvas.h"
#include "platform/dialog.h"

namespace platform {

// Decodes a PNG (any colour type; the result has 8-bit alpha). False, with
// out untouched, for data that is not a whole PNG image or larger than
// 4096 x 4096.
bool DecodePngIcon(const uint8_t* data, size_t size, DialogIcon* out);
// The same from a file (a native path, UTF-8).
bool LoadPngIcon(const std::string& path, DialogIcon* out);

// Writes an image as a 32-bit RGBA PNG file; false when it cannot.
bool WritePngFile(const std::string& path, const PixelImage& image);

}  // namespace platform
