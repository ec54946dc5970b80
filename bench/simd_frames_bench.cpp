// Movie frame kernels on 1920 x 1080 32-bit frames and cloth collision
// queries against a mesh of 2,048 triangles. Range 0: 1 = the SIMD forms
// (processor flags as detected), 0 = the plain forms (flags cleared).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/simd_bench_frame.h"
#include "simd/e3d_records.h"
#include "simd/zgl_cloth_collision.h"
#include "simd/zgl_movie_frames.h"

namespace {

using bench_simd::FormScope;
using bench_simd::kHeight;
using bench_simd::kPixels;
using bench_simd::kWidth;

// A 32-bit frame of repeatable noise together with its image record. The record points into the
// vector, so a Frame is meant to be used where it was built and not copied.
struct Frame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kPixels) * 4);
  ZGL_IMAGE_INFO info{};
  explicit Frame(uint32_t seed) {
    // A linear congruential generator that wraps at 32 bits and keeps the top byte of each state.
    // Seed 1 gives 1,015,568,748 first, so the first byte is 60. Equal seeds give equal frames,
    // which keeps runs comparable.
    for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    info.width = kWidth;
    info.height = kHeight;
    info.bitsPerPixel = 32;
    // Rows follow each other without padding, 7,680 bytes apart.
    info.pitch = kWidth * 4;
    info.pixels = bytes.data();
  }
};

// Range 1: 0 copy, 1 average, 2 difference, 3 sum of differences, 4 smoothing.
void BM_MovieFrame(benchmark::State& state) {
  FormScope form(state);
  Frame a(1), b(2), c(3);
  for (auto _ : state) {
    switch (state.range(1)) {
      case 0: zglCopyImagePixels(&c.info, &a.info); break;
      case 1: zglAverageImages(&c.info, &a.info, &b.info); break;
      case 2: zglApplyDifferenceImage(&c.info, &a.info); break;
      // The sum is the only result of this kernel, so it is the value that has to be kept from
      // being optimised away.
      case 3: benchmark::DoNotOptimize(zglSumAbsoluteDifference(&a.info, &b.info)); break;
      default: zglSmoothImage(&c.info, &a.info, nullptr); break;
    }
    benchmark::DoNotOptimize(c.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// A 32 x 32 grid of bumps (2,048 triangles); range 1: 0 contains, 1 sphere
// contacts, 2 segment crossings, 256 queries each.
void BM_ClothCollision(benchmark::State& state) {
  FormScope form(state);
  const int side = 32;
  std::vector<E3D_FLOAT_VECTOR> vertices;
  for (int y = 0; y <= side; ++y)
    for (int x = 0; x <= side; ++x)
      vertices.push_back({float(x) - side / 2.0f, float(y) - side / 2.0f, 0.4f * std::sin(float(x * 3 + y)), 0});
  // The first word is a placeholder for the size in bytes, set once the block is complete. The
  // second is the number of triangles.
  std::vector<uint32_t> block = {0, uint32_t(side * side * 2)};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const uint32_t a = uint32_t(y * (side + 1) + x), b = a + 1, c = a + uint32_t(side + 1), d = c + 1;
      // Each triangle is its corner count, 3, and then three vertex indices. The cell at x = 1, y
      // = 0 has corners 1, 2, 34 and 35 and becomes (1, 2, 35) and (1, 35, 34), which share a
      // diagonal and run the same way round.
      block.insert(block.end(), {3, a, b, d, 3, a, d, c});
    }
  // 2 + 2,048 * 4 = 8,194 words, or 32,776 bytes. The size of the mesh record is computed from
  // this value, so it must be set first.
  block[0] = uint32_t(block.size() * 4);
  std::vector<uint8_t> bytes(e3dMemoryPrimitiveSize(E3D_PRIM_MESH, uint32_t(vertices.size()), block[0]));
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data());
  mesh->header.kind = E3D_PRIM_MESH;
  mesh->header.count = uint32_t(vertices.size());
  // The record refers to the vertex vector, which has to stay alive as long as the mesh is in use.
  mesh->positions = vertices.data();
  std::memcpy(e3dMeshIndexBlock(mesh), block.data(), block.size() * 4);
  ClothCollisionMesh* m = zglCreateClothCollisionMesh();
  const void* list[1] = {bytes.data()};
  m->SetMesh(m, list, 1);
  std::vector<float> points(256 * 6);
  uint32_t seed = 9;
  // 24 random bits divided by 2^24 lie in [0, 1), so the coordinates lie in [-16, 16), the extent
  // of the grid.
  for (float& p : points) p = (float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f) * side;
  // Both ends of a query get the same small height, within 0.16 of zero. That keeps the queries
  // near the bumps, where triangles have to be tested.
  for (int i = 0; i < 256; ++i) points[i * 6 + 2] = points[i * 6 + 5] = 0.01f * points[i * 6 + 2];
  for (auto _ : state) {
    int32_t hits = 0, flag;
    float q[3], n[3], v[3] = {0, 0, -1};
    for (int i = 0; i < 256; ++i) {
      const float* p = &points[i * 6];
      if (state.range(1) == 0)
        m->ContainsSphere(m, p, 0.5f, &flag);
      else if (state.range(1) == 1)
        m->CollideSphere(m, p, 0.5f, &flag, q, n, v);
      else
        m->CollideSegment(m, p, p + 3, 0.3f, &flag, q, n, v);
      // Adding up the flags makes every query's result count towards a value that is kept.
      hits += flag;
    }
    benchmark::DoNotOptimize(hits);
  }
  m->Release(m);
  // An item is one query here, not a pixel.
  state.SetItemsProcessed(state.iterations() * 256);
}

}  // namespace

BENCHMARK(BM_MovieFrame)->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClothCollision)->ArgsProduct({{1, 0}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
