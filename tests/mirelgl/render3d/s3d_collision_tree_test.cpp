// The bounding-sphere tree of the collision set: refits, incremental
// insertion, batch builds, rebuilding, validation on many random and
// degenerate entries, repeatable shapes and threads inserting during batch
// builds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "support/heap_balance.h"

namespace s3d_collision_tree_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;
using Node = S3DCollision::SphereNode;

// Adds two views of the tree to the set of each test: ExpectAllReachable checks the links between
// nodes and entries, Shape flattens the tree so that two of them can be compared.
class CollisionTreeTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    set = new S3DCollision;
  }
  void TearDown() override {
    delete set;
    HeapBalancedTest::TearDown();
  }
  // Every entry's node leads up to the root, and the tree holds exactly
  // the entries (each once).
  void ExpectAllReachable(S3DCollision* s) {
    // Counts the nodes that hold an entry. Grouping nodes hold none, so the tree may have more
    // nodes than the set has entries.
    uint32_t carriers = 0;
    std::vector<const Node*> stack;
    if (s->GetTreeRoot()) stack.push_back(s->GetTreeRoot());
    EXPECT_TRUE(!s->GetTreeRoot() || s->GetTreeRoot()->pParent == nullptr);
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      if (n->pEntry) {
        ++carriers;
        // The link must hold in both directions. An entry names one node, so two nodes claiming
        // the same entry would fail here.
        EXPECT_EQ(n->pEntry->pLeafNode, n);
      }
      for (const Node* c : n->pChildren)
        if (c) stack.push_back(c);
    }
    EXPECT_EQ(carriers, s->GetEntryCount());
    for (uint32_t i = 0; i < s->GetEntryCount(); ++i) {
      // Climbs by the parent links, which the walk above did not use; a stale parent would end at
      // another node than the root.
      const Node* n = s->GetColliderEntry(i)->pLeafNode;
      while (n && n->pParent) n = n->pParent;
      ASSERT_EQ(n, s->GetTreeRoot()) << i;
    }
  }
  // The tree as a list of (user value, centre, radius) in pre-order, with
  // -2 marking a missing child.
  static std::vector<double> Shape(const S3DCollision* s) {
    // With the markers for missing children, the list fixes the shape completely: two trees give
    // equal lists only if their structure and all their numbers agree. A node without an entry is
    // written with user value -1.
    std::vector<double> out;
    std::vector<const Node*> stack{s->GetTreeRoot()};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      if (!n) {
        out.push_back(-2);
        continue;
      }
      out.insert(out.end(), {n->pEntry ? double(n->pEntry->nUserValue) : -1.0, n->vCenter.x, n->vCenter.y,
                             n->vCenter.z, n->fpRadius});
      // Child 1 is pushed first so that child 0 is popped first, which gives pre-order.
      stack.push_back(n->pChildren[1]);
      stack.push_back(n->pChildren[0]);
    }
    return out;
  }
  // A point primitive at p: an entry of radius 0 without thickness.
  void AddPoint(S3DCollision* s, float x, float y, float z) {
    // A sphere cannot serve here, because AddSolidSphere refuses radius 0.
    const S4DFloatVector v{x, y, z, 1};
    ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitivePoint, 1, 1, &v, nullptr, nullptr, nullptr, nullptr), 0);
  }
  S3DCollision* set = nullptr;
};

