// The mesh-editor item's update pipeline: when it rebuilds and when it
// copies, the chain's start at the last enabled baked modifier, modifiers
// and generators on the working copy, subdivision ahead of the chain, bone
// deformation, freezing, and material resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "zsl/zsl_heap.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_update_test {

using namespace editor_item_test;

// Logs its tag and what it saw, and moves every point of the patches that
// source also has (same point count) by +1 in x.
class ShiftModifier : public S3DMeshModifierController {
 public:
  ShiftModifier(std::vector<std::string>* log, const char* tag)
      : S3DMeshModifierController(MeshModifierKeywords::kDisplacement), m_log(log), m_tag(tag) {}
  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override {
    m_log->push_back(m_tag);
    seenPoints = work->GetPatchCount() ? work->GetPatchAt(0)->GetPointCount() : 0;
    seenSource = source;
    const uint32_t n = std::min(work->GetPatchCount(), source->GetPatchCount());
    for (uint32_t i = 0; i < n; ++i) {
      Patch* patch = work->GetPatchAt(i);
      if (patch->GetPointCount() != source->GetPatchAt(i)->GetPointCount()) continue;
      for (uint32_t j = 0; j < patch->GetPointCount(); ++j) patch->GetPosition(j)[0] += 1.0f;
      patch->SetFaceNormalsStale();
    }
    work->SetModified();
    return work;
  }
  uint32_t seenPoints = 0;
  const S3DMeshEditor* seenSource = nullptr;

 private:
  std::vector<std::string>* m_log;
  std::string m_tag;
};

// Stands for the baked modifier (told by its record's name).
class S3DBakedMeshController : public ShiftModifier {
  ZSL_DECLARE_CLASS(S3DBakedMeshController, ShiftModifier)
 public:
  using ShiftModifier::ShiftModifier;
};
ZSL_IMPLEMENT_NAMED_CLASS(S3DBakedMeshController, "MirelGL::S3DBakedMeshController")

// Writes one triangle into buffers 0 and 2.
class TwoPartGenerator : public S3DMeshController {
 public:
  TwoPartGenerator() : S3DMeshController(u"two_parts") {}
  int generated = 0;
  S3DSceneComposer::ItemSerializer* owner = nullptr;
  void GenerateMesh(S3DScene*, S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override {
    ++generated;
    owner = item;
    ASSERT_EQ(count, 4u);
    for (uint32_t b : {0u, 2u}) {
      S3DPrimitiveBufferScope scope(buffers[b], 4, 3, 3);
      if (scope.GetAllocateResult() != 0) return;
      const S4DFloatVector p[3] = {{0, 0, 5, 0}, {1, 0, 5, 0}, {0, 1, 5, 0}};
      for (uint32_t i = 0; i < 3; ++i) {
        scope.Buffer().pvVertex[i] = p[i];
        scope.Buffer().pIndexedList[i] = i;
      }
      scope.Add(nullptr, 0);
    }
  }
  void UpdateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) override {}
};

// The x of the first vertex the part's buffer holds.
float FirstX(Item* item, uint32_t part) {
  S3DVertexBuffer& vb = item->GetPartBuffer(part);
  if (vb.GetMeshCount() == 0) return NAN;
  S3DVertexBufferInterface::MeshInfo info{};
  S4DFloatVector position{};
  info.pvVertex = &position;
  if (vb.GetMeshInfoAt(info, 0, 1) != 0 || !info.pvVertex) return NAN;
  return position.x;
}

class MeshEditorUpdateTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new Item;
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    HeapBalancedTest::TearDown();
  }
  Item* item = nullptr;
  std::vector<std::string> log;
};

TEST_F(MeshEditorUpdateTest, AnUnchangedItemWithoutControllersDoesNothing) {
  AddGrid(item->GetEditorObject(), 3, 3);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetBuildCount(), 1u);
  EXPECT_EQ(item->GetLastCopyCount(), 0u);  // built straight from the own editor
  EXPECT_NE(item->GetPartContent(0), 0u);
  EXPECT_FALSE(item->GetEditor()->IsModified());
  for (int frame = 0; frame < 3; ++frame) item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetBuildCount(), 1u);
  EXPECT_FALSE(item->IsDynamicOutput());
  // An edit is picked up at the next update.
  AddGrid(item->GetEditorObject(), 2, 2, 4.0f, 1);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetBuildCount(), 2u);
  EXPECT_NE(item->GetPartContent(1), 0u);
  EXPECT_EQ(item->GetPartContent(2), 0u);
}

