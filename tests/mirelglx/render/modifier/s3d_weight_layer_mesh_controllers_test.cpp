// The normal and displacement modifiers: the layer choice, the bend toward
// the fixed normal and the push along the normals, patches left alone.
#include "common/mirelglx/render/modifier/s3d_weight_layer_mesh_controllers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_weight_layer_mesh_controllers_test {

using namespace modifier_test;

// Work and source alike: a 3 x 1 flat strip with layers "a" and "b";
// weights of point p: layer a {0, 0.5, 1}[p], layer b 0.25.
struct Pair {
  Editor work, source;
  Pair() {
    for (Editor* e : {&work, &source}) {
      e->InsertWeightLayer(0, u"a");
      e->InsertWeightLayer(1, u"b");
      Patch* p = AddFlatGrid(*e, u"strip", 3, 2);
      for (uint32_t k = 0; k < p->GetPointCount(); ++k) {
        p->SetWeight(k, 0, 0.5f * (k % 3));
        p->SetWeight(k, 1, 0.25f);
      }
    }
  }
  // The normals an update gives the strip.
  std::vector<float> Computed() {
    Editor ref;
    ref.CopyFrom(source);
    ref.GetPatchAt(0)->UpdateNormals();
    return Vec(ref.GetPatchAt(0)->GetNormal(0));
  }
};

