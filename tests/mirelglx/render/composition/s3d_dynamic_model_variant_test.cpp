// The dynamic model item drawn through a variant-draw target (its posed
// model handed to the target's model as an instance variant at render
// phase 2, and not drawn by itself), and its dynamic collision (the posed
// bones copied into the collision model every frame).
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composition/pose_fixture.h"

namespace MirelGL {
namespace s3d_dynamic_model_variant_test {

using pose_fixture::PosedModel;
using Item = S3DScene::Item;

// Records the variants it is asked to draw and the sphere tests of a draw.
class VariantTarget : public instancing_test::RecordingTarget {
 public:
  // Matrix and colour are stored by value, so they can be checked after the call has returned; the
  // variant is kept as a bare pointer and is not owned here.
  int32_t AddInstanceVariant(S3DVertexVariantBuffer* vvb, const S4DFloatMatrix& m, const S3DColor& c) override {
    variants.push_back({vvb, m, c});
    return 0;
  }
  // Counts how often a draw gets as far as the view test, then answers that the model is out of
  // view, so the caller has no reason to go on drawing it.
  bool IsModelIntoView(S3DRenderContextInterface*, double, double) override {
    ++viewTests;
    return false;
  }
  struct Call {
    S3DVertexVariantBuffer* variant;
    S4DFloatMatrix matrix;
    S3DColor color;
  };
  std::vector<Call> variants;
  int viewTests = 0;
};

class VariantDraw : public PosedModel {
 protected:
  // The base SetUp comes first because the composition is built on its composer. Both items become
  // children of the composition, which lets the path of one find the other by name.
  void SetUp() override {
    PosedModel::SetUp();
    composition = new S3DSceneComposer::Composition(m_composer.get(), &info, nullptr, 0);
    crowd = new S3DMultiModelSerializer;
    composition->AddItemChildOf(composition, crowd, u"crowd");
    // The crowd gets a pointer to a fixture member, which is still alive when TearDown deletes the
    // composition.
    crowd->SetModel(target.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
    one = new S3DDynamicModelSerializer;
    composition->AddItemChildOf(composition, one, u"one");
    one->SetString(19, u"body");
  }
  // Runs in the reverse order of SetUp: the composition goes, with its items, before the base
  // takes down what it was built on.
  void TearDown() override {
    delete composition;
    PosedModel::TearDown();
  }
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  S3DMultiModelSerializer* crowd = nullptr;
  S3DDynamicModelSerializer* one = nullptr;
  VariantTarget target;
};

TEST_F(VariantDraw, PhaseTwoHandsThePosedModelToTheTargetInItsFrame) {
  // The two positions differ so that the frame of the result shows: in the crowd's frame the
  // item's x is 1 - 10 = -9, while y and z stay 2 and 3.
  static_cast<Item*>(crowd)->SetLocalPosition(S3DVector{10.0, 0.0, 0.0});
  static_cast<Item*>(one)->SetLocalPosition(S3DVector{1.0, 2.0, 3.0});
  one->SetScalar(3, 0.25);  // transparency 64: alpha 191
  one->SetBoolean(6, true);
  one->SetString(25, u"crowd");
  ASSERT_NE(one->GetVariantDrawTarget(), nullptr);
  EXPECT_FALSE(static_cast<Item*>(one)->GetItemFlags() & 0x1);

  one->OnRenderEvent(nullptr, 1);  // another phase: nothing
  EXPECT_TRUE(target.variants.empty());
  one->OnRenderEvent(nullptr, 2);
  ASSERT_EQ(target.variants.size(), 1u);
  const VariantTarget::Call& call = target.variants[0];
  EXPECT_NE(call.variant, nullptr);
  EXPECT_EQ(call.variant, one->GetDrawnVariant());
  // The translation is in the last column, so the row picks the axis.
  EXPECT_FLOAT_EQ(call.matrix.m[0][3], -9.0f);
  EXPECT_FLOAT_EQ(call.matrix.m[1][3], 2.0f);
  EXPECT_FLOAT_EQ(call.matrix.m[2][3], 3.0f);
  EXPECT_FLOAT_EQ(call.matrix.m[3][3], 1.0f);
  EXPECT_FLOAT_EQ(call.matrix.m[0][0], 1.0f);
  // Alpha is the top byte: 0.25 x 256 = 64 is stored, and 255 - 64 = 191 is handed over.
  EXPECT_EQ(call.color.rgbMul >> 24, 191u);

  // Not visible, or no target path: nothing handed over.
  one->SetBoolean(6, false);
  one->OnRenderEvent(nullptr, 2);
  // The list is not cleared in this test, so a size that stays at 1 means that the call added
  // nothing.
  EXPECT_EQ(target.variants.size(), 1u);
  one->SetBoolean(6, true);
  one->SetString(25, u"nobody");
  one->OnRenderEvent(nullptr, 2);
  EXPECT_EQ(target.variants.size(), 1u);
  one->SetString(25, u"");
  one->OnRenderEvent(nullptr, 2);
  EXPECT_EQ(target.variants.size(), 1u);
}

// The item is tested against the crowd's near and far limits after the crowd's offset is taken off
// its z. At 500 it is beyond the far limit of 100, but an offset of 450 brings it to 50 and it is
// handed over.
TEST_F(VariantDraw, AMultiModelTargetCullsTheItemAsItsInstances) {
  one->SetBoolean(6, true);
  one->SetString(25, u"crowd");
  crowd->SetScalar(37, 0.0);    // near z
  crowd->SetScalar(38, 100.0);  // far z
  struct Case {
    const char16_t* culling;
    double z, offset;
    bool handed;
  } cases[] = {
      {u"no_culling", 500, 0, true}, {u"by_z", 500, 0, false}, {u"by_z", 50, 0, true},
      {u"by_z", -10, 0, false},      {u"by_z", 500, 450, true},
  };
  for (const Case& c : cases) {
    crowd->SetString(36, c.culling);
    // Set for each case, the zero ones included, so that no offset carries over from the case
    // before.
    crowd->SetScalar(39, c.offset);
    static_cast<Item*>(one)->SetLocalPosition(S3DVector{0.0, 0.0, c.z});
    target.variants.clear();
    one->OnRenderEvent(nullptr, 2);
    EXPECT_EQ(target.variants.size(), c.handed ? 1u : 0u) << c.z << " " << c.offset;
  }
}

TEST_F(VariantDraw, AnItemWithATargetIsNotDrawnByItself) {
  VariantTarget own;
  S3DRenderContext context;
  one->SetBoolean(6, true);
  // The qualified call goes past the serializer and puts the model straight into the drawing base,
  // so that Draw has the recording model to ask.
  one->S3DScene::ModelItem::SetModel(own.DynamicCast(&S3DVertexBuffer::m_RuntimeClass));
  one->SetString(25, u"crowd");
  one->Draw(nullptr, &context, 0, 0);
  // With a target set the draw must stop before it even tests the view.
  EXPECT_EQ(own.viewTests, 0);
  one->SetString(25, u"");
  one->Draw(nullptr, &context, 0, 0);
  EXPECT_EQ(own.viewTests, 1);
  // The recording model is a local that dies at the end of this test, while the item lives on
  // until TearDown, so the pointer is taken out first.
  one->S3DScene::ModelItem::SetModel(nullptr);
}

TEST_F(PosedModel, DynamicCollisionTakesThePosedBonesEveryFrame) {
  // A collision model with the same bone names.
  auto* shape = new S3DModelBuffer;
  for (const char16_t* name : {u"a", u"b"}) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(shape);
    shape->AddBoneAs(name, bone);
    shape->GetRootBone().AddSpace(bone);
  }
  // The test goes on using its pointer to the shape: the item poses this collision model itself,
  // unlike the drawn model, of which it makes a private copy.
  m_composer->GetAssets().AddResource(u"shape", Root(shape), u"model", nullptr, nullptr, nullptr);
  m_item->SetString(19, u"body");
  m_item->SetString(20, u"shape");
  m_item->SetString(24, u"pa");  // bone a to x = 4
  struct Case {
    bool dynamic;
    double x;
  } cases[] = {{false, 0.0}, {true, 4.0}};
  for (const Case& c : cases) {
    // Put back before each case, so the position read below comes from this case's update.
    shape->GetBoneAs(u"a")->SetLocalPosition(S3DVector{0.0, 0.0, 0.0});
    m_item->SetBoolean(23, c.dynamic);
    Copy()->InvalidateBoneMatrices();
    m_item->UpdatePose(Copy());
    // The drawn model is posed in both cases; the flag decides just whether its bones are passed
    // on to the collision model.
    EXPECT_EQ(X(u"a"), 4.0);
    EXPECT_EQ(shape->GetBoneAs(u"a")->GetLocalPosition().x, c.x) << c.dynamic;
    EXPECT_EQ(shape->GetBoneAs(u"b")->GetLocalPosition().x, 0.0);
  }
}

}  // namespace
}  // namespace MirelGL
