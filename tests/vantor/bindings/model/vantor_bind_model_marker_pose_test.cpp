// ModelMarker and ModelPose from scripts: a marker read from an element
// without attributes gives the default record, copied so that writing it
// leaves the marker; a new pose's meta information; applying a pose to
// what is no model buffer.
#include <cstring>
#include <memory>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "system/s_xml_document.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_model_marker_pose_test {

using MirelGL::S3DModelData::MarkerInfo;

// Compared with the whole text that Raised gives back, so the exception's class name, the
// separator and the wording all have to match.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Owns both objects through plain pointers: a test fills in what it needs, and TearDown deletes
// them. A null member means that the test made no such object.
struct Held {
  MarkerInfo* marker = nullptr;
  MirelGL::S3DModelBuffer* model = nullptr;
};
// The natives are plain functions that receive nothing but the script context, so they reach the
// test's objects through this static instead of the fixture.
Held& Objects() {
  static Held held;
  return held;
}
void MarkerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelMarker", Objects().marker);
}
void ModelNative(LContext& context) {
  // The conversion to SObject goes through the render buffer base, so the script is handed that
  // part's address and the binding has to find the whole model buffer from it.
  MSystem::SObject* part = static_cast<MirelGL::S3DRenderBufferInterface*>(Objects().model);
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelBuffer", Objects().model ? part : nullptr);
}

class ModelScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"marker", MarkerNative);
    m_vm->AddNativeFunction(u"model", ModelNative);
    Objects() = Held();
  }
  void TearDown() override {
    // Script instances go before the engine objects they may still point at. Clearing the record
    // afterwards keeps the next test from seeing freed pointers.
    ReleaseInstances();
    delete Objects().marker;
    delete Objects().model;
    Objects() = Held();
    StructureScript::TearDown();
  }
  // Hides the base Script and puts the two native declarations in front, so a test's text can call
  // marker() and model() without declaring them.
  void Script(const std::u16string& text) {
    StructureScript::Script(u"native Quillon4.ModelMarker marker();\nnative Quillon4.ModelBuffer model();\n" + text);
  }
};

TEST_F(ModelScript, AMarkerWithoutAttributesGivesTheDefaultRecordAsACopy) {
  MSystem::SXMLDocument document;
  ASSERT_EQ(document.ParseText(u"<collider/>", nullptr), 0);
  ASSERT_GT(document.GetChildCount(), 0u);
  Objects().marker = new MarkerInfo;
  ASSERT_EQ(Objects().marker->ReadXML(*document.GetChildAt(0)), 0);
  // Set after ReadXML so that bone() has a known answer: "arm" gives length 3. Emptying it further
  // down must give 0, which shows that the getter reads the marker's present value.
  Objects().marker->ref_bone = u"arm";
  // The 72 captured bytes are three int32 values (12 bytes) followed by fifteen floats (60 bytes);
  // the two memcpy calls below split them at offset 12.
  Script(u"long info() { capture(marker().getInfo(), 72); return 0; }\n"
         u"long scribble() { int32* p = (int32*)marker().getInfo(); p[0] = 9; p[2] = 9; return 0; }\n"
         u"long bone() { return marker().getRefBoneId().length(); }\n");
  Value(u"info");
  ASSERT_EQ(Captured().size(), 72u);
  int32_t ints[3];
  float floats[15];
  std::memcpy(ints, Captured().data(), 12);
  std::memcpy(floats, Captured().data() + 12, 60);
  EXPECT_EQ(ints[0], 3) << "the element name gives the type";
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(ints[2], -1);
  const float expected[15] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(floats[i], expected[i]) << "float " << i;
  // scribble writes 9 over the int32 values at 0 and 2, the places of type and collider_index.
  // Were the returned pointer the marker's own memory, the two checks below would read 9 instead
  // of 3 and -1.
  Value(u"scribble");
  EXPECT_EQ(Objects().marker->type, 3);
  EXPECT_EQ(Objects().marker->collider_index, -1);
  EXPECT_EQ(Value(u"bone"), 3);
  Objects().marker->ref_bone = u"";
  EXPECT_EQ(Value(u"bone"), 0);
}

TEST_F(ModelScript, PosesHaveZeroMetaInformationAndApplyOnlyToModelBuffers) {
  Objects().model = new MirelGL::S3DModelBuffer;
  Script(u"Quillon4.ModelPose pose;\n"
         u"long meta() { pose = new Quillon4.ModelPose(); capture(pose.getMetaInfo(), 12); return 0; }\n"
         u"long apply() { pose.applyPoseTo(model(), 0.0, 0.5); pose.resetPoseTarget(); return 0; }\n"
         u"long product() { pose.productPoseTo(model(), 1.0, 0.5); return 0; }\n"
         u"long onPose() { Quillon4.ModelPose other = new Quillon4.ModelPose(); pose.applyPoseTo((Quillon4.ModelBuffer)(Object)other, 1.0, 0.0); return 0; }\n"
         u"long onNull() { pose.productPoseTo(null, 1.0, 0.0); return 0; }\n");
  // Has to run first, because it creates the script's global pose. With that still null, onPose
  // and onNull would raise the expected text for the wrong reason.
  Value(u"meta");
  ASSERT_EQ(Captured().size(), 12u);
  for (uint8_t byte : Captured()) EXPECT_EQ(byte, 0);
  Value(u"apply");
  Value(u"product");
  // The argument is a live pose cast by way of Object, so this covers an object of the wrong
  // class, while onNull covers a plain null; both must end in the same exception.
  EXPECT_EQ(Raised(u"onPose"), kNullText);
  EXPECT_EQ(Raised(u"onNull"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest
