// ModelBuffer through scripts: the reader chosen by the file name's
// extension (letter case ignored) or the MIME type, refused file
// arguments, and per-mesh counts of a glTF file against tinygltf's reading
// of the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "kavren/natives/ks_native_frame.h"
#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_model_buffer_class.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tiny_gltf.h"


namespace ks_model_buffer_class_test {
using Kavren::RowCount;

class ModelBufferClass : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    const std::string bytes = ReadTestData("mirelgl/gltf/generated_sparse_normalized.glb");
    ASSERT_FALSE(bytes.empty());
    for (const char* name : {"MODEL.GLB", "model"}) {
      std::ofstream out(std::filesystem::path(dir.Path()) / name, std::ios::binary);
      out << bytes;
    }
  }
  // A script text with $ replaced by the folder.
  std::u16string Script(const std::string& text) {
    std::string s = text;
    for (size_t at = s.find('$'); at != std::string::npos; at = s.find('$')) s.replace(at, 1, dir.Path());
    return std::u16string(s.begin(), s.end());
  }
  TempDir dir;
};

TEST_F(ModelBufferClass, ReadersByExtensionAndType) {
  const std::u16string cases[][2] = {
      {Script("var m = new ModelBuffer(); var ok = m.loadModel(\"$/MODEL.GLB\"); return ok + \",\" + m.getMeshCount();"),
       u"true,2"},
      // No "." in the name: the standard binary reader, which refuses a GLB.
      {Script("var m = new ModelBuffer(); var ok = m.loadModel(\"$/model\"); return ok + \",\" + m.getMeshCount();"),
       u"false,0"},
      {Script("var m = new ModelBuffer(); var a = m.loadModel(\"$/model\", \"modle/gltf+binary\"); "
              "var b = new ModelBuffer().loadModel(\"$/MODEL.GLB\", \"model/gltf-binary\"); return a + \",\" + b;"),
       u"true,false"},
      // The call matching refuses an Image; a closed stream or a null file reaches the native and reads nothing.
      {u"var m = new ModelBuffer(); var i = new Image(); return m.readModel(i);",
       u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      {Script("var m = new ModelBuffer(); var s = new InputStream(\"$/MODEL.GLB\"); s.close(); "
              "return m.readModel(s, \"modle/gltf+binary\") + \",\" + m.writeModel(null) + \",\" + m.getMeshCount();"),
       u"false,false,0"},
      {u"var m = new ModelBuffer(); m.dispose(); return m.getTextureLibrary();", u"!this が ModelBuffer ではありません"},
      // A model is a vertex buffer: recorded into a render buffer, varied, counted.
      {Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); var r = new RenderBuffer(); "
              "var v = m.createVariantBuffer(); return r.addVertexBuffer(0, m) + \",\" + (m.countOfTotalVertices() > 0) + "
              "\",\" + m.enableToRenderMesh(1, -1, false) + \",\" + m.isEnabledToRenderMesh(1) + \",\" + (v != null);"),
       u"true,true,true,false,true"},
      {u"var m = new ModelBuffer(); return m.getTextureLibrary().equals(m.getTextureLibrary()) + \",\" + "
       u"(m.getMaterialLibrary() != null) + \",\" + (m.getPoseLibrary() != null);",
       u"true,true,true"},
  };
  for (size_t i = 0; i < RowCount(cases); ++i) EXPECT_EQ(Run(cases[i][0].c_str()), cases[i][1]) << i;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model written as the standard file and read back writes the same
// bytes again (meshes, materials, bones); streams pick their reader by
// MIME type.
TEST_F(ModelBufferClass, StandardFilesRoundTripAndStreamsPickTheirReader) {
  EXPECT_EQ(Run(Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); var a = m.saveModel(\"$/a.mdfx\"); "
                       "var n = new ModelBuffer(); var b = n.loadModel(\"$/a.mdfx\"); var c = n.saveModel(\"$/b.mdfx\"); "
                       "return a + \",\" + b + \",\" + c + \",\" + n.getMeshCount() + \",\" + "
                       "(n.countOfTotalVertices() == m.countOfTotalVertices()) + \",\" + "
                       "(n.countOfTotalPolygons() == m.countOfTotalPolygons());")
                    .c_str()),
            u"true,true,true,2,true,true");
  const std::string a = FileBytes(std::filesystem::path(dir.Path()) / "a.mdfx");
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(FileBytes(std::filesystem::path(dir.Path()) / "b.mdfx"), a);
  EXPECT_EQ(Run(Script("var r = new RandomAccessFile(\"$/c.mdfx\", \"rw\"); var m = new ModelBuffer(); "
                       "m.loadModel(\"$/a.mdfx\"); var w = m.writeModel(r); r.close(); return w;")
                    .c_str()),
            u"true");
  EXPECT_EQ(FileBytes(std::filesystem::path(dir.Path()) / "c.mdfx"), a);
  const std::u16string reads[][2] = {
      {u"$/a.mdfx", u"application/x-mdf"},   {u"$/a.mdfx", u""},
      {u"$/a.mdfx", u"APPLICATION/X-MDFX"}, {u"$/MODEL.GLB", u"modle/gltf+binary"},
      {u"$/MODEL.GLB", u"model/gltf-binary"},
  };
  std::u16string answers;
  for (const auto& row : reads) {
    const std::string path(row[0].begin(), row[0].end());
    const std::string type(row[1].begin(), row[1].end());
    answers += Run(Script("var s = new InputStream(\"" + path + "\"); var m = new ModelBuffer(); var ok = m.readModel(s, \"" +
                          type + "\"); s.close(); return ok;")
                       .c_str());
    answers += u",";
  }
  EXPECT_EQ(answers, u"false,true,true,true,false,");
}

