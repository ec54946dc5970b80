// Draw calls on llvmpipe into a 64 x 64 target, so the processor-side cost
// dominates: DrawRenderBuffer of 10,000 meshes of 12 triangles, each with
// its own transformation, through the phong program, against a hand-written
// loop with the same program, one buffer pair, glUniformMatrix4fv and
// glDrawElements per mesh; and 10,000 DrawPrimitiveArrays of the
// fixed-function context against a plain glVertexPointer + glDrawArrays
// loop. Every measurement runs on the device thread and ends with glFinish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;
namespace gl = platform::gl;
// 6 faces of 4 vertices and 6 indices give 24 and 36, that is 12 triangles a mesh. Code below lays
// the meshes out 100 to a row, so 10,000 fill a 100 x 100 field.
constexpr uint32_t kBatches = 10000, kVertices = 24, kIndices = 36;

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(); }

// Blocks until f has run on the device thread; the lambdas depend on this, as they use the
// caller's locals by reference.
void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

// A 64 x 64 colour target.
struct Target {
  // Needs the device thread for both its constructor and destructor. It is declared first in each
  // lambda, so it is destroyed last and stays bound for everything drawn in between.
  gl::GLuint fbo = 0, rb = 0;
  Target() {
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(gl::RENDERBUFFER, rb);
    glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, 64, 64);
    glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, rb);
    glViewport(0, 0, 64, 64);
  }
  ~Target() {
    // Unbinds before deleting, so later work doesn't start on this target.
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
  }
};

// A small box: 24 vertices, 12 triangles.
struct Box {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uv;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  Box() {
    for (uint32_t v = 0; v < kVertices; ++v) {
      // The faces are six parallel squares stacked in z from 0.50 to 0.55. Vertex 5 has x = 0.02
      // (5 % 2 = 1), y = 0 (5 / 2 % 2 = 0) and z = 0.51 (5 / 4 = 1).
      const float x = float(v % 2) * 0.02f, y = float((v / 2) % 2) * 0.02f, z = 0.5f + float(v / 4) * 0.01f;
      positions.push_back({x, y, z, 1});
      normals.push_back({0, 0, -1, 0});
      uv.push_back({x, y});
      colors.push_back({0xFFFFFFFFu, 0});
    }
    for (uint32_t f = 0; f < 6; ++f) {
      const uint32_t b = f * 4;
      // The two triangles share the edge b + 1 to b + 2; face 1 gives 4, 5, 6 and 6, 5, 7.
      for (uint32_t i : {b, b + 1, b + 2, b + 2, b + 1, b + 3}) indices.push_back(i);
    }
  }
};

// Both sides of the comparison get their program here. Turning off multi-variant draws, instancing
// and the geometry shader keeps the engine from merging meshes by those means, to match a loop
// with one matrix and one draw per mesh. The owner calls ReleaseObjects on the device thread
// before letting go.
std::unique_ptr<MGLOpenGLDefaultShader> Phong() {
  auto shader = std::make_unique<MGLOpenGLDefaultShader>(Context());
  MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(Context());
  caps.multiVariantDraw = caps.instancing = caps.geometryShader = false;
  if (shader->CreateShader(2, caps, nullptr) != 0) std::abort();
  return shader;
}

// Replaces the GL call check's glGetError while it lives, to measure the
// share of the checks.
struct NoChecks {
  // Saved even when nothing is replaced, so the destructor can restore it unconditionally. The
  // pointer is shared by the whole program: while the stub is in place, GL errors go unnoticed
  // everywhere.
  decltype(MirelGL::glGetError) saved = MirelGL::glGetError;
  explicit NoChecks(bool on) {
    if (on) MirelGL::glGetError = [] { return gl::GLenum(gl::NO_ERROR); };
  }
  ~NoChecks() { MirelGL::glGetError = saved; }
};

