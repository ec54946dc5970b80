// The Shade XML importer on documents written here: faces fanned, texture
// coordinates splitting vertices, smoothing, parts and their groups,
// master surfaces and images, and every message it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_shade_xml_loader.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/special_file.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "system/s_file.h"
#include "system/s_parser_error.h"

namespace MirelGL {
namespace s3d_shade_xml_loader_test {

using MSystem::SString;

// The tests write small Shade XML documents, load them, and inspect the primitives, mesh groups,
// materials and textures the loader then holds. Most go through the fixture's loader and Read,
// while a further document in the same test gets a loader of its own so that results do not mix.
// Messages keeps the reported texts in order for comparison. The tests that need real files put
// the model and its image in one temporary directory and load by path, because the document names
// its image without a directory.
class Messages : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override { list.emplace_back(message); }
  std::vector<std::u16string> list;
};

// Callers use GetString() on the returned temporary inside a single call, since the text lives
// only until that full expression ends.
SString Utf8(const std::string& text) {
  SString s;
  s.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
  return s;
}

// Writes two digits per byte, high half first, as the win_path attribute expects: "pipe" becomes
// 70697065. The unsigned loop variable keeps bytes above 127, such as 0xE7, from giving a negative
// index into the digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class ShadeLoaderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
    // The loader is made after Start and deleted before Clear, so it lives entirely inside the
    // codec set-up.
    loader = new S3DShadeXMLLoader;
  }
  void TearDown() override {
    delete loader;
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  // The file exists only during this call, so anything a test inspects later must be held by the
  // loader. Messages add up over several reads until a test clears the list.
  int32_t Read(const std::string& text) {
    test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    return loader->ReadModelFile(&file, &messages);
  }
  static std::string Shade(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><shade>"
           "<master_surface string=\"A\"><surface><flags/></surface></master_surface>" +
           body + "</shade>";
  }
  // A polygon mesh of the first master surface; extra goes into "faces",
  // children into the mesh.
  static std::string Mesh(const std::string& positions, const std::string& faces, const std::string& extra = "",
                          const std::string& children = "") {
    // The mesh has no string attribute, so its group is called "mesh", with a number added once
    // that name is taken.
    return "<polygon_mesh><int>0</int>" + children + "<vertices><positions>" + positions +
           "</positions></vertices><faces><face_vertices>" + faces + "</face_vertices>" + extra +
           "</faces></polygon_mesh>";
  }
  // Four points going round a unit square in the plane z = 0.
  static constexpr const char* kQuad = "4 0 0 0 1 0 0 1 1 0 0 1 0";
  // Copies the indices out so that a whole list can be compared at once. The primitive must exist,
  // as the pointer is used unchecked.
  std::vector<int32_t> Indices(uint32_t i) {
    const auto* p = loader->GetPrimitives().GetAt(i);
    return std::vector<int32_t>(p->indices.GetData(), p->indices.GetData() + p->indices.GetLength());
  }
  // Gives null when there is no group of that name, which tests use to show that a group was not
  // made.
  const S3DModelBuilder::MeshGroup* Group(const char16_t* name) { return loader->GetMeshGroups().Find(name); }
  S3DShadeXMLLoader* loader = nullptr;
  // Loaders made inside a test report here too, so a test that counts messages empties the list
  // first.
  Messages messages;
};

TEST_F(ShadeLoaderTest, QuadIsFannedAndAFaceOutsideThePositionsAddsNothing) {
  // Six integers follow the count: one face with four corners.
  ASSERT_EQ(Read(Shade(Mesh(kQuad, "6 1 4 0 1 2 3"))), 0);
  ASSERT_EQ(loader->GetPrimitives().GetLength(), 1u);
  // The fan starts at corner 0 and gives the triangles 0 1 2 and 0 2 3. The last two corners of
  // each are swapped, which makes 0 2 1 and 0 3 2.
  EXPECT_EQ(Indices(0), (std::vector<int32_t>{0, 2, 1, 0, 3, 2}));
  // Positions in the engine's axes: y and z negated.
  EXPECT_EQ(loader->GetPrimitives().GetAt(0)->positions[2].y, -1.0f);

  S3DShadeXMLLoader other;
  // The first triangle names position 7 where only 0 to 3 exist, so it is dropped without failing
  // the read. The second must still come through as the only triangle.
  const std::string text = Shade(Mesh(kQuad, "9 2 3 0 1 7 3 0 1 2"));
  test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(other.ReadModelFile(&file, &messages), 0);
  ASSERT_EQ(other.GetPrimitives().GetLength(), 1u);
  const auto* p = other.GetPrimitives().GetAt(0);
  EXPECT_EQ(p->primitiveCount, 1u);
  EXPECT_EQ(p->indices[0], 0);
  EXPECT_EQ(p->indices[1], 2);
}