// The nodes are built by hand, so RefitNode can be checked without any insertion. The parents
// start with unrelated values to show that a refit starts afresh and does not grow the old sphere.
TEST_F(CollisionTreeTest, RefitMergesAlongTheLineOfCentres) {
  Node a{S3DVector{0, 0, 0}, 1.0, nullptr, nullptr, {nullptr, nullptr}};
  Node b{S3DVector{10, 0, 0}, 2.0, nullptr, nullptr, {nullptr, nullptr}};
  Node parent{S3DVector{5, 5, 5}, 99.0, nullptr, nullptr, {&a, &b}};
  S3DCollision::RefitNode(&parent);
  // Along x the children cover -1 to 1 and 8 to 12. The merged sphere covers -1 to 12: centre 5.5,
  // diameter 13. The factor 0.50005 is one half enlarged by 0.01 percent.
  EXPECT_DOUBLE_EQ(parent.vCenter.x, 5.5);
  EXPECT_DOUBLE_EQ(parent.vCenter.y, 0.0);
  EXPECT_DOUBLE_EQ(parent.fpRadius, 13.0 * 0.50005);
  // One inside the other: the larger stays, inflated.
  Node small{S3DVector{0.5, 0, 0}, 0.25, nullptr, nullptr, {nullptr, nullptr}};
  Node outer{S3DVector{}, 0.0, nullptr, nullptr, {&a, &small}};
  // The small sphere reaches x = 0.75 and so lies inside the unit sphere. The result is that
  // sphere's diameter 2 times the same factor, with its centre unmoved.
  S3DCollision::RefitNode(&outer);
  EXPECT_DOUBLE_EQ(outer.vCenter.x, 0.0);
  EXPECT_DOUBLE_EQ(outer.fpRadius, 2.0 * 0.50005);
  // A single child is taken unchanged; nothing at all gives 0.
  Node only{S3DVector{}, 5.0, nullptr, nullptr, {nullptr, &b}};
  // The child sits in the second slot, so the refit must not rely on the first being filled.
  S3DCollision::RefitNode(&only);
  EXPECT_EQ(only.vCenter.x, 10.0);
  EXPECT_EQ(only.fpRadius, 2.0);
  Node empty{S3DVector{1, 1, 1}, 5.0, nullptr, nullptr, {nullptr, nullptr}};
  S3DCollision::RefitNode(&empty);
  EXPECT_EQ(empty.vCenter.x, 0.0);
  EXPECT_EQ(empty.fpRadius, 0.0);
  // Entry sphere: r |R (1, 1, 1)|, r sqrt 3 for the identity.
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{1, 2, 3}, 2.0f, 0), 0);
  Node* leaf = set->GetColliderEntry(0)->pLeafNode;
  // Inserting the first node does not refit it, so it still has the plain radius 2. The explicit
  // refit below raises that to 2 sqrt 3, about 3.46.
  EXPECT_EQ(leaf->fpRadius, 2.0) << "the first node keeps its provisional sphere";
  S3DCollision::RefitNode(leaf);
  EXPECT_EQ(leaf->vCenter.z, 3.0);
  EXPECT_DOUBLE_EQ(leaf->fpRadius, 2.0 * std::sqrt(3.0));
}

// Mixes tiny and huge spheres under changing transformations. The seed is fixed, so a failure at a
// given i can be repeated.
TEST_F(CollisionTreeTest, RandomInsertsKeepTheTreeValid) {
  std::mt19937 random(99);
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::uniform_real_distribution<double> angle(0, 6.283185307179586);
  for (int i = 0; i < 10000; ++i) {
    if (i % 50 == 0) {
      // A new rotation, uniform scale and offset now and then.
      const double a = angle(random), b = angle(random), k = 0.1 + std::fabs(u(random)) / 200;
      S3DMatrix m;
      m.m[0][0] = k * std::cos(a);
      m.m[0][1] = -k * std::sin(a);
      m.m[1][0] = k * std::sin(a) * std::cos(b);
      m.m[1][1] = k * std::cos(a) * std::cos(b);
      m.m[1][2] = -k * std::sin(b);
      m.m[2][0] = k * std::sin(a) * std::sin(b);
      m.m[2][1] = k * std::cos(a) * std::sin(b);
      m.m[2][2] = k * std::cos(b);
      set->SetMatrixTransformation(m, S3DVector{u(random), u(random), u(random)});
    }
    const S3DFloatVector c{float(u(random)), float(u(random)), float(u(random))};
    // About one radius in ten is 1e-6. Of the others, a third range up to 1000, as large as the
    // area the centres are drawn from, and the rest up to 10.
    const float r = random() % 10 == 0 ? 1e-6f : float(std::fabs(u(random)) / (random() % 3 == 0 ? 1 : 100));
    ASSERT_EQ(set->AddSolidSphere(c, r, i), 0);
    // Validation looks at the whole tree, so it runs after each of the first 1500 inserts and then
    // after every 250th.
    if (i < 1500 || i % 250 == 0) {
      ASSERT_TRUE(set->ValidateTree()) << i;
    }
  }
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
  // Rebuilding arranges the same entries anew; the checks after it show that no entry is lost and
  // that each one's node link is still right.
  set->RebuildTree();
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
}

