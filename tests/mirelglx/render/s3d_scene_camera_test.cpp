// The scene camera: defaults, field of view and focal length, ears, the
// viewer map and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "common/mirelglx/render/s3d_scene_sound_item.h"
#include "scene_test_support.h"
#include "support/memory_file.h"

namespace s3d_scene_camera_test {

using namespace MirelGL;
using test_support::MemoryFile;
using Camera = S3DScene::Camera;
using ViewTransform = S3DScene::ViewTransform;
using Bytes = std::vector<uint8_t>;

// Appends the value's raw bytes in the host's own byte order, so the expected records match a
// writer that stores plain memory images. Pass single scalars only: a struct would bring its
// padding along.
template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

void PutVector(Bytes& out, const S3DVector& v) {
  Put(out, v.x);
  Put(out, v.y);
  Put(out, v.z);
}

// Writes 112 bytes: nine matrix doubles row by row (72), the position (24) and four floats (16).
// Going field by field keeps any padding of ViewTransform out of the record.
void PutView(Bytes& out, const ViewTransform& t) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Put(out, t.matrix.m[i][j]);
  PutVector(out, t.position);
  for (float f : t.offsets) Put(out, f);
}

// The seed lands in the first matrix element and in position.x and -y, so a test can tell which
// view it got back by reading position.x alone. The four offsets are exact in binary, which lets
// them be compared without a tolerance.
ViewTransform MakeView(double seed) {
  ViewTransform t;
  t.matrix = S3DMatrix(seed, 2, 3, 4, 5, 6, 7, 8, 9);
  t.position = S3DVector{seed, -seed, 0.5};
  t.offsets[0] = 1.5f;
  t.offsets[1] = -2.0f;
  t.offsets[2] = 3.25f;
  t.offsets[3] = 0.125f;
  return t;
}

TEST(SceneCamera, ANewCameraHasTheDescribedDefaults) {
  Camera camera;
  EXPECT_EQ(camera.GetDrawLayer(), S3DScene::phaseCamera);
  EXPECT_EQ(camera.GetCameraFlags(), 0u);
  scene_test::ExpectNear(camera.GetCameraTarget(), S3DVector{0, 0, 1}, 0.0);
  scene_test::ExpectNear(camera.GetCameraTop(), S3DVector{0, -1, 0}, 0.0);
  EXPECT_EQ(camera.GetFov(), 90.0);
  scene_test::ExpectNear(camera.GetLeftEar(), S3DVector{-1, 0, 1}, 0.0);
  scene_test::ExpectNear(camera.GetRightEar(), S3DVector{1, 0, 1}, 0.0);
  EXPECT_EQ(camera.GetEarCosine(), -1.0);
  EXPECT_EQ(camera.GetBackVolume(), 0.0);
  // The field of view is not in use: no focal length, the output alone.
  float focal = -7.0f;
  // The output is preset to -7 so that a refused call which still wrote something, even 0, would
  // show.
  EXPECT_FALSE(camera.GetFocalLength(640, focal));
  EXPECT_EQ(focal, -7.0f);
  scene_test::ExpectNear(camera.GetDefaultViewPair()[1].matrix, S3DMatrix(), 0.0);
  EXPECT_TRUE(camera.IsKindOf(&S3DScene::Item::m_RuntimeClass));
  EXPECT_STREQ(camera.GetClassName(), "MirelGL::S3DScene::Camera");
  // The camera's own position setter leaves the set flags alone.
  camera.SetCameraPosition(S3DVector{1, 2, 3});
  EXPECT_EQ(camera.GetLocalTransform().setFlags, 0u);
  scene_test::ExpectNear(*camera.GetLocalPosition(), S3DVector{1, 2, 3}, 0.0);
}

