// The glTF importer on GLB files the tests assemble: the container and
// scenes, images, textures and materials, nodes and bones, meshes and
// morph targets, and files that lie about their sizes.
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_importer_test {

using namespace gltf_test;

// A triangle (0,0,0), (1,0,0), (0,1,0) as one primitive of material m,
// with further attributes given.
json Triangle(Glb& g, int material, json attributes = json::object()) {
  // The accessors are written anew at each call, so two triangles in one document share no data
  // and a test can spoil one and leave the other whole. POSITION is set last and replaces one
  // passed in by the caller.
  attributes["POSITION"] = g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
  json p = {{"attributes", attributes}, {"indices", g.Indices({0, 1, 2})}};
  // A negative index leaves the key out altogether, which means "no material". An index that names
  // nothing, such as 3 in an empty list, is written as it stands, so that the importer meets a bad
  // reference.
  if (material >= 0) p["material"] = material;
  return p;
}

// Holds one model and one importer per test and owns both. Read makes a new importer but keeps the
// model, so a second Read adds to what the first one left there; call Renew between files when
// counts or names matter. Errors() goes through the importer pointer, so a Read has to come before
// it.
class GLTFImporterTest : public HeapBalancedTest {
 protected:
  // The base class is set up first and torn down last, so the model and the importer are made and
  // freed between its two calls.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  // The importer is still null in tests that call just the static functions; deleting null does
  // nothing.
  void TearDown() override {
    delete importer;
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A fresh importer starts without errors or records of an earlier file. The MemoryFile lives
  // until the return, so what the tests later ask of the importer is answered with the file
  // already gone.
  int32_t Read(const Blob& bytes) {
    delete importer;
    importer = new RecordingImporter;
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }
  int32_t Read(const Glb& g) { return Read(g.Bytes()); }
  // Leaves the importer null, so Errors() must not be called again until the next Read.
  void Renew() {
    delete importer;
    importer = nullptr;
    delete model;
    model = new S3DModelBuffer;
  }
  const std::vector<std::u16string>& Errors() const { return importer->errors; }
  // Copies the vertices of one mesh as the model stores them, in engine axes: y and z have the
  // opposite sign to the glTF file. A mesh number without a record gives an empty vector, so the
  // tests check the size before they index it.
  std::vector<S4DFloatVector> Positions(int32_t mesh) const {
    std::vector<S4DFloatVector> out;
    const auto* r = model->GetPrimitiveRecord(mesh);
    if (!r) return out;
    // The positions of all meshes lie in one run in the model; a mesh owns countVertex of them
    // from iFirstPosition on.
    for (uint32_t i = 0; i < r->countVertex; ++i) out.push_back(*model->GetPosition(uint32_t(r->iFirstPosition) + i));
    return out;
  }
  // Gives null for a name the library does not hold, and the tests of refused images rely on that.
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
  // Case is ignored, but the whole extension has to match: "glb2" and the text form "gltf" are
  // turned down below, as are an empty string and a null pointer.
  for (const char16_t* e : {u"glb", u"GLB", u"Vrm", u"vRM"}) EXPECT_TRUE(loader->IsSupportedExtension(e));
  for (const char16_t* e : {u"gltf", u"glb2", u"", static_cast<const char16_t*>(nullptr)})
    EXPECT_FALSE(loader->IsSupportedExtension(e));
  EXPECT_TRUE(loader->IsSupportedMimeType(u"modle/gltf+binary"));
  EXPECT_TRUE(loader->IsSupportedMimeType(u"MODLE/GLTF+BINARY"));
  EXPECT_FALSE(loader->IsSupportedMimeType(u"model/gltf-binary"));
  EXPECT_FALSE(loader->IsSupportedMimeType(nullptr));
  // The caller owns a loader from either factory function and has to delete it.
  delete loader;
  S3DModelLoaderInterface* byExtension = S3DModelLoaderInterface::CreateLoaderByExtension(u"Vrm");
  ASSERT_NE(byExtension, nullptr);
  EXPECT_STREQ(byExtension->GetClassName(), "MirelGL::S3DModelGLTFImporter");
  delete byExtension;
}

TEST_F(GLTFImporterTest, WrongMagicFailsSayingSoOnceAndLeavesTheModel) {
  Glb g;
  g.Material();
  // The document is complete and importable, so the single byte changed below is the sole cause of
  // the failure.
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({Triangle(g, 0)}))}})});
  Blob bytes = g.Bytes();
  bytes[0] = 'G';
  EXPECT_EQ(Read(bytes), 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], u"not a glTF file (no \"glTF\" header)");
  // The same text reaches the caller in two ways: through the error callback, once, and through
  // GetFailureReason.
  EXPECT_EQ(std::u16string(importer->GetFailureReason()), Errors()[0]);
  EXPECT_FALSE(importer->IsLoaded());
  EXPECT_EQ(model->GetMeshCount(), 0u);
  // The file does define a material. A count of 0 shows that the header is checked before anything
  // is put into the model.
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 0);
  EXPECT_EQ(model->GetBoneCount(), 0u);
  // ImportModel refuses when nothing is loaded.
  EXPECT_EQ(importer->ImportModel(model), 1);
  EXPECT_EQ(model->GetMeshCount(), 0u);
}

// Widens char by char, which is right for ASCII alone; here it gets digits from std::to_string.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Makes a reason printable in a failure message. Characters beyond ASCII become '?', so the result
// is not for comparing.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// Bytes the parser refuses are named in the reader's terms; a good file
// after a failed one clears the reason.
TEST_F(GLTFImporterTest, AFailedReadSaysWhy) {
  Glb g;
  g.Material();
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({Triangle(g, 0)}))}})});
  const Blob good = g.Bytes();
  // Writes the lowest byte first, the byte order of the integers in a GLB file.
  const auto put32 = [](Blob& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  Blob longJson = good;
  // Bytes 12 to 15 hold the length of the JSON chunk, whose content starts at byte 20. With the
  // size of the whole file as its length the chunk would end 20 bytes past the end, while the
  // file's own length field stays right.
  put32(longJson, 12, uint32_t(good.size()));
  Blob binChunkFirst = good;
  // Bytes 16 to 19 hold the type of the first chunk; this value marks it as the binary one.
  put32(binChunkFirst, 16, 0x004E4942u);
  // The JSON's first '"' becomes a line break and a stray letter.
  Blob garbled = good;
  garbled[21] = '\n';
  garbled[22] = 'x';
  // A byte order mark, a line break and a space stand before the brace, and the content must still
  // be recognised as glTF text and not reported as a missing header.
  const std::string text = "\xEF\xBB\xBF\r\n {}";
  const struct {
    Blob bytes;
    std::u16string reason;  // the start of it
  } cases[] = {
      {Blob{}, u"not a glTF file (empty)"},
      {Blob{'P', 'K', 3, 4, 0, 0}, u"not a glTF file (no \"glTF\" header)"},
      {Blob(text.begin(), text.end()), u"a glTF text (.gltf) file: only the binary form (.glb, .vrm) is read"},
      {Blob(good.begin(), good.begin() + 10), u"truncated at byte 10 (the header is 12 bytes)"},
      {Blob(good.begin(), good.begin() + 40),
       u"truncated at byte 40 (the header gives " + Utf16(std::to_string(good.size())) + u" bytes)"},
      {longJson, u"truncated at byte " + Utf16(std::to_string(good.size())) + u" (the JSON chunk ends at byte "},
      {binChunkFirst, u"the first chunk is not the JSON chunk"},
      {garbled, u"JSON error at line 2, column 1: "},
  };
  // The short cuts fail at different checks: 10 bytes do not hold the 12-byte header, while 40
  // bytes do, and there the length stated in the header gives the file away.
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.bytes), 1);
    const std::u16string reason = importer->GetFailureReason();
    // Just the start is compared, because the reason can go on with a byte position or with the
    // JSON parser's own words.
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << Utf8(reason);
    // The parser's text may span lines, but the reason must stay a single line.
    EXPECT_EQ(reason.find(u'\n'), std::u16string::npos) << Utf8(reason);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors()[0], reason);
  }
  // Calls ReadModel directly on the importer that has just failed. Read would build a new one,
  // whose reason is empty anyway, and prove nothing about the clearing.
  test_support::MemoryFile file(good);
  EXPECT_EQ(importer->ReadModel(model, &file), 0);
  EXPECT_EQ(std::u16string(importer->GetFailureReason()), u"");
}

