// Hostile GLB files for the glTF importer: container chunks whose lengths
// lie, an importer used for more than one model, names outside the BMP
// and broken escapes, texture, sampler and image indices out of range.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_attack_test {

using namespace gltf_test;

// A triangle of material m under one node named "n" with a mesh "m".
Glb TriangleFile() {
  Glb g;
  g.Material({{"name", "mat"}});
  json p = {{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}}},
            {"indices", g.Indices({0, 1, 2})},
            {"material", 0}};
  g.Scene({g.Node({{"name", "n"}, {"mesh", g.Mesh(json::array({p}), "m")}})});
  return g;
}

class GLTFAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete importer;
    delete model;
    HeapBalancedTest::TearDown();
  }
  void Renew() {
    delete importer;
    importer = new RecordingImporter;
    delete model;
    model = new S3DModelBuffer;
  }
  int32_t Read(const Blob& bytes) {
    Renew();
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }

  S3DModelBuffer* model = nullptr;
  RecordingImporter* importer = nullptr;
};

// ---- The container ----

// A GLB of the JSON text and one BIN chunk of chunk bytes, both padded.
Blob Container(std::string text, Blob chunk) { return test_support::PackGlb(std::move(text), std::move(chunk)); }

uint32_t Get32(const Blob& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void Set32(Blob& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A GLB's header fields changed; the document's buffer may claim the lying
// length too, so that the parser would copy bytes past the file.
TEST_F(GLTFAttackTest, ChunkLengthsThatLieAreRefusedWithoutReadingPastTheBytes) {
  const Glb g = TriangleFile();
  Blob chunk = g.bin;
  while (chunk.size() % 4) chunk.push_back(0);
  const uint32_t bin = uint32_t(chunk.size());
  struct Case {
    const char* label;
    int field;         // 0 none, 1 BIN length, 2 BIN type, 3 total, 4 JSON length
    uint32_t value;    // its new value
    uint32_t buffer;   // the buffer's byteLength, 0: the chunk's own
    bool loads;
  };
  const Case cases[] = {
      {"truthful", 0, 0, 0, true},
      // The BIN length counting its own 8-byte header: the chunk then ends
      // 8 bytes past the file.
      {"BIN length counting its header", 1, bin + 8, bin + 8, false},
      {"BIN length 4 past the file", 1, bin + 4, bin + 4, false},
      {"BIN length huge", 1, 0xFFFFFFFC, bin + 8, false},
      {"BIN length unaligned", 1, bin - 1, 0, false},
      {"BIN length 0", 1, 0, 0, false},
      {"BIN of another type", 2, 0x12345678, 0, false},
      {"total past the bytes", 3, 0xFFFFFFFF, 0, false},
      {"total below the JSON", 3, 24, 0, false},
      {"total 0", 3, 0, 0, false},
      {"JSON length 0", 4, 0, 0, false},
      {"JSON length huge", 4, 0xFFFFFFF0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json doc = g.doc;
    doc["buffers"] = json::array({json{{"byteLength", c.buffer ? c.buffer : bin}}});
    Blob bytes = Container(doc.dump(), chunk);
    const size_t binAt = 20 + Get32(bytes, 12);
    if (c.field == 1) Set32(bytes, binAt, c.value);
    if (c.field == 2) Set32(bytes, binAt + 4, c.value);
    if (c.field == 3) Set32(bytes, 8, c.value);
    if (c.field == 4) Set32(bytes, 12, c.value);
    // Exactly as many bytes as the file, on the standard heap, so a read
    // past them is seen.
    std::vector<uint8_t> exact(bytes);
    Renew();
    EXPECT_EQ(importer->LoadGLBFromMemory(exact.data(), uint32_t(exact.size())), c.loads ? 0 : 1);
    EXPECT_EQ(importer->IsLoaded(), c.loads);
    if (!c.loads) {
      EXPECT_FALSE(importer->errors.empty());
    }
    // The same through ReadModel: a refused file leaves the model alone.
    EXPECT_EQ(Read(bytes), c.loads ? 0 : 1);
    EXPECT_EQ(model->GetMeshCount(), c.loads ? 1u : 0u);
    EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), c.loads ? 1 : 0);
  }
}

// ---- One importer, several models ----

TEST_F(GLTFAttackTest, AnImporterUsedAgainImportsEachModelWhole) {
  Glb g = TriangleFile();
  g.Add("images", {{"bufferView", g.View(Png(2, 2, 3, 8, {10, 20, 30}).data(), Png(2, 2, 3, 8, {10, 20, 30}).size())},
                   {"mimeType", "image/png"},
                   {"name", "img"}});
  g.Texture(0);
  g.doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", 0}}}};
  const Blob bytes = g.Bytes();
  auto check = [](S3DModelBuffer* m) {
    EXPECT_EQ(m->GetMeshCount(), 1u);
    EXPECT_EQ(m->GetBoneCount(), 1u);
    EXPECT_NE(m->GetBoneAs(u"n"), nullptr);
    EXPECT_NE(m->GetMeshGroupAs(u"m"), nullptr);
    EXPECT_EQ(m->GetMeshGroupAs(u"m1"), nullptr);
    EXPECT_NE(m->GetTextureLibrary().GetTextureAs(u"img", true), nullptr);
    S3DMaterial* mat = m->GetMaterialLibrary().GetMaterialAs(u"mat", true);
    ASSERT_NE(mat, nullptr);
    EXPECT_NE(mat->GetTexture(0), nullptr);
  };
  RecordingImporter reader;
  // ReadModel twice, the first model gone before the second read.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto* m = new S3DModelBuffer;
    test_support::MemoryFile file(bytes);
    EXPECT_EQ(reader.ReadModel(m, &file), 0);
    check(m);
    delete m;
  }
  EXPECT_TRUE(reader.errors.empty());
  // ImportModel again from the document loaded once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto* m = new S3DModelBuffer;
    EXPECT_EQ(reader.ImportModel(m), 0);
    check(m);
    delete m;
  }
  EXPECT_TRUE(reader.errors.empty());
}

