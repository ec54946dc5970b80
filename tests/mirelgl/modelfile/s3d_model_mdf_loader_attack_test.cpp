// Hostile inputs for the older model file reader, the loader registry and
// the bone weight merge: null arguments, lying and huge counts, many
// records, odd texts, overlapping weight entries.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"
#include "tests/mirelgl/modelfile/mdf_test_support.h"

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

using namespace mdf_test;
using MSystem::SChunkFile;

// Fixture owning one model per test. The base SetUp starts the heap count, so the model is made
// after it and deleted before the base TearDown compares the count. Swapping either order would
// make the model itself look like an imbalance.
class MDFAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Each call builds its own file and loader, but they all read into the fixture's current model.
  // A test that needs an empty model has to replace it first. The tests expect 0 for a completed
  // read and 1 for a refused or failed one.
  int32_t Read(const Blob& bytes) {
    test_support::MemoryFile file(bytes);
    S3DModelMDFLoader loader;
    return loader.ReadModel(model, &file);
  }
  // Processor seconds of reading bytes into a fresh model.
  double TimedRead(const Blob& bytes) {
    // The old model goes before the clock starts, so freeing a large earlier result is not charged
    // to this read. The new model stays in the fixture afterwards, which lets a test inspect the
    // result of its last timed read.
    delete model;
    model = new S3DModelBuffer;
    const std::clock_t start = std::clock();
    EXPECT_EQ(Read(bytes), 0);
    return double(std::clock() - start) / CLOCKS_PER_SEC;
  }
  S3DModelBuffer* model = nullptr;
};

// Reading 25 times the records may take about 25 times as long, never the
// 625 times of a quadratic fill: the bound is ten times the linear cost
// (processor time, so load on the machine does not count).
constexpr uint32_t kScale = 25;
// This comes to 250. If the small read takes 0.01 s, the large one may take up to 2.5 s plus the
// fixed allowance, while a quadratic fill would need about 6.25 s.
constexpr double kLinearBound = 10.0 * kScale;