TEST_F(GLTFImporterTest, ScenesChooseTheDefaultOrTheFirst) {
  struct Case {
    int defaultScene;  // -2: none written
    int scenes;
    std::vector<std::u16string> bones;
  };
  // No default and -1 both fall back to the first scene. An index past the list, 5 of 2, does not
  // fall back: it gives no bones, and the read still succeeds. A file without scenes does the
  // same.
  const Case cases[] = {
      {-2, 2, {u"a"}}, {-1, 2, {u"a"}}, {1, 2, {u"b"}}, {0, 2, {u"a"}}, {5, 2, {}}, {-2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultScene);
    Renew();
    Glb g;
    // Both nodes exist in each case, so the bones that appear depend on the chosen scene and not
    // on the node list.
    const int a = g.Node({{"name", "a"}}), b = g.Node({{"name", "b"}});
    if (c.scenes) {
      g.Scene({a});
      g.Scene({b});
    }
    if (c.defaultScene != -2) g.doc["scene"] = c.defaultScene;
    g.Material({{"name", "m"}});
    // The image has no name, so it is looked up below as "texture", the name given to unnamed
    // images.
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
  // A bad item costs that item and an error, not the file: the result is 0 although nothing usable
  // came out. Result 1 is for files that cannot be loaded as a whole.
  EXPECT_EQ(Read(g), 0);
  EXPECT_EQ(model->GetMeshCount(), 0u);
  const std::vector<std::u16string> expected = {u"texture：未対応の画像形式のためインポートできません",
                                                u"：テクスチャソースが見つかりません",
                                                u"m：マテリアル情報が見つかりません"};
  // The list fixes the order of the steps too: images, then textures, then meshes. The texture has
  // no name, so its message starts at the separator, whereas the unnamed image is reported under
  // its default name.
  EXPECT_EQ(Errors(), expected);
}

TEST_F(GLTFImporterTest, UrisNamingFilesAreRefusedAndDataUrisLoad) {
  // A file beside the document that a default loader would read.
  TempDir dir;
  const std::string path = dir.Path() + "/side.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Nine floats make 36 bytes, exactly the byteLength declared below. If the file were opened,
    // the buffer would load, so a failed read shows that the URI itself was refused.
    const float side[9] = {0, 0, 0, 5, 0, 0, 0, 5, 0};
    std::fwrite(side, sizeof side, 1, f);
    std::fclose(f);
  }
  // The same file is named by absolute path, by file URI and by bare relative name.
  for (const std::string& uri : {path, std::string("file://") + path, std::string("side.bin")}) {
    Renew();
    Glb g;
    g.doc["buffers"] = json::array({json{{"uri", uri}, {"byteLength", 36}}});
    g.doc["bufferViews"] = json::array({json{{"buffer", 0}, {"byteLength", 36}}});
    g.doc["accessors"] = json::array({json{{"bufferView", 0}, {"componentType", kFloat}, {"count", 3}, {"type", "VEC3"}}});
    // A buffer that cannot be had fails the whole file, unlike a bad image or primitive, which is
    // skipped.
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
  // Two views cover one buffer: 36 bytes of positions and, over the first 12 of them, the view the
  // index accessor takes its three bytes from. One data URI thus feeds the whole primitive.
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
  // The vertex (0, 1, 0) arrives with y = -1, since the importer turns glTF's upward y axis
  // downward.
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
  // In the alpha row, alpha 0x80 is 128: red 255 x 128 / 255 = 128 (0x80), green 128 x 128 / 255 =
  // 64.3 (0x40), blue 64 x 128 / 255 = 32.1 (0x20), which gives 0x80804020. In the 16-bit row
  // 0x12FF becomes 0x12; rounding to the nearest would have given 0x13.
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
    // Column 2 of row 1 is the last pixel of the 3 x 2 image, so decoding that stops short would
    // show.
    ASSERT_EQ(image->GetPixelARGB(&argb, 2, 1), 0);
    // Formats without alpha are compared on colour alone: the alpha bits are set on both sides, so
    // what GetPixelARGB puts there does not matter.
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
    // The importer's entry and the texture library hold the same image object, not two copies.
    EXPECT_EQ(entry->image, image);
    EXPECT_EQ(std::u16string(entry->textureName), u"img");
  }
}

TEST_F(GLTFImporterTest, OversizedBrokenAndUnnamedImages) {
  Glb g;
  // The PNG is well formed, but its width of 20000 is more than the importer takes.
  g.Image(Png(20000, 10, 1, 8, {}), "wide");
  // This image and the next have no names; they become "texture" and "texture1".
  g.Image(Png(2, 2, 1, 8, {7}));
  g.Image(Png(2, 2, 1, 8, {7}));
  // Begins like a PNG signature and then goes wrong.
  const Blob broken = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
  g.Image(broken, "broken");
  // An image whose view runs past its buffer.
  g.Add("bufferViews", json{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 1u << 20}});
  // Refers to the view added just above, the last one in the list. That view claims 1 MiB, far
  // more than the buffer holds.
  g.Add("images", json{{"bufferView", int(g.doc["bufferViews"].size()) - 1}, {"mimeType", "image/png"}, {"name", "past"}});
  // The first texture uses the refused image "wide" and the second uses the first unnamed image,
  // so both kinds of texture record can be checked below.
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
  // There are three errors and not four: the texture that uses a refused image adds no message of
  // its own.
  EXPECT_EQ(Errors(), expected);
  // A texture of a refused image has a record of 1 x 1 without image.
  const auto* refused = importer->GetTextureRecord(0);
  ASSERT_NE(refused, nullptr);
  // The record keeps an entry for the refused image, so imageEntry can be followed, but the image
  // in it is null. Code that uses it must test for that.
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
  // Bit 0x400 appears when either filter is a linear kind (9729, 9985 or 9987 in glTF's numbering)
  // and stays away for the nearest kinds 9728 and 9984. Bit 0x100, tiling, goes as soon as one of
  // the two wrap modes is 33071, clamp to edge; mirrored repeat, 33648, keeps it.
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
    // The second argument ties the texture to sampler 0; without it the sampler would not be used.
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
  // No numbers keep the initial colour. With one or two, the first fills all three channels and
  // the second is ignored; three give an opaque colour; the fourth is alpha and further ones are
  // ignored. Each is clamped to 0 .. 1, NaN counting as 0, then scaled by 255: 0.2 gives 51, 0x33.
  // Halves go to the even neighbour, so 1.5 and 2.5 both give 2.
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
  // For the empty row data() may be null, so the function must not read through it when the count
  // is 0.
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
  // With a base texture the factor's colour goes to mul and its alpha to transparency. Without one
  // the colour goes to add and mul takes what alpha leaves: alpha 0.5 is 128, and 255 - 128 = 127,
  // 0x7F per channel. With no factor at all, mul stays white and add stays 0. Metallic and
  // roughness are clamped to 0 .. 1 and scaled by 256; at metallic 0.5, reflection is 0.5 x 0.5 x
  // 256 = 64.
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
    // An empty pbr leaves the whole key out, so the row with emissive and normal alone also covers
    // a material without that block.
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
    // Each texture that is present adds a flag of its own to the common ones: 0x1000 for base,
    // 0x400000 for emissive and 0x8000 for normal. An index that names no texture (9, -1, 1e300)
    // adds neither a flag nor a slot.
    EXPECT_EQ(a.flagsShading, c.flags);
    // Slots are filled without gaps in the order base, emissive, normal. A slot's number therefore
    // does not tell its use: the emissive texture is in slot 1 after a base texture and in slot 0
    // without one. The type has to be asked.
    for (int32_t slot = 0; slot < 5; ++slot) {
      const bool used = slot < int32_t(c.slotTypes.size());
      EXPECT_EQ(material->GetTexture(slot) != nullptr, used) << slot;
      if (used) {
        EXPECT_EQ(material->GetTextureType(slot), c.slotTypes[size_t(slot)]) << slot;
      }
    }
    const auto* record = importer->GetMaterialRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->material, material);
    // This is the width of the base texture's image, 8 here, and 1 when there is none. Meshes use
    // it to scale texture coordinates.
    EXPECT_EQ(record->baseWidth, c.baseWidth);
  }
}

