// Editing a model's meshes: renumbering vertices, dropping unused ones,
// deleting and merging meshes with their morph targets, bone weights and
// groups, and the surface repairs and usage queries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_editing_test {

using namespace MirelGL;
using Record = S3DModelBuffer::PrimitiveRecord;

// In the maps given to RemapVertices, entry k is the new pool index of old vertex k, and this
// value marks a vertex that gets no new index. Unlike a real index it may stand in the map more
// than once.
constexpr uint32_t kDrop = 0xFFFFFFFFu;

// Each test starts with an empty model made after the base fixture is set up and deleted before
// the base is torn down. A test may delete the model and put another in its place, since TearDown
// deletes whatever the pointer then holds.
class EditingTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Vertices tagged by x = the running tag, so that each one can be told
  // apart after it moved.
  std::vector<S4DFloatVector> Tagged(uint32_t n) {
    std::vector<S4DFloatVector> p(n);
    // The tag runs on over all calls in a test, so two lists of three vertices get 0-2 and 3-5 and
    // no two vertices share a tag. It is not reset when a test replaces its model.
    for (auto& v : p) v = S4DFloatVector{float(tag++), 0.0f, 0.0f, 1.0f};
    return p;
  }
  // Appends one indexed triangle list and returns the index of its record, the last one. The
  // indices are local to the mesh, counting from 0 whatever the pool already holds. UVs and
  // colours are handed over on request; otherwise the model gets null for them.
  int32_t AddList(uint32_t n, std::vector<uint32_t> indices, S3DMaterial* material = nullptr, bool uv = false,
                  bool color = false) {
    std::vector<S4DFloatVector> p = Tagged(n);
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    std::vector<S2DFloatVector> uvs(n);
    std::vector<S3DColor> colors(n);
    for (uint32_t i = 0; i < n; ++i) {
      // The UV and the colour carry the vertex's tag as well, so a test can see whether they moved
      // together with the position: tag 7 gives u = 7 and the colour 0x107.
      uvs[i] = S2DFloatVector{p[i].x, 0.5f};
      colors[i] = S3DColor{0x100u + uint32_t(p[i].x), 7};
    }
    // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot stand in
    // a function that returns an index. After a failed add the code runs on and returns the index
    // of whatever record is last.
    EXPECT_EQ(model->AddIndexedTriangleList(material, 0, uint32_t(indices.size() / 3), n, p.data(), nm.data(),
                                            uv ? uvs.data() : nullptr, color ? colors.data() : nullptr,
                                            indices.data()),
              0);
    return int32_t(model->GetPrimitiveRecordCount() - 1);
  }
  int32_t AddStrip(uint32_t triangles, S3DMaterial* material = nullptr) {
    // A strip needs two vertices more than it has triangles, since each triangle after the first
    // adds one vertex. It is added without an index array, so its corners follow from the vertex
    // order alone.
    std::vector<S4DFloatVector> p = Tagged(triangles + 2);
    std::vector<S4DFloatVector> nm(triangles + 2, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(model->AddTriangleStrip(material, 0, triangles, p.data(), nm.data(), nullptr, nullptr), 0);
    return int32_t(model->GetPrimitiveRecordCount() - 1);
  }
  // The count handed to the model is the number of indices, not of points or lines. A primitive
  // without indices passes 0 here, as the line strip case does.
  int32_t AddPrimitive(int32_t type, uint32_t n, std::vector<uint32_t> indices) {
    std::vector<S4DFloatVector> p = Tagged(n);
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(model->AddIndexedPrimitive(nullptr, 0, type, uint32_t(indices.size()), n, p.data(), nm.data(), nullptr,
                                         nullptr, indices.data()),
              0);
    return int32_t(model->GetPrimitiveRecordCount() - 1);
  }
  Record* R(int32_t i) { return model->GetPrimitiveRecord(i); }
  // The tags of a mesh's vertices, in order.
  std::vector<int> Tags(int32_t i) {
    std::vector<int> out;
    const Record* r = R(i);
    // Reads the pool through the record's first position, so the result shows both that the range
    // was renumbered and that the right vertices lie in it. A record without vertices gives an
    // empty list and its first position is not used.
    for (uint32_t l = 0; l < r->countVertex; ++l) out.push_back(int(model->GetPosition(r->iFirstPosition + l)->x));
    return out;
  }
  std::vector<int> PoolTags() {
    std::vector<int> out;
    for (uint32_t k = 0; k < model->GetPositionCount(); ++k) out.push_back(int(model->GetPosition(k)->x));
    return out;
  }
  static std::vector<uint32_t> Indices(const Record* r) {
    return std::vector<uint32_t>(r->indices.GetData(), r->indices.GetData() + r->indices.GetLength());
  }
  // The delta of entry l is base + l in x, which makes a reordered or shifted array readable: base
  // 10 with four entries gives 10, 11, 12, 13. Normal and UV deltas stay empty. The target is tied
  // to no mesh until List puts its name on one, and the tests never delete it.
  S3DModelBuffer::MorphTarget* AddMorph(const char16_t* name, uint32_t n, float base) {
    auto* target = new S3DModelBuffer::MorphTarget;
    target->countVertex = n;
    target->positionDeltas.SetLength(n);
    target->weights.SetLength(n);
    for (uint32_t l = 0; l < n; ++l) {
      target->positionDeltas[l] = S4DFloatVector{base + float(l), 0.0f, 0.0f, 0.0f};
      target->weights[l] = 1.0f;
    }
    return model->AddMorphTargetAs(name, target);
  }
  // Adds the bare name to the mesh's list. No target of that name has to exist, which the usage
  // test relies on.
  void List(int32_t mesh, const char16_t* name) { R(mesh)->morphTargetNames.Add(new MSystem::SString(name)); }
  S3DModelBoneSpace* AddBone(const char16_t* name) {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(name, bone);
    // The bone goes into both the model's table and the tree under the root. The deletion test
    // also makes a bone that is in the table alone, to show that the tree is not the only place
    // looked at.
    model->GetRootBone().AddSpace(bone);
    return bone;
  }
  // A group is a run of consecutive meshes given by its first index and a count, so removing or
  // merging records must adjust both numbers.
  void AddGroup(const char16_t* name, uint32_t first, uint32_t count) {
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = first;
    group->countMesh = count;
    model->AddMeshGroupAs(name, group);
  }
  static std::vector<float> DeltasX(const S3DModelBuffer::MorphTarget* t) {
    std::vector<float> out;
    for (uint32_t l = 0; l < t->positionDeltas.GetLength(); ++l) out.push_back(t->positionDeltas[l].x);
    return out;
  }
  S3DModelBuffer* model = nullptr;
  int tag = 0;
};

// ---- Renumbering and dropping unused vertices ----

TEST_F(EditingTest, FullyUsedModelKeepsEverythingAsItIs) {
  AddList(3, {0, 1, 2});
  AddList(4, {0, 1, 2, 2, 3, 0});
  S3DModelBoneSpace* bone = AddBone(u"b");
  // A map narrower than its mesh: a renumbering would widen it to the mesh.
  bone->ExtendRange(4, 2);
  // The weight map covers pool vertices 4 and 5, while the second mesh owns 3 to 6. As no vertex
  // is unused the call has to leave early: base 4 and length 2 surviving shows that no renumbering
  // ran, which the positions alone could not tell.
  bone->SetWeight(0.5f, 4);
  const std::vector<int> before = PoolTags();
  EXPECT_EQ(model->RemoveUnusedVertices(), 0);
  EXPECT_EQ(PoolTags(), before);
  EXPECT_EQ(bone->GetWeightBase(), 4u);
  EXPECT_EQ(bone->GetWeightLength(), 2u);
}