TEST_F(MDFAttackTest, SectionReadersRefuseNullArguments) {
  // A single empty section gives Descend a chunk to enter, so the readers below get a chunk file
  // that is open and positioned. Null is then the only reason left for refusing.
  const Blob bytes = File({{"texture ", {}, {}}});
  test_support::MemoryFile file(bytes);
  SChunkFile chunks;
  ASSERT_EQ(chunks.Open(&file, false, 0, nullptr), 0);
  ASSERT_EQ(chunks.Descend(nullptr), 0);
  S3DModelMDFLoader loader;
  // First the model is missing while the chunk file is good, then the reverse. Each argument has
  // to be checked on its own, before either is used.
  EXPECT_EQ(loader.ReadTextures(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadSurfaces(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadGeometry(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadOtherChunk(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadTextures(model, nullptr), 1);
  EXPECT_EQ(loader.ReadSurfaces(model, nullptr), 1);
  EXPECT_EQ(loader.ReadGeometry(model, nullptr), 1);
  EXPECT_EQ(loader.ReadOtherChunk(model, nullptr), 1);
  EXPECT_EQ(loader.ReadModel(nullptr, &file), 1);
  EXPECT_EQ(loader.ReadModel(model, nullptr), 1);
  chunks.Close();
}

// Many groups under one name, and many with falling names: the table must
// be filled in a time that grows about linearly with the chunk.
TEST_F(MDFAttackTest, PortionOfManyGroupsReadsInBoundedTime) {
  // A portion chunk holds a group count, then for each group the name length in 16-bit units, the
  // units without a closing zero, the first mesh and the mesh count.
  const auto portionFile = [](bool sameName, uint32_t kGroups) {
    Blob portion;
    Put32(portion, kGroups);
    for (uint32_t i = 0; i < kGroups; ++i) {
      if (sameName) {
        Put32(portion, 1);
        PutText16(portion, u"g", false);
      } else {
        // Each name sorts before all earlier ones by code unit: i = 7 gives g, 0x4000, 0x3FF9 and
        // i = 8 gives g, 0x3FFF, 0x4000. In a table sorted by name each new group therefore
        // belongs at the front, the costliest place for one-by-one insertion into an array. At i =
        // 99999 the middle unit is still 0x0F2D, so no unit reaches zero or the surrogate range.
        const std::u16string name = u"g" + std::u16string(1, char16_t(0x4000 - i / 8)) + char16_t(0x4000 - i % 8);
        Put32(portion, static_cast<uint32_t>(name.size()));
        PutText16(portion, name, false);
      }
      // The first mesh doubles as the record's position in the chunk. The order check below relies
      // on it to tell groups of the same name apart.
      Put32(portion, i);
      Put32(portion, 1);
    }
    return File({{"portion ", portion, {}}});
  };
  for (bool sameName : {true, false}) {
    constexpr uint32_t kGroups = 100000;
    // The small file has 4000 groups against 100000 in the large one, the factor kScale.
    const double small = TimedRead(portionFile(sameName, kGroups / kScale));
    const double large = TimedRead(portionFile(sameName, kGroups));
    // The fixed 0.05 s matters when the small read is shorter than one tick of the clock. It then
    // measures as 0, and the product alone would allow no time at all.
    EXPECT_LT(large, kLinearBound * small + 0.05) << sameName;
    // The full count must also hold for the shared name, so groups with equal names are kept side
    // by side and not merged or replaced.
    EXPECT_EQ(model->GetMeshGroups().GetLength(), kGroups) << sameName;
    // Every group stays, in name order (equal names in the chunk's order).
    const auto& table = model->GetMeshGroups();
    // The table is the one left by the large read. Comparing neighbours is enough to prove the
    // whole order, and the ASSERT forms stop at the first wrong pair instead of reporting up to
    // 99999 of them.
    for (uint32_t i = 1; i < table.GetLength(); ++i) {
      const auto* a = table.GetData()[i - 1];
      const auto* b = table.GetData()[i];
      const int32_t order = MSystem::SString::CompareText(a->m_strTag.GetString(), b->m_strTag.GetString());
      ASSERT_LE(order, 0) << i;
      if (order == 0) {
        // Strictly rising first meshes within one name show that the sort is stable. An unstable
        // sort would pass the name check above and fail here.
        ASSERT_LT(static_cast<const S3DModelBuffer::MeshGroup*>(a->m_pValue)->iFirstMesh,
                  static_cast<const S3DModelBuffer::MeshGroup*>(b->m_pValue)->iFirstMesh);
      }
    }
    // The second name is that of record 0, which comes first in the chunk and last in the sorted
    // table, so the lookup has to work at the far end.
    ASSERT_NE(model->GetMeshGroupAs(sameName ? u"g" : u"g\x4000\x4000"), nullptr);
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

// Many surfaces with falling names and many small meshes on them.
Blob ManySurfacesAndMeshes(uint32_t kSurfaces, uint32_t kMeshes);

TEST_F(MDFAttackTest, ManySurfacesAndMeshesReadInBoundedTime) {
  // The small file has 2400 surfaces and 800 meshes. Both counts shrink by the same factor, so a
  // quadratic cost in either one shows in the ratio.
  const double small = TimedRead(ManySurfacesAndMeshes(60000 / kScale, 20000 / kScale));
  const double large = TimedRead(ManySurfacesAndMeshes(60000, 20000));
  EXPECT_LT(large, kLinearBound * small + 0.05);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 60000);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 20000u);
  // This is the name of surface 0, first in the file and last in name order. Finding it shows that
  // lookup by name works after all 60000 insertions.
  S3DMaterial* first = model->GetMaterialLibrary().GetMaterialAs(u"s\xF000", false);
  ASSERT_NE(first, nullptr);
}

Blob ManySurfacesAndMeshes(uint32_t kSurfaces, uint32_t kMeshes) {
  std::vector<std::u16string> names;
  // The names fall by one code unit each, from 0xF000 down to 0x05A1 for 60000 surfaces, and pass
  // through lone surrogates on the way. The count must stay below 61440 (0xF000), or a name would
  // contain a zero unit and end early.
  for (uint32_t i = 0; i < kSurfaces; ++i) names.push_back(u"s" + std::u16string(1, char16_t(0xF000 - i)));
  Chunk surfaces{"surface ", {}, {{"surfname", TextList(names), {}}}};
  // There must be one surfattr for each name, since a missing one fails the read. The 88 zero
  // bytes are the full 22 words of a surface body.
  for (uint32_t i = 0; i < kSurfaces; ++i) surfaces.children.push_back({"surfattr", Blob(88, 0), {}});
  Blob pool;
  const float corners[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const float up[4] = {0, 0, 1, 0};
  Blob normals;
  for (const auto& c : corners)
    for (float f : c) {
      uint32_t v;
      // The float's bits are copied unchanged into a word, so Put32 can write them in the same way
      // as the integer fields.
      std::memcpy(&v, &f, 4);
      Put32(pool, v);
    }
  for (int k = 0; k < 3; ++k)
    for (float f : up) {
      uint32_t v;
      std::memcpy(&v, &f, 4);
      Put32(normals, v);
    }
  Blob prims;
  Put32(prims, kMeshes);
  // All meshes use the same three pool entries, so the file grows by records and not by vertices.
  // Each record is written with its byte length in front of it.
  for (uint32_t i = 0; i < kMeshes; ++i) {
    Blob r;
    Put32(r, 0x10);
    // This word is the offset of the material name within the record. It is unknown until the
    // polygons are written, so it is patched at byte 4 below. Here the name lands at 24 + 24 + 8 +
    // 16 = 72.
    Put32(r, 0);
    Put32(r, 3);
    Put32(r, 0);
    Put32(r, 0);
    Put32(r, 0);
    // These are 8 skipped bytes for each of the 3 vertices. The reader steps over them to reach
    // the polygon data, so their size has to follow the vertex count.
    r.resize(r.size() + 24, 0);
    // The polygon data is 16 bytes long and holds one polygon: its corner count 3, then the
    // corners 0, 1 and 2.
    Put32(r, 16);
    Put32(r, 1);
    for (uint32_t v : {3u, 0u, 1u, 2u}) Put32(r, v);
    const uint32_t nameAt = static_cast<uint32_t>(r.size());
    // With fewer meshes than surfaces, as in both calls, each mesh names a different material and
    // causes a lookup of its own. The remainder keeps the index valid if there are ever more
    // meshes.
    PutText16(r, names[i % kSurfaces], true);
    std::memcpy(r.data() + 4, &nameAt, 4);
    Put32(prims, static_cast<uint32_t>(r.size()));
    prims.insert(prims.end(), r.begin(), r.end());
  }
  return File({surfaces, {"model   ", {}, {{"vertexes", pool, {}}, {"normals ", normals, {}}, {"primitiv", prims, {}}}}});
}

TEST(ModelLoaderRegistryAttack, OddTextsMatchNoRow) {
  const char16_t kelvin[] = {0x212A, 0};           // folds to 'k' in full Unicode only
  const char16_t dotless[] = {u'M', u'D', u'F', 0x0131, 0};
  const char16_t loneHigh[] = {u'm', u'd', u'f', 0xD800, 0};
  const char16_t loneLow[] = {0xDC00, u'm', u'd', u'f', 0};
  const char16_t astral[] = {0xD83D, 0xDE00, 0};
  const char16_t fullwidth[] = {0xFF4D, 0xFF44, 0xFF46, 0};  // fullwidth "mdf"
  // These are near misses: a part of a known text, a longer one, added spaces, and letters that
  // resemble ASCII ones. The last literal has a zero inside, so as a zero-terminated text it is
  // just "m".
  const char16_t* const none[] = {u"", u".", u"mdf ", u" mdf", u"md", u"mdfxx", u"gltf", u"GL", kelvin,
                                  dotless, loneHigh, loneLow, astral, fullwidth, u"m\u0000df"};
  for (const char16_t* text : none) {
    EXPECT_EQ(S3DModelLoaderInterface::FindRowByExtension(text), -1);
    EXPECT_EQ(S3DModelLoaderInterface::FindRowByMimeType(text), -1);
    EXPECT_EQ(S3DModelLoaderInterface::CreateLoaderByExtension(text), nullptr);
  }
  struct Case {
    const char16_t* mime;
    int32_t row;
  };
  // Letter case is ignored, but the whole text has to match. A trailing semicolon, a no-break
  // space, a backslash for the slash or a missing last letter each give no row.
  const Case mimes[] = {{u"APPLICATION/X-MDF", 2},       {u"Application/X-Mdfx", 0}, {u"MODLE/GLTF+BINARY", 3},
                        {u"model/gltf-binary", -1},       {u"application/x-mdf;", -1}, {u"application/x-md", -1},
                        {u"application/x-mdf\u00A0", -1}, {u"application\\x-mdf", -1}};
  for (const Case& c : mimes) EXPECT_EQ(S3DModelLoaderInterface::FindRowByMimeType(c.mime), c.row);

  struct PathCase {
    const char16_t* path;
    const char16_t* extension;  // null: none
  };
  // The only dot lies in the directory part, so this path of about 200000 units has no extension
  // until one is appended. Both strings must outlive the table below, which keeps pointers into
  // them.
  std::u16string longPath(100000, u'a');
  longPath += u".v2/";
  longPath += std::u16string(100000, u'b');
  std::u16string longWithExtension = longPath + u".mDf";
  // Null and empty are different answers. A last path part without a dot gives null, as in
  // "a.mdf/", where that part is empty. A last part ending in a dot gives an empty text, as in
  // "a/b." and "..". Both slash and backslash separate parts.
  const PathCase paths[] = {
      {u"..", u""},           {u"a/..", u""},          {u"a.mdf/..", u""},      {u"..\\x", nullptr},
      {u"dir.v2\\model", nullptr}, {u"a.b.mdf", u"mdf"}, {u".mdf", u"mdf"},       {u"a/b.", u""},
      {u"a.mdf/", nullptr},   {longPath.c_str(), nullptr}, {longWithExtension.c_str(), u"mDf"},
  };
  for (const PathCase& c : paths) {
    const char16_t* got = S3DModelLoaderInterface::GetPathExtension(c.path);
    if (!c.extension) {
      EXPECT_EQ(got, nullptr);
    } else {
      // The check must stop the test here, because building a string from a null pointer on the
      // next line would crash. The comparison is exact, so the extension has to keep the letter
      // case of the path.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::u16string(got), std::u16string(c.extension));
    }
  }
  // The extension comes back as "mDf" and still finds row 2, so the result of the path function
  // can be passed on without folding its case first.
  EXPECT_EQ(S3DModelLoaderInterface::FindRowByExtension(
                S3DModelLoaderInterface::GetPathExtension(longWithExtension.c_str())), 2);
  EXPECT_EQ(S3DModelLoaderInterface::GetPathExtension(nullptr), nullptr);
}

// Fixture with four meshes of four vertices each, so mesh i owns pool entries 4i to 4i + 3. The
// expected ranges below are built on these numbers.
class MergeAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    for (uint32_t n : {4u, 4u, 4u, 4u}) {  // first vertices 0, 4, 8, 12
      std::vector<S4DFloatVector> p(n, S4DFloatVector{0, 0, 0, 1});
      std::vector<S4DFloatVector> nm(n, S4DFloatVector{0, 0, 1, 0});
      // The triangle uses three of the four vertices. The expected weights still count four per
      // mesh, so they follow the vertex count and not the indices.
      const uint32_t tri[3] = {0, 1, 2};
      ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
    }
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  std::vector<float> Merge(const std::vector<std::pair<int32_t, std::vector<float>>>& cases, BoneWeightRange& range) {
    // The entries are sized before any address is taken. Growing the vector inside the loop could
    // move them and leave the stored pointers dangling.
    std::vector<BoneWeightEntry> entries(cases.size());
    std::vector<const BoneWeightEntry*> pointers;
    for (size_t i = 0; i < cases.size(); ++i) {
      entries[i].iPrimitive = cases[i].first;
      for (float w : cases[i].second) entries[i].weights.Add(w);
      pointers.push_back(&entries[i]);
    }
    S3DModelBuilder::MergeBoneWeights(range, model, pointers.data(), static_cast<uint32_t>(pointers.size()));
    // The weights come back as a copy for easy comparison, while the caller's range also keeps the
    // first vertex and first normal.
    return std::vector<float>(range.weights.GetData(), range.weights.GetData() + range.weights.GetLength());
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(MergeAttackTest, ReversedRepeatedAndOverlongEntries) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::vector<float>>> entries;
    int32_t first;
    std::vector<float> weights;
  };
  // Meshes 3, 2 and 0 cover entries 12 to 15, 8 to 11 and 0 to 3, so the merged range has 16
  // weights, with zeros at 4 to 7 for the absent mesh 1. For the repeated mesh, {2, 2} overwrites
  // the first two of four ones and the empty entry changes nothing, giving 2, 2, 1, 1 from vertex
  // 4. Overlong lists stop at the four vertices of their mesh, so 100 weights for mesh 2 do not
  // spill into mesh 3.
  const Case cases[] = {
      {"reversed order", {{3, {1, 1, 1, 1}}, {2, {2, 2, 2, 2}}, {0, {3, 3, 3, 3}}}, 0,
       {3, 3, 3, 3, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1}},
      {"repeated mesh, later wins", {{1, {1, 1, 1, 1}}, {1, {2, 2}}, {1, {}}}, 4, {2, 2, 1, 1}},
      {"overlong entries clamped", {{2, std::vector<float>(100, 5.0f)}, {0, std::vector<float>(9, 6.0f)}}, 0,
       {6, 6, 6, 6, 0, 0, 0, 0, 5, 5, 5, 5}},
      {"unusable entries between", {{-1, {9}}, {4, {9}}, {INT32_MIN, {9}}, {INT32_MAX, {9}}, {3, {7}}}, 12, {7}},
      {"empty first, then the same mesh", {{2, {}}, {2, {}}, {0, {1}}}, 0, {1}},
  };
  // Indices such as -1, 4 and INT32_MAX name no mesh and must not widen the range: only {3, {7}}
  // counts there, giving one weight at vertex 12. The range ends with the last weight given, not
  // with the end of the mesh.
  for (const Case& c : cases) {
    BoneWeightRange range;
    EXPECT_EQ(Merge(c.entries, range), c.weights) << c.what;
    if (!c.weights.empty()) {
      // Both starts are equal because the fixture adds one normal for each position, which keeps
      // the two pools in step.
      EXPECT_EQ(range.iFirstVertex, c.first) << c.what;
      EXPECT_EQ(range.iFirstNormal, c.first) << c.what;
    }
  }
  // A shuffled order of the same disjoint entries gives the same range.
  BoneWeightRange a, b;
  // Both orders have to give 16 weights, for vertices 0 to 15. No mesh appears twice, so the rule
  // that a later entry wins does not come into play.
  EXPECT_EQ(Merge({{0, {1, 2}}, {2, {3}}, {3, {4, 5, 6, 7}}}, a), Merge({{3, {4, 5, 6, 7}}, {0, {1, 2}}, {2, {3}}}, b));
  // The count says 3 in each call, so null entries, a null model and a null array each have to be
  // noticed despite it. The range must stay empty throughout.
  const BoneWeightEntry* nulls[3] = {nullptr, nullptr, nullptr};
  BoneWeightRange empty;
  S3DModelBuilder::MergeBoneWeights(empty, model, nulls, 3);
  S3DModelBuilder::MergeBoneWeights(empty, nullptr, nulls, 3);
  S3DModelBuilder::MergeBoneWeights(empty, model, nullptr, 3);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

// Failures part-way through the surfaces keep the materials read before
// them, and every failing read gives back all it took once the model goes.
TEST_F(MDFAttackTest, FailuresKeepWhatWasReadAndLeakNothing) {
  const Blob attr(88, 0);
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    int32_t materials;
    // Failure is the default, and only the last row sets 0.
    int32_t result = 1;
  };
  Blob lyingCount;
  // The chunk ends right after this count. The same four bytes serve as a surface name count,
  // which fails the read, and as a group count, which does not.
  Put32(lyingCount, 0xFFFFFFFFu);
  Blob lyingText;
  // One text is announced with a length of 0x7FFFFFFF, and no text follows it.
  Put32(lyingText, 1);
  Put32(lyingText, 0x7FFFFFFFu);
  Blob hugeRecord;
  // One record is announced with a length of 0xFFFFFFFF, and no record bytes follow it.
  Put32(hugeRecord, 1);
  Put32(hugeRecord, 0xFFFFFFFFu);
  // Materials are added as their bodies are read. Three names with two bodies leave two materials,
  // and in the second row "z" stays from the first section and "y" from the one that breaks off at
  // "x". A bad name list fails before any material is made, while a bad primitive record comes
  // after "m" was stored.
  const Case cases[] = {
      {"third surfattr missing",
       {{"surface ", {}, {{"surfname", TextList({u"b", u"a", u"c"}), {}}, {"surfattr", attr, {}}, {"surfattr", attr, {}}}}},
       2},
      {"surfattr of a later section missing",
       {{"surface ", {}, {{"surfname", TextList({u"z"}), {}}, {"surfattr", attr, {}}}},
        {"surface ", {}, {{"surfname", TextList({u"y", u"x"}), {}}, {"surfattr", attr, {}}}}},
       2},
      {"lying name count", {{"surface ", {}, {{"surfname", lyingCount, {}}}}}, 0},
      {"lying text length", {{"surface ", {}, {{"surfname", lyingText, {}}}}}, 0},
      {"lying record length",
       {{"surface ", {}, {{"surfname", TextList({u"m"}), {}}, {"surfattr", attr, {}}}},
        {"model   ", {}, {{"vertexes", {}, {}}, {"normals ", {}, {}}, {"primitiv", hugeRecord, {}}}}},
       1},
      {"lying group count", {{"portion ", lyingCount, {}}}, 0, 0},  // no group fits: an empty table
  };
  for (const Case& c : cases) {
    // Deleting the previous model releases whatever its failed read had stored. The heap
    // comparison in TearDown therefore covers all the rows.
    delete model;
    model = new S3DModelBuffer;
    EXPECT_EQ(Read(File(c.chunks)), c.result) << c.what;
    EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), c.materials) << c.what;
    EXPECT_EQ(model->GetMeshGroups().GetLength(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace MirelGL

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

// Images whose pixels are not 32-bit words a row of width words long get
// no class, and are never read past their rows.
TEST(MDFTransparencyAttack, OddLayoutsAreNotReadPastTheirPixels) {
  struct Case {
    const char* what;
    uint32_t format;
    int32_t depth;
    int32_t width, height;
  };
  // The declared depth or the alpha flag alone could pass for 32-bit pixels. BC1 packs 4 x 4
  // pixels into 8 bytes, so 64 x 64 pixels take 2048 bytes, where 32-bit words would take 16384. A
  // row of 16 pixels takes 16 bytes at 8 bits and 32 at 16 bits, against 64.
  const Case cases[] = {
      {"block compressed with alpha", formatARGB | formatFlagBC1, 32, 64, 64},
      {"block compressed, one block", formatARGB | formatFlagBC1, 32, 4, 4},
      {"palette with alpha", formatFlagPalette | formatFlagAlpha | 1, 8, 16, 16},
      {"16 bits with alpha", formatFlagAlpha | 1, 16, 16, 16},
  };
  for (const Case& c : cases) {
    MGLImage image;
    MGLImageInfo info;
    info.format = c.format;
    info.depth = c.depth;
    info.width = c.width;
    info.height = c.height;
    // A layout that CreateBuffer refuses leaves no pixels to classify, so that row is passed over.
    if (image.CreateBuffer(info, 0, 1, 0) != 0) continue;
    const uint32_t cls = S3DModelMDFLoader::ClassifyTransparency(&image);
    EXPECT_TRUE(cls == 0 || cls == 0x100000 || cls == 0x200000 || cls == 0x300000) << c.what;
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

// A 1 x 1 bitmap of 24 bits.
Blob TinyImageFile() {
  Blob b = {'B', 'M'};
  // The file size is 58: a 14-byte file header, a 40-byte info header and 4 bytes of pixels, which
  // start at offset 54.
  Put32(b, 58);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, 1);
  Put32(b, 1);
  b.insert(b.end(), {1, 0, 24, 0});
  Put32(b, 0);
  Put32(b, 4);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  // Three colour bytes and one byte of padding, since bitmap rows are filled up to a multiple of
  // four bytes.
  b.insert(b.end(), {0x10, 0x20, 0x30, 0});
  return b;
}

Blob ManyTextures(uint32_t count, const Blob& image) {
  std::vector<std::u16string> names;
  // Names fall as in the surface test, so 40000 of them end at 0x53C1. As there, the count must
  // stay below 61440.
  for (uint32_t i = 0; i < count; ++i) names.push_back(u"t" + std::u16string(1, char16_t(0xF000 - i)));
  Chunk textures{"texture ", {}, {{"txt_name", TextList(names), {}}}};
  for (uint32_t i = 0; i < count; ++i) textures.children.push_back({"txtimage", image, {}});
  return File({textures});
}

// With the built-in image decoders, made before the heap count starts.
class MDFTextureAttackTest : public MDFAttackTest {
 protected:
  void SetUp() override {
    // Remembers whether this test creates the decoder list. TearDown then removes only a list made
    // here and leaves one that was already present.
    made = MGLImageDecoderManager::m_arrayImageDecoder == nullptr;
    MGLImageDecoderManager::Initialize();
    MDFAttackTest::SetUp();
  }
  void TearDown() override {
    // The base check has to run first. Finalizing before it would free memory taken before the
    // count started and upset the balance.
    MDFAttackTest::TearDown();
    if (made) MGLImageDecoderManager::Finalize();
  }
  bool made = false;
};

TEST_F(MDFTextureAttackTest, ManyTexturesReadInBoundedTime) {
  const Blob image = TinyImageFile();
  // Work that happens only on first use falls into this untimed read. Otherwise it could raise the
  // small time and with it the limit for the large one.
  ASSERT_EQ(Read(ManyTextures(1, image)), 0);
  const double small = TimedRead(ManyTextures(40000 / kScale, image));
  const double large = TimedRead(ManyTextures(40000, image));
  EXPECT_LT(large, kLinearBound * small + 0.05);
  EXPECT_EQ(model->GetTextureLibrary().GetOwnTextureCount(), 40000u);
  EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"t\xF000", true), nullptr);

  // Images decoded before a failure stay in the library.
  delete model;
  model = new S3DModelBuffer;
  // Names "b" and "a" get valid images, and the third image is three bytes that no decoder
  // accepts. The read fails with those two textures already in the library.
  Chunk cut{"texture ", {}, {{"txt_name", TextList({u"b", u"a", u"c"}), {}}, {"txtimage", image, {}},
                             {"txtimage", image, {}}, {"txtimage", {1, 2, 3}, {}}}};
  EXPECT_EQ(Read(File({cut})), 1);
  EXPECT_EQ(model->GetTextureLibrary().GetOwnTextureCount(), 2u);
  EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"a", true), nullptr);
}

}  // namespace
}  // namespace MirelGL

#include "common/mirelgl/modelfile/s3d_std_model_format.h"

namespace MirelGL {
namespace s3d_model_mdf_loader_attack_test {

// Counts at the 32- and 64-bit edges never pass by overflow, and records
// of all-ones bytes decode to all-ones fields (no sign or float changes).
TEST(StdModelFormatAttack, EdgeCountsAndAllOnesRecords) {
  using namespace StdModelFormat;
  struct Case {
    uint64_t count, size, left;
    bool fits;
  };
  // Products that wrap are the point here. 2^60 times 16 is 2^64, which becomes 0 in 64 bits and
  // would seem to fit anywhere, while one count less gives 2^64 - 16 and does fit. UINT64_MAX
  // squared wraps to 1 in the same way. A count of 0 fits even when nothing is left.
  const Case cases[] = {
      {0, 16, 0, true},
      {UINT32_MAX, 16, UINT32_MAX, false},
      {UINT32_MAX, 1, UINT32_MAX, true},
      {(uint64_t{1} << 60) - 1, 16, UINT64_MAX, true},
      {uint64_t{1} << 60, 16, UINT64_MAX, false},
      {UINT64_MAX, 1, UINT64_MAX, true},
      {UINT64_MAX, 2, UINT64_MAX, false},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, false},
      {1, UINT64_MAX, UINT64_MAX, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsIn(c.count, c.size, c.left), c.fits) << c.count << " " << c.size;

  WeightMapHeader sparse;
  sparse.count = UINT32_MAX;
  sparse.flags = WeightMapHeader::flagSparse;
  // A sparse map takes 8 bytes for each entry, 34359738360 here. Worked out in 32 bits this would
  // be cut to 0xFFFFFFF8, so the widening has to come before the multiplication.
  EXPECT_EQ(sparse.BodyBytes(), uint64_t{UINT32_MAX} * 8);
  EXPECT_FALSE(FitsIn(sparse.count, 8, UINT32_MAX));

  // One buffer serves MeshInfo, ListHeader and EffectivePhysicsBoneRecord as well, so none of them
  // may be longer than WeightMapHeader::size.
  std::vector<uint8_t> ones(WeightMapHeader::size, 0xFF);
  MeshInfo mesh;
  ASSERT_TRUE(mesh.Decode(ones.data(), MeshInfo::size));
  EXPECT_EQ(mesh.countVertex, UINT32_MAX);
  EXPECT_EQ(mesh.typePrimitive, UINT32_MAX);
  // One byte too few is refused, and so is a null pointer, however large the length given with it.
  EXPECT_FALSE(mesh.Decode(ones.data(), MeshInfo::size - 1));
  EXPECT_FALSE(mesh.Decode(nullptr, 1000));
  ListHeader list;
  ASSERT_TRUE(list.Decode(ones.data(), ListHeader::size));
  EXPECT_EQ(list.third, UINT32_MAX);
  BoneInfo bone;
  std::vector<uint8_t> boneBytes(BoneInfo::size, 0xFF);
  ASSERT_TRUE(bone.Decode(boneBytes.data(), BoneInfo::size));
  EXPECT_EQ(bone.iParent, -1);
  EXPECT_EQ(bone.iPhysicsReference, -1);
  // The target starts as zeros, so any byte that Encode fails to write differs from the expected
  // 0xFF.
  std::vector<uint8_t> back(BoneInfo::size, 0);
  bone.Encode(back.data());
  // Flags are stored with the low byte first, so bit 0x10000 is the lowest bit of the third byte
  // and 0xFF turns into 0xFE.
  boneBytes[BoneInfo::offFlags + 2] = 0xFE;  // flag 0x10000 is cleared on writing
  EXPECT_EQ(back, boneBytes);  // NaN bit patterns of the floats stay as they were
  TextureSlotRecord slots;
  std::vector<uint8_t> slotBytes(TextureSlotRecord::size, 0xFF);
  ASSERT_TRUE(slots.Decode(slotBytes.data(), TextureSlotRecord::size));
  // The count is decoded as stored and not limited to the number of slots, so it cannot serve
  // unchecked as a loop bound.
  EXPECT_EQ(slots.count, UINT32_MAX);
  for (const auto& slot : slots.slots) EXPECT_EQ(slot.iName, -1);
  EffectivePhysicsBoneRecord record;
  ASSERT_TRUE(record.Decode(ones.data(), EffectivePhysicsBoneRecord::size));
  EXPECT_EQ(record.length, UINT32_MAX);
  EXPECT_FALSE(record.Decode(ones.data(), EffectivePhysicsBoneRecord::size - 1));
}

}  // namespace
}  // namespace MirelGL