// ---- Texts ----

TEST_F(GLTFAttackTest, NamesOutsideTheBmpArriveAsPairsAndBrokenEscapesAreRefused) {
  struct Case {
    const char* label;
    const char* raw;  // the JSON text of the node's name
    bool loads;
    std::u16string bone;
  };
  const Case cases[] = {
      {"escaped pair", "\"\\ud83d\\ude00\"", true, u"\U0001F600"},
      {"UTF-8 of four bytes", "\"\xF0\x9F\x98\x80x\"", true, u"\U0001F600x"},
      {"last code point", "\"\\udbff\\udfff\"", true, u"\U0010FFFF"},
      {"lone high surrogate", "\"a\\ud800\"", false, u""},
      {"lone low surrogate", "\"\\udc00a\"", false, u""},
      {"high then high", "\"\\ud800\\ud800\"", false, u""},
      {"cut escape", "\"\\ud83\"", false, u""},
      {"UTF-8 surrogate bytes", "\"\xED\xA0\x80\"", false, u""},
      {"overlong UTF-8", "\"\xC0\xAF\"", false, u""},
      {"UTF-8 cut", "\"\xF0\x9F\x98\"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Glb g = TriangleFile();
    g.doc["nodes"][0]["name"] = "@@NAME@@";
    g.doc["buffers"] = json::array({json{{"byteLength", g.bin.size()}}});
    std::string withBuffers = g.doc.dump();
    withBuffers.replace(withBuffers.find("\"@@NAME@@\""), 10, c.raw);
    const Blob out = Container(withBuffers, g.bin);
    EXPECT_EQ(Read(out), c.loads ? 0 : 1);
    if (c.loads) {
      EXPECT_NE(model->GetBoneAs(c.bone.c_str()), nullptr);
      EXPECT_EQ(model->GetMeshCount(), 1u);
    } else {
      EXPECT_FALSE(importer->errors.empty());
      EXPECT_EQ(model->GetBoneCount(), 0u);
    }
  }
}

// Parser texts quoting a URI that decodes to bytes which are not UTF-8.
TEST_F(GLTFAttackTest, MessagesQuotingBrokenBytesStillArrive) {
  for (const char* uri : {"%FF%FE%00x.bin", "%F0%9F", "%ED%A0%80", "data:application/octet-stream;base64,@@@@"}) {
    SCOPED_TRACE(uri);
    Glb h = TriangleFile();
    h.bin.clear();
    h.doc.erase("bufferViews");
    h.doc.erase("accessors");
    h.doc.erase("meshes");
    h.doc["nodes"][0].erase("mesh");
    h.doc["buffers"] = json::array({json{{"byteLength", 12}, {"uri", uri}}});
    EXPECT_EQ(Read(h.Bytes()), 1);
    EXPECT_FALSE(importer->errors.empty());
    for (const std::u16string& e : importer->errors) EXPECT_FALSE(e.empty());
    EXPECT_EQ(model->GetBoneCount(), 0u);
  }
}

// ---- Indices into the tables ----

TEST_F(GLTFAttackTest, TextureSamplerAndImageIndicesOutOfRange) {
  struct Case {
    const char* label;
    json texture;       // the fields of texture 0 (image 0 and sampler 0 exist)
    json baseIndex;     // the base colour texture's "index"
    bool textured;      // the material gets the image
  };
  const Case cases[] = {
      {"all in range", {{"source", 0}, {"sampler", 0}}, 0, true},
      {"source negative", {{"source", -7}}, 0, false},
      {"source past the images", {{"source", 1}}, 0, false},
      {"source at INT32_MAX", {{"source", 2147483647}}, 0, false},
      {"no source", json::object(), 0, false},
      {"sampler negative", {{"source", 0}, {"sampler", -2}}, 0, true},
      {"sampler past the samplers", {{"source", 0}, {"sampler", 99}}, 0, true},
      {"material index negative", {{"source", 0}}, -1, false},
      {"material index past the textures", {{"source", 0}}, 1, false},
      {"material index huge", {{"source", 0}}, 1e300, false},
      {"material index past 32 bits", {{"source", 0}}, 4294967296.0, false},
      {"material index a fraction", {{"source", 0}}, 0.5, true},
      {"material index a text", {{"source", 0}}, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Glb g = TriangleFile();
    const Blob png = Png(4, 2, 4, 8, {1, 2, 3, 255});
    g.Add("images", {{"bufferView", g.View(png.data(), png.size())}, {"mimeType", "image/png"}, {"name", "img"}});
    g.Add("samplers", {{"magFilter", 9729}});
    g.Add("textures", c.texture);
    g.doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", c.baseIndex}}}};
    const int32_t result = Read(g.Bytes());
    EXPECT_TRUE(result == 0 || result == 1);
    if (result != 0) continue;  // the parser may refuse an index itself
    EXPECT_EQ(model->GetMeshCount(), 1u);
    EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"img", true), nullptr);
    S3DMaterial* mat = model->GetMaterialLibrary().GetMaterialAs(u"mat", true);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->GetTexture(0) != nullptr, c.textured);
  }
}

