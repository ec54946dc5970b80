// The XML model file under hostile models and documents: meshes the
// writer must not make unreadable, names outside the BMP, odd numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "system/s_file.h"

namespace MirelGL {
namespace s3d_xml_model_attack_test {

using MSystem::SString;

class XMLModelAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  // Written to memory and read back into back.
  int32_t RoundTrip(S3DModelBuffer* model, S3DModelBuffer* back) {
    test_support::MemoryFile out;
    S3DStdXMLModelSaver saver;
    EXPECT_EQ(saver.WriteModel(&out, model), 0);
    text = out.Contents();
    test_support::MemoryFile in(text);
    S3DStdXMLModelLoader loader;
    return loader.ReadModel(back, &in);
  }
  int32_t Read(S3DModelBuffer* model, const std::string& document) {
    test_support::MemoryFile in(std::vector<uint8_t>(document.begin(), document.end()));
    S3DStdXMLModelLoader loader;
    return loader.ReadModel(model, &in);
  }
  static S3DMaterial* Material(S3DModelBuffer* m, const char16_t* name) {
    auto* material = new S3DMaterial;
    EXPECT_EQ(m->GetMaterialLibrary().AddNewMaterialAs(name, material), 0);
    return material;
  }
  std::vector<uint8_t> text;
};

const S4DFloatVector kTriangle[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};

// A list given without indices draws its vertices in order; the file must
// still read back, with the mesh and what refers to the meshes after it.
TEST_F(XMLModelAttackTest, AListWithoutIndicesReadsBack) {
  S3DModelBuffer model;
  S3DMaterial* m = Material(&model, u"m");
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(model.AddIndexedPrimitive(m, 0, 2, 2, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, index), 0);
  ASSERT_EQ(model.GetPrimitiveRecordCount(), 3u);
  S3DModelBuffer back;
  ASSERT_EQ(RoundTrip(&model, &back), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.GetPrimitiveRecord(i)->typePrimitive, model.GetPrimitiveRecord(i)->typePrimitive);
    EXPECT_EQ(back.GetPrimitiveRecord(i)->countPrimitive, model.GetPrimitiveRecord(i)->countPrimitive);
  }
}

// Names outside the BMP and lone surrogates survive as ids and references.
TEST_F(XMLModelAttackTest, NamesOutsideTheBMPAndLoneSurrogates) {
  for (const char16_t* name : {u"\U0001F600m", u"a\xD800z", u"\xDC00", u"\xFFFF"}) {
    S3DModelBuffer model;
    S3DMaterial* m = Material(&model, name);
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, index), 0);
    auto* group = new S3DModelBuffer::MeshGroup;
    group->countMesh = 1;
    model.AddMeshGroupAs(name, group);
    S3DModelBuffer back;
    EXPECT_EQ(RoundTrip(&model, &back), 0) << std::string(text.begin(), text.end());
    EXPECT_EQ(back.GetPrimitiveRecordCount(), 1u);
    EXPECT_NE(back.GetMeshGroupAs(name), nullptr);
  }
}

// Numbers at the float edges and tokens that are no numbers.
TEST_F(XMLModelAttackTest, NumbersAtTheEdgesOfFloat) {
  S3DModelBuffer model;
  const std::string document =
      "<model><materials><material id=\"m\"/></materials><meshs>"
      "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\">"
      "<vertex>1e39 -0 nan 0x10 inf -1e-46 1e-45 3.4028235e38 -3.4028236e38</vertex>"
      "<indexed_list>0 1 2</indexed_list></indexed_triangle_list></meshs></model>";
  ASSERT_EQ(Read(&model, document), 0);
  ASSERT_EQ(model.GetPrimitiveRecordCount(), 1u);
  S3DModelBuffer back;
  ASSERT_EQ(RoundTrip(&model, &back), 0);
  EXPECT_EQ(back.GetPrimitiveRecordCount(), 1u);
}