TEST(NormalMeshControllerTest, NormalsBendByCoverageTimesWeight) {
  const uint64_t before = UsedBlocks();
  {
    const struct {
      const char16_t* layer;
      double coverage;
      float g[3];  // the bend of points 0, 1, 2 of a line
    } rows[] = {
        {u"a", 1.0, {0.0f, 0.5f, 1.0f}},   {u"a", 0.5, {0.0f, 0.25f, 0.5f}}, {u"a", 4.0, {0.0f, 1.0f, 1.0f}},
        {u"b", 1.0, {0.25f, 0.25f, 0.25f}}, {u"none", 1.0, {0.0f, 0.5f, 1.0f}}, {u"a", -1.0, {0.0f, 0.0f, 0.0f}},
        {u"a", 0.0, {0.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : rows) {
      Pair pair;
      const std::vector<float> n = pair.Computed();
      ASSERT_NEAR(std::fabs(n[2]), 1.0f, 1e-6);
      S3DNormalMeshController c;
      c.SetString(0, row.layer);
      c.SetVector(1, S3DVector{2.0, 0.0, 0.0});  // not of unit length: kept as it is
      c.SetScalar(2, row.coverage);
      EXPECT_EQ(c.ApplyToMesh(&pair.work, &pair.source), &pair.work);
      Patch* b = pair.work.GetPatchAt(0);
      EXPECT_TRUE(b->GetFlags() & Patch::PATCH_TRIANGLE_MESH);
      EXPECT_TRUE(pair.work.IsModified() && pair.work.IsDataDirty());
      for (uint32_t k = 0; k < b->GetPointCount(); ++k) {
        const float g = row.g[k % 3];
        const std::vector<float> want = {0.0f + (2.0f - 0.0f) * g, 0.0f, n[2] + (0.0f - n[2]) * g};
        EXPECT_EQ(Vec(b->GetNormal(k)), want) << std::u16string(row.layer).size() << " " << row.coverage << " " << k;
      }
      // Later updates keep the normals written here.
      const std::vector<float> kept = Vec(b->GetNormal(2));
      pair.work.Update(Editor::BuildOptions{});
      EXPECT_EQ(Vec(b->GetNormal(2)), kept);
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(NormalMeshControllerTest, PatchesLeftAloneAndASourceWithoutLayers) {
  Pair pair;
  // A second patch that differs in size, a third flagged in the source.
  AddFlatGrid(pair.work, u"w", 2, 2);
  AddFlatGrid(pair.source, u"s", 3, 2);
  AddFlatGrid(pair.work, u"x", 2, 2);
  AddFlatGrid(pair.source, u"x", 2, 2, 0, 0, Patch::PATCH_NO_COLLIDER);
  AddFlatGrid(pair.work, u"extra", 2, 2);  // past the source's patches
  S3DNormalMeshController c;
  c.ApplyToMesh(&pair.work, &pair.source);
  EXPECT_TRUE(pair.work.GetPatchAt(0)->GetFlags() & Patch::PATCH_TRIANGLE_MESH);
  for (uint32_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(pair.work.GetPatchAt(i)->GetFlags() & Patch::PATCH_TRIANGLE_MESH) << i;
    EXPECT_EQ(Vec(pair.work.GetPatchAt(i)->GetNormal(0)), (std::vector<float>{0, 0, 0})) << i;
  }
  Editor work, source;
  AddFlatGrid(work, u"w", 2, 2);
  AddFlatGrid(source, u"w", 2, 2);
  work.Update(Editor::BuildOptions{});
  const std::vector<float> n = Vec(work.GetPatchAt(0)->GetNormal(0));
  c.ApplyToMesh(&work, &source);
  EXPECT_FALSE(work.IsModified());
  EXPECT_EQ(Vec(work.GetPatchAt(0)->GetNormal(0)), n);
}

TEST(DisplacementMeshControllerTest, PointsMoveAlongTheirNormals) {
  const uint64_t before = UsedBlocks();
  {
    const struct {
      const char16_t* layer;
      double scale, base;
      float t[3];  // the push of points 0, 1, 2 of a line
    } rows[] = {
        {u"a", 1.0, 0.0, {0.0f, 0.5f, 1.0f}},    {u"a", 2.0, 0.5, {-1.0f, 0.0f, 1.0f}},
        {u"b", 4.0, 0.0, {1.0f, 1.0f, 1.0f}},    {u"nothing", 1.0, 0.0, {0.0f, 0.5f, 1.0f}},
        {u"a", 0.0, 0.0, {0.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : rows) {
      Pair pair;
      const std::vector<float> n = pair.Computed();
      S3DDisplacementMeshController c;
      EXPECT_EQ(c.GetScalar(1), 1.0);
      c.SetString(0, row.layer);
      c.SetScalar(1, row.scale);
      c.SetScalar(2, row.base);
      c.ApplyToMesh(&pair.work, &pair.source);
      Patch* b = pair.work.GetPatchAt(0);
      EXPECT_FALSE(b->GetFlags() & Patch::PATCH_TRIANGLE_MESH);
      EXPECT_TRUE(b->AreFaceNormalsStale());
      for (uint32_t k = 0; k < b->GetPointCount(); ++k) {
        const std::vector<float> p = Vec(pair.source.GetPatchAt(0)->GetPosition(k));
        const float t = row.t[k % 3];
        EXPECT_EQ(Vec(b->GetPosition(k)), (std::vector<float>{p[0], p[1], n[2] * t + p[2]})) << k;
      }
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(DisplacementMeshControllerTest, ATriangleMeshKeepsItsNormalsWhateverTheirLength) {
  // Normal then displacement: the bent normals of length 3 push three times
  // as far.
  Pair pair;
  S3DNormalMeshController normal;
  normal.SetString(0, u"b");
  normal.SetVector(1, S3DVector{0.0, 3.0, 0.0});
  normal.SetScalar(2, 4.0);  // 4 x 0.25: the fixed normal itself
  S3DDisplacementMeshController push;
  push.SetString(0, u"a");
  normal.ApplyToMesh(&pair.work, &pair.source);
  push.ApplyToMesh(&pair.work, &pair.source);
  Patch* b = pair.work.GetPatchAt(0);
  for (uint32_t k = 0; k < b->GetPointCount(); ++k) {
    const std::vector<float> p = Vec(pair.source.GetPatchAt(0)->GetPosition(k));
    EXPECT_EQ(Vec(b->GetNormal(k)), (std::vector<float>{0, 3, 0}));
    EXPECT_EQ(Vec(b->GetPosition(k)), (std::vector<float>{p[0], p[1] + 3.0f * 0.5f * (k % 3), p[2]})) << k;
  }
}

TEST(WeightLayerMeshControllersTest, PropertiesAndTheLayerChoiceList) {
  S3DNormalMeshController n;
  S3DDisplacementMeshController d;
  EXPECT_EQ(std::u16string(n.GetPropertyKey(1)), u"normal");
  EXPECT_EQ(n.GetPropertyType(1), 2);
  EXPECT_EQ(n.GetPropertyFlags(0), 5u);
  S3DVector v;
  EXPECT_EQ(n.GetVector(v, 1).z, -1.0);
  EXPECT_EQ(n.GetScalar(2), 1.0);
  EXPECT_EQ(std::u16string(n.GetString(0)), u"");
  EXPECT_EQ(std::u16string(n.GetGroupCaption(0)), u"法線");
  EXPECT_EQ(std::u16string(d.GetGroupCaption(0)), u"ディスプレイスメント");
  EXPECT_EQ(std::u16string(d.GetPropertyKey(2)), u"base_weight");
  double lo = 0, hi = 0;
  EXPECT_TRUE(d.GetPropertyRange(1, lo, hi));
  EXPECT_EQ(hi, 10.0);
  EXPECT_FALSE(d.GetPropertyRange(0, lo, hi));
  // Without an owner the list is empty, and still answered.
  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(n.GetChoiceList(0, list));
  EXPECT_TRUE(d.GetChoiceList(0, list));
  EXPECT_EQ(list.GetLength(), 0u);
  EXPECT_FALSE(n.GetChoiceList(1, list));
  // The layer text is not checked against anything.
  d.SetString(0, u"no such layer");
  EXPECT_EQ(std::u16string(d.GetString(0)), u"no such layer");
}

}  // namespace
}  // namespace MirelGL
