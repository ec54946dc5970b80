// Hostile use of the multi-model item and of items drawn into it as
// variants: variants outliving the item or model that made them, targets
// that keep what they are handed, particles with non-finite values, huge
// particle counts and LOD settings outside their sense.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/s3d_multi_model_serializer.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composition/pose_fixture.h"

namespace MirelGL {
namespace {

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

TEST_F(KeptVariants, ATargetThatNeverClearsItsListIsNotFilledFrameAfterFrame) {
  one->SetString(25, u"plain");
  ASSERT_NE(one->GetVariantDrawTarget(), nullptr);
  for (int frame = 0; frame < 5; ++frame) one->OnRenderEvent(nullptr, 2);
  EXPECT_LE(Kept(ModelItemOf(plain)).size(), 1u);
}

TEST_F(KeptVariants, ATargetWhoseFramesStopHoldsABoundedNumber) {
  one->SetString(25, u"crowd");
  Frame();
  const uint32_t cap = S3DMultiModelSerializer::kMaxHeldVariants;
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

}  // namespace
}  // namespace MirelGL
