// The software rasteriser (SSE family) against Mesa llvmpipe through
// OSMesa: 1024 x 768 frames of 10,000 and 100,000 triangles, Gouraud and
// bilinear textured (256 x 256, wrapped, texture colour only), depth
// tested, drawn by 1, 2 and 4 worker contexts (each its own render context
// on a band of rows, InheritState) against llvmpipe with LP_NUM_THREADS
// set to the same count. Same triangles in the same eye-space positions
// with the same perspective on both sides.
//
// llvmpipe reads LP_NUM_THREADS once per process, so the program runs
// itself once per thread count for the peer ("--peer N" measures llvmpipe
// only and prints one line per scene). Run without arguments.
#include <algorithm>
#include <functional>
#include <thread>

#include "bench/osmesa_raster_bench.h"
#include "zsl/zsl_processor.h"
#include "zsl/zsl_stack_heap.h"

namespace {

using namespace osmesa_raster_bench;

constexpr double kSecondsPerCase = 1.5;

struct Ours : OursBase {
  RenderKernelTable* main = nullptr;

  Ours() {
    main = zglCreateRenderKernel();
    const float projection[3] = {kCx, kCy, kFocal};
    main->slots.AttachTarget(main, &target, nullptr, &depthImage, projection);
    main->slots.SetRenderFlags(main, ZGL_RENDER_BILINEAR);
  }
  ~Ours() override { main->slots.Release(main); }

  // One worker: clears its band and draws every primitive into it.
  static void Band(RenderKernelTable* w, ZSLStackHeapHandle stack, const Descriptions& d, uint32_t* pixels,
                   uint32_t* depth, int top, int bottom) {
    std::fill(pixels + size_t(top) * kWidth, pixels + size_t(bottom + 1) * kWidth, 0xff000000u);
    std::fill(depth + size_t(top) * kWidth, depth + size_t(bottom + 1) * kWidth, ZGL_FAR_DEPTH_BITS);
    for (E3D_PRIMITIVE_POLYGON* p : d.polygons) {
      void* rec = w->slots.PreparePrimitive(w, stack, p);
      if (rec) rec = w->slots.ProcessPrimitive(w, stack, rec);
      if (rec && w->slots.SetUpPrimitive(w, rec) == 0) w->slots.DrawPrimitive(w);
      zslStackHeapFree(stack);
    }
  }

  double FramesPerSecond(const Descriptions& d, int workers) override {
    const size_t n = static_cast<size_t>(workers);
    std::vector<RenderKernelTable*> ctx(n);
    std::vector<ZSLStackHeapHandle> stacks(n);
    std::vector<int> top(n), bottom(n);
    for (int k = 0; k < workers; ++k) {
      ctx[size_t(k)] = zglCreateRenderKernel();
      top[size_t(k)] = kHeight * k / workers;
      bottom[size_t(k)] = kHeight * (k + 1) / workers - 1;
      const ZGL_RECT band{0, top[size_t(k)], kWidth - 1, bottom[size_t(k)]};
      ctx[size_t(k)]->slots.InheritState(ctx[size_t(k)], main, &band);
      stacks[size_t(k)] = zslStackHeapCreate(0x4000, 0, 0);
    }
    const double fps = osmesa_raster_bench::FramesPerSecond(kSecondsPerCase, [&] {
      std::vector<std::thread> threads;
      for (int k = 1; k < workers; ++k)
        threads.emplace_back(Band, ctx[size_t(k)], stacks[size_t(k)], std::cref(d), pixels.data(), depth.data(),
                             top[size_t(k)], bottom[size_t(k)]);
      Band(ctx[0], stacks[0], d, pixels.data(), depth.data(), top[0], bottom[0]);
      for (auto& t : threads) t.join();
    });
    for (int k = 0; k < workers; ++k) {
      zslStackHeapDestroy(stacks[size_t(k)]);
      ctx[size_t(k)]->slots.Release(ctx[size_t(k)]);
    }
    return fps;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Setup setup{{{10000, false}, {10000, true}, {100000, false}, {100000, true}},
                    {1, 2, 4},
                    kSecondsPerCase,
                    "QUILLON_RASTER_DUMP",
                    [] { return std::unique_ptr<OursBase>(new Ours); }};
  return Main(setup, argc, argv);
}
