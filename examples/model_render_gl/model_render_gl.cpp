// Draws the glTF binary quad of model_render through OpenGL, offscreen:
// the UI thread runs SDL video (SDL_VIDEODRIVER=offscreen needs no
// display), a render-thread context owns the GL context, and the drawing
// runs on that thread. The target image's texture is read back into its
// memory, measured and saved as a PNG file.
//   model_render_gl <folder of model_render> <work folder>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/mgl_startup.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_procedure.h"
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

// A function run as a procedure on the render thread.
class OnRenderThread : public MSystem::SProcedure {
 public:
  explicit OnRenderThread(std::function<int32_t()> f) : m_f(std::move(f)) {}
  int32_t Run() override { return m_result = m_f(); }
  int32_t m_result = 1;

 private:
  std::function<int32_t()> m_f;
};

// Draws the model 512 units in front of the eye into the target; on the
// render thread. 0, or 1 when a step fails.
int32_t Draw(S3DModelBuffer& model, MGLSmartImage& target) {
  S3DOpenGLDirectlyRenderer renderer;
  if (renderer.AttachTargetImage(&target, nullptr, nullptr) != 0) return 1;
  renderer.FillClearTarget(kClear, 0);
  model.GetPlacementSpace().SetLocalPosition(S3DVector{0, 0, 512});
  renderer.Begin3DRenderer(0);
  const float screen[3] = {kSize / 2.0f, kSize / 2.0f, 512.0f};
  renderer.SetProjectionScreen(screen, 1.0, 1.0);
  const int32_t drawn = model.RenderBufferTo(&renderer, 0, 0, 0, -1, 0, nullptr, nullptr);
  renderer.End3DRenderer(0);
  renderer.Finish();
  // The texture the renderer drew into, back into the image's memory.
  const int32_t read = target.ReloadFromBufferInterface(mglStoreKeyTexture);
  renderer.DetachTargetImage();
  return drawn != 0 || read != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_render_gl <folder> <work folder>\n");
    return 64;
  }
  const std::string glb = std::string(argv[1]) + "/../model_render/quad.glb";
  const std::string png = std::string(argv[2]) + "/quad_gl.png";
  MGLStartup();
  // Null: the driver SDL_VIDEODRIVER names (SDL's own choice without it).
  if (!platform::StartUiThread(nullptr)) {
    std::printf("no video\n");
    MGLShutdown();
    return 1;
  }
  int status = 0;
  {
    S3DModelBuffer model;
    MGLSmartImage target;
    MGLOpenGLRenderThreadContext context;
    if (model.LoadModel(Wide(glb).c_str(), nullptr) != 0 || context.Start() != 0) {
      status = 1;
    } else {
      OnRenderThread draw([&] {
        if (target.CreateImage(kSize, kSize, formatARGB, 32, 0) != 0) return 1;
        return Draw(model, target);
      });
      if (context.Procedure(&draw, S3DRenderDevice::procedureSync) != 0 || draw.m_result != 0) status = 1;
      context.Stop();
    }
    int32_t left = kSize, right = -1, top = kSize, bottom = -1;
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        uint32_t argb = 0;
        target.GetPixelARGB(&argb, x, y);
        if ((argb & 0xFFFFFFu) == (kClear & 0xFFFFFFu)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    std::printf("quad.glb through OpenGL: drawn over x %d..%d, y %d..%d\n", left, right, top, bottom);
    // The target saves as any image does: the format by the name's extension.
    if (target.SaveImage(Wide(png).c_str(), nullptr, nullptr) != 0) status = 1;
  }
  platform::StopUiThread();
  MGLShutdown();
  return status;
}