// With all centres equal there is no line between them, and dividing by their distance would give
// NaN. Inserting, batch building and rebuilding each have to cope with that.
TEST_F(CollisionTreeTest, DegenerateEntriesAllAtOnePoint) {
  // Zero radii at one point, inserted one by one, then in a batch, then
  // rebuilt.
  for (int i = 0; i < 2000; ++i) {
    AddPoint(set, 3, 3, 3);
    ASSERT_TRUE(set->ValidateTree()) << i;
  }
  ExpectAllReachable(set);
  // The tree already holds 2000 entries, so the batch also has to be joined to what is there.
  set->BeginBatchBuild();
  for (int i = 0; i < 2000; ++i) AddPoint(set, 3, 3, 3);
  set->EndBatchBuild();
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
  set->RebuildTree();
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
  // Exactly 0 is right: the enlargement in a refit is a factor and adds nothing to a zero radius.
  EXPECT_EQ(set->GetTreeRoot()->fpRadius, 0.0);
  EXPECT_EQ(set->GetTreeRoot()->vCenter.x, 3.0);
}

// The depth counts the open batches. While it is positive, new nodes wait in the pending list and
// the tree stays as it was; the end that brings it to 0 builds all of them together.
TEST_F(CollisionTreeTest, NestedBatchBuildsBuildOnceAtTheOutermostEnd) {
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, -1), 0);
  const Node* before = set->GetTreeRoot();
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(-50, 50);
  set->BeginBatchBuild();
  set->BeginBatchBuild();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{u(random), u(random), 0}, 0.5f, i), 0);
  set->EndBatchBuild();
  EXPECT_EQ(set->GetBatchDepth(), 1);
  EXPECT_EQ(set->GetPendingCount(), 300u) << "the inner end builds nothing";
  EXPECT_EQ(set->GetTreeRoot(), before);
  // The old root has gained no child either, so none of the 300 waiting spheres has been linked
  // into the tree.
  EXPECT_EQ(before->pChildren[0], nullptr);
  // Still inside the outer batch, so these join the first 300 and the last end handles 600 nodes.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{u(random), 0, u(random)}, 2.0f, i), 0);
  set->EndBatchBuild();
  EXPECT_EQ(set->GetBatchDepth(), 0);
  EXPECT_EQ(set->GetPendingCount(), 0u);
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
}

// Nodes wait only while the depth is above 0. After the stray end, one begin merely brings the
// depth from -1 back to 0, so the entries that follow go straight into the tree.
TEST_F(CollisionTreeTest, UnmatchedEndMakesTheDepthNegativeAndBuildsNothing) {
  set->EndBatchBuild();
  EXPECT_EQ(set->GetBatchDepth(), -1);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 0), 0);
  EXPECT_NE(set->GetTreeRoot(), nullptr) << "inserted at once";
  set->BeginBatchBuild();
  EXPECT_EQ(set->GetBatchDepth(), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{5, 0, 0}, 1.0f, 1), 0);
  EXPECT_EQ(set->GetPendingCount(), 0u);
  set->EndBatchBuild();
  EXPECT_EQ(set->GetBatchDepth(), -1);
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
}

// With a single pending node there is nothing to pair it with. It goes into the tree as it is,
// without a refit that would change its sphere.
TEST_F(CollisionTreeTest, BatchOfOneInsertsItsNodeUnchanged) {
  set->BeginBatchBuild();
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{1, 2, 3}, 4.0f, 0), 0);
  EXPECT_EQ(set->GetTreeRoot(), nullptr) << "invisible until the end";
  // The node exists as soon as the entry is made; until the batch ends it is merely not linked to
  // the root.
  const Node* leaf = set->GetColliderEntry(0)->pLeafNode;
  const S3DVector centre = leaf->vCenter;
  const double radius = leaf->fpRadius;
  set->EndBatchBuild();
  EXPECT_EQ(set->GetTreeRoot(), leaf);
  EXPECT_EQ(leaf->pChildren[0], nullptr);
  EXPECT_EQ(leaf->pChildren[1], nullptr);
  EXPECT_EQ(leaf->vCenter.x, centre.x);
  EXPECT_EQ(leaf->fpRadius, radius);
  // An empty batch changes nothing.
  set->BeginBatchBuild();
  set->EndBatchBuild();
  EXPECT_EQ(set->GetTreeRoot(), leaf);
}

