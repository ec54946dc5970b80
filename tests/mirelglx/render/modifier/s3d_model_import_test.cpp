// The model import: meshes into mesh-editor items with their attribute and
// bone layers, bones into bone spaces, markers into their bone's space,
// physics sets into "phys_params", hostile mesh records skipped, and the
// round trip composition -> bake -> import -> bake.
#include "common/mirelglx/render/modifier/s3d_model_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"
#include "tests/support/temp_dir.h"

namespace MirelGL {
namespace s3d_model_import_test {

using Composition = S3DSceneComposer::Composition;
using Space = S3DSceneComposer::SpaceSerializer;
using Item = S3DMeshEditorSerializer;

// One triangle at x.
int32_t AddTriangle(S3DModelBuffer& model, float x) {
  // The corners are (x, 0, 0), (x + 1, 0, 0) and (x, 1, 0), with normals along +z. Each call adds
  // a mesh of its own with three vertices, and its indices count from that mesh's first vertex,
  // not from the start of the shared pool.
  const S4DFloatVector p[3] = {{x, 0, 0, 0}, {x + 1, 0, 0, 0}, {x, 1, 0, 0}};
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const uint32_t k[3] = {0, 1, 2};
  return model.AddIndexedTriangleList(nullptr, 0, 1, 3, p, n, nullptr, nullptr, k);
}

// Gives each test a model to fill and an empty composition to import it into. The composition is
// handed the addresses of composer and info, which are members and so stay alive until after
// TearDown has deleted it.
class ModelImportTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so that the composition and the model are made
    // and freed within its span.
    HeapBalancedTest::SetUp();
    composition = new Composition(&composer, &info, nullptr, 0);
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    delete composition;
    HeapBalancedTest::TearDown();
  }
  void Import() { ImportModel(*composition, *composition, *model, 0); }
  // Null stands for both a path that leads nowhere and an item of another class, so a check
  // against null covers the two.
  Item* MeshItem(const char16_t* name) { return dynamic_cast<Item*>(composition->FindItemByPath(name)); }
  // Names in layer order, so comparing the lists checks count and order as well.
  std::vector<std::u16string> Layers(Item* item) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < item->GetEditorObject().GetWeightLayerCount(); ++i)
      out.push_back(item->GetEditorObject().GetWeightLayerName(i));
    return out;
  }

  editor_item_test::LogComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  S3DModelBuffer* model = nullptr;
};

TEST_F(ModelImportTest, UnnamedMeshesBecomeItemsWithTheirAttributeLayers) {
  ASSERT_EQ(AddTriangle(*model, 0), 0);
  ASSERT_EQ(AddTriangle(*model, 5), 0);
  const float attributes[6] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};  // two per vertex
  uint32_t words[6];
  // The attributes travel as 32-bit words, so the bits of the floats are copied, not their values
  // converted; a conversion would turn 0.5 into 0.
  std::memcpy(words, attributes, sizeof words);
  ASSERT_EQ(model->SetExtendVertexAttribute(1, 2, 3, words), 0);
  Import();
  ASSERT_NE(composition->FindItemByPath(u"meshs"), nullptr);
  // Group spaces appear when there is something to put in them: this model has meshes but no
  // markers or physics sets.
  EXPECT_EQ(composition->FindItemByPath(u"markers"), nullptr);
  EXPECT_EQ(composition->FindItemByPath(u"phys_params"), nullptr);
  Item* first = MeshItem(u"mesh0");
  Item* second = MeshItem(u"mesh1");
  ASSERT_TRUE(first && second);
  // The attributes were set on mesh 1, so the first item has to stay without layers.
  EXPECT_TRUE(Layers(first).empty());
  EXPECT_EQ(Layers(second), (std::vector<std::u16string>{u"ex_attr0", u"ex_attr1"}));
  EXPECT_FALSE(second->GetBoolean(Item::propEnableBone));
  const S3DMeshEditor::Patch* patch = second->GetEditorObject().GetPatchAt(0);
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(patch->GetPointCount(), 3u);
  for (uint32_t j = 0; j < 3; ++j) {
    // The words are interleaved by vertex: vertex 2 reads elements 4 and 5, which are 4.5 and 5.5.
    EXPECT_EQ(patch->GetWeight(j, 0), attributes[2 * j]) << j;
    EXPECT_EQ(patch->GetWeight(j, 1), attributes[2 * j + 1]) << j;
  }
  // The second triangle was added at x = 5, and its vertex 1 lies one further along.
  EXPECT_EQ(patch->GetPosition(1)[0], 6.0f);
}

