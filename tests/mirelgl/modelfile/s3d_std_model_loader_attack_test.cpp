// Hostile standard model files: chunk lengths that lie at every level,
// huge counts in small files, names outside the BMP and unterminated,
// bone chains as deep as a file allows, morph meshes and weight maps
// naming meshes that are missing or come later, the deferred finishing
// of bones after a failed read and through a file that starts another
// read, and many bones on one vertex of a large mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/std_model_test_support.h"

namespace MirelGL {
namespace s3d_std_model_loader_attack_test {

using namespace std_test;
using Record = S3DModelBuffer::PrimitiveRecord;

// The device calls of a model, counted.
class Recording : public S3DModelBuffer {
 public:
  int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                          const uint32_t* pJointMaps) override {
    jointLayers.push_back(nJointCount);
    return S3DModelBuffer::SetBoneJointMap(iMesh, nBoneCount, nJointCount, pJointMaps);
  }
  std::vector<uint32_t> jointLayers;
};

class StdLoaderAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new Recording;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  void Renew() {
    delete model;
    model = new Recording;
  }
  int32_t Read(const Blob& bytes) {
    test_support::MemoryFile file(bytes);
    S3DStdModelLoader loader;
    return loader.ReadModel(model, &file);
  }
  void ExpectIndicesInside(const char* what, size_t at) const {
    for (uint32_t m = 0; m < model->GetPrimitiveRecordCount(); ++m) {
      const Record* r = model->GetPrimitiveRecord(static_cast<int32_t>(m));
      for (uint32_t k = 0; k < r->indices.GetLength(); ++k) ASSERT_LT(r->indices[k], r->countVertex) << what << at;
      for (const auto& list : r->subIndices)
        for (uint32_t k = 0; k < list.GetLength(); ++k) ASSERT_LT(list[k], r->countVertex) << what << at;
    }
  }
  Recording* model = nullptr;
};

Node Bone(uint32_t name, int32_t parent, std::vector<Node> parts = {}) {
  Node n{F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(name, parent)), {}, {}}}, {}};
  for (Node& p : parts) n.children.push_back(std::move(p));
  return n;
}

Node OneMaterial() { return Materials({Surface({u"m"}, 0, {})}); }

Node Quad() {
  return Mesh(F::tagTriangleList, u"m", 2, 4, 4, {{F::tagIndex, Words({0, 1, 2, 2, 1, 3}), {}, {}}});
}

// A model using every section kind, for the lying lengths.
std::vector<Node> Whole() {
  return {OneMaterial(),
          Meshes({Quad(), Mesh(F::tagTriangleStrip, u"m", 2, 4, 5)}),
          {F::tagMeshGroups, {}, {Strings({u"g"}), {F::tagGroup, Words({0, 2, 0, 0, 0}), {}, {}}}, {}},
          {F::tagMorphMeshes,
           {},
           {Strings({u"smile"}),
            {F::tagMesh,
             {},
             {{F::tagMeshInfo, ListHeader(0, 4, 1, {0}), {}, {}}, {F::tagVertex, Positions(4, 1.0f), {}, {}}},
             {}}},
           {}},
          {F::tagMeshDivisions,
           {},
           {Strings({u"d", u"a", u"b"}),
            {F::tagMesh,
             {},
             {{F::tagDivisionInfo, ListHeader(0, 1, 1, {1}), {}, {}}, {F::tagDivisionMesh, Words({1, 2}), {}, {}}},
             {}}},
           {}},
          {F::tagBones,
           {},
           {Strings({u"root", u"arm"}), Bone(0, -1, {{F::tagWeightMap, WeightMap(0, {1, 1, 1, 1}), {}, {}}}),
            Bone(1, 0, {{F::tagWeightMap, WeightMap(0, {0.5f}, {3}, true), {}, {}},
                        {F::tagEffectivePhysicsBones, EffectiveBone(0, 0.5), {}, {}}})},
           {}},
          {F::tagMetaInfo, Concat(Words({0}), Utf8("<meta><a/></meta>")), {}, {}}};
}

// The offsets of every chunk head of a file written by File().
void ChunkHeads(const Blob& file, uint64_t at, uint64_t end, std::vector<size_t>& heads, const Node* nodes,
                size_t count) {
  for (size_t i = 0; i < count && at + 16 <= end; ++i) {
    heads.push_back(size_t(at));
    uint64_t length = 0;
    for (int k = 0; k < 8; ++k) length |= uint64_t(file[at + 8 + k]) << (8 * k);
    ChunkHeads(file, at + 16, at + 16 + length, heads, nodes[i].children.data(), nodes[i].children.size());
    at += 16 + length;
  }
}

