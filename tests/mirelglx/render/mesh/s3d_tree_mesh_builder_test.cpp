// The tree controller: properties, the seeded draws, branch counts, leaf
// shapes, golden trees, the segment cap on a small stack and the refused
// thicknesses.
#include "common/mirelglx/render/mesh/s3d_tree_mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/mirelglx/render/s3d_limits.h"
#include "mesh_capture.h"
#include "platform/thread.h"
#include "platform/waitable.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_tree_mesh_builder_test {

using mesh_test::CapturedMesh;
using mesh_test::Generate;
using Tree = S3DTreeMeshBuilderController;

class TreeMeshTest : public HeapBalancedTest {};

enum : uint32_t {
  kSeed = 0,
  kNoBranchMesh = 1,
  kRootThickness = 2,
  kLeafThickness = 3,
  kTrunkShrink = 10,
  kBranchShrink = 11,
  kRootTrunkLength = 12,
  kTrunkDivCount = 13,
  kBranchCount = 14,
  kBranchRandom = 15,
  kLeafShape = 19,
  kLeafSwell = 21,
  kTopLeafAngle = 22,
  kTipLeafCount = 23,
  kTopLeafCount = 24,
};

TEST_F(TreeMeshTest, PropertiesStoreWhatTheyAreGiven) {
  Tree c;
  EXPECT_EQ(std::u16string(c.GetGroupCaption(5)), u"木生成");
  EXPECT_EQ(c.GetPropertyCount(), 28u);
  EXPECT_EQ(std::u16string(c.GetPropertyKey(27)), u"leaf_face_angle");
  c.SetString(kLeafShape, u"Pyramid");
  EXPECT_EQ(std::u16string(c.GetString(kLeafShape)), u"plane");
  c.SetString(kLeafShape, u"pyramid");
  EXPECT_EQ(std::u16string(c.GetString(kLeafShape)), u"pyramid");
  c.SetString(20, u"both_pyramid");
  EXPECT_EQ(std::u16string(c.GetString(20)), u"both_pyramid");
  c.SetVector(8, S3DVector{300.0, 128.4, -5.0});
  S3DVector colour;
  c.GetVector(colour, 8);
  EXPECT_EQ(colour.x, 255.0);
  EXPECT_EQ(colour.y, 128.0);
  EXPECT_EQ(colour.z, 0.0);
  c.SetInteger(kBranchCount, -3);
  c.SetInteger(kTrunkDivCount, -1);
  EXPECT_EQ(c.GetInteger(kBranchCount), -3);
  EXPECT_EQ(c.GetInteger(kTrunkDivCount), -1);
  c.SetScalar(kRootThickness, 7.5);  // past the declared range: stored
  EXPECT_EQ(c.GetScalar(kRootThickness), 7.5);
  EXPECT_EQ(c.GetScalar(8), 0.0);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(c.GetChoiceList(20, names));
  EXPECT_EQ(names.GetLength(), 3u);
  EXPECT_FALSE(c.GetChoiceList(18, names));
}

TEST_F(TreeMeshTest, EqualSeedsGiveEqualTreesAndTheDrawsStartPastTheSeed) {
  Tree a, b, other;
  other.SetInteger(kSeed, 2);
  const auto ta = Generate(a, 2), tb = Generate(b, 2), to = Generate(other, 2);
  EXPECT_EQ(mesh_test::HashMeshes(ta[0]), mesh_test::HashMeshes(tb[0]));
  EXPECT_EQ(mesh_test::HashMeshes(ta[1]), mesh_test::HashMeshes(tb[1]));
  EXPECT_NE(mesh_test::HashMeshes(ta[1]), mesh_test::HashMeshes(to[1]));
  EXPECT_FALSE(ta[0].empty());
  EXPECT_FALSE(ta[1].empty());
  // A generation again from the same controller gives the same tree.
  EXPECT_EQ(mesh_test::HashMeshes(Generate(a, 2)[1]), mesh_test::HashMeshes(ta[1]));
  // No trunk: one top cluster of top_leaf_count leaves, three draws for
  // one leaf (the spin, the leaf's turn, its size), each a step of
  // x <- 251 x + 9685387 from the seed word, never the seed itself.
  for (int32_t seed : {1, 0, -1, 123456789}) {
    Tree c;
    c.SetInteger(kSeed, seed);
    c.SetScalar(kRootThickness, 0.01);
    c.SetInteger(kTopLeafCount, 1);
    const auto out = Generate(c, 2);
    EXPECT_TRUE(out[0].empty());
    ASSERT_EQ(out[1].size(), 1u);
    const uint32_t s = static_cast<uint32_t>(seed);
    uint32_t x = (s * 15813251u - 1550539417u) ^ s;
    EXPECT_EQ(Tree::SeedState(seed), x);
    for (int i = 0; i < 3; ++i) x = x * 251u + 9685387u;
    EXPECT_EQ(c.GetRandomState(), x) << seed;
    EXPECT_EQ(c.GetSegmentCount(), 0u);
  }
}

