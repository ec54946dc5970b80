// Vertex lighting of 4,096 vertices with an ambient light, two directional
// lights with specular, a point light and fog: the SSE form four points a
// step, the same SSE formulas one point a call (the plain loop, compiled
// -O2 like every benchmark), and the x87-formula plain form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "simd/e3d_records.h"
#include "simd/zgl_render_state.h"
#include "simd/zgl_vertex_lighting.h"
#include "zsl/qln_library.h"

namespace {

// A multiple of four, so the form that takes four points a step has no remainder to handle.
constexpr int kVertices = 4096;

// Opens the library, creates a render kernel with its lights, and fills the vertex arrays. Each
// benchmark builds its own Scene outside the timed loop, so all three forms light identical input.
struct Scene {
  RenderKernelTable* r;
  E3D_SURFACE_ATTRIBUTE surface{};
  // Normals and positions use four floats a vertex, the fourth left at zero. Colours use two words
  // a vertex.
  std::vector<float> normals = std::vector<float>(kVertices * 4), positions = std::vector<float>(kVertices * 4);
  std::vector<uint32_t> colours = std::vector<uint32_t>(kVertices * 2), work = std::vector<uint32_t>(kVertices * 2);
  Scene() {
    qlnInitializeLibrary();
    r = zglCreateRenderKernel();
    const std::vector<E3D_LIGHT_DESC> lights = {
        {E3D_LIGHT_AMBIENT, {30, 30, 40}, 0, 0, {0, 0, 0}, nullptr},
        {E3D_LIGHT_DIRECTIONAL, {255, 240, 200}, 0.8f, 0, {0.3f, -0.5f, 0.8f}, nullptr},
        {E3D_LIGHT_DIRECTIONAL, {60, 80, 120}, 0.5f, 0, {-0.6f, 0.2f, 0.4f}, nullptr},
        {E3D_LIGHT_POINT, {200, 120, 60}, 30.0f, 0, {2, 3, 40}, nullptr},
        {E3D_LIGHT_FOG, {100, 110, 120}, 200, 60, {0, 0, 0}, nullptr}};
    zglRenderSetLights(r, 0, int32_t(lights.size()), lights.data());
    surface.flags = 1;
    surface.diffuse = 256;
    surface.specular = 300;
    surface.sharpness = 120;
    surface.baseColorA = 0x203040;
    for (int i = 0; i < kVertices; ++i) {
      const float a = float(i) * 0.01f, b = float(i) * 0.023f;
      // The two angles advance at different rates, which spreads the normals over the sphere.
      // Their length is 1 by construction, since the squares add up to sin² b + cos² b. Vertex 0
      // gets (0, 0, -1).
      normals[i * 4] = std::cos(a) * std::sin(b);
      normals[i * 4 + 1] = std::sin(a) * std::sin(b);
      normals[i * 4 + 2] = -std::cos(b);
      positions[i * 4] = 10 * std::sin(b);
      positions[i * 4 + 1] = 10 * std::cos(a);
      // Depth runs from 20 to 80, so there are vertices on both sides of the point light at depth
      // 40.
      positions[i * 4 + 2] = 50 + 30 * std::sin(a + b);
      colours[i * 2] = 0x00c0a080;
      colours[i * 2 + 1] = 0x00101010;
    }
  }
  ~Scene() {
    // The kernel is released while the library is still open.
    r->slots.Release(r);
    qlnCloseLibrary();
  }
};

void BM_SseFourAStep(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    // Lighting changes the colours in place, so each pass starts again from the originals. This
    // copy of 32,768 bytes is timed in all three benchmarks alike.
    s.work = s.colours;
    zglSseLightVertices(s.r, &s.surface, s.normals.data(), s.positions.data(), s.work.data(), kVertices, nullptr);
    benchmark::DoNotOptimize(s.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_SseOnePointACall(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.work = s.colours;
    // The same function with a count of 1, so its four-point path has nothing to group. Vertex 5
    // starts at float 20 of the normals and positions and at word 10 of the colours. The time
    // includes 4,096 calls.
    for (int i = 0; i < kVertices; ++i)
      zglSseLightVertices(s.r, &s.surface, s.normals.data() + i * 4, s.positions.data() + i * 4, s.work.data() + i * 2,
                          1, nullptr);
    benchmark::DoNotOptimize(s.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_PlainForm(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.work = s.colours;
    // The arguments are those of BM_SseFourAStep, so the difference in time comes from the
    // lighting function alone.
    zglPlainLightVertices(s.r, &s.surface, s.normals.data(), s.positions.data(), s.work.data(), kVertices, nullptr);
    benchmark::DoNotOptimize(s.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}

}  // namespace

BENCHMARK(BM_SseFourAStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SseOnePointACall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainForm)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
