// Bones and morph targets of render buffer meshes: the weight, joint and
// matrix rules, the application rules, and the deformed arrays against a
// double-precision reference.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "support/heap_balance.h"

namespace s3d_render_buffer_deform_test {

using namespace MirelGL;
using Entry = S3DRenderBuffer::RenderEntry;

// Parallel arrays indexed by vertex number. Add takes the vertex count from positions alone, so
// the other arrays must be either empty or just as long.
struct Mesh {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colors;
};

// Positions get w = 1 and normals w = 0. The mesh depends on the generator's state, so adding or
// moving a draw changes the meshes that follow it in the same test.
Mesh RandomMesh(std::mt19937& rng, uint32_t n) {
  std::uniform_real_distribution<float> d(-4.0f, 4.0f);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  Mesh m;
  for (uint32_t i = 0; i < n; ++i) {
    m.positions.push_back({d(rng), d(rng), d(rng), 1});
    m.normals.push_back({d(rng), d(rng), d(rng), 0});
    m.uvs.push_back({d(rng), d(rng)});
    // The multiplier copies one byte into several channels: 0x80 becomes 0x80808080 for rgbMul and
    // 0x00808080 for rgbAdd, whose top byte stays zero.
    m.colors.push_back({byte(rng) * 0x01010101u, byte(rng) * 0x00010101u});
  }
  return m;
}

S3DFloatMatrix RandomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  // The order in which the nine arguments are drawn is unspecified in C++. That does no harm,
  // because the reference reads the elements back from the finished matrix.
  return S3DFloatMatrix(d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng));
}

// Colour blend of one channel as the buffer does it.
uint32_t Blend(uint32_t dst, uint32_t src, double f) {
  // The weight becomes a fixed-point factor from 0 to 256, not 255, so that full weight returns
  // the channel unchanged: 200 * 256 >> 8 = 200. A weight of 0.3 gives 76.8, rounded to 77, and
  // then 200 * 77 >> 8 = 60.
  long k = std::lround(f * 256.0);
  k = k < 0 ? 0 : (k > 256 ? 256 : k);
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    // The shift truncates every contribution before it is added, and the sum is held at 255 so
    // that a channel cannot carry into its neighbour.
    uint32_t c = ((dst >> s) & 0xFF) + ((((src >> s) & 0xFF) * static_cast<uint32_t>(k)) >> 8);
    out |= (c > 255 ? 255 : c) << s;
  }
  return out;
}

// Fixture around one render buffer. Tests record meshes through Add, then check both the return
// codes of the buffer's calls and the fields of the entry itself.
class DeformTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    rb = new S3DRenderBuffer;
  }
  void TearDown() override {
    // The buffer is created after the base SetUp and must be deleted before the base TearDown, so
    // its whole life lies inside the base fixture's span.
    delete rb;
    HeapBalancedTest::TearDown();
  }
  // Records the mesh as a point list, which is why n serves as both counts. The returned entry
  // belongs to the buffer: tests that call ClearBuffer fetch a new pointer through Add before
  // going on.
  Entry* Add(const Mesh& m, uint32_t flags = 0) {
    const uint32_t n = static_cast<uint32_t>(m.positions.size());
    EXPECT_EQ(rb->AddIndexedPrimitive(nullptr, flags, primitivePoint, n, n, m.positions.data(), m.normals.data(),
                                      m.uvs.data(), m.colors.data(), nullptr),
              0);
    // A new mesh is expected at the end of the buffer, so the last index is the one just recorded.
    return rb->GetEntryAt(static_cast<int32_t>(rb->GetMeshCount()) - 1);
  }
  S3DRenderBuffer* rb = nullptr;
};

