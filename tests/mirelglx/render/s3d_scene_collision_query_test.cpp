// The scene as a collider over its three collision sets, and the item
// queries built on it.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"

namespace s3d_scene_collision_query_test {

using namespace MirelGL;
using Item = S3DScene::Item;

// A collider that logs each question with its set's letter and answers
// as told.
class SpyCollider : public S3DCollider {
 public:
  SpyCollider(char letter, std::string* log) : m_letter(letter), m_log(log) {}
  bool GetBoundingSphere(S3DVector& centre, double& radius) override {
    centre = S3DVector{};
    radius = 100.0;
    return true;
  }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return Answer(); }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return Answer(); }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo& info) override {
    info.fpDistance = 0.5f;
    return Answer();
  }
  bool hits = false;

 private:
  bool Answer() {
    *m_log += m_letter;
    return hits;
  }
  char m_letter;
  std::string* m_log;
};

// A scene whose static (s), dynamic (d) and physics (p) sets each hold one
// spy.
struct SpiedScene {
  S3DScene scene;
  std::string log;
  SpyCollider spyStatic{'s', &log}, spyDynamic{'d', &log}, spyPhysics{'p', &log};
  SpiedScene() {
    EXPECT_EQ(scene.GetStaticCollision().AddColliderObject(&spyStatic, nullptr, 0), 0);
    EXPECT_EQ(scene.GetDynamicCollision().AddColliderObject(&spyDynamic, nullptr, 0), 0);
    EXPECT_EQ(scene.GetPhysicsRoot().GetCollision().AddColliderObject(&spyPhysics, nullptr, 0), 0);
  }
  SpyCollider& Spy(char letter) { return letter == 's' ? spyStatic : letter == 'd' ? spyDynamic : spyPhysics; }
};

TEST(SceneCollider, EachQueryAsksTheSetsInItsOwnOrderAndTheFirstTwoStopAtAHit) {
  struct Case {
    const char* query;
    const char* order;  // with no hit anywhere
    bool stops;         // a hit in the first set ends the query
  };
  const Case cases[] = {{"touch", "psd", true}, {"sphere", "sdp", true}, {"segment", "psd", false}};
  for (const Case& c : cases) {
    for (int hitAt = -1; hitAt < 3; ++hitAt) {
      SpiedScene s;
      if (hitAt >= 0) s.Spy(c.order[hitAt]).hits = true;
      S3DColliderHitInfo info;
      const std::string query = c.query;
      bool hit;
      if (query == "touch")
        hit = s.scene.IsTouchingSphere(S3DVector{}, 1.0f, info);
      else if (query == "sphere")
        hit = s.scene.IsHitAgainstSphere(S3DVector{}, 1.0f, info);
      else
        hit = s.scene.IsSegmentCrossing(S3DVector{0, 0, -1}, S3DVector{0, 0, 1}, 0.1f, info);
      EXPECT_EQ(hit, hitAt >= 0) << c.query << " " << hitAt;
      const std::string asked = c.stops && hitAt >= 0 ? std::string(c.order, hitAt + 1) : std::string(c.order);
      EXPECT_EQ(s.log, asked) << c.query << " " << hitAt;
    }
  }
}

TEST(SceneCollider, TheBoundingSphereMergesTheSetsSpheres) {
  S3DScene empty;
  S3DVector centre{7, 7, 7};
  double radius = -1.0;
  EXPECT_FALSE(empty.GetBoundingSphere(centre, radius));
  scene_test::ExpectNear(centre, S3DVector{7, 7, 7}, 0.0);
  EXPECT_EQ(radius, -1.0);
  struct Case {
    const char* what;
    S3DFloatVector c1;
    float r1;
    S3DFloatVector c2;
    float r2;
  };
  const Case cases[] = {{"equal centres", {1, 2, 3}, 1.0f, {1, 2, 3}, 4.0f},
                        {"nested", {0, 0, 0}, 10.0f, {1, 0, 0}, 1.0f},
                        {"nested the other way", {1, 0, 0}, 1.0f, {0, 0, 0}, 10.0f},
                        {"apart", {0, 0, 0}, 1.0f, {20, 0, 0}, 2.0f}};
  for (const Case& c : cases) {
    S3DScene scene;
    ASSERT_EQ(scene.GetStaticCollision().AddSolidSphere(c.c1, c.r1, 0), 0);
    // One set alone: its sphere unchanged.
    S3DVector s1, s2;
    double q1, q2;
    ASSERT_TRUE(scene.GetStaticCollision().GetBoundingSphere(s1, q1));
    ASSERT_TRUE(scene.GetBoundingSphere(centre, radius)) << c.what;
    scene_test::ExpectNear(centre, s1, 0.0);
    EXPECT_EQ(radius, q1);
    ASSERT_EQ(scene.GetDynamicCollision().AddSolidSphere(c.c2, c.r2, 0), 0);
    ASSERT_TRUE(scene.GetDynamicCollision().GetBoundingSphere(s2, q2));
    ASSERT_TRUE(scene.GetBoundingSphere(centre, radius));
    const double d = (s2 - s1).Length();
    if (d + q2 <= q1) {  // the second lies inside the first: the first
      scene_test::ExpectNear(centre, s1);
      EXPECT_NEAR(radius, q1, 1e-12) << c.what;
    } else if (d + q1 <= q2) {  // the first inside the second: the second
      scene_test::ExpectNear(centre, s2);
      EXPECT_NEAR(radius, q2, 1e-12) << c.what;
    } else {
      EXPECT_NEAR(radius, (d + q1 + q2) / 2, 1e-12) << c.what;
      EXPECT_NEAR((centre - s1).Length(), radius - q1, 1e-9) << c.what;
      EXPECT_NEAR((centre - s2).Length(), radius - q2, 1e-9) << c.what;
    }
  }
}

