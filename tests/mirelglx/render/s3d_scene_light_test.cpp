// The scene light, its shadow-map buffer and the shadow cascade set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "scene_test_support.h"
#include "support/memory_file.h"

namespace s3d_scene_light_test {

using namespace MirelGL;
using test_support::MemoryFile;
using Light = S3DScene::Light;
using Buffer = S3DScene::ShadowMapBuffer;
using Bytes = std::vector<uint8_t>;

// Appends the bytes of value as they lie in memory, so the argument type decides how many are
// added: a double gives 8, a float or uint32_t gives 4. Callers therefore spell out the type where
// a plain literal could give another width and shift everything after it.
template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

TEST(SceneLight, ANewLightHasTheDescribedDefaults) {
  Light light;
  EXPECT_EQ(light.GetDrawLayer(), S3DScene::phaseLight);
  const S3DLightEntry& e = light.GetLightEntry();
  EXPECT_EQ(e.typeLight, 0u);
  EXPECT_EQ(e.rgbColor, 0u);
  EXPECT_EQ(e.fpBrightness, 0.0f);
  EXPECT_EQ(e.fpAttenuationPower, 1.0f);
  const Buffer::Parameters& p = light.GetShadowParameters();
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.width, 1024);
  EXPECT_EQ(p.height, 1024);
  EXPECT_EQ(p.pixelDensity, 0.01f);
  EXPECT_EQ(p.pixelScale, 1.0f);
  EXPECT_EQ(p.distance, 10.0f);
  EXPECT_EQ(p.cameraReferenceDistance, 10.0f);
  EXPECT_EQ(p.zNear, -100.0f);
  EXPECT_EQ(p.zFar, 300.0f);
  EXPECT_EQ(p.errorPrecision, -12.0f);
  EXPECT_EQ(p.errorSubPrecision, -12.0f);
  EXPECT_EQ(p.gauss, 2.0f);
  EXPECT_EQ(p.cascadeCount, 0);
  // The cascade count leaves out the first cascade: a count of 0 still uses one, and a count of n
  // uses n + 1.
  EXPECT_EQ(light.GetUsedCascades(), 1);
  EXPECT_EQ(p.cascadeRatio, 3.0f);
  EXPECT_EQ(p.cascadeLength, 2.0f);
  EXPECT_EQ(p.cascadeLengthOffset, 20.0f);
  EXPECT_EQ(p.cascadeDepth, 1.0f);
  EXPECT_EQ(p.cascadeDistance, 0.0f);
  EXPECT_EQ(light.GetCascadesRendered(), 0);
  // Index 7 is the last of the eight records. A zero zPersFar is how a record looks before any
  // set-up has filled it.
  EXPECT_EQ(light.GetCascadeRecord(7).zPersFar, 0.0f);
  EXPECT_STREQ(light.GetClassName(), "MirelGL::S3DScene::Light");
}

TEST(SceneLight, CascadeCountsAndImageSizesStayWithinTheirRanges) {
  Light light;
  // A negative count would ask for no frame at all, one past 7 for more
  // than the eight records.
  const int32_t counts[][2] = {{9, 7}, {12, 7}, {7, 7}, {3, 3}, {0, 0}, {-1, 0}, {-100000, 0}};
  for (const auto& c : counts) {
    // The count has two ways in, this setter and the whole parameter block below. Both must clamp
    // to 0 to 7, or a caller could get round the limit by using the other one.
    light.SetCascadeCount(c[0]);
    EXPECT_EQ(light.GetCascadeCount(), c[1]) << c[0];
    Buffer::Parameters p = light.GetShadowParameters();
    p.cascadeCount = c[0];
    light.SetShadowParameters(p);
    EXPECT_EQ(light.GetCascadeCount(), c[1]) << c[0];
    // The tightest case is 7, which uses 8 cascades.
    EXPECT_LE(light.GetUsedCascades(), Buffer::kMaxCascades);
  }
  struct Size {
    int32_t w, h, largest, wantW, wantH;
  };
  // Width and height are clamped separately, so the aspect ratio may change: 100000 x 20000 with a
  // limit of 16384 becomes a square. The lower bound of 1 wins over the limit, which is why a
  // limit of 0 still gives 1 x 1.
  const Size sizes[] = {{1024, 1024, 16384, 1024, 1024},
                        {100000, 20000, 16384, 16384, 16384},
                        {0, -5, 16384, 1, 1},
                        {512, 256, 0, 1, 1}};
  for (const Size& s : sizes) {
    Buffer::Parameters p = light.GetShadowParameters();
    p.width = s.w;
    p.height = s.h;
    light.SetShadowParameters(p);
    const MGLSize got = light.GetShadowImageSize(s.largest);
    EXPECT_EQ(got.w, s.wantW) << s.w;
    EXPECT_EQ(got.h, s.wantH) << s.h;
  }
}

