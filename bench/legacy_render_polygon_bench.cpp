// The multi-threaded polygon renderer (E3DRenderPolygon: lists, sort and
// drawing in bands by its render threads) against Mesa llvmpipe through
// OSMesa: 1024 x 768 frames of 10,000 and 100,000 bilinear textured
// triangles (256 x 256, wrapped, texture colour only), depth tested, with
// 1, 2, 4 and 8 render entries (processor count replaced) against llvmpipe
// with LP_NUM_THREADS set to the same count. The triangles are added in
// view space every frame, as the renderer's owners do.
//
// llvmpipe reads LP_NUM_THREADS once per process, so the program runs
// itself once per thread count for the peer ("--peer N" measures llvmpipe
// only and prints one line per scene). Run without arguments.
#include <algorithm>

#include "bench/osmesa_raster_bench.h"
#include "simd/e3d_render_polygon.h"

namespace {

using namespace osmesa_raster_bench;

constexpr double kSecondsPerCase = 1.0;

struct Ours : OursBase {
  // Entries: thread mode 1 for one, else one per (replaced) processor.
  double FramesPerSecond(const Descriptions& d, int entries) override {
    E3DRenderPolygon::SetProcessorCountForTesting(entries);
    E3DRenderPolygon r;
    const float projection[3] = {kCx, kCy, kFocal};
    r.Initialize(&target, nullptr, &depthImage, projection, 0x100000, 4096, entries == 1 ? 1 : 3);
    RenderKernelTable* own = r.GetRenderContext();
    own->slots.SetRenderFlags(own, ZGL_RENDER_BILINEAR);
    const double fps = osmesa_raster_bench::FramesPerSecond(kSecondsPerCase, [&] {
      std::fill(pixels.begin(), pixels.end(), 0xff000000u);
      std::fill(depth.begin(), depth.end(), ZGL_FAR_DEPTH_BITS);
      for (E3D_PRIMITIVE_POLYGON* p : d.polygons) r.AddPrimitive(p, nullptr, 0, 0, nullptr);
      r.PrepareRender();
      r.Render(nullptr, false, 0);
      r.ClearPolygons();
    });
    r.Close();
    E3DRenderPolygon::SetProcessorCountForTesting(-1);
    return fps;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Setup setup{{{10000, true}, {100000, true}},
                    {1, 2, 4, 8},
                    kSecondsPerCase,
                    "QUILLON_RENDER_POLYGON_DUMP",
                    [] { return std::unique_ptr<OursBase>(new Ours); }};
  return Main(setup, argc, argv);
}