TEST(SceneItemQueries, TheHitEntrysOwnerIsTheItemElseThePhysicsRoot) {
  SpiedScene s;
  Item item;
  S3DScene& scene = s.scene;
  // A second static spy whose entries belong to the item.
  std::string log;
  SpyCollider owned('o', &log);
  scene.GetStaticCollision().AttachMeshUserData(&item);
  ASSERT_EQ(scene.GetStaticCollision().AddColliderObject(&owned, nullptr, 0), 0);
  scene.GetStaticCollision().AttachMeshUserData(nullptr);
  S3DColliderHitInfo info;
  info.fpDistance = 3.0f;
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{}, 1.0f, info), nullptr);  // nothing hits
  owned.hits = true;
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{}, 1.0f, info), &item);
  EXPECT_EQ(info.fpDistance, 1e16f);  // the record was reset first
  EXPECT_EQ(scene.FindItemOnSegment(S3DVector{0, 0, -1}, S3DVector{0, 0, 1}, 0.1f, info), &item);
  // An owner that is no item stands for the physics root.
  owned.hits = false;
  SpyCollider foreign('f', &log);
  scene.GetDynamicCollision().AttachMeshUserData(&foreign);
  ASSERT_EQ(scene.GetDynamicCollision().AddColliderObject(&foreign, nullptr, 0), 0);
  scene.GetDynamicCollision().AttachMeshUserData(nullptr);
  foreign.hits = true;
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{}, 1.0f, info), &scene.GetPhysicsRoot());
  // A hit without an owner finds nothing.
  foreign.hits = false;
  s.spyPhysics.hits = true;
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{}, 1.0f, info), nullptr);
}

TEST(SceneItemQueries, ASegmentOfZeroLengthFindsNothing) {
  S3DScene scene;
  Item item;
  scene.GetStaticCollision().AttachMeshUserData(&item);
  ASSERT_EQ(scene.GetStaticCollision().AddSolidSphere(S3DFloatVector{0, 0, 0}, 2.0f, 0), 0);
  scene.GetStaticCollision().AttachMeshUserData(nullptr);
  S3DColliderHitInfo info;
  EXPECT_EQ(scene.FindItemOnSegment(S3DVector{0, 0, -10}, S3DVector{0, 0, 10}, 0.0f, info), &item);
  EXPECT_NEAR(info.fpDistance, 8.0f, 1e-3);
  const S3DVector points[] = {{0, 0, -10}, {0, 0, 0}, {1, 1, 0}};
  for (const S3DVector& p : points) {
    EXPECT_EQ(scene.FindItemOnSegment(p, p, 0.0f, info), nullptr) << p.z;
    EXPECT_EQ(info.pHitEntry, nullptr);
  }
}

TEST(SceneItemQueries, APointIsTestedAgainstTheEntryARecordAlreadyHolds) {
  S3DScene scene;
  Item item;
  scene.GetStaticCollision().AttachMeshUserData(&item);
  ASSERT_EQ(scene.GetStaticCollision().AddSolidSphere(S3DFloatVector{5, 0, 0}, 1.0f, 0), 0);
  scene.GetStaticCollision().AttachMeshUserData(nullptr);
  S3DColliderHitInfo info;
  EXPECT_EQ(scene.FindItemAtPoint(S3DVector{5, 0, 0}, 0.5f, info), nullptr);  // no entry recorded yet
  ASSERT_EQ(scene.FindItemAtSphere(S3DVector{5, 0, 0.5}, 0.25f, info), &item);
  S3DColliderHitInfo again = info;
  EXPECT_EQ(scene.FindItemAtPoint(S3DVector{5, 0.5, 0}, 0.1f, again), &item);
  again = info;
  EXPECT_EQ(scene.FindItemAtPoint(S3DVector{9, 0, 0}, 0.1f, again), nullptr);
}

