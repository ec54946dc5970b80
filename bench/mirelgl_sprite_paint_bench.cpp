// A frame of N 64 x 64 ARGB sprites with random rotation and zoom painted
// into a 1280 x 720 target through the standard render context, against
// pixman compositing the same images with the same transforms (OVER,
// bilinear). Range 0 is the sprite count.
//
// BM_SpriteTree: UpdateFrame and Paint of a sprite tree (the whole path).
// BM_ContextDraw: the same draws handed straight to the render context.
// BM_Pixman: pixman_image_composite32 per sprite over its bounding box.
// The time per iteration (ms) is the time of a frame.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"

namespace {

using namespace MirelGL;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kSide = 64;
constexpr int32_t kImages = 16;
constexpr uint32_t kBackground = 0xFF203040;

// x and y are where the centre of the sprite lands in the target, not its corner. The zoom is the
// same in both directions.
struct Placement {
  double x, y, degrees, zoom;
};

// The fixed seed gives all three benchmarks the same scene. The braced list draws from left to
// right, so the first 1000 placements of the larger scene are those of the smaller one.
std::vector<Placement> Placements(int32_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> px(0, kWidth), py(0, kHeight), angle(0, 360), zoom(0.5, 2.0);
  std::vector<Placement> out(static_cast<size_t>(n));
  for (auto& p : out) p = {px(rng), py(rng), angle(rng), zoom(rng)};
  return out;
}

// Premultiplied sprite pixels: a disc with a soft edge over a gradient.
std::vector<uint32_t> SpritePixels(int32_t k) {
  std::vector<uint32_t> p(size_t(kSide) * kSide);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      // Pixel indexes run from 0 to 63, so the middle of the square lies at 31.5.
      const double d = std::hypot(x - 31.5, y - 31.5);
      // The edge fades over four pixels: 4 * 63.75 = 255 at distance 28, 127 at distance 30, and 0
      // from 32 on.
      const uint32_t a = d < 28 ? 255 : d < 32 ? uint32_t((32 - d) * 63.75) : 0;
      // The masks let the gradients wrap around instead of clamping: x = 63 with k = 15 gives 447,
      // which becomes 191.
      const uint32_t r = uint32_t(x * 4 + k * 13) & 255, g = uint32_t(y * 4) & 255, b = uint32_t(k * 16) & 255;
      // Multiplying by alpha keeps each colour at or below its alpha, which the OVER operator
      // relies on. A red of 200 at alpha 127 is stored as 99.
      p[size_t(y) * kSide + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  return p;
}

// Holds each picture twice under the same index, as raw words for pixman and as an MGLImage for
// the engine, so both sides draw equal pixels.
struct Scene {
  std::vector<std::vector<uint32_t>> pixels;
  std::vector<std::unique_ptr<MGLImage>> images;
  Scene() {
    for (int32_t k = 0; k < kImages; ++k) {
      pixels.push_back(SpritePixels(k));
      auto img = std::make_unique<MGLImage>();
      img->CreateImage(kSide, kSide, formatARGB, 32, 0);
      for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) img->SetPixel(x, y, &pixels.back()[size_t(y) * kSide + x]);
      images.push_back(std::move(img));
    }
  }
};

// Made once and never destroyed: its images must not outlive the system
// layer, which main closes first.
Scene& TheScene() {
  // Built on the first call, which comes from a running benchmark and so after main has
  // initialised the system layer.
  static Scene* scene = new Scene;
  return *scene;
}

void BM_SpriteTree(benchmark::State& state) {
  Scene& scene = TheScene();
  MGLImage target;
  target.CreateImage(kWidth, kHeight, formatARGB, 32, 0);
  MGLSprite root;
  std::vector<std::unique_ptr<MGLSprite>> children;  // not owned by the tree; go first
  const auto places = Placements(int32_t(state.range(0)));
  for (size_t i = 0; i < places.size(); ++i) {
    children.push_back(std::make_unique<MGLSprite>());
    MGLSprite* child = children.back().get();
    // The 16 images are used in turn, so sprite 17 shows image 1. The other two benchmarks pick
    // theirs the same way.
    child->AttachImage(scene.images[i % kImages].get(), nullptr);
    // The pivot is the middle of the image, (32, 32), the same point the other benchmarks place at
    // x and y.
    child->SetCenterPosition(kSide / 2.0, kSide / 2.0);
    child->SetPosition(places[i].x, places[i].y);
    child->SetZoom(places[i].zoom, places[i].zoom);
    child->SetRotation(places[i].degrees);
    root.AddChild(child);
  }
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  for (auto _ : state) {
    root.UpdateFrame(16);
    context.AttachTargetImage(&target, nullptr, nullptr);
    context.ResetTransformation();
    context.FillClearTarget(kBackground, 0);
    root.Paint(&context, nullptr, -1);
    // Finish stands inside the loop and before the detach, so its cost is part of the frame time.
    context.Finish();
    context.DetachTargetImage();
  }
}

void BM_ContextDraw(benchmark::State& state) {
  Scene& scene = TheScene();
  MGLImage target;
  target.CreateImage(kWidth, kHeight, formatARGB, 32, 0);
  const auto places = Placements(int32_t(state.range(0)));
  std::vector<MGLAffine> affines;
  for (const auto& p : places) {
    MGLAffine a;
    a.SetRotation(p.degrees * kMGLDegreeToRadian);
    // The zoom goes into the four linear terms first, because the translation below is computed
    // from the scaled values.
    a.a11 *= float(p.zoom);
    a.a21 *= float(p.zoom);
    a.a12 *= float(p.zoom);
    a.a22 *= float(p.zoom);
    // Chosen so that (32, 32) maps to the placement. With no rotation, zoom 2 and x = 100 this
    // gives 100 - 64 = 36, and 2 * 32 + 36 is 100 again.
    a.a13 = float(p.x - a.a11 * kSide / 2 - a.a12 * kSide / 2);
    a.a23 = float(p.y - a.a21 * kSide / 2 - a.a22 * kSide / 2);
    affines.push_back(a);
  }
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  for (auto _ : state) {
    context.AttachTargetImage(&target, nullptr, nullptr);
    context.FillClearTarget(kBackground, 0);
    for (size_t i = 0; i < places.size(); ++i) {
      MGLPaintParam param;
      // Points into the vector, which was filled completely before the loop and so no longer moves
      // its elements.
      param.pAffine = &affines[i];
      context.DrawImage(param, scene.images[i % kImages].get(), nullptr);
    }
    context.Finish();
    context.DetachTargetImage();
  }
}

void BM_Pixman(benchmark::State& state) {
  Scene& scene = TheScene();
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  // The image draws straight into the vector's memory with a row of 1280 * 4 = 5120 bytes, so the
  // vector must outlive it.
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, out.data(), kWidth * 4);
  const auto places = Placements(int32_t(state.range(0)));
  // A source image with its transform set and the clipped box it covers in the target. All of it
  // is worked out before timing, so the loop measures compositing only.
  struct Prepared {
    pixman_image_t* src;
    int32_t x0, y0, w, h;
  };
  std::vector<Prepared> prepared;
  for (size_t i = 0; i < places.size(); ++i) {
    const auto& p = places[i];
    const double c = std::cos(p.degrees * kMGLDegreeToRadian) * p.zoom;
    const double s = std::sin(p.degrees * kMGLDegreeToRadian) * p.zoom;
    // The target position of the source corner (0, 0), solved so that the centre (32, 32) lands on
    // the placement.
    const double tx = p.x - c * kSide / 2 + s * kSide / 2, ty = p.y - s * kSide / 2 - c * kSide / 2;
    // Inverse of [c -s; s c] / zoom^2 with the translation.
    const double det = c * c + s * s;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // Pixman maps target positions back to source positions, so it needs the inverse. At zoom 2
    // without rotation, c / det is 2 / 4 = 0.5; with tx = 36 the offset is -18, and target x = 100
    // reads source x = 50 - 18 = 32.
    t.matrix[0][0] = pixman_double_to_fixed(c / det);
    t.matrix[0][1] = pixman_double_to_fixed(s / det);
    t.matrix[0][2] = pixman_double_to_fixed(-(c * tx + s * ty) / det);
    t.matrix[1][0] = pixman_double_to_fixed(-s / det);
    t.matrix[1][1] = pixman_double_to_fixed(c / det);
    t.matrix[1][2] = pixman_double_to_fixed((s * tx - c * ty) / det);
    auto& pixels = scene.pixels[i % kImages];
    // Wraps the scene's pixels without copying them; they stay alive as long as the process.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, pixels.data(), kSide * 4);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Starts inside out, beyond any corner, so that the first corner replaces all four bounds.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // The two bits of k select the corner: 0 is (0, 0), 1 is (64, 0), 2 is (0, 64) and 3 is (64,
    // 64).
    for (int k = 0; k < 4; ++k) {
      const double sx = (k & 1) * kSide, sy = (k >> 1) * kSide;
      const double dx = c * sx - s * sy + tx, dy = s * sx + c * sy + ty;
      x0 = std::min(x0, dx);
      y0 = std::min(y0, dy);
      x1 = std::max(x1, dx);
      y1 = std::max(y1, dy);
    }
    // Rounds outward to whole pixels and then clips to the target.
    const int32_t ix0 = std::max(0, int32_t(std::floor(x0))), iy0 = std::max(0, int32_t(std::floor(y0)));
    const int32_t ix1 = std::min(kWidth, int32_t(std::ceil(x1))), iy1 = std::min(kHeight, int32_t(std::ceil(y1)));
    // A negative extent becomes 0, and the paint loop skips such a box.
    prepared.push_back({src, ix0, iy0, std::max(0, ix1 - ix0), std::max(0, iy1 - iy0)});
  }
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), kBackground);
    // The box origin is passed both as source and as target position, so the transform is fed
    // target coordinates. The order of the vector is kept, as later sprites cover earlier ones.
    for (const Prepared& p : prepared)
      if (p.w && p.h)
        pixman_image_composite32(PIXMAN_OP_OVER, p.src, nullptr, dst, p.x0, p.y0, 0, 0, p.x0, p.y0, p.w, p.h);
  }
  // Releases just the image objects; the pixels still belong to the scene.
  for (const Prepared& p : prepared) pixman_image_unref(p.src);
  pixman_image_unref(dst);
}

BENCHMARK(BM_SpriteTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextDraw)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pixman)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A main of its own is needed for the order: the system layer first, then the processor
  // detection, then the benchmarks that build the scene and use the kernels, and the system layer
  // closed last.
  MSystem::Initialize();
  qlnDetectProcessor(0);  // the kernels as the engine's start-up selects them
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
