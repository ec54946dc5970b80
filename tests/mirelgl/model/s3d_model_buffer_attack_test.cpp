// Hostile use of the model buffer, its bones and the scene spaces: shared
// device buffers under instances, bones handed to the table twice, loops
// through the parent links, deep and wide bone trees, lying counts and
// indices, odd names, two threads under the model's lock, and the heaps
// after every refused call.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_buffer_attack_test {

using namespace MirelGL;
using ModelTest::Grid;

class ModelAttackTest : public HeapBalancedTest {
 protected:
  static void AddTriangles(S3DModelBuffer& m, uint32_t triangles, float z = 0.0f) {
    const auto p = Grid(3 * triangles, z);
    std::vector<uint32_t> index(3 * triangles);
    for (uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    ASSERT_EQ(m.AddIndexedTriangleList(nullptr, 0, triangles, 3 * triangles, p.data(), p.data(), nullptr, nullptr,
                                       index.data()),
              0);
  }
  static uint32_t Drawn(S3DModelBuffer& m) {
    ModelTest::LoggingTarget target;
    m.RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr);
    return target.MeshesDrawn();
  }
  static S3DModelBoneSpace* Bone(S3DModelBuffer& m, const char16_t* name, S3DScene::Space* parent) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(&m);
    m.AddBoneAs(name, bone);
    (parent ? parent : &m.GetRootBone())->AddSpace(bone);
    return bone;
  }
};

// A model whose device buffer instances draw may not give that buffer up
// by becoming an instance itself: the instances would draw freed memory,
// and the chain could close into a loop.
TEST_F(ModelAttackTest, ReferenceOfLiveInstancesKeepsItsDeviceBuffer) {
  S3DModelBuffer source, other;
  AddTriangles(source, 1);
  AddTriangles(source, 2, 1.0f);
  AddTriangles(other, 1);
  {
    S3DModelBuffer instance;
    ASSERT_EQ(instance.AttachReferenceModel(&source), 0);
    ASSERT_EQ(source.AttachReferenceModel(&other), 3);
    EXPECT_EQ(source.GetReferenceModel(), nullptr);
    EXPECT_EQ(Drawn(instance), 2u);
    // The loop other -> source -> other cannot form either.
    EXPECT_EQ(other.AttachReferenceModel(&instance), 0);
    EXPECT_EQ(other.GetReferenceModel(), &source);
    EXPECT_EQ(source.AttachReferenceModel(&other), 3);
    other.Clear();
    // A copy of an instance is an instance too, and draws the geometry.
    {
      S3DModelBuffer copy(instance);
      EXPECT_EQ(copy.GetReferenceModel(), &source);
      EXPECT_EQ(Drawn(copy), 2u);
      instance.Clear();
      ASSERT_EQ(source.AttachReferenceModel(&other), 3);
    }
  }
  // No instance left: the model may become one.
  S3DModelBuffer third;
  AddTriangles(third, 3);
  EXPECT_EQ(source.AttachReferenceModel(&third), 0);
  EXPECT_EQ(Drawn(source), 1u);
  // An instance moving to another reference lets go of the first.
  S3DModelBuffer fourth;
  AddTriangles(fourth, 1);
  ASSERT_EQ(source.AttachReferenceModel(&fourth), 0);
  EXPECT_EQ(third.AttachReferenceModel(&other), 0);
  source.Clear();
  third.Clear();
  // A reference model deleted first: its instance can still be cleared,
  // reused and deleted.
  auto* gone = new S3DModelBuffer;
  AddTriangles(*gone, 1);
  S3DModelBuffer orphan;
  ASSERT_EQ(orphan.AttachReferenceModel(gone), 0);
  delete gone;
  { S3DModelBuffer copy(orphan); }
  orphan.Clear();
  AddTriangles(orphan, 2);
  EXPECT_EQ(Drawn(orphan), 1u);
}