TEST_F(ShadeLoaderTest, ACornerWithOtherTextureCoordinatesCopiesItsVertex) {
  // Two triangles sharing vertices 0 and 2; vertex 2 meets two pairs.
  ASSERT_EQ(Read(Shade(Mesh(kQuad, "9 2 3 0 1 2 3 0 2 3",
                            "<uv_layer>12 0 0 1 0 1 1 0 0 0.5 0.5 0 1</uv_layer>"))),
            0);
  const auto* p = loader->GetPrimitives().GetAt(0);
  // Corner 2 has the pair (1, 1) in the first face and (0.5, 0.5) in the second, so it needs a
  // second vertex, numbered 4 after the four positions. Corner 0 has (0, 0) in both faces and
  // stays shared. The second face 0 2 3 thus becomes 0 4 3, and 0 3 4 after the swap.
  EXPECT_EQ(p->vertexCount, 5u);
  EXPECT_EQ(Indices(0), (std::vector<int32_t>{0, 2, 1, 0, 3, 4}));
  ASSERT_EQ(p->uvs.GetLength(), 5u);
  EXPECT_EQ(p->uvs[4].x, 0.5f);
  // A layer shorter than its count: no texture coordinates, no failure.
  S3DShadeXMLLoader other;
  const std::string text = Shade(Mesh(kQuad, "5 1 3 0 1 2", "<uv_layer>6 0 0 1</uv_layer>"));
  test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(other.ReadModelFile(&file, &messages), 0);
  EXPECT_EQ(other.GetPrimitives().GetAt(0)->uvs.GetLength(), 0u);
}

TEST_F(ShadeLoaderTest, SmoothingOffKeepsOnlyCoplanarNeighboursTogether) {
  // A flat quad and a third triangle folded up along the edge 1-2.
  const std::string positions = "5 0 0 0 1 0 0 1 1 0 0 1 0 2 0 1";
  // The thirteen integers are three faces: 0 1 2, 0 2 3 and 1 4 2.
  ASSERT_EQ(Read(Shade(Mesh(positions, "13 3 3 0 1 2 3 0 2 3 3 1 4 2", "",
                            "<flags smooth_edges=\"0\"/>"))),
            0);
  const auto* p = loader->GetPrimitives().GetAt(0);
  // The two flat triangles share their vertices; the folded one gets its own.
  EXPECT_EQ(p->vertexCount, 7u);
  // Copied vertices need normals of their own, so each one is checked for unit length, not just
  // the first of a face.
  for (uint32_t v = 0; v < p->vertexCount; ++v) {
    const S4DFloatVector& n = p->normals[v];
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-6);
  }
}

