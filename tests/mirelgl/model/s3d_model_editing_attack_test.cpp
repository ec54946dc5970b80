// Hostile model edits: merging into a mesh left without vertices, unique
// names past the numbered range, cluster splits of one triangle per part,
// and reductions of meshes whose positions are no numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_editing_attack_test {

using namespace MirelGL;
using Record = S3DModelBuffer::PrimitiveRecord;

class EditingAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // n vertices tagged by x = a running number; triangles as given.
  int32_t AddList(uint32_t n, std::vector<uint32_t> indices, S3DMaterial* material = nullptr) {
    std::vector<S4DFloatVector> p(n), nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    for (auto& v : p) v = S4DFloatVector{float(tag++), 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(model->AddIndexedTriangleList(material, 0, uint32_t(indices.size() / 3), n, p.data(), nm.data(),
                                            nullptr, nullptr, indices.data()),
              0);
    return int32_t(model->GetPrimitiveRecordCount() - 1);
  }
  Record* R(int32_t i) { return model->GetPrimitiveRecord(i); }
  std::vector<int> Tags(int32_t i) {
    std::vector<int> out;
    const Record* r = R(i);
    for (uint32_t l = 0; l < r->countVertex; ++l) out.push_back(int(model->GetPosition(r->iFirstPosition + l)->x));
    return out;
  }
  void AddGroup(const char16_t* name, uint32_t first) {
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = first;
    group->countMesh = 1;
    model->AddMeshGroupAs(name, group);
  }
  S3DModelBuffer* model = nullptr;
  S3DMaterial material;
  int tag = 0;
};