TEST_F(GLTFImporterTest, EmissiveIntensityIsTheTextureApplication) {
  // The application is the mean of the factor's three channels: 1.0, 0.5 and 0.0 become 255, 128
  // and 0, and 383 / 765 is about 0.5. Without the key the factor is black, as glTF defines, so
  // the texture is attached but applied at 0.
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
    // The second material called "lamp" is kept under the next free name and does not replace the
    // first.
    EXPECT_NE(Material(u"lamp1"), nullptr);
    EXPECT_EQ(lamp->GetTextureType(0), 3);
    EXPECT_FLOAT_EQ(lamp->GetTextureApplication(0), withFactor ? float((255 + 128) / 765.0) : 0.0f);
    EXPECT_EQ(lamp->GetTextureIdentity(0).GetString(), std::u16string(u"glow"));
  }
}

// ---- Nodes and bones ----

TEST_F(GLTFImporterTest, NodeLocalMatrixTakesSixteenNumbersElseExactTRS) {
  tinygltf::Node n;
  // Translation and scale are set along with the matrix, to show that a full matrix wins and the
  // other fields are not mixed in.
  n.translation = {1, 2, 3};
  n.scale = {2, 2, 2};
  n.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};  // column-major: translation 7, 8, 9
  S4DMatrix m = S3DModelGLTFImporter::NodeLocalMatrix(n);
  // The last four numbers of the list are the fourth column, so 7, 8 and 9 land in m[0][3],
  // m[1][3] and m[2][3].
  EXPECT_EQ(m.m[0][3], 7.0);
  EXPECT_EQ(m.m[2][3], 9.0);
  EXPECT_EQ(m.m[0][0], 1.0);
  // A list of any other length is ignored as a whole and not padded out; the translation 1, 2, 3
  // and the scale of 2 take over.
  n.matrix.resize(15);  // not 16: T R S
  n.rotation = {0.0, 0.0, 1.0};  // three numbers: no rotation
  m = S3DModelGLTFImporter::NodeLocalMatrix(n);
  EXPECT_EQ(m.m[0][3], 1.0);
  EXPECT_EQ(m.m[1][3], 2.0);
  EXPECT_EQ(m.m[0][0], 2.0);
  EXPECT_EQ(m.m[0][1], 0.0);
  // A quaternion stored x, y, z, w: the sine and cosine of 45 degrees are both the root of 0.5.
  n.rotation = {0.0, 0.0, std::sqrt(0.5), std::sqrt(0.5)};  // 90 degrees about z
  n.scale = {2, 3, 4, 5};  // four numbers: no scale
  m = S3DModelGLTFImporter::NodeLocalMatrix(n);
  // With the scale ignored the entries are plain -1 and 1; had 2 and 3 been applied, they would be
  // -3 and 2. The root is not exact in binary, hence the tolerance.
  EXPECT_NEAR(m.m[0][1], -1.0, 1e-12);
  EXPECT_NEAR(m.m[1][0], 1.0, 1e-12);
  EXPECT_NEAR(m.m[0][0], 0.0, 1e-12);
  EXPECT_EQ(m.m[3][3], 1.0);
}

TEST_F(GLTFImporterTest, BonesAreNamedPlacedAndGivenHandles) {
  Glb g;
  // Sixteen floats as one MAT4, the identity.
  const int bind = g.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "MAT4", 16);
  g.Add("skins", json{{"name", "Body"}, {"joints", {0}}, {"inverseBindMatrices", bind}});
  // Child nodes are added first, because the parent's entry needs their index.
  const int leaf = g.Node({{"translation", {0, 1, 0}}});
  const int root = g.Node({{"translation", {0, 1, 0}}, {"children", {leaf}}});
  const int other = g.Node();
  // A node with a skin takes its bone's name from the skin, not from itself. The second node with
  // that skin gets the next number, "Body1".
  const int skinned1 = g.Node({{"skin", 0}, {"name", "ignored"}});
  const int skinned2 = g.Node({{"skin", 0}});
  g.Scene({root, other, skinned1, skinned2});
  EXPECT_EQ(Read(g), 0);
  EXPECT_TRUE(Errors().empty());
  S3DModelBoneSpace* r = model->GetBoneAs(u"bone");
  S3DModelBoneSpace* l = model->GetBoneAs(u"bone1");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(model->GetBoneAs(u"bone2"), nullptr);
  EXPECT_NE(model->GetBoneAs(u"Body"), nullptr);
  EXPECT_NE(model->GetBoneAs(u"Body1"), nullptr);
  EXPECT_EQ(model->GetBoneAs(u"ignored"), nullptr);
  EXPECT_EQ(model->GetBoneCount(), 5u);
  EXPECT_EQ(l->GetParentBone(), r);
  // A node at the top of the scene hangs directly on the model's root bone, which is not part of
  // the bone count.
  EXPECT_EQ(r->GetParentSpace(), &model->GetRootBone());
  EXPECT_TRUE(r->GetBoneFlags() & S3DModelBoneSpace::flagBindMatrix);
  // Offsets from the parent's origin in engine axes; glTF axes in the bind matrix.
  const S3DVector rp = r->GetLocalPosition(), lp = l->GetLocalPosition();
  EXPECT_EQ(rp.x, 0.0);
  EXPECT_EQ(rp.y, -1.0);
  EXPECT_EQ(rp.z, 0.0);
  EXPECT_EQ(lp.y, -1.0);
  // The bind matrix is global: two steps of 1 up make 2, still in glTF's upward y. The local
  // position above is one step from the parent, with the sign turned.
  EXPECT_EQ(l->GetBindMatrix()->m[1][3], 2.0f);
  // Handles: the root points at its child, the leaf half of that.
  EXPECT_EQ(r->GetBoneHandle().y, -1.0);
  // The leaf has no child to point at, so its handle is half its own offset from the parent: -1 /
  // 2.
  EXPECT_EQ(l->GetBoneHandle().y, -0.5);
  const auto* record = importer->FindNodeRecordOfBone(l);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->nodeIndex, leaf);
  // The node record stays in the file's axes: the global y is 1 + 1 = 2, and the translation below
  // is the node's own 1.
  EXPECT_EQ(record->globalMatrix.m[1][3], 2.0);
  EXPECT_EQ(record->translation[1], 1.0);
  // The node gives no rotation, so this is the identity. Its 1 stands in element 0, so the record
  // keeps w first, where glTF puts it last.
  EXPECT_EQ(record->rotation[0], 1.0);
  EXPECT_EQ(importer->FindNodeRecordOfBone(&model->GetRootBone()), nullptr);
}

TEST_F(GLTFImporterTest, SharedNodesKeepOneBoneAndCyclesAreReported) {
  {
    Glb g;
    const int shared = g.Node({{"name", "shared"}});
    const int a = g.Node({{"name", "a"}, {"children", {shared}}});
    const int b = g.Node({{"name", "b"}, {"children", {shared}}});
    // The scene lists "shared" as a root as well, but by then it has been reached through "a". The
    // first parent found keeps the bone, and later mentions are passed over without an error.
    g.Scene({a, b, shared});
    EXPECT_EQ(Read(g), 0);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(model->GetBoneCount(), 3u);
    EXPECT_EQ(model->GetBoneAs(u"shared")->GetParentBone(), model->GetBoneAs(u"a"));
  }
  {
    Renew();
    Glb g;
    g.Node({{"name", "top"}, {"children", {1}}});
    g.Node({{"name", "mid"}, {"children", {2}}});
    // "low" points back to "top" and also to itself. Each of these links is reported once, under
    // the name of the node met again, and the three nodes still get their bones.
    g.Node({{"name", "low"}, {"children", {0, 2}}});
    g.Scene({0});
    EXPECT_EQ(Read(g), 0);
    const std::vector<std::u16string> expected = {u"top：ノード階層が循環しています", u"low：ノード階層が循環しています"};
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(model->GetBoneCount(), 3u);
  }
}