TEST_F(ShadeLoaderTest, PartsTransformationsAndTheirGroups) {
  // The sixteen numbers are a matrix row by row with the translation in the last row. Moving by 1
  // 2 3 becomes 1, -2, -3 in the engine's axes, which the centres and positions below show.
  const std::string translate = "<transformation>1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1</transformation>";
  ASSERT_EQ(Read(Shade("<part string=\"one\">" + translate + Mesh(kQuad, "6 1 4 0 1 2 3") +
                       "</part><part string=\"two\">" + Mesh(kQuad, "6 1 4 0 1 2 3") + Mesh(kQuad, "5 1 3 0 1 2") +
                       "</part>")),
            0);
  ASSERT_EQ(loader->GetPrimitives().GetLength(), 3u);
  const auto* one = Group(u"one");
  ASSERT_NE(one, nullptr);
  // The group covers a range of primitives: its first index and how many follow from there.
  EXPECT_EQ(one->iFirstPrimitive, 0);
  EXPECT_EQ(one->countPrimitive, 1);
  EXPECT_EQ(one->centre[0], 1.0);
  EXPECT_EQ(one->centre[1], -2.0);
  EXPECT_EQ(one->centre[2], -3.0);
  ASSERT_NE(Group(u"mesh"), nullptr);
  EXPECT_EQ(Group(u"mesh")->centre[1], -2.0);
  // The part "one" holds a single mesh and has a group, but "two" holds two meshes and gets none
  // under its own name.
  EXPECT_EQ(Group(u"two"), nullptr);
  EXPECT_NE(Group(u"mesh1"), nullptr);
  EXPECT_NE(Group(u"mesh2"), nullptr);
  // These are "one", "mesh", "mesh1" and "mesh2".
  EXPECT_EQ(loader->GetMeshGroups().GetLength(), 4u);
  // The positions moved with the part.
  EXPECT_EQ(loader->GetPrimitives().GetAt(0)->positions[0].x, 1.0f);
  EXPECT_EQ(loader->GetPrimitives().GetAt(0)->positions[0].z, -3.0f);
}

TEST_F(ShadeLoaderTest, MasterSurfacesNewestFirstAndUniqueNames) {
  // The document is written out whole, because Shade would add a surface of its own and shift the
  // numbers that <int> refers to.
  ASSERT_EQ(Read("<shade><master_surface string=\"A\"><surface><flags/></surface></master_surface>"
                 "<master_surface string=\"B\"><surface><flags has_diffuse=\"1\"/></surface></master_surface>"
                 "<master_surface string=\"s\"><surface/></master_surface>"
                 "<master_surface string=\"s\"><surface/></master_surface>"
                 "<part><polygon_mesh><int>2</int><vertices><positions>3 0 0 0 1 0 0 0 1 0</positions></vertices>"
                 "<faces><face_vertices>5 1 3 0 1 2</face_vertices></faces></polygon_mesh>"
                 "<polygon_mesh><int>3</int><vertices><positions>3 0 0 0 1 0 0 0 1 0</positions></vertices>"
                 "<faces><face_vertices>5 1 3 0 1 2</face_vertices></faces></polygon_mesh></part></shade>"),
            0);
  ASSERT_EQ(loader->GetMasterSurfaceCount(), 4u);
  // The later of the two surfaces called "s" is the one renamed, and the earlier keeps its name.
  EXPECT_EQ(std::u16string(loader->GetMasterSurfaceAt(0)->GetString()), u"s1");
  EXPECT_EQ(std::u16string(loader->GetMasterSurfaceAt(1)->GetString()), u"s");
  ASSERT_EQ(loader->GetPrimitives().GetLength(), 2u);
  // A mesh's <int> counts from the newest surface. The order is s1, s, B, A, so 2 picks B and 3
  // picks A.
  EXPECT_EQ(loader->GetPrimitives().GetAt(0)->material, loader->GetMaterialLibrary().GetMaterialAs(u"B", true));
  EXPECT_EQ(loader->GetPrimitives().GetAt(1)->material, loader->GetMaterialLibrary().GetMaterialAs(u"A", true));
  // Surface defaults: without flags nothing is on; diffuse on takes the
  // colour moved to the second word (no texture).
  S3DSurfaceAttribute a, b;
  loader->GetMaterialLibrary().GetMaterialAs(u"A", true)->GetSurfaceAttribute(a);
  loader->GetMaterialLibrary().GetMaterialAs(u"s", true)->GetSurfaceAttribute(b);
  // The surface "s" has no <flags> element at all, so these values come from the reader and not
  // from the document.
  EXPECT_EQ(b.nDiffusion, 256);
  EXPECT_EQ(b.nSpecular, 128);
  EXPECT_EQ(b.nSpecularSize, 32);
  EXPECT_EQ(b.flagsShading & 0x10002, 0x10002u);
  EXPECT_EQ(b.colorBase.rgbMul, 0u);
  EXPECT_EQ(b.colorBase.rgbAdd, 0x00FFFFFFu);
}

