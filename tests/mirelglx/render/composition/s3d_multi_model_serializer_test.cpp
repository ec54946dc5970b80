// The multi-model item: its first instance and text, its rows, the face
// method by name, the binary instance property, which instances collide,
// particles and pushed instances becoming generated instances, the runs it
// hands its model, and a LOD controller taking the far instances.
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "tests/support/eventually.h"

namespace MirelGL {
namespace s3d_multi_model_serializer_test {

using instancing_test::Alpha;
using instancing_test::At;
using instancing_test::kIdentity;
using instancing_test::RecordingTarget;
using Member = S3DItemInstancingSerializer;

// Drives one multi-model item through the same entry points a scene uses: numbered property rows,
// the instancing member, pushed particles and matrices, collision, frame and render events, and
// drawing. The fixture tests share a fresh item per test, and a recording target stands in as its
// model, logging the size and first x of each run it gets. Instances come in two lists, the item's
// own and the generated one, and most checks follow how these are filled, merged, filtered or
// cleared. The last test builds the item from an XML composition instead and writes it back.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// A model that may ask for its multi-renderers and logs its frame hooks.
class WantingTarget : public RecordingTarget {
 public:
  bool IsMultiRendererWanted() override { return wanted; }
  // Upper case for on and lower case for off, so the one string shows both the order of the hooks
  // and the argument passed.
  int32_t EnableMultiInstancingMode(bool on) override {
    hooks += on ? 'M' : 'm';
    return 0;
  }
  int32_t ClearAllInstance() override {
    hooks += 'C';
    return 0;
  }
  // Off by default, so a test must opt in before an empty run can reach the target.
  bool wanted = false;
  std::string hooks;
};

// Reads its item's first instance when it dies.
class ReadingController : public S3DSceneComposer::Controller {
 public:
  // The three pointers are borrowed. The two results are written from the destructor, so they must
  // outlive the item that owns this controller.
  explicit ReadingController(S3DMultiModelSerializer* item, bool* found, uint32_t* colour)
      : Controller(u"test_reader"), m_item(item), m_found(found), m_colour(colour) {}
  // Runs inside the item's own destruction. It goes through the item to the instancing member,
  // which works only while that member has not yet been torn down.
  ~ReadingController() override {
    S4DFloatMatrix m;
    S3DColor c{};
    *m_found = m_item->GetInstancingSerializer()->GetInstance(0, m, c);
    *m_colour = c.rgbMul;
  }

 private:
  S3DMultiModelSerializer* m_item;
  bool* m_found;
  uint32_t* m_colour;
};

// The item is created after the base's SetUp and deleted before its TearDown, so its whole life
// falls between the two and anything it leaves behind counts against the heap balance.
class MultiModelTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new S3DMultiModelSerializer;
  }
  void TearDown() override {
    delete item;
    HeapBalancedTest::TearDown();
  }
  Member& member() { return *item->GetInstancingSerializer(); }
  // Returns the count and points both arguments at the generated lists. Tests call it again after
  // every push rather than rely on earlier pointers.
  uint32_t Generated(const S4DFloatMatrix*& m, const S3DColor*& c) { return member().GetGeneratedInstances(m, c); }
  S3DMultiModelSerializer* item = nullptr;
};