// The middle mesh owns pool vertices 3-8 but its triangles use local 1-4, so locals 0 and 5 go and
// the pool shrinks from 12 to 10. Every per-vertex array must lose the same two entries, and both
// the main and the sub indices must drop by one.
TEST_F(EditingTest, UnusedVerticesAtBothEndsOfAMeshGo) {
  AddList(3, {0, 1, 2});                         // tags 0-2
  const int32_t m = AddList(6, {1, 2, 3, 3, 4, 1}, nullptr, true, true);  // tags 3-8, 3 and 8 unused
  AddList(3, {0, 1, 2});                         // tags 9-11
  Record* r = R(m);
  r->countExtendAttribute = 1;
  r->extendAttributes.SetLength(6);
  for (uint32_t l = 0; l < 6; ++l) r->extendAttributes[l] = 100 + l;
  // The sub indices name vertices that the main triangles use too. With local 0 gone, {4, 3, 2}
  // has to become {3, 2, 1}; left alone, the 4 would point past the four vertices that remain.
  const uint32_t sub[] = {4, 3, 2};
  ASSERT_EQ(model->UpdateSubIndexedTriangleList(m, 0, 0, 1, sub), 0);
  EXPECT_EQ(model->RemoveUnusedVertices(), 0);
  EXPECT_EQ(model->GetPositionCount(), 10u);
  EXPECT_EQ(r->iFirstPosition, 3);
  EXPECT_EQ(r->iFirstNormal, 3);
  EXPECT_EQ(Tags(m), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(Indices(r), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
  ASSERT_EQ(r->uvs.GetLength(), 4u);
  EXPECT_EQ(r->uvs[0].x, 4.0f);
  // Entry 3 is the former local 4, whose tag is 7.
  EXPECT_EQ(r->colors[3].rgbMul, 0x100u + 7);
  EXPECT_EQ(r->subIndices[0][0], 3u);
  EXPECT_EQ(r->subIndices[0][2], 1u);
  ASSERT_EQ(r->extendAttributes.GetLength(), 4u);
  EXPECT_EQ(r->extendAttributes[0], 101u);
  EXPECT_EQ(Tags(2), (std::vector<int>{9, 10, 11}));
  // The device gets the compacted model on Rebuild.
  EXPECT_EQ(model->Rebuild(), 0);
  const ModelTest::DeviceMesh mesh = ModelTest::ReadMesh(model, m);
  ASSERT_EQ(mesh.vertices, 4u);
  EXPECT_EQ(mesh.positions[0].x, 4.0f);
  EXPECT_EQ(mesh.indices, Indices(r));
}

// The strip keeps its triangle count plus two, so the three vertices added behind its five are
// dropped. Point and line meshes keep their whole range: the point mesh uses indices 0 and 2 yet
// keeps all four vertices.
TEST_F(EditingTest, WhichVerticesEachPrimitiveTypeKeeps) {
  struct Case {
    const char* what;
    int32_t type;
    uint32_t vertices;
    std::vector<uint32_t> indices;
    uint32_t extra;  // vertices added past the primitive's own
    uint32_t kept;
  } cases[] = {
      {"strip of 3 triangles", primitiveTriangleStrip, 5, {}, 3, 5},
      {"point mesh", 0, 4, {0, 2}, 0, 4},
      {"line mesh", 2, 3, {0, 1}, 0, 3},
      {"line strip", 3, 3, {}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case makes the tested mesh the sole owner of the pools, so the pool
    // count can be compared with the mesh's own count.
    delete model;
    model = new S3DModelBuffer;
    const int32_t m = c.type == primitiveTriangleStrip ? AddStrip(c.vertices - 2) : AddPrimitive(c.type, c.vertices, c.indices);
    ASSERT_GE(m, 0);
    // Vertices past the primitive's own joined to its range.
    model->SetPositionCount(c.vertices + c.extra);
    // Positions and normals are grown alike, and the record's vertex count is raised after that,
    // so its range never reaches past the end of a pool.
    model->SetNormalCount(c.vertices + c.extra);
    R(m)->countVertex += c.extra;
    EXPECT_EQ(model->RemoveUnusedVertices(), 0);
    EXPECT_EQ(R(m)->countVertex, c.kept);
    EXPECT_EQ(model->GetPositionCount(), c.kept);
    EXPECT_EQ(R(m)->iFirstPosition, 0);
  }
}

TEST_F(EditingTest, MorphTargetsFollowTheirMeshOnceAndOnlyAtTheirCount) {
  const int32_t a = AddList(4, {0, 1, 2, 1, 2, 3});
  const int32_t b = AddList(4, {0, 1, 2, 1, 2, 3});
  S3DModelBuffer::MorphTarget* shared = AddMorph(u"shared", 4, 10.0f);
  S3DModelBuffer::MorphTarget* other = AddMorph(u"other", 3, 20.0f);
  List(a, u"shared");
  List(b, u"shared");
  List(a, u"other");
  // Each mesh's vertices reversed: renumbered twice, the target would come
  // back as it was.
  const uint32_t map[] = {3, 2, 1, 0, 7, 6, 5, 4};
  // Both meshes list the target with four entries, equal to their vertex counts, so it is
  // reversed, but one time for the two. The other target has three entries against four vertices,
  // cannot be matched to the mesh entry by entry, and stays as it is.
  EXPECT_EQ(model->RemapVertices(map, 8, 8), 0);
  EXPECT_EQ(DeltasX(shared), (std::vector<float>{13, 12, 11, 10}));
  EXPECT_EQ(DeltasX(other), (std::vector<float>{20, 21, 22}));
  EXPECT_EQ(Tags(a), (std::vector<int>{3, 2, 1, 0}));
  // Each index goes through the map as well, 0 to 3 and 1 to 2, so the triangles still join the
  // same tagged vertices after the reversal.
  EXPECT_EQ(Indices(R(a)), (std::vector<uint32_t>{3, 2, 1, 2, 1, 0}));
  // Influence values stay as they are.
  EXPECT_EQ(shared->weights.GetLength(), 4u);
}

// A valid map covers the whole pool, keeps its entries below the new count and sends no two
// vertices to one place. Otherwise the call returns 3, and the unchanged pool shows that the map
// is checked before anything moves. A null map is refused with the same result.
TEST_F(EditingTest, RemapRefusesMapsThatWouldLoseOrMixVertices) {
  AddList(3, {0, 1, 2});
  struct Case {
    const char* what;
    std::vector<uint32_t> map;
    uint32_t oldCount, newCount;
  } cases[] = {
      {"repeated entry", {0, 0, 1}, 3, 2},
      {"entry past the new count", {0, 1, 5}, 3, 3},
      {"old count not the pool's", {0, 1, 2}, 2, 3},
      {"old count past the pool", {0, 1, 2, 3}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model->RemapVertices(c.map.data(), c.oldCount, c.newCount), 3);
    EXPECT_EQ(PoolTags(), (std::vector<int>{0, 1, 2}));
  }
  EXPECT_EQ(model->RemapVertices(nullptr, 3, 3), 3);
}

TEST_F(EditingTest, AMeshWithNoSurvivingVertexRefersToNone) {
  AddList(3, {0, 1, 2});
  const int32_t m = AddList(3, {0, 1, 2});
  const uint32_t map[] = {0, 1, 2, kDrop, kDrop, kDrop};
  EXPECT_EQ(model->RemapVertices(map, 6, 3), 0);
  // The record itself stays in the model, emptied: no vertices, no indices and -1 as first
  // position. Code that walks the records must therefore be ready for a first position that is no
  // pool index.
  EXPECT_EQ(R(m)->iFirstPosition, -1);
  EXPECT_EQ(R(m)->countVertex, 0u);
  EXPECT_EQ(R(m)->indices.GetLength(), 0u);
}

TEST_F(EditingTest, WeightMapsFollowTheirVerticesAndEmptyWhenAllGo) {
  AddList(3, {0, 1, 2});
  const int32_t m = AddList(4, {0, 1, 2, 1, 2, 3});
  S3DModelBoneSpace* kept = AddBone(u"kept");
  S3DModelBoneSpace* lost = AddBone(u"lost");
  kept->ExtendRange(4, 3);
  kept->SetWeight(0.25f, 5);
  kept->SetWeight(0.75f, 6);
  lost->ExtendRange(0, 3);
  lost->SetWeight(1.0f, 1);
  // Mesh 0 dropped, mesh 1 reversed.
  const uint32_t map[] = {kDrop, kDrop, kDrop, 3, 2, 1, 0};
  // The map sends old 5 to 1 and old 6 to 0, so 0.25 ends up at vertex 1 and 0.75 at vertex 0. The
  // other bone had weights on the dropped mesh alone, so its map has to end with length 0 and no
  // storage blocks.
  EXPECT_EQ(model->RemapVertices(map, 7, 4), 0);
  EXPECT_EQ(R(m)->iFirstPosition, 0);
  // Widened to the whole mesh.
  EXPECT_EQ(kept->GetWeightBase(), 0u);
  EXPECT_EQ(kept->GetWeightLength(), 4u);
  EXPECT_EQ(kept->GetWeight(1), 0.25f);
  EXPECT_EQ(kept->GetWeight(0), 0.75f);
  EXPECT_EQ(lost->GetWeightLength(), 0u);
  EXPECT_EQ(lost->GetWeightMap().CountPresentBlocks(), 0u);
}

// ---- Deleting meshes ----

TEST_F(EditingTest, DeletingMeshesRenumbersGroups) {
  for (int i = 0; i < 4; ++i) AddList(3, {0, 1, 2});
  AddGroup(u"first", 0, 1);
  AddGroup(u"only", 1, 1);
  AddGroup(u"pair", 2, 2);
  // Removing mesh 1 empties the group that held just that mesh, and the group goes with it. The
  // pair starts at 1 instead of 2, while the group in front of the gap keeps its start.
  EXPECT_EQ(model->DeleteMesh(1), 0);
  EXPECT_EQ(model->GetMeshGroupAs(u"only"), nullptr);
  ASSERT_NE(model->GetMeshGroupAs(u"pair"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"pair")->iFirstMesh, 1u);
  EXPECT_EQ(model->GetMeshGroupAs(u"first")->iFirstMesh, 0u);
  // Index 2 is now the former mesh 3, the second half of the pair, so the group shrinks to one
  // mesh and does not vanish. Two records are left after this, which is why the same index is
  // refused with 1 further down.
  EXPECT_EQ(model->DeleteMesh(2), 0);
  EXPECT_EQ(model->GetMeshGroupAs(u"pair")->countMesh, 1u);
  EXPECT_EQ(model->GetPositionCount(), 6u);
  EXPECT_EQ(PoolTags(), (std::vector<int>{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(R(1)->iFirstPosition, 3);
  EXPECT_EQ(model->DeleteMesh(2), 1);
  EXPECT_EQ(model->DeleteMesh(0xFFFFFFFFu), 1);
}

// The middle mesh of three is deleted. A morph target goes when no remaining mesh lists it,
// bindings to the mesh are taken out, and bindings to later meshes drop by one, so those of the
// shared bone go from 0, 1, 2 to 0, 1.
TEST_F(EditingTest, DeletingAMeshTakesOnlyWhatItAloneUsed) {
  const int32_t a = AddList(3, {0, 1, 2});
  const int32_t b = AddList(3, {0, 1, 2});
  const int32_t c = AddList(3, {0, 1, 2});
  AddMorph(u"mine", 3, 0.0f);
  AddMorph(u"shared", 3, 0.0f);
  List(b, u"mine");
  List(b, u"shared");
  List(c, u"shared");
  S3DModelBoneSpace* bone = AddBone(u"bone");
  S3DModelBoneSpace* onB = AddBone(u"onB");
  for (int32_t i : {a, b, c}) bone->SetMeshMatrices(i, S4DFloatMatrix(), S4DFloatMatrix());
  onB->SetMeshMatrices(b, S4DFloatMatrix(), S4DFloatMatrix());
  bone->ExtendRange(6, 3);
  // Vertex 7 is the second vertex of the last mesh. Deleting the middle mesh takes pool vertices
  // 3-5 away, so the weight has to be found at 7 - 3 = 4.
  bone->SetWeight(0.5f, 7);
  onB->ExtendRange(3, 3);
  onB->SetWeight(1.0f, 4);
  EXPECT_EQ(model->DeleteMesh(b), 0);
  EXPECT_EQ(model->GetMorphTargetAs(u"mine"), nullptr);
  EXPECT_NE(model->GetMorphTargetAs(u"shared"), nullptr);
  uint32_t n = 0;
  const S3DBoneMeshBinding* bindings = bone->GetBindings(n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(bindings[0].iMesh, 0);
  EXPECT_EQ(bindings[1].iMesh, 1);
  onB->GetBindings(n);
  EXPECT_EQ(n, 0u);
  // The weight moved with its vertex; the bone whose vertices went is empty.
  EXPECT_EQ(bone->GetWeight(4), 0.5f);
  EXPECT_EQ(onB->GetWeightLength(), 0u);
  // A bone of the table hanging outside the tree is renumbered too.
  auto* loose = new S3DModelBoneSpace;
  model->AddBoneAs(u"loose", loose);
  loose->SetMeshMatrices(1, S4DFloatMatrix(), S4DFloatMatrix());
  model->RemoveMeshAt(0);
  EXPECT_EQ(loose->GetBindings(n)[0].iMesh, 0);
}

TEST_F(EditingTest, VerticesAnotherMeshSharesSurviveTheDeletion) {
  const int32_t a = AddList(3, {0, 1, 2});
  // A second mesh on the first one's vertices (pool pointers are shared).
  const uint32_t tri[] = {0, 2, 1};
  // Passing pointers into the model's own pools makes the new mesh refer to those vertices instead
  // of adding copies, so the pool count stays at 3. A deletion must therefore ask whether another
  // record still uses a vertex before it drops it.
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, model->GetPosition(0), model->GetNormal(0), nullptr,
                                          nullptr, tri),
            0);
  EXPECT_EQ(model->GetPositionCount(), 3u);
  EXPECT_EQ(model->DeleteMesh(a), 0);
  EXPECT_EQ(model->GetPositionCount(), 3u);
  // Record 0 is now the second mesh, moved down by the deletion, and it still reaches all three
  // vertices.
  EXPECT_EQ(Tags(0), (std::vector<int>{0, 1, 2}));
}

TEST_F(EditingTest, BoneWeightRangesCoverTheBoundMeshesOnly) {
  AddList(3, {0, 1, 2});
  AddList(4, {0, 1, 2, 1, 2, 3});
  S3DModelBoneSpace* bone = AddBone(u"b");
  bone->ExtendRange(0, 7);
  bone->SetWeight(1e-8f, 0);  // not above the store threshold: trimmed away
  bone->SetWeight(0.5f, 4);
  bone->SetMeshMatrices(1, S4DFloatMatrix(), S4DFloatMatrix());
  bone->SetMeshMatrices(9, S4DFloatMatrix(), S4DFloatMatrix());
  // The binding to mesh 9, which does not exist, is dropped, and the weight range shrinks from 0-6
  // to 3-6, the vertices of the one mesh still bound. The range follows the whole mesh and not the
  // single weight at 4.
  model->UpdateBoneWeightRanges();
  uint32_t n = 0;
  bone->GetBindings(n);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(bone->GetWeightBase(), 3u);
  EXPECT_EQ(bone->GetWeightLength(), 4u);
  EXPECT_EQ(bone->GetWeight(4), 0.5f);
}

TEST_F(EditingTest, TheModelLockIsRecursiveAndExcludesOtherThreads) {
  model->Lock();
  model->Lock();
  bool entered = false;
  std::thread other([&] {
    model->Lock();
    entered = true;
    model->Unlock();
  });
  model->Unlock();
  // The lock was taken twice and given back once, so this thread still holds it and the other
  // cannot have got past its Lock. That also makes the plain bool fit to read here; the last read
  // comes after join for the same reason.
  EXPECT_FALSE(entered);
  model->Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

// ---- Merging ----

class MergingTest : public EditingTest {
 protected:
  // The materials are members of the fixture and so outlive the model, which holds pointers to
  // them and is deleted in TearDown, before the members are destroyed.
  S3DMaterial material, otherMaterial;
};

// Unlike materials give 1, and the strip must still be a strip, so nothing was converted before
// the refusal. Fewer than two records is no error but work already done: it gives 0, even for a
// null list with count 0.
TEST_F(MergingTest, MeshesOfDifferentMaterialsOrTooFewMergeNothing) {
  AddStrip(2, &material);
  AddList(3, {0, 1, 2}, &otherMaterial);
  const uint32_t both[] = {0, 1};
  EXPECT_EQ(model->MergeMeshes(both, 2), 1);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(R(0)->typePrimitive, primitiveTriangleStrip);
  EXPECT_EQ(model->MergeMeshes(both, 1), 0);
  EXPECT_EQ(model->MergeMeshes(nullptr, 0), 0);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u);
}

// The whole list is checked before the first merge. {0, 1, 1} begins with a pair that could be
// merged, yet the call returns 3 and record 0 keeps its three vertices. A null list is refused in
// the same way once its count is not 0.
TEST_F(MergingTest, ListsNamingRecordsBadlyChangeNothing) {
  AddList(3, {0, 1, 2}, &material);
  AddList(3, {0, 1, 2}, &material);
  AddPrimitive(0, 2, {0, 1});
  const struct {
    const char* what;
    std::vector<uint32_t> list;
  } cases[] = {{"repeated", {0, 1, 1}}, {"no such record", {0, 7}}, {"target repeated", {0, 0}},
               {"a point mesh", {0, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model->MergeMeshes(c.list.data(), uint32_t(c.list.size())), 3);
    EXPECT_EQ(model->GetPrimitiveRecordCount(), 3u);
    EXPECT_EQ(R(0)->countVertex, 3u);
  }
  EXPECT_EQ(model->MergeMeshes(nullptr, 2), 3);
}

TEST_F(MergingTest, AStripAndAListBecomeOneListKeepingTheStripsOrientation) {
  const int32_t strip = AddStrip(3, &material);  // 5 vertices, tags 0-4
  AddList(3, {0, 1, 2}, &otherMaterial);           // tags 5-7, stays
  const int32_t list = AddList(4, {0, 1, 2, 2, 3, 0}, &material);  // tags 8-11
  // The strip becomes (0,1,2), (1,3,2), (2,3,4): every second triangle has its last two corners
  // swapped, because a strip's winding alternates and a list's does not. The list's indices are
  // raised by the strip's five vertices, so {0,1,2,2,3,0} turns into {5,6,7,7,8,5}.
  EXPECT_EQ(model->MergeMeshesOfMaterial(&material), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  (void)list;
  const Record* merged = R(strip);
  EXPECT_EQ(merged->typePrimitive, primitiveTriangle);
  EXPECT_EQ(merged->countPrimitive, 5u);
  EXPECT_EQ(Indices(merged), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 5, 6, 7, 7, 8, 5}));
  EXPECT_EQ(Tags(strip), (std::vector<int>{0, 1, 2, 3, 4, 8, 9, 10, 11}));
  // The other mesh moved in front.
  EXPECT_EQ(Tags(1), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(R(1)->iFirstPosition, 0);
  const ModelTest::DeviceMesh mesh = ModelTest::ReadMesh(model, strip);
  EXPECT_EQ(mesh.primitives, 5u);
  EXPECT_EQ(mesh.indices, Indices(merged));
}

// One mesh has UVs and no colours, the other the reverse, and the merged mesh has both. Vertices
// without a UV get (0, 0), and those without a colour get all bits set in the multiplier and 0 as
// the second value.
TEST_F(MergingTest, MissingUVsColoursAndAttributesAreFilled) {
  const int32_t a = AddList(3, {0, 1, 2}, &material, true, false);
  const int32_t b = AddList(3, {0, 1, 2}, &material, false, true);
  const uint32_t two[] = {1, 2, 3, 4, 5, 6};
  const uint32_t five[] = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34};
  ASSERT_EQ(model->SetExtendVertexAttribute(a, 2, 3, two), 0);
  ASSERT_EQ(model->SetExtendVertexAttribute(b, 5, 3, five), 0);
  const uint32_t list[] = {uint32_t(a), uint32_t(b)};
  EXPECT_EQ(model->MergeMeshes(list, 2), 0);
  const Record* r = R(a);
  ASSERT_EQ(r->countVertex, 6u);
  ASSERT_EQ(r->uvs.GetLength(), 6u);
  EXPECT_EQ(r->uvs[0].x, 0.0f);
  EXPECT_EQ(r->uvs[0].y, 0.5f);
  EXPECT_EQ(r->uvs[4].x, 0.0f);
  EXPECT_EQ(r->uvs[4].y, 0.0f);
  ASSERT_EQ(r->colors.GetLength(), 6u);
  EXPECT_EQ(r->colors[1], (S3DColor{0xFFFFFFFFu, 0}));
  EXPECT_EQ(r->colors[3], (S3DColor{0x100u + 3, 7}));
  // The wider of the two attribute counts wins. Each vertex of the first mesh has its two values
  // followed by three zeros, so that vertex v starts at 5 * v for both halves, 30 values for six
  // vertices.
  ASSERT_EQ(r->countExtendAttribute, 5u);
  EXPECT_EQ(std::vector<uint32_t>(r->extendAttributes.GetData(), r->extendAttributes.GetData() + 30),
            (std::vector<uint32_t>{1,  2,  0,  0,  0,  3,  4,  0,  0,  0,  5,  6,  0,  0,  0,
                                   10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34}));
}

TEST_F(MergingTest, StrayVerticesLeaveThePools) {
  AddList(3, {0, 1, 2}, &material);
  // The second mesh lands behind these two, at 5-7, which leaves a gap between the meshes to be
  // merged. The merged range must be unbroken, so the pool has to come down from 8 to 6 entries.
  model->SetPositionCount(5);  // two vertices of no mesh
  model->SetNormalCount(5);
  AddList(3, {0, 1, 2}, &material);
  const uint32_t list[] = {0, 1};
  EXPECT_EQ(model->MergeMeshes(list, 2), 0);
  EXPECT_EQ(model->GetPositionCount(), 6u);
  EXPECT_EQ(model->GetNormalCount(), 6u);
  EXPECT_EQ(Tags(0), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(MergingTest, MorphTargetsBonesAndPoseEntriesFollowTheMergedMesh) {
  const int32_t a = AddList(3, {0, 1, 2}, &material);
  const int32_t b = AddList(2 + 2, {0, 1, 2, 1, 3, 2}, &material);
  AddMorph(u"smile", 4, 1.0f);
  List(b, u"smile");
  AddGroup(u"head", 0, 1);
  AddGroup(u"jaw", 1, 1);
  S3DModelBoneSpace* bone = AddBone(u"bone");
  bone->SetMeshMatrices(b, S4DFloatMatrix(), S4DFloatMatrix());
  bone->ExtendRange(3, 4);
  bone->SetWeight(0.5f, 4);
  auto* pose = new S3DModelPose;
  auto* selector = new MeshSelector;
  selector->visible = true;
  pose->SetMeshSelectorAs(u"jaw", selector);
  ASSERT_GE(model->GetPoseLibrary().AddPoseAs(u"pose", pose), 0);
  const uint32_t list[] = {uint32_t(a), uint32_t(b)};
  // The target belonged to the second mesh, so its four entries move behind three zero deltas for
  // the first mesh's vertices, and the surviving record now lists it. Without the zeros the deltas
  // would apply to the wrong vertices.
  EXPECT_EQ(model->MergeMeshes(list, 2), 0);
  const S3DModelBuffer::MorphTarget* smile = model->GetMorphTargetAs(u"smile");
  ASSERT_NE(smile, nullptr);
  EXPECT_EQ(smile->countVertex, 7u);
  EXPECT_EQ(DeltasX(smile), (std::vector<float>{0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(smile->weights.GetLength(), 7u);
  EXPECT_EQ(R(a)->FindMorphTargetName(u"smile"), 0);
  EXPECT_EQ(model->GetMeshGroupAs(u"jaw"), nullptr);
  EXPECT_NE(model->GetMeshGroupAs(u"head"), nullptr);
  // The second mesh's group is gone, and its selector in the pose moves to the group of the mesh
  // that took it in, with its visible flag kept.
  EXPECT_EQ(pose->GetMeshSelectorAs(u"jaw"), nullptr);
  ASSERT_NE(pose->GetMeshSelectorAs(u"head"), nullptr);
  EXPECT_TRUE(pose->GetMeshSelectorAs(u"head")->visible);
  uint32_t n = 0;
  const S3DBoneMeshBinding* bindings = bone->GetBindings(n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(bindings[0].iMesh, 0);
  EXPECT_EQ(bone->GetWeight(4), 0.5f);
  // The meshes already lay side by side, so the weight stays at vertex 4. The range is widened
  // from 3-6 to 0-6 to cover the merged mesh.
  EXPECT_EQ(bone->GetWeightBase(), 0u);
  EXPECT_EQ(bone->GetWeightLength(), 7u);
}

TEST_F(MergingTest, ShiftMorphTargetMovesEveryArray) {
  S3DModelBuffer::MorphTarget* t = AddMorph(u"t", 3, 1.0f);
  t->uvDeltas.SetLength(3);
  t->uvDeltas[0] = S2DFloatVector{9.0f, 9.0f};
  // Entry l goes to l + 2 in an array of six, with zeros filling the places nothing moved to. The
  // second call shifts by -3 to length 2: of {0, 0, 1, 2, 3, 0} entries 3 and 4 remain, and what
  // falls off either end is lost.
  EXPECT_EQ(S3DModelBuffer::ShiftMorphTarget(t, 2, 6), 0);
  EXPECT_EQ(DeltasX(t), (std::vector<float>{0, 0, 1, 2, 3, 0}));
  EXPECT_EQ(t->uvDeltas[2].x, 9.0f);
  EXPECT_EQ(t->weights.GetLength(), 6u);
  EXPECT_EQ(t->normalDeltas.GetLength(), 0u);  // empty arrays stay empty
  EXPECT_EQ(S3DModelBuffer::ShiftMorphTarget(t, -3, 2), 0);
  EXPECT_EQ(DeltasX(t), (std::vector<float>{2, 3}));
  EXPECT_EQ(t->countVertex, 2u);
  EXPECT_EQ(S3DModelBuffer::ShiftMorphTarget(nullptr, 0, 0), 3);
}

// ---- Surface repairs ----

TEST_F(EditingTest, WindingFollowsTheVertexNormals) {
  // Triangle 0 faces -z against +z normals; triangle 1 has no area.
  const S4DFloatVector p[] = {{0, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
  const S4DFloatVector nm[5] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  // The first triangle runs (0,0), (0,1), (1,0), whose cross product points to -z while its
  // normals point to +z, so two corners are swapped to {0, 2, 1}. The second has its corners on
  // one line and a zero cross product, which gives no direction to compare, so it stays.
  const uint32_t tri[] = {0, 1, 2, 2, 3, 4};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 5, p, nm, nullptr, nullptr, tri), 0);
  AddStrip(2);
  EXPECT_EQ(model->FixWindingOfAllMeshes(), 1u);
  EXPECT_EQ(Indices(R(0)), (std::vector<uint32_t>{0, 2, 1, 2, 3, 4}));
  EXPECT_EQ(ModelTest::ReadMesh(model, 0).indices, Indices(R(0)));
  EXPECT_EQ(model->FixWindingOfAllMeshes(), 0u);
  // Flipping asks no normals: each triangle has its last two corners swapped, the one without area
  // included. With true as the second argument the mesh's normals are negated too, and those of
  // the strip from pool index 5 on are not touched.
  model->FlipMesh(0, true);
  EXPECT_EQ(Indices(R(0)), (std::vector<uint32_t>{0, 1, 2, 2, 4, 3}));
  EXPECT_EQ(model->GetNormal(0)->z, -1.0f);
  EXPECT_EQ(ModelTest::ReadMesh(model, 0).normals[4].z, -1.0f);
  EXPECT_EQ(model->GetNormal(5)->z, 1.0f);  // the strip's
}

// Neither a strip nor a point mesh has triangle corners in an index list to swap. The comparison
// of the device meshes covers the strip, whose data must be the same before and after.
TEST_F(EditingTest, WindingWithoutTriangleListsChangesNothing) {
  AddStrip(3);
  AddPrimitive(0, 3, {0, 1, 2});
  const ModelTest::DeviceMesh before = ModelTest::ReadMesh(model, 0);
  EXPECT_EQ(model->FixWindingOfAllMeshes(), 0u);
  EXPECT_EQ(ModelTest::ReadMesh(model, 0), before);
}

class SmoothingTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    Build();
  }
  // Two meshes of three coincident vertices each, the second 2 units above
  // the first, with normals leaning different ways; the last vertex of each
  // has a UV of its own.
  void Build() {
    // The normals are not of unit length on purpose, so a test can tell an untouched normal (x =
    // 1) from one that was summed and normalised.
    for (int m = 0; m < 2; ++m) {
      const float z = 2.0f * float(m);
      const S4DFloatVector p[3] = {{0, 0, z, 1}, {0, 0, z, 1}, {0, 0, z, 1}};
      const S4DFloatVector nm[3] = {{1, 0, 1, 0}, {-1, 0, 1, 0}, {0, 1, 1, 0}};
      const S2DFloatVector uv[3] = {{0, 0}, {0, 0}, {float(m + 1), 0}};
      const uint32_t tri[] = {0, 1, 2};
      ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p, nm, uv, nullptr, tri), 0);
    }
  }
};

// The arguments 0, 1 take the first mesh as the source of the groups; the second is reached when
// the distance covers the 2 units between them and the limit is off. With matching UVs the four
// vertices at (0, 0) join, while the third vertex of each mesh has no partner and is not counted.
TEST_F(SmoothingTest, GroupsFollowTheThresholds) {
  struct Case {
    const char* what;
    double distance, cosine;
    bool limit, matchUV;
    uint32_t changed;
  } cases[] = {
      {"cosine above 1", 10.0, 1.5, false, false, 0},
      {"everything joins", 10.0, -1.0, false, false, 6},
      {"too far apart", 1.0, -1.0, false, false, 3},
      {"limited to the first mesh", 10.0, -1.0, true, false, 3},
      {"matching UVs", 10.0, -1.0, false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete model;
    model = new S3DModelBuffer;
    Build();
    EXPECT_EQ(model->SmoothNormals(0, 1, c.distance, c.cosine, c.limit, c.matchUV), c.changed);
    // No cosine reaches 1.5, so no group forms, and a vertex that is alone must not even have its
    // normal scaled to unit length.
    if (c.changed == 0) {
      EXPECT_EQ(model->GetNormal(0)->x, 1.0f);
    }
  }
}

TEST_F(SmoothingTest, MembersGetTheNormalisedSum) {
  EXPECT_EQ(model->SmoothNormals(0, 1, 1.0, -1.0, true, false), 3u);
  // The sum of the normalised seed and the raw members: (0, 1, 1 + 2^-0.5 * ... ).
  const double s = std::sqrt(0.5);
  // The seed (1, 0, 1) enters normalised as (s, 0, s) and the others as stored, (-1, 0, 1) and (0,
  // 1, 1). With s about 0.707 the sum is (-0.293, 1, 2.707) of length about 2.90, so x becomes
  // about -0.101 and z about 0.933.
  const double x = s - 1.0, y = 1.0, z = s + 2.0;
  const double length = std::sqrt(x * x + y * y + z * z);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(model->GetNormal(k)->x, x / length, 1e-6);
    EXPECT_NEAR(model->GetNormal(k)->z, z / length, 1e-6);
  }
  // The limit kept the second mesh's normals; the device has the new ones.
  EXPECT_EQ(model->GetNormal(3)->x, 1.0f);
  EXPECT_NEAR(ModelTest::ReadMesh(model, 0).normals[1].x, x / length, 1e-6);
  EXPECT_EQ(ModelTest::ReadMesh(model, 1).normals[0].x, 1.0f);
}

class UnifyTest : public EditingTest {
 protected:
  // One mesh of `coincident` vertices at the origin and one elsewhere,
  // weighted by two bones.
  void Build(uint32_t coincident) {
    // The last vertex lies apart at (5, 5, 5). Bone a gets 0.2, 0.4, 0.6 and so on by vertex and
    // bone b gets 0.1 throughout, so an average differs from the single values of a while those of
    // b change through normalising alone.
    const uint32_t n = coincident + 1;
    std::vector<S4DFloatVector> p(n, S4DFloatVector{0, 0, 0, 1});
    p[n - 1] = S4DFloatVector{5, 5, 5, 1};
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0, 0, 1, 0});
    const uint32_t tri[] = {0, 1, 2};
    ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
    std::vector<float> wa(n), wb(n);
    for (uint32_t k = 0; k < n; ++k) {
      wa[k] = 0.2f * float(k + 1);
      wb[k] = 0.1f;
    }
    a = AddBone(u"a");
    b = AddBone(u"b");
    a->SetWeightMap(model, 0, 0, n, wa.data());
    b->SetWeightMap(model, 0, 0, n, wb.data());
    // The mesh must know both bones before weights can be unified over it; the next check stops
    // the build if the bindings are not there.
    ASSERT_EQ(model->RebuildSkinning(), 0);
    ASSERT_EQ(R(0)->boneBindings.GetLength(), 2u);
  }
  S3DModelBoneSpace* a = nullptr;
  S3DModelBoneSpace* b = nullptr;
};

// Two vertices at one place are left with their different weights, 0.2 and 0.4. It takes a third
// one, as in the next test, for a group to be unified.
TEST_F(UnifyTest, ASeamPairChangesNothing) {
  Build(2);
  EXPECT_EQ(model->UnifyBoneWeights(0, 1, 1e-3), 0u);
  EXPECT_FLOAT_EQ(a->GetWeight(0), 0.2f);
  EXPECT_FLOAT_EQ(a->GetWeight(1), 0.4f);
}

TEST_F(UnifyTest, ThreeCoincidentVerticesShareNormalisedWeights) {
  Build(3);
  // Bone a averages (0.2 + 0.4 + 0.6) / 3 = 0.4 and bone b 0.1, a sum of 0.5, and dividing by it
  // gives 0.8 and 0.2. The far vertex has 0.8 + 0.1 = 0.9 and keeps its 0.8, so vertices outside a
  // group are not normalised.
  EXPECT_EQ(model->UnifyBoneWeights(0, 1, 1e-3), 3u);
  // Averages 0.4 and 0.1, normalised to 0.8 and 0.2.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(a->GetWeight(k), 0.8f);
    EXPECT_FLOAT_EQ(b->GetWeight(k), 0.2f);
  }
  EXPECT_FLOAT_EQ(a->GetWeight(3), 0.8f * 1.0f);  // the far vertex: 0.8 as set
}

// The weights of the group add up to 0, and dividing by that sum would give no numbers, so the
// group is skipped and counted as unchanged. The block count shows that no zeros were written back
// into the map either.
TEST_F(UnifyTest, GroupsWithoutWeightStayAsTheyAre) {
  Build(3);
  for (uint32_t k = 0; k < 4; ++k) {
    a->SetWeight(0.0f, k);
    b->SetWeight(0.0f, k);
  }
  EXPECT_EQ(model->UnifyBoneWeights(0, 1, 1e-3), 0u);
  EXPECT_EQ(a->GetWeight(0), 0.0f);
  EXPECT_EQ(a->GetWeightMap().CountPresentBlocks(), 0u);
}

// ---- Groups and usage ----

TEST_F(EditingTest, RenamingAGroupMovesItsPoseEntries) {
  AddList(3, {0, 1, 2});
  AddGroup(u"arm", 0, 1);
  AddGroup(u"leg", 0, 1);
  auto* pose = new S3DModelPose;
  pose->SetMeshSelectorAs(u"arm", new MeshSelector);
  ASSERT_GE(model->GetPoseLibrary().AddPoseAs(u"p", pose), 0);
  // A taken new name, an unknown old name and a null name all give 1. The checks below show that
  // the group and its pose entry still have the old name, so neither is moved before the refusal.
  EXPECT_EQ(model->RenameMeshGroup(u"arm", u"leg"), 1);
  EXPECT_EQ(model->RenameMeshGroup(u"hand", u"foot"), 1);
  EXPECT_EQ(model->RenameMeshGroup(nullptr, u"foot"), 1);
  EXPECT_NE(model->GetMeshGroupAs(u"arm"), nullptr);
  EXPECT_NE(pose->GetMeshSelectorAs(u"arm"), nullptr);
  EXPECT_EQ(model->RenameMeshGroup(u"arm", u"wing"), 0);
  EXPECT_EQ(model->GetMeshGroupAs(u"arm"), nullptr);
  ASSERT_NE(model->GetMeshGroupAs(u"wing"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"wing")->iFirstMesh, 0u);
  EXPECT_EQ(pose->GetMeshSelectorAs(u"arm"), nullptr);
  EXPECT_NE(pose->GetMeshSelectorAs(u"wing"), nullptr);
  // The old name handed as the text of the group's own key.
  const char16_t* key = model->GetMeshGroups().GetTagAt(uint32_t(model->GetMeshGroups().FindIndex(u"wing"))).GetString();
  // The pointer leads into the text of the very key that the rename replaces. The text must not be
  // read after the key is gone, or the lookup of the pose entries would work on freed storage.
  EXPECT_EQ(model->RenameMeshGroup(key, u"arm"), 0);
  EXPECT_NE(model->GetMeshGroupAs(u"arm"), nullptr);
}

// Gives the usage test separate image objects without any pixels. The overrides do no work and
// report failure or nothing, just enough to make the class concrete.
class PlainImage : public MGLImageObject {
 public:
  int32_t GetImageInfo(MGLImageInfo*) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  int32_t NormalizeFormat(uint32_t, uint32_t, uint32_t, int32_t, int32_t) override { return 1; }
  int32_t RemoveBufferInterface(uint32_t) override { return 1; }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
};

TEST_F(EditingTest, UsageQueries) {
  PlainImage front, back, unused;
  // Declared after the images, so the materials are destroyed before the images they refer to.
  S3DMaterial used, spare;
  used.SetTexture(&front, 0, 0, 1.0f, 0.0f, u"front");
  spare.SetBackTexture(&back, 4, 0, 1.0f, 0.0f, u"back");  // back surface disabled
  model->GetMaterialLibrary().AddMaterialAs(u"used", &used);
  model->GetMaterialLibrary().AddMaterialAs(u"spare", &spare);
  const int32_t m = AddList(3, {0, 1, 2}, &used);
  // The name is listed without a target behind it, so the query answers from the meshes' name
  // lists. The check with a capital letter shows that case matters.
  List(m, u"blink");
  EXPECT_TRUE(model->IsImageUsedByMaterials(&front));
  EXPECT_TRUE(model->IsImageUsedByMaterials(&back));
  EXPECT_FALSE(model->IsImageUsedByMaterials(&unused));
  EXPECT_FALSE(model->IsImageUsedByMaterials(nullptr));
  EXPECT_TRUE(model->IsMaterialUsedByMeshes(&used));
  EXPECT_FALSE(model->IsMaterialUsedByMeshes(&spare));
  EXPECT_TRUE(model->IsMorphTargetListed(u"blink"));
  EXPECT_FALSE(model->IsMorphTargetListed(u"Blink"));
  // The materials are locals and end with this function, while the model is deleted later in
  // TearDown. The library must have let go of them by then.
  model->GetMaterialLibrary().RemoveAllMaterials();
}

}  // namespace

// ---- Splitting ----

namespace s3d_model_editing_test {

class SplittingTest : public EditingTest {
 protected:
  void TearDown() override {
    // The list is a member and would keep its storage until the fixture is destroyed, which is
    // after TearDown. It is emptied and freed here, before the base fixtures finish.
    names.RemoveAll();
    names.FreeStorage();
    EditingTest::TearDown();
  }
  // Separate triangles (three vertices each) along x.
  int32_t AddSeparateTriangles(uint32_t triangles) {
    std::vector<uint32_t> indices(3 * triangles);
    for (uint32_t i = 0; i < 3 * triangles; ++i) indices[i] = i;
    return AddList(3 * triangles, indices);
  }
  // A grid of cells (two triangles each), symmetric, on the xy plane.
  int32_t AddGrid(uint32_t cells) {
    const uint32_t side = cells + 1;
    std::vector<S4DFloatVector> p(side * side), nm(side * side, S4DFloatVector{0, 0, 1, 0});
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) p[y * side + x] = S4DFloatVector{float(x), float(y), 0, 1};
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < cells; ++y)
      for (uint32_t x = 0; x < cells; ++x) {
        // The cell's lower left corner. Both triangles run counter-clockwise seen from +z, in
        // agreement with the normals. A grid of c cells a side has (c + 1)^2 vertices and 2 * c^2
        // triangles.
        const uint32_t a = y * side + x;
        indices.insert(indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
      }
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, uint32_t(indices.size() / 3), side * side, p.data(),
                                            nm.data(), nullptr, nullptr, indices.data()),
              0);
    return int32_t(model->GetPrimitiveRecordCount() - 1);
  }
  // The length must equal the vertex count of the mesh the set selects from; a set of six for a
  // mesh of five is refused below.
  static S3DBitArray Set(uint32_t n, std::vector<uint32_t> bits) {
    S3DBitArray set;
    set.SetLength(n);
    for (uint32_t b : bits) set.Set(b);
    return set;
  }
  static std::vector<std::u16string> Texts(const S3DModelBuffer::NameList& names) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < names.GetLength(); ++i) out.emplace_back(names[i]->GetString());
    return out;
  }
  // Every drawn triangle as its three position tags, sorted.
  std::multiset<std::vector<int>> DrawnTriangles() {
    // Being a multiset it ignores which mesh or position a triangle is drawn from but still counts
    // duplicates. The three corners keep their drawn order, so a reversed or rotated triangle
    // counts as a different one.
    std::multiset<std::vector<int>> out;
    for (uint32_t m = 0; m < model->GetMeshCount(); ++m) {
      const ModelTest::DeviceMesh mesh = ModelTest::ReadMesh(model, int32_t(m));
      for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        std::vector<int> t{int(mesh.positions[mesh.indices[i]].x), int(mesh.positions[mesh.indices[i + 1]].x),
                           int(mesh.positions[mesh.indices[i + 2]].x)};
        out.insert(t);
      }
    }
    return out;
  }
  S3DModelBuffer::NameList names;
};

