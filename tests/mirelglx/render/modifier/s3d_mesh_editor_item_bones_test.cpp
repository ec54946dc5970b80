// The mesh-editor item's bone weight map commands (automatic map from a bone
// tree, clearing, binding to the current transforms) and the baking of its
// instances into patches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_bones_test {

using editor_item_test::AddGrid;
using Bone = S3DBoneSerializer;
using Item = S3DMeshEditorSerializer;
using Composition = S3DSceneComposer::Composition;
using Patch = S3DMeshEditor::Patch;

// A turn about the z axis, with m[row][column] applied to column vectors: an angle of pi/2 takes
// (1, 0, 0) to (0, 1, 0). Only the four x and y entries are written, so the z row and column are
// whatever a default S3DMatrix holds.
S3DMatrix Turn(double a) {
  S3DMatrix r;
  r.m[0][0] = std::cos(a), r.m[0][1] = -std::sin(a), r.m[1][0] = std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}

// A composition with the bone tree root > (near, far), a plain space and
// the item "skin" at x = 0.5. root's segment runs from the origin to
// (0, 0, 1), near's from (2.2, 0, 0) to (2.2, 0, 1), far's at x = 50.
class BoneMapTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // The composition must exist before any AddBone call, since each bone is inserted through it.
    // near and far are added under root, so their positions are relative to root; root sits at the
    // origin, which makes them global as well.
    composition = new Composition(&composer, &info, nullptr, 0);
    root = AddBone(composition, u"root", S3DVector{0, 0, 0});
    nearBone = AddBone(root, u"near", S3DVector{2.2, 0, 0});
    farBone = AddBone(root, u"far", S3DVector{50, 0, 0});
    plain = new S3DSceneComposer::SpaceSerializer;
    composition->AddItemChildOf(composition, plain, u"plain");
    item = new Item;
    composition->AddItemChildOf(composition, item, u"skin");
    item->SetVector(0, S3DVector{0.5, 0, 0});
    item->UpdateItemTransform();
  }
  void TearDown() override {
    // Only the composition is deleted here, not the bones, the plain space or the item that were
    // added to it. It has to go before the base TearDown runs.
    delete composition;
    HeapBalancedTest::TearDown();
  }
  Bone* AddBone(S3DSceneComposer::SpaceSerializer* owner, const char16_t* name, const S3DVector& at) {
    Bone* b = new Bone;
    // The bone joins the tree first, then gets its position, and the explicit update makes its
    // transform current. Tests that move a bone or the item later must repeat that update.
    composition->AddItemChildOf(owner, b, name);
    b->SetVector(0, at);
    b->UpdateItemTransform();
    return b;
  }
  // A patch of the given points (global x minus the item's 0.5).
  Patch* AddPoints(const std::vector<S3DVector>& global) {
    Patch* patch = item->GetEditorObject().CreatePatch();
    // The points form a single row, so point i of the patch is global[i] and a test can use the
    // same index for both.
    patch->SetSize(uint32_t(global.size()), 1);
    for (uint32_t i = 0; i < global.size(); ++i) {
      // Subtracting 0.5 gives item space only while the item is unturned and still at x = 0.5. A
      // global x of 2.2 is stored as 1.7.
      const float xyz[3] = {float(global[i].x - 0.5), float(global[i].y), float(global[i].z)};
      patch->SetPosition(i, xyz);
    }
    item->GetEditorObject().AddPatch(patch);
    return patch;
  }
  std::vector<std::u16string> LayerNames() {
    std::vector<std::u16string> out;
    const S3DMeshEditor& e = item->GetEditorObject();
    for (uint32_t i = 0; i < e.GetWeightLayerCount(); ++i) out.push_back(e.GetWeightLayerName(i));
    return out;
  }
  void RunAutoMap(const char16_t* ref) {
    // The reference goes in first because setting the boolean to true runs the command at once.
    // Setting it to true again runs it again, which the tests rely on for repeated maps.
    item->SetString(Item::propBoneRef, ref);
    item->SetBoolean(Item::propBoneAutoMap, true);
  }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  Bone* root = nullptr;
  Bone* nearBone = nullptr;
  Bone* farBone = nullptr;
  S3DSceneComposer::SpaceSerializer* plain = nullptr;
  Item* item = nullptr;
};

