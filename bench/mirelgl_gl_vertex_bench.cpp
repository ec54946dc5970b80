// Vertex buffer commits on llvmpipe against a hand-written glBufferSubData
// loop of the same bytes in the same context: a render buffer of 100
// meshes x 1,000 vertices (positions, normals, texture coordinates,
// colours, 3,000 indices; interleaved) after every mesh changed and after
// one mesh changed. Every measurement runs on the device thread and ends
// with glFinish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using MirelGL::MGLOpenGLVertexBuffer;
namespace gl = platform::gl;
// One mesh comes to 1,000 * 40 + 3,000 * 4 = 52,000 bytes, and all 100 to 5,200,000.
constexpr uint32_t kMeshes = 100, kVertices = 1000, kIndices = 3000;

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(); }

// Returns only once f has run, which the reference captures below depend on.
void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

// The meshes' arrays and a render buffer over them.
struct Scene {
  // The render buffer is given raw pointers into these vectors. They are declared before it and so
  // destroyed after it; they must not be resized once the primitives are added.
  std::vector<MirelGL::S4DFloatVector> positions, normals;
  std::vector<MirelGL::S2DFloatVector> uv;
  std::vector<MirelGL::S3DColor> colors;
  std::vector<uint32_t> indices;
  MirelGL::S3DRenderBuffer buffer;
  Scene() {
    positions.resize(kVertices);
    normals.resize(kVertices);
    uv.resize(kVertices);
    colors.resize(kVertices);
    for (uint32_t v = 0; v < kVertices; ++v) {
      positions[v] = {float(v), 1.0f, 2.0f, 1.0f};
      normals[v] = {0.0f, 1.0f, 0.0f, 0.0f};
      uv[v] = {0.5f, 0.25f};
      colors[v] = {0xFFFFFFFFu, 0};
    }
    indices.resize(kIndices);
    // Counts 0 to 999 three times over, so each index stays below kVertices.
    for (uint32_t i = 0; i < kIndices; ++i) indices[i] = i % kVertices;
    for (uint32_t m = 0; m < kMeshes; ++m) {
      // All meshes are added from the same arrays. They differ only in their place in the buffer,
      // which lets PlainAfter send one prepared block for each of them.
      buffer.AddIndexedPrimitive(nullptr, 0, 4, kIndices, kVertices, positions.data(), normals.data(), uv.data(),
                                 colors.data(), indices.data());
    }
  }
};

// Measures a commit after the first `changed` meshes were marked. The scene lives on the calling
// thread's stack and outlasts the device call, so the vertex buffer can read its arrays
// throughout.
void CommitAfter(benchmark::State& state, uint32_t changed) {
  Scene scene;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&scene.buffer);
  OnDevice([&] {
    // Uploads everything once, untimed, so the loop measures updates and not the first fill.
    vb->Commit(Context());
    for (auto _ : state) {
      // Starts at mesh 0 and covers `changed` meshes: 1 marks just the first, 100 the whole
      // buffer.
      vb->MarkDirty(0, changed, MGLOpenGLVertexBuffer::uploadAll);
      vb->Commit(Context());
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * changed * (kVertices * 40 + kIndices * 4));
    // Tells the vertex buffer to let go of the render buffer while the scene still exists and the
    // device thread is still running this call.
    vb->OnClearBuffer(&scene.buffer);
  });
}

void PlainAfter(benchmark::State& state, uint32_t changed) {
  Scene scene;
  OnDevice([&] {
    // Packed once before timing, so the plain loop pays for the upload but not for interleaving.
    std::vector<uint8_t> interleaved(size_t(kVertices) * 40);
    for (uint32_t v = 0; v < kVertices; ++v) {
      // Layout of 40 bytes: position at 0, normal at 12, texture coordinate at 24, colour at 32.
      // Vertex 2 starts at 80 and its colour at 112. Normal and texture coordinate are written as
      // constants that must match those in Scene.
      const float f[8] = {scene.positions[v].x, scene.positions[v].y, scene.positions[v].z, 0, 1, 0, 0.5f, 0.25f};
      std::memcpy(&interleaved[40 * v], f, 32);
      std::memcpy(&interleaved[40 * v + 32], &scene.colors[v], 8);
    }
    uint32_t buffers[2];
    MirelGL::glGenBuffers(2, buffers);
    MirelGL::glBindBuffer(gl::ARRAY_BUFFER, buffers[0]);
    MirelGL::glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, buffers[1]);
    // Allocates 4,800,000 bytes for vertices and, below, 1,200,000 for indices, without contents.
    MirelGL::glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(kMeshes) * kVertices * 48, nullptr, gl::DYNAMIC_DRAW);
    MirelGL::glBufferData(gl::ELEMENT_ARRAY_BUFFER, gl::GLsizeiptr(kMeshes) * kIndices * 4, nullptr, gl::DYNAMIC_DRAW);
    for (auto _ : state) {
      for (uint32_t m = 0; m < changed; ++m) {
        // Each mesh owns a slot of 48 bytes a vertex, of which 40 are sent. Mesh 1 therefore
        // starts at 48,000, and the last 8,000 bytes of each slot stay untouched.
        MirelGL::glBufferSubData(gl::ARRAY_BUFFER, gl::GLintptr(m) * kVertices * 48, kVertices * 40,
                                 interleaved.data());
        MirelGL::glBufferSubData(gl::ELEMENT_ARRAY_BUFFER, gl::GLintptr(m) * kIndices * 4, kIndices * 4,
                                 scene.indices.data());
      }
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * changed * (kVertices * 40 + kIndices * 4));
    // Leaves neither target bound for whatever uses the context next.
    MirelGL::glBindBuffer(gl::ARRAY_BUFFER, 0);
    MirelGL::glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0);
    MirelGL::glDeleteBuffers(2, buffers);
  });
}

void BM_CommitFullChange(benchmark::State& state) { CommitAfter(state, kMeshes); }
void BM_PlainFullChange(benchmark::State& state) { PlainAfter(state, kMeshes); }
// Only mesh 0 changes, a hundredth of the full run's bytes, so costs that do not shrink with the
// data stand out.
void BM_CommitOneMesh(benchmark::State& state) { CommitAfter(state, 1); }
void BM_PlainOneMesh(benchmark::State& state) { PlainAfter(state, 1); }

}  // namespace

BENCHMARK(BM_CommitFullChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFullChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitOneMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainOneMesh)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