TEST_F(SplittingTest, UniqueGroupNamesCountUp) {
  AddList(3, {0, 1, 2});
  AddGroup(u"mesh", 0, 1);
  AddGroup(u"mesh1", 0, 1);
  MSystem::SString name(u"mesh");
  // A free name is left alone; a taken one gets the first number that makes it free, so with mesh
  // and mesh1 in use the result is mesh2.
  model->MakeUniqueGroupName(name);
  EXPECT_EQ(std::u16string(name.GetString()), u"mesh2");
  MSystem::SString free(u"other");
  model->MakeUniqueGroupName(free);
  EXPECT_EQ(std::u16string(free.GetString()), u"other");
}

TEST_F(SplittingTest, ASubMeshTakesTheSelectedVerticesAndWholeTriangles) {
  const int32_t m = AddList(5, {0, 1, 2, 2, 3, 4}, nullptr, true, true);
  AddMorph(u"m", 5, 0.0f);
  List(m, u"m");
  model->GetMorphTargetAs(u"m")->weights[0] = 0.0f;  // touches vertices 1-4
  S3DModelBoneSpace* bone = AddBone(u"b");
  bone->ExtendRange(0, 5);
  bone->SetWeight(0.5f, 3);
  bone->SetMeshMatrices(m, S4DFloatMatrix(), S4DFloatMatrix());
  // Of the triangles {0,1,2} and {2,3,4} the second alone has all its corners in the set, and it
  // is renumbered to {0,1,2}. The part gets vertices, UVs and weights of its own, so the weight of
  // local vertex 3 is found at the part's first vertex plus 1, and the bone is bound to both
  // meshes.
  EXPECT_EQ(model->ExtractSubMesh(u"part", uint32_t(m), Set(5, {2, 3, 4}), true), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  const Record* part = R(1);
  EXPECT_EQ(Tags(1), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Indices(part), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(part->uvs.GetLength(), 3u);
  EXPECT_EQ(part->uvs[0].x, 2.0f);
  ASSERT_NE(model->GetMeshGroupAs(u"part"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"part")->iFirstMesh, 1u);
  EXPECT_EQ(bone->GetWeight(uint32_t(part->iFirstPosition) + 1), 0.5f);
  uint32_t n = 0;
  bone->GetBindings(n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(part->FindMorphTargetName(u"m"), 0);
  EXPECT_EQ(R(0)->FindMorphTargetName(u"m"), -1);
  // The target now belongs to the part: it is cut from five entries to the part's three, and the
  // source no longer lists it.
  EXPECT_EQ(model->GetMorphTargetAs(u"m")->countVertex, 3u);
  // The source stays; one vertex of each triangle gives no triangle.
  EXPECT_EQ(R(0)->countVertex, 5u);
  EXPECT_EQ(model->ExtractSubMesh(u"dots", uint32_t(m), Set(5, {0, 3}), false), 0);
  EXPECT_EQ(R(2)->countVertex, 2u);
  EXPECT_EQ(R(2)->countPrimitive, 0u);
  // A set of the wrong length, a set without members and an index with no record each give 1. A
  // selection that merely holds no whole triangle is accepted, as the two loose vertices above
  // show.
  EXPECT_EQ(model->ExtractSubMesh(u"long", uint32_t(m), Set(6, {0}), false), 1);
  EXPECT_EQ(model->ExtractSubMesh(u"none", uint32_t(m), Set(5, {}), false), 1);
  EXPECT_EQ(model->ExtractSubMesh(u"x", 9, Set(5, {0}), false), 1);
}

TEST_F(SplittingTest, ClustersOfAtMostThePartSize) {
  const int32_t m = AddSeparateTriangles(10);
  const auto before = DrawnTriangles();
  // With 10 triangles and parts of 4 the count is (10 + 6) / 4 = 4. The mesh belongs to no group,
  // so its parts are named from the word mesh, the first without a number. The triangles drawn
  // before and after must agree, so none is lost or doubled.
  EXPECT_EQ(model->SplitMeshIntoClusters(names, uint32_t(m), 4), 0);
  EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"mesh", u"mesh1", u"mesh2", u"mesh3"}));
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 4u);
  uint32_t total = 0;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_LE(R(i)->countPrimitive, 4u);
    total += R(i)->countPrimitive;
  }
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(DrawnTriangles(), before);
}

