// SceneManager from scripts: the current manager outside and inside a
// creation, script classes registered as item and controller types (a
// replaced creator deleted), plug-in menu entries, the scene context kept
// between start and end and handed to the plug-ins, and the manager's own
// machine. The heaps' counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_manager_test {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;

using scene_binding::Arg;
using scene_binding::ClassAtNative;
using scene_binding::kNullText;

// pretend(o): o unchanged, declared as a class (a script cannot pass
// anything else where a Class is declared).
void PretendNative(LContext& context) {
  // Returns its argument with no check of its class. That lets itemByText() pass a String where
  // setItemClass declares a Class, so the refusal has to come from the binding.
  LNativeArguments arguments(context);
  context.rval = LValue(arguments.NextObject());
}

// The manager is an argument of these functions and not a script global, so the fixture's
// m_manager decides how long it lives. Walker's constructor keeps whatever manager is current
// while it runs, which is the only moment a test can observe it from a script. Walker and Runner
// pass different keywords to their base, so an item made natively tells which class built it.
constexpr char16_t kManagers[] =
    u"native Class classAt(String path);\n"
    u"native Class pretend(Object o);\n"
    u"class Walker extends Quillon4.SceneCustomItem {\n"
    u"  public Walker() : SceneCustomItem(\"walker\") { keep(Quillon4.SceneManager.getCurrent()); }\n"
    u"}\n"
    u"class Runner extends Quillon4.SceneCustomItem {\n"
    u"  public Runner() : SceneCustomItem(\"runner\") { }\n"
    u"}\n"
    u"class Step extends Quillon4.SceneCustomController {\n"
    u"  public Step() : SceneCustomController(\"step\") { }\n"
    u"}\n"
    u"class Note { public long value; public Note() { value = 42; } }\n"
    u"Object makeThing(Pointer p) { return null; }\n"
    u"long applyThing(Quillon4.SceneParameter o) { return 1; }\n"
    u"long plain() { return Quillon4.SceneManager.getCurrent() == null ? 1 : 0; }\n"
    u"Quillon4.SceneManager make() { return new Quillon4.SceneManager(); }\n"
    u"long item(Quillon4.SceneManager m, String name, String cls) { m.setItemClass(name, classAt(cls)); return 0; }\n"
    u"long controller(Quillon4.SceneManager m, String name, String cls) { m.setControllerClass(name, classAt(cls)); "
    u"return 0; }\n"
    u"long itemByText(Quillon4.SceneManager m) { m.setItemClass(\"walker\", pretend(\"Walker\")); return 0; }\n"
    u"long itemByNull(Quillon4.SceneManager m) { m.setItemClass(\"walker\", null); return 0; }\n"
    u"long menu(Quillon4.SceneManager m, long apply) {\n"
    u"  m.addPluginMenu(5, \"first\", \"second\", makeThing, apply != 0 ? applyThing : null); return 0; }\n"
    u"long menuWithoutCreate(Quillon4.SceneManager m) { m.addPluginMenu(5, \"a\", \"b\", null, applyThing); return 0; }\n"
    u"long start(Quillon4.SceneManager m, Quillon4.SceneManager.Context c) { m.startScene(c); return 0; }\n"
    u"long startNull(Quillon4.SceneManager m) { m.startScene(null); return 0; }\n"
    u"long end(Quillon4.SceneManager m) { m.endScene(); return 0; }\n"
    u"long info(Quillon4.SceneManager m) { Quillon4.SceneManager.Context c = m.getSceneInfo(); keep(c);\n"
    u"  return c == null ? 0 : 1; }\n"
    u"Object vantor(Quillon4.SceneManager m) { return m.getVantor(); }\n";