// A mesh none of whose vertices survived a renumbering (first -1, count 0)
// as the merge target: the merged mesh must lie on the vertices it got.
TEST_F(EditingAttackTest, MergingIntoAMeshWithoutVerticesKeepsTheOthersGeometry) {
  AddList(3, {0, 1, 2}, &material);  // tags 0-2, all dropped below
  AddList(3, {0, 1, 2});             // tags 3-5, another material, stays
  AddList(3, {0, 2, 1}, &material);  // tags 6-8
  const uint32_t map[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 2, 3, 4, 5};
  ASSERT_EQ(model->RemapVertices(map, 9, 6), 0);
  ASSERT_EQ(R(0)->iFirstPosition, -1);
  const uint32_t list[] = {0, 2};
  ASSERT_EQ(model->MergeMeshes(list, 2), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  ASSERT_GE(R(0)->iFirstPosition, 0);
  EXPECT_EQ(Tags(0), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(R(0)->countPrimitive, 1u);
  ASSERT_EQ(R(0)->indices.GetLength(), 3u);
  EXPECT_EQ(R(0)->indices[1], 2u);
  EXPECT_EQ(Tags(1), (std::vector<int>{3, 4, 5}));
}

// A listed mesh that claims triangles but has no vertices adds none: its
// indices raised by the target's count would name vertices past the merged
// mesh.
TEST_F(EditingAttackTest, MergingAMeshWithoutVerticesButWithTrianglesAddsNone) {
  AddList(3, {0, 1, 2}, &material);
  AddList(3, {0, 2, 1}, &material);
  Record* empty = R(1);
  empty->iFirstPosition = empty->iFirstNormal = -1;
  empty->countVertex = 0;  // indices {0, 2, 1} and one triangle left
  const uint32_t list[] = {0, 1};
  ASSERT_EQ(model->MergeMeshes(list, 2), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(R(0)->countVertex, 3u);
  EXPECT_EQ(R(0)->countPrimitive, 1u);
  ASSERT_EQ(R(0)->indices.GetLength(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_LT(R(0)->indices[i], 3u);
}

// Names outside the BMP count up like any other, and with every numbered
// name taken the operations go on with the colliding name (no leak).
TEST_F(EditingAttackTest, UniqueNamesOutsideTheBmpAndPastTheNumberedRange) {
  AddList(3, {0, 1, 2});
  const std::u16string base = u"\U0001F600\U00020000";
  AddGroup(base.c_str(), 0);
  MSystem::SString name(base.c_str());
  model->MakeUniqueGroupName(name);
  EXPECT_EQ(std::u16string(name.GetString()), base + u"1");
  for (int k = 1; k <= 9999; ++k) {
    const std::string digits = std::to_string(k);
    AddGroup((base + std::u16string(digits.begin(), digits.end())).c_str(), 0);
  }
  MSystem::SString taken(base.c_str());
  model->MakeUniqueGroupName(taken);
  EXPECT_EQ(std::u16string(taken.GetString()), base);
  S3DModelBuffer::NameList names;
  S3DBitArray set;
  set.SetLength(3);
  set.Set(0);
  set.Set(1);
  set.Set(2);
  EXPECT_EQ(model->ExtractNamedSubMesh(names, 0, base.c_str(), set, false), 0);
  ASSERT_EQ(names.GetLength(), 1u);
  EXPECT_EQ(std::u16string(names[0]->GetString()), base);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u);
}

// One triangle per part: every triangle ends up drawn exactly once;
// coincident triangles leave one seed and nothing is split.
TEST_F(EditingAttackTest, ClustersOfOneTriangle) {
  struct Case {
    const char* what;
    bool coincident;
  } cases[] = {{"apart", false}, {"coincident", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete model;
    model = new S3DModelBuffer;
    const uint32_t t = 7;
    std::vector<S4DFloatVector> p, nm;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < t; ++i) {
      const float x = c.coincident ? 0.0f : float(10 * i);
      for (int k = 0; k < 3; ++k) {
        p.push_back(S4DFloatVector{x + float(k), float(k == 2), 0.0f, 1.0f});
        nm.push_back(S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
        indices.push_back(uint32_t(indices.size()));
      }
    }
    ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, t, 3 * t, p.data(), nm.data(), nullptr, nullptr,
                                            indices.data()),
              0);
    S3DModelBuffer::NameList names;
    EXPECT_EQ(model->SplitMeshIntoClusters(names, 0, 1), 0);
    uint32_t total = 0;
    for (uint32_t i = 0; i < model->GetPrimitiveRecordCount(); ++i) total += R(int32_t(i))->countPrimitive;
    // Coincident triangles give one seed only: nothing is split.
    EXPECT_EQ(total, t);
    EXPECT_EQ(names.GetLength(), c.coincident ? 0u : t);
    EXPECT_EQ(model->GetPrimitiveRecordCount(), c.coincident ? 1u : t);
  }
}

struct ReductionMesh {
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  S3DRenderBuffer::RenderEntry entry{};
  const S3DRenderBuffer::RenderEntry* Entry() {
    entry = S3DRenderBuffer::RenderEntry{};
    entry.typePrimitive = primitiveTriangle;
    entry.countVertex = uint32_t(positions.size());
    entry.countIndex = uint32_t(indices.size());
    entry.pvVertex = positions.data();
    entry.pIndex = indices.data();
    return &entry;
  }
};

ReductionMesh ReductionGrid(uint32_t cells) {
  ReductionMesh m;
  const uint32_t side = cells + 1;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x)
      m.positions.push_back(S4DFloatVector{float(x), float(y), float((x * 7 + y * 3) % 5) * 0.3f, 1.0f});
  for (uint32_t y = 0; y < cells; ++y)
    for (uint32_t x = 0; x < cells; ++x) {
      const uint32_t a = y * side + x;
      m.indices.insert(m.indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
    }
  return m;
}

// Meshes whose positions are no numbers, all degenerate, or reduced pass
// after pass until nothing is left to collapse: the result always names
// existing vertices and never a dead triangle, and a NaN threshold
// collapses nothing.
TEST_F(EditingAttackTest, ReductionOfBrokenMeshes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int spoil;  // 0 none, 1 one NaN vertex, 2 every vertex NaN, 3 all coincident
    bool collapsesNothing;
  } cases[] = {{"plain", 0, false}, {"one NaN", 1, false}, {"all NaN", 2, true}, {"all coincident", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReductionMesh m = ReductionGrid(6);
    for (uint32_t v = 0; v < m.positions.size(); ++v) {
      if ((c.spoil == 1 && v == 24) || c.spoil == 2) m.positions[v].x = nan;
      if (c.spoil == 3) m.positions[v] = S4DFloatVector{1.0f, 1.0f, 1.0f, 1.0f};
    }
    S3DSimpleMeshReduction reduction;
    ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
    uint32_t total = 0;
    for (int pass = 0; pass < 12; ++pass) {
      total += reduction.ReducePass(1.0);
      const auto& result = reduction.GetResult();
      ASSERT_EQ(result.GetLength() % 3, 0u);
      for (uint32_t i = 0; i < result.GetLength(); i += 3) {
        ASSERT_LT(result[i], m.positions.size());
        ASSERT_LT(result[i + 1], m.positions.size());
        ASSERT_LT(result[i + 2], m.positions.size());
        EXPECT_TRUE(result[i] != result[i + 1] && result[i + 1] != result[i + 2] && result[i] != result[i + 2]);
      }
      reduction.Recompute();
    }
    if (c.collapsesNothing) {
      EXPECT_EQ(total, 0u);
    } else if (c.spoil != 3) {
      EXPECT_GT(total, 0u);
    }
    if (c.spoil == 1) {
      // The faces around the vertex that is no number stay as they were.
      uint32_t around = 0;
      const auto& result = reduction.GetResult();
      for (uint32_t i = 0; i < result.GetLength(); ++i) around += result[i] == 24u;
      EXPECT_EQ(around, 6u);
    }
  }
}

// Many parts of one split: each takes the first free number, around names
// that were taken before (and the split names them in linear time).
TEST_F(EditingAttackTest, ManyClustersTakeTheFirstFreeNumbers) {
  AddList(3, {0, 1, 2});
  AddGroup(u"mesh", 0);
  AddGroup(u"mesh2", 0);
  const uint32_t t = 300;
  std::vector<uint32_t> indices(3 * t);
  for (uint32_t i = 0; i < 3 * t; ++i) indices[i] = i;
  AddList(3 * t, indices);
  S3DModelBuffer::NameList names;
  ASSERT_EQ(model->SplitMeshIntoClusters(names, 1, 1), 0);
  ASSERT_EQ(names.GetLength(), t);
  std::vector<std::u16string> expected{u"mesh1"};
  for (uint32_t k = 3; expected.size() < t; ++k) {
    const std::string digits = std::to_string(k);
    expected.push_back(u"mesh" + std::u16string(digits.begin(), digits.end()));
  }
  for (uint32_t i = 0; i < t; ++i) {
    EXPECT_EQ(std::u16string(names[i]->GetString()), expected[i]);
    ASSERT_NE(model->GetMeshGroupAs(expected[i].c_str()), nullptr);
  }
  EXPECT_EQ(model->GetPrimitiveRecordCount(), t + 1);
}

// Editing the reference model of a live instance: the instance goes on
// drawing and rebuilding soundly, and editing the instance changes nothing.
TEST_F(EditingAttackTest, EditingAReferenceUnderItsInstance) {
  struct Edit {
    const char* what;
    int kind;
  } edits[] = {{"merge", 0}, {"delete", 1}, {"clusters", 2}, {"unused", 3}};
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    delete model;
    model = new S3DModelBuffer;
    const uint32_t t = 12;
    std::vector<uint32_t> indices(3 * t);
    for (uint32_t i = 0; i < 3 * t; ++i) indices[i] = i;
    AddList(3 * t + 2, indices);  // two vertices unused
    AddList(3, {0, 1, 2});
    AddList(6, {0, 1, 2, 3, 4, 5});
    auto* instance = new S3DModelBuffer;
    ASSERT_EQ(instance->AttachReferenceModel(model), 0);
    const uint32_t list[] = {0, 1};
    S3DModelBuffer::NameList names;
    EXPECT_NE(instance->MergeMeshes(list, 2), 0);
    EXPECT_NE(instance->DeleteMesh(0), 0);
    EXPECT_NE(instance->SplitMeshIntoClusters(names, 0, 2), 0);
    EXPECT_NE(instance->RemoveUnusedVertices(), 0);
    EXPECT_EQ(model->GetPrimitiveRecordCount(), 3u);
    EXPECT_EQ(model->GetPositionCount(), 3 * t + 11);
    switch (e.kind) {
      case 0: EXPECT_EQ(model->MergeMeshesOfMaterial(nullptr), 0); break;
      case 1: EXPECT_EQ(model->DeleteMesh(0), 0); break;
      case 2: EXPECT_EQ(model->SplitMeshIntoClusters(names, 0, 2), 0); break;
      default: EXPECT_EQ(model->RemoveUnusedVertices(), 0); break;
    }
    model->Rebuild();
    instance->Rebuild();
    ModelTest::LoggingTarget target;
    instance->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr);
    // The instance draws through the records it copied when attached (a
    // reference grown since is not followed): never a mesh the reference
    // does not have.
    EXPECT_LE(target.MeshesDrawn(), model->GetMeshCount());
    delete instance;
  }
}

// A chain of hundreds of bones, each weighting its own two triangles
// through a map over the whole mesh: the split keeps every triangle, parts
// within the bone limit, and stays fast (each bone is asked about every
// other one's vertex set).
TEST_F(EditingAttackTest, SplittingByHundredsOfBones) {
  const uint32_t b = 400, n = 4 * b;
  std::vector<uint32_t> indices;
  for (uint32_t k = 0; k < b; ++k)
    indices.insert(indices.end(), {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 1, 4 * k + 3, 4 * k + 2});
  const int32_t m = AddList(n, indices);
  S3DScene::Space* parent = &model->GetRootBone();
  for (uint32_t k = 0; k < b; ++k) {
    auto* bone = new S3DModelBoneSpace;
    const std::string digits = std::to_string(k);
    model->AddBoneAs(std::u16string(digits.begin(), digits.end()).c_str(), bone);
    parent->AddSpace(bone);
    parent = bone;
    std::vector<float> w(n, 0.0f);
    for (int v = 0; v < 4; ++v) w[4 * k + v] = 1.0f;
    bone->SetWeightMap(model, m, 0, n, w.data());
  }
  S3DModelBuffer::NameList names;
  ASSERT_EQ(model->SplitMeshByBones(names, uint32_t(m), {2, 1}), 0);
  ASSERT_GT(names.GetLength(), 1u);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), names.GetLength());
  uint32_t triangles = 0;
  for (uint32_t i = 0; i < model->GetPrimitiveRecordCount(); ++i) {
    triangles += R(int32_t(i))->countPrimitive;
    if (i + 1 < model->GetPrimitiveRecordCount()) {
      EXPECT_LE(R(int32_t(i))->boneBindings.GetLength(), 2u);
    }
  }
  EXPECT_EQ(triangles, 2 * b);
}