TEST_F(GLTFImporterTest, DeepAndWideNodeTreesEnd) {
  {
    // A chain far deeper than the walk goes.
    Glb g;
    const int n = 3000;
    // Node i names i + 1 as its child before that node is added; the index becomes valid with the
    // next pass. The last node has no children.
    for (int i = 0; i < n; ++i) g.Node(i + 1 < n ? json{{"children", {i + 1}}} : json::object());
    g.Scene({0});
    EXPECT_EQ(Read(g), 0);
    EXPECT_EQ(Errors().size(), 1u);
    // The walk stops at its depth limit with a single error, and the bones made up to there are
    // kept.
    EXPECT_EQ(model->GetBoneCount(), uint32_t(S3DModelGLTFImporter::maxNodeDepth));
  }
  {
    // 40 levels each listing the next level twice: 2^40 paths.
    Renew();
    Glb g;
    const int n = 40;
    // Each node but the last lists its successor twice. A walk along every path would not end in
    // practical time, so the test finishing at all is part of the check; so is the single error,
    // where one per repeated link would be a flood.
    for (int i = 0; i < n; ++i) g.Node(i + 1 < n ? json{{"children", {i + 1, i + 1}}} : json::object());
    g.Scene({0});
    EXPECT_EQ(Read(g), 0);
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(model->GetBoneCount(), uint32_t(n));
  }
}

// ---- Meshes ----

TEST_F(GLTFImporterTest, PrimitivesBecomeNamedMeshesBakedIntoModelSpace) {
  Glb g;
  g.Material();
  // One glTF mesh of three primitives becomes three engine meshes, each in a group of its own,
  // numbered from the mesh's name.
  const int mesh = g.Mesh(json::array({Triangle(g, 0), Triangle(g, 0), Triangle(g, 0)}), "Body");
  const int child = g.Node({{"mesh", mesh}, {"translation", {0, 2, 0}}});
  g.Scene({g.Node({{"children", {child}}, {"translation", {0, 0, 0}}})});
  EXPECT_EQ(Read(g), 0);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(model->GetMeshCount(), 3u);
  const char16_t* names[] = {u"Body", u"Body1", u"Body2"};
  for (uint32_t i = 0; i < 3; ++i) {
    const auto* group = model->GetMeshGroupAs(names[i]);
    ASSERT_NE(group, nullptr) << i;
    EXPECT_EQ(group->iFirstMesh, i);
    EXPECT_EQ(group->countMesh, 1u);
    EXPECT_EQ(importer->GetMeshNode(i), child);
    const auto p = Positions(int32_t(i));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].x, 1.0f);
    // The file's vertex (1, 0, 0) is moved by the child's (0, 2, 0) to y = 2 and turned to -2. The
    // vertices are stored already transformed, not relative to the node.
    EXPECT_EQ(p[1].y, -2.0f);
    EXPECT_EQ(p[1].z, 0.0f);
    EXPECT_EQ(p[2].y, -3.0f);
    // The centre is that of the bounding box: y runs from -2 to -3, so -2.5.
    EXPECT_DOUBLE_EQ(group->centre[1], -2.5);
  }
  const auto* record = importer->GetNodeRecord(uint32_t(child));
  ASSERT_NE(record, nullptr);
  // The node's meshes are a run in the model, given by first number and count; the names in the
  // record follow the same order.
  EXPECT_EQ(record->firstMesh, 0);
  EXPECT_EQ(record->meshCount, 3);
  ASSERT_EQ(record->meshNames.GetLength(), 3u);
  EXPECT_EQ(std::u16string(record->meshNames.GetAt(2)->GetString()), u"Body2");
  // Leads from the index of the mesh in the file back to the record of the node that uses it.
  EXPECT_EQ(importer->GetMeshOwner(uint32_t(mesh)), record);
}

TEST_F(GLTFImporterTest, AttributesAreReadInTheirFormsAndScaled) {
  Glb g;
  g.Image(Png(512, 256, 3, 8, {}));
  g.Texture(0);
  g.Material({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
  g.Material();
  const int positions4 = g.Floats({0, 0, 0, 2, 2, 4, 6, 2, 0, 2, 0, 0}, "VEC4", 4);  // w 2, 2, 0
  const int uv = g.Floats({0.5f, 0.25f, 1, 1, 0, 0}, "VEC2", 2);
  const int normals = g.Vec3({0, 0, 2, 0, 3, 0, 1, 0, 0});
  // Just one normal for three positions, for the primitive that has to end up without normals.
  const int shortNormals = g.Vec3({0, 0, 1});
  json a = {{"attributes", {{"POSITION", positions4}, {"TEXCOORD_0", uv}, {"NORMAL", normals}}},
            {"indices", g.Indices({0, 1, 2}, kUByte)}, {"material", 0}};
  json b = {{"attributes", {{"POSITION", positions4}, {"TEXCOORD_0", uv}, {"NORMAL", shortNormals}}},
            {"indices", g.Indices({0, 1, 2}, kUShort)}, {"material", 1}};
  json c = {{"attributes", {{"POSITION", positions4}}}, {"indices", g.Indices({0, 1, 2})}, {"material", 0},
            {"mode", 6}};
  json d = {{"attributes", {{"POSITION", positions4}}}, {"material", 0}};  // no indices: skipped silently
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({a, b, c, d}), "m")}})});
  EXPECT_EQ(Read(g), 0);
  // One error for two skipped primitives: mode 6 is reported, and the primitive without indices
  // adds nothing to the list.
  const std::vector<std::u16string> expected = {u"m：未対応のプリミティブモードです"};
  EXPECT_EQ(Errors(), expected);
  ASSERT_EQ(model->GetMeshCount(), 2u);
  const auto p = Positions(0);
  // (2, 4, 6) divided by w = 2 is (1, 2, 3), and turning y and z gives (1, -2, -3).
  EXPECT_EQ(p[1].x, 1.0f);
  EXPECT_EQ(p[1].y, -2.0f);
  EXPECT_EQ(p[1].z, -3.0f);
  EXPECT_EQ(p[2].y, -2.0f);  // w 0: not divided
  const auto* first = model->GetPrimitiveRecord(0);
  ASSERT_EQ(first->uvs.GetLength(), 3u);
  // With a base texture, coordinates are stored in texels of its 512 x 256 image: 0.5 x 512 = 256
  // and 0.25 x 256 = 64.
  EXPECT_EQ(first->uvs[0].x, 256.0f);
  EXPECT_EQ(first->uvs[0].y, 64.0f);
  ASSERT_GE(first->iFirstNormal, 0);
  const S4DFloatVector* n0 = model->GetNormal(uint32_t(first->iFirstNormal));
  EXPECT_EQ(n0->z, -1.0f);  // (0, 0, 2) normalised, z turned
  const auto* second = model->GetPrimitiveRecord(1);
  EXPECT_EQ(second->uvs[0].x, 0.5f);  // no base texture: texture coordinates as read
  EXPECT_EQ(second->uvs[0].y, 0.25f);
  EXPECT_EQ(second->iFirstNormal, -1);  // fewer normals than positions: none
}

