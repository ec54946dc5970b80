// Hostile input to bones, morph targets, variant buffers and playback:
// counts and indices that lie, sizes at the 2 GiB edge, variants that
// outlive what their source held, and playback beside concurrent edits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "support/heap_balance.h"

namespace s3d_render_buffer_deform_attack_test {

using namespace MirelGL;
using Entry = S3DRenderBuffer::RenderEntry;

class DeformAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    rb = new S3DRenderBuffer;
  }
  void TearDown() override {
    delete rb;
    HeapBalancedTest::TearDown();
  }
  // A point list of n vertices at x = 0 … n−1.
  Entry* Add(uint32_t n, S3DRenderBuffer* buffer = nullptr) {
    if (!buffer) buffer = rb;
    positions.assign(n, S4DFloatVector{0, 0, 0, 1});
    normals.assign(n, S4DFloatVector{0, 1, 0, 0});
    for (uint32_t i = 0; i < n; ++i) positions[i].x = static_cast<float>(i);
    EXPECT_EQ(buffer->AddIndexedPrimitive(nullptr, 0, primitivePoint, n, n, positions.data(), normals.data(), nullptr,
                                          nullptr, nullptr),
              0);
    return buffer->GetEntryAt(static_cast<int32_t>(buffer->GetMeshCount()) - 1);
  }
  S4DFloatVector Position(int32_t mesh, uint32_t v, uint32_t flags) {
    std::vector<S4DFloatVector> out(positions.size() + 1);
    S3DRenderBuffer::MeshInfo info{};
    info.pvVertex = out.data();
    EXPECT_EQ(rb->GetMeshInfoAt(info, mesh, static_cast<uint32_t>(out.size()), 0, flags), 0);
    return out[v];
  }
  S3DRenderBuffer* rb = nullptr;
  std::vector<S4DFloatVector> positions, normals;
};

// Joint rows naming bones that do not exist, bone counts 0 and huge.
TEST_F(DeformAttackTest, LyingJointsAndBoneCountsAreRefused) {
  struct Case {
    uint32_t bones, joint;
    int32_t result;
  } cases[] = {
      {4, 3, 0}, {4, 4, 3}, {4, 0xFFFFFFFFu, 3}, {0, 0, 3}, {1, 0x80000000u, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bones << " bones, joint " << c.joint);
    rb->ClearBuffer();
    Add(3);
    const std::vector<uint32_t> joints = {0, c.joint, 0};
    EXPECT_EQ(rb->SetBoneJointMap(0, c.bones, 1, joints.data()), c.result);
    if (c.result) {
      EXPECT_EQ(rb->GetBoneMatrix(0, 0, nullptr, nullptr), 0u);  // nothing changed
      continue;
    }
    const std::vector<S3DFloatMatrix> m(c.bones, S3DFloatMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2));
    EXPECT_EQ(rb->SetBoneMatrix(0, c.bones, m.data(), nullptr), 0);
  }
  // Null rows, rows for more maps than exist, matrices for a huge count.
  rb->ClearBuffer();
  Add(3);
  EXPECT_EQ(rb->SetBoneJointMap(0, 2, 2, nullptr), 1);
  const float* nullRows[2] = {nullptr, nullptr};
  EXPECT_EQ(rb->SetBoneWeightMap(0, 2, nullRows), 1);
  EXPECT_EQ(rb->SetBoneWeightMap(0, 2, nullptr), 1);
  EXPECT_EQ(rb->SetBoneJointMap(0, 0xFFFFFFFFu, 0, nullptr), 0);
  const S3DFloatMatrix one;
  EXPECT_EQ(rb->SetBoneMatrix(0, 0xFFFFFFFFu, &one, nullptr), 1);  // above 2 GiB
  EXPECT_EQ(rb->CreateVariantBuffer(), nullptr);
  EXPECT_EQ(Position(0, 2, 2).x, 2.0f);  // no matrices: unskinned
  // Negative and past-the-end meshes.
  for (int32_t mesh : {-1, 1, 0x7FFFFFFF, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(rb->SetBoneJointMap(mesh, 1, 0, nullptr), 1);
    EXPECT_EQ(rb->SetBoneMatrix(mesh, 1, &one, nullptr), 1);
    EXPECT_EQ(rb->AllocateMorphing(mesh, 1), 1);
    EXPECT_EQ(rb->SetMorphingTargetMesh(mesh, 0, 1, positions.data(), nullptr, nullptr, nullptr), 1);
  }
}