TEST_F(SplittingTest, ClusterSplitsThatDoNothingOrAreRefused) {
  const int32_t m = AddSeparateTriangles(10);
  // R = (T + 3a / 2) / a: 1 only for parts above twice the triangle count
  // (a part size of T itself gives R = 2).
  EXPECT_EQ(model->SplitMeshIntoClusters(names, uint32_t(m), 21), 0);
  // A part size of 0 is refused with 3 and a missing mesh with 1, where the part size of 21 above
  // counts as success with (10 + 31) / 21 = 1 part. In all three cases the name list stays empty.
  EXPECT_EQ(model->SplitMeshIntoClusters(names, uint32_t(m), 0), 3);
  EXPECT_EQ(model->SplitMeshIntoClusters(names, 5, 4), 1);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(names.GetLength(), 0u);
  // 10 000 triangles in parts of 1: 10^8 records are refused.
  delete model;
  model = new S3DModelBuffer;
  AddGrid(71);  // 10 082 triangles
  // The refusal has to come before the first part is made, since the model must still have its one
  // record.
  EXPECT_EQ(model->SplitMeshIntoClusters(names, 0, 1), 1);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 1u);
}

TEST_F(SplittingTest, ASymmetricGridSplitsIntoBoundedClusters) {
  AddGrid(48);  // 4608 triangles, many equal distances
  // Here the count is (4608 + 192) / 128 = 37. The test asks for at least 30 parts, which leaves
  // room for sets that end up empty, and each record in the model must have its name in the list.
  EXPECT_EQ(model->SplitMeshIntoClusters(names, 0, 128), 0);
  EXPECT_EQ(names.GetLength(), model->GetPrimitiveRecordCount());
  EXPECT_GE(names.GetLength(), 30u);
  uint64_t total = 0;
  for (uint32_t i = 0; i < model->GetPrimitiveRecordCount(); ++i) total += R(int32_t(i))->countPrimitive;
  EXPECT_GE(total, 4608u);  // triangles whose vertices another set holds are copied too
}

