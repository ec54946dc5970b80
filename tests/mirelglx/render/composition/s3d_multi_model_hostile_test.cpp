// Hostile use of the multi-model item and of items drawn into it as
// variants: variants outliving the item or model that made them, targets
// that keep what they are handed, particles with non-finite values, huge
// particle counts and LOD settings outside their sense.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_split.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composition/pose_fixture.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_multi_model_hostile_test {

using pose_fixture::PosedModel;
using Item = S3DScene::Item;

// A composition with a multi-model item "crowd" and a dynamic model item
// "one" drawn into it, both on models that keep the variants handed to
// them (instances of the fixture's model "body").
class KeptVariants : public PosedModel {
 protected:
  void SetUp() override {
    PosedModel::SetUp();
    for (const char16_t* name : {u"inst", u"inst2"}) {
      auto* instance = new S3DModelBuffer;
      ASSERT_EQ(instance->AttachReferenceModel(m_model), 0);
      m_composer->GetAssets().AddResource(name, Root(instance), u"model", nullptr, nullptr, nullptr);
    }
    composition = new S3DSceneComposer::Composition(m_composer.get(), &info, nullptr, 0);
    crowd = new S3DMultiModelSerializer;
    composition->AddItemChildOf(composition, crowd, u"crowd");
    crowd->SetString(19, u"inst");
    plain = new S3DDynamicModelSerializer;
    composition->AddItemChildOf(composition, plain, u"plain");
    plain->SetString(19, u"inst2");
    one = new S3DDynamicModelSerializer;
    composition->AddItemChildOf(composition, one, u"one");
    one->SetString(19, u"inst2");
    one->SetBoolean(6, true);
  }
  void TearDown() override {
    delete composition;
    PosedModel::TearDown();
  }
  // The variants a model keeps for its next draw.
  static std::vector<S3DVertexVariantBuffer*> Kept(S3DScene::ModelItem* item) {
    ZSLObject* model = item->GetModel();
    auto* vb = model ? zsl_cast<S3DVertexBufferInterface>(model) : nullptr;
    const uint32_t n = vb ? vb->GetInstancingCount() : 0;
    std::vector<S3DVertexVariantBuffer*> out(n);
    if (n) {
      EXPECT_EQ(vb->GetInstancingEntries(out.data(), nullptr, nullptr, 0, n), n);
    }
    return out;
  }
  static S3DScene::ModelItem* ModelItemOf(S3DDynamicModelSerializer* s) { return s; }

 public:
  // One frame of the target and of the item: the target's frame hook,
  // then the item's phase-2 event.
  void Frame() {
    crowd->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    if (one) one->OnRenderEvent(nullptr, 2);
  }
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  S3DMultiModelSerializer* crowd = nullptr;
  S3DDynamicModelSerializer* plain = nullptr;
  S3DDynamicModelSerializer* one = nullptr;
};

TEST_F(KeptVariants, TheTargetModelKeepsTheVariantOfTheFrame) {
  one->SetString(25, u"crowd");
  for (int frame = 0; frame < 3; ++frame) {
    Frame();
    const std::vector<S3DVertexVariantBuffer*> kept = Kept(ModelItemOf(crowd));
    ASSERT_EQ(kept.size(), 1u) << frame;
    EXPECT_NE(kept[0], nullptr);
  }
}

// What the item does to the variant it handed over, after which the
// target must not keep a variant that is gone.
TEST_F(KeptVariants, AVariantHandedOverIsNotFreedUnderTheTarget) {
  struct Case {
    const char* what;
    void (*act)(KeptVariants*);
  } cases[] = {
      {"model reloaded", [](KeptVariants* t) { t->one->SetString(19, u"body"); }},
      {"model cleared", [](KeptVariants* t) { t->one->SetString(19, u""); }},
      {"second phase-2 event without a frame", [](KeptVariants* t) { t->one->OnRenderEvent(nullptr, 2); }},
      {"item deleted", [](KeptVariants* t) {
         EXPECT_EQ(t->composition->RemoveChild(t->composition, t->one), 0);
         t->one = nullptr;
       }},
  };
  for (const Case& c : cases) {
    if (!one) {
      one = new S3DDynamicModelSerializer;
      composition->AddItemChildOf(composition, one, u"one");
      one->SetBoolean(6, true);
    }
    one->SetString(19, u"inst2");
    one->SetString(25, u"crowd");
    Frame();
    const std::vector<S3DVertexVariantBuffer*> before = Kept(ModelItemOf(crowd));
    ASSERT_EQ(before.size(), 1u) << c.what;
    S3DVertexVariantBuffer* handed = before[0];
    c.act(this);
    // The kept variant is the one handed over, still alive: the sanitized
    // pass reads it; its model's mesh count answers.
    for (S3DVertexVariantBuffer* v : Kept(ModelItemOf(crowd))) {
      ASSERT_NE(v, nullptr) << c.what;
      if (v != handed) continue;
      auto* vv = zsl_cast<S3DVertexVariantBuffer>(static_cast<ZSLObject*>(v));
      EXPECT_EQ(vv, v) << c.what;
    }
    // The next frame's list holds only what was handed in that frame.
    Frame();
    EXPECT_LE(Kept(ModelItemOf(crowd)).size(), 1u) << c.what;
  }
}