// ---- Images ----

// Many images decoding one small encoded image of many pixels: what is
// decoded stays bounded by the file's size (one image of the largest size
// always fits), the images past the bound stay without pixels.
TEST_F(GLTFAttackTest, ImagesSharingOneEncodedImageCannotMultiplyTheFile) {
  Glb g = TriangleFile();
  const uint32_t side = 4096;  // 16 MiB of grey from a few kilobytes
  const Blob png = Png(side, side, 1, 8, {});
  const int view = g.View(png.data(), png.size());
  const int images = 24;
  for (int i = 0; i < images; ++i) g.Add("images", {{"bufferView", view}, {"mimeType", "image/png"}});
  const Blob bytes = g.Bytes();
  ASSERT_LT(bytes.size(), size_t{256} << 10);
  EXPECT_EQ(Read(bytes), 0);
  const uint64_t budget = (uint64_t{256} << 20) + bytes.size() * 64;
  uint64_t decoded = 0;
  uint32_t withPixels = 0;
  for (int i = 0; i < images; ++i) {
    const auto* entry = importer->GetImageEntry(uint32_t(i));
    if (!entry || !entry->image) continue;
    ++withPixels;
    decoded += uint64_t{side} * side;
  }
  EXPECT_LE(decoded, budget);
  EXPECT_GE(withPixels, 16u);  // one image of the largest size fits: sixteen of these
  EXPECT_LT(withPixels, uint32_t(images));
  EXPECT_FALSE(importer->warnings.empty());
  EXPECT_EQ(model->GetMeshCount(), 1u);
}

// ---- Re-entrance and threads ----

// An importer whose error hook loads and imports again while an import
// runs: the inner calls are refused and the running import goes on over
// the document it began with.
class ReenteringImporter : public RecordingImporter {
 public:
  void OnImportError(const char16_t* message) override {
    RecordingImporter::OnImportError(message);
    if (entered) return;
    entered = true;
    innerLoad = LoadGLBFromMemory(other.data(), uint32_t(other.size()));
    auto* elsewhere = new S3DModelBuffer;
    innerImport = ImportModel(elsewhere);
    test_support::MemoryFile file(other);
    innerRead = ReadModel(elsewhere, &file);
    innerMeshes = elsewhere->GetMeshCount();
    delete elsewhere;
  }
  Blob other;
  bool entered = false;
  int32_t innerLoad = -1, innerImport = -1, innerRead = -1;
  uint32_t innerMeshes = 0;
};