class BoneSplitTest : public SplittingTest {
 protected:
  // Three separate segments of two triangles, segment k weighted by bone k
  // only; segment 0 carries a morph target when asked.
  void Build(bool morphAll = false) {
    // Segment k owns vertices 4k to 4k + 3 and shares none with its neighbours, so the mesh can be
    // cut between segments without doubling a vertex.
    m = AddList(12, {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 8, 9, 10, 9, 11, 10});
    AddGroup(u"body", uint32_t(m), 1);
    for (int k = 0; k < 3; ++k) {
      char16_t name[3] = {u'b', char16_t(u'0' + k), 0};
      bones[k] = AddBone(name);
      std::vector<float> w(12, 0.0f);
      for (int v = 0; v < 4; ++v) w[4 * k + v] = 1.0f;
      bones[k]->SetWeightMap(model, 0, 0, 12, w.data());
    }
    // The target has an entry for all 12 vertices with weight 1, so no part of the mesh is free of
    // it.
    if (morphAll) {
      AddMorph(u"all", 12, 0.0f);
      List(m, u"all");
    }
    ASSERT_EQ(model->Rebuild(), 0);
  }
  std::vector<int32_t> BoundMeshes(int k) {
    uint32_t n = 0;
    const S3DBoneMeshBinding* b = bones[k]->GetBindings(n);
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(b[i].iMesh);
    return out;
  }
  int32_t m = 0;
  S3DModelBoneSpace* bones[3] = {};
};