TEST_F(KeptVariants, TwoItemsIntoOneTargetThatIsReloadedThenDeleted) {
  plain->SetBoolean(6, true);
  for (S3DDynamicModelSerializer* s : {one, plain}) s->SetString(25, u"crowd");
  auto handBoth = [&] {
    crowd->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    one->OnRenderEvent(nullptr, 2);
    plain->OnRenderEvent(nullptr, 2);
  };
  handBoth();
  EXPECT_EQ(Kept(ModelItemOf(crowd)).size(), 2u);
  EXPECT_EQ(crowd->GetHeldVariantCount(), 2u);
  // The target's model reloaded after the hand-over: the new model names
  // none; the held ones go at the next frame.
  crowd->SetString(19, u"inst2");
  EXPECT_TRUE(Kept(ModelItemOf(crowd)).empty());
  handBoth();
  EXPECT_EQ(Kept(ModelItemOf(crowd)).size(), 2u);
  EXPECT_EQ(crowd->GetHeldVariantCount(), 2u);
  // The target deleted: the items find none and hand nothing over.
  EXPECT_EQ(composition->RemoveChild(composition, crowd), 0);
  crowd = nullptr;
  EXPECT_EQ(one->GetVariantDrawTarget(), nullptr);
  one->OnRenderEvent(nullptr, 2);
  plain->OnRenderEvent(nullptr, 2);
  EXPECT_TRUE(one->Notify(composition, 0x2) & 0x2);
}

TEST_F(KeptVariants, ATargetThatNeverClearsItsListIsNotFilledFrameAfterFrame) {
  one->SetString(25, u"plain");
  ASSERT_NE(one->GetVariantDrawTarget(), nullptr);
  for (int frame = 0; frame < 5; ++frame) one->OnRenderEvent(nullptr, 2);
  EXPECT_LE(Kept(ModelItemOf(plain)).size(), 1u);
}

TEST_F(KeptVariants, ATargetWhoseFramesStopHoldsABoundedNumber) {
  one->SetString(25, u"crowd");
  Frame();
  const uint32_t cap = SceneLimits::kMaxHeldVariants;
  for (uint32_t i = 0; i < cap + 8; ++i) one->OnRenderEvent(nullptr, 2);
  EXPECT_EQ(Kept(ModelItemOf(crowd)).size(), cap);
  EXPECT_EQ(crowd->GetHeldVariantCount(), cap);
  Frame();
  EXPECT_EQ(Kept(ModelItemOf(crowd)).size(), 1u);
  EXPECT_EQ(crowd->GetHeldVariantCount(), 1u);
}

TEST_F(KeptVariants, AnItemIsNotItsOwnTarget) {
  for (S3DDynamicModelSerializer* self : {one, static_cast<S3DDynamicModelSerializer*>(crowd)}) {
    const char16_t* path = self == one ? u"one" : u"crowd";
    self->SetString(25, path);
    EXPECT_EQ(self->GetVariantDrawTarget(), nullptr) << (self == one);
    EXPECT_TRUE(self->Notify(composition, 0x2) & 0x2);
    crowd->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    self->OnRenderEvent(nullptr, 2);
    EXPECT_TRUE(Kept(ModelItemOf(self)).empty());
    self->SetString(25, u"");
  }
}