TEST_F(GLTFAttackTest, HooksCallingBackInAreRefusedAndTheImportGoesOn) {
  Glb g = TriangleFile();
  g.Texture(5);  // no such image: the first error, before the nodes
  Glb other;
  for (int i = 0; i < 40; ++i) other.Node({{"name", "x"}});
  other.Scene({0, 1, 2});
  ReenteringImporter reader;
  reader.other = other.Bytes();
  test_support::MemoryFile file(g.Bytes());
  EXPECT_EQ(reader.ReadModel(model, &file), 0);
  EXPECT_TRUE(reader.entered);
  EXPECT_EQ(reader.innerLoad, 1);
  EXPECT_EQ(reader.innerImport, 1);
  EXPECT_EQ(reader.innerRead, 1);
  EXPECT_EQ(reader.innerMeshes, 0u);
  EXPECT_EQ(model->GetMeshCount(), 1u);
  EXPECT_NE(model->GetBoneAs(u"n"), nullptr);
  EXPECT_EQ(model->GetBoneAs(u"x"), nullptr);
  // Once the import is over the importer takes calls again.
  auto* next = new S3DModelBuffer;
  test_support::MemoryFile again(reader.other);
  EXPECT_EQ(reader.ReadModel(next, &again), 0);
  EXPECT_NE(next->GetBoneAs(u"x"), nullptr);
  delete next;
}

// ---- Names made unique ----

// A name holding a NUL is the name before it, everywhere: numbered as
// any repeated name, in linear time.
TEST_F(GLTFAttackTest, NamesHoldingANulEndThereAndAreNumbered) {
  Glb g;
  std::vector<int> roots;
  const int n = 40;
  for (int i = 0; i < n; ++i) roots.push_back(g.Node({{"name", std::string("a\0", 2) + std::to_string(i)}}));
  for (int i = 0; i < n; ++i) g.Material({{"name", std::string("m\0", 2) + std::to_string(i)}});
  g.Scene(roots);
  EXPECT_EQ(Read(g.Bytes()), 0);
  EXPECT_EQ(model->GetBoneCount(), uint32_t(n));
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), n);
  EXPECT_NE(model->GetBoneAs(u"a"), nullptr);
  EXPECT_NE(model->GetMaterialLibrary().GetMaterialAs(u"m", true), nullptr);
  for (int i = 1; i < n; ++i) {
    const std::u16string bone = u"a" + std::u16string(MSystem::SString(i, 0, 10).GetString());
    const std::u16string material = u"m" + std::u16string(MSystem::SString(i, 0, 10).GetString());
    EXPECT_NE(model->GetBoneAs(bone.c_str()), nullptr) << i;
    EXPECT_NE(model->GetMaterialLibrary().GetMaterialAs(material.c_str(), true), nullptr) << i;
  }
}

// A number given to an item that then failed is free for the next one.
TEST_F(GLTFAttackTest, TheNumberOfAFailedItemIsGivenAgain) {
  Glb g;
  g.Image(Png(2, 2, 3, 8, {1, 2, 3}), "t");
  g.Image(Png(2, 2, 2, 8, {1, 2}), "t");  // grey with alpha: refused after naming
  g.Image(Png(2, 2, 3, 8, {4, 5, 6}), "t");
  g.Image(Png(2, 2, 3, 8, {7, 8, 9}), "t");
  EXPECT_EQ(Read(g.Bytes()), 0);
  EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"t", true), nullptr);
  EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"t1", true), nullptr);
  EXPECT_NE(model->GetTextureLibrary().GetTextureAs(u"t2", true), nullptr);
  EXPECT_EQ(model->GetTextureLibrary().GetTextureAs(u"t3", true), nullptr);
}

// ---- Morph targets ----