TEST_F(ModelImportTest, MeshesPastTheSharedPoolsAreSkippedAndBadTrianglesDropped) {
  ASSERT_EQ(AddTriangle(*model, 0), 0);
  ASSERT_EQ(AddTriangle(*model, 5), 0);
  ASSERT_EQ(AddTriangle(*model, 9), 0);
  // The third mesh's range now passes the pool; the first gets a triangle
  // with a corner past its vertices.
  ASSERT_EQ(model->SetPositionCount(7), 0);
  S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  // Corner 7 lies past the mesh's three vertices. The indices are added to the record directly, as
  // a damaged model would hold them.
  for (uint32_t k : {0u, 1u, 7u}) record->indices.Add(k);
  Import();
  ASSERT_NE(MeshItem(u"mesh0"), nullptr);
  ASSERT_NE(MeshItem(u"mesh1"), nullptr);
  // Nine positions were added, three for each mesh. Cut to 7, the pool still covers mesh 1 at 3 to
  // 5, but mesh 2 would need 6 to 8.
  EXPECT_EQ(MeshItem(u"mesh2"), nullptr);
  const S3DMeshEditor::Patch* patch = MeshItem(u"mesh0")->GetEditorObject().GetPatchAt(0);
  ASSERT_NE(patch, nullptr);
  // The bad triangle is dropped by itself and the good one of the same mesh is kept.
  EXPECT_EQ(patch->GetTriangleCount(), 1u);
}

TEST_F(ModelImportTest, BonesBecomeBoneSpacesAndMarkersFollowThem) {
  auto* arm = new S3DModelBoneSpace;
  arm->SetLocalPosition(S3DVector{1, 2, 3});
  arm->SetBoneFlags(S3DModelBoneSpace::flagPhysics | S3DModelBoneSpace::flagNoCollision);
  S3DBoneIKParameters ik;
  ik.flags = S3DBoneIKParameters::flagMaxBent | S3DBoneIKParameters::flagTerminate;
  ik.maxBent = 30.0f;
  arm->SetIKParameters(ik);
  model->AddBoneAs(u"arm", arm);
  // A bone is registered twice: AddBoneAs puts it in the bone list under its name, and AddSpace
  // gives it its place in the tree.
  model->GetRootBone().AddSpace(arm);
  auto* stray = new S3DModelBoneSpace;  // in the tree, not in the bone list
  model->GetRootBone().AddSpace(stray);
  auto* grip = new S3DModelData::MarkerInfo;
  grip->ref_bone.SetString(u"arm");
  grip->type = 0;
  grip->x = 0.5f;
  model->AddMarkerAs(u"grip", grip);
  // Without a bone name this marker has no bone to follow, so it is expected in the "markers"
  // space below.
  model->AddMarkerAs(u"loose", new S3DModelData::MarkerInfo);
  S3DBonePhysicsParameters rubber;
  rubber.attenuation = 0.5;
  model->AddPhysicsMaterialAs(u"rubber", new S3DModelBuffer::PhysicsMaterial(rubber));
  Import();
  // The stray was not given to the bone list, so the test frees it. It has to leave the tree
  // first, or the root would keep a pointer to freed memory.
  model->GetRootBone().RemoveSpace(stray);
  delete stray;

  auto* bone = dynamic_cast<S3DBoneSerializer*>(composition->FindItemByPath(u"arm"));
  ASSERT_NE(bone, nullptr);
  S3DVector p;
  // The z of the local position set above, read back through property 0 of the imported bone.
  EXPECT_EQ(bone->GetVector(p, 0).z, 3.0);
  EXPECT_TRUE(bone->IsPhysicsEnabled());
  EXPECT_TRUE(bone->GetBoolean(S3DBoneSerializer::propDisableBoneCollision));
  EXPECT_TRUE(bone->GetBoolean(S3DBoneSerializer::propIKTerminate));
  EXPECT_EQ(bone->GetScalar(S3DBoneSerializer::propBendMaxAngle), 30.0);
  auto* marker = dynamic_cast<S3DMarkerItemSerializer*>(composition->FindItemByPath(u"grip"));
  ASSERT_NE(marker, nullptr);
  // Both sides are compared as Space pointers, because a class with several bases can have a
  // different address for each of them.
  EXPECT_EQ(marker->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(bone));
  EXPECT_EQ(marker->GetMarkerType(), 0);
  auto* loose = dynamic_cast<S3DMarkerItemSerializer*>(composition->FindItemByPath(u"loose"));
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->S3DScene::Item::GetParentSpace(),
            static_cast<S3DScene::Space*>(dynamic_cast<Space*>(composition->FindItemByPath(u"markers"))));
  auto* material = dynamic_cast<S3DBonePhysMaterialSerializer*>(composition->FindItemByPath(u"rubber"));
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetParameters().attenuation, 0.5);
}

