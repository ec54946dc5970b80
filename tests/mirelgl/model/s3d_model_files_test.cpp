// Whole models loaded and saved through the model buffer: the reader each
// path or type picks, a load replacing what the model held, the writers'
// texture formats, saving beside the old file, the partial bone readers
// and writers, and the import record of "meta_info".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/special_file.h"
#include "support/debug_capture.h"
#include "support/glb_container.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/stub_environment.h"
#include "support/temp_dir.h"
#include "system/s_chunk_file.h"
#include "system/s_file.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"

namespace MirelGL {
namespace s3d_model_files_test {

using MSystem::SString;
using MSystem::SXMLDocument;
using Bytes = std::vector<uint8_t>;

// A null pointer gives an empty string, so the results of lookups can be passed in directly. Each
// unit of 128 or more becomes one '?', so two names that differ only in such units read the same;
// the names in these tests are plain ASCII.
std::string Utf8(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 128 ? static_cast<char>(*s) : '?';
  return out;
}
// Each byte becomes one UTF-16 unit with no decoding, so the result is right only for ASCII text.
// Every path given to the engine goes through here, the temporary folder's included.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- Fixture models ----

// Models told apart by their names, place and size.
struct Shape {
  // Put before the texture, material and bone names, so entries of two differently prefixed models
  // never share a name. A test can then ask for "old_hip" after a load and know from a null answer
  // that the old bones are gone.
  const char16_t* prefix;
  // The left edge of the first triangle, and also part of the leg's bone handle, whose z is x + 2.
  // Models with different x therefore differ in positions and in physics tips.
  float x;
  // One triangle of three vertices each, so a model with 2 meshes has 6 positions and its weight
  // maps have 6 entries.
  uint32_t meshes;
  // Marks the leg alone; the hip never becomes a physics bone.
  bool physics;
};

// Callers mostly take GetString() from the returned temporary, so that pointer may be used only
// within the same full expression.
SString Named(const char16_t* prefix, const char16_t* name) {
  SString s(prefix);
  s += name;
  return s;
}

// The bone is entered twice: in the model's table under its name, and in the scene tree below its
// parent. Both are needed, since GetBoneAs looks in the table while the parent shown by Summary
// comes from the tree. Nothing in these tests deletes the bone afterwards.
S3DModelBoneSpace* AddBone(S3DModelBuffer& m, const SString& name, S3DScene::Space* parent) {
  auto* bone = new S3DModelBoneSpace;
  m.AddBoneAs(name.GetString(), bone);
  bone->SetOwnerModel(&m);
  parent->AddSpace(bone);
  return bone;
}

// The leg bent (bone poses are not part of the model files).
void Pose(S3DModelBuffer& m, const SString& leg) {
  // Needs a leg already added under this name. If it is missing, the assertion returns from Pose
  // only and the calling test goes on, with the failure recorded.
  S3DModelBoneSpace* bone = m.GetBoneAs(leg.GetString());
  ASSERT_NE(bone, nullptr);
  // 0.36 + 0.64 = 1, so the pair 0.6 and 0.8 is the sine and cosine of one angle and the matrix
  // turns without scaling. The matrices must be updated afterwards, as SkinnedPositions draws from
  // the updated state.
  bone->SetLocalMatrix(S3DMatrix().RotateOnZ(0.6, 0.8));
  EXPECT_EQ(m.UpdateBoneMatrices(), 0);
}

// A texture, a material, `meshes` triangles and two weighted bones (the
// second a physics bone when asked), skinned.
void Build(S3DModelBuffer& m, const Shape& s) {
  // The assertions here return from Build alone, so after a failure the test runs on with a
  // half-built model. The size of 4 by 2 matters: the texture tests decode the saved image and
  // expect exactly that width and height.
  auto* image = new MGLImage;
  ASSERT_EQ(image->CreateImage(4, 2, 0x4000001, 32, 0), 0);
  ASSERT_EQ(m.GetTextureLibrary().AddNewTextureAs(Named(s.prefix, u"tex").GetString(), image), 0);
  auto* material = new S3DMaterial;
  ASSERT_EQ(m.GetMaterialLibrary().AddNewMaterialAs(Named(s.prefix, u"mat").GetString(), material), 0);
  for (uint32_t k = 0; k < s.meshes; ++k) {
    // Each mesh lies one unit to the right of the one before. With s.x = 5 and two meshes, the x
    // values are 5, 6, 5 and then 6, 7, 6, so a swapped or lost mesh shows in the positions.
    const float x = s.x + float(k);
    const S4DFloatVector p[3] = {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x, 1, 0, 1}};
    const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(m.AddIndexedTriangleList(material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
  }
  // The hip hangs under the root and the leg under the hip. This chain lets the tests check that
  // parents survive a save, as a flat list of bones would read the same in any tree.
  S3DModelBoneSpace* hip = AddBone(m, Named(s.prefix, u"hip"), &m.GetRootBone());
  S3DModelBoneSpace* leg = AddBone(m, Named(s.prefix, u"leg"), hip);
  hip->SetBoneHandle(S3DVector{0, 1, 0});
  leg->SetLocalPosition(S3DVector{0, 1, 0});
  // Ties the handle to the shape: for x = 5 it is (0, 0, 7). The replacement test compares this
  // value with the tip of the physics state after a load.
  leg->SetBoneHandle(S3DVector{0, 0, s.x + 2});
  if (s.physics) leg->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  const uint32_t n = 3 * s.meshes;
  std::vector<float> wHip(n), wLeg(n);
  for (uint32_t v = 0; v < n; ++v) {
    // The leg's weights run 0, 0.25, 0.5, 0.75 and start again, and the hip takes the rest, so
    // each vertex sums to 1. Vertex 3, for instance, has 0.75 for the leg and 0.25 for the hip.
    // Quarters are exact in binary, so saved weights can be compared without a tolerance.
    wLeg[v] = 0.25f * float(v % 4);
    wHip[v] = 1.0f - wLeg[v];
  }
  hip->SetWeightMap(&m, 0, 0, n, wHip.data());
  leg->SetWeightMap(&m, 0, 0, n, wLeg.data());
  S4DFloatMatrix toLeg;
  // Takes back the leg's own offset of 1 in y, so that vertices in mesh space are brought to the
  // leg's place before the bone moves them.
  toLeg.m[1][3] = -1.0f;
  for (uint32_t k = 0; k < s.meshes; ++k) leg->SetMeshMatrices(int32_t(k), toLeg, S4DFloatMatrix());
  // Weights and mesh matrices must be in place before the bones are finished, and the flags must
  // be set before the physics flag is refreshed. The pose comes last, since it updates matrices of
  // bones that have to be complete by then.
  ASSERT_EQ(m.FinishBones(), 0);
  m.RefreshPhysicsFlag();
  Pose(m, Named(s.prefix, u"leg"));
}

// What a model holds, as text: meshes, pools, libraries, bones with their
// names, parents, weights and bindings, and the physics flag.
std::string Summary(S3DModelBuffer& m) {
  // Tests compare whole models by comparing these texts. Poses, local positions, bone handles and
  // texture pixels are not in it, so a test that cares for one of them checks it separately.
  // Numbers are printed with the stream's default of six digits, so smaller differences do not
  // show.
  std::ostringstream s;
  s << "meshes " << m.GetPrimitiveRecordCount() << " positions " << m.GetPositionCount() << "\n";
  for (uint32_t i = 0; i < m.GetPrimitiveRecordCount(); ++i) {
    const S3DModelBuffer::PrimitiveRecord* r = m.GetPrimitiveRecord(int32_t(i));
    // A mesh without a material prints "-" instead of asking the library for the name of a null
    // material.
    s << " mesh " << r->typePrimitive << " " << r->countVertex << " "
      << Utf8(r->pMaterial ? m.GetMaterialLibrary().GetMaterialIdentityOf(r->pMaterial) : u"-") << " bound "
      << r->boneBindings.GetLength() << ":";
    for (uint32_t v = 0; v < r->countVertex; ++v) {
      // Positions of all meshes share one pool, and each record gives where its own begin. Vertex
      // v of a mesh is entry iFirstPosition + v, not entry v.
      const S4DFloatVector* p = m.GetPosition(uint32_t(r->iFirstPosition) + v);
      s << " " << p->x << "," << p->y << "," << p->z;
    }
    s << "\n";
  }
  s << "textures";
  for (uint32_t i = 0; i < m.GetTextureLibrary().GetOwnTextureCount(); ++i)
    s << " " << Utf8(m.GetTextureLibrary().GetTextureIdentityAt(int32_t(i)));
  s << "\nmaterials";
  for (int32_t i = 0; i < m.GetMaterialLibrary().GetMaterialCount(); ++i)
    s << " " << Utf8(m.GetMaterialLibrary().GetMaterialIdentityAt(i));
  s << "\nroot children " << m.GetRootBone().GetSpaceCount() << " physics " << m.HasPhysicsBones() << "\n";
  for (uint32_t i = 0; i < m.GetBoneCount(); ++i) {
    S3DModelBoneSpace* bone = m.GetBoneAt(i);
    const SString& key = m.GetBoneTable().GetTagAt(i);
    S3DScene::Space* parent = bone->GetParentSpace();
    // The name is kept in two places, as the table's key and in the bone itself, and a load has to
    // change both. When they differ the word "misnamed" appears, which the test with the cut file
    // searches for.
    s << " bone " << Utf8(key.GetString()) << (bone->GetName() == key.GetString() ? "" : " (misnamed)") << " under "
      << (parent == &m.GetRootBone() ? "root" : parent ? Utf8(static_cast<S3DModelBoneSpace*>(parent)->GetBoneName())
                                                      : "nothing")
      << " flags " << bone->GetBoneFlags() << " weights";
    // Weights are read over the whole position pool and not per mesh, so a weight map put at the
    // wrong offset changes the text.
    for (uint32_t v = 0; v < m.GetPositionCount(); ++v) s << " " << bone->GetWeight(v);
    uint32_t count = 0;
    bone->GetBindings(count);
    s << " bindings " << count << "\n";
  }
  return s.str();
}

// The skinned positions of every mesh, as the device draws them.
std::vector<float> SkinnedPositions(S3DModelBuffer& m) {
  std::vector<float> out;
  for (uint32_t i = 0; i < m.GetPrimitiveRecordCount(); ++i) {
    const uint32_t n = m.GetPrimitiveRecord(int32_t(i))->countVertex;
    // Both arrays need room for every vertex of the mesh, since the call fills them through bare
    // pointers. Other members of info stay zero from the braces. The result holds x, y and z in
    // mesh order, three floats per vertex, and is compared exactly.
    std::vector<S4DFloatVector> p(n), nm(n);
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = p.data();
    info.pvNormal = nm.data();
    EXPECT_EQ(m.GetMeshInfoAt(info, int32_t(i), n, 0, 2), 0);
    for (const S4DFloatVector& v : p) out.insert(out.end(), {v.x, v.y, v.z});
  }
  return out;
}

// A GLB of one triangle (positions only).
Bytes MinimalGlb() {
  // The lengths in the JSON must fit the chunk built below: 3 positions of 3 floats take 36 bytes,
  // 3 indices of 4 bytes take 12, together 48. The index view therefore begins at byte 36.
  // Changing one of the arrays means changing these numbers too.
  std::string json =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":48}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
      R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}],)"
      R"("materials":[{"name":"m"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
      R"("nodes":[{"mesh":0}],)"
      R"("scenes":[{"nodes":[0]}],"scene":0})";
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32_t indices[3] = {0, 1, 2};
  Bytes chunk(sizeof positions + sizeof indices);
  std::memcpy(chunk.data(), positions, sizeof positions);
  std::memcpy(chunk.data() + sizeof positions, indices, sizeof indices);
  return test_support::PackGlb(json, chunk);
}