TEST_F(StdLoaderAttackTest, ChunkLengthsThatLieAtEveryLevel) {
  const std::vector<Node> nodes = Whole();
  const Blob file = File(nodes);
  ASSERT_EQ(Read(file), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  ASSERT_EQ(model->GetBoneCount(), 2u);
  std::vector<size_t> heads;
  ChunkHeads(file, 64, file.size(), heads, nodes.data(), nodes.size());
  ASSERT_GT(heads.size(), 30u);
  for (size_t head : heads) {
    uint64_t length = 0;
    for (int k = 0; k < 8; ++k) length |= uint64_t(file[head + 8 + k]) << (8 * k);
    for (uint64_t lie : {uint64_t{0}, uint64_t{1}, uint64_t{3}, length - 1, length + 1, length + 4096,
                         uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{0x7FFFFFFFFFFFFFFF}, ~uint64_t{0}}) {
      Blob bad = file;
      for (int k = 0; k < 8; ++k) bad[head + 8 + k] = uint8_t(lie >> (8 * k));
      Renew();
      Read(bad);
      ExpectIndicesInside("head at ", head);
      // Whatever was read binds and renders consistently.
      model->FinishBones();
    }
  }
}

TEST_F(StdLoaderAttackTest, EveryWordSetToAnEdgeValue) {
  const Blob file = File(Whole());
  for (size_t at = 64; at + 4 <= file.size(); at += 4) {
    for (uint32_t edge : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x10001u}) {
      Blob bad = file;
      for (int k = 0; k < 4; ++k) bad[at + k] = uint8_t(edge >> (8 * k));
      Renew();
      Read(bad);
      ExpectIndicesInside("word at ", at);
      model->FinishBones();
      model->ApplyMorphMeshes();
    }
  }
}

TEST_F(StdLoaderAttackTest, HugeCountsInSmallFilesAreSkipped) {
  const uint32_t huge[] = {0xFFFFFFFFu, 0x80000000u, 0x40000001u, 0x10000000u};
  for (uint32_t n : huge) {
    SCOPED_TRACE(n);
    F::MeshInfo h;
    h.countPrimitive = n;
    h.countVertex = n;
    h.typePrimitive = 0;
    h.countExtendedAttribute = n;
    Node mesh{F::tagPrimitive,
              {},
              {Strings({u"m"}), {F::tagMeshInfo, Encoded(h), {}, {}}, {F::tagVertex, Positions(4), {}, {}}},
              {}};
    Node small = Mesh(F::tagPrimitive, u"m", 4, 4, 0,
                      {{F::tagIndex, Words({0, 1, 2, 3}), {}, {}}, {F::tagExtendedAttributes, Words({1, 2}), {}, {}}},
                      0, 0.0f, n);
    Node strip = Mesh(F::tagTriangleStrip, u"m", n, 4, 5);
    Node list = Mesh(F::tagTriangleList, u"m", n, 4, 4, {{F::tagIndex, Words({0, 1, 2}), {}, {}}});
    Node morphs{F::tagMorphMeshes,
                {},
                {Strings({u"x"}),
                 {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, n, n, {0}), {}, {}}}, {}},
                 {F::tagMesh,
                  {},
                  {{F::tagMeshInfo, ListHeader(0, n, 1, {0}), {}, {}}, {F::tagVertex, Positions(4), {}, {}}},
                  {}}},
                {}};
    Node divisions{F::tagMeshDivisions,
                   {},
                   {Strings({u"d", u"a"}),
                    {F::tagMesh,
                     {},
                     {{F::tagDivisionInfo, ListHeader(0, n, 0, {}), {}, {}}, {F::tagDivisionMesh, Words({1}), {}, {}}},
                     {}}},
                   {}};
    Blob weights = WeightMap(0, {0.5f}, {0}, true);
    std::memcpy(weights.data() + 4, &n, 4);  // the count
    Node bones{F::tagBones, {}, {Strings({u"b"}), Bone(0, -1, {{F::tagWeightMap, weights, {}, {}}})}, {}};
    Renew();
    Read(File({OneMaterial(), Meshes({Quad(), mesh, small, strip, list}), morphs, divisions, bones}));
    ASSERT_GE(model->GetPrimitiveRecordCount(), 1u);
    ExpectIndicesInside("", 0);
    for (uint32_t m = 0; m < model->GetPrimitiveRecordCount(); ++m)
      EXPECT_LT(model->GetPrimitiveRecord(static_cast<int32_t>(m))->countVertex, 16u);
  }
}

