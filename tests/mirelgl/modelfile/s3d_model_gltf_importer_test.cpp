// The glTF importer on GLB files the tests assemble: the container and
// scenes, images, textures and materials, nodes and bones, meshes and
// morph targets, and files that lie about their sizes.
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace {

using namespace gltf_test;

// A triangle (0,0,0), (1,0,0), (0,1,0) as one primitive of material m,
// with further attributes given.
json Triangle(Glb& g, int material, json attributes = json::object()) {
  attributes["POSITION"] = g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
  json p = {{"attributes", attributes}, {"indices", g.Indices({0, 1, 2})}};
  if (material >= 0) p["material"] = material;
  return p;
}

class GLTFImporterTest : public HeapBalancedTest {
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
  int32_t Read(const Blob& bytes) {
    delete importer;
    importer = new RecordingImporter;
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }
  int32_t Read(const Glb& g) { return Read(g.Bytes()); }
  void Renew() {
    delete importer;
    importer = nullptr;
    delete model;
    model = new S3DModelBuffer;
  }
  const std::vector<std::u16string>& Errors() const { return importer->errors; }
  std::vector<S4DFloatVector> Positions(int32_t mesh) const {
    std::vector<S4DFloatVector> out;
    const auto* r = model->GetPrimitiveRecord(mesh);
    if (!r) return out;
    for (uint32_t i = 0; i < r->countVertex; ++i) out.push_back(*model->GetPosition(uint32_t(r->iFirstPosition) + i));
    return out;
  }
  MGLImageObject* Texture(const char16_t* name) { return model->GetTextureLibrary().GetTextureAs(name, true); }
  S3DMaterial* Material(const char16_t* name) { return model->GetMaterialLibrary().GetMaterialAs(name, true); }

  S3DModelBuffer* model = nullptr;
  RecordingImporter* importer = nullptr;
};

// ---- Class, registry and container ----

TEST_F(GLTFImporterTest, RegistryRowThreeMakesTheImporterOfGlbAndVrm) {
  S3DModelLoaderInterface* loader = S3DModelLoaderInterface::CreateLoader(3);
  ASSERT_NE(loader, nullptr);
  EXPECT_STREQ(loader->GetClassName(), "MirelGL::S3DModelGLTFImporter");
  EXPECT_NE(zsl_cast<S3DModelGLTFImporter>(static_cast<ZSLObject*>(loader)), nullptr);
  for (const char16_t* e : {u"glb", u"GLB", u"Vrm", u"vRM"}) EXPECT_TRUE(loader->IsSupportedExtension(e));
  for (const char16_t* e : {u"gltf", u"glb2", u"", static_cast<const char16_t*>(nullptr)})
    EXPECT_FALSE(loader->IsSupportedExtension(e));
  EXPECT_TRUE(loader->IsSupportedMimeType(u"modle/gltf+binary"));
  EXPECT_TRUE(loader->IsSupportedMimeType(u"MODLE/GLTF+BINARY"));
  EXPECT_FALSE(loader->IsSupportedMimeType(u"model/gltf-binary"));
  EXPECT_FALSE(loader->IsSupportedMimeType(nullptr));
  delete loader;
  S3DModelLoaderInterface* byExtension = S3DModelLoaderInterface::CreateLoaderByExtension(u"Vrm");
  ASSERT_NE(byExtension, nullptr);
  EXPECT_STREQ(byExtension->GetClassName(), "MirelGL::S3DModelGLTFImporter");
  delete byExtension;
}

TEST_F(GLTFImporterTest, WrongMagicFailsWithTheParserTextOnceAndLeavesTheModel) {
  Glb g;
  g.Material();
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({Triangle(g, 0)}))}})});
  Blob bytes = g.Bytes();
  bytes[0] = 'G';
  EXPECT_EQ(Read(bytes), 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], u"Invalid magic.");
  EXPECT_FALSE(importer->IsLoaded());
  EXPECT_EQ(model->GetMeshCount(), 0u);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 0);
  EXPECT_EQ(model->GetBoneCount(), 0u);
  // ImportModel refuses when nothing is loaded.
  EXPECT_EQ(importer->ImportModel(model), 1);
  EXPECT_EQ(model->GetMeshCount(), 0u);
}