// The expected weights fit a falloff of 1.25 h - d, cut at zero and divided by the sum, where h is
// the distance to the nearest bone and d to the bone being weighed. For distances 1 and 1.2 that
// is 0.25 and 0.05, so 0.25 / 0.3 = 0.833 and 0.05 / 0.3 = 0.167. On a segment h is 0 and that
// bone takes everything.
TEST_F(BoneMapTest, AutoMapWeighsPointsByTheirNearestBones) {
  struct Case {
    S3DVector at;
    float root, nearW;
  };
  // Distances are to the segment, not to its infinite line. For (0, 0, 3) root is 2 away and near
  // about 2.97, beyond 1.25 x 2 = 2.5, so root alone weighs it.
  const Case cases[] = {
      {{1.0, 0, 0.5}, 1.0f / 1.2f, 0.2f / 1.2f},  // distances 1 and 1.2
      {{0.0, 0, 0.5}, 1.0f, 0.0f},                // on root's segment
      {{1.1, 0, 0.5}, 0.5f, 0.5f},                // equally near
      {{-1.0, 0, 0.5}, 1.0f, 0.0f},               // near at 3.2: past 1.25 h
      {{0.0, 0, 3.0}, 1.0f, 0.0f},                // past root's end: distance 2
      {{0.0, 0, -1.0}, 1.0f, 0.0f},               // behind root's start: distance 1
      {{2.2, 0, 1.5}, 0.0f, 1.0f},                // past near's end
  };
  std::vector<S3DVector> points;
  for (const Case& c : cases) points.push_back(c.at);
  Patch* patch = AddPoints(points);
  RunAutoMap(u"root");
  // far weighs no point: no layer for it.
  ASSERT_EQ(LayerNames(), (std::vector<std::u16string>{u"root", u"near"}));
  const S3DMeshEditor& e = item->GetEditorObject();
  for (uint32_t layer = 0; layer < 2; ++layer)
    EXPECT_EQ(e.GetWeightLayerInfo(layer)->m_flags, S3DMeshEditor::WEIGHT_LAYER_BONE);
  // Layer 0 is root and layer 1 is near, as the name check above has established.
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(patch->GetWeight(i, 0), cases[i].root, 1e-5) << i;
    EXPECT_NEAR(patch->GetWeight(i, 1), cases[i].nearW, 1e-5) << i;
  }
  // Bind: item⁻¹ x bone, here translations alone.
  EXPECT_FLOAT_EQ(e.GetWeightLayerInfo(0)->m_matBind[3], -0.5f);
  // near stands at global x 2.2 and the item at 0.5, hence 1.7 in the fourth entry of the first
  // row.
  EXPECT_FLOAT_EQ(e.GetWeightLayerInfo(1)->m_matBind[3], 1.7f);
  EXPECT_FLOAT_EQ(e.GetWeightLayerInfo(1)->m_matBind[0], 1.0f);
}

TEST_F(BoneMapTest, LayersAreMadeInTheOrderBonesFirstWeighAPointAndARunReplacesThem) {
  // The first point lies on near's segment and the second on root's, so near gets its layer first
  // although root comes first in the tree.
  AddPoints({{2.2, 0, 0.5}, {0.0, 0, 0.5}});  // near first
  // A layer without the bone flag, which each run has to leave in place at the front.
  item->GetEditorObject().InsertWeightLayer(0, u"paint");
  RunAutoMap(u"root");
  EXPECT_EQ(LayerNames(), (std::vector<std::u16string>{u"paint", u"near", u"root"}));
  RunAutoMap(u"root");
  EXPECT_EQ(LayerNames(), (std::vector<std::u16string>{u"paint", u"near", u"root"}));
  // From a sub-bone only its subtree maps.
  RunAutoMap(u"near");
  EXPECT_EQ(LayerNames(), (std::vector<std::u16string>{u"paint", u"near"}));
}

