// The texture tools on hostile images: one texel, the largest side in one
// direction, every depth, single-frame "cube maps", non-finite rotations,
// with the engine heaps balanced.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_texture_tools.h"
#include "support/heap_balance.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_texture_tools_attack_test {

using namespace TextureToolsTest;

class TextureToolsAttackTest : public HeapBalancedTest {};

// Unsigned products wrap modulo 2^32, so the pattern is the same on each run. The cast binds
// before the shift, which moves the hash down to 24 bits and leaves the top byte at 0xFF; texel
// (0, 0) is 0xFF000000.
uint32_t Noise(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u) >> 8; }

struct Shape {
  int32_t w, h;
};
const Shape kShapes[] = {{1, 1}, {2, 1}, {1, 2}, {16384, 1}, {1, 16384}, {3, 5}};
const uint32_t kDepths[] = {8, 16, 24, 32};

TEST_F(TextureToolsAttackTest, EveryToolOnOddShapesAndDepths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Shape& s : kShapes)
    for (const uint32_t depth : kDepths) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " depth " << depth);
      MGLImage source;
      MakeImage(source, s.w, s.h, depth == 8 ? 2 : 0x4000001, depth, Noise);
      MGLImage target;
      // All four depths are accepted as a height source, while the way back needs at least 24 bits
      // and the hemispheres take only the 32-bit image.
      MGLImageObject* normal = MakeNormalMapFromBump(&target, &source, 3.0f);
      ASSERT_EQ(normal, &target);
      EXPECT_EQ(target.GetImageSize().w, s.w);
      MGLImage bump;
      MGLImageObject* height = MakeBumpFromNormalMap(&bump, &source);
      EXPECT_EQ(height != nullptr, depth >= 24);
      MGLImage hemis;
      EXPECT_EQ(MakeHemispheresFromPanorama(4, &hemis, nan, &source), depth == 32 ? 0 : 1);
      EXPECT_EQ(MakeHemispheresFromPanorama(3, &hemis, 1e300, &source), depth == 32 ? 0 : 1);
      MGLImage pano;
      EXPECT_EQ(MakePanoramaFromCubeMap(8, &pano, 4, &source), 1) << "one frame is no cube";
      // up and down have no horizontal part and odd has almost none, so the angle around the y
      // axis has next to nothing to go by. The colours are ignored; the calls only have to keep
      // their reads inside the image.
      const float up[3] = {0, 1, 0}, down[3] = {0, -1, 0}, odd[3] = {1e-30f, -1, 1e-30f};
      for (const float* d : {up, down, odd}) SamplePanorama(&source, d);
      MGLImage sky;
      MGLImageRect rects[6];
      EXPECT_EQ(RenderSkyboxTexture(&sky, rects, 45.0, 2, &source), 0);
      // A NaN rotation is refused here with 3, whereas the hemispheres above take it and still
      // return 0 for a 32-bit source.
      EXPECT_EQ(RenderSkyboxTexture(&sky, rects, nan, 2, &source), 3);
      MGLImage oct;
      EXPECT_EQ(RenderOctahedralTexture(&oct, 3, &source), 0);
    }
}

// A target that is another object over the source's pixels (a reference
// of it): the tools read their source before or without the target's new
// buffer replacing it.
TEST_F(TextureToolsAttackTest, TargetReferringToTheSource) {
  using Tool = bool (*)(MGLImageObject* target, MGLImageObject* source);
  struct Case {
    const char* what;
    Tool run;
  };
  const Case cases[] = {
      {"normal map", [](MGLImageObject* t, MGLImageObject* s) { return MakeNormalMapFromBump(t, s, 1.0f) != nullptr; }},
      {"bump", [](MGLImageObject* t, MGLImageObject* s) { return MakeBumpFromNormalMap(t, s) != nullptr; }},
      {"hemispheres", [](MGLImageObject* t, MGLImageObject* s) { return MakeHemispheresFromPanorama(8, t, 10.0, s) == 0; }},
      {"skybox", [](MGLImageObject* t, MGLImageObject* s) {
         MGLImageRect rects[6];
         return RenderSkyboxTexture(t, rects, 0.0, 4, s) == 0;
       }},
      {"octahedron", [](MGLImageObject* t, MGLImageObject* s) { return RenderOctahedralTexture(t, 9, s) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MGLImage source;
    MakeDirectionPanorama(source, 16, 8);
    // The reference is an object of its own, so comparing the target and source pointers does not
    // reveal that they share pixels.
    MGLImageObject* ref = source.NewReference(nullptr, 0, 0);
    ASSERT_NE(ref, nullptr);
    c.run(ref, &source);  // any answer, no stray read or write
    // The roles are swapped, and this call works on whatever the first one left behind. ref is
    // deleted while source is still alive.
    c.run(&source, ref);
    delete ref;
  }
}

}  // namespace
}  // namespace MirelGL