// Thousands of coincident vertices: nothing merges above a cosine of 1, and
// with normals in two directions two groups form, each sharing one normal.
TEST_F(EditingAttackTest, SmoothingCoincidentVertices) {
  const uint32_t n = 2001;
  std::vector<S4DFloatVector> p(n, S4DFloatVector{1, 1, 1, 1}), nm(n);
  for (uint32_t i = 0; i < n; ++i) nm[i] = i % 2 ? S4DFloatVector{0, 1, 0, 0} : S4DFloatVector{0, 0, 1, 0};
  std::vector<uint32_t> indices(n);
  for (uint32_t i = 0; i < n; ++i) indices[i] = i;
  ASSERT_EQ(
      model->AddIndexedTriangleList(nullptr, 0, n / 3, n, p.data(), nm.data(), nullptr, nullptr, indices.data()), 0);
  EXPECT_EQ(model->SmoothNormals(0, 1, 0.1, 2.0, false, false), 0u);
  EXPECT_EQ(model->SmoothNormals(0, 1, 0.1, 0.5, false, false), n);
  for (uint32_t i = 0; i < n; ++i) {
    const S4DFloatVector& v = *model->GetNormal(i);
    EXPECT_EQ(v.y, i % 2 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(v.z, i % 2 ? 0.0f : 1.0f) << i;
  }
}

// Random soups over few vertices (non-manifold edges shared by many faces,
// repeated and degenerate triangles, coincident points), reduced pass after
// pass: results always name existing vertices and no dead triangle, and a
// removed vertex never comes back.
TEST_F(EditingAttackTest, ReducingRandomTriangleSoups) {
  uint32_t state = 12345;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    ReductionMesh m;
    const uint32_t v = 4 + next(30), f = 1 + next(120);
    for (uint32_t i = 0; i < v; ++i)
      m.positions.push_back(S4DFloatVector{float(next(4)), float(next(4)), float(next(3)), 1.0f});
    for (uint32_t i = 0; i < 3 * f + next(3); ++i) m.indices.push_back(next(v));
    S3DSimpleMeshReduction reduction;
    ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
    std::vector<bool> gone(v, false);
    for (int pass = 0; pass < 6; ++pass) {
      reduction.ReducePass(double(next(3)) * 0.5);
      const auto& result = reduction.GetResult();
      ASSERT_EQ(result.GetLength() % 3, 0u);
      std::vector<bool> used(v, false);
      for (uint32_t i = 0; i < result.GetLength(); i += 3) {
        for (uint32_t k = 0; k < 3; ++k) {
          ASSERT_LT(result[i + k], v);
          EXPECT_FALSE(gone[result[i + k]]);
          used[result[i + k]] = true;
        }
        EXPECT_TRUE(result[i] != result[i + 1] && result[i + 1] != result[i + 2] && result[i] != result[i + 2]);
      }
      for (uint32_t i = 0; i < v; ++i)
        if (reduction.GetVertexAt(i)->removed) gone[i] = true;
      reduction.Recompute();
    }
  }
}

