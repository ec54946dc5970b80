// ModelBuffer from scripts: a new buffer's tables and libraries, a path
// that does not exist, marker placement from the identity and the origin,
// bones of another buffer, and library wrappers that outlive the buffer.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "tests/support/temp_dir.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_model_buffer_test {

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// A marker and a bone that belong to no ModelBuffer. The fixture creates and deletes them; the
// static holder below makes them reachable from the native functions.
struct Loose {
  MirelGL::S3DModelData::MarkerInfo* marker = nullptr;
  MirelGL::S3DModelBoneSpace* bone = nullptr;
};
Loose& Held() {
  static Loose held;
  return held;
}
void MarkerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelMarker", Held().marker);
}
void BoneNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelBone", Held().bone); }

// fresh() has to run before the other functions that use model, since it creates the buffer. Its
// result packs four checks: thousands for the marker count, 100 for a null identity, 10 for an
// unknown bone, and 1 when the three libraries exist and both marker lookups give null. In
// placeAll(), s starts at -7 so that a size left unwritten would show in the result.
constexpr char16_t kModel[] =
    u"native Quillon4.ModelMarker marker();\nnative Quillon4.ModelBone looseBone();\n"
    u"Quillon4.ModelBuffer model; Quillon4.TextureLibrary textures;\n"
    u"long fresh() { model = new Quillon4.ModelBuffer();\n"
    u"  return model.getMarkerCount() * 1000 + (model.getMarkerIdentityAt(0) == null ? 100 : 0) +\n"
    u"    (model.getBoneAs(\"any\") == null ? 10 : 0) + (model.getTextureLibrary() != null && model.getMaterialLibrary() != null &&\n"
    u"    model.getPoseLibrary() != null && model.getMarkerAt(0) == null && model.getMarkerAs(\"m\") == null ? 1 : 0); }\n"
    u"long missing() { return model.loadModel(\"/nonexistent/model.mdf\", \"\") ? 1 : 0; }\n"
    u"long place() { capture(model.calcMarkerMatrix(null, null, marker(), null, null), 24); return 0; }\n"
    u"long placeAll() { float s[1]; s[0] = (float)-7; double m[9]; double b[9]; b[0] = 2; b[4] = 2; b[8] = 2; double p[3]; p[0] = 10;\n"
    u"  capture(model.calcMarkerMatrix(s, m, marker(), b, p), 24); return (long)(s[0] * 100) * 1000 + (long)m[0]; }\n"
    u"long noMarker() { model.calcMarkerMatrix(null, null, null, null, null); return 0; }\n"
    u"long otherBone() { return model.getBoneIdentityOf(looseBone()) == null ? 1 : 0; }\n"
    u"long noBone() { model.getBoneIdentityOf(null); return 0; }\n"
    u"long keepLibrary() { textures = model.getTextureLibrary(); model = null; return 0; }\n"
    u"long useLibrary() { return textures.getTextureCount(); }\n";

class ModelBufferScript : public StructureScript {
 protected:
  // Marker values differ per axis, so swapped coordinates would be noticed. The radius of 0.5
  // becomes exactly 1 when scaled by 2.
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"marker", MarkerNative);
    m_vm->AddNativeFunction(u"looseBone", BoneNative);
    Held().marker = new MirelGL::S3DModelData::MarkerInfo;
    Held().marker->x = 1;
    Held().marker->y = 2;
    Held().marker->z = 3;
    Held().marker->radius = 0.5f;
    Held().bone = new MirelGL::S3DModelBoneSpace;
    Script(kModel);
  }
  void TearDown() override {
    delete Held().marker;
    delete Held().bone;
    // Resets both pointers after the deletes, so the native functions cannot hand out a freed
    // object later.
    Held() = Loose();
    StructureScript::TearDown();
  }
  // Turns the captured bytes into doubles; the 24 bytes of a placed marker give x, y and z.
  std::vector<double> Doubles() {
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }
};

TEST_F(ModelBufferScript, ANewBufferHasEmptyTablesAndItsThreeLibraries) {
  // No markers, a null identity at index 0, no bone of that name, and the libraries present: 111.
  EXPECT_EQ(Value(u"fresh"), 0 + 100 + 10 + 1);
  EXPECT_EQ(Value(u"missing"), 0);
  // A bone foreign to the buffer gives a null identity, while a null bone raises, as the next
  // check shows.
  EXPECT_EQ(Value(u"otherBone"), 1) << "a bone of no buffer of this one";
  EXPECT_EQ(Raised(u"noBone"), kNullText);
}

TEST_F(ModelBufferScript, MarkersArePlacedFromTheIdentityAndTheOriginWhenNothingIsGiven) {
  // Creates the buffer that both placements are called on.
  Value(u"fresh");
  Value(u"place");
  // With no matrix and no position given, the marker's own (1,2,3) comes back unchanged.
  EXPECT_EQ(Doubles(), (std::vector<double>{1, 2, 3}));
  // With a base of 2 x identity at (10, 0, 0): P = p + M (x, y, z), the
  // size scaled by cbrt |det M| = 2, the matrix written.
  EXPECT_EQ(Value(u"placeAll"), 100 * 1000 + 2);
  // Per axis: 10 + 2 x 1 = 12, 0 + 2 x 2 = 4 and 0 + 2 x 3 = 6.
  EXPECT_EQ(Doubles(), (std::vector<double>{12, 4, 6}));
  EXPECT_EQ(Raised(u"noMarker"), kNullText);
}

