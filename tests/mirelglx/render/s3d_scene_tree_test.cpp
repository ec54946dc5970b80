// Items and spaces in the tree: transforms, colours, list operations and
// what happens when members of the tree die.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"

namespace s3d_scene_tree_test {

using namespace MirelGL;
using scene_test::ExpectNear;
using scene_test::RotationZ;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

S3DMatrix Scale(double x, double y, double z) { return S3DMatrix(x, y, z); }

// A parent space at (R, a) with an item at (S, b) under it.
struct Placed {
  Space parent;
  Item item;
  Placed(const S3DMatrix& r, const S3DVector& a, const S3DMatrix& s, const S3DVector& b) {
    parent.SetLocalMatrix(r);
    parent.SetLocalPosition(a);
    item.SetLocalMatrix(s);
    item.SetLocalPosition(b);
    parent.AddItem(&item);
  }
};

TEST(SceneItemTransform, ComposesParentBaseAndLocalTransforms) {
  struct Case {
    const char* what;
    S3DMatrix r;
    S3DVector a;
    S3DMatrix s;
    S3DVector b;
    uint32_t flags;
    S3DMatrix matrix;
    S3DVector position;
  };
  const S3DMatrix quarter = RotationZ(M_PI / 2);
  const Case cases[] = {
      // (R, a) after (S, b) = (R S, a + R b).
      {"turned parent", quarter, {1, 2, 3}, Scale(2, 2, 2), {1, 0, 0}, 1, quarter * Scale(2, 2, 2), {1, 3, 3}},
      {"scaled parent", Scale(1, 2, 3), {0, 0, 1}, S3DMatrix(), {1, 1, 1}, 1, Scale(1, 2, 3), {1, 2, 4}},
      // 0x10 and the camera-relative bits give the local transform.
      {"no parent flag", quarter, {1, 2, 3}, Scale(2, 2, 2), {1, 0, 0}, 0x11, Scale(2, 2, 2), {1, 0, 0}},
      {"at eye", quarter, {1, 2, 3}, Scale(2, 2, 2), {1, 0, 0}, 0x21, Scale(2, 2, 2), {1, 0, 0}},
      {"facing view", quarter, {1, 2, 3}, Scale(2, 2, 2), {1, 0, 0}, 0x41, Scale(2, 2, 2), {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placed p(c.r, c.a, c.s, c.b);
    p.item.SetItemFlags(c.flags);
    S3DMatrix m;
    S3DVector t;
    p.item.GetGlobalTransform(m, t);
    ExpectNear(m, c.matrix);
    ExpectNear(t, c.position);
    ExpectNear(p.item.GetPosition(), c.position);
  }
}

TEST(SceneItemTransform, SetPositionWithAndWithoutParent) {
  Placed p(RotationZ(M_PI / 2), {10, 0, 0}, S3DMatrix(), {0, 0, 0});
  p.item.GetLocalTransformForWrite().setFlags = 0;
  p.item.SetPosition(S3DVector{10, 5, 0});
  // Inside the parent: turned back by a quarter, (5, 0, 0).
  ExpectNear(*p.item.GetLocalPosition(), S3DVector{5, 0, 0});
  ExpectNear(p.item.GetPosition(), S3DVector{10, 5, 0});
  EXPECT_EQ(p.item.GetLocalTransform().setFlags, 0u);  // SetPosition leaves the set flags
  p.item.SetItemFlags(0x11);
  p.item.SetPosition(S3DVector{7, 8, 9});
  ExpectNear(*p.item.GetLocalPosition(), S3DVector{7, 8, 9});
  Item loose;
  loose.SetPosition(S3DVector{1, 2, 3});
  ExpectNear(*loose.GetLocalPosition(), S3DVector{1, 2, 3});
  loose.SetLocalPosition(S3DVector{1, 2, 3});
  loose.SetLocalMatrix(S3DMatrix());
  EXPECT_EQ(loose.GetLocalTransform().setFlags, 3u);
}

TEST(SceneItemTransform, OrientationFromAQuaternionIsNotNormalised) {
  Item item;
  item.SetOrientation(S3DFloatQuaternion(0, 0, 2, 0));
  // Half a turn about y, times the squared norm 4.
  ExpectNear(*item.GetLocalMatrix(), S3DMatrix(-4, 0, 0, 0, 4, 0, 0, 0, -4));
  // Under a turned parent the matrix is the parent's inverse times R.
  Placed p(RotationZ(M_PI / 2), {0, 0, 0}, S3DMatrix(), {0, 0, 0});
  p.item.SetOrientation(S3DFloatQuaternion(1, 0, 0, 0));
  S3DMatrix m;
  S3DVector t;
  p.item.GetGlobalTransform(m, t);
  ExpectNear(m, S3DMatrix(), 1e-7);
  // And the orientation read back is the global rotation (float precision).
  const S3DFloatQuaternion q = p.item.GetOrientation();
  EXPECT_NEAR(std::fabs(q.q0), 1.0, 1e-6);
}

TEST(SceneItemTransform, ChangeParentSpaceKeepsThePlaceInTheScene) {
  Placed p(RotationZ(0.3), {1, 2, 3}, Scale(1, 2, 1), {4, 5, 6});
  Space other;
  other.SetLocalMatrix(RotationZ(-1.1) * Scale(2, 2, 2));
  other.SetLocalPosition(S3DVector{-3, 0, 7});
  S3DMatrix before, after;
  S3DVector at, now;
  p.item.GetGlobalTransform(before, at);
  p.item.ChangeParentSpace(&other);
  EXPECT_EQ(p.item.GetParentSpace(), &other);
  EXPECT_EQ(p.item.GetOwnerSpace(), &p.parent);
  p.item.GetGlobalTransform(after, now);
  ExpectNear(after, before);
  ExpectNear(now, at);
  // Back to the owner (null), still in place; the base transform is the
  // parent change, so moving the owner moves the item no more.
  p.item.ChangeParentSpace(nullptr);
  EXPECT_EQ(p.item.GetParentSpace(), &p.parent);
  p.item.GetGlobalTransform(after, now);
  ExpectNear(after, before);
  ExpectNear(now, at);
  // A reset drops the base transform.
  p.item.ResetParentSpace(&other);
  ExpectNear(p.item.GetBaseMatrix(), S3DMatrix());
  ExpectNear(p.item.GetBasePosition(), S3DVector{0, 0, 0});
}

TEST(SceneItemTransform, ASingularParentGivesAZeroBaseMatrix) {
  Placed p(S3DMatrix(), {0, 0, 0}, S3DMatrix(), {0, 0, 0});
  Space flat;
  flat.SetLocalMatrix(Scale(1, 0, 1));
  p.item.ChangeParentSpace(&flat);
  ExpectNear(p.item.GetBaseMatrix(), S3DMatrix(0, 0, 0));
}

TEST(SceneSpaceTransform, FastPositionSkipsBaseTransformsExactly) {
  Space top, middle, leaf;
  top.SetLocalMatrix(RotationZ(0.5));
  top.SetLocalPosition(S3DVector{1, 0, 0});
  middle.SetLocalMatrix(Scale(2, 2, 2));
  middle.SetLocalPosition(S3DVector{0, 1, 0});
  leaf.SetLocalPosition(S3DVector{0, 0, 1});
  ASSERT_TRUE(top.AddSpace(&middle));
  ASSERT_TRUE(middle.AddSpace(&leaf));
  S3DMatrix m;
  S3DVector t;
  leaf.GetGlobalTransform(m, t);
  ExpectNear(leaf.GetGlobalPosition(), t);
  ExpectNear(m, RotationZ(0.5) * Scale(2, 2, 2));
  // A base transform (from a parent change) is in the full transform only.
  Space elsewhere;
  elsewhere.SetLocalPosition(S3DVector{0, 0, 100});
  ASSERT_TRUE(leaf.ChangeParentSpace(&elsewhere));
  leaf.GetGlobalTransform(m, t);
  ExpectNear(t, RotationZ(0.5) * S3DVector{0, 1, 2} + S3DVector{1, 0, 0});  // kept in place
  // The fast path: leaf's local position through elsewhere's local only.
  ExpectNear(leaf.GetGlobalPosition(), S3DVector{0, 0, 101});
  ExpectNear(t - leaf.GetGlobalPosition(),
             leaf.GetBaseMatrix() * S3DVector{0, 0, 1} + leaf.GetBasePosition() - S3DVector{0, 0, 1});
  // GetTransformIn stops at the space asked for.
  leaf.ResetParentSpace(&middle);
  EXPECT_EQ(leaf.GetTransformIn(m, t, &middle), &middle);
  ExpectNear(t, S3DVector{0, 0, 1});
  EXPECT_EQ(leaf.GetTransformIn(m, t, nullptr), nullptr);
  ExpectNear(t, RotationZ(0.5) * S3DVector{0, 1, 2} + S3DVector{1, 0, 0});
  // A parent that does not follow its own parent ends the fast walk after it;
  // the leaf itself with the flag is its local position.
  middle.SetEffectiveFlags(1 | Space::spaceNoParent);
  ExpectNear(leaf.GetGlobalPosition(), S3DVector{0, 1, 2});
  leaf.SetEffectiveFlags(1 | Space::spaceNoParent);
  ExpectNear(leaf.GetGlobalPosition(), S3DVector{0, 0, 1});
  middle.RemoveSpace(&leaf);
  top.RemoveSpace(&middle);
}

TEST(SceneSpaceTransform, ADeepChainIsWalkedWithoutRecursion) {
  constexpr int kDepth = 10000;
  std::vector<Space*> chain;
  for (int i = 0; i < kDepth; ++i) {
    auto* s = new Space;
    s->SetLocalPosition(S3DVector{1, 0, 0});
    if (!chain.empty()) {
      ASSERT_TRUE(chain.back()->AddSpace(s));
    }
    chain.push_back(s);
  }
  S3DMatrix m;
  S3DVector t;
  chain.back()->GetGlobalTransform(m, t);
  ExpectNear(t, S3DVector{kDepth, 0, 0});
  ExpectNear(chain.back()->GetGlobalPosition(), S3DVector{kDepth, 0, 0});
  S3DColor color;
  chain.back()->GetColor(color);
  EXPECT_EQ(color.rgbMul, 0xFFFFFFFFu);
  EXPECT_FALSE(chain.back()->AddSpace(chain.front()));  // a loop 10,000 long
  EXPECT_TRUE(chain.front()->IsAncestorOf(chain.back()));
  for (Space* s : chain) delete s;  // top first: each child lets go in turn
}

TEST(SceneColor, TwoLevelsComposeAsTheColourTransform) {
  Space top, middle;
  Item item;
  top.GetLocalTransformForWrite().color = 0x00FF8040;
  top.GetLocalTransformForWrite().transparency = 56;  // alpha 199
  middle.GetLocalTransformForWrite().color = 0x00804020;
  middle.GetLocalTransformForWrite().colorAdd = 0x00101010;
  item.GetLocalTransformForWrite().color = 0x00FFFFFF;
  item.GetLocalTransformForWrite().transparency = 300;  // clamped: alpha 0
  item.GetLocalTransformForWrite().colorAdd = 0x00020304;
  ASSERT_TRUE(top.AddSpace(&middle));
  middle.AddItem(&item);
  S3DColor expected{0xC7FF8040, 0};
  expected *= S3DColor{0xFF804020, 0x00101010};
  expected *= S3DColor{0x00FFFFFF, 0x00020304};
  S3DColor got{};
  item.GetColor(got);
  EXPECT_EQ(got, expected);
  // Without parent: the item's own record.
  Item loose;
  loose.GetColor(got);
  EXPECT_EQ(got, (S3DColor{0xFFFFFFFF, 0}));
  middle.RemoveItem(&item);
  top.RemoveSpace(&middle);
}

TEST(SceneSpaceLists, RemoveItemAnswersWhetherItsParentWasThisSpace) {
  Space owner, other;
  Item item;
  owner.AddItem(&item);
  EXPECT_EQ(item.GetOwnerSpace(), &owner);
  EXPECT_EQ(item.GetParentSpace(), &owner);
  item.ChangeParentSpace(&other);
  EXPECT_FALSE(owner.RemoveItem(&item));  // removed all the same
  EXPECT_EQ(owner.GetItemCount(), 0u);
  EXPECT_EQ(item.GetOwnerSpace(), nullptr);
  EXPECT_EQ(item.GetParentSpace(), &other);  // not this space's to release
  EXPECT_FALSE(owner.RemoveItem(&item));     // absent
  owner.AddItem(&item);
  EXPECT_TRUE(owner.RemoveItem(&item));
  EXPECT_EQ(item.GetParentSpace(), nullptr);
}

TEST(SceneSpaceLists, NamesAndIndicesAndOrder) {
  Space space;
  Item a, b, c;
  a.SetName(u"alpha");
  c.SetName(u"Alpha");
  space.AddItem(&a);
  space.AddItem(&c);
  space.InsertItem(99, &b);  // clamped to the end
  space.InsertItem(0, &b);   // moved: listed once
  ASSERT_EQ(space.GetItemCount(), 3u);
  EXPECT_EQ(space.GetItem(0), &b);
  EXPECT_EQ(space.GetItem(3), nullptr);
  EXPECT_EQ(space.FindItemIndex(u"alpha"), 1);
  EXPECT_EQ(space.FindItem(u"Alpha"), &c);
  EXPECT_EQ(space.FindItem(u"ALPHA"), nullptr);
  EXPECT_EQ(space.FindItemIndex(nullptr), -1);
  // An item added elsewhere leaves this list.
  Space other;
  other.AddItem(&a);
  EXPECT_EQ(space.GetItemCount(), 2u);
  EXPECT_EQ(a.GetOwnerSpace(), &other);
  space.ClearItems();
  EXPECT_EQ(b.GetOwnerSpace(), nullptr);
  EXPECT_EQ(b.GetParentSpace(), nullptr);
  other.ClearItems();
}

// Counts its destruction.
struct CountedItem : Item {
  explicit CountedItem(int* deaths) : m_deaths(deaths) {}
  ~CountedItem() override { ++*m_deaths; }
  int* m_deaths;
};

TEST(SceneSpaceLists, DiscardedItemsDieWithTheSpace) {
  const uint32_t blocks = scene_test::HeapBlocks();
  int deaths = 0;
  {
    Space space;
    auto* item = new CountedItem(&deaths);
    space.AddItem(item);
    space.DiscardItem(item);
    EXPECT_EQ(space.GetItemCount(), 0u);
    EXPECT_EQ(item->GetOwnerSpace(), nullptr);
    EXPECT_EQ(deaths, 0);
    Item stranger;
    space.DiscardItem(&stranger);  // not listed: not taken
  }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

TEST(SceneSpaceLists, MembersThatDieLeaveTheirOwnersList) {
  Space owner;
  auto* item = new Item;
  auto* child = new Space;
  auto* grandchild = new Space;
  owner.AddItem(item);
  ASSERT_TRUE(owner.AddSpace(child));
  ASSERT_TRUE(child->AddSpace(grandchild));
  delete item;
  EXPECT_EQ(owner.GetItemCount(), 0u);
  // A dying space lets go of what it lists (not deleted) and leaves its owner.
  Item held;
  child->AddItem(&held);
  delete child;
  EXPECT_EQ(owner.GetSpaceCount(), 0u);
  EXPECT_EQ(grandchild->GetParentSpace(), nullptr);
  EXPECT_EQ(grandchild->GetOwnerSpace(), nullptr);
  EXPECT_EQ(held.GetOwnerSpace(), nullptr);
  S3DMatrix m;
  S3DVector t;
  grandchild->GetGlobalTransform(m, t);  // no dead parent reached
  held.GetGlobalTransform(m, t);
  delete grandchild;
  // A dying owner clears the references of what it still lists.
  auto* top = new Space;
  Space kept;
  Item keptItem;
  ASSERT_TRUE(top->AddSpace(&kept));
  top->AddItem(&keptItem);
  delete top;
  EXPECT_EQ(kept.GetOwnerSpace(), nullptr);
  EXPECT_EQ(kept.GetParentSpace(), nullptr);
  EXPECT_EQ(keptItem.GetParentSpace(), nullptr);
}

TEST(SceneSpaceTree, ChangeParentSpaceRefusesACycle) {
  Space a, b, c;
  ASSERT_TRUE(a.AddSpace(&b));
  ASSERT_TRUE(b.AddSpace(&c));
  EXPECT_FALSE(a.ChangeParentSpace(&c));  // c's parents reach a
  EXPECT_FALSE(a.ChangeParentSpace(&a));
  EXPECT_EQ(a.GetParentSpace(), nullptr);
  // Through a parent that differs from the owner, too.
  Space d;
  ASSERT_TRUE(d.ChangeParentSpace(&c));
  EXPECT_FALSE(a.ChangeParentSpace(&d));
  EXPECT_FALSE(b.ResetParentSpace(&d));
  EXPECT_FALSE(d.AddSpace(&a));  // a lies on d's parent chain
  S3DMatrix m;
  S3DVector t;
  d.GetGlobalTransform(m, t);  // ends
  EXPECT_TRUE(a.IsAncestorOf(&c));
  EXPECT_FALSE(c.IsAncestorOf(&a));
  EXPECT_FALSE(a.IsAncestorOf(&a));
}

TEST(SceneSpaceTree, ACopyReleasesOnlyWhatPointsAtIt) {
  Space original;
  Item item;
  Space child;
  original.AddItem(&item);
  ASSERT_TRUE(original.AddSpace(&child));
  {
    Space copy(original);
    // A member has one owner: the copy lists none of the original's.
    EXPECT_EQ(copy.GetItemCount(), 0u);
    EXPECT_EQ(copy.GetSpaceCount(), 0u);
    EXPECT_FALSE(copy.RemoveItem(&item));
    copy.ClearSpaces();
  }
  // The original's members still point at it.
  EXPECT_EQ(item.GetOwnerSpace(), &original);
  EXPECT_EQ(item.GetParentSpace(), &original);
  EXPECT_EQ(child.GetOwnerSpace(), &original);
  EXPECT_EQ(child.GetParentSpace(), &original);
  EXPECT_TRUE(original.RemoveItem(&item));
  EXPECT_TRUE(original.RemoveSpace(&child));
}

TEST(SceneSpaceTree, FlagsLayersAndEffectors) {
  Space space;
  EXPECT_EQ(space.GetEffectiveFlags(), 1u);
  EXPECT_EQ(space.SetFlags(0x30, 0), 0x30u);
  EXPECT_EQ(space.SetFlags(0x1000, 0x10), 0x1020u);
  space.HideLayer(3);
  space.HideLayer(22);  // no such layer
  EXPECT_TRUE(space.IsLayerHidden(3));
  EXPECT_EQ(space.SetHiddenLayers(0x1, 0x8), 0x1u);
  space.EnableLayer(21);
  EXPECT_EQ(space.GetExtraLayers(), 1u << 21);
  struct Layer : S3DScene::Effector {
    Layer(int32_t layer, uint32_t mask) {
      SetDrawLayer(layer);
      SetDrawLayerMask(mask);
    }
  } e2(2, 0x4), e1(1, 0x2), e2b(2, 0x100);
  space.AddEffector(&e2);
  space.AddEffector(&e1);
  space.AddEffector(&e2b);
  space.SetOwnDrawLayerMask(0x1);
  EXPECT_EQ(space.GetDrawLayerMask(), 0x107u);
  EXPECT_EQ(space.DrawLayer(0, nullptr, nullptr, 0, 42), 42);  // no image: the last argument
  EXPECT_EQ(std::u16string(S3DScene::kPhaseNames[0]), u"camera");
  EXPECT_EQ(std::u16string(S3DScene::kPhaseNames[21]), u"end_frame");
  EXPECT_EQ(S3DScene::FindPhase(u"layered_space"), 15);
  EXPECT_EQ(S3DScene::FindPhase(u"nothing"), -1);
}

// Counts the steps it gets; finishes after a number of them.
struct StepTimer : S3DScene::Timer {
  StepTimer(int steps, int* log, int id) : m_steps(steps), m_log(log), m_id(id) {}
  bool OnTimer(S3DScene*, Space*, uint32_t) override {
    *m_log = *m_log * 10 + m_id;
    return --m_steps <= 0;
  }
  int m_steps;
  int* m_log;
  int m_id;
};

struct TimedItem : Item {
  void OnTimer(S3DScene*, uint32_t elapsedMs) override { total += elapsedMs; }
  uint32_t total = 0;
};

TEST(SceneSpaceFrame, TimersThenChildrenThenItemsWithTheTimerFlag) {
  int log = 0;
  Space space, child, excluded;
  auto* owned = new StepTimer(1, &log, 1);
  owned->SetOwned(true);
  StepTimer kept(3, &log, 2);
  kept.SetOwned(false);  // on the stack: the space must not delete it
  space.AddTimer(owned);
  space.AddTimer(&kept);
  TimedItem stepped, skipped, inChild;
  stepped.SetItemFlags(Item::itemTimer | Item::itemExcluded);  // 0x1000 does not stop the step
  space.AddItem(&stepped);
  space.AddItem(&skipped);
  child.AddItem(&inChild);
  inChild.SetItemFlags(Item::itemTimer);
  ASSERT_TRUE(space.AddSpace(&child));
  ASSERT_TRUE(space.AddSpace(&excluded));
  excluded.SetFlags(Space::spaceExcluded, 0);
  TimedItem inExcluded;
  inExcluded.SetItemFlags(Item::itemTimer);
  excluded.AddItem(&inExcluded);
  space.OnTimer(nullptr, 16);
  EXPECT_EQ(log, 12);
  EXPECT_EQ(space.GetTimerCount(), 1u);  // the finished one is gone (and deleted)
  EXPECT_EQ(space.GetTimer(0), &kept);
  space.OnTimer(nullptr, 4);
  EXPECT_EQ(log, 122);
  EXPECT_EQ(stepped.total, 20u);
  EXPECT_EQ(skipped.total, 0u);
  EXPECT_EQ(inChild.total, 20u);
  EXPECT_EQ(inExcluded.total, 0u);
  space.FinishTimers(nullptr);
  EXPECT_EQ(space.GetTimerCount(), 0u);
  excluded.ClearItems();
  child.ClearItems();
  space.ClearItems();
  space.ClearSpaces();
}

}  // namespace