// A mesh without vertices is not recorded: read on, the meshes after it
// would move down under the groups, morph and weight references naming
// them, so the read stops as for any mesh the vertex buffer refuses.
TEST_F(XMLModelAttackTest, AMeshWithoutVerticesStopsTheRead) {
  const std::string triangle =
      "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"><vertex>0 0 0 1 0 0 0 1 0</vertex>"
      "<indexed_list>0 1 2</indexed_list></indexed_triangle_list>";
  for (const char* empty : {"<indexed_triangle_list material=\"m\" polygons=\"0\" vertics=\"0\"><indexed_list/>"
                            "</indexed_triangle_list>",
                            "<primitive material=\"m\" primitive_type=\"line\" polygons=\"0\" vertics=\"0\">"
                            "<indexed_list></indexed_list></primitive>"}) {
    S3DModelBuffer model;
    EXPECT_EQ(Read(&model, "<model><materials><material id=\"m\"/></materials><meshs>" + triangle + empty + triangle +
                               "</meshs><mesh_group><group_item id=\"g\" first_mesh=\"2\" mesh_count=\"1\"/>"
                               "</mesh_group></model>"),
              1)
        << empty;
    EXPECT_EQ(model.GetPrimitiveRecordCount(), 1u);
  }
}

// Texture names that try to leave the folder or clash once filtered, and
// names outside the BMP: every file lands inside the folder, none
// overwrites another, and each texture reads back under its own name.
TEST_F(XMLModelAttackTest, TextureNamesStayInsideTheFolderAndApart) {
  TempDir dir;
  const std::string path = dir.Path() + "/sub/model.xmlmdf";
  std::filesystem::create_directory(dir.Path() + "/sub");
  const std::u16string wide(path.begin(), path.end());
  const char16_t* names[] = {u"..",     u"...",     u"/etc/x",  u"\\server\\share", u"C:\\x",  u"con",
                             u"nul.txt", u"a\x01b",  u"a\x7Fb", u"\U0001F600",       u"\xD800", u"\xDC00",
                             u"\xD800\xDC00", u"model.xmlmdf", u"MODEL.XMLMDF", u"texture", u"?*|<>\"'"};
  S3DModelBuffer model;
  uint32_t added = 0;
  for (const char16_t* name : names) {
    auto* image = new MGLImage;
    ASSERT_EQ(image->CreateImage(1 + static_cast<int32_t>(added), 1, 0x4000001, 32, 0), 0);
    ASSERT_EQ(model.GetTextureLibrary().AddNewTextureAs(name, image), 0);
    ++added;
  }
  S3DStdXMLModelSaver saver;
  saver.SetImageFormat(u"image/x-zri", u"", nullptr);  // no extension: the bare stems
  {
    MSystem::SFile* file = MSystem::SFile::NewOpen(wide.c_str(), 0x85);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(saver.WriteModel(file, &model), 0);
    delete file;
  }
  // Only the folder of the model gained files: one per texture and the model.
  uint32_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(entry.path().parent_path().string(), dir.Path() + "/sub") << entry.path();
    }
  EXPECT_EQ(files, added + 1);
  S3DModelBuffer back;
  {
    MSystem::SFile* file = MSystem::SFile::NewOpen(wide.c_str(), 0x12);
    ASSERT_NE(file, nullptr);
    S3DStdXMLModelLoader loader;
    EXPECT_EQ(loader.ReadModel(&back, file), 0);
    delete file;
  }
  ASSERT_EQ(back.GetTextureLibrary().GetOwnTextureCount(), added);
  for (uint32_t i = 0; i < added; ++i) {
    MGLImageObject* image = back.GetTextureLibrary().GetTextureAs(names[i], true);
    ASSERT_NE(image, nullptr) << i;
  }
}

// A texture source the reader can open but no decoder takes, or cannot
// open at all, fails the read; devices end rather than block.
TEST_F(XMLModelAttackTest, TextureSourcesThatAreNoImages) {
  for (const char* src : {"/dev/zero", "/dev/null", "/proc/self/status", "/", ".", ""}) {
    S3DModelBuffer model;
    EXPECT_EQ(Read(&model, std::string("<model><textures><image id=\"t\" src=\"") + src + "\"/></textures></model>"), 1) << src;
  }
}

