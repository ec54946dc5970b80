// The lens flare item: the screen layout of its images, the edge fade, the
// occlusion rings and the properties each flare image adds.
#include "common/mirelglx/render/composition/s3d_lens_flare_serializer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mirelglx/render/composition/procedure_test_support.h"

namespace {

using MirelGL::S3DLensFlareSerializer;
using MirelGL::S3DScreenProjection;
using MirelGL::S3DVector;
using procedure_test::HeapBlocks;
using Element = S3DLensFlareSerializer::Element;

// 640 x 480 around (320, 240): H = 400; no focal distance, so g = s = 1.
S3DScreenProjection Screen() {
  S3DScreenProjection p;
  p.x = 320.0f;
  p.y = 240.0f;
  p.focal = 0.0f;
  p.scale = 1.0f;
  p.aspect = 1.0f;
  return p;
}

TEST(LensFlareSerializer, ASourceAtTheScreenCentreCentresEveryImage) {
  const S3DScreenProjection screen = Screen();
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0);
  ASSERT_TRUE(layout.draw);
  EXPECT_EQ(layout.fade, 0);
  EXPECT_EQ(layout.transparency, 0);
  for (const float position : {0.0f, 0.5f, 1.0f, 2.0f}) {
    const Element element{nullptr, position, 2.0f, 0.0f, 0.0f};
    float x = 0, y = 0, size = 0;
    S3DLensFlareSerializer::PlaceElement(element, layout, screen, 20.0, 10.0, false, x, y, size);
    EXPECT_FLOAT_EQ(size, 2.0f);
    // The 40 x 20 drawn image's centre on (320, 240).
    EXPECT_FLOAT_EQ(x + 20.0f, 320.0f) << position;
    EXPECT_FLOAT_EQ(y + 10.0f, 240.0f) << position;
  }
}

TEST(LensFlareSerializer, ImagesSitAlongTheLineAtTheirFractions) {
  const S3DScreenProjection screen = Screen();
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{100.0, -50.0, 100.0}, 1e-6f, screen, 0.0);
  ASSERT_TRUE(layout.draw);
  const struct {
    float position;
    float x, y;
  } cases[] = {{0.0f, 420.0f, 190.0f}, {1.0f, 320.0f, 240.0f}, {2.0f, 220.0f, 290.0f}};
  for (const auto& c : cases) {
    const Element element{nullptr, c.position, 1.0f, 0.0f, 0.0f};
    float x = 0, y = 0, size = 0;
    // Raw elements are placed by their corner offset alone.
    S3DLensFlareSerializer::PlaceElement(element, layout, screen, 0.0, 0.0, true, x, y, size);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

TEST(LensFlareSerializer, TheEdgeFadeReachesFullAtTwiceTheHalfDiagonal) {
  const S3DScreenProjection screen = Screen();
  const struct {
    double x;
    int32_t fade;
    bool draw;
  } cases[] = {{0.0, 0, true}, {400.0, 0, true}, {600.0, 128, true}, {800.0, 256, false}, {2000.0, 256, false}};
  for (const auto& c : cases) {
    const S3DLensFlareSerializer::Layout layout =
        S3DLensFlareSerializer::ComputeLayout(255, S3DVector{c.x, 0.0, 100.0}, 1e-6f, screen, 0.0);
    EXPECT_EQ(layout.fade, c.fade) << c.x;
    EXPECT_EQ(layout.draw, c.draw) << c.x;
  }
  // Behind the eye, and an alpha of 0 or 1: nothing.
  EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, -1.0}, 1e-6f, screen, 0.0).draw);
  for (const uint32_t alpha : {0u, 1u})
    EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(alpha, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0).draw);
  const S3DLensFlareSerializer::Layout faint =
      S3DLensFlareSerializer::ComputeLayout(2, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0);
  EXPECT_TRUE(faint.draw);
  EXPECT_EQ(faint.transparency, 256 - 3);
}

TEST(LensFlareSerializer, OcclusionRingsWeighTheirSamplesAndACentreHitWithoutRadiusEndsIt) {
  auto onlyRing = [](uint32_t ring) { return [ring](uint32_t k, uint32_t) { return k == ring; }; };
  EXPECT_LT(S3DLensFlareSerializer::ComputeOcclusion(0.0, onlyRing(0)), 0.0);
  const double w = S3DLensFlareSerializer::ComputeOcclusion(3.0, onlyRing(0));
  EXPECT_DOUBLE_EQ(w, 0.25);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(3.0, onlyRing(2)), 0.25);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(3.0, [](uint32_t, uint32_t) { return true; }), 1.0);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(0.0, [](uint32_t, uint32_t) { return false; }), 0.0);
  // w = 0.25 at the centre: e = 256 - (1 - 0.25^4) x 256 = 1.
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, Screen(), w);
  EXPECT_EQ(layout.fade, 1);
  EXPECT_TRUE(layout.draw);
  // Fully hidden: nothing.
  EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, Screen(), 1.0).draw);
}