// The bone table owns its bones: the same bone under two names, or the
// model's own root or placement space, would be deleted twice.
TEST_F(ModelAttackTest, BoneTableTakesEachBoneOnce) {
  S3DModelBuffer model;
  auto* bone = new S3DModelBoneSpace;
  const uint32_t at = model.AddBoneAs(u"arm", bone);
  EXPECT_EQ(model.AddBoneAs(u"leg", bone), at);
  EXPECT_EQ(model.GetBoneCount(), 1u);
  EXPECT_EQ(model.GetBoneAs(u"leg"), nullptr);
  EXPECT_EQ(std::u16string(bone->GetBoneName()), u"arm");
  EXPECT_EQ(model.AddBoneAs(u"root", &model.GetRootBone()), 0xFFFFFFFFu);
  EXPECT_EQ(model.AddBoneAs(u"place", &model.GetPlacementSpace()), 0xFFFFFFFFu);
  EXPECT_EQ(model.GetBoneCount(), 1u);
  S3DModelBuffer copy(model);
  EXPECT_EQ(copy.GetBoneCount(), 1u);
}

// Parent links cannot close a loop: every walk up the chain or down the
// child lists ends.
TEST_F(ModelAttackTest, ParentLinksRefuseLoops) {
  S3DModelBoneSpace a, b, c;
  ASSERT_FALSE(a.AddSpace(&a));
  ASSERT_EQ(a.GetParentSpace(), nullptr);
  ASSERT_TRUE(a.AddSpace(&b));
  ASSERT_TRUE(b.AddSpace(&c));
  ASSERT_TRUE(b.RemoveSpace(&c));
  ASSERT_EQ(b.GetSpaceCount(), 0u);
  ASSERT_TRUE(c.AddSpace(&a));  // c is a's descendant no more: allowed
  ASSERT_EQ(a.GetParentSpace(), &c);
  ASSERT_EQ(c.GetSpaceCount(), 1u);
  ASSERT_TRUE(a.AddSpace(&b));  // already there: still listed once
  ASSERT_EQ(a.GetSpaceCount(), 1u);
  ASSERT_FALSE(b.AddSpace(&c));  // b under a under c: a loop
  ASSERT_FALSE(b.InsertSpace(0, &c));
  ASSERT_EQ(c.GetParentSpace(), nullptr);
  // Following b would close the loop through the parent chain as well.
  ASSERT_FALSE(c.ChangeParentSpace(&b));
  ASSERT_EQ(c.GetParentSpace(), nullptr);
  S3DMatrix m;
  S3DVector v;
  b.CalcBoneTransformation(m, v);
  uint32_t visited = 0;
  c.ForEachBone([&visited](S3DModelBoneSpace*) { ++visited; });
  EXPECT_EQ(visited, 3u);
  EXPECT_TRUE(c.IsAncestorOf(&b));
  EXPECT_FALSE(b.IsAncestorOf(&c));
  a.RemoveSpace(&b);
  c.RemoveSpace(&a);
}

// Deep chains and wide fans of bones, named and unnamed: the walks, the
// copies, the instance's copy of the tree with its "bone%d" names and the
// model's deletion run in their own stacks and near linear time.
TEST_F(ModelAttackTest, DeepAndWideBoneTrees) {
  constexpr uint32_t kDeep = 10000;
  constexpr uint32_t kWide = 10000;
  S3DModelBuffer model;
  AddTriangles(model, 1);
  S3DScene::Space* parent = &model.GetRootBone();
  std::vector<S3DModelBoneSpace*> spares;
  for (uint32_t i = 0; i < kDeep; ++i) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetLocalPosition(S3DVector{1, 0, 0});
    if (i % 2) {
      model.AddBoneAs(u"", bone);  // an empty name
    } else {
      model.AddBoneAs(nullptr, bone);
    }
    parent->AddSpace(bone);
    parent = bone;
  }
  S3DModelBoneSpace* deepest = static_cast<S3DModelBoneSpace*>(parent);
  for (uint32_t i = 0; i < kWide; ++i) {
    auto* bone = new S3DModelBoneSpace;  // in the tree, not in the table
    model.GetRootBone().AddSpace(bone);
    spares.push_back(bone);
  }
  S3DMatrix m;
  S3DVector v;
  deepest->CalcBoneTransformation(m, v);
  EXPECT_EQ(v.x, double(kDeep));
  S3DVector lo, hi;
  model.GetBoneBounds(lo, hi);
  EXPECT_EQ(hi.x, double(kDeep));
  {
    S3DModelBuffer copy(model);
    EXPECT_EQ(copy.GetBoneCount(), kDeep);
  }
  S3DModelBuffer instance;
  ASSERT_EQ(instance.AttachReferenceModel(&model), 0);
  EXPECT_EQ(instance.GetBoneCount(), kDeep + kWide);
  EXPECT_NE(instance.GetBoneAs(u"bone1"), nullptr);
  EXPECT_NE(instance.GetBoneAs(u"bone20000"), nullptr);
  EXPECT_EQ(instance.GetBoneAs(u"bone20001"), nullptr);
  instance.Clear();
  for (S3DModelBoneSpace* bone : spares) delete bone;
}

