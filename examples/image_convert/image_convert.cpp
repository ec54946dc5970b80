// Reads a PNG and saves it as a Windows bitmap; reads the bitmap back and
// compares the pixels. A name whose extension no encoder writes (.webp)
// fails: non-zero, no file made, one debug line naming the file.
//   image_convert <folder of tiles.png> <work folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_startup.h"
#include "system/s_string.h"

namespace {

std::u16string Wide(const std::string& utf8) {
  MSystem::SString text;
  text.SetUTF8(utf8.c_str());
  return std::u16string(text.GetString(), text.GetTextLength());
}

// The pixel at (x, y) as 0xAARRGGBB, whatever the image's own format.
uint32_t Pixel(MirelGL::MGLImage& image, int32_t x, int32_t y) {
  uint32_t argb = 0;
  image.GetPixelARGB(&argb, x, y);
  return argb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: image_convert <folder> <work folder>\n");
    return 64;
  }
  const std::string in = std::string(argv[1]) + "/tiles.png";
  const std::string out = std::string(argv[2]) + "/tiles.bmp";
  const std::string webp = std::string(argv[2]) + "/tiles.webp";
  MGLStartup();  // the image codecs
  int status = 0;
  {
    MirelGL::MGLImage image;
    // 0 on success, else the decoder's code (1: the file did not open).
    if (image.LoadImage(Wide(in).c_str()) != 0) {
      std::printf("cannot read %s\n", in.c_str());
      status = 1;
    } else {
      std::printf("read tiles.png: %d x %d\n", image.GetWidth(), image.GetHeight());
      // No MIME type: the encoder goes by the extension.
      if (image.SaveImage(Wide(out).c_str(), nullptr, nullptr) != 0) status = 1;
      MirelGL::MGLImage back;
      if (back.LoadImage(Wide(out).c_str()) != 0) status = 1;
      std::printf("read tiles.bmp back: %d x %d, pixel (5, 3) %s\n", back.GetWidth(), back.GetHeight(),
                  Pixel(back, 5, 3) == Pixel(image, 5, 3) ? "equal" : "differs");
      const int32_t refused = image.SaveImage(Wide(webp).c_str(), nullptr, nullptr);
      std::printf("save as .webp: %s, %s\n", refused != 0 ? "refused" : "written",
                  std::filesystem::exists(webp) ? "a file made" : "no file made");
      if (refused == 0) status = 1;
    }
  }
  MGLShutdown();
  return status;
}