// A chunk file of the older format holding no sections.
Bytes OlderFormatFile() {
  test_support::MemoryFile out;
  MSystem::SChunkFile w;
  MSystem::SChunkFile::Header header;
  header.Initialize(StdModelFormat::formatOlder, "old model");
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The file is closed before its bytes are taken.
  EXPECT_EQ(w.Open(&out, false, 1, &header), 0);
  w.Close();
  return out.Contents();
}

// Gives each test an empty folder of its own and two spellings of a path: Os for the standard
// library, P for the engine. The helpers that write models call the writers directly, so a test of
// loading does not depend on how SaveModel picks a writer or replaces a file.
class ModelFilesTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The order matters: Start comes after the base class's SetUp, and TearDown calls Clear before
    // the base class's TearDown. What Start sets up thus lives wholly between the two calls of the
    // base class.
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  std::string Os(const std::string& name) const { return dir.Path() + "/" + name; }
  std::u16string P(const std::string& name) const { return Wide(Os(name)); }
  // Makes missing parent folders first, so names such as "d.v2/model" work. An old file of the
  // name is cut to nothing before the bytes go in.
  void Put(const std::string& name, const Bytes& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Os(name)).parent_path());
    std::ofstream(Os(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A file that cannot be opened gives an empty vector and no error, so a comparison with known
  // bytes fails for a missing file as well.
  Bytes Get(const std::string& name) const {
    std::ifstream in(Os(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Written by the model file writers themselves.
  void WriteWith(S3DModelSaverInterface& saver, S3DModelBuffer& m, const std::string& name) const {
    // The file stays the caller's: WriteModel only writes to it, and it is deleted here, which has
    // to happen before the test reads the path back. With the XML writer the textures also land as
    // files in the same folder.
    std::filesystem::create_directories(std::filesystem::path(Os(name)).parent_path());
    MSystem::SFile* file = MSystem::SFile::NewOpen(P(name).c_str(), 0x85);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(saver.WriteModel(file, &m), 0);
    delete file;
  }
  void WriteStandard(S3DModelBuffer& m, const std::string& name) const {
    S3DStdModelSaver saver;
    WriteWith(saver, m, name);
  }
  void WriteXML(S3DModelBuffer& m, const std::string& name) const {
    S3DStdXMLModelSaver saver;
    WriteWith(saver, m, name);
  }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before tests compare them
    // with a list. Only one level is read: a subfolder appears by its name, what it contains does
    // not.
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool Holds(const Bytes& file, const Bytes& part) {
    return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
  }
  // Little-endian units of ASCII text: "im" becomes 'i', 0, 'm', 0. The standard model file holds
  // its strings in this form, so Holds needs it to find a type name there.
  static Bytes Utf16(const std::string& s) {
    Bytes b;
    for (char c : s) b.insert(b.end(), {uint8_t(c), 0});
    return b;
  }
  TempDir dir;
};

// ---- Choosing the reader ----

TEST_F(ModelFilesTest, TheReaderFollowsTheExtensionOrTheType) {
  // The same model is written in both forms, and the XML writer leaves "s_tex.zri" beside it. That
  // texture file is read before the loop and put next to each case's file, because the XML form
  // only names its texture.
  S3DModelBuffer source;
  Build(source, Shape{u"s_", 0, 2, false});
  WriteStandard(source, "standard.bin");
  WriteXML(source, "xml.bin");
  const Bytes standard = Get("standard.bin");
  const Bytes xml = Get("xml.bin");
  const Bytes older = OlderFormatFile();
  const Bytes glb = MinimalGlb();
  struct Case {
    std::string path;
    const char16_t* type;
    const Bytes* bytes;
    int32_t result;
    uint32_t meshes;  // after the read
  };
  // The counts tell the outcomes apart: 2 comes from the source model, 1 from the GLB, 0 from a
  // refused file or from the older file without sections. The model loaded into starts with 3
  // meshes, so 3 would mean that nothing was replaced.
  const Case cases[] = {
      {"d.v2/model", nullptr, &standard, 0, 2},  // no extension: the standard reader
      {"d.v2/model", u"application/x-xmlmdf", &xml, 0, 2},
      {"x.MDFX", nullptr, &standard, 0, 2},
      {"x.xmlmdf", nullptr, &standard, 1, 0},  // the XML reader refuses the binary file
      {"x.Mdf", nullptr, &older, 0, 0},
      {"x.mdf", nullptr, &xml, 1, 0},  // the older format's reader refuses the XML file
      {"x.gltf", nullptr, &standard, 0, 2},  // no row: the standard reader
      {"x.vrm", nullptr, &glb, 0, 1},
      {"x.GLB", nullptr, &standard, 1, 0},  // the glTF reader refuses it
      {"a\\b.c\\m", nullptr, &standard, 0, 2},
      {"a/b.c/m", nullptr, &standard, 0, 2},
      {"x.", nullptr, &standard, 0, 2},
      {"x.mdfx", u"", &standard, 0, 2},  // an empty type counts as none
      {"x.mdfx", u"application/x-xmlmdf", &standard, 1, 0},  // a type goes before the extension
      {"x.mdfx", u"APPLICATION/X-MDF", &older, 0, 0},
      {"x.mdfx", u"application/x-mdf", &xml, 1, 0},
      {"x.mdfx", u"model/gltf-binary", &standard, 0, 2},  // no row: the standard reader
      {"x.mdfx", u"text/plain", &standard, 0, 2},
      {"x.mdfx", u"modle/gltf+binary", &glb, 0, 1},
  };
  const Bytes texture = Get("s_tex.zri");
  for (const Case& c : cases) {
    // The engine reads a backslash as a folder separator.
    std::string os = c.path;
    // LoadModel still gets the path with its backslashes; only the file system calls of the test
    // need slashes. Both "a" cases thus use the same file, found through two spellings.
    std::replace(os.begin(), os.end(), '\\', '/');
    std::filesystem::remove_all(dir.Path() + "/a");
    Put(os, *c.bytes);
    // For a bare name such as "x.mdfx" the parent path is empty and the texture goes straight into
    // the test's folder.
    Put((std::filesystem::path(os).parent_path() / "s_tex.zri").string(), texture);
    S3DModelBuffer model;
    Build(model, Shape{u"old_", 10, 3, false});
    EXPECT_EQ(model.LoadModel(P(c.path).c_str(), c.type), c.result) << c.path;
    EXPECT_EQ(model.GetPrimitiveRecordCount(), c.meshes) << c.path;
    EXPECT_EQ(model.GetBoneAs(u"old_hip"), nullptr) << c.path;  // replaced, whatever the reader said
    std::filesystem::remove(Os(os));
  }
}

TEST_F(ModelFilesTest, ReadModelPicksByTypeAndNothingOpenLeavesTheModel) {
  S3DModelBuffer source;
  Build(source, Shape{u"s_", 0, 2, false});
  WriteStandard(source, "m.bin");
  struct Case {
    const char16_t* type;
    int32_t result;
  };
  // Types match in any letter case, a type without a reader falls back to the standard one, and
  // the XML reader refuses these binary bytes with 1.
  for (const Case& c : {Case{u"APPLICATION/X-MDFX", 0}, Case{u"application/x-xmlmdf", 1}, Case{nullptr, 0},
                        Case{u"image/png", 0}}) {
    S3DModelBuffer model;
    // Opened anew for each case, since a read moves the file's position. ReadModel does not take
    // the file over, so it is deleted here.
    MSystem::SFile* file = MSystem::SFile::NewOpen(P("m.bin").c_str(), 0x12);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(model.ReadModel(file, c.type), c.result) << Utf8(c.type);
    delete file;
  }
  S3DModelBuffer model;
  Build(model, Shape{u"old_", 0, 3, true});
  // These calls fail before anything is open, and the model must keep what it held. That differs
  // from a file that opens but is refused by its reader, where the old content is gone.
  const std::string before = Summary(model);
  EXPECT_EQ(model.LoadModel(P("missing.mdfx").c_str(), nullptr), 1);
  EXPECT_EQ(model.LoadModel(nullptr, nullptr), 1);
  EXPECT_EQ(model.ReadModel(nullptr, nullptr), 1);
  EXPECT_EQ(model.SaveModel(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(model.WriteModel(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Summary(model), before);
}

// ---- Replacing the model ----

TEST_F(ModelFilesTest, ALoadReplacesEverythingTheModelHeldByExtensionAndByType) {
  S3DModelBuffer second;
  Build(second, Shape{u"new_", 5, 2, false});
  ASSERT_EQ(second.GetMetaInfo().ParseText(u"<meta_info><import src_file=\"b.obj\"/></meta_info>", nullptr), 0);
  WriteStandard(second, "second.mdfx");
  S3DModelBuffer fresh;
  ASSERT_EQ(fresh.LoadModel(P("second.mdfx").c_str(), nullptr), 0);
  // The expected text comes from a clean load and not from the model that was saved, so the
  // comparison shows only what the earlier content of the target might have left behind.
  const std::string wanted = Summary(fresh);
  EXPECT_NE(wanted.find("bone new_leg under new_hip"), std::string::npos) << wanted;

  S3DModelBuffer reference;
  Build(reference, Shape{u"ref_", 0, 1, false});
  const std::string referenceBefore = Summary(reference);
  // Way 0 loads by extension over a full model, way 1 does the same by type, and way 2 loads by
  // extension into a model that was attached to a reference.
  for (int way = 0; way < 3; ++way) {
    const char16_t* type = way == 1 ? u"application/x-mdfx" : nullptr;
    S3DModelBuffer used;
    if (way == 2) {
      ASSERT_EQ(used.AttachReferenceModel(&reference), 0);  // an instance becomes a model of its own
    } else {
      Build(used, Shape{u"old_", 0, 3, true});
    }
    ASSERT_EQ(used.GetMetaInfo().ParseText(u"<meta_info><import src_file=\"a.obj\"/></meta_info>", nullptr), 0);
    // Ways 0 and 1 start with a physics bone, so a flag left standing by the load would show in
    // the summary, as the new model has none. Way 2 refers to a model without physics.
    ASSERT_EQ(used.HasPhysicsBones(), way != 2);
    ASSERT_EQ(used.LoadModel(P("second.mdfx").c_str(), type), 0);
    EXPECT_EQ(used.GetReferenceModel(), nullptr);
    EXPECT_EQ(Summary(used), wanted) << Utf8(type);
    EXPECT_EQ(SkinnedPositions(used), SkinnedPositions(fresh)) << Utf8(type);
    S3DModelBuffer::ImportInfo info;
    ASSERT_EQ(used.GetImportInfo(info), 0);
    EXPECT_EQ(Utf8(info.src_file), "b.obj");
    // The root bone stands for this model and carries no weights of its own.
    EXPECT_EQ(used.GetRootBone().GetOwnerModel(), &used);
    EXPECT_EQ(used.GetRootBone().GetWeightLength(), 0u);
    for (uint32_t i = 0; i < used.GetBoneCount(); ++i) {
      // The tip of the physics state has to begin at the bone handle of the loaded file: z is 7
      // for the leg and 0 for the hip. A tip left from before the handle was read would differ.
      const S3DModelBoneSpace* bone = used.GetBoneAt(i);
      EXPECT_EQ(bone->GetPhysicsState().tip.z, bone->GetBoneHandle().z) << i;
      EXPECT_EQ(bone->GetPhysicsState().tip.y, bone->GetBoneHandle().y) << i;
    }
  }
  // The attached model must come out of this unchanged: loading into the instance lets go of the
  // reference instead of emptying what the two shared.
  EXPECT_EQ(Summary(reference), referenceBefore);
}

TEST_F(ModelFilesTest, LoadingOneFileTwiceGivesItsMarkersAndDivisionsOnce) {
  S3DModelBuffer source;
  Build(source, Shape{u"s_", 0, 2, false});
  SXMLDocument markers;
  ASSERT_EQ(markers.ParseText(u"<markers><collider id=\"hit\" shape=\"tube\" radius=\"2.5\"/></markers>", nullptr), 0);
  source.ReadMarkersXML(*markers.GetChildTag(SXMLDocument::tagElement, u"markers"));
  // A member naming fewer targets than its division: the standard writer
  // ends its list with -1, which the reader takes as empty names.
  auto* division = new S3DModelBuffer::MeshDivision;
  // The division has two target names while its member gets one, which makes the list shorter than
  // the division. The new objects are handed over to the division and the model and are not
  // deleted here.
  division->AddName(u"smile");
  division->AddName(u"frown");
  division->AddMember(u"face")->targetNames.Add(new SString(u"smile_face"));
  source.AddMeshDivisionAs(u"head", division);
  for (const char* name : {"m.mdfx", "m.xmlmdf"}) {
    if (std::string(name) == "m.mdfx") {
      WriteStandard(source, name);
    } else {
      WriteXML(source, name);
    }
    S3DModelBuffer model;
    // One model takes the same file twice. If the second load added to the first, there would be 2
    // markers or 2 members in round 1 instead of 1.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(model.LoadModel(P(name).c_str(), nullptr), 0) << name << " " << round;
      EXPECT_EQ(model.GetMarkerCount(), 1u) << name;
      const S3DModelBuffer::MeshDivision* head = model.GetMeshDivisionAs(u"head");
      ASSERT_NE(head, nullptr) << name;
      EXPECT_EQ(model.GetMeshDivisions().GetLength(), 1u) << name;
      ASSERT_EQ(head->GetMemberCount(), 1u) << name;
      const S3DModelBuffer::MeshDivision::Member* member = head->GetMemberAt(0);
      // At least one and not exactly one, because the standard form may fill the list up to the
      // division's two names with empty ones. The first must be the real target in both forms.
      ASSERT_GE(member->targetNames.GetLength(), 1u) << name;
      EXPECT_EQ(Utf8(member->targetNames.GetAt(0)->GetString()), "smile_face") << name;
    }
  }
}

TEST_F(ModelFilesTest, AFileCutInItsBonesKeepsTheMeshesReadBeforeAndCurrentNames) {
  S3DModelBuffer source;
  Build(source, Shape{u"s_", 0, 2, false});
  WriteStandard(source, "whole.mdfx");
  Bytes whole = Get("whole.mdfx");
  // The bone section's own head, and its bytes cut short: its length
  // then passes the file's end.
  const std::string tag = StdModelFormat::tagBones;
  const auto at = std::search(whole.begin(), whole.end(), tag.begin(), tag.end());
  ASSERT_NE(at, whole.end());
  const size_t bones = size_t(at - whole.begin());
  // The section's 16-byte head stays with 6 bytes of its content. The meshes stand earlier in the
  // file and are whole, which is why the load reports a failure and still leaves 2 meshes, with
  // the old bones gone.
  whole.resize(bones + 16 + 6);
  Put("cut.mdfx", whole);

  S3DModelBuffer model;
  Build(model, Shape{u"old_", 0, 1, true});
  const int32_t result = model.LoadModel(P("cut.mdfx").c_str(), nullptr);
  EXPECT_NE(result, 0);
  EXPECT_EQ(model.GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(model.GetBoneAs(u"old_hip"), nullptr);
  // Bones may or may not have been read before the cut, so the count is left open. Whatever is
  // there must have its table key and its own name in step.
  for (uint32_t i = 0; i < model.GetBoneCount(); ++i)
    EXPECT_EQ(model.GetBoneAt(i)->GetName(), model.GetBoneTable().GetTagAt(i).GetString()) << i;
  EXPECT_EQ(Summary(model).find("misnamed"), std::string::npos);
}

// ---- Writing ----

TEST_F(ModelFilesTest, TheWriterAndItsTextureFormatFollowTheTypes) {
  // The first bytes of PNG, JPEG and BMP data, used to tell the real format of a texture apart
  // from the extension or type name it is stored under.
  const Bytes png = {0x89, 'P', 'N', 'G'};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF};
  const Bytes bitmap = {'B', 'M'};
  struct Case {
    const char16_t* type;
    const char16_t* image;
    bool xml;
    std::string textureFile;  // XML: the file beside the model
    const Bytes* signature;   // in the texture file or the standard file
    std::string mime;         // the texture format the file names
  };
  // A null and an empty image type both mean "image/x-zri". The type is matched in any letter case
  // but written as given, so "IMAGE/PNG" gives a ".png" file and stays in capitals in the model.
  // BMP data has no extension of its own here and is stored as ".zri".
  const Case cases[] = {
      {u"application/x-xmlmdf", u"image/jpeg", true, "t_tex.jpg", &jpeg, "image/jpeg"},
      {u"APPLICATION/X-XMLMDF", u"IMAGE/PNG", true, "t_tex.png", &png, "IMAGE/PNG"},
      {u"application/x-xmlmdf", u"image/bmp", true, "t_tex.zri", &bitmap, "image/bmp"},
      {u"application/x-xmlmdf", nullptr, true, "t_tex.zri", nullptr, "image/x-zri"},
      {u"application/x-xmlmdf", u"", true, "t_tex.zri", nullptr, "image/x-zri"},
      {nullptr, u"image/png", false, "", &png, "image/png"},
      {u"application/x-mdfx", nullptr, false, "", nullptr, "image/x-zri"},
      {u"application/x-mdfx", u"", false, "", nullptr, "image/x-zri"},
  };
  for (const Case& c : cases) {
    // A folder for each case, so the exact list of files can be checked without leftovers of the
    // case before.
    TempDir folder;
    const std::string path = folder.Path() + "/m.model";
    S3DModelBuffer model;
    Build(model, Shape{u"t_", 0, 1, false});
    MSystem::SFile* file = MSystem::SFile::NewOpen(Wide(path).c_str(), 0x85);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(model.WriteModel(file, c.type, c.image), 0) << c.mime;
    delete file;
    std::ifstream in(path, std::ios::binary);
    const Bytes written{std::istreambuf_iterator<char>(in), {}};
    if (c.xml) {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"m.model", c.textureFile})) << c.mime;
      const std::string text(written.begin(), written.end());
      EXPECT_NE(text.find("mime=\"" + c.mime + "\""), std::string::npos) << text;
      std::ifstream tin(folder.Path() + "/" + c.textureFile, std::ios::binary);
      const Bytes texture{std::istreambuf_iterator<char>(tin), {}};
      if (c.signature) {
        // Longer than the signature, so a file of nothing but the opening bytes does not pass, and
        // std::equal never reads past the end of the texture.
        EXPECT_TRUE(texture.size() > c.signature->size() &&
                    std::equal(c.signature->begin(), c.signature->end(), texture.begin()))
            << c.mime;
      }
      // The texture decodes back to its size.
      MSystem::SFile* t = MSystem::SFile::NewOpen(Wide(folder.Path() + "/" + c.textureFile).c_str(), 0x12);
      ASSERT_NE(t, nullptr);
      MGLImage image;
      EXPECT_EQ(MGLImageDecoderManager::DecodeImage(&image, t, 0), 0) << c.mime;
      EXPECT_EQ(image.GetWidth(), 4) << c.mime;
      EXPECT_EQ(image.GetHeight(), 2) << c.mime;
      delete t;
    } else {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << c.mime;
      // The standard form keeps its texture inside the model file, so there is exactly one file
      // and the type name is searched in it as UTF-16. The PNG signature must be there when PNG
      // was asked for and must be missing otherwise.
      EXPECT_TRUE(Holds(written, Utf16(c.mime))) << c.mime;
      EXPECT_EQ(Holds(written, png), c.signature == &png) << c.mime;
      S3DModelBuffer back;
      ASSERT_EQ(back.LoadModel(Wide(path).c_str(), u"application/x-mdfx"), 0) << c.mime;
      MGLImageObject* texture = back.GetTextureLibrary().GetTextureAs(u"t_tex", true);
      ASSERT_NE(texture, nullptr) << c.mime;
      EXPECT_EQ(texture->GetWidth(), 4) << c.mime;
    }
  }
}

TEST_F(ModelFilesTest, SavedModelsLoadBackWithTheSameTablesAndImportRecord) {
  struct Case {
    std::string name;
    const char16_t* type;
    const char16_t* image;
  };
  for (const Case& c : {Case{"m.mdfx", nullptr, nullptr}, Case{"m.xmlmdf", u"application/x-xmlmdf", u"image/png"}}) {
    TempDir folder;
    const std::u16string path = Wide(folder.Path() + "/" + c.name);
    S3DModelBuffer model;
    Build(model, Shape{u"r_", 0.5f, 2, true});
    S3DModelBuffer::ImportInfo info;
    // Flag 1 asks for the import part. scale_y is left at its default and has to come back as 1;
    // the other scales, 2.5 and 0.125, are exact in binary and can be compared with ==.
    info.flags = 1;
    info.scale_x = 2.5f;
    info.scale_z = 0.125f;
    info.src_file = u"source.obj";
    ASSERT_EQ(model.SetImportInfo(info), 0);
    ASSERT_EQ(model.SaveModel(path.c_str(), c.type, c.image), 0) << c.name;
    S3DModelBuffer back;
    ASSERT_EQ(back.LoadModel(path.c_str(), nullptr), 0) << c.name;
    EXPECT_EQ(Summary(back), Summary(model)) << c.name;
    // The file carries no pose, so the loaded leg is straight until it is bent the same way.
    // Without this the skinned positions of the two models would differ although the files are
    // right.
    Pose(back, u"r_leg");
    EXPECT_EQ(SkinnedPositions(back), SkinnedPositions(model)) << c.name;
    S3DModelBuffer::ImportInfo read;
    ASSERT_EQ(back.GetImportInfo(read), 0) << c.name;
    EXPECT_EQ(read.flags, 1u);
    EXPECT_EQ(read.scale_x, 2.5f);
    EXPECT_EQ(read.scale_y, 1.0f);
    EXPECT_EQ(read.scale_z, 0.125f);
    EXPECT_EQ(Utf8(read.src_file), "source.obj");
    // Only the model (and for XML its texture) remain: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), c.type ? 2u : 1u) << c.name;
  }
}

// ---- Saving beside the old file ----

// Files through a settings object: writes fail after a byte budget, and
// its opener may refuse renames or place temporary files elsewhere.
class FailingFile : public MSystem::SFile {
 public:
  // Models a disk that fills up: the write that passes the budget stores only the part that fits
  // and returns that shorter count, and later ones store nothing. With a budget of 100 and writes
  // of 60 bytes, the first returns 60, the second 40, the third 0. The cast is exact, as the
  // budget is below a 32-bit value there.
  uint32_t Write(const void* data, uint32_t bytes) override {
    if (budget < bytes) {
      const uint32_t part = static_cast<uint32_t>(budget);
      budget = 0;
      return part ? SFile::Write(data, part) : 0;
    }
    budget -= bytes;
    return SFile::Write(data, bytes);
  }
  uint64_t budget = UINT64_MAX;
};

// Hands each file operation on to the plain SFile functions unless one of its switches is set. The
// switches stay as they are until a test changes them, so a test going through several cases sets
// them anew for each.
class TestOpener : public MSystem::SFileOpener {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    if (refuseOpen) return nullptr;
    auto* file = new FailingFile;
    if (file->Open(path, flags) != 0) {
      delete file;
      return nullptr;
    }
    // Only files opened for writing get the budget; reads through the same opener keep the
    // unlimited default.
    if (flags & MSystem::openWrite) file->budget = writeBudget;
    return file;
  }
  bool IsExistingFile(const char16_t* path) override { return MSystem::SFile::PlainIsExistingFile(path); }
  int32_t GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) override {
    return MSystem::SFile::PlainGetFileStatus(path, status);
  }
  void ListFiles(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  int32_t RemoveFile(const char16_t* path) override { return MSystem::SFile::PlainRemoveFile(path); }
  int32_t RenameFile(const char16_t* from, const char16_t* to) override {
    // Answers failure without touching either file, so the save still has its temporary and must
    // both fall back and clean up.
    return refuseRenames ? 1 : MSystem::SFile::PlainRenameFile(from, to);
  }
  int32_t GetRealPath(SString& real, const char16_t* path) override {
    real = path;
    const uint32_t n = real.GetTextLength();
    // Only the answer changes, no file is moved: "m.mdfx" is reported as itself, while a name
    // ending in ".tmp" is reported in another folder. The length test comes first because path + n
    // - 4 would point before the text for a shorter one.
    if (moveTemporaries && n > 4 && SString(path + n - 4).Compare(u".tmp") == 0) real.SetString(u"/elsewhere/t.tmp");
    return 0;
  }
  uint64_t writeBudget = UINT64_MAX;
  bool refuseOpen = false;
  bool refuseRenames = false;
  bool moveTemporaries = false;
};

class TestSettings : public test_support::StubEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    // Files opened through the settings and through its default opener end in the same object, so
    // one switch reaches every open, rename and removal of a save.
    return opener.OpenFile(path, flags);
  }
  MSystem::SFileOpener* GetDefaultOpener() override { return &opener; }
  TestOpener opener;
};

