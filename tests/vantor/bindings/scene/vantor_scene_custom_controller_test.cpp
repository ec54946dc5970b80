// Script-built controllers over the engine's declarations: a script class
// derived from SceneCustomController (or its pose and mesh variants) builds
// its controller in its constructor; the controller's properties are the
// script's, its events run the script's methods as the item serializer
// asks for them, and the flag words change what it receives. The item
// owns the controller; the script object goes with it (the heaps' counts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_scene_custom_controller_test {

using MirelGL::S3DSceneComposer;
using Vantor::SceneCustomController;
using Vantor::SceneMeshController;
using Vantor::ScenePoseController;

// Runs script classes through a real VM and drives the controllers they build with direct engine
// calls, then reads the outcome back from the script object's fields. A test compiles its script,
// runs the script's make function through Made, which leaves the object in Kept, and either
// attaches the controller to an item through Attach or calls it directly. Exceptions raised inside
// script handlers do not reach the test as C++ failures; they arrive as text in a trace list that
// the fixture hooks up, so several tests check that this list is empty. Teardown order matters,
// because the item takes its controller and script object with it.
std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectTrace(const std::string& text) { TraceLines().push_back(text); }

// A controller the engine makes, not built in script.
S3DSceneComposer::Controller*& Plain() {
  // One slot for the whole process, handed out by reference so that a test can fill it and
  // TearDown can delete and clear it.
  static S3DSceneComposer::Controller* plain = nullptr;
  return plain;
}
void PlainNative(LContext& context) {
  // The slot is read at call time, so a test may create the controller after its script has been
  // compiled.
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneCustomController", Plain());
}

// The handlers leave their evidence in fields: timers adds up the milliseconds it is given, while
// models and frames count calls. The functions below the class let a test reach the kept object,
// or the engine-made controller, from script code.
const char16_t kSpin[] =
    u"class Spin extends Quillon4.SceneCustomController {\n"
    u"  /// <name>Speed</name><range min=\"0\" max=\"10\"/>\n"
    u"  public double speed;\n"
    u"  public long timers;\n"
    u"  public long models;\n"
    u"  public long frames;\n"
    u"  public long lastFlags;\n"
    u"  public Spin() : SceneCustomController(\"spin\") { }\n"
    u"  public void onTimer(Quillon4.Scene scene, Quillon4.SceneParameter item, uint ms) {\n"
    u"    timers = timers + ms; }\n"
    u"  public void onUpdateFrame(Quillon4.SceneParameter item, double time, int mode) { frames = frames + 1; }\n"
    u"  public void renderModel(Object o, uint layer, Quillon4.SceneParameter item,\n"
    u"                          Quillon4.RenderContext rc, ulong flags) { models = models + 1; lastFlags = flags; }\n"
    u"}\n"
    u"void make() { keep(new Spin()); }\n"
    u"long modify(int set, int clear) { Spin s = (Spin) kept(); return s.modifyBehaviorFlags(set, clear); }\n"
    u"long events(int set, int clear) { Spin s = (Spin) kept(); return s.modifyRenderEventClasses(set, clear); }\n"
    u"native Quillon4.SceneCustomController plain();\n"
    u"long plainFlags() { return plain().getBehaviorFlags(); }\n"
    u"long plainModify() { return plain().modifyBehaviorFlags(1, 0); }\n"
    u"long plainOwner() { Quillon4.SceneItem i = plain().getOwnerItem(); return i == null ? 1 : 0; }\n"
    u"long plainEdit() { return plain().isEditMode() ? 1 : 0; }\n";