TEST_F(KeptVariants, TwoMultiModelItemsTargetingEachOtherStayBounded) {
  auto* other = new S3DMultiModelSerializer;
  composition->AddItemChildOf(composition, other, u"other");
  other->SetString(19, u"inst2");
  crowd->SetString(25, u"other");
  other->SetString(25, u"crowd");
  for (int frame = 0; frame < 4; ++frame) {
    crowd->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    other->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    crowd->OnRenderEvent(nullptr, 2);
    other->OnRenderEvent(nullptr, 2);
    EXPECT_LE(Kept(ModelItemOf(crowd)).size(), 1u);
    EXPECT_LE(Kept(ModelItemOf(other)).size(), 1u);
  }
  // Either deleted first, the other keeps nothing of it.
  EXPECT_EQ(composition->RemoveChild(composition, other), 0);
  crowd->OnRenderEvent(nullptr, 2);
  Frame();
}


using instancing_test::At;
using instancing_test::RecordingTarget;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class HostileMulti : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new S3DMultiModelSerializer;
    item->SetModel(target.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
  }
  void TearDown() override {
    item->SetModel(nullptr);
    delete item;
    HeapBalancedTest::TearDown();
  }
  uint32_t Generated() {
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* c = nullptr;
    return item->GetInstancingSerializer()->GetGeneratedInstances(m, c);
  }
  // Instances drawn by the last draws.
  int64_t Drawn() const {
    int64_t n = 0;
    for (const RecordingTarget::Draw& d : target.draws) n += d.n;
    return n;
  }
  RecordingTarget target;
  S3DMultiModelSerializer* item = nullptr;
};

TEST_F(HostileMulti, NonFiniteParticlesGoThroughEveryPathWithoutHarm) {
  const float bad[] = {kNaN, kInf, -kInf, 3.4e38f, 0.0f};
  std::vector<float> positions, sizes, orientations, aspects;
  for (float v : bad) {
    positions.insert(positions.end(), {v, 1.0f, v, v});
    sizes.push_back(v);
    orientations.insert(orientations.end(), {v, v, v, v});
    aspects.push_back(v);
  }
  const uint32_t n = uint32_t(sizes.size());
  item->AddBillboards(n, positions.data(), nullptr, nullptr, sizes.data(), orientations.data(), aspects.data());
  std::vector<float> matrices(12 * n, kNaN);
  std::vector<S3DParticleRenderTarget::Trail> trails(n);
  for (uint32_t i = 0; i < n; ++i) trails[i].firstPoint = i;
  item->AddInstances(n, positions.data(), trails.data(), nullptr, nullptr, matrices.data());
  ASSERT_EQ(Generated(), 2 * n);

  // Collision refuses what is not finite; the finite ones stay.
  S3DCollision sphere;
  ASSERT_EQ(sphere.AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  S3DCollision set;
  item->SetInteger(33, 0);
  EXPECT_LE(item->AddInstanceColliders(&set, &sphere), 2 * n + 1);

  // Every sorting and culling way, with and without a LOD controller of
  // hostile settings, and a face matrix.
  auto* lod = new S3DLODModelInstanceController;
  item->AddController(lod);
  const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, -100.0, 0.0};
  S3DRenderContext context;
  for (const char16_t* sorting : {u"no_sorting", u"only_transparenct", u"all_items"}) {
    for (const char16_t* culling : {u"no_culling", u"by_z", u"by_frustum"}) {
      for (double v : values) {
        item->SetString(35, sorting);
        item->SetString(36, culling);
        item->SetString(34, u"billboard");
        item->SetScalar(37, v);
        item->SetScalar(38, v);
        item->SetScalar(39, v);
        item->SetScalar(40, v);
        lod->SetScalar(S3DLODModelInstanceController::propDistance, v);
        lod->SetScalar(S3DLODModelInstanceController::propBand, -v);
        lod->SetScalar(S3DLODModelInstanceController::propDip, v);
        lod->SetBoolean(S3DLODModelInstanceController::propBillboard, true);
        lod->SetVector(S3DLODModelInstanceController::propTop, S3DVector{v, v, v});
        item->OnRenderEvent(nullptr, 3);
        target.draws.clear();
        item->Draw(nullptr, &context, 0, 0);
        EXPECT_LE(Drawn(), int64_t(2 * n + 1));
      }
    }
  }
}