// Chains by their controllers' kinds: the start is the last enabled baked
// modifier, a disabled one does not move it, disabled modifiers never run.
TEST_F(MeshEditorUpdateTest, TheChainStartsAtTheLastEnabledBakedModifier) {
  const struct {
    const char* name;
    std::vector<std::string> chain;  // tag, "B" baked; "-" prefix: disabled
    std::vector<std::string> ran;
  } cases[] = {
      {"A, baked B, C", {"A", "B", "C"}, {"B", "C"}},
      {"disabled baked", {"A", "-B", "C"}, {"A", "C"}},
      {"two baked", {"B", "A", "B2", "C"}, {"B2", "C"}},
      {"last baked disabled", {"B", "A", "-B2", "C"}, {"B", "A", "C"}},
      {"only disabled", {"-A", "-B"}, {}},
  };
  for (const auto& c : cases) {
    auto* held = new Item;
    AddGrid(held->GetEditorObject(), 2, 2);
    std::vector<std::string> ran;
    for (const std::string& entry : c.chain) {
      const bool disabled = entry[0] == '-';
      const std::string tag = disabled ? entry.substr(1) : entry;
      ShiftModifier* m = tag[0] == 'B' ? new S3DBakedMeshController(&ran, tag.c_str()) : new ShiftModifier(&ran, tag.c_str());
      m->SetControllerEnabled(!disabled);
      held->AddController(m);
    }
    held->ProcessPendingControllers();
    held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(ran, c.ran) << c.name;
    // The own editor is never changed; what ran is shown.
    EXPECT_EQ(held->GetEditor()->GetPatchAt(0)->GetPosition(0)[0], 0.0f) << c.name;
    EXPECT_EQ(FirstX(held, 0), float(c.ran.size())) << c.name;
    EXPECT_EQ(held->GetLastCopyCount(), c.ran.empty() ? 0u : 1u) << c.name;
    EXPECT_EQ(held->IsDynamicOutput(), !c.ran.empty()) << c.name;
    delete static_cast<S3DScene::Item*>(held);
  }
}

TEST_F(MeshEditorUpdateTest, ModifiersSeeTheOwnEditorAsSourceAndRunEveryUpdate) {
  AddGrid(item->GetEditorObject(), 2, 2);
  auto* m = new ShiftModifier(&log, "A");
  item->AddController(m);
  item->ProcessPendingControllers();
  for (int frame = 0; frame < 3; ++frame) item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(item->GetBuildCount(), 3u);  // a chain with a controller rebuilds every time
  EXPECT_EQ(m->seenSource, item->GetEditor());
  EXPECT_EQ(FirstX(item, 0), 1.0f);  // from a fresh copy each time, not piled up
}

TEST_F(MeshEditorUpdateTest, SubdivisionAheadOfTheChainCopiesOnlyWhenItSubdivides) {
  AddGrid(item->GetEditorObject(), 2, 2);
  auto* m = new ShiftModifier(&log, "A");
  item->AddController(m);
  item->ProcessPendingControllers();
  item->SetBoolean(Item::propDivAhead, true);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(m->seenPoints, 4u);          // 1 x 1: the unsubdivided mesh
  EXPECT_EQ(item->GetLastCopyCount(), 1u);  // the modifier's copy alone
  item->SetInteger(Item::propDivHorz, 2);
  item->SetInteger(Item::propDivVert, 2);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(m->seenPoints, 9u);          // the modifier works on the subdivided mesh
  EXPECT_EQ(item->GetLastCopyCount(), 1u);  // the subdivision is the working copy
  // Without a controller, ahead with 1 x 1 makes no copy at all.
  auto* plain = new Item;
  AddGrid(plain->GetEditorObject(), 2, 2);
  plain->SetBoolean(Item::propDivAhead, true);
  plain->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(plain->GetLastCopyCount(), 0u);
  EXPECT_EQ(plain->GetBuildCount(), 1u);
  delete static_cast<S3DScene::Item*>(plain);
}

