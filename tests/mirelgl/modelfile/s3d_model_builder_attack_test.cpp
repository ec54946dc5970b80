// The model builder under primitives the model refuses, and smoothing of
// degenerate meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_model_builder_attack_test {

// The test fills a builder by hand with four primitives, of which only 0 and 3 reach the model,
// and ties groups, a morph target and bone weights to them by builder index. BuildModel has to
// translate those indices into the model's own record numbers, so 3 becomes 1. The reader override
// does nothing, as no file is involved.
class NullBuilder : public S3DModelBuilder {
 public:
  int32_t ReadModelFile(MSystem::SFileInterface*, MSystem::SParserErrorInterface*) override { return 0; }
};

class ModelBuilderAttackTest : public HeapBalancedTest {};

// A primitive the model does not record (an index past its vertices, no
// vertices at all) leaves the groups, morph targets and weights that name
// later primitives on those primitives.
TEST_F(ModelBuilderAttackTest, RefusedPrimitivesDoNotShiftReferences) {
  NullBuilder builder;
  auto* material = new S3DMaterial;
  ASSERT_EQ(builder.GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
  const S4DFloatVector v[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const uint32_t good[3] = {0, 1, 2}, bad[3] = {0, 1, 7};
  ASSERT_NE(builder.AddIndexedTriangleList(material, 0, 1, 3, v, nullptr, nullptr, nullptr, good), nullptr);  // 0
  // The changed x tells these vertices from those of primitive 0, which come from the same array.
  if (S3DModelBuilder::Primitive* p = builder.AddIndexedTriangleList(material, 0, 1, 3, v, nullptr, nullptr, nullptr, bad))
    p->positions[0].x = 5;  // 1, refused by the model
  // With no vertices and no triangles it still takes a builder index, so the next primitive is
  // number 3.
  ASSERT_NE(builder.AddIndexedTriangleList(material, 0, 0, 0, v, nullptr, nullptr, nullptr, good), nullptr);  // 2, empty
  // The x of 9 marks this primitive, so it can be recognised in the model whatever its number
  // there.
  const S4DFloatVector w[3] = {{9, 0, 0, 0}, {10, 0, 0, 0}, {9, 1, 0, 0}};
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  ASSERT_NE(builder.AddIndexedTriangleList(material, 0, 1, 3, w, n, nullptr, nullptr, good), nullptr);  // 3
  const auto group = [&](const char16_t* name, int32_t first, int32_t count) {
    auto* g = new S3DModelBuilder::MeshGroup;
    g->iFirstPrimitive = first;
    g->countPrimitive = count;
    builder.GetMeshGroups().Insert(name, g);
  };
  // Ranges are a first index and a count in builder numbering. "all" spans kept and dropped
  // primitives, while "refused" covers just the two dropped ones.
  group(u"last", 3, 1);
  group(u"all", 0, 4);
  group(u"refused", 1, 2);
  auto* target = new S3DModelBuilder::MorphTarget;
  target->vertexCount = 3;
  target->positions.SetLength(3);
  target->name = u"t";
  target->primitives.Add(3);
  builder.GetMorphTargets().Add(target);
  auto* entry = new S3DModelBuilder::BoneEntry;
  entry->name = u"b";
  auto* weights = new BoneWeightEntry;
  // Weights are listed one per vertex of the primitive, in vertex order.
  weights->iPrimitive = 3;
  for (float x : {0.25f, 0.5f, 0.75f}) weights->weights.Add(x);
  entry->description.weightEntries.Add(weights);
  builder.GetBones().Add(entry);

  S3DModelBuffer model;
  // Dropping primitives does not make the build fail.
  ASSERT_EQ(builder.BuildModel(&model), 0);
  ASSERT_EQ(model.GetPrimitiveRecordCount(), 2u);
  const S3DModelBuffer::PrimitiveRecord* last = model.GetPrimitiveRecord(1);
  // Proves that record 1 is builder primitive 3; the checks below rest on this.
  ASSERT_EQ(model.GetPosition(static_cast<uint32_t>(last->iFirstPosition))->x, 9.0f);
  ASSERT_NE(model.GetMeshGroupAs(u"last"), nullptr);
  EXPECT_EQ(model.GetMeshGroupAs(u"last")->iFirstMesh, 1u);
  EXPECT_EQ(model.GetMeshGroupAs(u"last")->countMesh, 1u);
  // Of builder primitives 0 to 3 two remain, so the group shrinks from a count of 4 to 2.
  ASSERT_NE(model.GetMeshGroupAs(u"all"), nullptr);
  EXPECT_EQ(model.GetMeshGroupAs(u"all")->iFirstMesh, 0u);
  EXPECT_EQ(model.GetMeshGroupAs(u"all")->countMesh, 2u);
  // A group left with no primitives is not created in the model.
  EXPECT_EQ(model.GetMeshGroupAs(u"refused"), nullptr);
  // The target is the first one of its record, and a negative result means the name is not found
  // there.
  EXPECT_EQ(last->FindMorphTargetName(u"t"), 0);
  EXPECT_LT(model.GetPrimitiveRecord(0)->FindMorphTargetName(u"t"), 0);
  S3DModelBoneSpace* bone = model.GetBoneAs(u"b");
  ASSERT_NE(bone, nullptr);
  const uint32_t first = static_cast<uint32_t>(last->iFirstPosition);
  // Weights are looked up by position in the whole model, so the third vertex of the primitive is
  // first + 2.
  EXPECT_EQ(bone->GetWeight(first + 2), 0.75f);
  uint32_t count = 0;
  const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
  ASSERT_EQ(count, 1u);
  // The binding names the mesh by its record number, 1, not by the builder's 3.
  EXPECT_EQ(bindings[0].iMesh, 1);
}

}  // namespace
}  // namespace MirelGL