// Adds to the fixture an old model file on disk, a different model in memory to save over it, and
// settings whose file operations can be made to fail. oldBytes is the content a failed save has to
// leave.
class SafeSavingTest : public ModelFilesTest {
 protected:
  void SetUp() override {
    ModelFilesTest::SetUp();
    previous = MSystem::SEnvironmentInterface::GetDefault();
    MSystem::SEnvironmentInterface::SetDefault(&settings);
    // Made on the heap so that TearDown can delete it before the base fixtures finish. A plain
    // member would live until the fixture itself is destroyed, after the base TearDown has run.
    model = new S3DModelBuffer;
    Build(*model, Shape{u"n_", 3, 2, false});
    S3DModelBuffer old;
    Build(old, Shape{u"o_", 0, 1, false});
    WriteStandard(old, "m.mdfx");
    oldBytes = Get("m.mdfx");
  }
  void TearDown() override {
    // settings is a member of this fixture, so the default must point elsewhere before the fixture
    // goes away.
    MSystem::SEnvironmentInterface::SetDefault(previous);
    delete model;
    ModelFilesTest::TearDown();
  }
  MSystem::SEnvironmentInterface* previous = nullptr;
  TestSettings settings;
  S3DModelBuffer* model = nullptr;
  Bytes oldBytes;
};