TEST_F(GLTFImporterTest, IndicesAndJointsOfEveryIntegerTypeStridedOrPacked) {
  for (const int type : {kByte, kUByte, kShort, kUShort, kInt, kUInt}) {
    // A stride of 0 means packed. 16 bytes is the width of four 32-bit joints, so the same stride
    // fits all six types.
    for (const size_t stride : {size_t{0}, size_t{16}}) {
      SCOPED_TRACE(type * 100 + int(stride));
      Renew();
      Glb g;
      g.Material();
      const int joints = g.Integers({0, 1, 2, 3, 4, 5, 6, 0xFF, 1, 1, 1, 1}, type, "VEC4", 4, stride);
      const int weights = g.Floats({1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f}, "VEC4", 4);
      json p = Triangle(g, 0, {{"JOINTS_0", joints}, {"WEIGHTS_0", weights}});
      // Replaces the indices Triangle wrote with the reverse order, so that r->indices[0] being 2
      // shows they came from here and in order.
      p["indices"] = g.Integers({2, 1, 0}, type, "SCALAR", 1, stride ? 4 : 0);
      g.Scene({g.Node({{"mesh", g.Mesh(json::array({p}))}})});
      EXPECT_EQ(Read(g), 0);
      ASSERT_EQ(model->GetMeshCount(), 1u);
      const auto* r = model->GetPrimitiveRecord(0);
      ASSERT_EQ(r->indices.GetLength(), 3u);
      EXPECT_EQ(r->indices[0], 2u);
      EXPECT_EQ(r->indices[2], 0u);
      const auto* skin = importer->GetSkinWeightRecord(0);
      ASSERT_NE(skin, nullptr);
      // Three vertices with four joints each, in one flat list: entry 7 is the last joint of
      // vertex 1.
      ASSERT_EQ(skin->joints.GetLength(), 12u);
      EXPECT_EQ(skin->joints[7], 0xFFu);  // 8-bit -1 zero-extended
      EXPECT_EQ(skin->joints[5], 5u);
      ASSERT_EQ(skin->weights.GetLength(), 12u);
      EXPECT_EQ(skin->weights[4], 0.5f);
    }
  }
}

TEST_F(GLTFImporterTest, LyingAccessorsAreReportedAndSkipped) {
  struct Case {
    const char* label;
    json accessor;  // replaces the POSITION accessor's fields
    json view;      // replaces its view's fields
  };
  // The true accessor has 3 x 12 = 36 bytes. Count 4 needs 48; offset 40 lies past the end; stride
  // 16 needs 2 x 16 + 12 = 44; stride 8 would make elements overlap. In the overflow row, 2^62 x
  // 12 is a multiple of 2^64, so the unchecked product wraps to 0 and a last element "at 0" would
  // seem to fit in the 36 bytes. The check must not multiply before it has bounded the count.
  const Case cases[] = {
      {"count past the view", {{"count", 4}}, {}},
      {"huge count", {{"count", uint64_t{1} << 40}}, {}},
      {"count overflowing the stride", {{"count", (uint64_t{1} << 62) + 1}}, {{"byteStride", 12}}},
      {"offset past the view", {{"byteOffset", 40}}, {}},
      {"stride below the element", {}, {{"byteStride", 8}}},
      {"stride stretching past", {}, {{"byteStride", 16}}},
      {"view past the buffer", {}, {{"byteLength", 4096}}},
      {"view offset past the buffer", {}, {{"byteOffset", 1u << 30}}},
      {"no view", {{"bufferView", nullptr}}, {}},
      {"view outside the list", {{"bufferView", 77}}, {}},
      {"wrong type", {{"type", "VEC2"}}, {}},
      {"integer positions", {{"componentType", kUInt}}, {}},
      {"sparse of signed indices", {{"sparse", {{"count", 1}, {"indices", {{"bufferView", 0}, {"componentType", kShort}}},
                                               {"values", {{"bufferView", 0}}}}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Renew();
    Glb g;
    g.Material();
    json bad = Triangle(g, 0);
    json good = Triangle(g, 0);
    // Taken from the document and not assumed, as both numbers depend on what was added before.
    // The good triangle has accessors and views of its own, so the damage does not reach it.
    const int accessor = bad["attributes"]["POSITION"];
    const int view = g.doc["accessors"][accessor]["bufferView"];
    for (const auto& [k, v] : c.accessor.items()) {
      // A null in the table means that the field is removed from the accessor.
      if (v.is_null()) {
        g.doc["accessors"][accessor].erase(k);
      } else {
        g.doc["accessors"][accessor][k] = v;
      }
    }
    for (const auto& [k, v] : c.view.items()) g.doc["bufferViews"][view][k] = v;
    g.Scene({g.Node({{"mesh", g.Mesh(json::array({bad, good}), "m")}})});
    EXPECT_EQ(Read(g), 0);
    const std::vector<std::u16string> expected = {u"m：頂点座標形式が不正です"};
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(model->GetMeshCount(), 1u);
    // The surviving primitive is called "m" and not "m1": a refused one uses up no name.
    EXPECT_NE(model->GetMeshGroupAs(u"m"), nullptr);
  }
}

TEST_F(GLTFImporterTest, IndicesOutsideTheVerticesOrOfOtherTypesAreReported) {
  struct Case {
    std::vector<uint32_t> indices;
    int componentType;
    const char* type;
  };
  // With three vertices the highest valid index is 2. The row with 0xFFFFFFFF guards the
  // comparison, as a test written as index + 1 <= count would wrap to 0 and let it through.
  const Case cases[] = {{{0, 1, 3}, kUInt, "SCALAR"}, {{0, 1, 0xFFFFFFFF}, kUInt, "SCALAR"}, {{0, 1, 2}, kFloat, "SCALAR"},
                        {{0, 1, 2, 0}, kUShort, "VEC2"}};
  for (const Case& c : cases) {
    Renew();
    Glb g;
    g.Material();
    json p = Triangle(g, 0);
    // Elements per VEC2 are two numbers, so the last row's four numbers make two elements.
    const size_t per = std::string(c.type) == "VEC2" ? 2 : 1;
    p["indices"] = c.componentType == kFloat ? g.Floats({0, 1, 2}, "SCALAR", 1) : g.Integers(c.indices, c.componentType, c.type, per);
    g.Scene({g.Node({{"mesh", g.Mesh(json::array({p, Triangle(g, 0)}), "m")}})});
    EXPECT_EQ(Read(g), 0);
    const std::vector<std::u16string> expected = {u"m：インデックス形式が不正です"};
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(model->GetMeshCount(), 1u);
  }
}

TEST_F(GLTFImporterTest, MorphTargetsHoldAbsoluteShapesAndTouchedWeights) {
  Glb g;
  g.Material();
  // The vertices lie along x at 0 .. 99. Offsets are flat triples, so i * 3 + 1 is the y of vertex
  // i.
  std::vector<float> base, offsets(300, 0.0f);
  std::vector<uint32_t> indices;
  for (int i = 0; i < 100; ++i) {
    base.insert(base.end(), {float(i), 0, 0});
    indices.push_back(uint32_t(i));
  }
  for (int i = 0; i < 100; i += 10) offsets[size_t(i) * 3 + 1] = 1.0f;  // 10 vertices move up
  const int basePositions = g.Vec3(base);
  const int moved = g.Vec3(offsets);
  const int normals = g.Vec3(std::vector<float>(300, 0.0f));
  // Mode 0 is points, which takes any number of indices; 100 would not divide into triangles. The
  // same accessors serve both meshes and the repeated targets.
  json p = {{"attributes", {{"POSITION", basePositions}}}, {"indices", g.Indices(indices)}, {"material", 0},
            {"mode", 0}, {"targets", json::array({{{"POSITION", moved}}, {{"POSITION", moved}, {"NORMAL", normals}},
                                                  {{"NORMAL", normals}}})}};
  json named = p;
  // The second name is a number, not a string, so that target falls back to a generated name while
  // the first keeps "smile".
  named["extras"] = {{"targetNames", {"smile", 7}}};
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({p}), "Face")}}), g.Node({{"mesh", g.Mesh(json::array({named}), "Face")}})});
  EXPECT_EQ(Read(g), 0);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(model->GetMeshCount(), 2u);
  const auto* first = model->GetMorphTargetAs(u"Face_morph1");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(model->GetMorphTargetAs(u"Face_morph2"), nullptr);
  EXPECT_EQ(model->GetMorphTargetAs(u"Face_morph3"), nullptr);  // normals only: dropped
  EXPECT_NE(model->GetMorphTargetAs(u"smile"), nullptr);
  EXPECT_NE(model->GetMorphTargetAs(u"Face1_morph2"), nullptr);  // no name given for target 2
  EXPECT_EQ(first->countVertex, 100u);
  ASSERT_EQ(first->weights.GetLength(), 100u);
  ASSERT_EQ(first->positionDeltas.GetLength(), 100u);
  for (uint32_t i = 0; i < 100; ++i) {
    // A target's weight is 1 where its offset moves the vertex and 0 elsewhere, so the weights
    // mark the touched vertices and are not a blend amount.
    EXPECT_EQ(first->weights[i], i % 10 == 0 ? 1.0f : 0.0f) << i;
    // The stored values are the target's absolute positions in engine axes, in spite of the
    // field's name. Vertex 10 is (10, -1, 0): its own x, and the offset of 1 up with the sign
    // turned.
    EXPECT_EQ(first->positionDeltas[i].x, float(i)) << i;
    EXPECT_EQ(first->positionDeltas[i].y, i % 10 == 0 ? -1.0f : 0.0f) << i;
  }
  const auto* record = model->GetPrimitiveRecord(0);
  // The dropped target leaves no empty entry; the list holds just the targets that became shapes.
  ASSERT_EQ(record->morphTargetNames.GetLength(), 2u);
  EXPECT_EQ(std::u16string(record->morphTargetNames.GetAt(1)->GetString()), u"Face_morph2");
}