// Names with pairs outside the basic plane and lone surrogates are keys
// like any other: the bone table, the division index and MapName find
// them back, and a null name is the empty name.
TEST_F(ModelAttackTest, NamesOutsideTheBasicPlane) {
  const std::u16string names[] = {u"\U0001F600", std::u16string(1, u'\xD800'), std::u16string(1, u'\xDFFF'),
                                  u"a\U00010000b", std::u16string(u"\xFFFF"), u""};
  S3DModelBuffer model;
  auto* division = new S3DModelBuffer::MeshDivision;
  MSystem::SObjectArray<MSystem::SString> list;
  for (const auto& name : names) {
    Bone(model, name.c_str(), nullptr);
    division->AddName(name.c_str());
    list.Add(new MSystem::SString((u"=" + name).c_str()));
  }
  model.AddMeshDivisionAs(u"\xDBFF", division);
  model.UpdateBoneNames();
  for (const auto& name : names) {
    S3DModelBoneSpace* bone = model.GetBoneAs(name.c_str());
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(std::u16string(bone->GetBoneName()), name);
    EXPECT_EQ(std::u16string(division->MapName(list, name.c_str())), u"=" + name);
  }
  EXPECT_EQ(std::u16string(division->MapName(list, nullptr)), u"=");
  EXPECT_EQ(model.GetMeshDivisionAs(u"\xDBFF"), division);
  S3DModelBuffer instance;
  ASSERT_EQ(instance.AttachReferenceModel(&model), 0);
  // The unnamed bone is named as the instance names every unnamed bone.
  for (const auto& name : names) EXPECT_NE(instance.GetBoneAs(name.empty() ? u"bone1" : name.c_str()), nullptr);
}