// A light with every saved field set, and its saved bytes.
struct SavedLight {
  Light light;
  Bytes golden;
  // Sets the light through its own interface and builds golden by hand in the saved order, so that
  // a change in the saved form shows up as a mismatch. Parameters not set here, such as the
  // height, appear in golden with their defaults.
  SavedLight() {
    light.SetItemFlags(3);
    S3DLightEntry& e = light.GetLightEntryForWrite();
    e.typeLight = lightShadowMapping | lightTypeSpot;
    e.rgbColor = 0x00102030;
    e.fpBrightness = 1.5f;
    e.fpAttenuationPower = 2.0f;
    e.vecPosition = S4DFloatVector{1, 2, 3, 0};
    e.vecDirection = S4DFloatVector{0, 0, 1, 0};
    e.fpAngle = 0.5f;
    e.fpGradation = 0.25f;
    // A nonzero value in memory, while golden ends the entry with eight zero bytes. Equal bytes
    // therefore show that this value does not reach the saved form.
    e.nReserved2[0] = 0xDEADBEEF;  // never written
    Buffer::Parameters p;
    p.flags = 3;
    p.width = 2048;
    p.cascadeCount = 2;
    p.cascadeDistance = 4.5f;
    light.SetShadowParameters(p);
    // Item part, 128 bytes: twelve doubles (96), six words (24), the draw layer at offset 120 and
    // the item flags at offset 124.
    for (double d : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0}) Put(golden, d);
    for (uint32_t w : {0u, 0u, 0u, 0x00FFFFFFu, 0u, 0u, 1u, 3u}) Put(golden, w);
    // Entry part, 64 bytes from offset 128. Its first word joins the shadow flag and the light
    // kind; GetLightKind gives back the kind without the flag.
    Put(golden, uint32_t{0x80000006u});
    Put(golden, uint32_t{0x00102030u});
    for (float f : {1.5f, 2.0f, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.25f}) Put(golden, f);
    Put(golden, uint64_t{0});
    // Parameter part, 72 bytes from offset 192: flags, width, height and nine floats take 48
    // bytes, so the cascade count lies at 128 + 64 + 48 = 240, with five floats after it.
    Put(golden, uint32_t{3});
    Put(golden, int32_t{2048});
    Put(golden, int32_t{1024});
    for (float f : {0.01f, 1.0f, 10.0f, 10.0f, -100.0f, 300.0f, -12.0f, -12.0f, 2.0f}) Put(golden, f);
    Put(golden, int32_t{2});
    for (float f : {3.0f, 2.0f, 20.0f, 1.0f, 4.5f}) Put(golden, f);
  }
};

TEST(SceneLightSavedForm, IsTheItemPartTheEntryAndTheParametersAndReadsBack) {
  SavedLight saved;
  ASSERT_EQ(saved.golden.size(), 120u + 4 + 4 + 64 + 72);
  MemoryFile out;
  ASSERT_EQ(saved.light.WriteData(&out), 0u);
  EXPECT_EQ(out.Contents(), saved.golden);
  MemoryFile in(saved.golden);
  Light copy;
  ASSERT_EQ(copy.ReadData(&in), 0u);
  EXPECT_EQ(copy.GetDrawLayer(), 1);
  EXPECT_EQ(copy.GetLightKind(), lightTypeSpot);
  EXPECT_TRUE(copy.IsShadowMapping());
  EXPECT_EQ(copy.GetLightEntry().fpGradation, 0.25f);
  EXPECT_EQ(copy.GetLightEntry().nReserved2[0], 0u);
  EXPECT_EQ(copy.GetShadowParameters().width, 2048);
  EXPECT_EQ(copy.GetCascadeCount(), 2);
  EXPECT_EQ(copy.GetShadowParameters().cascadeDistance, 4.5f);
  // Writing the copy again also compares the fields that have no check of their own above.
  MemoryFile again;
  ASSERT_EQ(copy.WriteData(&again), 0u);
  EXPECT_EQ(again.Contents(), saved.golden);
}