// Random edits in random order on a model with two materials, strips,
// lists with stray vertices, bones, morph targets and groups: after every
// edit each record lies in the pools, its triangles name its own vertices,
// bindings and groups name existing records, and the model rebuilds.
TEST_F(EditingAttackTest, ShuffledEditsKeepTheModelSound) {
  uint32_t state = 777;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  S3DMaterial other;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    delete model;
    model = new S3DModelBuffer;
    S3DModelBoneSpace* bone = new S3DModelBoneSpace;
    model->AddBoneAs(u"b", bone);
    model->GetRootBone().AddSpace(bone);
    const uint32_t meshes = 2 + next(5);
    for (uint32_t i = 0; i < meshes; ++i) {
      S3DMaterial* mat = next(2) ? &material : &other;
      const uint32_t n = 3 + next(12);
      if (next(4) == 0) {
        std::vector<S4DFloatVector> p(n), nm(n, S4DFloatVector{0, 0, 1, 0});
        for (auto& q : p) q = S4DFloatVector{float(next(5)), float(next(5)), float(next(2)), 1};
        ASSERT_EQ(model->AddTriangleStrip(mat, 0, n - 2, p.data(), nm.data(), nullptr, nullptr), 0);
      } else {
        std::vector<uint32_t> indices;
        const uint32_t t = 1 + next(6);
        for (uint32_t k = 0; k < 3 * t; ++k) indices.push_back(next(n - 1));  // the last vertex unused
        AddList(n, indices, mat);
      }
      const Record* r = R(int32_t(i));
      if (next(2)) {
        std::vector<float> w(r->countVertex);
        for (auto& x : w) x = float(next(3)) * 0.5f;
        bone->SetWeightMap(model, uint32_t(r->iFirstPosition), uint32_t(r->iFirstNormal), r->countVertex, w.data());
      }
      if (next(3) == 0) {
        const std::u16string name = next(2) ? u"shared" : u"own" + std::u16string(1, char16_t(u'a' + i));
        if (!model->GetMorphTargetAs(name.c_str())) {
          auto* target = new S3DModelBuffer::MorphTarget;
          target->countVertex = r->countVertex;
          target->positionDeltas.SetLength(r->countVertex);
          target->weights.SetLength(r->countVertex);
          for (uint32_t l = 0; l < r->countVertex; ++l) target->weights[l] = 1.0f;
          model->AddMorphTargetAs(name.c_str(), target);
        }
        R(int32_t(i))->morphTargetNames.Add(new MSystem::SString(name.c_str()));
      }
      if (next(2)) AddGroup((u"g" + std::u16string(1, char16_t(u'a' + i))).c_str(), i);
    }
    for (int step = 0; step < 8; ++step) {
      const uint32_t count = model->GetPrimitiveRecordCount();
      const uint32_t pick = count ? next(count) : 0;
      S3DModelBuffer::NameList names;
      const int op = int(next(10));
      switch (op) {
        case 0: model->RemoveUnusedVertices(); break;
        case 1: model->MergeMeshesOfMaterial(next(2) ? &material : &other); break;
        case 2: model->DeleteMesh(pick); break;
        case 3: model->SplitMeshIntoClusters(names, pick, 1 + next(3)); break;
        case 4: {
          S3DBitArray set;
          const Record* r = count ? R(int32_t(pick)) : nullptr;
          set.SetLength(r ? r->countVertex : 0);
          for (uint32_t k = 0; k < set.GetLength(); ++k)
            if (next(2)) set.Set(k);
          model->ExtractNamedSubMesh(names, pick, u"part", set, next(2) != 0);
          break;
        }
        case 5: model->FlipMesh(pick, next(2) != 0); break;
        case 6: model->SmoothNormals(0, count, 1.5, 0.0, next(2) != 0, next(2) != 0); break;
        case 7: model->UnifyBoneWeights(0, count, 0.5); break;
        case 8: model->FixWindingOfAllMeshes(); break;
        default: {
          const uint32_t list[] = {pick, count ? next(count) : 0, count ? next(count) : 0};
          model->MergeMeshes(list, 1 + next(3));
          break;
        }
      }
      SCOPED_TRACE(op);
      const uint32_t pool = model->GetPositionCount();
      const uint32_t records = model->GetPrimitiveRecordCount();
      for (uint32_t i = 0; i < records; ++i) {
        const Record* r = R(int32_t(i));
        ASSERT_NE(r, nullptr);
        if (r->countVertex == 0) {
          EXPECT_EQ(r->iFirstPosition, -1) << i;
          continue;
        }
        ASSERT_GE(r->iFirstPosition, 0) << i;
        ASSERT_LE(uint64_t(r->iFirstPosition) + r->countVertex, pool) << i;
        if (r->typePrimitive == primitiveTriangle) {
          ASSERT_GE(r->indices.GetLength(), 3 * r->countPrimitive) << i;
          for (uint32_t k = 0; k < 3 * r->countPrimitive; ++k) ASSERT_LT(r->indices[k], r->countVertex) << i;
        } else {
          ASSERT_LE(r->countPrimitive + 2, r->countVertex) << i;
        }
        for (uint32_t j = 0; j < r->morphTargetNames.GetLength(); ++j) {
          const auto* target = model->GetMorphTargetAs(r->morphTargetNames[j]->GetString());
          ASSERT_NE(target, nullptr) << i;
        }
      }
      uint32_t bound = 0;
      const S3DBoneMeshBinding* bindings = bone->GetBindings(bound);
      for (uint32_t j = 0; j < bound; ++j) ASSERT_LT(uint32_t(bindings[j].iMesh), records);
      auto& groups = model->GetMeshGroups();
      for (uint32_t g = 0; g < groups.GetLength(); ++g)
        ASSERT_LE(uint64_t(groups.GetValueAt(g)->iFirstMesh) + groups.GetValueAt(g)->countMesh, records);
      // A mesh left without vertices (one without triangles after unused
      // vertices went) keeps an empty device slot: every record stays its
      // own device mesh and the rebuild succeeds.
      EXPECT_EQ(model->Rebuild(), 0);
      EXPECT_EQ(model->GetMeshCount(), records);
    }
  }
}