// Records the meshes on the benchmark thread, then draws them all with a single call per iteration
// on the device thread.
void DrawRenderBuffer(benchmark::State& state, bool checks) {
  Box box;
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  attr.nDiffusion = 256;
  S3DMaterial material(attr);
  S3DRenderBuffer buffer;
  for (uint32_t b = 0; b < kBatches; ++b) {
    // The view matrix passed later is the identity, so the offsets have to keep the meshes within
    // -1 to 1. Mesh 205 goes to x = 5 * 0.019 - 0.95 = -0.855 and y = 2 * 0.019 - 0.95 = -0.912;
    // the last one ends at 0.931 + 0.02 = 0.951.
    buffer.SetMatrixTransformation(S3DMatrix(), S3DVector{double(b % 100) * 0.019 - 0.95, double(b / 100) * 0.019 - 0.95, 0});
    buffer.AddIndexedPrimitive(&material, 0, 4, kIndices, kVertices, box.positions.data(), box.normals.data(),
                               box.uv.data(), box.colors.data(), box.indices.data());
  }
  OnDevice([&] {
    Target target;
    auto shader = Phong();
    shader->BeginRendering();
    // Placed after the shader is built, so compiling and linking keep their error checks.
    NoChecks noChecks(!checks);
    S4DFloatMatrix identity;
    identity.SetIdentity();
    const uint32_t before = Context()->FrameCounters().drawCalls;
    // Untimed pass that takes the first-use costs. Its counters show how many draws one pass makes
    // and how many batches were skipped, which tells whether the timing covers all 10,000 meshes.
    shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1);
    state.counters["draws"] = double(Context()->FrameCounters().drawCalls - before);
    state.counters["skipped"] = double(shader->GetSkippedBatches());
    for (auto _ : state) {
      shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1);
      glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatches);
    shader->ReleaseState();
    Context()->UseProgram(nullptr);
    shader->ReleaseObjects();
    // The buffer is declared outside the lambda and so is destroyed on the benchmark thread; its
    // GL copy has to be dropped here, while on the device thread.
    MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer)->OnClearBuffer(&buffer);
  });
}

void BM_DrawRenderBuffer(benchmark::State& state) { DrawRenderBuffer(state, true); }
void BM_DrawRenderBufferWithoutChecks(benchmark::State& state) { DrawRenderBuffer(state, false); }

void BM_PlainProgramLoop(benchmark::State& state) {
  Box box;
  OnDevice([&] {
    Target target;
    auto shader = Phong();
    shader->BeginRendering();
    // One buffer pair with every mesh, interleaved as the GL copy is.
    std::vector<float> vertices;
    for (uint32_t v = 0; v < kVertices; ++v) {
      // Ten floats make the 40-byte vertex. The last two only stand in for the two packed colours:
      // the loop reads nothing but positions, so they matter for the stride alone.
      const float f[10] = {box.positions[v].x, box.positions[v].y, box.positions[v].z, 0, 0, -1, box.uv[v].x,
                           box.uv[v].y, 0, 0};
      vertices.insert(vertices.end(), f, f + 10);
    }
    gl::GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(gl::ARRAY_BUFFER, buffers[0]);
    glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(vertices.size() * 4), vertices.data(), gl::STATIC_DRAW);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(gl::ELEMENT_ARRAY_BUFFER, gl::GLsizeiptr(kIndices * 4), box.indices.data(), gl::STATIC_DRAW);
    const auto loc = [&](const char* name) {
      return shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf(name)));
    };
    // Position and morph position read the same data, so blending them leaves the vertex where it
    // is.
    for (const char* name : {"a_vVertexPosition", "a_vMorphPosition"}) {
      if (loc(name) < 0) continue;
      glEnableVertexAttribArray(gl::GLuint(loc(name)));
      glVertexAttribPointer(gl::GLuint(loc(name)), 3, gl::FLOAT, gl::FALSE, 40, nullptr);
    }
    const gl::GLint modelView = glGetUniformLocation(shader->GetProgram(), "u_mat4ModelView");
    std::vector<float> matrices(size_t(kBatches) * 16);
    for (uint32_t b = 0; b < kBatches; ++b) {
      float* m = &matrices[size_t(b) * 16];
      // Written row by row with the translation at the end of the first two rows, using the same
      // placement formula as the recorded meshes. All matrices are prepared ahead, so the loop
      // times only the upload and the draw.
      const float id[16] = {1, 0, 0, float(b % 100) * 0.019f - 0.95f, 0, 1, 0, float(b / 100) * 0.019f - 0.95f,
                            0, 0, 1, 0, 0, 0, 0, 1};
      std::copy(id, id + 16, m);
    }
    // One draw first, as the engine's side has (the first draw compiles).
    glDrawElements(gl::TRIANGLES, kIndices, gl::UNSIGNED_INT, nullptr);
    glFinish();
    for (auto _ : state) {
      for (uint32_t b = 0; b < kBatches; ++b) {
        // GL expects columns first, so the transpose flag is needed for these row-ordered
        // matrices; without it the offsets would land in the bottom row.
        glUniformMatrix4fv(modelView, 1, gl::TRUE, &matrices[size_t(b) * 16]);
        glDrawElements(gl::TRIANGLES, kIndices, gl::UNSIGNED_INT, nullptr);
      }
      glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatches);
    for (const char* name : {"a_vVertexPosition", "a_vMorphPosition"})
      if (loc(name) >= 0) glDisableVertexAttribArray(gl::GLuint(loc(name)));
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers);
    Context()->UseProgram(nullptr);
    shader->ReleaseObjects();
  });
}