TEST_F(SafeSavingTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  for (const char16_t* type : {static_cast<const char16_t*>(nullptr), u"application/x-xmlmdf"}) {
    // A budget of 0 fails at the first write, 100 and 1000 after part of the model is out. In each
    // case the half-written temporary has to be removed and the old file must keep its bytes.
    for (uint64_t budget : {uint64_t{0}, uint64_t{100}, uint64_t{1000}}) {
      settings.opener.writeBudget = budget;
      EXPECT_EQ(model->SaveModel(P("m.mdfx").c_str(), type, nullptr), 1) << budget;
      EXPECT_EQ(Get("m.mdfx"), oldBytes) << budget;
      for (const std::string& name : FolderNames()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

TEST_F(SafeSavingTest, ASucceedingSaveReplacesTheFileAndKeepsItsPermissions) {
  std::filesystem::permissions(Os("m.mdfx"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A reader that opened the old file goes on reading the old bytes: the
  // file was replaced, not written over.
  std::ifstream reader(Os("m.mdfx"), std::ios::binary);
  EXPECT_EQ(model->SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0);
  // The stream was opened before the save. A rename gives the name to another file while the open
  // one lives on, so the old bytes still come out; writing in place would have shown the new ones.
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), {}), oldBytes);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"m.mdfx"});
  EXPECT_EQ(std::filesystem::status(Os("m.mdfx")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  S3DModelBuffer back;
  ASSERT_EQ(back.LoadModel(P("m.mdfx").c_str(), nullptr), 0);
  EXPECT_EQ(Summary(back), Summary(*model));
  // A new file appears as well.
  EXPECT_EQ(model->SaveModel(P("sub/new.mdfx").c_str(), nullptr, nullptr), 0);
  // The save made the missing folder "sub" itself. Its file is not in the list, since FolderNames
  // reads one level only.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"m.mdfx", "sub"}));
}

TEST_F(SafeSavingTest, WhereTheTemporaryCannotTakeThePlaceTheModelIsWrittenInPlace) {
  struct Case {
    const char* what;
    bool refuseRenames;
    bool moveTemporaries;
    int link;  // 0 none, 1 a second name, 2 the path a symbolic link to "real"
  };
  // Renaming a temporary over the path would fail in the first case. In the last two it would
  // succeed and do harm: a hard link would be split into an old and a new file, and a symbolic
  // link would be replaced by a plain file.
  for (const Case& c : {Case{"renames refused", true, false, 0}, Case{"temporaries elsewhere", false, true, 0},
                        Case{"a second name", false, false, 1}, Case{"a symbolic link", false, false, 2}}) {
    settings.opener.refuseRenames = c.refuseRenames;
    settings.opener.moveTemporaries = c.moveTemporaries;
    std::filesystem::remove(Os("m.mdfx"));
    // For the symbolic link the bytes go into "real" and "m.mdfx" points there; for the second
    // name "m.mdfx" is the file and "real" is added to it. Either way both names must show the new
    // model afterwards.
    Put(c.link == 2 ? "real" : "m.mdfx", oldBytes);
    if (c.link == 1) std::filesystem::create_hard_link(Os("m.mdfx"), Os("real"));
    if (c.link == 2) std::filesystem::create_symlink(Os("real"), Os("m.mdfx"));
    std::ifstream reader(Os("m.mdfx"), std::ios::binary);
    EXPECT_EQ(model->SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0) << c.what;
    // Written over in place: every name and every reader sees the new bytes.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), {}), Get("m.mdfx")) << c.what;
    S3DModelBuffer back;
    ASSERT_EQ(back.LoadModel(P("m.mdfx").c_str(), nullptr), 0) << c.what;
    EXPECT_EQ(Summary(back), Summary(*model)) << c.what;
    if (c.link) {
      EXPECT_EQ(Get("real"), Get("m.mdfx")) << c.what;
      // The path has to stay what it was: a link in the last case, a plain file for the hard link.
      EXPECT_EQ(c.link == 2, std::filesystem::is_symlink(Os("m.mdfx"))) << c.what;
      std::filesystem::remove(Os("real"));
    }
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"m.mdfx"}) << c.what;
  }
  // The XML file's bytes are copied over in place: its textures are
  // written once, under the names the file gives them.
  settings.opener.refuseRenames = true;
  settings.opener.moveTemporaries = false;
  // A file must already stand there for the in-place way to be taken; its content does not matter,
  // as it is overwritten. The list checked below shows a single texture, named after the model's
  // own "n_tex" and not after the temporary file.
  Put("x.xmlmdf", oldBytes);
  EXPECT_EQ(model->SaveModel(P("x.xmlmdf").c_str(), u"application/x-xmlmdf", u"image/png"), 0);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"m.mdfx", "n_tex.png", "x.xmlmdf"}));
  S3DModelBuffer back;
  ASSERT_EQ(back.LoadModel(P("x.xmlmdf").c_str(), nullptr), 0);
  EXPECT_EQ(Summary(back), Summary(*model));
}

