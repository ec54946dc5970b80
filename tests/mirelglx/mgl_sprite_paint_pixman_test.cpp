// Sprite trees painted through the standard render context (directly and
// through a buffered parent) against pixman's OVER composite of the same
// images and transforms.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "zsl/zsl_processor.h"
#include "../support/pixman_oracle.h"


namespace mgl_sprite_paint_pixman_test {
using namespace MirelGL;

constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 64;
// Sprite images are square with this side, so rows passed to pixman below are kSide * 4 = 48 bytes
// apart.
constexpr int32_t kSide = 12;
// Both painters must start from this same opaque colour, because the comparison covers the
// background pixels as well as the sprites.
constexpr uint32_t kBackground = 0xFF304050;

// The position is in target pixels and quarterTurns counts steps of 90 degrees. PaintTree and
// Composite read the same records, so a changed placement moves the sprite on both sides.
struct Placement {
  int32_t x, y, quarterTurns;
};

// Sprites that do not overlap one another: axis-aligned and quarter turns.
const std::vector<Placement> kPlaces = {{2, 3, 0}, {30, 2, 1}, {60, 20, 2}, {5, 30, 3}, {40, 40, 0}, {70, 44, 1}};

std::vector<uint32_t> SpritePixels(uint32_t seed, bool binary) {
  return test_support::RandomSpritePixels(seed, kSide, binary);
}

// Only Composite uses this matrix. PaintTree gives the same placement through SetPosition and
// SetRotation, so the test also checks that a sprite builds the matching transform from those
// calls.
MGLAffine AffineOf(const Placement& p) { return test_support::QuarterTurnAffine(p.x, p.y, p.quarterTurns); }

// The tree: a root, optionally a buffered sprite covering the target, and
// one sprite per placement under it. The target's pixels after a frame.
std::vector<uint32_t> PaintTree(const std::vector<std::vector<uint32_t>>& pixels, bool buffered, uint64_t flags) {
  // Runs processor detection for the length of one PaintTree call. The destructor puts the global
  // flags back on return, so later tests see the value they had before.
  struct DetectedForms {
    uint32_t saved = g_qlnProcessorFlags;
    DetectedForms() { qlnDetectProcessor(0); }
    ~DetectedForms() { g_qlnProcessorFlags = saved; }
  } forms;
  // The sprites attach these images by raw pointer. Declared before the sprites, the images are
  // destroyed after them.
  std::vector<std::unique_ptr<MGLImage>> images;
  for (const auto& p : pixels) images.push_back(test_support::SpriteImageOf(p, kSide));
  MGLImage target;
  EXPECT_EQ(target.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
  MGLSprite root;
  MGLSprite layer;
  std::vector<std::unique_ptr<MGLSprite>> sprites;  // leave the tree before it goes
  MGLSprite* parent = &root;
  if (buffered) {
    EXPECT_EQ(layer.CreateBuffer(kWidth, kHeight, formatARGB, 32, 0, false, false, 1), 0);
    layer.SetFillBackColor(0, true);
    root.AddChild(&layer);
    parent = &layer;
  }
  for (size_t i = 0; i < kPlaces.size(); ++i) {
    sprites.push_back(std::make_unique<MGLSprite>());
    MGLSprite* s = sprites.back().get();
    // Three images serve six placements, so placement 4 shows image 4 % 3 = 1. Composite picks its
    // source with the same remainder, and the two must stay in step.
    s->AttachImage(images[i % images.size()].get(), nullptr);
    s->SetPosition(kPlaces[i].x, kPlaces[i].y);
    s->SetRotation(90.0 * kPlaces[i].quarterTurns);
    parent->AddChild(s);
  }
  {
    S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
    context.SetPaintFlags(flags);
    // The buffer is painted by its own render device, so setting the flags on the outer context
    // alone would leave the sprites inside the layer with other smoothing.
    if (buffered) layer.GetBufferRenderDevice()->SetPaintFlags(flags);
    root.UpdateFrame(1);
    // The flush repaints the layer's buffer from its children. It has to come before Paint, which
    // draws a buffered sprite from its buffer.
    root.FlushImage(-1);
    EXPECT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
    context.FillClearTarget(kBackground, 0);
    root.Paint(&context, nullptr, -1);
    context.Finish();
    context.DetachTargetImage();
  }
  std::vector<uint32_t> out = test_support::PixelsOf(target, kWidth, kHeight);
  layer.ReleaseBuffer();
  return out;
}

// The pixels are taken by value because pixman works directly on the storage it is given and wants
// a writable pointer.
std::vector<uint32_t> Composite(std::vector<std::vector<uint32_t>> pixels, bool buffered, pixman_filter_t filter) {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight, kBackground);
  std::vector<uint32_t> layer(size_t(kWidth) * kHeight, 0);
  // With a buffer the sprites are first collected on a fully transparent layer, which is then put
  // over the background. Without one they go straight onto the background.
  std::vector<uint32_t>& first = buffered ? layer : out;
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, first.data(), kWidth * 4);
  for (size_t i = 0; i < kPlaces.size(); ++i) {
    auto& s = pixels[i % pixels.size()];
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, s.data(), kSide * 4);
    test_support::SetPixmanPlacement(src, AffineOf(kPlaces[i]));
    pixman_image_set_filter(src, filter, nullptr, 0);
    // The composite runs over the whole 80 by 64 target, as the transform set on the source
    // decides where the sprite lands.
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(src);
  }
  pixman_image_unref(dst);
  // This second OVER stands for drawing the layer sprite. Its rounding adds to that of the first,
  // hence the larger tolerance of the blended buffered case.
  if (buffered) {
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, layer.data(), kWidth * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, out.data(), kWidth * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, to, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(src);
    pixman_image_unref(to);
  }
  return out;
}