// Times the context's draw from client memory. Lighting is off and only positions are passed,
// which keeps the work close to the plain loop.
void FixedFunctionDraws(benchmark::State& state, bool checks) {
  Box box;
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodGouraud;
  attr.nDiffusion = 256;
  S3DMaterial material(attr);
  OnDevice([&] {
    Target target;
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(false);
    // First draw, outside the timing and still with error checks, since the stub is installed only
    // afterwards.
    rc.DrawPrimitiveArrays(&material, 0, 4, 0, kVertices, box.positions.data(), nullptr, nullptr, nullptr, nullptr);
    glFinish();
    NoChecks noChecks(!checks);
    for (auto _ : state) {
      for (uint32_t b = 0; b < kBatches; ++b)
        rc.DrawPrimitiveArrays(&material, 0, 4, 0, kVertices, box.positions.data(), nullptr, nullptr, nullptr,
                               nullptr);
      glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatches);
    // Resets the GL state while the context object and the target both still exist.
    rc.ResetState();
  });
}

void BM_FixedFunctionDraws(benchmark::State& state) { FixedFunctionDraws(state, true); }
void BM_FixedFunctionDrawsWithoutChecks(benchmark::State& state) { FixedFunctionDraws(state, false); }

void BM_PlainClientArrays(benchmark::State& state) {
  Box box;
  OnDevice([&] {
    Target target;
    glEnableClientState(gl::VERTEX_ARRAY);
    // The stride of 16 covers all four floats of a position, of which three are read. An address
    // is passed, so no array buffer may be bound at this point. The 24 vertices are drawn without
    // indices, as 8 triangles.
    glVertexPointer(3, gl::FLOAT, 16, box.positions.data());
    glDrawArrays(gl::TRIANGLES, 0, kVertices);
    glFinish();
    for (auto _ : state) {
      for (uint32_t b = 0; b < kBatches; ++b) {
        // Array state is set again for each mesh on purpose, so that the loop pays for a full
        // setup per draw.
        glEnableClientState(gl::VERTEX_ARRAY);
        glVertexPointer(3, gl::FLOAT, 16, box.positions.data());
        glDrawArrays(gl::TRIANGLES, 0, kVertices);
      }
      glFinish();
    }
    glDisableClientState(gl::VERTEX_ARRAY);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatches);
  });
}

}  // namespace

// One iteration is 10,000 draws, so each millisecond reported stands for 100 nanoseconds a draw.
BENCHMARK(BM_DrawRenderBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawRenderBufferWithoutChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainProgramLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedFunctionDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedFunctionDrawsWithoutChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainClientArrays)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
