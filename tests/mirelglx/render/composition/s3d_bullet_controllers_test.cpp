// The bullet draw controller against a recording render target: billboards
// and instances, the track position, animation frames, orientation, what
// is left out, its properties and its creation by keyword.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_bullet_controllers_test {

using composer_test::HeapBlocks;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;

// Keeps what each call hands it.
class RecordingTarget : public S3DParticleRenderTarget {
 public:
  // The answer to IsInstanceTarget. With false the controller hands over billboards, with true it
  // hands over instances that each have a run of track points.
  bool instance = false;
  bool hasDuration = false;
  double duration = 0.0;
  int32_t frameCount = 1;
  S3DMatrix inverse;
  S3DVector inversePosition;
  int calls = 0;
  // Bullets in the last call, not a running total. It keeps its old value when a render adds
  // nothing, so a test for "nothing drawn" has to look at calls instead.
  uint32_t count = 0;
  // Packed as the controller passes them: four floats a point, one float a size, and twelve floats
  // a matrix in three rows of four.
  std::vector<float> positions, sizes, matrices;
  std::vector<int32_t> frames;
  std::vector<S3DColor> colors;
  std::vector<Trail> trails;

  // Without a duration the out value is set to 0 as well, so the caller never reads an
  // uninitialised number.
  bool GetAnimationDuration(double& seconds) override {
    seconds = hasDuration ? duration : 0.0;
    return hasDuration;
  }
  int32_t GetFrameCount() override { return frameCount; }
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = inverse;
    position = inversePosition;
  }
  // Copies the arrays so that a test can look at them after the render has returned. The last two
  // arrays are optional, and the bullet controller is expected to pass null for both.
  void AddBillboards(uint32_t n, const float* p, const int32_t* f, const S3DColor* c, const float* s, const float* o,
                     const float* a) override {
    ++calls;
    count = n;
    positions.assign(p, p + 4 * n);
    frames.assign(f, f + n);
    colors.assign(c, c + n);
    sizes.assign(s, s + n);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(a, nullptr);
  }
  bool IsInstanceTarget() override { return instance; }
  // The instances share one point array, and each trail names its own run in it by first index and
  // length. The length of the array itself is not passed.
  void AddInstances(uint32_t n, const float* p, const Trail* t, const int32_t* f, const S3DColor* c,
                    const float* m) override {
    ++calls;
    count = n;
    trails.assign(t, t + n);
    uint32_t points = 0;
    // The array ends where the furthest run ends. Runs of 4 points from 0 and 2 points from 4 give
    // 6 points, so 24 floats are copied.
    for (uint32_t i = 0; i < n; ++i) points = std::max(points, t[i].firstPoint + t[i].pointCount);
    positions.assign(p, p + 4 * points);
    frames.assign(f, f + n);
    colors.assign(c, c + n);
    matrices.assign(m, m + 12 * n);
  }
  // The index counts points. For billboards that is also the bullet's index, but for instances
  // point 0 is the start of the first run and the later ones follow along the track.
  S3DVector Position(uint32_t i) const { return S3DVector{positions[4 * i], positions[4 * i + 1], positions[4 * i + 2]}; }
  // Instance i's matrix applied to v (rows of 4 floats).
  S3DVector Apply(uint32_t i, const S3DVector& v) const {
    // The fourth float of each row is left out, so the result shows rotation and scale only.
    // Applying it to a unit vector gives the instance's axis with its length.
    const float* m = &matrices[12 * i];
    return S3DVector{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                     m[8] * v.x + m[9] * v.y + m[10] * v.z};
  }
};

// Each test gets a fresh item with one draw controller that already points at the recording
// target. The item owns the controller, so deleting the item has to bring the heap back to where
// it was.
class BulletDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the item and the controller are made, so that both count towards the leak check
    // in TearDown.
    m_before = HeapBlocks();
    item = new S3DBulletItemSerializer;
    drawer = new S3DBulletDrawController;
    ASSERT_GE(item->AddController(drawer), 0);
    drawer->SetRenderTarget(&target, u"particles");
  }
  void TearDown() override {
    delete item;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // Layer 2 is the one in which the controller draws. The scene is null, so no camera is at hand;
  // the camera test calls the event itself with a scene.
  void Render() { item->OnItemRenderEvent(nullptr, 2); }
  Bullet* Fire(const S3DVector& at, const S3DVector& velocity, float thickness = 1.0f) {
    return item->FireBullet(at, velocity, thickness, nullptr, nullptr);
  }
  // The tests step by 125 ms, an eighth of a second, with a speed of 8. Each step then moves a
  // bullet by exactly 1 unit and leaves track vertices on whole numbers.
  void Step(uint32_t ms, int times) {
    for (int i = 0; i < times; ++i) item->OnTimer(static_cast<void*>(nullptr), ms);
  }

  RecordingTarget target;  // outlives the controller's reference
  S3DBulletItemSerializer* item = nullptr;
  S3DBulletDrawController* drawer = nullptr;
  uint32_t m_before = 0;
};