TEST_F(MeshEditorUpdateTest, GeneratorsAddAPatchPerBufferThatReceivedTriangles) {
  AddGrid(item->GetEditorObject(), 2, 2);
  auto* generator = new TwoPartGenerator;
  item->AddController(static_cast<S3DSceneComposer::Controller*>(generator));
  item->ProcessPendingControllers();
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(generator->generated, 1);
  EXPECT_EQ(generator->owner, static_cast<S3DSceneComposer::ItemSerializer*>(item));
  EXPECT_EQ(item->GetEditor()->GetPatchCount(), 1u);  // the own editor keeps its one patch
  EXPECT_NE(item->GetPartContent(0), 0u);
  EXPECT_EQ(item->GetPartContent(1), 0u);
  EXPECT_NE(item->GetPartContent(2), 0u);
  EXPECT_EQ(item->GetPartContent(0), 2u);  // the grid and the generated patch
  EXPECT_TRUE(item->IsDynamicOutput());
}

// A point weighted 0.5 to bone X and 0.5 to a layer whose bone is missing
// moves entirely with X; a point of no weight stays.
TEST_F(MeshEditorUpdateTest, BoneWeightsOfMissingBonesTakeNoPart) {
  ItemInComposition held;
  auto* bone = new S3DSceneComposer::SpaceSerializer;
  held.composition->AddItemChildOf(held.composition, bone, u"boneX");
  bone->SetItemPosition(S3DVector{10.0, 0.0, 0.0});
  S3DMeshEditor& editor = held.item->GetEditorObject();
  Patch* patch = AddGrid(editor, 2, 1);
  editor.InsertWeightLayer(0, u"boneX");
  editor.InsertWeightLayer(1, u"missing");
  for (uint32_t layer = 0; layer < 2; ++layer) {
    S3DMeshEditor::WeightLayerInfo info = *editor.GetWeightLayerInfo(layer);
    info.m_flags |= S3DMeshEditor::WEIGHT_LAYER_BONE;
    editor.SetWeightLayerInfo(layer, info);
  }
  patch->GetLayerWeights(0)[0] = 0.5f;
  patch->GetLayerWeights(1)[0] = 0.5f;
  S3DMeshEditor copy;
  copy.CopyFrom(editor);
  ASSERT_TRUE(held.item->ApplyBoneDeformation(copy));
  EXPECT_FLOAT_EQ(copy.GetPatchAt(0)->GetPosition(0)[0], 10.0f);
  EXPECT_FLOAT_EQ(copy.GetPatchAt(0)->GetPosition(1)[0], 1.0f);  // no weight
  EXPECT_TRUE(copy.GetPatchAt(0)->AreFaceNormalsStale());
  // A bind matrix moved by (2, 0, 0) and turned a quarter about z: the
  // point at the bind origin plus (1, 0, 0) lands at t + C A (p - b).
  S3DMeshEditor::WeightLayerInfo info = *editor.GetWeightLayerInfo(0);
  const float bind[16] = {0, -1, 0, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::copy(bind, bind + 16, info.m_matBind);
  editor.SetWeightLayerInfo(0, info);
  patch->GetPosition(0)[0] = 3.0f;
  S3DMeshEditor turned;
  turned.CopyFrom(editor);
  ASSERT_TRUE(held.item->ApplyBoneDeformation(turned));
  const float* p = turned.GetPatchAt(0)->GetPosition(0);
  EXPECT_NEAR(p[0], 10.0f, 1e-6f);
  EXPECT_NEAR(p[1], -1.0f, 1e-6f);
  // In the update: bones on, the own editor unchanged, the output dynamic.
  held.item->SetBoolean(Item::propEnableBone, true);
  held.item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_TRUE(held.item->IsDynamicOutput());
  EXPECT_EQ(editor.GetPatchAt(0)->GetPosition(0)[0], 3.0f);
  // Without bone layers nothing is deformed.
  auto* loose = new Item;
  S3DMeshEditor none;
  EXPECT_FALSE(loose->ApplyBoneDeformation(none));
  delete static_cast<S3DScene::Item*>(loose);
}

// The blend against the rule written point by point: for each point the
// weights summed in layer order, then each bone's term C (A (p - b)) + t in
// single precision, scaled by w / s in double precision and added in single
// precision. Turned and moved bones, bind matrices that are not the
// identity, random weights with zeros and a layer of no bone; bit for bit.
TEST_F(MeshEditorUpdateTest, TheBlendIsTheRulePointByPointBitForBit) {
  ItemInComposition held;
  const uint32_t kBones = 5;
  S3DMeshEditor& editor = held.item->GetEditorObject();
  Patch* patch = AddGrid(editor, 7, 5);  // 35 points: runs of four and a tail
  for (uint32_t j = 0; j < patch->GetPointCount(); ++j) {
    const float xyz[3] = {0.37f * float(j % 7) - 1.1f, 0.61f * float(j / 7) + 0.3f, 0.013f * float(j) - 0.2f};
    patch->SetPosition(j, xyz);
  }
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  struct Reference {
    double m[3][3];
    double t[3];
    float bind[16];
  } refs[kBones];
  for (uint32_t b = 0; b < kBones; ++b) {
    MSystem::SString name;
    name.Format(u"bone%d", int(b));
    auto* space = new S3DSceneComposer::SpaceSerializer;
    held.composition->AddItemChildOf(held.composition, space, name.GetString());
    const double angle = 0.3 * b + 0.1, c = std::cos(angle), sn = std::sin(angle);
    S3DMatrix turn;
    const double rows[3][3] = {{c, 0, sn}, {0, 1, 0}, {-sn, 0, c}};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) turn.m[r][k] = rows[r][k];
    space->SetScaleFromMatrix(turn);
    space->SetItemPosition(S3DVector{0.5 * b, -0.25 * b, 1.0 + b});
    editor.InsertWeightLayer(b, name.GetString());
    S3DMeshEditor::WeightLayerInfo info = *editor.GetWeightLayerInfo(b);
    info.m_flags |= S3DMeshEditor::WEIGHT_LAYER_BONE;
    const float bind[16] = {1, 0, 0, 0.2f * b, 0, float(c), float(-sn), -0.1f, 0, float(sn), float(c), 0.3f, 0, 0, 0, 1};
    std::copy(bind, bind + 16, info.m_matBind);
    std::copy(bind, bind + 16, refs[b].bind);
    editor.SetWeightLayerInfo(b, info);
    S3DVector t;
    space->GetGlobalTransform(turn, t);  // as the item reads it
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) refs[b].m[r][k] = turn.m[r][k];
    refs[b].t[0] = t.x, refs[b].t[1] = t.y, refs[b].t[2] = t.z;
  }
  editor.InsertWeightLayer(kBones, u"not a bone");  // a plain layer takes no part
  for (uint32_t layer = 0; layer <= kBones; ++layer)
    for (uint32_t j = 0; j < patch->GetPointCount(); ++j)
      patch->GetLayerWeights(layer)[j] = next() % 3 == 0 ? 0.0f : float(next()) / 65536.0f;
  for (uint32_t layer = 0; layer < kBones; ++layer) patch->GetLayerWeights(layer)[4] = 0.0f;  // a point of no weight
  // The rule, with the item at the origin (Q the identity).
  std::vector<float> expected;
  for (uint32_t j = 0; j < patch->GetPointCount(); ++j) {
    const float* p = patch->GetPosition(j);
    float sum = 0.0f;
    for (uint32_t b = 0; b < kBones; ++b) sum += patch->GetLayerWeights(b)[j];
    float out[3] = {p[0], p[1], p[2]};
    if (sum != 0.0f) {
      out[0] = out[1] = out[2] = 0.0f;
      for (uint32_t b = 0; b < kBones; ++b) {
        const float w = patch->GetLayerWeights(b)[j];
        if (w == 0.0f) continue;
        S3DMatrix bind, inverse;
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) bind.m[r][k] = refs[b].bind[4 * r + k];
        inverse.SetInverse(bind);
        float a[3][3], cm[3][3], t[3], local[3], bound[3], posed[3];
        for (int r = 0; r < 3; ++r) {
          for (int k = 0; k < 3; ++k) {
            a[r][k] = float(inverse.m[r][k]);
            cm[r][k] = float(refs[b].m[r][k]);
          }
          t[r] = float(refs[b].t[r]);
          local[r] = p[r] - refs[b].bind[4 * r + 3];
        }
        for (int r = 0; r < 3; ++r) bound[r] = a[r][0] * local[0] + a[r][1] * local[1] + a[r][2] * local[2];
        for (int r = 0; r < 3; ++r) posed[r] = cm[r][0] * bound[0] + cm[r][1] * bound[1] + cm[r][2] * bound[2];
        const double scale = double(w) / double(sum);
        for (int r = 0; r < 3; ++r) out[r] += float(scale * double(posed[r] + t[r]));
      }
    }
    expected.insert(expected.end(), out, out + 3);
  }
  S3DMeshEditor copy;
  copy.CopyFrom(editor);
  ASSERT_TRUE(held.item->ApplyBoneDeformation(copy));
  const Patch* moved = copy.GetPatchAt(0);
  for (uint32_t j = 0; j < moved->GetPointCount(); ++j)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(moved->GetPosition(j)[r], expected[3 * j + r]) << j << " " << r;
}