TEST_F(BoneSplitTest, PartsStayWithinTheBoneLimitAndDrawTheSame) {
  Build();
  const auto before = DrawnTriangles();
  // The limit is two bones with a minimum of one vertex. Three bones do not fit, so the segments
  // of bones 0 and 1 form a part named body_b2 at index 0, and the rest keeps the name body at
  // index 1. The pool still holds 12 vertices and the same triangles are drawn.
  EXPECT_EQ(model->SplitMeshByBones(names, uint32_t(m), {2, 1}), 0);
  EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"body_b2", u"body"}));
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(model->GetMeshGroupAs(u"body_b2")->iFirstMesh, 0u);
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->iFirstMesh, 1u);
  EXPECT_EQ(BoundMeshes(0), (std::vector<int32_t>{0}));
  EXPECT_EQ(BoundMeshes(1), (std::vector<int32_t>{0}));
  EXPECT_EQ(BoundMeshes(2), (std::vector<int32_t>{1}));
  EXPECT_EQ(R(0)->boneBindings.GetLength(), 2u);
  EXPECT_EQ(R(1)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(DrawnTriangles(), before);
  EXPECT_EQ(model->GetPositionCount(), 12u);
}

// A limit of one bone is refused with 3. The other cases give 0 because there is nothing to do:
// three bones fit a limit of three, a mesh of 12 vertices is not above a minimum of 12, and a
// target over all vertices keeps the mesh whole.
TEST_F(BoneSplitTest, SplitsThatLeaveTheMeshAlone) {
  struct Case {
    const char* what;
    bool morphAll;
    uint32_t maxBones, minVertices;
    int32_t result;
  } cases[] = {
      {"limit of one bone", false, 1, 1, 3},
      {"no more bones than the limit", false, 3, 1, 0},
      {"too few vertices", false, 2, 12, 0},
      {"every vertex under a morph target", true, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete model;
    model = new S3DModelBuffer;
    Build(c.morphAll);
    EXPECT_EQ(model->SplitMeshByBones(names, uint32_t(m), {c.maxBones, c.minVertices}), c.result);
    EXPECT_EQ(model->GetPrimitiveRecordCount(), 1u);
    EXPECT_EQ(names.GetLength(), 0u);
    EXPECT_EQ(R(0)->countVertex, 12u);
  }
}

}  // namespace