// An item whose collision shape is a unit ball at its place.
class Ball : public Item {
 public:
  Ball() { SetItemFlags(GetItemFlags() | itemCollision); }
  void DrawCollision(S3DScene*, S3DCollision* collector) override {
    collector->AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0);
  }
};

TEST(SceneItemQueries, AnItemThatLeavesIsNoLongerFoundBeforeTheNextCollisionPass) {
  // The collision sets keep the entries of the last pass, whose owner is
  // the item: a query after the item died read (and returned) the dead
  // item. Every way out of a space is tried, for the static and the
  // dynamic sets, with items elsewhere still found.
  enum Way { deleted, removed, cleared, discarded, spaceRemoved, spacesCleared, spaceMoved };
  auto leave = [](int32_t layer, Way way) {
    S3DScene scene;
    S3DScene::Space space, inner;
    scene.AddSpace(&space);
    space.AddSpace(&inner);
    Ball* leaving = new Ball;
    Ball staying;
    for (Ball* b : {leaving, &staying}) b->SetDrawLayer(layer);
    staying.SetLocalPosition(S3DVector{10, 0, 0});
    (way >= spaceRemoved ? inner : space).AddItem(leaving);
    scene.GetRootSpace().AddItem(&staying);
    scene.InvalidateStaticCollision();
    scene.OnTimer(16);
    S3DColliderHitInfo info;
    ASSERT_EQ(scene.FindItemAtSphere(S3DVector{0, 0, 0.5}, 0.1f, info), leaving) << layer << " " << way;
    switch (way) {
      case deleted:
        delete leaving;
        break;
      case removed:
        space.RemoveItem(leaving);
        delete leaving;
        break;
      case cleared:
        space.ClearItems();
        delete leaving;
        break;
      case discarded:
        space.DiscardItem(leaving);  // deleted with the space
        break;
      case spaceRemoved:  // the item lies two spaces down
        scene.RemoveSpace(&space);
        inner.RemoveItem(leaving);
        delete leaving;
        break;
      case spacesCleared:
        scene.GetRootSpace().ClearSpaces();
        delete leaving;
        break;
      case spaceMoved: {  // to a space of no scene
        S3DScene::Space elsewhere;
        elsewhere.AddSpace(&space);
        delete leaving;
        elsewhere.RemoveSpace(&space);
        break;
      }
    }
    EXPECT_EQ(scene.FindItemAtSphere(S3DVector{0, 0, 0.5}, 0.1f, info), nullptr) << layer << " " << way;
    EXPECT_EQ(scene.FindItemOnSegment(S3DVector{0, 0, -5}, S3DVector{0, 0, 5}, 0.0f, info), nullptr);
    EXPECT_EQ(scene.FindItemAtSphere(S3DVector{10, 0, 0.5}, 0.1f, info), &staying) << layer << " " << way;
    scene.OnTimer(16);  // the next pass has none of it
    EXPECT_EQ(scene.FindItemAtSphere(S3DVector{10, 0, 0.5}, 0.1f, info), &staying);
    scene.GetRootSpace().RemoveItem(&staying);
    space.RemoveSpace(&inner);
    scene.RemoveSpace(&space);
  };
  // The first pass of a thread keeps a block of its own for good.
  leave(S3DScene::phaseDynamicItem1, deleted);
  for (const int32_t layer : {int32_t{S3DScene::phaseDynamicItem1}, int32_t{S3DScene::phaseStaticItem1}}) {
    for (const Way way : {deleted, removed, cleared, discarded, spaceRemoved, spacesCleared, spaceMoved}) {
      const uint32_t before = scene_test::HeapBlocksWithoutStockThreads();
      leave(layer, way);
      EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), before) << layer << " " << way;
    }
  }
  // Moved within the scene, an item (or its space) is still found.
  S3DScene scene;
  S3DScene::Space space, other;
  scene.AddSpace(&space);
  scene.AddSpace(&other);
  Ball ball;
  ball.SetDrawLayer(S3DScene::phaseDynamicItem1);
  space.AddItem(&ball);
  scene.OnTimer(16);
  S3DColliderHitInfo info;
  other.AddItem(&ball);
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{0, 0, 0.5}, 0.1f, info), &ball);
  other.AddSpace(&space);
  EXPECT_EQ(scene.FindItemAtSphere(S3DVector{0, 0, 0.5}, 0.1f, info), &ball);
  other.RemoveItem(&ball);
  other.RemoveSpace(&space);
  scene.RemoveSpace(&other);
}

}  // namespace