TEST_F(DeformTest, BoneRulesGuardTheMatrices) {
  std::mt19937 rng(1);
  const Mesh mesh = RandomMesh(rng, 4);
  Entry* e = Add(mesh);
  const std::vector<float> ones(4, 1.0f), half(4, 0.5f);
  const float* rows[3] = {ones.data(), half.data(), half.data()};
  // Two weight maps on a mesh without bones: two bones, one per map; a
  // leading full-weight row counts.
  ASSERT_EQ(rb->SetBoneWeightMap(0, 2, rows), 0);
  EXPECT_EQ(e->countBone, 2u);
  // Row 0 is all ones and row 1 all 0.5, so the run of full-weight rows at the front has length
  // one.
  EXPECT_EQ(e->countFullWeight, 1u);
  // The first call fixed the mesh at two bones, so three maps no longer fit. The refusal must
  // leave the count at two, which the next line reads back.
  EXPECT_EQ(rb->SetBoneWeightMap(0, 3, rows), 1);
  // With null outputs and a count of 0, GetBoneMatrix serves as a query for the number of bones.
  // For a mesh index that does not exist it gives 0.
  EXPECT_EQ(rb->GetBoneMatrix(0, 0, nullptr, nullptr), 2u);
  const S3DFloatMatrix m[3] = {S3DFloatMatrix(), S3DFloatMatrix(), S3DFloatMatrix()};
  EXPECT_EQ(rb->SetBoneMatrix(0, 3, m, nullptr), 1);
  EXPECT_EQ(rb->SetBoneMatrix(5, 2, m, nullptr), 1);
  EXPECT_EQ(rb->GetBoneMatrix(5, 2, nullptr, nullptr), 0u);

  // Joints: twice is refused, an index past the bones too.
  Entry* j = Add(mesh);
  // Joint indices are laid out map by map: the first four belong to map 0, one per vertex, the
  // next four to map 1. With three bones the highest valid index is 2, so the 3 in the other array
  // is refused with its own code, 3.
  const uint32_t joints[8] = {0, 1, 2, 0, 1, 1, 1, 1};
  const uint32_t bad[8] = {0, 1, 3, 0, 1, 1, 1, 1};
  EXPECT_EQ(rb->SetBoneJointMap(1, 3, 2, bad), 3);
  // The refused call must leave the mesh without bones. Otherwise the valid call below would count
  // as a second joint map and be refused too.
  EXPECT_EQ(j->countBone, 0u);
  ASSERT_EQ(rb->SetBoneJointMap(1, 3, 2, joints), 0);
  EXPECT_EQ(j->countBone, 3u);
  EXPECT_EQ(j->countWeightMap, 2u);
  // The joint map alone already creates the weight rows, filled with zero until SetBoneWeightMap
  // supplies values.
  EXPECT_EQ(j->ppWeightRows[1][3], 0.0f);
  EXPECT_EQ(rb->SetBoneJointMap(1, 3, 2, joints), 1);
  // Once joints exist, the number of weight rows has to match the number of joint maps, here two.
  // The bone count of three plays no part in this check.
  EXPECT_EQ(rb->SetBoneWeightMap(1, 1, rows), 1);
  EXPECT_EQ(rb->SetBoneWeightMap(1, 2, rows), 0);
  EXPECT_EQ(rb->SetBoneMatrix(1, 3, m, nullptr), 0);
}