TEST_F(GLTFImporterTest, ScenesChooseTheDefaultOrTheFirst) {
  struct Case {
    int defaultScene;  // -2: none written
    int scenes;
    std::vector<std::u16string> bones;
  };
  const Case cases[] = {
      {-2, 2, {u"a"}}, {-1, 2, {u"a"}}, {1, 2, {u"b"}}, {0, 2, {u"a"}}, {5, 2, {}}, {-2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultScene);
    Renew();
    Glb g;
    const int a = g.Node({{"name", "a"}}), b = g.Node({{"name", "b"}});
    if (c.scenes) {
      g.Scene({a});
      g.Scene({b});
    }
    if (c.defaultScene != -2) g.doc["scene"] = c.defaultScene;
    g.Material({{"name", "m"}});
    g.Image(Png(2, 2, 3, 8, {1, 2, 3}));
    EXPECT_EQ(Read(g), 0);
    ASSERT_EQ(model->GetBoneCount(), c.bones.size());
    for (const auto& name : c.bones) EXPECT_NE(model->GetBoneAs(name.c_str()), nullptr);
    // Textures and materials come whatever the scene.
    EXPECT_NE(Material(u"m"), nullptr);
    EXPECT_NE(Texture(u"texture"), nullptr);
  }
}

TEST_F(GLTFImporterTest, ItemsThatAllFailStillReadAsSuccess) {
  Glb g;
  g.Image(Png(1, 1, 2, 8, {9, 9}));  // grey with alpha: two channels, not taken
  g.Texture(7);                        // no such image
  const int mesh = g.Mesh(json::array({Triangle(g, 3)}), "m");  // no such material
  g.Scene({g.Node({{"mesh", mesh}})});
  EXPECT_EQ(Read(g), 0);
  EXPECT_EQ(model->GetMeshCount(), 0u);
  const std::vector<std::u16string> expected = {u"texture：未対応の画像形式のためインポートできません",
                                                u"：テクスチャソースが見つかりません",
                                                u"m：マテリアル情報が見つかりません"};
  EXPECT_EQ(Errors(), expected);
}

TEST_F(GLTFImporterTest, UrisNamingFilesAreRefusedAndDataUrisLoad) {
  // A file beside the document that a default loader would read.
  TempDir dir;
  const std::string path = dir.Path() + "/side.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const float side[9] = {0, 0, 0, 5, 0, 0, 0, 5, 0};
    std::fwrite(side, sizeof side, 1, f);
    std::fclose(f);
  }
  for (const std::string uri : {path, std::string("file://") + path, std::string("side.bin")}) {
    Renew();
    Glb g;
    g.doc["buffers"] = json::array({json{{"uri", uri}, {"byteLength", 36}}});
    g.doc["bufferViews"] = json::array({json{{"buffer", 0}, {"byteLength", 36}}});
    g.doc["accessors"] = json::array({json{{"bufferView", 0}, {"componentType", kFloat}, {"count", 3}, {"type", "VEC3"}}});
    EXPECT_EQ(Read(g.Bytes()), 1) << uri;
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(model->GetMeshCount(), 0u);
  }

  // The same vertices in a data URI are read.
  Renew();
  Glb g;
  g.Material();
  const std::string data = "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";
  g.doc["buffers"] = json::array({json{{"uri", data}, {"byteLength", 36}}});
  g.doc["bufferViews"] = json::array({json{{"buffer", 0}, {"byteLength", 36}}, json{{"buffer", 0}, {"byteLength", 12}}});
  g.doc["accessors"] = json::array({json{{"bufferView", 0}, {"componentType", kFloat}, {"count", 3}, {"type", "VEC3"}},
                                    json{{"bufferView", 1}, {"componentType", kUByte}, {"count", 3}, {"type", "SCALAR"}}});
  g.doc["meshes"] = json::array({json{{"primitives", json::array({json{{"attributes", {{"POSITION", 0}}},
                                                                         {"indices", 1}, {"material", 0}}})}}});
  g.Scene({g.Node({{"mesh", 0}})});
  EXPECT_EQ(Read(g.Bytes()), 0) << (Errors().empty() ? std::u16string() : Errors()[0]).size();
  ASSERT_EQ(model->GetMeshCount(), 1u);
  const auto p = Positions(0);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].x, 1.0f);
  EXPECT_EQ(p[2].y, -1.0f);
}