// Reading is all or nothing: the new values may reach the light only once the whole record has
// been read and accepted. Otherwise a failed read would leave a mix of old and saved fields.
TEST(SceneLightSavedForm, ABadLayerOrAShortRecordChangesNothingAndCountsAreKeptInRange) {
  SavedLight saved;
  Bytes badLayer = saved.golden;
  const int32_t layer = 22;
  std::memcpy(badLayer.data() + 120, &layer, 4);
  // Lacks just the last float, so nearly everything has been read by the time the failure shows.
  const Bytes cut(saved.golden.begin(), saved.golden.end() - 4);
  // The cast gives both list elements the type const Bytes*. Without it they would differ in
  // constness and the list type could not be deduced.
  for (const Bytes* body : {static_cast<const Bytes*>(&badLayer), &cut}) {
    Light light;
    MemoryFile in(*body);
    EXPECT_EQ(light.ReadData(&in), 1u);
    EXPECT_EQ(light.GetDrawLayer(), 1);
    EXPECT_EQ(light.GetLightEntry().typeLight, 0u);
    EXPECT_EQ(light.GetShadowParameters().width, 1024);
  }
  // A cascade count out of range is clamped and the read succeeds, unlike a draw layer out of
  // range, which fails the read.
  Bytes negative = saved.golden;
  const int32_t count = -3;
  std::memcpy(negative.data() + 128 + 64 + 48, &count, 4);
  MemoryFile in(negative);
  Light light;
  ASSERT_EQ(light.ReadData(&in), 0u);
  EXPECT_EQ(light.GetCascadeCount(), 0);
}

TEST(SceneLightSavedForm, EveryCutIsRefusedAndAnyCascadeCountReadsWithinRange) {
  SavedLight saved;
  // Tries each length from 0 to one byte short of the full record, so the cut falls inside fields
  // as well as between them.
  for (size_t n = 0; n < saved.golden.size(); ++n) {
    Light light;
    MemoryFile in(Bytes(saved.golden.begin(), saved.golden.begin() + n));
    EXPECT_EQ(light.ReadData(&in), 1u) << n;
    // The saved flags are 3. From a cut at 128 bytes on they are there to be read, yet the light
    // must keep its default.
    EXPECT_EQ(light.GetItemFlags(), S3DScene::Item::itemRender);
    EXPECT_EQ(light.GetLightEntry().typeLight, 0u);
    EXPECT_EQ(light.GetShadowParameters().width, 1024);
  }
  struct Case {
    int32_t saved, kept;
  };
  const Case cases[] = {{9, 7}, {8, 7}, {7, 7}, {0, 0}, {-1, 0}, {INT32_MAX, 7}, {INT32_MIN, 0}};
  // Sharing one light shows that each read replaces the earlier count: the 0 that follows 7 must
  // come out as 0.
  Light light;  // read again and again into one light
  for (const Case& c : cases) {
    Bytes body = saved.golden;
    std::memcpy(body.data() + 128 + 64 + 48, &c.saved, 4);
    MemoryFile in(body);
    ASSERT_EQ(light.ReadData(&in), 0u) << c.saved;
    EXPECT_EQ(light.GetCascadeCount(), c.kept) << c.saved;
    EXPECT_EQ(light.GetShadowParameters().cascadeCount, c.kept) << c.saved;
    EXPECT_EQ(light.GetUsedCascades(), c.kept + 1);
  }
}

// ---- Shadow cascades ----

S3DLightEntry Kind(uint32_t kind) {
  S3DLightEntry e;
  e.typeLight = lightShadowMapping | kind;
  // Points along y, at right angles to the z axis along which these tests set the eye apart from
  // the target.
  e.vecDirection = S4DFloatVector{0, 1, 0, 0};
  return e;
}

