// The buffered OpenGL renderer on llvmpipe against a hand-written GL loop
// drawing the same triangles and instances from prepared buffers, frames
// per second side by side. A frame: 50,000 small delayable fills (batched)
// and 5,000 references to one recorded mesh under different translations.
// The buffered side records on the benchmark thread, flushes
// asynchronously every 5,000 calls and finishes once; the device thread
// plays it back. The plain side runs on the device thread: one draw of the
// fills' quads and one draw per instance with its model-view matrix.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr uint32_t kFills = 50000;
constexpr uint32_t kInstances = 5000;
constexpr uint32_t kFlushEvery = 5000;
constexpr int32_t kSide = 256;

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(); }

void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

MGLSmartImage* NewTarget() {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(kSide, kSide, formatARGB, 32, 0) != 0) std::abort();
  return image;
}

// Fill i: a 1 x 1 square somewhere on the target.
void FillPlace(uint32_t i, int32_t& x, int32_t& y) {
  x = int32_t(i * 7 % 251);
  y = int32_t(i * 13 % 253);
}
uint32_t FillColor(uint32_t i) { return 0xFF000000u | (i * 2654435761u >> 8); }

// Instance i's translation in front of the camera.
S3DVector InstancePlace(uint32_t i) {
  return S3DVector{double(int32_t(i * 37 % 200) - 100), double(int32_t(i * 53 % 200) - 100), 512.0};
}

// A unit cube of 12 triangles with white vertices.
struct Cube {
  std::vector<S4DFloatVector> positions;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  Cube() {
    for (int k = 0; k < 8; ++k)
      positions.push_back({k & 1 ? 2.0f : -2.0f, k & 2 ? 2.0f : -2.0f, k & 4 ? 2.0f : -2.0f, 1.0f});
    colors.assign(8, S3DColor{0, 0x00C08040u});
    const uint32_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                   {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& f : faces) indices.insert(indices.end(), f, f + 3);
  }
};