// ---- Images and textures ----

TEST_F(GLTFImporterTest, ImagesKeepTheirChannelsAndAlphaIsPremultiplied) {
  struct Case {
    int channels, bits;
    std::vector<uint32_t> samples;
    uint32_t format, depth;
    uint32_t argb;  // pixel (0, 0) read as 0xAARRGGBB
  };
  const Case cases[] = {
      {1, 8, {0x80}, formatGray, 8, 0xFF808080},
      {3, 8, {0x10, 0x20, 0x30}, formatRGB, 24, 0xFF102030},
      {4, 8, {0xFF, 0x80, 0x40, 0x80}, formatARGB, 32, 0x80804020},
      {3, 16, {0xAB00, 0x12FF, 0xFFFF}, formatRGB, 24, 0xFFAB12FF},  // 16-bit: the high bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 100 + c.bits);
    Renew();
    Glb g;
    g.Image(Png(3, 2, c.channels, c.bits, c.samples), "img");
    EXPECT_EQ(Read(g), 0);
    EXPECT_TRUE(Errors().empty());
    MGLImageObject* image = Texture(u"img");
    ASSERT_NE(image, nullptr);
    MGLImageInfo info;
    ASSERT_EQ(image->GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    uint32_t argb = 0;
    ASSERT_EQ(image->GetPixelARGB(&argb, 2, 1), 0);
    const uint32_t want = c.format == formatARGB ? c.argb : (c.argb | 0xFF000000u);
    if (c.format == formatARGB) {
      // Premultiplied: each colour channel times alpha / 255, within one.
      for (int shift : {0, 8, 16, 24})
        EXPECT_NEAR(double((argb >> shift) & 0xFF), double((want >> shift) & 0xFF), 1.0) << shift;
    } else {
      EXPECT_EQ(argb | 0xFF000000u, want);
    }
    const auto* entry = importer->GetImageEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->image, image);
    EXPECT_EQ(std::u16string(entry->textureName), u"img");
  }
}

TEST_F(GLTFImporterTest, OversizedBrokenAndUnnamedImages) {
  Glb g;
  g.Image(Png(20000, 10, 1, 8, {}), "wide");
  g.Image(Png(2, 2, 1, 8, {7}));
  g.Image(Png(2, 2, 1, 8, {7}));
  const Blob broken = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
  g.Image(broken, "broken");
  // An image whose view runs past its buffer.
  g.Add("bufferViews", json{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 1u << 20}});
  g.Add("images", json{{"bufferView", int(g.doc["bufferViews"].size()) - 1}, {"mimeType", "image/png"}, {"name", "past"}});
  g.Texture(0);
  g.Texture(1);
  EXPECT_EQ(Read(g), 0);
  EXPECT_EQ(Texture(u"wide"), nullptr);
  EXPECT_NE(Texture(u"texture"), nullptr);
  EXPECT_NE(Texture(u"texture1"), nullptr);
  EXPECT_EQ(Texture(u"broken"), nullptr);
  EXPECT_EQ(Texture(u"past"), nullptr);
  const std::vector<std::u16string> expected = {u"wide：未対応の画像形式のためインポートできません",
                                                u"broken：未対応の画像形式のためインポートできません",
                                                u"past：未対応の画像形式のためインポートできません"};
  EXPECT_EQ(Errors(), expected);
  // A texture of a refused image has a record of 1 x 1 without image.
  const auto* refused = importer->GetTextureRecord(0);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->imageEntry->image, nullptr);
  EXPECT_EQ(refused->width, 1u);
  EXPECT_EQ(refused->height, 1u);
  const auto* kept = importer->GetTextureRecord(1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->width, 2u);
  EXPECT_EQ(kept->flags, 0x100u);  // no sampler: tiling only
}