// Primitives without material share one default material per file, the
// standard's (base colour 1, metallic 1, roughness 1, no textures), named
// as materials are; a material index naming nothing is still an error.
TEST_F(GLTFImporterTest, PrimitivesWithoutMaterialShareOneDefault) {
  Glb g;
  // Takes the name "material", so the default one made later has to become "material1".
  g.Material({{"name", "material"}, {"pbrMetallicRoughness", {{"metallicFactor", 0.0}}}});
  g.Scene({g.Node({{"mesh", g.Mesh(json::array({Triangle(g, 0), Triangle(g, -1), Triangle(g, 5)}), "m")}}),
           g.Node({{"mesh", g.Mesh(json::array({Triangle(g, -1)}), "n")}})});
  EXPECT_EQ(Read(g), 0);
  EXPECT_EQ(Errors(), std::vector<std::u16string>{u"m：マテリアル情報が見つかりません"});
  ASSERT_EQ(model->GetMeshCount(), 3u);
  S3DMaterial* made = Material(u"material1");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->pMaterial, Material(u"material"));
  EXPECT_EQ(model->GetPrimitiveRecord(1)->pMaterial, made);
  // This primitive belongs to another glTF mesh, so the default is shared over the whole file and
  // not per mesh.
  EXPECT_EQ(model->GetPrimitiveRecord(2)->pMaterial, made);
  // One from the file and one default. The failed index 5 did not get the default in its place;
  // its primitive was dropped with the error.
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 2);
  const S3DSurfaceAttribute& a = made->SurfaceAttribute();
  // Full base colour without a texture goes into add, and with full alpha nothing is left for mul.
  EXPECT_EQ(a.colorBase.rgbAdd, 0x00FFFFFFu);
  EXPECT_EQ(a.colorBase.rgbMul & 0x00FFFFFFu, 0u);
  EXPECT_EQ(a.nSpecular, 256);
  EXPECT_EQ(a.nReflection, 256u);
  EXPECT_EQ(a.nSpecularSize, 256);
  EXPECT_EQ(a.flagsShading & shadingTextureMapping, 0u);
  // A file whose primitives all have materials makes no default one.
  Renew();
  Glb h;
  h.Material();
  h.Scene({h.Node({{"mesh", h.Mesh(json::array({Triangle(h, 0)}), "m")}})});
  EXPECT_EQ(Read(h), 0);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 1);
}