TEST_F(BoneMapTest, AutoMapNeedsABoneReference) {
  Patch* patch = AddPoints({{0.0, 0, 0.5}});
  RunAutoMap(u"root");
  // One successful map first, so that the failing runs below have something they could wrongly
  // clear.
  ASSERT_EQ(LayerNames().size(), 1u);
  // A plain space, a missing name: the maps stay as they are.
  for (const char16_t* ref : {u"plain", u"nothing", u""}) {
    RunAutoMap(ref);
    // The length of the reference tells the failing case apart in the output: 5, 7 or 0.
    EXPECT_EQ(LayerNames(), (std::vector<std::u16string>{u"root"})) << std::u16string(ref).size();
    EXPECT_EQ(patch->GetWeight(0, 0), 1.0f);
  }
  // Without a composition nothing happens.
  Item loose;
  loose.SetString(Item::propBoneRef, u"root");
  loose.SetBoolean(Item::propBoneAutoMap, true);
  loose.SetBoolean(Item::propBoneMatrixMap, true);
  EXPECT_EQ(loose.GetEditorObject().GetWeightLayerCount(), 0u);
}

TEST_F(BoneMapTest, AnUnnamedBoneIsLeftOutWithItsSubtree) {
  Bone* hidden = new Bone;
  composition->AddItemChildOf(root, hidden, u"");
  // This bone has a name of its own, yet it must be missing from the result because its parent has
  // none.
  Bone* below = AddBone(hidden, u"below", S3DVector{0, 5, 0});
  (void)below;
  std::vector<Item::BoneSegment> segments;
  Item::CollectBoneSegments(*item, *root, *composition, segments);
  std::vector<std::u16string> paths;
  for (const Item::BoneSegment& s : segments) paths.push_back(s.path.GetString());
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"root", u"near", u"far"}));
  // Item space, unit direction, length of the handle.
  EXPECT_FLOAT_EQ(segments[1].origin[0], 1.7f);
  EXPECT_FLOAT_EQ(segments[1].direction[2], 1.0f);
  EXPECT_FLOAT_EQ(segments[1].length, 1.0f);
}

TEST_F(BoneMapTest, ClearRemovesOnlyBoneLayers) {
  AddPoints({{0.0, 0, 0.5}});
  S3DMeshEditor& e = item->GetEditorObject();
  // b1 and b2 are neighbours on purpose: a loop that steps forward after removing a layer would
  // skip b2.
  const char16_t* names[] = {u"b0", u"paint", u"b1", u"b2", u"mask"};
  const bool bone[] = {true, false, true, true, false};
  for (uint32_t i = 0; i < 5; ++i) {
    e.InsertWeightLayer(i, names[i]);
    if (bone[i]) e.GetWeightLayerInfo(i)->m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
  }
  e.GetPatchAt(0)->SetWeight(0, 1, 0.25f);
  e.GetPatchAt(0)->SetWeight(0, 4, 0.75f);
  item->SetBoolean(Item::propBoneClearMap, true);
  EXPECT_EQ(LayerNames(), (std::vector<std::u16string>{u"paint", u"mask"}));
  // The weights must move along with their layers: paint goes from index 1 to 0 and mask from 4 to
  // 1.
  EXPECT_EQ(e.GetPatchAt(0)->GetWeight(0, 0), 0.25f);
  EXPECT_EQ(e.GetPatchAt(0)->GetWeight(0, 1), 0.75f);
}