TEST_F(StdLoaderAttackTest, NamesOutsideTheBmpAndUnterminated) {
  const std::u16string emoji = u"\U0001F600bone", lone = std::u16string(1, char16_t(0xD800)) + u"x",
                       lowFirst = std::u16string(1, char16_t(0xDC00));
  Node strings = Strings({emoji, lone, lowFirst});
  // A last text without its terminator.
  Node unterminated{F::tagStrings, {}, {}, {}};
  mdf_test::PutText16(unterminated.body, u"ok", true);
  mdf_test::PutText16(unterminated.body, u"tail", false);
  Read(File({OneMaterial(),
             {F::tagBones, {}, {strings, Bone(0, -1), Bone(1, 0), Bone(2, 1)}, {}},
             {F::tagBones, {}, {unterminated, Bone(0, -1), Bone(1, 0)}, {}}}));
  ASSERT_NE(model->GetBoneAs(emoji.c_str()), nullptr);
  ASSERT_NE(model->GetBoneAs(lone.c_str()), nullptr);
  ASSERT_NE(model->GetBoneAs(lowFirst.c_str()), nullptr);
  EXPECT_EQ(model->GetBoneAs(lone.c_str())->GetParentSpace(), model->GetBoneAs(emoji.c_str()));
  EXPECT_NE(model->GetBoneAs(u"ok"), nullptr);
}

TEST_F(StdLoaderAttackTest, BoneChainsAsDeepAsTheFileAllows) {
  // Each bone the parent of the one before (links made deepest first) or
  // of the one after, and a weight map on the deepest.
  const uint32_t depth = 20000;
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < depth; ++i) names.push_back(u"b" + std::u16string(1, char16_t(0x4E00 + i)));
    Node bones{F::tagBones, {}, {Strings(names)}, {}};
    for (uint32_t i = 0; i < depth; ++i) {
      const int32_t parent = reversed ? (i + 1 < depth ? int32_t(i + 1) : -1) : int32_t(i) - 1;
      std::vector<Node> parts;
      const bool deepest = reversed ? i == 0 : i + 1 == depth;
      if (deepest) parts.push_back({F::tagWeightMap, WeightMap(0, {1, 1, 1, 1}), {}, {}});
      bones.children.push_back(Bone(i, parent, parts));
    }
    Renew();
    ASSERT_EQ(Read(File({OneMaterial(), Meshes({Quad()}), bones})), 0);
    ASSERT_EQ(model->GetBoneCount(), depth);
    const S3DModelBoneSpace* deepest = model->GetBoneAs(names[reversed ? 0 : depth - 1].c_str());
    ASSERT_NE(deepest, nullptr);
    uint32_t steps = 0;
    for (const S3DScene::Space* s = deepest; s; s = s->GetParentSpace()) ++steps;
    EXPECT_EQ(steps, depth + 1);  // the chain and the root
    EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
    EXPECT_EQ(model->UpdateBoneMatrices(), 0);
  }
}

TEST_F(StdLoaderAttackTest, MorphMeshesAndWeightsNamingMissingOrLaterMeshes) {
  Node morphs{F::tagMorphMeshes,
              {},
              {Strings({u"a", u"b"}),
               {F::tagMesh,
                {},
                {{F::tagMeshInfo, ListHeader(0, 4, 3, {7, 0xFFFFFFFFu, 0x80000000u}), {}, {}},
                 {F::tagVertex, Positions(4), {}, {}}},
                {}},
               {F::tagMesh,
                {},
                {{F::tagMeshInfo, ListHeader(1, 4, 2, {0, 0}), {}, {}}, {F::tagVertex, Positions(4), {}, {}}},
                {}}},
              {}};
  // Bones and morph meshes before the meshes: their maps name nothing yet.
  Node bones{F::tagBones,
             {},
             {Strings({u"b"}), Bone(0, -1,
                                    {{F::tagWeightMap, WeightMap(0, {1, 1, 1, 1}), {}, {}},
                                     {F::tagWeightMap, WeightMap(0xFFFFFFFFu, {1}), {}, {}},
                                     {F::tagWeightMap, WeightMap(0x80000000u, {1}, {0}, true), {}, {}}})},
             {}};
  ASSERT_EQ(Read(File({OneMaterial(), morphs, bones, Meshes({Quad(), Quad()})})), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), 0u);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 0u);
  // The same sections after the meshes: the second morph mesh names mesh
  // 0 once, the bone weighs mesh 0.
  Renew();
  ASSERT_EQ(Read(File({OneMaterial(), Meshes({Quad(), Quad()}), morphs, bones})), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), 1u);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->morphTargetNames.GetLength(), 0u);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
}