TEST(SceneShadowCascade, TheFirstCascadeOfAVectorLightIsDensityTimesHalfTheWidthAroundTheTarget) {
  Light light;
  Buffer::Parameters p;
  p.pixelScale = 2.0f;
  light.SetShadowParameters(p);
  const S3DVector target{1, 2, 3}, eye{1, 2, -7};
  const S3DScene::ShadowCascade c = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), 0, 1024, target, eye);
  // Half the width in pixels divided by the pixel scale: 1024 x 0.5 / 2 = 256. The extent is that
  // times the density, 0.01 x 256 = 2.56.
  EXPECT_DOUBLE_EQ(c.half, 1024 * 0.5 / 2.0);
  // The parameter is a float, so the expected value has to be widened from 0.01f. The double 0.01
  // differs by more than EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(c.extent, double(0.01f) * 256.0);
  EXPECT_DOUBLE_EQ(c.density, double(0.01f));
  EXPECT_EQ(c.zNear, -100.0);
  EXPECT_EQ(c.zFar, 300.0);
  scene_test::ExpectNear(c.centre, target, 0.0);
  EXPECT_EQ(c.angle1, 0.0);
  EXPECT_EQ(c.angle2, 0.0);
  // Flag bit 0: the explicit distance.
  p.flags = Buffer::shadowExplicitDistance;
  p.distance = 42.0f;
  light.SetShadowParameters(p);
  // With the flag set, 42 takes the place of the computed 2.56.
  EXPECT_EQ(S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), 0, 1024, target, eye).extent, 42.0);
}

TEST(SceneShadowCascade, AdaptingToTheCameraScalesBySquareRootOfTheDistanceRatio) {
  Light light;
  Buffer::Parameters p;
  p.flags = Buffer::shadowAdaptToCamera;
  light.SetShadowParameters(p);
  // The distance is 40 and the reference 10, so w = sqrt(40 / 10) = 2.
  const S3DVector target{0, 0, 0}, eye{0, 0, -40};  // four times the reference distance: w = 2
  // An eye 10 units away matches the reference distance, so w = 1 and this serves as the unscaled
  // cascade although the flag is set.
  const S3DScene::ShadowCascade plain = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), 0, 1024,
                                                                       target, target + S3DVector{0, 0, -10});
  const S3DScene::ShadowCascade c = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), 0, 1024, target, eye);
  EXPECT_DOUBLE_EQ(c.half, 2 * plain.half);
  EXPECT_DOUBLE_EQ(c.extent, 2 * plain.extent);
  EXPECT_DOUBLE_EQ(c.density, 2 * plain.density);
  EXPECT_DOUBLE_EQ(c.zNear, 2 * plain.zNear);
  EXPECT_DOUBLE_EQ(c.zFar, 2 * plain.zFar);
  // A reference distance at or below 0 gave an infinite or undefined scale.
  for (float reference : {0.0f, -10.0f}) {
    p.cameraReferenceDistance = reference;
    light.SetShadowParameters(p);
    for (int32_t cascade : {0, 3}) {
      const S3DScene::ShadowCascade z = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), cascade, 1024,
                                                                       target, eye);
      for (double v : {z.half, z.extent, z.density, z.zNear, z.zFar, z.centre.x, z.centre.y, z.centre.z})
        EXPECT_TRUE(std::isfinite(v)) << reference << " " << cascade;
      if (cascade == 0) {
        // Equal to the plain cascade, so an unusable reference distance falls back to w = 1.
        EXPECT_DOUBLE_EQ(z.half, plain.half);
      }
    }
  }
}

TEST(SceneShadowCascade, ACameraAtItsTargetKeepsTheUnadaptedCascade) {
  // |target - eye| = 0 gave w = 0: a cascade of no size and no density,
  // which the record refused, so the light lost its shadow.
  S3DRenderContext context;
  Light light;
  Buffer::Parameters p;
  p.flags = Buffer::shadowAdaptToCamera;
  light.SetShadowParameters(p);
  S3DScene scene;
  const S3DVector target{1, 2, 3};
  const MGLSize size(512, 512);
  // Cascade 0 stays at the target, while cascade 2 is also pushed along the view direction. That
  // direction has no length here, so normalizing it must not spoil the centre.
  for (int32_t cascade : {0, 2}) {
    const S3DScene::ShadowCascade plain = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), cascade, 512,
                                                                         target, target + S3DVector{0, 0, -10});
    const S3DScene::ShadowCascade c = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), cascade, 512,
                                                                     target, target);
    EXPECT_DOUBLE_EQ(c.half, plain.half) << cascade;
    EXPECT_DOUBLE_EQ(c.density, plain.density) << cascade;
    EXPECT_DOUBLE_EQ(c.zNear, plain.zNear) << cascade;
    EXPECT_DOUBLE_EQ(c.zFar, plain.zFar) << cascade;
    S3DRenderContextInterface::ShadowMapInfo& record = light.GetCascadeRecord(cascade);
    EXPECT_EQ(scene.SetUpShadowCascade(&context, record, light, Kind(lightTypeVector), cascade, size, target, target),
              0)
        << cascade;
    // The depth scale is the inverse of the density: about 100 for cascade 0, and about 11.1 for
    // cascade 2, whose density is 0.01 x 3 x 3 = 0.09.
    EXPECT_NEAR(record.zPersScale, 1.0 / plain.density, 1e-2);
  }
}