TEST_F(DeformTest, SkinningMatchesTheReference) {
  std::mt19937 rng(7);
  constexpr uint32_t kVertices = 97, kBones = 6, kMaps = 3;
  // With joint rows, each vertex picks one of six bones per map. Without them, map r uses bone r
  // for every vertex, so the mesh has three bones.
  for (const bool jointRows : {true, false}) {
    rb->ClearBuffer();
    const Mesh mesh = RandomMesh(rng, kVertices);
    Entry* e = Add(mesh);
    std::uniform_real_distribution<float> w(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> pick(0, kBones - 1);
    std::vector<std::vector<float>> weights(kMaps, std::vector<float>(kVertices));
    std::vector<uint32_t> joints(kMaps * kVertices);
    for (uint32_t r = 0; r < kMaps; ++r)
      for (uint32_t v = 0; v < kVertices; ++v) {
        // Plants exact zeros among the random weights: row 1 is zero at vertices 1, 6, 11 and so
        // on. The weights of a vertex are not normalised, so their sum may be anything from 0 to
        // 3.
        weights[r][v] = v % 5 == r ? 0.0f : w(rng);
        joints[r * kVertices + v] = pick(rng);
      }
    const float* rows[kMaps] = {weights[0].data(), weights[1].data(), weights[2].data()};
    const uint32_t bones = jointRows ? kBones : kMaps;
    // The joint map has to come first. Weight rows given to a mesh without bones would set one
    // bone per map, three instead of six.
    if (jointRows) { ASSERT_EQ(rb->SetBoneJointMap(0, kBones, kMaps, joints.data()), 0); }
    ASSERT_EQ(rb->SetBoneWeightMap(0, kMaps, rows), 0);
    ASSERT_EQ(e->countBone, bones);

    // Without matrices the entry plays as recorded.
    rb->ApplySkinning(e);
    EXPECT_EQ(e->pvDeformedVertex, nullptr);

    std::vector<S3DFloatMatrix> matrices;
    std::vector<S3DFloatVector> offsets;
    std::uniform_real_distribution<float> o(-2.0f, 2.0f);
    for (uint32_t b = 0; b < bones; ++b) {
      matrices.push_back(RandomMatrix(rng));
      offsets.push_back({o(rng), o(rng), o(rng)});
    }
    ASSERT_EQ(rb->SetBoneMatrix(0, bones, matrices.data(), offsets.data()), 0);
    rb->ApplySkinning(e);
    ASSERT_NE(e->pvDeformedVertex, nullptr);
    ASSERT_NE(e->pvDeformedNormal, nullptr);
    for (uint32_t v = 0; v < kVertices; ++v) {
      Eigen::Vector3d p = Eigen::Vector3d::Zero(), nrm = Eigen::Vector3d::Zero();
      const Eigen::Vector3d in(mesh.positions[v].x, mesh.positions[v].y, mesh.positions[v].z);
      const Eigen::Vector3d inN(mesh.normals[v].x, mesh.normals[v].y, mesh.normals[v].z);
      for (uint32_t r = 0; r < kMaps; ++r) {
        const uint32_t b = jointRows ? joints[r * kVertices + v] : r;
        // Columns 0 to 2 hold the bone's matrix and column 3 its offset, so m[i][k] is row i,
        // column k, applied to a column vector.
        Eigen::Matrix<double, 3, 4> bone;
        for (int i = 0; i < 3; ++i) {
          for (int k = 0; k < 3; ++k) bone(i, k) = matrices[b].m[i][k];
        }
        bone(0, 3) = offsets[b].x;
        bone(1, 3) = offsets[b].y;
        bone(2, 3) = offsets[b].z;
        // Each map adds weight * (matrix * position + offset). Normals leave the offset out, since
        // a direction does not move, and are compared without being brought back to unit length.
        p += weights[r][v] * (bone.leftCols<3>() * in + bone.col(3));
        nrm += weights[r][v] * (bone.leftCols<3>() * inN);
      }
      const S4DFloatVector& got = e->pvDeformedVertex[v];
      const S4DFloatVector& gotN = e->pvDeformedNormal[v];
      // The tolerance is absolute near zero and grows with the value: 1e-5 at 0, 1e-4 at 9. The
      // reference works in double, the buffer's arrays hold floats.
      EXPECT_NEAR(got.x, p.x(), 1e-5 * (1 + std::fabs(p.x()))) << v;
      EXPECT_NEAR(got.y, p.y(), 1e-5 * (1 + std::fabs(p.y()))) << v;
      EXPECT_NEAR(got.z, p.z(), 1e-5 * (1 + std::fabs(p.z()))) << v;
      EXPECT_NEAR(gotN.x, nrm.x(), 1e-5 * (1 + std::fabs(nrm.x()))) << v;
      EXPECT_NEAR(gotN.z, nrm.z(), 1e-5 * (1 + std::fabs(nrm.z()))) << v;
    }
    // The entry's own arrays stay as recorded.
    EXPECT_EQ(e->pvVertex[3].x, mesh.positions[3].x);
  }
}

TEST_F(DeformTest, ApplicationRules) {
  std::mt19937 rng(3);
  const Mesh mesh = RandomMesh(rng, 3);
  Entry* e = Add(mesh);
  ASSERT_EQ(rb->AllocateMorphing(0, 2), 0);
  EXPECT_EQ(rb->AllocateMorphing(0, 3), 1);
  // Asking for fewer targets than are allocated succeeds but does not shrink the mesh's two
  // targets, while asking for more is refused.
  EXPECT_EQ(rb->AllocateMorphing(0, 1), 0);
  EXPECT_EQ(e->countMorphTarget, 2u);

  // One call of SetMorphingApplication with its expected return code and the pairs the entry
  // should hold afterwards. The stored lists stay empty where the call is refused.
  struct Case {
    std::vector<int32_t> targets;
    std::vector<float> weights;
    int32_t result;
    std::vector<int32_t> storedTargets;
    std::vector<float> storedWeights;
  };
  // Target -1 means the mesh itself. Two targets at 0.25 leave 0.5, appended as a base pair. Three
  // pairs without a base fill the limit of targets plus one, so nothing is appended. No pairs give
  // the base full weight. A given base weight of 0.9 is replaced by 1 - 0.3 = 0.7. Target 2 does
  // not exist, and four pairs exceed the limit of three.
  const Case cases[] = {
      {{0, 1}, {0.25f, 0.25f}, 0, {0, 1, -1}, {0.25f, 0.25f, 0.5f}},
      {{0, 1, 0}, {0.25f, 0.25f, 0.25f}, 0, {0, 1, 0}, {0.25f, 0.25f, 0.25f}},
      {{}, {}, 0, {-1}, {1.0f}},
      {{0, -1}, {0.3f, 0.9f}, 0, {0, -1}, {0.3f, 0.7f}},
      {{2}, {0.5f}, 1, {}, {}},
      {{0, 1, 0, 1}, {0, 0, 0, 0}, 1, {}, {}},
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.targets.size());
    ASSERT_EQ(rb->SetMorphingApplication(0, c.targets.data(), c.weights.data(), n), c.result) << n;
    if (c.result) continue;
    ASSERT_EQ(e->countApplication, c.storedTargets.size()) << n;
    for (uint32_t i = 0; i < c.storedTargets.size(); ++i) {
      // 99 is no valid target, so a getter that returned 0 without writing its output would fail
      // the comparison.
      int32_t t = 99;
      float w = 0;
      ASSERT_EQ(rb->GetMorphingApplication(0, &t, &w, static_cast<int32_t>(i)), 0);
      EXPECT_EQ(t, c.storedTargets[i]) << n << " " << i;
      EXPECT_NEAR(w, c.storedWeights[i], 1e-6) << n << " " << i;
    }
    EXPECT_EQ(rb->GetMorphingApplication(0, nullptr, nullptr, static_cast<int32_t>(c.storedTargets.size())), 1);
  }

  // Full-weight byte: set when a weight is 1, cleared otherwise; with it
  // the application is per-vertex weighted and not completed.
  const float some[3] = {0.5f, 0.5f, 1.0f};
  ASSERT_EQ(rb->SetMorphingTargetWeight(0, 1, 3, some), 0);
  EXPECT_EQ(e->pTargetFullWeight[1], 1);
  const int32_t pair[2] = {0, 1};
  const float weights[2] = {0.25f, 0.25f};
  ASSERT_EQ(rb->SetMorphingApplication(0, pair, weights, 2), 0);
  // No base pair is added here, as one would be without the full-weight byte: what the targets
  // leave for the base now differs from vertex to vertex, so no single number could hold it.
  EXPECT_EQ(e->countApplication, 2u);
  EXPECT_EQ(e->fPerVertexWeighted, 1);
  // Now just the two 0.5 values are passed, without the 1.0 behind them, and the byte must be
  // cleared again.
  ASSERT_EQ(rb->SetMorphingTargetWeight(0, 1, 2, some), 0);
  EXPECT_EQ(e->pTargetFullWeight[1], 0);
  EXPECT_EQ(rb->SetMorphingTargetWeight(0, 2, 2, some), 1);
  EXPECT_EQ(rb->SetMorphingTargetWeight(0, -1, 2, some), 1);
}