TEST_F(BoneMapTest, MatrixMapBindsResolvedBoneLayersToTheirCurrentTransform) {
  // Both the item and the bone are turned, so a wrong multiplication order or a missing inverse
  // shows up in the translation, which translations alone would hide.
  item->SetMatrix(1, Turn(0.4));
  item->UpdateItemTransform();
  nearBone->SetMatrix(1, Turn(-0.9));
  nearBone->UpdateItemTransform();
  AddPoints({{0.0, 0, 0.5}});
  S3DMeshEditor& e = item->GetEditorObject();
  // Three cases: a bone layer whose name resolves, a bone layer whose name does not, and a layer
  // with a bone's name but no bone flag. Only the first may be bound.
  const char16_t* names[] = {u"near", u"missing", u"near"};
  const uint32_t flags[] = {S3DMeshEditor::WEIGHT_LAYER_BONE, S3DMeshEditor::WEIGHT_LAYER_BONE, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    e.InsertWeightLayer(i, names[i]);
    S3DMeshEditor::WeightLayerInfo* info = e.GetWeightLayerInfo(i);
    info->m_flags = flags[i];
    info->m_reserved[1] = 77;
    // A filler that no correct bind would consist of, so untouched matrices can be recognised
    // afterwards.
    for (float& v : info->m_matBind) v = 3.0f;
  }
  item->SetBoolean(Item::propBoneMatrixMap, true);
  // Reference in double: Q (B, T - P).
  S3DMatrix m, b;
  S3DVector p, t;
  item->GetGlobalTransform(m, p);
  nearBone->GetGlobalTransform(b, t);
  S3DMatrix q;
  q.SetInverse(m);
  // With these angles the linear part is a turn by -0.9 - 0.4 = -1.3, and the offset (1.7, 0, 0)
  // turned by -0.4 gives about (1.566, -0.662, 0).
  const S3DMatrix linear = q * b;
  const S3DVector move = q * S3DVector{t.x - p.x, t.y - p.y, t.z - p.z};
  const double moveRows[3] = {move.x, move.y, move.z};
  const float* bind = e.GetWeightLayerInfo(0)->m_matBind;
  for (int r = 0; r < 3; ++r) {
    // The bind matrix is stored row by row, four floats to a row, with the translation in the
    // fourth column.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(bind[4 * r + c], linear.m[r][c], 1e-5) << r << c;
    EXPECT_NEAR(bind[4 * r + 3], moveRows[r], 1e-5) << r;
  }
  EXPECT_EQ(bind[15], 1.0f);
  EXPECT_EQ(e.GetWeightLayerInfo(0)->m_reserved[1], 77u);  // the other words stay
  for (uint32_t i : {1u, 2u})
    for (float v : e.GetWeightLayerInfo(i)->m_matBind) EXPECT_EQ(v, 3.0f) << i;
}

// --- instance baking

class BakeInstancesTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    held = new editor_item_test::ItemInComposition;
    S3DItemInstancingSerializer& in = held->item->GetInstancing();
    while (in.GetInstanceCount()) in.RemoveInstance(0, held->item);  // a new item holds one
  }
  void TearDown() override {
    delete held;
    HeapBalancedTest::TearDown();
  }
  void AddInstance(const S4DFloatMatrix& m, const S3DColor& c) {
    S3DItemInstancingSerializer& in = held->item->GetInstancing();
    // Inserting at the current count appends, so instances keep the order in which a test adds
    // them.
    in.InsertInstance(in.GetInstanceCount(), m, c, held->item);
  }
  editor_item_test::ItemInComposition* held = nullptr;
};

// The scale touches only the linear part; the translation is passed on unscaled.
S4DFloatMatrix Placed(double turn, float scale, float x, float y, float z) {
  S3DMatrix m = Turn(turn);
  for (auto& row : m.m)
    for (double& v : row) v *= scale;
  return S4DFloatMatrix(m, S3DVector{x, y, z});
}