TEST_F(SafeSavingTest, PathsNothingOpensFoldersAndReadOnlyFilesStay) {
  settings.opener.refuseOpen = true;
  EXPECT_EQ(model->SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 1);
  settings.opener.refuseOpen = false;
  std::filesystem::create_directory(Os("folder.mdfx"));
  EXPECT_EQ(model->SaveModel(P("folder.mdfx").c_str(), nullptr, nullptr), 1);
  EXPECT_TRUE(std::filesystem::is_directory(Os("folder.mdfx")));
  std::filesystem::permissions(Os("m.mdfx"), std::filesystem::perms::owner_read);
  // Opening for append tests the right to write without cutting the file. A user with every right
  // can open it despite the read-only mode, and then the refusal cannot be expected.
  if (!std::ofstream(Os("m.mdfx"), std::ios::app)) {  // not when the tests run with every right
    EXPECT_EQ(model->SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(Get("m.mdfx"), oldBytes);
  }
  std::filesystem::permissions(Os("m.mdfx"), std::filesystem::perms::owner_all);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"folder.mdfx", "m.mdfx"}));
}

// Without a type the name says the format: what the loader reads under
// the extension (the standard form for one it does not know), refused
// with no file for an extension whose reader has no writer.
TEST_F(ModelFilesTest, ASaveWithoutATypeWritesWhatTheNameLoadsAs) {
  S3DModelBuffer model;
  Build(model, Shape{u"n_", 0, 1, false});
  struct Case {
    const char* name;
    const char16_t* readAs;  // null: refused
  } cases[] = {
      {"a.mdfx", u"application/x-mdfx"},   {"b.XMLMDF", u"application/x-xmlmdf"},
      {"c.model", u"application/x-mdfx"},  {"d", u"application/x-mdfx"},
      {"e.mdf", nullptr},                  {"f.glb", nullptr},
      {"g.vrm", nullptr},
  };
  for (const Case& c : cases) {
    const int32_t result = model.SaveModel(P(c.name).c_str(), nullptr, nullptr);
    if (!c.readAs) {
      EXPECT_EQ(result, 1) << c.name;
      EXPECT_FALSE(std::filesystem::exists(Os(c.name))) << c.name;
      continue;
    }
    ASSERT_EQ(result, 0) << c.name;
    // Two loads, since each shows something else: the one without a type shows that the name leads
    // back to the right reader, the one with a type shows which format was really written.
    S3DModelBuffer byName, byType;
    EXPECT_EQ(byName.LoadModel(P(c.name).c_str(), nullptr), 0) << c.name;
    EXPECT_EQ(Summary(byName), Summary(model)) << c.name;
    EXPECT_EQ(byType.LoadModel(P(c.name).c_str(), c.readAs), 0) << c.name;
    EXPECT_EQ(Summary(byType), Summary(model)) << c.name;
  }
  // A refused save leaves an old file of the name as it was.
  Put("old.mdf", Bytes{'o', 'l', 'd'});
  EXPECT_EQ(model.SaveModel(P("old.mdf").c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(Get("old.mdf"), (Bytes{'o', 'l', 'd'}));
}

// Every failed load or save writes one debug line naming the file and
// the reason; a success writes none.
TEST_F(ModelFilesTest, EachFailureWritesOneDebugLine) {
  S3DModelBuffer model;
  Build(model, Shape{u"d_", 0, 1, false});
  WriteStandard(model, "good.mdfx");
  // Eight bytes, less than the 12-byte header of a GLB, so the message has to give 8 as the place
  // where the data ends.
  Put("cut.glb", Bytes{'g', 'l', 'T', 'F', 2, 0, 0, 0});
  // A whole GLB cut after 100 bytes; its JSON broken on the second line
  // (the chunk keeps its length); a PNG named .glb; glTF text as .glb and
  // as .gltf.
  const Bytes glb = MinimalGlb();
  Put("short.glb", Bytes(glb.begin(), glb.begin() + 100));
  Bytes garbled = glb;
  const std::string json(garbled.begin() + 20, garbled.begin() + 20 + 32);
  ASSERT_EQ(json.substr(0, 27), R"({"asset":{"version":"2.0"},)");
  garbled[20 + 27] = '\n';
  garbled[20 + 28] = '#';
  Put("garbled.glb", garbled);
  Put("picture.glb", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  const std::string text = R"( {"asset":{"version":"2.0"}})";
  Put("text.glb", Bytes(text.begin(), text.end()));
  Put("text.gltf", Bytes(text.begin(), text.end()));
  Put("junk.mdfx", Bytes{'j', 'u', 'n', 'k'});
  Put("text.xmlmdf", Bytes{'<', 'a'});
  std::filesystem::create_directory(Os("folder.mdfx"));
  struct Case {
    bool save;
    std::string name;
    // Only the beginning of the reason. It is compared up to its own length, so a row may stop at
    // "(code " and leave the rest of the line open.
    std::string reason;
  } cases[] = {
      {false, "missing.mdfx", "cannot be opened"},
      {false, "junk.mdfx", "not read as application/x-mdfx (code "},
      {false, "cut.glb", "not read as modle/gltf+binary: truncated at byte 8 (the header is 12 bytes)"},
      {false, "short.glb",
       "not read as modle/gltf+binary: truncated at byte 100 (the header gives " + std::to_string(glb.size()) +
           " bytes)"},
      {false, "garbled.glb", "not read as modle/gltf+binary: JSON error at line 2, column 1: "},
      {false, "picture.glb", "not read as modle/gltf+binary: not a glTF file (no \"glTF\" header)"},
      {false, "text.glb", "not read as modle/gltf+binary: a glTF text (.gltf) file: only the binary form"},
      {false, "text.gltf", "a glTF text (.gltf) file is not read: only the binary form (.glb, .vrm) is"},
      {false, "text.xmlmdf", "not read as application/x-xmlmdf (code "},
      {false, "folder.mdfx", "a folder or special file is no model file"},
      {true, "folder.mdfx", "a folder or special file is no model file"},
      {true, "out.mdf", "no writer for \"mdf\" files"},
      {true, "good.mdfx/below.mdfx", "not written (code 1)"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so its text holds only what this one call wrote.
    DebugCapture debug;
    S3DModelBuffer target;
    const int32_t result = c.save ? model.SaveModel(P(c.name).c_str(), nullptr, nullptr)
                                  : target.LoadModel(P(c.name).c_str(), nullptr);
    EXPECT_NE(result, 0) << c.name;
    const std::string head = std::string(c.save ? "SaveModel" : "LoadModel") + ": \"" + Os(c.name) + "\": ";
    // The line is the last one (a reader may say more before it) and the
    // only one of the call.
    const std::string& text = debug.Text();
    const size_t at = text.rfind(head);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
    // Together these checks say that the line starts at a line start, carries the expected reason,
    // ends with the last line break of the text, and is the first with this prefix. Being both
    // first and last, it is the only one.
    EXPECT_EQ(text.compare(at, head.size() + c.reason.size(), head + c.reason), 0) << text;
    EXPECT_EQ(text.find('\n', at), text.size() - 1) << text;
    EXPECT_EQ(text.find(c.save ? "SaveModel: " : "LoadModel: "), at) << text;
  }
  DebugCapture debug;
  S3DModelBuffer back;
  EXPECT_EQ(model.SaveModel(P("saved.xmlmdf").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(back.LoadModel(P("saved.xmlmdf").c_str(), nullptr), 0);
  EXPECT_EQ(debug.Text(), "");
}

TEST_F(ModelFilesTest, FoldersAndPipesAreNoModelFiles) {
  std::filesystem::create_directory(Os("folder.mdfx"));
  // Opening a pipe can wait for the other end, and none exists here. Load and save therefore have
  // to recognise it before opening, or the test would hang instead of failing.
  ASSERT_TRUE(platform::MakeFifo(Os("pipe.mdfx").c_str()));
  S3DModelBuffer model;
  Build(model, Shape{u"k_", 0, 1, false});
  const std::string before = Summary(model);
  for (const char* name : {"folder.mdfx", "pipe.mdfx"}) {
    EXPECT_EQ(model.LoadModel(P(name).c_str(), nullptr), 1) << name;
    EXPECT_EQ(model.SaveModel(P(name).c_str(), nullptr, nullptr), 1) << name;
  }
  EXPECT_EQ(Summary(model), before);
  EXPECT_TRUE(std::filesystem::is_fifo(Os("pipe.mdfx")));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"folder.mdfx", "pipe.mdfx"}));
}

TEST_F(ModelFilesTest, ThreadsSavingAndLoadingOnePathLeaveOneWholeModel) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<S3DModelBuffer*> models;
  for (int t = 0; t < kThreads; ++t) {
    models.push_back(new S3DModelBuffer);
    // Model t has t + 1 triangles starting at x = t, and physics for even t. The four differ in
    // size, so the final comparison can tell which of them the shared file holds.
    Build(*models.back(), Shape{u"t_", float(t), uint32_t(t + 1), t % 2 == 0});
  }
  const std::u16string shared = P("shared.mdfx");
  // Each thread counts in its own element and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::u16string own = P("own" + std::to_string(t) + ".mdfx");
      for (int r = 0; r < kRounds; ++r) {
        if (models[t]->SaveModel(shared.c_str(), nullptr, nullptr) != 0) ++failures[t];
        if (models[t]->SaveModel(own.c_str(), nullptr, nullptr) != 0) ++failures[t];
        S3DModelBuffer back;
        // No other thread touches this file, so the count must be exactly this thread's own,
        // whatever happens at the shared path meanwhile.
        if (back.LoadModel(own.c_str(), nullptr) != 0 || back.GetPrimitiveRecordCount() != uint32_t(t + 1))
          ++failures[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  // The shared file holds one of the models whole, and nothing is left
  // beside it.
  S3DModelBuffer back;
  ASSERT_EQ(back.LoadModel(shared.c_str(), nullptr), 0);
  bool matched = false;
  // Which thread saved last is open, so any of the four will do. A file mixed from two saves would
  // match none of them.
  for (S3DModelBuffer* m : models) matched = matched || Summary(*m) == Summary(back);
  EXPECT_TRUE(matched);
  std::vector<std::string> names = FolderNames();
  // Four own files and the shared one make 5. Temporary names continue after the full file name,
  // as in "shared.mdfx." and more, which the loop below looks for.
  EXPECT_EQ(names.size(), size_t(kThreads + 1)) << ::testing::PrintToString(names);
  for (const std::string& name : names) EXPECT_EQ(name.find(".mdfx."), std::string::npos) << name;
  for (S3DModelBuffer* m : models) delete m;
}

// ---- Partial readers and writers ----

TEST_F(ModelFilesTest, BonesWrittenAndReadBackReplaceTheTree) {
  S3DModelBuffer first;
  Build(first, Shape{u"f_", 0, 2, true});
  test_support::MemoryFile memory;
  {
    MSystem::SChunkFile w;
    MSystem::SChunkFile::Header header;
    header.Initialize(StdModelFormat::formatStandard, "bones");
    ASSERT_EQ(w.Open(&memory, false, 1, &header), 0);
    // WriteBones writes into the section that is open, so the caller opens it, and the reading
    // side below has to enter the same section before ReadBones. The writer's block ends before
    // the memory file is rewound and read.
    ASSERT_EQ(w.Descend(StdModelFormat::tagBones), 0);
    EXPECT_EQ(first.WriteBones(&w), 0);
    w.Close();
  }
  S3DModelBuffer other;
  // The same two triangles at x = 0 as in the first model. Weights refer to vertices by their
  // place in the pool, so bones can move between the models only while both have the same meshes.
  Build(other, Shape{u"o_", 0, 2, false});
  memory.Seek(0, 0);
  MSystem::SChunkFile r;
  ASSERT_EQ(r.Open(&memory, false, 0, nullptr), 0);
  ASSERT_EQ(r.Descend(StdModelFormat::tagBones), 0);
  EXPECT_EQ(other.ReadBones(&r), 0);
  r.Close();
  // Same meshes at the same places: the bones, names, weights and the
  // skinned draw are the first model's, the physics flag its bones'.
  const std::string want = Summary(first);
  std::string got = Summary(other);
  // The text is compared from "root children" on, because the lines before it name materials and
  // textures, which keep their own prefixes in the two models.
  EXPECT_EQ(got.substr(got.find("root children")), want.substr(want.find("root children")));
  EXPECT_TRUE(other.HasPhysicsBones());
  Pose(other, u"f_leg");
  EXPECT_EQ(SkinnedPositions(other), SkinnedPositions(first));

  // The same through the XML form.
  SXMLDocument node;
  // The node is given a wrong tag and an old child on purpose: the writer has to rename it to
  // "bone" and empty it, not add to what is there.
  node.SetTag(u"whatever");
  node.AddChild(new SXMLDocument)->SetTag(u"stale");
  EXPECT_EQ(first.WriteBonesXML(&node), 0);
  EXPECT_EQ(Utf8(node.GetTagName().GetString()), "bone");
  EXPECT_EQ(node.GetChildTag(SXMLDocument::tagElement, u"stale"), nullptr);
  S3DModelBuffer third;
  Build(third, Shape{u"t_", 0, 2, false});
  EXPECT_EQ(third.ReadBonesXML(&node), 0);
  got = Summary(third);
  EXPECT_EQ(got.substr(got.find("root children")), want.substr(want.find("root children")));
  Pose(third, u"f_leg");
  EXPECT_EQ(SkinnedPositions(third), SkinnedPositions(first));
  EXPECT_EQ(third.ReadBones(nullptr), 1);
  EXPECT_EQ(third.ReadBonesXML(nullptr), 1);
  EXPECT_EQ(third.ReadBonePhysicsXML(nullptr), 1);
  EXPECT_EQ(third.WriteBones(nullptr), 1);
  EXPECT_EQ(third.WriteBonesXML(nullptr), 1);
}

TEST_F(ModelFilesTest, AFailedBoneReadLeavesNoBindingToDeletedBones) {
  S3DModelBuffer model;
  Build(model, Shape{u"m_", 0, 2, true});
  // A bone section without its string table.
  test_support::MemoryFile memory;
  {
    MSystem::SChunkFile w;
    MSystem::SChunkFile::Header header;
    header.Initialize(StdModelFormat::formatStandard, "bones");
    ASSERT_EQ(w.Open(&memory, false, 1, &header), 0);
    ASSERT_EQ(w.Descend(StdModelFormat::tagBones), 0);
    // The section is closed with nothing in it, so reading fails at the first thing it needs,
    // after the old bones have been dropped.
    w.Close();
  }
  memory.Seek(0, 0);
  MSystem::SChunkFile r;
  ASSERT_EQ(r.Open(&memory, false, 0, nullptr), 0);
  ASSERT_EQ(r.Descend(StdModelFormat::tagBones), 0);
  EXPECT_NE(model.ReadBones(&r), 0);
  r.Close();
  EXPECT_EQ(model.GetBoneCount(), 0u);
  EXPECT_FALSE(model.HasPhysicsBones());
  // Bindings belong to bones that no longer exist, so each mesh must have lost them; otherwise the
  // update and the drawing below would use deleted bones.
  for (uint32_t i = 0; i < model.GetPrimitiveRecordCount(); ++i)
    EXPECT_EQ(model.GetPrimitiveRecord(int32_t(i))->boneBindings.GetLength(), 0u) << i;
  EXPECT_EQ(model.UpdateBoneMatrices(), 0);
  // Unskinned again: the meshes draw where they lie.
  const std::vector<float> drawn = SkinnedPositions(model);
  // 2 meshes of 3 vertices with 3 floats make 18. Entry 3 is the x of the first mesh's second
  // vertex, which lies at 1 when no bone moves it.
  ASSERT_EQ(drawn.size(), 18u);
  EXPECT_EQ(drawn[3], 1.0f);
}

TEST_F(ModelFilesTest, BonePhysicsReadChangesOnlyThePhysicsOfNamedBones) {
  S3DModelBuffer source;
  Build(source, Shape{u"p_", 0, 2, true});
  S3DBonePhysicsParameters soft;
  soft.hardness = 0.25;
  soft.ex_flags1 = 0x10003;
  source.GetBoneAs(u"p_leg")->SetPhysicsParameters(soft);
  SXMLDocument node;
  EXPECT_EQ(source.WriteBonesXML(&node, 1), 0);
  // A bone the target lacks is skipped.
  SXMLDocument* extra = node.AddChild(new SXMLDocument);
  extra->SetTag(u"bone");
  extra->SetAttrString(u"id", u"absent");

  // Same names and meshes as the source but no physics, so every later difference comes from the
  // read.
  S3DModelBuffer target;
  Build(target, Shape{u"p_", 0, 2, false});
  const std::string before = Summary(target);
  S3DModelBoneSpace* leg = target.GetBoneAs(u"p_leg");
  const S3DVector position = leg->GetLocalPosition();
  EXPECT_FALSE(target.HasPhysicsBones());
  EXPECT_EQ(target.ReadBonePhysicsXML(&node), 0);
  EXPECT_TRUE(target.HasPhysicsBones());
  EXPECT_DOUBLE_EQ(leg->GetPhysicsParameters().hardness, 0.25);
  EXPECT_EQ(leg->GetPhysicsParameters().ex_flags1, 0x10003u);
  // Checked on its own, since Summary does not show local positions.
  EXPECT_EQ(leg->GetLocalPosition().y, position.y);
  EXPECT_EQ(target.GetBoneAs(u"absent"), nullptr);
  // Only the flags line of the leg and the physics flag differ.
  std::string after = Summary(target);
  const std::string flagged = "flags " + std::to_string(S3DModelBoneSpace::flagPhysics);
  // Puts back the two expected changes and compares the rest. The leg is the only bone with the
  // flag, so the first match is its line; "physics 1" is 9 characters long. Any further change
  // made by the read leaves the texts unequal.
  after.replace(after.find(flagged), flagged.size(), "flags 0");
  after.replace(after.find("physics 1"), 9, "physics 0");
  EXPECT_EQ(after, before);
}

// ---- Import information ----

TEST_F(ModelFilesTest, ImportInformationIsReadFromMetaInfo) {
  struct Case {
    const char16_t* text;  // the meta information
    int32_t result;
    // Bit 1 says that an "import" element was found, bit 2 an "edit_log", so 3 means both.
    uint32_t flags;
    float scales[3];
    const char* source;  // null: none
  };
  // A scale that is missing or is no number stays at 1, and 1e300 is too large for a float and
  // becomes infinity. An empty src_file gives an empty string, a missing one gives null. Without
  // "meta_info" the call answers 1 and still sets the defaults.
  const Case cases[] = {
      {u"<other/>", 1, 0, {1, 1, 1}, nullptr},
      {u"<x/><y/>", 1, 0, {1, 1, 1}, nullptr},  // a document without "meta_info"
      {u"<meta_info><import scale_x=\"2\" src_file=\"a.obj\"/></meta_info>", 0, 1, {2, 1, 1}, "a.obj"},
      {u"<meta_info><import scale_y=\"x\" scale_z=\"1e300\"/></meta_info>", 0, 1, {1, 1, INFINITY}, nullptr},
      {u"<meta_info><edit_log><step/></edit_log></meta_info>", 0, 2, {1, 1, 1}, nullptr},
      {u"<meta_info><import src_file=\"\"/><edit_log/></meta_info>", 0, 3, {1, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    S3DModelBuffer model;
    ASSERT_EQ(model.GetMetaInfo().ParseText(c.text, nullptr), 0);
    S3DModelBuffer::ImportInfo info;
    // Values that no case expects, so a field that the call forgets to reset shows up, in the
    // failing cases too.
    info.flags = 77;
    info.src_file = u"stale";
    EXPECT_EQ(model.GetImportInfo(info), c.result) << Utf8(c.text);
    EXPECT_EQ(info.flags, c.flags) << Utf8(c.text);
    EXPECT_EQ(info.scale_x, c.scales[0]) << Utf8(c.text);
    EXPECT_EQ(info.scale_y, c.scales[1]) << Utf8(c.text);
    EXPECT_EQ(info.scale_z, c.scales[2]) << Utf8(c.text);
    if (c.source) {
      ASSERT_NE(info.src_file, nullptr);
      EXPECT_EQ(Utf8(info.src_file), c.source);
    } else {
      EXPECT_EQ(info.src_file, nullptr) << Utf8(c.text);
    }
    SXMLDocument* meta = model.GetMetaInfo().GetChildTag(SXMLDocument::tagElement, u"meta_info");
    // The record points to the node inside the model's own document, not to a copy, so it is good
    // only while that document stays unchanged. meta is followed only when the flag says that the
    // log exists.
    EXPECT_EQ(info.edit_log, (c.flags & 2) ? meta->GetChildTag(SXMLDocument::tagElement, u"edit_log") : nullptr);
  }
  // The node itself named "meta_info".
  S3DModelBuffer model;
  // The document node may carry the name itself instead of having a child of that name; renaming
  // it to "other" makes the record disappear again.
  model.GetMetaInfo().SetTag(u"meta_info");
  model.GetMetaInfo().GetOrAddElement(u"import")->SetAttrReal(u"scale_y", 3);
  S3DModelBuffer::ImportInfo info;
  EXPECT_EQ(model.GetImportInfo(info), 0);
  EXPECT_EQ(info.scale_y, 3.0f);
  model.GetMetaInfo().SetTag(u"other");
  EXPECT_EQ(model.GetImportInfo(info), 1);
}

std::string MetaText(S3DModelBuffer& model) {
  SString text;
  EXPECT_EQ(model.GetMetaInfo().WriteToString(text), 0);
  std::string out = Utf8(text.GetString());
  // Line breaks and tabs of the layout are taken out, so a search such as "<edit_log><step" finds
  // elements that follow one another. Spaces stay, as they separate attributes.
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }),
            out.end());
  return out;
}

TEST_F(ModelFilesTest, ImportInformationIsWrittenIntoMetaInfo) {
  struct Case {
    const char* what;
    const char16_t* before;
    // Picks what is written: bit 1 the import part, bit 2 the log. A flagged part with a null
    // pointer is removed, while a part without its flag stays as it was, so flags 0 changes
    // nothing.
    uint32_t flags;
    const char16_t* source;
    const char16_t* log;  // parsed, its first element given
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // In the first row the scale of 5 turns into 1 because the record's own scales are written along
  // with it. The text is matched only as far as "1.", so the number of digits is left open.
  const Case cases[] = {
      {"source removed", u"<meta_info><import src_file=\"a.obj\" scale_x=\"5\"/></meta_info>", 1, nullptr, nullptr,
       {"<import", "scale_x=\"1."}, {"src_file"}},
      {"log removed", u"<meta_info><edit_log/><import/></meta_info>", 2, nullptr, nullptr, {"<import"}, {"edit_log"}},
      {"other becomes meta_info", u"<other keep=\"1\"><child/></other>", 1, u"b.obj", nullptr,
       {"<meta_info>", "src_file=\"b.obj\""}, {"other", "keep", "child"}},
      {"log of another name", u"", 3, u"c.obj", u"<history><step n=\"1\"/></history>",
       {"<edit_log><step n=\"1\"", "src_file=\"c.obj\""}, {"history"}},
      {"nothing flagged", u"<meta_info><import src_file=\"a.obj\"/><edit_log/></meta_info>", 0, nullptr, nullptr,
       {"src_file=\"a.obj\"", "<edit_log"}, {}},
  };
  for (const Case& c : cases) {
    S3DModelBuffer model;
    if (*c.before) { ASSERT_EQ(model.GetMetaInfo().ParseText(c.before, nullptr), 0); }
    SXMLDocument log;
    S3DModelBuffer::ImportInfo info;
    info.flags = c.flags;
    info.src_file = c.source;
    if (c.log) {
      ASSERT_EQ(log.ParseText(c.log, nullptr), 0);
      // Points into the local document, which lives until the end of the round. Whatever its own
      // tag, here "history", the element is stored as "edit_log" with its attributes and children.
      info.edit_log = log.GetChildAt(0);
    }
    EXPECT_EQ(model.SetImportInfo(info), 0) << c.what;
    const std::string text = MetaText(model);
    for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << c.what << ": " << text;
    for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << c.what << ": " << text;
    S3DModelBuffer::ImportInfo back;
    EXPECT_EQ(model.GetImportInfo(back), 0) << c.what;
  }
}

TEST_F(ModelFilesTest, ImportRecordsPointingIntoMetaInfoAreWrittenBackWhole) {
  S3DModelBuffer model;
  ASSERT_EQ(model.GetMetaInfo().ParseText(u"<meta_info><import src_file=\"a.obj\"/><edit_log><step n=\"1\">"
                                          u"<detail text=\"long enough to live on the heap\"/></step>"
                                          u"</edit_log></meta_info>",
                                          nullptr),
            0);
  // Get, change the scales, set the same record: source and log stay.
  S3DModelBuffer::ImportInfo info;
  ASSERT_EQ(model.GetImportInfo(info), 0);
  // Source and log still point into the document that this call rewrites. It has to copy them
  // before it removes the old elements, or it would read text and nodes already gone; the long
  // attribute makes sure that such text is not kept inside the string object.
  info.flags = 3;
  info.scale_x = 4;
  ASSERT_EQ(model.SetImportInfo(info), 0);
  std::string text = MetaText(model);
  EXPECT_NE(text.find("src_file=\"a.obj\""), std::string::npos) << text;
  EXPECT_NE(text.find("scale_x=\"4."), std::string::npos) << text;
  EXPECT_NE(text.find("<detail text=\"long enough"), std::string::npos) << text;
  // A log taken from inside the current "edit_log" is copied whole.
  ASSERT_EQ(model.GetImportInfo(info), 0);
  // The step lies inside the log it is about to replace. It becomes the new "edit_log" and keeps
  // n="1" and its detail child.
  info.edit_log = info.edit_log->GetChildTag(SXMLDocument::tagElement, u"step");
  ASSERT_NE(info.edit_log, nullptr);
  ASSERT_EQ(model.SetImportInfo(info), 0);
  text = MetaText(model);
  EXPECT_NE(text.find("<edit_log n=\"1\"><detail text=\"long enough"), std::string::npos) << text;
  // So is one taken from a meta information node about to be emptied.
  ASSERT_EQ(model.GetMetaInfo().ParseText(u"<other><log><entry/></log></other>", nullptr), 0);
  // Only the log is asked for, as info.src_file still comes from the record read before the
  // document was parsed again. The log sits under "other", which is emptied when the node turns
  // into "meta_info", so it has to be copied first.
  info.flags = 2;
  info.edit_log = model.GetMetaInfo().GetChildAt(0)->GetChildAt(0);
  ASSERT_EQ(model.SetImportInfo(info), 0);
  text = MetaText(model);
  EXPECT_NE(text.find("<edit_log><entry/></edit_log>"), std::string::npos) << text;
}

}  // namespace
}  // namespace MirelGL