TEST_F(MeshEditorUpdateTest, AFrozenItemIgnoresEditsButFollowsMaterialsAndInstances) {
  AddGrid(item->GetEditorObject(), 3, 3);
  AddGrid(item->GetEditorObject(), 2, 2, 5.0f);
  item->SetBoolean(Item::propFreezeMesh, true);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_TRUE(item->IsFrozenBuilt());
  EXPECT_EQ(item->GetPartBuffer(0).GetMeshCount(), 1u);  // the part merged into one primitive
  const uint64_t builds = item->GetBuildCount();
  AddGrid(item->GetEditorObject(), 2, 2, 9.0f);
  item->SetString(Item::propPrimitiveType, u"line");
  item->SetInteger(Item::propDivHorz, 3);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetBuildCount(), builds);
  // Materials and instances are read by every draw.
  S3DMaterial other;
  DrawRecorder before;
  item->OnItemRenderModel(nullptr, &before, 0, 0);
  ASSERT_EQ(before.draws.size(), 1u);
  EXPECT_EQ(before.draws[0].material, &g_defaultMaterials[0]);
  EXPECT_EQ(before.draws[0].instances, 1);
  S4DFloatMatrix m;
  m.SetIdentity();
  item->GetInstancing().InsertInstance(1, m, S3DColor{0xFFFFFFFFu, 0}, item);
  item->SetString(Item::propMaterial0, u"nothing");  // no composition: stays the default
  DrawRecorder after;
  item->OnItemRenderModel(nullptr, &after, 0, 0);
  ASSERT_EQ(after.draws.size(), 1u);
  EXPECT_EQ(after.draws[0].instances, 2);
  // Unfrozen, the next update rebuilds.
  item->SetBoolean(Item::propFreezeMesh, false);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetBuildCount(), builds + 1);
}