// Holds one script-made manager per test and calls the script functions with it as first argument,
// while the tests look at the engine's manager behind it through Manager().
class SceneManagerScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"classAt", ClassAtNative);
    m_vm->AddNativeFunction(u"pretend", PretendNative);
    Script(kManagers);
    // Comes after Script(), because the manager is made by the script's own make().
    MakeManager();
  }
  // The manager goes first, then the instances the test made. The plug-in hooks are static to the
  // manager class and not part of one manager, so they are put back here; otherwise the doubles
  // set by one test would still be in force in the next.
  void TearDown() override {
    m_manager.Reset();
    ReleaseInstances();
    MirelGL::InstallScenePluginHooks();
    StructureScript::TearDown();
  }
  // Can be called again within a test to start over with a fresh manager; pointers taken from
  // Manager() before that must then be fetched again. The fatal checks leave only this function,
  // not the test, which is why the tests check Manager() for null themselves.
  void MakeManager() {
    const auto run = Run(Global(u"make"));
    ASSERT_FALSE(run.exception) << ExceptionText(run);
    m_manager = run.value.m_object;
    ASSERT_TRUE(m_manager);
  }
  S3DCompositionManager* Manager() { return scene_binding::EngineOf<S3DCompositionManager>(m_manager.Ptr()); }
  // name(manager, more...): its long value, or the exception's text in
  // raised.
  int64_t Call(const char16_t* name, std::vector<LValue> more = {}, std::string* raised = nullptr) {
    // The manager always comes first, matching the parameter m of the script functions, and the
    // further arguments follow in order.
    std::vector<LValue> values{Arg(m_manager.Ptr())};
    for (LValue& value : more) values.push_back(std::move(value));
    const auto run = Run(Global(name), values.data(), int32_t(values.size()));
    // With raised given, an exception is an expected result and its text is handed back; without
    // it, an exception fails the test.
    if (raised)
      *raised = ExceptionText(run);
    else
      EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // For calls that should be refused: the returned text is compared with the expected exception.
  std::string Raises(const char16_t* name, std::vector<LValue> more = {}) {
    std::string raised;
    Call(name, std::move(more), &raised);
    return raised;
  }
  LValue Text(const char16_t* text) { return LValue(m_context->NewString(text)); }

  LPtr<LObject> m_manager;
};

TEST_F(SceneManagerScript, TheCurrentManagerIsTheOneCreatingOnThisThread) {
  EXPECT_EQ(Value(u"plain"), 1);
  Call(u"item", {Text(u"walker"), Text(u"Walker")});
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->FindItemCreator(u"walker"), nullptr);
  // Creating the item natively runs Walker's script constructor, and with it the keep() that
  // records the current manager.
  S3DSceneComposer::ItemSerializer* made = manager->CreateItem(u"walker");
  ASSERT_NE(made, nullptr) << "the registered class was constructed";
  EXPECT_NE(dynamic_cast<Vantor::S3DSceneCustomItem*>(made), nullptr);
  // Inside the constructor the manager was current: a non-owning object
  // over the same manager.
  EXPECT_EQ(KeptEngine<S3DCompositionManager>(), manager);
  // The kept object does not own the manager, so letting it go leaves the manager usable for the
  // checks below. The created item belongs to the test, which deletes it.
  Kept().Reset();
  delete made;
  EXPECT_EQ(Value(u"plain"), 1) << "no manager is current once the creation is over";
  // The same answer as the script's, asked of the engine directly.
  EXPECT_EQ(S3DCompositionManager::GetCurrentManager(), nullptr);
}

TEST_F(SceneManagerScript, ClassesRegisterAsItemsAndControllersAndAReplacedCreatorIsDeleted) {
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  Call(u"controller", {Text(u"step"), Text(u"Step")});
  S3DSceneComposer::Controller* controller = manager->CreateController(u"step");
  EXPECT_NE(controller, nullptr);
  delete controller;

  LClass* walker = m_vm->GetClassByPath(u"Walker");
  LClass* runner = m_vm->GetClassByPath(u"Runner");
  // Counts are compared with a starting value because the class has other holders whose number
  // does not matter here.
  const int32_t walkerCount = walker->m_refCount.load();
  Call(u"item", {Text(u"walker"), Text(u"Walker")});
  EXPECT_EQ(walker->m_refCount.load(), walkerCount + 1) << "the creator holds its class";
  // Taken after the first registration, so it already includes one creator. Replacing it must free
  // as many blocks as it allocates, and the number of keywords must not grow, since the name
  // "walker" is used again.
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  const uint32_t keywords = manager->GetItemKeywordCount();
  Call(u"item", {Text(u"walker"), Text(u"Runner")});
  EXPECT_EQ(manager->GetItemKeywordCount(), keywords);
  EXPECT_EQ(walker->m_refCount.load(), walkerCount) << "the first creator is gone";
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << "one creator in place of the other";
  S3DSceneComposer::ItemSerializer* made = manager->CreateItem(u"walker");
  ASSERT_NE(made, nullptr);
  // The name it was registered under is "walker", but the keyword comes from the constructor of
  // the class. "runner" therefore proves that the second creator made this item.
  EXPECT_EQ(std::u16string(made->GetKeyword()), u"runner");
  delete made;
  (void)runner;
}

TEST_F(SceneManagerScript, AClassArgumentThatIsNoClassRegistersNothing) {
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  const uint32_t keywords = manager->GetItemKeywordCount();
  // One function passes a String disguised as a Class, the other null. Both must be refused before
  // the name is entered, so the look-up and the keyword count are checked after each.
  for (const char16_t* name : {u"itemByText", u"itemByNull"}) {
    EXPECT_EQ(Raises(name), kNullText) << LString(name).ToMultiByte();
    EXPECT_EQ(manager->FindItemCreator(u"walker"), nullptr);
    EXPECT_EQ(manager->GetItemKeywordCount(), keywords);
  }
}