// Follows each point, normal and colour through three instances. The second one turns by pi/2,
// scales by 2 and moves by 5 in y, so the grid point (1, 0, 0) lands on (0, 7, 0), and its normal
// would have length 2 if it were not normalised.
TEST_F(BakeInstancesTest, EachInstanceBecomesCopiesOfThePatchesAndOneIdentityInstanceRemains) {
  Item& item = *held->item;
  Patch* p = AddGrid(item.GetEditorObject(), 2, 2);
  p->SetName(MSystem::SString(u"p"));
  for (uint32_t i = 0; i < 4; ++i) {
    const float up[3] = {0, 0, 1};
    std::copy(up, up + 3, p->GetNormal(i));
    *p->GetColor(i) = S3DColor{0x80FF40FFu, 0x00000010u};
  }
  const S4DFloatMatrix m[3] = {Placed(0.0, 1.0f, 10, 0, 0), Placed(M_PI / 2, 2.0f, 0, 5, 0), Placed(0.3, 1.0f, 0, 0, 7)};
  const S3DColor c[3] = {{0xFFFFFFFFu, 0}, {0x7F808080u, 0x00010203u}, {0x00FFFFFFu, 0}};
  for (int i = 0; i < 3; ++i) AddInstance(m[i], c[i]);
  item.SetBoolean(Item::propBakeInstanceToMesh, true);

  S3DMeshEditor& e = item.GetEditorObject();
  ASSERT_EQ(e.GetPatchCount(), 3u);
  const char16_t* names[] = {u"p", u"p1", u"p2"};
  for (uint32_t k = 0; k < 3; ++k) {
    Patch* patch = e.GetPatchAt(k);
    EXPECT_EQ(std::u16string(patch->GetName().GetString()), names[k]);
    EXPECT_TRUE(patch->IsModified());
    EXPECT_TRUE(patch->AreFaceNormalsStale());
    for (uint32_t i = 0; i < 4; ++i) {
      const float local[3] = {float(i % 2), float(i / 2), 0.0f};
      for (int r = 0; r < 3; ++r) {
        // The z column is left out because the grid points have z = 0.
        const float want = m[k].m[r][0] * local[0] + m[k].m[r][1] * local[1] + m[k].m[r][3];
        EXPECT_NEAR(patch->GetPosition(i)[r], want, 1e-5) << k << i << r;
      }
      const float* n = patch->GetNormal(i);
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5);  // made unit again after scale 2
      // The expected colour is built with the colour type's own multiplication, instance colour
      // first, so this checks that baking applies that product and not how the product is
      // computed.
      S3DColor want = c[k];
      want *= S3DColor{0x80FF40FFu, 0x00000010u};
      EXPECT_EQ(*patch->GetColor(i), want) << k << i;
    }
  }
  S3DItemInstancingSerializer& in = item.GetInstancing();
  ASSERT_EQ(in.GetInstanceCount(), 1u);
  S4DFloatMatrix only;
  S3DColor record{};
  ASSERT_TRUE(in.GetInstance(0, only, record));
  EXPECT_EQ(only, S4DFloatMatrix());
  EXPECT_EQ(record, (S3DColor{0xFFFFFFFFu, 0u}));
  // The stored text holds that one instance.
  in.ReloadInstanceText();
  EXPECT_EQ(in.GetInstanceCount(), 1u);
}

TEST_F(BakeInstancesTest, OneInstanceTransformsInPlaceAndNoneLeavesThePatches) {
  Item& item = *held->item;
  Patch* p = AddGrid(item.GetEditorObject(), 2, 1);
  p->SetName(MSystem::SString(u"body"));
  item.SetBoolean(Item::propBakeInstanceToMesh, true);  // no instance: the points stay
  EXPECT_EQ(p->GetPosition(1)[0], 1.0f);
  S3DItemInstancingSerializer& in = item.GetInstancing();
  EXPECT_EQ(in.GetInstanceCount(), 1u);
  // Baking with no instance has just left one behind. It must be removed, or the next bake would
  // see two instances and make a second patch.
  in.RemoveInstance(0, held->item);
  AddInstance(Placed(0.0, 3.0f, 1, 2, 3), S3DColor{0xFFFFFFFFu, 0});
  item.SetBoolean(Item::propBakeInstanceToMesh, true);
  ASSERT_EQ(item.GetEditorObject().GetPatchCount(), 1u);
  // Point 1 is (1, 0, 0): 3 x 1 + 1 = 4 in x, with y and z coming from the translation alone.
  // Reading through p also shows that the patch itself was changed, not replaced by a copy.
  EXPECT_EQ(p->GetPosition(1)[0], 4.0f);
  EXPECT_EQ(p->GetPosition(1)[1], 2.0f);
  EXPECT_EQ(p->GetPosition(1)[2], 3.0f);
  EXPECT_EQ(std::u16string(p->GetName().GetString()), u"body");
}

TEST(TransformPatchTest, AZeroNormalStaysZero) {
  S3DMeshEditor editor;
  Patch* p = AddGrid(editor, 1, 1);
  const float zero[3] = {0, 0, 0};
  std::copy(zero, zero + 3, p->GetNormal(0));
  // Dividing by the zero length would give NaN, which compares unequal to 0 and fails the check
  // below. The position check then shows that the patch was still transformed.
  Item::TransformPatch(*p, Placed(0.5, 2.0f, 1, 1, 1), S3DColor{0xFFFFFFFFu, 0});
  for (int r = 0; r < 3; ++r) EXPECT_EQ(p->GetNormal(0)[r], 0.0f);
  EXPECT_EQ(p->GetPosition(0)[2], 1.0f);
}

}  // namespace
}  // namespace MirelGL