// Saving a textured model as the XML model type: the texture goes beside
// the model as a JPEG under a name that stays in the folder (a name with
// separators, dots and a pair outside the basic plane); a save that fails
// leaves the old file as it was and no temporary behind.
std::u16string& SaveFolder() {
  static std::u16string folder;
  return folder;
}
// The pointer stays valid after the return because the string is static, as long as it is not
// reassigned.
void FolderNative(LContext& context) { Vantor::Binding::ReturnText(context, SaveFolder().c_str()); }

// Binary mode keeps the bytes unchanged for the signature check. A file that cannot be opened
// reads as empty text.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ModelBufferScript, ATexturedModelSavesItsImagesBesideAndAFailedSaveKeepsTheOldFile) {
  TempDir temp;
  // The models folder sits one level inside the temporary one, so a texture name that climbed out
  // through ../ would leave a visible entry in the parent.
  const std::filesystem::path folder = std::filesystem::path(temp.Path()) / "models";
  std::filesystem::create_directory(folder);
  SaveFolder().assign(folder.u16string());
  m_vm->AddNativeFunction(u"folder", FolderNative);
  // Adds to the script loaded in SetUp, whose global model it uses. The texture is named
  // ../../Skïn/ plus a character that takes two UTF-16 units, so the name holds path separators,
  // dots and a surrogate pair at once.
  Script(std::u16string(u"native String folder();\nQuillon4.Image kept;\n") +
         u"long textured() { model = new Quillon4.ModelBuffer(); kept = new Quillon4.Image(); kept.createImage(4, 4, 0x4000001, 32, 0, 1, 0);\n"
         u"  model.getTextureLibrary().addTextureAs(\"../../Sk\u00efn/\U0002000B\", kept); return 0; }\n"
         u"long save(String path, String image) { return model.saveModel(folder() + path, \"application/x-xmlmdf\", image) ? 1 : 0; }\n"
         u"long saved() { return save(\"/m.xml\", \"image/jpeg\"); }\n"
         u"long noEncoder() { return save(\"/old.xml\", \"image/x-no-such-type\"); }\n"
         u"long onFolder() { return save(\"/taken\", \"image/jpeg\"); }\n");
  Value(u"textured");
  // A fatal check, since the rest of the test examines the files this save produces.
  ASSERT_EQ(Value(u"saved"), 1);
  std::vector<std::filesystem::path> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) written.push_back(entry.path());
  // Fatal as well, because both elements are indexed next.
  ASSERT_EQ(written.size(), 2u) << "the model and its texture, both in the folder";
  // Directory iteration has no specified order, so the texture is picked by its extension.
  const auto jpeg = written[0].extension() == ".jpg" ? written[0] : written[1];
  EXPECT_EQ(jpeg.extension(), ".jpg");
  // JPEG data starts with the bytes FF D8 FF. The explicit length keeps the comparison to exactly
  // these three.
  EXPECT_EQ(FileText(jpeg).substr(0, 3), std::string("\xFF\xD8\xFF", 3)) << "a JPEG stream";
  // Traced from ../../Skïn/: the two leading dots are gone, each slash is an underscore, S is
  // lower case, and the inner dots stay since they no longer lead the name. The surrogate pair
  // comes through whole.
  EXPECT_EQ(jpeg.filename().u16string(), u"_.._sk\u00efn_\U0002000B.jpg") << "separators and leading dots replaced";
  // The search stops before the ï, so it does not depend on how the XML writes characters outside
  // ASCII.
  EXPECT_NE(FileText(folder / "m.xml").find("src=\"_.._sk"), std::string::npos) << "the model names its texture file";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()), std::filesystem::directory_iterator()), 1)
      << "nothing was written beside the folder";

  // Failed saves: an image type without an encoder, a folder as the target.
  { std::ofstream(folder / "old.xml") << "old model"; }
  // The target already exists and the texture cannot be encoded, so the save has to report failure
  // without having replaced the file's content.
  EXPECT_EQ(Value(u"noEncoder"), 0);
  EXPECT_EQ(FileText(folder / "old.xml"), "old model");
  std::filesystem::create_directory(folder / "taken");
  // A directory cannot be overwritten by a file, so this save fails at its target while its image
  // type is the one that worked above.
  EXPECT_EQ(Value(u"onFolder"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
  // Runs after both failures, so one pass covers what either of them might have left in the
  // folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(ModelBufferScript, LibraryWrappersAreClearedWithTheBuffer) {
  Value(u"fresh");
  // Stores the texture library's wrapper before setting model to null, which drops the script's
  // reference to the buffer.
  Value(u"keepLibrary");
  // The library went away with its buffer, so the stored wrapper raises instead of counting
  // textures in freed memory.
  EXPECT_EQ(Raised(u"useLibrary"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest
