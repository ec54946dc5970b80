// The OpenGL direct renderer on llvmpipe against hand-written GL doing the
// same work, frames per second side by side:
// (a) 10,000 DrawImage quads of one 8 x 8 texture a frame into a 256 x 256
//     texture target, against one VBO of the same quads drawn quad by quad
//     with the same fixed-function texture, colour and blend state;
// (b) a recorded buffer of one million triangles drawn with
//     AddVertexBuffer, against glDrawElements of the same GL copy with the
//     same default program.
// Every measurement runs on the device thread and ends with glFinish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr uint32_t kQuads = 10000;
// The 8-pixel side fits the placement: quad origins run from 0 to 247 on both axes, since the
// modulus 248 is 256 - 8, so the far edge stays at or below 255 and no quad is clipped. A change
// to either side has to be carried over to that modulus.
constexpr int32_t kTargetSide = 256, kImageSide = 8;
constexpr uint32_t kGridW = 1000, kGridH = 500;  // cells: 1,000,000 triangles

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(); }

// The call object sits on this stack frame and the lambdas capture the caller's locals by
// reference, so the procedure has to be complete before this returns. That is why the synchronous
// flag is passed; a deferred call would read dead stack memory.
void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

// Makes a square 32-bit ARGB image whose pixels differ from each other, and aborts if it can't be
// created. The caller owns the result and deletes it.
MGLSmartImage* NewImage(int32_t side, uint32_t fill) {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(side, side, formatARGB, 32, 0) != 0) std::abort();
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  for (int32_t y = 0; y < side; ++y) {
    // Rows are stepped by the pitch that the lock reports, not by side * 4, because a row may be
    // padded. With fill 0xFF204080, pixel x = 1, y = 2 is xored with 18 (0x12) and becomes
    // 0xFF204092.
    auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
    for (int32_t x = 0; x < side; ++x) row[x] = fill ^ uint32_t(x * 16 + y);
  }
  image->UnlockBuffer(MGLImageObject::lockWrite);
  return image;
}

// Where quad i lands: spread over the target.
MGLPoint QuadPlace(uint32_t i) { return MGLPoint(int32_t(i * 7 % 248), int32_t(i * 13 % 248)); }

// Times the renderer's whole path for each quad. The images are made and deleted on the benchmark
// thread, while the renderer lives inside the lambda and detaches the target before either image
// goes away.
void BM_DirectRendererDrawImage(benchmark::State& state) {
  MGLSmartImage* target = NewImage(kTargetSide, 0);
  MGLSmartImage* image = NewImage(kImageSide, 0xFF204080u);
  OnDevice([&] {
    S3DOpenGLDirectlyRenderer renderer;
    if (renderer.AttachTargetImage(target, nullptr, nullptr) != 0) std::abort();
    MGLPaintParam param;
    param.nFlags = paintUnsmoothStretch;
    // An untimed draw first, so that work done only on the first use of the image, such as making
    // its texture, stays out of the loop.
    renderer.DrawImage(param, image, nullptr);
    renderer.Finish();
    glFinish();
    for (auto _ : state) {
      renderer.FillClearTarget(0xFF000000u, clearTargetColor);
      for (uint32_t i = 0; i < kQuads; ++i) {
        // Both multipliers, 7 and 13, are coprime to 248, so the places repeat after 248 quads:
        // the 10,000 quads land on 248 spots, 40 or 41 times each. Quad 40 goes to x = 280 % 248 =
        // 32, y = 520 % 248 = 24.
        param.ptPaint = QuadPlace(i);
        renderer.DrawImage(param, image, nullptr);
      }
      renderer.Finish();
      // GL may return from draw calls before the pixels exist; waiting here charges the drawing to
      // the iteration that asked for it.
      glFinish();
    }
    // One iteration is one frame, so the iteration count divided by elapsed time is the frame
    // rate.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
    renderer.DetachTargetImage();
  });
  delete image;
  delete target;
}

// Draws the quads with raw GL on top of state left by the renderer. The flag picks where the
// vertices come from: false reads them from the buffer object, true from the vector in client
// memory.
void PlainQuads(benchmark::State& state, bool clientArrays) {
  MGLSmartImage* target = NewImage(kTargetSide, 0);
  MGLSmartImage* image = NewImage(kImageSide, 0xFF204080u);
  OnDevice([&] {
    // The renderer sets up the target, projection and the texture; the
    // loop then draws with that state.
    S3DOpenGLDirectlyRenderer renderer;
    // The renderer stays attached until after the loop, because the raw calls set up neither a
    // framebuffer nor a projection of their own.
    if (renderer.AttachTargetImage(target, nullptr, nullptr) != 0) std::abort();
    MGLPaintParam param;
    param.nFlags = paintUnsmoothStretch;
    renderer.DrawImage(param, image, nullptr);
    glFinish();
    MGLOpenGLContext* context = Context();
    MGLOpenGLTextureBuffer* store = MGLOpenGLTextureBuffer::FromImageObject(context, image, nullptr);
    MGLOpenGLTextureBuffer::GLResource* texture = store ? store->GetResource(context) : nullptr;
    // Without a texture the loop would still run, but would time untextured quads, so the run is
    // ended instead.
    if (!texture || !texture->texture) std::abort();
    std::vector<float> quads;
    quads.reserve(size_t(kQuads) * 16);
    for (uint32_t i = 0; i < kQuads; ++i) {
      const MGLPoint p = QuadPlace(i);
      const float x0 = float(p.x), y0 = float(p.y), x1 = x0 + kImageSide, y1 = y0 + kImageSide;
      // Four vertices of x, y, u, v, walked around the edge as a triangle fan needs: the fan
      // yields corners 0-1-2 and 0-2-3. Quad 1, placed at (7, 13), has corners (7, 13), (7, 21),
      // (15, 21) and (15, 13).
      const float v[16] = {x0, y0, 0, 0, x0, y1, 0, 1, x1, y1, 1, 1, x1, y0, 1, 0};
      quads.insert(quads.end(), v, v + 16);
    }
    gl::GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(gl::ARRAY_BUFFER, vbo);
    glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(quads.size() * 4), quads.data(), gl::STATIC_DRAW);
    glEnable(gl::TEXTURE_2D);
    glBindTexture(gl::TEXTURE_2D, texture->texture);
    glEnableClientState(gl::VERTEX_ARRAY);
    glEnableClientState(gl::TEXTURE_COORD_ARRAY);
    // This has to come before the pointer calls. GL takes their last argument as a byte offset
    // while an array buffer is bound and as a client address when none is, and it notes the
    // binding at the time of the call. In the client case the vector must also stay unchanged
    // until the last draw.
    if (clientArrays) glBindBuffer(gl::ARRAY_BUFFER, 0);
    const char* base = clientArrays ? reinterpret_cast<const char*>(quads.data()) : nullptr;
    glVertexPointer(2, gl::FLOAT, 16, base);
    // A vertex is 16 bytes, with the texture coordinates after the two position floats, hence the
    // 8.
    glTexCoordPointer(2, gl::FLOAT, 16, base + 8);
    glColor4f(1, 1, 1, 1);
    for (auto _ : state) {
      glClearColor(0, 0, 0, 1);
      glClear(gl::COLOR_BUFFER_BIT);
      // Quad i owns vertices i * 4 to i * 4 + 3, so quad 3 starts at vertex 12.
      for (uint32_t i = 0; i < kQuads; ++i) glDrawArrays(gl::TRIANGLE_FAN, gl::GLint(i * 4), 4);
      glFlush();
      glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
    // The context is shared with the renderer and later benchmarks, so the arrays, the binding and
    // texturing are switched off again before the renderer detaches.
    glDisableClientState(gl::VERTEX_ARRAY);
    glDisableClientState(gl::TEXTURE_COORD_ARRAY);
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDisable(gl::TEXTURE_2D);
    renderer.DetachTargetImage();
  });
  delete image;
  delete target;
}

void BM_PlainQuadLoop(benchmark::State& state) { PlainQuads(state, false); }
// The same loop from client memory, as the fixed-function paint streams.
void BM_PlainQuadLoopClientArrays(benchmark::State& state) { PlainQuads(state, true); }

// One mesh of a (kGridW + 1) x (kGridH + 1) grid, 16 x 8 units at the
// screen distance, white vertices with normals (the interleaved GL copy).
struct Grid {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uv;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  Grid() {
    for (uint32_t i = 0; i <= kGridH; ++i) {
      for (uint32_t j = 0; j <= kGridW; ++j) {
        // x runs from -8 to 8 and y from -4 to 4, which makes each cell 0.016 units square (16 /
        // 1000 and 8 / 500). Triangles this small put the load on vertices rather than on filling
        // pixels.
        positions.push_back({-8.0f + 16.0f * float(j) / kGridW, -4.0f + 8.0f * float(i) / kGridH, 512, 1});
        normals.push_back({0, 0, -1, 0});
        uv.push_back({float(j) / kGridW, float(i) / kGridH});
        colors.push_back({0xFFFFFFFFu, 0});
      }
    }
    // A row has one more vertex than it has cells. The grid holds 1001 * 501 = 501,501 vertices,
    // too many for 16-bit indices.
    const uint32_t W = kGridW + 1;
    for (uint32_t i = 0; i < kGridH; ++i) {
      for (uint32_t j = 0; j < kGridW; ++j) {
        const uint32_t a = i * W + j;
        // Two triangles with the same winding share the cell's diagonal. Cell (0, 0) gives 0,
        // 1001, 1002 and 0, 1002, 1.
        for (uint32_t k : {a, a + W, a + W + 1, a, a + W + 1, a + 1}) indices.push_back(k);
      }
    }
  }
};

// The renderer in 3D over a 64 x 64 target, the buffer drawn once (its GL
// copy made, the program compiled).
struct Scene {
  // Built, used and destroyed inside one device call, with Begin and End around the measurement.
  // The destructor's body deletes the target before the renderer member is destroyed, so End must
  // have detached it by then.
  MGLSmartImage* target = NewImage(64, 0);
  S3DMaterial material;
  S3DRenderBuffer buffer;
  S3DOpenGLDirectlyRenderer renderer;
  explicit Scene(const Grid& grid) {
    if (buffer.AddIndexedTriangleList(&material, 0, uint32_t(grid.indices.size() / 3), uint32_t(grid.positions.size()),
                                      grid.positions.data(), grid.normals.data(), grid.uv.data(), grid.colors.data(),
                                      grid.indices.data()) != 0)
      std::abort();
  }
  void Begin() {
    if (renderer.AttachTargetImage(target, nullptr, nullptr) != 0) std::abort();
    // (32, 32) is the middle of the 64-pixel target and 512 the depth at which the grid lies, well
    // within the clip range of 1 to 5000.
    const float screen[3] = {32.0f, 32.0f, 512.0f};
    renderer.SetProjectionScreen(screen, 1.0, 1.0);
    renderer.SetZClipRange(1.0, 5000.0);
    renderer.Begin3DRenderer(0);
    renderer.FillClearTarget(0xFF000000u, 0);
    if (renderer.AddVertexBuffer(nullptr, 0, &buffer) != 0) std::abort();
    glFinish();
  }
  // Needs a completed Begin, whose draw gave the buffer the GL copy that is cleared here while
  // still on the device thread.
  void End() {
    renderer.End3DRenderer(0);
    renderer.DetachTargetImage();
    MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer)->OnClearBuffer(&buffer);
  }
  ~Scene() { delete target; }
};

void BM_DirectRendererAddVertexBuffer(benchmark::State& state) {
  Grid grid;
  OnDevice([&] {
    Scene scene(grid);
    scene.Begin();
    // A skipped state makes the loop below run no iterations, so control still reaches End and the
    // target is detached.
    if (!Context()->GetDefaultProgram(0)) state.SkipWithError("no default program");
    // Read after Begin, so its warm-up draw isn't counted. A rise of 100 over 100 iterations
    // reports 1 draw per iteration; the fallback divisor of 1 avoids dividing by zero.
    const uint32_t before = Context()->FrameCounters().drawCalls;
    for (auto _ : state) {
      scene.renderer.AddVertexBuffer(nullptr, 0, &scene.buffer);
      glFinish();
    }
    state.counters["draws"] =
        double(Context()->FrameCounters().drawCalls - before) / double(state.iterations() ? state.iterations() : 1);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(grid.indices.size() / 3));
    scene.End();
  });
}