TEST(SceneShadowCascade, ACascadeWhoseValuesOverflowIsRefusedAndItsRecordCleared) {
  // A ratio or depth read from a file can overflow the single-precision
  // power: an infinite density became a depth scale of 0 that the record
  // took as a projection.
  S3DRenderContext context;
  S3DScene scene;
  const S3DVector target{0, 0, 0}, eye{0, 0, -10};
  const MGLSize size(256, 256);
  struct Case {
    const char* what;
    float ratio, depth, length, pixelScale;
    int32_t cascade;
  };
  const float huge = 1e30f;
  // The first four inputs are finite, and the trouble arises in the calculation. 1e30 squared is
  // 1e60 and 3 to the power 1000 is larger still, both far past the float limit of about 3.4e38;
  // 3e38 passes it once multiplied by the cascade index 7. A pixel scale of 0 divides half the
  // width by zero.
  const Case cases[] = {{"ratio", huge, 1.0f, 2.0f, 1.0f, 2},
                        {"depth", 3.0f, huge, 2.0f, 1.0f, 2},
                        {"index", 3.0f, 1.0f, 2.0f, 1.0f, 1000},
                        {"length", 3.0f, 1.0f, 3e38f, 1.0f, 7},
                        {"pixel scale", 3.0f, 1.0f, 2.0f, 0.0f, 0}};
  const Light sane;
  for (const Case& c : cases) {
    Light light;
    Buffer::Parameters p;
    p.cascadeRatio = c.ratio;
    p.cascadeDepth = c.depth;
    p.cascadeLength = c.length;
    p.pixelScale = c.pixelScale;
    light.SetShadowParameters(p);
    S3DRenderContextInterface::ShadowMapInfo record;
    // Fills the record with a valid cascade first. On a fresh record the zeros checked below would
    // prove nothing about clearing.
    ASSERT_EQ(scene.SetUpShadowCascade(&context, record, sane, Kind(lightTypeVector), 0, size, target, eye), 0);
    EXPECT_EQ(scene.SetUpShadowCascade(&context, record, light, Kind(lightTypeVector), c.cascade, size, target, eye), 1)
        << c.what;
    EXPECT_EQ(record.zPersScale, 0.0f) << c.what;  // cleared
    EXPECT_EQ(record.zPersFar, 0.0f) << c.what;
  }
  // A point light's projection takes no density: 0 is no overflow there.
  Light point;
  Buffer::Parameters p;
  p.pixelDensity = 0.0f;
  point.SetShadowParameters(p);
  S3DLightEntry entry = Kind(lightTypePoint);
  entry.vecPosition = S4DFloatVector{0, 5, 0, 0};
  S3DRenderContextInterface::ShadowMapInfo record;
  EXPECT_EQ(scene.SetUpShadowCascade(&context, record, point, entry, 1, size, target, eye), 0);
}