// The plug-in double: start sees the record, end the value start gave.
std::vector<std::string>& PluginCalls() {
  // The hooks are plain functions without access to the fixture, so what they saw is recorded in
  // statics. The list outlives a test, and a test that reads it clears it first.
  static std::vector<std::string> calls;
  return calls;
}
const void*& SeenComposer() {
  static const void* seen = nullptr;
  return seen;
}
// Only its address matters: the start hook returns it and the end hook compares what it receives
// with it.
int g_token = 0;
void* StartDouble(MirelGL::S3DSceneComposerDynamicPlugin*, const void* context) {
  // The composer is the first pointer in the record, so copying one pointer from its start is
  // enough to identify it.
  std::memcpy(&SeenComposer(), context, sizeof(void*));
  // After the four pointers the record holds only zero bytes.
  const auto* bytes = static_cast<const uint8_t*>(context);
  // Checks every byte from the end of the fourth pointer to the record's full size; with 8-byte
  // pointers that starts at byte 32. One byte that is not zero changes the recorded text, and the
  // comparison in the test then fails.
  bool clean = true;
  for (size_t i = 4 * sizeof(void*); i < S3DCompositionManager::kSceneContextSize; i++) clean = clean && !bytes[i];
  PluginCalls().push_back(clean ? "start" : "start with a dirty record");
  return &g_token;
}
// Records whether the manager kept the start hook's return value and passed it on unchanged.
void EndDouble(MirelGL::S3DSceneComposerDynamicPlugin*, void* handle) {
  PluginCalls().push_back(handle == &g_token ? "end with the start's value" : "end with another value");
}
// Only the start and end hooks are filled in. With the others null no script plug-in gets made,
// which the second half of the menu test relies on.
const S3DCompositionManager::PluginHooks kDoubleHooks = {nullptr, nullptr, nullptr, StartDouble, nullptr, EndDouble};

TEST_F(SceneManagerScript, PluginMenusNeedACreateFunctionOnly) {
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Raises(u"menuWithoutCreate"), kNullText);
  EXPECT_EQ(manager->GetPluginCount(), 0u) << "nothing added";
  // Runs once with a null apply function and once with a real one; both must be accepted, as only
  // the create function is required.
  for (int64_t apply : {0, 1}) Call(u"menu", {LValue(typeInt64, uint64_t(apply))});
  ASSERT_EQ(manager->GetPluginCount(), 1u) << "one script plug-in holds the entries";
  uint32_t count = 0;
  const MirelGL::S3DSCENE_PLUGIN_ENTRY* entries = manager->GetPlugin(0)->GetPluginEntries(&count);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; i++) EXPECT_EQ(entries[i].kind, 5);
  // Hooks that make no plug-in take no entry: it is dropped, nothing
  // leaks (the fixture counts).
  MakeManager();
  // Set after the new manager is made. The first manager already has a script plug-in to hold
  // further entries, so it could not show what happens when none can be made.
  S3DCompositionManager::SetPluginHooks(&kDoubleHooks);
  Call(u"menu", {LValue(typeInt64, 1)});
  // Manager() is asked again here, because the local variable still refers to the manager that was
  // replaced.
  EXPECT_EQ(Manager()->GetPluginCount(), 0u);
}