TEST_F(HostileMulti, AMillionParticlesAFrameAndTheFramesCap) {
  const uint32_t cap = SceneLimits::kMaxGeneratedInstances;
  const uint32_t n = cap + 5;
  std::vector<float> positions(4 * size_t{n});
  for (uint32_t i = 0; i < n; ++i) positions[4 * size_t{i}] = float(i);
  item->AddBillboards(1000000, positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Generated(), 1000000u);
  // Further particles and pushed instances fill up to the cap and stop.
  item->AddBillboards(n, positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Generated(), cap);
  const S4DFloatMatrix more[] = {At(1, 2, 3)};
  item->AddInstances(more, nullptr, 1, nullptr);
  EXPECT_EQ(Generated(), cap);
  S3DRenderContext context;
  item->Draw(nullptr, &context, 0, 0);
  EXPECT_EQ(Drawn(), int64_t{cap} + 1);
  // The next frame starts empty.
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(Generated(), 0u);
}


std::u16string Written(S3DSceneComposer::ItemSerializer& s) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

MSystem::SXMLDocument* RootOf(MSystem::SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) return doc.GetChildAt(i);
  return nullptr;
}

// Hostile values written, read back and written again give the same text
// (and a second reading of it into the same item changes nothing more).
TEST(MultiModelHostileDocument, HostileValuesSurviveWriteReadWrite) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    composer_test::RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, -1e300, 1e-300};
    const char16_t* texts[] = {u"", u"AAAA", u"!!!!", u"QUJD", u"\U0001F600\u00e9"};
    for (double v : values) {
      for (const char16_t* text : texts) {
        S3DMultiModelSerializer first;
        first.SetInteger(33, v != v ? INT32_MIN : INT32_MAX);
        for (uint32_t index : {37u, 38u, 39u, 40u}) first.SetScalar(index, v);
        first.SetVector(32, S3DVector{v, 1.0, v});
        S3DMatrix turn;
        turn.m[1][2] = v;
        first.SetMatrix(31, turn);
        first.SetString(34, text);
        first.SetString(30, text);  // instance text that is no list
        auto* lod = new S3DLODModelShaderController;
        first.AddController(lod);
        lod->SetScalar(S3DLODModelInstanceController::propDistance, v);
        lod->SetScalar(S3DLODModelInstanceController::propBand, -v);
        lod->SetScalar(S3DLODModelInstanceController::propDip, v);
        lod->SetVector(S3DLODModelInstanceController::propScale, S3DVector{v, v, v});
        lod->SetVector(S3DLODModelInstanceController::propTop, S3DVector{0.0, v, 0.0});
        lod->SetVector(S3DLODModelInstanceController::propFront, S3DVector{v, 0.0, 0.0});
        lod->SetString(S3DLODModelInstanceController::propModel, text);
        lod->SetString(S3DLODModelShaderController::kShaderIdRow, text);
        const std::u16string one = Written(first);
        MSystem::SXMLDocument doc;
        ASSERT_EQ(doc.ParseText(one.c_str(), nullptr), 0);
        MSystem::SXMLDocument* root = RootOf(doc);
        ASSERT_NE(root, nullptr);
        S3DSceneComposer::ItemSerializer* second = manager.CreateItem(first.GetKeyword());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->ReadElement(composer, nullptr, nullptr, *root), 0);
        const std::u16string two = Written(*second);
        EXPECT_EQ(two, one) << v;
        EXPECT_EQ(second->ReadElement(composer, nullptr, nullptr, *root), 0);
        EXPECT_EQ(Written(*second), one) << v;
        delete second;
      }
    }
    delete composer;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

// Two threads on one target: one hands variants over, the other runs the
// target's frames and draws.
TEST_F(KeptVariants, HandingOverWhileTheTargetRunsItsFrames) {
  one->SetString(25, u"crowd");
  std::atomic<bool> stop{false};
  std::thread hander([&] {
    for (int i = 0; i < 300; ++i) one->OnRenderEvent(nullptr, 2);
    // The item goes while the target may still draw what it handed over.
    // (under the scene's lock, as a script deleting it would).
    S3DScene::LockGlobal(-1);
    EXPECT_EQ(composition->RemoveChild(composition, one), 0);
    one = nullptr;
    S3DScene::UnlockGlobal();
    stop = true;
  });
  S3DRenderContext context;
  while (!stop) {
    crowd->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    crowd->Draw(nullptr, &context, 0, 0);
  }
  hander.join();
  EXPECT_LE(crowd->GetHeldVariantCount(), 300u);
  crowd->Draw(nullptr, &context, 0, 0);
  Frame();
  EXPECT_EQ(crowd->GetHeldVariantCount(), 0u);
}