TEST(SceneShadowCascade, LaterCascadesAreDenserDeeperAndPushedAlongTheView) {
  Light light;
  Buffer::Parameters p;
  p.flags = Buffer::shadowExplicitDistance | Buffer::shadowAdaptToCamera;
  p.cascadeDepth = 1.5f;
  p.cascadeDistance = 3.0f;
  light.SetShadowParameters(p);
  const S3DVector target{0, 0, 10}, eye{0, 0, -30};  // w = 2
  const S3DScene::ShadowCascade c = S3DScene::ComputeShadowCascade(light, Kind(lightTypeVector), 2, 1024, target, eye);
  // w = sqrt(40 / 10), d is the depth factor 1.5 and r the ratio 3, each raised to the cascade
  // index 2. The density comes to 0.18 and the depth range to -450 to 1350.
  const double w = 2.0, d = double(float(1.5 * 1.5)), r = 9.0;
  EXPECT_DOUBLE_EQ(c.density, double(0.01f) * w * r);
  EXPECT_DOUBLE_EQ(c.zNear, -100.0 * w * d);
  EXPECT_DOUBLE_EQ(c.zFar, 300.0 * w * d);
  // The cascade distance is added once per cascade index and is not scaled by w or d, while the
  // explicit distance of 10 is: 2 x 3 + 2.25 x 10 x 2 = 51.
  EXPECT_DOUBLE_EQ(c.extent, 2 * 3.0 + d * 10.0 * w);
  // target + (target - eye) x 2 x length 2 + unit view x offset 20 x w x 2.
  scene_test::ExpectNear(c.centre, S3DVector{0, 0, 10 + 40 * 4 + 20 * 2 * 2});
}

TEST(SceneShadowCascade, PointAndSpotLightsTurnEachCascadeToOneOfSixDirections) {
  Light light;
  const S3DVector target{0, 0, 0}, eye{0, 0, -10};
  struct Case {
    uint32_t kind;
    int32_t cascade;
    double a1, a2;
  };
  // The directions repeat after six, so cascade 7 turns like cascade 1. Vector and ambient lights
  // keep both angles at 0 for the indices tried.
  const Case cases[] = {{lightTypePoint, 0, 0, 0},   {lightTypePoint, 1, 0, 90},   {lightTypePoint, 2, 0, -90},
                        {lightTypeSpot, 3, 90, 0},   {lightTypeSpot, 4, -90, 0},   {lightTypePoint, 5, 0, 180},
                        {lightTypePoint, 7, 0, 90},  {lightTypeVector, 7, 0, 0},   {lightTypeAmbient, 1, 0, 0}};
  for (const Case& c : cases) {
    const S3DScene::ShadowCascade got = S3DScene::ComputeShadowCascade(light, Kind(c.kind), c.cascade, 1024, target, eye);
    EXPECT_EQ(got.angle1, c.a1) << c.kind << " " << c.cascade;
    EXPECT_EQ(got.angle2, c.a2) << c.kind << " " << c.cascade;
    // The vector light is left out because its cascade 7 is pushed along the view, away from the
    // target.
    if (c.kind != lightTypeVector) scene_test::ExpectNear(got.centre, target, 0.0);
  }
}

TEST(SceneShadowCascade, TheSetUpHandsTheValuesToTheCascadeRecord) {
  S3DRenderContext context;
  Light light;
  S3DScene scene;
  const S3DVector target{1, 2, 3}, eye{1, 2, -7};
  S3DLightEntry entry = Kind(lightTypeVector);
  const MGLSize size(1024, 512);
  S3DRenderContextInterface::ShadowMapInfo& record = light.GetCascadeRecord(0);
  ASSERT_EQ(scene.SetUpShadowCascade(&context, record, light, entry, 0, size, target, eye), 0);
  // Takes 1024, the width of the 1024 x 512 image, so the height plays no part in the expected
  // values.
  const S3DScene::ShadowCascade c = S3DScene::ComputeShadowCascade(light, entry, 0, 1024, target, eye);
  // A vector light sits extent behind the centre, with depth scale 1 / density.
  const S3DVector lightAt{record.vLight.x, record.vLight.y, record.vLight.z};
  // The first cascade is centred on the target, so this distance is the extent itself, 0.01 x 512
  // = 5.12.
  EXPECT_NEAR((lightAt - target).Length(), c.extent, 1e-4);
  EXPECT_NEAR(record.zPersScale, 1.0 / c.density, 1e-2);
  // The precision parameters are exponents of two: the default of -12 becomes a gap of 1 / 4096.
  EXPECT_FLOAT_EQ(record.fpFixErrorGap, std::ldexp(1.0f, -12));
  EXPECT_FLOAT_EQ(record.zPersFar, 300.0f);
  // A light without a mapped kind draws nothing.
  EXPECT_EQ(scene.SetUpShadowCascade(&context, record, light, Kind(lightTypeAmbient), 0, size, target, eye), 1);
}

}  // namespace