TEST(SceneCamera, CamerasLightsAndSoundItemsAreMadeByClassName) {
  const char16_t* names[] = {u"MirelGL::S3DScene::Camera", u"MirelGL::S3DScene::Light",
                             u"MirelGL::S3DScene::SoundItem"};
  const ZSLRuntimeClass* classes[] = {&Camera::m_RuntimeClass, &S3DScene::Light::m_RuntimeClass,
                                      &S3DScene::SoundItem::m_RuntimeClass};
  // Counted before the first creation, so the comparison after the loop shows that deleting
  // through the base pointer gave back all that each object took.
  const uint32_t before = scene_test::HeapBlocks();
  for (int i = 0; i < 3; ++i) {
    ZSLObject* made = MGLObject::CreateObjectByName(names[i]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), classes[i]);
    EXPECT_TRUE(made->IsKindOf(&S3DScene::Item::m_RuntimeClass));
    delete made;
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST(SceneCamera, TheFocalLengthFollowsTheFieldOfViewWhichStaysWithinItsRange) {
  Camera camera;
  camera.SetCameraFlags(Camera::cameraUseFov);
  float focal = 0.0f;
  ASSERT_TRUE(camera.GetFocalLength(640, focal));
  // Half the width over the tangent of half the angle: 320 / tan(45°) = 320 for the default field
  // of view of 90 degrees.
  EXPECT_NEAR(focal, 320.0f, 1e-4);
  struct Case {
    double set;
    double kept;
  };
  // 0 (and below, and NaN) would make the focal length infinite.
  const Case cases[] = {{60.0, 60.0},
                        {170.0, 170.0},
                        {200.0, 170.0},
                        {0.0, Camera::kMinFov},
                        {-30.0, Camera::kMinFov},
                        {std::numeric_limits<double>::quiet_NaN(), Camera::kMinFov},
                        // Tiny positive ones too: tan(fov / 2) underflowed the quotient to infinity.
                        {1e-300, Camera::kMinFov},
                        {std::numeric_limits<double>::denorm_min(), Camera::kMinFov},
                        {Camera::kMinFov / 2, Camera::kMinFov},
                        {Camera::kMinFov, Camera::kMinFov}};
  // One camera runs through all the cases, so each setting must replace the one before. The kept
  // value is compared exactly because it is either the input or a limit: 200 gives 170 and -30
  // gives kMinFov.
  for (const Case& c : cases) {
    camera.SetFov(c.set);
    EXPECT_EQ(camera.GetFov(), c.kept) << c.set;
    ASSERT_TRUE(camera.GetFocalLength(640, focal));
    // The quotient has to be finite as a float, a tighter demand than in double, since a large
    // double can still overflow when narrowed.
    EXPECT_TRUE(std::isfinite(focal) && focal > 0.0f) << c.set;
  }
}

TEST(SceneCamera, TheEarAngleIsStoredAsItsCosine) {
  Camera camera;
  const double cases[][2] = {{180.0, -1.0}, {90.0, 0.0}, {0.0, 1.0}, {60.0, 0.5}};
  for (const auto& c : cases) {
    camera.SetEarAngle(c[0]);
    // The tolerance is there for 90 degrees, whose cosine computed in double comes out near 6e-17
    // instead of 0.
    EXPECT_NEAR(camera.GetEarCosine(), c[1], 1e-15) << c[0];
    // Looser than the cosine check because the way back is ill-conditioned near 0 and 180 degrees:
    // an error of 1e-16 in the cosine there is already close to 1e-6 degrees in the angle.
    EXPECT_NEAR(camera.GetEarAngle(), c[0], 1e-6) << c[0];
  }
  camera.SetEarAngle(180.0);
  // Exactly -1, the value a new camera starts with, so setting 180 degrees equals the default bit
  // for bit.
  EXPECT_EQ(camera.GetEarCosine(), -1.0);
}

TEST(SceneCamera, TheViewerMapKeepsKeysSortedAndFallsBackOnlyWithFlagBit1) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    Camera camera;
    EXPECT_EQ(camera.FindViewPair(5), nullptr);
    camera.SetCameraFlags(Camera::cameraOwnViewPair);
    // With the flag set, a missing key yields the camera's own default pair itself, not a copy,
    // hence the comparison of addresses.
    EXPECT_EQ(camera.FindViewPair(5), camera.GetDefaultViewPair());
    // The flag must be cleared again, or the null checks for absent keys further down would meet
    // the default pair instead.
    camera.SetCameraFlags(0);
    // Keys compare unsigned: 0xFFFFFFFF sorts last, not first.
    const uint32_t keys[] = {7, 0xFFFFFFFFu, 1, 0x80000000u, 3};
    for (uint32_t k : keys) {
      // The array dies at the end of each pass, so the lookups below succeed only if the map took
      // copies. Adding 1.0 works in double: for 0xFFFFFFFF the second view holds 4294967296
      // instead of wrapping to 0.
      const ViewTransform pair[2] = {MakeView(k), MakeView(k + 1.0)};
      camera.SetViewPair(k, pair);
    }
    ASSERT_EQ(camera.GetViewPairCount(), 5u);
    for (uint32_t k : keys) {
      // The insertion order puts new keys at the end (0xFFFFFFFF), at the front (1) and in between
      // (0x80000000, then 3), so a lookup that relies on sorted keys fails here if any insertion
      // went to the wrong place.
      ViewTransform* found = camera.FindViewPair(k);
      ASSERT_NE(found, nullptr) << k;
      EXPECT_EQ(found[0].position.x, double(k));
      EXPECT_EQ(found[1].position.x, k + 1.0);
    }
    // Replacing keeps one entry for the key.
    const ViewTransform other[2] = {MakeView(100), MakeView(200)};
    camera.SetViewPair(3, other);
    EXPECT_EQ(camera.GetViewPairCount(), 5u);
    EXPECT_EQ(camera.FindViewPair(3)[1].position.x, 200.0);
    camera.RemoveViewPair(0x80000000u);
    camera.RemoveViewPair(12345);  // absent: nothing
    EXPECT_EQ(camera.GetViewPairCount(), 4u);
    EXPECT_EQ(camera.FindViewPair(0x80000000u), nullptr);
    // The entry behind the removed one must survive the closing of the gap.
    EXPECT_NE(camera.FindViewPair(0xFFFFFFFFu), nullptr);
  }
  // The camera freed every block of its map.
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST(SceneCamera, AParallaxEyeSitsAtTheOffsetAndFacesTheConvergencePoint) {
  ViewTransform eye;
  // A stale value, to show that the call overwrites all four offsets and not just the first.
  eye.offsets[2] = 9.0f;
  eye.SetParallaxEye(-0.5, 10.0, 4.0);
  scene_test::ExpectNear(eye.position, S3DVector{-0.5, 0, 0}, 0.0);
  S3DVector axis = eye.matrix * S3DVector{0, 0, 1};
  // The eye at (-0.5, 0, 0) looks at the convergence point (0, 0, 10), and the difference of the
  // two is (0.5, 0, 10). The matrix must turn the local z axis into that direction.
  S3DVector want{0.5, 0, 10};
  want.Normalize();
  scene_test::ExpectNear(axis, want);
  EXPECT_EQ(eye.offsets[0], 4.0f);
  EXPECT_EQ(eye.offsets[1], 0.0f);
  EXPECT_EQ(eye.offsets[2], 0.0f);
  EXPECT_EQ(eye.offsets[3], 0.0f);
}