TEST_F(DeformTest, OversizedMorphingChangesNothing) {
  std::mt19937 rng(5);
  Entry* e = Add(RandomMesh(rng, 3));
  // 2^28 targets of 3 vertices: 12 GiB of positions.
  EXPECT_EQ(rb->AllocateMorphing(0, 1u << 28), 1);
  EXPECT_EQ(rb->AllocateMorphing(0, 0xFFFFFFFFu), 1);
  // After the refusals the entry must look as if never touched, so that the ordinary allocation of
  // two targets below still succeeds.
  EXPECT_EQ(e->countMorphTarget, 0u);
  EXPECT_EQ(e->pvTargetVertex, nullptr);
  EXPECT_EQ(rb->AllocateMorphing(0, 2), 0);
  EXPECT_EQ(rb->AllocateMorphing(7, 2), 1);
}

TEST_F(DeformTest, TargetMeshWidensTheBounds) {
  const Mesh mesh{{{0, 0, 0, 1}, {1, 1, 1, 1}}, {}, {}, {}};
  Entry* e = Add(mesh);
  ASSERT_EQ(rb->AllocateMorphing(0, 1), 0);
  const S4DFloatVector lower[2] = {{-3, 0, 0, 1}, {1, 1, 1, 1}};
  // With one target allocated, index 0 is the sole valid one. The same data is accepted on the
  // next line.
  EXPECT_EQ(rb->SetMorphingTargetMesh(0, 1, 2, lower, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(rb->SetMorphingTargetMesh(0, 0, 2, lower, nullptr, nullptr, nullptr), 0);
  // The target reaches x = -3 while the mesh itself starts at 0, so the box must grow to cover
  // both, although no application has been set yet.
  EXPECT_EQ(e->vBoxMin.x, -3.0f);
  EXPECT_EQ(e->vBoxMax.x, 1.0f);
  // The sphere holds both: it reaches from x = -3 to beyond 1.
  EXPECT_LE(e->vCenter.x - e->fpRadius, -3.0f + 1e-5f);
  EXPECT_GE(e->vCenter.x + e->fpRadius, 1.0f - 1e-5f);
  // No colours anywhere: white; no texture coordinates: zero.
  EXPECT_EQ(e->pTargetColor[1].rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(e->pTargetWeight[1], 1.0f);
}

TEST_F(DeformTest, MorphingMatchesTheReference) {
  std::mt19937 rng(11);
  constexpr uint32_t kVertices = 61, kTargets = 3;
  for (const bool perVertex : {false, true}) {
    rb->ClearBuffer();
    const Mesh mesh = RandomMesh(rng, kVertices);
    Entry* e = Add(mesh);
    ASSERT_EQ(rb->AllocateMorphing(0, kTargets), 0);
    std::vector<Mesh> targets;
    std::vector<std::vector<float>> masks(kTargets, std::vector<float>(kVertices, 1.0f));
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (uint32_t t = 0; t < kTargets; ++t) {
      targets.push_back(RandomMesh(rng, kVertices));
      const Mesh& m = targets.back();
      ASSERT_EQ(rb->SetMorphingTargetMesh(0, static_cast<int32_t>(t), kVertices, m.positions.data(), m.normals.data(),
                                          m.uvs.data(), m.colors.data()),
                0);
      if (perVertex) {
        // Cycles through full weight, zero and random values. The exact ones matter: they set the
        // target's full-weight byte, which makes the application per-vertex weighted.
        for (uint32_t v = 0; v < kVertices; ++v) masks[t][v] = v % 4 == 0 ? 1.0f : (v % 4 == 1 ? 0.0f : u(rng));
        ASSERT_EQ(rb->SetMorphingTargetWeight(0, static_cast<int32_t>(t), kVertices, masks[t].data()), 0);
      }
    }
    // Target 1 is loaded but not applied, so mixing up a pair's position with its target index
    // would show. The base weight of 0.9 is deliberately inconsistent with the 0.25 the other two
    // leave.
    const int32_t applied[3] = {0, 2, -1};
    const float weights[3] = {0.3f, 0.45f, 0.9f};
    ASSERT_EQ(rb->SetMorphingApplication(0, applied, weights, 3), 0);
    EXPECT_EQ(e->fPerVertexWeighted != 0, perVertex);
    rb->ApplyMorphing(e);
    ASSERT_NE(e->pvDeformedVertex, nullptr);
    for (uint32_t v = 0; v < kVertices; ++v) {
      Eigen::Vector3d own(mesh.positions[v].x, mesh.positions[v].y, mesh.positions[v].z);
      Eigen::Vector3d p = Eigen::Vector3d::Zero();
      Eigen::Vector2d uv = Eigen::Vector2d::Zero();
      double s = 0;
      // The share taken by the targets at this vertex. Under full masks it is 0.3 + 0.45 = 0.75,
      // leaving 0.25 for the base; where the masks are 0 the vertex keeps its own position.
      for (int k = 0; k < 2; ++k) s += weights[k] * (perVertex ? masks[applied[k]][v] : 1.0);
      // The base takes what the targets leave; its stored weight is not used.
      p += (1.0 - s) * own;
      uv += (1.0 - s) * Eigen::Vector2d(mesh.uvs[v].x, mesh.uvs[v].y);
      for (int k = 0; k < 2; ++k) {
        const Mesh& t = targets[applied[k]];
        const double f = weights[k] * (perVertex ? masks[applied[k]][v] : 1.0);
        p += f * Eigen::Vector3d(t.positions[v].x, t.positions[v].y, t.positions[v].z);
        uv += f * Eigen::Vector2d(t.uvs[v].x, t.uvs[v].y);
      }
      const S4DFloatVector& got = e->pvDeformedVertex[v];
      EXPECT_NEAR(got.x, p.x(), 1e-5 * (1 + std::fabs(p.x()))) << perVertex << " " << v;
      EXPECT_NEAR(got.y, p.y(), 1e-5 * (1 + std::fabs(p.y()))) << perVertex << " " << v;
      EXPECT_NEAR(got.z, p.z(), 1e-5 * (1 + std::fabs(p.z()))) << perVertex << " " << v;
      EXPECT_NEAR(e->pvDeformedUVMap[v].y, uv.y(), 1e-5 * (1 + std::fabs(uv.y()))) << v;
      if (!perVertex) {
        // 8-bit channels, exactly: base 1 - 0.75 first, then the targets.
        uint32_t mul = Blend(0, mesh.colors[v].rgbMul, 1.0 - (0.3f + 0.45f));
        uint32_t add = Blend(0, mesh.colors[v].rgbAdd, 1.0 - (0.3f + 0.45f));
        mul = Blend(mul, targets[0].colors[v].rgbMul, 0.3f);
        add = Blend(add, targets[0].colors[v].rgbAdd, 0.3f);
        mul = Blend(mul, targets[2].colors[v].rgbMul, 0.45f);
        add = Blend(add, targets[2].colors[v].rgbAdd, 0.45f);
        EXPECT_EQ(e->pDeformedColor[v].rgbMul, mul) << v;
        EXPECT_EQ(e->pDeformedColor[v].rgbAdd, add) << v;
      }
    }
  }
}

}  // namespace

namespace s3d_render_buffer_deform_test {

TEST_F(DeformTest, MeshQueriesGiveTheDeformedRange) {
  std::mt19937 rng(13);
  const Mesh mesh = RandomMesh(rng, 8);
  Entry* e = Add(mesh);
  ASSERT_EQ(rb->AllocateMorphing(0, 1), 0);
  const Mesh target = RandomMesh(rng, 8);
  ASSERT_EQ(rb->SetMorphingTargetMesh(0, 0, 8, target.positions.data(), target.normals.data(), nullptr, nullptr), 0);
  const int32_t applied[1] = {0};
  const float half[1] = {0.5f};
  // Half weight on the one target leaves the other half to the mesh itself, so the morphed
  // position is the midpoint of the two.
  ASSERT_EQ(rb->SetMorphingApplication(0, applied, half, 1), 0);
  const std::vector<float> weight(8, 0.5f);
  const float* rows[2] = {weight.data(), weight.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 2, rows), 0);

  // Reads three vertices starting at vertex 2, so p[0] corresponds to vertex 2 of the mesh. Flag 1
  // asks for morphing and flag 2 for skinning; 3 asks for both.
  const auto query = [&](uint32_t flags, std::vector<S4DFloatVector>& out, std::vector<S4DFloatVector>& normals) {
    out.assign(3, S4DFloatVector{});
    normals.assign(3, S4DFloatVector{});
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = out.data();
    info.pvNormal = normals.data();
    return rb->GetMeshInfoAt(info, 0, 3, 2, flags);
  };
  std::vector<S4DFloatVector> p, n;
  // Without matrices flag 2 changes nothing; flag 1 gives the morph.
  ASSERT_EQ(query(2, p, n), 0);
  EXPECT_EQ(p[0].x, mesh.positions[2].x);
  ASSERT_EQ(query(1, p, n), 0);
  EXPECT_NEAR(p[0].x, 0.5 * mesh.positions[2].x + 0.5 * target.positions[2].x, 1e-5);

  const S3DFloatMatrix bones[2] = {S3DFloatMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2), S3DFloatMatrix()};
  const S3DFloatVector offsets[2] = {{1, 0, 0}, {0, 0, 0}};
  ASSERT_EQ(rb->SetBoneMatrix(0, 2, bones, offsets), 0);
  ASSERT_EQ(query(3, p, n), 0);
  // Deforms the whole mesh into the entry's arrays, bones included. The query has already run into
  // its own buffers, so the two results are obtained separately and compared with an index shift
  // of 2.
  rb->ApplyMorphing(e);
  ASSERT_NE(e->pvDeformedVertex, nullptr);
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_NEAR(p[v].x, e->pvDeformedVertex[v + 2].x, 1e-6) << v;
    EXPECT_NEAR(p[v].y, e->pvDeformedVertex[v + 2].y, 1e-6) << v;
    EXPECT_NEAR(n[v].z, e->pvDeformedNormal[v + 2].z, 1e-6) << v;
  }
  // Both maps half-weighted: 0.5 (2 m + (1, 0, 0)) + 0.5 m = 1.5 m + 0.5.
  const double morphedX = 0.5 * mesh.positions[2].x + 0.5 * target.positions[2].x;
  // For a morphed x of 2 this gives 0.5 * (4 + 1) + 0.5 * 2 = 3.5, the same as 1.5 * 2 + 0.5.
  // Skinning the unmorphed position would miss it.
  EXPECT_NEAR(p[0].x, 1.5 * morphedX + 0.5, 1e-5);
}

}  // namespace