// Many morph meshes naming one mesh, each twice: the mesh takes each name
// once, and the file written from it reads back the same; a look-up of
// every name in the mesh's whole list made this minutes for a few MB.
TEST_F(XMLModelAttackTest, ManyMorphMeshesOnOneMeshReadAndWriteQuickly) {
  const int n = 30000;
  std::string doc = "<model><materials><material id=\"m\"/></materials><meshs>"
      "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"><vertex>0 0 0 1 0 0 0 1 0</vertex>"
      "<indexed_list>0 1 2</indexed_list></indexed_triangle_list></meshs><morph_meshs>";
  for (int i = 0; i < n; ++i) doc += "<mesh id=\"" + std::to_string(i) + "\" vertics=\"3\"><rel_mesh>0 0</rel_mesh></mesh>";
  doc += "<mesh id=\"0\" vertics=\"3\"><rel_mesh>0</rel_mesh></mesh></morph_meshs></model>";
  S3DModelBuffer model;
  ASSERT_EQ(Read(&model, doc), 0);
  ASSERT_EQ(model.GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(model.GetPrimitiveRecord(0)->morphTargetNames.GetLength(), static_cast<uint32_t>(n));
  S3DModelBuffer back;
  ASSERT_EQ(RoundTrip(&model, &back), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(back.GetPrimitiveRecord(0)->morphTargetNames.GetLength(), static_cast<uint32_t>(n));
}

// Every document write cut short fails the save with 1 and leaks nothing.
TEST_F(XMLModelAttackTest, AWriteCutAtAnyLengthFails) {
  S3DModelBuffer model;
  S3DMaterial* m = Material(&model, u"m");
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, n, nullptr, nullptr, index), 0);
  auto* bone = new S3DModelBoneSpace;
  model.AddBoneAs(u"b", bone);
  bone->SetOwnerModel(&model);
  const float w[3] = {1, 0.5f, 0};
  bone->SetWeightMap(&model, 0, 0, 3, w);
  model.AddPhysicsMaterialAs(u"p", new S3DModelBuffer::PhysicsMaterial);
  S3DStdXMLModelSaver saver;
  test_support::MemoryFile whole;
  ASSERT_EQ(saver.WriteModel(&whole, &model), 0);
  const uint64_t length = whole.Contents().size();
  for (uint64_t capacity = 0; capacity < length; ++capacity) {
    test_support::MemoryFile file;
    file.capacity = capacity;
    EXPECT_EQ(saver.WriteModel(&file, &model), 1) << capacity;
  }
}

// A texture name longer than a file name may be: the file's name is cut
// (whole characters) and the texture still saves and reads back.
TEST_F(XMLModelAttackTest, LongTextureNamesStillSave) {
  TempDir dir;
  const std::string path = dir.Path() + "/model.xmlmdf";
  const std::u16string wide(path.begin(), path.end());
  const std::u16string names[] = {std::u16string(300, u'a'), std::u16string(300, u'a') + u"b",
                                  std::u16string(63, u'x') + u"\U0001F600" + std::u16string(200, u'y'),
                                  std::u16string(150, u'\x3042')};
  S3DModelBuffer model;
  for (const auto& name : names) {
    auto* image = new MGLImage;
    ASSERT_EQ(image->CreateImage(1, 1, 0x4000001, 32, 0), 0);
    ASSERT_EQ(model.GetTextureLibrary().AddNewTextureAs(name.c_str(), image), 0);
  }
  S3DStdXMLModelSaver saver;
  {
    MSystem::SFile* file = MSystem::SFile::NewOpen(wide.c_str(), 0x85);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(saver.WriteModel(file, &model), 0);
    delete file;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 5);
  S3DModelBuffer back;
  MSystem::SFile* file = MSystem::SFile::NewOpen(wide.c_str(), 0x12);
  ASSERT_NE(file, nullptr);
  S3DStdXMLModelLoader loader;
  EXPECT_EQ(loader.ReadModel(&back, file), 0);
  delete file;
  for (const auto& name : names) EXPECT_NE(back.GetTextureLibrary().GetTextureAs(name.c_str(), true), nullptr);
}

}  // namespace
}  // namespace MirelGL
