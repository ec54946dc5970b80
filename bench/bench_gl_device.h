// One OpenGL render-thread context on llvmpipe for the GL benchmarks, made
// on first use (offscreen video, software rasteriser), and a way to run a
// function on its device thread.
#pragma once
#include <cstdlib>
#include <functional>

#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace bench_support {

class GLCall : public MSystem::SProcedure {
 public:
  explicit GLCall(std::function<void()> f) : m_f(std::move(f)) {}
  int32_t Run() override {
    m_f();
    return 0;
  }

 private:
  std::function<void()> m_f;
};

// `beforeStart` runs once before the system starts (for environment
// settings of the driver); later calls ignore it.
inline MirelGL::MGLOpenGLRenderThreadContext* GLContext(void (*beforeStart)() = nullptr) {
  static MirelGL::MGLOpenGLRenderThreadContext* context = [beforeStart] {
    if (beforeStart) beforeStart();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    MSystem::Initialize();
    platform::StartUiThread("offscreen");
    auto* c = new MirelGL::MGLOpenGLRenderThreadContext;
    if (c->Start() != 0) std::abort();
    return c;
  }();
  return context;
}

inline void OnGLDevice(const std::function<void()>& f) {
  GLCall call(f);
  GLContext()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

}  // namespace bench_support
