// The bullet sub-composition controller with real sub-composition items:
// trail drops on schedule, exact placement without randomness, the same
// offsets from two controllers, hit effects at the head, the bullet's own
// instance, items changed or removed mid-flight, and bullets that cannot
// hold an instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composition/sub_composition_test_support.h"

namespace MirelGL {
namespace s3d_bullet_subcomp_controller_test {

using composer_test::HeapBlocks;
using subcomp_test::Document;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using Composition = S3DSceneComposer::Composition;
using Controller = S3DBulletSubCompositionController;

std::vector<double> V(const S3DVector& v) { return {v.x, v.y, v.z}; }
std::vector<double> Rows(const S3DMatrix& m) {
  std::vector<double> out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.push_back(m.m[r][c]);
  return out;
}

class Filler : public ZSLObject {
 public:
  static inline ZSLRuntimeClass m_RuntimeClass = {"SubcompTestFiller", &ZSLObject::m_RuntimeClass, nullptr};
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
};

class BulletSubcompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = HeapBlocks();
    doc = new Document;
    sc = doc->Item();
    ASSERT_NE(sc, nullptr);
    item = new S3DBulletItemSerializer;
    controller = new Controller;
    ASSERT_GE(item->AddController(controller), 0);
  }
  void TearDown() override {
    delete item;  // bullets first: their containers give instances back
    delete doc;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  Bullet* Fire(const S3DVector& at, const S3DVector& velocity = S3DVector{0, 0, 1}, float thickness = 1.0f) {
    return item->FireBullet(at, velocity, thickness, nullptr, nullptr);
  }
  void Update(Bullet* b) { controller->OnUpdateBullets(item, 0.016f, &b, 1); }
  Controller::Container* ContainerOf(Bullet* b) {
    return static_cast<Controller::Container*>(item->FindBulletInstance(b, &Controller::Container::m_RuntimeClass));
  }

  Document* doc = nullptr;
  S3DSubCompositionSerializer* sc = nullptr;
  S3DBulletItemSerializer* item = nullptr;
  Controller* controller = nullptr;
  uint32_t m_before = 0;
};

TEST_F(BulletSubcompTest, TrailsDropOnTheIntervalFromTheFirstStep) {
  controller->SetSubComposition(Controller::slotTrail, sc, u"sc");
  Bullet* b = Fire(S3DVector{});
  ASSERT_NE(ContainerOf(b), nullptr);  // an empty container carries the count
  EXPECT_EQ(ContainerOf(b)->GetInstance(), nullptr);
  struct Case {
    float age;
    uint32_t dropped;
  };
  for (const Case& c : {Case{0.0f, 1}, Case{0.1f, 1}, Case{0.2f, 2}, Case{0.3f, 2}, Case{0.4f, 3}, Case{0.41f, 3}}) {
    b->fpAge = c.age;
    Update(b);
    EXPECT_EQ(controller->GetInstanceListLength(Controller::listTrail), c.dropped) << c.age;
  }
  EXPECT_EQ(ContainerOf(b)->m_nTrailCount, 3u);
  // Interval 0: one a step.
  controller->SetScalar(12, 0.0);
  for (int i = 0; i < 4; ++i) Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listTrail), 7u);
  // Finished trail instances go back to the item at the next step.
  Composition* first = controller->GetListedInstance(Controller::listTrail, 0);
  first->StopComposition();
  controller->SetScalar(12, 100.0);
  Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listTrail), 6u);
  EXPECT_FALSE(sc->IsValidInstance(first));
}

TEST_F(BulletSubcompTest, WithoutRandomnessTrailsTakeTheBulletsPlacement) {
  controller->SetSubComposition(Controller::slotTrail, sc, u"sc");
  controller->SetVector(11, S3DVector{1, 2, 3});
  Bullet* b = Fire(S3DVector{4, 5, 6}, S3DVector{0, 0, 3}, 2.0f);
  Update(b);
  Composition* dropped = controller->GetListedInstance(Controller::listTrail, 0);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(V(dropped->GetLocalPosition()), V(S3DVector{4, 5, 6}));
  EXPECT_EQ(Rows(dropped->GetLocalMatrix()), Rows(S3DMatrix(2.0, 4.0, 6.0)));
}