// Nodes that hold an entry can have children too, so a large solid can act as the bounding sphere
// of smaller ones without a grouping node.
TEST_F(CollisionTreeTest, EnclosingSphereGoesBetweenRootAndFirstChild) {
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{0, 0, 0}, 10.0f, 0), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{5, 0, 0}, 1.0f, 1), 0);
  Node* root = set->GetTreeRoot();
  Node* first = set->GetColliderEntry(1)->pLeafNode;
  ASSERT_EQ(root->pChildren[0], first);
  // The new sphere spans x = 2 to 8: inside the root, which reaches 10, and around the first
  // child, which spans 4 to 6. It therefore takes the child's place and adopts it.
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{5, 0, 0}, 3.0f, 2), 0);
  Node* between = set->GetColliderEntry(2)->pLeafNode;
  EXPECT_EQ(set->GetTreeRoot(), root);
  EXPECT_EQ(root->pChildren[0], between);
  EXPECT_EQ(between->pParent, root);
  EXPECT_EQ(between->pChildren[0], first);
  EXPECT_EQ(first->pParent, between);
  EXPECT_TRUE(set->ValidateTree());
}

// The first three spheres lie between x = -2 and 2, so none of them can enclose one at 500. A new
// root without an entry then takes the old tree as child 0 and the new node as child 1.
TEST_F(CollisionTreeTest, FarEntryBecomesASiblingOfTheRoot) {
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{1, 0, 0}, 1.0f, 1), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{-1, 0, 0}, 1.0f, 2), 0);
  Node* oldRoot = set->GetTreeRoot();
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{500, 0, 0}, 1.0f, 3), 0);
  Node* root = set->GetTreeRoot();
  EXPECT_NE(root, oldRoot);
  EXPECT_EQ(root->pEntry, nullptr) << "a grouping node";
  EXPECT_EQ(root->pChildren[0], oldRoot);
  EXPECT_EQ(root->pChildren[1], set->GetColliderEntry(3)->pLeafNode);
  EXPECT_TRUE(set->ValidateTree());
}

TEST_F(CollisionTreeTest, EqualRadiiPairInRecordingOrder) {
  // Three equal spheres, B and C at the same distance from A: the stable
  // sort keeps A first, so A pairs with B (the first of the tied partners),
  // and that pair then joins C.
  set->BeginBatchBuild();
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{3, 0, 0}, 1.0f, 1), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{-3, 0, 0}, 1.0f, 2), 0);
  set->EndBatchBuild();
  Node* a = set->GetColliderEntry(0)->pLeafNode;
  Node* b = set->GetColliderEntry(1)->pLeafNode;
  Node* c = set->GetColliderEntry(2)->pLeafNode;
  // No grouping nodes arise here: the later partner becomes the parent of the earlier one, which
  // gives the chain C, B, A from the root down.
  EXPECT_EQ(a->pParent, b);
  EXPECT_EQ(b->pChildren[0], a);
  EXPECT_EQ(b->pParent, c);
  EXPECT_EQ(set->GetTreeRoot(), c);
  EXPECT_TRUE(set->ValidateTree());
  // A node that no longer encloses its child fails validation.
  b->fpRadius *= 0.5;
  EXPECT_FALSE(set->ValidateTree());
  // Works out B from its entry and its child A again, then its parent C, so the whole path to the
  // root is valid once more.
  S3DCollision::RefitToRoot(b);
  EXPECT_TRUE(set->ValidateTree());
  // So does one that no longer encloses its own entry.
  a->vCenter.x += 1.0;
  EXPECT_FALSE(set->ValidateTree());
}