// A tree whose second segment's side branches all end as single leaves:
// leaves = the tip cluster's 4 plus one per side branch.
size_t LeavesOfShortTree(int32_t seed, int32_t branchCount, int32_t rootTrunkLength) {
  Tree c;
  c.SetInteger(kSeed, seed);
  c.SetScalar(kTrunkShrink, 0.2);
  c.SetScalar(kTopLeafAngle, 0.0);  // no top clusters
  c.SetInteger(kBranchCount, branchCount);
  c.SetInteger(kRootTrunkLength, rootTrunkLength);
  const auto out = Generate(c, 2);
  EXPECT_EQ(out[0].size(), 2u);
  return out[1].size();
}

TEST_F(TreeMeshTest, TheRootCarriesNoBranchesAndTheSecondSegmentThreeOrFour) {
  std::set<size_t> seen;
  for (int32_t seed = 1; seed <= 12; ++seed) {
    const size_t leaves = LeavesOfShortTree(seed, 3, 2);
    EXPECT_TRUE(leaves == 7 || leaves == 8) << seed << " " << leaves;
    seen.insert(leaves);
    EXPECT_EQ(LeavesOfShortTree(seed, 15, 2), 14u);  // 15 acts as 10
  }
  EXPECT_EQ(seen.size(), 2u);  // both counts happen
  // With a root trunk of one segment the root branches too: its side
  // branches (radius 0.08) grow segments of their own.
  Tree c;
  c.SetScalar(kTrunkShrink, 0.2);
  c.SetScalar(kTopLeafAngle, 0.0);
  c.SetInteger(kRootTrunkLength, 1);
  EXPECT_GT(Generate(c, 2)[0].size(), 2u);
}

TEST_F(TreeMeshTest, LeafShapesAndTheirNormals) {
  struct Case {
    const char16_t* shape;
    size_t vertices, indices;
  };
  const Case cases[] = {{u"plane", 4, 6}, {u"pyramid", 5, 12}, {u"both_pyramid", 10, 24}};
  for (const Case& k : cases) {
    Tree c;
    c.SetScalar(kRootThickness, 0.01);
    c.SetString(20, k.shape);
    c.SetScalar(kLeafSwell, 0.0);
    const auto out = Generate(c, 2);
    ASSERT_EQ(out[1].size(), 2u);  // top_leaf_count 2
    for (const CapturedMesh& leaf : out[1]) {
      ASSERT_EQ(leaf.VertexCount(), k.vertices);
      ASSERT_EQ(leaf.indices.size(), k.indices);
      EXPECT_EQ(leaf.colors[0].rgbMul, 0xFF808080u);
      EXPECT_EQ(leaf.colors[2].rgbMul, 0xFFFFFFFFu);
      if (k.vertices >= 5) {
        EXPECT_EQ(leaf.colors[4].rgbMul, 0xFFC0C0C0u);
      }
      // A flat card: one normal on the front, the opposite on the back half.
      for (size_t v = 0; v < 4; ++v) {
        EXPECT_NEAR(leaf.normals[v].x, leaf.normals[0].x, 1e-6);
        EXPECT_NEAR(leaf.normals[v].y, leaf.normals[0].y, 1e-6);
        if (k.vertices == 10) {
          EXPECT_NEAR(leaf.normals[5 + v].y, -leaf.normals[0].y, 1e-6);
        }
      }
      EXPECT_NEAR(std::sqrt(leaf.normals[0].x * leaf.normals[0].x + leaf.normals[0].y * leaf.normals[0].y +
                            leaf.normals[0].z * leaf.normals[0].z),
                  1.0, 1e-6);
    }
  }
}