// Names through the composer: its own table, "library#material" in the
// library of that name, else the whole name in every library; a name that
// nothing resolves leaves the part without material (not drawn), an empty
// one selects the default.
class MeshEditorMaterialTest : public HeapBalancedTest {};

TEST_F(MeshEditorMaterialTest, MaterialsResolveThroughTheComposersLibraries) {
  S3DMaterial plain, gold, whole;
  S3DMaterialLibrary lib, extra;
  lib.SetLibraryName(u"lib");
  extra.SetLibraryName(u"extra");
  ASSERT_EQ(lib.AddMaterialAs(u"gold", &gold), 0);
  ASSERT_EQ(extra.AddMaterialAs(u"lib#silver", &whole), 0);
  {
    ItemInComposition held;
    S3DMaterialLibrary& own = held.composer.GetAssets().GetStoreMaterialLibrary();
    ASSERT_EQ(own.AddMaterialAs(u"plain", &plain), 0);
    own.AddReferenceLibrary(&lib);
    own.AddReferenceLibrary(&extra);
    Item* item = held.item;
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 0);
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 1);
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 2);
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 3);
    const struct {
      const char16_t* name;
      S3DMaterial* found;
    } parts[] = {{u"plain", &plain}, {u"lib#gold", &gold}, {u"lib#silver", &whole}, {u"other#gold", nullptr}};
    for (uint32_t i = 0; i < 4; ++i) item->SetString(Item::propMaterial0 + i, parts[i].name);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(item->GetMaterialAt(i), parts[i].found) << i;
    EXPECT_TRUE(item->GetEditor()->IsModified());
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_NE(item->GetPartContent(3), 0u);  // built with the default attached
    EXPECT_EQ(item->GetPartBuffer(3).GetDefaultMaterial(), &g_defaultMaterials[0]);
    DrawRecorder recorder;
    item->OnItemRenderModel(nullptr, &recorder, 0, 0);
    std::vector<S3DMaterial*> drawn;
    for (const auto& d : recorder.draws) drawn.push_back(d.material);
    EXPECT_EQ(drawn, (std::vector<S3DMaterial*>{&plain, &gold, &whole}));
    item->SetString(Item::propMaterial3, u"");
    EXPECT_EQ(item->GetMaterialAt(3), &g_defaultMaterials[0]);
    MSystem::SObjectArray<MSystem::SString> names;
    ASSERT_TRUE(item->GetChoiceList(Item::propMaterial0, names));
    ASSERT_GE(names.GetLength(), 1u);
    EXPECT_EQ(std::u16string(names.GetAt(0)->GetString()), u"plain");
  }
}