// A camera with every saved field set, and its saved bytes.
struct SavedCamera {
  Camera camera;
  Bytes golden;
  // The expected bytes are put together by hand from the same values and not through WriteData, so
  // an error made alike in writing and reading cannot hide. The order of the Put calls is the
  // record's layout; tests below patch it at fixed offsets, which have to move with it.
  SavedCamera() {
    camera.GetLocalTransformForWrite().position = S3DVector{1, 2, 3};
    camera.SetItemFlags(0x21);
    camera.SetCameraTarget(S3DVector{4, 5, 6});
    camera.SetCameraTop(S3DVector{0, 0, -1});
    camera.SetCameraFlags(3);
    camera.SetFov(45.0);
    camera.GetDefaultViewPair()[0] = MakeView(11);
    camera.GetDefaultViewPair()[1] = MakeView(12);
    camera.SetEars(S3DVector{-2, 0, 1}, S3DVector{2, 0, 1});
    camera.SetEarCosine(-0.25);
    camera.SetBackVolume(0.75);
    const ViewTransform pair[2] = {MakeView(1), MakeView(2)};
    camera.SetViewPair(9, pair);  // not saved
    // Identity matrix, then the position: 96 bytes.
    for (double d : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 2.0, 3.0}) Put(golden, d);
    // Eight words at offsets 96 to 127. The seventh, at 120, is the draw layer and the last, at
    // 124, the item flags.
    for (uint32_t w : {0u, 0u, 0u, 0x00FFFFFFu, 0u, 0u, 0u, 0x21u}) Put(golden, w);
    PutVector(golden, S3DVector{4, 5, 6});
    PutVector(golden, S3DVector{0, 0, -1});
    // Offset 176, after the target at 128 and the top at 152. The field of view follows at 180.
    Put(golden, uint32_t{3});
    Put(golden, 45.0);
    PutView(golden, MakeView(11));
    PutView(golden, MakeView(12));
    PutVector(golden, S3DVector{-2, 0, 1});
    PutVector(golden, S3DVector{2, 0, 1});
    Put(golden, -0.25);
    Put(golden, 0.75);
  }
};

TEST(SceneCameraSavedForm, Is476BytesInTheDescribedOrderAndReadsBack) {
  SavedCamera saved;
  // 96 + 32 + 48 + 4 + 8 + 2 * 112 + 48 + 8 + 8 = 476. Checked first so that a mistake in the
  // expected bytes is not taken for one in the writer.
  ASSERT_EQ(saved.golden.size(), 476u);
  MemoryFile out;
  ASSERT_EQ(saved.camera.WriteData(&out), 0u);
  EXPECT_EQ(out.Contents(), saved.golden);
  MemoryFile in(saved.golden);
  Camera copy;
  ASSERT_EQ(copy.ReadData(&in), 0u);
  EXPECT_EQ(copy.GetDrawLayer(), 0);
  EXPECT_EQ(copy.GetItemFlags(), 0x21u);
  scene_test::ExpectNear(copy.GetCameraPosition(), S3DVector{1, 2, 3}, 0.0);
  scene_test::ExpectNear(copy.GetCameraTarget(), S3DVector{4, 5, 6}, 0.0);
  EXPECT_EQ(copy.GetCameraFlags(), 3u);
  EXPECT_EQ(copy.GetFov(), 45.0);
  EXPECT_EQ(copy.GetDefaultViewPair()[1].offsets[2], 3.25f);
  EXPECT_EQ(copy.GetEarCosine(), -0.25);
  EXPECT_EQ(copy.GetBackVolume(), 0.75);
  EXPECT_EQ(copy.GetViewPairCount(), 0u);
  // The viewer map is not saved.
  copy.SetViewPair(9, saved.camera.GetDefaultViewPair());
  MemoryFile again;
  ASSERT_EQ(copy.WriteData(&again), 0u);
  EXPECT_EQ(again.Contents(), saved.golden);
}