// Every writer: a model saved, read back and saved again under the same
// name in another folder gives the same files byte for byte (textures too).
TEST_F(ModelBufferClass, EachFormatSavedReadAndSavedAgainIsTheSameBytes) {
  const std::filesystem::path folder(dir.Path());
  struct Format {
    const char* extension;
    const char* mime;
  };
  // ("application/x-mdf" names a reader only: saving under it writes the
  // standard file.)
  const Format formats[] = {{".mdfx", ""}, {".xmlmdf", "application/x-xmlmdf"}};
  for (const Format& format : formats) {
    const std::string ext = format.extension;
    std::filesystem::remove_all(folder / "one");
    std::filesystem::remove_all(folder / "two");
    std::filesystem::create_directories(folder / "one");
    std::filesystem::create_directories(folder / "two");
    const std::string mime = std::string("\"") + format.mime + "\"";
    EXPECT_EQ(Run(Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); var a = m.saveModel(\"$/one/m" + ext +
                         "\", " + mime + "); var n = new ModelBuffer(); var b = n.loadModel(\"$/one/m" + ext + "\", " +
                         mime + "); var c = n.saveModel(\"$/two/m" + ext + "\", " + mime +
                         "); return a + \",\" + b + \",\" + c + \",\" + (n.getMeshCount() == m.getMeshCount());")
                      .c_str()),
              u"true,true,true,true")
        << ext;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "one")) {
      ++files;
      const std::filesystem::path again = folder / "two" / entry.path().filename();
      ASSERT_TRUE(std::filesystem::exists(again)) << again;
      EXPECT_TRUE(FileBytes(again) == FileBytes(entry.path())) << ext << " " << entry.path().filename();
    }
    EXPECT_GE(files, 1u) << ext;
  }
}

// Truncated and corrupted model files of each reader: an answer, never a
// crash, a hang or a leak (the fixture's heap check), and the buffer stays
// usable.
TEST_F(ModelBufferClass, TruncatedAndCorruptFilesOfEachReaderAnswer) {
  ASSERT_EQ(Run(Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); "
                       "return m.saveModel(\"$/whole.mdfx\") + \",\" + "
                       "m.saveModel(\"$/whole.xmlmdf\", \"application/x-xmlmdf\");")
                    .c_str()),
            u"true,true");
  const std::filesystem::path folder(dir.Path());
  struct Source {
    const char* name;
    const char* extension;
  };
  const Source sources[] = {{"MODEL.GLB", ".glb"}, {"whole.mdfx", ".mdfx"}, {"whole.xmlmdf", ".xmlmdf"}};
  for (const Source& source : sources) {
    const std::string whole = FileBytes(folder / source.name);
    ASSERT_GT(whole.size(), 64u) << source.name;
    std::vector<std::string> variants;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{12}, size_t{20}, size_t{64}, whole.size() / 3,
                       whole.size() / 2, whole.size() - 1})
      variants.push_back(whole.substr(0, cut));
    // Count and length fields near the front set to all ones or to zero.
    for (size_t at : {size_t{8}, size_t{12}, size_t{16}, size_t{20}, size_t{24}, size_t{28}, size_t{40}}) {
      for (char fill : {'\xFF', '\x00'}) {
        std::string bad = whole;
        for (size_t k = at; k < at + 4 && k < bad.size(); ++k) bad[k] = fill;
        variants.push_back(bad);
      }
    }
    // Bytes flipped all over, the same ones every run.
    uint32_t seed = 12345;
    for (int round = 0; round < 8; ++round) {
      std::string bad = whole;
      for (int flips = 0; flips < 6; ++flips) {
        seed = seed * 1103515245u + 12345u;
        bad[(seed >> 8) % bad.size()] ^= static_cast<char>(1u << ((seed >> 4) & 7));
      }
      variants.push_back(bad);
    }
    for (size_t i = 0; i < variants.size(); ++i) {
      const std::string name = std::string("bad") + source.extension;
      {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << variants[i];
      }
      const std::u16string answer =
          Run(Script("var m = new ModelBuffer(); var ok = m.loadModel(\"$/" + name +
                     "\"); m.getMeshCount(); m.countOfTotalVertices(); m.clearBuffer(); "
                     "return ok == true || ok == false;")
                  .c_str());
      EXPECT_EQ(answer, u"true") << source.name << " variant " << i;
    }
  }
}