// The two sets and their nodes lie at different addresses, so an ordering that depended on
// pointers would show up as a difference.
TEST_F(CollisionTreeTest, SameInputGivesTheSameTree) {
  // Many equal radii: the order of equal radii decides the pairs.
  auto build = [](S3DCollision* s) {
    // The generator is created inside the lambda, so both calls see the same sequence.
    // Whole-number positions and the three radii 1, 2 and 3 produce many ties.
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> cell(-20, 20);
    s->BeginBatchBuild();
    for (int i = 0; i < 3000; ++i)
      s->AddSolidSphere(S3DFloatVector{float(cell(random)), float(cell(random)), float(cell(random))},
                        float(1 + random() % 3), i);
    s->EndBatchBuild();
  };
  auto* other = new S3DCollision;
  build(set);
  build(other);
  EXPECT_TRUE(set->ValidateTree());
  // The doubles are compared exactly. Even the same structure with a different rounding would
  // fail.
  EXPECT_EQ(Shape(set), Shape(other));
  set->RebuildTree();
  other->RebuildTree();
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_EQ(Shape(set), Shape(other));
  ExpectAllReachable(set);
  delete other;
}

// The mesh is added between two groups of 200 spheres, so its node has others around it while its
// vertices move and spread.
TEST_F(CollisionTreeTest, UpdatedTrianglesStayEnclosedUpToTheRoot) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{u(random), u(random), u(random)}, 1, i), 0);
  std::vector<S4DFloatVector> v(30);
  for (auto& p : v) p = S4DFloatVector{u(random), u(random), u(random), 1};
  std::vector<uint32_t> idx(60);
  // Indices may repeat within a triangle, so some of the triangles can have no area.
  for (auto& i : idx) i = random() % 30;
  ASSERT_EQ(set->AddIndexedTriangleList(nullptr, 0, 20, 30, v.data(), nullptr, nullptr, nullptr, idx.data()), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{u(random), u(random), u(random)}, 1, i), 0);
  for (int step = 0; step < 20; ++step) {
    // Jumps back and forth between -200 and 200 in steps of 40: the first values are -200, -40,
    // 120 and -160. The spread in y grows with the step as well, up to 20 times.
    const float shift = float(step * 37 % 11) * 40.0f - 200.0f;
    for (auto& p : v) p = S4DFloatVector{u(random) + shift, u(random) * (1 + step), u(random) - shift, 1};
    // Both counts, 60 indices and 30 vertices, are the recorded ones; new positions are all that
    // the call supplies.
    ASSERT_EQ(set->UpdateIndexedPrimitiveList(0, 0, 60, 30, v.data(), nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(set->ValidateTree()) << step;
    const Entry* mesh = set->GetPrimitiveEntry(0);
    // Checks the vertices against each node on the path to the root, which tests the refit apart
    // from ValidateTree.
    for (const Node* node = mesh->pLeafNode; node; node = node->pParent)
      for (const auto& p : v)
        ASSERT_LE((S3DVector{p.x, p.y, p.z} - node->vCenter).Length(), node->fpRadius * 1.001) << step;
  }
}

// Whichever way an insert takes, straight into the tree or through a batch, it must not be lost.
// The threads insert singly while this one opens and closes 60 batches of 10.
TEST_F(CollisionTreeTest, ThreadsInsertWhileAnotherBatchBuilds) {
  constexpr int kThreads = 3;
  constexpr int kEach = 600;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      // One generator per thread, because std::mt19937 must not be shared without a lock.
      std::mt19937 random(t + 1);
      std::uniform_real_distribution<float> u(-100, 100);
      for (int i = 0; i < kEach; ++i) set->AddSolidSphere(S3DFloatVector{u(random), u(random), u(random)}, 1, i);
    });
  std::mt19937 random(77);
  std::uniform_real_distribution<float> u(-100, 100);
  int mine = 0;
  for (int round = 0; round < 60; ++round) {
    set->BeginBatchBuild();
    for (int i = 0; i < 10; ++i, ++mine) set->AddSolidSphere(S3DFloatVector{u(random), u(random), u(random)}, 2, mine);
    set->EndBatchBuild();
  }
  // The set is read below without regard to other threads, so all of them have to be finished
  // first.
  for (auto& t : threads) t.join();
  // 3 * 600 single inserts and 60 * 10 in batches: 2400 entries.
  EXPECT_EQ(set->GetEntryCount(), uint32_t(kThreads * kEach + mine));
  EXPECT_EQ(set->GetBatchDepth(), 0);
  // The last end has brought the depth to 0, so no node from any thread may still be waiting.
  EXPECT_EQ(set->GetPendingCount(), 0u);
  EXPECT_TRUE(set->ValidateTree());
  ExpectAllReachable(set);
}

}  // namespace