// Texture coordinates and weights as normalized unsigned bytes and shorts
// decode to 0 .. 1 (value / 255, / 65535); the integer forms the standard
// does not allow for them are still refused.
TEST_F(GLTFImporterTest, NormalizedTextureCoordinatesAndWeights) {
  struct Case {
    const char* attribute;
    int componentType;
    bool normalized;
    std::vector<uint32_t> stored;
    std::vector<float> want;  // empty: refused
  };
  // The stored numbers are chosen to come out simple: 51 / 255 and 13107 / 65535 are both 0.2, and
  // the largest value of each type gives exactly 1. The rows to be refused are integers not marked
  // as normalized and signed types.
  const Case cases[] = {
      {"TEXCOORD_0", kUByte, true, {0, 255, 51, 128, 255, 0}, {0, 1, 0.2f, 128 / 255.0f, 1, 0}},
      {"TEXCOORD_0", kUShort, true, {0, 65535, 13107, 32768, 65535, 0}, {0, 1, 0.2f, 32768 / 65535.0f, 1, 0}},
      {"TEXCOORD_0", kUByte, false, {0, 1, 0, 1, 1, 0}, {}},
      {"TEXCOORD_0", kByte, true, {0, 127, 0, 127, 127, 0}, {}},
      {"WEIGHTS_0", kUByte, true, {255, 0, 0, 0, 128, 127, 0, 0, 1, 254, 0, 0},
       {1, 0, 0, 0, 128 / 255.0f, 127 / 255.0f, 0, 0, 1 / 255.0f, 254 / 255.0f, 0, 0}},
      {"WEIGHTS_0", kUShort, true, {65535, 0, 0, 0, 32768, 32767, 0, 0, 0, 0, 0, 65535},
       {1, 0, 0, 0, 32768 / 65535.0f, 32767 / 65535.0f, 0, 0, 0, 0, 0, 1}},
      {"WEIGHTS_0", kUShort, false, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}},
      {"WEIGHTS_0", kShort, true, {32767, 0, 0, 0, 32767, 0, 0, 0, 32767, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " " + std::to_string(c.componentType) + (c.normalized ? " normalized" : ""));
    Renew();
    Glb g;
    // The material has no base texture, so the coordinates reach the record without being scaled
    // to an image.
    g.Material();
    const bool uv = std::string(c.attribute) == "TEXCOORD_0";
    const int accessor = g.Integers(c.stored, c.componentType, uv ? "VEC2" : "VEC4", uv ? 2 : 4);
    if (c.normalized) g.doc["accessors"][accessor]["normalized"] = true;
    g.Scene({g.Node({{"mesh", g.Mesh(json::array({Triangle(g, 0, {{c.attribute, accessor}})}), "m")}})});
    EXPECT_EQ(Read(g), 0);
    if (c.want.empty()) {
      EXPECT_EQ(Errors(), std::vector<std::u16string>{uv ? u"m：UV座標形式が不正です" : u"m：ウェイトマップ形式が不正です"});
      // A refused attribute drops the whole primitive, not just its coordinates or weights, so
      // there is no record to look into and the pass ends here.
      EXPECT_EQ(model->GetMeshCount(), 0u);
      continue;
    }
    EXPECT_TRUE(Errors().empty());
    ASSERT_EQ(model->GetMeshCount(), 1u);
    std::vector<float> got;
    if (uv) {
      const auto* r = model->GetPrimitiveRecord(0);
      for (uint32_t i = 0; i < r->uvs.GetLength(); ++i) got.insert(got.end(), {r->uvs[i].x, r->uvs[i].y});
    } else {
      const auto* w = importer->GetSkinWeightRecord(0);
      ASSERT_NE(w, nullptr);
      got.assign(w->weights.GetData(), w->weights.GetData() + w->weights.GetLength());
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
  }
}

// Target names: the primitive's extras.targetNames, else the mesh's (as
// Blender writes them), else the generated names.
TEST_F(GLTFImporterTest, TargetNamesComeFromThePrimitiveThenTheMesh) {
  Glb g;
  g.Material();
  // Each call adds fresh target accessors to g, hence the capture by reference. Null extras leave
  // the key out.
  auto withTargets = [&g](json extras) {
    json p = Triangle(g, 0);
    p["targets"] = json::array({{{"POSITION", g.Vec3({0, 1, 0, 0, 0, 0, 0, 0, 0})}},
                                {{"POSITION", g.Vec3({0, 0, 0, 0, 1, 0, 0, 0, 0})}}});
    if (!extras.is_null()) p["extras"] = extras;
    return p;
  };
  // The first primitive names one of its two targets. The other becomes "Face_morph2" and not the
  // mesh's "Blink": once a primitive has a list, the mesh's list is not used to fill it up. The
  // second primitive has no list and takes both names from the mesh.
  json named = {{"primitives", json::array({withTargets({{"targetNames", {"own"}}}), withTargets(nullptr)})},
                {"name", "Face"},
                {"extras", {{"targetNames", {"Smile", "Blink"}}}}};
  json plain = {{"primitives", json::array({withTargets(nullptr)})}, {"name", "Plain"}};
  g.Scene({g.Node({{"mesh", g.Add("meshes", named)}}), g.Node({{"mesh", g.Add("meshes", plain)}})});
  EXPECT_EQ(Read(g), 0);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(model->GetMeshCount(), 3u);
  const std::vector<std::u16string> want[3] = {{u"own", u"Face_morph2"}, {u"Smile", u"Blink"}, {u"Plain_morph1", u"Plain_morph2"}};
  for (uint32_t k = 0; k < 3; ++k) {
    const auto* r = model->GetPrimitiveRecord(int32_t(k));
    ASSERT_EQ(r->morphTargetNames.GetLength(), 2u) << k;
    for (uint32_t t = 0; t < 2; ++t) {
      EXPECT_EQ(std::u16string(r->morphTargetNames.GetAt(t)->GetString()), want[k][t]) << k << " " << t;
      EXPECT_NE(model->GetMorphTargetAs(want[k][t].c_str()), nullptr) << k << " " << t;
    }
  }
}

// ---- Whole files: cut, corrupted, and read by tinygltf alone ----

// A document using every step: an image, textures, a material, a node
// tree with a strided mesh, skin weights and a morph target.
Glb Everything() {
  Glb g;
  g.Image(Png(4, 4, 4, 8, {10, 20, 30, 40}), "skin");
  g.Texture(0);
  g.Material({{"name", "body"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"baseColorFactor", {1, 1, 1, 0.5}}}}});
  const int positions = g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
  const int normals = g.Vec3({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
  const int uvs = g.Floats({0, 0, 1, 0, 0, 1, 1, 1}, "VEC2", 2);
  // Four 16-bit joints take 8 bytes; the stride of 12 leaves a gap of 4 after each vertex.
  const int joints = g.Integers({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}, kUShort, "VEC4", 4, 12);
  const int weights = g.Floats(std::vector<float>(16, 0.25f), "VEC4", 4);
  const int target = g.Vec3({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  json p = {{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}, {"JOINTS_0", joints},
                            {"WEIGHTS_0", weights}}},
            {"indices", g.Indices({0, 1, 2, 2, 1, 3}, kUShort)}, {"material", 0}, {"targets", json::array({{{"POSITION", target}}})}};
  const int mesh = g.Mesh(json::array({p}), "Quad");
  const int child = g.Node({{"name", "arm"}, {"mesh", mesh}, {"rotation", {0, 0, 0, 1}}, {"translation", {0, 1, 0}}});
  g.Scene({g.Node({{"name", "hips"}, {"children", {child}}, {"scale", {1, 2, 1}}})});
  return g;
}

TEST_F(GLTFImporterTest, TheWholeDocumentImports) {
  EXPECT_EQ(Read(Everything()), 0);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(model->GetMeshCount(), 1u);
  EXPECT_EQ(model->GetBoneCount(), 2u);
  EXPECT_NE(model->GetMorphTargetAs(u"Quad_morph1"), nullptr);
  EXPECT_NE(Texture(u"skin"), nullptr);
  ASSERT_NE(Material(u"body"), nullptr);
  // The factor's alpha of 0.5 ends up here because the material has a base texture.
  EXPECT_EQ(Material(u"body")->SurfaceAttribute().nTransparency, 128);
  const auto* r = model->GetPrimitiveRecord(0);
  ASSERT_EQ(r->uvs.GetLength(), 4u);
  // The coordinate 1 times the image's width of 4.
  EXPECT_EQ(r->uvs[3].x, 4.0f);
  const auto p = Positions(0);
  EXPECT_FLOAT_EQ(p[3].y, -4.0f);  // (1, 1, 0) scaled by 2 in y, moved 1 up at scale 2
}

TEST_F(GLTFImporterTest, FilesCutAtEveryByteOrCorruptedNeverCrash) {
  const Blob whole = Everything().Bytes();
  for (size_t n = 0; n < whole.size(); ++n) {
    // A new model for each length, since the mesh count below must speak of this read alone.
    Renew();
    // n stays below the full size, so the intact file is not among the cuts.
    const int32_t result = Read(Blob(whole.begin(), whole.begin() + long(n)));
    EXPECT_TRUE(result == 0 || result == 1) << n;
    if (result == 1) {
      // A failed read must leave no half-built meshes behind and must name a reason, wherever the
      // file ends.
      EXPECT_EQ(model->GetMeshCount(), 0u) << n;
      EXPECT_FALSE(Errors().empty()) << n;
    }
  }
  // Every byte of the binary chunk and of the headers set to all ones.
  for (size_t at = 0; at < whole.size(); at += (at < 20 || at + 600 > whole.size()) ? 1 : 7) {
    Renew();
    Blob bad = whole;
    bad[at] = 0xFF;
    const int32_t result = Read(bad);
    // A changed byte may still give a readable file, so both results are right here; a crash, a
    // hang or another value is not.
    EXPECT_TRUE(result == 0 || result == 1) << at;
  }
}

TEST_F(GLTFImporterTest, DeeplyNestedJsonIsRefusedBeforeParsing) {
  Glb g;
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  // The nesting is spliced into the finished text, so the test never builds or dumps a JSON value
  // that deep itself. The 13 characters replaced are the word's 11 letters and its two quotes.
  g.doc["extras"] = "placeholder";
  std::string text = g.doc.dump();
  text.replace(text.find("\"placeholder\""), 13, deep);
  const Blob bytes = test_support::PackGlb(text, {});
  EXPECT_EQ(Read(bytes), 1);
  // A single error, and the read returns: recursing once per bracket over 100000 levels could
  // exhaust the stack.
  ASSERT_EQ(Errors().size(), 1u);
  // Brackets inside strings do not count.
  Renew();
  Glb quoted;
  quoted.doc["extras"] = {{"text", std::string(5000, '[')}};
  quoted.Scene({quoted.Node({{"name", "n"}})});
  EXPECT_EQ(Read(quoted), 0);
  EXPECT_EQ(model->GetBoneCount(), 1u);
}

// Element i, component c of an accessor decoded from tinygltf's own
// buffers and stride rule.
double OracleComponent(const tinygltf::Model& m, const tinygltf::Accessor& a, size_t i, size_t c) {
  // Does no bounds checks of its own, so it may be called just for accessors the importer has
  // accepted. ByteStride gives the view's stride, or the packed element size when there is none.
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  const int stride = a.ByteStride(v);
  const uint8_t* p = m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset + i * size_t(stride);
  const size_t size = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType)));
  p += c * size;
  switch (a.componentType) {
    case kFloat: {
      float f;
      // Copied bytewise, because the address need not be aligned for a float.
      std::memcpy(&f, p, 4);
      return f;
    }
    case kByte:
    case kUByte:
      // Signed bytes are read as unsigned, as are signed shorts and ints below, because the
      // importer zero-extends joints and indices.
      return *p;
    case kShort:
    case kUShort: {
      uint16_t u;
      std::memcpy(&u, p, 2);
      return u;
    }
    default: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      // A double holds each 32-bit integer exactly, so returning one type for all forms loses
      // nothing.
      return u;
    }
  }
}

