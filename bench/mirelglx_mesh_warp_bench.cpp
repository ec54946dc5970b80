// The mesh warp filter on a 1280 x 720 image, 32 x 32 cells displaced by a
// smooth wave (edges pinned), in drawing mode (the mesh drawn into a target)
// and in apply mode (the image rewritten through its work copy), beside
// libvips' vips_mapim on the equivalent map (each target pixel's source
// point, bilinear). One frame per iteration; frames per second in
// items_per_second.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Warps one generated picture in three ways and times a frame of each. Prepare gives a filter the
// WaveEffector and updates it once; the draw benchmark then renders into a target image, the apply
// benchmark rewrites its own image, and the vips benchmark samples the same Frame() pixels through
// the map from MakeMap. Wave is the single source of the displacement: the effector adds it to the
// mesh vertices and MakeMap subtracts it, so a change there reaches both sides.
constexpr int32_t kW = 1280, kH = 720, kCells = 32;
constexpr double kAmplitude = 6.0;

// The displacement at a point of the source.
void Wave(double x, double y, double* dx, double* dy) {
  *dx = kAmplitude * std::sin(y / kH * 6.283185307179586 * 2);
  *dy = kAmplitude * std::sin(x / kW * 6.283185307179586 * 3);
}

class WaveEffector : public MGLSpriteFilterMeshWarp::Effector {
 public:
  bool Update(MGLSprite*, MGLSpriteFilterMeshWarp*, uint32_t) override { return false; }
  void Apply(MGLSpriteFilterMeshWarp*, S2DFloatVector* v, const S2DFloatVector* s, int32_t columns,
             int32_t rows) override {
    // A side of n cells has n + 1 vertices, so 32 x 32 cells give 33 x 33 = 1,089. The wave is
    // taken at s, so offsets already added to v do not alter it.
    for (int32_t i = 0; i < (columns + 1) * (rows + 1); ++i) {
      double dx, dy;
      Wave(s[i].x, s[i].y, &dx, &dy);
      v[i].x += float(dx);
      v[i].y += float(dy);
    }
  }
};

std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> bytes(size_t(kW) * kH * 4);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t* p = bytes.data() + (size_t(y) * kW + x) * 4;
      // The third byte wraps: at x = 160, y = 0 the product is 400, stored as 144.
      p[0] = uint8_t(x * 255 / kW), p[1] = uint8_t(y * 255 / kH), p[2] = uint8_t(((x / 16) ^ (y / 16)) * 40);
      p[3] = 255;
    }
  return bytes;
}

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = MakeFrame();
  return frame;
}

void Fill(MGLImage& image) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  // Rows are copied one by one because the image's pitchLine may differ from the 5,120 bytes of a
  // packed row.
  for (int32_t y = 0; y < kH; ++y)
    std::memcpy(b.pixels + y * b.info.pitchLine, Frame().data() + size_t(y) * kW * 4, size_t(kW) * 4);
}

void Prepare(MGLSpriteFilterMeshWarp& filter, bool drawing) {
  filter.SetDrawingMode(drawing);
  filter.SetSourceSize(kW, kH);
  filter.SetMeshSize(kCells, kCells);
  filter.AddEffector(new WaveEffector);
  filter.UpdateFilter(nullptr, 16);
}

void BM_MeshWarpDraw(benchmark::State& state) {
  MGLImage image, target;
  if (image.CreateImage(kW, kH, formatARGB, 32, 0) != 0 || target.CreateImage(kW, kH, formatARGB, 32, 0) != 0) {
    state.SkipWithError("no image");
    return;
  }
  Fill(image);
  MGLSpriteFilterMeshWarp filter;
  Prepare(filter, true);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  context.AttachTargetImage(&target, nullptr, nullptr);
  for (auto _ : state) {
    context.FillClearTarget(0, 0);
    filter.Draw(&context, MGLPaintParam(), &image);
    // Finish belongs inside the loop, so that work the context still has pending counts towards
    // this frame.
    context.Finish();
  }
  context.DetachTargetImage();
  state.SetItemsProcessed(state.iterations());
}

void BM_MeshWarpApply(benchmark::State& state) {
  MGLImage image;
  if (image.CreateImage(kW, kH, formatARGB, 32, 0) != 0) {
    state.SkipWithError("no image");
    return;
  }
  Fill(image);
  MGLSpriteFilterMeshWarp filter;
  Prepare(filter, false);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  // The image is filled once, so from the second frame on the filter works on its own earlier
  // output; refilling here would add a copy of 3,686,400 bytes to the timing.
  for (auto _ : state) {
    filter.ApplyFilter(&context, &image);
    context.Finish();
  }
  state.SetItemsProcessed(state.iterations());
}

// The map vips_mapim samples: for each target pixel the source point the
// mesh carries onto it (the wave taken back, close enough for its small
// amplitude), pinned edges kept.
std::vector<float> MakeMap() {
  std::vector<float> map(size_t(kW) * kH * 2);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      double dx, dy;
      Wave(x, y, &dx, &dy);
      // Integer division gives a border 40 pixels wide and 22 high, where the map is the identity.
      const bool edge = x < kW / kCells || y < kH / kCells || x >= kW - kW / kCells || y >= kH - kH / kCells;
      float* m = map.data() + (size_t(y) * kW + x) * 2;
      // At x = 640, y = 90 the wave is (6, 0), so that target pixel samples the source at (634,
      // 90).
      m[0] = float(edge ? x : x - dx);
      m[1] = float(edge ? y : y - dy);
    }
  return map;
}

void BM_VipsMapim(benchmark::State& state) {
  vips_concurrency_set(1);
  const std::vector<float> map = MakeMap();
  for (auto _ : state) {
    // libvips uses the caller's memory without copying it, so the frame and the map must outlive
    // these images.
    VipsImage* in = vips_image_new_from_memory(Frame().data(), Frame().size(), kW, kH, 4, VIPS_FORMAT_UCHAR);
    VipsImage* index =
        vips_image_new_from_memory(map.data(), map.size() * sizeof(float), kW, kH, 2, VIPS_FORMAT_FLOAT);
    VipsImage* out = nullptr;
    if (vips_mapim(in, &out, index, nullptr) != 0) {
      state.SkipWithError("vips_mapim failed");
      g_object_unref(index);
      g_object_unref(in);
      break;
    }
    size_t size = 0;
    // libvips evaluates on demand: vips_mapim sets up the operation and this write computes the
    // pixels, so it must stay in the timed loop. The returned buffer belongs to the caller, hence
    // g_free.
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(index);
    g_object_unref(in);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MeshWarpDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshWarpApply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsMapim)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  // With the operation cache at zero, no earlier vips_mapim result is kept for reuse between
  // iterations.
  vips_cache_set_max(0);
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  vips_shutdown();
  return 0;
}