// The flags go to PaintTree and the filter to Composite, so a case must name the same kind of
// sampling in both, such as paintUnsmoothStretch with PIXMAN_FILTER_NEAREST. The tolerance is the
// largest difference accepted in one colour channel.
struct Case {
  const char* name;
  bool buffered;
  bool binary;
  uint64_t flags;
  pixman_filter_t filter;
  int32_t tolerance;
};

// Stable test names (the default would print the record's padding bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SpritePixmanTest : public ::testing::TestWithParam<Case> {};


TEST_P(SpritePixmanTest, FrameMatchesPixman) {
  const Case& c = GetParam();
  const std::vector<std::vector<uint32_t>> pixels = {SpritePixels(7, c.binary), SpritePixels(8, c.binary),
                                                     SpritePixels(9, c.binary)};
  const auto ours = PaintTree(pixels, c.buffered, c.flags);
  const auto peer = Composite(pixels, c.buffered, c.filter);
  int32_t at = 0;
  // The helper stores the index of the pixel it reports in at, which the message turns into a
  // position: index 165 is column 165 % 80 = 5 in row 165 / 80 = 2.
  EXPECT_LE(test_support::LargestChannelDifference(ours, peer, &at), c.tolerance)
      << "pixel " << at % kWidth << "," << at / kWidth << std::hex << " ours " << ours[at] << " pixman " << peer[at];
}

// Opaque and clear pixels match exactly; partly covered ones blend within
// one step of pixman's rounding per composite (two through a buffer).
INSTANTIATE_TEST_SUITE_P(
    Frames, SpritePixmanTest,
    ::testing::Values(Case{"NearestOpaque", false, true, paintUnsmoothStretch, PIXMAN_FILTER_NEAREST, 0},
                      Case{"NearestOpaqueBuffered", true, true, paintUnsmoothStretch, PIXMAN_FILTER_NEAREST, 0},
                      Case{"NearestBlended", false, false, paintUnsmoothStretch, PIXMAN_FILTER_NEAREST, 1},
                      Case{"Bilinear", false, false, paintSmoothStretch, PIXMAN_FILTER_BILINEAR, 1},
                      Case{"BilinearBuffered", true, false, paintSmoothStretch, PIXMAN_FILTER_BILINEAR, 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace mgl_sprite_paint_pixman_test