// Targets whose accessors hold fewer or more offsets than the mesh has
// vertices: the shapes always cover the mesh (missing offsets zero, extra
// ones dropped), weights follow the offsets read.
TEST_F(GLTFAttackTest, MorphTargetsOfOtherCountsCoverTheMeshExactly) {
  struct Case {
    const char* label;
    size_t offsets;  // POSITION offsets in the target
    size_t normals;  // NORMAL offsets (0: none)
    bool meshNormals;
  };
  const Case cases[] = {
      {"none", 0, 0, true},       {"one", 1, 0, true},          {"as many", 3, 3, true},
      {"more", 9, 20, true},      {"fewer normals", 3, 1, true}, {"normals on a mesh without", 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Glb g;
    g.Material();
    json attributes = {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}};
    if (c.meshNormals) attributes["NORMAL"] = g.Vec3({0, 0, 1, 0, 0, 1, 0, 0, 1});
    std::vector<float> offsets(c.offsets * 3, 0.0f), normals(c.normals * 3, 0.0f);
    for (size_t i = 0; i < c.offsets; ++i) offsets[i * 3] = 1.0f;
    for (size_t i = 0; i < c.normals; ++i) normals[i * 3] = 1.0f;
    json target = {{"POSITION", c.offsets ? g.Vec3(offsets) : g.Accessor(g.View(nullptr, 0), kFloat, 0, "VEC3")}};
    if (c.normals) target["NORMAL"] = g.Vec3(normals);
    json p = {{"attributes", attributes}, {"indices", g.Indices({0, 1, 2})}, {"material", 0},
              {"targets", json::array({target})},
              {"extras", {{"targetNames", {"\xF0\x9F\x98\x80", "extra"}}}}};
    g.Scene({g.Node({{"mesh", g.Mesh(json::array({p}), "m")}})});
    EXPECT_EQ(Read(g.Bytes()), 0);
    const S3DModelBuffer::MorphTarget* morph = model->GetMorphTargetAs(u"\U0001F600");
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->countVertex, 3u);
    ASSERT_EQ(morph->positionDeltas.GetLength(), 3u);
    EXPECT_EQ(morph->normalDeltas.GetLength(), c.normals ? 3u : 0u);
    EXPECT_EQ(morph->weights.GetLength(), uint32_t(c.offsets));
    for (uint32_t i = 0; i < 3; ++i) {
      const float base = i == 1 ? 1.0f : 0.0f;
      EXPECT_EQ(morph->positionDeltas[i].x, base + (i < c.offsets ? 1.0f : 0.0f)) << i;
    }
    for (uint32_t i = 0; i < morph->normalDeltas.GetLength(); ++i) {
      const S4DFloatVector& n = morph->normalDeltas[i];
      EXPECT_NEAR(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z, i < c.normals || c.meshNormals ? 1.0 : 0.0, 1e-6);
    }
  }
}

// Threads importing good, broken and refused files at once, each with its
// own importer and model.
TEST_F(GLTFAttackTest, ThreadsImportingBrokenFilesAtOnceShareNothing) {
  std::vector<Blob> files;
  Glb image = TriangleFile();
  image.Image(Png(8, 8, 4, 8, {1, 2, 3, 4}), "img");
  image.Image(Png(2, 2, 2, 8, {1, 2}));
  files.push_back(image.Bytes());
  Blob lying = TriangleFile().Bytes();
  Set32(lying, 20 + Get32(lying, 12), uint32_t(lying.size()));
  files.push_back(lying);
  Blob cut = image.Bytes();
  cut.resize(cut.size() / 2);
  files.push_back(cut);
  Glb broken = TriangleFile();
  broken.doc["accessors"][0]["count"] = 1000;
  broken.Texture(9);
  files.push_back(broken.Bytes());
  std::vector<int32_t> expected;
  for (const Blob& f : files) expected.push_back(Read(f));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 8; ++k) {
        const size_t which = size_t(t + k) % files.size();
        auto* m = new S3DModelBuffer;
        RecordingImporter reader;
        test_support::MemoryFile file(files[which]);
        if (reader.ReadModel(m, &file) != expected[which]) ++mismatches[size_t(t)];
        delete m;
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << t;
  EXPECT_EQ(expected[0], 0);
  EXPECT_EQ(expected[1], 1);
  EXPECT_EQ(expected[2], 1);
  EXPECT_EQ(expected[3], 0);
}