TEST(LensFlareSerializer, EachFlareImageAddsFourNumberedPropertiesAndCountsAreBounded) {
  const uint32_t before = HeapBlocks();
  {
    auto* flare = new S3DLensFlareSerializer;
    const uint32_t base = flare->GetPropertyCount();
    EXPECT_EQ(base, 21u);
    flare->SetInteger(19, 2);
    EXPECT_EQ(flare->GetPropertyCount(), base + 8);
    const struct {
      const char16_t* key;
      int32_t index;
    } keys[] = {{u"flare_image1", 21}, {u"flare_position1", 22}, {u"flare_zoom1", 23}, {u"flare_offset1", 24},
                {u"flare_image2", 25}, {u"flare_offset2", 28},   {u"flare_image3", -1}};
    for (const auto& k : keys) EXPECT_EQ(flare->FindProperty(k.key), k.index);
    EXPECT_EQ(std::u16string(flare->GetPropertyDescriptor(25)->label), u"画像 [2]");
    // Values of the second image.
    flare->SetScalar(26, 0.75);
    flare->SetScalar(27, 3.0);
    const double offset[2] = {1.5, -2.5};
    EXPECT_EQ(flare->SetVectorX(28, offset, 16), 16u);
    EXPECT_EQ(flare->SetVectorX(28, offset, 8), 0u);
    double back[2] = {};
    EXPECT_EQ(flare->GetVectorX(back, 16, 28), 16u);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[1], -2.5);
    EXPECT_EQ(flare->GetScalar(26), 0.75);
    EXPECT_EQ(flare->GetScalar(27), 3.0);
    // Lowering keeps the descriptors; the removed image's properties read 0.
    flare->SetInteger(19, 1);
    EXPECT_EQ(flare->GetPropertyCount(), base + 8);
    EXPECT_EQ(flare->GetScalar(27), 0.0);
    EXPECT_EQ(flare->GetString(25), nullptr);
    flare->SetInteger(19, 3);
    EXPECT_EQ(flare->GetPropertyCount(), base + 12);
    EXPECT_EQ(flare->GetScalar(27), 1.0);  // a new image starts at zoom 1
    // Counts from files: negative is 0, large is the cap.
    flare->SetInteger(19, -5);
    EXPECT_EQ(flare->GetInteger(19), 0);
    flare->SetInteger(19, 1 << 30);
    EXPECT_EQ(flare->GetInteger(19), S3DLensFlareSerializer::kMaxFlares);
    EXPECT_EQ(flare->GetPropertyCount(), base + 4 * S3DLensFlareSerializer::kMaxFlares);
    flare->SetString(21, u"no_such_image");
    EXPECT_EQ(std::u16string(flare->GetString(21)), u"no_such_image");
    EXPECT_EQ(flare->GetElementAt(0)->image, nullptr);
    delete flare;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Non-finite and huge values in the view position, the projection and the
// occlusion keep the fade and the transparency in 0 .. 256.
TEST(LensFlareSerializer, HostileValuesKeepTheFadeAndTransparencyInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y, z;
    float focal, scale, aspect, halfX;
    double occlusion;
  } cases[] = {
      {nan, 0, 100, 0, 1, 1, 320, 0},     {inf, 0, 100, 0, 1, 1, 320, 0},   {-inf, inf, 100, 0, 1, 1, 320, 0},
      {1e300, 0, 100, 0, 1, 1, 320, 0},   {0, 0, inf, 1, 1, 1, 320, 0},     {10, 0, 100, float(nan), 1, 1, 320, 0},
      {10, 0, 100, 0, float(inf), 0, 320, 0}, {10, 0, 100, 0, 1, 1, float(nan), 0}, {10, 0, 100, 0, 1, 1, 0, 1.0},
      {10, 0, 100, 0, 1, 1, float(inf), 0.5}, {10, 0, 1e-300, 1, 1, 1, 320, 0},
  };
  for (const auto& c : cases) {
    S3DScreenProjection p = Screen();
    p.focal = c.focal;
    p.scale = c.scale;
    p.aspect = c.aspect;
    p.x = c.halfX;
    const S3DLensFlareSerializer::Layout layout =
        S3DLensFlareSerializer::ComputeLayout(255, S3DVector{c.x, c.y, c.z}, 1e-6f, p, c.occlusion);
    EXPECT_GE(layout.fade, 0) << c.x << " " << c.halfX;
    EXPECT_LE(layout.fade, 256) << c.x << " " << c.halfX;
    EXPECT_GE(layout.transparency, 0) << c.x;
    EXPECT_LE(layout.transparency, 256) << c.x;
  }
}

}  // namespace