TEST_F(TreeMeshTest, WithoutTheBranchMeshTheLeavesStayTheSame) {
  Tree with, without;
  without.SetBoolean(kNoBranchMesh, true);
  const auto a = Generate(with, 2), b = Generate(without, 2);
  EXPECT_FALSE(a[0].empty());
  EXPECT_TRUE(b[0].empty());
  EXPECT_EQ(mesh_test::HashMeshes(a[1]), mesh_test::HashMeshes(b[1]));
  // tip_leaf_count 0 still gives a leaf at each tip.
  Tree none;
  none.SetInteger(kTipLeafCount, 0);
  EXPECT_FALSE(Generate(none, 2)[1].empty());
}

TEST_F(TreeMeshTest, GoldenTrees) {
  struct Case {
    int32_t seed;
    size_t trunk, leaves;
    uint64_t trunkHash, leafHash;
  };
  const Case cases[] = {{1, 20, 96, 0x527c5c912107a4e1ull, 0x6281d368149b3442ull},
                        {7, 26, 128, 0xca51c033785bfbf8ull, 0x11e9077f792c7c61ull},
                        {-424242, 20, 99, 0xbfab0821c45ddbecull, 0x0daa01b071e08e94ull}};
  for (const Case& k : cases) {
    Tree c;
    c.SetInteger(kSeed, k.seed);
    const auto out = Generate(c, 2);
    const uint64_t th = mesh_test::HashMeshes(out[0]), lh = mesh_test::HashMeshes(out[1]);
    EXPECT_EQ(out[0].size(), k.trunk) << k.seed;
    EXPECT_EQ(out[1].size(), k.leaves) << k.seed;
    EXPECT_EQ(th, k.trunkHash) << k.seed << " 0x" << std::hex << th;
    EXPECT_EQ(lh, k.leafHash) << k.seed << " 0x" << std::hex << lh;
  }
}

TEST_F(TreeMeshTest, RefusedSettingsGenerateNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint32_t index;
    double value;
  };
  const Case scalars[] = {{kRootThickness, nan}, {kRootThickness, inf}, {kRootThickness, 0.0},
                          {kRootThickness, -1.0}, {kRootThickness, 1e300}, {kLeafThickness, 0.0},
                          {kLeafThickness, nan},  {4, 0.0},                {kTrunkShrink, 1.0},
                          {kBranchShrink, -1.0},  {kTrunkShrink, nan}};
  for (const Case& k : scalars) {
    Tree c;
    c.SetScalar(k.index, k.value);
    const auto out = Generate(c, 2);
    EXPECT_TRUE(out[0].empty() && out[1].empty()) << k.index << " " << k.value;
  }
  const Case integers[] = {{kTrunkDivCount, 1}, {kTrunkDivCount, 1025}, {kTrunkDivCount, 0x7FFFFFFF},
                           {kBranchCount, -1},  {kBranchRandom, -2}};
  for (const Case& k : integers) {
    Tree c;
    c.SetInteger(k.index, static_cast<int32_t>(k.value));
    const auto out = Generate(c, 2);
    EXPECT_TRUE(out[0].empty() && out[1].empty()) << k.index << " " << k.value;
  }
  Tree c;
  EXPECT_TRUE(Generate(c, 1)[0].empty());  // two buffers needed
  S3DVertexBuffer vb;
  S3DVertexBufferInterface* list[2] = {&vb, nullptr};
  c.GenerateMesh(nullptr, nullptr, list, 2);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
  // Huge leaf counts are held to one cluster's cap.
  Tree many;
  many.SetScalar(kRootThickness, 0.01);
  many.SetInteger(kTopLeafCount, 0x7FFFFFFF);
  EXPECT_EQ(Generate(many, 2)[1].size(), MeshLimits::kMaxClusterLeaves);
}

// A bushy tree that reaches the segment cap, grown on a thread of 64 KB
// of stack.
struct CapRun {
  size_t trunk = 0, leaves = 0;
  uint32_t segments = 0;
};
void* GrowBush(void* out) {
  Tree c;
  c.SetScalar(kRootThickness, 2.0);
  c.SetScalar(kLeafThickness, 1e-30);  // some 700 levels of 0.9 down to a leaf
  c.SetScalar(kTrunkShrink, 0.9);
  c.SetScalar(kBranchShrink, 0.9);
  c.SetInteger(kBranchCount, 1);
  c.SetInteger(kBranchRandom, 0);
  c.SetInteger(kTrunkDivCount, 2);
  c.SetInteger(kTipLeafCount, 1);
  c.SetInteger(kTopLeafCount, 1);
  c.SetBoolean(kNoBranchMesh, true);  // the growth alone (fast)
  S3DVertexBuffer trunk, leaves;
  S3DVertexBufferInterface* list[2] = {&trunk, &leaves};
  c.GenerateMesh(nullptr, nullptr, list, 2);
  auto* run = static_cast<CapRun*>(out);
  run->trunk = trunk.GetMeshCount();
  run->leaves = leaves.GetMeshCount();
  run->segments = c.GetSegmentCount();
  return nullptr;
}