TEST_F(StdLoaderAttackTest, BonesAreFinishedAfterAFailedReadAndOutsideOne) {
  Node bones{F::tagBones,
             {},
             {Strings({u"b"}), Bone(0, -1, {{F::tagWeightMap, WeightMap(0, {1, 1, 1, 1}), {}, {}}})},
             {}};
  // A groups section without strings fails the read after the bones.
  const Blob failing = File({OneMaterial(), Meshes({Quad()}), bones, {F::tagMeshGroups, {}, {}, {}}});
  EXPECT_NE(Read(failing), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  // A section read on its own, after that failed read, is finished at once.
  Renew();
  ASSERT_EQ(Read(File({OneMaterial(), Meshes({Quad()})})), 0);
  const Blob alone = File({bones});
  test_support::MemoryFile in(alone);
  MSystem::SChunkFile chunks;
  ASSERT_EQ(chunks.Open(&in, false, 0, nullptr), 0);
  ASSERT_EQ(chunks.Descend(F::tagBones), 0);
  S3DStdModelLoader loader;
  EXPECT_EQ(loader.ReadBones(model, &chunks), 0);
  chunks.Close();
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
}

// A file whose first reads start another read, of another model or of
// the same one, from inside the outer read.
class ReentrantFile : public test_support::MemoryFile {
 public:
  ReentrantFile(const Blob& bytes, S3DModelBuffer* target, const Blob* inner)
      : MemoryFile(bytes), m_target(target), m_inner(inner) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    if (m_inner && ++m_reads == 40) {
      test_support::MemoryFile in(*m_inner);
      S3DStdModelLoader loader;
      innerResult = loader.ReadModel(m_target, &in);
    }
    return MemoryFile::Read(buffer, bytes);
  }
  int32_t innerResult = -1;

 private:
  S3DModelBuffer* m_target;
  const Blob* m_inner;
  uint32_t m_reads = 0;
};

TEST_F(StdLoaderAttackTest, AReadStartedFromInsideAnotherRead) {
  Node bones{F::tagBones,
             {},
             {Strings({u"b", u"c"}), Bone(0, -1, {{F::tagWeightMap, WeightMap(0, {1, 1, 1, 1}), {}, {}}}),
              Bone(1, 0, {{F::tagWeightMap, WeightMap(0, {0.5f}, {2}, true), {}, {}}})},
             {}};
  Node morphs{F::tagMorphMeshes,
              {},
              {Strings({u"s"}),
               {F::tagMesh,
                {},
                {{F::tagMeshInfo, ListHeader(0, 4, 1, {0}), {}, {}}, {F::tagVertex, Positions(4, 1.0f), {}, {}}},
                {}}},
              {}};
  const Blob inner = File({OneMaterial(), Meshes({Quad()}), bones, morphs});
  const Blob outer = File({OneMaterial(), Meshes({Quad(), Quad()}), bones, morphs});
  for (bool same : {false, true}) {
    SCOPED_TRACE(same);
    Renew();
    auto* other = new S3DModelBuffer;
    ReentrantFile file(outer, same ? model : other, &inner);
    S3DStdModelLoader loader;
    EXPECT_EQ(loader.ReadModel(model, &file), 0);
    EXPECT_EQ(file.innerResult, 0);
    if (same) {
      // Both reads' meshes and bones in the one model (the outer read's
      // bones of the same names are not linked).
      EXPECT_EQ(model->GetPrimitiveRecordCount(), 3u);
      EXPECT_EQ(model->GetBoneCount(), 4u);
      EXPECT_EQ(model->UpdateBoneMatrices(), 0);
    } else {
      EXPECT_EQ(other->GetPrimitiveRecordCount(), 1u);
      EXPECT_EQ(other->GetPrimitiveRecord(0)->boneBindings.GetLength(), 2u);
      EXPECT_EQ(other->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), 1u);
      EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u);
      EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 2u);
      EXPECT_EQ(model->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), 1u);
    }
    ExpectIndicesInside("", 0);
    delete other;
  }
}

