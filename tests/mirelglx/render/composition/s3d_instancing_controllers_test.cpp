// The instance entry controller (one instance from its placement and tint)
// and the instance rotator (the base rotation of the item's list turned by
// an angle that runs with time).
#include "common/mirelglx/render/composition/instancing/s3d_instancing_controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "instancing_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace instancing_test {
namespace s3d_instancing_controllers_test {

constexpr double kPi = 3.14159265358979323846;

class InstanceEntryTest : public HeapBalancedTest {};

// Alpha is 255 * (1 - t), rounded with ties going to the even number, after t is held to 0..1. So
// 0.5 gives 127.5 and becomes 128, 0.25 gives 191.25 and becomes 191, and -1.0 and 2.0 end at the
// two limits.
TEST_F(InstanceEntryTest, TransparencyMapsToAlphaRoundedToEven) {
  const struct {
    double t;
    uint32_t alpha;
  } cases[] = {{0.5, 128}, {-1.0, 255}, {2.0, 0}, {0.0, 255}, {1.0, 0}, {0.25, 191}, {NAN, 255}};  // NaN refused: opaque as made
  for (const auto& c : cases) {
    S3DInstanceEntryController entry;
    entry.SetScalar(S3DInstanceEntryController::propTransparency, c.t);
    EXPECT_EQ(entry.GetColor().rgbMul >> 24, c.alpha) << c.t;
    EXPECT_EQ(entry.GetColor().rgbMul & 0xFFFFFF, 0xFFFFFFu);
    // The getter works back from the stored byte, not from the number that was set: 0.5 is kept as
    // alpha 128 and reads back as 1 - 128/255, about 0.498.
    EXPECT_DOUBLE_EQ(entry.GetScalar(S3DInstanceEntryController::propTransparency), 1.0 - c.alpha / 255.0);
  }
}

TEST_F(InstanceEntryTest, ColoursAreClampedPerChannelAndKeepTheAlpha) {
  S3DInstanceEntryController entry;
  entry.SetScalar(S3DInstanceEntryController::propTransparency, 0.5);
  entry.SetVector(S3DInstanceEntryController::propColorMul, S3DVector{300, -5, 12.4});
  // From the top byte down: alpha 0x80 left by the transparency, 300 held to 0xFF, -5 held to
  // 0x00, and 12.4 rounded to 0x0C. Setting the colour must not touch the alpha byte.
  EXPECT_EQ(entry.GetColor().rgbMul, 0x80FF000Cu);
  // Reading the colour back gives the clamped and rounded channels, so the values passed in are
  // lost.
  S3DVector v;
  entry.GetVector(v, S3DInstanceEntryController::propColorMul);
  EXPECT_EQ(v.x, 255.0);
  EXPECT_EQ(v.y, 0.0);
  EXPECT_EQ(v.z, 12.0);
  entry.SetVector(S3DInstanceEntryController::propColorAdd, S3DVector{1, 2, 3});
  // The added colour is packed in the same channel order, with x in the highest of the three
  // bytes, but its top byte stays zero because the transparency goes into rgbMul only.
  EXPECT_EQ(entry.GetColor().rgbAdd, 0x00010203u);
}

TEST_F(InstanceEntryTest, PlacementBuildsTheInstanceAndDisabledEntriesAddNone) {
  PlainItem item;
  auto* entry = new S3DInstanceEntryController;
  item.AddController(entry);
  entry->SetVector(S3DInstanceEntryController::propPosition, S3DVector{1, 2, 3});
  entry->SetVector(S3DInstanceEntryController::propZoom, S3DVector{2, 3, 4});
  // A quarter turn about z: columns scaled by the zoom.
  entry->SetMatrix(S3DInstanceEntryController::propRotation, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  S3DItemInstancingSerializer member;
  member.CollectInstances(&item);
  const S4DFloatMatrix* m;
  const S3DColor* c;
  ASSERT_EQ(member.GetGeneratedInstances(m, c), 1u);
  // Column 0 of the turn, (0, 1, 0), is doubled, column 1, (-1, 0, 0), is tripled and column 2 is
  // multiplied by 4. The position fills the fourth column unscaled. Scaling rows instead would put
  // -2 where -3 is expected.
  EXPECT_EQ(m[0], S4DFloatMatrix(0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1));
  S3DMatrix r;
  entry->GetMatrix(r, S3DInstanceEntryController::propRotation);
  // The rotation is kept apart from the zoom: the property still reads -1 where the built instance
  // holds -3.
  EXPECT_EQ(r.m[0][1], -1.0);

  entry->SetControllerEnabled(false);
  // The list is emptied before collecting again, so the instance of the first pass cannot be
  // mistaken for one from the disabled entry.
  member.ClearGeneratedInstances();
  member.CollectInstances(&item);
  EXPECT_EQ(member.GetGeneratedInstances(m, c), 0u);
}

// The cyclic instance controller is an instancing entry too: an item's
// member gathers its one instance, placed on its curve and tinted, beside
// the plain entries, in controller order.
TEST_F(InstanceEntryTest, ACyclicInstanceControllerIsGatheredAsAnEntry) {
  PlainItem item;
  auto* entry = new S3DInstanceEntryController;
  item.AddController(entry);
  auto* cyclic = new S3DCyclicInstanceController;
  item.AddController(cyclic);
  cyclic->SetScalar(3, 0.2);  // transparency: alpha 204
  cyclic->OnUpdateFrame(nullptr, 0.0, 3);
  cyclic->OnTimer(nullptr, nullptr, 16);
  // The lookup starts from the base controller pointer, so the entry interface has to be found
  // without the caller knowing the concrete class.
  ASSERT_NE(S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(static_cast<S3DSceneComposer::Controller*>(cyclic)),
            nullptr);
  S3DItemInstancingSerializer member;
  member.CollectInstances(&item);
  const S4DFloatMatrix* m;
  const S3DColor* c;
  ASSERT_EQ(member.GetGeneratedInstances(m, c), 2u);
  const S4DFloatMatrix* own;
  // Two words for the one instance: the multiplied colour first, then the added one.
  const uint32_t* record;
  ASSERT_EQ(cyclic->GetInstances(&own, &record), 1u);
  // Index 1 belongs to the cyclic controller because it was added after the plain entry. Adding
  // them the other way round would swap the two slots.
  EXPECT_EQ(m[1], *own);
  EXPECT_EQ(c[1].rgbMul, record[0]);
  EXPECT_EQ(c[1].rgbAdd, record[1]);
  EXPECT_EQ(c[1].rgbMul >> 24, 204u);

  cyclic->SetControllerEnabled(false);
  member.ClearGeneratedInstances();
  member.CollectInstances(&item);
  // The one that remains is the plain entry's; switching one controller off leaves the others'
  // instances in place.
  EXPECT_EQ(member.GetGeneratedInstances(m, c), 1u);
}

class InstanceRotatorTest : public HeapBalancedTest {
 protected:
  // The z turn's angle of the item's base rotation, in degrees.
  static double AngleAboutY(InstancingItem& item) {
    // Row 0 of a turn about y is (cos, 0, sin), so atan2 of its third and first elements gives the
    // signed angle, between -180 and 180. The matrix holds floats, which is why callers compare
    // with a tolerance of 1e-4.
    const S3DFloatMatrix& b = item.member.GetBaseMatrix();
    return std::atan2(double(b.m[0][2]), double(b.m[0][0])) * 180.0 / kPi;
  }
};

TEST_F(InstanceRotatorTest, TheAngleRunsWithSpeedAndItsVariation) {
  InstancingItem item;
  auto* rotator = new S3DInstanceRotationController;
  item.AddController(rotator);
  rotator->SetScalar(S3DInstanceRotationController::propSpeed, 90.0);
  // Timer ticks are in milliseconds and the speed in degrees per second: four ticks of 0.25 s at
  // 90 give 90 degrees. The item is passed along so that its base rotation is turned too.
  for (int i = 0; i < 4; ++i) rotator->OnTimer(nullptr, &item, 250);
  EXPECT_NEAR(rotator->GetAccumulatedAngle(), 90.0, 1e-12);
  EXPECT_NEAR(AngleAboutY(item), 90.0, 1e-4);

  S3DInstanceRotationController varying;
  varying.SetScalar(S3DInstanceRotationController::propSpeedAmplitude, 90.0);
  varying.SetScalar(S3DInstanceRotationController::propSpeedCycle, 4.0);
  varying.OnTimer(nullptr, nullptr, 500);
  // The sine is taken at the time before the tick is added. The first tick therefore reads sin(0)
  // and moves nothing, although half a second has passed.
  EXPECT_EQ(varying.GetAccumulatedAngle(), 0.0);
  double expected = 0.0;
  for (int i = 1; i < 5; ++i) {
    // Tick i uses the time at its start, 0.5 * i. With a cycle of 4 s, tick 1 adds 90 * sin(45
    // degrees) * 0.5, about 31.82, and tick 2 adds 90 * 1 * 0.5 = 45, for a total of about 76.82.
    expected += 90.0 * std::sin(2.0 * kPi * (0.5 * i) / 4.0) * 0.5;
    varying.OnTimer(nullptr, nullptr, 500);
    EXPECT_NEAR(varying.GetAccumulatedAngle(), expected, 1e-9);
  }
  // A period below the floor is the floor: no division by zero.
  varying.SetScalar(S3DInstanceRotationController::propSpeedCycle, 0.0);
  varying.OnTimer(nullptr, nullptr, 16);
  EXPECT_TRUE(std::isfinite(varying.GetAccumulatedAngle()));
}

TEST_F(InstanceRotatorTest, AxisNamesAndTheFreeAxis) {
  S3DInstanceRotationController r;
  EXPECT_EQ(std::u16string(r.GetString(S3DInstanceRotationController::propAxisType)), u"axis_y");
  // A name that is not in the list is ignored and the axis in use stays.
  r.SetString(S3DInstanceRotationController::propAxisType, u"axis_w");
  EXPECT_EQ(r.GetAxisType(), S3DInstanceRotationController::axisY);
  // The numeric setter does take a value without a name; the string getter then answers null, so
  // callers must be ready for that. The axis vector is enabled for the free axis only, not for
  // such a value.
  r.SetAxisType(7);
  EXPECT_EQ(r.GetString(S3DInstanceRotationController::propAxisType), nullptr);
  EXPECT_FALSE(r.IsPropertyEnabled(S3DInstanceRotationController::propAxisVector));

  // No timer has run on this controller, so each turn below is the fixed 30 degrees alone.
  r.SetScalar(S3DInstanceRotationController::propAngle, 30.0);
  auto turnOf = [&](const char16_t* axis, S3DVector v = {0, 0, 1}) {
    r.SetString(S3DInstanceRotationController::propAxisType, axis);
    r.SetVector(S3DInstanceRotationController::propAxisVector, v);
    return r.GetTurn();
  };
  // Elements are compared exactly, with no tolerance: the free axis has to give the very same
  // numbers as the named one.
  auto same = [](const S3DMatrix& a, const S3DMatrix& b) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (a.m[i][j] != b.m[i][j]) return false;
    return true;
  };
  const S3DMatrix x = turnOf(u"axis_x"), y = turnOf(u"axis_y"), z = turnOf(u"axis_z");
  EXPECT_TRUE(same(turnOf(u"vector", {0, 1, 0}), y));
  EXPECT_TRUE(same(turnOf(u"vector", {0, 0, 1}), z));
  EXPECT_TRUE(same(turnOf(u"vector", {0, 0, 0}), z));  // no axis: about z
  // The transpose of a rotation is its inverse. The free axis (1, 0, 0) turns the opposite way
  // from axis_x by the same angle, while y and z agree with their named axes. Switching an item
  // between axis_x and that vector therefore reverses its turn.
  S3DMatrix xt;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xt.m[i][j] = x.m[j][i];
  EXPECT_TRUE(same(turnOf(u"vector", {1, 0, 0}), xt));
  EXPECT_TRUE(r.IsPropertyEnabled(S3DInstanceRotationController::propAxisVector));
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(r.GetChoiceList(S3DInstanceRotationController::propAxisType, names));
  EXPECT_EQ(names.GetLength(), 4u);
}

TEST_F(InstanceRotatorTest, AResetTurnsByTheFixedAngleAtOnce) {
  InstancingItem item;
  item.member.InsertInstance(0, At(5, 0, 0), kIdentity, nullptr);
  item.member.SaveInstanceText();
  auto* rotator = new S3DInstanceRotationController;
  item.AddController(rotator);
  rotator->SetScalar(S3DInstanceRotationController::propSpeed, 45.0);
  // One second at 45 leaves 45 degrees accumulated, so the reset below has something to discard.
  rotator->OnTimer(nullptr, &item, 1000);
  rotator->SetScalar(S3DInstanceRotationController::propAngle, 30.0);
  // Mode 3 is the reset: it clears the accumulated angle and the elapsed time and writes the base
  // rotation itself, without waiting for a tick. Had the 45 degrees survived, the item would stand
  // at 75 instead of 30.
  rotator->OnUpdateFrame(&item, 0.0, 3);
  EXPECT_EQ(rotator->GetAccumulatedAngle(), 0.0);
  EXPECT_EQ(rotator->GetElapsed(), 0.0);
  EXPECT_NEAR(AngleAboutY(item), 30.0, 1e-4);
  S4DFloatMatrix m;
  S3DColor c;
  ASSERT_TRUE(item.member.GetInstance(0, m, c));
  // The instance was added unrotated, so its first element is now just cos(30 degrees), about
  // 0.866.
  EXPECT_NEAR(m.m[0][0], std::cos(kPi / 6), 1e-6);
  EXPECT_EQ(m.m[0][3], 5.0f);  // turned in place
  rotator->OnUpdateFrame(&item, 0.0, 0);  // other modes change nothing
  EXPECT_NEAR(AngleAboutY(item), 30.0, 1e-4);

  // An item without an instance list: time runs, nothing else happens.
  PlainItem plain;
  S3DInstanceRotationController alone;
  alone.SetScalar(S3DInstanceRotationController::propSpeed, 10.0);
  alone.OnTimer(nullptr, &plain, 1000);
  EXPECT_DOUBLE_EQ(alone.GetAccumulatedAngle(), 10.0);
}

// Records the depth functions it is given and its pushes and pops.
class DepthContext : public S3DRenderContext {
 public:
  // The call is recorded and answered with 0 without reaching the base class; pushes and pops are
  // recorded and then passed on.
  int32_t SetOptionalFeature(int32_t feature, int32_t value, const void*, uint32_t) override {
    features.push_back({feature, value});
    return 0;
  }
  int32_t PushTransformation() override {
    log.push_back('(');
    return S3DRenderContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    log.push_back(')');
    return S3DRenderContext::PopTransformation();
  }
  std::vector<std::pair<int32_t, int32_t>> features;
  std::string log;
};

// Logs every draw with the function last set on the context.
class DepthTarget : public RecordingTarget {
 public:
  // The context is borrowed, not owned, and has to outlive the target.
  explicit DepthTarget(DepthContext* c) : context(c) {}
  int32_t RenderBufferTo(S3DRenderBufferInterface* b, uint32_t l, uint32_t h, int32_t f, int32_t e, int32_t n,
                         const S4DFloatMatrix* m, const S3DColor* c) override {
    // Read at the moment of the draw, so it shows which function was in force then; 0 stands for
    // none set yet.
    depths.push_back(context->features.empty() ? 0 : context->features.back().second);
    // One list per draw, copied during the call, so later reordering of the caller's colours
    // cannot change what was logged.
    alphas.emplace_back();
    for (int32_t i = 0; i < n; ++i) alphas.back().push_back(c[i].rgbMul >> 24);
    return RecordingTarget::RenderBufferTo(b, l, h, f, e, n, m, c);
  }
  DepthContext* context;
  std::vector<int32_t> depths;
  std::vector<std::vector<uint32_t>> alphas;
};

class DepthFuncTest : public HeapBalancedTest {};

TEST_F(DepthFuncTest, RowsFollowThePassKind) {
  S3DShadowDepthFuncController fresh;
  DepthContext context;
  // A row left at its default makes no call on the context at all, whatever the pass kind, so the
  // function already in force stays.
  for (int32_t kind : {0, 1, 2, 3}) fresh.ApplyDepthFunction(kind, &context);
  fresh.BeforeRenderModel(nullptr, 0, nullptr, &context, 0, 0);
  EXPECT_TRUE(context.features.empty());
  for (uint32_t row = 0; row < S3DShadowDepthFuncController::kRowCount; ++row)
    EXPECT_EQ(std::u16string(fresh.GetString(row)), u"default");

  S3DShadowDepthFuncController shadow;
  shadow.SetString(S3DShadowDepthFuncController::rowShadow, u"no_test");
  shadow.SetString(S3DShadowDepthFuncController::rowMain, u"no-test");  // no such name
  EXPECT_EQ(std::u16string(shadow.GetString(S3DShadowDepthFuncController::rowShadow)), u"no_test");
  // Kind 0 reads the main row. It is still at its default because the misspelt name was refused,
  // so nothing is set even though the shadow row has a value.
  shadow.ApplyDepthFunction(0, &context);
  shadow.BeforeRenderModel(nullptr, 0, nullptr, &context, 0, 0);  // no scene: the main pass
  EXPECT_TRUE(context.features.empty());
  shadow.ApplyDepthFunction(1, &context);
  ASSERT_EQ(context.features.size(), 1u);
  // Feature number first, then the value that no_test stands for.
  EXPECT_EQ(context.features[0], std::make_pair(4, 4));
  // A pass kind without a row of its own falls back to the main row.
  EXPECT_EQ(S3DShadowDepthFuncController::RowOfPass(7), S3DShadowDepthFuncController::rowMain);
  // As with the rotator's axis, the numeric setter keeps a value that has no name, and the string
  // getter answers null for it. A row index past the end also gives null.
  shadow.SetDepth(S3DShadowDepthFuncController::rowShadow, 9);
  EXPECT_EQ(shadow.GetString(S3DShadowDepthFuncController::rowShadow), nullptr);
  EXPECT_EQ(shadow.GetString(5), nullptr);
}

// Alpha 254 and above counts as opaque. In the first case 255, 255 and 254 stay for the caller,
// while 128 and 0 are drawn here. They come out as 0, 128, so the translucent ones need not keep
// their list order.
TEST_F(DepthFuncTest, TranslucentInstancesAreDrawnFirstFromACopy) {
  const struct {
    std::vector<uint32_t> alphas;
    int32_t opaque;
    std::vector<uint32_t> drawnFirst;
  } cases[] = {
      {{255, 128, 255, 0, 254}, 3, {0, 128}},
      {{7}, 0, {7}},
      {{255, 254}, 2, {}},
      {{1, 2, 3}, 0, {1, 2, 3}},
  };
  for (const auto& t : cases) {
    S3DShadowDepthFuncController depth;
    depth.SetString(S3DShadowDepthFuncController::rowTransparent, u"compare");
    std::vector<S4DFloatMatrix> matrices;
    std::vector<S3DColor> colors;
    for (uint32_t i = 0; i < t.alphas.size(); ++i) {
      matrices.push_back(At(float(i), 0, 0));
      colors.push_back(Alpha(t.alphas[i]));
    }
    const std::vector<S4DFloatMatrix> before = matrices;
    DepthContext context;
    DepthTarget target(&context);
    // One batch starting at 0 and covering the whole list; the other entries are zeroed and stay
    // empty.
    S3DItemInstancingSerializer::Batch batches[16] = {{0, int32_t(t.alphas.size())}};
    S3DItemInstancingSerializer::RenderBatch record{&target,        0, 0, 0, -1, uint32_t(t.alphas.size()),
                                                    matrices.data(), colors.data(), nullptr, 0, 1, 16,
                                                    batches};
    EXPECT_TRUE(depth.PrepareRender(nullptr, &context, nullptr, 0, &record));
    // The batch is cut down to its opaque part, which is how the caller knows what is left to
    // draw.
    EXPECT_EQ(batches[0].count, t.opaque);
    if (t.drawnFirst.empty()) {
      EXPECT_TRUE(target.draws.empty());
    } else {
      ASSERT_EQ(target.draws.size(), 1u);
      // The value that compare stands for, already set when the draw arrives.
      EXPECT_EQ(target.depths[0], 2);
      EXPECT_EQ(target.alphas[0], t.drawnFirst);
    }
    // Exactly one push and one pop, even when nothing was translucent and no draw was made.
    EXPECT_EQ(context.log, "()");
    // The opaque instances are moved to the front of the copy, so the shortened batch, still
    // starting at 0, covers exactly those.
    for (int32_t i = 0; i < t.opaque; ++i) EXPECT_GE(record.colors[i].rgbMul >> 24, 254u);
    EXPECT_NE(record.matrices, matrices.data());
    EXPECT_EQ(matrices, before);  // the member's own list keeps its order
  }
}

TEST_F(DepthFuncTest, EmptyBatchesAndTheDefaultAreLeftAlone) {
  DepthContext context;
  DepthTarget target(&context);
  std::vector<S4DFloatMatrix> matrices = {At(0, 0, 0)};
  // Alpha 0 would be drawn at once if it were read, so the absence of draws shows that a batch
  // count of zero is respected.
  std::vector<S3DColor> colors = {Alpha(0)};
  S3DItemInstancingSerializer::Batch batches[16] = {{0, 0}};
  S3DItemInstancingSerializer::RenderBatch record{&target, 0, 0, 0, -1, 1, matrices.data(), colors.data(),
                                                  nullptr, 0, 1, 16, batches};
  S3DShadowDepthFuncController fresh;
  EXPECT_TRUE(fresh.PrepareRender(nullptr, &context, nullptr, 0, &record));
  // With the row at its default no copy is made: the record still points at the caller's own
  // matrices.
  EXPECT_EQ(record.matrices, matrices.data());
  EXPECT_TRUE(context.features.empty());
  S3DShadowDepthFuncController depth;
  depth.SetString(S3DShadowDepthFuncController::rowTransparent, u"compare");
  EXPECT_TRUE(depth.PrepareRender(nullptr, &context, nullptr, 0, &record));
  EXPECT_EQ(batches[0].count, 0);
  EXPECT_TRUE(target.draws.empty());
  // A batch count past the list's capacity: only the list is read.
  batches[0] = {0, 1};
  record.batchCount = 1000;
  EXPECT_TRUE(depth.PrepareRender(nullptr, &context, nullptr, 0, &record));
  EXPECT_EQ(batches[0].count, 0);
  EXPECT_EQ(target.draws.size(), 1u);
}

// Through a member's draw: the caller draws the opaque rest afterwards.
TEST_F(DepthFuncTest, TheMembersDrawTakesTheOpaqueCount) {
  PlainItem item;
  auto* depth = new S3DShadowDepthFuncController;
  depth->SetString(S3DShadowDepthFuncController::rowTransparent, u"compare");
  item.AddController(depth);
  S3DItemInstancingSerializer member;
  // The same alphas as in the first case above, so two translucent and three opaque instances are
  // expected. Each x position equals its index and identifies the instance later.
  const uint32_t alphas[] = {255, 128, 255, 0, 254};
  for (uint32_t i = 0; i < 5; ++i) member.InsertInstance(i, At(float(i), 0, 10), Alpha(alphas[i]), nullptr);
  member.BuildRenderList(S3DItemInstancingSerializer::View(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
  const S4DFloatMatrix* rm;
  const S3DColor* rc;
  const uint32_t n = member.GetRenderList(rm, rc);
  DepthContext context;
  DepthTarget target(&context);
  // The controller is found through the item. Its own draw of 2 comes first, then the member draws
  // the remaining 3 from the shortened batch.
  EXPECT_TRUE(member.DrawInstances(nullptr, &context, &item, &target, 0, 0, 0, 0, -1, n, rm, rc, nullptr, 0));
  ASSERT_EQ(target.draws.size(), 2u);
  EXPECT_EQ(target.draws[0].n, 2);
  EXPECT_EQ(target.draws[1].n, 3);
  // The render list keeps its order after the draw, because the sorting was done on the copy.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rm[i].m[0][3], float(i));
}

TEST(InstancingControllers, ManagersCreateThemByKeyword) {
  // Counted before the manager exists and again after its scope has closed, so blocks the manager
  // itself fails to give back are caught as well.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    S3DCompositionManager manager;
    const struct {
      const char16_t* keyword;
      const char* className;
    } rows[] = {{u"instance_entry", "MirelGL::S3DInstanceEntryController"},
                {u"instance_rotator", "MirelGL::S3DInstanceRotationController"},
                {u"depth_func", "MirelGL::S3DShadowDepthFuncController"}};
    for (const auto& row : rows) {
      S3DSceneComposer::Controller* made = manager.CreateController(row.keyword);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(std::u16string(made->GetKeyword()), row.keyword);
      EXPECT_STREQ(made->GetClassName(), row.className);
      // The created controller belongs to the caller; the manager is not told of the deletion.
      delete made;
    }
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