// Stands for the bone space (told by its record's name).
class S3DBoneSerializer : public S3DSceneComposer::SpaceSerializer {
  ZSL_DECLARE_CLASS(S3DBoneSerializer, S3DSceneComposer::SpaceSerializer)
};
// Two ZSLObject roots: the records by hand, the space's root for the class.
ZSLRuntimeClass S3DBoneSerializer::m_RuntimeClass = {"MirelGL::S3DBoneSerializer",
                                                     &S3DSceneComposer::SpaceSerializer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DBoneSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBoneSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DBoneSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || SpaceSerializer::IsKindOf(rc);
}
ZSLObject* S3DBoneSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc == &m_RuntimeClass ? static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this))
                               : SpaceSerializer::DynamicCast(rc);
}

TEST_F(MeshEditorMaterialTest, TheBoneReferenceFollowsItsPathAndOffersTheBoneSpaces) {
  ItemInComposition held;
  auto* bone = new S3DSceneComposer::SpaceSerializer;
  held.composition->AddItemChildOf(held.composition, bone, u"root");
  held.composition->AddItemChildOf(held.composition, new S3DBoneSerializer, u"arm");
  held.composition->AddItemChildOf(held.composition, new S3DBoneSerializer, u"leg");
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(held.item->GetChoiceList(Item::propBoneRef, choices));
  std::vector<std::u16string> offered;
  for (uint32_t i = 0; i < choices.GetLength(); ++i) offered.push_back(choices.GetAt(i)->GetString());
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"arm", u"leg"}));  // the plain space is no bone
  held.item->SetString(Item::propBoneRef, u"root");
  EXPECT_EQ(held.item->GetBoneSpace(), static_cast<S3DScene::Space*>(bone));
  EXPECT_EQ(std::u16string(held.item->GetString(Item::propBoneRef)), u"root");
  held.item->SetString(Item::propBoneRef, u"nowhere");
  EXPECT_EQ(held.item->GetBoneSpace(), nullptr);
  held.item->SetString(Item::propBoneRef, u"root");
  held.item->SetString(Item::propBoneRef, u"");
  EXPECT_EQ(held.item->GetBoneSpace(), nullptr);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_mesh_editor_item_update_test {

using namespace editor_item_test;

// Each modifier's output is counted before it runs: a chain whose step
// would pass the working mesh's budget fails the update before that step
// takes memory, keeps the last complete buffers, reports once and is tried
// again; a chain within it builds. A 256 x 256 grid holds 2^16 points.
TEST(MeshEditorChainBudgetTest, AStepPastTheWorkingMeshBudgetFailsTheUpdate) {
  auto usedBlocks = [] { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; };
  enum Step { kMirror, kArray128, kArray255, kArray256 };
  const struct {
    const char* what;
    std::vector<Step> chain;
    uint64_t points;  // after the last step, or of the step refused
    bool built;
  } cases[] = {
      {"two mirrors", {kMirror, kMirror}, 4u << 16, true},
      {"an array past the budget at its first step", {kArray256}, (1u << 24) + (1u << 16), false},
      {"a mirror, then an array past it", {kMirror, kArray128}, (1u << 24) + (2u << 16), false},
      {"mirrors after an array past it", {kArray256, kMirror, kMirror}, (1u << 24) + (1u << 16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = usedBlocks();
    {
      ItemInComposition held;
      Item* item = held.item;
      AddGrid(item->GetEditorObject(), 256, 256);
      item->UpdateMesh(static_cast<S3DScene*>(nullptr));
      ASSERT_EQ(item->GetBuildCount(), 1u);
      const uint32_t drawn = item->GetPartContent(0);
      std::vector<S3DMeshModifierController*> steps;
      for (Step step : c.chain) {
        S3DMeshModifierController* m = nullptr;
        if (step == kMirror) {
          m = new S3DMirrorMeshController;
          m->SetBoolean(2, false);  // no welding
        } else {
          m = new S3DArrayMeshController;
          m->SetInteger(3, step == kArray128 ? 128 : step == kArray255 ? 255 : 256);
          m->SetBoolean(4, true);
          m->SetBoolean(11, false);
        }
        ASSERT_GE(item->AddController(m), 0);
        steps.push_back(m);
      }
      // The count of the deciding step, on the mesh that step is given.
      S3DMeshEditor work;
      work.CopyFrom(item->GetEditorObject());
      uint64_t counted = 0;
      for (S3DMeshModifierController* m : steps) {
        counted = m->CountOutputPoints(work, &item->GetEditorObject());
        if (counted > MeshBudget::kMaxPoints) break;
        m->ApplyToMesh(&work, &item->GetEditorObject());
        ASSERT_EQ(S3DMeshModifierController::CountPoints(work), counted);
      }
      EXPECT_EQ(counted, c.points);

      const uint64_t kept = usedBlocks();
      for (int frame = 0; frame < 3; ++frame) item->UpdateMesh(static_cast<S3DScene*>(nullptr));
      if (c.built) {
        EXPECT_EQ(item->GetRefusedUpdateCount(), 0u);
        EXPECT_GE(item->GetBuildCount(), 2u);
        EXPECT_TRUE(held.composer.lines.empty());
      } else {
        EXPECT_EQ(item->GetRefusedUpdateCount(), 3u);
        EXPECT_EQ(item->GetBuildCount(), 1u);
        EXPECT_EQ(item->GetPartContent(0), drawn);
        EXPECT_EQ(usedBlocks(), kept);
        EXPECT_EQ(held.composer.lines.size(), 1u);  // reported once
        EXPECT_EQ(S3DMeshModifierController::CountPoints(item->GetEditorObject()), 1u << 16);
      }
    }
    EXPECT_EQ(usedBlocks(), before);
  }
  // At the budget a step is taken: 2^16 kept and 255 copies make 2^24.
  S3DMeshEditor grid;
  AddGrid(grid, 256, 256);
  S3DArrayMeshController at;
  at.SetInteger(3, 255);
  at.SetBoolean(4, true);
  EXPECT_EQ(at.CountOutputPoints(grid, &grid), MeshBudget::kMaxPoints);
  S3DMirrorMeshController mirror;
  EXPECT_EQ(mirror.CountOutputPoints(grid, &grid), 2u << 16);
}

}  // namespace
}  // namespace MirelGL