TEST_F(TreeMeshTest, TheSegmentCapIsReachedOnASmallStack) {
  CapRun run;
  uint32_t id = 0;
  platform::Handle thread = platform::CreateThread(
      [](void* out) -> uint32_t {
        GrowBush(out);
        return 0;
      },
      &run, 64 * 1024, &id);
  ASSERT_NE(thread, platform::kNoHandle);
  EXPECT_EQ(platform::WaitForOne(thread, platform::kInfinite), platform::WAIT_SIGNALLED);
  platform::CloseHandle(thread);
  EXPECT_EQ(run.trunk, 0u);
  EXPECT_GE(run.segments, MeshLimits::kMaxTreeSegments);
  EXPECT_GT(run.leaves, 0u);
}

// A buffer that keeps nothing: it hands out one reused scratch list and
// counts what is added, so a tree of hundreds of millions of vertices costs
// no memory.
class CountingBuffer : public S3DVertexBuffer {
 public:
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& pb, int32_t, uint32_t countIndex, uint32_t countVertex) override {
    if (positions.size() < countVertex) positions.resize(countVertex), normals.resize(countVertex),
                                        uvs.resize(countVertex), colors.resize(countVertex);
    if (indices.size() < countIndex) indices.resize(countIndex);
    pb.pvVertex = positions.data(), pb.pvNormal = normals.data(), pb.pvUVMap = uvs.data();
    pb.pColor = colors.data(), pb.pIndexedList = indices.data();
    return 0;
  }
  int32_t AddPrimitiveBuffer(S3DMaterial*, uint32_t, int32_t, PrimitiveBuffer&, uint32_t, uint32_t countVertex) override {
    vertices += countVertex;
    return 0;
  }
  int32_t FreePrimitiveBuffer(PrimitiveBuffer&) override { return 0; }

  uint64_t vertices = 0;
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
};

// The bushy tree of the segment cap with the widest rings: the ring buffer
// gets at most one primitive's worth of vertices, filled to that cap, and
// the leaves do not depend on the rings.
TEST_F(TreeMeshTest, EachBufferTakesAtMostOnePrimitivesVerticesAGeneration) {
  Tree c;
  c.SetScalar(kRootThickness, 2.0);
  c.SetScalar(kLeafThickness, 1e-30);
  c.SetScalar(kTrunkShrink, 0.9);
  c.SetScalar(kBranchShrink, 0.9);
  c.SetInteger(kBranchCount, 1);
  c.SetInteger(kBranchRandom, 0);
  c.SetInteger(kTrunkDivCount, 1024);
  c.SetInteger(kTipLeafCount, 1);
  c.SetInteger(kTopLeafCount, 1);
  CountingBuffer trunk, leaves;
  S3DVertexBufferInterface* list[2] = {&trunk, &leaves};
  c.GenerateMesh(nullptr, nullptr, list, 2);
  EXPECT_GE(c.GetSegmentCount(), MeshLimits::kMaxTreeSegments);
  const uint64_t cap = MeshLimits::kMaxPrimitiveVertices;
  EXPECT_LE(trunk.vertices, cap);
  EXPECT_GT(trunk.vertices, cap - 2 * 1024 - 2);
  EXPECT_GT(leaves.vertices, 0u);
  // The draws past the caps are still made: the leaves written are those
  // of the same tree without its rings.
  const uint32_t state = c.GetRandomState();
  c.SetBoolean(kNoBranchMesh, true);
  CountingBuffer trunk2, leaves2;
  S3DVertexBufferInterface* list2[2] = {&trunk2, &leaves2};
  c.GenerateMesh(nullptr, nullptr, list2, 2);
  EXPECT_EQ(trunk2.vertices, 0u);
  EXPECT_EQ(leaves2.vertices, leaves.vertices);
  EXPECT_EQ(c.GetRandomState(), state);
}

}  // namespace
}  // namespace MirelGL