// Bones of names outside the BMP, with Shift-JIS trail bytes (0x5C) in
// their ANSI form, missing on either side or renamed between frames: the
// collision model takes the posed bones of the same names only.
TEST_F(PosedModel, DynamicCollisionMatchesBoneNamesExactly) {
  const char16_t* kWide = u"\U0001F600\U00020B9F";
  const char16_t* kTrail = u"\u30BD\u8868";  // "ソ表", trail byte 0x5C in Shift-JIS
  Bone(kWide);
  Bone(kTrail);
  auto* shape = new S3DModelBuffer;
  for (const char16_t* name : {u"a", kWide, kTrail, u"\u30BD", u"\U0001F600", u"only_here"}) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(shape);
    shape->AddBoneAs(name, bone);
    shape->GetRootBone().AddSpace(bone);
  }
  m_composer->GetAssets().AddResource(u"shape", Root(shape), u"model", nullptr, nullptr, nullptr);
  m_item->SetString(19, u"body");
  m_item->SetString(20, u"shape");
  m_item->SetBoolean(23, true);
  struct Case {
    const char16_t* bone;
    double x;
  } posed[] = {{u"a", 1.0}, {kWide, 2.0}, {kTrail, 3.0}};
  for (int frame = 0; frame < 2; ++frame) {
    for (const Case& c : posed) Copy()->GetBoneAs(c.bone)->SetLocalPosition(S3DVector{c.x + frame, 0.0, 0.0});
    Copy()->InvalidateBoneMatrices();
    m_item->UpdatePose(Copy());
    for (const Case& c : posed) EXPECT_EQ(shape->GetBoneAs(c.bone)->GetLocalPosition().x, c.x + frame);
    for (const char16_t* other : {u"\u30BD", u"\U0001F600", u"only_here"})
      EXPECT_EQ(shape->GetBoneAs(other)->GetLocalPosition().x, 0.0);
  }
  // The collision model reloaded to nothing, then to a model without
  // bones: nothing is copied, nothing breaks.
  m_item->SetString(20, u"");
  Copy()->InvalidateBoneMatrices();
  m_item->UpdatePose(Copy());
  auto* bare = new S3DModelBuffer;
  m_composer->GetAssets().AddResource(u"bare", Root(bare), u"model", nullptr, nullptr, nullptr);
  m_item->SetString(20, u"bare");
  Copy()->InvalidateBoneMatrices();
  m_item->UpdatePose(Copy());
  EXPECT_EQ(bare->GetBoneCount(), 0u);
}

TEST_F(KeptVariants, TargetsNamedOutsideTheBmpAreFound) {
  const char16_t* kName = u"\u7FA4\U0001F600\u30BD";
  ASSERT_EQ(composition->RenameItem(crowd, kName), 0);
  one->SetString(25, kName);
  EXPECT_NE(one->GetVariantDrawTarget(), nullptr);
  Frame();
  EXPECT_EQ(crowd->GetHeldVariantCount(), 1u);
  one->SetString(25, u"\u7FA4\U0001F600");  // a prefix names nobody
  EXPECT_EQ(one->GetVariantDrawTarget(), nullptr);
}


// Controllers added and deleted by another thread while the item draws:
// the draw offers its runs to the multi-renderers listed at that moment.
TEST_F(HostileMulti, ControllersAddedAndDeletedWhileTheItemDraws) {
  const S4DFloatMatrix pushed[] = {At(0, 0, 50), At(0, 0, 500)};
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; i < 400; ++i) {
      auto* lod = new S3DLODModelInstanceController;
      lod->SetScalar(S3DLODModelInstanceController::propDistance, 100.0);
      const int32_t at = item->AddController(lod);
      ASSERT_GE(at, 0);
      delete item->DetachController(uint32_t(at));
    }
    stop = true;
  });
  S3DRenderContext context;
  while (!stop) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->AddInstances(pushed, nullptr, 2, nullptr);
    target.draws.clear();
    item->Draw(nullptr, &context, 0, 0);
    EXPECT_GE(Drawn(), 2);  // the own one and the near pushed one
  }
  editor.join();
  EXPECT_EQ(item->GetControllerCount(), 0u);
}