TEST_F(SceneManagerScript, TheSceneContextLivesFromStartToEnd) {
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  auto* composer = new S3DSceneComposer(manager);
  auto* sprite = new MirelGL::S3DSceneSprite;
  MirelGL::MGLVirtualInput input;
  auto* material = new MirelGL::S3DMaterial;
  MirelGL::MGLSpriteText text;
  MirelGL::S3DSceneComposerDynamicPlugin plugin;
  S3DCompositionManager::SetPluginHooks(&kDoubleHooks);
  // Leftovers from an earlier test would spoil the exact comparisons below.
  PluginCalls().clear();
  // The plug-in is a local object that the manager refers to, so the manager has to be gone before
  // this function returns.
  manager->AddPlugin(&plugin);

  EXPECT_EQ(Call(u"info"), 0) << "no scene before the start";
  EXPECT_EQ(Raises(u"startNull"), kNullText);
  EXPECT_EQ(Call(u"info"), 0) << "a missing context starts nothing";
  EXPECT_TRUE(PluginCalls().empty());

  LObject* context = Instance(u"Quillon4.SceneManager.Context");
  ASSERT_NE(context, nullptr);
  // Wraps an engine object in a script object of the given class and stores it as a member of the
  // context. What SetElementAs hands back is released at once, so that no reference is left over
  // for the fixture to count. The fatal check leaves only the lambda.
  auto put = [&](const char16_t* member, const char16_t* path, MSystem::SObject* object) {
    LClass* cls = m_vm->GetClassByPath(path);
    ASSERT_NE(cls, nullptr);
    LPtr<LObject>::Release(context->SetElementAs(member, Vantor::Binding::NewEngineObject(cls, object)));
  };
  put(u"composer", u"Quillon4.SceneComposer", composer);
  // A Material is given where a window sprite belongs. The start still succeeds, and the member
  // must later read back as null.
  put(u"window", u"Quillon4.Material", material);  // no window sprite
  // The pointer goes through its MGLSprite base on the way to SObject. The check further down
  // takes the same path, so the two addresses can be compared.
  put(u"scene", u"Quillon4.SceneSprite", static_cast<MirelGL::MGLSprite*>(sprite));
  put(u"input", u"Quillon4.VirtualInput", &input);
  Call(u"start", {Arg(context)});
  EXPECT_EQ(PluginCalls(), std::vector<std::string>{"start"});
  EXPECT_EQ(SeenComposer(), composer) << "the plug-in got the record";

  ASSERT_EQ(Call(u"info"), 1);
  ASSERT_TRUE(Kept());
  LObject* info = Kept().Ptr();
  EXPECT_NE(info, context) << "a new Context";
  // The engine object behind a member, or null both when the member has no reference and when its
  // reference has lost its target.
  auto engine = [&](const char16_t* member) -> MSystem::SObject* {
    std::shared_ptr<LReference> reference = ReferenceOfNative(info, member);
    return reference ? reference->GetTarget() : nullptr;
  };
  EXPECT_EQ(engine(u"composer"), composer);
  EXPECT_EQ(engine(u"window"), nullptr) << "another class stores no window";
  // The window is read a second time as a script would see it: the member itself is null, not an
  // object with nothing behind it.
  LPtr<LObject> window(info->GetElementAs(u"window"));
  EXPECT_FALSE(window);
  EXPECT_EQ(engine(u"scene"), static_cast<MirelGL::MGLSprite*>(sprite));
  EXPECT_EQ(engine(u"input"), &input);
  LPtr<LObject> scene(info->GetElementAs(u"scene"));
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->m_class, m_vm->GetClassByPath(u"Quillon4.SceneSprite"));
  // Lets the returned Context go before the scene ends; info must not be used after this.
  Kept().Reset();

  Call(u"end");
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"start", "end with the start's value"}));
  EXPECT_EQ(Call(u"info"), 0) << "no scene after the end";

  // A sprite that is no scene sprite is stored as no scene.
  put(u"scene", u"Quillon4.TextSprite", static_cast<MirelGL::MGLSprite*>(&text));
  Call(u"start", {Arg(context)});
  ASSERT_EQ(Call(u"info"), 1);
  LPtr<LObject> none(Kept()->GetElementAs(u"scene"));
  EXPECT_FALSE(none);
  Kept().Reset();
  Call(u"end");

  // The order matters: the script objects that refer to the engine objects go first, then the
  // composer, which was built on the manager, then the manager.
  ReleaseInstances();
  delete composer;
  m_manager.Reset();  // the manager (and its plug-in list) before the plug-in
  delete material;
  delete sprite;
}

TEST_F(SceneManagerScript, TheManagersMachineStartsFromTheCallersClasses) {
  S3DCompositionManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  // Run directly and not through Call(), which returns only the integer slot. The result here is
  // an object, and run keeps it for the comparison below.
  const auto run = [&] {
    std::vector<LValue> values{Arg(m_manager.Ptr())};
    return Run(Global(u"vantor"), values.data(), 1);
  }();
  ASSERT_FALSE(run.exception) << ExceptionText(run);
  LVirtualMachine* machine = manager->GetVantorMachine().get();
  ASSERT_NE(machine, nullptr);
  // The script receives the machine itself, which is an LObject, and not a wrapper around it. It
  // must also differ from the machine that runs the test's script.
  EXPECT_EQ(run.value.m_object.Ptr(), static_cast<LObject*>(machine));
  EXPECT_NE(machine, m_vm);
  // A class of the calling program compiles on the manager's machine.
  LValue result;
  // Note is declared only in this test's script, so the text can compile only if the manager's
  // machine was given the caller's classes. Its constructor sets value to 42, which shows that the
  // code ran there too.
  ASSERT_TRUE(manager->EvaluateText(result, u"new Note().value"));
  EXPECT_EQ(result.AsInteger(), 42);
}

}  // namespace
}  // namespace VantorCompilerTest