// Images in the formats glTF allows (PNG, JPEG) load; other formats stb
// could read are refused like any undecodable image, the rest loads.
TEST_F(GLTFAttackTest, OnlyPngAndJpegImagesAreDecoded) {
  const unsigned char pixels[4 * 2 * 3] = {200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90,
                                           200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90};
  // stb's writers hand their bytes to this.
  const auto append = [](void* context, void* data, int size) {
    const auto* p = static_cast<const uint8_t*>(data);
    static_cast<Blob*>(context)->insert(static_cast<Blob*>(context)->end(), p, p + size);
  };
  Blob jpeg, bmp, tga;
  stbi_write_jpg_to_func(append, &jpeg, 4, 2, 3, pixels, 95);
  stbi_write_bmp_to_func(append, &bmp, 4, 2, 3, pixels);
  stbi_write_tga_to_func(append, &tga, 4, 2, 3, pixels);
  struct Case {
    const char* label;
    Blob bytes;
    bool loads;
  };
  const Case cases[] = {
      {"PNG", Png(4, 2, 3, 8, {200, 10, 10}), true},
      {"JPEG", jpeg, true},
      {"BMP", bmp, false},
      {"TGA", tga, false},
      {"PNG signature cut", Blob{0x89, 'P', 'N', 'G'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Glb g = TriangleFile();
    g.Image(c.bytes, "img");
    EXPECT_EQ(Read(g.Bytes()), 0);
    EXPECT_EQ(model->GetTextureLibrary().GetTextureAs(u"img", true) != nullptr, c.loads);
    const auto* entry = importer->GetImageEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->image != nullptr, c.loads);
    if (!c.loads) {
      const std::vector<std::u16string> expected = {u"img：未対応の画像形式のためインポートできません"};
      EXPECT_EQ(importer->errors, expected);
    }
    EXPECT_EQ(model->GetMeshCount(), 1u);
  }
}

// A few bytes of one tiny primitive listed many times (with or without its
// material), or of one tiny morph target, instanced by many nodes: the
// meshes, targets and messages made stay in proportion to the file (each
// counts 4 KiB of the decoding budget), the rest are reported, once for
// each instance.
TEST_F(GLTFAttackTest, TinyMeshesAndTargetsRepeatedCannotMultiplyTheFile) {
  for (const int form : {0, 1, 2}) {  // 0 primitives, 1 targets, 2 primitives without material
    SCOPED_TRACE(form);
    const bool targets = form == 1;
    Glb g;
    g.Material();
    const int position = g.Vec3({0, 0, 0});
    const int index = g.Indices({0}, kUByte);
    json primitive = {{"attributes", {{"POSITION", position}}}, {"indices", index}, {"material", form == 2 ? 9 : 0}, {"mode", 0}};
    json primitives = json::array();
    if (targets) {
      primitive["targets"] = json::array();
      for (int k = 0; k < 1000; ++k) primitive["targets"].push_back({{"POSITION", position}});
      primitives.push_back(primitive);
    } else {
      for (int k = 0; k < 500; ++k) primitives.push_back(primitive);
    }
    const int mesh = g.Mesh(primitives, "m");
    std::vector<int> roots;
    for (int i = 0; i < 80; ++i) roots.push_back(g.Node({{"mesh", mesh}}));
    g.Scene(roots);
    const Blob bytes = g.Bytes();
    EXPECT_EQ(Read(bytes), 0);
    uint64_t made = model->GetMeshCount();
    if (targets) {
      made = 0;
      for (uint32_t m = 0; m < model->GetMeshCount(); ++m) made += model->GetPrimitiveRecord(int32_t(m))->morphTargetNames.GetLength();
    }
    const uint64_t budget = bytes.size() * 64 + (uint64_t{16} << 20);
    EXPECT_LE(made, budget / 4096);
    // Once the budget is spent each instance is reported once, not each of
    // its primitives or targets.
    EXPECT_FALSE(importer->errors.empty());
    if (form == 2) {
      EXPECT_EQ(made, 0u);
      EXPECT_LE(importer->errors.size(), budget / 4096 + roots.size());
    } else {
      EXPECT_GE(made, 1000u);
      EXPECT_LE(importer->errors.size(), roots.size());
    }
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_model_gltf_attack_test {

// ---- Sparse accessors ----

// The POSITION accessor of a triangle made sparse: base positions (0,0,0),
// (1,0,0), (0,1,0) in view 0 (or none), sparse indices and values in views
// of their own. Valid forms replace their elements; every damaged one is
// reported with the position message and skips only its primitive, without
// reading past a view or allocating by a count that lies.
TEST_F(GLTFAttackTest, SparseAccessorsReadAsTheStandardSaysAndDamagedOnesFailCleanly) {
  struct Case {
    const char* label;
    json accessor;  // merged into the sparse POSITION accessor
    json sparse;    // merged into its "sparse" object
    std::vector<uint8_t> indices;
    std::vector<float> values;
    bool read;
    std::vector<float> want;  // the positions read, glTF axes
  };
  const std::vector<uint8_t> one = {1};
  const std::vector<float> up = {1, 2, 3};
  const Case cases[] = {
      {"one element over the base", {}, {}, one, up, true, {0, 0, 0, 1, 2, 3, 0, 1, 0}},
      {"no base: zeros", {{"bufferView", nullptr}}, {}, one, up, true, {0, 0, 0, 1, 2, 3, 0, 0, 0}},
      {"short indices",
       {},
       {{"count", 2}, {"indices", {{"componentType", kUShort}}}},
       {0, 0, 2, 0},
       {4, 4, 4, 5, 5, 5},
       true,
       {4, 4, 4, 1, 0, 0, 5, 5, 5}},
      {"int indices", {}, {{"indices", {{"componentType", kUInt}}}}, {2, 0, 0, 0}, up, true, {0, 0, 0, 1, 0, 0, 1, 2, 3}},
      {"indices out of order", {}, {{"count", 2}}, {2, 1}, {1, 1, 1, 2, 2, 2}, false, {}},
      {"an index repeated", {}, {{"count", 2}}, {1, 1}, {1, 1, 1, 2, 2, 2}, false, {}},
      {"an index past the count", {}, {}, {3}, up, false, {}},
      {"index view too short", {}, {{"count", 2}}, one, {1, 1, 1, 2, 2, 2}, false, {}},
      {"value view too short", {}, {{"count", 2}}, {0, 1}, up, false, {}},
      {"no elements", {}, {{"count", 0}}, one, up, false, {}},
      {"more elements than the accessor", {}, {{"count", 4}}, {0, 1, 2, 3}, std::vector<float>(12, 1.0f), false, {}},
      {"a count that lies", {}, {{"count", 0x7FFFFFFF}}, one, up, false, {}},
      {"a huge accessor without base", {{"bufferView", nullptr}, {"count", uint64_t{1} << 40}}, {}, one, up, false, {}},
      {"a large accessor without base", {{"bufferView", nullptr}, {"count", uint64_t{1} << 26}}, {}, one, up, false, {}},
      {"signed indices", {}, {{"indices", {{"componentType", kShort}}}}, {1, 0}, up, false, {}},
      {"float indices", {}, {{"indices", {{"componentType", kFloat}}}}, {1, 0, 0, 0}, up, false, {}},
      {"negative index offset", {}, {{"indices", {{"byteOffset", -4}}}}, one, up, false, {}},
      {"value offset past the view", {}, {{"values", {{"byteOffset", 8}}}}, one, up, false, {}},
      {"index view outside the list", {}, {{"indices", {{"bufferView", 77}}}}, one, up, false, {}},
      {"value view outside the list", {}, {{"values", {{"bufferView", -1}}}}, one, up, false, {}},
      // Numbers past 32 bits must not alias to their low bits (one
      // element, view 0 or 1, offset 0, no base view).
      {"a count of 2^32 + 1", {}, {{"count", (uint64_t{1} << 32) + 1}}, one, up, false, {}},
      {"an index view past 32 bits", {}, {{"indices", {{"bufferView", (uint64_t{1} << 32) + 1}}}}, one, up, false, {}},
      {"a value view past 32 bits", {}, {{"values", {{"bufferView", (uint64_t{1} << 32) + 2}}}}, one, up, false, {}},
      {"a value offset of 2^32", {}, {{"values", {{"byteOffset", uint64_t{1} << 32}}}}, one, up, false, {}},
      {"an index type past 32 bits", {}, {{"indices", {{"componentType", (uint64_t{1} << 32) + kUByte}}}}, one, up, false, {}},
      {"a base view of 2^32 - 1", {{"bufferView", 0xFFFFFFFFu}}, {}, one, up, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Glb g;
    g.Material();
    const int base = g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    json accessor = g.doc["accessors"][base];
    const int indexView = g.View(c.indices.data(), c.indices.size());
    const int valueView = g.View(c.values.data(), c.values.size() * 4);
    accessor["sparse"] = {{"count", 1},
                          {"indices", {{"bufferView", indexView}, {"componentType", kUByte}}},
                          {"values", {{"bufferView", valueView}}}};
    // Fields given as null are removed.
    if (c.sparse.is_object()) accessor["sparse"].merge_patch(c.sparse);
    if (c.accessor.is_object()) accessor.merge_patch(c.accessor);
    const int sparse = g.Add("accessors", accessor);
    json bad = {{"attributes", {{"POSITION", sparse}}}, {"indices", g.Indices({0, 1, 2})}, {"material", 0}};
    json good = {{"attributes", {{"POSITION", base}}}, {"indices", g.Indices({0, 1, 2})}, {"material", 0}};
    g.Scene({g.Node({{"mesh", g.Mesh(json::array({bad, good}), "m")}})});
    ASSERT_EQ(Read(g.Bytes()), 0);
    if (!c.read) {
      EXPECT_EQ(importer->errors, std::vector<std::u16string>{u"m：頂点座標形式が不正です"});
      EXPECT_EQ(model->GetMeshCount(), 1u);
      continue;
    }
    EXPECT_EQ(importer->errors, std::vector<std::u16string>{});
    ASSERT_EQ(model->GetMeshCount(), 2u);
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(0);
    ASSERT_EQ(r->countVertex, 3u);
    for (uint32_t v = 0; v < 3; ++v) {
      const S4DFloatVector* p = model->GetPosition(uint32_t(r->iFirstPosition) + v);
      EXPECT_EQ(p->x, c.want[v * 3]) << v;
      EXPECT_EQ(p->y, -c.want[v * 3 + 1]) << v;
      EXPECT_EQ(p->z, -c.want[v * 3 + 2]) << v;
    }
  }
}

// Sparse morph targets as avatar tools write them (no base view, a few
// vertices moved), and the key accessors and inverse bind matrices that
// read through the same resolver.
TEST_F(GLTFAttackTest, SparseTargetsKeysAndBindsReadLikeDenseOnes) {
  Glb g;
  g.Material();
  const int positions = g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const std::vector<uint8_t> moved = {2};
  const std::vector<float> offset = {0, 0, 1};
  json target = {{"componentType", kFloat}, {"count", 3}, {"type", "VEC3"},
                 {"sparse", {{"count", 1}, {"indices", {{"bufferView", g.View(moved.data(), 1)}, {"componentType", kUByte}}},
                             {"values", {{"bufferView", g.View(offset.data(), 12)}}}}}};
  const int sparseTarget = g.Add("accessors", target);
  json p = {{"attributes", {{"POSITION", positions}}}, {"indices", g.Indices({0, 1, 2})}, {"material", 0},
            {"targets", json::array({{{"POSITION", sparseTarget}}})}};
  g.Scene({g.Node({{"name", "n"}, {"mesh", g.Mesh(json::array({p}), "m")}})});
  // Key times 0 and 1 where the dense view holds 0 and 0.
  const int zeros = g.Floats({0, 0}, "SCALAR", 1);
  json times = g.doc["accessors"][zeros];
  const std::vector<uint8_t> last = {1};
  const std::vector<float> one = {1};
  times["sparse"] = {{"count", 1}, {"indices", {{"bufferView", g.View(last.data(), 1)}, {"componentType", kUByte}}},
                     {"values", {{"bufferView", g.View(one.data(), 4)}}}};
  const int sparseTimes = g.Add("accessors", times);
  ASSERT_EQ(Read(g.Bytes()), 0);
  EXPECT_EQ(importer->errors, std::vector<std::u16string>{});
  const S3DModelBuffer::MorphTarget* t = model->GetMorphTargetAs(u"m_morph1");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->positionDeltas.GetLength(), 3u);
  EXPECT_EQ(t->positionDeltas[2].y, -1.0f);
  EXPECT_EQ(t->positionDeltas[2].z, -1.0f);
  EXPECT_EQ(t->positionDeltas[1].x, 1.0f);
  ASSERT_EQ(t->weights.GetLength(), 3u);
  EXPECT_EQ(t->weights[2], 1.0f);
  EXPECT_EQ(t->weights[1], 0.0f);
  MSystem::SArray<double> keys;
  ASSERT_TRUE(importer->ReadKeyAccessor(sparseTimes, keys));
  ASSERT_EQ(keys.GetLength(), 2u);
  EXPECT_EQ(keys[0], 0.0);
  EXPECT_EQ(keys[1], 1.0);
  keys.FreeStorage();
}

}  // namespace
}  // namespace MirelGL