// Indices and counts that lie: negative and INT32 edges, past the end, and
// counts far above what any array holds. Every refused call leaves the
// records, the device and the heaps as they were.
TEST_F(ModelAttackTest, LyingIndicesAndCounts) {
  S3DModelBuffer model;
  AddTriangles(model, 2);
  const int32_t meshes[] = {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 2};
  const auto p = Grid(6);
  const uint32_t index[] = {0, 1, 2, 3, 4, 5};
  for (int32_t iMesh : meshes) {
    EXPECT_EQ(model.GetPrimitiveRecord(iMesh), nullptr);
    S3DFloatVector lo, hi;
    EXPECT_FALSE(model.GetMeshBounds(lo, hi, iMesh));
    EXPECT_NE(model.UpdateIndexedTriangleList(iMesh, 0, 2, 6, p.data(), nullptr, nullptr, nullptr, index), 0);
    EXPECT_NE(model.UpdateIndexedPrimitiveList(iMesh, 0, 6, 6, p.data(), nullptr, nullptr, nullptr, index), 0);
    EXPECT_NE(model.UpdateTriangleStrip(iMesh, 0, 4, p.data(), nullptr, nullptr, nullptr), 0);
    model.UpdateSubIndexedTriangleList(iMesh, 0, 0, 1, index);
    model.SetSubMeshDensity(iMesh, 2.0f, 1);
    model.SetExtendVertexAttribute(iMesh, 1, 6, index);
    model.SetMorphingApplication(iMesh, nullptr, nullptr, 0);
    EXPECT_EQ(model.FindSingleMeshGroup(iMesh), nullptr);
  }
  const int32_t lists[] = {-1, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  for (int32_t iSub : lists) model.UpdateSubIndexedTriangleList(0, iSub, 0, 1, index);
  // Counts that pass 32 bits or the block limit.
  EXPECT_EQ(model.AddIndexedTriangleList(nullptr, 0, 0x55555556u, 6, p.data(), nullptr, nullptr, nullptr, index), 3);
  EXPECT_EQ(model.AddTriangleStrip(nullptr, 0, 0xFFFFFFFEu, p.data(), nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(model.AddIndexedPrimitive(nullptr, 0, 6, 3, 6, p.data(), nullptr, nullptr, nullptr, index), 3);
  EXPECT_EQ(model.AddIndexedPrimitive(nullptr, 0, -1, 3, 6, p.data(), nullptr, nullptr, nullptr, index), 3);
  EXPECT_EQ(model.AddIndexedPrimitive(nullptr, 0, 0, 3, 6, nullptr, nullptr, nullptr, nullptr, index), 3);
  const uint32_t past[] = {0, 1, 6};
  EXPECT_EQ(model.AddIndexedTriangleList(nullptr, 0, 1, 6, p.data(), nullptr, nullptr, nullptr, past), 3);
  const uint32_t top[] = {0, 1, 2};
  EXPECT_EQ(model.AddIndexedTriangleList(nullptr, 0, 1, 0xFFFFFFFFu, p.data(), nullptr, nullptr, nullptr, top), 1);
  EXPECT_EQ(model.SetExtendVertexAttribute(0, 0xFFFFFFFFu, 6, index), 1);
  S3DVertexBufferInterface::PrimitiveBuffer buffer;
  EXPECT_EQ(model.AllocatePrimitiveBuffer(buffer, 0, 0xFFFFFFFFu, 0xFFFFFFFFu), 1);
  EXPECT_EQ(model.AddPrimitiveBuffer(nullptr, 0, 0, buffer, 3, 3), 3);
  EXPECT_EQ(model.FreePrimitiveBuffer(buffer), 1);
  // A block handed out, added with counts above it: refused, and freed.
  ASSERT_EQ(model.AllocatePrimitiveBuffer(buffer, 0, 3, 3), 0);
  EXPECT_EQ(model.AddPrimitiveBuffer(nullptr, 0, 0, buffer, 4, 3), 3);
  EXPECT_EQ(model.FreePrimitiveBuffer(buffer), 1);
  // One left out is freed with the model.
  ASSERT_EQ(model.AllocatePrimitiveBuffer(buffer, 0, 3, 3), 0);
  EXPECT_EQ(model.GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(model.GetMeshCount(), 1u);
  // A pool cut short under its records pads with zeros wherever it is read.
  EXPECT_EQ(model.SetPositionCount(1), 0);
  model.CommitPositions(0, 0xFFFFFFFFu);
  EXPECT_EQ(model.GetPositionWatermark(), 1u);
  EXPECT_EQ(model.Rebuild(), 0);
  EXPECT_EQ(model.GetMeshCount(), 1u);
  EXPECT_EQ(model.GetPosition(1), nullptr);
  EXPECT_EQ(model.IndexOfPosition(model.GetPosition(0) + 1), -1);
}

// Singular and NaN matrices along the bone chain give numbers (zeros where
// a parent cannot be inverted), never a hang or a crash.
TEST_F(ModelAttackTest, SingularAndNaNBoneTransforms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  S3DModelBuffer model;
  S3DModelBoneSpace* a = Bone(model, u"a", nullptr);
  S3DModelBoneSpace* b = Bone(model, u"b", a);
  S3DModelBoneSpace* c = Bone(model, u"c", b);
  a->SetLocalMatrix(S3DMatrix(0.0, 0.0, 0.0));
  b->SetLocalMatrix(S3DMatrix(nan, nan, nan));
  c->ApplyTransformation(S3DMatrix(), S3DVector{1, 2, 3});
  b->ApplyTransformation(S3DMatrix(), S3DVector{1, 2, 3});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(b->GetLocalMatrix().m[i][j], 0.0);
  a->RotateKeepingChildren(S3DMatrix(0.0, 0.0, 0.0));
  S4DFloatMatrix zero;
  for (auto& row : zero.m)
    for (float& x : row) x = 0.0f;
  c->ApplySkinningMatrix(zero, zero);
  S3DVector lo, hi;
  model.GetBoneBounds(lo, hi);
  S3DMatrix m;
  S3DVector v;
  c->GetGlobalTransform(m, v);
  model.GetRootBone().ResetPhysicsState();
}

// Two threads sharing one model under its lock: adding primitives, reading
// records, committing to and releasing from the device, drawing.
TEST_F(ModelAttackTest, TwoThreadsUnderTheModelsLock) {
  constexpr int kRounds = 150;
  auto* model = new S3DModelBuffer;
  ModelTest::CommitDevice device;
  std::atomic<int> failures{0};
  auto adder = [&](float z) {
    const auto p = Grid(3, z);
    const uint32_t index[] = {0, 1, 2};
    for (int i = 0; i < kRounds; ++i) {
      model->Lock();
      if (model->AddIndexedTriangleList(nullptr, S3DModelBuffer::renderFixWinding, 1, 3, p.data(), p.data(), nullptr,
                                        nullptr, index) != 0)
        ++failures;
      if (model->GetPrimitiveRecordCount() != model->GetMeshCount()) ++failures;
      model->Unlock();
    }
  };
  auto committer = [&]() {
    for (int i = 0; i < kRounds; ++i) {
      model->Lock();
      model->CommitToDevice(&device, 1);
      ModelTest::LoggingTarget target;
      model->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr);
      model->ReleaseDeviceResources(&device);
      model->Unlock();
    }
  };
  std::thread t1(adder, 0.0f), t2(adder, 1.0f), t3(committer);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u * kRounds);
  EXPECT_EQ(model->GetPositionCount(), 6u * kRounds);
  EXPECT_EQ(model->Rebuild(), 0);
  EXPECT_EQ(model->GetMeshCount(), 2u * kRounds);
  delete model;
}

// Clear and reuse, many times over, on an own model and on an instance:
// nothing piles up on the heaps, and each round draws what it added.
TEST_F(ModelAttackTest, ClearThenReuse) {
  S3DModelBuffer source;
  AddTriangles(source, 2);
  S3DModelBuffer model;
  for (int round = 0; round < 20; ++round) {
    if (round % 2) {
      ASSERT_EQ(model.AttachReferenceModel(&source), 0);
    }
    Bone(model, u"arm", nullptr);
    if (round % 2 == 0) AddTriangles(model, 1);
    EXPECT_EQ(Drawn(model), 1u);
    model.Clear();
    EXPECT_EQ(model.GetBoneCount(), 0u);
    EXPECT_EQ(model.GetPrimitiveRecordCount(), 0u);
    EXPECT_EQ(Drawn(model), 0u);
  }
}

}  // namespace

namespace s3d_model_buffer_attack_test {

// A record's own arrays handed back to the calls that store into it (a
// caller refreshing a mesh from its record): the record keeps its values,
// and the device gets them too.
TEST_F(ModelAttackTest, RecordsOwnArraysHandedBack) {
  S3DModelBuffer model;
  const auto p = Grid(6);
  std::vector<S2DFloatVector> uv(6);
  for (uint32_t i = 0; i < 6; ++i) uv[i] = S2DFloatVector{float(i), float(10 + i)};
  const uint32_t index[] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(model.AddIndexedTriangleList(nullptr, 0, 2, 6, p.data(), p.data(), uv.data(), nullptr, index), 0);
  S3DModelBuffer::PrimitiveRecord* record = model.GetPrimitiveRecord(0);
  const uint32_t words[] = {7, 8, 9, 10, 11, 12};
  ASSERT_EQ(model.SetExtendVertexAttribute(0, 1, 6, words), 0);
  EXPECT_EQ(model.SetExtendVertexAttribute(0, 1, 6, record->extendAttributes.GetData()), 0);
  // Two words per vertex from the one-word array: the record, grown to 2 x
  // its 6 vertices, takes its six words, then zeros (the device refuses the
  // other vertex count, reading the words put aside).
  EXPECT_EQ(model.SetExtendVertexAttribute(0, 2, 3, record->extendAttributes.GetData()), 1);
  ASSERT_EQ(record->extendAttributes.GetLength(), 12u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(record->extendAttributes[i], words[i]) << i;
  for (uint32_t i = 6; i < 12; ++i) EXPECT_EQ(record->extendAttributes[i], 0u) << i;

  EXPECT_EQ(model.UpdateIndexedTriangleList(0, 0, 2, 6, nullptr, nullptr, record->uvs.GetData(), nullptr,
                                            record->indices.GetData()),
            0);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(record->uvs[i].x, float(i));
    EXPECT_EQ(record->indices[i], i);
  }
  const uint32_t sub[] = {2, 1, 0};
  ASSERT_EQ(model.UpdateSubIndexedTriangleList(0, 1, 0, 1, sub), 0);
  EXPECT_EQ(model.UpdateSubIndexedTriangleList(0, 1, 0, 1, record->subIndices[1].GetData()), 0);
  EXPECT_EQ(record->subIndices[1][0], 2u);
  EXPECT_EQ(record->subIndices[1][2], 0u);

  const int32_t targets[] = {0, 1};
  const float weights[] = {0.25f, 0.75f};
  model.SetMorphingApplication(0, targets, weights, 2);
  model.SetMorphingApplication(0, record->morphingTargets.GetData(), record->morphingWeights.GetData(), 2);
  ASSERT_EQ(record->morphingWeights.GetLength(), 2u);
  EXPECT_EQ(record->morphingWeights[1], 0.75f);
  EXPECT_EQ(record->morphingTargets[1], 1);
  EXPECT_EQ(model.Rebuild(), 0);
  EXPECT_EQ(record->extendAttributes[5], 12u);
}

// Attaching an instance again replaces the bones it copied before: no
// second bone under the same name, none left over from the first
// reference.
TEST_F(ModelAttackTest, AttachingAgainReplacesTheCopiedBones) {
  S3DModelBuffer first, second, instance;
  AddTriangles(first, 1);
  AddTriangles(second, 1);
  Bone(first, u"arm", nullptr);
  Bone(first, u"only_first", nullptr);
  Bone(second, u"arm", nullptr);
  ASSERT_EQ(instance.AttachReferenceModel(&first), 0);
  ASSERT_EQ(instance.AttachReferenceModel(&first), 0);
  EXPECT_EQ(instance.GetBoneCount(), 2u);
  ASSERT_EQ(instance.AttachReferenceModel(&second), 0);
  EXPECT_EQ(instance.GetBoneCount(), 1u);
  EXPECT_EQ(instance.GetBoneAs(u"only_first"), nullptr);
  EXPECT_EQ(instance.GetRootBone().GetSpaceCount(), 1u);
  EXPECT_EQ(Drawn(instance), 1u);
}

// Instances on two threads, each under its own lock, attach to and leave
// one reference at once: the reference's count of instances ends at zero,
// so it may become an instance itself afterwards.
TEST_F(ModelAttackTest, InstancesOnTwoThreadsShareOneReference) {
  S3DModelBuffer source, other;
  AddTriangles(source, 2);
  AddTriangles(other, 1);
  Bone(source, u"arm", nullptr);
  std::atomic<int> failures{0};
  auto run = [&]() {
    for (int i = 0; i < 100; ++i) {
      S3DModelBuffer instance;
      instance.Lock();
      if (instance.AttachReferenceModel(&source) != 0) ++failures;
      if (i % 2) {
        S3DModelBuffer copy(instance);
        if (copy.GetReferenceModel() != &source) ++failures;
      }
      if (i % 3 == 0) instance.Clear();
      instance.Unlock();
    }
  };
  std::thread t1(run), t2(run);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(source.AttachReferenceModel(&other), 0);
  source.Clear();
}

// The weight map under odd weights and indices: below the base, at the
// 32-bit top, NaN and tiny weights, copies and self-assignment; every
// block it made goes back to the heap.
TEST_F(ModelAttackTest, WeightMapOddWeightsAndIndices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  S3DBoneWeightMap map;
  map.ResetRange(0xFFFFFF00u, 0x100u);
  EXPECT_FALSE(map.SetWeight(1.0f, 0xFFFFFEFFu));
  EXPECT_TRUE(map.SetWeight(0.5f, 0xFFFFFFFFu));
  EXPECT_EQ(map.GetWeight(0xFFFFFFFFu), 0.5f);
  EXPECT_EQ(map.GetWeight(0u), 0.0f);
  // A NaN makes no block (it is not above the threshold).
  EXPECT_TRUE(map.SetWeight(nan, 0xFFFFFF00u));
  EXPECT_EQ(map.CountPresentBlocks(), 1u);
  EXPECT_TRUE(map.SetWeight(0.25f, 0xFFFFFF00u));
  EXPECT_TRUE(map.SetWeight(1e-9f, 0xFFFFFF01u));
  EXPECT_EQ(map.CountPresentBlocks(), 2u);
  // Zeroing a block's last weights frees it.
  EXPECT_TRUE(map.SetWeight(0.0f, 0xFFFFFF00u));
  EXPECT_TRUE(map.SetWeight(0.0f, 0xFFFFFF01u));
  EXPECT_EQ(map.CountPresentBlocks(), 1u);
  S3DBoneWeightMap copy(map);
  copy = copy;
  EXPECT_EQ(copy.GetWeight(0xFFFFFFFFu), 0.5f);
  copy = S3DBoneWeightMap();
  EXPECT_EQ(copy.GetBlockCount(), 0u);
  S3DModelBoneSpace bone;
  bone.GetWeightMap() = map;
  S3DModelBoneSpace copied(bone);
  EXPECT_EQ(copied.GetWeightMap().GetWeight(0xFFFFFFFFu), 0.5f);
}

// The reference model changing under a live instance: cleared, grown,
// rebuilt. The instance draws whatever the shared buffer holds, its own
// calls on meshes the reference no longer has are refused, and nothing is
// read past the instance's records.
TEST_F(ModelAttackTest, ReferenceChangingUnderAnInstance) {
  S3DModelBuffer source;
  AddTriangles(source, 1);
  S3DModelBuffer instance;
  ASSERT_EQ(instance.AttachReferenceModel(&source), 0);
  AddTriangles(source, 2, 1.0f);
  AddTriangles(source, 3, 2.0f);
  EXPECT_EQ(instance.GetMeshCount(), 3u);
  Drawn(instance);
  const int32_t targets[] = {0};
  const float weights[] = {1.0f};
  for (int32_t iMesh = 0; iMesh < 4; ++iMesh) instance.SetMorphingApplication(iMesh, targets, weights, 1);
  EXPECT_EQ(instance.GetPrimitiveRecordCount(), 1u);
  S3DFloatVector lo, hi;
  EXPECT_FALSE(instance.GetMeshBounds(lo, hi, 2));
  EXPECT_EQ(source.Rebuild(), 0);
  Drawn(instance);
  source.Clear();
  EXPECT_EQ(instance.GetMeshCount(), 0u);
  Drawn(instance);
  ModelTest::SphereContext rc;
  instance.IsModelIntoView(&rc, 1.0, 0.0);
  AddTriangles(source, 1);
  Drawn(instance);
  instance.Clear();
}

// A palette name handed in as the text of a bone's own material name (or
// of the palette's key): removing it still reaches every bone of that
// material and the entry.
TEST_F(ModelAttackTest, PhysicsMaterialNamedByItsOwnText) {
  S3DModelBuffer model;
  S3DModelBoneSpace* bones[3];
  for (int i = 0; i < 3; ++i) {
    bones[i] = Bone(model, i == 0 ? u"a" : i == 1 ? u"b" : u"c", nullptr);
    bones[i]->SetPhysicsMaterialName(u"hair");
  }
  model.AddPhysicsMaterialAs(u"hair", new S3DModelBuffer::PhysicsMaterial);
  model.AddPhysicsMaterialAs(u"skin", new S3DModelBuffer::PhysicsMaterial);
  model.RemovePhysicsMaterial(bones[0]->GetPhysicsMaterialName().GetString());
  for (S3DModelBoneSpace* bone : bones) EXPECT_TRUE(bone->GetPhysicsMaterialName().IsEmpty());
  EXPECT_EQ(model.GetPhysicsMaterialAs(u"hair"), nullptr);
  EXPECT_EQ(model.GetPhysicsMaterialCount(), 1u);
  bones[1]->SetPhysicsMaterialName(u"skin");
  S3DBonePhysicsParameters hard;
  hard.hardness = 0.75;
  model.SetPhysicsMaterial(bones[1]->GetPhysicsMaterialName().GetString(), hard);
  EXPECT_EQ(model.GetPhysicsMaterialAs(u"skin")->hardness, 0.75);
  EXPECT_EQ(bones[1]->GetPhysicsParameters().hardness, 0.75);
  bones[1]->SetPhysicsMaterialName(bones[1]->GetPhysicsMaterialName().GetString());
  EXPECT_EQ(std::u16string(bones[1]->GetPhysicsMaterialName().GetString()), u"skin");
  model.RemovePhysicsMaterial(nullptr);
  EXPECT_EQ(model.GetPhysicsMaterialCount(), 1u);
}

}  // namespace
