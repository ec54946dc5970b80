// Writes the seeds of fuzz_zgl_image: stills of every depth (palette,
// grey, 24, 32 bits) saved by the old image object and an animation with a
// hot spot, resolution and sequence, each behind the target's four bytes
// (path, preview box, stop block).
#include <cstdio>
#include <string>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zgl_image.h"
#include "legacy/image/zgl_animation.h"
#include "zsl/e_memory_file.h"

namespace {

// Paints stills and a three-frame animation with a computed pattern, saves each into a memory
// file, and writes that file behind several four-byte prefixes, so one saved picture yields four
// seeds. main creates, paints, saves and writes in that order, after the transform tables are set
// up. A failed save ends the program with 1, while Write passes over a path it cannot open.
void Write(const std::string& path, const uint8_t prefix[4], EMemoryFile& file) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(prefix, 1, 4, f);
    fwrite(file.GetBuffer(), 1, file.GetLength(), f);
    fclose(f);
  }
}

// The factor spreads the sum over four bytes with the weights 1, 3, 5 and 7, so the channels
// differ. With x 1, y 0 and salt 8 the sum is 45 and the value 0x2D87E23B. The arithmetic is
// unsigned, so large sums wrap.
void Paint(ZGL_IMAGE_INFO* image, uint32_t salt) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) zglSetPixel(image, x, y, (x * 37u + y * 11u + salt) * 0x01030507u);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  kolmoInitializeTransformTables();
  struct Kind {
    uint32_t format, bits;
  };
  // Depths 8 and 32 occur twice, told apart by the format alone. As the depth is also the salt,
  // such a pair is painted from the same values.
  const Kind kinds[] = {{ZGL_IMAGE_PALETTED | 1, 8}, {2, 8}, {1, 24}, {1, 32}, {ZGL_IMAGE_ALPHA | 1, 32}};
  const uint8_t prefixes[][4] = {{0, 0, 0, 0}, {3, 0, 0, 2}, {1, 8, 8, 0}, {5, 4, 3, 0}};
  int n = 0;
  for (const Kind& k : kinds) {
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(k.format, 40, 24, k.bits, 0);
    if (made == nullptr) return 1;
    Paint(made, k.bits);
    EMemoryFile file;
    if (file.Create(4096) != ZSL_SUCCESS || image.SaveImage(&file) != 0) return 1;
    // Five kinds with four prefixes give still-0 to still-19; the counter runs on, so the movies
    // start at movie-20.
    for (const auto& prefix : prefixes) Write(std::string(argv[1]) + "/still-" + std::to_string(n++), prefix, file);
  }
  ZGLAnimation animation;
  ZGL_IMAGE_INFO* first = animation.CreateFrame(1, 16, 8, 32, 0);
  if (first == nullptr) return 1;
  Paint(first, 1);
  for (uint32_t i = 1; i < 3; ++i) {
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(1, 16, 8, 32, 0);
    Paint(f, i * 9);
    animation.AddFrame(f);
  }
  // The steps stay below 3, the number of frames. They repeat a frame and return to frame 0, so
  // the sequence differs from the stored order.
  for (uint32_t step : {1u, 1u, 2u, 0u, 2u}) animation.AddStep(step);
  animation.SetHotSpot(3, -2);
  animation.SetResolution(7250);
  animation.SetTotalTime(600);
  EMemoryFile file;
  if (file.Create(4096) != ZSL_SUCCESS || animation.SaveAnimation(&file, 0, 0, nullptr) != 0) return 1;
  for (const uint8_t prefix : {2, 6, 10, 0}) {
    const uint8_t p[4] = {prefix, 0, 0, 0};
    Write(std::string(argv[1]) + "/movie-" + std::to_string(n++), p, file);
  }
  return 0;
}
