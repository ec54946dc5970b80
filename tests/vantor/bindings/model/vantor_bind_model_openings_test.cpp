// The model classes' openings from scripts: each class's main path on a
// script-made or handed-out object, then a table of wrong receivers (null,
// an object of another class), wrong arguments (a short Pointer, an object
// of another class, a missing required one) that each raise
// NullPointerException before the engine object changes. The model buffer
// is reached through its vertex buffer part, as a handed-out one is.
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_model_openings_test {

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// SetUp fills both members for each test and TearDown deletes them, so unlike a record filled on
// demand they are set whenever a script runs.
struct Held {
  MirelGL::S3DModelBuffer* model = nullptr;
  MirelGL::S3DModelBoneSpace* bone = nullptr;
};
Held& Objects() {
  static Held held;
  return held;
}
void ModelNative(LContext& context) {
  // Upcasting through the render buffer base chooses which SObject address the script receives. A
  // null model would stay null through this cast, so no check is needed here.
  MSystem::SObject* part = static_cast<MirelGL::S3DRenderBufferInterface*>(Objects().model);
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelBuffer", part);
}
void BoneNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelBone", Objects().bone);
}

// One script holds the calls of both tests. The as... functions take a plain Object, which lets an
// object of one class stand where another class is expected. The main-path functions give each
// check its own decimal digit, so a wrong result shows which part failed. The others each make one
// bad call and end in return 0, which is reached only if nothing was raised.
constexpr char16_t kCalls[] =
    u"native Quillon4.ModelBuffer model();\nnative Quillon4.ModelBone bone();\n"
    u"Quillon4.ModelBuffer asModel(Object o) { return (Quillon4.ModelBuffer)o; }\n"
    u"Quillon4.ModelBone asBone(Object o) { return (Quillon4.ModelBone)o; }\n"
    u"Quillon4.TextureLibrary asTextures(Object o) { return (Quillon4.TextureLibrary)o; }\n"
    u"Quillon4.MaterialLibrary asMaterials(Object o) { return (Quillon4.MaterialLibrary)o; }\n"
    u"Quillon4.ModelPoseLibrary asPoses(Object o) { return (Quillon4.ModelPoseLibrary)o; }\n"
    u"Quillon4.Image asImage(Object o) { return (Quillon4.Image)o; }\n"
    u"Quillon4.Material asMaterial(Object o) { return (Quillon4.Material)o; }\n"
    u"Quillon4.ModelPose asPose(Object o) { return (Quillon4.ModelPose)o; }\n"
    // Main paths.
    u"long made() { Quillon4.ModelBuffer m = new Quillon4.ModelBuffer();\n"
    u"  return (m.getTextureLibrary() != null ? 1 : 0) + (m.getMarkerAt(0) == null ? 10 : 0) + m.getMarkerCount() * 100; }\n"
    u"long handedOut() { Quillon4.ModelBuffer m = model(); return (m.getPoseLibrary() != null ? 1 : 0)\n"
    u"  + (m.getBoneAs(\"none\") == null ? 10 : 0); }\n"
    u"long boneOffset() { double v[3]; v[0] = 1; v[1] = 2; v[2] = 3; bone().setBoneOffset(v);\n"
    u"  double* o = (double*)bone().getBoneOffset(); return (long)(o[0] * 100 + o[1] * 10 + o[2]); }\n"
    u"long libraries() { Quillon4.TextureLibrary t = new Quillon4.TextureLibrary(); Quillon4.MaterialLibrary m = new Quillon4.MaterialLibrary();\n"
    u"  Quillon4.ModelPoseLibrary p = new Quillon4.ModelPoseLibrary(); p.addPoseAs(\"a\", new Quillon4.ModelPose());\n"
    u"  m.addMaterialAs(\"b\", new Quillon4.Material()); t.addReferenceLibrary(new Quillon4.TextureLibrary());\n"
    u"  return p.getPoseCount() * 100 + m.getMaterialCount() * 10 + t.getReferenceLibraryCount(); }\n"
    // Wrong receivers.
    u"long nullModel() { Quillon4.ModelBuffer m = null; m.getMarkerCount(); return 0; }\n"
    u"long poseAsModel() { asModel(new Quillon4.ModelPose()).getMarkerCount(); return 0; }\n"
    u"long libraryAsModel() { asModel(new Quillon4.TextureLibrary()).loadModel(\"x\", \"y\"); return 0; }\n"
    u"long nullBone() { Quillon4.ModelBone b = null; b.getBoneFlags(); return 0; }\n"
    u"long modelAsBone() { asBone(model()).getBoneFlags(); return 0; }\n"
    u"long materialsAsTextures() { asTextures(new Quillon4.MaterialLibrary()).getTextureCount(); return 0; }\n"
    u"long posesAsMaterials() { asMaterials(new Quillon4.ModelPoseLibrary()).getMaterialCount(); return 0; }\n"
    u"long texturesAsPoses() { asPoses(new Quillon4.TextureLibrary()).getPoseCount(); return 0; }\n"
    u"long nullPoses() { Quillon4.ModelPoseLibrary p = null; p.removeAllPoses(); return 0; }\n"
    u"long nullTextures() { Quillon4.TextureLibrary t = null; t.getTextureAt(0); return 0; }\n"
    u"long nullMaterials() { Quillon4.MaterialLibrary m = null; m.getMaterialAt(0); return 0; }\n"
    // Wrong arguments.
    u"long shortBoneOffset() { double v[2]; bone().setBoneOffset(v); return 0; }\n"
    u"long nullBoneMatrix() { bone().setTransformation(null); return 0; }\n"
    u"long shortSecondPointer() { double m[9]; double v[2]; bone().applyTransformation(m, v); return 0; }\n"
    u"long modelAsBoneArgument() { model().getBoneIdentityOf(asBone(model())); return 0; }\n"
    u"long nullBoneArgument() { model().getBoneIdentityOf(null); return 0; }\n"
    u"long libraryAsImage() { new Quillon4.TextureLibrary().addTextureAs(\"x\", asImage(new Quillon4.TextureLibrary())); return 0; }\n"
    u"long poseAsMaterial() { new Quillon4.MaterialLibrary().findMaterial(asMaterial(new Quillon4.ModelPose())); return 0; }\n"
    u"long materialsAsReference() { new Quillon4.TextureLibrary().addReferenceLibrary(asTextures(new Quillon4.MaterialLibrary())); return 0; }\n"
    u"long nullTexturesForMaterials() { new Quillon4.MaterialLibrary().loadLibraryXML(\"x\", null); return 0; }\n"
    u"long nullReferenceToDetach() { new Quillon4.ModelPoseLibrary().detachReferenceLibraryOf(null); return 0; }\n"
    u"long materialAsPose() { new Quillon4.ModelPoseLibrary().findPose(asPose(new Quillon4.Material())); return 0; }\n"
    u"long nullPoseToAdd() { new Quillon4.ModelPoseLibrary().addPoseAs(\"x\", null); return 0; }\n";