// Owns the item that tests attach controllers to and redirects the runtime's trace for the length
// of one test.
class SceneController : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"plain", PlainNative);
    m_vm->AddNativeFunction(u"kept", KeptNative);
    // The list is static and outlives each fixture, so lines from an earlier test must go before
    // this one checks for an empty trace.
    TraceLines().clear();
    m_previousSink = Vantor::SetTraceSink(CollectTrace);
  }
  void TearDown() override {
    Vantor::SetTraceSink(m_previousSink);
    // The item goes while the VM's fixture is still up, since deleting it also releases the
    // controller's script object. A test that has already deleted it sets the pointer to null,
    // which makes this a no-op.
    delete m_space;
    m_space = nullptr;
    delete Plain();
    // The slot is static, so a pointer left here would be deleted a second time by the next test's
    // TearDown.
    Plain() = nullptr;
    StructureScript::TearDown();
  }
  static void KeptNative(LContext& context) { context.rval = LValue(LType(), Kept()); }
  // Hides the base version to put the declaration of kept in front of the text; a script that
  // calls kept must therefore not declare it again.
  void Script(const std::u16string& text) { StructureScript::Script(u"native Object kept();\n" + text); }

  // The kept script object's controller, held by its script object until
  // the item takes it over.
  template <class T = SceneCustomController>
  T* Made() {
    // An empty string means that make ran without an exception. These checks do not stop the test,
    // so callers assert on the returned pointer before using it.
    EXPECT_EQ(Raised(u"make"), "");
    T* controller = KeptEngine<T>();
    EXPECT_NE(controller, nullptr);
    return controller;
  }
  // The item takes the controller over; it holds its script object from
  // then on (as the creators make it do).
  void Attach(SceneCustomController* controller) {
    // Created on first use and then reused, so a test that attaches nothing has no item at all.
    if (!m_space) m_space = new S3DSceneComposer::SpaceSerializer;
    controller->HoldScriptObject();
    // The result 0 is the expected answer for an insertion at index 0.
    EXPECT_EQ(m_space->InsertController(0, controller), 0);
  }
  // The value of a global function of int arguments; fails on an
  // exception.
  int64_t ReturnOf(const char16_t* name, std::initializer_list<int32_t> values) {
    std::vector<LValue> arguments;
    // The value is widened to 64 bits with its sign before it goes into the unsigned slot, so -1
    // fills the slot with ones instead of becoming 4294967295.
    for (int32_t v : values) arguments.emplace_back(Vantor::typeInt32, uint64_t(int64_t(v)));
    LFunctionObj* function = Global(name, 1);
    if (!function) function = Global(name);
    const auto run = Run(function, arguments.data(), int32_t(arguments.size()));
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    // The raw slot is read as a signed 64-bit number, which suits the script functions here
    // because they return long.
    return int64_t(run.value.m_slot);
  }
  // Gives -1 when no object is kept, so a check for 0 cannot pass merely because the object is
  // gone.
  int64_t Member(const char16_t* name) {
    return Kept() ? Kept()->GetIntegerAs(name, -1) : -1;
  }

  // Deleted by TearDown unless the test does it first; whoever deletes it must also set it to
  // null.
  S3DSceneComposer::SpaceSerializer* m_space = nullptr;
  Vantor::LTraceSink m_previousSink = nullptr;
};

TEST_F(SceneController, PropertyZeroIsTheScriptsFirstAndGroupsHaveOneCaption) {
  Script(kSpin);
  SceneCustomController* controller = Made();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(std::u16string(controller->GetKeyword()), u"spin");
  // Spin has five public fields, but only speed carries the name and range annotation, and it
  // alone becomes a property.
  EXPECT_EQ(controller->GetPropertyCount(), 1u);
  EXPECT_EQ(std::u16string(controller->GetPropertyKey(0)), u"speed");
  EXPECT_EQ(controller->GetPropertyType(0), MirelGL::typeScalar);
  EXPECT_EQ(controller->GetPropertyFlags(0), 0x7040u);
  // Both start outside the declared range of 0 to 10, so a call that wrote nothing would show up
  // in the check of the maximum.
  double minimum = -1, maximum = -1;
  EXPECT_TRUE(controller->GetPropertyRange(0, minimum, maximum));
  EXPECT_EQ(maximum, 10.0);
  controller->SetScalar(0, 3.5);
  EXPECT_EQ(controller->GetScalar(0), 3.5);
  // Reads the script field itself, which shows that the setter wrote 3.5 through to the object and
  // not just to a copy on the controller's side.
  EXPECT_EQ(Kept()->GetDoubleAs(u"speed", 0.0), 3.5);
  EXPECT_EQ(controller->GetGroupCaption(0), nullptr);
  EXPECT_EQ(std::u16string(controller->GetGroupCaption(7)), u"プロパティ");
  // Casts across both bases on one object.
  ZSLObject* asController = static_cast<S3DSceneComposer::Controller*>(controller);
  EXPECT_TRUE(asController->IsKindOf(&Vantor::S3DSceneCustomProperty::m_RuntimeClass));
  // The controller inherits from two bases, so the address of its ZSLObject depends on the base it
  // is reached through. The expected pointer is cast by way of S3DSceneCustomProperty to pick the
  // right one.
  EXPECT_EQ(asController->DynamicCast(&Vantor::S3DSceneCustomProperty::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<Vantor::S3DSceneCustomProperty*>(controller)));
  EXPECT_EQ(asController->DynamicCast(&S3DSceneComposer::Controller::m_RuntimeClass), asController);
  EXPECT_STREQ(asController->GetClassName(), "Vantor::SceneCustomController");
}