TEST_F(BulletDrawTest, DefaultsMakeOneWhiteBillboardAtTheHead) {
  Fire(S3DVector{1, 2, 3}, S3DVector{}, 0.5f);
  Bullet* fading = Fire(S3DVector{4, 5, 6}, S3DVector{}, 2.0f);
  // Bullet alpha ends up in the top byte of the colour: 127 gives 0x7F there and leaves the white
  // below it alone. The untouched first bullet keeps 0xFF.
  fading->alpha = 127;
  Render();
  ASSERT_EQ(target.calls, 1);
  ASSERT_EQ(target.count, 2u);
  EXPECT_EQ(target.Position(0).x, 1.0);
  EXPECT_EQ(target.Position(0).z, 3.0);
  // The fourth float of a billboard's position is 0.
  EXPECT_EQ(target.positions[3], 0.0f);
  EXPECT_EQ(target.sizes, (std::vector<float>{0.5f, 2.0f}));
  EXPECT_EQ(target.frames, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(target.colors[0], (S3DColor{0xFFFFFFFFu, 0}));
  EXPECT_EQ(target.colors[1], (S3DColor{0x7FFFFFFFu, 0}));
  // The zoom scales the size; the target's inverse transform moves it.
  drawer->SetScalar(2, 3.0);
  // The shift is added to the head: 1 + 10 gives x = 11. The size comes from the zoom alone, 0.5 *
  // 3 = 1.5.
  target.inversePosition = S3DVector{10, 0, 0};
  Render();
  EXPECT_EQ(target.sizes[0], 1.5f);
  EXPECT_EQ(target.Position(0).x, 11.0);
  // Other layers draw nothing.
  item->OnItemRenderEvent(nullptr, 5);
  EXPECT_EQ(target.calls, 2);
}

TEST_F(BulletDrawTest, TheTrackPositionInterpolatesAndStopsAtTheOldestVertex) {
  // Property 30 is the item's longest track. Eight leaves room for every vertex made below, so
  // none is pushed out.
  item->SetInteger(30, 8);
  Bullet* b = Fire(S3DVector{}, S3DVector{0, 0, 8});
  Step(125, 3);  // vertices at z = 3, 2, 1, 0
  // The count leaves out the head: three vertices at z = 2, 1 and 0 lie behind the head at z = 3.
  ASSERT_EQ(b->nTrackCount, 3);
  // Fired after the steps, so it has no track. Its y of 7 tells it apart from the first bullet,
  // whose y stays 0.
  Bullet* fresh = Fire(S3DVector{0, 7, 0}, S3DVector{0, 0, 8});
  // Position 0 is the head and each whole number is one vertex further back. 2.25 lies a quarter
  // of the way from z = 1 to z = 0, which gives 0.75. From 3.0 on the oldest vertex holds, even
  // for 1e12, which does not fit a 32-bit index.
  struct Case { double position, z; } cases[] = {{0.0, 3.0}, {1.5, 1.5}, {2.25, 0.75}, {3.0, 0.0}, {9.5, 0.0}, {1e12, 0.0}};
  for (const Case& c : cases) {
    drawer->SetScalar(1, c.position);
    Render();
    ASSERT_EQ(target.count, 2u);
    EXPECT_NEAR(target.Position(0).z, c.z, 1e-6) << c.position;
    // A bullet without a track yet stays on its head.
    EXPECT_EQ(target.Position(1).y, 7.0) << c.position;
    EXPECT_EQ(fresh->nTrackCount, 0);
  }
}

TEST_F(BulletDrawTest, FramesFollowTheTargetsAnimation) {
  target.hasDuration = true;
  target.duration = 1.0;
  target.frameCount = 10;
  Bullet* b = Fire(S3DVector{}, S3DVector{});
  // The frame is the age over the duration, times the frame count, rounded and wrapped. Age 0.26
  // gives 2.6 and so frame 3, where cutting off would give 2. Age 1.0 reaches frame 10, which
  // wraps to 0, and 1.5 gives 15, which wraps to 5.
  struct Case { float age; int32_t frame; } cases[] = {{0.0f, 0}, {0.5f, 5}, {0.26f, 3}, {1.0f, 0}, {1.5f, 5}};
  for (const Case& c : cases) {
    b->fpAge = c.age;
    Render();
    EXPECT_EQ(target.frames[0], c.frame) << c.age;
  }
  // Frame count 0 counts as 1: always frame 0.
  target.frameCount = 0;
  // The same age gave frame 5 with ten frames, so the 0 below comes from the frame count and not
  // from the age.
  b->fpAge = 0.5f;
  Render();
  EXPECT_EQ(target.frames[0], 0);
}

TEST_F(BulletDrawTest, StoppingBulletsAreNotDrawn) {
  Bullet* b = Fire(S3DVector{}, S3DVector{});
  item->StopBullet(b);
  Render();
  EXPECT_EQ(target.calls, 0) << "nothing emitted, nothing added";
  Fire(S3DVector{0, 0, 9}, S3DVector{});
  Render();
  // Only the second bullet is counted, and z = 9 shows that it is the one drawn. The stopped
  // bullet leaves no gap in the arrays.
  ASSERT_EQ(target.count, 1u);
  EXPECT_EQ(target.Position(0).z, 9.0);
}

TEST_F(BulletDrawTest, InstancesRunAlongTheTrackWithTheirOrientation) {
  target.instance = true;
  item->SetInteger(30, 4);
  Bullet* b = Fire(S3DVector{}, S3DVector{8, 0, 0}, 2.0f);
  Step(125, 3);  // x = 3, 2, 1, 0
  Render();
  ASSERT_EQ(target.count, 1u);
  ASSERT_EQ(target.trails.size(), 1u);
  EXPECT_EQ(target.trails[0].firstPoint, 0u);
  // The run holds the head and the three vertices behind it, newest first, so point 3 is where the
  // bullet started.
  EXPECT_EQ(target.trails[0].pointCount, 4u);
  EXPECT_EQ(target.trails[0].serial, 0u);
  EXPECT_NEAR(target.Position(3).x, 0.0, 1e-6);
  // Without rotation: the zoom times the thickness.
  EXPECT_EQ(target.Apply(0, S3DVector{0, 0, 1}).z, 2.0);
  // A render position of 2 starts the run at the vertex x = 1. Only that one and x = 0 remain,
  // which makes two points.
  drawer->SetScalar(1, 2.0);
  Render();
  EXPECT_EQ(target.trails[0].pointCount, 2u);

  // Turned toward the flight: the third axis along +x. "w" spins nothing
  // whatever the speed; "z" spins about that axis.
  drawer->SetBoolean(3, true);
  drawer->SetBoolean(4, true);
  // The speed is in degrees a second. With the age of 1 set below, the bullet has turned by 90
  // degrees, the pi / 2 used for the expected matrix.
  drawer->SetScalar(7, 90.0);
  b->fpAge = 1.0f;
  for (const char16_t* axis : {u"w", u"z"}) {
    drawer->SetString(6, axis);
    Render();
    // A unit z through the matrix gives the instance's third axis. It must lie along the flight
    // for both spin axes, with the thickness of 2 as its length.
    const S3DVector z = target.Apply(0, S3DVector{0, 0, 1});
    EXPECT_NEAR(z.x, 2.0, 1e-6) << "axis " << (axis[0] == u'w' ? "w" : "z");
    const S3DVector x = target.Apply(0, S3DVector{1, 0, 0});
    S3DMatrix expected;
    // The expected matrix is built by turning toward the flight first and adding the spin second.
    // Rotations do not commute, so swapping the two calls would give another result.
    expected.RotateOnVector(S3DVector{1, 0, 0});
    if (axis[0] == u'z') expected.RotateOnZ(std::sin(3.14159265358979323846 / 2), std::cos(3.14159265358979323846 / 2));
    const S3DVector want = expected * S3DVector{2, 0, 0};
    EXPECT_NEAR(x.x, want.x, 1e-6);
    EXPECT_NEAR(x.y, want.y, 1e-6);
    EXPECT_NEAR(x.z, want.z, 1e-6);
  }
}

// An instance's run from render positions past the track, at the end of
// the integer range and hostile: the oldest valid vertex alone (or the head
// from NaN and below 0), never a run from a wrapped index.
TEST_F(BulletDrawTest, InstanceRunsFromFarPositionsTakeTheOldestVertexAlone) {
  target.instance = true;
  item->SetInteger(30, 4);
  Fire(S3DVector{}, S3DVector{8, 0, 0});
  Step(125, 3);  // x = 3, 2, 1, 0
  // The vertices are numbered 0 to 3, so 3.0 is the last valid start. The two values near
  // 2147483647 are the top of a 32-bit integer, where one more would wrap. Infinity and 1e300
  // cannot be converted to an index at all and must be caught before that.
  struct Case {
    double position;
    uint32_t points;
    double x;
  } cases[] = {
      {3.0, 1, 0.0},          {9.5, 1, 0.0},
      {2147483646.5, 1, 0.0}, {2147483647.0, 1, 0.0},
      {1e300, 1, 0.0},        {std::numeric_limits<double>::infinity(), 1, 0.0},
      {-1e300, 4, 3.0},       {std::numeric_limits<double>::quiet_NaN(), 4, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    drawer->SetScalar(1, c.position);
    // Emptied so that the size check below shows that this render added an instance, not an
    // earlier one.
    target.trails.clear();
    Render();
    ASSERT_EQ(target.trails.size(), 1u);
    EXPECT_EQ(target.trails[0].pointCount, c.points);
    EXPECT_NEAR(target.Position(0).x, c.x, 1e-6);
  }
}

// Without their own rotation, instances face along the current camera's
// view (its third axis along target - eye, in the target's space).
TEST_F(BulletDrawTest, InstancesTurnTowardTheCameraWithoutTheirOwnRotation) {
  target.instance = true;
  Fire(S3DVector{}, S3DVector{}, 1.0f);
  S3DScene scene;
  // Declared after the scene and so destroyed before it. The test takes the camera out of the
  // scene again before either goes.
  S3DScene::Camera camera;
  // Eye and target differ by (5, 0, 0), so the view runs along +x. With thickness 1 the third axis
  // must come out as (1, 0, 0), whatever the distance.
  camera.SetCameraPosition(S3DVector{1, 2, -3});
  camera.SetCameraTarget(S3DVector{6, 2, -3});
  camera.SetCameraTop(S3DVector{0, -1, 0});
  scene.SetCurrentCamera(&camera);
  item->OnItemRenderEvent(&scene, 2);
  ASSERT_EQ(target.count, 1u);
  const S3DVector z = target.Apply(0, S3DVector{0, 0, 1});
  EXPECT_NEAR(z.x, 1.0, 1e-6);
  EXPECT_NEAR(z.y, 0.0, 1e-6);
  EXPECT_NEAR(z.z, 0.0, 1e-6);
  // Without a camera: the zoom alone.
  scene.SetCurrentCamera(nullptr);
  item->OnItemRenderEvent(&scene, 2);
  EXPECT_NEAR(target.Apply(0, S3DVector{0, 0, 1}).z, 1.0, 1e-6);
}

TEST_F(BulletDrawTest, PropertiesAndTheTargetReference) {
  ASSERT_EQ(drawer->GetPropertyCount(), 8u);
  // The flags are compared as whole values, so a bit gained or lost in a property's row fails
  // here.
  struct Row { uint32_t index; const char16_t* key; int32_t type; uint32_t flags; } rows[] = {
      {0, u"render_target", typeCommand, 0x5}, {1, u"render_position", typeScalar, 0x1},
      {5, u"rot_for_angle", typeDirection, 0x1}, {6, u"rot_axis", typeSelector, 0xD}, {7, u"rot_speed", typeScalar, 0x1}};
  for (const Row& r : rows) {
    EXPECT_EQ(std::u16string(drawer->GetPropertyKey(r.index)), r.key);
    EXPECT_EQ(drawer->GetPropertyType(r.index), r.type);
    EXPECT_EQ(drawer->GetPropertyFlags(r.index), r.flags);
  }
  EXPECT_EQ(std::u16string(drawer->GetString(6)), u"w");
  drawer->SetString(6, u"y");
  EXPECT_EQ(drawer->m_nRotAxis, 1);
  drawer->SetString(6, u"q");
  EXPECT_EQ(drawer->m_nRotAxis, 1) << "an unknown axis keeps the value";
  // Written straight into the field, since SetString refuses unknown names. GetString must answer
  // an index outside the four axes with null and not read past the names.
  drawer->m_nRotAxis = 7;
  EXPECT_EQ(drawer->GetString(6), nullptr);
  MSystem::SObjectArray<MSystem::SString> axes;
  EXPECT_TRUE(drawer->GetChoiceList(6, axes));
  EXPECT_EQ(axes.GetLength(), 4u);
  S3DVector v;
  drawer->SetVector(5, S3DVector{0, 1, 0});
  EXPECT_EQ(drawer->GetVector(v, 5).y, 1.0);
  EXPECT_EQ(std::u16string(drawer->GetString(0)), u"particles");
  EXPECT_EQ(drawer->GetRenderTarget(), &target);
  // The name cannot be resolved outside a composition: reported, cleared.
  EXPECT_EQ(drawer->Notify(nullptr, item, 0x2) & 0x2, 0x2u);
  EXPECT_EQ(drawer->GetRenderTarget(), nullptr);
  Fire(S3DVector{}, S3DVector{});
  Render();
  EXPECT_EQ(target.calls, 0);
  EXPECT_TRUE(drawer->IsKindOf(&Store::BulletListener::m_RuntimeClass));
  EXPECT_TRUE(drawer->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
}

TEST(BulletDrawController, ManagersCreateItByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"bullet_drawer");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->GetKeyword()), u"bullet_drawer");
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DBulletDrawController");
    EXPECT_NE(S3DBulletDrawController::m_RuntimeClass.m_pfnCreateObject, nullptr);
    // The caller owns what the manager makes. Deleting it through the base pointer must release
    // the whole controller, which the heap count then confirms.
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An item of the composition that is also a render target (as billboard
// and mesh items are): its cast for the target's record hands out that part.
class TargetItem : public S3DSceneComposer::ItemBasicSerializer, public RecordingTarget {
 public:
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;
  // A runtime class record names one base, here the item's. The render target side is therefore
  // not in the chain, and IsKindOf and DynamicCast below have to answer for it.
  static inline ZSLRuntimeClass m_RuntimeClass = {"TargetItem", &S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass,
                                                  nullptr};
  TargetItem() : ItemBasicSerializer(u"target_item", &S3DSceneComposer::ItemCommonSerializer::kItemChain) {}
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return rc == &S3DParticleRenderTarget::m_RuntimeClass || ItemBasicSerializer::IsKindOf(rc);
  }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    // The cast goes through S3DParticleRenderTarget because the object has more than one ZSLObject
    // inside it. The caller needs the one that belongs to the target part, which lies at another
    // address than the item's.
    if (rc == &S3DParticleRenderTarget::m_RuntimeClass)
      return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
    return ItemBasicSerializer::DynamicCast(rc);
  }
};