TEST_F(MultiModelTest, ANewItemHasOneWhiteIdentityInstanceAndItsText) {
  ASSERT_EQ(member().GetInstanceCount(), 1u);
  S4DFloatMatrix m;
  S3DColor c{};
  ASSERT_TRUE(member().GetInstance(0, m, c));
  EXPECT_EQ(c.rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(c.rgbAdd, 0u);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.m[r][k], r == k ? 1.0f : 0.0f);
  // The text is the encoding of that list: another member holding the
  // same instance saves the same text, and reading it back gives it.
  Member same;
  // Built by hand with a white identity instance, without an item. The text is refreshed with
  // SaveInstanceText before it is read, since inserting alone is not taken to update it.
  same.InsertInstance(0, S4DFloatMatrix(), kIdentity, nullptr);
  same.SaveInstanceText();
  EXPECT_EQ(Str(item->GetString(30)), Str(same.GetInstanceText()));
  EXPECT_FALSE(Str(item->GetString(30)).empty());
  // A null buffer asks for the size only. One record is 72 bytes, a matrix of 16 floats (64) and
  // two colour words (8), which leaves 20 bytes besides the records: 20 + 72 = 92.
  EXPECT_EQ(item->GetVectorX(nullptr, 0, 30), 92u);
  // Two instances: the size grows by a record.
  item->SetString(30, item->GetString(30));
  // Setting the text replaces the list; if it appended, the count would now be 2.
  EXPECT_EQ(member().GetInstanceCount(), 1u);
  member().InsertInstance(1, At(1, 2, 3), kIdentity, item);
  // 20 + 2 * 72 = 164.
  EXPECT_EQ(item->GetVectorX(nullptr, 0, 30), 164u);
  std::vector<uint8_t> block(164);
  EXPECT_EQ(item->GetVectorX(block.data(), 164, 30), 164u);
  S3DMultiModelSerializer other;
  EXPECT_EQ(other.SetVectorX(30, block.data(), 164), 164u);
  // The receiving item began with one instance of its own, so 2 rather than 3 shows that the
  // binary form replaces the list as well.
  EXPECT_EQ(other.GetInstancingSerializer()->GetInstanceCount(), 2u);
}

TEST_F(MultiModelTest, ControllersGoWhileTheInstanceListStillStands) {
  bool found = false;
  uint32_t colour = 0;
  auto* doomed = new S3DMultiModelSerializer;
  // The item takes ownership of the controller. Deleting the item is what runs the controller's
  // destructor, and nothing here deletes it separately.
  doomed->AddController(new ReadingController(doomed, &found, &colour));
  delete doomed;
  // Both results start at values a successful read cannot leave, false and 0, so a controller that
  // is never destroyed fails here as well.
  EXPECT_TRUE(found);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
}

TEST_F(MultiModelTest, RowsFlagsAndClassParts) {
  S3DScene::Item* asItem = static_cast<S3DScene::Item*>(item);
  EXPECT_TRUE(asItem->GetItemFlags() & 0x8);
  EXPECT_TRUE(asItem->GetLayerMask() & 0x8);
  EXPECT_EQ(Str(item->GetTypeName()), u"Quillon4.SceneMultiModel");
  struct Row {
    uint32_t index;
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{19, u"model", 9, 0x1005},           {29, u"border_thickness_b", 6, 0x2000},
              {30, u"instancing", 12, 0x3001},     {31, u"instance_rotate", 4, 0x3001},
              {32, u"instance_zoom", 3, 0x3001},   {33, u"collision_alpha", 7, 0x3001},
              {34, u"force_face_method", 9, 0x300d}, {36, u"culling_method", 9, 0x301d},
              {40, u"culling_angle_gap", 6, 0x3001}};
  // Key, type and flags are checked together for each index, because callers and saved documents
  // address the same row by number and by key.
  for (const Row& r : rows) {
    EXPECT_EQ(Str(item->GetPropertyKey(r.index)), r.key);
    EXPECT_EQ(item->GetPropertyType(r.index), r.type) << r.index;
    EXPECT_EQ(item->GetPropertyFlags(r.index), r.flags) << r.index;
  }
  EXPECT_FALSE(item->IsPropertyEnabled(25));
  EXPECT_FALSE(item->IsPropertyEnabled(9));
  EXPECT_TRUE(item->IsPropertyEnabled(30));
  EXPECT_EQ(Str(item->GetGroupCaption(3)), u"複数描画");
  EXPECT_EQ(Str(item->GetGroupCaption(1)), u"モデル設定");
  // The default collision threshold is full alpha, so by default an instance that is even slightly
  // transparent does not collide.
  EXPECT_EQ(item->GetInteger(33), 255);

  // The item contains more than one ZSLObject part, so the cast has to name the base it goes
  // through. The checks below start from this part and expect the address of another, which a
  // plain reinterpretation of the pointer would get wrong.
  ZSLObject* root = static_cast<S3DDynamicModelItem*>(item);
  EXPECT_TRUE(root->IsKindOf(&S3DDynamicModelSerializer::m_RuntimeClass));
  EXPECT_EQ(root->DynamicCast(&S3DParticleRenderTarget::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(item)));
  EXPECT_EQ(S3DInstancingInterfaceOf<S3DInstancingItemInterface>(root),
            static_cast<S3DInstancingItemInterface*>(item));
  EXPECT_EQ(root->DynamicCast(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(item)));

  // Creation by name needs the class to be registered under this exact string. The caller owns the
  // result.
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DMultiModelSerializer");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&S3DMultiModelSerializer::m_RuntimeClass));
  delete made;
}

