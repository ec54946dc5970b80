// Scenes drawn through the standard render context against pixman's OVER
// composite of the same images and transforms.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "zsl/zsl_processor.h"
#include "../support/pixman_oracle.h"


namespace mgl_render_polygon_pixman_test {
using namespace MirelGL;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 80;
constexpr int32_t kSprite = 16;

struct Placement {
  int32_t x, y;  // where the sprite's origin lands
  int32_t quarterTurns;
  int32_t scale;  // whole-number zoom
};

std::vector<uint32_t> SpritePixels(uint32_t seed, bool binary = false) {
  return test_support::RandomSpritePixels(seed, kSprite, binary);
}

MGLAffine AffineOf(const Placement& p) { return test_support::QuarterTurnAffine(p.x, p.y, p.quarterTurns, p.scale); }

// Draws every sprite through the standard context; the target's pixels.
std::vector<uint32_t> DrawOurs(const std::vector<std::vector<uint32_t>>& sprites,
                               const std::vector<Placement>& places, uint64_t stretch) {
  MGLImage target;
  EXPECT_EQ(target.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
  const uint32_t background = 0xFF204060;
  target.FillImage(&background, nullptr);
  std::vector<std::unique_ptr<MGLImage>> images;
  for (const auto& s : sprites) images.push_back(test_support::SpriteImageOf(s, kSprite));
  {
    // The kernels as the engine's start-up selects them (bilinear sampling
    // has SIMD forms only); the flags are put back afterwards.
    struct DetectedForms {
      uint32_t saved = g_qlnProcessorFlags;
      DetectedForms() { qlnDetectProcessor(0); }
      ~DetectedForms() { g_qlnProcessorFlags = saved; }
    } forms;
    MGLStandardRenderContext rc;
    rc.SetPaintFlags(stretch);
    EXPECT_EQ(rc.AttachTargetImage(&target, nullptr, nullptr), 0);
    for (size_t i = 0; i < places.size(); ++i) {
      const MGLAffine a = AffineOf(places[i]);
      MGLPaintParam p;
      p.nFlags = uint32_t(stretch);
      p.pAffine = &a;
      EXPECT_EQ(rc.DrawImage(p, images[i % images.size()].get(), nullptr), 0);
    }
    rc.Finish();
    rc.DetachTargetImage();
  }
  return test_support::PixelsOf(target, kWidth, kHeight);
}

std::vector<uint32_t> DrawPixman(std::vector<std::vector<uint32_t>> sprites, const std::vector<Placement>& places,
                                 pixman_filter_t filter) {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight, 0xFF204060);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, out.data(), kWidth * 4);
  for (size_t i = 0; i < places.size(); ++i) {
    auto& s = sprites[i % sprites.size()];
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, s.data(), kSprite * 4);
    test_support::SetPixmanPlacement(src, AffineOf(places[i]));
    pixman_image_set_filter(src, filter, nullptr, 0);
    // Edges repeat (as the context clamps its samples); only the sprite's
    // own destination rectangle is composited.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    const MGLAffine a = AffineOf(places[i]);
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int corner = 0; corner < 4; ++corner) {
      const S2DFloatVector c = a.Transform(S2DFloatVector(float((corner & 1) * kSprite), float((corner >> 1) * kSprite)));
      x0 = std::min(x0, int32_t(std::lround(c.x)));
      y0 = std::min(y0, int32_t(std::lround(c.y)));
      x1 = std::max(x1, int32_t(std::lround(c.x)));
      y1 = std::max(y1, int32_t(std::lround(c.y)));
    }
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x0, y0, 0, 0, x0, y0, x1 - x0, y1 - y0);
    pixman_image_unref(src);
  }
  pixman_image_unref(dst);
  return out;
}

// Scenes of sprites that do not overlap, so that each pixel shows one
// composite step.
struct Scene {
  const char* name;
  std::vector<Placement> places;
  int32_t bilinearTolerance;
};
// Stable test names (the default would print the pointer).
void PrintTo(const Scene* scene, std::ostream* os) { *os << scene->name; }

const Scene kAxisAligned = {"AxisAligned", {{3, 4, 0, 1}, {25, 8, 0, 1}, {50, 30, 0, 1}, {-5, 60, 0, 1}, {85, -6, 0, 1}, {70, 55, 0, 1}},
                            1};
const Scene kQuarterTurns = {
    "QuarterTurns", {{20, 4, 1, 1}, {40, 40, 2, 1}, {10, 60, 3, 1}, {70, 20, 1, 1}, {60, 78, 2, 1}, {88, 50, 3, 1}}, 1};
// Zoomed sprites interpolate: the kernel truncates each of its two
// interpolation steps, pixman rounds once.
const Scene kZoomed = {"Zoomed", {{2, 2, 0, 2}, {40, 10, 0, 3}, {36, 46, 1, 2}}, 3};

class PixmanSceneTest : public ::testing::TestWithParam<const Scene*> {
 protected:
  std::vector<std::vector<uint32_t>> sprites = {SpritePixels(1), SpritePixels(2), SpritePixels(3)};
  // Opaque and clear pixels only: no blend rounding, only sampling counts.
  std::vector<std::vector<uint32_t>> binary = {SpritePixels(4, true), SpritePixels(5, true)};
};


TEST_P(PixmanSceneTest, NearestSamplingMatchesExactly) {
  const auto& places = GetParam()->places;
  const auto ours = DrawOurs(binary, places, paintUnsmoothStretch);
  const auto peer = DrawPixman(binary, places, PIXMAN_FILTER_NEAREST);
  int32_t at = -1;
  EXPECT_EQ(test_support::LargestChannelDifference(ours, peer, &at), 0)
      << "pixel " << at % kWidth << "," << at / kWidth << std::hex << " ours " << ours[at] << " pixman " << peer[at];
  // Partly covered pixels blend within one step of pixman's rounding.
  const auto blended = DrawOurs(sprites, places, paintUnsmoothStretch);
  const auto peerBlended = DrawPixman(sprites, places, PIXMAN_FILTER_NEAREST);
  EXPECT_LE(test_support::LargestChannelDifference(blended, peerBlended, &at), 1)
      << "pixel " << at % kWidth << "," << at / kWidth << std::hex << " ours " << blended[at] << " pixman "
      << peerBlended[at];
}

TEST_P(PixmanSceneTest, BilinearSamplingWithinTolerance) {
  const auto& places = GetParam()->places;
  const auto ours = DrawOurs(sprites, places, paintSmoothStretch);
  const auto peer = DrawPixman(sprites, places, PIXMAN_FILTER_BILINEAR);
  int32_t at = -1;
  EXPECT_LE(test_support::LargestChannelDifference(ours, peer, &at), GetParam()->bilinearTolerance)
      << "pixel " << at % kWidth << "," << at / kWidth << std::hex << " ours " << ours[at] << " pixman " << peer[at];
}

INSTANTIATE_TEST_SUITE_P(Scenes, PixmanSceneTest, ::testing::Values(&kAxisAligned, &kQuarterTurns, &kZoomed),
                         [](const ::testing::TestParamInfo<const Scene*>& info) { return std::string(info.param->name); });

}  // namespace mgl_render_polygon_pixman_test