TEST(BulletDrawController, TheTargetIsFoundByPathInTheComposition) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* item = new S3DBulletItemSerializer;
    auto* targetItem = new TargetItem;
    auto* plain = new S3DBatteryItemSerializer;
    composition->AddItemChildOf(composition, item, u"shots");
    composition->AddItemChildOf(composition, targetItem, u"sparks");
    composition->AddItemChildOf(composition, plain, u"gun");
    auto* drawer = new S3DBulletDrawController;
    ASSERT_GE(item->AddController(drawer), 0);
    MSystem::SObjectArray<MSystem::SString> paths;
    // The choices list only items that can be render targets: "gun" and the bullet item itself are
    // left out.
    EXPECT_TRUE(drawer->GetChoiceList(0, paths));
    ASSERT_EQ(paths.GetLength(), 1u);
    EXPECT_TRUE(*paths[0] == u"sparks");
    // Inside a composition the path is resolved as soon as it is set, without waiting for a
    // notification.
    drawer->SetString(0, u"sparks");
    EXPECT_EQ(drawer->GetRenderTarget(), static_cast<S3DParticleRenderTarget*>(targetItem));
    EXPECT_EQ(drawer->Notify(nullptr, item, 0x2) & 0x2, 0u);
    item->FireBullet(S3DVector{1, 1, 1}, S3DVector{}, 1.0f, nullptr, nullptr);
    item->OnItemRenderEvent(nullptr, 2);
    EXPECT_EQ(targetItem->calls, 1);
    // A path to an item that is no render target: no target, reported.
    drawer->SetString(0, u"gun");
    EXPECT_EQ(drawer->GetRenderTarget(), nullptr);
    EXPECT_EQ(drawer->Notify(nullptr, item, 0x2) & 0x2, 0x2u);
    // The reference dies with the target item.
    drawer->SetString(0, u"sparks");
    ASSERT_NE(drawer->GetRenderTarget(), nullptr);
    // Removing the item also destroys it, so targetItem must not be used from here on. The
    // controller has to see null, and the render after it must get by without a target although a
    // bullet is there to draw.
    composition->RemoveChild(composition, targetItem);
    EXPECT_EQ(drawer->GetRenderTarget(), nullptr);
    item->OnItemRenderEvent(nullptr, 2);
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
