// 1000 random rectangles (4 to 128 pixels a side) packed by the area
// allocator and by stb_rect_pack, both limited to 2048 x 2048, in one run.
// Counters: "placed" and "fill" (placed area over the bounding box of the
// placements).
#include <benchmark/benchmark.h>

#include <vector>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include "common/mirelgl/mgl_area_allocator.h"

namespace {

using namespace MirelGL;

constexpr int kCount = 1000;
constexpr int kLargest = 2048;

// The seed is fixed and the list is built once, so both packers get the same 1000 sizes in the
// same order. Both benchmarks fetch it before their timed loop, which keeps the generation out of
// the measurement.
const std::vector<MGLSize>& Sizes() {
  static const std::vector<MGLSize> sizes = [] {
    std::vector<MGLSize> s(kCount);
    uint32_t seed = 4242;
    auto next = [&] {
      // The product wraps modulo 2^32 as unsigned arithmetic does. The low 8 bits are dropped
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525 + 1013904223;
      return seed >> 8;
    };
    // The remainder is 0 to 124, so a side is 4 to 128 pixels.
    for (MGLSize& z : s) z = MGLSize(int32_t(4 + next() % 125), int32_t(4 + next() % 125));
    return s;
  }();
  return sizes;
}

void Report(benchmark::State& state, int placed, int64_t area, int64_t right, int64_t bottom) {
  state.counters["placed"] = placed;
  // An area of 3,000,000 in a box of 2048 x 2000 gives about 0.73. With nothing placed both
  // extents are 0, and the test avoids dividing by zero.
  state.counters["fill"] = right && bottom ? double(area) / double(right * bottom) : 0.0;
}

void BM_AreaAllocator(benchmark::State& state) {
  const std::vector<MGLSize>& sizes = Sizes();
  std::vector<MGLAreaAllocator::Cell*> cells(kCount);
  uint32_t placed = 0;
  int64_t area = 0, right = 0, bottom = 0;
  for (auto _ : state) {
    // A new allocator per iteration starts empty, and its set-up and destruction count in the
    // time. The cells are read below while it is still alive.
    MGLAreaAllocator allocator(uint32_t(state.range(0)), MGLSize(16, 16), MGLSize(kLargest, kLargest));
    placed = allocator.AllocateAreas(cells.data(), sizes.data(), kCount, nullptr);
    benchmark::DoNotOptimize(cells.data());
    area = right = bottom = 0;
    for (const auto* c : cells) {
      // A null cell is a rectangle without a place, so it adds nothing to area or extents.
      if (!c) continue;
      area += int64_t(c->rect.w) * c->rect.h;
      right = std::max<int64_t>(right, c->rect.x + c->rect.w);
      bottom = std::max<int64_t>(bottom, c->rect.y + c->rect.h);
    }
  }
  Report(state, int(placed), area, right, bottom);
}
BENCHMARK(BM_AreaAllocator)->Arg(0)->Arg(MGLAreaAllocator::flagPowerOf2);

void BM_StbRectPack(benchmark::State& state) {
  const std::vector<MGLSize>& sizes = Sizes();
  std::vector<stbrp_rect> rects(kCount);
  // One node per pixel of target width lets stb pack without rounding the widths up.
  std::vector<stbrp_node> nodes(kLargest);
  int placed = 0;
  int64_t area = 0, right = 0, bottom = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      rects[i].id = i;
      rects[i].w = sizes[i].w;
      rects[i].h = sizes[i].h;
    }
    stbrp_context context;
    // This resets context and nodes, so no iteration sees the skyline left by the one before.
    stbrp_init_target(&context, kLargest, kLargest, nodes.data(), kLargest);
    stbrp_pack_rects(&context, rects.data(), kCount);
    benchmark::DoNotOptimize(rects.data());
    placed = 0;
    area = right = bottom = 0;
    for (const stbrp_rect& r : rects) {
      if (!r.was_packed) continue;
      ++placed;
      area += int64_t(r.w) * r.h;
      right = std::max<int64_t>(right, r.x + r.w);
      bottom = std::max<int64_t>(bottom, r.y + r.h);
    }
  }
  Report(state, placed, area, right, bottom);
}
BENCHMARK(BM_StbRectPack);

}  // namespace

BENCHMARK_MAIN();