namespace s3d_model_editing_test {

TEST_F(EditingTest, SmoothingLargeMeshesGroupsOnlyNeighbours) {
  // 30 000 vertices in coincident pairs 1 apart on a line, normals leaning
  // apart: every pair, and nothing else, forms a group.
  const uint32_t n = 30000;
  std::vector<S4DFloatVector> p(n), nm(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The integer division puts vertices 2j and 2j + 1 at x = j. The limit of 0.25 therefore holds
    // for the two of a pair and not for the next pair, which is 1 away.
    p[i] = S4DFloatVector{float(i / 2), 0.0f, 0.0f, 1.0f};
    nm[i] = S4DFloatVector{i % 2 ? 0.6f : -0.6f, 0.0f, 0.8f, 0.0f};
  }
  const uint32_t tri[] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
  // The normals of a pair have the dot product -0.36 + 0.64 = 0.28, above the cosine limit of 0,
  // so they join and sum to (0, 0, 1.6), normalised to +z. The mesh has a single triangle, so
  // vertices that no triangle uses are smoothed too.
  EXPECT_EQ(model->SmoothNormals(0, 1, 0.25, 0.0, false, false), n);
  EXPECT_NEAR(model->GetNormal(0)->x, 0.0f, 1e-6);
  EXPECT_NEAR(model->GetNormal(n - 1)->z, 1.0f, 1e-6);
  // A NaN position is as near as anything (its distance never exceeds the
  // limit): it joins the first group that meets it.
  model->GetPosition(n - 1)->y = std::nanf("");
  // The last vertex joins the group of vertex 0, which is met first, and so leaves its own partner
  // alone. That one vertex is not changed, which makes n - 1.
  EXPECT_EQ(model->SmoothNormals(0, 1, 0.25, -1.0, false, false), n - 1);
}

}  // namespace

namespace s3d_model_editing_test {

TEST_F(SplittingTest, PositionsThatAreNoNumbersStillSplit) {
  const int32_t m = AddSeparateTriangles(12);
  model->GetPosition(4)->x = std::nanf("");
  model->GetPosition(20)->y = std::nanf("");
  // The two vertices without a usable position belong to triangles 1 and 6. Distances to them
  // compare false with everything, yet each triangle must still end up in a part, so the parts add
  // up to all 12.
  EXPECT_EQ(model->SplitMeshIntoClusters(names, uint32_t(m), 3), 0);
  uint32_t total = 0;
  for (uint32_t i = 0; i < model->GetPrimitiveRecordCount(); ++i) total += R(int32_t(i))->countPrimitive;
  EXPECT_EQ(total, 12u);
}

}  // namespace