TEST_F(BulletSubcompTest, TwoControllersAlikeDrawTheSameOffsets) {
  auto* other = new Controller;
  ASSERT_GE(item->AddController(other), 0);
  for (Controller* c : {controller, other}) {
    c->SetSubComposition(Controller::slotTrail, sc, u"sc");
    c->SetScalar(12, 0.0);
    c->SetVector(13, S3DVector{1, 2, 3});
    c->SetVector(15, S3DVector{10, 20, 30});
    c->SetScalar(14, 0.5);
  }
  Bullet* b = Fire(S3DVector{});
  for (int i = 0; i < 3; ++i) {
    controller->OnUpdateBullets(item, 0.016f, &b, 1);
    other->OnUpdateBullets(item, 0.016f, &b, 1);
  }
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listTrail), 3u);
  ASSERT_EQ(other->GetInstanceListLength(Controller::listTrail), 3u);
  bool moved = false;
  for (uint32_t i = 0; i < 3; ++i) {
    Composition* a = controller->GetListedInstance(Controller::listTrail, i);
    Composition* c = other->GetListedInstance(Controller::listTrail, i);
    EXPECT_EQ(V(a->GetLocalPosition()), V(c->GetLocalPosition())) << i;
    EXPECT_EQ(Rows(a->GetLocalMatrix()), Rows(c->GetLocalMatrix())) << i;
    moved = moved || a->GetLocalPosition().Length() > 0.0;
    EXPECT_LE(std::fabs(a->GetLocalPosition().x), 1.0);
    EXPECT_LE(std::fabs(a->GetLocalPosition().z), 3.0);
  }
  EXPECT_TRUE(moved);
}

TEST_F(BulletSubcompTest, HitEffectsStartAtTheHeadAndFireEffectsAtTheMuzzle) {
  controller->SetSubComposition(Controller::slotHit, sc, u"sc");
  controller->SetSubComposition(Controller::slotFire, sc, u"sc");
  Bullet* b = Fire(S3DVector{1, 2, 3}, S3DVector{3, 0, 0});
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listFire), 1u);
  // "direction": Z along the velocity.
  const S3DMatrix fired = controller->GetListedInstance(Controller::listFire, 0)->GetLocalMatrix();
  EXPECT_NEAR((fired * S3DVector{0, 0, 1}).x, 1.0, 1e-12);
  b->vHead = S3DVector{7, 8, 9};
  controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{100, 0, 0}, S3DFloatVector{0, 1, 0}, b, 0);
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listHit), 1u);
  Composition* hit = controller->GetListedInstance(Controller::listHit, 0);
  EXPECT_EQ(V(hit->GetLocalPosition()), V(S3DVector{7, 8, 9}));
  EXPECT_EQ(Rows(hit->GetLocalMatrix()), Rows(S3DMatrix()));  // "identity"
  EXPECT_EQ(std::u16string(controller->GetString(7)), u"identity");
  controller->SetString(7, u"sideways");  // unknown: kept
  EXPECT_EQ(std::u16string(controller->GetString(7)), u"identity");
}

TEST_F(BulletSubcompTest, TheBulletsInstanceFollowsItAndGoesWithIt) {
  controller->SetSubComposition(Controller::slotBullet, sc, u"sc");
  Bullet* still = Fire(S3DVector{1, 1, 1}, S3DVector{});
  Controller::Container* c = ContainerOf(still);
  ASSERT_NE(c, nullptr);
  Composition* own = c->GetInstance();
  ASSERT_TRUE(sc->IsValidInstance(own));
  EXPECT_EQ(Rows(own->GetLocalMatrix()), Rows(S3DMatrix()));  // zero velocity: identity
  still->vHead = S3DVector{2, 3, 4};
  Update(still);
  EXPECT_EQ(V(own->GetLocalPosition()), V(S3DVector{2, 3, 4}));
  // A new item for new bullets; the old bullet keeps its own.
  S3DSubCompositionSerializer* other =
      dynamic_cast<S3DSubCompositionSerializer*>(doc->Make(u"nest")->FindItemByPath(u"inner"));
  ASSERT_NE(other, nullptr);
  controller->SetSubComposition(Controller::slotBullet, other, u"inner");
  Bullet* next = Fire(S3DVector{});
  Composition* second = ContainerOf(next)->GetInstance();
  EXPECT_TRUE(other->IsValidInstance(second));
  EXPECT_TRUE(sc->IsValidInstance(own));
  Update(still);
  EXPECT_EQ(ContainerOf(still)->GetItem(), sc);
  item->ClearBullets();
  EXPECT_FALSE(sc->IsValidInstance(own));
  EXPECT_FALSE(other->IsValidInstance(second));
}