TEST(SceneCameraSavedForm, ABadLayerOrAShortRecordChangesNothing) {
  SavedCamera saved;
  Bytes badLayer = saved.golden;
  const int32_t layers[] = {-1, 22, 0x7FFFFFFF};
  for (int32_t layer : layers) {
    // Overwrites the draw layer word. Both -1 and 22 are refused, which tests the range on either
    // side, and the largest int32 covers values far beyond it.
    std::memcpy(badLayer.data() + 120, &layer, 4);
    Bytes cut(saved.golden.begin(), saved.golden.end() - 1);
    for (const Bytes* body : {&badLayer, &cut}) {
      // A fresh camera for each body, so the checks compare against untouched defaults. The record
      // holds flags 0x21 and a field of view of 45, so any field applied before the refusal would
      // differ.
      Camera camera;
      MemoryFile in(*body);
      EXPECT_EQ(camera.ReadData(&in), 1u) << layer;
      EXPECT_EQ(camera.GetDrawLayer(), 0);
      EXPECT_EQ(camera.GetItemFlags(), S3DScene::Item::itemRender);
      scene_test::ExpectNear(camera.GetCameraTarget(), S3DVector{0, 0, 1}, 0.0);
      EXPECT_EQ(camera.GetFov(), 90.0);
    }
  }
}

TEST(SceneCameraSavedForm, AFieldOfViewOutsideItsRangeIsKeptInsideOnReading) {
  SavedCamera saved;
  Bytes body = saved.golden;
  const double zero = 0.0;
  // Offset 180 is the field of view: 96 + 32 + 48 + 4. Unlike a bad layer, a value out of range
  // does not fail the read; it is raised to kMinFov, as SetFov does.
  std::memcpy(body.data() + 180, &zero, 8);
  MemoryFile in(body);
  Camera camera;
  ASSERT_EQ(camera.ReadData(&in), 0u);
  EXPECT_EQ(camera.GetFov(), Camera::kMinFov);
}

TEST(SceneCameraSavedForm, EveryCutIsRefusedAndASecondReadKeepsTheViewerMap) {
  SavedCamera saved;
  // Lengths 0 to 475. A cut at 200 already holds the whole position, target and field of view, yet
  // none of them may reach the camera: a read applies all of the record or nothing.
  for (size_t n = 0; n < saved.golden.size(); ++n) {
    Camera camera;
    MemoryFile in(Bytes(saved.golden.begin(), saved.golden.begin() + n));
    EXPECT_EQ(camera.ReadData(&in), 1u) << n;
    scene_test::ExpectNear(camera.GetCameraPosition(), S3DVector{}, 0.0);
    scene_test::ExpectNear(camera.GetCameraTarget(), S3DVector{0, 0, 1}, 0.0);
    EXPECT_EQ(camera.GetFov(), 90.0);
    EXPECT_EQ(camera.GetItemFlags(), S3DScene::Item::itemRender);
  }
  // Reading twice into a camera with viewer entries replaces the saved
  // fields and leaves the (unsaved) entries as they were, nothing gained.
  Camera camera;
  camera.SetViewPair(5, saved.camera.GetDefaultViewPair());
  camera.SetViewPair(1, saved.camera.GetDefaultViewPair());
  // Taken after the two entries exist, so their blocks belong to the baseline and only growth
  // caused by reading shows.
  const uint32_t blocks = scene_test::HeapBlocks();
  for (int pass = 0; pass < 2; ++pass) {
    {
      // The file lives in its own scope so that its memory is gone before the blocks are counted.
      MemoryFile in(saved.golden);
      ASSERT_EQ(camera.ReadData(&in), 0u) << pass;
    }
    EXPECT_EQ(camera.GetViewPairCount(), 2u);
    EXPECT_EQ(camera.GetFov(), 45.0);
    EXPECT_EQ(scene_test::HeapBlocks(), blocks) << pass;
  }
}

}  // namespace