TEST_F(MultiModelTest, ChoicesByNameAndUnknownNamesKeepTheValue) {
  struct Case {
    uint32_t index;
    const char16_t* set;
    const char16_t* read;
  } cases[] = {
      {34, u"billboard", u"billboard"},     {34, u"sideways", u"billboard"},  {34, u"rotation_y", u"rotation_y"},
      {34, nullptr, u"rotation_y"},         {34, u"no_operation", u"no_operation"},
      {35, u"all_items", u"all_items"},     {35, u"bogus", u"all_items"},     {36, u"by_z", u"by_z"},
      {36, u"no_culling", u"no_culling"},
  };
  // The cases run in order on one item, and the rejected names depend on it: "sideways" reads back
  // "billboard" from the row before, and the null name leaves "rotation_y" in place.
  for (const Case& c : cases) {
    item->SetString(c.index, c.set);
    EXPECT_EQ(Str(item->GetString(c.index)), c.read) << c.index << " " << Str(c.set).size();
  }
  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(item->GetChoiceList(34, list));
  ASSERT_EQ(list.GetLength(), 3u);
  EXPECT_EQ(Str(list[2]->GetString()), u"billboard");
}

TEST_F(MultiModelTest, BaseRotationZoomAndCullingValues) {
  // A quarter turn about z, taking x onto y. It is not symmetric, so a transposed result would
  // fail the comparison.
  S3DMatrix turn(0, -1, 0, 1, 0, 0, 0, 0, 1);
  item->SetMatrix(31, turn);
  S3DMatrix back;
  item->GetMatrix(back, 31);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.m[r][c], turn.m[r][c], 1e-12);
  item->SetVector(32, S3DVector{2, 3, 4});
  S3DVector zoom;
  EXPECT_EQ(item->GetVector(zoom, 32).y, 3.0);
  // Four different values, all set before any is read, so two rows sharing or swapping storage
  // would show.
  item->SetScalar(37, 0.25);
  item->SetScalar(38, 500.0);
  item->SetScalar(39, 7.0);
  item->SetScalar(40, 12.0);
  EXPECT_EQ(item->GetScalar(37), 0.25);
  EXPECT_EQ(item->GetScalar(38), 500.0);
  EXPECT_EQ(item->GetScalar(39), 7.0);
  EXPECT_EQ(item->GetScalar(40), 12.0);
  item->SetScalar(3, 0.5);  // the dynamic model's rows still answer
  EXPECT_EQ(item->GetScalar(3), 0.5);
}