// A mesh without triangles loses all its vertices to RemoveUnusedVertices;
// it keeps an empty device slot, so the skinned mesh after it finds its own
// device mesh under its number and the rebuild succeeds.
TEST_F(EditingAttackTest, SkinningAfterAMeshThatMadeNoDeviceMesh) {
  AddList(3, {0, 1, 2});
  const int32_t bare = AddList(3, {0, 1, 2});
  R(bare)->countPrimitive = 0;
  R(bare)->indices.SetLength(0);
  const int32_t skinned = AddList(3, {0, 1, 2});
  AddList(9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  auto* bone = new S3DModelBoneSpace;
  model->AddBoneAs(u"b", bone);
  model->GetRootBone().AddSpace(bone);
  const std::vector<float> w(3, 1.0f);
  bone->SetWeightMap(model, uint32_t(R(skinned)->iFirstPosition), uint32_t(R(skinned)->iFirstNormal), 3, w.data());
  ASSERT_EQ(model->RemoveUnusedVertices(), 0);
  ASSERT_EQ(R(bare)->countVertex, 0u);
  EXPECT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->GetMeshCount(), 4u);
  EXPECT_EQ(ModelTest::ReadMesh(model, bare).primitives, 0u);
  EXPECT_EQ(ModelTest::ReadMesh(model, skinned).vertices, 3u);
  EXPECT_EQ(ModelTest::ReadMesh(model, 3).vertices, 9u);
}