TEST_F(BulletSubcompTest, AnInstanceReleasedElsewhereIsForgottenByItsBullet) {
  // The item takes the bullet's instance back (its own stop, a reload):
  // the pool hands the same instance to the next bullet, which the first
  // bullet must neither move nor release.
  controller->SetSubComposition(Controller::slotBullet, sc, u"sc");
  Bullet* first = Fire(S3DVector{1, 0, 0});
  Composition* taken = ContainerOf(first)->GetInstance();
  ASSERT_TRUE(sc->IsValidInstance(taken));
  sc->ReleaseInstance(taken);
  EXPECT_EQ(ContainerOf(first)->GetInstance(), nullptr);
  Bullet* second = Fire(S3DVector{5, 0, 0});
  Composition* reused = ContainerOf(second)->GetInstance();
  ASSERT_TRUE(sc->IsValidInstance(reused));
  first->vHead = S3DVector{9, 9, 9};
  Update(first);
  EXPECT_EQ(V(reused->GetLocalPosition()), V(S3DVector{5, 0, 0}));
  item->KillBullet(first);
  item->UpdateBullets(nullptr, S3DMatrix(), S3DVector{}, 0.016f);
  ASSERT_EQ(item->GetBulletCount(), 1u);
  EXPECT_TRUE(sc->IsValidInstance(reused));
  item->ClearBullets();
  EXPECT_FALSE(sc->IsValidInstance(reused));
}

TEST_F(BulletSubcompTest, EffectsOfAnItemNoLongerInTheSlotAreStillGivenBackToIt) {
  // The fire effect comes from sc; the slot then names another item. When
  // the effect ends, sc takes it back (before, the entry was dropped and
  // the ended instance stayed in sc for good).
  S3DSubCompositionSerializer* other =
      dynamic_cast<S3DSubCompositionSerializer*>(doc->Make(u"nest")->FindItemByPath(u"inner"));
  ASSERT_NE(other, nullptr);
  controller->SetSubComposition(Controller::slotFire, sc, u"sc");
  Bullet* b = Fire(S3DVector{});
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listFire), 1u);
  Composition* effect = controller->GetListedInstance(Controller::listFire, 0);
  const uint32_t active = sc->GetInstanceCount();
  controller->SetSubComposition(Controller::slotFire, other, u"inner");
  Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listFire), 1u);  // still playing: kept
  EXPECT_TRUE(sc->IsValidInstance(effect));
  effect->StopComposition();
  Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listFire), 0u);
  EXPECT_FALSE(sc->IsValidInstance(effect));
  EXPECT_EQ(sc->GetInstanceCount(), active - 1);
}

TEST_F(BulletSubcompTest, AnEffectReleasedElsewhereLeavesTheList) {
  // The item takes a listed fire effect back itself; the pool hands it to
  // the next bullet as its own instance. The list forgets the effect at
  // once and never releases the bullet's instance when that one stops.
  controller->SetSubComposition(Controller::slotFire, sc, u"sc");
  Fire(S3DVector{});
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listFire), 1u);
  Composition* effect = controller->GetListedInstance(Controller::listFire, 0);
  sc->ReleaseInstance(effect);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listFire), 0u);
  controller->SetSubComposition(Controller::slotFire, nullptr, u"");
  controller->SetSubComposition(Controller::slotBullet, sc, u"sc");
  Bullet* second = Fire(S3DVector{5, 0, 0});
  Composition* own = ContainerOf(second)->GetInstance();
  ASSERT_TRUE(sc->IsValidInstance(own));
  own->StopComposition();
  Update(second);
  EXPECT_TRUE(sc->IsValidInstance(own));
  EXPECT_EQ(ContainerOf(second)->GetInstance(), own);
}

TEST_F(BulletSubcompTest, NoInstanceIsTakenThatCannotBeHeld) {
  // An item without a composition gives no instance: nothing changes.
  auto* empty = new S3DSubCompositionSerializer;
  controller->SetSubComposition(Controller::slotBullet, empty, u"empty");
  controller->SetSubComposition(Controller::slotFire, empty, u"empty");
  controller->SetSubComposition(Controller::slotTrail, sc, u"sc");
  Bullet* b = Fire(S3DVector{});
  EXPECT_EQ(b->nAttachments, 0);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listFire), 0u);
  Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listTrail), 0u);
  // A bullet with all slots taken: no instance is taken from the item,
  // for its own instance or for an empty trail container.
  controller->SetSubComposition(Controller::slotBullet, nullptr, u"");
  controller->SetSubComposition(Controller::slotFire, nullptr, u"");
  controller->SetSubComposition(Controller::slotTrail, nullptr, u"");
  Bullet* full = Fire(S3DVector{});
  for (int i = 0; i < Store::kMaxAttachments; ++i) ASSERT_TRUE(item->AttachBulletInstance(full, new Filler));
  controller->SetSubComposition(Controller::slotBullet, sc, u"sc");
  controller->SetSubComposition(Controller::slotTrail, sc, u"sc");
  const uint32_t active = sc->GetInstanceCount();
  item->NotifyBulletFired(full);
  EXPECT_EQ(sc->GetInstanceCount(), active);
  EXPECT_EQ(ContainerOf(full), nullptr);
  item->ClearBullets();
  delete empty;
}