TEST_F(GLTFImporterTest, TextureFlagsComeFromTheSampler) {
  struct Case {
    json sampler;
    uint32_t flags;
  };
  const Case cases[] = {
      {json::object(), 0x100},
      {{{"magFilter", 9729}}, 0x500},
      {{{"minFilter", 9987}, {"wrapS", 33071}}, 0x400},
      {{{"minFilter", 9984}, {"magFilter", 9728}, {"wrapT", 33648}}, 0x100},
      {{{"minFilter", 9985}, {"wrapT", 33071}}, 0x400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampler.dump());
    Renew();
    Glb g;
    g.Image(Png(1, 1, 3, 8, {}));
    g.Add("samplers", c.sampler);
    g.Texture(0, 0);
    EXPECT_EQ(Read(g), 0);
    ASSERT_NE(importer->GetTextureRecord(0), nullptr);
    EXPECT_EQ(importer->GetTextureRecord(0)->flags, c.flags);
  }
}

// ---- Materials ----

TEST_F(GLTFImporterTest, ColorFromFactorRoundsHalfToEvenAndClamps) {
  struct Case {
    std::vector<double> numbers;
    uint32_t initial, color;
  };
  const Case cases[] = {
      {{}, 0x12345678, 0x12345678},
      {{0.2}, 0, 0xFF333333},
      {{0.5, 0.9}, 0, 0xFF808080},  // 127.5 to 128
      {{1.0, 0.0, 0.0}, 0, 0xFFFF0000},
      {{1.0, 0.0, 0.0, 0.5}, 0, 0x80FF0000},
      {{2.0, -1.0, NAN, 0.0, 7.0}, 0, 0x00FF0000},
      {{0.5 / 255.0 * 3.0}, 0, 0xFF020202},  // 1.5 to 2
      {{2.5 / 255.0}, 0, 0xFF020202},        // 2.5 to 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(S3DModelGLTFImporter::ColorFromFactor(c.numbers.data(), uint32_t(c.numbers.size()), c.initial), c.color)
        << c.numbers.size();
}

TEST_F(GLTFImporterTest, MaterialFactorsAndTextureSlots) {
  struct Case {
    const char* label;
    json pbr;
    json other;
    uint32_t mul, add;
    int32_t transparency, specular, specularSize;
    uint32_t reflection;
    uint64_t flags;
    std::vector<int32_t> slotTypes;
    float baseWidth;
  };
  const uint64_t kBase = 0x10002;
  const Case cases[] = {
      {"red half with base", {{"baseColorTexture", {{"index", 0}}}, {"baseColorFactor", {1, 0, 0, 0.5}}}, {},
       0x00FF0000, 0, 128, 0, 0, 0, kBase | 0x1000, {0}, 8.0f},
      {"grey without base", {{"baseColorFactor", {0.2}}}, {}, 0, 0x00333333, 0, 0, 0, 0, kBase, {}, 1.0f},
      {"half alpha without base", {{"baseColorFactor", {1, 1, 1, 0.5}}}, {}, 0x007F7F7F, 0x00FFFFFF, 0, 0, 0, 0,
       kBase, {}, 1.0f},
      {"metal clamped", {{"metallicFactor", 1.5}, {"roughnessFactor", 0.5}}, {}, 0x00FFFFFF, 0, 0, 256, 128, 256,
       kBase, {}, 1.0f},
      {"metal half", {{"metallicFactor", 0.5}, {"roughnessFactor", -3}}, {}, 0x00FFFFFF, 0, 0, 128, 0, 64, kBase, {},
       1.0f},
      {"all three textures", {{"baseColorTexture", {{"index", 0}}}},
       {{"emissiveTexture", {{"index", 1}}}, {"normalTexture", {{"index", 1}}}}, 0x00FFFFFF, 0, 0, 0, 0, 0,
       kBase | 0x1000 | 0x400000 | 0x8000, {0, 3, 2}, 8.0f},
      {"emissive and normal", json::object(), {{"emissiveTexture", {{"index", 1}}}, {"normalTexture", {{"index", 0}}}},
       0x00FFFFFF, 0, 0, 0, 0, 0, kBase | 0x400000 | 0x8000, {3, 2}, 1.0f},
      {"unusable indices", {{"baseColorTexture", {{"index", 9}}}},
       {{"emissiveTexture", {{"index", -1}}}, {"normalTexture", {{"index", 1e300}}}}, 0x00FFFFFF, 0, 0, 0, 0, 0, kBase,
       {}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Renew();
    Glb g;
    g.Image(Png(8, 4, 3, 8, {}), "base");
    g.Image(Png(2, 2, 1, 8, {}), "glow");
    g.Texture(0);
    g.Texture(1);
    json m = c.other;
    if (!c.pbr.empty()) m["pbrMetallicRoughness"] = c.pbr;
    g.Material(m);
    EXPECT_EQ(Read(g), 0);
    S3DMaterial* material = Material(u"material");
    ASSERT_NE(material, nullptr);
    const S3DSurfaceAttribute& a = material->SurfaceAttribute();
    EXPECT_EQ(a.colorBase.rgbMul, c.mul);
    EXPECT_EQ(a.colorBase.rgbAdd, c.add);
    EXPECT_EQ(a.nTransparency, c.transparency);
    EXPECT_EQ(a.nSpecular, c.specular);
    EXPECT_EQ(a.nSpecularSize, c.specularSize);
    EXPECT_EQ(a.nReflection, c.reflection);
    EXPECT_EQ(a.nDiffusion, 256);
    EXPECT_EQ(a.flagsShading, c.flags);
    for (int32_t slot = 0; slot < 5; ++slot) {
      const bool used = slot < int32_t(c.slotTypes.size());
      EXPECT_EQ(material->GetTexture(slot) != nullptr, used) << slot;
      if (used) EXPECT_EQ(material->GetTextureType(slot), c.slotTypes[size_t(slot)]) << slot;
    }
    const auto* record = importer->GetMaterialRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->material, material);
    EXPECT_EQ(record->baseWidth, c.baseWidth);
  }
}

TEST_F(GLTFImporterTest, EmissiveIntensityIsTheTextureApplication) {
  for (const bool withFactor : {false, true}) {
    Renew();
    Glb g;
    g.Image(Png(1, 1, 3, 8, {}), "glow");
    g.Texture(0);
    json m = {{"name", "lamp"}, {"emissiveTexture", {{"index", 0}}}};
    if (withFactor) m["emissiveFactor"] = {1.0, 0.5, 0.0};
    g.Material(m);
    g.Material({{"name", "lamp"}});  // the same name again
    EXPECT_EQ(Read(g), 0);
    S3DMaterial* lamp = Material(u"lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_NE(Material(u"lamp1"), nullptr);
    EXPECT_EQ(lamp->GetTextureType(0), 3);
    EXPECT_FLOAT_EQ(lamp->GetTextureApplication(0), withFactor ? float((255 + 128) / 765.0) : 0.0f);
    EXPECT_EQ(lamp->GetTextureIdentity(0).GetString(), std::u16string(u"glow"));
  }
}

}  // namespace
}  // namespace MirelGL
