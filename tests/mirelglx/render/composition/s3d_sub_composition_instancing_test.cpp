// The sub-composition item's instance requests (pushed, from instancing
// controllers and from particles), their placement as instancing
// instances once per frame, the cap on them, and the secondary views.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "sub_composition_test_support.h"

namespace s3d_sub_composition_instancing_test {

using namespace MirelGL;
using composer_test::HeapBlocks;
using Composition = S3DSceneComposer::Composition;
using instancing_test::At;
using subcomp_test::Document;

using TestViewProducer = subcomp_test::ViewProducer;

double ColumnLength(const S4DFloatMatrix& m, int column) {
  return std::sqrt(double{m.m[0][column]} * m.m[0][column] + double{m.m[1][column]} * m.m[1][column] +
                   double{m.m[2][column]} * m.m[2][column]);
}

// One update of the item outside a scene: requests become instances.
void Update(S3DSubCompositionSerializer* item) { item->OnUpdateFrame(static_cast<S3DScene*>(nullptr)); }

TEST(SubCompositionInstancing, EachFrameShowsItsRequestsAndPoolsTheRest) {
  const uint32_t before = HeapBlocks();
  {
    Document doc;
    S3DSubCompositionSerializer* item = doc.Item();
    item->S3DScene::Item::SetLocalPosition(S3DVector{10.0, 0.0, 0.0});
    Update(item);  // the anchor is now the item's position
    S3DMatrix inverse;
    S3DVector offset;
    item->GetInverseTransform(inverse, offset);
    EXPECT_EQ(offset.x, -10.0);

    // Relative to the anchor, as an emitter gives them after the target
    // transform (minus the anchor).
    const S4DFloatMatrix matrices[3] = {At(1, 2, 3), At(2, 0, 0, 2, 2, 2), At(0, 0, 5)};
    const S3DColor colors[3] = {{0x80FF0000u, 0x10u}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    item->SetScalar(S3DSubCompositionSerializer::kFrameIndex, 30.7);  // pushed requests take its whole part
    item->AddInstances(matrices, colors, 3, nullptr);
    EXPECT_EQ(item->GetRequestCount(), 3u);
    Update(item);
    EXPECT_EQ(item->GetRequestCount(), 0u);
    ASSERT_EQ(item->GetInstancingCount(), 3u);
    Composition* first = item->GetInstancingInstance(0);
    S3DVector p;
    first->GetLocalPosition(p);
    EXPECT_DOUBLE_EQ(p.x, 1.0);  // in the item's local space
    EXPECT_DOUBLE_EQ(p.y, 2.0);
    EXPECT_DOUBLE_EQ(p.z, 3.0);
    EXPECT_EQ(first->GetLocalTransform().transparency, 255 - 0x80);
    EXPECT_EQ(first->GetLocalTransform().color, 0x80FF0000u);
    EXPECT_EQ(first->GetLocalTransform().colorAdd, 0x10u);
    EXPECT_DOUBLE_EQ(first->GetCurrentPlayingFrame(), 30.0);
    EXPECT_DOUBLE_EQ(item->GetInstancingInstance(1)->GetLocalMatrix().m[1][1], 2.0);

    // One request: the first instance stays, the others stop and are pooled.
    item->AddInstances(matrices, colors, 1, nullptr);
    Update(item);
    EXPECT_EQ(item->GetInstancingCount(), 1u);
    EXPECT_EQ(item->GetInstancingInstance(0), first);
    EXPECT_EQ(item->GetPoolCount(), 2u);
    // None: all of them.
    Update(item);
    EXPECT_EQ(item->GetInstancingCount(), 0u);
    EXPECT_EQ(item->GetPoolCount(), 3u);
    EXPECT_FALSE(first->IsPlayingComposition());
    // New requests take pooled instances before making new ones; requests
    // made before the item moved stay where they were in the scene.
    item->AddInstances(matrices, colors, 2, nullptr);
    item->S3DScene::Item::SetLocalPosition(S3DVector{20.0, 0.0, 0.0});
    Update(item);
    EXPECT_EQ(item->GetInstancingCount(), 2u);
    EXPECT_EQ(item->GetPoolCount(), 1u);
    item->GetInstancingInstance(0)->GetLocalPosition(p);
    EXPECT_DOUBLE_EQ(p.x, -9.0);  // 20 - 9 = 11: the old anchor 10 plus 1
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(SubCompositionInstancing, RequestsWhileHiddenAreDroppedAndInstancesKeepTheirState) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  const S4DFloatMatrix there = At(1, 1, 1);
  item->AddInstances(&there, nullptr, 1, nullptr);
  Update(item);
  ASSERT_EQ(item->GetInstancingCount(), 1u);
  item->S3DScene::Item::SetItemFlags(item->S3DScene::Item::GetItemFlags() | S3DScene::Item::itemExcluded);
  const S4DFloatMatrix elsewhere[2] = {At(5, 5, 5), At(6, 6, 6)};
  item->AddInstances(elsewhere, nullptr, 2, nullptr);
  Update(item);
  EXPECT_EQ(item->GetRequestCount(), 0u);
  ASSERT_EQ(item->GetInstancingCount(), 1u);
  S3DVector p;
  item->GetInstancingInstance(0)->GetLocalPosition(p);
  EXPECT_DOUBLE_EQ(p.x, 1.0);
}

TEST(SubCompositionInstancing, AnEmptyPushTakesNoLock) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  const uint32_t locks = item->GetRequestLockCount();
  const S4DFloatMatrix m = At(0, 0, 0);
  item->AddInstances(&m, nullptr, 0, nullptr);
  EXPECT_EQ(item->GetRequestLockCount(), locks);
  EXPECT_EQ(item->GetRequestCount(), 0u);
  item->AddInstances(&m, nullptr, 1, nullptr);
  EXPECT_EQ(item->GetRequestLockCount(), locks + 1);
  EXPECT_EQ(item->GetRequestCount(), 1u);
  EXPECT_EQ(item->GetInstancingSerializer(), nullptr);
}

// Particles: {scale, stretch, orientation} -> column lengths and the first
// column's direction.
struct ParticleCase {
  const char* name;
  bool scale, stretch, orient;
  float angle;
  double len0, len1, len2;
  double col0x, col0y;
};

TEST(SubCompositionInstancing, ParticlesBecomeRequestsByScaleStretchAndOrientation) {
  const double kHalfPi = 1.5707963267948966;
  const ParticleCase cases[] = {
      {"plain", false, false, false, 0.0f, 1, 1, 1, 1, 0},
      {"stretch 2", false, true, false, 0.0f, 2, 1, 1, 2, 0},
      {"scale 3, stretch 2", true, true, false, 0.0f, 6, 3, 3, 6, 0},
      {"along z, no roll", false, false, true, 0.0f, 1, 1, 1, 1, 0},
      {"along z, quarter roll", false, true, true, static_cast<float>(kHalfPi), 2, 1, 1, 0, 2},
  };
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  for (const ParticleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const float position[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    const float scale = 3.0f;
    const float stretch = 2.0f;
    const float orientation[4] = {0.0f, 0.0f, 1.0f, c.angle};
    const int32_t frame = 7;
    item->AddBillboards(1, position, &frame, nullptr, c.scale ? &scale : nullptr, c.orient ? orientation : nullptr,
                        c.stretch ? &stretch : nullptr);
    S4DFloatMatrix m;
    S3DColor color;
    uint32_t f = 0;
    ASSERT_TRUE(item->GetRequest(item->GetRequestCount() - 1, m, color, f));
    EXPECT_NEAR(ColumnLength(m, 0), c.len0, 1e-6);
    EXPECT_NEAR(ColumnLength(m, 1), c.len1, 1e-6);
    EXPECT_NEAR(ColumnLength(m, 2), c.len2, 1e-6);
    EXPECT_NEAR(m.m[0][0], c.col0x, 1e-6);
    EXPECT_NEAR(m.m[1][0], c.col0y, 1e-6);
    EXPECT_EQ(m.m[0][3], 1.0f);
    EXPECT_EQ(m.m[2][3], 3.0f);
    EXPECT_EQ(color.rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(f, 7u);
  }
  // Indexed particles: the position of the trail's first point, the given
  // linear part.
  const float points[8] = {0, 0, 0, 0, 4, 5, 6, 0};
  const S3DParticleRenderTarget::Trail trail = {1, 1, 9};
  const float matrix[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  item->AddInstances(1, points, &trail, nullptr, nullptr, matrix);
  S4DFloatMatrix m;
  S3DColor color;
  uint32_t f = 1;
  ASSERT_TRUE(item->GetRequest(item->GetRequestCount() - 1, m, color, f));
  EXPECT_EQ(m.m[0][3], 4.0f);
  EXPECT_EQ(m.m[1][3], 5.0f);
  EXPECT_EQ(m.m[0][1], -1.0f);
  EXPECT_EQ(m.m[1][0], 1.0f);
  EXPECT_EQ(f, 0u);
  EXPECT_TRUE(item->IsInstanceTarget());
  EXPECT_EQ(item->GetFrameCount(), 100);
  double seconds = 0.0;
  ASSERT_TRUE(item->GetAnimationDuration(seconds));
  EXPECT_NEAR(seconds, 100.0 / 60.0, 1e-12);
}

// One emitter cannot make whole compositions without bound: requests stop
// at the cap for the frame.
TEST(SubCompositionInstancing, RequestsOfOneFrameStopAtTheCap) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  const uint32_t cap = SceneLimits::kMaxInstancingInstances;
  std::vector<float> positions(4 * (cap + 100), 0.0f);
  item->AddBillboards(cap + 100, positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item->GetRequestCount(), cap);
  std::vector<S4DFloatMatrix> matrices(10);
  item->AddInstances(matrices.data(), nullptr, 10, nullptr);
  EXPECT_EQ(item->GetRequestCount(), cap);
  // Hidden, so the frame drops them without making instances.
  item->S3DScene::Item::SetItemFlags(item->S3DScene::Item::GetItemFlags() | S3DScene::Item::itemExcluded);
  Update(item);
  EXPECT_EQ(item->GetRequestCount(), 0u);
  EXPECT_EQ(item->GetInstancingCount(), 0u);
}

// Instancing controllers of the item are asked in the prerender layer's
// event.
TEST(SubCompositionInstancing, InstancingControllersAreGatheredInThePrerenderLayer) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  auto* entry = new instancing_test::EntryController;
  entry->matrices = {At(1, 0, 0), At(2, 0, 0)};
  entry->colors = {instancing_test::kIdentity, instancing_test::kIdentity};
  ASSERT_GE(item->AddController(entry), 0);
  item->OnRenderEvent(nullptr, S3DScene::phaseDynamicItem1);
  EXPECT_EQ(item->GetRequestCount(), 0u);
  item->OnRenderEvent(nullptr, S3DScene::phasePrerender);
  EXPECT_EQ(item->GetRequestCount(), 2u);
  EXPECT_NE(item->S3DScene::Item::GetLayerMask() & (1u << S3DScene::phasePrerender), 0u);
}

TEST(SubCompositionInstancing, ASecondAttachOfOneProducerReplacesItsBinding) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    TestViewProducer first;
    TestViewProducer second;
    Document doc;
    S3DSubCompositionSerializer* item = doc.Item();
    item->AttachSecondaryView(&scene, {1, 2}, &first);
    item->AttachSecondaryView(&scene, {3, 4}, &second);
    item->AttachSecondaryView(&scene, {5, 6}, &first);
    ASSERT_EQ(item->GetViewBindingCount(), 2u);
    S3DSubCompositionSerializer::ViewRecord record;
    MGLSecondaryViewProducer* producer = nullptr;
    S3DScene* bound = nullptr;
    ASSERT_TRUE(item->GetViewBinding(0, record, producer, bound));
    EXPECT_EQ(producer, &first);
    EXPECT_EQ(record.word0, 5u);  // stored as given
    EXPECT_EQ(record.word1, 6u);
    EXPECT_EQ(bound, &scene);
    EXPECT_EQ(item->DetachSecondaryView(&scene, &first), 0);
    EXPECT_EQ(item->DetachSecondaryView(&scene, &first), -1);
    EXPECT_EQ(item->GetViewBindingCount(), 1u);
    // A new instance is made while a binding stands.
    EXPECT_NE(item->CreateInstance(), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