TEST_F(BulletSubcompTest, ARemovedItemDropsItsInstancesWithoutCalls) {
  Composition* nest = doc->Make(u"nest");
  S3DSubCompositionSerializer* inner = dynamic_cast<S3DSubCompositionSerializer*>(nest->FindItemByPath(u"inner"));
  ASSERT_NE(inner, nullptr);
  controller->SetSubComposition(Controller::slotFire, inner, u"inner");
  Bullet* b = Fire(S3DVector{});
  ASSERT_EQ(controller->GetInstanceListLength(Controller::listFire), 1u);
  nest->RemoveChild(nest, inner);
  Update(b);
  EXPECT_EQ(controller->GetInstanceListLength(Controller::listFire), 0u);
  EXPECT_EQ(controller->GetString(3), std::u16string(u"inner"));
}

// Every bullet of a volley may take instances of a sub-composition (its own,
// a fire effect, hit effects, trail drops), each a whole composition: the
// instances one item gives to bullet effects are capped, so the memory of a
// volley does not grow with bullets times the composition's size. Past the
// cap an effect is refused (counted), the bullets still fly, and room made
// by instances given back is taken again.
TEST_F(BulletSubcompTest, EffectInstancesOfOneItemAreCappedAndTheVolleyGoesOn) {
  constexpr uint32_t kCap = SceneLimits::kMaxBulletEffectInstances;
  controller->SetSubComposition(Controller::slotBullet, sc, u"sc");
  controller->SetSubComposition(Controller::slotFire, sc, u"sc");
  const uint32_t bullets = kCap + 100;
  std::vector<Bullet*> fired;
  for (uint32_t i = 0; i < bullets; ++i) fired.push_back(Fire(S3DVector{}));
  EXPECT_EQ(item->GetBulletCount(), bullets);
  EXPECT_EQ(sc->GetInstanceCount(), kCap);
  EXPECT_EQ(controller->GetRefusedInstanceCount(), uint64_t{2} * bullets - kCap);
  // Hit effects and trail drops past the cap are refused the same way.
  const uint64_t refused = controller->GetRefusedInstanceCount();
  controller->SetSubComposition(Controller::slotHit, sc, u"sc");
  controller->SetSubComposition(Controller::slotTrail, sc, u"sc");
  controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{}, S3DFloatVector{0, 1, 0}, fired[0], 0);
  controller->OnUpdateBullets(item, 1.0f, fired.data(), uint32_t(fired.size()));
  EXPECT_EQ(sc->GetInstanceCount(), kCap);
  EXPECT_GE(controller->GetRefusedInstanceCount(), refused + 2);
  // Room given back is taken again.
  item->ClearBullets();
  controller->SetSubComposition(Controller::slotFire, nullptr, u"");
  controller->SetSubComposition(Controller::slotHit, nullptr, u"");
  controller->SetSubComposition(Controller::slotTrail, nullptr, u"");
  const uint32_t left = sc->GetInstanceCount();
  ASSERT_LT(left, kCap);
  Bullet* again = Fire(S3DVector{});
  ASSERT_NE(ContainerOf(again), nullptr);
  EXPECT_EQ(sc->GetInstanceCount(), left + 1);
  item->ClearBullets();
}

TEST(BulletSubcompController, ManagersCreateItByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"bullet_subcomp");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DBulletSubCompositionController");
    EXPECT_DOUBLE_EQ(made->GetScalar(12), 0.2);
    EXPECT_EQ(std::u16string(made->GetString(1)), u"direction");
    EXPECT_EQ(std::u16string(made->GetString(7)), u"identity");
    MSystem::SObjectArray<MSystem::SString> choices;
    EXPECT_TRUE(made->GetChoiceList(10, choices));
    EXPECT_EQ(choices.GetLength(), 2u);
    EXPECT_FALSE(made->GetChoiceList(12, choices));
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