class ModelOpeningsScript : public StructureScript {
 protected:
  // Each test starts with a newly made model and bone, so nothing a former test did to them can
  // show in the results. Both natives are registered before the script that declares them is
  // loaded.
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"model", ModelNative);
    m_vm->AddNativeFunction(u"bone", BoneNative);
    Objects().model = new MirelGL::S3DModelBuffer;
    Objects().bone = new MirelGL::S3DModelBoneSpace;
    Script(kCalls);
  }
  void TearDown() override {
    // The script's wrappers are released while the model and the bone still exist; only then are
    // the two deleted and the pointers cleared.
    ReleaseInstances();
    delete Objects().model;
    delete Objects().bone;
    Objects() = Held();
    StructureScript::TearDown();
  }
};

TEST_F(ModelOpeningsScript, EachClassOpensOnItsOwnObjects) {
  // 1 for a texture library that is there, 10 for no marker at index 0, and 0 * 100 for a marker
  // count of zero: 11. A new buffer thus brings its own texture library but no markers.
  EXPECT_EQ(Value(u"made"), 11);
  // The same digits on the buffer handed out by model(): 1 for its pose library and 10 for a bone
  // name that is not found, which must answer null instead of raising.
  EXPECT_EQ(Value(u"handedOut"), 11);
  // The offset {1, 2, 3} is written through one Pointer and read back through another: 1 * 100 + 2
  // * 10 + 3 = 123. Swapped components would change the number.
  EXPECT_EQ(Value(u"boneOffset"), 123);
  // One pose, one material and one reference library, added to three new libraries: 1 * 100 + 1 *
  // 10 + 1 = 111.
  EXPECT_EQ(Value(u"libraries"), 111);
}

TEST_F(ModelOpeningsScript, AWrongReceiverOrArgumentRaisesBeforeTheEngineIsAsked) {
  // Names of script functions in kCalls; a new bad call has to be added in both places to be run.
  // Receivers and arguments are mixed here. In shortSecondPointer the first array has nine doubles
  // and just the second is too short, so it shows that the later Pointer is checked as well. The
  // bone and pose arguments are tried both as null and as an object of another class.
  const char16_t* const raising[] = {
      u"nullModel",           u"poseAsModel",         u"libraryAsModel",          u"nullBone",
      u"modelAsBone",         u"materialsAsTextures", u"posesAsMaterials",        u"texturesAsPoses",
      u"nullPoses",           u"shortBoneOffset",     u"nullBoneMatrix",          u"shortSecondPointer",
      u"modelAsBoneArgument", u"nullBoneArgument",    u"libraryAsImage",          u"poseAsMaterial",
      u"materialsAsReference", u"nullTexturesForMaterials", u"nullReferenceToDetach", u"materialAsPose",
      u"nullPoseToAdd",       u"nullTextures",        u"nullMaterials",
  };
  // Raised runs one function and gives its exception text. EXPECT_EQ lets the loop go on after a
  // mismatch, and the streamed name tells which function failed.
  for (const char16_t* name : raising) EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  // The refused offsets and matrices left the bone as it was.
  const MirelGL::S3DVector& offset = Objects().bone->GetBoneOffset();
  // SetUp made this bone anew and boneOffset does not run in this test, so zero is the value it
  // started with. shortBoneOffset offered two doubles where three are needed; a partial write of x
  // and y before the length check would be a change to the engine object.
  EXPECT_EQ(offset.x, 0);
  EXPECT_EQ(offset.y, 0);
  EXPECT_EQ(offset.z, 0);
}

}  // namespace vantor_bind_model_openings_test
}  // namespace VantorCompilerTest