// NaN and infinite weights give NaN or infinite positions, never a crash;
// huge target counts and bad target indices change nothing.
TEST_F(DeformAttackTest, MorphSizesAndWeightsThatLie) {
  Add(4);
  EXPECT_EQ(rb->AllocateMorphing(0, 0xFFFFFFFFu), 1);  // 4 G × 4 vertices × 16 bytes
  EXPECT_EQ(rb->AllocateMorphing(0, 0x08000001u), 1);  // just above 2 GiB of positions
  EXPECT_EQ(rb->AllocateMorphing(0, 2), 0);
  EXPECT_EQ(rb->AllocateMorphing(0, 3), 1);
  std::vector<S4DFloatVector> target(100, S4DFloatVector{10, 0, 0, 1});
  // A target array longer than the mesh copies only the mesh's vertices.
  EXPECT_EQ(rb->SetMorphingTargetMesh(0, 0, 100, target.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rb->SetMorphingTargetMesh(0, 2, 4, target.data(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rb->SetMorphingTargetMesh(0, -1, 4, target.data(), nullptr, nullptr, nullptr), 1);
  const std::vector<float> weights(100, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(rb->SetMorphingTargetWeight(0, 0, 100, weights.data()), 0);
  const int32_t badTargets[] = {2, 0};
  const float w[] = {0.5f, 0.5f};
  EXPECT_EQ(rb->SetMorphingApplication(0, badTargets, w, 2), 1);
  const int32_t tooMany[] = {0, 1, -1, 0};
  const float w4[] = {0.25f, 0.25f, 0.25f, 0.25f};
  EXPECT_EQ(rb->SetMorphingApplication(0, tooMany, w4, 4), 1);
  const int32_t base[] = {-7, 0};
  const float inf[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(rb->SetMorphingApplication(0, base, inf, 2), 0);
  (void)Position(0, 1, 3);
  const float* nanRows[1] = {weights.data()};
  EXPECT_EQ(rb->SetBoneWeightMap(0, 1, nanRows), 0);
  const S3DFloatMatrix one;
  EXPECT_EQ(rb->SetBoneMatrix(0, 1, &one, nullptr), 0);
  (void)Position(0, 1, 3);
}

// A variant made before the source was cleared and recorded anew with other
// bone and target counts is refused or skips the meshes that differ.
TEST_F(DeformAttackTest, VariantOutlivingItsSourcesMeshes) {
  Add(3);
  const std::vector<float> ones(3, 1.0f);
  const float* rows[1] = {ones.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 1, rows), 0);
  ASSERT_EQ(rb->AllocateMorphing(0, 1), 0);
  S3DVertexVariantBuffer* v = rb->CreateVariantBuffer();
  ASSERT_NE(v, nullptr);
  const S3DFloatMatrix twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
  EXPECT_EQ(v->SetBoneMatrix(0, 1, &twice, nullptr), 0);
  EXPECT_EQ(v->SetBoneMatrix(0, 2, &twice, nullptr), 1);
  EXPECT_EQ(v->SetBoneMatrix(1, 1, &twice, nullptr), 1);
  const int32_t t[] = {0, -1, 0};
  const float w[] = {0.5f, 0.5f, 0.0f};
  EXPECT_EQ(v->SetMorphingApplication(0, t, w, 3), 1);  // more pairs than one target has
  EXPECT_EQ(v->EnableToRenderMesh(0, 2, true), 1);
  EXPECT_EQ(v->EnableToRenderMesh(-1, 1, true), 1);

  rb->ClearBuffer();
  EXPECT_EQ(rb->UpdateVertexVariant(v), 1);  // no meshes now
  Add(3);
  const float* rows3[3] = {ones.data(), ones.data(), ones.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 3, rows3), 0);  // three bones where the variant knew one
  ASSERT_EQ(rb->AllocateMorphing(0, 4), 0);
  EXPECT_EQ(rb->UpdateVertexVariant(v, -5, 99), 0);
  EXPECT_EQ(rb->GetBoneMatrix(0, 0, nullptr, nullptr), 3u);
  EXPECT_EQ(Position(0, 2, 3).x, 2.0f);  // the one-bone matrices were not taken
  delete v;
  // A reference variant whose source is cleared draws nothing.
  S3DVertexBufferInterface* reference = rb->NewReferenceVariantBuffer();
  ASSERT_NE(reference, nullptr);
  rb->ClearBuffer();
  S3DRenderBuffer sink;
  EXPECT_EQ(reference->RenderBufferTo(&sink, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(sink.GetMeshCount(), 0u);
  delete reference;
}

// Ranges past the end, negative firsts and huge instance counts of a render
// buffer played into another.
TEST_F(DeformAttackTest, RangesPastTheEndPlayNothingOrTheRest) {
  for (int i = 0; i < 3; ++i) Add(2);
  struct Case {
    int32_t first, end;
    uint32_t meshes;
  } cases[] = {{0, -1, 3}, {3, -1, 0}, {2, 99, 1}, {-1, -1, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 0}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.end);
    S3DRenderBuffer sink;
    EXPECT_EQ(rb->RenderBufferTo(&sink, 0, 0, c.first, c.end, 0, nullptr, nullptr), 0);
    sink.Flush();
    EXPECT_EQ(sink.GetMeshCount(), c.meshes);
    S3DRenderBuffer ranges;
    EXPECT_EQ(rb->RenderMeshRangesTo(&ranges, nullptr, 0, 0, static_cast<uint32_t>(c.first), c.end, 0, nullptr,
                                     nullptr),
              0);
  }
  S3DRenderBuffer sink;
  std::vector<S4DFloatMatrix> matrices(1000);
  for (auto& m : matrices) m.m[3][3] = 0;  // taken as 1
  EXPECT_EQ(rb->RenderBufferTo(&sink, 0, 0, 0, -1, 1000, matrices.data(), nullptr), 0);
  sink.Flush();
  EXPECT_EQ(sink.GetMeshCount(), 3000u);
  for (uint32_t i = 0; i < sink.GetMeshCount(); ++i) {
    S3DRenderBuffer::MeshInfo info{};
    ASSERT_EQ(sink.GetMeshInfoAt(info, static_cast<int32_t>(i), 0, 0, 0), 0);
    ASSERT_TRUE(std::isfinite(info.fpRadius));
  }
}

// Playback into another buffer while a second thread keeps changing bones,
// morph applications and reading deformed meshes.
TEST_F(DeformAttackTest, PlaybackBesideBoneAndMorphEdits) {
  Entry* e = Add(64);
  (void)e;
  std::vector<float> half(64, 0.5f);
  const float* rows[2] = {half.data(), half.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 2, rows), 0);
  ASSERT_EQ(rb->AllocateMorphing(0, 2), 0);
  std::vector<S4DFloatVector> target(64, S4DFloatVector{1, 1, 1, 1});
  ASSERT_EQ(rb->SetMorphingTargetMesh(0, 0, 64, target.data(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(rb->SetMorphingTargetMesh(0, 1, 64, target.data(), nullptr, nullptr, nullptr), 0);
  rb->Flush();
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    uint32_t k = 0;
    while (!stop.load()) {
      const S3DFloatMatrix m[2] = {S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), S3DFloatMatrix(float(k % 7), 0, 0, 0, 1,
                                                                                              0, 0, 0, 1)};
      rb->SetBoneMatrix(0, 2, m, nullptr);
      const int32_t t[] = {static_cast<int32_t>(k % 2)};
      const float w[] = {float(k % 5) * 0.25f};
      rb->SetMorphingApplication(0, t, w, 1);
      std::vector<S4DFloatVector> out(64);
      S3DRenderBuffer::MeshInfo info{};
      info.pvVertex = out.data();
      rb->GetMeshInfoAt(info, 0, 64, 0, 3);
      ++k;
    }
  });
  for (int i = 0; i < 200; ++i) {
    S3DRenderBuffer sink;
    EXPECT_EQ(rb->RenderBufferTo(&sink, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
    sink.Flush();
    EXPECT_EQ(sink.GetMeshCount(), 1u);
  }
  stop = true;
  editor.join();
}

// A variant that switches a skinned mesh's morphing off: the next playback
// sends the mesh skinned from its own positions, not the last morphed ones.
TEST_F(DeformAttackTest, MorphingSwitchedOffByVariantReskinsTheOwnPositions) {
  Add(3);
  const std::vector<float> ones(3, 1.0f);
  const float* rows[1] = {ones.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 1, rows), 0);
  const S3DFloatMatrix identity;
  ASSERT_EQ(rb->SetBoneMatrix(0, 1, &identity, nullptr), 0);
  ASSERT_EQ(rb->AllocateMorphing(0, 1), 0);
  std::vector<S4DFloatVector> target = positions;
  for (auto& p : target) p.x += 10;
  ASSERT_EQ(rb->SetMorphingTargetMesh(0, 0, 3, target.data(), nullptr, nullptr, nullptr), 0);
  const int32_t t[] = {0};
  const float w[] = {1.0f};
  ASSERT_EQ(rb->SetMorphingApplication(0, t, w, 1), 0);
  rb->Flush();
  S3DVertexVariantBuffer* v = rb->CreateVariantBuffer();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(rb->UpdateVertexVariant(v), 0);
  const auto played = [this](uint32_t vertex) {
    S3DRenderBuffer sink;
    EXPECT_EQ(rb->RenderBufferTo(&sink, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
    sink.Flush();
    std::vector<S4DFloatVector> out(3);
    S3DRenderBuffer::MeshInfo info{};
    info.pvVertex = out.data();
    EXPECT_EQ(sink.GetMeshInfoAt(info, 0, 3, 0, 0), 0);
    return out[vertex].x;
  };
  EXPECT_FLOAT_EQ(played(2), 12.0f);
  ASSERT_EQ(v->SetMorphingApplication(0, nullptr, nullptr, 0), 0);
  ASSERT_EQ(rb->UpdateVertexVariant(v), 0);
  EXPECT_FLOAT_EQ(played(2), 2.0f);
  // The same application set twice before the update is still applied.
  ASSERT_EQ(v->SetMorphingApplication(0, t, w, 1), 0);
  ASSERT_EQ(v->SetMorphingApplication(0, t, w, 1), 0);
  ASSERT_EQ(rb->UpdateVertexVariant(v), 0);
  EXPECT_FLOAT_EQ(played(2), 12.0f);
  delete v;
}

// A buffer played into itself, or into a variant of itself, appends what it
// held once and stops.
TEST_F(DeformAttackTest, PlaybackIntoItselfAppendsOnce) {
  for (int i = 0; i < 3; ++i) Add(40);
  const std::vector<float> ones(40, 1.0f);
  const float* rows[1] = {ones.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(1, 1, rows), 0);
  const S3DFloatMatrix identity;
  ASSERT_EQ(rb->SetBoneMatrix(1, 1, &identity, nullptr), 0);
  rb->Flush();
  EXPECT_EQ(rb->RenderBufferTo(rb, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  rb->Flush();
  EXPECT_EQ(rb->GetMeshCount(), 6u);
  EXPECT_EQ(rb->CopyFrom(rb), 3);
  S3DVertexBufferInterface* reference = rb->NewReferenceVariantBuffer();
  ASSERT_NE(reference, nullptr);
  S3DVertexBufferInterface* second = reference->NewReferenceVariantBuffer();
  EXPECT_EQ(reference->RenderBufferTo(rb, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  rb->Flush();
  EXPECT_GE(rb->GetMeshCount(), 6u);
  delete second;
  delete reference;
}

// A variant taken from a mesh whose bone matrices were never set gives it
// none: the mesh still plays unskinned after the update.
TEST_F(DeformAttackTest, VariantOfUnsetBonesKeepsTheMeshUnskinned) {
  Add(3);
  const std::vector<float> half(3, 0.5f);
  const float* rows[1] = {half.data()};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 1, rows), 0);
  rb->Flush();
  S3DVertexVariantBuffer* v = rb->CreateVariantBuffer();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(rb->UpdateVertexVariant(v), 0);
  S3DRenderBuffer sink;
  EXPECT_EQ(rb->RenderBufferTo(&sink, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  sink.Flush();
  std::vector<S4DFloatVector> out(3);
  S3DRenderBuffer::MeshInfo info{};
  info.pvVertex = out.data();
  ASSERT_EQ(sink.GetMeshInfoAt(info, 0, 3, 0, 0), 0);
  EXPECT_FLOAT_EQ(out[2].x, 2.0f);
  EXPECT_FLOAT_EQ(Position(0, 2, 2).x, 2.0f);
  // Matrices set in the variant do reach the mesh.
  const S3DFloatMatrix identity;
  ASSERT_EQ(v->SetBoneMatrix(0, 1, &identity, nullptr), 0);
  ASSERT_EQ(rb->UpdateVertexVariant(v), 0);
  EXPECT_FLOAT_EQ(Position(0, 2, 2).x, 1.0f);
  delete v;
}

}  // namespace