namespace s3d_render_buffer_deform_test {

// MorphRange over any vertex range gives what the whole-mesh morph gives
// for those vertices, with targets weighted whole or per vertex; the
// entry's own arrays and its morphed arrays stay as they were.
TEST_F(DeformTest, MorphRangeEqualsTheWholeMeshMorph) {
  std::mt19937 rng(17);
  constexpr uint32_t kVertices = 23;
  for (const bool perVertex : {false, true}) {
    rb->ClearBuffer();
    const Mesh mesh = RandomMesh(rng, kVertices);
    Entry* e = Add(mesh);
    ASSERT_EQ(rb->AllocateMorphing(0, 2), 0);
    for (int32_t t = 0; t < 2; ++t) {
      const Mesh target = RandomMesh(rng, kVertices);
      ASSERT_EQ(rb->SetMorphingTargetMesh(0, t, kVertices, target.positions.data(), target.normals.data(),
                                          target.uvs.data(), target.colors.data()),
                0);
      if (perVertex) {
        std::vector<float> mask(kVertices);
        // Steps through 0, 0.5, 1, 0.25 and 0.75 for target 0, and through a shifted cycle for
        // target 1. Both contain an exact 1, which makes the application per-vertex weighted.
        for (uint32_t v = 0; v < kVertices; ++v) mask[v] = float((v * 7 + uint32_t(t)) % 5) / 4.0f;
        ASSERT_EQ(rb->SetMorphingTargetWeight(0, t, kVertices, mask.data()), 0);
      }
    }
    const int32_t applied[2] = {0, 1};
    const float weights[2] = {0.35f, 0.4f};
    ASSERT_EQ(rb->SetMorphingApplication(0, applied, weights, 2), 0);
    rb->ApplyMorphing(e);
    ASSERT_NE(e->pvDeformedVertex, nullptr);
    // A copy, so that the position checks below do not depend on the entry's array staying
    // unchanged while MorphRange runs.
    const std::vector<S4DFloatVector> whole(e->pvDeformedVertex, e->pvDeformedVertex + kVertices);
    // Covers the whole mesh, a single vertex at either end, a stretch in the middle that starts at
    // an odd index, and the last three vertices.
    struct Range {
      uint32_t first, count;
    } ranges[] = {{0, kVertices}, {0, 1}, {5, 9}, {kVertices - 3, 3}, {kVertices - 1, 1}};
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message() << perVertex << " " << r.first << "+" << r.count);
      std::vector<S4DFloatVector> p(r.count), n(r.count);
      std::vector<S2DFloatVector> uv(r.count);
      std::vector<S3DColor> c(r.count);
      S3DVertexBufferInterface::MeshInfo info{};
      info.pvVertex = p.data();
      info.pvNormal = n.data();
      info.pvUVMap = uv.data();
      info.pColor = c.data();
      rb->MorphRange(info, e, r.first, r.count);
      for (uint32_t v = 0; v < r.count; ++v) {
        const uint32_t at = r.first + v;
        // Compared for exact equality, without a tolerance: a vertex must come out the same bit
        // for bit whichever range it is computed in. The w component is the mesh's own.
        EXPECT_EQ(p[v].x, whole[at].x) << at;
        EXPECT_EQ(p[v].y, whole[at].y) << at;
        EXPECT_EQ(p[v].z, whole[at].z) << at;
        EXPECT_EQ(p[v].w, mesh.positions[at].w) << at;
        EXPECT_EQ(n[v].z, e->pvDeformedNormal[at].z) << at;
        EXPECT_EQ(uv[v].x, e->pvDeformedUVMap[at].x) << at;
        EXPECT_EQ(c[v].rgbMul, e->pDeformedColor[at].rgbMul) << at;
        EXPECT_EQ(c[v].rgbAdd, e->pDeformedColor[at].rgbAdd) << at;
      }
    }
    // A range past the vertices writes nothing.
    S4DFloatVector untouched{9, 9, 9, 9};
    S3DVertexBufferInterface::MeshInfo past{};
    past.pvVertex = &untouched;
    // Vertices 22 and 23 are asked for, but the last is 22. The range is expected to be dropped as
    // a whole, not cut to the one vertex that exists; the output has room for just one.
    rb->MorphRange(past, e, kVertices - 1, 2);
    EXPECT_EQ(untouched.x, 9.0f);
    for (uint32_t v = 0; v < kVertices; ++v) EXPECT_EQ(e->pvVertex[v].x, mesh.positions[v].x);
  }
}