// Textures of the XML model file take their extension from the image type.
TEST_F(ModelBufferClass, XmlTexturesTakeTheImageTypesExtension) {
  // Within the test, as the image tests do: the codec tables count against the heap check.
  MirelGL::MGLImageDecoderManager::Initialize();
  MirelGL::MGLImageEncoderManager::Initialize();
  EXPECT_EQ(Run(Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); var i = new Image(); "
                       "i.createImage(4, 4, Image.formatARGB); i.fillImage(0xFF336699); "
                       "m.getTextureLibrary().addTextureAs(\"tex\", i); "
                       "var a = m.saveModel(\"$/x.xmlmdf\", \"application/x-xmlmdf\"); "
                       "var b = m.saveModel(\"$/y.xmlmdf\", \"Application/X-XmlMdf\", \"IMAGE/JPEG\"); "
                       "return a + \",\" + b;")
                    .c_str()),
            u"true,true");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "tex.zri"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "tex.jpg"));
  MirelGL::MGLImageDecoderManager::Finalize();
  MirelGL::MGLImageEncoderManager::Finalize();
}

// An instance answers its reference model's libraries.
TEST_F(ModelBufferClass, AnInstanceHasItsReferenceModelsLibraries) {
  for (const char16_t* name : {u"src", u"inst"})
    ctx->ReleaseObject(vm->CreateMember(ctx, name, ctx->NewPointer(nullptr, ctx->GetClassByPath(u"ModelBuffer"))));
  ASSERT_EQ(Run(Script("src = new ModelBuffer(); src.loadModel(\"$/MODEL.GLB\"); inst = new ModelBuffer(); return 0;").c_str()),
            u"0");
  auto engine = [this](const char16_t* name) {
    Kavren::KSObject* value = vm->GetMember(ctx, name);
    MirelGL::S3DModelBuffer* model = Kavren::ModelBufferOfObject(Kavren::KSNativeObject::GetNativeObjectOf(value));
    ctx->ReleaseObject(value);
    return model;
  };
  MirelGL::S3DModelBuffer* source = engine(u"src");
  MirelGL::S3DModelBuffer* instance = engine(u"inst");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->AttachReferenceModel(source), 0);
  EXPECT_EQ(Run(u"var a = inst.getTextureLibrary(); var b = inst.getTextureLibrary(); "
                u"return a.equals(src.getTextureLibrary()) + \",\" + a.equals(b) + \",\" + "
                u"inst.getMaterialLibrary().equals(src.getMaterialLibrary()) + \",\" + "
                u"inst.getPoseLibrary().equals(src.getPoseLibrary()) + \",\" + "
                u"src.getTextureLibrary().equals(src.getMaterialLibrary());"),
            u"true,true,true,true,false");
  // The instance goes first: a reference model outliving its instances is the engine's rule.
  for (const char16_t* name : {u"inst", u"src"}) ctx->ReleaseObject(vm->DeleteMember(ctx, name));
}

// Each mesh's vertex and index counts as tinygltf reads the primitives.
TEST_F(ModelBufferClass, MeshCountsAgreeWithTinyGltf) {
  tinygltf::Model doc;
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  const std::string bytes = ReadTestData("mirelgl/gltf/generated_sparse_normalized.glb");
  ASSERT_TRUE(loader.LoadBinaryFromMemory(&doc, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<unsigned>(bytes.size()), ""))
      << error;
  std::u16string expected;
  for (const tinygltf::Mesh& mesh : doc.meshes)
    for (const tinygltf::Primitive& p : mesh.primitives) {
      const size_t vertices = doc.accessors.at(static_cast<size_t>(p.attributes.at("POSITION"))).count;
      const size_t indices = doc.accessors.at(static_cast<size_t>(p.indices)).count;
      const std::string row = std::to_string(vertices) + ":" + std::to_string(indices) + ";";
      expected += std::u16string(row.begin(), row.end());
    }
  EXPECT_EQ(Run(Script("var m = new ModelBuffer(); m.loadModel(\"$/MODEL.GLB\"); var s = \"\"; "
                       "for (var k = 0; k < m.getMeshCount(); k++) { var i = new VertexBuffer.MeshInfo(); "
                       "m.getMeshInfoAt(i, k, 0); s = s + i.countVertex + \":\" + (i.countPrimitive * 3) + \";\"; } "
                       "return s;")
                    .c_str()),
            expected);
}

}  // namespace