TEST_F(StdLoaderAttackTest, ManyBonesOnOneVertexOfALargeMesh) {
  // 400 bones each weighing vertex 0 of a 30000-vertex mesh: the device
  // would be handed 400 layers of 30000 vertices; it gets 64.
  const uint32_t vertices = 30000, count = 400;
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(u"b" + std::u16string(1, char16_t(0x4E00 + i)));
  Node bones{F::tagBones, {}, {Strings(names)}, {}};
  for (uint32_t i = 0; i < count; ++i)
    bones.children.push_back(Bone(i, -1, {{F::tagWeightMap, WeightMap(0, {0.25f}, {0}, true), {}, {}}}));
  Node big = Mesh(F::tagTriangleList, u"m", 1, vertices, 4, {{F::tagIndex, Words({0, 1, 2}), {}, {}}});
  ASSERT_EQ(Read(File({OneMaterial(), Meshes({big}), bones})), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), count);
  ASSERT_FALSE(model->jointLayers.empty());
  EXPECT_EQ(model->jointLayers.back(), 64u);
}

// Morph meshes of distinct names, each naming mesh 0: with 30000 the
// names of the mesh were searched whole for each (seconds); each name is
// still added once.
TEST_F(StdLoaderAttackTest, ManyMorphMeshesNamingOneMesh) {
  const uint32_t count = 30000;
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(u"m" + std::u16string(1, char16_t(0x4E00 + i)));
  Node morphs{F::tagMorphMeshes, {}, {Strings(names)}, {}};
  for (uint32_t i = 0; i < count; ++i)
    morphs.children.push_back({F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(i, 4, 1, {0}), {}, {}}}, {}});
  // Named again: by a second morph mesh of a name, and twice by one.
  morphs.children.push_back({F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(7, 4, 3, {0, 0, 1}), {}, {}}}, {}});
  // A morph section before it named mesh 1 already.
  Node earlier{F::tagMorphMeshes,
               {},
               {Strings({names[7]}), {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, 4, 1, {1}), {}, {}}}, {}}},
               {}};
  ASSERT_EQ(Read(File({OneMaterial(), Meshes({Quad(), Quad()}), earlier, morphs})), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), count);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->morphTargetNames.GetLength(), 1u);
}

// Many morph meshes holding nothing, naming a large mesh: the device held
// every one over all its vertices (gigabytes from a small file). Such a
// mesh is given its first 64; targets that hold their deltas are all
// given.
TEST_F(StdLoaderAttackTest, ManyEmptyMorphMeshesOnALargeMesh) {
  struct Case {
    uint32_t vertices, morphs;
    bool deltas;
    uint32_t given;
  } cases[] = {{20000, 300, false, 64}, {20000, 60, false, 60}, {8, 300, false, 512}, {200, 150, true, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices * 1000 + c.morphs);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < c.morphs; ++i) names.push_back(u"m" + std::u16string(1, char16_t(0x4E00 + i)));
    Node morphs{F::tagMorphMeshes, {}, {Strings(names)}, {}};
    for (uint32_t i = 0; i < c.morphs; ++i) {
      Node m{F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(i, c.vertices, 1, {0}), {}, {}}}, {}};
      if (c.deltas) m.children.push_back({F::tagVertex, Positions(c.vertices, 0.5f), {}, {}});
      morphs.children.push_back(m);
    }
    Node big = Mesh(F::tagTriangleList, u"m", 1, c.vertices, 4, {{F::tagIndex, Words({0, 1, 2}), {}, {}}});
    Renew();
    ASSERT_EQ(Read(File({OneMaterial(), Meshes({big}), morphs})), 0);
    ASSERT_EQ(model->GetPrimitiveRecord(0)->morphTargetNames.GetLength(), c.morphs);
    const uint32_t given = std::min(c.given, c.morphs);
    // The device takes a target below the count it was given, no other.
    EXPECT_EQ(model->SetMorphingTargetMesh(0, int32_t(given) - 1, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(model->SetMorphingTargetMesh(0, int32_t(given), 0, nullptr, nullptr, nullptr, nullptr), 1);
  }
}

}  // namespace
}  // namespace MirelGL