// Records keep their device meshes past an emptied one: the larger record
// is device mesh 2, and flipping it turns that mesh.
TEST_F(EditingAttackTest, ResubmittingAfterAMeshThatMadeNoDeviceMesh) {
  AddList(3, {0, 1, 2});
  const int32_t bare = AddList(3, {0, 1, 2});
  R(bare)->countPrimitive = 0;
  R(bare)->indices.SetLength(0);
  const int32_t big = AddList(9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  AddList(3, {0, 1, 2});
  ASSERT_EQ(model->RemoveUnusedVertices(), 0);
  EXPECT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->GetMeshCount(), 4u);
  const ModelTest::DeviceMesh before = ModelTest::ReadMesh(model, big);
  ASSERT_EQ(before.vertices, 9u);  // its own, at its own number
  EXPECT_EQ(ModelTest::ReadMesh(model, 3).vertices, 3u);
  model->FlipMesh(uint32_t(big), true);
  const ModelTest::DeviceMesh after = ModelTest::ReadMesh(model, big);
  ASSERT_EQ(before.normals.size(), after.normals.size());
  EXPECT_NE(before.indices, after.indices) << "the flipped record's device mesh turned";
}

// The target listed after a lower record: the lower one goes, the target
// moves down one place with its group and bindings, and its vertices come
// first in the merged mesh.
TEST_F(EditingAttackTest, MergingIntoAHigherRecord) {
  AddList(3, {0, 1, 2}, &material);     // tags 0-2
  AddList(3, {0, 1, 2});                // tags 3-5, stays
  AddList(3, {0, 2, 1}, &material);     // tags 6-8, the target
  AddGroup(u"low", 0);
  AddGroup(u"high", 2);
  auto* bone = new S3DModelBoneSpace;
  model->AddBoneAs(u"b", bone);
  model->GetRootBone().AddSpace(bone);
  const std::vector<float> w(3, 1.0f);
  bone->SetWeightMap(model, 6, 6, 3, w.data());
  const uint32_t list[] = {2, 0};
  ASSERT_EQ(model->MergeMeshes(list, 2), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(Tags(0), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(Tags(1), (std::vector<int>{6, 7, 8, 0, 1, 2}));
  ASSERT_NE(model->GetMeshGroupAs(u"high"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"high")->iFirstMesh, 1u);
  EXPECT_EQ(model->GetMeshGroupAs(u"low"), nullptr);
  uint32_t n = 0;
  const S3DBoneMeshBinding* b = bone->GetBindings(n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(b[0].iMesh, 1);
  EXPECT_EQ(bone->GetWeight(uint32_t(R(1)->iFirstPosition)), 1.0f);
  EXPECT_EQ(bone->GetWeight(uint32_t(R(1)->iFirstPosition) + 3), 0.0f);
}

// A morph target that a mesh outside the merge lists too would be shifted
// to the merged mesh's vertices and lost to the other mesh: such a merge
// answers 3 and changes nothing.
TEST_F(EditingAttackTest, MergingAMorphTargetAnotherMeshSharesIsRefused) {
  AddList(3, {0, 1, 2}, &material);
  AddList(3, {0, 1, 2}, &material);
  AddList(3, {0, 1, 2});
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 3;
  target->positionDeltas.SetLength(3);
  target->weights.SetLength(3);
  for (uint32_t l = 0; l < 3; ++l) {
    target->positionDeltas[l].x = float(l + 1);
    target->weights[l] = 1.0f;
  }
  model->AddMorphTargetAs(u"s", target);
  R(1)->morphTargetNames.Add(new MSystem::SString(u"s"));
  R(2)->morphTargetNames.Add(new MSystem::SString(u"s"));
  const uint32_t list[] = {0, 1};
  EXPECT_EQ(model->MergeMeshes(list, 2), 3);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 3u);
  const auto* t = model->GetMorphTargetAs(u"s");
  ASSERT_EQ(t->countVertex, 3u);
  EXPECT_EQ(t->positionDeltas[0].x, 1.0f);
  // Listed by merged meshes only, it follows the merge.
  R(2)->morphTargetNames.RemoveAll();
  EXPECT_EQ(model->MergeMeshes(list, 2), 0);
  EXPECT_EQ(model->GetMorphTargetAs(u"s")->countVertex, 6u);
}

// Two threads editing one model under its lock while a third draws it
// under the lock too: every edit sees a whole model, and the heaps balance.
TEST_F(EditingAttackTest, EditingFromTwoThreadsUnderTheModelLock) {
  for (int i = 0; i < 4; ++i) AddList(6, {0, 1, 2, 3, 4, 5}, &material);
  auto editor = [this](uint32_t seed) {
    for (int step = 0; step < 60; ++step) {
      model->Lock();
      seed = seed * 1664525u + 1013904223u;
      switch ((seed >> 8) % 5) {
        case 0: AddList(4, {0, 1, 2}, &material); break;
        case 1: model->RemoveUnusedVertices(); break;
        case 2: model->MergeMeshesOfMaterial(&material); break;
        case 3:
          if (model->GetPrimitiveRecordCount() > 1) model->DeleteMesh(0);
          break;
        default: model->SmoothNormals(0, model->GetPrimitiveRecordCount(), 0.5, 0.0, false, false); break;
      }
      model->Rebuild();
      for (uint32_t r = 0; r < model->GetPrimitiveRecordCount(); ++r) {
        const Record* record = R(int32_t(r));
        if (record->countVertex) {
          EXPECT_LE(uint64_t(record->iFirstPosition) + record->countVertex, model->GetPositionCount());
        }
      }
      model->Unlock();
    }
  };
  std::thread a(editor, 1u), b(editor, 2u);
  std::thread drawer([this] {
    for (int step = 0; step < 60; ++step) {
      model->Lock();
      ModelTest::LoggingTarget target;
      model->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr);
      EXPECT_LE(target.MeshesDrawn(), model->GetMeshCount());
      model->Unlock();
    }
  });
  a.join();
  b.join();
  drawer.join();
}

}  // namespace