// The deformed bounding sphere holds every position as drawn (morphed,
// then skinned), of every mesh, and touches the farthest; undeformed it
// is the sphere over the recorded positions.
TEST_F(DeformTest, DeformedBoundingSphereHoldsTheDrawnPositions) {
  // Filled with 7 beforehand to show that an empty buffer writes a zero centre as well as
  // returning radius 0.
  S3DFloatVector centre{7, 7, 7};
  EXPECT_EQ(rb->GetDeformedBoundingSphere(centre), 0.0);
  EXPECT_EQ(centre.x, 0.0f);

  std::mt19937 rng(19);
  const Mesh first = RandomMesh(rng, 12), second = RandomMesh(rng, 9);
  Add(first);
  Add(second);
  // Reference sphere in two passes: the centre is the middle of the box around all sets, the
  // radius the distance to the farthest point. This is not the smallest possible sphere, so the
  // buffer must choose its centre the same way to match.
  const auto sphereOver = [](const std::vector<std::vector<S4DFloatVector>>& sets, S3DFloatVector& c) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const auto& set : sets)
      for (const S4DFloatVector& p : set) {
        const float q[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], q[k]);
          hi[k] = std::max(hi[k], q[k]);
        }
      }
    c = S3DFloatVector{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    double r = 0;
    for (const auto& set : sets)
      for (const S4DFloatVector& p : set)
        r = std::max(r, std::sqrt(std::pow(double(p.x) - c.x, 2) + std::pow(double(p.y) - c.y, 2) +
                                  std::pow(double(p.z) - c.z, 2)));
    return r;
  };
  S3DFloatVector want;
  double radius = sphereOver({first.positions, second.positions}, want);
  double got = rb->GetDeformedBoundingSphere(centre);
  EXPECT_NEAR(got, radius, 1e-6);
  EXPECT_EQ(centre.x, want.x);
  EXPECT_EQ(centre.z, want.z);

  // The second mesh skinned by one bone that doubles and moves it far off.
  const std::vector<float> weight(9, 1.0f);
  const float* rows[1] = {weight.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(1, 1, rows), 0);
  // Recorded coordinates lie within 4 of the origin, so this mesh lands between x = 32 and 48. The
  // undeformed sphere can have a radius of at most about 6.93, so a result above 20 cannot come
  // from the recorded positions.
  const S3DFloatMatrix bone(2, 0, 0, 0, 2, 0, 0, 0, 2);
  const S3DFloatVector offset{40, 0, 0};
  ASSERT_EQ(rb->SetBoneMatrix(1, 1, &bone, &offset), 0);
  std::vector<S4DFloatVector> drawn(9);
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = drawn.data();
  ASSERT_EQ(rb->GetMeshInfoAt(info, 1, 9, 0, 3), 0);
  // Guards the reference itself: if the query returned recorded positions, the expected sphere
  // would be built from undeformed data.
  ASSERT_NE(drawn[0].x, second.positions[0].x) << "skinned";
  // The first mesh has no bones, so its recorded positions still stand for what is drawn, and only
  // the second set is exchanged.
  radius = sphereOver({first.positions, drawn}, want);
  got = rb->GetDeformedBoundingSphere(centre);
  EXPECT_NEAR(got, radius, 1e-4 * radius);
  EXPECT_NEAR(centre.x, want.x, 1e-4);
  EXPECT_GT(got, 20.0) << "the moved mesh is inside";
}

}  // namespace