// Begin lets the renderer make the GL copy, compile the program and write its uniforms; this
// function then binds those same objects by hand, so the two sides differ only in the calls around
// the draw.
void BM_PlainDrawElements(benchmark::State& state) {
  Grid grid;
  OnDevice([&] {
    Scene scene(grid);
    scene.Begin();
    MGLOpenGLContext* context = Context();
    auto* program = static_cast<MGLOpenGLDefaultShader*>(context->SelectDefaultProgram(0x400));
    MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&scene.buffer);
    MGLOpenGLVertexBuffer::GLResource* r = vb ? vb->Commit(context) : nullptr;
    const MGLOpenGLVertexBuffer::MeshSlot* slot = vb ? vb->GetSlot(0) : nullptr;
    // The stream table below is valid only for the interleaved layout, so another layout skips the
    // benchmark. End comes before the return because the destructor needs a detached target.
    if (!program || !r || !slot || !r->interleaved) {
      state.SkipWithError("no GL copy in the interleaved layout");
      scene.End();
      return;
    }
    // The program keeps the uniforms the renderer's draw wrote.
    glUseProgram(program->GetProgram());
    // The entry point is null where vertex array objects aren't supported. The index buffer
    // binding belongs to the bound vertex array, so this precedes the buffer bindings.
    if (glBindVertexArray) glBindVertexArray(0);
    glBindBuffer(gl::ARRAY_BUFFER, r->vertexBuffer);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer);
    const auto location = [&](const char* name) {
      return program->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf(name)));
    };
    // One vertex is 40 bytes: position 12, normal 12, texture coordinate 8 and two 4-byte colours.
    // The morph inputs read the same bytes as their base inputs, so any blend of the two gives the
    // unmorphed vertex. Normalized bytes reach the shader as 0 to 1.
    struct Stream {
      const char* name;
      int32_t size;
      gl::GLenum type;
      bool normalized;
      uint64_t offset;
    } const streams[] = {
        {"a_vVertexPosition", 3, gl::FLOAT, false, 0},    {"a_vVertexNormal", 3, gl::FLOAT, false, 12},
        {"a_vTextureCoord", 2, gl::FLOAT, false, 24},     {"a_vVertexMulColor", 4, gl::UNSIGNED_BYTE, true, 32},
        {"a_vVertexAddColor", 4, gl::UNSIGNED_BYTE, true, 36}, {"a_vMorphPosition", 3, gl::FLOAT, false, 0},
        {"a_vMorphNormal", 3, gl::FLOAT, false, 12},      {"a_vMorphTextureCoord", 2, gl::FLOAT, false, 24},
        {"a_vMorphMulColor", 4, gl::UNSIGNED_BYTE, true, 32}, {"a_vMorphAddColor", 4, gl::UNSIGNED_BYTE, true, 36},
    };
    for (const Stream& s : streams) {
      const int32_t at = location(s.name);
      // A negative location means the linked program has no such input.
      if (at < 0) continue;
      glEnableVertexAttribArray(gl::GLuint(at));
      glVertexAttribPointer(gl::GLuint(at), s.size, s.type, s.normalized ? gl::TRUE : gl::FALSE, 40,
                            reinterpret_cast<const void*>(slot->vertexOffset + s.offset));
    }
    // The one identity instance, as the program's draws set it.
    const char* rows[3] = {"a_matInstancingModelView0", "a_matInstancingModelView1", "a_matInstancingModelView2"};
    // No array is enabled for these inputs, so every vertex gets the constant. Row k has its 1 in
    // column k, and the zero in the fourth column means no translation.
    for (int k = 0; k < 3; ++k) {
      const int32_t at = location(rows[k]);
      if (at >= 0) glVertexAttrib4f(gl::GLuint(at), k == 0, k == 1, k == 2, 0);
    }
    if (location("a_vInstancingMulColor") >= 0) glVertexAttrib4f(gl::GLuint(location("a_vInstancingMulColor")), 1, 1, 1, 1);
    if (location("a_vInstancingAddColor") >= 0) glVertexAttrib4f(gl::GLuint(location("a_vInstancingAddColor")), 0, 0, 0, 0);
    const gl::GLsizei count = gl::GLsizei(grid.indices.size());
    const void* at = reinterpret_cast<const void*>(slot->indexOffset);
    glDrawElements(gl::TRIANGLES, count, r->indexType, at);
    glFinish();
    // Neither this loop nor the renderer's clears the target between draws, which keeps the pixel
    // work alike.
    for (auto _ : state) {
      glDrawElements(gl::TRIANGLES, count, r->indexType, at);
      glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(grid.indices.size() / 3));
    for (const Stream& s : streams)
      if (location(s.name) >= 0) glDisableVertexAttribArray(gl::GLuint(location(s.name)));
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0);
    // The raw calls changed bindings without going through the context object, so its vertex
    // record and program are reset before the renderer is used again in End.
    context->SetBoundVertexRecord(nullptr, nullptr);
    glUseProgram(0);
    context->UseProgram(nullptr);
    scene.End();
  });
}

}  // namespace

// Wall time is used because llvmpipe rasterises on worker threads, whose work the calling thread's
// CPU time would leave out.
BENCHMARK(BM_DirectRendererDrawImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainQuadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainQuadLoopClientArrays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DirectRendererAddVertexBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainDrawElements)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