// The table rebuilt from the script class: the controller's copies follow
// (they pointed into the entries the rebuild let go).
TEST_F(SceneController, ARebuiltTableIsCopiedAgain) {
  Script(kSpin);
  SceneCustomController* controller = Made();
  ASSERT_NE(controller, nullptr);
  controller->BuildProperties();
  // Still 1: the rebuild replaces the entries and does not append to them.
  ASSERT_EQ(controller->GetPropertyCount(), 1u);
  EXPECT_EQ(std::u16string(controller->GetPropertyKey(0)), u"speed");
  EXPECT_EQ(std::u16string(controller->GetPropertyLabel(0)), u"Speed");
}

// A held controller belongs to its item: the script disposing of its
// object inside a handler deletes nothing under the item.
TEST_F(SceneController, AScriptDisposingOfAHeldControllerDeletesNothing) {
  Script(
      u"class Quitter extends Quillon4.SceneCustomController {\n"
      u"  public long timers;\n"
      u"  public Quitter() : SceneCustomController(\"quitter\") { }\n"
      u"  public void onTimer(Quillon4.Scene scene, Quillon4.SceneParameter item, uint ms) {\n"
      u"    timers = timers + 1; dispose(); }\n"
      u"}\n"
      u"void make() { keep(new Quitter()); }\n");
  SceneCustomController* controller = Made();
  ASSERT_NE(controller, nullptr);
  Attach(controller);
  m_space->OnTimer(static_cast<void*>(nullptr), 1);
  // The second step shows that the controller still answers after its script object called dispose
  // in the first one.
  m_space->OnTimer(static_cast<void*>(nullptr), 1);
  EXPECT_EQ(Member(u"timers"), 2);
  EXPECT_EQ(m_space->GetControllerCount(), 1u);
  EXPECT_EQ(std::u16string(controller->GetKeyword()), u"quitter");
  // The test drops its own reference first, which leaves the item as the holder, so deleting the
  // item also lets the script object go.
  Kept().Reset();
  delete m_space;
  m_space = nullptr;
}

TEST_F(SceneController, FlagsSelectTheCallbacksFromTheNextStep) {
  Script(kSpin);
  SceneCustomController* controller = Made();
  ASSERT_NE(controller, nullptr);
  Attach(controller);
  m_space->OnTimer(static_cast<void*>(nullptr), 16);
  EXPECT_EQ(Member(u"timers"), 16);
  // Without bit 2 no "renderModel", though the script defines it.
  m_space->OnItemRenderModel(nullptr, nullptr, 1, 2);
  EXPECT_EQ(Member(u"models"), 0);
  EXPECT_EQ(ReturnOf(u"modify", {4, 0}), 4);
  // The new word is tested after a further timer step. This one adds 1 ms, which makes timers 17.
  m_space->OnTimer(static_cast<void*>(nullptr), 1);
  m_space->OnItemRenderModel(nullptr, nullptr, 1, 2);
  EXPECT_EQ(Member(u"models"), 1);
  // The two integers of the render call arrive as one ulong, the first in the low half and the
  // second in the high half: 1 and 2 give (2 << 32) | 1.
  EXPECT_EQ(Member(u"lastFlags"), 0x200000001);
  // Disabled: no timer step, no frame, no render from the next step on.
  EXPECT_EQ(ReturnOf(u"modify", {0x100, 0}), 0x104);
  m_space->OnTimer(static_cast<void*>(nullptr), 5);
  m_space->OnUpdateFrame(1.0, 0);
  m_space->OnItemRenderModel(nullptr, nullptr, 1, 2);
  // 16 + 1 from the two earlier steps; the 5 ms sent while disabled are not added, neither now nor
  // after enabling.
  EXPECT_EQ(Member(u"timers"), 17);
  EXPECT_EQ(Member(u"frames"), 0);
  EXPECT_EQ(Member(u"models"), 1);
  // Clearing 0x100 from 0x104 leaves 4, so the render bit set earlier survives being disabled.
  EXPECT_EQ(ReturnOf(u"modify", {0, 0x100}), 4);
  m_space->OnTimer(static_cast<void*>(nullptr), 5);
  // 17 + 5, so timer steps count again once the bit is cleared.
  EXPECT_EQ(Member(u"timers"), 22);
  // A bit in both masks ends set; the classes word likewise.
  EXPECT_EQ(ReturnOf(u"modify", {8, 8}), 12);
  EXPECT_EQ(ReturnOf(u"events", {0x30, 0}), 0x30);
  // The clear mask is applied before the set mask: 0x30 without 0x10 is 0x20, and adding 1 gives
  // 0x21.
  EXPECT_EQ(ReturnOf(u"events", {1, 0x10}), 0x21);
  // The engine's own getter sees the word that the script changed.
  EXPECT_EQ(controller->GetRenderRequest(), 0x21u);
  EXPECT_TRUE(TraceLines().empty());
  // The item deletes the controller; its script object goes with it.
  Kept().Reset();
  delete m_space;
  m_space = nullptr;
}

