// Loads a glTF binary model, saves it in the engine's standard model form
// (.mdfx) and loads that back; draws each with the software renderer into
// a 32 x 32 image, lit by an ambient and a directional light; prints what
// the quad covers and its colour and saves the pictures as PNG files.
//   model_render <folder of quad.glb> <work folder>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_startup.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "system/s_string.h"

using namespace MirelGL;

namespace {

constexpr int32_t kSize = 32;
constexpr uint32_t kClear = 0xFF203040u;  // opaque dark blue, as ARGB

std::u16string Wide(const std::string& utf8) {
  MSystem::SString text;
  text.SetUTF8(utf8.c_str());
  return std::u16string(text.GetString(), text.GetTextLength());
}

// A 32-bit ARGB image of the size, every pixel the value.
std::unique_ptr<MGLImage> FilledImage(uint32_t value) {
  std::unique_ptr<MGLImage> image(new MGLImage);
  if (image->CreateImage(kSize, kSize, formatARGB, 32, 0) != 0) return nullptr;
  MGLImageBuffer pixels;
  MGLImageBufferLock lock(image.get(), pixels, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < pixels.info.height; ++y)
    for (int32_t x = 0; x < pixels.info.width; ++x)
      std::memcpy(pixels.pixels + intptr_t{y} * pixels.info.pitchLine + intptr_t{x} * 4, &value, 4);
  return image;
}

// Draws the model, 512 units in front of the eye, with a renderer of the
// software device; prints the box of the pixels it covered and saves the
// picture. False when a step fails.
bool Draw(S3DModelBuffer& model, const char* name, const std::string& png) {
  std::unique_ptr<MGLImage> color = FilledImage(kClear);
  std::unique_ptr<MGLImage> depth = FilledImage(0x7F7FFFFFu);  // the farthest depth
  MGLSoftwareRenderDevice device;
  std::unique_ptr<S3DRenderContextInterface> renderer(device.NewRenderer());
  if (!color || !depth || !renderer || renderer->AttachTargetImage(color.get(), depth.get(), nullptr) != 0)
    return false;
  model.GetPlacementSpace().SetLocalPosition(S3DVector{0, 0, 512});
  renderer->Begin3DRenderer(0);
  const float screen[3] = {kSize / 2.0f, kSize / 2.0f, 512.0f};  // centre and distance of the screen
  renderer->SetProjectionScreen(screen, 1.0, 1.0);
  // Without lights the model is drawn black: a dim ambient light and a
  // white one along the view (away from the eye, +z), which faces the quad.
  S3DLightEntry lights[2];
  lights[0].typeLight = lightTypeAmbient;
  lights[0].rgbColor = 0x404040;
  lights[0].fpBrightness = 1.0f;
  lights[1].typeLight = lightTypeVector;
  lights[1].rgbColor = 0xFFFFFF;
  lights[1].fpBrightness = 1.0f;
  lights[1].vecDirection = S4DFloatVector{0, 0, 1, 0};
  renderer->SetLightEntries(lights, 2);
  const bool drawn = model.RenderBufferTo(renderer.get(), 0, 0, 0, -1, 0, nullptr, nullptr) == 0;
  renderer->End3DRenderer(0);
  renderer->Finish();
  renderer->DetachTargetImage();

  int32_t left = kSize, right = -1, top = kSize, bottom = -1;
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      uint32_t argb = 0;
      color->GetPixelARGB(&argb, x, y);
      if ((argb & 0xFFFFFFu) == (kClear & 0xFFFFFFu)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  uint32_t centre = 0;
  color->GetPixelARGB(&centre, kSize / 2, kSize / 2);
  std::printf("%s: %u mesh, drawn over x %d..%d, y %d..%d, centre %06X\n", name, model.GetMeshCount(), left, right,
              top, bottom, centre & 0xFFFFFFu);
  // The quad's clay colour (red over green over blue), not black.
  const uint32_t red = (centre >> 16) & 0xFF, green = (centre >> 8) & 0xFF, blue = centre & 0xFF;
  if (!(red > green && green > blue && blue > 0)) {
    std::printf("%s: the model is not lit\n", name);
    return false;
  }
  return drawn && color->SaveImage(Wide(png).c_str(), nullptr, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_render <folder> <work folder>\n");
    return 64;
  }
  const std::string work = argv[2];
  MGLStartup();
  int status = 0;
  {
    S3DModelBuffer gltf;
    // LoadModel picks the reader by the extension (null type): 0 or 1,
    // a failure with one debug line naming the file and the reason.
    if (gltf.LoadModel(Wide(std::string(argv[1]) + "/quad.glb").c_str(), nullptr) != 0 ||
        !Draw(gltf, "quad.glb", work + "/quad_glb.png"))
      status = 1;
    // SaveModel goes by the extension too: .mdfx is the standard binary form.
    const std::u16string mdfx = Wide(work + "/quad.mdfx");
    S3DModelBuffer standard;
    if (gltf.SaveModel(mdfx.c_str(), nullptr, nullptr) != 0 || standard.LoadModel(mdfx.c_str(), nullptr) != 0 ||
        !Draw(standard, "quad.mdfx", work + "/quad_mdfx.png"))
      status = 1;
    // A missing file: 1 and a debug line.
    S3DModelBuffer missing;
    std::printf("missing.glb: %d\n", missing.LoadModel(Wide(work + "/missing.glb").c_str(), nullptr));
  }
  MGLShutdown();
  return status;
}