TEST_F(GLTFImporterTest, AcceptedAccessorsDecodeAsTinygltfReadsThem) {
  Glb g = Everything();
  // More forms: strided floats, VEC4 positions, every index type.
  std::vector<float> strided = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
  // Three floats in steps of 16 bytes; the 99s are filler that would show up in the result if the
  // stride were ignored.
  g.Accessor(g.View(strided.data(), strided.size() * 4, 16), kFloat, 3, "VEC3");
  g.Floats({1, 2, 3, 2, 4, 5, 6, 0}, "VEC4", 4);
  // 250 does not fit a signed byte, so that row checks the zero extension.
  for (const int type : {kByte, kUByte, kShort, kUShort, kInt, kUInt}) g.Integers({5, 0, 250, 7}, type, "SCALAR", 1, 4);
  const Blob bytes = g.Bytes();
  ASSERT_EQ(Read(bytes), 0);
  tinygltf::TinyGLTF oracle;
  tinygltf::Model m;
  std::string error, warning;
  ASSERT_TRUE(oracle.LoadBinaryFromMemory(&m, &error, &warning, bytes.data(), unsigned(bytes.size()), "")) << error;
  // Both sides must number the accessors alike, as k is used for both below.
  ASSERT_EQ(m.accessors.size(), g.doc["accessors"].size());
  uint32_t accepted = 0;
  for (size_t k = 0; k < m.accessors.size(); ++k) {
    SCOPED_TRACE(k);
    const tinygltf::Accessor& a = m.accessors[k];
    MSystem::SArray<S4DFloatVector> vectors;
    MSystem::SArray<uint32_t> integers;
    MSystem::SArray<float> floats;
    MSystem::SArray<S2DFloatVector> pairs;
    uint32_t checked = 0;
    // Each reader is offered every accessor and takes those whose form suits it; some suit two, as
    // VEC4 floats serve both as positions and as weights.
    if (importer->ReadVectorAccessor(int32_t(k), vectors)) {
      ASSERT_EQ(vectors.GetLength(), a.count);
      for (size_t i = 0; i < a.count; ++i) {
        // Repeats the importer's rule for four components: divide by w unless it is 0. z is
        // compared without a change of sign, so the readers deliver the file's own axes and the
        // turn into engine axes comes later.
        const double w = a.type == TINYGLTF_TYPE_VEC4 ? OracleComponent(m, a, i, 3) : 0.0;
        const double d = w != 0.0 ? w : 1.0;
        EXPECT_EQ(vectors[uint32_t(i)].x, float(OracleComponent(m, a, i, 0) / d));
        EXPECT_EQ(vectors[uint32_t(i)].z, float(OracleComponent(m, a, i, 2) / d));
      }
      ++checked;
    }
    if (importer->ReadPairAccessor(int32_t(k), pairs)) {
      for (size_t i = 0; i < a.count; ++i) EXPECT_EQ(pairs[uint32_t(i)].y, float(OracleComponent(m, a, i, 1)));
      ++checked;
    }
    if (importer->ReadIndexAccessor(int32_t(k), integers)) {
      for (size_t i = 0; i < a.count; ++i) EXPECT_EQ(integers[uint32_t(i)], uint32_t(OracleComponent(m, a, i, 0)));
      ++checked;
    }
    if (importer->ReadJointsAccessor(int32_t(k), integers)) {
      for (size_t i = 0; i < a.count * 4; ++i)
        EXPECT_EQ(integers[uint32_t(i)], uint32_t(OracleComponent(m, a, i / 4, i % 4)));
      ++checked;
    }
    if (importer->ReadWeightsAccessor(int32_t(k), floats)) {
      for (size_t i = 0; i < a.count * 4; ++i) EXPECT_EQ(floats[uint32_t(i)], float(OracleComponent(m, a, i / 4, i % 4)));
      ++checked;
    }
    if (checked) ++accepted;
    vectors.FreeStorage();
    integers.FreeStorage();
    floats.FreeStorage();
    pairs.FreeStorage();
  }
  // Without this count an importer that refused everything would pass, as the comparisons run only
  // for accepted accessors.
  EXPECT_EQ(accepted, uint32_t(m.accessors.size()));
}

TEST_F(GLTFImporterTest, ManyEqualNamesTakeTheNextFreeNumber) {
  Glb g;
  std::vector<int> roots;
  // The plain name and 9999 numbers make 10000 names, so 2000 of these unnamed nodes have to share
  // the last one and still get a bone each.
  const int n = 12000;
  for (int i = 0; i < n; ++i) roots.push_back(g.Node());
  g.Scene(roots);
  for (int i = 0; i < 3; ++i) g.Material({{"name", "m"}});
  EXPECT_EQ(Read(g), 0);
  // "bone", then "bone1" to "bone9999"; past that the last name repeats.
  EXPECT_EQ(model->GetBoneCount(), uint32_t(n));
  EXPECT_NE(model->GetBoneAs(u"bone9999"), nullptr);
  EXPECT_EQ(model->GetBoneAs(u"bone10000"), nullptr);
  EXPECT_NE(Material(u"m2"), nullptr);
}

TEST_F(GLTFImporterTest, ImportsOnSeveralThreadsShareNothing) {
  const Blob bytes = Everything().Bytes();
  std::vector<std::thread> threads;
  // Starts at -1, so a thread that stored no result cannot be taken for a success.
  std::vector<int32_t> results(4, -1);
  std::vector<uint32_t> meshes(4, 0);
  // t is captured by value because the loop changes it; the rest goes by reference and outlives
  // the threads, which are joined below. Each thread writes only its own slots, so no lock is
  // needed, and the file's bytes are just read.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        auto* m = new S3DModelBuffer;
        S3DModelGLTFImporter reader;
        test_support::MemoryFile file(bytes);
        results[size_t(t)] = reader.ReadModel(m, &file);
        meshes[size_t(t)] = m->GetMeshCount();
        // The model goes before the reader, which lives to the end of the loop body, so the
        // importer's destructor must not touch objects owned by the model.
        delete m;
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(results[size_t(t)], 0);
    EXPECT_EQ(meshes[size_t(t)], 1u);
  }
}

TEST_F(GLTFImporterTest, SharedAccessorsCannotMultiplyASmallFileWithoutBound) {
  // Two ways to make one accessor count many times: 3000 primitives on the same 20000 positions,
  // or one primitive with 3000 morph targets.
  for (const bool targets : {false, true}) {
    SCOPED_TRACE(targets);
    Renew();
    Glb g;
    g.Material();
    const uint32_t vertices = 20000;
    const int positions = g.Vec3(std::vector<float>(size_t{vertices} * 3, 0.5f));
    const int indices = g.Indices({0, 1, 2}, kUByte);
    // A single offset of 12 bytes, far fewer than the mesh has vertices; targets built on it are
    // still accepted.
    const int tiny = g.Vec3({0, 1, 0});
    json primitive = {{"attributes", {{"POSITION", positions}}}, {"indices", indices}, {"material", 0}};
    json primitives = json::array();
    if (targets) {
      primitive["targets"] = json::array();
      for (int k = 0; k < 3000; ++k) primitive["targets"].push_back({{"POSITION", tiny}});
      primitives.push_back(primitive);
    } else {
      for (int k = 0; k < 3000; ++k) primitives.push_back(primitive);
    }
    g.Scene({g.Node({{"mesh", g.Mesh(primitives, "m")}})});
    const Blob bytes = g.Bytes();
    EXPECT_EQ(Read(bytes), 0);
    // Reaching the limit is reported but does not fail the file: what was decoded before it stays
    // in the model.
    ASSERT_FALSE(Errors().empty());
    // What was decoded stays within the budget of the file's size.
    const uint64_t budget = bytes.size() * 64 + (uint64_t{16} << 20);
    uint64_t decoded = 0;
    for (uint32_t m = 0; m < model->GetMeshCount(); ++m) decoded += uint64_t{model->GetPrimitiveRecord(int32_t(m))->countVertex} * 16;
    EXPECT_LE(decoded, budget);
    // At least one mesh has to survive, so refusing everything would not satisfy the test either.
    EXPECT_GE(model->GetMeshCount(), 1u);
    EXPECT_LT(model->GetMeshCount(), 3000u);
    if (targets) {
      const auto* record = model->GetPrimitiveRecord(0);
      // With a single mesh the cut falls among its targets: some are kept and the rest are left
      // out.
      EXPECT_LT(record->morphTargetNames.GetLength(), 3000u);
      EXPECT_GE(record->morphTargetNames.GetLength(), 1u);
    }
  }
}

}  // namespace
}  // namespace MirelGL