TEST_F(SceneController, ControllersNotBuiltInScriptAnswerTheGettersOnly) {
  Script(kSpin);
  Plain() = new S3DSceneComposer::Controller(u"plain");
  // Set from the engine's side, so the getter called in script has a value other than zero to
  // report.
  Plain()->SetControllerFlags(0x84);
  EXPECT_EQ(Value(u"plainFlags"), 0x84);
  EXPECT_EQ(Raised(u"plainModify"), "NullPointerException: null ポインタを参照しています");
  // The failed call must leave the word as it was; had bit 1 been applied, it would read 0x85.
  EXPECT_EQ(Plain()->GetControllerFlags(), 0x84u);
  // The script function turns a null owner into 1. This controller was not inserted into an item,
  // so it has no owner to report.
  EXPECT_EQ(Value(u"plainOwner"), 1);
  EXPECT_EQ(Value(u"plainEdit"), 0);
}

// A missing method is reported once per call, with the runtime's text.
TEST_F(SceneController, AMissingHandlerIsReportedPerCall) {
  Script(kSpin);
  SceneCustomController* controller = Made();
  ASSERT_NE(controller, nullptr);
  Attach(controller);
  ReturnOf(u"modify", {1, 0});
  m_space->OnTimer(static_cast<void*>(nullptr), 1);
  m_space->OnItemRenderEvent(nullptr, 3);  // declared with a body: nothing
  EXPECT_TRUE(TraceLines().empty());
  m_space->OnTimer(static_cast<void*>(nullptr), 1);
  // Called on the controller directly and not through the item, twice, to get one report for each
  // call.
  controller->RenderCollision(nullptr, m_space, nullptr);  // not declared
  controller->RenderCollision(nullptr, m_space, nullptr);
  // Fatal on purpose, because the checks below index both lines.
  ASSERT_EQ(TraceLines().size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(TraceLines()[0].rfind("exception:", 0), 0u) << TraceLines()[0];
  // Trace lines are byte strings, so the expected UTF-16 text is converted before the search.
  const std::string missing = LString(u"関数の実装が存在しません").ToMultiByte();
  EXPECT_NE(TraceLines()[0].find(missing), std::string::npos) << TraceLines()[0];
  EXPECT_EQ(TraceLines()[0], TraceLines()[1]);
  // Lets go of the test's reference before TearDown deletes the item that holds the controller.
  Kept().Reset();
}

TEST_F(SceneController, MeshControllersGetTheirBuffersWithNullsUnset) {
  Script(
      u"class Mesh extends Quillon4.SceneMeshController {\n"
      u"  public long adds;\n"
      u"  public long updates;\n"
      u"  public Array last;\n"
      u"  public Mesh() : SceneMeshController(\"mesh\") { }\n"
      u"  public void addMesh(Object context, Quillon4.SceneParameter item, Array buffers) {\n"
      u"    adds = adds + 1; last = buffers; }\n"
      u"  public void updateMesh(Object context, Quillon4.SceneParameter item, Array buffers) {\n"
      u"    updates = updates + 1; }\n"
      u"}\n"
      u"void make() { keep(new Mesh()); }\n");
  // This controller is not attached, so its script object keeps owning it and the test must not
  // delete it.
  SceneMeshController* controller = Made<SceneMeshController>();
  ASSERT_NE(controller, nullptr);
  ZSLObject* asController = static_cast<S3DSceneComposer::Controller*>(controller);
  EXPECT_EQ(asController->DynamicCast(&MirelGL::S3DMeshInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MirelGL::S3DMeshInterface*>(controller)));
  EXPECT_STREQ(asController->GetClassName(), "Vantor::SceneMeshController");
  auto* first = new MirelGL::S3DVertexBuffer;
  auto* third = new MirelGL::S3DVertexBuffer;
  // The null in the middle checks that positions are kept: it must come out as an empty element 1,
  // with the third buffer still at index 2.
  MirelGL::S3DVertexBufferInterface* buffers[3] = {first, nullptr, third};
  S3DSceneComposer::SpaceSerializer item;
  controller->GenerateMesh(nullptr, &item, buffers, 3);
  controller->UpdateMesh(nullptr, &item, buffers, 3);
  controller->UpdateMesh(nullptr, &item, buffers, 3);
  EXPECT_EQ(Member(u"adds"), 1);
  EXPECT_EQ(Member(u"updates"), 2);
  {
    // The block makes the array and the references taken from it go out of scope before the script
    // object and the buffers are released.
    LPtr<LObject> array(Kept()->GetElementAs(u"last"));
    ASSERT_TRUE(array);
    std::shared_ptr<Object> native;
    array->GetNativeObjectAt(native, 0);
    std::shared_ptr<LReference> reference = ReferenceOf(std::move(native));
    ASSERT_TRUE(reference);
    // Compares addresses: the script's array element refers to the very buffer passed in, not to a
    // copy.
    EXPECT_EQ(reference->GetObjectAs<MirelGL::S3DVertexBufferInterface>(), first);
    LPtr<LObject> second(array->GetElementAt(1));
    EXPECT_FALSE(second);
    array->GetNativeObjectAt(native, 2);
    reference = ReferenceOf(std::move(native));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->GetObjectAs<MirelGL::S3DVertexBufferInterface>(), third);
  }
  EXPECT_TRUE(TraceLines().empty());
  Kept().Reset();
  // The test created both buffers and still owns them; the script object whose array referred to
  // them has been let go just before.
  delete static_cast<MirelGL::S3DRenderBufferInterface*>(first);
  delete static_cast<MirelGL::S3DRenderBufferInterface*>(third);
}