TEST_F(ShadeLoaderTest, ManyMeshesOfOneNameGetNumberedNamesQuickly) {
  std::string body = "<part string=\"p\">";
  for (int i = 0; i < 4000; ++i) body += Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 1 2");
  body += "</part>";
  ASSERT_EQ(Read(Shade(body)), 0);
  EXPECT_EQ(loader->GetPrimitives().GetLength(), 4000u);
  // The names run from "mesh" through "mesh1" to "mesh3999", which is 4000 groups, with none for
  // the part around them.
  EXPECT_EQ(loader->GetMeshGroups().GetLength(), 4000u);
  EXPECT_NE(Group(u"mesh3999"), nullptr);
  EXPECT_EQ(Group(u"p"), nullptr);
}

TEST_F(ShadeLoaderTest, EveryMessageAsWritten) {
  const struct {
    std::string text;
    std::u16string message;
  } cases[] = {
      {"<shede/>", u"<shade> タグが見つかりません"},
      {"<shade><master_image/></shade>", u"<master_image> に <pixels> が見つかりません"},
      {"<shade><master_image><pixels link_id=\"x\"/></master_image></shade>",
       u"<master_image><pixels> に <file_alias> が見つかりません"},
      {"<shade><master_image><pixels><file_alias win_path=\"" + Hex("nofile.png") + "\"/></pixels></master_image></shade>",
       u"nofile.png を開けませんでした"},
      {"<shade><part><polygon_mesh/></part></shade>", u"表面属性が設定されていません"},
      {Shade("<polygon_mesh><int>0</int></polygon_mesh>"), u"<polygon_mesh> に <vertices> が見つかりません"},
      {Shade("<polygon_mesh><int>0</int><vertices/></polygon_mesh>"), u"<polygon_mesh> に <faces> が見つかりません"},
  };
  for (const auto& c : cases) {
    // A new loader for each case keeps what an earlier document left behind out of the next one.
    S3DShadeXMLLoader one;
    messages.list.clear();
    test_support::MemoryFile file(std::vector<uint8_t>(c.text.begin(), c.text.end()));
    EXPECT_EQ(one.ReadModelFile(&file, &messages), 1) << c.text;
    // Exactly one message is allowed, so a failure must not be reported again on the way out. The
    // assertion also stops the test before list[0] is read from an empty list.
    ASSERT_EQ(messages.list.size(), 1u) << c.text;
    EXPECT_EQ(messages.list[0], c.message) << c.text;
  }
  // Malformed numbers fail without a message.
  for (const std::string& text : {Shade(Mesh("3 0 0 0 1 0", "5 1 3 0 1 2")), Shade(Mesh(kQuad, "9 1 4 0 x")),
                                  Shade(Mesh("99999999999 0 0 0", "0"))}) {
    // The first text promises three points but gives five numbers instead of nine. The second has
    // a letter among its indices and ends early. The third has a count too large for 32 bits.
    S3DShadeXMLLoader one;
    messages.list.clear();
    test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(one.ReadModelFile(&file, &messages), 1) << text;
    EXPECT_TRUE(messages.list.empty()) << text;
  }
  // ReadModel builds nothing on a failure.
  S3DModelBuffer model;
  S3DShadeXMLLoader one;
  test_support::MemoryFile file(std::vector<uint8_t>{'<', 'x', '/', '>'});
  // The root is <x> and not <shade>. This call is given no place for messages, so the result alone
  // tells of the failure.
  EXPECT_EQ(one.ReadModel(&model, &file), 1);
  EXPECT_EQ(model.GetPrimitiveRecordCount(), 0u);
}

// A FIFO named as the model file or as a texture file fails the load at
// once (opening it waited for a writer that might never come).
TEST_F(ShadeLoaderTest, FifosAsModelOrTextureFailAtOnce) {
  TempDir dir;
  const std::string pipe = dir.Path() + "/pipe";
  ASSERT_TRUE(platform::MakeFifo(pipe.c_str()));
  {
    S3DShadeXMLLoader one;
    EXPECT_EQ(one.ReadModelPath(Utf8(pipe).GetString(), &messages), 1);
  }
  const std::string doc = "<shade><master_image><pixels object_id=\"img\"><file_alias win_path=\"" + Hex("pipe") +
                          "\"/></pixels></master_image></shade>";
  {
    // The stream's block ends before the load, so the text is flushed and the file closed by the
    // time it is read.
    std::ofstream out(dir.Path() + "/model.xmlshd", std::ios::binary);
    out << doc;
  }
  S3DShadeXMLLoader one;
  messages.list.clear();
  EXPECT_EQ(one.ReadModelPath(Utf8(dir.Path() + "/model.xmlshd").GetString(), &messages), 1);
  ASSERT_EQ(messages.list.size(), 1u);
  // Only the fixed end of the message is compared, leaving open how the file is named in front of
  // it.
  EXPECT_NE(messages.list[0].find(u"を開けませんでした"), std::u16string::npos);
}