void BM_BufferedRenderer(benchmark::State& state) {
  MGLSmartImage* target = NewTarget();
  Cube cube;
  S3DMaterial material;
  S3DRenderBuffer mesh;
  if (mesh.AddIndexedTriangleList(&material, 0, 12, 8, cube.positions.data(), nullptr, nullptr, cube.colors.data(),
                                  cube.indices.data()) != 0)
    std::abort();
  {
    S3DOpenGLBufferedRenderer renderer(Context());
    renderer.AttachTargetImage(target, nullptr, nullptr);
    const float screen[3] = {128.0f, 128.0f, 512.0f};
    renderer.SetProjectionScreen(screen, 1.0, 1.0);
    renderer.SetZClipRange(1.0, 5000.0);
    const S3DMatrix identity;
    for (auto _ : state) {
      renderer.FillClearTarget(0xFF000000u, 0);
      uint32_t calls = 0;
      for (uint32_t i = 0; i < kFills; ++i) {
        int32_t x, y;
        FillPlace(i, x, y);
        renderer.FillRectangle(x, y, 1, 1, FillColor(i), 0, paintDelayable);
        if (++calls % kFlushEvery == 0) renderer.Flush();
      }
      for (uint32_t i = 0; i < kInstances; ++i) {
        renderer.PushTransformation();
        renderer.SetMatrixTransformation(identity, InstancePlace(i));
        renderer.AddVertexBuffer(nullptr, 0, &mesh);
        renderer.PopTransformation();
        if (++calls % kFlushEvery == 0) renderer.Flush();
      }
      renderer.Finish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    renderer.DetachTargetImage();
  }
  delete target;
}

void BM_PlainGLLoop(benchmark::State& state) {
  MGLSmartImage* target = NewTarget();
  OnDevice([&] {
    // The direct renderer sets up the target; the loop draws with plain GL.
    S3DOpenGLDirectlyRenderer renderer;
    if (renderer.AttachTargetImage(target, nullptr, nullptr) != 0) std::abort();
    renderer.FillClearTarget(0xFF000000u, 0);
    glFinish();
    // The fills: 6 vertices (x, y, colour) each.
    struct Vertex {
      float x, y;
      uint32_t abgr;
    };
    std::vector<Vertex> quads;
    quads.reserve(size_t(kFills) * 6);
    for (uint32_t i = 0; i < kFills; ++i) {
      int32_t x, y;
      FillPlace(i, x, y);
      const uint32_t c = FillColor(i);
      const uint32_t abgr = (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
      const float l = float(x), t = float(y), r = l + 1, b = t + 1;
      const Vertex v[6] = {{l, t, abgr}, {r, t, abgr}, {r, b, abgr}, {l, t, abgr}, {r, b, abgr}, {l, b, abgr}};
      quads.insert(quads.end(), v, v + 6);
    }
    Cube cube;
    std::vector<float> cubeVertices;
    for (const S4DFloatVector& p : cube.positions) {
      cubeVertices.push_back(p.x);
      cubeVertices.push_back(p.y);
      cubeVertices.push_back(p.z);
    }
    gl::GLuint buffers[3] = {};
    glGenBuffers(3, buffers);
    glBindBuffer(gl::ARRAY_BUFFER, buffers[0]);
    glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(quads.size() * sizeof(Vertex)), quads.data(), gl::STATIC_DRAW);
    glBindBuffer(gl::ARRAY_BUFFER, buffers[1]);
    glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(cubeVertices.size() * 4), cubeVertices.data(), gl::STATIC_DRAW);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, buffers[2]);
    glBufferData(gl::ELEMENT_ARRAY_BUFFER, gl::GLsizeiptr(cube.indices.size() * 4), cube.indices.data(),
                 gl::STATIC_DRAW);
    glUseProgram(0);
    glDisable(gl::TEXTURE_2D);
    glDisable(gl::DEPTH_TEST);
    glEnableClientState(gl::VERTEX_ARRAY);
    for (auto _ : state) {
      glClearColor(0, 0, 0, 1);
      glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
      // 2D: pixel coordinates.
      glMatrixMode(gl::PROJECTION);
      glLoadIdentity();
      glOrthof(0, kSide, kSide, 0, -1, 1);
      glMatrixMode(gl::MODELVIEW);
      glLoadIdentity();
      glEnableClientState(gl::COLOR_ARRAY);
      glBindBuffer(gl::ARRAY_BUFFER, buffers[0]);
      glVertexPointer(2, gl::FLOAT, sizeof(Vertex), nullptr);
      glColorPointer(4, gl::UNSIGNED_BYTE, sizeof(Vertex), reinterpret_cast<const void*>(8));
      glDrawArrays(gl::TRIANGLES, 0, gl::GLsizei(quads.size()));
      glDisableClientState(gl::COLOR_ARRAY);
      // 3D: the screen distance 512 over a 256-pixel view.
      glMatrixMode(gl::PROJECTION);
      glLoadIdentity();
      glFrustumf(-128.0f / 512, 128.0f / 512, 128.0f / 512, -128.0f / 512, 1.0f, 5000.0f);
      glMatrixMode(gl::MODELVIEW);
      glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
      glBindBuffer(gl::ARRAY_BUFFER, buffers[1]);
      glVertexPointer(3, gl::FLOAT, 12, nullptr);
      for (uint32_t i = 0; i < kInstances; ++i) {
        const S3DVector p = InstancePlace(i);
        // Camera looks along +z: the view flips z for GL's -z.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, float(p.x), float(p.y), -float(p.z), 1};
        glLoadMatrixf(m);
        glDrawElements(gl::TRIANGLES, gl::GLsizei(cube.indices.size()), gl::UNSIGNED_INT, nullptr);
      }
      glFlush();
      glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    glDisableClientState(gl::VERTEX_ARRAY);
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(3, buffers);
    glMatrixMode(gl::PROJECTION);
    glLoadIdentity();
    glMatrixMode(gl::MODELVIEW);
    glLoadIdentity();
    renderer.DetachTargetImage();
  });
  delete target;
}

}  // namespace

BENCHMARK(BM_BufferedRenderer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainGLLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