TEST_F(MultiModelTest, OnlyInstancesAtTheAlphaThresholdCollide) {
  // The own instance (alpha 255) and pushed ones of four alphas.
  const std::vector<S4DFloatMatrix> m = {At(0, 0, 1), At(0, 0, 2), At(0, 0, 3), At(0, 0, 4)};
  const std::vector<S3DColor> c = {Alpha(255), Alpha(254), Alpha(128), Alpha(0)};
  // Together with the item's own white instance this makes five, with alphas 255, 255, 254, 128
  // and 0.
  item->AddInstances(m.data(), c.data(), 4, nullptr);
  S3DCollision collider;
  ASSERT_EQ(collider.AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  struct Case {
    int32_t threshold;
    uint32_t colliding;
  } cases[] = {{255, 2}, {0, 5}, {128, 4}, {254, 3}, {256, 0}};
  // An instance collides when its alpha is at least the threshold: 254 admits 255, 255 and 254, so
  // 3; 0 admits all five; 256 is above any alpha and admits none.
  for (const Case& k : cases) {
    item->SetInteger(33, k.threshold);
    // A new set for each case, so the entry count starts from zero and must equal the returned
    // number.
    S3DCollision set;
    EXPECT_EQ(item->AddInstanceColliders(&set, &collider), k.colliding) << k.threshold;
    EXPECT_EQ(set.GetEntryCount(), k.colliding) << k.threshold;
  }
  // The set takes the collision group as its user classes; a group of 0
  // adds nothing at all.
  item->SetInteger(21, 5);
  S3DCollision grouped;
  // Set beforehand to show that drawing collision fills in the user classes and leaves the scene
  // classes alone.
  grouped.SetSceneClassesMask(0x123);
  item->DrawCollision(nullptr, &grouped);
  EXPECT_EQ(grouped.GetUserClassesMask(), 5u);
  EXPECT_EQ(grouped.GetSceneClassesMask(), 0x123u);
  item->SetInteger(21, 0);
  S3DCollision set;
  item->DrawCollision(nullptr, &set);
  EXPECT_EQ(set.GetEntryCount(), 0u);
  // With group 0 the set's mask must also stay at its starting value, not just its entry list.
  EXPECT_EQ(set.GetClassMask(), S3DCollision::kInitialClassMask);
}

TEST_F(MultiModelTest, BillboardParticlesBecomeGeneratedInstances) {
  const uint32_t n = 1000;
  std::vector<float> positions(4 * n), sizes(n);
  std::vector<S3DColor> colors(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Positions have a stride of four floats, and the fourth is left at 0.
    positions[4 * i] = float(i);
    positions[4 * i + 1] = 2.0f;
    positions[4 * i + 2] = -3.0f;
    sizes[i] = 0.5f;
    // Alpha cycles through the top byte while the add colour holds the index, so each record can
    // be traced to its particle. For i = 333, 333 - 256 = 77 gives 0x4D123456.
    colors[i] = S3DColor{0x01000000u * (i % 256) | 0x123456u, i};
  }
  item->AddBillboards(n, positions.data(), nullptr, colors.data(), sizes.data(), nullptr, nullptr);
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  ASSERT_EQ(Generated(m, c), n);
  // Steps of 111 give ten samples, from 0 to 999, so both the first and the last particle are
  // checked.
  for (uint32_t i = 0; i < n; i += 111) {
    EXPECT_EQ(c[i].rgbMul, colors[i].rgbMul);
    EXPECT_EQ(c[i].rgbAdd, i);
    // Translation sits in the fourth column and the size on the diagonal, as these particles have
    // no direction to turn them.
    EXPECT_EQ(m[i].m[0][3], float(i));
    EXPECT_EQ(m[i].m[2][3], -3.0f);
    EXPECT_EQ(m[i].m[1][1], 0.5f);
  }
  // A stretched particle along x: its front turns onto x, stretched on
  // the first axis alone; without colours the record is opaque white.
  const float one[4] = {5, 6, 7, 0};
  const float direction[4] = {1, 0, 0, 0};
  const float size = 2.0f, stretch = 3.0f;
  item->AddBillboards(1, one, nullptr, nullptr, &size, direction, &stretch);
  // Pushes append: the earlier thousand stay and the new record is at index n.
  ASSERT_EQ(Generated(m, c), n + 1);
  const S4DFloatMatrix& t = m[n];
  EXPECT_NEAR(t.m[0][2], 2.0f, 1e-6);  // the third axis now along x
  // Size times stretch, 2 * 3 = 6. Turning the third axis from z onto x carries the first axis
  // onto negative z, hence the sign; the other two axes keep the plain size of 2.
  EXPECT_NEAR(t.m[2][0], -6.0f, 1e-6);  // the first axis, stretched
  EXPECT_NEAR(t.m[1][1], 2.0f, 1e-6);
  EXPECT_EQ(t.m[1][3], 6.0f);
  EXPECT_EQ(c[n].rgbMul, 0xFFFFFFFFu);
  // Instance particles take their first trail point and their matrix.
  const float points[8] = {0, 0, 0, 0, 9, 8, 7, 0};
  // Selects the second of the two points, so the instance lands at x = 9 and not at 0.
  const S3DParticleRenderTarget::Trail trail{1, 1, 0};
  // Three rows of four, again a quarter turn about z. The checks on [0][1] and [1][0] have
  // opposite signs, so swapped rows and columns would be noticed.
  const float matrix[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  item->AddInstances(1, points, &trail, nullptr, nullptr, matrix);
  ASSERT_EQ(Generated(m, c), n + 2);
  EXPECT_EQ(m[n + 1].m[0][3], 9.0f);
  EXPECT_EQ(m[n + 1].m[0][1], -1.0f);
  EXPECT_EQ(m[n + 1].m[1][0], 1.0f);
  // The particle target's answers.
  double seconds = 1.0;
  EXPECT_FALSE(item->GetAnimationDuration(seconds));
  // The duration is overwritten with 0 even though the answer is false, so a caller's old value
  // does not survive.
  EXPECT_EQ(seconds, 0.0);
  EXPECT_EQ(item->GetFrameCount(), 1);
  EXPECT_TRUE(item->IsInstanceTarget());
}

TEST_F(MultiModelTest, PushingNothingTakesNoLock) {
  std::atomic<bool> held{false}, release{false}, returned{false};
  std::thread holder([&] {
    // The lock is held by another thread, because a lock that allows re-entry would let the same
    // thread through and hide the mistake.
    member().Lock();
    held = true;
    while (!release) platform::Sleep(1);
    member().Unlock();
  });
  while (!held) platform::Sleep(1);
  std::thread caller([&] {
    item->AddInstances(static_cast<const S4DFloatMatrix*>(nullptr), nullptr, 0, nullptr);
    item->AddBillboards(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    returned = true;
  });
  // It returns while the other thread holds the lock.
  const ::testing::AssertionResult inTime = test_support::Eventually("the empty calls to return", [&] { return returned.load(); });
  // The outcome is kept and checked only after both joins. Leaving early on a failure would
  // destroy joinable threads, which ends the process, and a caller stuck on the lock can finish
  // only once it is released.
  release = true;
  holder.join();
  caller.join();
  EXPECT_TRUE(inTime);
}

TEST_F(MultiModelTest, DrawHandsTheListsToTheModelAndALodControllerTakesTheFarOnes) {
  WantingTarget target;
  item->SetModel(target.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
  S3DRenderContext context;
  // The own list now has three instances at depths 0, 10 and 500; the pushed one below is at depth
  // 20.
  member().InsertInstance(1, At(1, 0, 10), kIdentity, item);
  member().InsertInstance(2, At(2, 0, 500), kIdentity, item);
  const S4DFloatMatrix pushed[] = {At(3, 0, 20)};
  item->AddInstances(pushed, nullptr, 1, nullptr);
  item->Draw(nullptr, &context, 0, 0);
  // Own list, then the generated list.
  ASSERT_EQ(target.draws.size(), 2u);
  EXPECT_EQ(target.draws[0].n, 3);
  EXPECT_EQ(target.draws[1].n, 1);
  EXPECT_EQ(target.draws[1].firstX, 3.0f);

  // A LOD controller keeps the far own instance from the item's model.
  auto* lod = new S3DLODModelInstanceController;
  item->AddController(lod);
  target.draws.clear();
  item->Draw(nullptr, &context, 0, 0);
  ASSERT_EQ(target.draws.size(), 2u);
  // The instance at depth 500 is withheld, 3 - 1 = 2, while the pushed one at depth 20 is near
  // enough to stay.
  EXPECT_EQ(target.draws[0].n, 2);
  EXPECT_EQ(target.draws[1].n, 1);

  // No instances, but a model that wants its multi-renderers: one run of
  // none still goes to them (and draws when the model draws without any).
  // The LOD controller, asked with none, would answer that none is near.
  lod->SetControllerEnabled(false);
  // Removed from the highest index down, so the remaining indices do not shift.
  member().RemoveInstance(2, item);
  member().RemoveInstance(1, item);
  member().RemoveInstance(0, item);
  member().ClearGeneratedInstances();
  target.draws.clear();
  item->Draw(nullptr, &context, 0, 0);
  // With both lists empty and the model not asking for its multi-renderers, it gets no run at all.
  EXPECT_TRUE(target.draws.empty());
  target.wanted = true;
  target.drawsEmpty = true;
  item->Draw(nullptr, &context, 0, 0);
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 0);
  // The target is a local and dies before the fixture deletes the item, so the item has to let go
  // of it first.
  item->SetModel(nullptr);
}

TEST_F(MultiModelTest, AFrameGathersTheSuppliersAndReadiesTheModel) {
  WantingTarget target;
  item->SetModel(target.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
  auto* entry = new instancing_test::EntryController;
  entry->matrices = {At(1, 0, 0), At(2, 0, 0)};
  entry->colors = {kIdentity, Alpha(7)};
  // The controller supplies two instances at the frame update, while the one pushed below stands
  // for leftovers of the previous frame.
  item->AddController(entry);
  const S4DFloatMatrix stale[] = {At(9, 9, 9)};
  item->AddInstances(stale, nullptr, 1, nullptr);
  // The update clears the generated list before gathering, otherwise the count would be 3.
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  ASSERT_EQ(Generated(m, c), 2u);  // last frame's pushed one is gone
  EXPECT_EQ(m[1].m[0][3], 2.0f);
  EXPECT_EQ(c[1].rgbMul >> 24, 7u);
  // Multi-instancing is switched on first, then the model's instances are cleared, once each.
  EXPECT_EQ(target.hooks, "MC");
  item->SetModel(nullptr);
}

TEST_F(MultiModelTest, SortingDrawsTheRenderListBuiltAtTheSecondPhase) {
  WantingTarget target;
  item->SetModel(target.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
  S3DRenderContext context;
  member().InsertInstance(1, At(5, 0, 10), kIdentity, item);
  const S4DFloatMatrix pushed[] = {At(7, 0, 30)};
  item->AddInstances(pushed, nullptr, 1, nullptr);
  // Sorting all items merges the own and generated lists into one render list, which is why a
  // single run is expected instead of two.
  item->SetString(35, u"all_items");
  item->OnRenderEvent(nullptr, 2);  // not the phase of the list
  // This phase builds the sorted list, so it has to come before Draw.
  item->OnRenderEvent(nullptr, 3);
  item->Draw(nullptr, &context, 0, 0);
  // One run of all three, the deepest first.
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 3);
  // Depths are 0 and 10 for the own instances and 30 for the pushed one, so the pushed one, at x =
  // 7, leads.
  EXPECT_EQ(target.draws[0].firstX, 7.0f);
  item->SetModel(nullptr);
}

// Cuts each unit to one char, so it suits only ASCII text such as the encoded instance list.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. On failure
// the caller still gets whatever text there is.
std::u16string Written(S3DSceneComposer::ItemSerializer& s) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// A document's composition makes the multi-model item with its LOD
// controller and a dynamic model item drawn into it, by keyword; the
// properties read back, the target is found, and what the multi-model
// item writes reads back into the same text.
TEST(MultiModelDocument, ACompositionMakesTheItemItsLodControllerAndAVariantItem) {
  TempDir dir;
  std::u16string instances;
  {
    // The default instance plus the inserted one give the two expected after loading. The text is
    // copied into a string that outlives this item.
    S3DMultiModelSerializer fresh;
    fresh.GetInstancingSerializer()->InsertInstance(1, At(4, 0, 0), Alpha(128), &fresh);
    fresh.GetInstancingSerializer()->SaveInstanceText();
    instances = fresh.GetString(30);
  }
  composer_test::WriteFile(
      dir.Path() + "/scene.xml",
      "<scene><compositions><composition id=\"main\"><space><children>"
      "<multi_model id=\"crowd\"><instancing value=\"" + Narrow(instances) + "\"/>"
      "<force_face_method value=\"rotation_y\"/><collision_alpha value=\"128\"/>"
      "<culling_method value=\"by_z\"/><culling_far_z value=\"300\"/>"
      "<controllers><lod_instance_renderer id=\"lod\"><lod_distance value=\"50\"/>"
      "<lod_billboard value=\"true\"/></lod_instance_renderer></controllers></multi_model>"
      "<dynamic_model id=\"one\"><vdraw_target value=\"crowd\"/><visible value=\"true\"/></dynamic_model>"
      "</children></space></composition></compositions></scene>");
  // Counted after the file and its text exist, so only what the inner block allocates and fails to
  // release can change the number.
  const uint32_t before = composer_test::HeapBlocks();
  {
    composer_test::RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main");
    ASSERT_NE(info, nullptr);
    S3DSceneComposer::Composition* composition = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(composition, nullptr);
    auto* crowd = dynamic_cast<S3DMultiModelSerializer*>(composition->FindItemByPath(u"crowd"));
    auto* one = dynamic_cast<S3DDynamicModelSerializer*>(composition->FindItemByPath(u"one"));
    ASSERT_NE(crowd, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(crowd->GetInstancingSerializer()->GetInstanceCount(), 2u);
    EXPECT_EQ(Str(crowd->GetString(34)), u"rotation_y");
    EXPECT_EQ(crowd->GetInteger(33), 128);
    EXPECT_EQ(Str(crowd->GetString(36)), u"by_z");
    EXPECT_EQ(crowd->GetScalar(38), 300.0);
    ASSERT_EQ(crowd->GetControllerCount(), 1u);
    auto* lod = dynamic_cast<S3DLODModelInstanceController*>(crowd->GetController(0));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->GetScalar(2), 50.0);
    EXPECT_TRUE(lod->GetBoolean(4));
    // The variant item finds its target once the composition is read.
    one->Notify(composition, 0x2);
    EXPECT_EQ(one->GetVariantDrawTarget(), dynamic_cast<MSystem::SObject*>(static_cast<S3DScene::Item*>(crowd)));

    const std::u16string text = Written(*crowd);
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
    MSystem::SXMLDocument* root = nullptr;
    // Takes the first element child, passing over other kinds of node at the top level.
    for (uint32_t i = 0; i < doc.GetChildCount() && !root; ++i)
      if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) root = doc.GetChildAt(i);
    ASSERT_NE(root, nullptr);
    S3DSceneComposer::ItemSerializer* second = manager.CreateItem(crowd->GetKeyword());
    ASSERT_NE(second, nullptr);
    // Reads into an item that belongs to no composition, so the comparison rests on the written
    // element alone.
    ASSERT_EQ(second->ReadElement(composer, nullptr, nullptr, *root), 0);
    EXPECT_EQ(Written(*second), text);
    // The new item is the caller's to delete. The composition goes before the composer that made
    // it, and the manager, a local, goes last.
    delete second;
    delete composition;
    delete composer;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