TEST_F(ShadeLoaderTest, AHexPathWithAByteOrderMarkOpensTheImage) {
  TempDir dir;
  {
    MGLImage image;
    // The width of 4 matters further down, where texture coordinates are scaled by it.
    ASSERT_EQ(image.CreateImage(4, 2, 0x4000001, 32, 0), 0);
    // The three bytes E7 94 BB are the UTF-8 form of the one character that names the texture
    // later.
    ASSERT_EQ(image.SaveImage(Utf8(dir.Path() + "/\xE7\x94\xBB.zri").GetString(), u"image/x-zri", nullptr),
              0);
  }
  // The path's text split into two tokens, a non-hex digit counting 0.
  const std::string hex = Hex("\xEF\xBB\xBF\xE7\x94\xBB.zri");
  // The byte order mark takes six hex digits, EFBBBF, so the space falls exactly between it and
  // the name. Finding the file shows that both the space and the mark are dropped.
  const std::string doc = "<shade><master_image><pixels object_id=\"img\"><file_alias win_path=\"" +
                          hex.substr(0, 6) + " " + hex.substr(6) +
                          "\"/></pixels></master_image>"
                          "<master_surface string=\"S\"><surface><flags/><mapping_layer repetition_x=\"2\">"
                          "<pixels link_id=\"img\"/></mapping_layer></surface></master_surface>"
                          "<polygon_mesh><int>0</int><vertices><positions>3 0 0 0 1 0 0 0 1 0</positions></vertices>"
                          "<faces><face_vertices>5 1 3 0 1 2</face_vertices><uv_layer>6 0 0 1 0 0 1</uv_layer></faces>"
                          "</polygon_mesh></shade>";
  {
    std::ofstream out(dir.Path() + "/model.xmlshd", std::ios::binary);
    out << doc;
  }
  const std::string path = dir.Path() + "/model.xmlshd";
  ASSERT_EQ(loader->ReadModelPath(Utf8(path).GetString(), &messages), 0);
  EXPECT_TRUE(messages.list.empty());
  // The texture is filed under the file's name without directory, mark or extension.
  MGLImageObject* image = loader->GetTextureLibrary().GetTextureAs(u"画", true);
  ASSERT_NE(image, nullptr);
  S3DMaterial* material = loader->GetMaterialLibrary().GetMaterialAs(u"S", true);
  ASSERT_NE(material, nullptr);
  // The material refers to the very image in the texture library, not to a copy.
  EXPECT_EQ(material->GetTexture(0), image);
  S3DSurfaceAttribute a;
  material->GetSurfaceAttribute(a);
  EXPECT_EQ(a.flagsShading & 0x1100, 0x1100u);
  ASSERT_NE(loader->GetSurfaceMapping(u"S"), nullptr);
  EXPECT_EQ(loader->GetSurfaceMapping(u"S")->repetitionX, 2);
  // u x repetition 2 x width 4; v x repetition 0 x height.
  const auto* p = loader->GetPrimitives().GetAt(0);
  ASSERT_EQ(p->uvs.GetLength(), 3u);
  // The second pair is (1, 0), so u becomes 1 x 2 x 4 = 8.
  EXPECT_EQ(p->uvs[1].x, 8.0f);
  // Built into a model, the texture and material follow.
  S3DModelBuffer model;
  EXPECT_EQ(loader->BuildModel(&model), 0);
  // Building hands over the same image object, so loader and model refer to one image while both
  // exist.
  EXPECT_EQ(model.GetTextureLibrary().GetTextureAs(u"画", true), image);
  EXPECT_EQ(model.GetPrimitiveRecordCount(), 1u);
  EXPECT_NE(model.GetMeshGroupAs(u"mesh"), nullptr);
}

}  // namespace
}  // namespace MirelGL
