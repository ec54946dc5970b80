/*
 * Turns PNG data into icons of 0xAARRGGBB words and writes images of such words as PNG, with stb
 * doing the format work. Loading from a file reads its bytes and passes them to the in-memory
 * decoder, so both ways in share the same checks.
 */
#include "platform/png_image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace platform {

namespace {

// Larger images are refused before they are decoded: an icon never needs
// more, and a forged header must not make the decoder allocate gigabytes.
constexpr int kMaxSide = 4096;

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < sizeof(kSignature)) return false;
  for (size_t i = 0; i < sizeof(kSignature); ++i)
    if (data[i] != kSignature[i]) return false;
  return true;
}

}  // namespace

bool DecodePngIcon(const uint8_t* data, size_t size, DialogIcon* out) {
  // The decoder takes its length as an int, so a larger size is refused before the cast could
  // change it.
  if (!data || !IsPng(data, size) || size > static_cast<size_t>(INT32_MAX)) return false;
  int len = static_cast<int>(size);
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) return false;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  // Asking for 4 channels gives RGBA bytes whatever the file stores; the loop's step of 4 bytes
  // per pixel relies on it.
  unsigned char* rgba = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!rgba) return false;
  DialogIcon icon;
  icon.width = w;
  icon.height = h;
  icon.pixels.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < icon.pixels.size(); ++i) {
    const unsigned char* p = rgba + 4 * i;
    // Red 0x11, green 0x22, blue 0x33 and alpha 0xFF become 0xFF112233.
    icon.pixels[i] =
        static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  stbi_image_free(rgba);
  *out = std::move(icon);
  return true;
}

bool LoadPngIcon(const std::string& path, DialogIcon* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return DecodePngIcon(bytes.data(), bytes.size(), out);
}

bool WritePngFile(const std::string& path, const PixelImage& image) {
  // The buffer is sized from the pixel count but read by width and height, so a mismatch would
  // make the writer read past its end.
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    return false;
  std::vector<unsigned char> rgba(image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    uint32_t p = image.pixels[i];
    rgba[4 * i] = static_cast<unsigned char>(p >> 16);
    rgba[4 * i + 1] = static_cast<unsigned char>(p >> 8);
    rgba[4 * i + 2] = static_cast<unsigned char>(p);
    rgba[4 * i + 3] = static_cast<unsigned char>(p >> 24);
  }
  return stbi_write_png(path.c_str(), image.width, image.height, 4, rgba.data(), image.width * 4) != 0;
}

}  // namespace platform