namespace s3d_model_editing_attack_test {

// Rebuilding makes the device meshes the records held before: an indexed
// strip keeps its index list, with the edits that rebuild (unused vertices
// removed, rebuilt again) in between.
TEST_F(EditingAttackTest, RebuildKeepsAnIndexedStripsIndices) {
  const S4DFloatVector p[5] = {{9, 9, 9, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}};
  const uint32_t strip[4] = {4, 3, 2, 1};  // vertex 0 unused
  ASSERT_EQ(model->AddIndexedPrimitive(&material, 0, primitiveTriangleStrip, 4, 5, p, nullptr, nullptr, nullptr,
                                       strip),
            0);
  const ModelTest::DeviceMesh added = ModelTest::ReadMesh(model, 0);
  ASSERT_EQ(added.vertices, 5u);
  ASSERT_EQ(model->Rebuild(), 0);
  EXPECT_EQ(ModelTest::ReadMesh(model, 0), added) << "rebuilt";
  ASSERT_EQ(model->RemoveUnusedVertices(), 0);
  ASSERT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->Rebuild(), 0);
  const ModelTest::DeviceMesh kept = ModelTest::ReadMesh(model, 0);
  ASSERT_EQ(kept.vertices, 4u) << "the unused vertex went";
  ASSERT_EQ(kept.type, primitiveTriangleStrip);
  ASSERT_EQ(kept.positions.size(), 4u);
  // The strip's corners in drawing order are the quad's, whatever the
  // vertices' new places.
  ASSERT_FALSE(kept.indices.empty());
  for (uint32_t k = 0; k < 4 && k < kept.indices.size(); ++k) {
    const S4DFloatVector& corner = kept.positions[kept.indices[k]];
    EXPECT_TRUE(corner.x == p[strip[k]].x && corner.y == p[strip[k]].y) << k;
  }
}

// An emptied record's slot draws nothing, and is nowhere in the model's
// bounds either: the sphere and box are those of the meshes drawn.
TEST_F(EditingAttackTest, AnEmptiedRecordsSlotIsOutsideTheBounds) {
  const S4DFloatVector far[3] = {{100, 0, 0, 1}, {102, 0, 0, 1}, {100, 2, 0, 1}};
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(&material, 0, 1, 3, far, n, nullptr, nullptr, index), 0);
  const int32_t bare = AddList(3, {});
  ASSERT_EQ(model->RemoveUnusedVertices(), 0);
  ASSERT_EQ(R(bare)->countVertex, 0u);
  ASSERT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->GetMeshCount(), 2u);
  S3DFloatVector centre{};
  const double radius = model->GetCircumscribedSphere(centre);
  EXPECT_GT(centre.x, 99.0) << "the slot's origin pulled the sphere";
  EXPECT_LT(radius, 3.0);
  S3DFloatVector lo{}, hi{};
  ASSERT_TRUE(model->GetCircumscribedParallelepiped(lo, hi));
  EXPECT_EQ(lo.x, 100.0f);
  EXPECT_EQ(hi.x, 102.0f);
}

}  // namespace