// composition -> bake -> import -> bake: the two models agree.
TEST_F(ModelImportTest, ARoundTripGivesTheSameModel) {
  // A second composition beside the fixture's: this one is baked into first, first is imported
  // into the fixture's empty one, and that is baked into second. The test has to delete it itself
  // at the end.
  Composition* source = new Composition(&composer, &info, nullptr, 0);
  auto* arm = new S3DBoneSerializer;
  source->AddItemChildOf(source, arm, u"arm");
  arm->SetVector(0, S3DVector{0, 2, 0});
  arm->UpdateItemTransform();
  auto* grip = new S3DMarkerItemSerializer;
  source->AddItemChildOf(arm, grip, u"grip");
  grip->SetVector(0, S3DVector{0.5, 0, 0});
  grip->UpdateItemTransform();
  auto* rubber = new S3DBonePhysMaterialSerializer;
  source->AddItemChildOf(source, rubber, u"rubber");
  // Property 19 is the attenuation, which is looked for as 0.25 after the round trip and after
  // loading.
  rubber->SetScalar(19, 0.25);
  auto* skin = new Item;
  source->AddItemChildOf(arm, skin, u"skin");
  editor_item_test::AddGrid(skin->GetEditorObject(), 3, 2)->SetName(MSystem::SString(u"p"));
  auto* morph = new S3DMorphMeshController;
  ASSERT_GE(skin->AddController(morph), 0);
  skin->ProcessPendingControllers();
  morph->SetName(u"smile");
  // The target is a grid of the same size as the skin's, so points match by number. Only point 4
  // is then moved, to (0, 0, 1).
  S3DMeshEditor::Patch* raised = editor_item_test::AddGrid(morph->GetTarget(), 3, 2);
  const float up[3] = {0, 0, 1};
  raised->SetPosition(4, up);
  BakeOptions options;
  options.m_flags = bakeNoAnimation;
  S3DModelBuffer first, second;
  ASSERT_EQ(BakeComposition(first, *source, *source, options), kBakeDone);
  ImportModel(*composition, *composition, first, 0);
  ASSERT_EQ(BakeComposition(second, *composition, *composition, options), kBakeDone);

  // Walks the mesh records and takes their vertices from the shared pool, where vertex v of a
  // record lies at iFirstPosition + v. The result is sorted, so the order of vertices does not
  // count.
  auto positions = [](S3DModelBuffer& m) {
    std::vector<std::vector<float>> out;
    for (uint32_t i = 0; i < m.GetPrimitiveRecordCount(); ++i) {
      const S3DModelBuffer::PrimitiveRecord* r = m.GetPrimitiveRecord(int32_t(i));
      for (uint32_t v = 0; v < r->countVertex; ++v) {
        const S4DFloatVector* p = m.GetPosition(uint32_t(r->iFirstPosition) + v);
        out.push_back({p->x, p->y, p->z});
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto a = positions(first), b = positions(second);
  // The loop below indexes b by the size of a, so the sizes have to agree first.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], 1e-5) << i << k;
  ASSERT_NE(second.GetBoneAs(u"arm"), nullptr);
  // Indices and the arm's weights per vertex: rigid in the first, skinned
  // through the imported layer in the second.
  ASSERT_EQ(second.GetPrimitiveRecordCount(), first.GetPrimitiveRecordCount());
  for (uint32_t i = 0; i < first.GetPrimitiveRecordCount(); ++i) {
    const S3DModelBuffer::PrimitiveRecord* r1 = first.GetPrimitiveRecord(int32_t(i));
    const S3DModelBuffer::PrimitiveRecord* r2 = second.GetPrimitiveRecord(int32_t(i));
    ASSERT_EQ(r2->indices.GetLength(), r1->indices.GetLength());
    // Unlike the positions, the indices are compared unsorted, so the second bake has to keep the
    // order of both meshes and triangles.
    for (uint32_t k = 0; k < r1->indices.GetLength(); ++k) EXPECT_EQ(r2->indices[k], r1->indices[k]) << k;
    // Weights are looked up by place in the shared pool, so each model uses its own record's first
    // position.
    for (uint32_t v = 0; v < r1->countVertex; ++v)
      EXPECT_EQ(second.GetBoneAs(u"arm")->GetWeight(uint32_t(r2->iFirstPosition) + v),
                first.GetBoneAs(u"arm")->GetWeight(uint32_t(r1->iFirstPosition) + v))
          << v;
  }
  // The morph target comes back under its name with the same positions.
  const S3DModelBuffer::MorphTarget* before = first.GetMorphTargetAs(u"smile");
  const S3DModelBuffer::MorphTarget* after = second.GetMorphTargetAs(u"smile");
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->countVertex, before->countVertex);
  // Collects the offsets stored in the target, not finished positions, and sorts them as above so
  // that vertex order does not count.
  auto sorted = [](const S3DModelBuffer::MorphTarget& t) {
    std::vector<std::vector<float>> out;
    for (uint32_t v = 0; v < t.countVertex; ++v)
      out.push_back({t.positionDeltas[v].x, t.positionDeltas[v].y, t.positionDeltas[v].z});
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto mb = sorted(*before), ma = sorted(*after);
  for (size_t i = 0; i < mb.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ma[i][k], mb[i][k], 1e-5) << i << k;
  ASSERT_EQ(second.GetMarkerCount(), 1u);
  EXPECT_EQ(std::u16string(second.GetMarkerAt(0)->ref_bone.GetString()), u"arm");
  // Held against the first bake rather than the 0.5 set above, since the question is whether the
  // two models agree.
  EXPECT_FLOAT_EQ(second.GetMarkerAt(0)->x, first.GetMarkerAt(0)->x);
  ASSERT_NE(second.GetPhysicsMaterialAs(u"rubber"), nullptr);
  EXPECT_EQ(second.GetPhysicsMaterialAs(u"rubber")->attenuation, 0.25);

  // The baked model survives the model file's save and load unchanged.
  TempDir dir;
  const std::string file = dir.Path() + "/baked.mdfx";
  // Widens the path one char at a time, which is right for plain ASCII paths.
  const std::u16string path(file.begin(), file.end());
  ASSERT_EQ(first.SaveModel(path.c_str(), nullptr, nullptr), 0);
  // Loading goes into a new buffer, so nothing found below can be left over from the baked model.
  S3DModelBuffer loaded;
  ASSERT_EQ(loaded.LoadModel(path.c_str(), nullptr), 0);
  const auto c = positions(loaded);
  ASSERT_EQ(c.size(), a.size());
  // Exact equality here, where the round trip allowed 1e-5: saving and loading must return the
  // same floats, while baking and importing pass them through transforms.
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[i][k], a[i][k]) << i << k;
  // Group names in stored order, so a reordering by the file would also fail.
  auto groupNames = [](S3DModelBuffer& m) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < m.GetMeshGroups().GetLength(); ++i) out.push_back(m.GetMeshGroups().GetTagAt(i).GetString());
    return out;
  };
  EXPECT_EQ(groupNames(loaded), groupNames(first));
  EXPECT_EQ(loaded.GetBoneCount(), first.GetBoneCount());
  ASSERT_NE(loaded.GetBoneAs(u"arm"), nullptr);
  ASSERT_EQ(loaded.GetMarkerCount(), 1u);
  EXPECT_EQ(std::u16string(loaded.GetMarkerAt(0)->ref_bone.GetString()), u"arm");
  EXPECT_FLOAT_EQ(loaded.GetMarkerAt(0)->x, first.GetMarkerAt(0)->x);
  ASSERT_NE(loaded.GetPhysicsMaterialAs(u"rubber"), nullptr);
  EXPECT_EQ(loaded.GetPhysicsMaterialAs(u"rubber")->attenuation, 0.25);
  EXPECT_NE(loaded.GetMorphTargetAs(u"smile"), nullptr);
  // Freed before TearDown runs, because the fixture knows only its own composition.
  delete source;
}

}  // namespace
}  // namespace MirelGL