// One item fed by two threads (particles, pushed instances, a new
// instance text) while a third runs its frames, render events and draws.
TEST_F(HostileMulti, FedByThreadsWhileItsFramesRun) {
  item->SetString(35, u"all_items");
  item->SetString(36, u"by_z");
  const std::u16string text = item->GetString(30);
  std::atomic<int> running{2};
  auto feeder = [&](bool particles) {
    std::vector<float> positions(4 * 64, 1.0f);
    const S4DFloatMatrix pushed[] = {At(1, 2, 3), At(4, 5, 6)};
    for (int i = 0; i < 200; ++i) {
      if (particles)
        item->AddBillboards(64, positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
      else
        item->AddInstances(pushed, nullptr, 2, nullptr);
      if (i % 50 == 0) item->SetString(30, text.c_str());
    }
    --running;
  };
  std::thread a(feeder, true), b(feeder, false);
  S3DRenderContext context;
  while (running > 0) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnRenderEvent(nullptr, 3);
    item->Draw(nullptr, &context, 0, 0);
  }
  a.join();
  b.join();
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(Generated(), 0u);
  EXPECT_EQ(item->GetInstancingSerializer()->GetInstanceCount(), 1u);
}

// Binary instance blocks whose sizes lie, and texts that are no list:
// refused, the list as it was; a read into a buffer of the wrong size
// writes nothing.
TEST_F(HostileMulti, InstanceBlocksAndTextsThatLieAreRefused) {
  const uint32_t whole = item->GetVectorX(nullptr, 0, 30);
  ASSERT_EQ(whole, 92u);
  std::vector<uint8_t> block(whole);
  ASSERT_EQ(item->GetVectorX(block.data(), whole, 30), whole);
  std::vector<uint8_t> canary(whole + 8, 0xA5);
  for (uint32_t size : {0u, 15u, 17u, whole - 1, whole + 1}) {
    EXPECT_EQ(item->GetVectorX(canary.data(), size, 30), 0u) << size;
    for (uint8_t b : canary) ASSERT_EQ(b, 0xA5) << size;
  }
  auto count = [&](uint32_t n) {
    std::vector<uint8_t> lie = block;
    std::memcpy(lie.data() + 16, &n, 4);
    return lie;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t size;
  } cases[] = {{count(2), whole}, {count(0xFFFFFFFFu), whole}, {count(0x7FFFFFFFu), whole},
               {block, 19},       {block, whole - 1},           {count(1), 0}};
  for (Case& c : cases) {
    item->SetVectorX(30, c.bytes.data(), c.size);
    EXPECT_EQ(item->GetInstancingSerializer()->GetInstanceCount(), 1u) << c.size;
  }
  for (const char16_t* text : {u"", u"====", u"😀", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    item->SetString(30, text);
    EXPECT_LE(item->GetInstancingSerializer()->GetInstanceCount(), 1u);
  }
}

// Switch distances and bands below zero: no square may turn them into
// positive ones. A negative distance switches at once, a negative band is
// no band.
TEST(LodSplitHostile, NegativeDistancesAndBandsAreNoneAndNotTheirSquares) {
  struct Case {
    double distance, band;
    float at;
    bool nearList, lodList;
  } cases[] = {
      {100.0, -250.0, 120.0f, false, true},  // (100 - 250)² would make 100..150 both
      {100.0, -250.0, 50.0f, true, false},   {100.0, -50.0, 120.0f, false, true},
      {-100.0, 0.0, 50.0f, false, true},     // (-100)² would keep it near
      {-100.0, 20.0, 10.0f, true, true},     // the band from 0
      {-100.0, 20.0, 30.0f, false, true},    {0.0, 0.0, 0.5f, false, true},
  };
  for (const Case& c : cases) {
    S3DLODInstanceSplit split;
    S3DLODInstanceSplit::Settings s;
    s.distance = c.distance;
    s.band = c.band;
    S4DFloatMatrix t;
    t.m[0][3] = c.at;
    const S3DColor record{0xFFFFFFFFu, 0};
    S3DLODInstanceSplit::Input in;
    in.count = 1;
    in.transforms = &t;
    in.records = &record;
    split.Split(s, in);
    EXPECT_EQ(split.GetNearCount(), c.nearList ? 1u : 0u) << c.distance << " " << c.band << " " << c.at;
    EXPECT_EQ(split.GetLodCount(), c.lodList ? 1u : 0u) << c.distance << " " << c.band << " " << c.at;
  }
}

}  // namespace
}  // namespace MirelGL