TEST_F(SceneController, PoseControllersGetTheSerializerAndTheModel) {
  Script(
      u"class Pose extends Quillon4.ScenePoseController {\n"
      u"  public Quillon4.SceneParameter item;\n"
      u"  public Quillon4.ModelBuffer model;\n"
      u"  public Pose() : ScenePoseController(\"pose\") { }\n"
      u"  public void onPoseTrack(Quillon4.SceneParameter i, Quillon4.ModelBuffer m) { item = i; model = m; }\n"
      u"}\n"
      u"void make() { keep(new Pose()); }\n");
  ScenePoseController* controller = Made<ScenePoseController>();
  ASSERT_NE(controller, nullptr);
  ZSLObject* asController = static_cast<S3DSceneComposer::Controller*>(controller);
  auto* pose = static_cast<MirelGL::S3DDynamicModelSerializer::PoseInterface*>(controller);
  EXPECT_EQ(asController->DynamicCast(&MirelGL::S3DDynamicModelSerializer::PoseInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(pose));
  auto* serializer = new MirelGL::S3DDynamicModelSerializer;
  auto* model = new MirelGL::S3DModelBuffer;
  // The script handler stores both arguments in its fields, which are then read back as native
  // references.
  pose->OnPoseTrack(serializer, model);
  pose->AttachPoseLibrary(serializer, model);  // nothing
  std::shared_ptr<Object> native;
  Kept()->GetNativeObjectAs(native, u"model");
  std::shared_ptr<LReference> reference = ReferenceOf(std::move(native));
  ASSERT_TRUE(reference);
  // The stored reference is typed by the vertex buffer interface, so the model is cast to that
  // base before the addresses are compared.
  EXPECT_EQ(reference->GetObjectAs<MirelGL::S3DVertexBufferInterface>(),
            static_cast<MirelGL::S3DVertexBufferInterface*>(model));
  Kept()->GetNativeObjectAs(native, u"item");
  reference = ReferenceOf(std::move(native));
  ASSERT_TRUE(reference);
  // Likewise, the serializer reaches the script as a scene parameter and is compared through that
  // base.
  EXPECT_EQ(reference->GetObjectAs<S3DSceneComposer::Parameter>(),
            static_cast<S3DSceneComposer::Parameter*>(serializer));
  EXPECT_TRUE(TraceLines().empty());
  // The script object's fields refer to the serializer and the model, so it is let go before the
  // two are deleted.
  Kept().Reset();
  delete serializer;
  delete static_cast<MirelGL::S3DRenderBufferInterface*>(model);
}

}  // namespace
}  // namespace VantorCompilerTest
